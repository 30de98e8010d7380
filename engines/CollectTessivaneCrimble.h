// The compression engine. Its run operations are not built yet: each returns -1 (Reserved and
// Abort do nothing), so a loaded installation cannot run.
//
// The window side moves the tester only through the request word: a setter writes the
// arguments, then the code; the manual-control worker's tick reads the code once (then the
// arguments), executes it and clears it only while the word still holds that code, so a
// request posted during a long execution runs at the next tick. Code 16 pauses the worker
// while a dialog talks to the controller itself.
#pragma once

#include <atomic>
#include <cstdint>

#include "engines/CompressionRoles.h"
#include "engines/EngineRuntime.h"
#include "protocol/Collection.h"
#include "protocol/CompressionHardware.h"

namespace qm {

// The codes of the request word.
namespace RequestCodes {
enum : int {
    None = 0,
    JogAxis1 = 1,
    JogAxis2 = 2,
    JogAxis3 = 3,
    Execute = 4,
    SnapImages = 5,
    PiezoCalibration = 6,
    JogAxis4 = 7,
    JogAxis5 = 8,
    JogAxis6 = 9,
    PositionReadback = 10,
    ZoomChange = 11,
    ResetActuators = 12,
    JogAxes1And4 = 13,
    JogAxes2And5 = 14,
    JogAxes3And6 = 15,
    Pause = 16,
};
}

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

    // --- Requests of the window side (GUI thread). Without a motion device each does
    // nothing; zoom change, actuator exercise and position read-back also need motion
    // subtype 1 outside family 0 (the board controller alone). ---
    void RequestJogAxis1(bool direction, int speed);
    void RequestJogAxis2(bool direction, int speed);
    void RequestJogAxis3(bool direction, int speed);
    void RequestJogAxis4(bool direction, int speed);
    void RequestJogAxis5(bool direction, int speed);
    void RequestJogAxis6(bool direction, int speed);
    void RequestJogAxes1And4(bool direction, int speed);
    void RequestJogAxes2And5(bool direction, int speed);
    void RequestJogAxes3And6(bool direction, int speed);
    void RequestExecute();
    void RequestSnapImages();
    void RequestPiezoCalibration();
    void RequestResetActuators();
    void RequestZoomChange(int fromRow, int toRow);
    // Clears the motion device's ready flag, posts code 10 and waits (20 ms steps) until the
    // worker has set it again: true then. False at once when the conditions fail or no
    // manual-control loop is running, and false when the loop ends or the time-out passes
    // (setting [Tessivane] PositionReadbackTimeoutMs, default 10000) first.
    bool RequestPositionReadback();
    // Code 16, with no condition: the worker's ticks do nothing until EndPause.
    void RequestPause();
    // Clears a pause still in the word; a request posted over it stays.
    void EndPause();
    // True once no tick is running and the word holds 16, or no manual-control loop runs;
    // false after the time-out. A tick that was running when 16 was written has returned then.
    bool WaitForPause(int timeoutMs);

    // --- The worker's side of the word ---
    struct ManualRequest {
        int code = RequestCodes::None;
        int speed = 0;
        bool direction = false;
        int fromRow = -1;
        int toRow = -1;
    };
    // The code once, then its arguments.
    ManualRequest ReadRequest() const;
    // Clears the word when it still holds the executed code; false when a newer request
    // replaced it.
    bool ClearRequest(int executedCode);

    // Starts at 1, which is what DetectHardwareFamily gives with none of the three devices.
    int hardwareFamily = 1;
    int motionSubtype = 0;
    int missingSettingsMask = 0;

    // The request word: the code is stored (release) after its arguments and loaded (acquire)
    // before them.
    std::atomic<int> requestCode{RequestCodes::None};
    std::atomic<int> requestSpeed{0};
    std::atomic<uint8_t> requestDirection{0};
    std::atomic<int> zoomFromRow{-1};
    std::atomic<int> zoomToRow{-1};

    // Device roles (not owned; null when the installation lacks the device).
    BaseActuator* motionDevice = nullptr;

    // Guard, shutdown request, GUI-thread calls and loop state of the engine's threads.
    EngineRuntime runtime;

private:
    void PostJog(int code, bool direction, int speed);
    void Post(int code);
    // Zoom change, actuator exercise and read-back: the board controller moves the base.
    bool BoardMovesTheBase() const;
};

}  // namespace qm
