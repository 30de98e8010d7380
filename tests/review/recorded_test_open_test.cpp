// Opening a recorded test folder for review: the collection, the tables, both image lists and
// what the open tells its document, and the refusal of a file that is neither test nor template.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "platform/UiPrompts.h"
#include "protocol/Collection.h"
#include "protocol/CollectionFactory.h"
#include "review/RecordedTest.h"
#include "tests/platform/ProfileFixture.h"
#include "tests/platform/TempDir.h"
#include "tests/protocol/ProtocolFakes.h"
#include "tests/review/ReviewImages.h"
#include "tests/sim/LogCapture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::WriteBytes;

// Each test builds a recorded test folder in a temporary directory, calls OpenRecordedTest on
// run1.tst and checks what comes back in the collection, the review data and the hooks. The
// fixture wires the hooks to its own members, so mode, split, log and arranged stand in for a
// document. Boxes are read from prompts, which a test puts in place with ScopedPrompts before the
// open. A refusal sends this same text to both the log and the box.
constexpr const char* kNoData = "ERROR\nSelected test contains no data\n";

// The header names TessivaneCrimble, the collection the tests expect the open to make, and no
// device follows. The tests that expect a successful open start from this text.
std::string TestFileText()
{
    return "BEGIN_FILE\r\n\tVersion 1.0\r\n\tCollection TessivaneCrimble\r\n\r\nBEGIN_BLOCK\r\n"
           "\r\nBEGIN_HARDWAREOPTS\r\n\r\n\r\nBEGIN_CONTROLS\r\nZoom\t1.75\r\n";
}

using test::WriteJpeg;

class OpenRecorded : public test::ProfileFixture {
protected:
    // The maker builds a new FakeCrimble on each call, so a test that opens several times gets no
    // state from the round before.
    OpenRecorded() : m_crimble(17, [] { return std::make_unique<test::FakeCrimble>(); }) {}

    void SetUp() override
    {
        ProfileFixture::SetUp();
        // The hooks hold addresses of fixture members and lambdas over this, so they must not be
        // used once the fixture is gone. Tests may replace single hooks before the open.
        hooks.hardwareIniPath = (folder / "Hardware.ini").string();
        hooks.token = &token;
        hooks.sizes = &sizes;
        hooks.setMode = [this](int m) { mode = m; };
        hooks.appendMessageLog = [this](const std::string& line) { log.push_back(line); };
        hooks.setReviewSplit = [this](bool s) { split = s; };
        hooks.arrangeViews = [this] {
            // The width is copied at the moment of the call. Looking at sizes after the open could
            // not tell whether the layout ran before or after the image sizes were read.
            arrangedWidth = sizes.cameraWidth;
            ++arranged;
        };
    }

    // The stem run1 ties the side files to the test: run1Data.csv, run1_PhaseTiming.csv and
    // run1.00000100.jpg are found by it.
    std::string Path() const { return (folder / "run1.tst").string(); }

    test::TempDir folder;
    std::unique_ptr<Collection> collection;
    CReviewData data;
    RecordedTestHooks hooks;
    std::string token;
    ReviewImageSizes sizes;
    // Starts away from the 2 that the open reports, so a missing setMode call shows.
    int mode = 0;
    bool split = false;
    int arranged = 0;
    int arrangedWidth = 0;
    std::vector<std::string> log;
    RecordingPrompts prompts;

private:
    ScopedCollectionMaker m_crimble;
};

