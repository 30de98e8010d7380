/*
 * Checks how the compression engine is set up, prepared, started and finished, using fake devices,
 * cameras and prompts in place of hardware. A fixture builds the engine and hands it a role maker;
 * a test then adds devices, lets the engine detect its hardware family and calls Initialize, in
 * that order, because detection works on the devices already added. Derived fixtures add virtual
 * time and a scripted manual-control worker, so that Prepare's loop ends by itself. Results are
 * read from the engine's fields, the captured log and two journals, one for devices and cameras
 * and one for the roles made from devices. The beam stiffness formula is tested on its own,
 * without an engine.
 */
#include "engines/compression/CollectTessivaneCrimble.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devices/ControllerRecords.h"
#include "devices/instruments/KeyenceGT.h"
#include "display/VideoWindow.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"
#include "tests/engines/shared/CallbackRecorder.h"
#include "tests/engines/shared/EngineFixture.h"
#include "tests/engines/compression/FakeRoles.h"
#include "tests/engines/shared/LockedLogCapture.h"
#include "tests/engines/manual/ScriptedQuibControl.h"
#include "tests/protocol/ProtocolFakes.h"

namespace qm {
namespace {

// A contact sensor the collection can look up by its unit, with no port behind it.
class PortlessKeyence : public KeyenceGT {
public:
    // Initialize accepts 0 as a successful open, so a sensor of this class passes set-up without
    // touching a serial port.
    int Open() override { return 0; }
    void Close() override {}
    bool Detect(const std::vector<SerialPortInfo>&) override { return false; }
};

// The simulated camera at a chosen frame width.
class WideCamera : public test::FakeCamera {
public:
    // With this frame the last pixel is column 1919, row 1079; the marker test relies on those
    // limits.
    int GetWidth() override { return 1920; }
    int GetHeight() override { return 1080; }
};

class CrimbleSetup : public ::testing::Test {
protected:
    CrimbleSetup()
    {
        engine = std::make_unique<CollectTessivaneCrimble>();
        engine->roleMaker = roles.Maker();
    }
    // HardwareIdentity holds static state that a test may change, so it is reset here to keep one
    // test's model from reaching the next.
    ~CrimbleSetup() override { HardwareIdentity::Reset(); }

    // The unit decides the sensor's part: the tests below find unit 1 as contactSensorZ and unit 2
    // as contactSensorX. The id is only the key in the device map.
    void AddKeyence(int id, int unit)
    {
        auto sensor = std::make_unique<PortlessKeyence>();
        sensor->SetId(id);
        sensor->SetAxis(unit);
        engine->devices.emplace(id, std::move(sensor));
    }
    // Gives back the fake so that a test can script its results, such as openResult, before
    // Initialize uses it.
    test::FakeDevice& AddDevice(int id, int type)
    {
        return test::AddFakeDevice(*engine, id, type, &journal);
    }
    VideoWindow& AddVideoWindow(int id, int cameraId)
    {
        auto window = std::make_unique<VideoWindow>();
        window->id = id;
        window->cameraId = static_cast<uint32_t>(cameraId);
        // Taken before the move, which leaves the local pointer null. The window itself stays
        // where it is on the heap, so the reference holds for as long as the engine keeps the
        // window.
        VideoWindow& ref = *window;
        engine->displays.emplace(id, std::move(window));
        return ref;
    }
    // The tests call this after Initialize, once the engine has had its roles made; asking for a
    // device without roles fails the expectation.
    test::FakeDeviceRoles& Roles(int id)
    {
        test::FakeDeviceRoles* found = roles.ById(id);
        EXPECT_NE(found, nullptr) << "no roles for device " << id;
        return *found;
    }

