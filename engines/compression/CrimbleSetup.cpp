// The compression engine's set-up, start, end and shutdown, its timer and the beam stiffness.
#include "engines/compression/CollectTessivaneCrimble.h"

#include <cmath>
#include <filesystem>

#include "display/VideoWindow.h"
#include "imaging/Camera.h"
#include "model/RunSettings.h"
#include "platform/DirUtil.h"
#include "platform/MessageLog.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

// The word of the missing-motion-device message.
const char* MotionDeviceWord(int family, int subtype)
{
    // The choice follows BindRoles: the product controller moves the axes itself in every subtype,
    // while the board does so only with AllAxes. In the remaining cases motion comes from the
    // piezo stage, so that is the device reported as missing.
    if (family == HardwareFamily::ProductController) {
        return "Quellometer";
    }
    return family == HardwareFamily::BoardController && subtype == MotionSubtype::AllAxes ? "Tolvex"
                                                                                          : "Piezo";
}

// A marker beyond the frame comes back 200 pixels inside it.
void ClampMarker(int32_t& x, int32_t& y, int width, int height)
{
    // The limit itself counts as outside, since the last pixel is width - 1. In a frame 1280 wide,
    // x = 1280 becomes 1080 and x = 1279 stays as it is.
    if (x >= width) {
        x = width - 200;
    }
    if (y >= height) {
        y = height - 200;
    }
}

}  // namespace

// The stiffness and the fault are worked out separately from the same controls, and valid is
// derived from the fault so the two cannot disagree. mnPerUm is filled in even when there is a
// fault, so check valid before using it.
BeamStiffness ComputeBeamStiffness(const ControlParameters& controls)
{
    BeamStiffness beam;
    beam.mnPerUm = BeamStiffnessMnPerUm(controls);
    beam.fault = FindBeamFault(controls);
    beam.valid = !beam.fault.has_value();
    return beam;
}

// The stored stiffness does not follow later changes of the controls; call this again after
// changing them. An invalid result is stored too, and the return value reports it.
bool CollectTessivaneCrimble::UpdateBeamStiffness()
{
    beamStiffness = ComputeBeamStiffness(controls);
    return beamStiffness.valid;
}

// Refreshes the shared temperature on each tick, but only for the StageOnly subtype. A failed read
// keeps the last stored value, and the method returns true on every path.
bool CTCRTimerCallback::OnTimer()
{
    if (engine->temperatureDevice != nullptr && engine->motionSubtype == MotionSubtype::StageOnly) {
        double celsius = 0.0;
        if (!engine->temperatureDevice->Read(false, celsius)) {
            // Only during a run: between runs a failed read is no test's fault.
            if (engine->runningFlag.load()) {
                engine->ReadFailed(engine->temperatureDevice->InstrumentName());
            }
            return true;
        }
        engine->temperature.store(celsius);
    }
    return true;
}

// --- Device roles ---

DeviceRoles* CollectTessivaneCrimble::RolesOf(int deviceId)
{
    // Accepting kNone lets callers pass the result of a device search straight in without testing
    // it first.
    if (deviceId == kNone) {
        return nullptr;
    }
    Device* device = GetDevice(deviceId);
    if (device == nullptr || !roleMaker) {
        return nullptr;
    }
    // The reference is to the map's own slot, so the assignment below caches the roles and later
    // calls get the same object. If roleMaker returns null the slot stays empty and the next call
    // tries again. m_roles keeps ownership; callers get a plain pointer.
    std::unique_ptr<DeviceRoles>& roles = m_roles[deviceId];
    if (!roles) {
        roles = roleMaker(*device);
    }
    return roles.get();
}

// Null stands both for a device that was not found and for one that has no sensor role.
ContactSensor* CollectTessivaneCrimble::SensorOf(int deviceId)
{
    DeviceRoles* roles = RolesOf(deviceId);
    return roles != nullptr ? roles->Sensor() : nullptr;
}

