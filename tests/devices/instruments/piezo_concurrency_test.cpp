// The piezo motor controller against its simulator: the exact command sequences.
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/instruments/PiezoXYZ.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"
#include "tests/devices/SerialFixture.h"
#include "tests/sim/PiezoSimulator.h"

namespace qm {
namespace {

using Frames = std::vector<std::string>;

// Virtual time that also records every sleep the driver asks for.
class RecordingClock : public FakeClock {
public:
    void SleepMs(int64_t ms) override
    {
        {
            // The lock covers the list alone and is released before the base class advances its
            // time, so the mutex is not held during that call.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sleeps.push_back(ms);
        }
        FakeClock::SleepMs(ms);
    }
    std::vector<int64_t> Sleeps()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sleeps;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sleeps.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<int64_t> m_sleeps;
};

// Tests with a silent controller wait for real on the serial port, and the virtual clock does not
// shorten that.
SerialTimeoutSettings ShortReads()
{
    SerialTimeoutSettings settings;
    settings.defaultReadMs = 100;  // a silent controller costs 100 ms per read, not 500
    return settings;
}

class PiezoSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.Start()) << m_sim.Error();
        m_piezo.SetPortName(m_sim.Port());
    }
    void TearDown() override
    {
        m_piezo.Close();
        m_sim.Stop();
    }
    // The port alone, without the opening sequence.
    void OpenPort()
    {
        // Opening the port directly keeps the frames of the opening sequence out of the record, so
        // a test sees just what it caused itself.
        ASSERT_EQ(m_piezo.GetPort().Open(m_sim.Port(), {.baud = 921600}), SerialStatus::Ok);
    }
    // Clears both records, frames and sleeps. The device keeps its state, so a channel selected
    // before stays selected and is not sent again.
    void Forget()
    {
        m_sim.ClearReceived();
        m_clock.Clear();
    }
    // What the controller received, once count frames are in.
    Frames Received(std::size_t count)
    {
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void; after a
        // timeout the comparison then shows what did arrive.
        EXPECT_TRUE(m_sim.WaitForFrames(count, 2000));
        return m_sim.FrameTexts();
    }
    // Puts the error query behind each command, as the driver does: {"CC1", "01SU50"} becomes CC1,
    // TE, 01SU50, TE.
    static Frames WithTe(const Frames& commands)
    {
        Frames frames;
        for (const std::string& command : commands) {
            frames.push_back(command);
            frames.push_back("TE");
        }
        return frames;
    }

    ScopedSerialTimeouts m_timeouts{ShortReads()};
    RecordingClock m_clock;
    // Declared before the device, so the virtual clock is in place when the device is built and
    // stays until it has been destroyed.
    ScopedClockOverride m_clockOverride{m_clock};
    test::MessageLogCapture m_log;
    RecordingPrompts m_prompts;
    ScopedPrompts m_scopedPrompts{m_prompts};
    sim::PiezoSimulator m_sim;
    PiezoXYZ m_piezo;
};

TEST_F(PiezoSimTest, OpenEntersRemoteModeAndStopsTheJog)
{
    EXPECT_EQ(m_piezo.Open(), 1);
    // MR is the one command here without an error query after it. The jog is started and at once
    // set to 0, which leaves the axis at rest.
    EXPECT_EQ(Received(7), (Frames{"MR", "1TS", "TE", "01JA3", "TE", "01JA0", "TE"}));
    EXPECT_EQ(m_clock.Sleeps(), (std::vector<int64_t>{100, 2, 2}));
    EXPECT_TRUE(m_prompts.Requests().empty());
    termios t{};
    ASSERT_TRUE(m_sim.Pty().SlaveAttributes(t));
    EXPECT_EQ(m_sim.Pty().SlaveBaud(), 921600);
}

TEST_F(PiezoSimTest, OpenOverRs232Uses115200)
{
    m_piezo.SetRs232(true);
    EXPECT_EQ(m_piezo.Open(), 1);
    EXPECT_EQ(m_sim.Pty().SlaveBaud(), 115200);
}

TEST_F(PiezoSimTest, ApplySettingsSetsTheAmplitudeOfEveryChannel)
{
    OpenPort();
    m_piezo.ApplySettings();
    Frames expected;
    // Three channels with three commands each, every one followed by its query, make 18 frames.
    // The last one selected, channel 3, is the one the driver remembers.
    for (const char* channel : {"CC1", "CC2", "CC3"}) {
        for (const std::string& frame : WithTe({channel, "01SU50", "01SU-50"})) {
            expected.push_back(frame);
        }
    }
    EXPECT_EQ(Received(expected.size()), expected);
    EXPECT_EQ(m_piezo.GetSelectedChannel(), 3);
}

