// The framed transport of the second-generation controller against its simulator over a pty.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "devices/CancelSource.h"
#include "devices/gen2/Gen2Protocol.h"
#include "platform/UiPrompts.h"
#include "tests/devices/TestControllers.h"
#include "tests/sim/Gen2Simulator.h"

namespace qm {
namespace {

using sim::Gen2Answer;
using sim::Gen2Key;

SerialTimeoutSettings ReadTimeout(int ms)
{
    SerialTimeoutSettings settings;
    settings.longReadMs = ms;
    return settings;
}

// Long enough for an answered transaction on a loaded machine; the silent cases shorten it.
constexpr int kAnsweredMs = 5000;
// Tests that wait for a time-out really sit through it, so this is kept short.
constexpr int kSilentMs = 300;

class Gen2TransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(simulator.Start()) << simulator.Error();
        ASSERT_EQ(controller.OpenPort(simulator.Port()), 0);
    }
    void TearDown() override
    {
        controller.ClosePort();
        simulator.Stop();
    }
    // The port takes the time-outs in force when it is opened.
    void ReopenWithReadTimeout(int ms)
    {
        // The scoped settings end with this method, but the reopened port keeps the time-out it
        // was opened with. The simulator runs on, so the same port name still works.
        controller.ClosePort();
        ScopedSerialTimeouts scoped(ReadTimeout(ms));
        ASSERT_EQ(controller.OpenPort(simulator.Port()), 0);
    }

    // Declared first, so the time-outs are in force before SetUp opens the port and are restored
    // after the other members are gone.
    ScopedSerialTimeouts timeouts{ReadTimeout(kAnsweredMs)};
    RecordingPrompts prompts;
    ScopedPrompts scopedPrompts{prompts};
    sim::Gen2Simulator simulator;
    test::TestGen2 controller;
};

TEST_F(Gen2TransportTest, TextQuerySendsTheFrameAloneAndReadsTheLine)
{
    simulator.ScriptAnswer(Gen2Key::Command('a'), Gen2Answer::Line("3712"));
    std::string reply;
    int count = -1;
    EXPECT_EQ(controller.QueryText(gen2::CommandFrameF('a', "(%d)", 0), reply, 1024, &count), 0);
    EXPECT_EQ(reply, "3712");
    // The count covers the text without its line ending: 3712 gives 4.
    EXPECT_EQ(count, 4);
    ASSERT_TRUE(simulator.WaitForBytes(5, 1000));
    // The literal is split because a is a hex digit and would otherwise be read as part of the
    // \x1C escape.
    EXPECT_EQ(simulator.ReceivedBytes(), std::string("\x1C" "a(0)"));

    // A reply that is no number still succeeds and reads as 0.
    simulator.ScriptAnswer(Gen2Key::Command('a'), Gen2Answer::Line("abc"));
    EXPECT_EQ(controller.QueryText(gen2::CommandFrameF('a', "(%d)", 0), reply, 1024), 0);
    EXPECT_EQ(gen2::ParseIntReply(reply), 0);

    // A command is acknowledged by a line that is read and dropped.
    simulator.ScriptAnswer(Gen2Key::Text("ResetAll"), Gen2Answer::Ack());
    EXPECT_EQ(controller.SendCommand("ResetAll"), 0);
    EXPECT_EQ(controller.ErrorWord(), 0);
    EXPECT_TRUE(prompts.Requests().empty());
    EXPECT_FALSE(controller.IsBusy());
}

TEST_F(Gen2TransportTest, BinaryReplyInPiecesIsOneTransaction)
{
    std::string block(112, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) {
        // The cast keeps the low byte of i * 7, so the block also holds line-end bytes: i = 38
        // gives 266 - 256 = 10 and i = 75 gives 525 - 512 = 13. A binary read that stopped at a
        // line end would come back short.
        block[i] = static_cast<char>(i * 7);
    }
    // The pieces are 40, 40 and the remaining 32 bytes, which is why three sent chunks are
    // expected below.
    simulator.ScriptAnswer(Gen2Key::Raw('\x03'), Gen2Answer::Bytes(block).InPieces({40, 40}, 50));
    const std::array<uint8_t, 2> request{0x1E, 0x03};
    std::array<uint8_t, 112> reply{};
    EXPECT_EQ(controller.SendRawQueryBinary(request, reply, reply.size()), 0);
    EXPECT_EQ(std::string(reply.begin(), reply.end()), block);
    EXPECT_EQ(simulator.ReceivedBytes(), std::string("\x1E\x03"));
    EXPECT_EQ(simulator.SentChunks().size(), 3u);

    simulator.ScriptAnswer(Gen2Key::Command('T'), Gen2Answer::Bytes("0123"));
    std::array<uint8_t, 4> four{};
    EXPECT_EQ(controller.QueryBinary(gen2::CommandFrameF('T', "(%d)", 200), four, 4), 0);
    EXPECT_EQ(std::string(four.begin(), four.end()), "0123");
}

