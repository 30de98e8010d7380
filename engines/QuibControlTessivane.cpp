/*
 * Turns pending codes into controller calls made inside the tick, so a newer code waits until the
 * current call returns. A tick reads the code once, acts on it, clears it unless it is one that
 * stays in force, and then refreshes the averaged readings if the poll period has passed. Work
 * that only one controller type offers goes through m_kindCalls. Snapping also runs in the tick,
 * with its dialog and boxes sent through the engine's runtime when there is one, while the hat and
 * button handlers touch only the camera and the status callback.
 */
#include "engines/QuibControlTessivane.h"

#include <cstdio>
#include <functional>

#include "devices/Device.h"
#include "devices/gen2/Gen2Protocol.h"
#include "devices/tvController.h"
#include "engines/EngineRuntime.h"
#include "imaging/Camera.h"
#include "imaging/ImageLoader.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

// The pending-command codes of the window side.
namespace Codes {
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
    EndSetup = 12,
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

}  // namespace

CQuibControlTessivane::CQuibControlTessivane(int /*unused1*/, int /*unused2*/, void* /*unused3*/,
                                             tvController* controller_, Camera* camera_,
                                             const double* sizeX_, const double* sizeY_,
                                             ControlTextCallback callback, intptr_t userData)
    : controller(controller_), camera(camera_), sizeX(sizeX_), sizeY(sizeY_)
{
    statusCallback = callback;
    statusUserData = userData;
    if (controller != nullptr) {
        m_kindCalls = MakeTesterKindCalls(*controller);
    }
    // Matches the starting value of button18Flag, so the first press reports "2".
    if (statusCallback != nullptr) {
        statusCallback("1", 55, statusUserData);
    }
    if (camera != nullptr) {
        camera->ReportGain();
        camera->ReportShutter();
    }
}

CQuibControlTessivane::~CQuibControlTessivane()
{
    // The loop must have ended before the members go, since a tick uses m_kindCalls and the snap
    // state.
    StopAndWait();
}

void CQuibControlTessivane::AverageReadings(int n)
{
    double fx = 0.0;
    double fy = 0.0;
    float temperature = 0.0f;
    controller->AverageReadings(&fx, &fy, &temperature, n);
}

void CQuibControlTessivane::OnTick()
{
    if (controller == nullptr) {
        return;
    }
    const int code = controller->pendingCommand.load();
    // The code is left in place, so each tick returns here, skipping the periodic poll as well,
    // until the window side writes another code.
    if (code == Codes::Pause) {
        controller->commandBusy.store(1);
        return;
    }
    controller->commandBusy.store(0);
    const double x = sizeX != nullptr ? *sizeX : 0.0;
    const double y = sizeY != nullptr ? *sizeY : 0.0;
    const int type = controller->GetDeviceType();
    bool clear = true;
    switch (code) {
    case Codes::ZeroLoadCells:
        controller->ZeroLoadCells();
        break;
    case Codes::ZeroPressure:
        // Other controllers leave the code pending, to be seen again at every tick.
        clear = type == DeviceTypes::TvGen2;
        if (clear) {
            m_kindCalls->ZeroPressureSensor();
        }
        break;
    case Codes::ResetXMinus:
        controller->ResetActuator(5, x);
        break;
    case Codes::ResetXPlus:
        controller->ResetActuator(4, x);
        break;
    case Codes::ResetYMinus:
        controller->ResetActuator(7, y);
        break;
    case Codes::ResetYPlus:
        controller->ResetActuator(6, y);
        break;
    case Codes::ResetActuators:
        // The sizes are doubles, and converting one outside the 32-bit range directly would be
        // undefined in C++, so it is limited first.
        controller->ResetActuators(gen2::SaturateToInt32(x), gen2::SaturateToInt32(y), 0, 0);
        break;
    case Codes::MoveToSize:
        controller->MoveToSize(x, y, true, false, nullptr);
        break;
    case Codes::ZeroSize:
        controller->ZeroSize();
        break;
    case Codes::MoveToZero:
        controller->MoveToSize(0.0, 0.0, true, false, nullptr);
        break;
    case Codes::Preload:
        controller->Preload();
        break;
    case Codes::EndSetup: {
        // The return skips the shared clearing and the poll, so the code is cleared here; left in
        // place, it would set the stop flag again at the next tick of a later loop.
        stopFlag.store(true);
        int expected = code;
        controller->pendingCommand.compare_exchange_strong(expected, 0);
        return;
    }
    case Codes::CalibratePlanes:
        // Unlike ZeroPressure, the code is cleared for other types too, so there the request is
        // dropped and not kept pending.
        if (type == DeviceTypes::TvGen1) {
            m_kindCalls->CalibrateLoadCellPlanes();
        }
        break;
    case Codes::Snap:
        SnapImages();
        break;
    case Codes::StiffnessX:
        controller->MeasureStiffnessX();
        break;
    case Codes::StiffnessY:
        controller->MeasureStiffnessY();
        break;
    case Codes::Average:
        AverageReadings(kPollSamples);
        break;
    case Codes::ContactZero:
        controller->FindContactZero();
        break;
    case Codes::SystemStiffness:
        controller->CalibrateSystemStiffness();
        break;
    case Codes::RefreshJog:
        // A jog stays in force until the window side writes another code.
        controller->RefreshJog();
        clear = false;
        break;
    case Codes::Compensation:
        controller->ApplyCompensationSetting();
        break;
    default:
        // Code 15, for example, gives 15 - 13 + 4 = 6. Code 0 and unknown codes also come here and
        // do nothing; a jog code is kept, so the axis is jogged again at each tick until the code
        // changes.
        if (code >= Codes::JogFirst && code <= Codes::JogLast) {
            // Actuators 4 to 7 (X-, X+, Y-, Y+) with the jog state the controller holds.
            controller->JogAxis(code - Codes::JogFirst + 4);
        }
        clear = false;
        break;
    }
    if (clear) {
        // A copy, because a failed exchange overwrites expected with the newer code it found, and
        // that code must stay for the next tick.
        int expected = code;
        controller->pendingCommand.compare_exchange_strong(expected, 0);
    }
    // Read after the command, so one that took longer than the period is followed by a poll in the
    // same tick.
    const int64_t now = NowMs();
    if (now - lastPollMs > kPollPeriodMs) {
        lastPollMs = now;
        AverageReadings(kPollSamples);
    }
}

