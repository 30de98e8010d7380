// The serial port over a pty pair; the test thread plays the instrument on the master.
#include "devices/Serial.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "tests/devices/SerialFixture.h"

namespace qm {
namespace {

using Steady = std::chrono::steady_clock;
using test::ReadMaster;
using test::WriteMaster;

// Drives a Serial on the slave end of a pty pair while the test holds the master and plays the
// instrument. Answers are mostly written to the master before the read is called, and commands are
// read back from it after the write. What one call leaves behind carries over to the next: unread
// bytes wait in the queue, and a port that is already open ignores new options, so tests close it
// before changing them. Outcomes are judged by status code, trace stream and message log, where
// text that reaches only the file is told apart from text that also reaches the callback.
class SerialTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_pty.Open()) << m_pty.Error(); }
    void TearDown() override { m_serial.CloseSerialPort(); }

    int OpenAt(int baud, bool xonXoff = false, bool keepCommState = false)
    {
        return m_serial.Open(m_pty.SlavePath(),
                             {.xonXoff = xonXoff, .baud = baud, .keepCommState = keepCommState});
    }
    int Master() const { return m_pty.MasterFd(); }
    // Uses the steady clock, so a measured wait is real time even if a test replaces the program's
    // own clock.
    static int64_t ElapsedMs(Steady::time_point since)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - since)
            .count();
    }

    test::MessageLogCapture m_log;
    sim::PtyPair m_pty;
    Serial m_serial;
    std::ostringstream m_deviceLog;
};

TEST_F(SerialTest, OpenTwiceGivesZeroWithoutASecondMessage)
{
    const std::string success =
        "Serial port " + m_pty.SlavePath() + "\n\tsuccessfully reconfigured.\n";
    ASSERT_EQ(OpenAt(921600), SerialStatus::Ok);
    EXPECT_TRUE(m_log.InFile(success));
    EXPECT_TRUE(m_log.InCallback(success));
    const std::string before = m_log.File();
    // The second open reports success but does nothing: the rate of 9600 is ignored, the port
    // stays at 921600 and no line is logged. A caller that wants another rate has to close first.
    EXPECT_EQ(OpenAt(9600), SerialStatus::Ok);
    EXPECT_EQ(m_log.File(), before);
    EXPECT_EQ(m_pty.SlaveBaud(), 921600);
}

// A rate of zero or below means "not given" and falls back to 9600, or to 115200 with
// highDefaultBaud. A positive rate is used as it is, whatever the flag says: {921600, true} stays
// 921600.
struct BaudCase {
    int baud;
    bool highDefaultBaud;
    int expected;
};

class SerialBaudTest : public SerialTest, public ::testing::WithParamInterface<BaudCase> {};

TEST_P(SerialBaudTest, ConfiguresTheRate)
{
    const BaudCase& c = GetParam();
    ASSERT_EQ(
        m_serial.Open(m_pty.SlavePath(), {.highDefaultBaud = c.highDefaultBaud, .baud = c.baud}),
        SerialStatus::Ok);
    EXPECT_EQ(m_pty.SlaveBaud(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rates, SerialBaudTest,
                         ::testing::Values(BaudCase{0, false, 9600}, BaudCase{0, true, 115200},
                                           BaudCase{-1, true, 115200},
                                           BaudCase{38400, false, 38400},
                                           BaudCase{921600, true, 921600},
                                           BaudCase{4000000, false, 4000000}));

TEST_F(SerialTest, ConfiguresRaw8N1AndFlowControlOnlyWhenAsked)
{
    for (const bool xonXoff : {false, true}) {
        ASSERT_EQ(OpenAt(921600, xonXoff), SerialStatus::Ok);
        termios t{};
        ASSERT_TRUE(m_pty.SlaveAttributes(t));
        EXPECT_EQ(m_pty.SlaveBaud(), 921600);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        // No parity bit, one stop bit and no hardware handshake, which with CS8 above makes 8N1.
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        // CR and LF must pass untranslated and the eighth bit must survive, otherwise line ends
        // and binary blocks would be changed on the way in.
        EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), xonXoff ? static_cast<tcflag_t>(IXON | IXOFF) : 0u)
            << "xonXoff " << xonXoff;
        // Needed for the second turn: an open on a port that is still open would return Ok without
        // applying xonXoff.
        ASSERT_EQ(m_serial.CloseSerialPort(), SerialStatus::Ok);
    }
}

