#include "engines/compression/CollectTessivaneCrimble.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engines/manual/LongRequest.h"
#include "platform/ProcessClock.h"
#include "tests/engines/shared/EngineFixture.h"
#include "tests/engines/compression/FakeRoles.h"
#include "tests/engines/shared/LockedLogCapture.h"
#include "tests/engines/manual/RequestTick.h"
#include "tests/engines/manual/ScriptedQuibControl.h"

namespace qm {
namespace {

using test::RequestTick;
using test::ScriptedQuibControl;
using Request = CollectTessivaneCrimble::ManualRequest;

class ManualControlLoop : public ::testing::Test {
protected:
    test::ProfileFolder profiles;
    ManualControlLoop() { engine.motionDevice = &actuator; }

    FakeClock clock;
    ScopedClockOverride useClock{clock};
    test::FakeActuator actuator;
    CollectTessivaneCrimble engine;
    RequestTick tick{engine};
    ScriptedQuibControl worker{&engine.runtime};
};

TEST_F(ManualControlLoop, TicksEveryTenMillisecondsUntilATickSetsTheStopFlag)
{
    worker.Then(nullptr).Then(nullptr).Then(ScriptedQuibControl::Stop());
    worker.SetIdle([](ScriptedQuibControl&) { ADD_FAILURE() << "ticked after the stop"; });
    worker.hatDirection1 = 9000;
    worker.fineSpeed = true;
    worker.Run(nullptr, nullptr);
    EXPECT_EQ(worker.TickTimes(), (std::vector<int64_t>{10, 20, 30}));
    EXPECT_EQ(worker.StopCount(), 1);
    EXPECT_FALSE(worker.LoopRunning());
    EXPECT_EQ(worker.hatDirection1.load(), CQuibControl::kHatCentred);
    EXPECT_FALSE(worker.fineSpeed.load());
}

TEST_F(ManualControlLoop, StopFlagKeptByResetStateEndsTheLoopAfterOneTick)
{
    worker.stopFlag = true;
    worker.Run(nullptr, nullptr);
    EXPECT_EQ(worker.TicksDone(), 1);
    EXPECT_EQ(worker.StopCount(), 1);
    EXPECT_TRUE(worker.stopFlag.load());
}

// The document's loop after a run: Execute left the stop flag set; cleared, the loop serves
// jogs again until the next Execute, or until the engine shuts down.
TEST_F(ManualControlLoop, AfterClearStopFlagTheLoopServesJogsUntilExecuteOrShutdown)
{
    worker.SetIdle(tick.Action());

    engine.RequestExecute();
    worker.Run(nullptr, nullptr);
    EXPECT_EQ(tick.ExecutedCodes(), std::vector<int>{RequestCodes::Execute});
    ASSERT_TRUE(worker.stopFlag.load());

    worker.ClearStopFlag();
    worker.Then([&](ScriptedQuibControl&) { engine.RequestJogAxis2(true, 7); });
    worker.Then(tick.Action()).Then(tick.Action());
    worker.Then([&](ScriptedQuibControl&) { engine.RequestExecute(); });
    worker.Run(nullptr, nullptr);
    const auto executed = tick.Executed();
    ASSERT_EQ(executed.size(), 4u);
    EXPECT_EQ(executed[1].code, RequestCodes::JogAxis2);
    EXPECT_EQ(executed[1].speed, 7);
    EXPECT_TRUE(executed[1].direction);
    EXPECT_EQ(executed[2].code, RequestCodes::JogAxis2);
    EXPECT_EQ(executed[3].code, RequestCodes::Execute);
    EXPECT_EQ(worker.TicksDone(), 1 + 5);
    EXPECT_EQ(engine.requestCode.load(), RequestCodes::None);

    // A shutdown ends the loop even with the stop flag cleared, and no loop ticks after it.
    worker.ClearStopFlag();
    worker.Then([&](ScriptedQuibControl&) { engine.runtime.RequestShutdown(); });
    worker.Run(nullptr, nullptr);
    EXPECT_EQ(worker.TicksDone(), 7);
    worker.ClearStopFlag();
    worker.Run(nullptr, nullptr);
    EXPECT_EQ(worker.TicksDone(), 7);
}

class RequestSetters : public ::testing::Test {
protected:
    test::ProfileFolder profiles;
    FakeClock clock;
    ScopedClockOverride useClock{clock};
};

struct SetterCase {
    std::string name;
    std::function<void(CollectTessivaneCrimble&)> post;
    int code;
    bool jog;         // stores speed 9 and direction true
    bool boardOnly;   // needs subtype 1 outside family 0
};

struct Installation {
    bool motion;
    int family;
    int subtype;
};

// Every setter against every installation kind; the read-back runs inside a tick, so a loop
// is running and its wait ends at the (virtual) time-out.
TEST_F(RequestSetters, PostTheirCodeOnlyWhenTheirConditionHolds)
{
    const std::vector<SetterCase> setters = {
        {"JogAxis1", [](auto& e) { e.RequestJogAxis1(true, 9); }, 1, true, false},
        {"JogAxis2", [](auto& e) { e.RequestJogAxis2(true, 9); }, 2, true, false},
        {"JogAxis3", [](auto& e) { e.RequestJogAxis3(true, 9); }, 3, true, false},
        {"Execute", [](auto& e) { e.RequestExecute(); }, 4, false, false},
        {"SnapImages", [](auto& e) { e.RequestSnapImages(); }, 5, false, false},
        {"PiezoCalibration", [](auto& e) { e.RequestPiezoCalibration(); }, 6, false, false},
        {"JogAxis4", [](auto& e) { e.RequestJogAxis4(true, 9); }, 7, true, false},
        {"JogAxis5", [](auto& e) { e.RequestJogAxis5(true, 9); }, 8, true, false},
        {"JogAxis6", [](auto& e) { e.RequestJogAxis6(true, 9); }, 9, true, false},
        {"PositionReadback", [](auto& e) { EXPECT_FALSE(e.RequestPositionReadback()); }, 10,
         false, true},
        {"ZoomChange", [](auto& e) { e.RequestZoomChange(3, 5); }, 11, false, true},
        {"ResetActuators", [](auto& e) { e.RequestResetActuators(); }, 12, false, true},
        {"JogAxes1And4", [](auto& e) { e.RequestJogAxes1And4(true, 9); }, 13, true, false},
        {"JogAxes2And5", [](auto& e) { e.RequestJogAxes2And5(true, 9); }, 14, true, false},
        {"JogAxes3And6", [](auto& e) { e.RequestJogAxes3And6(true, 9); }, 15, true, false},
    };
    const std::vector<Installation> installations = {
        {false, 1, 1}, {true, 1, 1}, {true, 1, 0}, {true, 1, 2},
        {true, 0, 1},  {true, 0, 2}, {true, 2, 0},
    };
    for (const SetterCase& setter : setters) {
        for (const Installation& inst : installations) {
            SCOPED_TRACE(setter.name + " motion " + std::to_string(inst.motion) + " family " +
                         std::to_string(inst.family) + " subtype " +
                         std::to_string(inst.subtype));
            CollectTessivaneCrimble engine;
            test::FakeActuator actuator;
            engine.motionDevice = inst.motion ? &actuator : nullptr;
            engine.hardwareFamily = inst.family;
            engine.motionSubtype = inst.subtype;
            const bool posts =
                inst.motion && (!setter.boardOnly || (inst.subtype == 1 && inst.family != 0));

            ScriptedQuibControl worker(&engine.runtime);
            int64_t spent = 0;
            worker.Then([&](ScriptedQuibControl& self) {
                const int64_t start = NowMs();
                setter.post(engine);
                spent = NowMs() - start;
                self.stopFlag = true;
            });
            worker.Run(nullptr, nullptr);

            const Request request = engine.ReadRequest();
            EXPECT_EQ(request.code, posts ? setter.code : 0);
            const bool jogStored = posts && setter.jog;
            EXPECT_EQ(request.speed, jogStored ? 9 : 0);
            EXPECT_EQ(request.direction, jogStored);
            const bool rowsStored = posts && setter.code == RequestCodes::ZoomChange;
            EXPECT_EQ(request.fromRow, rowsStored ? 3 : -1);
            EXPECT_EQ(request.toRow, rowsStored ? 5 : -1);
            if (setter.code == RequestCodes::PositionReadback) {
                // Posted: the flag was cleared and nothing set it again for 10 s; otherwise
                // the read-back returned at once and touched no flag.
                EXPECT_EQ(actuator.ready.load(), !posts);
                if (posts) {
                    EXPECT_GE(spent, 10000);
                } else {
                    EXPECT_EQ(spent, 0);
                }
            }
        }
    }
}

TEST_F(ManualControlLoop, PositionReadbackWithoutALoopReturnsFalseAtOnce)
{
    engine.hardwareFamily = 1;
    engine.motionSubtype = 1;
    EXPECT_FALSE(engine.RequestPositionReadback());
    EXPECT_TRUE(actuator.ready.load());
    EXPECT_EQ(engine.requestCode.load(), 0);
    EXPECT_EQ(NowMs(), 0);
}

TEST_F(ManualControlLoop, ExecutePostedOverAPauseReplacesItAndRunsAtTheNextTick)
{
    worker.SetIdle(tick.Action());
    engine.RequestPause();
    worker.Then(tick.Action()).Then(tick.Action());
    worker.Then([&](ScriptedQuibControl& self) {
        engine.RequestExecute();
        tick.Action()(self);
    });
    worker.Run(nullptr, nullptr);
    EXPECT_EQ(tick.ExecutedCodes(), std::vector<int>{RequestCodes::Execute});
    EXPECT_EQ(worker.TicksDone(), 3);

    // The end of a pause clears only the pause.
    engine.RequestPause();
    engine.EndPause();
    EXPECT_EQ(engine.requestCode.load(), 0);
    engine.RequestPause();
    engine.RequestSnapImages();
    engine.EndPause();
    EXPECT_EQ(engine.requestCode.load(), RequestCodes::SnapImages);
}

// A long request is the worker's until it is done: what the window side asks meanwhile is
// refused and written nowhere, so nothing runs after it that the operator did not see taken.
TEST_F(ManualControlLoop, RequestsPostedDuringALongExecutionAreRefused)
{
    tick.SetJogsCleared(true);
    std::vector<bool> posted;
    tick.OnCode(RequestCodes::SnapImages, [&](const Request&) {
        SleepMs(250);
        // The window side, meanwhile: each writer of the word.
        posted = {engine.RequestJogAxis1(false, 3), engine.RequestExecute(),
                  engine.RequestPause(),           engine.RequestPiezoCalibration(),
                  engine.RequestSnapImages(),      engine.RequestZoomChange(2, 4),
                  engine.RequestResetActuators()};
        EXPECT_EQ(engine.LongRequest(), RequestCodes::SnapImages);
        SleepMs(250);
    });
    engine.hardwareFamily = 1;
    engine.motionSubtype = 1;
    EXPECT_TRUE(engine.RequestSnapImages());
    worker.Then(tick.Action()).Then(tick.Action()).Then(tick.Action());
    worker.Then(ScriptedQuibControl::Stop());
    worker.Run(nullptr, nullptr);
    EXPECT_EQ(posted, std::vector<bool>(7, false));
    EXPECT_EQ(tick.ExecutedCodes(), std::vector<int>{RequestCodes::SnapImages});
    EXPECT_EQ(engine.requestCode.load(), 0);
    EXPECT_EQ(engine.LongRequest(), 0);
    // Neither a jog's speed nor a zoom's rows were written for the refused requests.
    const Request left = engine.ReadRequest();
    EXPECT_EQ(left.speed, 0);
    EXPECT_EQ(left.fromRow, -1);
    // Done: the next request is taken.
    EXPECT_TRUE(engine.RequestExecute());
}

// A snap asked for while a piezo calibration waits or runs is refused in the log, never lost
// without a word; once the calibration is over a snap is posted again.
TEST_F(ManualControlLoop, SnapDuringPiezoCalibrationIsRefusedInTheLog)
{
    test::LockedLogCapture log;
    tick.OnCode(RequestCodes::PiezoCalibration, [&](const Request&) {
        engine.RequestSnapImages();  // the window side, while the calibration runs
    });
    engine.RequestPiezoCalibration();
    engine.RequestSnapImages();  // before the worker took the calibration
    worker.Then(tick.Action()).Then(tick.Action()).Then(ScriptedQuibControl::Stop());
    worker.Run(nullptr, nullptr);
    EXPECT_EQ(tick.ExecutedCodes(), std::vector<int>{RequestCodes::PiezoCalibration});
    EXPECT_EQ(log.Count(CollectTessivaneCrimble::kSnapRefusedText), 2);
    EXPECT_EQ(engine.requestCode.load(), 0);

    // The worker's mark alone, with the word cleared already (the end of the calibration's
    // tick): still refused.
    {
        const LongRequestScope held(&engine.runtime, RequestCodes::PiezoCalibration);
        EXPECT_FALSE(engine.RequestSnapImages());
        EXPECT_EQ(engine.requestCode.load(), 0);
        EXPECT_EQ(log.Count(CollectTessivaneCrimble::kSnapRefusedText), 3);
    }
    EXPECT_TRUE(engine.RequestSnapImages());
    EXPECT_EQ(engine.requestCode.load(), RequestCodes::SnapImages);
    EXPECT_EQ(log.Count(CollectTessivaneCrimble::kSnapRefusedText), 3);
}

TEST_F(ManualControlLoop, ASecondRequestBeforeTheTickReplacesTheFirst)
{
    worker.SetIdle(tick.Action());
    engine.RequestJogAxis1(true, 2);
    engine.RequestExecute();
    worker.Run(nullptr, nullptr);
    EXPECT_EQ(tick.ExecutedCodes(), std::vector<int>{RequestCodes::Execute});
}

TEST_F(ManualControlLoop, AJogLeftStandingRunsAgainAtEveryTick)
{
    engine.RequestJogAxes2And5(false, 5);
    worker.Then(tick.Action()).Then(tick.Action()).Then(tick.Action());
    worker.Then([&](ScriptedQuibControl& self) {
        engine.RequestJogAxes2And5(false, 0);  // the stop keeps standing too
        tick.Action()(self);
    });
    worker.Then(tick.Action()).Then(ScriptedQuibControl::Stop());
    worker.Run(nullptr, nullptr);
    const auto executed = tick.Executed();
    ASSERT_EQ(executed.size(), 5u);
    for (size_t i = 0; i < executed.size(); ++i) {
        EXPECT_EQ(executed[i].code, RequestCodes::JogAxes2And5);
        EXPECT_EQ(executed[i].speed, i < 3 ? 5 : 0);
    }
    EXPECT_EQ(engine.requestCode.load(), RequestCodes::JogAxes2And5);
}

}  // namespace
}  // namespace qm
