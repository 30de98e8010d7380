// The biaxial engine's connection and set-up steps, the checks before the run, the timer and
// the end of the test.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "devices/instruments/LabviewDevice.h"
#include "devices/gen2/Gen2Protocol.h"
#include "devices/tvController.h"
#include "display/VideoWindow.h"
#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "engines/biaxial/QuibControlTessivane.h"
#include "imaging/Camera.h"
#include "model/DisplaySettingsStore.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"
#include "protocol/DataFile.h"

namespace qm {

namespace {

// Upper bound for an actuator position whatever the axis limit says: with positionMax at 2000000
// the check uses 1100000, with 500000 it uses 500000.
constexpr int kPositionCapUm = 1100000;
constexpr uint32_t kPlaceholderPad = 250;
constexpr int kWebCamType = 6;
constexpr int kVirtualCameraType = 7;
constexpr int kPressureSensorType = 4;

}  // namespace

// Built on first use from the bound controller and cached, so the result is null while there is no
// controller. Nothing locks the creation, which is why Run calls this once before the tick starts.
// Initialize drops the cached object when it binds a controller.
TesterKindCalls* CollectTessivaneBiaxial::KindCalls()
{
    if (!m_kindCalls && controller != nullptr) {
        m_kindCalls = MakeTesterKindCalls(*controller);
    }
    return m_kindCalls.get();
}

// The callback is optional: without one the status is dropped. The context pointer is handed back
// to it untouched.
void CollectTessivaneBiaxial::SendStatus(const std::string& text, int code)
{
    if (controlTextCallback != nullptr) {
        controlTextCallback(text, code, controlTextContext);
    }
}

PromptAnswer CollectTessivaneBiaxial::Ask(const PromptRequest& request)
{
    return runtime.ShowMessage(request);
}

// --- Initialize ---

void CollectTessivaneBiaxial::SetForceLimitDefaults()
{
    // The count is capped at kMaxAxes because the same index goes into the limits and into the
    // controller's axes.
    const int count = std::min<int>(controller->GetAxisCount(), ControlParameters::kMaxAxes);
    for (int i = 0; i < count; ++i) {
        AxisLimits& limits = controls.axisLimits[static_cast<size_t>(i)];
        const AxisRecord& axis = controller->axes[static_cast<size_t>(i)];
        // A forceMax of -1 marks a limit that was not set. Any other value is kept as it is, and
        // the unset mark is cleared.
        if (limits.forceMax != -1) {
            limits.forceRangeUnset = false;
            continue;
        }
        // Ten times the full scale, held within 32 bits. A fullScale of 500 gives forceMax 5000
        // and forceMin -5000, or forceMin 0 on a pressure sensor. forceMin is derived from
        // forceMax, so the order of the two lines matters.
        limits.forceMax = gen2::SaturateToInt32(axis.fullScale * 10.0);
        limits.forceMin = axis.sensorType == kPressureSensorType ? 0 : -limits.forceMax;
        // Still marked unset, so that the defaults are not written into the test file.
        limits.forceRangeUnset = true;
    }
}

// Takes the first two entries of cameras, in the container's order, as camera1 and camera2. Both
// are borrowed pointers: cameras keeps the ownership. Each window is looked up by its camera's id
// and attached before OpenDisplays is called, which happens last on both paths.
void CollectTessivaneBiaxial::FindCamerasAndWindows()
{
    auto it = cameras.begin();
    camera1 = it != cameras.end() ? it->second.get() : nullptr;
    // Stepping past the end iterator is undefined, so an empty container is not advanced and
    // camera2 becomes null as well.
    if (it != cameras.end()) {
        ++it;
    }
    camera2 = it != cameras.end() ? it->second.get() : nullptr;
    auto windowOf = [this](int cameraId) -> VideoWindow* {
        const int id = FindDisplay(2, cameraId, -1);
        return id != kNone ? dynamic_cast<VideoWindow*>(GetDisplay(id)) : nullptr;
    };
    // Without a camera the window of camera id 1 is still looked up, because the placeholder image
    // and the overlay changes of the set-up need a window.
    if (camera1 == nullptr) {
        videoWindow1 = windowOf(1);
        OpenDisplays(mainWindow);
        return;
    }
    Log("Initializing " + camera1->GetName() + "\n");
    videoWindow1 = windowOf(camera1->id);
    if (videoWindow1 != nullptr) {
        videoWindow1->AttachCamera(camera1);
        // Zero means no arrows; otherwise 1 stands for orientation 0 and 2 for any other
        // orientation. CheckStrainControlRequirements adds its paragraph on arrows only when this
        // is not zero.
        videoWindow1->strainArrowSetting =
            IsStrainvexProduct() ? 0 : (camera1->orientation != 0 ? 2 : 1);
        if (controls.bandProbeOn) {
            const int width = controls.bandProbeWidth;
            videoWindow1->EditOverlays([width](OverlaySettings& o) {
                o.probeColumnsShown = true;
                o.probeEdgesShown = true;
                o.probeColumnCount = width;
            });
        }
    }
    // Prepare later hands this image to the sampling context as a plain pointer, so it has to
    // exist before then.
    camera1->CreateFrameImage(cameraImage1, 0);
    if (camera1->GetTypeCode() == kVirtualCameraType) {
        if (auto* simulated = dynamic_cast<VirtualCamera*>(camera1)) {
            simulated->SetEngineLink(this);
        }
    }
    if (camera2 != nullptr) {
        Log("Initializing Camera2\n");
        videoWindow2 = windowOf(camera2->id);
        if (videoWindow2 != nullptr) {
            videoWindow2->secondWindowSettings = controls.secondWindowSettings;
            videoWindow2->AttachCamera(camera2);
        }
        camera2->CreateFrameImage(cameraImage2, 0);
    }
    OpenDisplays(mainWindow);
}

// Brings up cameras, then devices, then binds the controller and prepares windows and charts.
// Returns 1 when ready and -1 on failure. The token is held for the whole call, and a refused
// token ends it before anything is opened.
int CollectTessivaneBiaxial::Initialize()
{
    const ActivityGuard::Token token = runtime.Activity().Enter();
    if (!token) {
        return -1;
    }
    runtime.AttachDevices(devices);
    CheckType(collectionType);
    // Asked before the cameras are opened, so that unwanted ones are deleted without touching
    // their hardware. The member controller is not bound yet, hence the temporary kind-calls
    // object made just for this question.
    const int gen2Id = FindDeviceByType(DeviceTypes::TvGen2, false);
    if (auto* gen2 = gen2Id != kNone ? dynamic_cast<tvController*>(GetDevice(gen2Id)) : nullptr) {
        if (MakeTesterKindCalls(*gen2)->CamerasUnwanted()) {
            DeleteCameras();
        }
    }
    // A camera finds and opens its device in Open, and Initialize starts streaming from it.
    OpenCameras();
    InitializeCameras();
    if (OpenDevices() == -1) {
        Log("Device Configuration Error\nExiting test...\n\n");
        return -1;
    }
    if (InitializeDevices() == -1) {
        Log("Device Initialization Error\nExiting test...\n\n");
        // With this flag set, Prepare and Run also return -1 before they work with the controller.
        abortFlag.store(true);
        return -1;
    }
    const int controllerId = FindController(true);
    controller =
        controllerId != kNone ? dynamic_cast<tvController*>(GetDevice(controllerId)) : nullptr;
    // The cached calls were made for whichever controller was bound before; dropping them makes
    // the next KindCalls build a set for the new one.
    m_kindCalls.reset();
    m_boundController.store(controller);
    if (controller != nullptr) {
        // The controller gets the address and not the value, so it can see later changes of the
        // setting, and controls must outlive its use of the pointer.
        controller->compensationSource = &controls.systemCompensation;
        SetForceLimitDefaults();
        if (controller->IsVasculonModel0()) {
            DataFile().EraseDisplay(2, *this);
            SendStatus("NC", 71);
            SendStatus("NC", 73);
            SendStatus("0", 70);
        }
        if (IsGen2Controller()) {
            KindCalls()->WriteAxisInfo(testFolder + "/Logs/" + testName + "_AxisInfo.log");
        }
    }
    FindCamerasAndWindows();
    PrepareCharts();
    // Tested only now, so cameras, windows and charts are set up even when no controller was
    // found.
    if (controller == nullptr) {
        Log("Error:  No Tallomer Device\nExiting test...\n\n");
        abortFlag.store(true);
        return -1;
    }
    Log("\nSystem Ready!\n");
    return 1;
}

// --- Checks before the run ---

int CollectTessivaneBiaxial::CheckActuatorPositions()
{
    // Reports through a box only: the result is 1 with no controller, with valid positions and
    // after either answer, so an out-of-range actuator does not stop the set-up.
    if (controller == nullptr) {
        return 1;
    }
    const int count = std::min<int>(controller->GetAxisCount(), ControlParameters::kMaxAxes);
    bool invalid = false;
    for (int i = 0; i < count; ++i) {
        if (!controller->IsPositionTracked(i)) {
            continue;
        }
        double position = 0.0;
        if (IsGen2Controller()) {
            KindCalls()->GetChannelPosition(i, &position);
        } else {
            // These controllers give both positions in one call: index 0 takes x, any other index
            // takes y.
            int x = 0;
            int y = 0;
            controller->GetPosition(&x, &y);
            position = i == 0 ? x : y;
        }
        // Both ends of the range are valid. With a maximum of 500000, a position of 500000 passes
        // and 500001 or -1 does not.
        const double maximum = std::min(
            controls.axisLimits[static_cast<size_t>(i)].positionMax, kPositionCapUm);
        if (position < 0.0 || position > maximum) {
            invalid = true;
        }
    }
    // Asked once after the loop, however many axes are out of range. A non-zero noErrors
    // suppresses the box, and the actuators are then left as they are.
    if (invalid && controller->noErrors == 0) {
        PromptRequest box;
        box.text = "Reset Actuators?\n\nActuators must be reset\nin order to function properly";
        box.caption = "Actuator Positions Invalid";
        box.icon = PromptIcon::Question;
        box.buttons = PromptButtons::YesNo;
        box.defaultAnswer = IDYES;
        if (Ask(box).code == IDYES) {
            controller->ResetActuators(0, 0, 0, 0);
        }
    }
    return 1;
}

// Asks only when compensation is switched on and the controller has no stiffness calibration. A
// Yes does not calibrate here: it sends a status code to the callback, 80 when flag is true, as
// Prepare passes it, and 62 otherwise.
bool CollectTessivaneBiaxial::CheckStiffnessCalibration(bool flag)
{
    if (controller == nullptr || controls.systemCompensation == 0 ||
        controller->IsStiffnessCalibrated()) {
        return false;
    }
    PromptRequest box;
    box.text = "Perform System Stiffness Compensation Calibration?\n\nA system stiffness "
               "compensation calibration\nis required when stiffness compensation is enabled.";
    box.caption = "Invalid System Stiffness Compensation Calibration";
    box.icon = PromptIcon::Question;
    box.buttons = PromptButtons::YesNo;
    box.defaultAnswer = IDYES;
    if (Ask(box).code == IDYES) {
        SendStatus("", flag ? 80 : 62);
    }
    return false;
}

// Returns 0 without a controller, -1 when the protocol controls strain from images but no
// scientific camera is present, and 1 otherwise. It also switches the window's overlays to match
// the protocol.
int CollectTessivaneBiaxial::CheckStrainControlRequirements(const SetTable& table)
{
    if (controller == nullptr) {
        return 0;
    }
    const bool fromImages = (IsStrainvexProduct() || IsTallomerFamily()) &&
                            table.UsesImageDisplacement(controller->GetAxisCount());
    if (!fromImages) {
        if (videoWindow1 != nullptr) {
            videoWindow1->EditOverlays([](OverlaySettings& o) { o.resizeRectShown = false; });
        }
        return 1;
    }
    // Stays false when there is no window. The notice below relies on that, since it uses
    // videoWindow1 without testing it again.
    bool showNotice = false;
    if (videoWindow1 != nullptr) {
        // The overlay settings keep this plain pointer to the engine's own tracker, so the tracker
        // must outlive the window's use of it.
        const StrainTracker* tracker = &strainTracker;
        videoWindow1->EditOverlays([tracker, &showNotice](OverlaySettings& o) {
            o.resizeRectShown = true;
            o.resizeRect.pointPairMode = true;
            o.pointPairs = tracker;
            o.marker1Shown = false;
            o.marker2Shown = false;
            showNotice = o.showStrainControlMsg;
        });
    }
    // A webcam counts as no scientific camera, so it gets the same warning as a missing one.
    if (camera1 == nullptr || camera1->GetTypeCode() == kWebCamType) {
        PromptRequest box;
        box.text = "This protocol requires a scientific camera to be connected.\n\nScientific "
                   "camera is not detected.\nPlease check connections and try again or adjust "
                   "your protocol.\n";
        box.caption = "Protocol is using Strain From Image Control";
        box.icon = PromptIcon::Warning;
        Ask(box);
        return -1;
    }
    // Two switches must agree: showStrainNotice, cleared below before the box opens so that a
    // later call does not repeat it, and the overlay setting, which the check box turns off.
    if (showStrainNotice && showNotice) {
        PromptRequest box;
        box.text = "1. Adjust tracking point locations by\nclicking and dragging point "
                   "rectangles shown on the live video.\nSee user manual for more information.\n";
        if (videoWindow1->strainArrowSetting != 0) {
            box.text += "\n2. Arrows must match primary axis motion direction.\nArrows are "
                        "determined by the camera orientation.\nThe camera can be mounted in "
                        "different orientations\nand must be correctly specified in the camera "
                        "settings dialog.\n(By selecting Hardware from the Settings menu)";
        }
        box.caption = "Protocol is using Strain Control from Image Tracking";
        box.icon = PromptIcon::Information;
        box.hasCheckBox = true;
        box.checkBoxCaption = "Do not show this message again";
        showStrainNotice = false;
        if (Ask(box).checkBoxChecked) {
            // The choice goes to the live overlay settings and to the settings store, so that both
            // agree.
            videoWindow1->EditOverlays([](OverlaySettings& o) { o.showStrainControlMsg = false; });
            DisplaySettingsStore store;
            store.WriteInt("ShowStrainControlMsg", 0);
            store.Close();
        }
    }
    return 1;
}

// --- Prepare ---

void CollectTessivaneBiaxial::ShowPlaceholder()
{
    // Fits the image to the window in two steps, cropping the sides that are too long and then
    // padding those that are too short, so an image can go through both. With no window or no
    // readable image it logs and leaves the display alone.
    if (videoWindow1 == nullptr) {
        Log("No video window for the placeholder image\n");
        return;
    }
    std::unique_ptr<Image> image;
    if (CImageLoader().ReadImage(image, placeholderImagePath) != 0 || !image) {
        Log("Cannot read the placeholder image " + placeholderImagePath + "\n");
        return;
    }
    VideoWindow& window = *videoWindow1;
    window.SetWindowRect(window.x, window.y, window.x + window.width, window.y + window.height);
    const int64_t ww = std::max(0, window.width);
    const int64_t wh = std::max(0, window.height);
    const int64_t iw = image->GetWidth();
    const int64_t ih = image->GetHeight();
    // Centred: a side larger than the window is cut on both ends, a smaller one padded.
    if (iw > ww || ih > wh) {
        // An image 1000 wide in a window 640 wide is cut from 180 to 820. A side that fits keeps
        // its full extent, 0 to its length.
        ImageRect cut;
        cut.left = static_cast<int32_t>(iw > ww ? (iw - ww) / 2 : 0);
        cut.top = static_cast<int32_t>(ih > wh ? (ih - wh) / 2 : 0);
        cut.right = static_cast<int32_t>(iw > ww ? cut.left + ww : iw);
        cut.bottom = static_cast<int32_t>(ih > wh ? cut.top + wh : ih);
        std::unique_ptr<Image> cropped;
        // If cropping fails, the uncropped image stays in use.
        if (CImageLoader::CropImage(cropped, image.get(), &cut) == 0 && cropped) {
            image = std::move(cropped);
        }
    }
    // Measured again, because the crop may have replaced the image.
    const int64_t cw = image->GetWidth();
    const int64_t ch = image->GetHeight();
    if (cw < ww || ch < wh) {
        // Here the four fields are border widths and not corners. The far side takes the
        // remainder, so odd differences still add up: an image 480 wide in a window of 641 gets 80
        // on the left and 81 on the right.
        ImageRect border;
        border.left = static_cast<int32_t>(cw < ww ? (ww - cw) / 2 : 0);
        border.top = static_cast<int32_t>(ch < wh ? (wh - ch) / 2 : 0);
        border.right = static_cast<int32_t>(cw < ww ? ww - cw - border.left : 0);
        border.bottom = static_cast<int32_t>(ch < wh ? wh - ch - border.top : 0);
        std::unique_ptr<Image> padded;
        if (CImageLoader::PadImage(padded, image.get(), &border, kPlaceholderPad) == 0 && padded) {
            image = std::move(padded);
        }
    }
    window.ShowLastCaptured();
    window.ShowImage(image.get());
}

// A maker that has been set takes precedence over the built-in control. The built-in one receives
// the addresses of the two sample sizes, so it works on the values in controls directly.
std::unique_ptr<CQuibControl> CollectTessivaneBiaxial::MakeManualControl()
{
    if (manualControlMaker) {
        return manualControlMaker(*this);
    }
    return std::make_unique<CQuibControlTessivane>(0, 0, nullptr, controller, camera1,
                                                   &controls.sampleSizeXUm,
                                                   &controls.sampleSizeYUm, controlTextCallback,
                                                   controlTextContext);
}

// Blocks until the manual-control loop ends and then returns true. False means that shutdown was
// requested or no worker could be made, and Prepare gives up on it.
bool CollectTessivaneBiaxial::RunManualControl()
{
    CQuibControl* worker = nullptr;
    {
        // The shutdown test and the replacement share one lock, so whoever takes this mutex finds
        // either no worker or one already attached to the runtime.
        std::lock_guard lock(m_workerMutex);
        manualControl.reset();
        if (runtime.ShutdownRequested()) {
            return false;
        }
        manualControl = MakeManualControl();
        worker = manualControl.get();
        if (worker != nullptr) {
            worker->AttachRuntime(&runtime);
        }
    }
    // The lock is released by now: holding it through the loop would shut out other threads that
    // need the worker.
    if (worker == nullptr) {
        return false;
    }
    // Only this thread replaces the worker, so it stays valid while its loop runs.
    worker->Run(mainWindow, instanceHandle);
    return true;
}

// Takes the engine from set-up to the point where Run can start: checks, manual control until the
// start is accepted, then a new sampling context and its timer. Returns 1 when ready and -1 on an
// abort, a refused token, a shutdown or a missing controller.
int CollectTessivaneBiaxial::Prepare()
{
    const ActivityGuard::Token token = runtime.Activity().Enter();
    if (!token || abortFlag.load()) {
        return -1;
    }
    // Nothing could end the manual-control loop without a controller.
    if (controller == nullptr) {
        return -1;
    }
    // Cleared for the new test, so that its first Abort writes the log line again.
    m_stopRequested.store(false);
    ApplyDeviceSettings();
    ClearDeviceBuffers();
    SleepMs(100);
    SendStatus("1", 52);
    SendStatus("1", 53);
    SendStatus("0", 54);
    controller->UpdatePositionDisplay();
    if (IsGen2Controller()) {
        KindCalls()->RestartSampling();
    }
    CheckActuatorPositions();
    controller->CheckLoadCellCalibration();
    if (IsGen2Controller()) {
        controller->ApplyCompensationSetting();
    }
    CheckStiffnessCalibration(true);
    if (controller->GetDeviceType() == DeviceTypes::TvVirtual) {
        KindCalls()->SetSimulatedSize(controls.sampleSizeXUm, controls.sampleSizeYUm);
        // The simulated video shows the specimen at its set size during the set-up.
        initialSizes[0] = controls.sampleSizeXUm;
        initialSizes[1] = controls.sampleSizeYUm;
        PublishInitialSizes();
    }
    if (camera1 == nullptr) {
        ShowPlaceholder();
    }
    // A missing scientific camera has shown its box; the set-up goes on.
    CheckStrainControlRequirements(setTable);

    bool looped = RunManualControl();
    if (abortFlag.load() || !looped) {
        return -1;
    }
    // Without a testStart callback the start counts as accepted. A negative result refuses it, and
    // the operator returns to manual control with a newly made worker.
    auto accepted = [this] { return testStart == nullptr || testStart(testStartContext) >= 0; };
    while (!accepted()) {
        looped = RunManualControl();
        if (abortFlag.load() || !looped) {
            return -1;
        }
    }

    int x = 0;
    int y = 0;
    controller->GetPosition(&x, &y);
    controller->SetPosition(x, y);
    SendStatus("0", 52);
    SendStatus("0", 53);
    SendStatus("0", 54);

    // The timer's callback holds the context: both go before a new one is made.
    timer.reset();
    timerCallback.reset();
    auto context = std::make_unique<SamplingContext>();
    if (samplingContext) {
        // Only the move table is carried over from the earlier context; the other fields start
        // from their defaults or are set below.
        context->moveTable = std::move(samplingContext->moveTable);
    }
    context->camera = camera1;
    context->engine = this;
    context->controller = controller;
    const int labview = FindDeviceByType(DeviceTypes::LabviewDevice, false);
    context->labviewDevice =
        labview != kNone ? dynamic_cast<CLabviewDevice*>(GetDevice(labview)) : nullptr;
    // Borrowed like the camera and the controller: cameraImage1 must not be replaced while this
    // context is in use.
    context->cameraImage = cameraImage1.get();
    context->statusCallback = controlTextCallback;
    context->statusUserData = controlTextContext;
    // The same event that Run waits on, so whoever holds the context can end the run's wait.
    context->endEvent = &endOfSampling;
    context->imageTimeUnit = imageTimeUnit;
    if (imageSubFolder != 0) {
        context->imagePrefix = testFolder + "/" + imagesFolderName + "/" + testName;
    } else {
        // Only the last component's extension goes (a dot in a folder name stays).
        std::filesystem::path path(dataPath);
        // A dataPath of /a.b/run1.csv gives /a.b/run1, and /a.b/run1 without an extension is used
        // unchanged.
        context->imagePrefix = path.has_extension() ? path.replace_extension().string() : dataPath;
    }
    // Installed before CreateTimer, which passes the context's address to the timer callback.
    samplingContext = std::move(context);
    CreateTimer();

    // The data table's Dilation_um columns keep the probe's width, also when the window goes.
    TakeDilationColumns();
    if (videoWindow1 != nullptr) {
        if (videoWindow1->closeAfterSetup) {
            // The id is read and the member cleared before the display is erased, so no pointer to
            // a deleted window stays behind.
            const int id = videoWindow1->id;
            videoWindow1 = nullptr;
            DataFile().EraseDisplay(id, *this);
        } else if (videoWindow1->changeAfterSetup) {
            videoWindow1->ShowLastCaptured();
        }
    }
    return 1;
}

// --- End, abort and the timer ---

void CollectTessivaneBiaxial::Abort()
{
    // The timer is stopped before the axes, so that no new tick starts while the controller is
    // being stopped and reset. Repeated calls go through all the steps again; only the log line is
    // written once.
    StopTimer();
    SleepMs(200);
    // A run ended early says so in its log, once however many stops come (a fault of the
    // tick, then the operator's Stop).
    if (!m_stopRequested.exchange(true)) {
        Log("ABORTING TEST\n");
    }
    if (controller != nullptr) {
        controller->StopAllAxes();
        controller->SavePositions(1);
        controller->ResetController();
    }
    // After the controller's own stop steps, which need their replies: the tick's reads of the
    // run end now.
    runtime.RequestStop();
    // Signalled last, because Run wakes on it and goes on to use the controller itself.
    endOfSampling.Set();
}

int CollectTessivaneBiaxial::EndTest()
{
    return runtime.EndTest([this] { return EndTestNow(); });
}

// The closing work shared by EndTest and Finish. The timer stops first, so that ticks no longer
// write to the streams being closed. The finish line is logged only when the runtime still has a
// run end to take.
int CollectTessivaneBiaxial::EndTestNow()
{
    StopTimer();
    SleepMs(200);
    if (runtime.TakeRunEnd()) {
        Log("FINISHED TEST\n");
    }
    // Locks both mutexes together, which avoids a deadlock with code that takes them in another
    // order.
    std::scoped_lock lock(m_streamsMutex, m_trackingPointsMutex);
    for (std::unique_ptr<std::ostream>* stream :
         {&dataStream, &phaseTimingStream, &trackingPointsStream}) {
        // Streams that were never opened or are already closed are null and skipped, so a second
        // call does no harm here.
        if (*stream) {
            stream->get()->flush();
            stream->reset();
        }
    }
    return 1;
}

// Passes EndTestNow directly instead of going through EndTest, together with the hardware
// shutdown, to the runtime's common finish.
int CollectTessivaneBiaxial::Finish()
{
    return EngineRuntime::Finish(
        finishedFlag, [this] { return EndTestNow(); }, [this] { ShutdownHardware(); });
}

// The callback holds a plain pointer to the context, so a context must be installed first, and
// timer and callback must go before it is replaced, as Prepare does.
void CollectTessivaneBiaxial::CreateTimer()
{
    RemakeEngineTimer(timer, timerCallback, samplingContext.get());
}

// Run calls this only after the controller is started and the data file and capture log are
// opened, since the ticks depend on them.
void CollectTessivaneBiaxial::StartTimer(int periodMs)
{
    StartEngineTimer(timer.get(), periodMs);
}

// Abort and EndTestNow can get here before Prepare has made a timer, in which case the pointer
// passed on is null.
void CollectTessivaneBiaxial::StopTimer()
{
    StopEngineTimer(timer.get());
}

}  // namespace qm
