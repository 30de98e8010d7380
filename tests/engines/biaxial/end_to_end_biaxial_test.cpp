// The biaxial engine end to end: the simulated tester and the simulated camera read from the
// installation file, a protocol of one stretch and one recover, the document's steps played by
// the headless driver, and the tables, images and log checked after the engine is gone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "imaging/VirtualCamera.h"
#include "model/Tokens.h"
#include "platform/Numbers.h"
#include "tests/engines/HeadlessDriver.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Both files share this header. It stops right after BEGIN_BLOCK without a line end, so the blocks
// passed in must start with "\r\n".
std::string BiaxialFileBytes(const std::string& blocks)
{
    return "BEGIN_FILE\r\n\tVersion 1.0\r\n\tCollection TessivaneBiaxial\r\n\r\nBEGIN_BLOCK\r\n" +
           blocks;
}

// X and Y displacement ramps of 10 % over 10 s, recovered over 10 s, data and images at 1 Hz.
const std::string kBiaxialTest = BiaxialFileBytes(
    "\r\nBEGIN_CONTROLS\r\nTimestamp\tMilliSeconds\r\nSampleSizeX_um\t5000\r\n"
    "SampleSizeY_um\t5000\r\n"
    "OutputColumns\tCycle\tTime_S\t0_Size_um\t1_Size_um\t0_Force_mN\t1_Force_mN\r\n"
    "\r\nBEGIN_MULTISET\r\n"
    "Name\tXMode\tXFunction\tXUnits\tXMagnitude\tXPreloadType\tXPreloadMag\tYMode\tYFunction\t"
    "YUnits\tYMagnitude\tYPreloadType\tYPreloadMag\tStretchDurationSec\tRecoveryDurationSec\t"
    "HoldTimeSec\tRestTimeSec\tNumReps\tDataFreqHz\tImageFreqHz\tSendCOM\t\r\n"
    "Data1\tDisp\tRamp\t%\t10\tNone\t0\tDisp\tRamp\t%\t10\tNone\t0\t10\t10\t0\t0\t1\t1\t1\t_"
    "\t\r\n");

// The camera's number 1 is the one the test later asks the collection for.
const std::string kBiaxialHardware = BiaxialFileBytes(
    "\r\nBEGIN_DEVICES\r\n0\ttvVirtual\r\n"
    "\r\nBEGIN_CAMERAS\r\n1\tVirtualCamera\r\n"
    "\r\nBEGIN_DISPLAYS\r\n1\tVideo\t1\tLive_Video\t640\t480\t200\t200\r\n");

// The texture the build generates beside the test programs.
fs::path BuiltTexture()
{
    // The link gives the path of the running program, whatever the working directory. With an
    // error code the call does not throw: on failure the path is empty, the result is a bare
    // "texture.jpg", and the existence check in the test reports it.
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return exe.parent_path() / "texture.jpg";
}

