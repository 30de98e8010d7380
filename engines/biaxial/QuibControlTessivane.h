// The biaxial manual-control worker. The window side writes a pending-command code into the
// tester controller (tvController::pendingCommand, through PostPendingCommand); each 10 ms tick
// on the document's worker carries it out through the controller's own operations and clears
// it, only while the code is still the one it carried out. A long command is the worker's
// until it is done (engines/manual/LongRequest.h): nothing is written over it meanwhile. Code 24
// keeps the worker off the controller: the tick sets commandBusy and does nothing else.
//
// Threads: ticks on the loop's thread; pendingCommand and commandBusy are atomics shared with
// the window side. The sample sizes are read through their pointers at every tick.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engines/manual/QuibControl.h"
#include "engines/manual/SnapImagesChoice.h"
#include "engines/biaxial/TesterKindCalls.h"

namespace qm {

class Camera;
class EngineRuntime;
class tvController;

// The pending-command codes of the window side.
namespace PendingCodes {
enum : int {
    ZeroLoadCells = 1,
    ZeroPressure = 2,
    ResetXMinus = 3,
    ResetXPlus = 4,
    ResetYMinus = 5,
    ResetYPlus = 6,
    ResetActuators = 7,
    MoveToSize = 8,
    ZeroSize = 9,
    MoveToZero = 10,
    Preload = 11,
    EndSetup = 12,  // Execute: the set-up ends and the run may start
    JogFirst = 13,
    JogLast = 16,
    CalibratePlanes = 17,
    Snap = 18,
    StiffnessX = 19,
    StiffnessY = 20,
    Average = 21,
    ContactZero = 22,
    SystemStiffness = 23,
    Pause = 24,
    RefreshJog = 25,
    Compensation = 26,
};
}

// Writes code into the controller's pending command unless a long command stands there or is
// being carried out by the worker of runtime's engine (null: the word alone); false then.
bool PostPendingCommand(tvController& controller, int code, const EngineRuntime* runtime);
// The long command standing or being carried out; 0 when none.
int LongPendingCommand(const tvController& controller, const EngineRuntime* runtime);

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
