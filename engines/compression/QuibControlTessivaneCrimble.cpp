/*
 * Carries out manual requests for a compression tester. A loop in the base class calls the tick,
 * which reads the engine's request once, runs the matching action, and then polls the temperature
 * and the idle axes at their own slower rates. Jogs pass through one routine that picks the
 * product controller, the board or the piezo stage from the engine's family and subtype. One-shot
 * actions clear the request code when done, while board and piezo jogs leave it standing, so later
 * ticks meet it again and rely on the remembered state of each axis. The camera actions for hat
 * and snap use the same worker object.
 */
#include "engines/compression/QuibControlTessivaneCrimble.h"

#include <memory>
#include <optional>

#include "devices/ControllerRecords.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "engines/manual/LongRequest.h"
#include "imaging/Camera.h"
#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "platform/MessageLog.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

constexpr int kSnapQuality = 75;
constexpr int kBeepHz = 1000;
constexpr int kBeepMs = 200;
// A board jog is stopped again after this many ms per unit of the speed it ran at.
constexpr int64_t kStopWaitPerSpeedMs = 20;

// The model is read afresh on each call, so a change takes effect at the next jog or idle check.
bool ProductModelZero()
{
    return HardwareIdentity::model.load() == 0;
}

// Any non-zero direction counts as 1, so the result is always 0 or 1.
uint8_t Opposite(uint8_t direction)
{
    return direction != 0 ? 0 : 1;
}

}  // namespace

// The motion device is loaded once here and the worker keeps that pointer, whereas the board,
// piezo and product devices are asked of the engine at each use. No runtime is attached here, so
// Runtime() stays null until AttachRuntime is called.
std::unique_ptr<CQuibControl> MakeCompressionManualControl(CollectTessivaneCrimble& engine)
{
    return std::make_unique<CQuibControlTessivaneCrimble>(
        0, 0, nullptr, engine.motionDevice.load(), engine.controllerDevice, engine.camera1,
        engine.temperatureDevice, nullptr, nullptr, engine.controlTextCallback,
        engine.controlTextContext, &engine);
}

CQuibControlTessivaneCrimble::CQuibControlTessivaneCrimble(
    int, int, void*, BaseActuator* motion, CameraAxisController* controller, Camera* camera,
    TemperatureSource* temperature, void*, void*, ControlTextCallback callback,
    intptr_t userData, CollectTessivaneCrimble* engine)
    : m_motion(motion),
      m_controller(controller),
      m_camera(camera),
      m_temperature(temperature),
      m_engine(engine)
{
    statusCallback = callback;
    statusUserData = userData;
    // The "1" sent here matches button18Flag, which starts as true, so the display and the flag
    // agree from the start.
    if (statusCallback != nullptr) {
        statusCallback("1", kManualControlId, statusUserData);
    }
    if (m_camera != nullptr) {
        m_camera->ReportGain();
        m_camera->ReportShutter();
    }
}

CQuibControlTessivaneCrimble::~CQuibControlTessivaneCrimble()
{
    // The tick uses members of this class such as axisJogs and snapFolder, which are destroyed
    // before the base destructor runs, so the base's own wait would come too late.
    StopAndWait();
}

void CQuibControlTessivaneCrimble::ClearCode()
{
    m_engine->ClearRequest(m_tickCode);
}

// Under SplitAxes axis 3 gives false and axis 4 gives true. The hardware family is not looked at,
// so JogAxis deals with the product controller before it asks.
bool CQuibControlTessivaneCrimble::BoardDrivesAxis(int axis) const
{
    return m_engine->motionSubtype == MotionSubtype::AllAxes ||
           (m_engine->motionSubtype == MotionSubtype::SplitAxes && axis >= 4);
}

