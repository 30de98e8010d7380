// Connection, identity, configuration and load cells of the second-generation controller,
// against a simulated controller with its identity, blocks and records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "devices/gen2/Gen2Protocol.h"
#include "platform/MessageLog.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"
#include "tests/devices/gen2/ControlTextRecorder.h"
#include "tests/devices/TestControllers.h"
#include "tests/sim/Gen2Controllers.h"
#include "tests/sim/Gen2Simulator.h"

namespace qm {
namespace {

using sim::Gen2Answer;
using sim::Gen2Key;

using sim::kFrame;

using namespace test;  // the healthy controller and its records

// Kept at namespace scope because RecordLog takes nothing but a text and an integer, so it has no
// fixture to reach. SetUp empties it before installing the callback, which keeps one test's
// messages out of the next.
std::vector<std::string> g_log;
void RecordLog(std::string text, intptr_t)
{
    g_log.push_back(std::move(text));
}
// Joins the messages with no separator, so a search can span several log calls. The line breaks in
// an expected text therefore have to come from the messages themselves.
std::string JoinedLog()
{
    std::string all;
    for (const std::string& text : g_log) {
        all += text;
    }
    return all;
}

// Each test gets a started simulator, a controller that knows its port, scripted prompts and a
// recorded log. Nothing is connected yet: a test first installs the simulated answers, then calls
// Connect or Open, or OpenPort when it wants the link without the identity and set-up steps.
class Gen2ConnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // HardwareIdentity is static state that connects and tests both write. It is reset before
        // and after each test so that a product type or model set in one cannot steer the next.
        HardwareIdentity::Reset();
        ASSERT_TRUE(simulator.Start()) << simulator.Error();
        controller.SetPortName(simulator.Port());
        g_log.clear();
        MessageLog::GetInstance()->SetCallback(RecordLog, 0);
    }
    void TearDown() override
    {
        // The recorder is detached first, so nothing logged while closing reaches g_log. The port
        // is then closed while the simulator is still running at the other end.
        MessageLog::GetInstance()->SetCallback(nullptr, 0);
        controller.ClosePort();
        simulator.Stop();
        HardwareIdentity::Reset();
    }
    // Returns the argument text of the command frames with this one-letter opcode, in the order
    // the simulator lists them. Named requests such as ResetAll are of another kind and are left
    // out, so tests look those up in Gen2Frames() directly.
    std::vector<std::string> FramesOf(char opcode)
    {
        std::vector<std::string> found;
        for (const sim::Gen2Frame& frame : simulator.Gen2Frames()) {
            if (frame.kind == sim::Gen2FrameKind::Command && frame.opcode == opcode) {
                found.push_back(frame.args);
            }
        }
        return found;
    }

    // Declaration order matters here. Each scoped override is built from the object above it and
    // is destroyed before it, and the controller, declared last, goes first, while the simulator,
    // prompts and clock still exist.
    FakeClock clock;
    ScopedClockOverride scopedClock{clock};
    RecordingPrompts prompts;
    ScopedPrompts scopedPrompts{prompts};
    sim::Gen2Simulator simulator;
    test::TestGen2 controller;
};

// One firmware revision with the Connect result it must give. For a refused revision boxStart is
// only the beginning of the message; the test checks the ending separately.
struct GateCase {
    const char* revision;
    int result;
    const char* boxStart;  // empty: no box
};

class Gen2GateTest : public Gen2ConnectTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(Gen2GateTest, FirmwareGate)
{
    // The revision has to be installed before Connect, which asks for it and decides there whether
    // to keep the port open.
    InstallHealthyController(simulator, GetParam().revision);
    EXPECT_EQ(controller.Connect(), GetParam().result);
    const auto boxes = prompts.Requests();
    if (GetParam().boxStart[0] == '\0') {
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(controller.connected, 1);
        EXPECT_EQ(controller.versionStrings.size(), 4u);
        return;
    }
    ASSERT_EQ(boxes.size(), 1u);
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with boxStart. The next check compares the last 22 characters, the length of the
    // contact ending.
    EXPECT_EQ(boxes[0].text.rfind(GetParam().boxStart, 0), 0u) << boxes[0].text;
    EXPECT_EQ(boxes[0].text.substr(boxes[0].text.size() - 22), "support@fenmarrow.com.");
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(controller.connected, 0);
    EXPECT_FALSE(controller.GetPort().IsOpen());
    // A refused connect runs no set-up.
    EXPECT_EQ(controller.Open(), -1);
}

// The rows sit on both sides of the accepted range. Revisions count in thousandths (REV 4.60 is
// stored as 4600), so 4.559 falls one step below 4.56 and is refused, while 4.999 is still
// accepted and 5.00 is too new. The second row also shows that lower case and a lacking space are
// tolerated.
INSTANTIATE_TEST_SUITE_P(
    Revisions, Gen2GateTest,
    ::testing::Values(
        GateCase{"REV 4.56", 1, ""}, GateCase{"rev4.999", 1, ""},
        GateCase{"REV 4.559", -1,
                 "This software requires firmware Rev 4.56 or higher\nPlease update firmware:\n"
                 "...\\Software\\Utilities\\Flashwright\\Flashwright.exe\n\nFor additional "
                 "support contact "},
        GateCase{"REV 5.00", -1,
                 "The firmware on this device requires newer software\nPlease update "
                 "software.\n\nFor additional support contact "}));