// Clears the earlier bindings first, so a second call with another family or subtype leaves no
// stale role behind. The actuator is collected in a local and published by one atomic store at the
// end, so other threads do not see an intermediate choice.
void CollectTessivaneCrimble::BindRoles()
{
    contactSensorZ = nullptr;
    contactSensorX = nullptr;
    BaseActuator* motion = nullptr;
    controllerDevice = nullptr;
    temperatureDevice = nullptr;
    auto actuatorOf = [](DeviceRoles* roles) { return roles ? roles->Actuator() : nullptr; };
    if (hardwareFamily == HardwareFamily::ProductController) {
        DeviceRoles* controller = RolesOf(FindDeviceByType(DeviceTypes::Quellometer, true));
        if (controller != nullptr) {
            motion = controller->Actuator();
            controllerDevice = controller->Controller();
            temperatureDevice = controller->Temperature();
        }
        // With AllAxes no Z sensor is bound, and CalibratePiezo then returns at once.
        if (motionSubtype != MotionSubtype::AllAxes) {
            contactSensorZ = SensorOf(FindKeyenceDevice(1, true));
        }
    } else if (hardwareFamily == HardwareFamily::BoardController) {
        // The board supplies the controller and temperature roles in both subtypes; only the
        // source of motion changes below, from the board itself to the separate piezo stage.
        DeviceRoles* board = RolesOf(FindDeviceByType(DeviceTypes::TolvexController, true));
        if (board != nullptr) {
            controllerDevice = board->Controller();
            temperatureDevice = board->Temperature();
        }
        if (motionSubtype == MotionSubtype::AllAxes) {
            motion = actuatorOf(board);
        } else {
            motion = actuatorOf(RolesOf(FindDeviceByType(DeviceTypes::PiezoXYZ, true)));
            contactSensorZ = SensorOf(FindKeyenceDevice(1, true));
        }
    } else {
        // No controller role exists in this branch, so controllerDevice stays null and its users
        // have to test it.
        DeviceRoles* heater = RolesOf(FindDeviceByType(DeviceTypes::ThorTempControlTC200, true));
        temperatureDevice = heater != nullptr ? heater->Temperature() : nullptr;
        motion = actuatorOf(RolesOf(FindDeviceByType(DeviceTypes::PiezoXYZ, true)));
        contactSensorZ = SensorOf(FindKeyenceDevice(1, true));
    }
    // The second sensor is looked for in every family and may be missing. Null then means no shear
    // axis: its zeroing and its calibration are skipped.
    contactSensorX = SensorOf(FindKeyenceDevice(2, false));
    motionDevice.store(motion);
}

// --- Initialize ---

void CollectTessivaneCrimble::SetUpCameras()
{
    // The first two entries in the container's order become camera1 and camera2. The iterator is
    // advanced only when it is not at the end, because stepping past the end is undefined.
    auto it = cameras.begin();
    camera1 = it != cameras.end() ? it->second.get() : nullptr;
    if (it != cameras.end()) {
        ++it;
    }
    camera2 = it != cameras.end() ? it->second.get() : nullptr;
    // Null comes back when no display is found, when it is not a video window, or when the window
    // belongs to another camera. The last test keeps one camera's overlays out of the other's
    // window.
    auto windowOf = [this](Camera* camera) -> VideoWindow* {
        const int id = FindDisplay(2, camera->id, -1);
        auto* window = id != kNone ? dynamic_cast<VideoWindow*>(GetDisplay(id)) : nullptr;
        if (window == nullptr || window->cameraId != static_cast<uint32_t>(camera->id)) {
            return nullptr;
        }
        return window;
    };
    const bool grid = controls.gridOverlay;
    const auto spacing = static_cast<float>(controls.gridOverlaySetting);
    if (camera1 != nullptr) {
        Log("Initializing Camera\n");
        videoWindow1 = windowOf(camera1);
        if (videoWindow1 != nullptr) {
            const int width = camera1->GetWidth();
            const int height = camera1->GetHeight();
            // The clamp changes the engine's own overlay settings, not copies, so the corrected
            // positions remain after this call. It needs the real frame size, so the camera must
            // be initialised by now.
            ClampMarker(overlays.marker1X, overlays.marker1Y, width, height);
            ClampMarker(overlays.marker2X, overlays.marker2Y, width, height);
            const bool strain = controls.imageStrainOverlay;
            videoWindow1->EditOverlays([&](OverlaySettings& o) {
                o.marker1X = overlays.marker1X;
                o.marker1Y = overlays.marker1Y;
                o.marker2X = overlays.marker2X;
                o.marker2Y = overlays.marker2Y;
                o.gridShown = grid;
                o.gridSpacingUm = spacing;
                o.resizeRectShown = strain;
                o.trackingOverlay = true;
            });
            videoWindow1->AttachCamera(camera1);
        }
        // The images are created even when no window was found, so they do not depend on a
        // display. Only the first camera gets a reference image.
        camera1->CreateFrameImage(referenceImage1, 0);
        camera1->CreateFrameImage(currentImage1, 0);
    }
    if (camera2 != nullptr) {
        Log("Initializing Camera2\n");
        videoWindow2 = windowOf(camera2);
        if (videoWindow2 != nullptr) {
            videoWindow2->EditOverlays([&](OverlaySettings& o) {
                o.gridShown = grid;
                o.gridSpacingUm = spacing;
            });
            videoWindow2->AttachCamera(camera2);
        }
        camera2->CreateFrameImage(currentImage2, 0);
    }
    if (camera1 != nullptr) {
        OpenDisplays(mainWindow);
    }
    PrepareCharts();
}

