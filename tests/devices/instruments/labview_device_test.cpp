/*
 * Checks the device that passes text lines over a serial port: its configuration line, the search
 * for its port, and what really reaches the other end of a pseudo-terminal. A configuration line
 * is read by ReadConfig after the id and type have been taken off, and WriteConfig must give it
 * back in its normal form. The sending tests need the simulator started and its port name set
 * before Open. Open gives 1 even without a usable port, so these tests judge by received bytes,
 * the log and the prompts.
 */
#include "devices/instruments/LabviewDevice.h"

#include "platform/Numbers.h"
#include "platform/ProfileStore.h"
#include "platform/UiPrompts.h"
#include "tests/devices/SerialFixture.h"
#include "tests/platform/ProfileFixture.h"
#include "tests/sim/PtyHarness.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qm {
namespace {

struct DevicesLine {
    const char* line;          // after the id and type name have been read
    bool autoDetect;
    const char* port;
    int baud;
    bool logging;
    const char* token;
    const char* writtenBack;   // the whole line WriteConfig gives
};

class LabviewDevicesLine : public ::testing::TestWithParam<DevicesLine> {};

TEST_P(LabviewDevicesLine, ReadsAndWritesBack)
{
    const DevicesLine& c = GetParam();
    std::istringstream in(c.line);
    int id = 0;
    std::string type;
    in >> id >> type;
    // The type is read here and not by the device, so this guards the table: a mistyped row stops
    // before it is compared.
    ASSERT_EQ(type, "LabviewDevice");
    CLabviewDevice device;
    // Filled beforehand so that a ReadConfig that leaves token alone at the end of the input would
    // be noticed.
    std::string token = "stale";
    device.ReadConfig(in, id, token);
    EXPECT_EQ(device.GetId(), id);
    EXPECT_EQ(device.GetAutoDetectCOM(), c.autoDetect);
    EXPECT_EQ(device.GetPortName(), c.port);
    EXPECT_EQ(device.GetBaud(), c.baud);
    EXPECT_EQ(device.GetLogging(), c.logging);
    EXPECT_EQ(token, c.token);
    std::ostringstream out;
    device.WriteConfig(out);
    EXPECT_EQ(out.str(), c.writtenBack);
}

// The word after the type is either the AutoDetectCOM keyword or a port name, and "NONE" stands
// for an empty port. The first word that does not belong to the line ends up in token, as the "3"
// of the second row does.
INSTANTIATE_TEST_SUITE_P(
    Lines, LabviewDevicesLine,
    ::testing::Values(
        DevicesLine{"1\tLabviewDevice\tAutoDetectCOM\t38400\tLogging\n", true, "", 38400, true, "",
                    "1\tLabviewDevice\tAutoDetectCOM\t38400\tLogging\n"},
        DevicesLine{"2\tLabviewDevice\tCOM7\t9600\n3\tKeyenceGT\n", false, "COM7", 9600, false, "3",
                    "2\tLabviewDevice\tCOM7\t9600\n"},
        DevicesLine{"4\tLabviewDevice\tNONE\t19200\tLogging\nEND_DEVICES\n", false, "", 19200, true,
                    "END_DEVICES", "4\tLabviewDevice\tNONE\t19200\tLogging\n"},
        // A line that ends early sets nothing.
        DevicesLine{"6\tLabviewDevice", false, "", 9600, false, "", "6\tLabviewDevice\tNONE\t9600\n"},
        // A baud that is no number is not swallowed; the default stays.
        DevicesLine{"5\tLabviewDevice\t/dev/pts/9\tEND_DEVICES\n", false, "/dev/pts/9", 9600, false,
                    "END_DEVICES", "5\tLabviewDevice\t/dev/pts/9\t9600\n"}));

TEST(LabviewDevice, DefaultsAndAnEmptyPortRoundTripThroughNone)
{
    CLabviewDevice device;
    EXPECT_EQ(device.GetId(), 0);
    EXPECT_EQ(device.GetDeviceType(), 65);
    EXPECT_EQ(device.GetTypeName(), "LabviewDevice");
    EXPECT_FALSE(device.GetAutoDetectCOM());
    EXPECT_FALSE(device.GetLogging());
    EXPECT_EQ(device.GetBaud(), 9600);
    EXPECT_EQ(device.Initialize(), 1);

    std::ostringstream out;
    device.WriteConfig(out);
    EXPECT_EQ(out.str(), "0\tLabviewDevice\tNONE\t9600\n");
    std::istringstream in(out.str());
    int id = -1;
    std::string type;
    in >> id >> type;
    CLabviewDevice again;
    // The port is set first, so the empty name below shows that "NONE" clears an old port and does
    // not just leave the default in place.
    again.SetPortName("x");
    std::string token;
    again.ReadConfig(in, id, token);
    EXPECT_EQ(again.GetPortName(), "");
    EXPECT_EQ(again.GetBaud(), 9600);
    EXPECT_EQ(token, "");
}

using LabviewDetect = test::ProfileFixture;

TEST_F(LabviewDetect, FindsTheDeclaredLinkWhoseDescriptionNamesCom0com)
{
    // Two real pseudo-terminals are declared, with the wanted one second, so a search that took
    // the first port would fail.
    sim::PtyPair other;
    sim::PtyPair link;
    ASSERT_TRUE(other.Open()) << other.Error();
    ASSERT_TRUE(link.Open()) << link.Error();
    ProfileStore store("Quellometer.ini");
    // Ports are declared by numbered Path and Description pairs in the profile, which must be
    // written before EnumerateSerialPorts is called.
    ASSERT_TRUE(store.WriteString("SerialPorts", "Path1", other.SlavePath()));
    ASSERT_TRUE(store.WriteString("SerialPorts", "Description1", "USB Serial Port"));
    ASSERT_TRUE(store.WriteString("SerialPorts", "Path2", link.SlavePath()));
    ASSERT_TRUE(store.WriteString("SerialPorts", "Description2", "com0com - serial port emulator"));
    std::vector<SerialPortInfo> ports;
    EnumerateSerialPorts(ports);

    test::MessageLogCapture log;
    CLabviewDevice device;
    EXPECT_FALSE(device.Detect(ports));  // AutoDetectCOM clear: no search, no message
    EXPECT_FALSE(log.InCallback("Detected"));
    device.SetAutoDetectCOM(true);
    ASSERT_TRUE(device.Detect(ports));
    EXPECT_EQ(device.GetPortName(), link.SlavePath());
    EXPECT_TRUE(log.InCallback("LabviewDevice\n\tDetected on " + link.SlavePath() + "\n"))
        << log.Callback();

    std::vector<SerialPortInfo> withoutLink;
    for (const SerialPortInfo& port : ports) {
        // Takes out just the matching entry; the other port stays, so the failed search below is
        // not simply one over an empty list.
        if (port.name.find("com0com") == std::string::npos) {
            withoutLink.push_back(port);
        }
    }
    CLabviewDevice none;
    none.SetAutoDetectCOM(true);
    EXPECT_FALSE(none.Detect(withoutLink));
    // A failed search leaves the port name empty and does not settle for the remaining port.
    EXPECT_EQ(none.GetPortName(), "");
}

class LabviewOverPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.Start()) << m_sim.Error();
        m_device.SetPortName(m_sim.Port());
    }
    void TearDown() override
    {
        // Closed before the simulator goes, so that the device does not keep a port whose other
        // end has disappeared.
        m_device.Close();
        m_sim.Stop();
    }

    test::MessageLogCapture m_log;
    // Frames end at a line feed, so text sent without one is received as bytes but never completes
    // a frame.
    sim::Simulator m_sim{sim::Framing::Lf};
    CLabviewDevice m_device;
};

