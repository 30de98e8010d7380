// The device base: device log, type names and the DEVICES-line support.
#include "devices/Device.h"

#include <clocale>
#include <locale>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/Numbers.h"
#include "tests/devices/SerialFixture.h"

namespace qm {
namespace {

// A keyword-style device: port (unless absent), "AutoDetectCOM", "Temperature\t<value>".
class TestDevice : public Device {
public:
    // The flag is optional. When given, it must outlive the device, because the destructor writes
    // to it.
    explicit TestDevice(bool* destroyed = nullptr) : m_destroyed(destroyed)
    {
        m_id = 0;
        m_deviceType = DeviceTypes::ThorTempControlTC200;
    }
    ~TestDevice() override
    {
        if (m_destroyed != nullptr) {
            *m_destroyed = true;
        }
    }
    // Expects the stream to stand just after the type name, since the id comes in as an argument.
    // On return, token holds the first word of the following line, so the caller can go on from
    // there without reading it again.
    void ReadConfig(std::istream& in, int id, std::string& token) override
    {
        m_id = id;
        EntryLine entry(in, token);
        std::string word;
        entry.Word(word);
        // A keyword in the first place means that the port was left out. The word is then kept
        // rather than consumed, so the loop below still handles it.
        if (IsPortWord(word, {"AutoDetectCOM", "Temperature"})) {
            m_portName = word;
            entry.Word(word);
        } else {
            m_portName.clear();
        }
        // An empty word marks the end of the line. Unknown words are skipped, and the keywords may
        // come in any order.
        while (!word.empty()) {
            if (word == "AutoDetectCOM") {
                m_autoDetectCOM = true;
            } else if (word == "Temperature") {
                std::string value;
                entry.Word(value);
                temperature = ParseLeadingDouble(value).value;
            }
            entry.Word(word);
        }
        entry.Next();
    }
    // An empty port is left out altogether instead of being written as an empty field. ReadConfig
    // can still read such a line, because a keyword then stands in the port's place.
    void WriteConfig(std::ostream& out) override
    {
        WriteDevicesLineStart(out, m_id, GetTypeName());
        if (!m_portName.empty()) {
            out << '\t' << m_portName;
        }
        if (m_autoDetectCOM) {
            out << "\tAutoDetectCOM";
        }
        out << "\tTemperature\t" << FormatDefault(temperature) << "\n";
    }
    int Open() override { return 1; }
    int Initialize() override { return 1; }
    void ApplySettings() override {}
    void Close() override {}
    // Passes straight to the base, so that a test can reach the base's own behaviour through this
    // class.
    int ClearBuffers() override { return Device::ClearBuffers(); }
    std::string GetTypeName() override { return DeviceTypeName(m_deviceType); }
    bool Detect(const std::vector<SerialPortInfo>&) override { return false; }

