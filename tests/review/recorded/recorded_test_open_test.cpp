// Opening a recorded test folder for review: the collection, the tables, both image lists and
// what the open tells its document, and the refusal of a file that is neither test nor template.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "platform/UiPrompts.h"
#include "protocol/Collection.h"
#include "protocol/CollectionFactory.h"
#include "protocol/RunLogLines.h"
#include "review/recorded/RecordedTest.h"
#include "tests/platform/ProfileFixture.h"
#include "tests/platform/ReaderFixtures.h"
#include "tests/platform/TempDir.h"
#include "tests/platform/WithoutFileOverride.h"
#include "tests/protocol/ProtocolFakes.h"
#include "tests/review/recorded/RecordedTables.h"
#include "tests/review/recorded/RecordedTestFile.h"
#include "tests/review/recorded/ReviewImages.h"
#include "tests/sim/LogCapture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::Crlf;
using test::kPhaseTimingHeader;
using test::kTrackingPointHeader;
using test::WriteBytes;

// A refusal puts this text in the message log as a whole entry, so the tests compare it for
// equality. The box only starts with it and goes on with the file and the reason, so there it is
// checked as a prefix.
constexpr const char* kNoData = "ERROR\nSelected test contains no data\n";

// The test file of an installation with a camera.
const std::string kOneCamera = "\r\nBEGIN_CAMERAS\r\n1\tDMKCamera\tUSB\r\n";
// The camera block comes last, so the text ends in the camera line "USB" and its line end. The
// damaged-file test relies on that order when it cuts the last few characters off.
std::string TestFileText()
{
    return test::RecordedTestFileText(1, "Zoom\t1.75\r\n") + kOneCamera;
}

// The installation file beside the program, which the open falls back on.
const char* kHardwareText = "BEGIN_FILE\r\n\tVersion 1.0\r\n\tCollection TessivaneCrimble\r\n";

using test::WriteJpeg;

