// The biaxial engine's connection, set-up and end: Initialize on the simulated installation and
// without a controller, Prepare against a recording controller with the real manual-control
// worker, the checks' boxes, the placeholder, Abort, Finish and the phase names.
#include "engines/biaxial/CollectTessivaneBiaxial.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/ControllerRecords.h"
#include "devices/tvVirtual.h"
#include "display/VideoWindow.h"
#include "engines/biaxial/QuibControlTessivane.h"
#include "imaging/ImageLoader.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"
#include "tests/engines/shared/CallbackRecorder.h"
#include "tests/engines/shared/DeadlineWait.h"
#include "tests/engines/shared/EngineFixture.h"
#include "tests/engines/shared/LockedLogCapture.h"
#include "tests/engines/biaxial/biaxial_fakes.h"
#include "tests/platform/TempDir.h"
#include "tests/protocol/ProtocolFakes.h"

namespace qm {
namespace {

using Kind = test::CallbackRecorder::Kind;

class BiaxialSetup : public ::testing::Test {
protected:
    BiaxialSetup() { engine = std::make_unique<CollectTessivaneBiaxial>(); }
    ~BiaxialSetup() override
    {
        // Resetting here, before this class's own members are destroyed, lets the engine's
        // shutdown still use the clock, log and journal. Members of a derived fixture are already
        // gone at this point.
        engine.reset();
        // Tests write the static productType and model directly; without the reset the values
        // would carry over into the next test.
        HardwareIdentity::Reset();
    }

    // The map takes ownership while the heap object stays where it is, so the returned reference
    // holds until the engine drops the entry or is destroyed. Use an id not yet in the map:
    // emplace does not replace an existing entry.
    VideoWindow& AddVideoWindow(int id, int cameraId)
    {
        auto window = std::make_unique<VideoWindow>();
        window->id = id;
        window->cameraId = static_cast<uint32_t>(cameraId);
        VideoWindow& ref = *window;
        engine->displays.emplace(id, std::move(window));
        return ref;
    }
    // Builds the device in place from the given arguments and files it under the same id it is
    // told to carry. The reference is borrowed from the engine, as with AddVideoWindow.
    template <class T, class... Args>
    T& AddDevice(int id, Args&&... args)
    {
        auto device = std::make_unique<T>(std::forward<Args>(args)...);
        device->SetId(id);
        T& ref = *device;
        engine->devices.emplace(id, std::move(device));
        return ref;
    }
    // The texts the engine sent under the codes, in order.
    std::vector<std::pair<int, std::string>> TextsUnder(std::initializer_list<int> codes) const
    {
        // The outer loop walks the sent texts, so the result keeps the order of sending, not that
        // of the codes asked for: asking for 70, 71, 73 can give 71, 73, 70.
        std::vector<std::pair<int, std::string>> out;
        for (const auto& [code, text] : callbacks.Texts()) {
            for (int c : codes) {
                if (c == code) {
                    out.emplace_back(code, text);
                }
            }
        }
        return out;
    }