void CQuibControlTessivaneCrimble::OnTick()
{
    if (m_engine == nullptr) {
        return;
    }
    const CollectTessivaneCrimble::ManualRequest request = m_engine->ReadRequest();
    // A pause or a missing motion device ends the tick before the polls too, so neither
    // temperature nor idle axes are handled then.
    if (request.code == RequestCodes::Pause || m_motion == nullptr) {
        return;
    }
    // Kept in a member so that ClearCode, also when reached through JogAxis, names the code this
    // tick has read.
    m_tickCode = request.code;
    // Held until the tick has cleared the code: nothing is taken in its place meanwhile.
    const LongRequestScope held(&m_engine->runtime,
                                IsLongCompressionRequest(request.code) ? request.code : 0);
    const auto direction = static_cast<uint8_t>(request.direction ? 1 : 0);
    // Position read-back, zoom change and actuator reset act only under this condition. Otherwise
    // they do nothing, but their code is still cleared so that the request does not stay standing.
    const bool boardMoves = m_engine->motionSubtype == MotionSubtype::AllAxes &&
                            m_engine->hardwareFamily != HardwareFamily::ProductController;
    switch (request.code) {
    case RequestCodes::JogAxis1:
    case RequestCodes::JogAxis2:
    case RequestCodes::JogAxis3:
        JogAxis(request.code, request.speed, direction);
        break;
    case RequestCodes::JogAxis4:
    case RequestCodes::JogAxis5:
    case RequestCodes::JogAxis6:
        // The routine expects an axis number from 1 to 6, and these codes lie 3 above it: code 7
        // gives axis 4.
        JogAxis(request.code - 3, request.speed, direction);
        break;
    case RequestCodes::JogAxes1And4:
    case RequestCodes::JogAxes2And5:
    case RequestCodes::JogAxes3And6:
        JogPair(request.code, request.speed, direction);
        break;
    case RequestCodes::Execute:
        // The loop tests this flag only after the tick returns, so the polls below still run once
        // before it ends.
        stopFlag.store(true);
        ClearCode();
        break;
    case RequestCodes::SnapImages:
        SnapImages();
        ClearCode();
        break;
    case RequestCodes::PiezoCalibration:
        Calibrate();
        ClearCode();
        break;
    case RequestCodes::PositionReadback:
        if (boardMoves) {
            ReadPositionsBack();
        }
        ClearCode();
        break;
    case RequestCodes::ZoomChange:
        if (boardMoves && m_engine->ManualDevices().board != nullptr) {
            m_engine->ManualDevices().board->MoveBetweenPresets(request.fromRow, request.toRow);
        }
        ClearCode();
        break;
    case RequestCodes::ResetActuators:
        if (boardMoves && m_engine->ManualDevices().board != nullptr) {
            m_engine->ManualDevices().board->ExerciseAxes();
        }
        ClearCode();
        break;
    default:
        break;  // an unknown code stays standing
    }
    // The time is taken after the request has been carried out, so a long action counts towards
    // both poll intervals.
    const int64_t now = NowMs();
    PollTemperature(now);
    CheckIdleAxes(now);
}

// Derives a direction for each axis of the pair. With direction 1 and no mirroring, axes 1 and 4
// get 1 and 0, axes 2 and 5 get 1 and 0, and axes 3 and 6 get 1 and 1. Mirroring always flips the
// first axis, but of the second axes only axis 4: the pairs become 0 and 1, 0 and 0, 0 and 1.
void CQuibControlTessivaneCrimble::JogPair(int code, int speed, uint8_t direction)
{
    const uint8_t opposite = Opposite(direction);
    const bool mirrored =
        m_engine->hardwareFamily == HardwareFamily::ProductController && ProductModelZero();
    switch (code) {
    case RequestCodes::JogAxes1And4:
        JogAxis(1, speed, mirrored ? opposite : direction);
        JogAxis(4, speed, mirrored ? direction : opposite);
        break;
    case RequestCodes::JogAxes2And5:
        JogAxis(2, speed, mirrored ? opposite : direction);
        JogAxis(5, speed, opposite);
        break;
    default:
        JogAxis(3, speed, mirrored ? opposite : direction);
        JogAxis(6, speed, direction);
        break;
    }
}