TEST_F(SerialTest, KeepCommStateKeepsTheSpeedButGoesRaw)
{
    termios cooked{};
    ASSERT_TRUE(m_pty.SlaveAttributes(cooked));
    cooked.c_lflag |= ICANON | ECHO;
    cooked.c_iflag |= ICRNL | IXON;
    cfsetispeed(&cooked, B19200);
    cfsetospeed(&cooked, B19200);
    // On Linux, setting the attributes through the master changes those the slave sees, so the
    // port has line mode, echo and 19200 baud before Serial opens it.
    ASSERT_EQ(tcsetattr(Master(), TCSANOW, &cooked), 0);

    // With keepCommState the 921600 passed here is not used. Line mode, echo and CR translation
    // are switched off all the same, and so is XON/XOFF, because it was not asked for.
    ASSERT_EQ(OpenAt(921600, false, true), SerialStatus::Ok);
    termios t{};
    ASSERT_TRUE(m_pty.SlaveAttributes(t));
    EXPECT_EQ(m_pty.SlaveBaud(), 19200);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
}

TEST_F(SerialTest, UnsupportedRateFailsFileOnlyAndLeavesThePortFree)
{
    EXPECT_EQ(OpenAt(12345), SerialStatus::OpenFailed);
    EXPECT_FALSE(m_serial.IsOpen());
    // 22 is EINVAL. The message goes to the file only, so the callback must not see it.
    EXPECT_TRUE(m_log.InFile("SetCommState failed with error 22.\n"));
    EXPECT_FALSE(m_log.InCallback("SetCommState"));
    // The failed open must have released the port, or the same object could not take it now.
    EXPECT_EQ(OpenAt(9600), SerialStatus::Ok);
}

// One set-up step that is made to fail, the errno value it fails with, the log text with a %d for
// that number, and the status Open must return.
struct SetupFailureCase {
    SerialSetupStep step;
    int error;
    const char* message;
    int status;
};

class SerialSetupFailureTest : public SerialTest,
                               public ::testing::WithParamInterface<SetupFailureCase> {
protected:
    void TearDown() override
    {
        // The hook refers to local variables of the test body, which are gone by now, so it is
        // removed before the base class closes the port.
        SetSerialSetupFault({});
        SerialTest::TearDown();
    }
};

// Each set-up step fails with its own message and the error number, file-only; the port is
// left closed and free, so the next open takes it.
TEST_P(SerialSetupFailureTest, FailsTheOpenWithTheStepsMessage)
{
    const SetupFailureCase& c = GetParam();
    std::vector<SerialSetupStep> steps;
    // The hook is called with each set-up step in turn. A result of 0 lets the step go on; any
    // other value makes it fail with that error number.
    SetSerialSetupFault([&](SerialSetupStep step) {
        steps.push_back(step);
        return step == c.step ? c.error : 0;
    });
    EXPECT_EQ(OpenAt(9600), c.status);
    EXPECT_FALSE(m_serial.IsOpen());
    EXPECT_EQ(steps.back(), c.step);
    // The enum values must count the steps from 0 in the order Open runs them: failing the step
    // with value 2 has to give three calls. A larger count would mean that Open went on after the
    // failure.
    EXPECT_EQ(steps.size(), static_cast<std::size_t>(c.step) + 1);
    EXPECT_TRUE(m_log.InFile(FormatC(c.message, c.error))) << m_log.File();
    EXPECT_FALSE(m_log.InCallback("failed with error"));
    EXPECT_FALSE(m_log.InFile("successfully reconfigured"));

    SetSerialSetupFault({});
    // Opening at another rate than before shows that the whole set-up ran again and nothing was
    // left from the failed try.
    EXPECT_EQ(OpenAt(19200), SerialStatus::Ok);
    EXPECT_EQ(m_pty.SlaveBaud(), 19200);
}

