// The records of a simulated second-generation controller (chips, motor blocks, little-endian
// values) and a healthy controller made of them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "devices/gen2/tvGen2.h"
#include "tests/sim/Gen2Simulator.h"

namespace qm::test {

// Stores value low byte first, so 0x01020304 becomes 04 03 02 01. It overwrites in place and does
// not grow the string, so bytes must already reach at + 4.
inline void Put32(std::string& bytes, std::size_t at, uint32_t value)
{
    for (int b = 0; b < 4; ++b) {
        bytes[at + static_cast<std::size_t>(b)] = static_cast<char>((value >> (8 * b)) & 0xFF);
    }
}

inline void PutF(std::string& bytes, std::size_t at, float value)
{
    // The bit pattern is copied, not the number converted: 1.0f becomes 0x3F800000 and is stored
    // as 00 00 80 3F.
    uint32_t raw = 0;
    std::memcpy(&raw, &value, sizeof raw);
    Put32(bytes, at, raw);
}

inline std::string Int32(int32_t value)
{
    std::string bytes(4, '\0');
    Put32(bytes, 0, static_cast<uint32_t>(value));
    return bytes;
}

inline std::string Float32(float value)
{
    std::string bytes(4, '\0');
    PutF(bytes, 0, value);
    return bytes;
}

struct Chip {
    int32_t serial = 0;
    float calibration = 30.0f;
    float fullScale = 250.0f;
    int32_t valid = 1;
    uint8_t sensorType = 0;
    float zeroSpan = 0.0f;
    int8_t polarity = 0;
    float curveFactor = 0.0f;
};

inline std::string ChipRecord(const Chip& chip)
{
    // The record starts zero-filled, so the offsets no field claims (17 to 23 and 29 to 31) read
    // as zero. Each field has a fixed offset; moving one changes the layout a reader sees.
    std::string bytes(36, '\0');
    Put32(bytes, 0, static_cast<uint32_t>(chip.serial));
    PutF(bytes, 4, chip.calibration);
    PutF(bytes, 8, chip.fullScale);
    Put32(bytes, 12, static_cast<uint32_t>(chip.valid));
    bytes[16] = static_cast<char>(chip.sensorType);
    PutF(bytes, 24, chip.zeroSpan);
    bytes[28] = static_cast<char>(chip.polarity);
    PutF(bytes, 32, chip.curveFactor);
    return bytes;
}

inline std::string MotorBlockBytes(float step, bool homeable, bool paired = false, uint8_t pairedMotor = 0)
{
    // The step sits unaligned in bytes 1 to 4, directly after the first flag. Bytes not set here,
    // such as 8, stay zero.
    std::string bytes(kMotorBlockBytes, '\0');
    bytes[0] = 1;
    PutF(bytes, 1, step);
    bytes[5] = paired ? 1 : 0;
    bytes[6] = static_cast<char>(pairedMotor);
    bytes[7] = homeable ? 1 : 0;
    bytes[9] = 1;
    return bytes;
}

// A healthy controller: firmware 4.60, two load cells present with valid chips, amplifier
// values not stored (so the defaults are used), no curve history.
inline void InstallHealthyController(sim::Gen2Simulator& simulator, const std::string& revision = "REV 4.60",
                              int product = 0, int model = 0)
{
    simulator.InstallControllerModel();
    // The null entry marks the slot filled from revision, so index 2 answers "Firmware REV 4.60"
    // by default.
    const char* strings[4] = {"Tessivane Controller", "Serial 42", nullptr, "Build 7"};
    for (int n = 0; n < 4; ++n) {
        simulator.SetTextCommandReply("QueryRev", std::to_string(n),
                                      strings[n] != nullptr ? strings[n] : "Firmware " + revision);
    }
    simulator.SetParameter("4", product);
    simulator.SetParameter("6", model);
    simulator.SetParameter("28", 0);
    simulator.SetParameter("7", 28);
    simulator.SetParameter("60,0", 1);
    simulator.SetParameter("40", 1);
    simulator.SetParameter("41", 1);
    // Motor 2 is the only one reported as not homeable. The serial appears both in the chip record
    // and in the 'E' reply and must agree: for m = 3, 'T' "203" and 'E' "3,0" both carry 1003.
    for (int m = 0; m < 6; ++m) {
        simulator.SetBlock('y', std::to_string(m), MotorBlockBytes(2.5f, m != 2));
        Chip chip;
        chip.serial = 1000 + m;
        simulator.SetBlock('T', std::to_string(200 + m), ChipRecord(chip));
        simulator.SetBlock('E', std::to_string(m) + ",0", Int32(1000 + m));
        simulator.SetBlock('E', std::to_string(m) + ",1", Float32(31.5f));
        simulator.SetBlock('E', std::to_string(m) + ",2", Float32(12.0f));
    }
    // In both 'Q' keys the second number equals the reply's length, and the ranges adjoin: 5376 +
    // 96 = 5472.
    simulator.SetBlock('Q', "5376,96", std::string(96, '\0'));
    simulator.SetBlock('Q', "5472,160", std::string(160, '\0'));
    simulator.SetBlock('G', "0", Int32(0));
    simulator.SetBlock('G', "1", Float32(0.0f));
    simulator.SetBlock('\x03', "", std::string(112, '\0'));
}

}  // namespace qm::test
