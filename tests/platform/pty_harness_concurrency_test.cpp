// The pty harness that every instrument simulator builds on.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/ProcessClock.h"
#include "tests/sim/PtyHarness.h"

namespace qm::sim {
namespace {

using Steady = std::chrono::steady_clock;

// The driver's side of the pair, in plain POSIX calls.
class Client {
public:
    // Closing here covers the tests that return early from a failed ASSERT.
    ~Client() { Close(); }

    // Opens the slave side in raw mode at the given speed. On false the descriptor may still be
    // open; it stays in m_fd and the destructor closes it.
    bool Open(const std::string& path, speed_t speed = B9600)
    {
        // O_NOCTTY keeps the pty from becoming the test process's controlling terminal, and
        // O_NONBLOCK makes read return EAGAIN instead of blocking past the deadline.
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) {
            return false;
        }
        termios t{};
        if (tcgetattr(m_fd, &t) != 0) {
            return false;
        }
        // Raw mode switches off echo, line buffering and the translation of "\r" to "\n", any of
        // which would alter the bytes the tests compare.
        cfmakeraw(&t);
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        return tcsetattr(m_fd, TCSANOW, &t) == 0;
    }
    void Close()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            // Resetting the descriptor makes a second Close, such as the destructor's after an
            // explicit one, do nothing.
            m_fd = -1;
        }
    }
    bool Write(const std::string& bytes)
    {
        // A short write counts as failure; nothing is retried, so this suits the few bytes the
        // tests send.
        return ::write(m_fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until count bytes arrived, end of file, or the deadline.
    std::string Read(std::size_t count, int timeoutMs, bool* ended = nullptr)
    {
        std::string got;
        const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < count) {
            // The time left is worked out again on each pass, so the timeout bounds the whole call
            // and not each wait. Under one millisecond left rounds down to zero and ends the loop.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - Steady::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char buffer[4096];
            // Never asks for more than is still missing, so bytes beyond count stay queued for the
            // next Read. The tests that read two replies in a row depend on this.
            const std::size_t want = std::min(sizeof buffer, count - got.size());
            const ssize_t n = ::read(m_fd, buffer, want);
            if (n <= 0) {
                // Poll may report readiness although nothing can be read; only then is another
                // wait worthwhile. End of file and other errors end the stream.
                if (n < 0 && errno == EAGAIN) {
                    continue;
                }
                if (ended != nullptr) {
                    *ended = true;
                }
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int m_fd = -1;
};

TEST(PtyHarness, RoundTripIsLoggedWithTimesAndSpeedIsVisible)
{
    Simulator sim(Framing::Cr);
    sim.Script("ping", Reply{"pong\r"});
    ASSERT_TRUE(sim.Start()) << sim.Error();

    Client client;
    ASSERT_TRUE(client.Open(sim.Port(), B115200));
    EXPECT_EQ(sim.Pty().SlaveBaud(), 115200);
    termios t{};
    ASSERT_TRUE(sim.Pty().SlaveAttributes(t));
    // The attributes are seen from the simulator's side, so this shows that the client's raw mode
    // reached the shared terminal.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);

    ASSERT_TRUE(client.Write("ping\r"));
    EXPECT_EQ(client.Read(5, 2000), "pong\r");
    ASSERT_TRUE(sim.WaitForFrames(1, 2000));
    EXPECT_EQ(sim.FrameTexts(), std::vector<std::string>{"ping"});
    EXPECT_EQ(sim.ReceivedBytes(), "ping\r");

    const auto chunks = sim.Chunks();
    ASSERT_FALSE(chunks.empty());
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        EXPECT_LE(chunks[i - 1].realUs, chunks[i].realUs);
    }
    const auto sent = sim.SentChunks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, "pong\r");
    // The reply must not be stamped earlier than the frame that caused it.
    EXPECT_GE(sent[0].realUs, sim.Frames()[0].realUs);
}

TEST(PtyHarness, ClientCloseAndReopenKeepsServing)
{
    Simulator sim(Framing::Cr);
    sim.Script("ping", Reply{"pong\r"});
    ASSERT_TRUE(sim.Start());
    for (int round = 0; round < 3; ++round) {
        Client client;
        // The first round opens at 9600 and the other two at 38400, so the final speed check fails
        // if a reopened client's setting goes unnoticed.
        ASSERT_TRUE(client.Open(sim.Port(), round == 0 ? B9600 : B38400));
        ASSERT_TRUE(client.Write("ping\r"));
        EXPECT_EQ(client.Read(5, 2000), "pong\r") << "round " << round;
        client.Close();
    }
    EXPECT_TRUE(sim.IsRunning());
    EXPECT_FALSE(sim.IsHungUp());
    EXPECT_EQ(sim.Pty().SlaveBaud(), 38400);
    // Frames add up across connections: one "ping" in each of three rounds.
    EXPECT_EQ(sim.FrameCount(), 3u);
}

// One row of the framing table. frameBytes matters to the Bytes row, which sets 3; the delimiter
// rows pass 1.
struct FramingCase {
    const char* name;
    Framing framing;
    std::size_t frameBytes;
    std::string input;
    // The complete frames expected, without their delimiters. An unfinished rest is not a frame:
    // "ab\rc\nd\r\rtail" gives "ab", "c\nd" and "", while "tail" stays pending.
    std::vector<std::string> frames;
};

class PtyHarnessFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(PtyHarnessFraming, CutsInputIntoFrames)
{
    const FramingCase& c = GetParam();
    Simulator sim(c.framing);
    sim.SetFrameBytes(c.frameBytes);
    ASSERT_TRUE(sim.Start());
    Client client;
    ASSERT_TRUE(client.Open(sim.Port()));
    // Byte by byte, so frames are cut across reads.
    for (char ch : c.input) {
        ASSERT_TRUE(client.Write(std::string(1, ch)));
    }
    // Waiting for all bytes first ensures that the unfinished tail has arrived too, so the
    // comparison would catch it being cut as a frame.
    ASSERT_TRUE(sim.WaitForBytes(c.input.size(), 2000));
    ASSERT_TRUE(sim.WaitForFrames(c.frames.size(), 2000));
    EXPECT_EQ(sim.FrameTexts(), c.frames);
}

// The binary row has seven bytes cut by three: two frames, and 0x30 left over. Its strings with a
// zero byte need an explicit length, or they would end there.
INSTANTIATE_TEST_SUITE_P(
    All, PtyHarnessFraming,
    ::testing::Values(
        FramingCase{"Cr", Framing::Cr, 1, "ab\rc\nd\r\rtail", {"ab", "c\nd", ""}},
        FramingCase{"Lf", Framing::Lf, 1, "ab\r\ncd\nx", {"ab\r", "cd"}},
        FramingCase{"CrLf", Framing::CrLf, 1, "TE\r\n1\r2\r\n\r\n\r", {"TE", "1\r2", ""}},
        FramingCase{"Bytes", Framing::Bytes, 3, std::string("\x02\x00\x01\xff\x10\x20\x30", 7),
                    {std::string("\x02\x00\x01", 3), "\xff\x10\x20"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A handler of its own: a length-prefixed framing and an echo in upper case.
class EchoSim : public Simulator {
public:
    EchoSim() : Simulator(Framing::Custom) {}
    // Stop has to run here, while the overrides and the counter still exist, because the simulator
    // thread uses them. In the base destructor the derived part would already be gone.
    ~EchoSim() override { Stop(); }
    int handled = 0;  // simulator thread only until Stop

protected:
    // Returns the size of the first complete frame in pending, or 0 to ask for more bytes.
    std::size_t FrameLength(const std::string& pending) override
    {
        if (pending.empty()) {
            return 0;
        }
        // The prefix byte does not count itself: "\x02hi" gives 1 + 2 = 3. The unsigned cast keeps
        // prefixes above 127 from turning negative.
        const std::size_t length = 1 + static_cast<unsigned char>(pending[0]);
        return pending.size() >= length ? length : 0;
    }
    void OnFrame(const ReceivedFrame& frame) override
    {
        ++handled;
        // Drops the length byte. FrameLength never reports a frame shorter than 1, so the position
        // is valid.
        std::string upper = frame.text.substr(1);
        for (char& ch : upper) {
            // std::toupper is undefined for negative values, hence the cast to unsigned char.
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        Send(upper);
    }
};

TEST(PtyHarness, ScriptTakesPrecedenceOverHandlerAndIsUsedUp)
{
    EchoSim sim;
    // The last argument limits this script to one use, so the second "hi" falls through to
    // OnFrame.
    sim.Script("\x02hi", Reply{"scripted"}, 1);
    sim.ScriptPrefix("\x02q", Reply{""});  // silence for every "q?"
    ASSERT_TRUE(sim.Start());
    Client client;
    ASSERT_TRUE(client.Open(sim.Port()));

    ASSERT_TRUE(client.Write("\x02hi"));
    EXPECT_EQ(client.Read(8, 2000), "scripted");
    ASSERT_TRUE(client.Write("\x02hi"));
    EXPECT_EQ(client.Read(2, 2000), "HI");
    ASSERT_TRUE(client.Write("\x02qx"));
    // Silently answered frames are logged as well; this is the third one.
    ASSERT_TRUE(sim.WaitForFrames(3, 2000));
    EXPECT_EQ(client.Read(1, 100), "");  // silent: nothing within the deadline
    // The literal is split because a, b and c are hex digits and would be read as part of the \x03
    // escape.
    ASSERT_TRUE(client.Write("\x03" "abc"));
    EXPECT_EQ(client.Read(3, 2000), "ABC");
    sim.Stop();
    // Only the second "hi" and "abc" reached the handler. The counter is read after Stop, when the
    // simulator thread no longer changes it.
    EXPECT_EQ(sim.handled, 2);
}

TEST(PtyHarness, DelayedReplyDoesNotHoldUpInput)
{
    Simulator sim(Framing::Cr);
    // ScriptNext replies are taken in order by the next frames, whatever their text: "a" gets the
    // late one and "b" the prompt one.
    sim.ScriptNext(Reply{"late\r", 150});
    sim.ScriptNext(Reply{"second\r"});
    ASSERT_TRUE(sim.Start());
    Client client;
    ASSERT_TRUE(client.Open(sim.Port()));

    ASSERT_TRUE(client.Write("a\r"));
    ASSERT_TRUE(sim.WaitForFrames(1, 2000));
    const auto asked = Steady::now();
    ASSERT_TRUE(client.Write("b\r"));
    // The undelayed answer to the second frame overtakes the delayed first one.
    EXPECT_EQ(client.Read(7, 2000), "second\r");
    EXPECT_EQ(client.Read(5, 2000), "late\r");
    // The 150 ms delay was already running when asked was taken, so the client's view is checked
    // with slack. The simulator's own times below are checked against the full 150000
    // microseconds.
    EXPECT_GE(Steady::now() - asked, std::chrono::milliseconds(100));
    const auto frames = sim.Frames();
    const auto sent = sim.SentChunks();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_GE(sent[1].realUs - frames[0].realUs, 150000);
}

TEST(PtyHarness, UnaskedBytesAndLargeOutputArriveInOrder)
{
    Simulator sim(Framing::Cr);
    ASSERT_TRUE(sim.Start());
    Client client;
    ASSERT_TRUE(client.Open(sim.Port()));
    std::string big;
    for (int i = 0; i < 100000; ++i) {
        // A repeating alphabet makes lost or reordered bytes show up in the comparison, which a
        // single repeated letter would not.
        big.push_back(static_cast<char>('a' + i % 26));
    }
    sim.Send("hello");
    sim.Send(big);  // more than the pty queue holds: written as the client reads
    EXPECT_EQ(client.Read(5, 2000), "hello");
    EXPECT_EQ(client.Read(big.size(), 10000), big);
    EXPECT_TRUE(sim.WaitForOutputDrained(2000));
}

TEST(PtyHarness, HangUpAfterReplyEndsTheClientsStream)
{
    Simulator sim(Framing::Cr);
    sim.Script("bye", Reply{"ok\r", 0, true});
    ASSERT_TRUE(sim.Start());
    Client client;
    ASSERT_TRUE(client.Open(sim.Port()));
    ASSERT_TRUE(client.Write("bye\r"));
    bool ended = false;
    // Asks for far more than the three bytes sent, so Read can only finish by end of stream or
    // timeout; ended tells the two apart.
    EXPECT_EQ(client.Read(100, 2000, &ended), "ok\r");
    EXPECT_TRUE(ended);
    EXPECT_TRUE(sim.IsHungUp());
}

TEST(PtyHarness, StopWakesTheThreadWithAReplyPending)
{
    Simulator sim(Framing::Cr);
    sim.ScriptNext(Reply{"never\r", 600000});
    ASSERT_TRUE(sim.Start());
    Client client;
    ASSERT_TRUE(client.Open(sim.Port()));
    ASSERT_TRUE(client.Write("x\r"));
    ASSERT_TRUE(sim.WaitForFrames(1, 2000));
    sim.Stop();  // must not wait for the reply's ten minutes (the test's timeout would fail)
    EXPECT_FALSE(sim.IsRunning());
    // The pending reply is dropped, not flushed, on Stop.
    EXPECT_TRUE(sim.SentChunks().empty());
    // A second Stop has to return as well, since EchoSim calls it again from its destructor.
    sim.Stop();
}

TEST(PtyHarness, ChunksCarryTheProcessClock)
{
    // The clock and its override are declared before the simulator, so they outlive it.
    FakeClock clock(5000);
    ScopedClockOverride scoped(clock);
    Simulator sim(Framing::Cr);
    ASSERT_TRUE(sim.Start());
    Client client;
    ASSERT_TRUE(client.Open(sim.Port()));
    ASSERT_TRUE(client.Write("a\r"));
    // The first frame must be stamped before the clock moves, otherwise it could carry 5250
    // instead of 5000.
    ASSERT_TRUE(sim.WaitForFrames(1, 2000));
    clock.Advance(250);
    ASSERT_TRUE(client.Write("b\r"));
    ASSERT_TRUE(sim.WaitForFrames(2, 2000));
    sim.Stop();
    const auto frames = sim.Frames();
    EXPECT_EQ(frames[0].clockMs, 5000);
    EXPECT_EQ(frames[1].clockMs, 5250);
}

}  // namespace
}  // namespace qm::sim
