/*
 * Tests the manual-control worker of the compression engine by what it makes its devices do. A
 * test installs fake devices for one hardware family, writes a request code into the engine, moves
 * the fake clock on by 10 ms per tick and compares the shared journal, the log and the request
 * word with what it expects. Further fixtures add a scripted Snap Images dialog and contact
 * sensors that follow the simulated stage. Install must run before the first tick, and again after
 * Fresh, because it connects the fakes to the current engine and builds the worker.
 */
#include "engines/compression/QuibControlTessivaneCrimble.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devices/ControllerRecords.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"
#include "tests/engines/shared/CallbackRecorder.h"
#include "tests/engines/shared/EngineFixture.h"
#include "tests/engines/compression/FakeRoles.h"
#include "tests/engines/shared/LockedLogCapture.h"
#include "tests/engines/compression/quib_crimble_fakes.h"

namespace qm {
namespace {

using Strings = std::vector<std::string>;

// An engine whose roles and device operations are fakes, and a worker made for it, on the fake
// clock. Ticks come one by one on the 10 ms grid.
class QuibCrimble : public ::testing::Test {
protected:
    // HardwareIdentity is static state that Install changes. It is reset on both sides of a test
    // so that a model number cannot carry over into the next one.
    QuibCrimble() { HardwareIdentity::Reset(); }
    ~QuibCrimble() override
    {
        // The worker holds a raw pointer to the engine and goes first. The engine holds pointers
        // to the fakes, which are members and are destroyed after this body.
        worker.reset();
        engine.reset();
        HardwareIdentity::Reset();
    }

    // Family, subtype and (family 0) model index; which device operations exist follows.
    void Install(int family, int subtype, int model = 1)
    {
        engine->hardwareFamily = family;
        engine->motionSubtype = subtype;
        HardwareIdentity::model = static_cast<uint8_t>(model);
        // Family 0 gets the product controller, family 1 the board and family 2 the stage; subtype
        // 2 adds the stage to any family. So (1, 2) has board and stage, (0, 2) product controller
        // and stage, and (2, 0) the stage alone.
        engine->manualDevicesMaker =
            devices->Maker(family == 0, family == 1, family == 2 || subtype == 2);
        // The heater writes to the same journal as the devices, so its reads show up in Device().
        // Fresh replaces the journal, and this line has to run again to point the heater at the
        // new one.
        heater.journal = &devices->journal;
        heater.name = "heater";
        engine->motionDevice.store(&actuator);
        engine->controllerDevice = family == 2 ? nullptr : &controller;
        engine->temperatureDevice = &heater;
        // Has to precede the worker: the worker is handed the engine's text callback, and it
        // already reports texts while Install runs, which the first test checks.
        callbacks.Install(*engine);
        // The camera pointer is handed over here, so a test that wants a camera must set it before
        // it calls Install.
        worker = std::make_unique<CQuibControlTessivaneCrimble>(
            0, 0, nullptr, engine->motionDevice.load(), engine->controllerDevice, camera,
            engine->temperatureDevice, nullptr, nullptr, engine->controlTextCallback,
            engine->controlTextContext, engine.get());
    }
    // One tick 10 ms after the last.
    void Tick()
    {
        // The clock moves before the tick, so the first tick after a start at 0 runs at 10 ms.
        clock.Advance(10);
        worker->OnTick();
    }
    void Jog(int code, bool direction, int speed)
    {
        // Speed and direction are written before the code. The code is what makes the request, so
        // its parameters must already stand when the worker finds it.
        engine->requestSpeed = speed;
        engine->requestDirection = direction ? 1 : 0;
        engine->requestCode = code;
    }
    Strings Device(const std::string& prefix = "") const { return devices->Entries(prefix); }
    // A new engine with new fakes (the worker goes first), on a clock back at 0.
    void Fresh()
    {
        // Torn down from user to used: worker, engine, then devices. There is no worker until
        // Install is called again. The log, the actuator and the camera pointer are left as they
        // are; a camera owned by the old engine is gone with it, so the pointer must be set anew.
        worker.reset();
        engine = std::make_unique<CollectTessivaneCrimble>();
        devices = std::make_unique<test::FakeManualDevices>();
        clock.Set(0);
    }

