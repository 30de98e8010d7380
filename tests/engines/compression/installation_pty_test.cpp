// The installation loaders end to end: the real drivers detect the simulated instruments on
// injected pty ports, and the real compression engine receives what they report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "devices/ControllerRecords.h"
#include "devices/instruments/KeyenceGT.h"
#include "devices/instruments/PiezoXYZ.h"
#include "devices/Serial.h"
#include "devices/SerialPortInfo.h"
#include "devices/board/TolvexController.h"
#include "devices/board/TolvexMirrorFiles.h"
#include "engines/BothEngines.h"
#include "imaging/Camera.h"
#include "platform/ExecutableDir.h"
#include "platform/ProfileStore.h"
#include "platform/UiPrompts.h"
#include "protocol/CollectionFactory.h"
#include "protocol/DataFile.h"
#include "tests/devices/SerialFixture.h"
#include "tests/platform/TempDir.h"
#include "tests/sim/Gen2Controllers.h"
#include "tests/sim/Gen2Simulator.h"
#include "tests/sim/InstrumentSimulators.h"
#include "tests/sim/SimulatedPorts.h"
#include "tests/sim/TolvexSimulator.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Runs the installation loaders of one DataFile against simulators on ptys and checks the
// Collection they build. Each test starts its simulator, injects a port list naming its pty, then
// calls a loader that fills the shared out pointer and returns 1, or 0 with out left null. The
// fixture points the executable and profile folders at a temporary directory, so files must be
// written there before the loader runs. The assertions then go from the collection's type and
// paths to its devices, and each test ends by checking that the input file is closed.
const std::string kTemplate = "\r\nBEGIN_HARDWAREOPTS\r\n\r\n\r\nBEGIN_CONTROLS\r\nZoom\t1.75\r\n";

// Puts the same header before whatever blocks are passed, so the test file and the hardware file
// differ only in their blocks. The header already ends its last line, so the blocks must bring
// their own line breaks.
std::string TestFileBytes(const std::string& blocks)
{
    return "BEGIN_FILE\r\n\tVersion 1.0\r\n\tCollection TessivaneCrimble\r\n\r\nBEGIN_BLOCK\r\n" +
           blocks;
}

using sim::PortOn;

// Members are destroyed in reverse order: promptScope goes before the prompts it refers to, and
// dir, declared first, goes last.
class InstallationOverPty : public ::testing::Test {
protected:
    // The folder overrides come before Write, and the engines are registered before a test calls a
    // loader, since the loaders are expected to produce an engine's collection.
    void SetUp() override
    {
        HardwareIdentity::Reset();
        RegisterEngines();
        SetExecutableDirOverride(dir.Path());
        ProfileStore::SetFolderOverride(dir.Path() / "profile");
        test = Write("run1.tst", TestFileBytes(kTemplate));
    }
    // The collection is released first, while the makers and folder overrides it was built under
    // are still in place. The rest undoes SetUp, so that a later test in the same process does not
    // inherit this one's directory or makers.
    void TearDown() override
    {
        out.reset();
        RegisterCollectionMaker(16, nullptr);
        RegisterCollectionMaker(17, nullptr);
        SetExecutableDirOverride({});
        ProfileStore::SetFolderOverride({});
        HardwareIdentity::Reset();
    }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = (dir.Path() / name).string();
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before the path is returned. Binary mode keeps each \r\n as written.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    test::TempDir dir;
    ScopedSerialTimeouts timeouts{SerialTimeoutSettings{100, 20, 1000, 2000}};
    test::MessageLogCapture log;
    RecordingPrompts prompts;
    ScopedPrompts promptScope{prompts};
    DataFile file;
    std::unique_ptr<Collection> out;
    std::string token;
    std::string test;
};

// Checks both outcomes on the same file and out objects: the board loader finds no board and
// returns 0, then the hardware file loads through the same DataFile. The failed attempt must
// therefore leave nothing behind that spoils the second.
TEST_F(InstallationOverPty, TemperatureControllerAloneThenTheHardwareFile)
{
    sim::Tc200Simulator tc200;
    ASSERT_TRUE(tc200.Start()) << tc200.Error();
    ScopedSerialPorts ports({PortOn(tc200.Port(), "/dev/serial/by-id/usb-thor2002-if00",
                                    "TC200", "USB\\VID_1313&PID_80F8\\1")});

    EXPECT_EQ(file.LoadTolvexSetup(out, test), 0);
    EXPECT_EQ(out, nullptr);

    const std::string hardware =
        Write("Hardware.ini", TestFileBytes("\r\nBEGIN_OPTICS\r\n1\tZoom45\r\n"));
    // Confirms that the file sits in the overridden executable folder, under the path the
    // collection must later report as its hardwarePath.
    EXPECT_EQ(hardware, (ExecutableDir() / "Hardware.ini").string());
    EXPECT_EQ(file.LoadHardwareAndTemplate(out, hardware, test, token), 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->collectionType, 17);
    EXPECT_EQ(out->hardwarePath, hardware);
    EXPECT_EQ(out->opticsType, 1);
    EXPECT_EQ(out->dataPath, test);
    EXPECT_FALSE(file.IsInputOpen());
}