    test::ProfileFolder profiles;
    RecordingPrompts prompts;
    ScopedPrompts usePrompts{prompts};
    test::LockedLogCapture log;
    test::Journal journal;
    test::FakeRoleMaker roles;
    // Declared last so that it is destroyed first, while the journals, the log and the prompts
    // that it may still use exist.
    std::unique_ptr<CollectTessivaneCrimble> engine;
};

// Virtual time: the set-up's waits pass at once and the tests can read them off the clock.
class CrimbleSetupFakeClock : public CrimbleSetup {
protected:
    FakeClock clock;
    ScopedClockOverride useClock{clock};

    // Members of this class go before those of the base, so without this reset the engine would be
    // destroyed after the fake clock and its override had gone.
    ~CrimbleSetupFakeClock() override { engine.reset(); }
};

// A single board controller, device 1, has to fill three roles at once: motion, controller and
// temperature. No contact sensor is added, so contactSensorZ stays null.
TEST_F(CrimbleSetup, InitializeLogsItsLinesInOrderAndFillsTheVideoWindow)
{
    AddDevice(1, DeviceTypes::TolvexController);
    engine->DetectHardwareFamily();
    auto& camera = test::AddFakeCamera(*engine, 7, &journal);
    VideoWindow& window = AddVideoWindow(3, 7);
    engine->overlays.marker1X = 300;
    engine->overlays.marker2Y = 350;
    engine->controls.gridOverlay = true;
    engine->controls.gridOverlaySetting = 250;
    // The first two numbers are the half width and half height of the tracking box. They come back
    // below as 6 and 19 in the window's overlay, and the 19 again as axis2.y of the search
    // template.
    engine->controls.trackingControl = {6, 19, 3, 30};

    EXPECT_EQ(engine->Initialize(), 1);
    EXPECT_EQ(log.Text(), "Software Version 9.21\nInitializing Camera\nSystem Ready!\n");
    // The camera opens its device before it is initialised (streaming needs the device).
    const auto open = std::find(journal.begin(), journal.end(), "camera open 7");
    // Both searches are asserted to have found something before they are compared, since a missing
    // entry would give end() and make the order meaningless.
    const auto init = std::find(journal.begin(), journal.end(), "camera init 7");
    ASSERT_NE(open, journal.end());
    ASSERT_NE(init, journal.end());
    EXPECT_LT(open, init);
    EXPECT_EQ(engine->motionDevice.load(), &Roles(1).actuator);
    EXPECT_EQ(engine->controllerDevice, &Roles(1).controller);
    EXPECT_EQ(engine->temperatureDevice, &Roles(1).heater);
    EXPECT_EQ(engine->contactSensorZ, nullptr);
    EXPECT_EQ(engine->camera1, &camera);
    EXPECT_EQ(engine->videoWindow1, &window);
    EXPECT_EQ(window.GetCamera(), &camera);
    ASSERT_NE(engine->referenceImage1, nullptr);
    ASSERT_NE(engine->currentImage1, nullptr);
    const OverlaySettings shown = window.GetOverlays();
    EXPECT_EQ(shown.marker1X, 300);
    EXPECT_EQ(shown.marker2Y, 350);
    EXPECT_TRUE(shown.gridShown);
    EXPECT_FLOAT_EQ(shown.gridSpacingUm, 250.0f);
    EXPECT_TRUE(shown.trackingOverlay);
    EXPECT_EQ(shown.trackingHalfWidth, 6);
    EXPECT_EQ(shown.trackingHalfHeight, 19);
    // Compares the whole journal, so it also shows that Initialize sends the set point once and
    // makes no other recorded role call.
    EXPECT_EQ(Roles(1).heater.journal->Entries(),
              (std::vector<std::string>{"1 set point 13.500000"}));
    EXPECT_DOUBLE_EQ(engine->searchParam.resolution, 1.0);
    EXPECT_DOUBLE_EQ(engine->searchSettings.subPixelStep, 0.125);
    EXPECT_DOUBLE_EQ(engine->searchParam.templateShape.axis2.y, 19.0);
}

TEST_F(CrimbleSetup, MarkersBeyondTheFrameComeBackInsideAndCameraTwoGetsItsImage)
{
    AddDevice(1, DeviceTypes::TolvexController);
    engine->DetectHardwareFamily();
    auto wide = std::make_unique<WideCamera>();
    wide->id = 1;
    engine->cameras.emplace(1, std::move(wide));
    test::AddFakeCamera(*engine, 2);
    VideoWindow& window = AddVideoWindow(4, 1);
    engine->overlays.marker1X = 2000;
    engine->overlays.marker1Y = 1080;
    engine->overlays.marker2X = 1919;

    ASSERT_EQ(engine->Initialize(), 1);
    // A marker outside the frame is put 200 pixels inside the far edge: 2000 is beyond 1919 and
    // becomes 1920 - 200 = 1720, and row 1080 is one past the last row and becomes 1080 - 200 =
    // 880. Column 1919 is still inside, so marker2X keeps its value.
    EXPECT_EQ(engine->overlays.marker1X, 1720);
    EXPECT_EQ(engine->overlays.marker1Y, 880);
    EXPECT_EQ(engine->overlays.marker2X, 1919);
    // The window must show the corrected marker, so the correction has to come before the overlays
    // are handed to the window.
    EXPECT_EQ(window.GetOverlays().marker1X, 1720);
    // Only one window was added. The second camera is still found and given its image, so its
    // set-up must not depend on having a window.
    EXPECT_EQ(engine->videoWindow2, nullptr);
    EXPECT_NE(engine->camera2, nullptr);
    EXPECT_NE(engine->currentImage2, nullptr);
    EXPECT_EQ(log.Count("Initializing Camera2\n"), 1);
}

TEST_F(CrimbleSetupFakeClock, PiezoWithContactSensorGivesFamilyTwo)
{
    AddDevice(1, DeviceTypes::PiezoXYZ);
    AddKeyence(2, 1);
    AddKeyence(3, 2);
    engine->DetectHardwareFamily();
    EXPECT_EQ(engine->hardwareFamily, 2);
    EXPECT_EQ(engine->motionSubtype, 0);
    ASSERT_EQ(engine->Initialize(), 1);
    EXPECT_EQ(engine->motionDevice.load(), &Roles(1).actuator);
    EXPECT_EQ(engine->contactSensorZ, &Roles(2).sensor);
    EXPECT_EQ(engine->contactSensorX, &Roles(3).sensor);
    EXPECT_EQ(engine->controllerDevice, nullptr);
    // A lower bound on the set-up's waits, read from virtual time; a longer wait would still pass.
    EXPECT_GE(NowMs(), 500);
}

TEST_F(CrimbleSetupFakeClock, ProductLayerModelZeroHasNoZContactSensor)
{
    AddDevice(1, DeviceTypes::Quellometer);
    AddKeyence(2, 1);
    // Set before detection and Initialize so that both see it. A unit 1 sensor is present, yet
    // with this model the Z contact sensor must stay null.
    HardwareIdentity::model = 0;
    engine->DetectHardwareFamily();
    ASSERT_EQ(engine->Initialize(), 1);
    EXPECT_EQ(engine->hardwareFamily, 0);
    EXPECT_EQ(engine->motionDevice.load(), &Roles(1).actuator);
    EXPECT_EQ(engine->contactSensorZ, nullptr);
    EXPECT_EQ(roles.journal.Entries(),
              (std::vector<std::string>{"1 set point 13.500000", "1 zoom check"}));
}

// Sets family and subtype by hand, without detection, to reach each wording of the message.
// Subtype matters within family 1, where 1 gives Tolvex and 2 gives Piezo.
TEST_F(CrimbleSetupFakeClock, NoMotionDeviceEndsWithTheFamilysMessageAndBlocksPrepare)
{
    struct Case {
        int family;
        int subtype;
        const char* word;
    };
    for (const Case& c : {Case{0, 1, "Quellometer"}, Case{1, 1, "Tolvex"}, Case{1, 2, "Piezo"},
                          Case{2, 0, "Piezo"}}) {
        SCOPED_TRACE(c.word);
        // Each case needs a new engine, because the failed Initialize before it left the abort
        // flag set. This one has no devices at all.
        engine = std::make_unique<CollectTessivaneCrimble>();
        engine->hardwareFamily = c.family;
        engine->motionSubtype = c.subtype;
        // Empties the captured log, so that the counts below cover this case alone.
        log.Take();
        EXPECT_EQ(engine->Initialize(), -1);
        EXPECT_TRUE(engine->abortFlag.load());
        EXPECT_EQ(log.Count(std::string("Error:  No ") + c.word +
                            " XYZ Device\nExiting test...\n\n"),
                  1);
        EXPECT_EQ(log.Count("System Ready!\n"), 0);
        EXPECT_EQ(engine->Prepare(), -1);
    }
}

// Opening and initialising fail with different messages. The exact log text shows that Initialize
// ends at the failing step: neither the camera line nor the message about a missing XYZ device
// follows.
TEST_F(CrimbleSetupFakeClock, DevicesThatCannotOpenOrInitializeEndInitialize)
{
    AddDevice(1, DeviceTypes::TolvexController).openResult = -1;
    EXPECT_EQ(engine->Initialize(), -1);
    EXPECT_EQ(log.Text(), "Software Version 9.21\nDevice Configuration Error\nExiting test...\n\n");

    engine = std::make_unique<CollectTessivaneCrimble>();
    test::AddFakeDevice(*engine, 1, DeviceTypes::TolvexController).initResult = -1;
    log.Take();
    EXPECT_EQ(engine->Initialize(), -1);
    EXPECT_EQ(log.Text(),
              "Software Version 9.21\nDevice Initialization Error\nExiting test...\n\n");
}

TEST_F(CrimbleSetupFakeClock, ShearSensorWithAnIncompleteChartShowsTheBox)
{
    AddDevice(1, DeviceTypes::TolvexController);
    // Unit 2 makes this the shear sensor, which needs a chart series of its own.
    AddKeyence(2, 2);
    engine->DetectHardwareFamily();
    auto graph = std::make_unique<GraphSettings>();
    // One series is too few once a shear sensor is present. The box only informs the operator:
    // Initialize still returns 1.
    graph->series.resize(1);
    engine->charts.emplace(0, std::move(graph));
    ASSERT_EQ(engine->Initialize(), 1);
    const auto boxes = prompts.Requests();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Graph Series Not Defined for Compression Shear Axis\nPlease Replace Template.\n");
    EXPECT_EQ(boxes[0].caption, "Incomplete Template");
    EXPECT_EQ(boxes[0].icon, PromptIcon::Information);
}

TEST(BeamStiffness, FromTheBeamOfTheControlsRecord)
{
    struct Case {
        int shape;
        double length;
        double width;
        double thickness;
        double modulus;
        double expected;
        bool valid;
    };
    // Rectangular: 3 E w t^3 / (12 L^3) = 3 * 200000 * 1 * 0.001 / (12 * 1000) = 0.05 N/mm, which
    // is the same number in mN/um. Circular takes the width as the diameter d and ignores the
    // thickness: I = pi d^4 / 64 = 0.003068, and 3 E I / L^3 = 1.840777. A zero length, modulus or
    // diameter makes the result invalid.
    const Case cases[] = {
        {BeamShape::Rectangular, 10.0, 1.0, 0.1, 200000.0, 0.05, true},
        {BeamShape::Circular, 10.0, 0.5, 0.0, 200000.0, 1.840777, true},
        {BeamShape::Rectangular, 0.0, 1.0, 0.1, 200000.0, 0.0, false},
        {BeamShape::Rectangular, 10.0, 1.0, 0.1, 0.0, 0.0, false},
        {BeamShape::Circular, 10.0, 0.0, 0.0, 200000.0, 0.0, false},
    };
    for (const Case& c : cases) {
        ControlParameters controls;
        controls.beamShape = c.shape;
        controls.beamLengthMm = c.length;
        controls.beamWidthMm = c.width;
        controls.beamThicknessMm = c.thickness;
        controls.beamModulusMpa = c.modulus;
        const BeamStiffness beam = ComputeBeamStiffness(controls);
        EXPECT_EQ(beam.valid, c.valid) << c.length << " " << c.modulus;
        // For an invalid beam only the flag is checked, not the stiffness.
        if (c.valid) {
            EXPECT_NEAR(beam.mnPerUm, c.expected, 1e-6);
        }
    }
}

// Prepare with a scripted worker that asks for Execute at its first tick.
class CrimblePrepare : public CrimbleSetupFakeClock {
protected:
    CrimblePrepare()
    {
        AddDevice(1, DeviceTypes::TolvexController);
        engine->DetectHardwareFamily();
        callbacks.Install(*engine);
        engine->testFolder = "/data/tests";
        engine->testName = "T1";
        engine->dataPath = "/data/tests/T1.tst";
        engine->manualControlMaker = [this](CollectTessivaneCrimble& owner) {
            ++workersMade;
            auto worker = std::make_unique<test::ScriptedQuibControl>();
            // Plays the operator's side of the loop: on Execute it takes the request and raises
            // the worker's stop flag. Clearing the request matters because a later worker's idle
            // step would otherwise find it and stop without having been asked.
            worker->SetIdle([&owner](test::ScriptedQuibControl& self) {
                if (owner.ReadRequest().code == RequestCodes::Execute) {
                    owner.ClearRequest(RequestCodes::Execute);
                    self.stopFlag = true;
                }
            });
            // Runs while the worker is being made, before its loop, so a test that wants another
            // script must replace onWorker before it calls Prepare.
            if (onWorker) {
                onWorker(*worker);
            }
            return std::unique_ptr<CQuibControl>(std::move(worker));
        };
    }
    int Prepare()
    {
        EXPECT_EQ(engine->Initialize(), 1);
        return engine->Prepare();
    }