    // The clock and its override are declared ahead of the engine, so the engine is built on the
    // fake clock and destroyed before the real one returns.
    FakeClock clock;
    ScopedClockOverride useClock{clock};
    test::ProfileFolder profiles;
    RecordingPrompts prompts;
    ScopedPrompts usePrompts{prompts};
    test::LockedLogCapture log;
    test::CallbackRecorder callbacks;
    std::unique_ptr<test::FakeManualDevices> devices = std::make_unique<test::FakeManualDevices>();
    test::FakeActuator actuator;
    test::FakeController controller;
    test::FakeHeater heater;
    // Not owned: it points into the cameras of the engine. Null means the worker is made without a
    // camera.
    test::GrabClockCamera* camera = nullptr;
    std::unique_ptr<CollectTessivaneCrimble> engine = std::make_unique<CollectTessivaneCrimble>();
    std::unique_ptr<CQuibControlTessivaneCrimble> worker;
};

TEST_F(QuibCrimble, StartsWithItsDefaultsAndReportsTheToggleAndTheCamera)
{
    // The map stores base pointers, so the cast brings back the recording type. The camera lives
    // on the heap and its address stays valid for as long as the engine keeps the entry.
    camera = &static_cast<test::GrabClockCamera&>(*engine->cameras.emplace(
        1, std::make_unique<test::GrabClockCamera>()).first->second);
    Install(1, 1);  // the camera reports to the recorder too
    EXPECT_EQ(worker->nameStem, "Setup");
    EXPECT_EQ(worker->snapFolder, "");
    EXPECT_EQ(worker->nextImageNumber, 1u);
    EXPECT_EQ(worker->imagesPerSnap, 1);
    EXPECT_EQ(worker->snapIntervalMs, 1000);
    EXPECT_TRUE(worker->button18Flag);
    const auto texts = callbacks.Texts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], std::make_pair(55, std::string("1")));
    EXPECT_EQ(texts[1].first, 42);
    EXPECT_EQ(texts[2].first, 43);

    // The flag starts as true and is reported as "1". The first press turns the report into "2",
    // the second back into "1", so the last two texts show both edges.
    worker->OnButton18();
    worker->OnButton18();
    const auto after = callbacks.Texts();
    EXPECT_EQ(after[after.size() - 2], std::make_pair(55, std::string("2")));
    EXPECT_EQ(after.back(), std::make_pair(55, std::string("1")));
}