// Runs of '\n' at the end are all removed, while a '\r' would stay. The run log is written through
// Crlf from a list of single lines, so a line from the log helpers must come without its own end.
// The empty check comes first because back() on an empty string is undefined.
std::string WithoutLineEnd(std::string line)
{
    while (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    return line;
}

// The kept part ends just before the first occurrence of the marker. If the marker does not occur,
// find gives npos and substr returns the entire text, so a marker that no longer matches the file
// writer's spelling leaves the file uncut and the refusal expected of it fails.
std::string CutBefore(const std::string& text, const std::string& before)
{
    return text.substr(0, text.find(before));
}

// Fixture for the open: the hooks write what they are told into plain members, and a test reads
// those members after the call. GoogleTest builds a new fixture for each test, but tests that loop
// over cases share one, so they clear what an earlier pass left.
class OpenRecorded : public test::ProfileFixture {
protected:
    // The maker returns a new FakeCrimble on each call, so collections built in successive opens
    // do not share an object.
    OpenRecorded() : m_crimble(17, [] { return std::make_unique<test::FakeCrimble>(); }) {}

    // The base class is set up first, then the hooks are bound to this fixture. They hold raw
    // pointers and a captured this, so the hooks must not be called after the fixture is gone.
    void SetUp() override
    {
        ProfileFixture::SetUp();
        // Only the path is set here and no file is written. A test has an installation file to
        // fall back on only if it writes one itself.
        hooks.hardwareIniPath = (folder / "Hardware.ini").string();
        hooks.token = &token;
        hooks.sizes = &sizes;
        hooks.setMode = [this](int m) { mode = m; };
        hooks.appendMessageLog = [this](const std::string& line) { log.push_back(line); };
        hooks.setReviewSplit = [this](bool s) { split = s; };
        // The width is copied at the moment of the call. Reading sizes after the open would show
        // the final value but not whether it was already there when the views were laid out.
        hooks.arrangeViews = [this] {
            arrangedWidth = sizes.cameraWidth;
            ++arranged;
        };
    }

    // The stem "run1" ties the recorded files together: run1Data.csv, Logs/run1_PhaseTiming.csv,
    // and images such as run1.00000100.jpg, whose digits are the time in milliseconds.
    std::string Path() const { return (folder / "run1.tst").string(); }

    test::TempDir folder;
    // Passed to the open by reference and filled there. A refused file leaves it null, but a false
    // result alone does not mean null, as the last test shows.
    std::unique_ptr<Collection> collection;
    CReviewData data;
    RecordedTestHooks hooks;
    std::string token;
    ReviewImageSizes sizes;
    int mode = 0;
    bool split = false;
    int arranged = 0;
    int arrangedWidth = 0;
    std::vector<std::string> log;
    // Records requests only in tests that install it with ScopedPrompts, which has to happen
    // before the open.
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
    WriteBytes(folder / "run1Data.csv", "Time(ms),Force(uN)\r\n100,5\r\n");
    WriteBytes(folder / "Logs" / "run1_PhaseTiming.csv",
               Crlf({kPhaseTimingHeader, "1,A,1,Compress,0"}));
    WriteBytes(folder / "Logs" / "run1_TrackingPoint.csv",
               Crlf({kTrackingPointHeader, "100,1,2"}));
    // The width given here is the one expected in arrangedWidth below, and the digits 00000100 in
    // the name become image number 100.
    WriteJpeg(folder / "Images" / "run1.00000100.jpg", 2448);
    // The stem is "other" and not "run1", so the folder exists while no image in it belongs to
    // this test.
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
    // The folder has no Tracing subfolder, and that alone causes neither a log entry nor a box.
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(prompts.Requests().empty());
}

TEST_F(OpenRecorded, WithoutImagesFolderTheTestFolderHoldsTheImages)
{
    WriteBytes(Path(), TestFileText());
    WriteJpeg(folder / "run1.00000200.jpg", 640);
    // Starts as true so that the false expected below must have been written by the open and
    // cannot be the member's initial value.
    split = true;
    ASSERT_TRUE(OpenRecordedTest(Path(), collection, data, hooks));
    // With no Images folder the image folder falls back to the test's own folder, while the
    // auxiliary folder has no such fallback and stays empty.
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
    // Two kinds of bad test file, each tried without an installation file and with a damaged one,
    // so neither state of the fallback may turn the refusal into an open.
    const Case cases[] = {{"no header", ""}, {"no header", "damaged"}, {halfRead, ""},
                          {halfRead, "damaged"}};
    for (const Case& c : cases) {
        const std::string hardware = c.hardware;
        WriteBytes(Path(), c.test);
        // Removing a path that does not exist is no error for fs::remove, so the first pass, which
        // has no installation file yet, needs no check.
        fs::remove(hooks.hardwareIniPath);
        if (!hardware.empty()) {
            WriteBytes(hooks.hardwareIniPath, hardware);
        }
        log.clear();
        prompts.Clear();
        // Starts from null, so a collection found after the call could only have been left there
        // by this open, which is the risk with the half-read text.
        collection.reset();
        EXPECT_FALSE(OpenRecordedTest(Path(), collection, data, hooks)) << c.test << " / " << hardware;
        EXPECT_EQ(collection, nullptr);
        EXPECT_EQ(mode, 2);
        // Exactly one entry, without the reason. The path and the cause appear only in the box
        // text checked below.
        EXPECT_EQ(log, std::vector<std::string>{kNoData});
        const std::vector<PromptRequest> shown = prompts.Requests();
        ASSERT_EQ(shown.size(), 1U);
        EXPECT_TRUE(shown[0].text.starts_with(kNoData));
        EXPECT_NE(shown[0].text.find("Cannot load test file " + Path() + ": "), std::string::npos)
            << shown[0].text;
        EXPECT_EQ(shown[0].icon, PromptIcon::Warning);
        // The count is never reset in the loop, so zero here means that no pass so far has laid
        // out the views.
        EXPECT_EQ(arranged, 0);
    }
}

// A test file that is missing, cannot be read, or holds no protocol (empty, or cut before its
// set table) is no test: the installation file alone would show the recorded tables against a
// default protocol. One box says which file and why, and no view opens.
TEST_F(OpenRecorded, TestFileThatIsNoTestIsRefusedBeforeAnyView)
{
    ScopedPrompts scoped(prompts);
    // The fallback file is good in this test. A refusal therefore comes from the test file and not
    // from a lack of hardware data.
    WriteBytes(hooks.hardwareIniPath, kHardwareText);
    int framesOpened = 0;
    hooks.openReviewFrames = [&framesOpened] { ++framesOpened; };
    fs::create_directories(folder / "Logs");
    // A readable data table lies beside the bad test file. The table must still be empty after the
    // refusal, which shows that no rows were kept from it.
    WriteBytes(folder / "run1Data.csv", "Time(ms),Force(uN)\r\n100,5\r\n");
    const std::string full = TestFileText();
    // The returned function holds its own copy of the text. A reference would dangle, because the
    // parameter ends with the call to bytes while the function runs later in the loop.
    const auto bytes = [](std::string text) {
        return [text](const std::string& p) { WriteBytes(p, text); };
    };
    // The same reason is expected for each file that can be read but breaks off before its set
    // table, whatever its length, down to zero bytes.
    const std::string noProtocol = ": no set table, the file holds no test protocol\n";
    struct Kind {
        const char* name;
        std::function<void(const std::string& path)> make;
        std::string why;  // in the log and the box, after the path
        bool asUser = false;  // opened without the administrator's rights to every file
    };
    // The content is a complete test file, so the permissions are the only thing that can cause
    // the refusal.
    const auto locked = [full](const std::string& p) {
        WriteBytes(p, full);
        fs::permissions(p, fs::perms::none);
    };
    // The FIFO and the device check that the file type is tested before any read: opening a FIFO
    // for reading normally blocks until a writer comes, and /dev/zero never reaches an end. The
    // device is reached through a symbolic link, so the type that counts is the target's and not
    // the link's.
    const Kind kinds[] = {
        {"mode 000", locked, ": cannot be read\n", true},
        {"folder", [](const std::string& p) { fs::create_directory(p); }, ": not a regular file\n"},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         ": not a regular file\n"},
        {"device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
         ": not a regular file\n"},
        {"missing", [](const std::string&) {}, ": no such file\n"},
        {"0 bytes", bytes(""), noProtocol},
        {"1 byte", bytes(full.substr(0, 1)), noProtocol},
        {"3 bytes", bytes(full.substr(0, 3)), noProtocol},
        {"40 bytes", bytes(full.substr(0, 40)), noProtocol},
        {"cut before the set table", bytes(CutBefore(full, "\r\nBEGIN_MULTISET")), noProtocol},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // This clears each kind left at the path: a file without permissions, an empty folder, a
        // FIFO or a link. For the link only the link goes, not /dev/zero.
        fs::remove(Path());
        kind.make(Path());
        log.clear();
        prompts.Clear();
        test::LogCapture messages;
        {
            // The optional lets the reduced rights be taken on for one kind only, and its
            // destructor runs at the end of this block, before the checks and the next file
            // operations. The administrator can read a file of mode 000, so without it that kind
            // would open normally there.
            std::optional<test::WithoutFileOverride> user;
            if (kind.asUser) {
                user.emplace();
            }
            EXPECT_FALSE(OpenRecordedTest(Path(), collection, data, hooks));
        }
        EXPECT_EQ(collection, nullptr);
        EXPECT_TRUE(data.m_dataTable.empty());
        EXPECT_EQ(arranged, 0);
        EXPECT_EQ(framesOpened, 0);
        EXPECT_EQ(log, std::vector<std::string>{kNoData});
        ASSERT_EQ(prompts.Requests().size(), 1u);
        const std::string box = prompts.Requests()[0].text;
        EXPECT_TRUE(box.starts_with(kNoData)) << box;
        EXPECT_NE(box.find(Path() + kind.why), std::string::npos) << box;
        // The reason has to reach the program's messages too, since the entry in the message log
        // carries only the fixed text.
        EXPECT_NE(messages.Text().find(Path() + kind.why), std::string::npos) << messages.Text();
        fs::remove(Path());
    }
}