// Starts, continues or stops one axis. The product controller is told once per request. The board
// and piezo paths may be entered again on every tick while the code stands, so they use the axis's
// AxisJog entry to tell a new jog from a running one.
void CQuibControlTessivaneCrimble::JogAxis(int axis, int speed, uint8_t direction)
{
    if (m_motion == nullptr || axis < 1 || axis > kAxisCount) {
        return;
    }
    ManualControlDevices& devices = m_engine->ManualDevices();
    AxisJog& jog = axisJogs[static_cast<size_t>(axis - 1)];
    if (m_engine->hardwareFamily == HardwareFamily::ProductController) {
        if (devices.product != nullptr) {
            devices.product->StartAxisJog(axis, speed, direction);
        }
        ClearCode();  // executed once
        return;
    }
    if (BoardDrivesAxis(axis)) {
        BoardAxisControl* board = devices.board;
        if (board == nullptr) {
            return;
        }
        if (speed <= 0) {
            // A standing stop request comes back each tick; without this test every one would send
            // another stop and wait again.
            if (!jog.jogging) {
                return;
            }
            // A board that keeps reporting a moving axis would hold the worker here: the
            // engine's shutdown ends the wait.
            do {
                // The stop is sent again on each round, and at least once. The wait grows with the
                // speed the jog started at: speed 50 gives 50 * 20 = 1000 ms before the status is
                // read.
                board->StopJog(axis);
                SleepMs(static_cast<int64_t>(jog.lastSpeed) * kStopWaitPerSpeedMs);
            } while (board->ReadAxisStatus(axis) == 1 &&
                     !(Runtime() != nullptr && Runtime()->ShutdownRequested()));
            jog.jogging = false;
            return;
        }
        // The board gets one start per jog. While the axis is jogging, another speed or direction
        // is not passed on; it takes effect only after a stop.
        if (!jog.jogging) {
            board->StartJog(axis, speed, direction != 0);
            jog.lastSpeed = speed;
            jog.lastDirection = direction;
            jog.jogging = true;
        }
        return;
    }
    PiezoStageControl* stage = devices.piezo;
    if (stage == nullptr) {
        return;
    }
    if (speed <= 0) {
        stage->MotorStopJog(axis);
        jog.jogging = false;
        return;
    }
    // The amplitude is sent only when the speed changes. lastSpeed starts at 0, so the first jog
    // always sends it, and it survives a stop, so restarting at the same speed does not.
    if (speed != jog.lastSpeed) {
        stage->SetJogStepAmplitude(axis, speed);
    }
    stage->MotorJog(axis, speed, direction != 0);
    jog.lastSpeed = speed;
    jog.lastDirection = direction;
    jog.jogging = true;
}

// After the calibration the result goes where the subtype needs it: with the stage alone the
// hardware file is saved, and with split axes on a board controller the piezo tables are converted
// and uploaded to the board. Other combinations only calibrate.
void CQuibControlTessivaneCrimble::Calibrate()
{
    m_engine->CalibratePiezo();
    ManualControlDevices& devices = m_engine->ManualDevices();
    if (m_engine->motionSubtype == MotionSubtype::StageOnly) {
        m_engine->SaveHardwareFile();
    } else if (m_engine->motionSubtype == MotionSubtype::SplitAxes &&
               m_engine->hardwareFamily == HardwareFamily::BoardController &&
               devices.piezo != nullptr && devices.board != nullptr) {
        devices.board->UploadPiezoCalibration(BoardTableOf(devices.piezo->Tables()));
    }
}

void CQuibControlTessivaneCrimble::ReadPositionsBack()
{
    BoardAxisControl* board = m_engine->ManualDevices().board;
    if (board != nullptr) {
        for (int axis = 1; axis <= kAxisCount; ++axis) {
            board->ReadPosition(axis);
        }
    }
    // The flag is raised even when there is no board to read. m_motion is not tested because
    // OnTick has already returned if it is null.
    if (std::atomic<bool>* ready = m_motion->ReadyFlag()) {
        ready->store(true);
    }
}

void CQuibControlTessivaneCrimble::PollTemperature(int64_t now)
{
    // Exactly 500 ms is still too early; the next reading needs more than that.
    if (now - lastTemperaturePollMs <= kTemperaturePollMs) {
        return;
    }
    lastTemperaturePollMs = now;
    // Each device shows its reading under control 44 itself.
    if (m_temperature != nullptr) {
        m_temperature->ReadTemperature(true);
    }
}