    FakeClock clock;
    // Declared after the clock it points to, so the override is lifted before that clock is
    // destroyed. The prompts below follow the same pattern.
    ScopedClockOverride useClock{clock};
    test::ProfileFolder profiles;
    RecordingPrompts prompts;
    ScopedPrompts usePrompts{prompts};
    test::LockedLogCapture log;
    test::CallbackRecorder callbacks;
    test::CallLog calls;
    ScopedManualTimers timers;
    test::Journal journal;  // outlives the engine, whose fakes write to it to the end
    std::unique_ptr<CollectTessivaneBiaxial> engine;
};

TEST_F(BiaxialSetup, InitializeOnTheSimulatedInstallation)
{
    tvVirtual& controller = AddDevice<tvVirtual>(1);
    test::FakeCamera& camera = test::AddFakeCamera(*engine, 1, &journal);
    VideoWindow& window = AddVideoWindow(2, 1);
    // Only axis 1 is given a force range; axis 0 stays unset, so one Initialize shows both the
    // filled-in default and the range that is kept.
    engine->controls.axisLimits[1].forceMax = 1000;
    engine->controls.axisLimits[1].forceMin = -5;

    EXPECT_EQ(engine->Initialize(), 1);
    // The camera opens its device before it is initialised (streaming needs the device).
    const auto open = std::find(journal.begin(), journal.end(), "camera open 1");
    const auto init = std::find(journal.begin(), journal.end(), "camera init 1");
    // Both entries must exist before their order is compared: with a missing init, the iterator
    // would be the end and the comparison would pass for nothing.
    ASSERT_NE(open, journal.end());
    ASSERT_NE(init, journal.end());
    EXPECT_LT(open, init);
    EXPECT_EQ(log.Count("Strainvex Demo\nWith Simulated Data\n"), 1);
    EXPECT_EQ(log.Count("Initializing VirtualCamera\n"), 1);
    EXPECT_EQ(log.Count("\nSystem Ready!\n"), 1);
    EXPECT_EQ(engine->controller, &controller);
    EXPECT_EQ(controller.compensationSource, &engine->controls.systemCompensation);
    EXPECT_EQ(engine->camera1, &camera);
    EXPECT_EQ(engine->videoWindow1, &window);
    EXPECT_EQ(window.GetCamera(), &camera);
    EXPECT_NE(engine->cameraImage1, nullptr);
    EXPECT_FALSE(engine->abortFlag.load());

    const AxisLimits& x = engine->controls.axisLimits[0];
    // An axis without a range gets 2500 either way and is marked as unset, so the default can be
    // told from a configured range.
    EXPECT_EQ(x.forceMax, 2500);
    EXPECT_EQ(x.forceMin, -2500);
    EXPECT_TRUE(x.forceRangeUnset);
    const AxisLimits& y = engine->controls.axisLimits[1];
    EXPECT_EQ(y.forceMax, 1000);
    EXPECT_EQ(y.forceMin, -5);
    EXPECT_FALSE(y.forceRangeUnset);

    // The camera draws from the engine's sizes, not with the unlinked factors 1.
    engine->initialSizes[0] = 5000.0;
    // The size is written straight into the engine's field, so it has to be published before the
    // camera's factors are read.
    engine->PublishInitialSizes();
    // Starting from 1.0 means that a call which leaves the factors untouched fails the check
    // below.
    double fx = 1.0;
    double fy = 1.0;
    camera.GetStretchFactors(fx, fy);
    EXPECT_NE(fx, 1.0);
}

TEST_F(BiaxialSetup, AnUnsetPressureChannelGetsMinimumZero)
{
    tvVirtual& controller = AddDevice<tvVirtual>(1);
    // Sensor type 4 changes only the default minimum: axis 1 gets 0 to 2500, while axis 0 keeps
    // -2500.
    controller.axes[1].sensorType = 4;
    ASSERT_EQ(engine->Initialize(), 1);
    EXPECT_EQ(engine->controls.axisLimits[1].forceMin, 0);
    EXPECT_EQ(engine->controls.axisLimits[1].forceMax, 2500);
    EXPECT_EQ(engine->controls.axisLimits[0].forceMin, -2500);
}

TEST_F(BiaxialSetup, WithoutAControllerInitializeAndPrepareFail)
{
    test::AddFakeCamera(*engine, 1);
    EXPECT_EQ(engine->Initialize(), -1);
    EXPECT_EQ(log.Count("Error:  No Tallomer Device\nExiting test...\n\n"), 1);
    EXPECT_EQ(log.Count("\nSystem Ready!\n"), 0);
    EXPECT_TRUE(engine->abortFlag.load());
    // A failed Initialize does not bar the call to Prepare; Prepare itself has to refuse when
    // there is no controller.
    EXPECT_EQ(engine->Prepare(), -1);
}

TEST_F(BiaxialSetup, DevicesThatCannotOpenOrInitialize)
{
    test::AddFakeDevice(*engine, 1, DeviceTypes::TvVirtual).openResult = -1;
    EXPECT_EQ(engine->Initialize(), -1);
    EXPECT_EQ(log.Take(), "Device Configuration Error\nExiting test...\n\n");
    // The two failures differ here: a device that cannot open leaves the abort flag down, one that
    // opens but cannot initialise raises it.
    EXPECT_FALSE(engine->abortFlag.load());
    // The new engine is constructed first and the assignment then destroys the old one, whose
    // closing text lands in the log. A fresh engine also means an empty device map for the second
    // case.
    engine = std::make_unique<CollectTessivaneBiaxial>();
    log.Take();  // the first engine's end
    test::AddFakeDevice(*engine, 1, DeviceTypes::TvVirtual).initResult = -1;
    EXPECT_EQ(engine->Initialize(), -1);
    EXPECT_EQ(log.Take(), "Device Initialization Error\nExiting test...\n\n");
    EXPECT_TRUE(engine->abortFlag.load());
}

TEST_F(BiaxialSetup, VasculonModelZeroAndTheSecondGenerationsAxisLog)
{
    test::ScopedRecordingKindCalls kinds(calls);
    AddDevice<test::RecordingTester>(1, DeviceTypes::TvGen2, calls);
    test::AddFakeDisplay(*engine, 2, 0);
    // The identity has to be in place before Initialize, which reads it to decide on the display
    // and the texts sent.
    HardwareIdentity::productType = 5;
    HardwareIdentity::model = 0;
    // Installed ahead of Initialize because the texts checked below are sent during that call.
    callbacks.Install(*engine);
    engine->testFolder = "/data/t";
    engine->testName = "T1";
    ASSERT_EQ(engine->Initialize(), 1);
    EXPECT_EQ(engine->displays.count(2), 0u);
    EXPECT_EQ(TextsUnder({70, 71, 73}),
              (std::vector<std::pair<int, std::string>>{{71, "NC"}, {73, "NC"}, {70, "0"}}));
    // The path is put together from the test folder, a Logs folder and the test name with its
    // suffix.
    EXPECT_EQ(calls.Count("WriteAxisInfo /data/t/Logs/T1_AxisInfo.log"), 1);
}

TEST_F(BiaxialSetup, ConfigurationWordsCanRemoveTheCameras)
{
    test::ScopedRecordingKindCalls kinds(calls, {}, true);
    AddDevice<test::RecordingTester>(1, DeviceTypes::TvGen2, calls);
    test::AddFakeCamera(*engine, 1);
    ASSERT_EQ(engine->Initialize(), 1);
    EXPECT_TRUE(engine->cameras.empty());
    // With the cameras removed, Initialize still succeeds, so code that uses camera1 must allow
    // for null.
    EXPECT_EQ(engine->camera1, nullptr);
}

TEST_F(BiaxialSetup, PhaseNames)
{
    const std::vector<std::pair<int, std::string>> names = {
        {0, "Preload"}, {1, "Stretch"}, {2, "Hold"}, {3, "Recover"},
        {4, "Rest"},    {5, "End"},     {9, "InvalidPhase"}, {-1, "InvalidPhase"}};
    // No controller is set yet, so these names must come out without one. Anything outside 0 to 5
    // falls to InvalidPhase, tried on both sides with 9 and -1.
    for (const auto& [phase, name] : names) {
        EXPECT_EQ(engine->GetPhaseName(phase), name) << phase;
    }
    test::RecordingTester controller(DeviceTypes::TvGen1, calls);
    // A negative direction on axis 0 turns phase 1 from Stretch into Compress.
    controller.SetAxisDirection(0, -1.0);
    engine->controller = &controller;
    EXPECT_EQ(engine->GetPhaseName(1), "Compress");
    EXPECT_TRUE(!engine->IsGen2Controller());
    // The controller is a local of this test and the engine only borrows it, so the pointer is
    // cleared before the local goes out of scope and the engine is destroyed later.
    engine->controller = nullptr;
}

// Prepare against a first-generation recording controller with the real biaxial worker; each
// worker finds 12 pending, so its loop ends at its first tick.
class BiaxialPrepare : public BiaxialSetup {
protected:
    BiaxialPrepare()
    {
        controller = &AddDevice<test::RecordingTester>(1, DeviceTypes::TvGen1, calls);
        controller->positionX = 3000;
        controller->positionY = 3500;
        callbacks.Install(*engine);
        engine->testFolder = "/data/tests";
        engine->testName = "T1";
        engine->dataPath = "/data/tests/T1.tst";
        // Replaces the worker's creation but returns the real worker type, wired to the engine's
        // own controller, camera, sample sizes and text callback.
        engine->manualControlMaker = [this](CollectTessivaneBiaxial& owner) {
            ++workersMade;
            // Set anew for every worker because the command is back at 0 after a loop has ended; a
            // worker that found 0 would have nothing to end its loop.
            controller->pendingCommand = 12;
            return std::unique_ptr<CQuibControl>(std::make_unique<CQuibControlTessivane>(
                0, 0, nullptr, owner.controller, owner.camera1, &owner.controls.sampleSizeXUm,
                &owner.controls.sampleSizeYUm, owner.controlTextCallback,
                owner.controlTextContext));
        };
    }
    // EXPECT is used because the fatal ASSERT macros need a function returning void. A test that
    // calls Prepare a second time goes to the engine directly, so Initialize is not repeated.
    int Prepare()
    {
        EXPECT_EQ(engine->Initialize(), 1);
        return engine->Prepare();
    }