// Each step appears once. Four of them end in OpenFailed; only a failure to write the time-outs
// has its own status, TimeoutsFailed.
INSTANTIATE_TEST_SUITE_P(
    Steps, SerialSetupFailureTest,
    ::testing::Values(
        SetupFailureCase{SerialSetupStep::ReadProperties, EIO,
                         "GetCommProperties failed with error %d.\n", SerialStatus::OpenFailed},
        SetupFailureCase{SerialSetupStep::ReadState, ENOTTY, "GetCommState failed with error %d.\n",
                         SerialStatus::OpenFailed},
        SetupFailureCase{SerialSetupStep::WriteState, EINVAL,
                         "SetCommState failed with error %d.\n", SerialStatus::OpenFailed},
        SetupFailureCase{SerialSetupStep::ReadTimeouts, EIO,
                         "GetCommTimeouts failed with error %d.\n", SerialStatus::OpenFailed},
        SetupFailureCase{SerialSetupStep::WriteTimeouts, EPERM,
                         "SetCommTimeouts failed with error %d.\n", SerialStatus::TimeoutsFailed}));

TEST_F(SerialTest, SilentPeerTimesOutAfterTheDefaultTimeOut)
{
    ASSERT_EQ(OpenAt(9600), SerialStatus::Ok);
    std::string reply = "previous";
    auto start = Steady::now();
    // ReadUntil reports silence as WriteFailed, not as Timeout, and leaves the caller's string
    // alone. A caller that ignores the status would take the previous reply for the new one.
    EXPECT_EQ(m_serial.ReadUntil('\n', 10, reply), SerialStatus::WriteFailed);
    EXPECT_GE(ElapsedMs(start), 500);
    EXPECT_EQ(reply, "previous");

    std::string line;
    int count = -1;
    start = Steady::now();
    // ReceiveLine, by contrast, returns Timeout and sets the count to 0, so the -1 above must be
    // overwritten.
    EXPECT_EQ(m_serial.ReceiveLine(line, 80, count, true, m_deviceLog), SerialStatus::Timeout);
    EXPECT_GE(ElapsedMs(start), 500);
    EXPECT_EQ(count, 0);
    EXPECT_NE(m_deviceLog.str().find("\tReceive TIMEOUT\t"), std::string::npos);
    EXPECT_TRUE(m_log.InFile("\nReadFile Timed Out Waiting for Response\n"));
    EXPECT_FALSE(m_log.InCallback("ReadFile Timed Out"));
}

TEST_F(SerialTest, ShortAndLongTimeOutSettings)
{
    // Starts from the current settings and changes one value. The settings are shared by all
    // ports, which is why the change is bound to a scope.
    SerialTimeoutSettings settings = Serial::Timeouts();
    settings.longReadMs = 300;
    ScopedSerialTimeouts scoped(settings);

    ASSERT_EQ(m_serial.Open(m_pty.SlavePath(), {.shortTimeouts = true, .baud = 9600}),
              SerialStatus::Ok);
    std::string line;
    int count = 0;
    auto start = Steady::now();
    EXPECT_EQ(m_serial.ReceiveLine(line, 80, count, false, m_deviceLog), SerialStatus::Timeout);
    EXPECT_GE(ElapsedMs(start), 20);
    ASSERT_EQ(m_serial.CloseSerialPort(), SerialStatus::Ok);

    // With both flags set the long time-out wins: the wait below must last at least 300 ms. The
    // port was closed first because options take effect only on a fresh open.
    ASSERT_EQ(m_serial.Open(m_pty.SlavePath(),
                            {.shortTimeouts = true, .longTimeouts = true, .baud = 9600}),
              SerialStatus::Ok);
    ASSERT_TRUE(WriteMaster(Master(), "12345"));
    char buffer[8] = {};
    unsigned received = 0;
    start = Steady::now();
    // Five of eight bytes arrive. The call waits for the rest until the time-out, then still hands
    // over the five and their count.
    EXPECT_EQ(m_serial.ReceiveBytes(buffer, 8, received, true, m_deviceLog),
              SerialStatus::Timeout);
    EXPECT_GE(ElapsedMs(start), 300);
    EXPECT_EQ(received, 5u);
    EXPECT_EQ(std::string(buffer, 5), "12345");
}