TEST_F(Gen2ConnectTest, UnreadableVersionAndMissingPort)
{
    // QueryRev gets no answer below, so Connect has to run into its read timeout. Shortening the
    // long read to 300 ms keeps that wait brief.
    SerialTimeoutSettings settings;
    settings.longReadMs = 300;
    ScopedSerialTimeouts timeouts(settings);
    simulator.InstallControllerModel();
    simulator.SetHandler(Gen2Key::Text("QueryRev"), [](const sim::Gen2Frame&) {
        return Gen2Answer::None();
    });
    EXPECT_EQ(controller.Connect(), -1);
    auto boxes = prompts.Requests();
    ASSERT_EQ(boxes.size(), 2u);  // the transport's box, then the connect's
    EXPECT_EQ(boxes[1].text, "Device Communication Error\nCheck USB cables and ports\n");
    EXPECT_FALSE(controller.GetPort().IsOpen());

    // A second controller shares the same prompt recorder, so its box is the third in the list.
    // Here the port itself cannot be opened, which gives a different message from a port that
    // opens but stays silent.
    test::TestGen2 nowhere;
    nowhere.SetPortName("/nonexistent/tty");
    EXPECT_EQ(nowhere.Open(), -1);
    boxes = prompts.Requests();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].text,
              "Tessivane Device Not Detected\nPlease ensure that the device is powered on\n"
              "and all cables are properly connected\n");
    EXPECT_NE(nowhere.ErrorWord(), 0);
}

TEST(Gen2BlocksTest, ChannelBlockEntriesAndCaps)
{
    // The block is a count byte followed by 24-byte entries, so two channels take 1 + 2 * 24 = 49
    // bytes.
    std::vector<uint8_t> block(49, 0);
    block[0] = 2;
    // Writes entry k in the wire layout: four single bytes, two 16-bit values with the low byte
    // first, then a 16-byte name. For k = 1 the entry starts at byte 25, and flags 0x0403 are
    // stored as 03 04.
    auto entry = [&block](int k, int8_t kind, uint8_t motor, uint8_t display, uint8_t sensor,
                          uint16_t flags, uint16_t units, const char* name) {
        uint8_t* e = &block[1 + 24 * static_cast<std::size_t>(k)];
        e[0] = static_cast<uint8_t>(kind);
        e[1] = motor;
        e[2] = display;
        e[3] = sensor;
        e[4] = static_cast<uint8_t>(flags);
        e[5] = static_cast<uint8_t>(flags >> 8);
        e[6] = static_cast<uint8_t>(units);
        e[7] = static_cast<uint8_t>(units >> 8);
        // Copies at most 16 characters and no terminator. A shorter name is ended by the zeros
        // already in the block, while a 16-character name has no end mark and the parser must stop
        // at the field's edge.
        std::memcpy(e + 8, name, std::min<std::size_t>(16, std::strlen(name)));
    };
    entry(0, 0, 3, 3, 1, 0x0403, 0x0004, "Stretch");
    entry(1, 5, 2, 2, 4, 0x0000, 0x0080, "ABCDEFGHIJKLMNOP");  // fills its field, no NUL
    const auto channels = ParseChannelBlock(block);
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].name, "Stretch");
    EXPECT_EQ(channels[0].motorChannel, 3);
    EXPECT_EQ(channels[0].flags, 0x0403);
    EXPECT_EQ(channels[0].sensorIndex, 1);
    EXPECT_EQ(channels[1].kind, 5);
    EXPECT_EQ(channels[1].index, 1);
    EXPECT_EQ(channels[1].unitFlags, 0x0080);
    EXPECT_EQ(channels[1].name, "ABCDEFGHIJKLMNOP");

    block[0] = 0;
    EXPECT_TRUE(ParseChannelBlock(block).empty());
    // Three entries would need 73 bytes, so the parser returns the two that fit instead of reading
    // past the end.
    block[0] = 3;  // more than the 49 bytes hold
    EXPECT_EQ(ParseChannelBlock(block).size(), 2u);
    // 193 bytes have room for eight entries and the count asks for seven, so the data length is
    // not the limit here. The result of six shows the parser's own cap on channels.
    std::vector<uint8_t> big(1 + 24 * 8, 0);
    big[0] = 7;
    EXPECT_EQ(ParseChannelBlock(big).size(), 6u);
    EXPECT_TRUE(ParseChannelBlock({}).empty());
}

TEST_F(Gen2ConnectTest, ChannelBlockFromTheController)
{
    InstallHealthyController(simulator);
    controller.SetupChannels(0);
    ASSERT_EQ(controller.OpenPort(simulator.Port()), 0);
    // Only the count and the first letter of each name are set. The second entry starts at byte 25
    // and its name eight bytes later, at 33.
    std::string block(49, '\0');
    block[0] = 2;
    block[1 + 8] = 'A';
    block[25 + 8] = 'B';
    // ReadChannelBlock takes the block size from parameter 31 and then requests the block with
    // 'x', so the simulator needs both answers.
    simulator.SetParameter("31", 49);
    simulator.SetBlock('x', "", block);
    EXPECT_EQ(controller.ReadChannelBlock(), 0);
    ASSERT_EQ(controller.GetAxisCount(), 2);
    EXPECT_EQ(controller.channels[1].name, "B");
    EXPECT_EQ(controller.channelsDefined, 1);

    // A count of zero in a readable block is a valid answer, unlike an unusable size: the call
    // succeeds, the channel list is emptied and channelsDefined drops to 0.
    block[0] = 0;
    simulator.SetBlock('x', "", block);
    EXPECT_EQ(controller.ReadChannelBlock(), 0);
    EXPECT_EQ(controller.GetAxisCount(), 0);
    EXPECT_EQ(controller.channelsDefined, 0);

    // No block size (or one a count byte cannot describe): 'x' is not asked, the list stays.
    controller.SetupChannels(3);
    simulator.ClearReceived();
    // The largest size a count byte can describe is 1 + 24 * 255 = 6121 bytes, so the last value,
    // 6122, is one too many.
    for (int size : {0, -3, 1 + 24 * 255 + 1}) {
        simulator.SetParameter("31", size);
        EXPECT_EQ(controller.ReadChannelBlock(), -1);
        EXPECT_EQ(controller.GetAxisCount(), 3);
        EXPECT_EQ(controller.channelsDefined, 1);
    }
    EXPECT_TRUE(FramesOf('x').empty());
}