TEST_F(InstallationOverPty, ProductLayerControllerDescribesTheInstallation)
{
    sim::Gen2Simulator controller;
    ASSERT_TRUE(controller.Start()) << controller.Error();
    // Model 1: camera 1 of code 5, no camera 2, the first contact sensor only.
    test::InstallHealthyController(controller, "REV 4.60", 1, 1);
    const float pixPerUm = 0.4567f;
    // The scale is stored as a float and read back as a double, hence the cast in the comparison
    // below: 0.4567f widened to double is not equal to the literal 0.4567.
    controller.SetEepromFloat(4874, pixPerUm);
    ScopedSerialPorts ports({PortOn(controller.Port(), controller.Port(), "Tessivane",
                                    "USB\\VID_03EB&PID_2404\\6&2A1")});

    EXPECT_EQ(file.LoadQuellometerSetup(out, test), 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->collectionType, 17);
    EXPECT_EQ(out->hardwarePath, "Quellometer");
    // Device numbers are not positions in the list: the two devices here answer to numbers 1 and
    // 3.
    ASSERT_EQ(out->devices.size(), 2u);
    ASSERT_NE(out->GetDevice(1), nullptr);
    EXPECT_EQ(out->GetDevice(1)->GetTypeName(), "Quellometer");
    // The engine's detection finds the collection's own controller only with auto-detection.
    EXPECT_TRUE(out->GetDevice(1)->GetAutoDetectCOM());
    // The cast gives null for a missing device or another type, so the assertion after it must
    // stop the test before the pointer is used.
    auto* sensor = dynamic_cast<KeyenceGT*>(out->GetDevice(3));
    ASSERT_NE(sensor, nullptr);
    EXPECT_TRUE(sensor->GetAutoDetectCOM());
    ASSERT_EQ(out->cameras.size(), 1u);
    Camera* camera = out->GetCamera(1);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetTypeCode(), 5);
    EXPECT_EQ(camera->GetMaxFps(), 15.0);
    EXPECT_EQ(camera->pixPerUmPerZoom, static_cast<double>(pixPerUm));
    EXPECT_EQ(out->displays.size(), 1u);
    EXPECT_NE(out->GetDisplay(1), nullptr);
    // The product layer always reports optics code 3.
    EXPECT_EQ(out->opticsType, 3);
    // The loader hands back the base Collection; the family is reached only through the engine's
    // interface, so this cast also proves which kind of object was made.
    auto* engine = dynamic_cast<CompressionHardware*>(out.get());
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->GetHardwareFamily(), 0);
    EXPECT_EQ(out->dataPath, test);
    EXPECT_NE(out->controls.zoomCode, -1);  // the test file's protocol
    EXPECT_FALSE(file.IsInputOpen());
    // The temporary controller let go of its port.
    Serial again;
    EXPECT_EQ(again.Open(controller.Port(),
                         {.highDefaultBaud = true, .longTimeouts = true, .keepCommState = true}),
              0);
    again.CloseSerialPort();
}

TEST_F(InstallationOverPty, BoardWithThePiezoStageAndTheShearAxis)
{
    sim::TolvexSimulator board;
    ASSERT_TRUE(board.Start()) << board.Error();
    ScopedSerialPorts ports({PortOn(board.Port(), "", "Arduino Wren 4711",
                                    "USB\\VID_2341&PID_0042\\1")});
    TolvexHardwareInfo info;
    info.device = 39;
    info.shearAxis = true;
    TolvexPiezoCalibration piezo;
    piezo.a = {1.5, 2, 3, 4};
    piezo.b = {5, 6, 7, 8.25};
    piezo.c = {9, 10, 11, 12};
    piezo.d = {13, 14, 15, 16};
    // The mirror files must be in this folder before LoadTolvexSetup runs. Only the hardware info
    // and piezo files are written, which the missing-settings mask at the end relies on.
    const fs::path flash = dir.Path() / tolvex::kFlashMemoryFolderName;
    fs::create_directories(flash);
    std::ofstream(flash / tolvex::kHardwareInfoFile, std::ios::binary)
        << tolvex::FormatHardwareInfoFile(info);
    std::ofstream(flash / tolvex::kPiezoFile, std::ios::binary) << tolvex::FormatPiezoFile(piezo);

    EXPECT_EQ(file.LoadTolvexSetup(out, test), 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->hardwarePath, "Tolvex");
    ASSERT_EQ(out->devices.size(), 4u);
    auto* stage = dynamic_cast<PiezoXYZ*>(out->GetDevice(2));
    ASSERT_NE(stage, nullptr);
    EXPECT_TRUE(stage->GetAutoDetectCOM());
    EXPECT_EQ(stage->GetStepAmplitude(), 50);
    // The sixteen calibration values all differ, so a swapped row or channel would fail: a and b
    // belong to channel 3, c and d to channel 1. Each is exact in binary, 1.5 and 8.25 included,
    // so plain equality holds.
    EXPECT_EQ(stage->Channel3PositiveSteps(), piezo.a);
    EXPECT_EQ(stage->Channel3NegativeSteps(), piezo.b);
    EXPECT_EQ(stage->Channel1PositiveSteps(), piezo.c);
    EXPECT_EQ(stage->Channel1NegativeSteps(), piezo.d);
    auto* sensor = dynamic_cast<KeyenceGT*>(out->GetDevice(3));
    auto* shear = dynamic_cast<KeyenceGT*>(out->GetDevice(4));
    ASSERT_NE(sensor, nullptr);
    ASSERT_NE(shear, nullptr);
    EXPECT_TRUE(sensor->GetAutoDetectCOM());
    EXPECT_TRUE(shear->GetAutoDetectCOM());
    EXPECT_EQ(shear->GetAxis(), 2);
    EXPECT_EQ(shear->GetLocation(), KeyenceGT::kLocationFar);
    // The two mirror files not written were missing.
    auto* engine = dynamic_cast<CompressionHardware*>(out.get());
    ASSERT_NE(engine, nullptr);
    // The mask is compared whole: 4 + 16 = 20 means exactly those two bits are set, so a bit for
    // either file written above would fail the test too.
    EXPECT_EQ(engine->GetMissingSettingsMask(), 4 + 16);
    EXPECT_FALSE(file.IsInputOpen());
}

}  // namespace
}  // namespace qm