    test::ScopedRecordingKindCalls kinds{calls};
    // Borrowed from the engine's device map; a test that replaces the engine must point this at a
    // new tester.
    test::RecordingTester* controller = nullptr;
    int workersMade = 0;
};

TEST_F(BiaxialPrepare, SetUpFlagsAroundTheLoopAndThePositionSetAgain)
{
    ASSERT_EQ(Prepare(), 1);
    // Six texts in all: 52 and 53 go up with 54 down before the loop, and all three are sent as 0
    // after it.
    EXPECT_EQ(TextsUnder({52, 53, 54}),
              (std::vector<std::pair<int, std::string>>{
                  {52, "1"}, {53, "1"}, {54, "0"}, {52, "0"}, {53, "0"}, {54, "0"}}));
    EXPECT_EQ(workersMade, 1);
    EXPECT_EQ(calls.Count("CheckLoadCellCalibration"), 1);
    // The same numbers the fixture gave the controller as its positions, so the position is read
    // and written back unchanged.
    EXPECT_EQ(calls.Count("SetPosition 3000 3500"), 1);
    EXPECT_EQ(calls.Count("RestartSampling"), 0);  // second generation only
    EXPECT_EQ(TextsUnder({55}).size(), 1u);
    ASSERT_NE(engine->samplingContext, nullptr);
    const SamplingContext& context = *engine->samplingContext;
    EXPECT_EQ(context.controller, controller);
    EXPECT_EQ(context.engine, engine.get());
    EXPECT_EQ(context.endEvent, &engine->endOfSampling);
    EXPECT_EQ(context.latencyMin, 9999999);
    EXPECT_EQ(context.labviewDevice, nullptr);
    EXPECT_EQ(context.imagePrefix, "/data/tests/Images/T1");
    ASSERT_NE(engine->timerCallback, nullptr);
    EXPECT_EQ(engine->timerCallback->samplingContext, engine->samplingContext.get());
    EXPECT_NE(timers.Last(), nullptr);
    EXPECT_EQ(controller->pendingCommand.load(), 0);
}

TEST_F(BiaxialPrepare, ARefusedStartRunsAFreshWorkerEachTime)
{
    // Two refusals are scripted, so the third start goes through: three workers, three start
    // callbacks and three texts under code 55.
    callbacks.ScriptTestStart({-1, -1});
    EXPECT_EQ(Prepare(), 1);
    EXPECT_EQ(workersMade, 3);
    EXPECT_EQ(callbacks.Count(Kind::TestStart), 3);
    EXPECT_EQ(TextsUnder({55}).size(), 3u);
}

TEST_F(BiaxialPrepare, ImagePrefixWithoutTheSubFolderLosesOnlyTheFilesExtension)
{
    ASSERT_EQ(engine->Initialize(), 1);
    engine->imageSubFolder = 0;
    // The second path has its only dot in a folder name. Cutting at the last dot of the whole path
    // would leave "/home/u/", so only a dot in the file name may count.
    for (const auto& [path, prefix] : std::vector<std::pair<std::string, std::string>>{
             {"/data/tests/T1.tst", "/data/tests/T1"}, {"/home/u/.data/T1", "/home/u/.data/T1"}}) {
        engine->dataPath = path;
        ASSERT_EQ(engine->Prepare(), 1);
        EXPECT_EQ(engine->samplingContext->imagePrefix, prefix);
    }
}

TEST_F(BiaxialPrepare, ActuatorQuestionForPositionsOutsideTheRange)
{
    struct Case {
        int x;
        bool noErrors;
        bool asked;
    };
    // The cap is what makes 1200000 invalid: it lies below the configured 2000000 but above
    // 1100000. 1000000 is inside, -5 is below the range, and noErrors suppresses the question even
    // for 1200000.
    engine->controls.axisLimits[0].positionMax = 2000000;  // capped at 1100000
    ASSERT_EQ(engine->Initialize(), 1);
    for (const Case& c : {Case{1200000, false, true}, Case{1000000, false, false},
                          Case{-5, false, true}, Case{1200000, true, false}}) {
        SCOPED_TRACE(c.x);
        controller->positionX = c.x;
        controller->noErrors = c.noErrors ? 1 : 0;
        // One engine serves all four cases, so the prompts and recorded calls are emptied before
        // each to keep the counts per case.
        prompts.Clear();
        prompts.ScriptAnswer(IDYES);
        calls.Take();
        ASSERT_EQ(engine->Prepare(), 1);
        const auto boxes = prompts.Requests();
        ASSERT_EQ(boxes.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(boxes[0].text,
                      "Reset Actuators?\n\nActuators must be reset\nin order to function properly");
            EXPECT_EQ(boxes[0].caption, "Actuator Positions Invalid");
            EXPECT_EQ(boxes[0].icon, PromptIcon::Question);
            EXPECT_EQ(boxes[0].buttons, PromptButtons::YesNo);
        }
        EXPECT_EQ(calls.Count("ResetActuators 0 0 0 0"), c.asked ? 1 : 0);
    }
}

TEST_F(BiaxialPrepare, StiffnessQuestionSendsCodeEighty)
{
    controller->stiffnessCalibrated = false;
    // The question needs both conditions: compensation switched on and a controller that reports
    // no stiffness calibration. Answering yes sends code 80 with an empty text and nothing under
    // 62.
    engine->controls.systemCompensation = 2;
    prompts.ScriptAnswer(IDYES);
    ASSERT_EQ(Prepare(), 1);
    const auto boxes = prompts.Requests();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Invalid System Stiffness Compensation Calibration");
    EXPECT_EQ(TextsUnder({62, 80}), (std::vector<std::pair<int, std::string>>{{80, ""}}));
}

TEST_F(BiaxialPrepare, StrainNoticeOnceAndATickedBoxIsStored)
{
    HardwareIdentity::productType = 0;
    SetParameters set;
    set.mode[0] = ControlMode::DISPFROMIMAGE;
    engine->setTable.sets = {set};
    test::AddFakeCamera(*engine, 1);
    VideoWindow& window = AddVideoWindow(2, 1);
    // The answer carries the tick as well as OK; the tick is what suppresses the notice in the
    // second Prepare and is written to the profile.
    prompts.ScriptAnswer(PromptAnswer{IDOK, true});
    ASSERT_EQ(Prepare(), 1);
    ASSERT_EQ(engine->Prepare(), 1);
    const auto boxes = prompts.Requests();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "1. Adjust tracking point locations by\nclicking and dragging point rectangles "
              "shown on the live video.\nSee user manual for more information.\n");
    EXPECT_EQ(boxes[0].caption, "Protocol is using Strain Control from Image Tracking");
    EXPECT_EQ(boxes[0].icon, PromptIcon::Information);
    EXPECT_TRUE(boxes[0].hasCheckBox);
    const OverlaySettings shown = window.GetOverlays();
    EXPECT_TRUE(shown.resizeRectShown);
    EXPECT_TRUE(shown.resizeRect.pointPairMode);
    // The overlay holds the address of the engine's own tracker, not a copy, so the link is valid
    // only as long as the engine lives.
    EXPECT_EQ(shown.pointPairs, &engine->strainTracker);
    EXPECT_FALSE(shown.marker1Shown);
    EXPECT_FALSE(shown.showStrainControlMsg);
    bool stored = false;
    // The settings file is looked for by name at any depth, so the test does not depend on where
    // in the profile folder it is kept.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(profiles.Dir().Path())) {
        if (entry.path().filename() == "Tallomer.ini") {
            stored = test::ReadBytes(entry.path()).find("ShowStrainControlMsg=0") !=
                     std::string::npos;
        }
    }
    EXPECT_TRUE(stored);
}