TEST(Gen2ConfigTest, DevicesEntryReadsAndWritesBack)
{
    test::TestGen2 controller;
    // ReadConfig takes words until it meets one that is not part of its entry and hands that word
    // back in token. Here this is the "1" that starts the next device's entry; the caller must go
    // on from token, since the stream has already passed it.
    std::istringstream in("COM3\n1\tPiezoXYZ");
    std::string token;
    controller.ReadConfig(in, 0, token);
    EXPECT_EQ(token, "1");
    EXPECT_EQ(controller.GetPortName(), "COM3");
    std::ostringstream out;
    // No settings were read besides the port, so this output shows the defaults: two load cells at
    // 250 and 30, temperature 37, and a PreloadEx line ending in rate level 8 and gain divisor
    // 100.
    controller.WriteConfig(out);
    EXPECT_EQ(out.str(),
              "0\ttvGen2\tCOM3\tLoadcellX\t250\t30\tLoadcellY\t250\t30\tTemperature\t37\n"
              "\tPreloadEx 2 100 100 3 5 8 100\n");

    test::TestGen2 scaled;
    // The last PreloadEx number is the divisor the gains were written for. Gains are kept for a
    // divisor of 100, so 50 and 50 with divisor 50 become 100 and 100. The rate of 12 ends at the
    // cap of 10.
    std::istringstream ex(
        "COM4 AutoDetectCOM LoadcellX 500 31.5 Temperature 25.5 SyncPulseDivisor 25 "
        "ThreadsPerInch 40 Logging NoErrors Vasculon UniAxial TestMode 3\r\n"
        "PreloadEx 2 50 50 3 5 12 50 END_DEVICES");
    scaled.ReadConfig(ex, 4, token);
    EXPECT_EQ(token, "END_DEVICES");
    EXPECT_EQ(scaled.motion.preload, (std::array<int32_t, 5>{2, 100, 100, 3, 5}));
    EXPECT_EQ(scaled.motion.gainDivisor, 100);
    for (int32_t rate : scaled.motion.rateLevel) {
        EXPECT_EQ(rate, 10);
    }
    EXPECT_EQ(scaled.GetAxisCount(), 1);  // the later of UniAxial and Vasculon
    EXPECT_TRUE(scaled.GetAutoDetectCOM());
    EXPECT_TRUE(scaled.GetLogging());
    EXPECT_EQ(scaled.ignoreLoadCellErrors, 1);
    EXPECT_EQ(scaled.axes[0].fullScale, 500.0);
    std::ostringstream back;
    // Words are written in a fixed order, not the order read: SyncPulseDivisor now comes before
    // ThreadsPerInch and Logging goes last. With one axis no LoadcellY is written, and neither the
    // channel layout words nor TestMode appear.
    scaled.WriteConfig(back);
    EXPECT_EQ(back.str(),
              "4\ttvGen2\tCOM4\tAutoDetectCOM\tLoadcellX\t500\t31.5\tTemperature\t25.5"
              "\tSyncPulseDivisor\t25\tThreadsPerInch 40\tIgnoreLoadcellErrors\tNoErrors"
              "\tLogging\n\tPreloadEx 2 100 100 3 5 10 100\n");

    // A missing port word, the Preload chain, a divisor of 0 that cannot rescale.
    test::TestGen2 chain;
    // The first word is a keyword, so it is handled as one and the port name stays empty.
    // PreloadEx2 then replaces all five Preload values and carries a rate of 0, an acceleration of
    // 7 and a divisor of 0. The gains stay at 50 because nothing can be scaled by 0, and the 9 is
    // left over as token.
    std::istringstream missing(
        "AutoDetectCOM\nPreload 1 2 3 4 5 PreloadEx2 2 50 50 3 5 0 7 0 9");
    chain.ReadConfig(missing, 2, token);
    EXPECT_EQ(chain.GetPortName(), "");
    EXPECT_TRUE(chain.GetAutoDetectCOM());
    EXPECT_EQ(chain.motion.preload, (std::array<int32_t, 5>{2, 50, 50, 3, 5}));
    EXPECT_EQ(chain.motion.gainDivisor, 100);
    EXPECT_EQ(chain.motion.rateLevel[3], 1);  // clamped into 1..10
    EXPECT_EQ(chain.motion.accelerationLevel[5], 7);
    EXPECT_EQ(token, "9");
}

TEST_F(Gen2ConnectTest, CloseSendsTheCloseCodeOfTheModel)
{
    controller.Close();  // never connected
    // Closing a controller that never connected must put nothing on the line, so this wait is
    // expected to run out after 100 ms.
    EXPECT_FALSE(simulator.WaitForBytes(1, 100));

    // The last two arguments are the product type and model that the simulated controller reports.
    // Product 1 with model 4 is the combination that closes with code 2.
    InstallHealthyController(simulator, "REV 4.60", 1, 4);
    ASSERT_EQ(controller.Connect(), 1);
    simulator.ClearReceived();
    controller.Close();
    // The bytes reach the simulator after Close has written them, so the test waits for the frame
    // before it inspects what was received.
    ASSERT_TRUE(simulator.WaitForFrame(kFrame + "v(2)", 2000));
    EXPECT_FALSE(controller.GetPort().IsOpen());
    const std::string bytes = simulator.ReceivedBytes();
    // The framing character and "v(2)" make five bytes. Comparing the tail shows that nothing is
    // sent after the close code.
    EXPECT_EQ(bytes.substr(bytes.size() - 5), kFrame + "v(2)");
    EXPECT_EQ(FramesOf('v'), (std::vector<std::string>{"2"}));

    HardwareIdentity::model = 3;
    ASSERT_EQ(controller.Connect(), 1);
    // The identity is overwritten after Connect, because connecting reads it from the controller
    // again. Model 4 under product 0 closes with code 0, so the model number alone does not select
    // code 2.
    HardwareIdentity::productType = 0;
    HardwareIdentity::model = 4;
    simulator.ClearReceived();
    controller.Close();
    ASSERT_TRUE(simulator.WaitForFrame(kFrame + "v(0)", 2000));
    EXPECT_EQ(FramesOf('v'), (std::vector<std::string>{"0"}));
}