// Code -> device calls and whether the word still holds the code afterwards.
TEST_F(QuibCrimble, TickTable)
{
    // One request and its outcome. The calls are compared in full and in order, so an extra call
    // fails the case as surely as a missing one.
    struct Case {
        const char* name;
        int family;
        int subtype;
        int model;
        int code;
        bool direction;
        int speed;
        Strings calls;
        bool stays;
    };
    // Codes 8 and 9 land on axes 5 and 6, three below the code. Codes 13, 14 and 15 drive a pair
    // three apart: 14 drives axes 2 and 5. The direction of each partner depends on the model:
    // asked for 1, code 14 sends 0 and 0 on family 0 model 0; elsewhere, asked for 0, it sends 0
    // and 1. In family 0 a jog is sent once and clears the word, while on the board or the stage
    // the code stays so that the jog goes on.
    const Case cases[] = {
        {"family 0 jog, executed once", 0, 2, 1, 2, true, 10, {"product jog 2 10 1"}, false},
        {"family 0 camera axis", 0, 2, 1, 8, false, 3, {"product jog 5 3 0"}, false},
        {"family 1 board jog stands", 1, 1, 1, 3, true, 5, {"board start 3 5 1"}, true},
        {"family 1 subtype 2 camera axis on the board", 1, 2, 1, 9, false, 4,
         {"board start 6 4 0"}, true},
        {"family 1 subtype 2 base axis on the stage", 1, 2, 1, 1, true, 2,
         {"piezo jog amplitude 1 2", "piezo jog 1 2 1"}, true},
        {"family 2 stage", 2, 0, 1, 3, false, 4, {"piezo jog amplitude 3 4", "piezo jog 3 4 0"},
         true},
        {"14, family 0 model 0: both opposite", 0, 1, 0, 14, true, 6,
         {"product jog 2 6 0", "product jog 5 6 0"}, false},
        {"13, family 0 model 0", 0, 1, 0, 13, true, 6, {"product jog 1 6 0", "product jog 4 6 1"},
         false},
        {"15, family 0 model 0", 0, 1, 0, 15, false, 6,
         {"product jog 3 6 1", "product jog 6 6 0"}, false},
        {"13 otherwise: 1 as asked, 4 opposite", 1, 1, 1, 13, true, 7,
         {"board start 1 7 1", "board start 4 7 0"}, true},
        {"14 otherwise", 0, 2, 1, 14, false, 7, {"product jog 2 7 0", "product jog 5 7 1"},
         false},
        {"15 otherwise: both as asked", 1, 1, 1, 15, true, 7,
         {"board start 3 7 1", "board start 6 7 1"}, true},
        {"10 in family 0", 0, 1, 0, 10, false, 0, {}, false},
        {"11 in family 0", 0, 1, 0, 11, false, 0, {}, false},
        {"12 in family 0", 0, 1, 0, 12, false, 0, {}, false},
        {"10 with a piezo stage", 1, 2, 1, 10, false, 0, {}, false},
        {"11 on the board", 1, 1, 1, 11, false, 0, {"board presets 2 4"}, false},
        {"12 on the board", 1, 1, 1, 12, false, 0, {"board exercise"}, false},
        {"unknown code", 1, 1, 1, 42, false, 0, {}, true},
        {"pause", 1, 1, 1, 16, false, 0, {}, true},
        {"execute", 1, 1, 1, 4, false, 0, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Install(c.family, c.subtype, c.model);
        // Needed by code 11 on the board, which passes both rows on as "board presets 2 4". The
        // other cases do not show them.
        engine->zoomFromRow = 2;
        engine->zoomToRow = 4;
        Jog(c.code, c.direction, c.speed);
        // A single tick at 10 ms is well before the first poll, so the journal holds nothing but
        // the calls of the request.
        Tick();
        EXPECT_EQ(Device(), c.calls);
        EXPECT_EQ(engine->requestCode.load(), c.stays ? c.code : 0);
        // Code 4 is the one case that ends the worker's loop; the comparison also proves that no
        // other code sets the flag.
        EXPECT_EQ(worker->stopFlag.load(), c.code == 4);
    }
}

TEST_F(QuibCrimble, PositionReadBackReadsSixAxesAndSetsTheReadyFlag)
{
    Install(1, 1);
    // Cleared beforehand, so that a true afterwards can come from this tick alone.
    actuator.ready = false;
    engine->requestCode = RequestCodes::PositionReadback;
    Tick();
    EXPECT_EQ(Device(), (Strings{"board position 1", "board position 2", "board position 3",
                                 "board position 4", "board position 5", "board position 6"}));
    EXPECT_TRUE(actuator.ready.load());
    EXPECT_EQ(engine->requestCode.load(), 0);
}

TEST_F(QuibCrimble, PiezoJogIsSentAtEveryTickBoardJogOnce)
{
    Install(2, 0);
    Jog(RequestCodes::JogAxis1, true, 3);
    Tick();
    Tick();
    Tick();
    // Three ticks give one amplitude and three jogs: the amplitude is not sent again while the
    // request stays the same, but the stage needs the jog command anew at each tick.
    EXPECT_EQ(Device(), (Strings{"piezo jog amplitude 1 3", "piezo jog 1 3 1", "piezo jog 1 3 1",
                                 "piezo jog 1 3 1"}));
    // Same axis with speed 0 is the request to stop a running jog.
    Jog(RequestCodes::JogAxis1, true, 0);
    Tick();
    EXPECT_EQ(Device().back(), "piezo stop 1");

    Fresh();
    Install(1, 1);
    Jog(RequestCodes::JogAxis2, false, 5);
    for (int i = 0; i < 5; ++i) {
        Tick();
    }
    // Five ticks with an unchanged request produce one start, since the board keeps jogging by
    // itself until it is stopped.
    EXPECT_EQ(Device(), (Strings{"board start 2 5 0"}));
}

TEST_F(QuibCrimble, StoppingABoardJogWaitsTwentyMsPerSpeedUntilTheAxisStands)
{
    Install(1, 1);
    Jog(RequestCodes::JogAxis3, true, 10);
    Tick();  // at 10 ms
    // Two answers of "still moving" and then one of "standing", which makes the worker go through
    // three rounds of stop and status.
    devices->board.statuses = {1, 1, 0};
    Jog(RequestCodes::JogAxis3, true, 0);
    Tick();  // at 20 ms
    // The wait per round is 20 ms times the speed of the jog: 20 * 10 = 200 ms. Stops therefore go
    // out at 20, 220 and 420 ms, and the last wait ends at 20 + 3 * 200 = 620 ms, all within one
    // tick.
    EXPECT_EQ(Device("board"), (Strings{"board start 3 10 1", "board stop 3 at 20", "board status 3",
                                 "board stop 3 at 220", "board status 3", "board stop 3 at 420",
                                 "board status 3"}));
    EXPECT_EQ(NowMs(), 620);
    // The speed-0 request stands, and the stopped axis needs nothing more.
    EXPECT_EQ(engine->requestCode.load(), RequestCodes::JogAxis3);
    Tick();
    Tick();
    // One start and three pairs of stop and status make seven entries. An eighth would mean that
    // the standing speed-0 request stopped the axis again.
    EXPECT_EQ(Device("board").size(), 7u);
}

// The polls come at the first tick more than 500 ms (temperature) and 1000 ms (idle axes)
// after the last one.
TEST_F(QuibCrimble, PollsByFamily)
{
    struct Case {
        int family;
        int subtype;
        int model;
        Strings idle;  // the calls of one idle check
    };
    // Family 0 model 0 expires all six axes, 4 to 6 first, while model 1 expires just 4 to 6. The
    // board has one call for all its axes, and a stage alone has no idle check.
    const Case cases[] = {
        {0, 1, 0,
         {"product expire 4", "product expire 5", "product expire 6", "product expire 1",
          "product expire 2", "product expire 3"}},
        {0, 2, 1, {"product expire 4", "product expire 5", "product expire 6"}},
        {1, 1, 1, {"board idle"}},
        {1, 2, 1, {"board idle"}},
        {2, 0, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family * 10 + c.subtype);
        Fresh();
        Install(c.family, c.subtype, c.model);
        std::vector<int64_t> temperatureAt;
        std::vector<int64_t> idleAt;
        Strings idleCalls;
        // 210 ticks cover 2100 ms, enough for four temperature polls and two idle checks.
        for (int i = 0; i < 210; ++i) {
            // What lies beyond this size after the tick was written by this tick, which lets the
            // loop give each entry the current time.
            const size_t before = Device().size();
            Tick();
            const Strings now = Device();
            for (size_t k = before; k < now.size(); ++k) {
                if (now[k] == "heater read shown") {
                    temperatureAt.push_back(NowMs());
                    continue;
                }
                // An idle check can make several calls in one tick; its time is recorded once.
                if (idleAt.empty() || idleAt.back() != NowMs()) {
                    idleAt.push_back(NowMs());
                }
                // True from the first idle check until the second one adds its time, so idleCalls
                // holds the calls of exactly one check.
                if (idleAt.size() == 1) {
                    idleCalls.push_back(now[k]);
                }
            }
        }
        // On a 10 ms grid the first tick more than 500 ms after 0 is 510, and the next count
        // starts from there: 510 + 510 = 1020. In the same way the idle checks fall at 1010 and
        // 2020.
        EXPECT_EQ(temperatureAt, (std::vector<int64_t>{510, 1020, 1530, 2040}));
        EXPECT_EQ(idleCalls, c.idle);
        const std::vector<int64_t> idleTimes =
            c.idle.empty() ? std::vector<int64_t>{} : std::vector<int64_t>{1010, 2020};
        EXPECT_EQ(idleAt, idleTimes);
    }
}

TEST_F(QuibCrimble, PauseSkipsThePolls)
{
    Install(1, 1);
    engine->requestCode = RequestCodes::Pause;
    // 1200 ms is beyond the first temperature poll at 510 and the first idle check at 1010, so
    // both had their chance to appear.
    for (int i = 0; i < 120; ++i) {
        Tick();
    }
    EXPECT_TRUE(Device().empty());  // the heater notes here too
}

TEST_F(QuibCrimble, HatStepsTheGainBySpeedFlags)
{
    camera = &static_cast<test::GrabClockCamera&>(*engine->cameras.emplace(
        1, std::make_unique<test::GrabClockCamera>()).first->second);
    Install(1, 1);
    struct Case {
        uint16_t hat;
        bool fine;
        bool coarse;
    };
    // 9000 and 27000 step the gain up and down, 0 and 18000 the shutter. The size is 1 without a
    // flag, 0.1 with the fine flag and 10 with the coarse one. 0xFFFF and the in-between 4500 must
    // do nothing, which is why seven cases leave just five steps.
    for (const Case& c : {Case{9000, false, false}, Case{27000, true, false},
                          Case{9000, false, true}, Case{0, false, false},
                          Case{18000, true, false}, Case{0xFFFF, false, false},
                          Case{4500, false, false}}) {
        worker->hatDirection1 = c.hat;
        worker->fineSpeed = c.fine;
        worker->coarseSpeed = c.coarse;
        worker->OnHat();
    }
    EXPECT_EQ(camera->gainSteps, (std::vector<double>{1.0, -0.1, 10.0}));
    EXPECT_EQ(camera->shutterSteps, (std::vector<double>{1.0, -0.1}));
}

// --- Snap Images ---

class QuibCrimbleSnap : public QuibCrimble {
protected:
    QuibCrimbleSnap()
    {
        // Must be set before QApplication is built, because Qt picks its platform plugin then. The
        // last argument 0 keeps a platform that the environment already names.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app = std::make_unique<QApplication>(argc, argv);
        camera = &static_cast<test::GrabClockCamera&>(*engine->cameras.emplace(
            1, std::make_unique<test::GrabClockCamera>()).first->second);
        // Stands in for the dialog. It first records what the worker proposes, then replaces it
        // with the next scripted answer. When the script is used up it returns false, the same as
        // Cancel, so an unexpected dialog cannot take an image.
        previous = InstallSnapImagesDialog([this](SnapImagesChoice& choice) {
            shown.push_back(choice);
            if (answers.empty()) {
                return false;
            }
            // Copied, since the erase on the next line would leave a reference pointing at the
            // wrong element.
            const SnapImagesChoice answer = answers.front();
            answers.erase(answers.begin());
            if (answer.stem.empty()) {
                return false;  // Cancel
            }
            choice = answer;
            return true;
        });
        folder = profiles.Dir().Path().string();
    }
    ~QuibCrimbleSnap() override
    {
        // The installed function captures this fixture, so the former one goes back first. The
        // worker and the engine are then destroyed while the QApplication still exists. The base
        // destructor resets the same two pointers again, which has no effect on null.
        InstallSnapImagesDialog(previous);
        worker.reset();
        engine.reset();
        app.reset();
    }
    void Snap()
    {
        engine->requestCode = RequestCodes::SnapImages;
        Tick();
    }

    // QApplication keeps a reference to argc and uses argv for its whole life, so these are
    // members declared before app and not locals of the constructor.
    int argc = 1;
    char name[16] = "test_engines";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
    SnapImagesDialogFunction previous;
    std::vector<SnapImagesChoice> shown;
    std::vector<SnapImagesChoice> answers;  // an empty stem answers Cancel
    std::string folder;
};

TEST_F(QuibCrimbleSnap, ASeriesNumbersItsImagesBeepsAndKeepsTheInterval)
{
    Install(1, 1);
    // The number in the second answer equals what the worker should propose by itself; the
    // proposal is checked through shown, which is recorded before the answer overwrites it.
    answers = {{folder, "Setup", 1}, {folder, "Setup", 2}};
    Snap();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].folder, "");
    EXPECT_EQ(shown[0].stem, "Setup");
    EXPECT_EQ(shown[0].number, 1u);
    Snap();
    ASSERT_EQ(shown.size(), 2u);
    // The second dialog offers the folder chosen in the first one and the number raised by one.
    EXPECT_EQ(shown[1].folder, folder);
    EXPECT_EQ(shown[1].number, 2u);
    EXPECT_EQ(worker->nextImageNumber, 3u);
    EXPECT_EQ(engine->requestCode.load(), 0);

    EXPECT_TRUE(std::filesystem::exists(folder + "/Setup.001.jpg"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/Setup.002.jpg"));
    // One beep per image taken.
    ASSERT_EQ(prompts.BeepCount(), 2);
    EXPECT_EQ(prompts.Beeps()[0].frequencyHz, 1000);
    EXPECT_EQ(prompts.Beeps()[0].durationMs, 200);
    // The first grab at 10 ms; its interval ends at 1010, the next tick at 1020.
    EXPECT_EQ(camera->grabTimes, (std::vector<int64_t>{10, 1020}));
}

TEST_F(QuibCrimbleSnap, NumbersKeepAtLeastThreeDigits)
{
    // The number is padded with zeros to three digits and never cut: 12 becomes 012 and 1000 stays
    // 1000. 4294967295 is the largest 32-bit unsigned value and would come out negative if
    // formatted as signed. The name has no image extension yet; the saved file ends in ".jpg".
    EXPECT_EQ(SnapImageName("/d", "Setup", 1), "/d/Setup.001");
    EXPECT_EQ(SnapImageName("/d", "Setup", 12), "/d/Setup.012");
    EXPECT_EQ(SnapImageName("/d", "Setup", 1000), "/d/Setup.1000");
    EXPECT_EQ(SnapImageName("/d", "S", 4294967295u), "/d/S.4294967295");

    Install(1, 1);
    answers = {{folder, "Lamina", 12}};
    Snap();
    EXPECT_TRUE(std::filesystem::exists(folder + "/Lamina.012.jpg"));
    // The series continues from the number the user typed: 12 is used, 13 comes next.
    EXPECT_EQ(worker->nextImageNumber, 13u);
}

TEST_F(QuibCrimbleSnap, CancelLeavesFolderStemAndNumberUnchanged)
{
    Install(1, 1);
    // The second answer has an empty stem and so acts as Cancel. Its number 0 must not reach the
    // worker.
    answers = {{folder, "Lamina", 7}, {folder, "", 0}};
    Snap();
    Snap();
    EXPECT_EQ(worker->snapFolder, folder);
    EXPECT_EQ(worker->nameStem, "Lamina");
    EXPECT_EQ(worker->nextImageNumber, 8u);
    // The one beep and the one grab belong to the first snap. The cancelled request takes no image
    // but still clears the request word.
    EXPECT_EQ(prompts.BeepCount(), 1);
    EXPECT_EQ(camera->grabTimes.size(), 1u);
    EXPECT_EQ(engine->requestCode.load(), 0);
}

TEST_F(QuibCrimble, WithoutAWindowSideASnapIsCancelledWithOneLogLine)
{
    camera = &static_cast<test::GrabClockCamera&>(*engine->cameras.emplace(
        1, std::make_unique<test::GrabClockCamera>()).first->second);
    int calls = 0;
    // This fixture builds no QApplication. The function would accept the choice if it were called,
    // so a count of 0 shows that the worker gives up before it asks.
    const SnapImagesDialogFunction previous = InstallSnapImagesDialog([&](SnapImagesChoice&) {
        ++calls;
        return true;
    });
    Install(1, 1);
    engine->requestCode = RequestCodes::SnapImages;
    Tick();
    // Put back before the checks, because the lambda refers to the local counter and must not stay
    // installed once the test returns.
    InstallSnapImagesDialog(previous);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(log.Text(), "Snap Images needs the window side: no image taken\n");
    EXPECT_TRUE(camera->grabTimes.empty());
    EXPECT_EQ(prompts.BeepCount(), 0);
    EXPECT_EQ(engine->requestCode.load(), 0);
}

// --- Piezo calibration ---

class QuibCrimbleCalibration : public QuibCrimble {
protected:
    // The sensors follow the stage: Z sees 90 % of each move, X the same in the opposite sense.
    void FollowStage()
    {
        // The lambdas look up the stage at each read and so follow a stage that Fresh has
        // replaced. The sensor pointers are set in the engine, however, so this method must be
        // called again for each new engine. The minus sign of X checks that a reversed sensor
        // still gives positive step sizes.
        sensorZ.value = [this] { return 0.9 * devices->stage.position[3]; };
        sensorX.value = [this] { return -0.9 * devices->stage.position[1]; };
        engine->contactSensorZ = &sensorZ;
        engine->contactSensorX = &sensorX;
    }

    test::FunctionSensor sensorZ;
    test::FunctionSensor sensorX;
};

TEST_F(QuibCrimbleCalibration, StepSizesFollowWhatTheSensorSaw)
{
    Install(2, 0);
    FollowStage();
    // A copy, because the calibration overwrites the stage's tables and the expected values are
    // worked out from the old ones.
    const PiezoTables old = devices->stage.tables;
    engine->CalibratePiezo();

    std::string expected = "\nCalibrating Piezo Up/Down\n";
    for (size_t j = 0; j < 4; ++j) {
        // The new size is the old one times the share of the move the sensor saw: 900 um of 1000
        // um turns 0.350 into 0.315.
        expected += FormatC("U StepSize = %.3f   (Previous %.3f)\n", 0.9 * old.up[j], old.up[j]);
        expected +=
            FormatC("D StepSize = %.3f   (Previous %.3f)\n", 0.9 * old.down[j], old.down[j]);
    }
    expected += "\nCalibrating Piezo X\n";
    for (size_t j = 0; j < 4; ++j) {
        expected +=
            FormatC("L StepSize = %.3f   (Previous %.3f)\n", 0.9 * old.left[j], old.left[j]);
        expected +=
            FormatC("R StepSize = %.3f   (Previous %.3f)\n", 0.9 * old.right[j], old.right[j]);
    }
    EXPECT_EQ(log.Text(), expected);
    for (size_t j = 0; j < 4; ++j) {
        EXPECT_DOUBLE_EQ(devices->stage.tables.up[j], 0.9 * old.up[j]);
        EXPECT_DOUBLE_EQ(devices->stage.tables.down[j], 0.9 * old.down[j]);
        EXPECT_DOUBLE_EQ(devices->stage.tables.left[j], 0.9 * old.left[j]);
        EXPECT_DOUBLE_EQ(devices->stage.tables.right[j], 0.9 * old.right[j]);
    }
    const Strings calls = Device();
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls[0], "piezo channel 3");
    EXPECT_EQ(calls[1], "piezo amplitude 50");
    EXPECT_EQ(calls[2], "piezo move 3 1000 0");
    const Strings moves = Device("piezo move");
    // On channel 3 the distance shrinks with the slot, 1000, 800, 600 and 400 um; on channel 1 it
    // stays at 1000 um and the slot is -1. Each move is followed by its opposite, so the stage
    // ends every pair where it began.
    EXPECT_EQ(moves, (Strings{"piezo move 3 1000 0", "piezo move 3 -1000 0", "piezo move 3 800 1",
                              "piezo move 3 -800 1", "piezo move 3 600 2", "piezo move 3 -600 2",
                              "piezo move 3 400 3", "piezo move 3 -400 3", "piezo move 1 1000 -1",
                              "piezo move 1 -1000 -1", "piezo move 1 1000 -1",
                              "piezo move 1 -1000 -1", "piezo move 1 1000 -1",
                              "piezo move 1 -1000 -1", "piezo move 1 1000 -1",
                              "piezo move 1 -1000 -1"}));
    EXPECT_EQ(Device("piezo x table"), (Strings{"piezo x table on"}));
    // The amplitude is set for each move, up before down: 50, 50, 44, 40. Index 3 is therefore the
    // down move of the second slot, and 44 there would mean the up table was used.
    EXPECT_EQ(Device("piezo amplitude")[3], "piezo amplitude 40");  // down of slot 1
}