TEST_F(OpenRecorded, SkippedDataIsLoggedPerFileAndListedInOneBox)
{
    ScopedPrompts scoped(prompts);
    WriteBytes(Path(), TestFileText());
    fs::create_directories(folder / "Logs");
    WriteBytes(folder / "run1Data.csv",
               "Time(ms),Force(uN)\r\n0,1\r\nnan,2\r\n,3\r\n-0,4\r\n100,x\r\n200,nan\r\n");
    // 4294967296 is 2 to the power 32, one more than an unsigned 32-bit number can hold. It is
    // reported like a time that is not a whole number, and only the row at 0 ms remains.
    WriteBytes(folder / "Logs" / "run1_TrackingPoint.csv",
               Crlf({kTrackingPointHeader, "0,1,2", "4294967296,1,1"}));
    WriteBytes(folder / "Logs" / "run1_PhaseTiming.csv",
               Crlf({kPhaseTimingHeader, "1,A,1,Compress,0"}));
    test::LogCapture messages;
    ASSERT_TRUE(OpenRecordedTest(Path(), collection, data, hooks));
    EXPECT_EQ(data.m_dataTable.size(), 3u);
    EXPECT_EQ(data.m_trackingTable.size(), 1u);
    const std::string lines =
        "run1Data.csv: 3 rows skipped (time not a whole number, first at line 3), 2 values not "
        "numbers (first at line 6)\n"
        "run1_TrackingPoint.csv: 1 row skipped (time not a whole number, line 3)\n";
    EXPECT_NE(messages.Text().find(lines), std::string::npos) << messages.Text();
    const std::vector<PromptRequest> shown = prompts.Requests();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, PromptIcon::Warning);
    EXPECT_NE(shown[0].text.find(lines), std::string::npos) << shown[0].text;
}

