/*
 * Drives the temperature controller class against a simulator on a pseudo-terminal, and without
 * any port for the configuration line and detection. The fixture starts the simulator, points the
 * device at its port and records log, message boxes and control texts, so a test can compare the
 * bytes sent with what the user would see. Open probes the controller and then reads once, which
 * is why two queries are on the wire before a test sends its own. Failures show up in boxes,
 * status values and the log, since Open returns 1 either way.
 */
#include "devices/instruments/ThorTempControlTC200.h"

#include "platform/UiPrompts.h"
#include "tests/devices/gen2/ControlTextRecorder.h"
#include "tests/devices/SerialFixture.h"
#include "tests/sim/InstrumentSimulators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace qm {
namespace {

const char* const kNotDetected =
    "Thor Temperature Controller Not Detected\nPlease ensure that the device is powered on\n"
    "and all cables are properly connected\n\nPlease exit and restart this software\n";
const char* const kNotCommunicating =
    "Thor Temperature Controller Not Communicating\nPlease ensure that the device is powered "
    "on\nand all cables are properly connected\n\nPlease exit and restart this software\n";

// Checks the whole box, buttons and icon included, so that the two failure texts differ in nothing
// but their wording.
void ExpectErrorBox(const PromptRequest& box, const char* text)
{
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.icon, PromptIcon::Error);
    EXPECT_EQ(box.buttons, PromptButtons::Ok);
}

// Members are destroyed in reverse order, so the device and the simulator go first, while the
// timeouts, the log capture and the prompt recorder they may use are still in place.
class Tc200OverPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running against a port that does not
        // exist; TearDown still runs.
        ASSERT_TRUE(m_sim.Start()) << m_sim.Error();
        m_device.SetPortName(m_sim.Port());
        // Attached before any test calls Open, so the text of the first reading is recorded too.
        m_text.Attach(m_device);
    }
    void TearDown() override
    {
        // The device lets go of the port before the simulator takes its end away.
        m_device.Close();
        m_sim.Stop();
    }

    ScopedSerialTimeouts m_timeouts{SerialTimeoutSettings{100, 20, 1000, 2000}};
    test::MessageLogCapture m_log;
    RecordingPrompts m_prompts;
    ScopedPrompts m_scope{m_prompts};
    sim::Tc200Simulator m_sim;
    ThorTempControlTC200 m_device;
    test::ControlTextRecorder m_text;
};

TEST_F(Tc200OverPty, OpenProbesReadsAndShowsTheTemperature)
{
    EXPECT_EQ(m_device.Open(), 1);
    EXPECT_EQ(m_sim.Pty().SlaveBaud(), 115200);
    EXPECT_EQ(m_sim.ReceivedBytes(), "tact?\rtact?\r");
    EXPECT_TRUE(m_prompts.Requests().empty());
    EXPECT_EQ(m_text.Texts(), (std::vector<std::pair<int, std::string>>{{44, "24.9"}}));

    m_sim.SetTemperatureText("-3.25");
    EXPECT_DOUBLE_EQ(m_device.ReadTemperature(), -3.25);
    // The returned value keeps both decimals, while the text has one. -3.25 is exact in binary, so
    // it is a true tie and goes to the even digit: -3.2, not -3.3.
    EXPECT_EQ(m_text.Texts().back(), (std::pair<int, std::string>{44, "-3.2"}));
}

TEST_F(Tc200OverPty, SilentControllerGivesTheBoxAndZero)
{
    m_sim.SetSilent(true);
    EXPECT_EQ(m_device.Open(), 1);
    // A copy taken before the next read, so the count of one covers the boxes of Open alone.
    const std::vector<PromptRequest> boxes = m_prompts.Requests();
    ASSERT_EQ(boxes.size(), 1u);
    ExpectErrorBox(boxes[0], kNotCommunicating);
    EXPECT_EQ(m_device.ReadTemperature(), 0.0);
    EXPECT_EQ(m_text.Texts(), (std::vector<std::pair<int, std::string>>{{44, "0.0"}}));
}

