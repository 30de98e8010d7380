// Several threads on one second-generation controller: the busy flag keeps each transaction
// whole, and a failure seen while waiting stops the waiter from sending.
#include <gtest/gtest.h>

#include <thread>

#include "devices/gen2/Gen2Protocol.h"
#include "platform/UiPrompts.h"
#include "tests/devices/TestControllers.h"
#include "tests/sim/Gen2Simulator.h"

namespace qm {
namespace {

using sim::Gen2Answer;
using sim::Gen2Frame;
using sim::Gen2Key;

class Gen2ConcurrencyTest : public ::testing::Test {
protected:
    void Open(int longReadMs)
    {
        // The time-outs are set before OpenPort because the port takes the ones in force at that
        // moment.
        SerialTimeoutSettings settings;
        settings.longReadMs = longReadMs;
        Serial::SetTimeouts(settings);
        ASSERT_TRUE(simulator.Start()) << simulator.Error();
        ASSERT_EQ(controller.OpenPort(simulator.Port()), 0);
    }
    void TearDown() override
    {
        controller.ClosePort();
        simulator.Stop();
        Serial::SetTimeouts(previous);
    }

    // Read while the fixture is built, before Open changes the shared settings, so that TearDown
    // can put them back.
    SerialTimeoutSettings previous = Serial::Timeouts();
    RecordingPrompts prompts;
    ScopedPrompts scopedPrompts{prompts};
    sim::Gen2Simulator simulator;
    test::TestGen2 controller;
};

TEST_F(Gen2ConcurrencyTest, EachThreadGetsItsOwnReply)
{
    Open(5000);
    // The answer is 7 followed by the frame's own argument, so 1 gives 71 and 2 gives 72, and a
    // swapped reply would show. The 200 ms delay keeps the first transaction open while the other
    // thread tries to start its own.
    simulator.SetHandler(Gen2Key::Command('c'), [](const Gen2Frame& frame) {
        return Gen2Answer::Line("7" + frame.args).Delayed(200);
    });
    std::string replyA;
    std::string replyB;
    int resultA = -5;
    int resultB = -5;
    std::thread a([&] {
        resultA = controller.QueryText(gen2::CommandFrameF('c', "(%d)", 1), replyA, 1024);
    });
    std::thread b([&] {
        resultB = controller.QueryText(gen2::CommandFrameF('c', "(%d)", 2), replyB, 1024);
    });
    a.join();
    b.join();
    EXPECT_EQ(resultA, 0);
    EXPECT_EQ(resultB, 0);
    EXPECT_EQ(replyA, "71");
    EXPECT_EQ(replyB, "72");

    // The second frame reached the controller only after the first reply had gone out.
    const auto frames = simulator.Gen2Frames();
    const auto sent = simulator.SentChunks();
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_GE(sent.size(), 1u);
    EXPECT_GE(frames[1].realUs, sent[0].realUs);
    // The limit is 10 ms under the 200 ms delay to allow for timing slack. Either thread may go
    // first, as the frames are compared in order of arrival.
    EXPECT_GE(frames[1].realUs - frames[0].realUs, 190000);
}

TEST_F(Gen2ConcurrencyTest, WaiterSendsNothingWhenTheHolderFails)
{
    Open(500);
    std::string replyA;
    std::string replyB;
    int resultA = -5;
    int resultB = -5;
    std::thread a([&] { resultA = controller.QueryText(gen2::CommandFrame(';'), replyA, 1024); });
    // Thread b starts after a's frame has arrived and the flag is set; otherwise b could become
    // the holder.
    ASSERT_TRUE(simulator.WaitForFrames(1, 2000));
    ASSERT_TRUE(controller.IsBusy());
    std::thread b([&] { resultB = controller.QueryText(gen2::CommandFrame('<'), replyB, 1024); });
    a.join();
    b.join();
    EXPECT_EQ(resultA, 1);
    // The holder's own time-out gives 1, while -1 means the waiter was refused before it wrote a
    // byte.
    EXPECT_EQ(resultB, -1);
    EXPECT_EQ(simulator.ReceivedBytes(), std::string("\x1C;"));
    EXPECT_EQ(prompts.Requests().size(), 1u);
}

}  // namespace
}  // namespace qm
