/*
 * Checks three things the engines build on: a worker slot that owns one thread at a time, timers
 * that a test can tick by hand, and a call that carries a function over to the GUI thread. Each
 * result is read only after a join, a scope end or a bounded event loop, so passing does not
 * depend on a fixed sleep. The GUI case makes its own QApplication and requires that none exists
 * before it, so no earlier case in the same process may leave one alive.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "engines/shared/EngineRuntime.h"
#include "engines/shared/EngineTimer.h"
#include "engines/shared/WorkerSlot.h"

namespace qm {
namespace {

TEST(WorkerSlot, AnInjectedStartFailureReturnsFalseAndRunsNothing)
{
    std::atomic<int> runs{0};
    WorkerSlot slot;
    // The count of 1 is used up by the first Start, so the second Start on the same slot succeeds
    // and runs ends at 1, not 2.
    WorkerSlot::FailNextStarts(1);
    EXPECT_FALSE(slot.Start([&] { ++runs; }));
    EXPECT_FALSE(slot.Joinable());
    EXPECT_TRUE(slot.Start([&] { ++runs; }));
    slot.Join();
    EXPECT_EQ(runs.load(), 1);
}

TEST(WorkerSlot, AReusedSlotJoinsThePreviousThreadFirst)
{
    // Both flags are declared outside the slot's scope because the threads write to them until the
    // slot has joined.
    std::atomic<bool> firstDone{false};
    std::atomic<bool> secondSawFirstDone{false};
    {
        WorkerSlot slot;
        ASSERT_TRUE(slot.Start([&] {
            // Long enough that a start without a join would overtake it.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
            while (std::chrono::steady_clock::now() < until) {
                std::this_thread::yield();
            }
            firstDone = true;
        }));
        // The order is sampled inside the second thread. Checking firstDone after the scope would
        // not show whether the second body waited for the first.
        ASSERT_TRUE(slot.Start([&] { secondSawFirstDone = firstDone.load(); }));
        // Leaving the scope joins the second thread (no terminate).
    }
    EXPECT_TRUE(secondSawFirstDone.load());
}

class CountingCallback : public CMultimediaTimerCallback {
public:
    // Counts before comparing: with stopAt 3 the answers are true (1 < 3), true (2 < 3), then
    // false (3 < 3), so the tick that stops the timer is counted too.
    bool OnTimer() override { return ++ticks < stopAt; }
    void OnStarted() override { ++started; }
    void OnStopped() override { ++stopped; }
    int stopAt = 1000;
    int ticks = 0;
    int started = 0;
    int stopped = 0;
};

TEST(EngineTimer, ManualTimerTicksOnlyWhenToldAndAFalseResultStopsIt)
{
    ScopedManualTimers timers;
    CountingCallback callback;
    callback.stopAt = 3;
    std::unique_ptr<EngineTimer> timer = MakeEngineTimer(callback);
    // A second, non-owning view of the object that timer owns; it must not be used after
    // timer.reset() below.
    ManualTimer* manual = timers.Last();
    ASSERT_NE(manual, nullptr);
    ASSERT_EQ(manual, timer.get());

    EXPECT_FALSE(manual->TickOnce());  // not started
    // Starts at a value other than 0, so the check below proves that Start wrote it.
    int error = -1;
    ASSERT_TRUE(timer->Start(66, error, 1));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(manual->DelayMs(), 66);
    EXPECT_EQ(manual->ResolutionMs(), 1);
    EXPECT_EQ(callback.started, 1);
    EXPECT_TRUE(manual->TickOnce());
    EXPECT_TRUE(manual->TickOnce());
    // TickOnce reports that a tick was delivered, not what OnTimer answered; the stop shows in
    // Running() and in the next TickOnce.
    EXPECT_TRUE(manual->TickOnce());  // OnTimer answers false here
    EXPECT_FALSE(manual->Running());
    EXPECT_FALSE(manual->TickOnce());
    EXPECT_EQ(callback.ticks, 3);
    EXPECT_EQ(callback.stopped, 1);

    timer->Stop();  // stopped already: recorded, no second OnStopped
    EXPECT_EQ(manual->StartCount(), 1);
    EXPECT_EQ(manual->StopCount(), 1);
    EXPECT_EQ(callback.stopped, 1);
    timer.reset();
    EXPECT_EQ(timers.Last(), nullptr);
    EXPECT_EQ(timers.MadeCount(), 1);
}

TEST(EngineTimer, WithoutTheOverrideTheMultimediaTimerIsMade)
{
    CountingCallback callback;
    {
        // Made and ended at once, so the case also covers that the end of the scope lifts the
        // override.
        ScopedManualTimers timers;
    }
    std::unique_ptr<EngineTimer> timer = MakeEngineTimer(callback);
    EXPECT_EQ(dynamic_cast<ManualTimer*>(timer.get()), nullptr);
}

// The engine's GUI-thread call: without a QApplication the caller gets its fallback; with
// one (offscreen), a worker's call runs on the GUI thread; after the shutdown request the
// fallback comes back without a post.
TEST(EngineUiCall, RunsOnTheGuiThreadAndReportsAMissingWindowSide)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    EngineRuntime runtime;
    int runs = 0;
    UiCallResult how = UiCallResult::Ran;
    EXPECT_EQ(runtime.CallOnUi<int>([&] { return ++runs; }, -1, &how), -1);
    EXPECT_EQ(how, UiCallResult::NoWindowSide);
    EXPECT_EQ(runs, 0);

    // The final 0 keeps a platform already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int argc = 1;
    char name[] = "test_engines";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const QThread* gui = app.thread();
    auto answer = std::async(std::launch::async, [&] {
        UiCallResult workerHow = UiCallResult::Cancelled;
        const int r = runtime.CallOnUi<int>(
            [&] { return QThread::currentThread() == gui ? 42 : 0; }, -1, &workerHow);
        return std::make_pair(r, workerHow);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
        // The worker's call needs this thread to process events before it can finish; blocking on
        // the future here would leave both waiting for each other.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    const auto [value, workerHow] = answer.get();
    EXPECT_EQ(value, 42);
    EXPECT_EQ(workerHow, UiCallResult::Ran);

    runtime.RequestShutdown();
    std::thread late([&] {
        // The fallback 7 differs from the earlier -1 and from the 1 that running the function
        // would give.
        EXPECT_EQ(runtime.CallOnUi<int>([&] { return ++runs; }, 7, &how), 7);
    });
    late.join();
    // Gives a wrongly posted call its chance to run, which would then show in runs.
    QCoreApplication::processEvents();
    EXPECT_EQ(how, UiCallResult::Cancelled);
    EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace qm