int CollectTessivaneCrimble::Initialize()
{
    // A refused entry returns before any device has been touched.
    const ActivityGuard::Token token = runtime.Activity().Enter();
    if (!token) {
        return -1;
    }
    Log(std::string(kSoftwareVersion) + "\n");
    runtime.AttachDevices(devices);
    CheckType(17);
    SleepMs(500);
    DetectDevices();
    // A camera finds and opens its device in Open, and Initialize starts streaming from it:
    // initialised first, no camera of the installation would ever go live.
    OpenCameras();
    InitializeCameras();
    if (OpenDevices() == -1) {
        Log("Device Configuration Error\nExiting test...\n\n");
        return -1;
    }
    if (InitializeDevices() == -1) {
        Log("Device Initialization Error\nExiting test...\n\n");
        return -1;
    }
    // All the checks below read the roles bound here, so this must come before them. SetUpCameras
    // must likewise precede InitTrackerSearch, which passes the tracking size to videoWindow1.
    BindRoles();
    SetUpCameras();
    if (motionDevice == nullptr) {
        Log(std::string("Error:  No ") + MotionDeviceWord(hardwareFamily, motionSubtype) +
            " XYZ Device\nExiting test...\n\n");
        // The raised flag makes a later Prepare return -1 straight away.
        abortFlag.store(true);
        return -1;
    }
    // With a shear sensor each chart needs a second series. One chart with a single series is
    // enough for the message, null charts are passed over, and set-up continues after the warning.
    if (contactSensorX != nullptr) {
        bool incomplete = false;
        for (const auto& [key, graph] : charts) {
            incomplete = incomplete || (graph && graph->series.size() < 2);
        }
        if (incomplete) {
            PromptRequest box;
            box.text = "Graph Series Not Defined for Compression Shear Axis\nPlease Replace "
                       "Template.\n";
            box.caption = "Incomplete Template";
            box.icon = PromptIcon::Information;
            runtime.ShowMessage(box);
        }
    }
    if (temperatureDevice != nullptr) {
        temperatureDevice->SetTemperatureSetPoint(controls.temperatureSetPoint);
    }
    InitTrackerSearch();
    if (hardwareFamily == HardwareFamily::ProductController && controllerDevice != nullptr) {
        controllerDevice->CheckOpticsZoomCalibration();
    }
    Log("System Ready!\n");
    return 1;
}

void CollectTessivaneCrimble::InitTrackerSearch()
{
    searchSettings.acceptValue = 1.0;
    searchSettings.threadCount = workerThreads;
    searchSettings.shortSetting = 0;
    searchSettings.byteSetting = 1;
    searchSettings.intSetting = 5;
    searchParam.templateStep = 1;
    searchParam.searchStep = 1;
    // The half sizes become the two perpendicular half axes of the template: 40 and 30 give (40,
    // 0) and (0, 30). The window receives the same two numbers at the end, so keep them in step.
    // The identity matrix starts the search with an undeformed template.
    const int halfWidth = controls.trackingControl[0];
    const int halfHeight = controls.trackingControl[1];
    searchParam.templateShape.axis1 = math::Vector2{static_cast<double>(halfWidth), 0.0};
    searchParam.templateShape.axis2 = math::Vector2{0.0, static_cast<double>(halfHeight)};
    searchParam.deformationMatrix = math::matrixT::Identity(2);
    searchParam.resolution = 1.0;
    searchSettings.subPixelStep = 0.125;
    if (videoWindow1 != nullptr) {
        videoWindow1->SetTrackingHalfSize(halfWidth, halfHeight);
    }
}

