// The biaxial manual-control worker. The window side writes a pending-command code into the
// tester controller (tvController::pendingCommand); each 10 ms tick on the document's worker
// carries it out through the controller's own operations and clears it, only while the code
// is still the one it carried out (a code written meanwhile runs at the next tick). Code 24
// keeps the worker off the controller: the tick sets commandBusy and does nothing else.
//
// Threads: ticks on the loop's thread; pendingCommand and commandBusy are atomics shared with
// the window side. The sample sizes are read through their pointers at every tick.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engines/QuibControl.h"
#include "engines/SnapImagesChoice.h"
#include "engines/TesterKindCalls.h"

namespace qm {

class Camera;
class tvController;

class CQuibControlTessivane : public CQuibControlEmptySlots {
public:
    static constexpr int kPollPeriodMs = 500;
    static constexpr int kPollSamples = 5;
    static constexpr int kSnapQuality = 75;

    // Sends "1" under 55, and with a camera lets it report its gain (42) and shutter (43).
    // The sizes point at the controls record's SampleSizeX_um and SampleSizeY_um.
    CQuibControlTessivane(int unused1, int unused2, void* unused3, tvController* controller,
                          Camera* camera, const double* sizeX, const double* sizeY,
                          ControlTextCallback callback, intptr_t userData);
    ~CQuibControlTessivane() override;

    void OnTick() override;
    void SnapImages() override;
    void OnHat() override;
    void OnButton18() override;
    void OnStop() override {}

    // The controller's averaged readings over n samples (it shows them itself).
    void AverageReadings(int n);

    tvController* controller;
    Camera* camera;
    const double* sizeX;
    const double* sizeY;
    SnapImagesChoice snap{"", "Setup", 1};  // the dialog's folder, stem and next number
    int imagesPerSnap = 1;
    int snapIntervalMs = 1000;
    int64_t lastPollMs = 0;
    bool button18Flag = true;

private:
    std::unique_ptr<TesterKindCalls> m_kindCalls;  // null without a controller
};

}  // namespace qm