TEST_F(QuibCrimbleCalibration, AMoveOfNothingStoresNothing)
{
    Install(2, 0);
    FollowStage();
    // Without an X sensor the X half is left out, so the log checks below concern Z alone.
    engine->contactSensorX = nullptr;
    // The stage reports 0 um although its position changes. The reported distance cannot serve as
    // a divisor, so the old size has to stay.
    devices->stage.moveFactor = 0.0;
    const PiezoTables old = devices->stage.tables;
    engine->CalibratePiezo();
    EXPECT_EQ(devices->stage.tables.up, old.up);
    EXPECT_EQ(devices->stage.tables.down, old.down);
    const std::string text = log.Text();
    EXPECT_NE(text.find("U StepSize unchanged: the stage moved 0 um   (Previous 0.350)\n"),
              std::string::npos)
        << text;
    // The form with "=" is logged for a newly stored size, so its absence covers all four slots in
    // both directions.
    EXPECT_EQ(text.find("StepSize ="), std::string::npos);
    EXPECT_EQ(text.find("Calibrating Piezo X"), std::string::npos);  // Z only
}

TEST_F(QuibCrimbleCalibration, ASensorStepThatGivesNoSizeKeepsTheOld)
{
    Install(2, 0);
    engine->contactSensorZ = &sensorZ;  // dead: reads 0 always
    const PiezoTables old = devices->stage.tables;
    engine->CalibratePiezo();
    EXPECT_EQ(devices->stage.tables.up, old.up);
    // The sensor saw 0 of 1000 um, and 0.35 * 0 / 1000 = 0 is no usable step size. The line occurs
    // once because 0.350 is the old value of the first up slot alone.
    EXPECT_EQ(log.Count("U StepSize unchanged: the sensor saw 0.000 um of 1000.000 um, giving "
                        "0.000   (Previous 0.350)\n"),
              1);
}