TEST_F(BiaxialPrepare, StrainFromImagesWithoutACameraWarnsAndGoesOn)
{
    HardwareIdentity::productType = 1;
    SetParameters set;
    set.mode[1] = ControlMode::DISPFROMIMAGE;
    engine->setTable.sets = {set};
    ASSERT_EQ(Prepare(), 1);
    const auto boxes = prompts.Requests();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Protocol is using Strain From Image Control");
    EXPECT_EQ(boxes[0].icon, PromptIcon::Warning);
    // The check itself reports -1, yet Prepare returned 1: the missing camera is a warning to the
    // user and does not stop the set-up.
    EXPECT_EQ(engine->CheckStrainControlRequirements(engine->setTable), -1);
}

class BiaxialPlaceholder : public BiaxialPrepare {
protected:
    // A placeholder of w x h: 10 everywhere, 99 at its centre.
    void WritePlaceholder(int w, int h)
    {
        std::unique_ptr<Image> image;
        ASSERT_EQ(CImageLoader::CreateFilledImage(image, 0, 0, w, h, 10), 0);
        image->SetPixel(w / 2, h / 2, 99);
        const std::string path = (dir / "placeholder").string();
        ASSERT_EQ(CImageLoader().WriteImage(image.get(), path + ".tif", 90, false, false), 0);
        engine->placeholderImagePath = path + ".tif";
    }
    // Hands back a copy of the frame owned by the caller, so it can be examined even after the
    // window is gone.
    std::unique_ptr<Image> Shown(VideoWindow& window)
    {
        EXPECT_EQ(Prepare(), 1);
        EXPECT_TRUE(window.IsShowingCaptured());
        return window.CopyFrameImage();
    }
    test::TempDir dir;
};