TEST(Gen2LoadCellTest, ScaleDescriptionAndCurve)
{
    AxisRecord axis;
    axis.polarity = 1;
    // With the record's defaults the scale is full scale times 0.3182 over calibration: 250 *
    // 0.3182 / 30 = 2.65166..., with the sign taken from the polarity.
    EXPECT_DOUBLE_EQ(tvGen2::ComputeForceScale(axis), 2.6516666666666664);

    test::TestGen2 controller;
    controller.SetupChannels(0);
    controller.axes[0].serialNumber = 1234;
    // The unit flags of the channel choose both unit and factor: a full scale of 250 reads as
    // 2500mN, while 4500 reads as 45.0N or 45mmHg. Newton is used when no flag is set, and MmHg
    // wins when it is set together with NewtonMm.
    EXPECT_EQ(controller.DescribeLoadCell(0), "2500mN, Ser.No. 1234");
    controller.channels[1].unitFlags = UnitFlag::Newton;
    controller.axes[1].fullScale = 4500.0;
    controller.axes[1].serialNumber = 77;
    EXPECT_EQ(controller.DescribeLoadCell(1), "45.0N, Ser.No. 77");
    controller.channels[1].unitFlags = 0;
    EXPECT_EQ(controller.DescribeLoadCell(1), "45.0N, Ser.No. 77");
    controller.channels[1].unitFlags = UnitFlag::NewtonMm | UnitFlag::MmHg;
    EXPECT_EQ(controller.DescribeLoadCell(1), "45mmHg, Ser.No. 77");
    EXPECT_EQ(controller.DescribeLoadCell(4), "2.5N, Ser.No. 0");  // no channel: N

    // The curve is 14 pairs of floats, eight bytes each, with the deflection first and its
    // breakpoint four bytes later. Pair 3 is therefore deflection 30 at breakpoint 3.
    std::array<uint8_t, StiffnessCurve::kBlockBytes> block{};
    auto put = [&block](std::size_t at, float value) { std::memcpy(&block[at], &value, 4); };
    for (int i = 0; i < 14; ++i) {
        put(8 * static_cast<std::size_t>(i), 10.0f * i);
        put(8 * static_cast<std::size_t>(i) + 4, static_cast<float>(i));
    }
    StiffnessCurve curve;
    EXPECT_FALSE(curve.IsValid());
    // The fourth argument is the reading that counts as zero. With 100 there, a reading of 600 is
    // 500 above zero and gives 10, 10100 gives 200 and 0 gives -2: the same 0.02 per count along
    // the whole line.
    ASSERT_TRUE(curve.Load(block, 2500.0, 2.0, 100, 0.0));
    EXPECT_DOUBLE_EQ(curve.Evaluate(600), 10.0);
    EXPECT_DOUBLE_EQ(curve.Evaluate(10100), 200.0);
    EXPECT_DOUBLE_EQ(curve.Evaluate(0), -2.0);  // below the first breakpoint: extrapolated
    // Only the last argument changes, from 0 to 100, and the same 500 counts now give 50 instead
    // of 10.
    ASSERT_TRUE(curve.Load(block, 2500.0, 2.0, 100, 100.0));
    EXPECT_DOUBLE_EQ(curve.Evaluate(600), 50.0);
    // Two equal breakpoints: the first one's deflection, no division by zero.
    put(12, 0.0f);
    ASSERT_TRUE(curve.Load(block, 2500.0, 2.0, 100, 0.0));
    EXPECT_DOUBLE_EQ(curve.Evaluate(100), 0.0);
    // Together with the breakpoint cleared above, the first two pairs are now zero throughout, and
    // Load must refuse such a block.
    put(0, 0.0f);
    put(8, 0.0f);
    EXPECT_FALSE(curve.Load(block, 2500.0, 2.0, 100, 0.0));
}

