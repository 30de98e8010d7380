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

#include "engines/CollectTessivaneCrimble.h"
#include "platform/ProfileStore.h"
#include "tests/devices/TestControllers.h"
#include "tests/engines/DeadlineWait.h"
#include "tests/engines/EngineFixture.h"
#include "tests/engines/LockedLogCapture.h"
#include "tests/sim/Gen2Simulator.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

class EngineClose : public ::testing::Test {
protected:
    void SetUp() override
    {
        HardwareIdentity::Reset();
        ASSERT_TRUE(simulator.Start()) << simulator.Error();
        simulator.InstallControllerModel();
        simulator.InstallMotorModel();
        // A motor that never reports its stop, and a move time-out far away.
        simulator.SetHandler(sim::Gen2Key::Command('\\'),
                             [](const sim::Gen2Frame&) { return sim::Gen2Answer::Line("1"); });
        ASSERT_TRUE(AppProfile().WriteInt("Tessivane", "MoveTimeoutS", 1000000));
        auto device = std::make_unique<test::TestGen2>();
        gen2 = device.get();
        ASSERT_EQ(gen2->OpenPort(simulator.Port()), 0);
        engine->devices.emplace(0, std::move(device));
        engine->runtime.AttachDevices(engine->devices);
    }
    void TearDown() override
    {
        engine.reset();
        simulator.Stop();
        HardwareIdentity::Reset();
    }
    int Count(char opcode) const
    {
        int n = 0;
        for (const sim::Gen2Frame& frame : simulator.Gen2Frames()) {
            n += frame.kind == sim::Gen2FrameKind::Command && frame.opcode == opcode ? 1 : 0;
        }
        return n;
    }

    test::ProfileFolder profiles;
    test::LockedLogCapture log;
    sim::Gen2Simulator simulator;
    std::unique_ptr<CollectTessivaneCrimble> engine = std::make_unique<CollectTessivaneCrimble>();
    test::TestGen2* gen2 = nullptr;
};

TEST_F(EngineClose, TheShutdownEndsTheWaitForAMotorThatNeverStops)
{
    std::promise<int> waited;
    std::future<int> done = waited.get_future();
    std::thread worker([&] { waited.set_value(gen2->WaitWhileMoving()); });
    ASSERT_TRUE(test::WaitUntil([&] { return Count('\\') >= 3; }, 10000));

    // What the document's close does: the request, the join of its worker, the engine freed.
    engine->RequestShutdown();
    const bool ended = done.wait_for(2s) == std::future_status::ready;
    worker.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(done.get(), -1);
    engine.reset();
    EXPECT_TRUE(test::WaitUntil([&] { return Count('@') == 1; }, 2000));
    EXPECT_EQ(log.Count("tvGen2: the wait for the motion's end cut short, the test is "
                        "closing\n"),
              1);
}

TEST_F(EngineClose, StopEndsAReadTheRunIsBlockedInAndTheStopStillGoesOut)
{
    simulator.GoSilent();
    std::promise<int> read;
    std::future<int> done = read.get_future();
    std::thread worker([&] {
        int32_t moving = 0;
        read.set_value(gen2->IsMoving(&moving));
    });
    ASSERT_TRUE(test::WaitUntil([&] { return Count('\\') >= 1; }, 10000));
    engine->Abort();
    const bool ended = done.wait_for(2s) == std::future_status::ready;
    worker.join();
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