TEST_F(SerialTest, ReceiveBytesGetsAWholeBlockUntraced)
{
    ASSERT_EQ(OpenAt(921600), SerialStatus::Ok);
    // The length is given because the block has a NUL as its second byte, which would end a plain
    // C string there. CR, LF and 0xff are in it to show that a block read neither stops at them
    // nor alters them.
    const std::string block("\x01\x00\xff\r\n\x7f", 6);
    ASSERT_TRUE(WriteMaster(Master(), block));
    char buffer[6] = {};
    unsigned received = 0;
    EXPECT_EQ(m_serial.ReceiveBytes(buffer, 6, received, true, m_deviceLog), SerialStatus::Ok);
    EXPECT_EQ(received, 6u);
    EXPECT_EQ(std::string(buffer, 6), block);
    // Tracing is on, yet a successful block read writes nothing to the trace; its failures do.
    EXPECT_EQ(m_deviceLog.str(), "");
}

TEST_F(SerialTest, ReceiveLineStopsAtCrOrOverflows)
{
    ASSERT_EQ(OpenAt(9600), SerialStatus::Ok);
    std::string line;
    int count = 0;
    ASSERT_TRUE(WriteMaster(Master(), "1234\r"));
    // A limit of 5 is just enough for four characters and the CR. The CR ends the line but is
    // neither stored nor counted, so the count is 4.
    EXPECT_EQ(m_serial.ReceiveLine(line, 5, count, true, m_deviceLog), SerialStatus::Ok);
    EXPECT_EQ(line, "1234");
    EXPECT_EQ(count, 4);

    ASSERT_TRUE(WriteMaster(Master(), "12345\r"));
    // The fifth character fills the limit before a CR has come. All five are kept in the line, and
    // the call returns without reading on.
    EXPECT_EQ(m_serial.ReceiveLine(line, 5, count, true, m_deviceLog), SerialStatus::Overflow);
    EXPECT_EQ(line, "12345");
    EXPECT_EQ(count, 5);
    // The overflow came after the fifth digit: the CR is still waiting.
    std::string rest;
    EXPECT_EQ(m_serial.ReadUntil('\r', 10, rest), SerialStatus::Ok);
    EXPECT_EQ(rest, "\r");
    const std::string trace = m_deviceLog.str();
    EXPECT_EQ(trace.find("1234<CR>\tReceive\t"), 0u);
    EXPECT_NE(trace.find("12345\tReceive OVERFLOW\t"), std::string::npos);
}

TEST_F(SerialTest, ReadUntilCollectsSevenBitTextToTheTerminatorOrTheLimit)
{
    ASSERT_EQ(OpenAt(9600), SerialStatus::Ok);
    std::string reply;
    ASSERT_TRUE(WriteMaster(Master(), "12345678\n"));
    // The limit of 10 allows nine characters: eight digits and the LF fit.
    EXPECT_EQ(m_serial.ReadUntil('\n', 10, reply), SerialStatus::Ok);
    EXPECT_EQ(reply, "12345678\n");

    ASSERT_TRUE(WriteMaster(Master(), "123456789\n"));
    // One digit more and the LF no longer fits. The reply is cut to eight digits and closed with
    // the terminator, so the text looks complete and only the status tells that it was not.
    // Nothing of this answer turns up in the next read.
    EXPECT_EQ(m_serial.ReadUntil('\n', 10, reply), SerialStatus::LimitReached);
    EXPECT_EQ(reply, "12345678\n");

    // The top bit is cleared and NUL is dropped: 0xc1 becomes 0x41, "A", and 0x8a becomes 0x0a,
    // the LF that ends the read. The literal is split because "B" would otherwise count as a
    // further hex digit of \x00.
    ASSERT_TRUE(WriteMaster(Master(), std::string("\xc1\x00" "B\x8a", 4)));
    EXPECT_EQ(m_serial.ReadUntil('\n', 10, reply), SerialStatus::Ok);
    EXPECT_EQ(reply, "AB\n");
}