TEST_F(Gen2ConnectTest, LoadCellSetUp)
{
    InstallHealthyController(simulator);
    // Block 'T' with 200 is the identification chip of load cell 0, and 201 that of load cell 1.
    // This chip has sensor type 0, which set-up replaces.
    Chip zeroType;
    zeroType.serial = 1000;
    zeroType.zeroSpan = 0.01f;
    simulator.SetBlock('T', "200", ChipRecord(zeroType));
    // Load cell 1 is new to the controller; the history knows it.
    Chip known;
    known.serial = 5555;
    known.calibration = 28.0f;
    simulator.SetBlock('T', "201", ChipRecord(known));
    // In the history a serial number is followed four bytes later by its calibration. This record
    // starts at byte 16, so the lookup has to go past the beginning of the block to find 5555.
    std::string history(160, '\0');
    Put32(history, 16, 5555);
    PutF(history, 20, 33.25f);
    simulator.SetBlock('Q', "5472,160", history);
    // Index 2 of an axis is its zero offset. 4096 lies just outside the ±4095 accepted on reading
    // and serves the check further down.
    simulator.SetBlock('E', "0,2", Float32(4096.0f));
    controller.SetupChannels(0);
    ASSERT_EQ(controller.OpenPort(simulator.Port()), 0);

    ASSERT_EQ(controller.InitLoadCells(), 0);
    const AxisRecord& x = controller.axes[0];
    EXPECT_EQ(x.sensorType, 1);  // type 0 becomes 1 with the default polarity
    EXPECT_EQ(x.polarity, 1);
    EXPECT_EQ(x.defaultsUsed, 1);
    EXPECT_EQ(x.curveZero, 5);
    EXPECT_EQ(x.calibration, 31.5);  // the controller's record of this serial number
    EXPECT_EQ(x.calibrationChanged, 0);
    EXPECT_DOUBLE_EQ(x.scale, 250.0 * 0.3182 / 31.5);
    const AxisRecord& y = controller.axes[1];
    // The history's value for this serial number is used for scaling, and the chip's 28.0 is kept
    // as the factory calibration. The frames below carry the new serial number and the chip's
    // value.
    EXPECT_EQ(y.calibration, 33.25);
    EXPECT_EQ(y.calibrationChanged, 1);
    EXPECT_EQ(y.factoryCalibration, 28.0);
    EXPECT_EQ(FramesOf('F'), (std::vector<std::string>{"1,0,5555", "1,1,28.000000"}));
    // The log numbers load sensors from 1, so this text belongs to axis 0; the zero-offset message
    // further down numbers axes from 0.
    EXPECT_NE(JoinedLog().find("Initializing load sensor 1\n     Tension-Compress. LoadCell-P\n"
                               "     2500mN, Ser.No. 1000\n"),
              std::string::npos);
    EXPECT_EQ(controller.axes[2].present, 0);  // parameter 42 reads 0

    // The zero offsets: outside ±4095 read as 0.0; outside ±4000 sent as 0.0.
    g_log.clear();
    EXPECT_EQ(controller.ReadLoadCellZero(0), 0.0);
    EXPECT_EQ(JoinedLog(), "Axis 0 LoadCellZero error\n");
    EXPECT_EQ(controller.ReadLoadCellZero(1), 12.0);
    simulator.ClearReceived();
    // An offset beyond the limit is not reported as a failure. The call returns 0 and sends zero
    // in its place, while -3999.5 is inside the range and goes out unchanged.
    EXPECT_EQ(controller.WriteLoadCellZero(0, 4000.5f), 0);
    EXPECT_EQ(controller.WriteLoadCellZero(1, -3999.5f), 0);
    EXPECT_EQ(FramesOf('F'), (std::vector<std::string>{"0,2,0.000000", "1,2,-3999.500000"}));

    // A calibration that cannot scale is refused unsent.
    simulator.ClearReceived();
    // The calibration is the divisor of the scale, so 0 and NaN must be stopped before they reach
    // the controller. The accepted 25.0 goes out after the serial number it belongs to, and the
    // axis scale is computed again from it.
    EXPECT_EQ(controller.SetLoadCellCalibration(0, 0.0), -1);
    EXPECT_EQ(controller.SetLoadCellCalibration(0, std::nan("")), -1);
    EXPECT_TRUE(FramesOf('F').empty());
    EXPECT_EQ(controller.SetLoadCellCalibration(0, 25.0), 0);
    EXPECT_EQ(FramesOf('F'), (std::vector<std::string>{"0,0,1000", "0,1,25.000000"}));
    EXPECT_DOUBLE_EQ(controller.axes[0].scale, 250.0 * 0.3182 / 25.0);
}

TEST_F(Gen2ConnectTest, UnusableCalibrationsFallBackAndAmplifierValuesAreChecked)
{
    InstallHealthyController(simulator, "REV 4.60", 1, 0);  // a Tallomer: polarity -1
    // Sets up the order of fallbacks. Load cell 0 has an unusable controller record but a good
    // chip, so the chip's 30 is taken. Load cell 1 has infinity on the chip and NaN in the
    // controller, so the built-in 30 is used and defaultsUsed is set.
    simulator.SetBlock('E', "0,1", Float32(-2.0f));  // the controller's record cannot scale
    Chip bad;
    bad.serial = 1001;
    bad.calibration = std::numeric_limits<float>::infinity();
    bad.sensorType = 2;
    simulator.SetBlock('T', "201", ChipRecord(bad));
    std::string amplifiers(96, '\0');
    // This gain is not accepted, and the axis must end up with kDefaultAxisGain.
    PutF(amplifiers, 8, 200.0f);  // gain of load cell 1
    amplifiers[65] = static_cast<char>(0xA0);
    PutF(amplifiers, 72, std::numeric_limits<float>::quiet_NaN());  // excitation: abnormal
    simulator.SetBlock('Q', "5376,96", amplifiers);
    simulator.SetBlock('E', "1,1", Float32(std::numeric_limits<float>::quiet_NaN()));
    controller.SetupChannels(0);
    HardwareIdentity::productType = 1;  // as a connect reads it
    ASSERT_EQ(controller.OpenPort(simulator.Port()), 0);
    ASSERT_EQ(controller.InitLoadCells(), 0);
    EXPECT_EQ(controller.axes[0].calibration, 30.0);  // the chip's value
    EXPECT_EQ(controller.axes[0].calibrationChanged, 1);
    EXPECT_EQ(controller.axes[0].polarity, -1);
    EXPECT_EQ(controller.axes[1].calibration, 30.0);  // neither source usable: 30
    EXPECT_EQ(controller.axes[1].defaultsUsed, 1);
    EXPECT_EQ(controller.axes[1].gain, kDefaultAxisGain);
    // Bad floats must not survive into the scale, where they would spoil each force computed from
    // it. The value is below zero because this product type gives polarity -1.
    EXPECT_TRUE(std::isfinite(controller.axes[1].scale));
    EXPECT_LT(controller.axes[1].scale, 0.0);
}