TEST_F(BiaxialPlaceholder, LargerIsCroppedCentredSmallerPaddedWith250)
{
    VideoWindow& window = AddVideoWindow(2, 1);
    window.width = 640;
    window.height = 480;
    WritePlaceholder(800, 600);
    std::unique_ptr<Image> cropped = Shown(window);
    ASSERT_NE(cropped, nullptr);
    EXPECT_EQ(cropped->GetWidth(), 640u);
    EXPECT_EQ(cropped->GetHeight(), 480u);
    // Cropping 800 x 600 to 640 x 480 drops 80 columns and 60 rows on each side, so the centre
    // pixel moves from (400, 300) to (320, 240).
    EXPECT_EQ(cropped->GetPixel(320, 240), 99);
    EXPECT_EQ(cropped->GetPixel(0, 0), 10);

    // Replacing the engine destroys the first window, tester and worker maker along with it, so
    // all three are set up again below. The callbacks are not installed this time, and the worker
    // is given null for them.
    engine = std::make_unique<CollectTessivaneBiaxial>();
    BiaxialPrepare::controller = &AddDevice<test::RecordingTester>(1, DeviceTypes::TvGen1, calls);
    engine->manualControlMaker = [this](CollectTessivaneBiaxial& owner) {
        owner.controller->pendingCommand = 12;
        return std::unique_ptr<CQuibControl>(std::make_unique<CQuibControlTessivane>(
            0, 0, nullptr, owner.controller, nullptr, nullptr, nullptr, nullptr, 0));
    };
    VideoWindow& second = AddVideoWindow(2, 1);
    second.width = 640;
    second.height = 480;
    WritePlaceholder(320, 240);
    std::unique_ptr<Image> padded = Shown(second);
    ASSERT_NE(padded, nullptr);
    EXPECT_EQ(padded->GetWidth(), 640u);
    EXPECT_EQ(padded->GetHeight(), 480u);
    // The 320 x 240 image is placed at ((640 - 320) / 2, (480 - 240) / 2) = (160, 120), so its
    // centre (160, 120) lands on (320, 240). Column 159 is the last one of the left padding.
    EXPECT_EQ(padded->GetPixel(320, 240), 99);
    EXPECT_EQ(padded->GetPixel(160, 120), 10);
    EXPECT_EQ(padded->GetPixel(159, 120), 250);
    EXPECT_EQ(padded->GetPixel(0, 0), 250);
    EXPECT_EQ(padded->GetPixel(639, 479), 250);
}