void CQuibControlTessivaneCrimble::CheckIdleAxes(int64_t now)
{
    if (now - lastIdleCheckMs <= kIdleCheckMs) {
        return;
    }
    lastIdleCheckMs = now;
    if (m_engine->motionSubtype == MotionSubtype::StageOnly || m_controller == nullptr) {
        return;
    }
    ManualControlDevices& devices = m_engine->ManualDevices();
    if (m_engine->hardwareFamily == HardwareFamily::BoardController && devices.board != nullptr) {
        devices.board->DisableIdleAxes();
    } else if (m_engine->hardwareFamily == HardwareFamily::ProductController &&
               devices.product != nullptr) {
        // Axes 4 to 6 are expired for every product model, axes 1 to 3 only for model 0.
        for (int axis = 4; axis <= 6; ++axis) {
            devices.product->ExpireAxisEnable(axis);
        }
        if (ProductModelZero()) {
            for (int axis = 1; axis <= 3; ++axis) {
                devices.product->ExpireAxisEnable(axis);
            }
        }
    }
}

void CQuibControlTessivaneCrimble::SnapImages()
{
    if (m_camera == nullptr) {
        return;
    }
    std::unique_ptr<Image> image;
    // The image is created once, before the dialog, and reused for every grab in the series.
    m_camera->CreateFrameImage(image, 0);

    SnapImagesChoice choice{snapFolder, nameStem, nextImageNumber};
    const SnapImagesDialogFunction dialog = InstalledSnapImagesDialog();
    UiCallResult how = UiCallResult::Ran;
    std::optional<SnapImagesChoice> chosen;
    if (dialog) {
        chosen = m_engine->runtime.CallOnUi<std::optional<SnapImagesChoice>>(
            [dialog, choice]() mutable -> std::optional<SnapImagesChoice> {
                if (!dialog(choice)) {
                    return std::nullopt;
                }
                return choice;
            },
            std::nullopt, &how);
    }
    // A cancelled dialog and a missing window both yield an empty choice; only the call result
    // tells them apart, and only the missing window is logged.
    if (!dialog || how == UiCallResult::NoWindowSide) {
        MessageLog::GetInstance()->Write("Snap Images needs the window side: no image taken\n");
        return;
    }
    if (!chosen) {
        return;
    }
    snapFolder = chosen->folder;
    nameStem = chosen->stem;
    nextImageNumber = chosen->number;

    CImageLoader writer;
    for (int i = 0; i < imagesPerSnap; ++i) {
        const int64_t start = NowMs();
        const std::string name = SnapImageName(snapFolder, nameStem, nextImageNumber);
        m_camera->Grab(image.get());
        writer.WriteImage(image.get(), name, kSnapQuality, true, false);
        // The number carries over to the next snap: starting at 7 with three images writes 7, 8
        // and 9 and leaves 10.
        ++nextImageNumber;
        Prompts().Beep(BeepRequest{kBeepHz, kBeepMs});
        const int64_t elapsed = NowMs() - start;
        // The interval runs from start to start. A grab and write of 300 ms leaves 700 ms of a
        // 1000 ms interval, and one that overruns gets no sleep. The wait also follows the last
        // image.
        if (elapsed < snapIntervalMs) {
            SleepMs(snapIntervalMs - elapsed);
        }
    }
}

void CQuibControlTessivaneCrimble::OnHat()
{
    if (m_camera == nullptr) {
        return;
    }
    double step = 1.0;
    // Fine wins when both speed flags are set.
    if (fineSpeed.load()) {
        step = 0.1;
    } else if (coarseSpeed.load()) {
        step = 10.0;
    }
    switch (hatDirection1.load()) {
    case 9000:
        m_camera->StepGain(step);
        break;
    case 27000:
        m_camera->StepGain(-step);
        break;
    case 0:
        m_camera->StepShutter(step);  // the camera operation after StepGain
        break;
    case 18000:
        m_camera->StepShutter(-step);
        break;
    default:
        break;  // centred
    }
}

void CQuibControlTessivaneCrimble::OnButton18()
{
    // The flag starts as true, so the first press clears it and reports "2".
    button18Flag = !button18Flag;
    if (statusCallback != nullptr) {
        statusCallback(button18Flag ? "1" : "2", kManualControlId, statusUserData);
    }
}

}  // namespace qm