// A first image that cannot be decoded is named once; the camera size is the next decodable
// image's, never the size its header claims.
TEST_F(OpenRecorded, UndecodableFirstImageIsNamedAndTheNextOneSizesTheCamera)
{
    ScopedPrompts scoped(prompts);
    WriteBytes(Path(), TestFileText());
    fs::create_directories(folder / "Logs");
    fs::create_directories(folder / "Images");
    WriteBytes(folder / "run1Data.csv", "Time(ms),Force(uN)\r\n0,5\r\n");
    // An empty file with the earliest time, so it is the first image of the list and the one the
    // note must name.
    WriteBytes(folder / "Images" / "run1.00000000.jpg", "");
    // A frame header of 40000 x 40000: no picture of that size can be decoded.
    WriteJpeg(folder / "Images" / "run1.00000100.jpg", 640);
    std::string huge = test::ReadBytes(folder / "Images" / "run1.00000100.jpg");
    // FF C0 is the JPEG marker that starts a baseline frame header, where the picture's size is
    // stored.
    const std::size_t frame = huge.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    // After the two marker bytes come two bytes of length and one of precision, so the height
    // starts at offset 5 and the width at 7, each two bytes with the high one first. 0x9C40 is
    // 40000, and four bytes replace four, so the rest of the file keeps its place.
    huge.replace(frame + 5, 4, "\x9C\x40\x9C\x40");
    WriteBytes(folder / "Images" / "run1.00000100.jpg", huge);
    WriteJpeg(folder / "Images" / "run1.00000200.jpg", 2448);
    // Neither this width nor the radius below is a value the open should produce, so both must be
    // overwritten for the checks to pass.
    sizes.cameraWidth = 1;
    sizes.trackedPointRadius = 3;
    test::LogCapture messages;
    ASSERT_TRUE(OpenRecordedTest(Path(), collection, data, hooks));
    // Images that cannot be decoded stay in the list; they are passed over only when the camera
    // size is chosen.
    EXPECT_EQ(data.m_images.size(), 3u);
    EXPECT_EQ(sizes.cameraWidth, 2448);
    EXPECT_EQ(sizes.cameraHeight, 4);
    EXPECT_EQ(sizes.trackedPointRadius, 15);
    EXPECT_EQ(arrangedWidth, 2448);
    // The note names the first image and the one that supplied the size. The oversized image
    // between them is skipped without being mentioned.
    const std::string line = "Images: the first image run1.00000000.jpg cannot be read; the camera "
                             "size is taken from run1.00000200.jpg\n";
    EXPECT_NE(messages.Text().find(line), std::string::npos) << messages.Text();
    ASSERT_EQ(prompts.Requests().size(), 1u);
    EXPECT_NE(prompts.Requests()[0].text.find(line), std::string::npos);

    // None decodes: no size is stored, and the box says so.
    fs::remove(folder / "Images" / "run1.00000200.jpg");
    prompts.Clear();
    sizes = ReviewImageSizes{};
    // The width must still be 1 after the open. A size taken from the remaining damaged header
    // would show up here as 40000.
    sizes.cameraWidth = 1;
    CReviewData again;
    ASSERT_TRUE(OpenRecordedTest(Path(), collection, again, hooks));
    EXPECT_EQ(sizes.cameraWidth, 1);
    EXPECT_EQ(sizes.trackedPointRadius, 8);
    ASSERT_EQ(prompts.Requests().size(), 1u);
    EXPECT_NE(prompts.Requests()[0].text.find(
                  "Images: the first image run1.00000000.jpg cannot be read; no image can be read, "
                  "the camera size is not known\n"),
              std::string::npos)
        << prompts.Requests()[0].text;
}