TEST_F(PiezoSimTest, RelativeMovesChooseSlotsAndWholeSteps)
{
    OpenPort();
    ASSERT_EQ(m_piezo.SetChannel(3), 1);
    Forget();
    // With -1 the driver chooses the slot itself. This one moves 0.15 a step: 2.0 / 0.15 is 13.3,
    // cut to 13 steps, and 13 * 0.15 = 1.95 is returned as the distance really ordered. Channel 3
    // is already selected, so no CC3 is sent.
    EXPECT_NEAR(m_piezo.RelativeMove(3, 2.0, -1), 1.95, 1e-9);
    EXPECT_EQ(Received(6), WithTe({"01SU38", "01SU-38", "01PR13"}));

    Forget();
    // The larger distance takes the slot with amplitude 50 and 0.7 a step: 20 / 0.7 is 28.6, cut
    // towards zero to 28, and -28 * 0.7 = -19.6.
    EXPECT_NEAR(m_piezo.RelativeMove(1, -20.0, -1), -19.6, 1e-9);
    EXPECT_EQ(Received(8), WithTe({"CC1", "01SU50", "01SU-50", "01PR-28"}));

    Forget();
    // Less than a whole step: the amplitudes are still sent, but no move command, and the result
    // is 0.
    EXPECT_EQ(m_piezo.RelativeMove(1, 0.05, -1), 0.0);  // under one step of slot 3
    EXPECT_EQ(Received(4), WithTe({"01SU20", "01SU-20"}));

    Forget();
    // Slot 0 is given outright. On channel 2 a step is 0.41, so 1.0 allows two steps, which make
    // 0.82.
    EXPECT_NEAR(m_piezo.RelativeMove(2, 1.0, 0), 0.82, 1e-9);  // channel 2: its own size
    EXPECT_EQ(Received(8), WithTe({"CC2", "01SU50", "01SU-50", "01PR2"}));
}

TEST_F(PiezoSimTest, RefusedArgumentsSendNothing)
{
    OpenPort();
    ASSERT_EQ(m_piezo.SetChannel(3), 1);
    Forget();
    EXPECT_EQ(m_piezo.SetStepAmplitude(60), -1);
    EXPECT_EQ(m_piezo.SetStepAmplitude(-51), -1);
    // Selecting the channel that is already selected gives 0 and sends nothing, whereas a channel
    // out of range gives -1.
    EXPECT_EQ(m_piezo.SetChannel(3), 0);
    EXPECT_EQ(m_piezo.SetChannel(4), -1);
    EXPECT_EQ(m_piezo.RelativeMove(3, 2.0, 7), 0.0);
    EXPECT_EQ(m_piezo.RelativeMove(1, 2.0, -2), 0.0);
    EXPECT_EQ(m_piezo.RelativeMove(5, 2.0, -1), 0.0);
    EXPECT_EQ(m_piezo.RelativeMove(3, 1e30, -1), 0.0);  // no int step count
    EXPECT_EQ(m_piezo.RelativeMove(3, std::nan(""), -1), 0.0);
    // A frame sent now is the first the controller sees.
    ASSERT_EQ(m_piezo.SendCommand("01JA0"), 0);
    // Frames arrive in the order sent, so one from the refused calls would stand ahead of 01JA0.
    // This proves the silence without waiting for a timeout.
    EXPECT_EQ(Received(2), (Frames{"01JA0", "TE"}));
}

TEST_F(PiezoSimTest, JogCommands)
{
    OpenPort();
    ASSERT_EQ(m_piezo.SetChannel(1), 1);
    Forget();
    // The level is not always the number sent: 3 sends 4, 4 sends 3 and 1 sends 1. The last
    // argument turns the direction, hence the minus sign in the second command.
    m_piezo.MotorJog(1, 3, false);
    m_piezo.MotorJog(1, 4, true);
    m_piezo.MotorJog(1, 1, false);
    m_piezo.MotorStopJog(1);
    EXPECT_EQ(m_piezo.SetJogStepAmplitude(1, 2), 1);
    EXPECT_EQ(m_piezo.SetJogStepAmplitude(1, 8), 1);
    EXPECT_EQ(Received(16), WithTe({"01JA4", "01JA-3", "01JA1", "01JA0", "01SU35", "01SU-35",
                                    "01SU40", "01SU-40"}));
}

TEST_F(PiezoSimTest, ARejectedCommandIsSentOnceMore)
{
    OpenPort();
    // A single error code is queued, so the first TE reports the rejection and the one after the
    // resend reports success.
    m_sim.QueueErrorCodes({-1});
    EXPECT_EQ(m_piezo.SendCommand("01JA0"), 0);
    EXPECT_EQ(Received(4), (Frames{"01JA0", "TE", "01JA0", "TE"}));
    // One pause after each of the two sends and one before the resend, all in virtual time.
    EXPECT_EQ(m_clock.Sleeps(), (std::vector<int64_t>{2, 2, 2}));
}

TEST_F(PiezoSimTest, ASilentErrorQueryIsAskedOnceMoreWithoutResend)
{
    OpenPort();
    m_sim.Script("TE", sim::Reply{""});
    EXPECT_EQ(m_piezo.SendCommand("01JA0"), -10);
    // A missing answer does not tell whether the command was carried out, so only the query is
    // repeated; sending the command again could run it twice.
    EXPECT_EQ(Received(3), (Frames{"01JA0", "TE", "TE"}));
}

