/*
 * Gives the tool dialogs narrow access to a live compression test and guards what they do to it.
 * ToolsOf wraps the engine, and the one controller its hardware family calls for, in adapters that
 * forward to the real objects; MakeLiveTools puts a replaceable maker in front of that lookup.
 * WithEnginePaused holds the worker still around a piece of controller work, and the message
 * helpers tell the user why something was refused. The adapters own nothing, so a LiveTools must
 * not be used after its collection is gone.
 */
#include "app/dialogs/ToolDialogs.h"

#include <utility>

#include "app/dialogs/SetParmEditDlg.h"
#include "app/shell/ShellDocument.h"
#include "devices/gen2/tvGen2.h"
#include "display/VideoWindow.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "imaging/Camera.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

// How long a dialog waits for the worker's tick to end after writing 16.
constexpr int kPauseTimeoutMs = 5000;
// Extra wait after the worker has reported its pause, before the work begins.
constexpr int kSettleMs = 500;

// Forwards to the engine by reference. Camera 1 and video window 1 may be absent, so the methods
// that need them test the pointer at every call instead of keeping it.
class EngineTools final : public IToolEngine {
public:
    explicit EngineTools(CollectTessivaneCrimble& engine) : m_engine(engine) {}
    int HardwareFamily() const override { return m_engine.hardwareFamily; }
    int MotionSubtype() const override { return m_engine.motionSubtype; }
    ControlParameters& Controls() override { return m_engine.controls; }
    bool RequestPause() override { return m_engine.RequestPause(); }
    bool WaitForPause(int timeoutMs) override { return m_engine.WaitForPause(timeoutMs); }
    void EndPause() override { m_engine.EndPause(); }
    bool RequestPositionReadback() override { return m_engine.RequestPositionReadback(); }
    int LongRequest() const override { return m_engine.LongRequest(); }
    bool HasCamera1AndWindow() const override
    {
        return m_engine.camera1 != nullptr && m_engine.videoWindow1 != nullptr;
    }
    // 0.0 can mean that there is no camera, so a caller about to divide by the scale should ask
    // HasCamera1AndWindow() first.
    double Camera1Scale() const override
    {
        return m_engine.camera1 != nullptr ? m_engine.camera1->pixPerUmPerZoom : 0.0;
    }
    void SetCamera1Scale(double value) override
    {
        // Without a camera the value is dropped and the caller is not told.
        if (m_engine.camera1 != nullptr) {
            m_engine.camera1->pixPerUmPerZoom = value;
        }
    }
    double CrosshairDistance() const override
    {
        return m_engine.videoWindow1 != nullptr
                   ? m_engine.videoWindow1->GetOverlays().GetPointDistance()
                   : 0.0;
    }
    int OpticsType() const override { return m_engine.opticsType; }
    int SaveHardwareFile() override { return m_engine.SaveHardwareFile(); }

private:
    CollectTessivaneCrimble& m_engine;
};