// Mind the sense of the result: true means no point could be taken and currentPoint was set to (0,
// 0); false means the window's point was stored.
bool CollectTessivaneCrimble::TakeTrackingPointFromWindow()
{
    int32_t x = 0;
    int32_t y = 0;
    if (videoWindow1 == nullptr || videoWindow1->GetTrackingPoint(x, y)) {
        currentPoint.x = 0.0;
        currentPoint.y = 0.0;
        return true;
    }
    currentPoint.x = x;
    currentPoint.y = y;
    return false;
}

// --- Prepare and Start ---

bool CollectTessivaneCrimble::RunManualControl()
{
    // False tells Prepare that no worker ran, so a refused start cannot be followed by more manual
    // control.
    if (!manualControlMaker) {
        return false;
    }
    CQuibControl* worker = nullptr;
    {
        // RequestShutdown takes the same mutex, so it finds either no worker or a complete one.
        // The old worker is destroyed before its successor is made. The lock ends with this block,
        // before Run: held during the loop, it would block the very call that asks the worker to
        // stop.
        std::lock_guard lock(m_workerMutex);
        manualControl.reset();
        manualControl = manualControlMaker(*this);
        worker = manualControl.get();
        if (worker != nullptr) {
            worker->AttachRuntime(&runtime);
        }
    }
    if (worker == nullptr) {
        return false;
    }
    // Only this thread replaces the worker, so it stays valid while its loop runs.
    worker->Run(mainWindow, instanceHandle);
    return true;
}

int CollectTessivaneCrimble::Prepare()
{
    const ActivityGuard::Token token = runtime.Activity().Enter();
    if (!token || abortFlag.load()) {
        return -1;
    }
    ApplyDeviceSettings();
    ClearDeviceBuffers();
    SleepMs(100);
    if (videoWindow1 != nullptr) {
        videoWindow1->ReportMeasurements();
    }

    // Returns only when the manual loop has ended. An abort may have come meanwhile, so the flag
    // is tested again after each run.
    bool looped = RunManualControl();
    if (abortFlag.load()) {
        return -1;
    }
    // On this thread: the document makes its own calls onto the GUI thread.
    auto askTestStart = [this] { return testStart != nullptr ? testStart(testStartContext) : 1; };
    // A negative answer refuses the start and leads back to manual control, after which the
    // question is put again. Zero or above goes on, and without a callback the answer counts as 1.
    while (askTestStart() < 0) {
        // Without a worker nothing could end a refusal: give up rather than ask forever.
        if (!looped) {
            return -1;
        }
        looped = RunManualControl();
        if (abortFlag.load()) {
            return -1;
        }
    }

    // Loaded once, so the null test and the calls below use the same pointer.
    BaseActuator* motion = motionDevice.load();
    if (motion != nullptr) {
        motion->ApplySettings();
    }
    if (hardwareFamily == HardwareFamily::ProductController ||
        hardwareFamily == HardwareFamily::BoardController) {
        // Of the first three axes only axis 3 stays enabled for the run. Axes 4 to 6 are switched
        // off below in either subtype.
        if (motionSubtype == MotionSubtype::AllAxes && motion != nullptr) {
            motion->EnableAxis(1, false);
            motion->EnableAxis(2, false);
            motion->EnableAxis(3, true);
        }
        if (controllerDevice != nullptr) {
            controllerDevice->EnableAxis(4, false);
            controllerDevice->EnableAxis(5, false);
            controllerDevice->EnableAxis(6, false);
        }
    }
    // Gives the temperature a value before the first timer tick. Outside StageOnly, OnTimer does
    // not refresh it.
    if (temperatureDevice != nullptr) {
        temperature.store(temperatureDevice->ReadTemperature(true));
    }

    // With a subfolder, test folder "run", images folder "img" and test "a" give the prefix
    // "run/img/a". Otherwise the images take the data file's path without its extension.
    if (imageSubFolder != 0) {
        imagePrefix = testFolder + "/" + imagesFolderName + "/" + testName;
    } else {
        imagePrefix = PathWithoutExtension(dataPath);
    }
    if (camera2 != nullptr) {
        const std::string folder = testFolder + "/" + auxImagesFolderName;
        auxImagePrefix = folder + "/" + testName;
        int error = 0;
        DirUtilL().MakePath(folder, &error);
    }
    // The timer is only made here; StartTimer sets it going. The data file is opened last, so none
    // of the early returns above leaves one open.
    CreateTimer();
    OpenDataFile(dataPath);
    return 1;
}