TEST_F(Tc200OverPty, EchoWithoutAValueLineReadsAsZero)
{
    ASSERT_EQ(m_device.Open(), 1);
    // The controller now repeats the command but sends no value line. A read turns that into 0.0,
    // which looks like a real temperature; Probe is the call that tells the difference, with a
    // nonzero status.
    m_sim.SetEchoOnly(true);
    EXPECT_EQ(m_device.ReadTemperature(), 0.0);
    EXPECT_NE(m_device.Probe(), 0);
}

TEST_F(Tc200OverPty, SetTemperatureSendsOneDecimalAndKeepsTheValue)
{
    ASSERT_EQ(m_device.Open(), 1);
    m_sim.ClearReceived();
    EXPECT_EQ(m_device.SetTemperature(36.96), 0);
    EXPECT_EQ(m_sim.ReceivedBytes(), "tset=37.0\r");
    // Rounding is for the wire only: 36.96 goes out as 37.0, and the set point stays as the caller
    // gave it.
    EXPECT_DOUBLE_EQ(m_device.GetSetPoint(), 36.96);

    // No echo: the set point is still taken, the read status is returned.
    m_sim.SetSilent(true);
    EXPECT_EQ(m_device.SetTemperature(30.0), SerialStatus::WriteFailed);
    EXPECT_DOUBLE_EQ(m_device.GetSetPoint(), 30.0);
}

TEST_F(Tc200OverPty, SetPointBeforeOpenIsKeptAndNotSent)
{
    // A file read before the installation connects sets the set point on a closed port.
    EXPECT_EQ(m_device.SetTemperature(38.5), 0);
    EXPECT_DOUBLE_EQ(m_device.GetSetPoint(), 38.5);
    // The log would name WriteFile if a write had been tried on the closed port.
    EXPECT_FALSE(m_log.InFile("WriteFile")) << m_log.File();
    ASSERT_EQ(m_device.Open(), 1);
    // Open sends its two queries and nothing else; the set point kept from before is not sent by
    // it.
    EXPECT_EQ(m_sim.ReceivedBytes(), "tact?\rtact?\r");
    EXPECT_DOUBLE_EQ(m_device.GetSetPoint(), 38.5);
}

