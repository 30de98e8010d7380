/*
 * Checks how RunOnUi hands a function from a worker to the GUI thread and returns its value, or
 * the caller's fallback once the gate is cancelled. The test body itself runs on the GUI thread,
 * so a worker's call gets through only while the body lets events be processed.
 */
#include "display/UiCall.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <future>
#include <thread>

#include "tests/display/WaitFor.h"

namespace qm {
namespace {

TEST(RunOnUi, WorkerCallRunsOnTheGuiThreadAndReturnsItsValue)
{
    const auto gate = UiCallGate::Make();
    const QThread* gui = QCoreApplication::instance()->thread();
    // Starts as the opposite of the expected outcome, so Ran must have been written by the call.
    UiCallResult how = UiCallResult::Cancelled;
    auto result = std::async(std::launch::async, [&] {
        return RunOnUi<int>(gate, [&] { return QThread::currentThread() == gui ? 42 : -1; }, 0,
                            &how);
    });
    // Poll instead of calling get() at once, which would block the GUI thread that the worker is
    // waiting for.
    ASSERT_TRUE(test::WaitFor([&] {
        return result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(result.get(), 42);
    EXPECT_EQ(how, UiCallResult::Ran);
}

TEST(RunOnUi, OnTheGuiThreadTheFunctionRunsDirectly)
{
    EXPECT_TRUE(IsUiThread());
    int calls = 0;
    EXPECT_EQ(RunOnUi<int>(nullptr, [&] { return ++calls; }, 0), 1);
    EXPECT_EQ(calls, 1);
}

TEST(RunOnUi, CancelReleasesTheWaiterAndTheLateCallNeverRuns)
{
    const auto gate = UiCallGate::Make();
    std::atomic<int> runs{0};
    std::atomic<bool> started{false};
    UiCallResult how = UiCallResult::Ran;
    // The GUI thread processes no events here, so the posted call stays queued.
    std::thread worker([&] {
        started = true;
        const int r = RunOnUi<int>(gate, [&] { return ++runs; }, -7, &how);
        EXPECT_EQ(r, -7);
    });
    while (!started) {
        std::this_thread::yield();
    }
    // started is set before RunOnUi is entered, so the pause gives the worker time to post its
    // call and wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate->Cancel();
    // Joining first makes it safe to read how, which isn't atomic.
    worker.join();
    EXPECT_EQ(how, UiCallResult::Cancelled);
    QCoreApplication::processEvents();  // the queued call now reaches the GUI thread
    EXPECT_EQ(runs.load(), 0);

    // A later call neither posts nor runs.
    std::thread later([&] { EXPECT_EQ(RunOnUi<int>(gate, [&] { return ++runs; }, 3), 3); });
    later.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(RunOnUi<int>(gate, [&] { return ++runs; }, 5), 5);  // also on the GUI thread
}

}  // namespace
}  // namespace qm