void CQuibControlTessivane::SnapImages()
{
    if (camera == nullptr) {
        return;
    }
    std::unique_ptr<Image> image;
    camera->CreateFrameImage(image, 0);
    const SnapImagesDialogFunction dialog = InstalledSnapImagesDialog();
    if (!dialog) {
        return;  // no window side to ask: the snap counts as cancelled
    }
    // The dialog edits a copy, so a cancel leaves folder, stem and number as they were.
    SnapImagesChoice edited = snap;
    std::function<bool()> run = [&dialog, &edited]() { return dialog(edited); };
    // The fallback of false makes an engine shutdown count as a cancel.
    const bool ok = Runtime() != nullptr ? Runtime()->CallOnUiOrHere<bool>(run, false) : run();
    if (!ok) {
        return;
    }
    snap = edited;
    CImageLoader loader;
    for (int i = 0; i < imagesPerSnap; ++i) {
        const int64_t started = NowMs();
        const std::string name = SnapImageName(snap.folder, snap.stem, snap.number);
        // The folder must take a file before the camera is read.
        std::FILE* probe = std::fopen((name + ".jpg").c_str(), "wb");
        // A failed probe uses up one pass but not the number, so a further pass tries the same
        // name again.
        if (probe == nullptr) {
            PromptRequest box;
            box.text = "Invalid File Location\nSnapped Image not written\nPlease Try Again";
            box.caption = "Error";
            box.icon = PromptIcon::Warning;
            if (Runtime() != nullptr) {
                Runtime()->ShowMessage(box);
            } else {
                Prompts().ShowMessage(box);
            }
            continue;
        }
        std::fclose(probe);
        if (image) {
            camera->Grab(image.get());
            loader.WriteImage(image.get(), name, kSnapQuality, true, false);
        }
        ++snap.number;
        Prompts().Beep(BeepRequest{1000, 200});
        // The interval counts from the start of the pass: with 1000 ms set and 300 ms spent, 700
        // ms are slept; a slower pass gets no wait.
        const int64_t spent = NowMs() - started;
        if (spent < snapIntervalMs) {
            SleepMs(snapIntervalMs - spent);
        }
    }
}

void CQuibControlTessivane::OnHat()
{
    if (camera == nullptr) {
        return;
    }
    // Fine wins when both flags are set.
    const double step = fineSpeed.load() ? 0.1 : (coarseSpeed.load() ? 10.0 : 1.0);
    switch (hatDirection1.load()) {
    case 9000:
        camera->StepGain(step);
        break;
    case 27000:
        camera->StepGain(-step);
        break;
    case 0:
        camera->StepShutter(step);
        break;
    case 18000:
        camera->StepShutter(-step);
        break;
    default:
        break;
    }
}

void CQuibControlTessivane::OnButton18()
{
    button18Flag = !button18Flag;
    if (statusCallback != nullptr) {
        statusCallback(button18Flag ? "1" : "2", 55, statusUserData);
    }
}

}  // namespace qm