TEST_F(SerialTest, WriteLineAppendsTerminatorsInTheCallersBuffer)
{
    ASSERT_EQ(OpenAt(921600), SerialStatus::Ok);
    char buffer[kSerialLineBufferSize] = "TE";
    EXPECT_EQ(m_serial.WriteLine(buffer, true, true), SerialStatus::Ok);
    EXPECT_EQ(ReadMaster(Master(), 4, 2000), "TE\r\n");
    // The terminators are added in place, so the caller's buffer has changed after the call.
    // Passing it again with the flags on would add a second pair.
    EXPECT_STREQ(buffer, "TE\r\n");
    // Resent as it stands, with both flags off.
    EXPECT_EQ(m_serial.WriteLine(buffer, false, false), SerialStatus::Ok);
    EXPECT_EQ(ReadMaster(Master(), 4, 2000), "TE\r\n");
}

TEST_F(SerialTest, WriteLineRefusesACommandThatWouldNotFitItsTerminators)
{
    ASSERT_EQ(OpenAt(921600), SerialStatus::Ok);
    char buffer[kSerialLineBufferSize] = {};
    std::memset(buffer, 'x', 78);  // 78 characters + CR + LF + NUL = 81
    EXPECT_EQ(m_serial.WriteLine(buffer, true, true), SerialStatus::WriteFailed);
    // A refused command is left as it was, with no terminator half added.
    EXPECT_EQ(std::strlen(buffer), 78u);
    EXPECT_TRUE(m_log.InCallback("WriteFile failed with error"));
    std::memset(buffer, 'y', 79);  // 79 characters: no room for the terminators
    EXPECT_EQ(m_serial.WriteLine(buffer, true, true), SerialStatus::WriteFailed);
    // Neither refused command may have put a single byte on the line.
    EXPECT_EQ(ReadMaster(Master(), 1, 100), "");

    // The buffer still holds 79 characters from the step before. Without clearing it, the 77 new
    // ones would run on into the old ones with no NUL between.
    std::memset(buffer, 0, sizeof buffer);
    std::memset(buffer, 'z', 77);  // exactly fills the buffer with CR, LF and NUL
    EXPECT_EQ(m_serial.WriteLine(buffer, true, true), SerialStatus::Ok);
    EXPECT_EQ(ReadMaster(Master(), 79, 2000), std::string(77, 'z') + "\r\n");
}

TEST_F(SerialTest, DeviceLogStampsCountFromTheStartClock)
{
    FakeClock clock(1000);
    ScopedClockOverride scoped(clock);
    ASSERT_EQ(OpenAt(921600), SerialStatus::Ok);
    // Stamps are milliseconds since this moment, 1000 on the fake clock. The send at 1025 is
    // stamped 25 and the receive at 1035 is stamped 35.
    m_serial.SetStartClock(NowMs());
    clock.Advance(25);
    EXPECT_EQ(m_serial.Send("ab", 2, true, m_deviceLog), SerialStatus::Ok);
    EXPECT_EQ(ReadMaster(Master(), 2, 2000), "ab");
    ASSERT_TRUE(WriteMaster(Master(), "42\r"));
    clock.Advance(10);
    std::string line;
    int count = 0;
    EXPECT_EQ(m_serial.ReceiveLine(line, 80, count, true, m_deviceLog), SerialStatus::Ok);
    EXPECT_EQ(m_deviceLog.str(), "ab\tSend\t25\n42<CR>\tReceive\t35\n");
}

TEST_F(SerialTest, SendTracesUpToTheFirstNulButWritesEveryByte)
{
    ASSERT_EQ(OpenAt(921600), SerialStatus::Ok);
    // The length argument decides what is sent, so the NUL and the "C" after it go out too. The
    // trace takes the data as a C string and stops after "AB".
    const char frame[] = {'A', 'B', '\0', 'C'};
    EXPECT_EQ(m_serial.Send(frame, 4, true, m_deviceLog), SerialStatus::Ok);
    EXPECT_EQ(ReadMaster(Master(), 4, 2000), std::string(frame, 4));
    EXPECT_EQ(m_deviceLog.str().find("AB\tSend\t"), 0u);
}