TEST_F(Gen2TransportTest, OversizedRequestsAreRefusedUnsent)
{
    // One byte over the largest request that is accepted, 256 bytes.
    std::vector<uint8_t> raw(257, 'A');
    raw[0] = 0x1E;
    raw[1] = 0x05;
    raw.back() = ')';
    std::array<uint8_t, 8> reply{};
    // This refusal returns 1 but leaves the error word at 0, so the controller stays usable,
    // unlike after a failed transaction.
    EXPECT_EQ(controller.SendRawQueryBinary(raw, reply, 2), 1);
    // A reply count beyond the caller's buffer is refused too.
    EXPECT_EQ(controller.QueryBinary(gen2::CommandFrame('x'), reply, 9), 1);
    EXPECT_FALSE(simulator.WaitForBytes(1, 200));
    EXPECT_EQ(controller.ErrorWord(), 0);  // nothing changed
    EXPECT_TRUE(prompts.Requests().empty());

    // Dropping the last byte and overwriting the new last one with the bracket gives a request of
    // exactly 256 bytes with the same ending.
    raw.pop_back();
    raw.back() = ')';
    ASSERT_EQ(raw.size(), 256u);
    simulator.ScriptAnswer(Gen2Key::Raw('\x05'), Gen2Answer::Bytes("xy"));
    EXPECT_EQ(controller.SendRawQueryBinary(raw, reply, 2), 0);
    // The received bytes are this request alone, which also shows that neither refused request
    // left anything on the wire.
    EXPECT_EQ(simulator.ReceivedBytes(), std::string(raw.begin(), raw.end()));
    EXPECT_EQ(reply[0], 'x');
}

TEST_F(Gen2TransportTest, SilentControllerFailsOnceThenRefuses)
{
    ReopenWithReadTimeout(kSilentMs);
    std::string reply;
    // The request that meets the silence returns 1, sets the error word and shows the box. Later
    // requests find the error word set and return -1 without sending or showing another box.
    EXPECT_EQ(controller.QueryText(gen2::CommandFrame(';'), reply, 1024), 1);
    EXPECT_EQ(controller.ErrorWord(), SerialStatus::Timeout);
    const auto boxes = prompts.Requests();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Communication Error.\n\nPlease power cycle tessivane device\n"
              "and exit and restart this software.");
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].icon, PromptIcon::Error);
    EXPECT_EQ(boxes[0].buttons, PromptButtons::Ok);

    // Both bytes of the first frame must have arrived before the record is cleared; a late one
    // would look like traffic from the refused requests.
    ASSERT_TRUE(simulator.WaitForBytes(2, 1000));
    simulator.ClearReceived();
    std::array<uint8_t, 4> bytes{};
    const std::array<uint8_t, 2> raw{0x1E, 0x03};
    // Each of the four ways to send is tried, as each has to respect the error word.
    EXPECT_EQ(controller.SendCommand("ResetAll"), -1);
    EXPECT_EQ(controller.QueryText(gen2::CommandFrame(';'), reply, 1024), -1);
    EXPECT_EQ(controller.QueryBinary(gen2::CommandFrame('G'), bytes, 4), -1);
    EXPECT_EQ(controller.SendRawQueryBinary(raw, bytes, 4), -1);
    EXPECT_FALSE(simulator.WaitForBytes(1, 200));
    EXPECT_EQ(prompts.Requests().size(), 1u);
}

// An acknowledgement with bytes no controller sends confirms nothing: the command failed.
TEST_F(Gen2TransportTest, GarbledAcknowledgementIsNoAcknowledgement)
{
    simulator.ScriptAnswer(Gen2Key::Text("ResetAll"), Gen2Answer::Ack());
    // Answers scripted for one key are used in order: the first command gets the good
    // acknowledgement, the second this line with a control byte in it.
    simulator.ScriptAnswer(Gen2Key::Text("ResetAll"), Gen2Answer::Line("#\x01~?"));
    EXPECT_EQ(controller.SendCommand("ResetAll"), 0);
    EXPECT_EQ(controller.SendCommand("ResetAll"), 1);
    EXPECT_EQ(controller.ErrorWord(), SerialStatus::ReadFailed);
    EXPECT_EQ(prompts.Requests().size(), 1u);
}