// A folder of the recorded test that is in the way is named in the log and the one box: one
// that is there but is no folder or cannot be listed, or one that is missing although the run
// put files in it. A missing folder the run need not have made stays quiet.
TEST_F(OpenRecorded, FoldersInTheWayAreNamed)
{
    ScopedPrompts scoped(prompts);
    // What a run leaves: the test file, the data table, a phase-timing table and an image.
    const auto recordedRun = [this](const std::string& testFile) {
        WriteBytes(Path(), testFile);
        fs::create_directories(folder / "Logs");
        fs::create_directories(folder / "Images");
        WriteBytes(folder / "run1Data.csv", "Time(ms),Force(uN)\r\n100,5\r\n");
        WriteBytes(folder / "Logs" / "run1_PhaseTiming.csv",
               Crlf({kPhaseTimingHeader, "1,A,1,Compress,0"}));
        WriteBytes(folder / "Logs" / "run1_TrackingPoint.csv",
                   Crlf({kTrackingPointHeader, "100,1,2"}));
        WriteJpeg(folder / "Images" / "run1.00000100.jpg", 640);
    };
    // A folder cannot be overwritten by a file of the same name, so it is removed first.
    // remove_all does not mind when nothing is there.
    const auto replaceWithFile = [this](const char* name) {
        fs::remove_all(folder / name);
        WriteBytes(folder / name, "a file");
    };
    // The damage is applied after the healthy folder has been built. The test file has a default
    // so that only the case with a second camera needs to give one.
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::string note;  // "" : no box
        std::string testFile = TestFileText();
    };
    const Case cases[] = {
        {"Images missing", [this] { fs::remove_all(folder / "Images"); },
         "Images: no such folder, so no images"},
        {"a file for Images", [&] { replaceWithFile("Images"); },
         "Images: not a folder, so no images"},
        {"Images a link to itself",
         [this] {
             // The link's target is relative to the folder that holds the link, so it points at
             // itself. Something is there, but following it fails, which gives "cannot be read"
             // and not "no such folder".
             fs::remove_all(folder / "Images");
             fs::create_symlink("Images", folder / "Images");
         },
         "Images: the folder cannot be read, so no images"},
        {"Logs missing", [this] { fs::remove_all(folder / "Logs"); },
         "Logs: no such folder, so no phase timing or tracked points"},
        {"a file for Logs", [&] { replaceWithFile("Logs"); },
         "Logs: not a folder, so no phase timing or tracked points"},
        {"a file for Tracing", [&] { replaceWithFile("Tracing"); },
         "Tracing: not a folder, so no tracing layers"},
        {"a file for AuxiliaryImages", [&] { replaceWithFile("AuxiliaryImages"); },
         "AuxiliaryImages: not a folder, so no second camera's images"},
        {"AuxiliaryImages missing with a second camera", [] {},
         "AuxiliaryImages: no such folder, so no second camera's images",
         test::RecordedTestFileText(1) + "\r\nBEGIN_CAMERAS\r\n1\tDMKCamera\tUSB\r\n"
                                          "2\tLogitechWebCam\r\n"},
        {"Tracing and AuxiliaryImages missing", [] {}, ""},
        {"nothing recorded: no data table, Logs and Images missing",
         [this] {
             // With the data table and both folders gone, nothing shows that the run recorded
             // anything, so the same missing folders that are named in the cases above raise no
             // note.
             fs::remove(folder / "run1Data.csv");
             fs::remove_all(folder / "Logs");
             fs::remove_all(folder / "Images");
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have left a file or a link under one of these names. remove_all
        // deletes either, and a link without following it.
        for (const char* name : {"Images", "Logs", "Tracing", "AuxiliaryImages"}) {
            fs::remove_all(folder / name);
        }
        recordedRun(c.testFile);
        // The optional folders are created so that the case's own damage is the only thing amiss.
        // The one case about their absence leaves both out.
        if (c.name != std::string("Tracing and AuxiliaryImages missing")) {
            fs::create_directories(folder / "Tracing");
            // The case with a second camera is recognised by its different test file.
            // AuxiliaryImages is not created for it, because that missing folder is its damage.
            if (c.testFile == TestFileText()) {
                fs::create_directories(folder / "AuxiliaryImages");
            }
        }
        c.damage();
        prompts.Clear();
        test::LogCapture messages;
        CReviewData read;
        // The open succeeds in each case: a folder in the way costs its data and perhaps a note,
        // but not the review.
        ASSERT_TRUE(OpenRecordedTest(Path(), collection, read, hooks));
        if (c.note.empty()) {
            EXPECT_TRUE(prompts.Requests().empty());
            continue;
        }
        EXPECT_NE(messages.Text().find(c.note + "\n"), std::string::npos) << messages.Text();
        ASSERT_EQ(prompts.Requests().size(), 1u);
        EXPECT_NE(prompts.Requests()[0].text.find(c.note + "\n"), std::string::npos)
            << prompts.Requests()[0].text;
        // The note is also kept with the data that was read, once and not repeated for each table
        // the folder would have held.
        ASSERT_EQ(read.m_readNotes.size(), 1u);
    }
    // Folders that cannot be listed, as any user but the administrator meets them.
    recordedRun(TestFileText());
    for (const auto& [name, note] :
         {std::pair<const char*, const char*>{"Logs", "Logs: the folder cannot be read, so no "
                                                      "phase timing or tracked points\n"},
          {"Images", "Images: the folder cannot be read, so no images\n"}}) {
        SCOPED_TRACE(name);
        fs::permissions(folder / name, fs::perms::none);
        prompts.Clear();
        test::LogCapture messages;
        CReviewData read;
        {
            const test::WithoutFileOverride user;
            ASSERT_TRUE(OpenRecordedTest(Path(), collection, read, hooks));
        }
        // The rights are given back before the next pass, so that only one folder is locked at a
        // time and the temporary folder's contents can be deleted by an ordinary user.
        fs::permissions(folder / name, fs::perms::owner_all);
        EXPECT_NE(messages.Text().find(note), std::string::npos) << messages.Text();
        ASSERT_EQ(prompts.Requests().size(), 1u);
        EXPECT_NE(prompts.Requests()[0].text.find(note), std::string::npos)
            << prompts.Requests()[0].text;
    }
}

// What the recorded folder lacks against what the test's own files say it recorded is named
// in the log (one line per file) and in one box: images moved away or behind a link that leads
// elsewhere, the data table, the log tables, rows that are not as wide as their header, and an
// image of a time another image has. A test that never reached the set that records images,
// and images the run logged as not written, stay quiet; so does a healthy folder.
TEST_F(OpenRecorded, WhatTheFolderLacksIsNamedInOneBox)
{
    ScopedPrompts scoped(prompts);
    const fs::path images = folder / "Images";
    const fs::path logs = folder / "Logs";
    const fs::path elsewhere = folder / "elsewhere";
    // Two sets: the first records no images, the second one image a second.
    SetTable twoSets;
    twoSets.sets.resize(2);
    twoSets.sets[0].imageFrequency = ImageFrequency::Hz0;
    const std::string twoSetsFile = test::RecordedTestFileText(twoSets) + kOneCamera;
    const std::string twoCameras = test::RecordedTestFileText(1) +
                                   "\r\nBEGIN_CAMERAS\r\n1\tDMKCamera\tUSB\r\n"
                                   "2\tLogitechWebCam\r\n";
    // The files go but the folder stays, which leads to "holds none of the images" and not to "no
    // such folder".
    const auto removeImages = [images] {
        for (const char* name : {"run1.00000000.jpg", "run1.00001000.jpg"}) {
            fs::remove(images / name);
        }
    };
    // Each call replaces the whole log, so a case that reports failed images has only its own
    // lines in it.
    const auto runLog = [logs](const std::vector<std::string>& lines) {
        WriteBytes(logs / "run1.log", Crlf(lines));
    };
    // The two counts are the expected sizes of the image list and of the data table, and they are
    // checked for quiet cases as well.
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::string note;  // the log line and the box's line; "" : no box, no line
        std::size_t images;
        std::size_t rows;
        std::string testFile = TestFileText();
    };
    const Case cases[] = {
        {"whole", [] {}, "", 2, 2},
        {"images moved away", removeImages,
         "Images: holds none of the images the run recorded from 0 ms on, so no images", 0, 2},
        {"Images a link to another folder",
         [&] {
             // The target is an empty folder. The link itself works, so the note has to name where
             // it leads for the user to see why no images are found.
             fs::create_directories(elsewhere);
             fs::remove_all(images);
             fs::create_directory_symlink(elsewhere, images);
         },
         "Images: a link to " + elsewhere.string() +
             ", which holds none of the images the run recorded from 0 ms on, so no images",
         0, 2},
        {"Images a link to the images",
         [&] {
             // The folder is moved with its pictures and the link leads to them, so a link alone
             // is no reason for a note.
             fs::rename(images, elsewhere);
             fs::create_directory_symlink(elsewhere, images);
         },
         "", 2, 2},
        {"Images a link that leads nowhere",
         [&] {
             // The loop removes the target folder before each case, so here the link points at a
             // path that does not exist.
             fs::remove_all(images);
             fs::create_directory_symlink(elsewhere, images);
         },
         "Images: a link to " + elsewhere.string() + ", which is not there, so no images", 0, 2},
        {"data table missing", [this] { fs::remove(folder / "run1Data.csv"); },
         "run1Data.csv: no such file, so no data, although the run wrote its other tables", 2, 0},
        {"Logs holds none of its tables",
         [logs] {
             // The run's log file stays in the folder. Logs is therefore not empty, and the note
             // is about the two tables that belong with the data rows.
             fs::remove(logs / "run1_PhaseTiming.csv");
             fs::remove(logs / "run1_TrackingPoint.csv");
         },
         "Logs: holds none of the tables the run wrote with its data rows, so no phase timing "
         "or tracked points",
         2, 2},
        {"a data row with a decimal comma",
         [this] {
             WriteBytes(folder / "run1Data.csv",
                        Crlf({test::kDataTableHeader, "Data1,1-Compress,0,1,2,0,500",
                              "Data1,1-Compress,1000,3,5,4,0,496"}));
         },
         "run1Data.csv: 1 row skipped (not as many cells as the header, line 3)", 2, 1},
        {"a copy of an image beside it",
         [images] {
             // The copy has the same time, 1000 ms, under another name. It still counts as an
             // image of the list, hence three, but it is left unmatched and named.
             fs::copy_file(images / "run1.00001000.jpg", images / "run1_copy.00001000.jpg");
         },
         "Images: 1 image with another's time (left unmatched, run1_copy.00001000.jpg)",
         3, 2},
        {"images moved, the log says the first was not written",
         [&] {
             // The log excuses the image at 0 ms only. The tracking table is cut to its row at 0
             // ms below, so it no longer speaks for an image at 1000 ms that the log does not
             // mention.
             removeImages();
             runLog({WithoutLineEnd(WriteFailedLine((images / "run1.00000000.jpg").string(), 0.01,
                                                    "the image could not be written"))});
             WriteBytes(logs / "run1_TrackingPoint.csv", Crlf({kTrackingPointHeader, "0,1,2"}));
         },
         "", 0, 2},
        {"images moved, the log says each capture was not written",
         [&] {
             // The two log lines cover 0 ms and 1000 ms, the times of both removed images, so the
             // full tracking table can stay and there is still nothing to report.
             removeImages();
             runLog(
                 {WithoutLineEnd(FrameMissingLine("camera 1", 0.12, ImageNotWrittenConsequence(0))),
                  WithoutLineEnd(
                      FrameMissingLine("camera 1", 1.12, ImageNotWrittenConsequence(1000)))});
         },
         "", 0, 2},
        {"images moved, the log says only a later one was not written",
         [&] {
             // Only the image at 1000 ms is excused. The one at 0 ms is still unexplained, so the
             // note appears and counts from 0 ms.
             removeImages();
             runLog({WithoutLineEnd(
                 FrameMissingLine("camera 1", 1.12, ImageNotWrittenConsequence(1000)))});
         },
         "Images: holds none of the images the run recorded from 0 ms on, so no images", 0, 2},
        {"never reached the set that records images",
         [&] {
             // The phase table ends with the first set, which records no images, and the tracking
             // table is removed with the pictures. The same missing files are named in the next
             // case, where the second set was reached.
             removeImages();
             fs::remove(logs / "run1_TrackingPoint.csv");
         },
         "", 0, 2, twoSetsFile},
        {"reached the set that records images",
         [&] {
             // The second phase starts at 500 ms and belongs to the set that records images, so
             // images and tracked points are expected from 500 ms on. Both are gone, which gives
             // two lines in the one box.
             removeImages();
             fs::remove(logs / "run1_TrackingPoint.csv");
             WriteBytes(logs / "run1_PhaseTiming.csv",
                        Crlf({kPhaseTimingHeader, "1,Data1,1,Compress,0",
                              "2,Data1,1,Compress,500"}));
         },
         "Images: holds none of the images the run recorded from 500 ms on, so no images\n"
         "run1_TrackingPoint.csv: no such file, so no tracked points, although the run recorded "
         "images from 500 ms on",
         0, 2, twoSetsFile},
        {"the second camera's images moved away",
         [this] { fs::create_directories(folder / "AuxiliaryImages"); },
         "AuxiliaryImages: holds none of the images the run recorded from 0 ms on, so no second "
         "camera's images",
         2, 2, twoCameras},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder a short run leaves: two data rows, one phase, an image and a tracked point
        // each second, the run's log.
        for (const fs::path& path : {images, logs, elsewhere, folder / "AuxiliaryImages"}) {
            // The link and its target are cleared separately, because remove_all on a link takes
            // only the link. A target left over from an earlier case would also spoil the one
            // whose link must lead nowhere.
            fs::remove_all(path);
        }
        WriteBytes(Path(), c.testFile);
        fs::create_directories(logs);
        fs::create_directories(images);
        WriteBytes(folder / "run1Data.csv",
                   Crlf({test::kDataTableHeader, "Data1,1-Compress,0,1,2,0,500",
                         "Data1,1-Compress,1000,3,4,0,496"}));
        WriteBytes(logs / "run1_PhaseTiming.csv",
                   Crlf({kPhaseTimingHeader, "1,Data1,1,Compress,0"}));
        WriteBytes(logs / "run1_TrackingPoint.csv",
                   Crlf({kTrackingPointHeader, "0,10,20", "1000,10,22"}));
        runLog({"Test has been Successfully Completed."});
        WriteJpeg(images / "run1.00000000.jpg", 640);
        WriteJpeg(images / "run1.00001000.jpg", 640);
        c.damage();
        prompts.Clear();
        test::LogCapture messages;
        CReviewData read;
        ASSERT_TRUE(OpenRecordedTest(Path(), collection, read, hooks));
        EXPECT_EQ(read.m_images.size(), c.images);
        EXPECT_EQ(read.m_dataTable.size(), c.rows);
        if (c.note.empty()) {
            // The whole captured text is compared, here and for the noted cases below, so an extra
            // line about anything else fails the test too.
            EXPECT_EQ(messages.Text(), "");
            // The streamed text is evaluated only when the check fails, and then there is at least
            // one request, so the index is not reached on an empty list.
            EXPECT_TRUE(prompts.Requests().empty()) << prompts.Requests()[0].text;
            continue;
        }
        EXPECT_EQ(messages.Text(), c.note + "\n");
        ASSERT_EQ(prompts.Requests().size(), 1u);
        EXPECT_NE(prompts.Requests()[0].text.find(c.note + "\n"), std::string::npos)
            << prompts.Requests()[0].text;
    }
}

