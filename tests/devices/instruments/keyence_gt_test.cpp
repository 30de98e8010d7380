/*
 * Checks the contact sensor driver on both of its routes: serial, against a simulator behind a
 * pseudo-terminal, and USB, against a scripted amplifier library that logs its calls. On the USB
 * route Detect fills an amplifier list shared by all devices and picks an index by axis, Open
 * connects through that index, and ReadValue then scales the raw numbers. Because the list
 * outlives a single device, the fixtures empty it before and after each test. Prompts and log
 * messages are captured, so a test can also prove that no box appeared.
 */
#include "devices/instruments/KeyenceGT.h"

#include "platform/UiPrompts.h"
#include "tests/devices/instruments/FakeGtLibrary.h"
#include "tests/devices/SerialFixture.h"
#include "tests/sim/InstrumentSimulators.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qm {
namespace {

// The two texts differ in their first line alone: this one is for a port that cannot be opened,
// the next for a device that does not answer or refuses the connection.
const char* const kNotDetected =
    "Keyence GT Contact Sensor Not Detected\nPlease ensure that the device is powered on\n"
    "and all cables are properly connected\n\nPlease exit and restart this software\n";
const char* const kNotCommunicating =
    "Keyence GT Contact Sensor Not Communicating\nPlease ensure that the device is powered on\n"
    "and all cables are properly connected\n\nPlease exit and restart this software\n";

// Every test starts with an empty shared amplifier list.
class GtTest : public ::testing::Test {
protected:
    void SetUp() override { KeyenceGT::ForgetUsbAmplifiers(); }
    void TearDown() override { KeyenceGT::ForgetUsbAmplifiers(); }

    test::MessageLogCapture m_log;
    RecordingPrompts m_prompts;
    ScopedPrompts m_scope{m_prompts};
};

class GtOverPty : public GtTest {
protected:
    void SetUp() override
    {
        GtTest::SetUp();
        ASSERT_TRUE(m_sim.Start()) << m_sim.Error();
        // The simulator's port name is asked for once Start has succeeded, and the device has to
        // have it before a test calls Open.
        m_device.SetPortName(m_sim.Port());
    }
    void TearDown() override
    {
        // The device lets go of its port before the simulator behind it is stopped.
        m_device.Close();
        m_sim.Stop();
        GtTest::TearDown();
    }

    // Declared ahead of the device, so the short timeouts are in force before it is built and
    // until after it is destroyed.
    ScopedSerialTimeouts m_timeouts{SerialTimeoutSettings{100, 20, 1000, 2000}};
    sim::GtSimulator m_sim;
    KeyenceGT m_device;
};

// The frames of a successful opening at one speed, without their CR LF ends.
const std::vector<std::string> kOpenSequence = {"M0", "M0", "AW,103,0", "SR,00,103", "M0"};

TEST_F(GtOverPty, OpenSendsItsSequenceAndReadsMillimetresAsMicrometres)
{
    EXPECT_EQ(m_device.Open(), 0);
    EXPECT_EQ(m_sim.ReceivedBytes(), "M0\r\nM0\r\nAW,103,0\r\nSR,00,103\r\nM0\r\n");
    EXPECT_EQ(m_sim.Pty().SlaveBaud(), 9600);
    EXPECT_TRUE(m_prompts.Requests().empty());

    EXPECT_NEAR(m_device.ReadValue(), 1234.5, 1e-9);
    m_device.SetLocation(KeyenceGT::kLocationFar);
    EXPECT_NEAR(m_device.ReadValue(), -1234.5, 1e-9);
    // The location is still Far, which turns the sign: -0.05 mm is -50 micrometres and is reported
    // as +50.
    m_sim.SetValueText("-00.0500");
    EXPECT_NEAR(m_device.ReadValue(), 50.0, 1e-9);
}

TEST_F(GtOverPty, AnAmplifierAtTheSecondSpeedIsOpenedWithoutABox)
{
    m_sim.SetAnswerBaud(38400);
    EXPECT_EQ(m_device.Open(), 0);
    std::vector<std::string> expected = {"M0", "M0"};  // the probe and its retry at 9600
    // The full sequence starts over at the second speed, so seven frames arrive: two unanswered
    // probes and then the five of kOpenSequence.
    expected.insert(expected.end(), kOpenSequence.begin(), kOpenSequence.end());
    EXPECT_EQ(m_sim.FrameTexts(), expected);
    EXPECT_EQ(m_sim.Pty().SlaveBaud(), 38400);
    EXPECT_TRUE(m_prompts.Requests().empty());
}

TEST_F(GtOverPty, SilentAtBothSpeedsGivesTheBox)
{
    m_sim.SetSilent(true);
    EXPECT_EQ(m_device.Open(), 1);
    const std::vector<PromptRequest> boxes = m_prompts.Requests();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kNotCommunicating);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].icon, PromptIcon::Error);
    // Two tries at each of the two speeds make four probes; nothing else of the opening sequence
    // is sent.
    EXPECT_EQ(m_sim.FrameTexts(), (std::vector<std::string>{"M0", "M0", "M0", "M0"}));
    EXPECT_EQ(m_device.ReadValue(), 0.0);
    // The reply is filled beforehand to show that a command without an answer leaves the caller's
    // string untouched.
    std::string reply = "kept";
    EXPECT_EQ(m_device.SendCommand("M0", reply), KeyenceGT::kNoAnswer);
    EXPECT_EQ(reply, "kept");
}