TEST_F(SerialTest, SendWithNoReaderFailsAtTheWriteDeadline)
{
    SerialTimeoutSettings settings = Serial::Timeouts();
    // Kept short because the test has to wait the whole time: nobody reads the master, so the
    // queue fills up and the write cannot finish.
    settings.writeMs = 200;
    ScopedSerialTimeouts scoped(settings);
    ASSERT_EQ(OpenAt(921600), SerialStatus::Ok);
    const std::string big(1 << 20, 'q');  // far more than a pty queue holds
    EXPECT_EQ(m_serial.Send(big.data(), static_cast<int>(big.size()), true, m_deviceLog),
              SerialStatus::WriteFailed);
    EXPECT_EQ(m_deviceLog.str().find("\tSerial Port Send ERROR\t"), 0u);
    // 110 is ETIMEDOUT on Linux: running into the write deadline is logged like any other failed
    // write, in the file only.
    EXPECT_TRUE(m_log.InFile("WriteFile failed with error 110.\n"));
    EXPECT_FALSE(m_log.InCallback("WriteFile failed"));
}

TEST_F(SerialTest, ClearBuffersDropsPendingInput)
{
    SerialTimeoutSettings settings = Serial::Timeouts();
    // The last read is expected to find nothing and waits this long, so the default would only
    // slow the test down.
    settings.defaultReadMs = 50;
    ScopedSerialTimeouts scoped(settings);
    ASSERT_EQ(OpenAt(9600), SerialStatus::Ok);
    ASSERT_TRUE(WriteMaster(Master(), "junk\n"));
    // Let the bytes reach the slave before purging.
    char probe = 0;
    unsigned received = 0;
    // Blocks until the first byte is there. Purging straight after the write could run before the
    // bytes arrive and would then miss them.
    ASSERT_EQ(m_serial.ReceiveBytes(&probe, 1, received, false, m_deviceLog), SerialStatus::Ok);
    EXPECT_EQ(m_serial.ClearBuffers(), SerialStatus::Ok);
    std::string reply;
    // WriteFailed is how ReadUntil reports silence. Had "unk" and its LF survived the purge, the
    // result would be Ok.
    EXPECT_EQ(m_serial.ReadUntil('\n', 10, reply), SerialStatus::WriteFailed);
}

// A reply that came after its session closed the port waits in the port's input: the next
// session's first question must not get it for an answer.
TEST_F(SerialTest, OpenDropsWhatAnEarlierSessionLeftUnread)
{
    SerialTimeoutSettings settings = Serial::Timeouts();
    settings.defaultReadMs = 100;
    ScopedSerialTimeouts scoped(settings);
    ASSERT_EQ(OpenAt(9600), SerialStatus::Ok);
    ASSERT_EQ(m_serial.CloseSerialPort(), SerialStatus::Ok);
    // Written while the Serial is closed. The pair keeps its own descriptor of the slave, so the
    // bytes stay queued for whoever opens the port next.
    ASSERT_TRUE(WriteMaster(Master(), "late\r"));
    // Gives the bytes time to reach the slave's input. If they came after the open, its purge
    // could not drop them.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(OpenAt(9600), SerialStatus::Ok);
    std::string reply;
    int count = 0;
    EXPECT_EQ(m_serial.ReceiveLine(reply, 20, count, false, m_deviceLog), SerialStatus::Timeout)
        << reply;
    // An answer that arrives after the open must get through: old input is dropped once, by the
    // open, not by each read.
    ASSERT_TRUE(WriteMaster(Master(), "ok\r"));
    EXPECT_EQ(m_serial.ReceiveLine(reply, 20, count, false, m_deviceLog), SerialStatus::Ok);
    EXPECT_EQ(reply, "ok");
}

