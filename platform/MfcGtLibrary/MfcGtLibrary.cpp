#include "platform/MfcGtLibrary/MfcGtLibrary.h"

namespace mfcgt {

void Initialize()
{
    // Nothing to set up: there is no amplifier driver on this platform, so every call is the
    // same and repeated calls are harmless.
}

std::vector<std::wstring> CGetUsbAmpIds(int32_t& error)
{
    error = kErrorNoAmplifier;
    return {};
}

int32_t CConnectUsbAmp(const std::wstring&, int32_t& error)
{
    error = kErrorNoAmplifier;
    return 0;
}

void SetSamplingPeriod(int32_t, int32_t, int32_t, int32_t& error)
{
    error = kErrorUnknownHandle;
}

std::vector<int32_t> CGetRawValue(int32_t, int32_t& error)
{
    error = kErrorUnknownHandle;
    return {};
}

void Disconnect(int32_t, int32_t& error)
{
    error = kErrorUnknownHandle;
}

}  // namespace mfcgt
