// What the loaders and the HARDWAREOPTS block need of the compression engine, which lives in
// a layer above: its hardware family, motion subtype and missing-settings mask, and the step
// that works the family out from the collection's devices. The engine implements it; protocol
// code reaches it by dynamic_cast from its Collection.
#pragma once

namespace qm {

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