// The gain of each direction is the commanded speed over the measured one, scaled in every one
// of the five passes and logged in the fifth.
TEST_F(QuibCrimbleCalibration, ProductControllerScalesEachDirectionsGain)
{
    // This set-up has a product controller and a stage, yet the expected journal holds product
    // entries only: the controller is the one calibrated.
    Install(0, 2);
    double position = 0.0;
    int64_t since = 0;
    int sign = 0;
    // The simulated axis moves at 80 um per second in the direction of sign, starting from
    // position at the time since. Commanded at 100 but measured at 80, the gain factor is 100 / 80
    // = 1.25.
    auto now = [&] { return position + sign * 80.0 * static_cast<double>(NowMs() - since) / 1000.0; };
    devices->product.onJog = [&](int, uint8_t direction) {
        // The position must be brought up to date before since and sign change; the other way
        // round, the travel of the motion so far would be lost.
        position = now();
        since = NowMs();
        sign = direction == 1 ? 1 : -1;
    };
    devices->product.onStop = [&](int) {
        position = now();
        // With sign 0 the elapsed time no longer counts, so the axis stays put although since
        // keeps its old value.
        sign = 0;
    };
    sensorZ.value = now;
    engine->contactSensorZ = &sensorZ;
    engine->CalibratePiezo();

    EXPECT_EQ(log.Text(), "\nCalibrating Piezo Up/Down\n\tUp Factor = 1.250\n\tDown Factor = 1.250\n");
    // One pass is seven calls, up before down, and the axis is stopped before its gain is scaled.
    // Five passes give 35 entries, while the factors are logged once.
    Strings pass = {"product jog at 3 1 100", "product stop 3", "product scale 3 1 1.2500",
                    "product jog at 3 0 100", "product stop 3", "product scale 3 0 1.2500",
                    "product eeprom 3"};
    Strings expected;
    for (int i = 0; i < 5; ++i) {
        expected.insert(expected.end(), pass.begin(), pass.end());
    }
    EXPECT_EQ(Device(), expected);
}

