// Command lines and asked-for answer lines of the small instruments, over a pty.
#include <string>

#include <gtest/gtest.h>

#include "devices/SerialCommands.h"
#include "tests/devices/SerialFixture.h"
#include "tests/sim/PtyHarness.h"

namespace qm {
namespace {

class SerialCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.Start()) << m_sim.Error();
        // The default read time-out (500 ms): a loaded machine must not turn a late answer
        // into silence.
        ASSERT_EQ(m_serial.Open(m_sim.Port(), {.baud = 9600}), SerialStatus::Ok);
    }
    void TearDown() override
    {
        m_serial.CloseSerialPort();
        m_sim.Stop();
    }

    test::MessageLogCapture m_log;
    sim::Simulator m_sim{sim::Framing::CrLf};
    Serial m_serial;
};

TEST_F(SerialCommandsTest, AShortAnswerIsAskedOnceMore)
{
    m_sim.ScriptNext(sim::Reply{"\r\n"});
    m_sim.Script("M0", sim::Reply{"M0,+01.2345\r\n"});
    std::string line;
    EXPECT_TRUE(AskLineWithRetry(m_serial, "M0", line));
    EXPECT_EQ(line, "M0,+01.2345\r\n");
    ASSERT_TRUE(m_sim.WaitForFrames(2, 2000));
    EXPECT_EQ(m_sim.FrameTexts(), (std::vector<std::string>{"M0", "M0"}));
}

TEST_F(SerialCommandsTest, AFirstGoodAnswerIsNotAskedAgain)
{
    m_sim.Script("TE", sim::Reply{"TE0\r\n"});
    std::string line = "stale";
    EXPECT_TRUE(AskLineWithRetry(m_serial, "TE", line));
    EXPECT_EQ(line, "TE0\r\n");
    EXPECT_FALSE(m_sim.WaitForFrames(2, 50));
}

TEST_F(SerialCommandsTest, SilenceGivesNoAnswerAfterTwoAsks)
{
    std::string line = "stale";
    EXPECT_FALSE(AskLineWithRetry(m_serial, "1TS", line));
    EXPECT_TRUE(line.empty());
    ASSERT_TRUE(m_sim.WaitForFrames(2, 2000));
    EXPECT_EQ(m_sim.FrameTexts(), (std::vector<std::string>{"1TS", "1TS"}));
}

TEST_F(SerialCommandsTest, ACommandThatDoesNotFitIsRefusedWhole)
{
    // 78 characters leave room for CR and the NUL, not for CR LF as well.
    const std::string command(78, 'a');
    EXPECT_EQ(WriteCommandLine(m_serial, command, true, true), SerialStatus::WriteFailed);
    EXPECT_TRUE(m_log.InCallback("WriteFile failed with error"));
    // Longer than the buffer and without terminators: never cut to fit.
    EXPECT_EQ(WriteCommandLine(m_serial, std::string(100, 'b'), false, false),
              SerialStatus::WriteFailed);
    EXPECT_FALSE(m_sim.WaitForBytes(1, 50));
    EXPECT_EQ(WriteCommandLine(m_serial, command, true, false), SerialStatus::Ok);
    ASSERT_TRUE(m_sim.WaitForBytes(79, 1000));
    EXPECT_EQ(m_sim.ReceivedBytes(), command + "\r");
}

}  // namespace
}  // namespace qm