TEST_F(Gen2ConnectTest, MotionParametersAfterTheDefaultSetUp)
{
    InstallHealthyController(simulator);
    // Both calibrations are set to 30 and both zero offsets to 0, so the scale checked below is
    // the default one, 250 * 0.3182 / 30.
    simulator.SetBlock('E', "0,1", Float32(30.0f));
    simulator.SetBlock('E', "1,1", Float32(30.0f));
    simulator.SetBlock('E', "0,2", Float32(0.0f));
    simulator.SetBlock('E', "1,2", Float32(0.0f));
    controller.SetupChannels(0);
    ASSERT_EQ(controller.OpenPort(simulator.Port()), 0);
    ASSERT_EQ(controller.InitLoadCells(), 0);
    EXPECT_DOUBLE_EQ(controller.axes[0].scale, 2.6516666666666664);
    simulator.ClearReceived();
    // One '_' frame goes out per load cell axis, starting with the axis number. The 3, 5 and 8
    // after it are the same values that the default PreloadEx line holds.
    EXPECT_EQ(controller.SetMotionParameters(false), 0);
    EXPECT_EQ(FramesOf('_'),
              (std::vector<std::string>{"0,3,5,8,0,1,10", "1,3,5,8,0,1,10"}));
}

// One load cell change with the expected question and effects. answer is what the scripted user
// picks, while defaultAnswer is the button the box must preselect. control60 tells whether control
// 60 receives an empty text, and resent whether serial number and calibration are sent to the
// controller again.
struct CalibrationCase {
    int product;
    bool defaultsUsed;
    int answer;
    const char* text;
    const char* caption;
    std::vector<std::string> captions;  // custom buttons; empty for Yes/No
    int defaultAnswer;
    bool control60;
    bool resent;
};

class Gen2CalibrationTest : public Gen2ConnectTest,
                            public ::testing::WithParamInterface<CalibrationCase> {};

TEST_P(Gen2CalibrationTest, AsksAfterALoadCellChange)
{
    const CalibrationCase& c = GetParam();
    simulator.InstallControllerModel();
    ASSERT_EQ(controller.OpenPort(simulator.Port()), 0);
    HardwareIdentity::productType = c.product;
    // The flags and values that InitLoadCells would leave behind are set by hand, so the question
    // can be tested without simulating chips and records.
    controller.axes[0].calibrationChanged = 1;
    controller.axes[0].defaultsUsed = c.defaultsUsed;
    controller.axes[0].calibration = 29.5;
    controller.axes[0].serialNumber = 812;
    test::ControlTextRecorder controls;
    controls.Attach(controller);
    // The answer has to be queued before the call, because CheckLoadCellCalibration asks and acts
    // on the reply before it returns.
    prompts.ScriptAnswer(c.answer);
    controller.CheckLoadCellCalibration();
    const auto boxes = prompts.Requests();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].caption, c.caption);
    EXPECT_EQ(boxes[0].icon, PromptIcon::Question);
    if (c.captions.empty()) {
        EXPECT_EQ(boxes[0].buttons, PromptButtons::YesNo);
    } else {
        EXPECT_EQ(boxes[0].buttons, PromptButtons::Custom);
        EXPECT_EQ(boxes[0].customCaptions, c.captions);
    }
    EXPECT_EQ(boxes[0].defaultAnswer, c.defaultAnswer);
    const auto texts = controls.Texts();
    EXPECT_EQ(texts.size(), c.control60 ? 1u : 0u);
    if (c.control60) {
        EXPECT_EQ(texts[0], std::make_pair(60, std::string()));
    }
    // Sending a calibration again takes two 'F' frames, the serial number at index 0 and the
    // calibration at index 1.
    EXPECT_EQ(FramesOf('F').size(), c.resent ? 2u : 0u);
    if (c.resent) {
        EXPECT_EQ(FramesOf('F'), (std::vector<std::string>{"0,0,812", "0,1,29.500000"}));
    }
}

const char* kChange = "A change of Load Cell has been detected.";
// Yes with defaults in use sets control 60 and sends nothing. No sends the calibration again for
// products 1 and 6, but not for product 0. The preselected button follows defaultsUsed: Yes when
// defaults are in use, otherwise No. Product 0 with defaults is the one row with plain Yes/No
// buttons.
INSTANTIATE_TEST_SUITE_P(
    Answers, Gen2CalibrationTest,
    ::testing::Values(
        CalibrationCase{0, true, IDYES,
                        "Perform Load Cell Calibration?\n\nLoad cells must be calibrated\nin "
                        "order to function properly",
                        "Invalid Load Cell Calibration", {}, IDYES, true, false},
        CalibrationCase{0, false, IDNO, kChange, "Load Cell Change Detected",
                        {"Check Calibration", "OK"}, IDNO, false, false},
        CalibrationCase{1, true, IDYES,
                        "A change of Load Cell has been detected.\n\nWould you like to:",
                        "Invalid Load Cell Calibration",
                        {"Calibrate Load Cell", "Use Previous Calibration"}, IDYES, true, false},
        CalibrationCase{6, false, IDNO, kChange, "Load Cell Change Detected",
                        {"Check Calibration", "OK"}, IDNO, false, true},
        CalibrationCase{1, true, IDNO,
                        "A change of Load Cell has been detected.\n\nWould you like to:",
                        "Invalid Load Cell Calibration",
                        {"Calibrate Load Cell", "Use Previous Calibration"}, IDYES, false,
                        true}));