TEST_F(QuibCrimbleCalibration, ADeadSensorEndsAtTheTimeLimitWithTheAxisStopped)
{
    Install(0, 2);
    engine->contactSensorZ = &sensorZ;  // never changes
    // Shortens the wait to 2 s per direction. The worker reads this limit from the profile, so it
    // has to be written before the calibration starts.
    AppProfile().WriteInt("Tessivane", "PiezoCalibrationTimeoutMs", 2000);
    const int64_t start = NowMs();
    engine->CalibratePiezo();
    // Five passes of two directions make ten waits, each of which must last the full 2000 ms and
    // may run over by less than 100 ms on average.
    EXPECT_GE(NowMs() - start, 10 * 2000);
    EXPECT_LT(NowMs() - start, 10 * 2100);
    // Without a measured speed there is no factor, so no gain is scaled. Each of the ten jogs is
    // still stopped, and the EEPROM flag is still set once per pass.
    EXPECT_TRUE(Device("product scale").empty());
    EXPECT_EQ(Device("product stop").size(), 10u);
    EXPECT_EQ(Device("product eeprom").size(), 5u);
    EXPECT_EQ(log.Count("\tUp Factor unchanged: channel 3 (Up) saw no change of 500 um within "
                        "2000 ms; jog stopped\n"),
              5);
    EXPECT_EQ(log.Count("\tDown Factor unchanged: channel 3 (Down) saw no change of 500 um "
                        "within 2000 ms; jog stopped\n"),
              5);
    const Strings calls = Device();
    EXPECT_EQ(calls[0], "product jog at 3 1 100");
    EXPECT_EQ(calls[1], "product stop 3");
}