TEST_F(Tc200OverPty, SetPointThatCannotBeACommandIsRefused)
{
    ASSERT_EQ(m_device.Open(), 1);
    ASSERT_EQ(m_device.SetTemperature(36.5), 0);
    m_sim.ClearReceived();
    // The first two are finite but far too long once written out: -1e77 alone has 78 digits before
    // the decimal point. The other two have no decimal form at all.
    for (const double bad : {1e300, -1e77, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(m_device.SetTemperature(bad), 4) << bad;
        // A refused value leaves the old set point, unlike a failed write, after which the new one
        // is kept.
        EXPECT_DOUBLE_EQ(m_device.GetSetPoint(), 36.5);
    }
    // A good command still gets through after them, and it is the only thing sent.
    EXPECT_EQ(m_device.SetTemperature(20.0), 0);
    EXPECT_EQ(m_sim.ReceivedBytes(), "tset=20.0\r");
    EXPECT_TRUE(m_log.InFile("refused")) << m_log.File();
}

TEST(Tc200, MissingPortGivesTheNotDetectedBox)
{
    test::MessageLogCapture log;
    RecordingPrompts prompts;
    ScopedPrompts scope(prompts);
    ThorTempControlTC200 device;
    device.SetPortName("/dev/qm-no-such-port");
    EXPECT_EQ(device.Open(), 1);
    const std::vector<PromptRequest> boxes = prompts.Requests();
    ASSERT_EQ(boxes.size(), 1u);
    ExpectErrorBox(boxes[0], kNotDetected);
    // The failure has to be read here, because Open returned 1 as it does on success.
    EXPECT_NE(device.GetOpenStatus(), 0);
}

TEST(Tc200, DevicesLineReadsKeywordsInAnyOrder)
{
    struct Case {
        const char* line;
        const char* port;
        double setPoint;
        const char* token;
        const char* written;
    };
    // The second line shows that an unknown word is skipped and that writing puts the keywords in
    // a fixed order. In the last, "abc" is no number, so the set point stays at its default of 37.
    const Case cases[] = {
        {"1\tThorTempControlTC200\tCOM4\tAutoDetectCOM\tTemperature\t37.5\n2\tKeyenceGT", "COM4",
         37.5, "2", "1\tThorTempControlTC200\tCOM4\tAutoDetectCOM\tTemperature\t37.5\n"},
        {"3\tThorTempControlTC200\t/dev/ttyUSB0\tTemperature\t25\tAutoDetectCOM\tjunk\nEND",
         "/dev/ttyUSB0", 25.0, "END",
         "3\tThorTempControlTC200\t/dev/ttyUSB0\tAutoDetectCOM\tTemperature\t25\n"},
        // No port word: the keyword in its place is a keyword.
        {"4\tThorTempControlTC200\tTemperature\t30.25\tAutoDetectCOM\n", "", 30.25, "",
         "4\tThorTempControlTC200\t\tAutoDetectCOM\tTemperature\t30.25\n"},
        {"5\tThorTempControlTC200\tCOM1\tTemperature\tabc\n", "COM1", 37.0, "",
         "5\tThorTempControlTC200\tCOM1\tAutoDetectCOM\tTemperature\t37\n"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.line);
        int id = 0;
        // The id and the type name are taken off first, because ReadConfig expects the stream just
        // after them.
        std::string type;
        in >> id >> type;
        ThorTempControlTC200 device;
        // ReadConfig must overwrite this even when the input ends with the line, where an empty
        // token is expected.
        std::string token = "stale";
        device.ReadConfig(in, id, token);
        EXPECT_EQ(device.GetPortName(), c.port) << c.line;
        EXPECT_DOUBLE_EQ(device.GetSetPoint(), c.setPoint) << c.line;
        // Holds for the last line too, which lacks the keyword: auto-detection is on by default.
        EXPECT_TRUE(device.GetAutoDetectCOM());
        EXPECT_EQ(token, c.token) << c.line;
        std::ostringstream out;
        device.WriteConfig(out);
        EXPECT_EQ(out.str(), c.written);
    }
}

TEST(Tc200, DetectsByTheDevicePath)
{
    test::MessageLogCapture log;
    ThorTempControlTC200 device;
    std::vector<SerialPortInfo> ports = {
        {"\\\\?\\usb#vid_0403&pid_6001#keygt002", "USB Serial Port", "FTDIBUS\\X", "/dev/ttyUSB0"},
        {"\\\\?\\usb#vid_1313&pid_80f8#THOR2002", "TC200", "USB\\Y", "/dev/ttyUSB1"},
    };
    // The second entry has the right ids, but its path ends in THOR2002 in capitals, so it does
    // not match.
    EXPECT_FALSE(device.Detect(ports));  // the case matters
    EXPECT_FALSE(log.InCallback("Detected"));
    EXPECT_EQ(device.GetPortName(), "");
    // The same path in lower case is the one that matches.
    ports.push_back({"\\\\?\\usb#vid_1313&pid_80f8#thor2002", "TC200", "USB\\Z", "/dev/ttyUSB2"});
    EXPECT_TRUE(device.Detect(ports));
    EXPECT_EQ(device.GetPortName(), "/dev/ttyUSB2");
    EXPECT_TRUE(log.InCallback("Thor TC200 Temperature Controller\n\tDetected on /dev/ttyUSB2\n"));
}

}  // namespace
}  // namespace qm