TEST_F(SerialTest, ClosedPortReportsItsCodesWithoutTouchingTheOldDescriptor)
{
    EXPECT_EQ(m_serial.ClearBuffers(), SerialStatus::NotOpen);
    EXPECT_EQ(m_serial.CloseSerialPort(), SerialStatus::NotOpen);

    ASSERT_EQ(OpenAt(9600), SerialStatus::Ok);
    ASSERT_EQ(m_serial.CloseSerialPort(), SerialStatus::Ok);
    EXPECT_EQ(m_serial.CloseSerialPort(), SerialStatus::NotOpen);
    // Linux hands the freed number to the next open file.
    const auto path = m_log.Dir() / "data.csv";
    // Opened for reading and writing, so that a write through a stale descriptor number would
    // really land in the file. The check at the end finds it still empty.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(m_serial.Send("abc", 3, false, m_deviceLog), SerialStatus::WriteFailed);
    char buffer[kSerialLineBufferSize] = "TE";
    EXPECT_EQ(m_serial.WriteLine(buffer, true, true), SerialStatus::WriteFailed);
    std::string text;
    int count = 0;
    unsigned received = 0;
    char bytes[4];
    // On a closed port ReadUntil gives WriteFailed, the same code as for silence, while the two
    // Receive calls give ReadFailed.
    EXPECT_EQ(m_serial.ReadUntil('\n', 10, text), SerialStatus::WriteFailed);
    EXPECT_EQ(m_serial.ReceiveLine(text, 10, count, false, m_deviceLog), SerialStatus::ReadFailed);
    EXPECT_EQ(m_serial.ReceiveBytes(bytes, 4, received, false, m_deviceLog),
              SerialStatus::ReadFailed);
    ::close(fd);
    EXPECT_EQ(test::ReadBytes(path), "");
}

TEST_F(SerialTest, APortHeldByAnotherSerialIsRefused)
{
    ASSERT_EQ(OpenAt(9600), SerialStatus::Ok);
    Serial other;
    // The first Serial has the port to itself, so a second one in the same process is turned away
    // as well.
    EXPECT_EQ(other.Open(m_pty.SlavePath(), {.baud = 9600}), SerialStatus::OpenFailed);
    EXPECT_TRUE(m_log.InFile("CreateFile failed with error"));
    EXPECT_FALSE(m_log.InCallback("CreateFile failed"));
    // Closing clears the exclusive flag, so the port opens again although the pair still
    // holds a descriptor of it.
    ASSERT_EQ(m_serial.CloseSerialPort(), SerialStatus::Ok);
    EXPECT_EQ(other.Open(m_pty.SlavePath(), {.baud = 38400}), SerialStatus::Ok);
    EXPECT_EQ(other.CloseSerialPort(), SerialStatus::Ok);
}

TEST_F(SerialTest, APathThatIsNoTtyIsNeverOpenedForWriting)
{
    const auto file = m_log.Dir() / "data.csv";
    test::WriteBytes(file, "a;b\r\n");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    // A regular file, a folder, a path that does not exist and a character device that is no
    // terminal: each must be refused with the same status.
    for (const std::string& path : {file.string(), m_log.Dir().Path().string(),
                                    (m_log.Dir() / "missing").string(), std::string("/dev/null")}) {
        EXPECT_EQ(m_serial.Open(path, {.baud = 9600}), SerialStatus::OpenFailed) << path;
        EXPECT_FALSE(m_serial.IsOpen());
    }
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(test::ReadBytes(file), "a;b\r\n");
    // Neither the content nor the permissions may have changed, so the refusal has to come before
    // anything is written or set on the file.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_TRUE(m_log.InFile("CreateFile failed with error"));
}

TEST_F(SerialTest, HangUpBeforeReadIsTheEndOfFileCase)
{
    ASSERT_EQ(OpenAt(9600), SerialStatus::Ok);
    // Closing the master hangs up the slave: the read then ends at once instead of waiting for its
    // time-out.
    m_pty.CloseMaster();
    char bytes[4];
    unsigned received = 0;
    EXPECT_EQ(m_serial.ReceiveBytes(bytes, 4, received, true, m_deviceLog),
              SerialStatus::ReadFailed);
    EXPECT_EQ(m_deviceLog.str().find("\tSerial Port Receive ERROR\t"), 0u);
    // There is no error number to report at the end of the file, so the trace gets its line but
    // the log gets no "ReadFile failed".
    EXPECT_FALSE(m_log.InFile("ReadFile failed"));
}

