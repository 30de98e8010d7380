// Two threads transacting with one first-generation controller: each gets its own reply, and
// the second line goes out only after the first reply has come in.
#include <thread>

#include "tests/devices/gen1/Gen1Fixture.h"

namespace qm::test {
namespace {

TEST_F(Gen1Test, TransactionsFromTwoThreadsDoNotMix)
{
    sim.Script("0?P", sim::Reply{"12 34\r", 150});
    sim.Script("0?T", sim::Reply{"371\r", 150});
    std::string replyP;
    std::string replyT;
    int resultP = -9;
    int resultT = -9;
    std::thread first([&] { resultP = device->Query("0?P\r", replyP, 64); });
    ASSERT_TRUE(sim.WaitForFrames(1, 2000));
    std::thread second([&] { resultT = device->Query("0?T\r", replyT, 64); });
    first.join();
    second.join();
    EXPECT_EQ(resultP, 0);
    EXPECT_EQ(resultT, 0);
    EXPECT_EQ(replyP, "12 34");
    EXPECT_EQ(replyT, "371");
    const std::vector<sim::ReceivedFrame> frames = sim.Frames();
    ASSERT_EQ(frames.size(), 2u);
    // The second line arrived only after the first reply had been delayed and sent.
    EXPECT_GE(frames[1].realUs - frames[0].realUs, 150000);
}

}  // namespace
}  // namespace qm::test