TEST_F(GtTest, MissingPortGivesTheNotDetectedBox)
{
    KeyenceGT device;
    device.SetPortName("/dev/qm-no-such-port");
    EXPECT_EQ(device.Open(), 1);
    ASSERT_EQ(m_prompts.Requests().size(), 1u);
    EXPECT_EQ(m_prompts.Requests()[0].text, kNotDetected);
}

// ReadConfig starts behind the id and type, takes the words it knows and hands the first unknown
// one back in token, which is normally the id of the next line or the end marker. When the input
// ends first, token becomes empty, whatever it held before. WriteConfig leaves out axis 1 and the
// near location because they are the defaults, so the third line comes back without "Location
// Near".
TEST(GtDevicesLine, ReadsWordByWordAndWritesBack)
{
    struct Case {
        const char* line;
        const char* port;
        int axis;
        int location;
        const char* token;
        const char* written;
    };
    const Case cases[] = {
        {"2\tKeyenceGT\tCOM6\tAutoDetectCOM\tLocation Far\n3\tX", "COM6", 1, 2, "3",
         "2\tKeyenceGT\tCOM6\tAutoDetectCOM\tLocation Far\n"},
        {"4\tKeyenceGT\tCOM2\tAutoDetectCOM\tAxis 2\nEND_DEVICES", "COM2", 2, 1, "END_DEVICES",
         "4\tKeyenceGT\tCOM2\tAutoDetectCOM\tAxis 2\n"},
        {"5\tKeyenceGT\t/dev/ttyUSB3\tAxis 2\tLocation Near\n", "/dev/ttyUSB3", 2, 1, "",
         "5\tKeyenceGT\t/dev/ttyUSB3\tAutoDetectCOM\tAxis 2\n"},
        // No port word: the keyword in its place is a keyword.
        {"6\tKeyenceGT\tAutoDetectCOM\tAxis 2\tLocation Far\n7", "", 2, 2, "7",
         "6\tKeyenceGT\t\tAutoDetectCOM\tAxis 2\tLocation Far\n"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.line);
        int id = 0;
        std::string type;
        in >> id >> type;
        KeyenceGT device;
        std::string token = "stale";
        device.ReadConfig(in, id, token);
        EXPECT_EQ(device.GetPortName(), c.port) << c.line;
        EXPECT_EQ(device.GetAxis(), c.axis) << c.line;
        EXPECT_EQ(device.GetLocation(), c.location) << c.line;
        EXPECT_EQ(token, c.token) << c.line;
        std::ostringstream out;
        device.WriteConfig(out);
        EXPECT_EQ(out.str(), c.written);
    }
}