TEST_F(OpenRecorded, FillsEveryTableFromTheTestFolder)
{
    ScopedPrompts scoped(prompts);
    WriteBytes(Path(), TestFileText());
    fs::create_directories(folder / "Logs");
    fs::create_directories(folder / "Images");
    fs::create_directories(folder / "AuxiliaryImages");
    // Each table gets a heading line and one row, so a size of 1 below also shows that the heading
    // is not taken for data.
    WriteBytes(folder / "run1Data.csv", "Time(ms),Force(uN)\r\n100,5\r\n");
    WriteBytes(folder / "Logs" / "run1_PhaseTiming.csv", "h\r\n1,A,1,Compress,0\r\n");
    WriteBytes(folder / "Logs" / "run1_TrackingPoint.csv", "h\r\n100,1,2\r\n");
    // The digits between stem and extension become the image number, here 100. The width 2448
    // differs from the auxiliary image's 640, so the checks can tell which picture set the camera
    // width.
    WriteJpeg(folder / "Images" / "run1.00000100.jpg", 2448);
    WriteJpeg(folder / "AuxiliaryImages" / "other.00000100.jpg", 640);

    ASSERT_TRUE(OpenRecordedTest(Path(), collection, data, hooks));
    EXPECT_EQ(mode, 2);
    ASSERT_NE(collection, nullptr);
    EXPECT_EQ(collection->imageFolder, (folder / "Images").string());
    EXPECT_EQ(collection->auxImageFolder, (folder / "AuxiliaryImages").string());
    EXPECT_EQ(data.m_dataTable.size(), 1U);
    EXPECT_EQ(data.m_phases.size(), 1U);
    EXPECT_EQ(data.m_trackingTable.size(), 1U);
    ASSERT_EQ(data.m_images.size(), 1U);
    EXPECT_EQ(data.m_images[0].number, 100);
    // The auxiliary folder splits the view even when none of its files belongs to the test.
    EXPECT_TRUE(data.m_auxImages.empty());
    EXPECT_TRUE(split);
    EXPECT_EQ(arranged, 1);
    EXPECT_EQ(arrangedWidth, 2448);  // the layout sees the sizes just read
    EXPECT_EQ(sizes.trackedPointRadius, 15);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(prompts.Requests().empty());
}

// There are no tables and no Logs folder either; the open still succeeds and leaves the phases
// empty.
TEST_F(OpenRecorded, WithoutImagesFolderTheTestFolderHoldsTheImages)
{
    WriteBytes(Path(), TestFileText());
    WriteJpeg(folder / "run1.00000200.jpg", 640);
    // Set beforehand, so the false below shows that the open clears a split left from an earlier
    // test.
    split = true;
    ASSERT_TRUE(OpenRecordedTest(Path(), collection, data, hooks));
    EXPECT_EQ(collection->imageFolder, folder.Path().string());
    EXPECT_EQ(collection->auxImageFolder, "");
    ASSERT_EQ(data.m_images.size(), 1U);
    EXPECT_FALSE(split);
    EXPECT_TRUE(data.m_phases.empty());
}

TEST_F(OpenRecorded, NeitherTestNorTemplateIsRefusedOnce)
{
    ScopedPrompts scoped(prompts);
    struct Case {
        std::string test;
        const char* hardware;  // empty: no installation file
    };
    // A test file that fails after its header leaves a half-read collection behind, which
    // must not be reviewed.
    const std::string halfRead =
        "BEGIN_FILE\r\n\tVersion 1.0\r\n\tCollection TessivaneCrimble\r\n\r\n"
        "BEGIN_CONTROLS CamerasUsed x";
    // Both bad test files are tried without and with a damaged installation file, and each of the
    // four rounds must end in one log line and one box.
    const Case cases[] = {{"no header", ""}, {"no header", "damaged"}, {halfRead, ""},
                          {halfRead, "damaged"}};
    for (const Case& c : cases) {
        const std::string hardware = c.hardware;
        WriteBytes(Path(), c.test);
        // The second case leaves a damaged installation file that the third must not see. Removing
        // a file that is not there is no error.
        fs::remove(hooks.hardwareIniPath);
        if (!hardware.empty()) {
            WriteBytes(hooks.hardwareIniPath, hardware);
        }
        // Log, boxes and collection start empty in each round so that one refusal can be counted;
        // arranged is not reset, so its 0 covers the earlier rounds too.
        log.clear();
        prompts.Clear();
        collection.reset();
        EXPECT_FALSE(OpenRecordedTest(Path(), collection, data, hooks)) << c.test << " / " << hardware;
        EXPECT_EQ(collection, nullptr);
        // The first round starts from mode 0, so the open switches to review mode even for a file
        // it then refuses.
        EXPECT_EQ(mode, 2);
        EXPECT_EQ(log, std::vector<std::string>{kNoData});
        const std::vector<PromptRequest> shown = prompts.Requests();
        ASSERT_EQ(shown.size(), 1U);
        EXPECT_EQ(shown[0].text, kNoData);
        EXPECT_EQ(shown[0].icon, PromptIcon::Warning);
        EXPECT_EQ(arranged, 0);
    }
}

