// The compression engine. Its run operations are not built yet: each returns -1 (Reserved and
// Abort do nothing), so a loaded installation cannot run.
#pragma once

#include "protocol/Collection.h"
#include "protocol/CompressionHardware.h"

namespace qm {

// Collection type 17: the compression tester.
class CollectTessivaneCrimble : public Collection, public CompressionHardware {
public:
    CollectTessivaneCrimble();
    ~CollectTessivaneCrimble() override;

    int Initialize() override { return -1; }
    int Prepare() override { return -1; }
    int Start() override { return -1; }
    int Run(const bool* /*runFlag*/) override { return -1; }
    int Finish() override { return -1; }
    void Reserved() override {}
    void Abort() override {}

    int GetHardwareFamily() const override { return hardwareFamily; }
    int GetMotionSubtype() const override { return motionSubtype; }
    int GetMissingSettingsMask() const override { return missingSettingsMask; }
    void SetMissingSettingsMask(int mask) override { missingSettingsMask = mask; }
    // With a product-layer controller (69): family 0, subtype 1 for model index 0, else 2.
    // Otherwise family 1; with a board controller (63) subtype 1 without a piezo stage (39)
    // and 2 with one; else with a piezo stage family 2, subtype 0; with none of these the
    // subtype stays.
    void DetectHardwareFamily() override;

    // Starts at 1, which is what DetectHardwareFamily gives with none of the three devices.
    int hardwareFamily = 1;
    int motionSubtype = 0;
    int missingSettingsMask = 0;
};

}  // namespace qm
