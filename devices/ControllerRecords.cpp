/*
 * Turns controller codes and settings into records, numbers and display text. The product tests
 * read static HardwareIdentity fields, so they all answer from one shared identity and change
 * together when it is reset, while ModelName works only from the codes passed to it. Codes outside
 * a table or switch yield a fallback value or text instead of an error. Gain rescaling and
 * firmware parsing both end in RoundToInt32, which keeps their results within 32 bits.
 */
#include "devices/ControllerRecords.h"

#include <cmath>
#include <limits>

#include "platform/Numbers.h"

namespace qm {

namespace {

// The one index becomes channel, motor and sensor index alike, so a built-in channel drives and
// reads the same position.
ChannelRecord MakeChannel(const char* name, uint8_t index, uint8_t displayFlags, uint16_t flags,
                          uint16_t unitFlags)
{
    ChannelRecord channel;
    channel.name = name;
    channel.kind = 0;
    channel.index = index;
    channel.motorChannel = index;
    channel.displayFlags = displayFlags;
    channel.flags = flags;
    channel.unitFlags = unitFlags;
    channel.sensorIndex = index;
    return channel;
}

// Rounds halves away from zero (2.5 gives 3, -2.5 gives -3) and clamps, so 3e9 becomes 2147483647.
// The clamp has to precede lround, whose result is unspecified when the value does not fit a long.
int32_t RoundToInt32(double value)
{
    // Infinities also give 0 here, not the nearest limit.
    if (!std::isfinite(value)) {
        return 0;
    }
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::lround(std::fmin(std::fmax(value, lo), hi)));
}

// One group per product type 0..7; a row per model (per variant for product type 6).
// The stepper-driven products carry their driver chip in parentheses.
const std::vector<std::vector<const char*>>& ModelNameTable()
{
    // Positions are the lookup keys: inserting or reordering an entry renames every model after
    // it.
    static const std::vector<std::vector<const char*>> table = {
        {"Strainvex 100 (SD-20)", "Strainvex 200 (SD-20)", "Strainvex 200 HL (SD-40)",
         "Strainvex 300 (SD-40)", "Strainvex 300 HL (SD-60)", "Strainvex 400 (SD-60)",
         "undefined"},
        {"Tallomer 10 (SD-20)", "Tallomer 20 (SD-20)", "Tallomer 20 HL (SD-40)",
         "Tallomer 30 (SD-40)", "Tallomer 40 (SD-40)", "Tallomer 40 HL (SD-60)",
         "Tallomer 50 (SD-60)", "undefined"},
        {"Tessivane Stage 1 (SD-20)", "Tessivane Stage 2 (SD-40)", "Tessivane Stage 3 (SD-60)",
         "undefined"},
        {"Quellometer 1", "Quellometer 2", "Quellometer 2 Plus", "Quellometer 3",
         "Quellometer 3 Plus"},
        {"Tessivane Rig 1", "Tessivane Rig 2", "Tessivane Rig 3"},
        {"Vasculon 1", "Vasculon 2"},
        {"Tallomer Plus", "Tallomer Plus Torsion", "Tallomer Plus Shear", "Tallomer Plus Pressure",
         "Tallomer Plus Torsion Shear", "Tallomer Plus Torsion Pressure", "undefined"},
        {"Tessivane Bench 1", "Tessivane Bench 2", "undefined"},
    };
    return table;
}

}  // namespace

std::vector<ChannelRecord> BuiltInChannels(int kind)
{
    if (kind == static_cast<int>(ChannelListKind::UniAxial)) {
        return {MakeChannel("Magnitude", 0, 3, 0x0011, UnitFlag::Newton)};
    }
    if (kind == static_cast<int>(ChannelListKind::Vasculon)) {
        return {MakeChannel("Stretch", 0, 3, 0x0003, UnitFlag::MilliNewton),
                MakeChannel("Twist", 1, 3, 0x0400, UnitFlag::MilliNewton),
                MakeChannel("Inflate", 2, 2, 0x0000, UnitFlag::MmHg)};
    }
    // Every other kind, including unknown values, gets this two-axis list.
    return {MakeChannel("X", 0, 3, 0x0003, UnitFlag::MilliNewton),
            MakeChannel("Y", 1, 3, 0x0003, UnitFlag::MilliNewton)};
}