TEST_F(GtTest, DetectsASerialAmplifierByItsAxisDevicePath)
{
    // The entry for axis 2 stands first, so taking the first match on the common part of the path
    // would give axis 1 the wrong port. The ending decides: 002 belongs to axis 1 and 003 to axis
    // 2.
    const std::vector<SerialPortInfo> ports = {
        {"\\\\?\\ftdibus#vid_0403+pid_6001+keygt003", "GT", "FTDIBUS\\A", "/dev/ttyUSB0"},
        {"\\\\?\\ftdibus#vid_0403+pid_6001+keygt002", "GT", "FTDIBUS\\B", "/dev/ttyUSB1"},
    };
    KeyenceGT axis1;
    ASSERT_TRUE(axis1.Detect(ports));
    EXPECT_EQ(axis1.GetPortName(), "/dev/ttyUSB1");
    KeyenceGT axis2;
    axis2.SetAxis(2);
    ASSERT_TRUE(axis2.Detect(ports));
    EXPECT_EQ(axis2.GetPortName(), "/dev/ttyUSB0");
    EXPECT_FALSE(axis1.IsUsbMode());
    EXPECT_TRUE(m_log.InCallback("Keyence GT Contact Sensor\n\tDetected on /dev/ttyUSB0\n"));
}

TEST_F(GtTest, WithTheLinkedLibraryNoUsbAmplifierIsFound)
{
    KeyenceGT device;
    EXPECT_FALSE(device.Detect({{"/dev/x", "USB Serial Port", "USB\\VID_1234", "/dev/ttyUSB0"}}));
    EXPECT_FALSE(device.IsUsbMode());
    EXPECT_EQ(device.FindUsbAmplifiers(), 0);
    EXPECT_TRUE(KeyenceGT::UsbAmplifierIds().empty());
}

class GtUsb : public GtTest {
protected:
    test::FakeGtLibrary m_library;
    // Declared after the library and so destroyed before it; the scope never outlasts the object
    // it refers to.
    ScopedGtLibrary m_scopeLibrary{m_library};
};

TEST_F(GtUsb, EachConstructionInitialisesTheLibraryFirst)
{
    {
        KeyenceGT a;
        KeyenceGT b;
    }
    // The log is read after both devices are gone, so it also shows that destroying a device that
    // was never opened makes no library call.
    EXPECT_EQ(m_library.Calls(), (std::vector<std::string>{"Initialize", "Initialize"}));
}

TEST_F(GtUsb, TwoAmplifiersGoToTheAxesBySortedId)
{
    // The ids are given out of order on purpose. Sorted, "A" goes to axis 1 and "B" to axis 2, but
    // the index kept is the place in the library's own list: 1 for "A" and 0 for "B".
    m_library.ids = {L"B", L"A"};
    KeyenceGT axis1;
    KeyenceGT axis2;
    axis2.SetAxis(2);
    ASSERT_TRUE(axis1.Detect({}));
    ASSERT_TRUE(axis2.Detect({}));
    EXPECT_TRUE(axis1.IsUsbMode());
    EXPECT_TRUE(m_log.InCallback("Keyence GT2 USB\n\tContact Sensor Detected\n"));
    EXPECT_TRUE(m_log.InCallback("Keyence GT2 USB Shear\n\tContact Sensor Detected\n"));
    EXPECT_EQ(m_library.Count("CGetUsbAmpIds"), 1);  // the list is shared

    EXPECT_EQ(axis1.Open(), 0);
    EXPECT_EQ(axis2.Open(), 0);
    EXPECT_EQ(m_library.Count("CConnectUsbAmp A"), 1);
    EXPECT_EQ(m_library.Count("CConnectUsbAmp B"), 1);
    EXPECT_EQ(m_library.Count("SetSamplingPeriod 7 1 0"), 1);  // axis 1 uses index 1 ("A")
    EXPECT_EQ(m_library.Count("SetSamplingPeriod 7 0 0"), 1);
    EXPECT_TRUE(m_prompts.Requests().empty());
}