    double temperature = 37.0;

private:
    bool* m_destroyed;
};

TEST(DeviceTypes, NamesOfTheCodes)
{
    EXPECT_EQ(DeviceTypeName(DeviceTypes::PiezoXYZ), "PiezoXYZ");
    EXPECT_EQ(DeviceTypeName(DeviceTypes::TolvexController), "TolvexController");
    EXPECT_EQ(DeviceTypeName(DeviceTypes::LabviewDevice), "LabviewDevice");
    EXPECT_EQ(DeviceTypeName(DeviceTypes::Quellometer), "Quellometer");
    EXPECT_EQ(DeviceTypeName(DeviceTypes::TvGen1), "tvGen1");
    EXPECT_EQ(DeviceTypeName(DeviceTypes::TesterController), "");
    // The codes are character values: a quote for PiezoXYZ and 'E' for Quellometer.
    EXPECT_EQ(DeviceTypes::PiezoXYZ, '\'');
    EXPECT_EQ(DeviceTypes::Quellometer, 'E');
}

TEST(DeviceBase, DefaultsOfTheBase)
{
    struct Bare : TestDevice {
        Bare()
        {
            // Replaces the id and type that TestDevice's constructor has just set; the remaining
            // values checked below are left as the base made them.
            m_id = -1;
            m_deviceType = -1;
        }
    } bare;
    EXPECT_EQ(bare.GetId(), -1);
    EXPECT_EQ(bare.GetDeviceType(), -1);
    EXPECT_FALSE(bare.GetAutoDetectCOM());
    EXPECT_FALSE(bare.GetLogging());
    EXPECT_EQ(bare.GetUserData(), 0);
    EXPECT_EQ(bare.GetControlTextCallback(), nullptr);
    EXPECT_EQ(bare.ClearBuffers(), 0);  // a closed port: status ignored
}

TEST(DeviceBase, DeviceLogOpensOnceAndFailuresTurnLoggingOff)
{
    test::MessageLogCapture log;
    const auto logs = log.Dir() / "Logs";
    std::filesystem::create_directory(logs);
    TestDevice device;
    // The name given is only a stem: the type name and ".log" are added, so the device type must
    // be set before this call.
    device.SetLogFileName((logs / "T").string());
    EXPECT_EQ(device.GetLogFileName(), (logs / "T_ThorTempControlTC200.log").string());
    // Older contents must be gone after opening, which shows that the log is started afresh rather
    // than appended to.
    test::WriteBytes(device.GetLogFileName(), "old contents");
    device.SetLogging(true);
    ASSERT_EQ(device.OpenLogFile(), 1);
    EXPECT_TRUE(device.GetLogging());
    device.DeviceLog() << "ab\tSend\t5\n";
    // The file is read back through a separate handle, so buffered text has to be written out
    // first. The newline arrives as CR LF.
    device.DeviceLog().flush();
    EXPECT_EQ(test::ReadBytes(device.GetLogFileName()), "ab\tSend\t5\r\n");

    // Opening while the log is already open counts as a failure: it returns 0, turns logging off
    // and reports through both the callback and the message file.
    EXPECT_EQ(device.OpenLogFile(), 0);
    EXPECT_FALSE(device.GetLogging());
    EXPECT_TRUE(log.InCallback("Cannot Create or Open Device Log file.\n"));
    EXPECT_TRUE(log.InFile("Cannot Create or Open Device Log file.\n"));

    TestDevice lost;
    lost.SetLogging(true);
    // The folder does not exist and is not created, so opening fails and logging goes off here
    // too.
    lost.SetLogFileName((log.Dir() / "missing" / "T").string());
    EXPECT_EQ(lost.OpenLogFile(), 0);
    EXPECT_FALSE(lost.GetLogging());
}

TEST(DeviceBase, DeletingThroughTheBaseRunsTheDerivedDestructor)
{
    bool destroyed = false;
    // Held by a base pointer on purpose. Deleting it this way is defined only while the base
    // destructor is virtual.
    Device* device = new TestDevice(&destroyed);
    delete device;
    EXPECT_TRUE(destroyed);
}

TEST(DeviceBase, ControlTextReachesTheCallbackWithItsUserData)
{
    // Static, because the callback below captures nothing and can reach only variables of static
    // storage.
    static std::string seen;
    static int seenId = 0;
    static intptr_t seenData = 0;
    struct Texting : TestDevice {
        void Say() { SetControlText("37.0", 44); }
    } device;
    device.Say();  // no callback: nothing happens
    device.SetControlTextCallback(
        [](std::string text, int id, intptr_t data) {
            seen = text;
            seenId = id;
            seenData = data;
        },
        1234);
    device.Say();
    EXPECT_EQ(seen, "37.0");
    EXPECT_EQ(seenId, 44);
    EXPECT_EQ(seenData, 1234);
}

TEST(DevicesLine, RestOfALongLineIsReadWholeAndTheNextLineStillReads)
{
    // A word of 3000 characters would be cut or split by a reader with a small fixed buffer. The
    // CR before the line feed must not end up in the last word either.
    const std::string longPart(3000, 'w');
    std::istringstream in("a " + longPart + "\r\n7\tNext\n");
    std::string token;
    EntryLine entry(in, token);
    EXPECT_EQ(entry.RestOfLine(), (std::vector<std::string>{"a", longPart}));
    // Next moves to the following line and puts its first word in token, so Word then gives the
    // second one, "Next".
    EXPECT_TRUE(entry.Next());
    EXPECT_EQ(token, "7");
    std::string name;
    EXPECT_TRUE(entry.Word(name));
    EXPECT_EQ(name, "Next");
}

TEST(DevicesLine, AKeywordInThePortPlaceMeansAnEmptyPort)
{
    std::istringstream in("\tAutoDetectCOM\tTemperature\t36.5\n6\tKeyenceGT\n");
    TestDevice device;
    std::string token;
    device.ReadConfig(in, 5, token);
    EXPECT_EQ(device.GetId(), 5);
    EXPECT_EQ(device.GetPortName(), "");
    EXPECT_TRUE(device.GetAutoDetectCOM());
    EXPECT_DOUBLE_EQ(device.temperature, 36.5);
    EXPECT_EQ(token, "6");

    // With a real port name in first place the keywords follow it, and the end marker is handed
    // back in token like any other first word.
    std::istringstream withPort("\tCOM3\tTemperature\t20\nEND_DEVICES\n");
    TestDevice other;
    other.ReadConfig(withPort, 2, token);
    EXPECT_EQ(other.GetPortName(), "COM3");
    EXPECT_FALSE(other.GetAutoDetectCOM());
    EXPECT_EQ(token, "END_DEVICES");
}

TEST(DevicesLine, WrittenInTheDefaultNotationWhateverTheLocale)
{
    // Copied into a string because a later setlocale call may overwrite the text that the returned
    // pointer refers to.
    const std::string previousC = std::setlocale(LC_ALL, nullptr);
    std::locale previous;
    bool haveCommaLocale = true;
    try {
        // Throws when the system lacks this locale. With it, a number written in the stream's own
        // locale could come out as "1.234,5".
        std::locale::global(std::locale("de_DE.UTF-8"));
        std::setlocale(LC_ALL, "de_DE.UTF-8");
    } catch (const std::runtime_error&) {
        haveCommaLocale = false;
    }
    TestDevice device;
    device.SetId(4);
    device.SetPortName("/dev/ttyUSB0");
    device.SetAutoDetectCOM(true);
    // Created after the switch, since a stream takes the global locale at construction; made
    // earlier, it would not put the number format to the test.
    std::ostringstream raw;
    {
        CrlfOstream out(raw);
        device.WriteConfig(out);
        device.temperature = 1234.5;
        device.SetPortName("");
        device.WriteConfig(out);
    }
    // The locales are put back before the checks, so that later tests do not inherit the comma.
    // The C locale comes second because setting the C++ one can change it as well.
    std::locale::global(previous);
    std::setlocale(LC_ALL, previousC.c_str());
    EXPECT_EQ(raw.str(),
              "4\tThorTempControlTC200\t/dev/ttyUSB0\tAutoDetectCOM\tTemperature\t37\r\n"
              "4\tThorTempControlTC200\tAutoDetectCOM\tTemperature\t1234.5\r\n");
    // Without the comma locale the text above would match anyway and prove nothing, so its absence
    // fails the test.
    EXPECT_TRUE(haveCommaLocale) << "de_DE.UTF-8 missing: scripts/setup generates it";
}

}  // namespace
}  // namespace qm