int CollectTessivaneCrimble::Start()
{
    ZeroContactSensors();
    return 1;
}

void CollectTessivaneCrimble::ZeroContactSensors()
{
    // The first reading is thrown away and the one taken 20 ms later becomes the zero. A missing
    // sensor leaves its stored zero unchanged.
    auto zero = [](ContactSensor* sensor, double& value) {
        if (sensor == nullptr) {
            return;
        }
        sensor->ReadValue();
        SleepMs(20);
        value = sensor->ReadValue();
    };
    zero(contactSensorZ, contactZeroZ);
    zero(contactSensorX, contactZeroX);
    Log("Starting Data Collection\n");
}

// --- End, abort and shutdown ---

void CollectTessivaneCrimble::Abort()
{
    // Raised before anything else and lowered after the last step, so WaitForAbortUnderWay can
    // tell when no Abort is still using the engine. A count, unlike a flag, also covers
    // overlapping calls.
    m_abortsUnderWay.fetch_add(1);
    // A read the run is blocked in ends now; the run then takes its abort path.
    runtime.RequestStop();
    StopTimer();
    SleepMs(200);
    Log("ABORTING TEST\n");
    abortFlag.store(true);
    m_abortsUnderWay.fetch_sub(1);
}

void CollectTessivaneCrimble::WaitForAbortUnderWay()
{
    // Bounded: an Abort never waits longer than its own pause.
    const int64_t deadline = NowMs() + 1000;
    // Ends at zero or at the deadline, without telling which. The 1000 ms leave ample room for
    // Abort's pause of 200 ms.
    while (m_abortsUnderWay.load() > 0 && NowMs() < deadline) {
        SleepMs(5);
    }
}

int CollectTessivaneCrimble::EndTest()
{
    return runtime.EndTest([this] { return EndTestNow(); });
}

// Can run more than once: the message depends on TakeRunEnd, and CloseStreams passes over streams
// that are already gone.
int CollectTessivaneCrimble::EndTestNow()
{
    StopTimer();
    SleepMs(200);
    if (runtime.TakeRunEnd()) {
        Log("FINISHED TEST\n");
    }
    std::lock_guard lock(m_streamsMutex);
    CloseStreams();
    return 1;
}

void CollectTessivaneCrimble::CloseStreams()
{
    // The caller holds m_streamsMutex. The list holds the addresses of the members, so reset
    // empties the members themselves. A new output stream must be added here to be closed with the
    // rest.
    for (std::unique_ptr<std::ostream>* stream :
         {&dataStream, &phaseTimingStream, &ratioStream, &trackingPointStream}) {
        if (*stream) {
            stream->get()->flush();
            stream->reset();
        }
    }
}

int CollectTessivaneCrimble::Finish()
{
    // Passes EndTestNow rather than EndTest, so this path does not go through runtime.EndTest.
    return EngineRuntime::Finish(
        finishedFlag, [this] { return EndTestNow(); }, [this] { ShutdownHardware(); });
}

void CollectTessivaneCrimble::RequestShutdown()
{
    // Raised before the worker is told to stop: when its loop returns, Prepare finds the flag and
    // gives up instead of asking for the test start.
    abortFlag.store(true);
    RequestExecute();
    {
        // Without a motion device Execute cannot be posted: stop the worker itself.
        std::lock_guard lock(m_workerMutex);
        if (manualControl) {
            manualControl->RequestStop();
        }
    }
    runtime.RequestShutdown();
}

// --- Timer ---

void CollectTessivaneCrimble::CreateTimer()
{
    // The callback reaches back into this engine, so the engine must outlive the timer.
    RemakeEngineTimer(timer, timerCallback, this);
}

void CollectTessivaneCrimble::StartTimer(int periodMs)
{
    StartEngineTimer(timer.get(), periodMs);
}

void CollectTessivaneCrimble::StopTimer()
{
    StopEngineTimer(timer.get());
}

}  // namespace qm