// A test file that is there but cannot be read is no test: the installation file alone would
// show the recorded tables against a default protocol.
TEST_F(OpenRecorded, UnreadableTestFileIsRefusedWithTheBox)
{
    ScopedPrompts scoped(prompts);
    WriteBytes(hooks.hardwareIniPath,
               "BEGIN_FILE\r\n\tVersion 1.0\r\n\tCollection TessivaneCrimble\r\n");
    fs::create_directories(folder / "Logs");
    // A good data file lies beside the bad test file; the empty table below shows that a refusal
    // leaves none of its rows behind.
    WriteBytes(folder / "run1Data.csv", "Time(ms),Force(uN)\r\n100,5\r\n");
    struct Kind {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; the path comes
        // in as the argument.
        void (*make)(const std::string& path);
    };
    // Opening a FIFO for reading waits for a writer, and /dev/zero never ends, so a reader that
    // did not check the file type first would hang here instead of failing.
    const Kind kinds[] = {
        {"folder", [](const std::string& p) { fs::create_directory(p); }},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        fs::remove(Path());
        kind.make(Path());
        log.clear();
        prompts.Clear();
        // Made anew in each round, so the exact comparison below sees the message of this kind
        // alone.
        test::LogCapture messages;
        EXPECT_FALSE(OpenRecordedTest(Path(), collection, data, hooks));
        EXPECT_EQ(collection, nullptr);
        EXPECT_TRUE(data.m_dataTable.empty());
        EXPECT_EQ(arranged, 0);
        EXPECT_EQ(log, std::vector<std::string>{kNoData});
        ASSERT_EQ(prompts.Requests().size(), 1u);
        EXPECT_EQ(prompts.Requests()[0].text, kNoData);
        EXPECT_EQ(messages.Text(), "Cannot read " + Path() + ": not a regular file\n");
        // For the device this removes the symbolic link and not its target; the folder can go this
        // way because it is empty.
        fs::remove(Path());
    }
}

TEST_F(OpenRecorded, SkippedDataIsLoggedPerFileAndListedInOneBox)
{
    ScopedPrompts scoped(prompts);
    WriteBytes(Path(), TestFileText());
    fs::create_directories(folder / "Logs");
    // Of six rows, the times nan, empty and -0 are skipped, which leaves 0, 100 and 200. The last
    // two keep their rows although x and nan are no values: 3 rows in the table, 3 skipped, 2
    // values reported.
    WriteBytes(folder / "run1Data.csv",
               "Time(ms),Force(uN)\r\n0,1\r\nnan,2\r\n,3\r\n-0,4\r\n100,x\r\n200,nan\r\n");
    // Time 0 is kept; 4294967296 is 2^32, one more than 32 unsigned bits can hold, and its row is
    // skipped.
    WriteBytes(folder / "Logs" / "run1_TrackingPoint.csv", "h\r\n0,1,2\r\n4294967296,1,1\r\n");
    WriteBytes(folder / "Logs" / "run1_PhaseTiming.csv", "h\r\n1,A,1,Compress,0\r\n");
    test::LogCapture messages;
    ASSERT_TRUE(OpenRecordedTest(Path(), collection, data, hooks));
    EXPECT_EQ(data.m_dataTable.size(), 3u);
    EXPECT_EQ(data.m_trackingTable.size(), 1u);
    // The phase file lost nothing and has no line here. The count decides between "row" and
    // "rows".
    const std::string lines =
        "run1Data.csv: 3 rows skipped (time not a whole number), 2 values not numbers\n"
        "run1_TrackingPoint.csv: 1 row skipped (time not a whole number)\n";
    EXPECT_NE(messages.Text().find(lines), std::string::npos) << messages.Text();
    const std::vector<PromptRequest> shown = prompts.Requests();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, PromptIcon::Warning);
    EXPECT_NE(shown[0].text.find(lines), std::string::npos) << shown[0].text;
}

TEST_F(OpenRecorded, TestFileGoneBeforeTheEndIsNoOpen)
{
    WriteBytes(Path(), TestFileText());
    // This hook runs inside the open, once the collection exists, so the file vanishes midway. The
    // open then returns false but keeps the collection, unlike a refusal, which leaves it null.
    hooks.arrangeViews = [this] { fs::remove(Path()); };
    EXPECT_FALSE(OpenRecordedTest(Path(), collection, data, hooks));
    EXPECT_NE(collection, nullptr);
}

}  // namespace
}  // namespace qm