TEST_F(QuibCrimbleCalibration, ClosingTheTestEndsAWaitingPassWithTheAxisStopped)
{
    Install(0, 2);
    sensorZ.value = [this] {
        // Asks for the shutdown from inside the wait, at the 100th read. The equality makes it
        // fire once, and the axis is jogging at that moment.
        if (sensorZ.reads == 100) {
            engine->runtime.RequestShutdown();
        }
        return 0.0;
    };
    engine->contactSensorZ = &sensorZ;
    engine->contactSensorX = &sensorX;
    engine->CalibratePiezo();
    // The jog under way is stopped and then nothing more follows: no scaling, no down direction,
    // no EEPROM flag and no further pass. The log keeps its heading but gets no factor line.
    EXPECT_EQ(Device(), (Strings{"product jog at 3 1 100", "product stop 3"}));
    EXPECT_EQ(log.Text(), "\nCalibrating Piezo Up/Down\n");
}

TEST_F(QuibCrimbleCalibration, BoardAloneOrNoSensorDoesNothing)
{
    // The sensors are there, but family 1 with subtype 1 has neither a product controller nor a
    // stage to calibrate.
    Install(1, 1);
    FollowStage();
    engine->CalibratePiezo();
    EXPECT_EQ(log.Text(), "");
    EXPECT_TRUE(Device().empty());

    Fresh();
    log.Take();
    // The opposite case: a stage is present, but the new engine has no contact sensors because
    // FollowStage was not called for it.
    Install(2, 0);
    engine->CalibratePiezo();  // no Z sensor
    EXPECT_EQ(log.Text(), "");
    EXPECT_TRUE(Device().empty());
}

