// The contact-sensor amplifier library, our own stand-in: a shared library the program links at
// load time (found beside the executable). On this platform it finds no USB amplifier.
//
// Every function but Initialize sets error: 0 on success. Lists and arrays are returned by
// value and owned by the caller. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mfcgt {

// The library's error codes (0 is success).
constexpr int32_t kErrorNoAmplifier = 1;    // no USB amplifier is connected
constexpr int32_t kErrorUnknownHandle = 2;  // the handle names no connected unit

// May be called any number of times.
void Initialize();
// The ids of the connected USB amplifiers.
std::vector<std::wstring> CGetUsbAmpIds(int32_t& error);
// Connects an amplifier by its id; the unit handle (0 on failure).
int32_t CConnectUsbAmp(const std::wstring& ampId, int32_t& error);
void SetSamplingPeriod(int32_t handle, int32_t ampIndex, int32_t periodCode, int32_t& error);
// The latest raw readings of the unit, in tenths of a micrometre.
std::vector<int32_t> CGetRawValue(int32_t handle, int32_t& error);
void Disconnect(int32_t handle, int32_t& error);

}  // namespace mfcgt