TEST_F(BiaxialPlaceholder, AMissingImageOrWindowIsOneLogLine)
{
    engine->placeholderImagePath = (dir / "none.tif").string();
    ASSERT_EQ(Prepare(), 1);
    // Without a window the missing file is not reported; that message comes only once there is a
    // window to show the image in.
    EXPECT_EQ(log.Count("No video window for the placeholder image\n"), 1);
    AddVideoWindow(2, 1);
    // Initialize is what binds videoWindow1, so it has to run again for the engine to notice the
    // window added since.
    ASSERT_EQ(engine->Initialize(), 1);
    ASSERT_EQ(engine->Prepare(), 1);
    EXPECT_EQ(log.Count("Cannot read the placeholder image " + engine->placeholderImagePath + "\n"),
              1);
}

TEST_F(BiaxialPrepare, CloseAfterSetupRemovesTheWindowChangeAfterSetupShowsTheLastFrame)
{
    test::AddFakeCamera(*engine, 1);
    VideoWindow& window = AddVideoWindow(2, 1);
    window.changeAfterSetup = true;
    ASSERT_EQ(Prepare(), 1);
    EXPECT_TRUE(window.IsShowingCaptured());
    window.closeAfterSetup = true;
    ASSERT_EQ(engine->Prepare(), 1);
    // The engine has destroyed the window, so the local reference must not be used from here on.
    EXPECT_EQ(engine->videoWindow1, nullptr);
    EXPECT_EQ(engine->displays.count(2), 0u);
}