TEST_F(QuibCrimbleCalibration, RequestSixSavesTheHardwareFileOrUploadsTheBoardsTable)
{
    Install(2, 0);
    FollowStage();
    // With a stage and no board, request 6 writes its result to this file. It lies in the test's
    // own profile folder.
    engine->hardwarePath = profiles.Dir().Path().string() + "/hardware.ini";
    engine->requestCode = RequestCodes::PiezoCalibration;
    Tick();
    EXPECT_TRUE(std::filesystem::exists(engine->hardwarePath));
    EXPECT_EQ(engine->requestCode.load(), 0);
    EXPECT_TRUE(devices->board.uploaded.empty());

    // Brings a new board whose upload list is empty, so the single upload expected below belongs
    // to the second half.
    Fresh();
    Install(1, 2);
    FollowStage();
    engine->requestCode = RequestCodes::PiezoCalibration;
    Tick();
    ASSERT_EQ(devices->board.uploaded.size(), 1u);
    const TolvexPiezoCalibration& table = devices->board.uploaded[0];
    EXPECT_EQ(table.a, devices->stage.tables.up);
    EXPECT_EQ(table.b, devices->stage.tables.down);
    EXPECT_EQ(table.c, devices->stage.tables.left);
    EXPECT_EQ(table.d, devices->stage.tables.right);
    // Shows that the upload follows the calibration: the first up size sent is the new 0.315 and
    // not the old 0.35.
    EXPECT_DOUBLE_EQ(table.a[0], 0.9 * 0.35);
    EXPECT_EQ(engine->requestCode.load(), 0);
}

// Prepare makes the compression worker unless told otherwise; Execute ends its loop.
TEST_F(QuibCrimble, PrepareRunsTheCompressionWorker)
{
    // Wraps the real maker and asks for Execute before handing the worker over, so the loop that
    // Prepare runs ends by itself. Without that request Prepare would not return, since no other
    // thread is there to end it.
    engine->manualControlMaker = [this](CollectTessivaneCrimble& owner) {
        std::unique_ptr<CQuibControl> made = MakeCompressionManualControl(owner);
        EXPECT_NE(dynamic_cast<CQuibControlTessivaneCrimble*>(made.get()), nullptr);
        owner.RequestExecute();
        return made;
    };
    Install(1, 1);
    EXPECT_EQ(engine->Prepare(), 1);
    EXPECT_NE(dynamic_cast<CQuibControlTessivaneCrimble*>(engine->manualControl.get()), nullptr);
    // The execute request has been consumed, so it cannot end a later loop by mistake.
    EXPECT_EQ(engine->requestCode.load(), 0);

    // A new engine comes with a maker already set; the one installed above replaced it for this
    // test.
    const CollectTessivaneCrimble fresh;
    EXPECT_TRUE(static_cast<bool>(fresh.manualControlMaker));
}

}  // namespace
}  // namespace qm