TEST_F(PiezoSimTest, ASilentStatusQueryIsRetriedAfterAPurgeThenReportsNoAnswer)
{
    OpenPort();
    m_sim.Script("1TS", sim::Reply{""});
    EXPECT_EQ(m_piezo.GetAxisStatus(), -10);
    EXPECT_EQ(Received(2), (Frames{"1TS", "1TS"}));
    EXPECT_TRUE(m_log.InCallback("PiezoXYZ Error: GetAxisStatus"));

    // A short answer is cleared away with the purge before the resend.
    m_sim.ClearScript();
    // Scripted for one answer only, so the second 1TS gets the simulator's normal reply and the
    // status comes out as 0.
    m_sim.Script("1TS", sim::Reply{"S\n"}, 1);
    Forget();
    EXPECT_EQ(m_piezo.GetAxisStatus(), 0);
    EXPECT_EQ(Received(3), (Frames{"1TS", "1TS", "TE"}));

    // An answer without the command's last character is no answer either.
    m_sim.Script("1TS", sim::Reply{"TE0\r\n"});
    Forget();
    EXPECT_EQ(m_piezo.GetAxisStatus(), -10);
}

TEST_F(PiezoSimTest, AFailedSelectionIsSentAgainNextTime)
{
    OpenPort();
    // Two codes are needed because a rejected command is sent twice; with just one, the second try
    // would succeed.
    m_sim.QueueErrorCodes({-2, -2});
    EXPECT_EQ(m_piezo.SetChannel(3), 1);
    EXPECT_TRUE(m_log.InCallback("PiezoXYZ Error: SetChannel\n"));
    // The result is 1 even though the selection failed. The failure shows in the log and in the
    // remembered channel, which becomes -1, so the next SetChannel(3) sends the command again and
    // does not take it as already done.
    EXPECT_EQ(m_piezo.GetSelectedChannel(), -1);
    EXPECT_EQ(Received(4), (Frames{"CC3", "TE", "CC3", "TE"}));
    Forget();
    EXPECT_EQ(m_piezo.SetChannel(3), 1);
    EXPECT_EQ(Received(2), (Frames{"CC3", "TE"}));
    EXPECT_EQ(m_piezo.GetSelectedChannel(), 3);
}

TEST_F(PiezoSimTest, NoMoveOrJogOnAChannelThatCouldNotBeSelected)
{
    // Channel 3 is selected; selecting 1 fails, so the controller still drives channel 3.
    OpenPort();
    ASSERT_EQ(m_piezo.SetChannel(3), 1);
    Forget();
    m_sim.QueueErrorCodes({-2, -2});
    EXPECT_EQ(m_piezo.RelativeMove(1, -20.0, -1), 0.0);
    EXPECT_TRUE(m_log.InCallback("PiezoXYZ Error: RelativeMove\n"));
    EXPECT_EQ(Received(4), (Frames{"CC1", "TE", "CC1", "TE"}));
    // Waits 100 ms for a fifth frame that must not come: an amplitude or move command now would
    // act on channel 3.
    EXPECT_FALSE(m_sim.WaitForFrames(5, 100));

    Forget();
    m_sim.QueueErrorCodes({-2, -2});
    // The earlier failure left no channel remembered, so CC1 is tried afresh, and the jog is given
    // up with -10 when it fails again.
    EXPECT_EQ(m_piezo.MotorJog(1, 3, false), -10);
    EXPECT_EQ(Received(4), (Frames{"CC1", "TE", "CC1", "TE"}));
    EXPECT_FALSE(m_sim.WaitForFrames(5, 100));
}

TEST_F(PiezoSimTest, MoveAndWaitPollsUntilTheAxisStops)
{
    OpenPort();
    m_sim.SetMoveMs(40);
    EXPECT_NEAR(m_piezo.RelativeMoveAndWait(3, 2.0, -1), 1.95, 1e-9);
    const Frames frames = m_sim.FrameTexts();
    // Four commands with their queries (CC3, two amplitudes, the move) make 8 frames, and at least
    // one status query with its TE makes 10.
    ASSERT_GE(frames.size(), 10u);
    EXPECT_EQ(frames[frames.size() - 2], "1TS");
    EXPECT_FALSE(m_log.InFile("RelativeMoveAndWait"));
    const std::vector<int64_t> sleeps = m_clock.Sleeps();
    EXPECT_EQ(sleeps.back(), 2);
}

TEST_F(PiezoSimTest, MoveAndWaitGivesUpAtItsDeadline)
{
    OpenPort();
    m_sim.SetStuck(true);
    m_piezo.SetMoveWaitAllowance(40, 1);
    const int64_t start = NowMs();
    EXPECT_NEAR(m_piezo.RelativeMoveAndWait(3, 2.0, -1), 1.95, 1e-9);
    // The allowance is 40 ms plus 1 ms for each step, and the move has 13 steps, so the wait lasts
    // at least 53 ms. Even then the ordered distance is returned, and the log message is the sign
    // that the axis never stopped.
    EXPECT_GE(NowMs() - start, 40 + 13);
    EXPECT_TRUE(m_log.InCallback("PiezoXYZ Error: RelativeMoveAndWait\n"));
}

}  // namespace
}  // namespace qm
