// Closing a test while the worker waits on the controller: the engine's shutdown request (the
// document's close, the program's exit) ends the wait within a moment and the stop goes out;
// the operator's Stop ends a read the run is blocked in. Here the worker is a thread of the
// test using a second-generation controller of the engine's installation over a pty.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "tests/engines/shared/DeadlineWait.h"
#include "tests/engines/shared/RunThread.h"
#include "tests/engines/compression/EngineCloseFixture.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

class EngineClose : public test::EngineCloseFixture {};

TEST_F(EngineClose, TheShutdownEndsTheWaitForAMotorThatNeverStops)
{
    std::promise<int> waited;
    std::future<int> done = waited.get_future();
    test::RunThread worker([&] { waited.set_value(gen2->WaitWhileMoving()); },
                           [&] {
                               if (engine) {
                                   engine->RequestShutdown();
                               }
                           });
    ASSERT_TRUE(test::WaitUntil([&] { return Count('\\') >= 3; }, 10000));

    // What the document's close does: the request, the join of its worker, the engine freed.
    engine->RequestShutdown();
    const bool ended = done.wait_for(2s) == std::future_status::ready;
    worker.Join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(done.get(), -1);
    engine.reset();
    EXPECT_TRUE(test::WaitUntil([&] { return Count('@') == 1; }, 2000));
    EXPECT_EQ(log.Count(kCutShortLine), 1);
}

TEST_F(EngineClose, StopEndsAReadTheRunIsBlockedInAndTheStopStillGoesOut)
{
    simulator.GoSilent();
    std::promise<int> read;
    std::future<int> done = read.get_future();
    test::RunThread worker(
        [&] {
            int32_t moving = 0;
            read.set_value(gen2->IsMoving(&moving));
        },
        [&] { engine->Abort(); });
    ASSERT_TRUE(test::WaitUntil([&] { return Count('\\') >= 1; }, 10000));
    engine->Abort();
    const bool ended = done.wait_for(2s) == std::future_status::ready;
    worker.Join();
    ASSERT_TRUE(ended);
    EXPECT_NE(done.get(), 0);
    EXPECT_EQ(gen2->ErrorWord(), 0);  // cut short, not failed: no communication error
    EXPECT_TRUE(engine->abortFlag.load());
    // The run's abort path still reaches the controller.
    gen2->StopMotion();
    EXPECT_TRUE(test::WaitUntil([&] { return Count('@') == 1; }, 2000));
    // Once the run is over, reads wait for their replies again.
    engine->runtime.EndStop();
    EXPECT_FALSE(engine->runtime.Cancel().Cancelled());
}

}  // namespace
}  // namespace qm
