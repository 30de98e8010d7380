/*
 * These tests run a manual-control worker's loop on one thread while other threads post requests,
 * wait for pauses or destroy the worker. Requests travel through the engine's request word: a
 * setter writes a code, a later tick reads it and may clear it, and the waits look at the
 * runtime's loop and tick state. Latches, atomics and polling fix the moments that matter, and
 * short time-outs prove that a wait is still blocked. The last test leaves the engine out and
 * checks the token counting of ActivityGuard across threads.
 */
#include "engines/compression/CollectTessivaneCrimble.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "engines/shared/ActivityGuard.h"
#include "platform/ProfileStore.h"
#include "tests/engines/shared/DeadlineWait.h"
#include "tests/engines/compression/FakeRoles.h"
#include "tests/engines/manual/RequestTick.h"
#include "tests/engines/manual/ScriptedQuibControl.h"
#include "tests/engines/shared/EngineFixture.h"
#include "tests/engines/shared/RunThread.h"

namespace qm {
namespace {

using test::RequestTick;
using test::ScriptedQuibControl;

// The board controller moves the base: every setter posts.
class ManualControlThreads : public ::testing::Test {
protected:
    // Declared first, so it exists before the engine is built and goes away after it.
    test::ProfileFolder profiles;
    ManualControlThreads()
    {
        // Family 1 with subtype 1 meets the stricter condition of zoom and position read-back;
        // with family 0 or another subtype those two would post nothing.
        engine.motionDevice = &actuator;
        engine.hardwareFamily = 1;
        engine.motionSubtype = 1;
    }
    // Runs the worker's loop on a thread of its own.
    test::RunThread RunOnThread(CQuibControl& worker)
    {
        test::RunThread loop([&worker] { worker.Run(nullptr, nullptr); },
                             [&worker] { worker.RequestStop(); });
        // Without a running loop a position read-back returns false at once, so the tests must not
        // go on before the loop has started. EXPECT is used because ASSERT cannot leave a function
        // that returns a value.
        EXPECT_TRUE(test::WaitUntil([&] { return engine.runtime.LoopRunning(); }));
        return loop;
    }