// The test file of a recorded run is the run's own: when it cannot be read as a test file and
// is read as a template instead (the installation's hardware with its protocol), or ends inside
// a line, the review opens and its one box says so. A test that never ran stays quiet.
TEST_F(OpenRecorded, DamagedTestFileOfARecordedRunIsNamed)
{
    ScopedPrompts scoped(prompts);
    // A damaged test file is read as a template with the installation's hardware, so without this
    // file there would be nothing to open it with.
    WriteBytes(hooks.hardwareIniPath, kHardwareText);
    fs::create_directories(folder / "Logs");
    fs::create_directories(folder / "Images");
    WriteJpeg(folder / "Images" / "run1.00000000.jpg", 640);
    const std::string full = TestFileText();
    std::string replaced = full;
    replaced.replace(replaced.find("BEGIN_CONTROLS"), 14, "BEGIN_NOTHING");
    struct Case {
        const char* name;
        std::string test;
        bool recorded;
        std::string note;  // "" : no box
    };
    // Dropping four characters removes "SB" and the line end from "USB", so the last line stops
    // after "U". The same replaced keyword is tried with and without recorded tables, and only the
    // first is worth a box.
    const Case cases[] = {
        {"a block keyword replaced", replaced, true,
         "run1.tst: line 10: not a block keyword: \"BEGIN_NOTHING\"; read as a template, with "
         "the installation's hardware\n"},
        {"a block keyword replaced, never run", replaced, false, ""},
        {"cut inside its last line", full.substr(0, full.size() - 4), true,
         "run1.tst: the file ends inside a line, so its last values may be cut\n"},
        {"whole", full, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Path(), c.test);
        // The case that never ran follows one that did, and tables left over from it would make it
        // look recorded. The image is not removed, so a picture alone does not count as a sign of
        // a run.
        fs::remove(folder / "run1Data.csv");
        fs::remove(folder / "Logs" / "run1_PhaseTiming.csv");
        fs::remove(folder / "Logs" / "run1_TrackingPoint.csv");
        if (c.recorded) {
            WriteBytes(folder / "run1Data.csv", "Time(ms),Force(uN)\r\n0,5\r\n");
            WriteBytes(folder / "Logs" / "run1_PhaseTiming.csv",
                       Crlf({kPhaseTimingHeader, "1,A,1,Compress,0"}));
            WriteBytes(folder / "Logs" / "run1_TrackingPoint.csv",
                       Crlf({kTrackingPointHeader, "0,1,2"}));
        }
        prompts.Clear();
        test::LogCapture messages;
        CReviewData read;
        ASSERT_TRUE(OpenRecordedTest(Path(), collection, read, hooks));
        ASSERT_NE(collection, nullptr);
        // The single set shows that the protocol came through, even when the file was read as a
        // template or was cut in its camera block.
        EXPECT_EQ(collection->setTable.GetSetCount(), 1);
        if (c.note.empty()) {
            EXPECT_TRUE(prompts.Requests().empty()) << prompts.Requests()[0].text;
            continue;
        }
        EXPECT_NE(messages.Text().find(c.note), std::string::npos) << messages.Text();
        ASSERT_EQ(prompts.Requests().size(), 1u);
        EXPECT_NE(prompts.Requests()[0].text.find(c.note), std::string::npos)
            << prompts.Requests()[0].text;
    }
}

TEST_F(OpenRecorded, TestFileGoneBeforeTheEndIsNoOpen)
{
    WriteBytes(Path(), TestFileText());
    // This replaces the fixture's hook and deletes the test file in the middle of the open, when
    // the first checks have already passed.
    hooks.arrangeViews = [this] { fs::remove(Path()); };
    EXPECT_FALSE(OpenRecordedTest(Path(), collection, data, hooks));
    // The collection had been built before the file went and is not taken back. A caller must go
    // by the returned value and not by whether the pointer is null.
    EXPECT_NE(collection, nullptr);
}

}  // namespace
}  // namespace qm