// Forwards each call and passes the int results on uninterpreted. The set accessors and
// PresetTable hand on references, not copies, so what a dialog writes through them lands directly
// in the object the board returned.
class BoardControllerTools final : public IBoardController {
public:
    explicit BoardControllerTools(CTolvexController& board) : m_board(board) {}
    TolvexHardwareInfo& HardwareInfo() override { return m_board.HardwareInfo(); }
    TolvexPid& TemperaturePid() override { return m_board.TemperaturePid(); }
    TolvexPiezoCalibration& PiezoCalibration() override { return m_board.PiezoCalibration(); }
    std::array<int, tolvex::kPresetCount>& PresetTable(int table) override
    {
        return m_board.PresetTable(table);
    }
    double GetOpticsPixPerUm() const override { return m_board.GetOpticsPixPerUm(); }
    void SetOpticsPixPerUm(double value) override { m_board.SetOpticsPixPerUm(value); }
    double GetReadPosition(int axis) const override { return m_board.GetReadPosition(axis); }
    int SetTemperatureConstant(int index, double value) override
    {
        return m_board.SetTemperatureConstant(index, value);
    }
    int UploadHardwareInfo() override { return m_board.UploadHardwareInfo(); }
    int UploadOpticsPixPerUm() override { return m_board.UploadOpticsPixPerUm(); }
    int UploadTemperaturePID() override { return m_board.UploadTemperaturePID(); }
    int UploadPiezoCalibration() override { return m_board.UploadPiezoCalibration(); }
    int ReadHardwareInfoFile() override { return m_board.ReadHardwareInfoFile(); }
    int ReadOpticsPixPerUmFile() override { return m_board.ReadOpticsPixPerUmFile(); }
    int ReadTemperaturePIDFile() override { return m_board.ReadTemperaturePIDFile(); }
    int ReadPiezoCalibrationFile() override { return m_board.ReadPiezoCalibrationFile(); }
    int WriteHardwareInfoFile() override { return m_board.WriteHardwareInfoFile(); }
    int WriteOpticsPixPerUmFile() override { return m_board.WriteOpticsPixPerUmFile(); }
    int WriteTemperaturePIDFile() override { return m_board.WriteTemperaturePIDFile(); }
    int WritePiezoCalibrationFile() override { return m_board.WritePiezoCalibrationFile(); }

private:
    CTolvexController& m_board;
};

class HeaterTools final : public IHeaterController {
public:
    explicit HeaterTools(tvGen2& controller) : m_controller(controller) {}
    int GetHeaterSettings(double* c3, double* c2, double* c1, double* c0, double* kp, double* ki,
                          double* kd, int* fromRom) override
    {
        // The controller reports two more values than the interface offers; these locals receive
        // them and are then dropped.
        int int6 = 0;
        int int10 = 0;
        return m_controller.GetHeaterSettings(c3, c2, c1, c0, kp, ki, kd, &int6, &int10, fromRom);
    }
    int SetHeaterPid(float kp, float ki, float kd) override
    {
        return m_controller.SetHeaterPid(kp, ki, kd);
    }
    int SetHeaterSettings(float c3, float c2, float c1, float c0, float kp, float ki,
                          float kd) override
    {
        return m_controller.SetHeaterSettings(c3, c2, c1, c0, kp, ki, kd);
    }
    int ProgramSensorRom(int a, float b, float c, int d, uint8_t e, float f, float g, int8_t h,
                         float l) override
    {
        return m_controller.ProgramSensorRom(a, b, c, d, e, f, g, h, l);
    }
    // The guard comes from a static function of the class, so it does not depend on which
    // controller is wrapped.
    bool SensorRomGuard(int32_t& guard) override { return tvGen2::SensorRomGuard(guard); }
    int SetOpticsZoomFactor(float factor) override
    {
        return m_controller.SetOpticsZoomFactor(factor);
    }

private:
    tvGen2& m_controller;
};

// Returns a borrowed pointer, or null. The type code is compared again after the lookup, and the
// cast then rejects a device that carries the code but is of another class.
template <class T>
T* DeviceOfType(Collection& collection, int type)
{
    Device* device = collection.GetDevice(collection.FindDeviceByType(type, false));
    if (device == nullptr || device->GetDeviceType() != type) {
        return nullptr;
    }
    return dynamic_cast<T*>(device);
}

// Empty until SetLiveToolsMaker fills it. No mutex guards it, so setting and reading belong on the
// same thread.
std::function<LiveTools(Collection*)>& ToolsMaker()
{
    static std::function<LiveTools(Collection*)> maker;
    return maker;
}

}  // namespace

