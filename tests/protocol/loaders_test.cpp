/*
 * Drives the loaders of one DataFile over small files written to a temporary folder and over
 * reports given by faked installation probes. A load fills the shared out and reports by its
 * return value, so the tests check both, along with the log, the recorded refusals and whether an
 * input is still open. Makers held by the fixtures put fakes in place of collections and devices
 * while a test runs. Several tests end a run of failed loads with a good one on the same reader,
 * to show that a failure leaves nothing behind that blocks the next load.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "devices/ControllerRecords.h"
#include "devices/instruments/KeyenceGT.h"
#include "devices/instruments/PiezoXYZ.h"
#include "devices/tvVirtual.h"
#include "imaging/VirtualCamera.h"
#include "display/VideoWindow.h"
#include "protocol/DataFile.h"
#include "protocol/ObjectFactories.h"
#include "tests/platform/TempDir.h"
#include "tests/protocol/ProtocolFakes.h"
#include "tests/sim/LogCapture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;

// A controller of a chosen type code and channel count, reading nothing of its line.
class FakeController : public tvVirtual {
public:
    // Gives the fake the two things a test varies. A channelCount of 0 leaves channels empty; a
    // negative one would turn into a huge size in the cast, so callers pass 0 or more.
    FakeController(int type, int channelCount)
    {
        m_deviceType = type;
        channels.resize(static_cast<std::size_t>(channelCount));
    }
    void ReadConfig(std::istream& in, int id, std::string& token) override
    {
        m_id = id;
        EntryLine entry(in, token);
        // The result is dropped: the call is here to get past the entry's remaining words before
        // Next moves on.
        entry.RestOfLine();
        entry.Next();
    }
};

// Counts the entries Linux lists for this process's open files. The descriptor the iteration
// itself holds is among them, so a count means nothing alone; two counts taken the same way can be
// compared, and a difference shows a file left open.
std::size_t OpenDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// The reader, the collection and the token live here so that one test can run several loads on the
// same state. The makers are declared last and so go first, before out is destroyed.
class Loaders : public ::testing::Test {
protected:
    Loaders()
        : m_crimble(17, [] { return std::make_unique<test::FakeCrimble>(); }),
          m_biaxial(16, [] { return std::make_unique<test::FakeCollection>(16); })
    {
    }
    // HardwareIdentity is static and outlives a test; without the reset, a productType set by one
    // test would carry over into the next.
    void TearDown() override { HardwareIdentity::Reset(); }

    // Writes in binary so that \r\n reaches the disk as given. The stream is a temporary, closed
    // at the end of its statement, so the bytes are in the file before the path is returned. A
    // name used twice overwrites the earlier file.
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string Hardware(const char* collection, const std::string& blocks)
    {
        return std::string("BEGIN_FILE\r\n\tVersion 1.0\r\n\tCollection ") + collection +
               "\r\n\r\nBEGIN_BLOCK\r\n" + blocks;
    }

    test::TempDir dir;
    DataFile file;
    std::unique_ptr<Collection> out;
    std::string token;

private:
    ScopedCollectionMaker m_crimble;
    ScopedCollectionMaker m_biaxial;
};

// Ends inside BEGIN_CONTROLS with a finished line, so a test can append further control lines to
// it. It has no CamerasUsed line, which the one-camera case relies on.
const std::string kTemplate = "\r\nBEGIN_HARDWAREOPTS\r\n\r\n\r\nBEGIN_CONTROLS\r\nZoom\t1.75\r\n";

TEST_F(Loaders, HardwareAndTemplate)
{
    const std::string hardware =
        Write("Hardware.ini", Hardware("TessivaneCrimble", "\r\nBEGIN_OPTICS\r\n1\tZoom45\r\n"));
    const std::string test = Write("run1.tst", Hardware("TessivaneCrimble", kTemplate));
    EXPECT_EQ(file.LoadHardwareAndTemplate(out, hardware, test, token), 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->collectionType, 17);
    EXPECT_EQ(out->opticsType, 1);
    // The code differs from -1 once the Zoom line of the test file has been taken in; the hardware
    // file has no controls block.
    EXPECT_NE(out->controls.zoomCode, -1);
    EXPECT_EQ(out->hardwarePath, hardware);
    EXPECT_EQ(out->dataPath, test);
    EXPECT_EQ(out->testFolder, dir.Path().string());
    EXPECT_EQ(out->testName, "run1");
    EXPECT_EQ(out->version, 1.0);
    EXPECT_FALSE(out->modified);
    // The cast holds because the fixture's maker for code 17 builds a FakeCrimble.
    EXPECT_EQ(static_cast<test::FakeCrimble&>(*out).detections, 1);
    EXPECT_FALSE(file.IsInputOpen());
}

TEST_F(Loaders, HardwareFileFailures)
{
    const std::string test = Write("run1.tst", Hardware("TessivaneCrimble", kTemplate));
    LogCapture log;
    // A hardware file that cannot be opened gives -2, while one that opens but has unusable
    // contents gives 0 in the cases below.
    EXPECT_EQ(file.LoadHardwareAndTemplate(out, (dir / "none.ini").string(), test, token), -2);
    EXPECT_EQ(log.Take(),
              "Cannot read " + (dir / "none.ini").string() + ": no such file\nCannot open input file.\n");
    // Only the line naming the file counts as a refusal, not the general one logged after it.
    // Taking the list also empties it, which lets the loop below expect exactly one refusal per
    // load.
    EXPECT_EQ(file.TakeRefusals(), std::vector<std::string>{"Cannot read " +
                                                            (dir / "none.ini").string() +
                                                            ": no such file\n"});

    struct Case {
        const char* name;
        std::string bytes;
        std::string why;  // the refusal's line, after the path
    };
    const Case cases[] = {
        {"type5.ini", Hardware("Crimbler", ""), "its collection type is none this program runs"},
        {"notype.ini", Hardware("Nothing", ""), "line 3: unknown collection type: \"Nothing\""},
        {"noheader.ini", "BEGIN_BLOCK\r\n", "no BEGIN_FILE line"},
        {"badversion.ini", "BEGIN_FILE Version abc Collection TessivaneCrimble BEGIN_BLOCK",
         "line 1: unreadable value after Version: \"abc\""},
        {"baddevices.ini", Hardware("TessivaneCrimble", "BEGIN_DEVICES\r\n1 NeatPhi " +
                                                        std::string(3000, 'w') +
                                                        "\r\nBEGIN_OPTICS 1 Zoom45"),
         "line 7: unreadable value in BEGIN_DEVICES after 1: \"" + std::string(40, 'w') + "...\""},
    };
    // Taken before the loop, as the baseline for every later count in this test.
    const std::size_t descriptors = OpenDescriptors();
    for (const Case& c : cases) {
        const std::string path = Write(c.name, c.bytes);
        // The time and the bytes are compared after the load, since a refused hardware file must
        // be left as it was.
        const auto stamp = fs::last_write_time(path);
        // The token is shared by the loads of a test, so it is emptied lest a load start from a
        // word an earlier one stopped at.
        token.clear();
        EXPECT_EQ(file.LoadHardwareAndTemplate(out, path, test, token), 0) << c.name;
        const std::vector<std::string> refused = file.TakeRefusals();
        EXPECT_EQ(refused, std::vector<std::string>{"Cannot load hardware file " + path + ": " +
                                                    c.why + "\n"});
        EXPECT_FALSE(file.IsInputOpen()) << c.name;
        EXPECT_EQ(OpenDescriptors(), descriptors) << c.name;
        EXPECT_EQ(test::ReadBytes(path), c.bytes) << c.name;
        EXPECT_EQ(fs::last_write_time(path), stamp) << c.name;
    }

    // A test file that cannot be read leaves the collection in out and no file open, so the
    // next load on the same reader works.
    const std::string hardware = Write("Hardware.ini", Hardware("TessivaneCrimble", ""));
    token.clear();
    EXPECT_EQ(file.LoadHardwareAndTemplate(out, hardware, (dir / "gone.tst").string(), token), 0);
    EXPECT_NE(out, nullptr);
    // This file opens but x is no number, so the load fails while reading rather than on opening;
    // both ways give 0.
    const std::string bad = Write("bad.tst", "BEGIN_CONTROLS CamerasUsed x");
    token.clear();
    EXPECT_EQ(file.LoadHardwareAndTemplate(out, hardware, bad, token), 0);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    token.clear();
    EXPECT_EQ(file.LoadHardwareAndTemplate(out, hardware, test, token), 1);
}

TEST_F(Loaders, SystemCompensationOfTheBiaxialTester)
{
    struct Case {
        const char* name;
        int type;  // 0: no controller
        int channels;
        int product;
        int expected;
    };
    // Type code, channels and product each decide a case. tvGen2 gives 2 for product 0 but 0 for
    // product 1; with the product held at 1, tvGen1 gives 2 for two channels but 0 for three.
    const Case cases[] = {
        {"tvGen2 product 0", 66, 2, 0, 2},  {"tvGen2 product 1", 66, 2, 1, 0},
        {"tvGen1 two channels", 67, 2, 1, 2}, {"tvGen1 three channels", 67, 3, 1, 0},
        {"tvVirtual", 68, 2, 0, 0},          {"no controller", 0, 0, 0, 0},
    };
    const std::string test = Write("run1.tst", Hardware("TessivaneBiaxial", kTemplate));
    for (const Case& c : cases) {
        // The maker lasts for one pass of the loop, as does the c it captures by reference, so
        // each row gets its own controller.
        ScopedDeviceMaker row(c.type, [&c] {
            return std::make_unique<FakeController>(c.type, c.channels);
        });
        // Indexed by type code less 64: 66 picks entry 2, tvGen2, and 68 picks entry 4, tvVirtual.
        // The first two entries only fill the gap. Type 0 would give a negative index, so it is
        // handled before the lookup.
        const std::string words[] = {"", "", "tvGen2", "tvGen1", "tvVirtual"};
        const std::string devices =
            c.type == 0 ? "" : "\r\nBEGIN_DEVICES\r\n1\t" + words[c.type - 64] + "\r\n";
        const std::string hardware = Write("Hardware.ini", Hardware("TessivaneBiaxial", devices));
        // Has to be set before the load, which works out systemCompensation from it.
        HardwareIdentity::productType = c.product;
        token.clear();
        LogCapture log;
        EXPECT_EQ(file.LoadHardwareAndTemplate(out, hardware, test, token), 1) << c.name;
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->controls.systemCompensation, c.expected) << c.name;
    }
}

TEST_F(Loaders, TestFileForReview)
{
    // With no hardware file in play, the test file itself has to name the collection and carry the
    // optics block; Microspin there becomes opticsType 2.
    const std::string test = Write(
        "run2.tst", Hardware("TessivaneBiaxial", "\r\nBEGIN_OPTICS\r\n1\tMicrospin\r\n" + kTemplate));
    EXPECT_TRUE(file.LoadTestFile(out, test, token));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->collectionType, 16);
    EXPECT_EQ(out->hardwarePath, "");
    EXPECT_EQ(out->opticsType, 2);
    EXPECT_EQ(out->testName, "run2");
    EXPECT_FALSE(file.IsInputOpen());

    const std::size_t descriptors = OpenDescriptors();
    // Three ways to fail after the file has opened: a collection that cannot be loaded, no header,
    // and an unreadable value inside a block. Each must close the file again.
    for (const std::string& bytes :
         {std::string("BEGIN_FILE Collection Slit BEGIN_BLOCK"), std::string("no header"),
          Hardware("TessivaneCrimble", "BEGIN_CONTROLS CamerasUsed x")}) {
        const std::string path = Write("bad.tst", bytes);
        token.clear();
        EXPECT_FALSE(file.LoadTestFile(out, path, token)) << bytes;
        EXPECT_EQ(OpenDescriptors(), descriptors);
    }
    EXPECT_FALSE(file.LoadTestFile(out, (dir / "missing.tst").string(), token));
    token.clear();
    EXPECT_TRUE(file.LoadTestFile(out, test, token));

    // Reading its protocol looks the controller up, which this installation lacks: a live
    // test is told, a review (which needs no instrument) is not.
    LogCapture log;
    token.clear();
    EXPECT_TRUE(file.LoadTestFile(out, test, token));
    // Searched for rather than compared, so other lines may be logged beside it. Take also empties
    // the log, so the review load below is judged on its own output.
    EXPECT_NE(log.Take().find("device type TessivaneController not found\n"), std::string::npos);
    file.SetForReview(true);
    token.clear();
    EXPECT_TRUE(file.LoadTestFile(out, test, token));
    EXPECT_EQ(log.Take(), "");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->FindController(true), Collection::kNone);
    EXPECT_EQ(log.Take(), "");
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// The probes capture this and read the members when called, so a test can change the answers after
// the fixture is built, even between two loads. They take no notice of the port list handed to
// them.
class TolvexSetup : public Loaders {
protected:
    // Probes that report what the test sets.
    TolvexSetup()
    {
        InstallationProbes probes;
        probes.board = [this](const std::vector<SerialPortInfo>&, BoardReport& report) {
            report = board;
            return boardPresent;
        };
        probes.temperatureController = [this](const std::vector<SerialPortInfo>&) {
            return tc200Present;
        };
        // The probes are global to the process. The earlier set is kept so the destructor can put
        // it back; otherwise the lambdas would go on pointing at a destroyed fixture.
        m_previous = SetInstallationProbes(std::move(probes));
    }
    ~TolvexSetup() override { SetInstallationProbes(std::move(m_previous)); }

    bool boardPresent = true;
    bool tc200Present = false;
    BoardReport board;

private:
    InstallationProbes m_previous;
    ScopedSerialPorts m_ports{{}};
};

// None of the three answers builds a collection. Without the board, a temperature controller alone
// gives 0 and silence gives -1; a board with firstFlag set gives 0. A missing test file also gives
// 0 but leaves a collection, so a caller has to look at out as well as the code.
TEST_F(TolvexSetup, WhoAnswers)
{
    boardPresent = false;
    tc200Present = true;
    EXPECT_EQ(file.LoadTolvexSetup(out, "/x/run1.tst"), 0);
    EXPECT_EQ(out, nullptr);
    tc200Present = false;
    EXPECT_EQ(file.LoadTolvexSetup(out, "/x/run1.tst"), -1);
    EXPECT_EQ(out, nullptr);
    boardPresent = true;
    board.info.firstFlag = true;  // the hardware file describes the installation
    EXPECT_EQ(file.LoadTolvexSetup(out, "/x/run1.tst"), 0);
    EXPECT_EQ(out, nullptr);
}

TEST_F(TolvexSetup, PiezoInstallation)
{
    ScopedCameraMaker see3cam(9, [] { return std::make_unique<VirtualCamera>(); });
    board.info.device = 39;
    board.info.shearAxis = true;
    board.info.camera1 = 9;
    board.info.camera2 = 42;  // no camera code: nothing is made
    board.info.optics = 2;
    board.opticsPixPerUm = 0.3;
    board.missingMask = 8;
    // Sixteen different numbers, so a table sent to the wrong channel or direction shows up: a and
    // b belong to channel 3, c and d to channel 1, the positive steps first in each pair.
    board.piezo.a = {1, 2, 3, 4};
    board.piezo.b = {5, 6, 7, 8};
    board.piezo.c = {9, 10, 11, 12};
    board.piezo.d = {13, 14, 15, 16};
    const std::string test = Write("run1.tst", Hardware("TessivaneCrimble", kTemplate));
    LogCapture log;
    EXPECT_EQ(file.LoadTolvexSetup(out, test), 1);
    ASSERT_NE(out, nullptr);
    auto& c = static_cast<test::FakeCrimble&>(*out);
    EXPECT_EQ(c.mask, 8);
    EXPECT_EQ(c.detections, 1);
    // No hardware file was read, so the path field carries a fixed word in place of a path.
    EXPECT_EQ(c.hardwarePath, "Tolvex");
    EXPECT_EQ(c.version, 1.0);
    EXPECT_EQ(c.testName, "run1");
    EXPECT_EQ(c.opticsType, 2);
    EXPECT_NE(c.controls.zoomCode, -1);
    EXPECT_EQ(log.Text(), "Camera 2: code 42 is no camera, none made\n");

    // The casts below depend on these ids: 1 the type 63 device, 2 the piezo, 3 and 4 the two
    // sensors. The assertion stops the test before a lookup of a device that was not made.
    ASSERT_EQ(c.devices.size(), 4u);
    EXPECT_EQ(c.GetDevice(1)->GetDeviceType(), 63);
    auto& piezo = static_cast<PiezoXYZ&>(*c.GetDevice(2));
    EXPECT_TRUE(piezo.GetAutoDetectCOM());
    EXPECT_EQ(piezo.GetStepAmplitude(), 50);
    EXPECT_EQ(piezo.Channel3PositiveSteps(), board.piezo.a);
    EXPECT_EQ(piezo.Channel3NegativeSteps(), board.piezo.b);
    EXPECT_EQ(piezo.Channel1PositiveSteps(), board.piezo.c);
    EXPECT_EQ(piezo.Channel1NegativeSteps(), board.piezo.d);
    EXPECT_TRUE(piezo.GetSecondTable());
    auto& sensor = static_cast<KeyenceGT&>(*c.GetDevice(3));
    auto& shear = static_cast<KeyenceGT&>(*c.GetDevice(4));
    EXPECT_TRUE(sensor.GetAutoDetectCOM());
    EXPECT_EQ(sensor.GetAxis(), 1);
    EXPECT_EQ(shear.GetAxis(), 2);
    EXPECT_EQ(shear.GetLocation(), KeyenceGT::kLocationFar);

    ASSERT_EQ(c.cameras.size(), 1u);
    // The value passes through a float on its way, so 0.3 arrives as about 0.300000012. An exact
    // comparison with the double 0.3 would fail.
    EXPECT_EQ(c.GetCamera(1)->pixPerUmPerZoom, static_cast<double>(0.3f));
    // Camera 2 was not made, so it gets no window either.
    ASSERT_EQ(c.displays.size(), 1u);
    auto& window = static_cast<VideoWindow&>(*c.GetDisplay(1));
    EXPECT_EQ(window.cameraId, 1u);
    EXPECT_TRUE(window.fixedAspectRatio);
    EXPECT_TRUE(window.mouseOverlays);
    EXPECT_TRUE(window.GetOverlays().marker1Shown);
    EXPECT_FALSE(file.IsInputOpen());
}

TEST_F(TolvexSetup, OtherMotionDeviceAndMissingTestFile)
{
    board.info.device = 63;
    board.info.shearAxis = true;
    EXPECT_EQ(file.LoadTolvexSetup(out, (dir / "missing.tst").string()), 0);
    ASSERT_NE(out, nullptr);  // what was built stays
    const fs::path folder = dir / "x.tst";  // a folder is refused like a missing file
    ASSERT_TRUE(fs::create_directory(folder));
    EXPECT_EQ(file.LoadTolvexSetup(out, folder.string()), 0);
    // With device 63 no piezo or sensors are added, although shearAxis is set. The count is still
    // 1 after two loads, so the second replaced the first collection instead of adding to it.
    EXPECT_EQ(out->devices.size(), 1u);
    EXPECT_EQ(out->displays.size(), 1u);
    EXPECT_FALSE(file.IsInputOpen());

    // The reader is free for the next loader.
    const std::string hardware = Write("Hardware.ini", Hardware("TessivaneCrimble", ""));
    const std::string test = Write("run1.tst", Hardware("TessivaneCrimble", kTemplate));
    token.clear();
    EXPECT_EQ(file.LoadHardwareAndTemplate(out, hardware, test, token), 1);
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// Works like the Tolvex fixture, with a single probe that copies report out and answers with
// present. The lambda holds this, so the destructor has to restore the earlier probes.
class QuellometerSetup : public Loaders {
protected:
    QuellometerSetup()
    {
        InstallationProbes probes;
        probes.quellometer = [this](const std::vector<SerialPortInfo>&, QuellometerReport& r) {
            r = report;
            return present;
        };
        m_previous = SetInstallationProbes(std::move(probes));
    }
    ~QuellometerSetup() override { SetInstallationProbes(std::move(m_previous)); }

    bool present = true;
    QuellometerReport report;

private:
    InstallationProbes m_previous;
    ScopedSerialPorts m_ports{{}};
    // The controller itself is faked: these tests look at what the loader builds.
    ScopedDeviceMaker m_controller{69, [] { return std::make_unique<test::FakeDevice>(69); }};
};

TEST_F(QuellometerSetup, AbsentController)
{
    present = false;
    // Nothing is built when the controller does not answer, and the test file named here does not
    // need to exist.
    EXPECT_EQ(file.LoadQuellometerSetup(out, "/x/run1.tst"), -1);
    EXPECT_EQ(out, nullptr);
}

TEST_F(QuellometerSetup, InstallationFromTheRecord)
{
    report.record.camera1 = 9;
    report.record.camera2 = 10;
    report.record.firstContactSensor = 1;
    report.record.secondContactSensor = 1;
    report.record.optics = 1;
    report.opticsPixPerUm = 0.7;
    // The template ends within its controls block, so the appended line is read as a control and
    // asks for the second camera.
    const std::string twoCameras =
        Write("two.tst", Hardware("TessivaneCrimble", kTemplate + "CamerasUsed 2\r\n"));
    EXPECT_EQ(file.LoadQuellometerSetup(out, twoCameras), 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->hardwarePath, "Quellometer");
    EXPECT_EQ(out->collectionType, 17);
    EXPECT_EQ(out->opticsType, 1);
    EXPECT_EQ(static_cast<test::FakeCrimble&>(*out).detections, 1);
    // Three devices with ids 1, 3 and 4: id 2 is left out, so an id must not be used as a position
    // in devices.
    ASSERT_EQ(out->devices.size(), 3u);
    EXPECT_EQ(out->GetDevice(1)->GetDeviceType(), 69);
    EXPECT_TRUE(out->GetDevice(3)->GetAutoDetectCOM());
    EXPECT_EQ(static_cast<KeyenceGT&>(*out->GetDevice(4)).GetAxis(), 2);
    EXPECT_EQ(static_cast<KeyenceGT&>(*out->GetDevice(4)).GetLocation(), KeyenceGT::kLocationFar);
    ASSERT_EQ(out->cameras.size(), 2u);
    EXPECT_EQ(out->GetCamera(1)->GetTypeCode(), 9);
    // As with 0.3 above, the figure goes through a float: 0.7 comes back as about 0.699999988.
    EXPECT_EQ(out->GetCamera(1)->pixPerUmPerZoom, static_cast<double>(0.7f));
    ASSERT_EQ(out->displays.size(), 2u);
    EXPECT_EQ(static_cast<VideoWindow&>(*out->GetDisplay(2)).cameraId, 2u);
    EXPECT_FALSE(static_cast<VideoWindow&>(*out->GetDisplay(2)).mouseOverlays);

    // A test that uses one camera: camera 2 and its window are made and erased again.
    const std::string oneCamera = Write("one.tst", Hardware("TessivaneCrimble", kTemplate));
    EXPECT_EQ(file.LoadQuellometerSetup(out, oneCamera), 1);
    EXPECT_EQ(out->cameras.size(), 1u);
    EXPECT_EQ(out->displays.size(), 1u);
}

// The controller is then the only device, and with no second camera in the record there is one
// camera and one window.
TEST_F(QuellometerSetup, NoSecondCameraNoSensors)
{
    report.record.camera1 = 9;
    report.record.firstContactSensor = 0;
    report.record.secondContactSensor = 1;  // without the first, no sensor at all
    const std::string test = Write("run1.tst", Hardware("TessivaneCrimble", kTemplate));
    EXPECT_EQ(file.LoadQuellometerSetup(out, test), 1);
    EXPECT_EQ(out->devices.size(), 1u);
    EXPECT_EQ(out->cameras.size(), 1u);
    EXPECT_EQ(out->displays.size(), 1u);
}

TEST_F(QuellometerSetup, MissingTestFileThenHardwareFile)
{
    // Counted before the first load, so that both refusals, the missing file and the folder, are
    // held against the same baseline.
    const std::size_t descriptors = OpenDescriptors();
    EXPECT_EQ(file.LoadQuellometerSetup(out, (dir / "missing.tst").string()), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(file.IsInputOpen());
    EXPECT_EQ(OpenDescriptors(), descriptors);
    // A folder given as the test file is refused like a missing one.
    const fs::path folder = dir / "x.tst";
    ASSERT_TRUE(fs::create_directory(folder));
    {
        // Kept to this block so that the capture ends before the loads that follow.
        LogCapture log;
        EXPECT_EQ(file.LoadQuellometerSetup(out, folder.string()), 0);
        EXPECT_NE(log.Text().find("Cannot open input file.\n"), std::string::npos) << log.Text();
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    const std::string hardware = Write("Hardware.ini", Hardware("TessivaneCrimble", ""));
    const std::string test = Write("run1.tst", Hardware("TessivaneCrimble", kTemplate));
    token.clear();
    EXPECT_EQ(file.LoadHardwareAndTemplate(out, hardware, test, token), 1);
}

}  // namespace
}  // namespace qm