// The index is a position in the list as the library gave it. "A" sorts before "AB", equal ids
// keep their order, and a single amplifier serves both axes. In the last case the list counts
// three, yet just the first two are compared: "C" comes before "b" by character code, so axis 1
// gets 1 and axis 2 gets 0, and "A" at index 2 is not used.
TEST_F(GtUsb, IdOrderingAndASingleAmplifier)
{
    struct Case {
        std::vector<std::wstring> ids;
        int axis1Index;
        int axis2Index;
    };
    const Case cases[] = {
        {{L"A", L"B"}, 0, 1},  {{L"AB", L"A"}, 1, 0}, {{L"A", L"AB"}, 0, 1},
        {{L"X", L"X"}, 0, 1},  {{L"ONLY"}, 0, 0},     {{L"b", L"C", L"A"}, 1, 0},
    };
    for (const Case& c : cases) {
        // The list is shared between devices, so the ids of the previous case have to go before
        // the next ones are searched for.
        KeyenceGT::ForgetUsbAmplifiers();
        m_library.ids = c.ids;
        KeyenceGT axis1;
        KeyenceGT axis2;
        axis2.SetAxis(2);
        EXPECT_EQ(axis1.FindUsbAmplifiers(), static_cast<int>(c.ids.size()));
        EXPECT_EQ(axis2.FindUsbAmplifiers(), static_cast<int>(c.ids.size()));
        EXPECT_EQ(axis1.GetAmplifierIndex(), c.axis1Index);
        EXPECT_EQ(axis2.GetAmplifierIndex(), c.axis2Index);
    }
}

TEST_F(GtUsb, RawReadingsAreTenthsOfAMicrometre)
{
    m_library.ids = {L"A"};
    // The last sample counts: 125 tenths are 12.5 micrometres, and axis 2 reports the same reading
    // with its sign turned. The earlier samples would give 0.3 or 9.9.
    m_library.raw = {3, 99, 125};
    KeyenceGT axis1;
    KeyenceGT axis2;
    axis2.SetAxis(2);
    ASSERT_TRUE(axis1.Detect({}));
    ASSERT_TRUE(axis2.Detect({}));
    ASSERT_EQ(axis1.Open(), 0);
    ASSERT_EQ(axis2.Open(), 0);
    EXPECT_DOUBLE_EQ(axis1.ReadValue(), 12.5);
    EXPECT_DOUBLE_EQ(axis2.ReadValue(), -12.5);
    m_library.raw.clear();
    EXPECT_EQ(axis1.ReadValue(), 0.0);
    m_library.raw = {125};
    // The fake still returns 125 here, so a result of 0.0 can come only from the error being
    // checked.
    m_library.rawError = 3;
    EXPECT_EQ(axis1.ReadValue(), 0.0);
}

TEST_F(GtUsb, FailedConnectionGivesTheBoxAndResultOne)
{
    m_library.ids = {L"A"};
    m_library.connectError = 5;
    KeyenceGT device;
    ASSERT_TRUE(device.Detect({}));
    EXPECT_EQ(device.Open(), 1);
    EXPECT_FALSE(device.IsConnected());
    ASSERT_EQ(m_prompts.Requests().size(), 1u);
    EXPECT_EQ(m_prompts.Requests()[0].text, kNotCommunicating);
    EXPECT_TRUE(m_log.InFile("connection failed with error 5")) << m_log.File();
    // The sampling period needs a handle, so it is not set after a failed connection.
    EXPECT_EQ(m_library.Count("SetSamplingPeriod"), 0);
}

TEST_F(GtUsb, CloseThenOpenFindsTheAmplifiersAgain)
{
    m_library.ids = {L"A"};
    KeyenceGT device;
    ASSERT_TRUE(device.Detect({}));
    ASSERT_EQ(device.Open(), 0);
    device.Close();
    EXPECT_FALSE(device.IsConnected());
    // Close also empties the shared list, which is why the next Open has to search again and the
    // search count below reaches 2.
    EXPECT_TRUE(KeyenceGT::UsbAmplifierIds().empty());
    EXPECT_EQ(m_library.Count("Disconnect 7"), 1);

    EXPECT_EQ(device.Open(), 0);
    EXPECT_TRUE(device.IsConnected());
    EXPECT_EQ(m_library.Count("CGetUsbAmpIds"), 2);
    EXPECT_EQ(m_library.Count("CConnectUsbAmp A"), 2);

    // The amplifier is gone meanwhile: a failed connection, not an index into nothing.
    device.Close();
    m_library.ids.clear();
    EXPECT_EQ(device.Open(), 1);
    EXPECT_EQ(m_prompts.Requests().size(), 1u);
}

}  // namespace
}  // namespace qm