// Restates the gains over a divisor of 100: with divisor 256, a gain of 512 becomes 200. A divisor
// of zero or less returns false and leaves the gains as they were, but still sets the divisor to
// 100, so a repeated call returns true.
bool MotionSettings::RescaleGains()
{
    if (gainDivisor == 100) {
        return true;
    }
    if (gainDivisor <= 0) {
        gainDivisor = 100;
        return false;
    }
    // Only words 1 and 2 are scaled; word 0 keeps its value. Multiplying by 100.0 works in double,
    // so a large gain cannot overflow before the division.
    for (int word = 1; word <= 2; ++word) {
        preload[word] = RoundToInt32(preload[word] * 100.0 / gainDivisor);
    }
    gainDivisor = 100;
    return true;
}

// With -1 as product type every product test below is false, and 255 lies past the end of every
// model row.
void HardwareIdentity::Reset()
{
    productType = -1;
    model = 255;
    variant = 255;
    reserved = -1;
}

bool IsVasculonProduct()
{
    return HardwareIdentity::productType == 5;
}
bool IsStrainvexProduct()
{
    return HardwareIdentity::productType == 0;
}
bool IsTallomerPlusProduct()
{
    return HardwareIdentity::productType == 6;
}
bool IsTallomerProduct()
{
    return HardwareIdentity::productType == 1;
}
bool IsTallomerFamily()
{
    const int32_t product = HardwareIdentity::productType;
    return product == 1 || product == 6;
}

std::string SensorTypeName(int sensorType)
{
    static const char* const names[8] = {
        "Tension-Compress. LoadCell", "Tension-Compress. LoadCell", "Shear LoadCell",
        "Torsion Load Cell",          "Pressure Sensor",            "Temperature Sensor",
        "Shear LoadCell",             "undefined"};
    if (sensorType < 0 || sensorType > 7) {
        return "undefined";
    }
    return names[sensorType];
}

bool IsPressureSensorType(int sensorType)
{
    return sensorType == 4 || sensorType == 7;
}

// Product type 6 ignores the model: variant 2 gives "Tallomer Plus Shear". An "undefined" entry is
// an ordinary row, so type 0 with model 6 returns it, and model 7 returns "Invalid Model String".
std::string ModelName(int productType, int model, int variant)
{
    const auto& table = ModelNameTable();
    if (productType < 0 || productType >= static_cast<int>(table.size())) {
        return "Invalid Product String";
    }
    const auto& group = table[static_cast<std::size_t>(productType)];
    const int row = productType == 6 ? variant : model;
    if (row < 0 || row >= static_cast<int>(group.size())) {
        return "Invalid Model String";
    }
    return group[static_cast<std::size_t>(row)];
}

// Reads the revision from the third string, in thousandths: "rev1.25" gives 1250. Too few strings,
// no "REV" or no number after it all give 1300.
int32_t FirmwareRevFromStrings(const std::vector<std::string>& versionStrings)
{
    constexpr int32_t fallback = 1300;
    if (versionStrings.size() < 3) {
        return fallback;
    }
    std::string upper = versionStrings[2];
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    const std::size_t at = upper.find("REV");
    if (at == std::string::npos) {
        return fallback;
    }
    // The view points into upper, which must stay alive and unchanged while it is parsed. If
    // nothing follows "REV", at + 3 equals the length, which substr accepts, giving an empty view.
    const std::string_view digits = std::string_view(upper).substr(at + 3, 9);
    const ParseResult<double> number = ParseLeadingDouble(digits);
    if (!number.ok()) {
        return fallback;
    }
    return RoundToInt32(number.value * 1000.0);
}

// Any code outside 0 to 3, negative ones included, means 2000.
int SampleRateHz(int32_t code)
{
    switch (code) {
        case 0:
            return 100;
        case 1:
            return 400;
        case 2:
            return 500;
        case 3:
            return 1000;
        default:
            return 2000;
    }
}

}  // namespace qm
