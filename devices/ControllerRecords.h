// The records that cross between the tester controllers and the engines: load-cell axes,
// measurement channels, motion settings, move-table entries and sample-ring entries, plus the
// process-wide identity of the connected controller and the name tables. Plain data: the
// engines write the ring entries and the controllers fill them, one thread at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Force unit flags of a channel (ChannelRecord::unitFlags); none of them means N.
namespace UnitFlag {
constexpr uint16_t MilliNewton = 0x0004;
constexpr uint16_t Newton = 0x0020;
constexpr uint16_t Psi = 0x0040;
constexpr uint16_t MmHg = 0x0080;
constexpr uint16_t KiloPascal = 0x0100;
constexpr uint16_t NewtonMm = 0x0800;
constexpr uint16_t NewtonM = 0x1000;
}  // namespace UnitFlag

// The amplifier gain the force scale uses until a controller reports its own.
constexpr double kDefaultAxisGain = 517.7615336266499 / 5.0;

// One load cell or sensor; six per controller, indexed by the channel's index.
struct AxisRecord {
    double fullScale = 250.0;  // hundredths of the channel's unit: 250.0 is 2.5 N
    int32_t serialNumber = 0;
    int32_t sensorType = 0;  // index into SensorTypeName
    int8_t polarity = 0;     // +1 or -1 once set up
    double factoryCalibration = 30.0;
    uint8_t chipValid = 0;
    double zeroSpan = 0.0;
    uint8_t present = 1;
    uint8_t calibrationChanged = 0;
    double excitation = 5.0;
    double zeroOffset = 0.0;  // raw reading at zero force
    double gain = kDefaultAxisGain;
    double scale = 10.0;  // mN per raw count
    double calibration = 30.0;
    uint8_t defaultsUsed = 0;
    double curveFactor = 100.0;
    int16_t curveZero = 2070;

    double RawToForce(double raw) const { return (raw - zeroOffset) * scale; }
    double ForceToRaw(double forceMn) const { return forceMn / scale + zeroOffset; }
};

// One measurement channel; the channel count is the controller's axis count.
struct ChannelRecord {
    std::string name;  // at most 15 characters as the controller stores it
    int32_t kind = 0;  // 0 actuator with load cell and position, 5 pressure on a motor channel
    uint8_t index = 0;
    uint8_t motorChannel = 0;
    uint8_t displayFlags = 0;  // bit 0 position shown, bit 1 force shown
    uint16_t flags = 0;
    uint16_t unitFlags = 0;
    uint8_t sensorIndex = 0;
};

// The built-in channel lists.
enum class ChannelListKind { Default = 0, UniAxial = 2, Vasculon = 3 };
std::vector<ChannelRecord> BuiltInChannels(int kind);

struct MotionSettings {
    std::array<int32_t, 5> preload{2, 100, 100, 3, 5};  // words 2 and 3: gains in % of divisor
    std::array<int32_t, 6> rateLevel{8, 8, 8, 8, 8, 8};
    int32_t gainDivisor = 100;
    std::array<int32_t, 6> accelerationLevel{10, 10, 10, 10, 10, 10};
    uint8_t forceControlX = 1;
    uint8_t forceControlY = 1;
    double preloadForceX = 0.0;  // mN
    double preloadForceY = 0.0;
    int32_t preloadRangeX = 1000;  // um
    int32_t preloadRangeY = 1000;
    float preloadTimeLimitS = 10.0f;

    // Brings the two gain words to a divisor of 100 (each word × 100 / divisor, rounded).
    // A divisor of 0 or less cannot be rescaled: the words stay, the divisor becomes 100 and
    // the result is false so that the reader can log it.
    bool RescaleGains();
};

struct MoveTableEntry {
    uint8_t flags = 0;
    int32_t xTarget = 0;  // position counts
    int32_t yTarget = 0;
    int16_t durationMs = 0;
    int32_t phase = 0;  // 0 preload, 1 load, 2 hold, 3 recover, 4 rest, 5 end
    int64_t value = 0;  // the cycle the engine reads back
    uint16_t instructionIndex = 0;
    std::array<int32_t, 2> ints{0, 0};
    std::array<uint8_t, 3> flagBytes{0, 0, 0};
    std::string setName;
};

struct SampleRecord {
    int32_t counter = -1;
    uint16_t status = 0;
    std::array<float, 6> forces{};
    std::array<int32_t, 6> positions{};
    int32_t entryIndex = -1;
    float temperature = -1.0f;
    int32_t spare1 = -99999;
    int32_t spare2 = -1;
    uint8_t phase = 0;
    uint8_t set = 0;
    int32_t cycle = 0;
    uint16_t repeat = 0;
    void* link = nullptr;
};

// The connected controller, for the whole process: written at connect on one thread, read by
// engines, views and writers on others.
struct HardwareIdentity {
    static inline std::atomic<int32_t> productType{-1};
    static inline std::atomic<uint8_t> model{255};
    static inline std::atomic<uint8_t> variant{255};
    static inline std::atomic<int32_t> reserved{-1};
    // Back to the values before any controller was made (tests).
    static void Reset();
};

bool IsVasculonProduct();
bool IsStrainvexProduct();
bool IsTallomerPlusProduct();
bool IsTallomerProduct();
bool IsTallomerFamily();

std::string SensorTypeName(int sensorType);
bool IsPressureSensorType(int sensorType);
// The model text of a product type, model and variant ("Invalid Model String",
// "Invalid Product String" outside the table).
std::string ModelName(int productType, int model, int variant);
// Firmware number × 1000 from the version strings; 1300 when it cannot be found.
int32_t FirmwareRevFromStrings(const std::vector<std::string>& versionStrings);
// Controller sample-rate code as Hz.
int SampleRateHz(int32_t code);

}  // namespace qm