TEST_F(BiaxialPrepare, AbortFromAnotherThreadReleasesTheRunsWaitAndStopsTheTester)
{
    ASSERT_EQ(Prepare(), 1);
    // Empties the record of what Prepare called, so the exact list below holds only Abort's calls.
    calls.Take();
    std::atomic<bool> released{false};
    std::thread waiter([this, &released] {
        engine->endOfSampling.Wait();
        released = true;
    });
    std::thread stopper([this] { engine->Abort(); });
    // Abort has returned before the calls are read, so the list is complete.
    stopper.join();
    // An EXPECT, since leaving the test here would destroy a thread that is still joinable, which
    // terminates the process.
    EXPECT_TRUE(test::WaitUntil([&] { return released.load(); }));
    engine->endOfSampling.Set();  // lets the waiter go should Abort not have
    waiter.join();
    EXPECT_EQ(calls.Take(), (std::vector<std::string>{"StopAllAxes", "SavePositions 1",
                                                      "ResetController"}));
    // Abort is seen through StopRequested, not through abortFlag, which stays down. The next
    // Prepare withdraws the request, so the engine can be used again.
    EXPECT_FALSE(engine->abortFlag.load());
    EXPECT_TRUE(engine->StopRequested());
    ASSERT_EQ(engine->Prepare(), 1);
    EXPECT_FALSE(engine->StopRequested());
}

TEST_F(BiaxialPrepare, FinishOnceThenMinusOne)
{
    ASSERT_EQ(Prepare(), 1);
    EXPECT_EQ(engine->Finish(), 1);
    EXPECT_EQ(engine->Finish(), -1);
    // Destroyed here rather than by the fixture so that anything the destructor logs is part of
    // the count; the fixture's own reset then finds an empty pointer.
    engine.reset();
    EXPECT_EQ(log.Count("FINISHED TEST\n"), 0);  // no run, no end of one
}

}  // namespace
}  // namespace qm