// After a Stop or the close every read ends at once; the commands sent meanwhile (the stops)
// still reach the controller: the purge of a cut-short reply takes only what came in.
TEST_F(Gen2TransportTest, CommandsAfterCutShortRepliesAllGoOut)
{
    auto cancel = std::make_shared<CancelSource>();
    controller.SetCancelSource(cancel);
    // The cancel is requested before the first command, so each of the six reads is cut short.
    cancel->Request(CancelReason::Closing);
    for (int motor = 1; motor <= 6; ++motor) {
        // The result is 1 because no acknowledgement was read, yet the error word stays 0. If a
        // cancelled read set it, the second command would be refused with -1 and motors 2 to 6
        // would get no stop.
        EXPECT_EQ(controller.SendCommand("Jogging(" + std::to_string(motor) + ",0,0,0.0)"), 1);
    }
    EXPECT_TRUE(simulator.WaitForFrames(6, 2000)) << simulator.FrameCount();
    EXPECT_EQ(controller.ErrorWord(), 0);
    EXPECT_TRUE(prompts.Requests().empty());
}

TEST_F(Gen2TransportTest, OverflowingLineFailsWithStatus64AndKeepsATerminatedText)
{
    simulator.ScriptAnswer(Gen2Key::Text("QueryRev"), Gen2Answer::Line("123456789"));
    std::string reply;
    int count = 0;
    // Nine characters meet a limit of 5, so the query fails, but the text kept stays within the
    // limit and the count agrees with its length.
    EXPECT_EQ(controller.QueryText("QueryRev(0)", reply, 5, &count), 1);
    EXPECT_EQ(controller.ErrorWord(), SerialStatus::Overflow);
    EXPECT_LE(reply.size(), 5u);
    EXPECT_EQ(reply.size(), static_cast<std::size_t>(count));
}

TEST_F(Gen2TransportTest, SuccessNeverClearsAStickyErrorSetMeanwhile)
{
    simulator.ScriptAnswer(Gen2Key::Command('\\'), Gen2Answer::Line("0").Held());
    std::string reply;
    int result = -5;
    std::thread worker([&] { result = controller.QueryText(gen2::CommandFrame('\\'), reply, 1024); });
    // The held reply proves that the request has passed the error check and gone out. Setting the
    // error word earlier could make the query return -1 instead.
    ASSERT_TRUE(simulator.WaitForHeld(1, 5000));
    // A verified move on another thread ends all traffic while this reply is on its way.
    controller.errorWord = 1024;
    simulator.ReleaseHeld();
    worker.join();
    // The query reports its own good reply as 0 but must leave the error word alone; writing 0
    // there on success would let the next command through.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(controller.ErrorWord(), 1024);
    EXPECT_EQ(controller.SendCommand("ResetAll"), -1);
}

TEST_F(Gen2TransportTest, CloseCommandGoesOutWithoutReplyOrFlag)
{
    // No answer is read here, so the call returns 0 without waiting for one.
    EXPECT_EQ(controller.SendUnlocked(gen2::CommandFrameF('v', "(%u)", 2u)), 0);
    ASSERT_TRUE(simulator.WaitForBytes(4, 1000));
    EXPECT_EQ(simulator.ReceivedBytes(), std::string("\x1C" "v(2)"));
    EXPECT_EQ(controller.ErrorWord(), 0);

    controller.ClosePort();
    // With the port closed the write itself fails, and this path records that in the error word
    // too.
    EXPECT_NE(controller.SendUnlocked(gen2::CommandFrameF('v', "(%u)", 0u)), 0);
    EXPECT_EQ(controller.ErrorWord(), SerialStatus::WriteFailed);
}

TEST(FindUsbPortTest, FirstRecordWithBothIdsExactCase)
{
    auto port = [](std::string id, std::string name) {
        SerialPortInfo info;
        info.hardwareId = std::move(id);
        info.portName = std::move(name);
        return info;
    };
    const std::vector<SerialPortInfo> ports = {
        port("FTDIBUS\\COMPORT&VID_0403&PID_6001", "/dev/ttyUSB0"),
        port("USB\\VID_03EB&PID_2405&REV_0100", "/dev/ttyACM0"),
        port("USB\\VID_03EB&PID_2404&REV_0100", "/dev/ttyACM1"),
        port("USB\\VID_03EB&PID_2404&REV_0200", "/dev/ttyACM2"),
    };
    // Index 1 has the right vendor but another product, and 2 and 3 both match, so the lower index
    // wins.
    EXPECT_EQ(FindUsbPort(ports), 2);
    // The same ids in lower case are not found, because the comparison is case-sensitive.
    EXPECT_EQ(FindUsbPort({port("USB\\vid_03eb&pid_2404&rev_0100", "/dev/ttyACM0")}), -1);
    EXPECT_EQ(FindUsbPort({}), -1);
}

}  // namespace
}  // namespace qm