    // Must stand before the engine, which keeps a pointer to it and is therefore destroyed first.
    test::FakeActuator actuator;
    CollectTessivaneCrimble engine;
};

TEST_F(ManualControlThreads, DestroyingAWorkerReturnsOnlyAfterItsLoopHasEnded)
{
    RequestTick tick(engine);
    tick.SetJogsCleared(true);
    auto worker = std::make_unique<ScriptedQuibControl>(&engine.runtime);
    worker->SetIdle(tick.Action());
    test::RunThread loop([&] { worker->Run(nullptr, nullptr); },
                         [&] {
                             // The test empties this pointer itself, so the stop callback may find
                             // nothing left to stop.
                             if (worker) {
                                 worker->RequestStop();
                             }
                         });

    // The window side hammers the setters meanwhile.
    std::atomic<bool> hammering{true};
    // Requests overwrite each other or are refused while a snap runs, so which codes get executed
    // differs from run to run.
    test::RunThread ui(
        [&] {
            int i = 0;
            while (hammering.load()) {
                engine.RequestJogAxis1((i & 1) != 0, i);
                engine.RequestZoomChange(i, i + 1);
                engine.RequestSnapImages();
                engine.RequestJogAxes3And6(true, 0);
                engine.RequestPause();
                engine.EndPause();
                ++i;
            }
        },
        [&] { hammering = false; });
    // Three executed codes also prove that the loop thread has finished reading the worker
    // pointer, which reset() is about to change.
    ASSERT_TRUE(test::WaitUntil([&] { return tick.Executed().size() >= 3; }));
    worker.reset();  // the worker's destructor stops and waits
    // The runtime belongs to the engine, so it can still be asked after the worker is gone.
    EXPECT_FALSE(engine.runtime.LoopRunning());
    EXPECT_FALSE(engine.runtime.TickRunning());
    hammering = false;
    ui.Join();
    loop.Join();
}

TEST_F(ManualControlThreads, StopAndWaitOnAWorkerWithoutALoopReturnsAtOnce)
{
    ScriptedQuibControl worker(&engine.runtime);
    // The destructor calls StopAndWait again at the end of the test, so a repeated call has to
    // return too.
    worker.StopAndWait();
    EXPECT_TRUE(worker.stopFlag.load());
    EXPECT_FALSE(worker.LoopRunning());
}

TEST_F(ManualControlThreads, ZoomRowsAreSeenWithTheirCode)
{
    std::atomic<bool> seen{false};
    // The reader starts before the post and may read in the middle of it. Once code 11 is visible
    // the rows must be 3 and 5, not the -1 they hold before a zoom. On a time-out ASSERT leaves
    // the lambda early and seen stays false.
    std::thread reader([&] {
        ASSERT_TRUE(test::WaitUntil([&] {
            const auto request = engine.ReadRequest();
            if (request.code != RequestCodes::ZoomChange) {
                return false;
            }
            EXPECT_EQ(request.fromRow, 3);
            EXPECT_EQ(request.toRow, 5);
            return true;
        }));
        seen = true;
    });
    engine.RequestZoomChange(3, 5);
    reader.join();
    EXPECT_TRUE(seen.load());
}

TEST_F(ManualControlThreads, PositionReadbackReturnsOnceTheWorkerSetsTheFlag)
{
    // The fake worker lets the first tick that sees code 10 pass and answers at the second.
    RequestTick tick(engine);
    std::atomic<int> seen{0};
    ScriptedQuibControl worker(&engine.runtime);
    worker.SetIdle([&](ScriptedQuibControl&) {
        if (engine.ReadRequest().code != RequestCodes::PositionReadback) {
            return;
        }
        if (++seen == 2) {
            actuator.ready = true;
            engine.ClearRequest(RequestCodes::PositionReadback);
        }
    });
    test::RunThread loop = RunOnThread(worker);
    // Set beforehand to show that the request clears the flag before it waits; a stale true would
    // end the wait with seen still below 2.
    actuator.ready = true;
    EXPECT_TRUE(engine.RequestPositionReadback());
    EXPECT_EQ(seen.load(), 2);
    EXPECT_EQ(engine.requestCode.load(), RequestCodes::None);
    worker.StopAndWait();
    loop.Join();
}

TEST_F(ManualControlThreads, PositionReadbackGivesUpAfterItsTimeOut)
{
    // Written after the fixture built the engine, so the value has to be read later than
    // construction. It replaces a wait of 10 s or more with 60 ms.
    ASSERT_TRUE(AppProfile().WriteInt("Tessivane", "PositionReadbackTimeoutMs", 60));
    ScriptedQuibControl worker(&engine.runtime);  // never answers
    test::RunThread loop = RunOnThread(worker);
    EXPECT_FALSE(engine.RequestPositionReadback());
    EXPECT_FALSE(actuator.ready.load());
    // Giving up does not withdraw the request: code 10 stands until something clears or replaces
    // it.
    EXPECT_EQ(engine.requestCode.load(), RequestCodes::PositionReadback);
    worker.StopAndWait();
    loop.Join();
}

TEST_F(ManualControlThreads, WaitForPauseWaitsForTheTickThatWasRunning)
{
    test::Latch release;
    std::atomic<bool> tickReturned{false};
    RequestTick tick(engine);
    tick.SetJogsCleared(true);
    // A tick held up by the device (a board jog stopping waits for the axis to stand).
    tick.OnCode(RequestCodes::JogAxis1, [&](const auto&) {
        EXPECT_TRUE(release.Wait());
        tickReturned = true;
    });
    ScriptedQuibControl worker(&engine.runtime);
    worker.SetIdle(tick.Action());
    // Posted before the loop starts, so the first tick takes the jog.
    engine.RequestJogAxis1(true, 0);
    test::RunThread loop = RunOnThread(worker);
    // The code is recorded before its hook runs, so from here the tick cannot finish until release
    // opens.
    ASSERT_TRUE(test::WaitUntil([&] { return engine.runtime.TickRunning() &&
                                             !tick.Executed().empty(); }));

    // A jog is not a long request, so the pause is accepted and 16 replaces the jog's code.
    EXPECT_TRUE(engine.RequestPause());
    EXPECT_FALSE(engine.WaitForPause(30));  // the jog's tick still runs
    auto paused = std::async(std::launch::async, [&] {
        const bool ok = engine.WaitForPause(10000);
        // tickReturned is read after the wait, so a wait that ended before the hook did would give
        // false.
        return ok && tickReturned.load();
    });
    release.Open();
    EXPECT_TRUE(paused.get());
    // The jog's clear found 16 and left it; later ticks do nothing.
    EXPECT_EQ(engine.requestCode.load(), RequestCodes::Pause);
    const int ticks = worker.TicksDone();
    // Three further ticks read 16; had one of them executed anything, the list below would hold
    // more than the single jog.
    ASSERT_TRUE(worker.WaitForTicks(ticks + 3));
    EXPECT_EQ(tick.ExecutedCodes(), std::vector<int>{RequestCodes::JogAxis1});

    worker.StopAndWait();
    loop.Join();
    EXPECT_TRUE(engine.WaitForPause(0));  // no loop: nothing to wait for
}

TEST(ActivityGuardThreads, WaitIdleReturnsOnceOtherThreadsHaveLeft)
{
    ActivityGuard guard;
    ActivityGuard::Token own = guard.Enter();
    guard.WaitIdle();  // the caller's own token does not count

    test::Latch entered;
    test::Latch leave;
    std::atomic<bool> left{false};
    test::RunThread inside(
        [&] {
            ActivityGuard::Token token = guard.Enter();
            // A second token on the same thread counts separately: own, token and nested make the
            // 3 checked below.
            ActivityGuard::Token nested = guard.Enter();
            entered.Open();
            EXPECT_TRUE(leave.Wait());
            // Set while both tokens are still held, so a waiter released by their end is sure to
            // see true.
            left = true;
        },
        [&] { leave.Open(); });
    ASSERT_TRUE(entered.Wait());
    EXPECT_EQ(guard.HeldCount(), 3);
    // Closing refuses new entries but leaves the tokens already held in the count.
    guard.Close();
    EXPECT_FALSE(guard.Enter());
    // WaitIdle leaves out only the calling thread's tokens, so this one would block the waiter for
    // good.
    own.Release();  // the waiter below runs on a thread of its own
    auto idle = std::async(std::launch::async, [&] {
        guard.WaitIdle();
        return left.load();
    });
    EXPECT_EQ(idle.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    leave.Open();
    EXPECT_TRUE(idle.get());
    inside.Join();
    EXPECT_EQ(guard.HeldCount(), 0);
}

}  // namespace
}  // namespace qm
