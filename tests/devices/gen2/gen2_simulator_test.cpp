// The second-generation controller simulator itself: frame splitting and answer delivery.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <cmath>

#include "devices/gen2/Gen2Protocol.h"
#include "platform/ProcessClock.h"

#include "tests/sim/Gen2Simulator.h"

namespace qm::sim {
namespace {

std::vector<std::string> Split(std::string stream)
{
    std::vector<std::string> frames;
    while (true) {
        const std::size_t length = Gen2FrameLength(stream);
        if (length == 0) {
            break;
        }
        frames.push_back(stream.substr(0, length));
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

const std::string P = "\x1D";
const std::string R = "\x1E";

INSTANTIATE_TEST_SUITE_P(
    Streams, Gen2SplitTest,
    ::testing::Values(
        // Opcodes complete at themselves, then a frame with arguments.
        SplitCase{kFrame + "\\" + kFrame + "@" + kFrame + "3" + kFrame + "0" + kFrame + "x" +
                      kFrame + ";" + kFrame + "<" + kFrame + "a(0)",
                  {kFrame + "\\", kFrame + "@", kFrame + "3", kFrame + "0", kFrame + "x",
                   kFrame + ";", kFrame + "<", kFrame + "a(0)"}},
        SplitCase{kFrame + "c(1000, 2, 3)" + kFrame + "1(0)",
                  {kFrame + "c(1000, 2, 3)", kFrame + "1(0)"}},
        // Program frames: 'R' and ':' stand alone, others end at ')'.
        SplitCase{P + "R" + P + ":" + P + "5(1,2)", {P + "R", P + ":", P + "5(1,2)"}},
        // The raw block request is two bytes.
        SplitCase{R + "\x03" + kFrame + ";", {R + "\x03", kFrame + ";"}},
        // Bare text commands, back to back and before a frame.
        SplitCase{"ResetAllExecuteMotorsRestartSampling" + kFrame + "<",
                  {"ResetAll", "ExecuteMotors", "RestartSampling", kFrame + "<"}},
        SplitCase{"QueryRev(0)SetExternalSyncPulse(0,1,25)ResetAll",
                  {"QueryRev(0)", "SetExternalSyncPulse(0,1,25)", "ResetAll"}},
        // Incomplete input stays pending.
        SplitCase{kFrame, {"<pending>" + kFrame}},
        SplitCase{kFrame + "a(0", {"<pending>" + kFrame + "a(0"}},
        SplitCase{"Reset", {"<pending>Reset"}}, SplitCase{"Execute", {"<pending>Execute"}},
        SplitCase{kFrame + ":(N,5)" + kFrame + "w(10,1)",
                  {kFrame + ":(N,5)", kFrame + "w(10,1)"}}));

TEST(Gen2FrameTest, ParsesKindOpcodeNameAndArgs)
{
    const Gen2Frame command = ParseGen2Frame(kFrame + "c(30, 2, 1)");
    EXPECT_EQ(command.kind, Gen2FrameKind::Command);
    EXPECT_EQ(command.opcode, 'c');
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
    EXPECT_TRUE(SplitArgs("").empty());
}

// Reads from the slave until count bytes arrived or the deadline passed.
std::string ReadSlave(int fd, std::size_t count, int timeoutMs)
{
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (bytes.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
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
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

TEST(Gen2SimulatorTest, AnswersFromTableAndScriptInPieces)
{
    Gen2Simulator simulator;
    ASSERT_TRUE(simulator.Start()) << simulator.Error();
    simulator.SetHandler(Gen2Key::Command('a'),
                         [](const Gen2Frame&) { return Gen2Answer::Line("3712"); });
    simulator.ScriptAnswer(Gen2Key::Command('a'), Gen2Answer::Bytes("abcdef").InPieces({2, 2}, 30));
    simulator.ScriptAnswer(Gen2Key::Text("ResetAll"), Gen2Answer::Ack().Held());

    const int fd = open(simulator.Port().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const std::string first = kFrame + "a(0)";
    ASSERT_EQ(write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    EXPECT_EQ(ReadSlave(fd, 6, 2000), "abcdef");  // the script goes first
    ASSERT_EQ(write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    EXPECT_EQ(ReadSlave(fd, 5, 2000), "3712\r");

    ASSERT_EQ(write(fd, "ResetAll", 8), 8);
    ASSERT_TRUE(simulator.WaitForHeld(1, 2000));
    EXPECT_EQ(ReadSlave(fd, 1, 100), "");
    EXPECT_EQ(simulator.HeldCount(), 1u);
    simulator.ReleaseHeld();
    EXPECT_EQ(ReadSlave(fd, 3, 2000), "OK\r");

    const auto sent = simulator.SentChunks();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes, "ab");
    EXPECT_EQ(sent[1].bytes, "cd");
    EXPECT_GE(sent[1].realUs - sent[0].realUs, 25000);
    const auto frames = simulator.Gen2Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].name, "ResetAll");
    close(fd);
    simulator.Stop();
}

// The motor model's jogs in both 'Z' forms and the product layer's "Jogging": the speed-code
// form (m, direction, code, mirror) moves code x rate counts per ms; the at-speed form
// (m, 0, direction, speed with a decimal point) moves speed um/s; a stop of either form stops.
class Gen2SimulatorJog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(simulator.Start()) << simulator.Error();
        simulator.InstallControllerModel();
        simulator.InstallMotorModel();
        simulator.SetMotor(6, 16, 2.0);  // 2 um a step: 128 counts a um
        simulator.SetMotorCounter(6, 100000);
        simulator.SetJogRate(3.0);
        fd = open(simulator.Port().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        if (fd >= 0) {
            close(fd);
        }
        simulator.Stop();
    }
    std::string Send(const std::string& frame, std::size_t replyBytes)
    {
        EXPECT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
        return ReadSlave(fd, replyBytes, 2000);
    }

    FakeClock clock{1000};
    ScopedClockOverride useClock{clock};
    Gen2Simulator simulator;
    int fd = -1;
};

struct JogCase {
    const char* name;
    std::string start;
    std::string stop;
    double countsPerMs;  // signed, while jogging
};

class Gen2SimulatorJogForms : public Gen2SimulatorJog,
                              public ::testing::WithParamInterface<JogCase> {};

TEST_P(Gen2SimulatorJogForms, JogsAndStops)
{
    ASSERT_EQ(Send(GetParam().start, 3), "OK\r");
    clock.Advance(100);
    EXPECT_EQ(simulator.MotorCounter(6), 100000 + std::lround(100 * GetParam().countsPerMs));
    EXPECT_EQ(Send(kFrame + "\\", 2), "1\r");
    ASSERT_EQ(Send(GetParam().stop, 3), "OK\r");
    const int32_t stopped = simulator.MotorCounter(6);
    clock.Advance(1000);
    EXPECT_EQ(simulator.MotorCounter(6), stopped);
    EXPECT_EQ(Send(kFrame + "\\", 2), "0\r");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Gen2SimulatorJogForms,
    ::testing::Values(
        JogCase{"SpeedCodeUp", kFrame + "Z(6,1,7,0)", kFrame + "Z(6,1,0,0)", 21.0},
        JogCase{"SpeedCodeDown", kFrame + "Z(6,0,2,1)", kFrame + "Z(6,0,0,1)", -6.0},
        // The stop keeps the direction: read as a speed code it would be speed 1.
        JogCase{"AtSpeedUp", kFrame + "Z(6,0,1,100.0)", kFrame + "Z(6,0,1,0.0)", 12.8},
        JogCase{"AtSpeedDown", kFrame + "Z(6,0,0,25.5)", kFrame + "Z(6,0,0,0.0)", -3.264},
        JogCase{"JoggingText", "Jogging(6,2,0,50.00)", "Jogging(6,0,0,0.0)", -6.4}),
    [](const ::testing::TestParamInfo<JogCase>& info) { return std::string(info.param.name); });

TEST_F(Gen2SimulatorJog, SpeedFactorScalesTheAtSpeedFormOnly)
{
    simulator.SetSpeedFactor(2.5);
    ASSERT_EQ(Send("Jogging(6,2,1,100.0)", 3), "OK\r");
    clock.Advance(1000);
    EXPECT_EQ(simulator.MotorCounter(6), 100000 + 250 * 128);  // 250 um in 1 s
    ASSERT_EQ(Send(kFrame + "Z(6,1,2,0)", 3), "OK\r");
    clock.Advance(10);
    EXPECT_EQ(simulator.MotorCounter(6), 100000 + 250 * 128 + 60);
}

// The stored gain of a motor and direction counts once "UpdateFromEeprom" takes it up, as the
// stage calibration's passes rely on; a gain that is no positive number is not taken.
TEST_F(Gen2SimulatorJog, StoredGainsScaleAtSpeedJogsOnceTakenUp)
{
    simulator.SetSpeedFactor(2.0);
    simulator.SetEepromFloat(gen2::Eeprom::MotorGain(6, 1), 0.5f);
    simulator.SetEepromFloat(gen2::Eeprom::MotorGain(6, 0), -1.0f);
    auto travel = [&](const std::string& start) {
        const int32_t from = simulator.MotorCounter(6);
        EXPECT_EQ(Send(start, 3), "OK\r");
        clock.Advance(1000);
        EXPECT_EQ(Send("Jogging(6,0,0,0.0)", 3), "OK\r");
        return (simulator.MotorCounter(6) - from) / 128.0;  // um
    };
    EXPECT_EQ(travel("Jogging(6,2,1,100.0)"), 200.0);  // not taken up yet
    ASSERT_EQ(Send("UpdateFromEeprom(0)", 3), "OK\r");
    EXPECT_EQ(travel("Jogging(6,2,1,100.0)"), 100.0);
    EXPECT_EQ(travel(kFrame + "Z(6,0,1,100.0)"), 100.0);
    EXPECT_EQ(travel("Jogging(6,2,0,100.0)"), -200.0);  // the negative gain was not taken
}

}  // namespace
}  // namespace qm::sim
