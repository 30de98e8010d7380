/*
 * Runs the biaxial tester's manual control. OnTick loads the shared command word once, turns it
 * into a controller call, releases the word and then polls averaged readings on a slower period.
 * Calls every controller has go straight to tvController; those of a single kind go through
 * m_kindCalls. The snap, hat and button handlers work with the camera and the status callback
 * instead, and SnapImages is also reached from the tick through its own code.
 */
#include "engines/biaxial/QuibControlTessivane.h"

#include <cstdio>
#include <functional>

#include "devices/Device.h"
#include "devices/gen2/Gen2Protocol.h"
#include "devices/tvController.h"
#include "engines/shared/EngineRuntime.h"
#include "engines/manual/LongRequest.h"
#include "imaging/Camera.h"
#include "imaging/ImageLoader.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"

namespace qm {

bool PostPendingCommand(tvController& controller, int code, const EngineRuntime* runtime)
{
    return PostUnlessLong(controller.pendingCommand, code, IsLongBiaxialCommand, runtime);
}

int LongPendingCommand(const tvController& controller, const EngineRuntime* runtime)
{
    return StandingLongRequest(controller.pendingCommand, IsLongBiaxialCommand, runtime);
}

CQuibControlTessivane::CQuibControlTessivane(int /*unused1*/, int /*unused2*/, void* /*unused3*/,
                                             tvController* controller_, Camera* camera_,
                                             const double* sizeX_, const double* sizeY_,
                                             ControlTextCallback callback, intptr_t userData)
    : controller(controller_), camera(camera_), sizeX(sizeX_), sizeY(sizeY_)
{
    // Both members are inherited, so they are set in the body; the initialiser list can name only
    // this class's own members and its bases.
    statusCallback = callback;
    statusUserData = userData;
    if (controller != nullptr) {
        // Made only when there is a controller. OnTick leaves early without one, which is why its
        // cases use this pointer unchecked.
        m_kindCalls = MakeTesterKindCalls(*controller);
    }
    if (statusCallback != nullptr) {
        // "1" agrees with button18Flag starting as true, so the receiver and the flag begin in the
        // same state.
        statusCallback("1", 55, statusUserData);
    }
    if (camera != nullptr) {
        camera->ReportGain();
        camera->ReportShutter();
    }
}

CQuibControlTessivane::~CQuibControlTessivane()
{
    // The wait belongs in this destructor rather than a base one: a tick still running would use
    // members and overrides that are gone once this class is destroyed.
    StopAndWait();
}

// Needs a controller: it is dereferenced without a test, and OnTick calls this only after its own
// null check. The three results are dropped here.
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
    // Read once, so that the switch, the long-command hold and the final clear all speak of the
    // same code even when the window side writes during the tick.
    const int code = controller->pendingCommand.load();
    if (code == PendingCodes::Pause) {
        // Returning here also skips the periodic readings at the end of the tick. The code is not
        // cleared, so the pause lasts until the word is changed from outside.
        controller->commandBusy.store(1);
        return;
    }
    controller->commandBusy.store(0);
    // Held until the code is cleared, at the end of the tick.
    const LongRequestScope held(Runtime(), IsLongBiaxialCommand(code) ? code : 0);
    // A missing size pointer counts as 0.0. With both missing, MoveToSize asks for the same target
    // as MoveToZero.
    const double x = sizeX != nullptr ? *sizeX : 0.0;
    const double y = sizeY != nullptr ? *sizeY : 0.0;
    const int type = controller->GetDeviceType();
    bool clear = true;
    switch (code) {
    case PendingCodes::ZeroLoadCells:
        controller->ZeroLoadCells();
        break;
    case PendingCodes::ZeroPressure:
        // Other controllers leave the code pending, to be seen again at every tick.
        clear = type == DeviceTypes::TvGen2;
        if (clear) {
            m_kindCalls->ZeroPressureSensor();
        }
        break;
    case PendingCodes::ResetXMinus:
        controller->ResetActuator(5, x);
        break;
    case PendingCodes::ResetXPlus:
        controller->ResetActuator(4, x);
        break;
    case PendingCodes::ResetYMinus:
        controller->ResetActuator(7, y);
        break;
    case PendingCodes::ResetYPlus:
        controller->ResetActuator(6, y);
        break;
    case PendingCodes::ResetActuators:
        // This call takes whole numbers. Converting a double outside the int32 range by a plain
        // cast is undefined in C++, hence the saturation; the single-actuator resets above pass
        // the double on.
        controller->ResetActuators(gen2::SaturateToInt32(x), gen2::SaturateToInt32(y), 0, 0);
        break;
    case PendingCodes::MoveToSize:
        controller->MoveToSize(x, y, true, false, nullptr);
        break;
    case PendingCodes::ZeroSize:
        controller->ZeroSize();
        break;
    case PendingCodes::MoveToZero:
        controller->MoveToSize(0.0, 0.0, true, false, nullptr);
        break;
    case PendingCodes::Preload:
        controller->Preload();
        break;
    case PendingCodes::EndSetup: {
        // The stop flag is set before the word is released, and the early return leaves out this
        // tick's averaged readings.
        stopFlag.store(true);
        int expected = code;
        controller->pendingCommand.compare_exchange_strong(expected, 0);
        return;
    }
    case PendingCodes::CalibratePlanes:
        // Unlike ZeroPressure, this code is consumed on every controller type; only the call
        // depends on the type.
        if (type == DeviceTypes::TvGen1) {
            m_kindCalls->CalibrateLoadCellPlanes();
        }
        break;
    case PendingCodes::Snap:
        SnapImages();
        break;
    case PendingCodes::StiffnessX:
        controller->MeasureStiffnessX();
        break;
    case PendingCodes::StiffnessY:
        controller->MeasureStiffnessY();
        break;
    case PendingCodes::Average:
        AverageReadings(kPollSamples);
        break;
    case PendingCodes::ContactZero:
        controller->FindContactZero();
        break;
    case PendingCodes::SystemStiffness:
        controller->CalibrateSystemStiffness();
        break;
    case PendingCodes::RefreshJog:
        // A jog stays in force until the window side writes another code.
        controller->RefreshJog();
        clear = false;
        break;
    case PendingCodes::Compensation:
        controller->ApplyCompensationSetting();
        break;
    // Also reached with 0, when nothing is pending. Neither 0 nor an unknown code changes the
    // word.
    default:
        if (code >= PendingCodes::JogFirst && code <= PendingCodes::JogLast) {
            // Actuators 4 to 7 (X-, X+, Y-, Y+) with the jog state the controller holds.
            controller->JogAxis(code - PendingCodes::JogFirst + 4);
        }
        clear = false;
        break;
    }
    if (clear) {
        // The exchange needs its own copy because a failure overwrites it with the value found. If
        // the word went from 21 to 13 meanwhile, the exchange fails and 13 is left for the next
        // tick.
        int expected = code;
        controller->pendingCommand.compare_exchange_strong(expected, 0);
    }
    const int64_t now = NowMs();
    // The comparison is strict: after a poll at 1000, a tick at 1500 does nothing and one at 1501
    // polls. The clock is read after the command, so time spent in a command counts towards the
    // period.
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
    // The dialog edits a copy, so a cancelled dialog leaves the folder, stem and number of the
    // last accepted snap as they were.
    SnapImagesChoice edited = snap;
    // Holds references to locals of this method, so whoever runs it must be done with it before
    // the method returns.
    std::function<bool()> run = [&dialog, &edited]() { return dialog(edited); };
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
        // A failed probe uses up one pass of the loop but no number, and skips the beep and the
        // wait. With several images per snap the next pass tries the same name again.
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
        // Opening with "wb" has already created the file, or emptied one of that name. WriteImage
        // is given the name without ".jpg".
        std::fclose(probe);
        if (image) {
            camera->Grab(image.get());
            loader.WriteImage(image.get(), name, kSnapQuality, true, false);
        }
        // The number lives in the member, so the next snap's dialog starts from the first number
        // not yet used here.
        ++snap.number;
        Prompts().Beep(BeepRequest{1000, 200});
        const int64_t spent = NowMs() - started;
        // The interval runs from start to start: an image that took 300 ms is followed by a 700 ms
        // sleep at the default 1000, and one that took longer by none. The sleep also follows the
        // last image.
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
    // Fine wins when both speed flags are set; with neither the step is 1.0.
    const double step = fineSpeed.load() ? 0.1 : (coarseSpeed.load() ? 10.0 : 1.0);
    // Only these four exact values act. One in between, such as 4500, changes neither gain nor
    // shutter.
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
    // Toggled before sending, so the first press after construction reports "2".
    button18Flag = !button18Flag;
    if (statusCallback != nullptr) {
        statusCallback(button18Flag ? "1" : "2", 55, statusUserData);
    }
}

}  // namespace qm