TEST_F(LabviewOverPty, SendsTheTextExactlyAndWholeAtTheConfiguredSpeed)
{
    m_device.SetBaud(38400);
    RecordingPrompts prompts;
    ScopedPrompts scope(prompts);
    ASSERT_EQ(m_device.Open(), 1);
    EXPECT_EQ(m_sim.Pty().SlaveBaud(), 38400);

    m_device.SendLine("X1\r\n");
    ASSERT_TRUE(m_sim.WaitForFrames(1, 5000));
    // Compares the raw bytes, CR and LF included, since the terminal layer could otherwise change
    // line ends unnoticed.
    EXPECT_EQ(m_sim.ReceivedBytes(), std::string("\x58\x31\x0D\x0A"));

    std::string longText;
    for (int i = 0; i < 300; ++i) {
        // The running alphabet makes a lost, doubled or swapped part of the 300 characters
        // visible, which one repeated letter would not.
        longText += static_cast<char>('A' + i % 26);
    }
    // Without this the frame of the first line would already satisfy the wait below.
    m_sim.ClearReceived();
    m_device.SendLine(longText + "\n");
    ASSERT_TRUE(m_sim.WaitForFrames(1, 5000));
    EXPECT_EQ(m_sim.FrameTexts(), std::vector<std::string>{longText});
    EXPECT_TRUE(prompts.Requests().empty());
}

TEST_F(LabviewOverPty, LoggingTracesEveryTextInTheDeviceLog)
{
    const auto logs = m_log.Dir() / "Logs";
    // The log directory is created before Open, while the device is given just the path and the
    // start of the file name; it adds "_LabviewDevice.log" itself.
    std::filesystem::create_directories(logs);
    m_device.SetLogging(true);
    m_device.SetLogFileName((logs / "T").string());
    ASSERT_EQ(m_device.Open(), 1);
    m_device.SendLine("SET 1");
    m_device.SendLine("SET 2");
    // The two texts have no line feed, so there is no frame to wait for; they are awaited as 5 + 5
    // bytes.
    ASSERT_TRUE(m_sim.WaitForBytes(10, 5000));
    m_device.Close();
    // The log file is closed before it is read, so both lines are in it.
    m_device.CloseLogFile();

    const std::vector<std::string> lines =
        SplitLines(test::ReadBytes(logs / "T_LabviewDevice.log"));
    ASSERT_EQ(lines.size(), 2u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A log line holds the text, the word "Send" and a number, separated by tabs. The number
        // depends on timing, so it is just checked to be zero or more.
        const std::string prefix = "SET " + std::to_string(i + 1) + "\tSend\t";
        ASSERT_EQ(lines[i].substr(0, prefix.size()), prefix);
        const ParseResult<long> ms = ParseLeadingInt(lines[i].substr(prefix.size()));
        EXPECT_TRUE(ms.ok() && ms.value >= 0) << lines[i];
    }
}

TEST(LabviewDevice, MissingPortStillOpensWithoutABox)
{
    test::MessageLogCapture log;
    RecordingPrompts prompts;
    ScopedPrompts scope(prompts);
    CLabviewDevice device;
    device.SetPortName("/dev/qm-no-such-port");
    // The result is 1 although no port was opened; the failure shows in the log file alone, and no
    // box appears.
    EXPECT_EQ(device.Open(), 1);
    EXPECT_TRUE(prompts.Requests().empty());
    EXPECT_TRUE(log.InFile("CreateFile failed with error 2.\n")) << log.File();
    device.SendLine("ignored\r\n");  // nothing to write to: noted, not fatal
    device.Close();
}

}  // namespace
}  // namespace qm
