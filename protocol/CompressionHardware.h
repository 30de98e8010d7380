// What the loaders and the HARDWAREOPTS block need of the compression engine, which lives in
// a layer above: its hardware family, motion subtype and missing-settings mask, and the step
// that works the family out from the collection's devices. The engine implements it; protocol
// code reaches it by dynamic_cast from its Collection.
#pragma once

#include <cstdint>

namespace qm {

// The compression engine's hardware families; `hardwareFamily` holds the number.
enum class HardwareFamily : int32_t {
    ProductController = 0,  // the product layer of the second-generation controller
    BoardController = 1,    // the board controller, with or without a piezo stage
    StageAlone = 2,         // a piezo stage with the temperature controller
};

// Its motion subtypes; `motionSubtype` holds the number.
enum class MotionSubtype : int32_t {
    StageOnly = 0,  // family 2: the piezo stage moves the base
    AllAxes = 1,    // the controller's own axes carry every move (board alone, first product model)
    SplitAxes = 2,  // the base moves by relative moves (stage beside the board, later models)
};

constexpr int32_t ToInt(HardwareFamily family)
{
    return static_cast<int32_t>(family);
}
constexpr int32_t ToInt(MotionSubtype subtype)
{
    return static_cast<int32_t>(subtype);
}
constexpr bool operator==(int32_t code, HardwareFamily family)
{
    return code == ToInt(family);
}
constexpr bool operator==(int32_t code, MotionSubtype subtype)
{
    return code == ToInt(subtype);
}

class CompressionHardware {
public:
    virtual ~CompressionHardware() = default;

    // 0 the product layer of the second-generation controller, 1 the board controller, 2 a
    // piezo stage with the temperature controller.
    virtual int GetHardwareFamily() const = 0;
    // 0 to 2.
    virtual int GetMotionSubtype() const = 0;
    // Bits of the board controller's calibration mirror files that were missing or
    // unreadable: 2 hardware information, 4 optics scale, 8 piezo calibration, 16 PID.
    virtual int GetMissingSettingsMask() const = 0;
    virtual void SetMissingSettingsMask(int mask) = 0;
    // Sets family and subtype from the collection's devices.
    virtual void DetectHardwareFamily() = 0;
};

}  // namespace qm