TEST(BiaxialEndToEnd, ReferenceRunOnTheSimulatedTester)
{
    // Declared before the driver, so it is destroyed after it.
    test::OffscreenApplication app;
    const fs::path texture = BuiltTexture();
    ASSERT_TRUE(fs::exists(texture)) << texture << " (the qm_texture target makes it)";

    test::HeadlessDriver driver;
    driver.settings.outputFormat = 1;
    driver.settings.imageTimeUnit = TimeUnits::MilliSeconds;
    ASSERT_EQ(driver.Load(kBiaxialHardware, kBiaxialTest), 1) << driver.log.Text();
    ASSERT_NE(driver.Biaxial(), nullptr);
    // SetTexturePath is called on the concrete camera class, so the cast also checks that the
    // installation file really produced the simulated camera.
    auto* camera = dynamic_cast<VirtualCamera*>(driver.collection->GetCamera(1));
    ASSERT_NE(camera, nullptr);
    camera->SetTexturePath(texture);

    const auto started = std::chrono::steady_clock::now();
    driver.StartWorker();
    ASSERT_TRUE(driver.Execute()) << driver.log.Text();
    // The protocol alone takes 20 s, 10 s of stretch and 10 s of recovery, so this limit leaves
    // about 5 s to spare.
    ASSERT_EQ(driver.WaitForRun(25000), 1) << driver.log.Text();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "[ figures  ] the biaxial run took " << seconds << " s\n";
    EXPECT_TRUE(driver.WorkerDone() || test::PumpUntil([&] { return driver.WorkerDone(); }, 5000));
    // The closing text is not there when the run ends and appears once after Destroy. The log and
    // the tables are therefore read only after that call.
    EXPECT_EQ(driver.log.Count("FINISHED TEST\n"), 0);
    driver.Destroy();
    EXPECT_EQ(driver.log.Count("FINISHED TEST\n"), 1);

    // The message log, in order.
    const std::string log = driver.log.Text();
    // Each search starts one character past the previous match, so the texts must come in this
    // order while other messages may stand between them.
    size_t at = 0;
    for (const char* text :
         {"Strainvex Demo\nWith Simulated Data\n", "Initializing VirtualCamera\n",
          "\nSystem Ready!\n", "Sampling Finished\n", "FINISHED TEST\n"}) {
        const size_t found = log.find(text, at);
        ASSERT_NE(found, std::string::npos) << text << " after " << at << " in\n" << log;
        at = found + 1;
    }

    // The first progress text.
    std::string firstProgress;
    // Texts with other ids may come before it; the loop stops at the first one with id 49.
    for (const auto& [id, text] : driver.callbacks.Texts()) {
        if (id == 49) {
            firstProgress = text;
            break;
        }
    }
    EXPECT_EQ(firstProgress, "1 0 0 1");

    // One row for each phase. Stretching 5000 um by 10 % gives 5500, the recovery returns to 5000,
    // and each move takes 10000 ms.
    EXPECT_EQ(driver.ReadFile(driver.LogPath("_MoveTable.log")),
              "15\t5500\t5500\t10000\n79\t5000\t5000\t10000\n");

    // The data table: a line a second, 0 to 20 s.
    const std::vector<std::string> lines =
        test::TableLines(driver.ReadFile(driver.DataTablePath()));
    // One header and 21 samples, since both 0 s and 20 s are recorded at 1 Hz.
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines[0], "Cycle,Time_S,X_Size_um,Y_Size_um,X_Force_mN,Y_Force_mN");
    for (int i = 0; i <= 20; ++i) {
        const std::vector<std::string> f =
            test::SplitFields(lines[static_cast<size_t>(i) + 1], ',');
        ASSERT_EQ(f.size(), 6u) << lines[static_cast<size_t>(i) + 1];
        // The sample at 10 s is already labelled as recovery, although it holds the peak size of
        // 5500.
        EXPECT_EQ(f[0], i < 10 ? "1-Stretch" : "1-Recover") << "line " << i + 2;
        EXPECT_EQ(f[1], FormatC("%d.000", i));
        // 10 % of 5000 um over 10 s is 50 um a second. At i = 3 the size is 5150, at 10 it is
        // 5500, and at 13 it is 5000 + 50 * 7 = 5350.
        const int size = 5000 + 50 * (i <= 10 ? i : 20 - i);
        for (int axis = 0; axis < 2; ++axis) {
            EXPECT_EQ(f[2 + static_cast<size_t>(axis)], std::to_string(size)) << "line " << i + 2;
            const std::string& force = f[4 + static_cast<size_t>(axis)];
            const size_t dot = force.find('.');
            // Requires exactly one digit after the point: in "12.3" the point is at 2 and the
            // length is 4.
            EXPECT_TRUE(dot != std::string::npos && dot + 2 == force.size()) << force;
            const double value = std::stod(force);
            // The force in mN may lie from 0 to 10 above the displacement in um. At i = 3 the
            // displacement is 150, so 150 to 160 passes.
            EXPECT_GE(value, size - 5000.0) << "line " << i + 2;
            EXPECT_LE(value, size - 4990.0) << "line " << i + 2;
        }
    }

    // The last row closes the table at 20 s and belongs to no set, hence number 0 and the name
    // Unknown.
    EXPECT_EQ(test::TableLines(driver.ReadFile(driver.LogPath("_PhaseTiming.csv"))),
              (std::vector<std::string>{"Set,SetName,Cycle,Phase,StartTime(s),DataTime(s),Repeat",
                                        "1,Data1,1,Stretch,0,0,1", "1,Data1,1,Recover,10,10,1",
                                        "0,Unknown,0,End,20,20,1"}));

    // 20 images, 0 to 19 s (none for the end sample), each a grey 1280 x 960 frame.
    int images = 0;
    // Counts every entry, whatever its name. Together with the loop over the expected names below,
    // this rules out extra files.
    for (const fs::directory_entry& entry : fs::directory_iterator(driver.folder / "Images")) {
        (void)entry;
        ++images;
    }
    EXPECT_EQ(images, 20);
    CImageLoader loader;
    for (int i = 0; i < 20; ++i) {
        // The name carries the sample time in milliseconds, as set in imageTimeUnit: i = 7 gives
        // T1.007000.jpg.
        const fs::path path = driver.folder / "Images" / FormatC("T1.%06d.jpg", i * 1000);
        std::unique_ptr<Image> image;
        ASSERT_EQ(loader.ReadImage(image, path.string()), 0) << path;
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->GetWidth(), 1280u);
        EXPECT_EQ(image->GetHeight(), 960u);
        EXPECT_EQ(image->GetKind(), kKindMono8) << path;
    }

    // The capture log: the sample times and the frames' rising clock times.
    const std::vector<std::string> captures =
        test::TableLines(driver.ReadFile(driver.LogPath("_ImageCapture.log")));
    // One header and a row for each of the 20 images.
    ASSERT_EQ(captures.size(), 21u);
    EXPECT_EQ(captures[0], "TestTime(mS)\tImageTime\t");
    long long previous = 0;
    std::string differences;
    for (int i = 0; i < 20; ++i) {
        const std::vector<std::string> f =
            test::SplitFields(captures[static_cast<size_t>(i) + 1], '\t');
        ASSERT_EQ(f.size(), 2u) << captures[static_cast<size_t>(i) + 1];
        EXPECT_EQ(f[0], std::to_string(i * 1000));
        const long long imageTime = std::stoll(f[1]);
        // Frame times are on the run's clock: the first frame may come just before its start.
        if (i > 0) {
            // Strictly rising, so a frame delivered twice with the same time would fail. The
            // spacing itself is only printed, because the run goes by real time.
            EXPECT_GT(imageTime, previous);
            differences += " " + std::to_string(imageTime - previous);
        }
        previous = imageTime;
    }
    std::cout << "[ figures  ] ImageTime differences (ms):" << differences << "\n";
}

}  // namespace
}  // namespace qm