TEST_F(Gen2ConnectTest, NoQuestionWithoutAChangeOrOnAVasculon)
{
    HardwareIdentity::productType = 0;
    controller.CheckLoadCellCalibration();
    HardwareIdentity::productType = 5;
    // The change flag is set this time, so the product type alone must suppress the question.
    controller.axes[0].calibrationChanged = 1;
    controller.CheckLoadCellCalibration();
    EXPECT_TRUE(prompts.Requests().empty());
}

TEST_F(Gen2ConnectTest, IgnoredMissingChipKeepsTheDefaults)
{
    InstallHealthyController(simulator);
    Chip missing;
    missing.valid = 0;
    simulator.SetBlock('T', "201", ChipRecord(missing));
    controller.SetupChannels(0);
    // Has to be set before InitLoadCells. With it, an absent chip leads to a log line and default
    // values; without it, the same situation ends the process, as the death test below shows.
    controller.ignoreLoadCellErrors = 1;
    ASSERT_EQ(controller.OpenPort(simulator.Port()), 0);
    EXPECT_EQ(controller.InitLoadCells(), 0);
    EXPECT_TRUE(prompts.Requests().empty());
    EXPECT_EQ(controller.axes[1].chipValid, 0);
    EXPECT_EQ(controller.axes[1].fullScale, 250.0);
    EXPECT_EQ(controller.axes[1].serialNumber, 0);
    EXPECT_NE(JoinedLog().find("     ERROR: load cell not detected.\n"), std::string::npos);
}

// Ends the process as the real service does, after printing the last box on one line.
class ExitingPrompts : public RecordingPrompts {
public:
    // Writes to stderr because that is the stream a death test matches against. Line breaks become
    // '|' so the pattern can be written on one line, and an empty line shows up as "||". _Exit
    // runs no destructors or exit handlers, hence the explicit flush before it.
    [[noreturn]] void Terminate(int exitCode) override
    {
        const auto boxes = Requests();
        std::string line = boxes.empty() ? "" : boxes.back().caption + "|" + boxes.back().text;
        if (!boxes.empty() && boxes.back().ownerless) {
            line += "|ownerless";
        }
        std::replace(line.begin(), line.end(), '\n', '|');
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        std::_Exit(exitCode);
    }
};

TEST(Gen2MissingChipDeathTest, ShowsTheBoxAndEndsWithCode1)
{
    // In this style the test program is started again for the child process, which suits code that
    // may use threads. Simulator, prompts and controller are all created inside the statement, so
    // they live in the process that is meant to end.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ExitingPrompts prompts;
            ScopedPrompts scoped(prompts);
            sim::Gen2Simulator simulator;
            simulator.Start();
            InstallHealthyController(simulator);
            Chip missing;
            missing.valid = 0;
            simulator.SetBlock('T', "200", ChipRecord(missing));
            test::TestGen2 controller;
            controller.SetupChannels(0);
            controller.OpenPort(simulator.Port());
            controller.InitLoadCells();
            std::exit(4);  // reached only when the set-up did not end the process
        },
        ::testing::ExitedWithCode(1),
        "Load Cell Communication Error\\|LoadCell 1 ID Chip Not Detected\\|Press OK to Exit "
        "Software\\|\\|Please Check Load Cell Connections\\|Power Cycle Equipment and Try "
        "Again\\|\\|If Problem Persists Please Contact support@fenmarrow.com\\|\\|ownerless");
}

TEST(Gen2DetectTest, FindsTheControllerPortWhenAutoDetecting)
{
    std::vector<std::string> log;
    // The callback lambda captures nothing, so it reaches the local log through this static
    // pointer. The callback is removed again below, before log goes out of scope.
    static std::vector<std::string>* sink = nullptr;
    sink = &log;
    MessageLog::GetInstance()->SetCallback([](std::string text, intptr_t) { sink->push_back(text); },
                                           0);
    SerialPortInfo other;
    other.hardwareId = "USB\\VID_0403&PID_6001";
    other.portName = "/dev/ttyUSB0";
    SerialPortInfo ours;
    ours.hardwareId = "USB\\VID_03EB&PID_2404&REV_0100";
    ours.portName = "/dev/ttyACM3";
    test::TestGen2 controller;
    // The first two calls must fail without logging: one with auto-detection off although the
    // device is listed, one with it on but only a foreign device present. The single log entry
    // checked below comes from the third call, which also takes over the port name.
    EXPECT_FALSE(controller.Detect({other, ours}));  // auto-detection off
    controller.SetAutoDetectCOM(true);
    EXPECT_FALSE(controller.Detect({other}));
    EXPECT_TRUE(controller.Detect({other, ours}));
    MessageLog::GetInstance()->SetCallback(nullptr, 0);
    EXPECT_EQ(controller.GetPortName(), "/dev/ttyACM3");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "Tessivane Controller\n\tDetected on /dev/ttyACM3\n");

    const std::string path = ::testing::TempDir() + "qm_axis_info.txt";
    HardwareIdentity::productType = 5;
    HardwareIdentity::model = 1;
    controller.SetupChannels(3);
    ASSERT_TRUE(controller.WriteAxisInfo(path));
    HardwareIdentity::Reset();
    // Opened in binary mode so that the \r\n line ends are compared as written. The file holds
    // product type and model, then the channel count, then one line per channel.
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text,
              "5\t1\r\n3\r\n0 0 0 3 0 3 4 Stretch\r\n1 0 1 3 1 1024 4 Twist\r\n"
              "2 0 2 2 2 0 128 Inflate\r\n");
    std::remove(path.c_str());
}