// A read blocked on a silent peer ends when the port's cancel source is set from another
// thread, long before its time-out; a read started while it is set ends at once; writes still
// go out. After EndStop reads wait again; closing is never undone.
enum class ReadKind { Line, Bytes, Until };
struct CancelCase {
    ReadKind kind;
    CancelReason reason;
};
class SerialCancelTest : public SerialTest, public ::testing::WithParamInterface<CancelCase> {
protected:
    // Calls the read function that the test parameter names and returns only its status. The -1 at
    // the end is no status of the port; it is there because every path has to return a value.
    int Read()
    {
        switch (GetParam().kind) {
            case ReadKind::Line: {
                std::string line;
                int count = 0;
                return m_serial.ReceiveLine(line, 80, count, true, m_deviceLog);
            }
            case ReadKind::Bytes: {
                char bytes[4];
                unsigned received = 0;
                return m_serial.ReceiveBytes(bytes, 4, received, true, m_deviceLog);
            }
            case ReadKind::Until: {
                std::string reply;
                return m_serial.ReadUntil('\r', 10, reply);
            }
        }
        return -1;
    }
};

TEST_P(SerialCancelTest, ABlockedReadEndsWhenTheSourceIsSet)
{
    SerialTimeoutSettings timeouts = Serial::Timeouts();
    // One minute, so that a read that ends within the two seconds allowed below cannot have ended
    // by its time-out.
    timeouts.defaultReadMs = 60000;
    ScopedSerialTimeouts scoped(timeouts);
    ASSERT_EQ(OpenAt(9600), SerialStatus::Ok);
    auto source = std::make_shared<CancelSource>();
    m_serial.SetCancelSource(source);

    // The status comes back through a future because its wait can be limited; a plain join would
    // hang for the full minute if cancelling did not work.
    std::promise<int> status;
    std::future<int> done = status.get_future();
    std::thread reader([&] { status.set_value(Read()); });
    // The reader is either inside its wait or about to start it: both must end.
    ASSERT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    source->Request(GetParam().reason);
    const bool ended = done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    // Joined before the check on ended, because an ASSERT leaves the function and destroying a
    // thread that is still joinable terminates the program.
    reader.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(done.get(), SerialStatus::Cancelled);
    EXPECT_EQ(Read(), SerialStatus::Cancelled);  // while set: at once
    EXPECT_FALSE(m_log.InFile("Timed Out"));

    const char command[] = "@\r";
    EXPECT_EQ(m_serial.Send(command, 2, false, m_deviceLog), SerialStatus::Ok);
    EXPECT_EQ(ReadMaster(Master(), 2, 2000), "@\r");

    // Takes back a stop but not a closing: Closing() stays true in that case, and the read below
    // is still cancelled.
    source->EndStop();
    EXPECT_EQ(source->Closing(), GetParam().reason == CancelReason::Closing);
    if (GetParam().reason == CancelReason::Stop) {
        // One answer that suits all three kinds of read: the line reads end at the CR after "OK",
        // and the byte read needs four bytes and gets "OK", the CR and one "O".
        WriteMaster(Master(), "OK\rOKOK");
        EXPECT_EQ(Read(), SerialStatus::Ok);
    } else {
        EXPECT_EQ(Read(), SerialStatus::Cancelled);
    }
}

// Every kind of read is paired with both reasons, as the outcome after EndStop depends on the
// reason.
INSTANTIATE_TEST_SUITE_P(Reads, SerialCancelTest,
                         ::testing::Values(CancelCase{ReadKind::Line, CancelReason::Stop},
                                           CancelCase{ReadKind::Line, CancelReason::Closing},
                                           CancelCase{ReadKind::Bytes, CancelReason::Stop},
                                           CancelCase{ReadKind::Bytes, CancelReason::Closing},
                                           CancelCase{ReadKind::Until, CancelReason::Stop},
                                           CancelCase{ReadKind::Until, CancelReason::Closing}));

}  // namespace
}  // namespace qm