// Fills the engine first and then at most one of board and heater, as the family decides. An
// engine does not imply a controller: when the device is not found, its part stays null, so a
// dialog has to test the pointer it needs.
LiveTools ToolsOf(Collection* collection)
{
    LiveTools tools;
    CollectTessivaneCrimble* engine = CompressionEngineOf(collection);
    if (engine == nullptr) {
        return tools;
    }
    tools.engine = std::make_unique<EngineTools>(*engine);
    if (engine->hardwareFamily == HardwareFamily::BoardController) {
        if (auto* board = DeviceOfType<CTolvexController>(*engine, DeviceTypes::TolvexController)) {
            tools.board = std::make_unique<BoardControllerTools>(*board);
        }
    } else if (engine->hardwareFamily == HardwareFamily::ProductController) {
        if (auto* controller = DeviceOfType<tvGen2>(*engine, DeviceTypes::Quellometer)) {
            tools.heater = std::make_unique<HeaterTools>(*controller);
        }
    }
    return tools;
}

// Takes effect at the next MakeLiveTools; tools already handed out are not changed.
void SetLiveToolsMaker(std::function<LiveTools(Collection*)> maker)
{
    ToolsMaker() = std::move(maker);
}

LiveTools MakeLiveTools(Collection* collection)
{
    const auto& maker = ToolsMaker();
    // A maker that is set replaces ToolsOf entirely, and its result is returned as it is.
    return maker ? maker(collection) : ToolsOf(collection);
}

// The active collection is resolved at the call. Tools kept across a change of the active test
// would still refer to the former one, so fetch them anew for each step.
LiveTools ActiveLiveTools()
{
    return MakeLiveTools(ActiveLiveCollection());
}

void ShowCannotConnectBoard()
{
    ShowMessage(kCannotConnectBoard, kToolBoxCaption, PromptIcon::None);
}

// For the zoom change and "nothing was sent to the controller." the first line reads "The tester
// is busy with the zoom change: nothing was sent to the controller."; next follows on its own
// line.
std::string LongRequestBusyText(int longRequest, const std::string& notDone,
                                const std::string& next)
{
    const char* what = "a long request";  // it ended just now
    switch (longRequest) {
    case RequestCodes::SnapImages:
        what = "Snap Images";
        break;
    case RequestCodes::PiezoCalibration:
        what = "the piezo calibration";
        break;
    case RequestCodes::ZoomChange:
        what = "the zoom change";
        break;
    case RequestCodes::ResetActuators:
        what = "the reset of the actuators";
        break;
    // Other codes, 0 among them, keep the neutral wording: callers read the code after the
    // refusal, and the request may have ended in between.
    default:
        break;
    }
    return std::string("The tester is busy with ") + what + ": " + notDone + "\n" + next;
}

void ShowLongRequestBusy(int longRequest, const std::string& notDone, const std::string& next)
{
    ShowMessage(LongRequestBusyText(longRequest, notDone, next), kToolBoxCaption,
                PromptIcon::Warning);
}

// True says that work was run, not that it succeeded; work has to carry its own outcome out
// through what it captures. It runs on the calling thread, which is held for the pause, the
// settling time and the work itself.
bool WithEnginePaused(IToolEngine& engine, const std::function<void()>& work)
{
    // A refused request has written nothing, so there is no pause to end on this path.
    if (!engine.RequestPause()) {
        ShowLongRequestBusy(engine.LongRequest(), "nothing was sent to the controller.",
                            kTryAgainWhenDone);
        return false;
    }
    if (!engine.WaitForPause(kPauseTimeoutMs)) {
        // The request still stands after the time-out. It is withdrawn before the box opens, or
        // the worker could pause late and stay paused until the user answers.
        engine.EndPause();
        ShowMessage("The live test did not pause; nothing was sent to the controller.",
                    kToolBoxCaption, PromptIcon::Error);
        return false;
    }
    SleepMs(kSettleMs);
    // Has to return normally: EndPause is a plain call after it, and the worker stays paused until
    // then.
    work();
    engine.EndPause();
    return true;
}

// True means refused with the box already shown, so the caller only has to return. No document
// counts as no run. The answer holds for the moment of the call, so ask right before the
// calibration starts.
bool RefusedWhileRunning(const IShellDocument* document)
{
    if (document == nullptr || !document->RunUnderWay()) {
        return false;
    }
    ShowMessage(kWaitForTheRun, kToolBoxCaption, PromptIcon::Warning);
    return true;
}

}  // namespace qm
