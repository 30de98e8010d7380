// The second-generation controller simulator itself: frame splitting and answer delivery.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>

#include <chrono>

#include "tests/sim/Gen2Simulator.h"

namespace qm::sim {
namespace {

// Asks Gen2FrameLength again and again for the length of the frame at the front of the stream,
// where 0 means that no complete frame is there yet. What is left over becomes one last
// "<pending>" entry, so a case can tell an unfinished frame from a lost one: "\x1Ca(0" gives the
// single entry "<pending>\x1Ca(0".
std::vector<std::string> Split(std::string stream)
{
    std::vector<std::string> frames;
    while (true) {
        const std::size_t length = Gen2FrameLength(stream);
        if (length == 0) {
            break;
        }
        frames.push_back(stream.substr(0, length));
        // The length is measured from the front, so the frame must go before the next round;
        // otherwise the same frame would be found for ever.
        stream.erase(0, length);
    }
    if (!stream.empty()) {
        frames.push_back("<pending>" + stream);
    }
    return frames;
}

struct SplitCase {
    std::string stream;
    std::vector<std::string> frames;
};

class Gen2SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Gen2SplitTest, CutsMixedStreams)
{
    EXPECT_EQ(Split(GetParam().stream), GetParam().frames);
}

// The lead bytes are strings of their own because a hex escape takes in every hex digit after it:
// written as one literal, "\x1Cc(" or "\x1C3" would be read as a longer number and not as a lead
// byte and an opcode.
const std::string C = "\x1C";
const std::string P = "\x1D";
const std::string R = "\x1E";

INSTANTIATE_TEST_SUITE_P(
    Streams, Gen2SplitTest,
    ::testing::Values(
        // Opcodes complete at themselves, then a frame with arguments.
        SplitCase{C + "\\" + C + "@" + C + "3" + C + "0" + C + "x" + C + ";" + C + "<" + C +
                      "a(0)",
                  {C + "\\", C + "@", C + "3", C + "0", C + "x", C + ";", C + "<", C + "a(0)"}},
        SplitCase{C + "c(1000, 2, 3)" + C + "1(0)", {C + "c(1000, 2, 3)", C + "1(0)"}},
        // Program frames: 'R' and ':' stand alone, others end at ')'.
        SplitCase{P + "R" + P + ":" + P + "5(1,2)", {P + "R", P + ":", P + "5(1,2)"}},
        // The raw block request is two bytes.
        SplitCase{R + "\x03" + C + ";", {R + "\x03", C + ";"}},
        // Bare text commands, back to back and before a frame.
        SplitCase{"ResetAllExecuteMotorsRestartSampling" + C + "<",
                  {"ResetAll", "ExecuteMotors", "RestartSampling", C + "<"}},
        SplitCase{"QueryRev(0)SetExternalSyncPulse(0,1,25)ResetAll",
                  {"QueryRev(0)", "SetExternalSyncPulse(0,1,25)", "ResetAll"}},
        // Incomplete input stays pending.
        SplitCase{C, {"<pending>" + C}},
        SplitCase{C + "a(0", {"<pending>" + C + "a(0"}},
        SplitCase{"Reset", {"<pending>Reset"}},
        SplitCase{"Execute", {"<pending>Execute"}},
        SplitCase{C + ":(N,5)" + C + "w(10,1)", {C + ":(N,5)", C + "w(10,1)"}}));

TEST(Gen2FrameTest, ParsesKindOpcodeNameAndArgs)
{
    const Gen2Frame command = ParseGen2Frame(C + "c(30, 2, 1)");
    EXPECT_EQ(command.kind, Gen2FrameKind::Command);
    EXPECT_EQ(command.opcode, 'c');
    // The argument text keeps its blanks; SplitArgs is what drops them.
    EXPECT_EQ(command.args, "30, 2, 1");
    EXPECT_EQ(SplitArgs(command.args), (std::vector<std::string>{"30", "2", "1"}));

    const Gen2Frame text = ParseGen2Frame("QueryRev(3)");
    EXPECT_EQ(text.kind, Gen2FrameKind::Text);
    EXPECT_EQ(text.name, "QueryRev");
    EXPECT_EQ(text.args, "3");

    const Gen2Frame bare = ParseGen2Frame("ResetAll");
    EXPECT_EQ(bare.name, "ResetAll");
    EXPECT_TRUE(bare.args.empty());

    const Gen2Frame raw = ParseGen2Frame(R + "\x03");
    EXPECT_EQ(raw.kind, Gen2FrameKind::Raw);
    EXPECT_EQ(raw.opcode, '\x03');
    // Empty argument text gives an empty list, not a list holding one empty string.
    EXPECT_TRUE(SplitArgs("").empty());
}

// Reads from the slave until count bytes arrived or the deadline passed.
std::string ReadSlave(int fd, std::size_t count, int timeoutMs)
{
    std::string bytes;
    // One deadline covers the whole call, so an answer that arrives in pieces cannot stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (bytes.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Leaving here at zero or below also keeps a negative timeout away from poll, which would
        // wait without limit.
        if (left.count() <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        // A read takes up to 256 bytes, so the result can be longer than count; surplus bytes are
        // kept and make the caller's comparison fail.
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

TEST(Gen2SimulatorTest, AnswersFromTableAndScriptInPieces)
{
    Gen2Simulator simulator;
    ASSERT_TRUE(simulator.Start()) << simulator.Error();
    simulator.SetHandler(Gen2Key::Command('a'), [](const Gen2Frame&) {
        return Gen2Answer::Line("3712");
    });
    // The same key now has both a handler and a scripted answer. The script serves the first
    // request and is used up, so the second request reaches the handler. The six bytes go out as
    // "ab", "cd" and the rest, with a pause before each later piece.
    simulator.ScriptAnswer(Gen2Key::Command('a'),
                           Gen2Answer::Bytes("abcdef").InPieces({2, 2}, 30));
    simulator.ScriptAnswer(Gen2Key::Text("ResetAll"), Gen2Answer::Ack().Held());

    const int fd = open(simulator.Port().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const std::string first = C + "a(0)";
    ASSERT_EQ(write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    EXPECT_EQ(ReadSlave(fd, 6, 2000), "abcdef");  // the script goes first
    ASSERT_EQ(write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    EXPECT_EQ(ReadSlave(fd, 5, 2000), "3712\r");

    ASSERT_EQ(write(fd, "ResetAll", 8), 8);
    // Waiting until the answer is held proves that the request was handled; without it, the empty
    // read below could just mean that the simulator had not got that far.
    ASSERT_TRUE(simulator.WaitForHeld(1, 2000));
    EXPECT_EQ(ReadSlave(fd, 1, 100), "");
    EXPECT_EQ(simulator.HeldCount(), 1u);
    simulator.ReleaseHeld();
    EXPECT_EQ(ReadSlave(fd, 3, 2000), "OK\r");

    const auto sent = simulator.SentChunks();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes, "ab");
    EXPECT_EQ(sent[1].bytes, "cd");
    // The pause is 30 ms; the bound of 25000 microseconds leaves some room for timer jitter.
    EXPECT_GE(sent[1].realUs - sent[0].realUs, 25000);
    const auto frames = simulator.Gen2Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].name, "ResetAll");
    close(fd);
    simulator.Stop();
}

}  // namespace
}  // namespace qm::sim
