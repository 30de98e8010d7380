// The serial port against a simulator on its own thread.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "devices/Serial.h"
#include "tests/devices/SerialFixture.h"
#include "tests/sim/PtyHarness.h"

namespace qm {
namespace {

// Runs a Serial against a simulator that answers from its own thread, so hang-ups, large writes
// and late replies happen while the port is in use. A scripted reply is set before the port is
// opened, and each test opens the port itself. Teardown closes the port before it stops the
// simulator. Results are checked from both ends: status codes and the trace stream on the port's
// side, bytes and frames on the simulator's.
class SerialSimTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_sim.Start()) << m_sim.Error(); }
    void TearDown() override
    {
        m_serial.CloseSerialPort();
        m_sim.Stop();
    }
    int Open() { return m_serial.Open(m_sim.Port(), {.longTimeouts = true, .baud = 921600}); }

    test::MessageLogCapture m_log;
    sim::Simulator m_sim{sim::Framing::Cr};
    Serial m_serial;
    std::ostringstream m_deviceLog;
};

TEST_F(SerialSimTest, HangUpMidReadIsAReadFailureWithoutTheErrorText)
{
    // Three bytes without a delay, then a hang-up: the read below asks for eight, so it ends early
    // but must still hand over the three.
    m_sim.Script("go", sim::Reply{"abc", 0, true});
    ASSERT_EQ(Open(), SerialStatus::Ok);
    ASSERT_EQ(m_serial.Send("go\r", 3, true, m_deviceLog), SerialStatus::Ok);
    char buffer[8] = {};
    unsigned received = 0;
    EXPECT_EQ(m_serial.ReceiveBytes(buffer, 8, received, true, m_deviceLog),
              SerialStatus::ReadFailed);
    EXPECT_EQ(received, 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_NE(m_deviceLog.str().find("\tSerial Port Receive ERROR\t"), std::string::npos);
    EXPECT_FALSE(m_log.InFile("ReadFile failed"));
    EXPECT_TRUE(m_sim.IsHungUp());
}

TEST_F(SerialSimTest, LargeSendArrivesWholeWhileThePeerReads)
{
    m_sim.SetFraming(sim::Framing::Bytes);
    m_sim.SetFrameBytes(1 << 16);
    ASSERT_EQ(Open(), SerialStatus::Ok);
    std::string big;
    for (int i = 0; i < (1 << 18); ++i) {
        // Since 7 is odd, the low byte runs through all 256 values before it repeats, NUL, CR and
        // LF included, so a changed or dropped byte shows in the comparison.
        big.push_back(static_cast<char>(i * 7));
    }
    EXPECT_EQ(m_serial.Send(big.data(), static_cast<int>(big.size()), false, m_deviceLog),
              SerialStatus::Ok);
    ASSERT_TRUE(m_sim.WaitForBytes(big.size(), 10000));
    EXPECT_EQ(m_sim.ReceivedBytes(), big);
    // 2^18 bytes in frames of 2^16 make four frames.
    EXPECT_TRUE(m_sim.WaitForFrames(4, 2000));
}

TEST_F(SerialSimTest, DelayedAnswerWithinTheTimeOutIsReceived)
{
    m_sim.Script("TE", sim::Reply{"TE0\r\n", 100});
    m_sim.SetFraming(sim::Framing::CrLf);
    ASSERT_EQ(Open(), SerialStatus::Ok);
    char command[kSerialLineBufferSize] = "TE";
    ASSERT_EQ(m_serial.WriteLine(command, true, true), SerialStatus::Ok);
    std::string reply;
    EXPECT_EQ(m_serial.ReadUntil('\n', 10, reply), SerialStatus::Ok);
    EXPECT_EQ(reply, "TE0\r\n");
    // The driver closes and reopens; the simulator keeps serving.
    ASSERT_EQ(m_serial.CloseSerialPort(), SerialStatus::Ok);
    ASSERT_EQ(Open(), SerialStatus::Ok);
    char again[kSerialLineBufferSize] = "TE";
    ASSERT_EQ(m_serial.WriteLine(again, true, true), SerialStatus::Ok);
    EXPECT_EQ(m_serial.ReadUntil('\n', 10, reply), SerialStatus::Ok);
    EXPECT_EQ(m_sim.FrameTexts(), (std::vector<std::string>{"TE", "TE"}));
}

}  // namespace
}  // namespace qm
