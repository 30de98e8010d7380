/*
 * Checks how DataFile makes devices, cameras and displays from their codes, and how it reads and
 * writes the hardware blocks of a data file. A block reader is entered with its own keyword in the
 * token, works through its entries and returns with the keyword that ended the block, or an empty
 * token at the end of the input. Entries change the collection passed in, and the writers turn
 * that collection back into text, so several tests compare a written file with the result of
 * reading and writing it again. Hardware options go to the controller or cameras already in the
 * collection, so those must be added before the block is read. Making some devices changes the
 * static HardwareIdentity, which has to be reset before it affects later output.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "devices/ControllerRecords.h"
#include "devices/instruments/KeyenceGT.h"
#include "devices/instruments/ThorTempControlTC200.h"
#include "devices/gen1/tvGen1.h"
#include "devices/tvVirtual.h"
#include "imaging/VirtualCamera.h"
#include "platform/TextFile.h"
#include "protocol/DataFile.h"
#include "protocol/ObjectFactories.h"
#include "tests/protocol/ProtocolFakes.h"
#include "tests/sim/LogCapture.h"

namespace qm {
namespace {

using test::FakeCollection;
using test::FakeCrimble;
using test::FakeDevice;
using test::LogCapture;

// Logged once for each entry whose device name has no code; reading then goes on with the next
// line.
constexpr const char* kUnknownDevice = "Unrecognized Device Name in Data File\n\n";
constexpr const char* kUnknownCamera = "Unrecognized Camera Name in Data File\n\n";

using test::CrlfBytes;

// Supplies the reader helpers and a fake for code 69, so that Quellometer entries can be built
// without the class behind them.
class HardwareBlocks : public test::ProtocolTest {
protected:
    // A device made in a test may have claimed the product type, which would otherwise reach the
    // next test.
    void TearDown() override { HardwareIdentity::Reset(); }

    // Reads one block (entered with its keyword) and returns the token it left.
    std::string Read(int (DataFile::*reader)(std::istream&, std::string&, Collection&),
                     const std::string& keyword, const std::string& body, Collection& c)
    {
        // The body begins after the keyword, because the caller of a block reader has already
        // taken that word from the stream.
        std::istringstream in(body);
        std::string token = keyword;
        (file.*reader)(in, token, c);
        return token;
    }
    // Enters the options reader directly. Its return value is dropped, so a test about a failing
    // read goes through ReadTemplateBlocks instead.
    std::string Options(const std::string& body, Collection& c)
    {
        return Read(&DataFile::ReadHardwareOptions, "BEGIN_HARDWAREOPTS", body, c);
    }

    DataFile file;
    ScopedDeviceMaker m_quellometer{69, [] { return std::make_unique<FakeDevice>(69); }};
};

// --- Factories ---

TEST_F(HardwareBlocks, CreateDeviceSetsIdAndLogPrefix)
{
    // The log name is put together from folder, test and device: "/T" and "run1" with a KeyenceGT
    // give "/T/Logs/run1_KeyenceGT.log".
    FakeCollection c(17);
    c.testFolder = "/T";
    c.testName = "run1";
    EXPECT_EQ(file.CreateDevice(40, 3, c), 1);
    Device* sensor = c.GetDevice(3);
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->GetId(), 3);
    EXPECT_EQ(sensor->GetLogFileName(), "/T/Logs/run1_KeyenceGT.log");

    // An id that is taken keeps its first device; success all the same.
    EXPECT_EQ(file.CreateDevice(37, 3, c), 1);
    EXPECT_EQ(c.GetDevice(3), sensor);
    EXPECT_EQ(c.devices.size(), 1u);

    // A code without a class makes nothing.
    ScopedDeviceMaker none(63, nullptr);
    // Here the result does tell: 0 means that no device was made, while an id already in use still
    // gives 1.
    EXPECT_EQ(file.CreateDevice(63, 4, c), 0);
    EXPECT_EQ(c.devices.size(), 1u);

    // Without a test folder the prefix stays relative.
    FakeCollection review(17);
    file.CreateDevice(39, 1, review);
    EXPECT_EQ(review.GetDevice(1)->GetLogFileName(), "Logs/_PiezoXYZ.log");
}

// Code 36 stands for whichever controller is attached, and the ports decide. The FTDI port alone
// gives 67. If the VID_03EB port is there as well it wins and gives 66, which is also the answer
// for unknown ports or none.
TEST_F(HardwareBlocks, ControllerCodeFollowsTheUsbPorts)
{
    struct Case {
        std::vector<std::string> ids;
        int type;
    };
    const Case cases[] = {
        {{"USB\\VID_03EB&PID_2404&REV_0100", "FTDIBUS\\COMPORT&VID_0403&PID_6001"}, 66},
        {{"FTDIBUS\\COMPORT&VID_0403&PID_6001"}, 67},
        {{"USB\\VID_1234&PID_0001"}, 66},
        {{}, 66},
    };
    for (const Case& c : cases) {
        std::vector<SerialPortInfo> ports;
        for (const std::string& id : c.ids) {
            ports.push_back({"", "port", id, "/dev/ttyUSB0"});
        }
        // Replaces the port list for this pass only, so the cases cannot affect each other.
        ScopedSerialPorts use(ports);
        EXPECT_EQ(file.DetectControllerType(), c.type);
        FakeCollection collection(16);
        EXPECT_EQ(file.CreateDevice(36, 1, collection), 1);
        ASSERT_NE(collection.GetDevice(1), nullptr);
        // The device carries the detected code and not the 36 it was asked for, so a file written
        // later names the real controller.
        EXPECT_EQ(collection.GetDevice(1)->GetDeviceType(), c.type);
    }
    HardwareIdentity::Reset();  // a tvGen1 claims the product type when it is made
}

// Code 7 makes a camera outright, while code 8 asks the detector first. A detector answer of 0
// gives -1 and leaves the id free, which is why id 1 can be used again further down.
TEST_F(HardwareBlocks, CreateCamera)
{
    FakeCollection c(17);
    EXPECT_EQ(file.CreateCamera(7, 2, c), 1);
    ASSERT_NE(c.GetCamera(2), nullptr);
    EXPECT_EQ(c.GetCamera(2)->id, 2);
    EXPECT_FALSE(c.GetCamera(2)->autoDetected);
    {
        ScopedCameraDetector nothing([] { return 0; });
        EXPECT_EQ(file.CreateCamera(8, 1, c), -1);
        EXPECT_EQ(c.GetCamera(1), nullptr);
    }
    {
        // The maker is replaced so that a successful detection gives a simulated camera and opens
        // no real one.
        ScopedCameraMaker webcam(6, [] { return std::make_unique<VirtualCamera>(); });
        ScopedCameraDetector found([] { return 2; });
        EXPECT_EQ(file.CreateCamera(8, 1, c), 1);
        ASSERT_NE(c.GetCamera(1), nullptr);
        EXPECT_TRUE(c.GetCamera(1)->autoDetected);
    }
    EXPECT_EQ(file.EraseCamera(1, c), 1);
    // Erasing an id that is not there counts as success, so callers need not look first.
    EXPECT_EQ(file.EraseCamera(9, c), 1);
    EXPECT_EQ(c.cameras.size(), 1u);
}

// --- DEVICES and CAMERAS ---

TEST_F(HardwareBlocks, DeviceEntries)
{
    struct Case {
        const char* body;
        const char* token;
        const char* log;
        const char* devices;  // id:type:line, ...
    };
    // An unknown name costs one message and the rest of its line, and the next line is read as
    // usual. A keyword inside that rest still ends the block, so "7 Nonsense BEGIN_X" loses the
    // entry after it. A keyword in the place of the name ends the block silently, while an id
    // alone on its line counts as an unknown name. When an id comes twice, the first device stays
    // but takes the text of the second line.
    const Case cases[] = {
        {"1\tQuellometer\tCOM4\nBEGIN_CAMERAS\n", "BEGIN_CAMERAS", "", "1:69:COM4"},
        {"1\tNeatPhi\tlots of\twords\n2\tQuellometer\tx\n", "", kUnknownDevice, "2:69:x"},
        {"1\tVolpiLight words\n2\tQuellometer\n", "", kUnknownDevice, "2:69:"},
        {"7 Nonsense a\n3 Quellometer a\n", "", kUnknownDevice, "3:69:a"},
        {"7 Nonsense BEGIN_X\n3 Quellometer a\n", "BEGIN_X", kUnknownDevice, ""},
        {"1\tQuellometer\tfirst\n1\tQuellometer\tsecond\n", "", "", "1:69:second"},
        {"1 BEGIN_CAMERAS", "BEGIN_CAMERAS", "", ""},
        {"1\n\nBEGIN_CAMERAS", "BEGIN_CAMERAS", kUnknownDevice, ""},
        {"1\n2\tQuellometer\tb\n", "", kUnknownDevice, "2:69:b"},
        {"1", "", kUnknownDevice, ""},
    };
    for (const Case& c : cases) {
        FakeCollection collection(17);
        LogCapture log;
        EXPECT_EQ(Read(&DataFile::ReadDevices, "BEGIN_DEVICES", c.body, collection), c.token)
            << c.body;
        EXPECT_EQ(log.Text(), c.log) << c.body;
        std::string devices;
        for (const auto& [id, device] : collection.devices) {
            // The cast holds because the only entries that succeed here are Quellometers, which
            // the fixture builds as FakeDevice.
            devices += (devices.empty() ? "" : ",") + std::to_string(id) + ":" +
                       std::to_string(device->GetDeviceType()) + ":" +
                       static_cast<FakeDevice&>(*device).line;
        }
        EXPECT_EQ(devices, c.devices) << c.body;
    }
}

TEST_F(HardwareBlocks, CameraEntries)
{
    // With nothing detected, the AutoDetectCamera entry adds no camera and logs nothing; the one
    // message expected below belongs to DageCamera.
    ScopedCameraDetector nothing([] { return 0; });
    FakeCollection c(17);
    LogCapture log;
    std::ostringstream line;
    VirtualCamera().Write(line);  // "1\tVirtualCamera..." with the defaults
    // Swaps the id at the start of the written line for 2, so the entry follows the camera's own
    // format if that changes. It works because the default id is a single digit.
    const std::string second = "2" + line.str().substr(1);
    EXPECT_EQ(Read(&DataFile::ReadCameras, "BEGIN_CAMERAS",
                   "1\tAutoDetectCamera\n" + second + "3\tDageCamera\t1 2 3\nBEGIN_OPTICS", c),
              "BEGIN_OPTICS");
    EXPECT_EQ(log.Text(), kUnknownCamera);
    ASSERT_EQ(c.cameras.size(), 1u);
    EXPECT_EQ(c.GetCamera(2)->id, 2);
}

// Sends a sensor, the simulated controller and a gen-1 controller through a file. The sensor's
// axis is set to 2 so that the check does not pass on a default.
TEST_F(HardwareBlocks, DevicesRoundTrip)
{
    FakeCollection c(16);
    file.CreateDevice(40, 3, c);
    static_cast<KeyenceGT&>(*c.GetDevice(3)).SetAxis(2);
    file.CreateDevice(68, 1, c);
    file.CreateDevice(67, 2, c);
    // Making code 67 changed the product identity; it is cleared so that the write does not depend
    // on how the devices were made.
    HardwareIdentity::Reset();
    std::ostringstream first;
    file.WriteHardwareFile(first, c);

    FakeCollection back(16);
    std::istringstream in(first.str());
    std::string token;
    int type = -1;
    double version = 0;
    LogCapture log;
    ASSERT_TRUE(file.ReadHeader(in, token, type, version));
    ASSERT_TRUE(file.ReadHardwareBlocks(in, token, back));
    EXPECT_EQ(log.Text(), "");
    ASSERT_EQ(back.devices.size(), 3u);
    EXPECT_EQ(back.GetDevice(1)->GetDeviceType(), 68);
    EXPECT_EQ(back.GetDevice(2)->GetDeviceType(), 67);  // a gen-1 file keeps its controller
    // The lookup is by axis and returns the device id: the sensor on axis 2 is device 3, so its
    // axis came through the file.
    EXPECT_EQ(back.FindKeyenceDevice(2, false), 3);
    std::ostringstream second;
    file.WriteHardwareFile(second, back);
    // Plain newlines are expected here because the stream is an ordinary one and not that of
    // CrlfBytes.
    EXPECT_NE(second.str().find("\n1\ttvVirtual\n2\ttvGen1\t"), std::string::npos) << second.str();
    EXPECT_NE(second.str().find("\n3\tKeyenceGT\t\tAutoDetectCOM\tAxis 2\n"), std::string::npos);
    HardwareIdentity::Reset();
}

// Displays follow the rules of devices: ids are unique, a taken id keeps its first display and
// still reports success, and unknown names are logged and skipped.
TEST_F(HardwareBlocks, DisplayEntries)
{
    FakeCollection c(17);
    EXPECT_EQ(file.CreateDisplay(0, 3, c), 1);
    EXPECT_EQ(file.CreateDisplay(2, 1, c), 1);
    EXPECT_EQ(file.CreateDisplay(1, 2, c), 1);
    EXPECT_EQ(file.CreateDisplay(0, 1, c), 1);  // the id is taken: the video window stays
    ASSERT_EQ(c.displays.size(), 3u);
    EXPECT_EQ(c.GetDisplay(1)->displayType, 2);
    EXPECT_EQ(c.GetDisplay(2)->displayType, 1);
    EXPECT_EQ(c.GetDisplay(3)->displayType, 0);
    // Set away from what a new display has, so that the equal second write shows the flag was read
    // and not just defaulted.
    c.GetDisplay(1)->fixedAspectRatio = true;
    std::ostringstream first;
    file.WriteHardwareFile(first, c);
    EXPECT_NE(first.str().find("\nBEGIN_DISPLAYS\n1\tVideo\t"), std::string::npos) << first.str();

    FakeCollection back(17);
    LogCapture log;
    // The two extra lines can simply be appended because the displays are the last block written.
    // They must be reported and then leave no trace in the second file.
    std::istringstream in(first.str() + "4\tTimer\t1 2 3\n5\tEmbryoMap\n");
    std::string token;
    int type = -1;
    double version = 0;
    ASSERT_TRUE(file.ReadHeader(in, token, type, version));
    ASSERT_TRUE(file.ReadHardwareBlocks(in, token, back));
    EXPECT_EQ(log.Text(), "Unrecognized Display Name in Data File\n\n"
                          "Unrecognized Display Name in Data File\n\n");
    std::ostringstream second;
    file.WriteHardwareFile(second, back);
    EXPECT_EQ(second.str(), first.str());
    EXPECT_EQ(file.EraseDisplay(2, back), 1);
    EXPECT_EQ(file.EraseDisplay(8, back), 1);
    EXPECT_EQ(back.displays.size(), 2u);
}

// --- OPTICS ---

TEST_F(HardwareBlocks, Optics)
{
    FakeCollection c(17);
    LogCapture log;
    // Each line sets the single optics type, so the last one wins: Zoom45 first, then Microspin,
    // which is type 2.
    EXPECT_EQ(Read(&DataFile::ReadOptics, "BEGIN_OPTICS", "1\tZoom45\n1\tMicrospin\nBEGIN_X", c),
              "BEGIN_X");
    EXPECT_EQ(c.opticsType, 2);
    // An unknown name is reported and leaves the type alone, and a keyword in the place of the
    // name goes back to the caller unreported.
    EXPECT_EQ(Read(&DataFile::ReadOptics, "BEGIN_OPTICS", "1\tZoom99\n1 BEGIN_DISPLAYS", c),
              "BEGIN_DISPLAYS");
    EXPECT_EQ(c.opticsType, 2);
    EXPECT_EQ(log.Text(), "Unrecognized Optics Name in Data File\n\n");
    EXPECT_EQ(CrlfBytes([&](std::ostream& out) { file.WriteOptics(out, c); }), "1\tMicrospin\r\n");
}

// --- HARDWAREOPTS ---

class HardwareOptions : public HardwareBlocks {
protected:
    // A biaxial collection with the simulated controller (two channels) and a camera.
    void SetUp() override
    {
        // The controller is filed under the same id it is given, because lookups use the key while
        // the device knows only its own id.
        auto controller = std::make_unique<tvVirtual>();
        controller->SetId(1);
        biaxial.devices.emplace(1, std::move(controller));
        test::AddFakeCamera(biaxial, 1);
    }
    // The cast relies on device 1 being the tvVirtual that SetUp added. The reference is good for
    // as long as that device stays in the collection.
    tvController& Controller() { return static_cast<tvController&>(*biaxial.GetDevice(1)); }

    FakeCollection biaxial{16};
};

// The older and newer preload keywords all end up in one form with gains per 100: a gain of 50
// with divisor 50 becomes 50 * 100 / 50 = 100. The rate level of 12 is cut to 10, the highest
// allowed.
TEST_F(HardwareOptions, PreloadForms)
{
    Options("PreloadSettingsEx2 2 50 50 3 5 12 10 50\nBEGIN_CONTROLS", biaxial);
    // A reference, so the checks further down see what the later blocks wrote.
    const MotionSettings& m = Controller().motion;
    EXPECT_EQ(m.preload, (std::array<int32_t, 5>{2, 100, 100, 3, 5}));
    EXPECT_EQ(m.gainDivisor, 100);
    EXPECT_EQ(m.rateLevel, (std::array<int32_t, 6>{10, 10, 10, 10, 10, 10}));
    EXPECT_EQ(m.accelerationLevel, (std::array<int32_t, 6>{10, 10, 10, 10, 10, 10}));
    // The spare settings follow the active ones, so switching between them after a read changes
    // nothing.
    EXPECT_EQ(Controller().spareMotion.preload, m.preload);
    EXPECT_EQ(Controller().spareMotion.rateLevel, m.rateLevel);

    // This form has neither levels nor a divisor. The gain counts as given per 1, so 100 becomes
    // 10000, and the levels fall back to 8 and 10.
    Options("PreloadSettings 2 100 100 3 5\nBEGIN_CONTROLS", biaxial);
    EXPECT_EQ(m.preload, (std::array<int32_t, 5>{2, 10000, 10000, 3, 5}));
    EXPECT_EQ(m.rateLevel, (std::array<int32_t, 6>{8, 8, 8, 8, 8, 8}));
    EXPECT_EQ(m.accelerationLevel, (std::array<int32_t, 6>{10, 10, 10, 10, 10, 10}));

    // The axis line comes second and overrides the common levels for its two axes, as pairs of
    // rate and acceleration: (4, 5) and (-1, 6), with the -1 raised to 1. The other axes keep what
    // the first keyword gave.
    Options("PreloadSettingsEx 1 7 9 3 5 0 100\nPreloadAxisSettings 2 4 5 -1 6\nBEGIN_CONTROLS",
            biaxial);
    EXPECT_EQ(m.preload, (std::array<int32_t, 5>{1, 7, 9, 3, 5}));
    EXPECT_EQ(m.rateLevel, (std::array<int32_t, 6>{4, 1, 1, 1, 1, 1}));  // A1 0 limited to 1
    EXPECT_EQ(m.accelerationLevel, (std::array<int32_t, 6>{5, 6, 10, 10, 10, 10}));

    // A divisor of 0 is not applied, and says so once.
    LogCapture log;
    // The divisor is needed to scale the gains, so the whole entry is dropped and the preload of
    // the block before stays.
    Options("PreloadSettingsEx 4 4 4 4 4 4 0\nBEGIN_CONTROLS", biaxial);
    EXPECT_EQ(m.preload, (std::array<int32_t, 5>{1, 7, 9, 3, 5}));
    EXPECT_EQ(std::count(log.Text().begin(), log.Text().end(), '\n'), 1) << log.Text();
    // Huge values saturate rather than overflow.
    Options("PreloadSettingsEx2 1 2000000000 -2000000000 1 1 1 1 1\nBEGIN_CONTROLS", biaxial);
    // 2000000000 * 100 would not fit in 32 bits, so the result stops at the largest int32_t, and
    // the negative gain stops at the smallest.
    EXPECT_EQ(m.preload[1], 2147483647);
    EXPECT_EQ(m.preload[2], -2147483647 - 1);
}

TEST_F(HardwareOptions, ControllerDefaultsAndValues)
{
    // These two are set beforehand to show that a block starts by putting them back to 0 and -1; a
    // file that leaves them out does not inherit the values of the last one.
    Controller().idleCurrent = 5;
    Controller().syncPulseDivisor = 3;
    Options("TemplateHardwareVersion 4 TemperatureSetPoint 36.5 AxisDirections 2 -1 0.5\n"
            "BEGIN_CONTROLS",
            biaxial);
    EXPECT_EQ(Controller().idleCurrent, 0u);
    EXPECT_EQ(Controller().syncPulseDivisor, -1);
    EXPECT_EQ(Controller().templateHardwareVersion, 4);
    EXPECT_EQ(Controller().temperatureSetPoint, 36.5);
    EXPECT_EQ(Controller().GetAxisDirection(0), -1.0);
    EXPECT_EQ(Controller().GetAxisDirection(1), 0.5);
    // Two directions were given for two channels, so asking for a third axis answers with the
    // neutral 1.0.
    EXPECT_EQ(Controller().GetAxisDirection(2), 1.0);

    Options("IdleCurrent 7 SyncPulseDivisor 2 TestMode compression", biaxial);  // runs to the end
    EXPECT_EQ(Controller().idleCurrent, 7u);
    EXPECT_EQ(Controller().syncPulseDivisor, 2);
    EXPECT_EQ(Controller().GetAxisDirection(0), -1.0);
    // Tension turns axis 0 back to 1.0 after the -1.0 it held until now, although the word is
    // written with a capital here.
    Options("TestMode Tension BEGIN_CONTROLS", biaxial);
    EXPECT_EQ(Controller().GetAxisDirection(0), 1.0);
}

TEST_F(HardwareOptions, HostileCounts)
{
    struct Case {
        const char* body;
        const char* token;
    };
    // A count from the file must not drive memory use or swallow the next block. A huge count ends
    // with the input or at a keyword, and a negative one takes no values. Nine axis pairs are all
    // read so that SyncPulseDivisor is found after them, but only the first six are kept.
    const Case cases[] = {
        {"AxisDirections 2000000000 1", ""},
        {"AxisDirections -5 SyncPulseDivisor 4 BEGIN_CONTROLS", "BEGIN_CONTROLS"},
        {"PreloadAxisSettings 9 1 1 2 2 3 3 4 4 5 5 6 6 7 7 8 8 9 9 SyncPulseDivisor 4 BEGIN_CONTROLS",
         "BEGIN_CONTROLS"},
        {"RangePosLimits 2000000000 BEGIN_CONTROLS", "BEGIN_CONTROLS"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(Options(c.body, biaxial), c.token) << c.body;
    }
    // The nine pairs were (1, 1) to (9, 9), so the six slots hold 1 to 6 and nothing was written
    // past them.
    EXPECT_EQ(Controller().motion.rateLevel, (std::array<int32_t, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Controller().syncPulseDivisor, -1);  // the last block did not give it
}

// Covers what the camera keywords set and what they leave alone. Words for auto and plain numbers
// go to separate fields, so switching to auto keeps the last shutter number.
TEST_F(HardwareOptions, Cameras)
{
    Camera& camera = *biaxial.GetCamera(1);
    camera.shutter = 3.0;
    LogCapture log;
    Options("CameraType DMK CameraShutter auto CameraGain 12.5 CameraResolution 2 "
            "CameraOrientation 3 BEGIN_CONTROLS",
            biaxial);
    EXPECT_TRUE(camera.autoShutter);
    EXPECT_EQ(camera.shutter, 3.0);
    EXPECT_EQ(camera.gain, 12.5);
    EXPECT_FALSE(camera.autoGain);
    EXPECT_EQ(camera.typeName, "DMK");
    EXPECT_EQ(camera.resolutionIndex, 2);
    EXPECT_EQ(camera.orientation, 3);
    // A number sets the shutter and leaves the auto flag; nothing here clears it.
    Options("CameraShutter 12.5 BEGIN_CONTROLS", biaxial);
    EXPECT_EQ(camera.shutter, 12.5);
    EXPECT_TRUE(camera.autoShutter);
    // The type name is cleared at the start of a block and stays empty if the block does not name
    // one, unlike the shutter, which keeps its value.
    EXPECT_EQ(camera.typeName, "");
    EXPECT_EQ(log.Text(), "");

    // A word that is no number fails the read.
    std::istringstream in("BEGIN_HARDWAREOPTS CameraGain loud BEGIN_CONTROLS");
    std::string token;
    EXPECT_FALSE(file.ReadTemplateBlocks(in, token, biaxial));
    EXPECT_EQ(log.Take(), "Unreadable value in data file (BEGIN_HARDWAREOPTS, after CameraGain)\n"
                          "...Exiting\n\n");
    // A type word that is a keyword is handed back.
    EXPECT_EQ(Options("CameraType BEGIN_CONTROLS", biaxial), "BEGIN_CONTROLS");
    // Two messages come from one mistake: the unknown name does not take its value along, so the 1
    // is then looked up as a name too.
    Options("Bogus 1 BEGIN_CONTROLS", biaxial);
    EXPECT_EQ(log.Take(), "Unknown Control Parameter Name in Data File\n\n"
                          "Unknown Control Parameter Name in Data File\n\n");
}

TEST_F(HardwareOptions, WrittenBytesReadBack)
{
    // For this product no CameraOrientation line is written; the second half of the test switches
    // to a product that has one.
    HardwareIdentity::productType = 0;
    Camera& camera = *biaxial.GetCamera(1);
    camera.shutter = 12.5;
    camera.gain = 3;
    // The auto flag wins over the number when written, so the gain of 3 appears as Auto in the
    // expected text.
    camera.autoGain = true;
    Controller().syncPulseDivisor = 4;
    Controller().SetAxisDirection(1, -1.0);
    // The axis line starts with the number of channels, 2, and then gives each channel's rate and
    // acceleration, 8 and 10. The direction of -1 belongs to axis 1, the second of the pair.
    const std::string expected =
        "TemplateHardwareVersion\t1\r\n"
        "TemperatureSetPoint\t37\r\n"
        "PreloadAxisSettings 2 8 10 8 10\r\n"
        "SyncPulseDivisor 4\r\n"
        "AxisDirections 2 1 -1\r\n"
        "CameraType\tVirtualCamera\r\n"
        "CameraShutter\t12.5\r\n"
        "CameraGain\tAuto\r\n"
        "CameraResolution\t0\r\n"
        "\r\n";
    LogCapture log;
    const std::string first = CrlfBytes([&](std::ostream& out) { file.WriteHardwareOptions(out, biaxial); });
    EXPECT_EQ(first, expected);

    // The receiving collection needs a controller and a camera of its own, since this block
    // changes hardware that exists and creates none.
    FakeCollection back(16);
    back.devices.emplace(1, std::make_unique<tvVirtual>());
    test::AddFakeCamera(back, 1);
    Options(first + "BEGIN_CONTROLS", back);
    EXPECT_EQ(CrlfBytes([&](std::ostream& out) { file.WriteHardwareOptions(out, back); }), first);
    EXPECT_EQ(log.Text(), "");

    // Orientation for another product; without a controller only the cameras.
    HardwareIdentity::productType = 1;
    EXPECT_NE(CrlfBytes([&](std::ostream& out) { file.WriteHardwareOptions(out, biaxial); })
                  .find("CameraResolution\t0\r\nCameraOrientation\t0\r\n"),
              std::string::npos);
    // Cameras are numbered by their place in id order and not by id: of ids 2 and 4, the first
    // gets the plain keywords and the second the ones ending in 2.
    FakeCollection bare(16);
    test::AddFakeCamera(bare, 4);
    test::AddFakeCamera(bare, 2);
    const std::string cameras = CrlfBytes([&](std::ostream& out) { file.WriteHardwareOptions(out, bare); });
    EXPECT_EQ(cameras.rfind("CameraType\tVirtualCamera\r\n", 0), 0u);
    EXPECT_NE(cameras.find("CameraType2\tVirtualCamera\r\nCameraShutter2\t"), std::string::npos);
    // A collection of any type ends its options with a blank line, and for type 5 that line is all
    // there is.
    FakeCollection other(5);
    EXPECT_EQ(CrlfBytes([&](std::ostream& out) { file.WriteHardwareOptions(out, other); }), "\r\n");
}

// A region is given by a keyword with the camera's number, CameraROI for the first and CameraROI2
// for the second, and must come back under the same one.
TEST_F(HardwareBlocks, RegionOfInterestOfTheVendorCameras)
{
    FakeCollection c(17);
    ASSERT_EQ(file.CreateCamera(5, 1, c), 1);
    ASSERT_EQ(file.CreateCamera(10, 2, c), 1);
    std::istringstream in("CameraROI 10 20 640 480 CameraROI2 1 2 3 4 BEGIN_CONTROLS");
    std::string token = "BEGIN_HARDWAREOPTS";
    file.ReadHardwareOptions(in, token, c);
    const std::string text = CrlfBytes([&](std::ostream& out) { file.WriteHardwareOptions(out, c); });
    EXPECT_NE(text.find("CameraType\tDMK33UXCamera\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("CameraResolution\t0\r\nCameraROI 10 20 640 480\r\n"), std::string::npos);
    EXPECT_NE(text.find("CameraType2\tDMK27AUCamera\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nCameraROI2 1 2 3 4\r\n"), std::string::npos);

    // A camera that was given no region writes no line for it, so reading the file again cannot
    // set one by accident.
    FakeCollection none(17);
    file.CreateCamera(5, 1, none);
    EXPECT_EQ(CrlfBytes([&](std::ostream& out) { file.WriteHardwareOptions(out, none); })
                  .find("CameraROI"),
              std::string::npos);
}

// The webcam is described by its focus and has no resolution line, while the second camera writes
// a resolution as usual.
TEST_F(HardwareBlocks, WebcamWritesFocusAndNoResolution)
{
    FakeCollection c(17);
    ASSERT_EQ(file.CreateCamera(6, 1, c), 1);
    ASSERT_EQ(file.CreateCamera(9, 2, c), 1);
    c.GetCamera(1)->focus = 42;
    const std::string text = CrlfBytes([&](std::ostream& out) { file.WriteHardwareOptions(out, c); });
    EXPECT_NE(text.find("CameraType\tWebCam\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("CameraFocus\t42\r\n"), std::string::npos);
    // The tab in the search text matters: it keeps the second camera's CameraResolution2 from
    // matching.
    EXPECT_EQ(text.find("CameraResolution\t"), std::string::npos);
    EXPECT_NE(text.find("CameraType2\tSee3Cam\r\n"), std::string::npos);
    EXPECT_NE(text.find("CameraResolution2\t0\r\n"), std::string::npos);

    // Read back: the focus reaches the webcam.
    FakeCollection back(17);
    file.CreateCamera(6, 1, back);
    file.CreateCamera(9, 2, back);
    std::istringstream in(text + "BEGIN_CONTROLS");
    std::string token = "BEGIN_HARDWAREOPTS";
    file.ReadHardwareOptions(in, token, back);
    // The focus arrived although the second camera's keywords followed it, so the numbered
    // keywords did not touch the first camera.
    EXPECT_EQ(back.GetCamera(1)->focus, 42.0);
    EXPECT_EQ(CrlfBytes([&](std::ostream& out) { file.WriteHardwareOptions(out, back); }), text);
}

// The gen-1 controller writes its preload on one PreloadSettingsEx2 line and adds the idle
// current. Read back, the gain gives 100 * 100 / 100 = 100, so the written form is stable.
TEST_F(HardwareOptions, Gen1ControllerLines)
{
    FakeCollection c(16);
    auto gen1 = std::make_unique<tvGen1>();
    gen1->channels.resize(2);
    gen1->idleCurrent = 3;
    c.devices.emplace(2, std::move(gen1));
    // Set after the controller is made, because making a tvGen1 changes the product type itself.
    HardwareIdentity::productType = 1;
    const std::string text = CrlfBytes([&](std::ostream& out) { file.WriteHardwareOptions(out, c); });
    EXPECT_NE(text.find("\r\nPreloadSettingsEx2 2 100 100 3 5 8 10 100\r\n"), std::string::npos)
        << text;
    // The divisor was not set and is written as -1, the same value the reader assumes when the
    // keyword is missing.
    EXPECT_NE(text.find("\r\nIdleCurrent 3\r\nSyncPulseDivisor -1\r\n"), std::string::npos);
}

// In a compression collection the set point belongs to whichever temperature controller the
// subtype selects, and without that controller the keyword has no effect.
TEST_F(HardwareOptions, CompressionSetPoint)
{
    FakeCrimble c;
    file.CreateDevice(37, 2, c);
    auto& tc200 = static_cast<ThorTempControlTC200&>(*c.GetDevice(2));
    LogCapture log;
    Options("TemperatureSetPoint 30.5 BEGIN_CONTROLS", c);
    // One keyword feeds two places, the controls record and the device, and they have to agree.
    EXPECT_EQ(c.controls.temperatureSetPoint, 30.5);
    EXPECT_EQ(tc200.GetSetPoint(), 30.5);
    EXPECT_EQ(CrlfBytes([&](std::ostream& out) { file.WriteHardwareOptions(out, c); }),
              "TemperatureSetPoint\t30.5\r\n\r\n");

    // Another subtype picks the board controller, which this installation lacks.
    c.subtype = 1;
    // The value is read and dropped: neither the record nor the TC200, which is still present, may
    // take it. The writer leaves the line out for the same reason.
    Options("TemperatureSetPoint 20 BEGIN_CONTROLS", c);
    EXPECT_EQ(c.controls.temperatureSetPoint, 30.5);
    EXPECT_EQ(tc200.GetSetPoint(), 30.5);
    EXPECT_EQ(CrlfBytes([&](std::ostream& out) { file.WriteHardwareOptions(out, c); }), "\r\n");

    // With the board controller (family 1): the controls record takes it; the board's own set
    // point is written.
    file.CreateDevice(63, 1, c);
    Options("TemperatureSetPoint 20 BEGIN_CONTROLS", c);
    EXPECT_EQ(c.controls.temperatureSetPoint, 20.0);
    // Only the keyword is checked, because the number comes from the board and need not equal the
    // 20 in the controls record.
    EXPECT_EQ(CrlfBytes([&](std::ostream& out) { file.WriteHardwareOptions(out, c); })
                  .rfind("TemperatureSetPoint\t", 0),
              0u);
}

}  // namespace
}  // namespace qm