bool Has(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST_F(Gen2ConnectTest, OpenInitializeCloseEndToEnd)
{
    InstallHealthyController(simulator, "REV 4.60", 1, 1);  // a Tallomer with an e-stop
    // Positions in the old registers count full steps. Converting them multiplies by 256 / 16 =
    // 16, so the 100 here is expected back as 1600 and the 265 as 4240.
    simulator.SetLegacyRegister(0, 0, 100);
    simulator.SetLegacyRegister(0, 3, 1);
    simulator.SetLegacyRegister(1, 1, 265);
    simulator.SetBlock('G', "0", Int32(1000));
    // The stiffness value is logged after multiplication by 1000, so 0.00125 appears as 1.250
    // um/N.
    simulator.SetBlock('G', "1", Float32(0.00125f));
    controller.SetupChannels(0);
    // The first Open connects and runs the whole set-up, returning 1. A repeated call finds that
    // done and returns 0, so the checks below see the work of a single set-up.
    ASSERT_EQ(controller.Open(), 1);
    EXPECT_EQ(controller.Open(), 0);  // connected and set up once
    EXPECT_TRUE(prompts.Requests().empty());
    EXPECT_EQ(HardwareIdentity::productType, 1);
    EXPECT_EQ(HardwareIdentity::model, 1);
    EXPECT_EQ(controller.firmwareRev, 4600);

    const auto writes = FramesOf('D');
    // Legacy stored positions: 256 / 16 microsteps times the full-step value, then the marker.
    EXPECT_TRUE(Has(writes, "0,0,1600"));
    EXPECT_TRUE(Has(writes, "0,3,1"));
    EXPECT_TRUE(Has(writes, "0,4,2147483647"));
    // The motor without a home reference counts from the middle of its range.
    EXPECT_TRUE(Has(writes, "2,1,365000"));
    EXPECT_TRUE(Has(writes, "2,3,1"));
    EXPECT_TRUE(Has(writes, "2,0,365000"));
    EXPECT_TRUE(Has(FramesOf('X'), "2,365000"));
    EXPECT_EQ(controller.referencePositions[1], 16 * 265);  // converted, then read back
    EXPECT_EQ(controller.referencePositions[2], 365000);
    EXPECT_EQ(controller.axes[0].zeroOffset, 12.0);
    EXPECT_EQ(controller.temperatureChannels, 1);
    EXPECT_EQ(controller.positionsChanged, 1);
    EXPECT_EQ(controller.curvePresent, 0);
    EXPECT_EQ(controller.stiffnessSerial, 1000);
    const std::string log = JoinedLog();
    EXPECT_NE(log.find("Firmware REV 4.60\nBuild 7\nSoftware Version 12.53\n" +
                       ModelName(1, 1, 0) + "\n\n"),
              std::string::npos);
    EXPECT_NE(log.find("System Stiffness Compensation\n\tum/N = 1.250\n"), std::string::npos);
    EXPECT_TRUE(Has(FramesOf('_'), "0,3,5,8,0,1,10") || !FramesOf('_').empty());
    EXPECT_FALSE(FramesOf('r').empty());  // the heater set point was compared

    // A second connection after a close skips the converted positions.
    simulator.ClearReceived();
    EXPECT_EQ(controller.Initialize(), 1);
    // The order of the first requests is part of the check: the reset comes before anything is
    // read or configured.
    const auto texts = simulator.Gen2Frames();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].name, "ResetAll");
    EXPECT_EQ(texts[1].name, "GetEepromDataFloat");
    EXPECT_EQ(texts[2].bytes, "SetExternalSyncPulse(0,0)");
    EXPECT_EQ(controller.opticsZoomFactor, 1.0);
    EXPECT_TRUE(Has(FramesOf(']'), "5,1,0"));

    // Parameter 20 reports the pressed button and gives 1, with the same text in a box and in the
    // log. The log is cleared first so that it can be compared whole.
    simulator.SetParameter("20", 1);
    g_log.clear();
    EXPECT_EQ(controller.CheckEmergencyStop(false), 1);
    const char* pressed =
        "\nEmergency Stop is Depressed\nPlease Release the Emergency Stop\n"
        "Actuator must be Reset to Continue\n\n";
    ASSERT_EQ(prompts.Requests().size(), 1u);
    EXPECT_EQ(prompts.Requests()[0].text, pressed);
    EXPECT_EQ(JoinedLog(), pressed);
    simulator.SetParameter("20", 0);
    // Parameter 21 is the second condition. It gives 2 when the argument is false, while passing
    // true makes the same state return 0.
    simulator.SetParameter("21", 1);
    EXPECT_EQ(controller.CheckEmergencyStop(true), 0);
    EXPECT_EQ(controller.CheckEmergencyStop(false), 2);

    simulator.ClearReceived();
    controller.Close();
    ASSERT_TRUE(simulator.WaitForFrame(kFrame + "v(0)", 2000));
    EXPECT_EQ(controller.connected, 0);
    EXPECT_EQ(controller.ErrorWord(), 0);
}

TEST_F(Gen2ConnectTest, ZoomFactorOutOfRangeIsOne)
{
    simulator.InstallControllerModel();
    ASSERT_EQ(controller.OpenPort(simulator.Port()), 0);
    // NaN, a value far too small and one far too large must each give a factor of 1.0, while 2.5
    // is accepted as it stands. NaN needs its own row because it compares false with both limits.
    for (const char* value : {"nan", "0.00001", "20000", "2.5"}) {
        simulator.SetTextCommandReply("GetEepromDataFloat", "4874", value);
        controller.ReadOpticsZoomFactor();
        EXPECT_EQ(controller.opticsZoomFactor, std::string(value) == "2.5" ? 2.5 : 1.0) << value;
    }
}

}  // namespace
}  // namespace qm