    test::CallbackRecorder callbacks;
    int workersMade = 0;
    std::function<void(test::ScriptedQuibControl&)> onWorker = [this](auto& worker) {
        worker.Then([this](auto&) { engine->RequestExecute(); });
    };
};

TEST_F(CrimblePrepare, RefusedStartsRunFreshWorkersUntilTheCallbackAgrees)
{
    // Two refusals are scripted and the third call is accepted. Each refusal sends Prepare back to
    // a newly made worker, hence three workers and three calls.
    callbacks.ScriptTestStart({-1, -1});
    EXPECT_EQ(Prepare(), 1);
    EXPECT_EQ(workersMade, 3);
    EXPECT_EQ(callbacks.Count(test::CallbackRecorder::Kind::TestStart), 3);
    for (const auto& call : callbacks.Calls(test::CallbackRecorder::Kind::TestStart)) {
        EXPECT_EQ(call.context, callbacks.Context());
    }
}

TEST_F(CrimblePrepare, AbortDuringTheLoopGivesMinusOne)
{
    // The abort comes first and must win over the Execute scripted after it: Prepare gives -1 and
    // the test-start callback is never called.
    onWorker = [this](test::ScriptedQuibControl& worker) {
        worker.Then([this](auto&) { engine->Abort(); });
        worker.Then([this](auto&) { engine->RequestExecute(); });
    };
    EXPECT_EQ(Prepare(), -1);
    EXPECT_EQ(log.Count("ABORTING TEST\n"), 1);
    EXPECT_EQ(callbacks.Count(test::CallbackRecorder::Kind::TestStart), 0);
}

TEST_F(CrimblePrepare, BoardMovingTheBaseSwitchesTheAxesAndReadsTheTemperature)
{
    EXPECT_EQ(Prepare(), 1);
    // The first entry comes from Initialize, the rest from Prepare. Of the six axes only axis 3 is
    // switched on, and the temperature is read after the switching.
    EXPECT_EQ(roles.journal.Entries(),
              (std::vector<std::string>{"1 set point 13.500000", "1 apply", "1 axis 1 off",
                                        "1 axis 2 off", "1 axis 3 on", "1 axis 4 off",
                                        "1 axis 5 off", "1 axis 6 off", "1 read shown"}));
    EXPECT_DOUBLE_EQ(engine->temperature.load(), 25.0);
    EXPECT_NE(engine->timer, nullptr);
}

TEST_F(CrimblePrepare, ImagePrefixes)
{
    EXPECT_EQ(Prepare(), 1);
    EXPECT_EQ(engine->imagePrefix, "/data/tests/Images/T1");

    struct Case {
        const char* dataPath;
        const char* prefix;
    };
    // With imageSubFolder at 0 the prefix is the data path without its extension. In the second
    // path the only dot belongs to the folder name, so nothing may be cut; cutting at the last dot
    // would leave "/home/u/".
    for (const Case& c : {Case{"/data/tests/T1.tst", "/data/tests/T1"},
                          Case{"/home/u/.data/T1", "/home/u/.data/T1"}}) {
        engine->imageSubFolder = 0;
        engine->dataPath = c.dataPath;
        engine->RequestExecute();
        // Calls the engine directly, because the fixture's Prepare would run Initialize again.
        EXPECT_EQ(engine->Prepare(), 1);
        EXPECT_EQ(engine->imagePrefix, c.prefix);
    }
}

TEST_F(CrimblePrepare, OpensTheDataTableBesideTheTestFile)
{
    engine->dataPath = (profiles.Dir().Path() / "T1.tst").string();
    EXPECT_EQ(Prepare(), 1);
    // The name is the test file's without its extension, plus "Data.csv". Bytes are compared
    // because the degree sign is the single byte B0 and the line ends in CR LF. The literal is
    // split after \xB0 because the C that follows would be read as another hex digit.
    EXPECT_EQ(test::ReadBytes(profiles.Dir().Path() / "T1Data.csv"),
              "Set Name,Cycle,Time(ms),Force(uN),Tip Displacement(um),Base Displacement(um),"
              "Current Size (um),Temperature (\xB0" "C)\r\n");
}

TEST_F(CrimblePrepare, SecondCameraGetsItsFolderAndPrefix)
{
    test::AddFakeCamera(*engine, 1);
    test::AddFakeCamera(*engine, 2);
    // A real folder is needed here, since the directory is looked for on disk below.
    engine->testFolder = profiles.Dir().Path().string();
    EXPECT_EQ(Prepare(), 1);
    EXPECT_EQ(engine->auxImagePrefix, engine->testFolder + "/AuxiliaryImages/T1");
    EXPECT_TRUE(std::filesystem::is_directory(engine->testFolder + "/AuxiliaryImages"));
}

TEST_F(CrimbleSetupFakeClock, StartReadsEachSensorTwiceTwentyMillisecondsApart)
{
    AddDevice(1, DeviceTypes::PiezoXYZ);
    AddKeyence(2, 1);
    AddKeyence(3, 2);
    engine->DetectHardwareFamily();
    ASSERT_EQ(engine->Initialize(), 1);
    Roles(2).sensor.values = {5.0, 7.5};
    Roles(3).sensor.values = {-1.0, -2.0};
    const int64_t start = NowMs();
    log.Take();
    EXPECT_EQ(engine->Start(), 1);
    // The first reading of a sensor is discarded and the second becomes its zero, 7.5 and -2.0
    // here. Z is read at 0 and 20 ms and X at 20 and 40 ms, so there is no extra wait between the
    // sensors.
    EXPECT_EQ(Roles(2).sensor.ReadTimes(), (std::vector<int64_t>{start, start + 20}));
    EXPECT_EQ(Roles(3).sensor.ReadTimes(), (std::vector<int64_t>{start + 20, start + 40}));
    EXPECT_DOUBLE_EQ(engine->contactZeroZ, 7.5);
    EXPECT_DOUBLE_EQ(engine->contactZeroX, -2.0);
    EXPECT_EQ(log.Text(), "Starting Data Collection\n");
}

TEST_F(CrimbleSetupFakeClock, FinishOnceThenMinusOneAndNothingClosedTwice)
{
    AddDevice(1, DeviceTypes::TolvexController);
    engine->DetectHardwareFamily();
    ASSERT_EQ(engine->Initialize(), 1);
    // Stands for an open data table; EndTest has to release it.
    engine->dataStream = std::make_unique<std::ostringstream>();
    // Drops the entries from set-up, so that the comparison below sees only closing and
    // destruction.
    journal.clear();
    EXPECT_EQ(engine->EndTest(), 1);
    EXPECT_EQ(engine->dataStream, nullptr);
    EXPECT_EQ(engine->Finish(), 1);
    EXPECT_EQ(engine->Finish(), -1);
    engine.reset();
    // Finish was called twice and the destructor ran after it, yet the device is closed once, and
    // before it is destroyed.
    EXPECT_EQ(journal, (std::vector<std::string>{"close 1", "~device 1"}));
    EXPECT_EQ(log.Count("FINISHED TEST\n"), 0);  // no run, no end of one
}

TEST_F(CrimbleSetupFakeClock, TimerCallbackReadsTheHeaterOfAPiezoInstallation)
{
    // Must be in place before CreateTimer, so that the engine gets a timer the test can tick by
    // hand.
    ScopedManualTimers timers;
    AddDevice(1, DeviceTypes::PiezoXYZ);
    AddDevice(2, DeviceTypes::ThorTempControlTC200);
    engine->DetectHardwareFamily();
    ASSERT_EQ(engine->Initialize(), 1);
    engine->CreateTimer();
    engine->StartTimer(50);
    ManualTimer* timer = timers.Last();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->DelayMs(), 50);
    EXPECT_EQ(timer->ResolutionMs(), 1);
    // Heat and motion are on different devices here: the tick must read device 2, not the piezo.
    Roles(2).heater.reading = 31.5;
    EXPECT_TRUE(timer->TickOnce());
    EXPECT_TRUE(timer->Running());
    EXPECT_DOUBLE_EQ(engine->temperature.load(), 31.5);
    engine->Abort();
    EXPECT_FALSE(timer->Running());
    EXPECT_TRUE(engine->abortFlag.load());
}

// The return value is true when no point was taken and false when one was. A window with its
// tracking overlay off also resets currentPoint, so the 9.0 set below becomes 0.
TEST_F(CrimbleSetupFakeClock, TrackingPointFromTheWindowOrNone)
{
    EXPECT_TRUE(engine->TakeTrackingPointFromWindow());
    auto& camera = test::AddFakeCamera(*engine, 1);
    (void)camera;
    VideoWindow& window = AddVideoWindow(2, 1);
    // A borrowed pointer, set by hand because Initialize is not called; the window belongs to
    // engine->displays.
    engine->videoWindow1 = &window;
    engine->currentPoint.x = 9.0;
    EXPECT_TRUE(engine->TakeTrackingPointFromWindow());
    EXPECT_EQ(engine->currentPoint.x, 0.0);
    window.EditOverlays([](OverlaySettings& o) {
        o.trackingOverlay = true;
        o.trackingX = 321;
        o.trackingY = 123;
    });
    EXPECT_FALSE(engine->TakeTrackingPointFromWindow());
    EXPECT_EQ(engine->currentPoint.x, 321.0);
    EXPECT_EQ(engine->currentPoint.y, 123.0);
    engine->videoWindow1 = nullptr;
}

}  // namespace
}  // namespace qm
