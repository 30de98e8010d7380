/*
 * Checks that DataFile writes hardware and template files byte for byte, and that its readers take
 * such files back, skip what they may skip and refuse the rest. A hardware or test file is read in
 * two steps on one stream: ReadHeader stops at a keyword and leaves it in the token, and the block
 * reader goes on from that token. Templates go straight to their block reader. Most tests work on
 * string streams, and the disk tests add opening, closing and replacing real files. LogCapture
 * holds the message log, which is compared as exact text in most places. The static
 * HardwareIdentity is shared by all tests, so the fixture sets it before and resets it after each
 * one.
 */
#include "protocol/DataFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "devices/ControllerRecords.h"
#include "platform/TextFile.h"
#include "protocol/Collection.h"
#include "protocol/ObjectFactories.h"
#include "tests/platform/TempDir.h"
#include "tests/protocol/ProtocolFakes.h"
#include "tests/sim/LogCapture.h"

namespace qm {
namespace {

using test::FakeCollection;
using test::LogCapture;

// What the controls block looks like for the collection that FillCrimble builds: the beam and zoom
// come from there, the other lines are defaults. Tabs and spaces are mixed as the writer mixes
// them, and the comparison is exact.
const std::string kType17Controls =
    "Beam\tRectangular 10 1 0.1 200000\r\n"
    "Zoom\t1.75\r\n"
    "HoldPhaseControl\t0 50 1\r\n"
    "TemperatureWarnings\t1\t1\r\n"
    "TrackingControl\t5 21 3 30\r\n"
    "CamerasUsed 1\r\n";
// The set table's column names for type 17. The tab after the last name is part of the format.
const std::string kType17SetHeader =
    "Name\tAxis\tZMode\tZFunction\tZUnits\tZMagnitude\tZPreloadType\tZPreloadMag\t"
    "StretchDurationSec\tRecoveryDurationSec\tHoldTimeSec\tRestTimeSec\tNumReps\tDataFreqHz\t"
    "ImageFreqHz\tTolerance\tTolCorOver\t\r\n";
// The row a default-constructed SetParameters gives, with 17 fields in the order of the header
// above: stretch and recovery last 10 seconds each, there is one repetition, and the tolerance is
// 5.
const std::string kType17DefaultRow =
    "Data1\t1\tDisp\tRamp\t%\t0\tNone\t0\t10\t10\t0\t0\t1\t1\t1\t5\t0\t\r\n";

using test::CrlfBytes;

// Gives each test a DataFile and a known product identity, so that a test run before it cannot
// change the expected bytes.
class DataFileTest : public test::ProtocolTest {
protected:
    void SetUp() override
    {
        HardwareIdentity::productType = 0;
        HardwareIdentity::model = 0;
        HardwareIdentity::variant = 0;
    }
    void TearDown() override { HardwareIdentity::Reset(); }

    // A compression collection with one default set, a beam and a zoom.
    static void FillCrimble(Collection& c)
    {
        // The beam goes in through the controls reader, just as the values after a Beam keyword in
        // a file would.
        std::istringstream keys("Rectangular 10 1 0.1 200000\n");
        std::string token;
        c.controls.Read(keys, "Beam", token);
        c.controls.SetZoomFactor(1.75);
        c.setTable.InsertSet(0, SetParameters());
    }

    DataFile file;
};

// With no devices, cameras or optics the writer leaves those blocks out and the file ends at
// BEGIN_BLOCK. The stream and path overloads must give the same bytes.
TEST_F(DataFileTest, EmptyHardwareFile)
{
    FakeCollection c(17);
    const std::string expected =
        "BEGIN_FILE\r\n\tVersion 1.0\r\n\tCollection TessivaneCrimble\r\n\r\nBEGIN_BLOCK\r\n";
    // The writers end lines with a plain newline; the stream that CrlfBytes supplies turns it into
    // the CR LF expected here.
    EXPECT_EQ(CrlfBytes([&](std::ostream& out) { file.WriteHardwareFile(out, c); }), expected);

    test::TempDir dir;
    const std::string path = (dir / "Hardware.ini").string();
    EXPECT_EQ(file.WriteHardwareFile(path, c), 1);
    EXPECT_EQ(test::ReadBytes(path), expected);
}

TEST_F(DataFileTest, HardwareFileWithDevicesAndOptics)
{
    FakeCollection c(16);
    // Device 2 is added before device 1, yet the expected file lists 1 first, so the order is by
    // id and not by insertion. The line text follows the name after a tab, and a device without
    // one ends at its name.
    test::AddFakeDevice(c, 2, 40).line = "COM4";
    test::AddFakeDevice(c, 1, 37);
    c.opticsType = 2;
    test::FakeCamera& camera = test::AddFakeCamera(c, 1);
    // The camera writes its own line. Taking it from the camera keeps this test to the placing of
    // the line within the file.
    const std::string cameraLine = CrlfBytes([&](std::ostream& out) { camera.Write(out); });
    EXPECT_EQ(cameraLine.rfind("1\tVirtualCamera", 0), 0u);
    EXPECT_EQ(CrlfBytes([&](std::ostream& out) { file.WriteHardwareFile(out, c); }),
              "BEGIN_FILE\r\n\tVersion 1.0\r\n\tCollection TessivaneBiaxial\r\n\r\nBEGIN_BLOCK\r\n"
              "\r\nBEGIN_DEVICES\r\n1\tFake37\r\n2\tFake40\tCOM4\r\n"
              "\r\nBEGIN_CAMERAS\r\n" + cameraLine + "\r\nBEGIN_OPTICS\r\n1\tMicrospin\r\n");
}

// Empty tables and charts get no block at all, while the hardware options block is written even
// when it holds only a blank line. Type 17 looks for no controller here, hence the empty log.
TEST_F(DataFileTest, Type17Template)
{
    FakeCollection c(17);
    FillCrimble(c);
    LogCapture log;
    EXPECT_EQ(CrlfBytes([&](std::ostream& out) { file.WriteTemplateFile(out, c); }),
              "\r\nBEGIN_HARDWAREOPTS\r\n\r\n\r\nBEGIN_CONTROLS\r\n" + kType17Controls +
                  "\r\nBEGIN_MULTISET\r\n" + kType17SetHeader + kType17DefaultRow);
    EXPECT_EQ(log.Text(), "");
}

// Unlike type 17, a type 16 template opens with a header line of four numbers, all zero here
// because there is no controller to count axes on.
TEST_F(DataFileTest, Type16Template)
{
    FakeCollection c(16);
    c.setTable.InsertSet(0, SetParameters());
    LogCapture log;
    const std::string bytes = CrlfBytes([&](std::ostream& out) { file.WriteTemplateFile(out, c); });
    EXPECT_EQ(bytes.rfind("\r\nBEGIN_HEADER\t0 0 0 0\r\n\r\nBEGIN_HARDWAREOPTS\r\n\r\n\r\n"
                          "BEGIN_CONTROLS\r\n",
                          0),
              0u)
        << bytes;
    EXPECT_NE(bytes.find("\r\nBEGIN_MULTISET\r\nName\tXMode\t"), std::string::npos);
    // Writing the table has also filled in its column list, which a fresh type 16 table takes from
    // its type.
    EXPECT_EQ(c.setTable.columns.size(), 21u);
    // The axis count and the hardware options each look for the controller.
    EXPECT_EQ(log.Text(),
              "device type TessivaneController not found\n"
              "device type TessivaneController not found\n");
}

// The two written files are compared with each other and not with the input, because the input has
// plain newlines and spacing of its own. The first write puts it into the writer's form, and a
// second pass must then change nothing.
TEST_F(DataFileTest, TemplateWithChartsAndTablesReadsBackToTheSameBytes)
{
    const std::string text =
        "BEGIN_CHARTS\n"
        "1 Force_mN FAuto 0 1 Time_S FAuto 0 1 Series 1 X (1,2,3) 2\n"
        "BEGIN_HARDWAREOPTS\n"
        "BEGIN_CONTROLS\nBeam Rectangular 10 1 0.1 200000\nZoom 1.75\n"
        "BEGIN_MULTICYCLE\nXStrainPercent\tNumCycles\n10\t2\n"
        "BEGIN_MULTISET\n" +
        kType17SetHeader + kType17DefaultRow + "BEGIN_ROUND\nPhi\tTheta\n1\t2\n";
    FakeCollection c(17);
    std::istringstream in(text);
    std::string token;
    LogCapture log;
    // Later checks mean nothing after a failed read, so the test stops here and shows the log,
    // which names the value that failed.
    ASSERT_TRUE(file.ReadTemplateBlocks(in, token, c)) << log.Text();
    EXPECT_EQ(c.charts.size(), 1u);
    EXPECT_EQ(c.multiCycleTable.GetCount(), 1);
    EXPECT_EQ(c.setTable.GetSetCount(), 1);
    EXPECT_EQ(c.roundTable.GetCount(), 1);
    const std::string first = CrlfBytes([&](std::ostream& out) { file.WriteTemplateFile(out, c); });

    FakeCollection again(17);
    std::istringstream in2(first);
    // The token carries the word a reader starts from. Clearing it keeps the last word of the
    // first read out of the second.
    token.clear();
    ASSERT_TRUE(file.ReadTemplateBlocks(in2, token, again));
    EXPECT_EQ(CrlfBytes([&](std::ostream& out) { file.WriteTemplateFile(out, again); }), first);
}

// --- Dispatchers ---

enum class Form { Hardware, Template, TestFile };

// One row of the dispatcher table: the reader to use, its input, and the result, log and
// collection expected afterwards. The contents may say "zoom=Z" for the code of factor 1.75, which
// Case fills in.
struct DispatchCase {
    const char* name;
    Form form;
    const char* text;
    bool ok;
    const char* log;       // the whole message-log text
    const char* contents;  // Summary() afterwards
};

// Boils a collection down to one comparable line. A zoom of -1 means that no controls block set
// it, which shows whether a block was read or skipped.
std::string Summary(const Collection& c)
{
    return "sets=" + std::to_string(c.setTable.GetSetCount()) +
           " charts=" + std::to_string(c.charts.size()) +
           " cycles=" + std::to_string(c.multiCycleTable.GetCount()) +
           " zoom=" + std::to_string(c.controls.zoomCode);
}

// The log text a reader leaves when it meets a statement it refuses.
constexpr const char* kUnknown = "Unknown BEGIN_ statement in datafile\n...Exiting\n\n";
constexpr const char* kSet = "BEGIN_MULTISET\nName\tAxis\nData1\t1\n";
constexpr const char* kZoom = "BEGIN_CONTROLS\nZoom 1.75\n";
// The code is computed with the same SetZoomFactor the reader's result depends on, so the table
// need not repeat a number that would go stale if the zoom codes changed.
const std::string kZoomCode = "zoom=" + std::to_string([] {
                                  ControlParameters p;
                                  p.SetZoomFactor(1.75);
                                  return p.zoomCode;
                              }());

// The device maker is a member so that the Quellometer entries in the table can be built for the
// whole length of a test.
class Dispatchers : public DataFileTest, public ::testing::WithParamInterface<DispatchCase> {
    // The product-layer controller's row, faked.
    ScopedDeviceMaker m_quellometer{69, [] { return std::make_unique<test::FakeDevice>(69); }};
};

// Runs one row against a type 17 collection. The test-file form skips ReadHeader, so a BEGIN_FILE
// in its text has to be passed over by the block reader itself on the way to BEGIN_BLOCK.
TEST_P(Dispatchers, Case)
{
    const DispatchCase& c = GetParam();
    FakeCollection collection(17);
    std::istringstream in(c.text);
    std::string token;
    LogCapture log;
    bool ok = false;
    switch (c.form) {
        case Form::Hardware: {
            int type = -1;
            double version = 0;
            // A failed header stops here and the blocks are not tried, as in any caller that
            // chains the two.
            ok = file.ReadHeader(in, token, type, version) &&
                 file.ReadHardwareBlocks(in, token, collection);
            break;
        }
        case Form::Template: ok = file.ReadTemplateBlocks(in, token, collection); break;
        case Form::TestFile: ok = file.ReadTestFileBlocks(in, token, collection); break;
    }
    EXPECT_EQ(ok, c.ok);
    // The whole log is compared, so an extra message fails the case as surely as a missing one.
    EXPECT_EQ(log.Text(), c.log);
    std::string contents = c.contents;
    const auto zoom = contents.find("zoom=Z");
    if (zoom != std::string::npos) {
        // Six is the length of "zoom=Z"; the replacement brings its own "zoom=" along.
        contents.replace(zoom, 6, kZoomCode);
    }
    EXPECT_EQ(Summary(collection), contents);
}

// A type 17 header in plain newlines, to which the disk tests append blocks that may end their
// lines differently.
const std::string kHeader = "BEGIN_FILE\nVersion 1.0\nCollection TessivaneCrimble\n";

// The hardware form passes over unknown and protocol blocks. The template form passes over
// unknown, device and optics blocks, but fails silently if no protocol block turns up. The
// test-file form is strict: it needs a BEGIN_BLOCK, stops at a second one and refuses unknown
// keywords. A template header may be short, since the keyword that cuts it off is kept, but a
// fifth number, as in "0 1 2 0 5", is left where a keyword is due and is refused.
const DispatchCase kDispatchCases[] = {
    {"HardwareWithoutBlock", Form::Hardware,
     "BEGIN_FILE Version 1.0 Collection TessivaneCrimble\nBEGIN_DEVICES\n1\tQuellometer\n", true,
     "", "sets=0 charts=0 cycles=0 zoom=-1"},
    {"HardwareSkipsUnknownAndProtocolBlocks", Form::Hardware,
     "BEGIN_FILE Collection TessivaneCrimble BEGIN_BLOCK BEGIN_X 1 2 BEGIN_CONTROLS Zoom 1.75 "
     "BEGIN_OPTICS 1 Zoom45",
     true, "", "sets=0 charts=0 cycles=0 zoom=-1"},
    {"HardwareEmpty", Form::Hardware, "BEGIN_FILE", true, "", "sets=0 charts=0 cycles=0 zoom=-1"},
    {"TemplateIgnoresDevices", Form::Template,
     "BEGIN_DEVICES\n1\tQuellometer\nBEGIN_CONTROLS\nZoom 1.75\n", true, "",
     "sets=0 charts=0 cycles=0 zoom=Z"},
    {"TemplateSkipsLeadingWords", Form::Template, "junk words BEGIN_CONTROLS Zoom 1.75", true, "",
     "sets=0 charts=0 cycles=0 zoom=Z"},
    {"TemplateSkipsUnknownKeyword", Form::Template,
     "BEGIN_X a b c BEGIN_MULTISET Name Axis\nData1 1\n", true, "",
     "sets=1 charts=0 cycles=0 zoom=-1"},
    {"TemplateHeader", Form::Template, "BEGIN_HEADER\t0 1 2 0\nBEGIN_CONTROLS Zoom 1.75", true, "",
     "sets=0 charts=0 cycles=0 zoom=Z"},
    {"TemplateShortHeaderKeepsTheKeyword", Form::Template,
     "BEGIN_HEADER 0 1\nBEGIN_CONTROLS Zoom 1.75", true, "", "sets=0 charts=0 cycles=0 zoom=Z"},
    {"TemplateLongHeaderFails", Form::Template,
     "BEGIN_HEADER 0 1 2 0 5\nBEGIN_CONTROLS Zoom 1.75", false, kUnknown,
     "sets=0 charts=0 cycles=0 zoom=-1"},
    {"TemplateOfATestFile", Form::Template,
     "BEGIN_FILE Version 1.0 Collection TessivaneCrimble BEGIN_BLOCK BEGIN_DEVICES 1 Quellometer "
     "BEGIN_OPTICS 1 Zoom45 BEGIN_CONTROLS Zoom 1.75 BEGIN_MULTISET Name Axis\nData1 1\n",
     true, "", "sets=1 charts=0 cycles=0 zoom=Z"},
    // A file without a single protocol block holds no protocol.
    {"TemplateEmpty", Form::Template, "", false, "", "sets=0 charts=0 cycles=0 zoom=-1"},
    {"TemplateOfWordsOnly", Form::Template, "junk words\n", false, "",
     "sets=0 charts=0 cycles=0 zoom=-1"},
    {"TemplateOfAHeaderAlone", Form::Template, "BEGIN_FILE Collection TessivaneCrimble\n", false,
     "", "sets=0 charts=0 cycles=0 zoom=-1"},
    {"TemplateOfUnknownBlocksAlone", Form::Template, "BEGIN_X a b\nBEGIN_DEVICES 1 Quellometer\n",
     false, "", "sets=0 charts=0 cycles=0 zoom=-1"},
    {"TestFileStopsAtSecondBlock", Form::TestFile,
     "BEGIN_BLOCK BEGIN_CONTROLS Zoom 1.75 BEGIN_BLOCK BEGIN_MULTISET Name Axis\nData1 1\n", true,
     "", "sets=0 charts=0 cycles=0 zoom=Z"},
    {"TestFileRefusesHeader", Form::TestFile, "BEGIN_BLOCK BEGIN_HEADER 0 0 0 0", false, kUnknown,
     "sets=0 charts=0 cycles=0 zoom=-1"},
    {"TestFileRefusesUnknownKeyword", Form::TestFile, "BEGIN_BLOCK BEGIN_X BEGIN_CONTROLS", false,
     kUnknown, "sets=0 charts=0 cycles=0 zoom=-1"},
    {"TestFileWithoutBlockFails", Form::TestFile, "BEGIN_CONTROLS Zoom 1.75", false, "",
     "sets=0 charts=0 cycles=0 zoom=-1"},
    {"TestFileReadsEveryBlock", Form::TestFile,
     "BEGIN_FILE BEGIN_BLOCK words BEGIN_DEVICES 1 Quellometer\nBEGIN_CHARTS 3 Force_mN Auto "
     "Time_S Auto Series 1 X (1,2,3) 2 BEGIN_MULTICYCLE NumCycles\n2\n"
     "BEGIN_PRECONDITIONING NumCycles\n1\nBEGIN_PRELOAD NumCycles\n1\nBEGIN_ROUND Phi\n1\n"
     "BEGIN_HARDWAREOPTS BEGIN_CONTROLS Zoom 1.75 BEGIN_MULTISET Name Axis\nData1 1\n",
     true, "", "sets=1 charts=1 cycles=1 zoom=Z"},
    {"BadValueFailsTheRead", Form::Template, "BEGIN_CONTROLS CamerasUsed x BEGIN_MULTISET", false,
     "Unreadable value in data file (BEGIN_CONTROLS, after CamerasUsed)\n...Exiting\n\n",
     "sets=0 charts=0 cycles=0 zoom=-1"},
};

// The row's name becomes the test's name, so it must be unique in the table and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(DataFile, Dispatchers, ::testing::ValuesIn(kDispatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataFileTest, Header)
{
    struct Case {
        const char* text;
        bool ok;
        int type;
        double version;
        const char* token;
    };
    // Words before BEGIN_FILE and unknown words after it are skipped, and Collection and Version
    // may come in either order. A missing version leaves the caller's -1. A keyword in the place
    // of the collection name is not eaten: it ends the header and comes back in the token. The
    // name Tissue gives type 0, which differs from the -1 of an unrecognised name. Without
    // BEGIN_FILE the read fails.
    const Case cases[] = {
        {"BEGIN_FILE\n\tVersion 1.0\n\tCollection TessivaneBiaxial\n\nBEGIN_BLOCK\n", true, 16,
         1.0, "BEGIN_BLOCK"},
        {"BEGIN_FILE Collection TessivaneCrimble Version 2.5 BEGIN_BLOCK", true, 17, 2.5,
         "BEGIN_BLOCK"},
        {"x y BEGIN_FILE Collection TessivaneCrimble other words 7 BEGIN_DEVICES", true, 17, -1,
         "BEGIN_DEVICES"},
        {"BEGIN_FILE Collection Tessivane BEGIN_BLOCK", true, -1, -1, "BEGIN_BLOCK"},
        {"BEGIN_FILE Collection BEGIN_BLOCK", true, -1, -1, "BEGIN_BLOCK"},
        {"BEGIN_FILE Collection Tissue", true, 0, -1, ""},
        {"Collection TessivaneCrimble", false, -1, -1, ""},
        {"", false, -1, -1, ""},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        std::string token;
        // Starting both outputs at -1 makes it visible when the reader leaves them alone.
        int type = -1;
        double version = -1;
        EXPECT_EQ(file.ReadHeader(in, token, type, version), c.ok) << c.text;
        EXPECT_EQ(type, c.type) << c.text;
        EXPECT_EQ(version, c.version) << c.text;
        // After a failure the token has no agreed value, so it is compared only on success.
        if (c.ok) {
            EXPECT_EQ(token, c.token) << c.text;
        }
    }
}

// --- Files on disk ---

class DataFileOnDisk : public DataFileTest {
protected:
    // Writes the bytes unchanged, in binary mode, and returns the path. The stream is a temporary
    // that closes at the end of its statement, so the file is complete on return.
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    test::TempDir dir;
};

// Walks through the life of an input: a missing file gives two messages, a second open is refused
// while the first is still open, and after Close the same path opens again.
TEST_F(DataFileOnDisk, OpenInput)
{
    LogCapture log;
    EXPECT_EQ(file.OpenInput((dir / "missing.tst").string()), 0);
    EXPECT_EQ(log.Take(), "Cannot read " + (dir / "missing.tst").string() +
                              ": no such file\nCannot open input file.\n");
    const std::string path = Write("a.tmt", "BEGIN_CONTROLS Zoom 1.75\r\n");
    EXPECT_EQ(file.OpenInput(path), 1);
    EXPECT_EQ(file.OpenInput(path), 0);  // one input at a time
    EXPECT_EQ(log.Take(), "Cannot open input file.\n");
    EXPECT_EQ(file.Close(), 1);
    EXPECT_FALSE(file.IsInputOpen());
    EXPECT_EQ(file.OpenInput(path), 1);
    FakeCollection c(17);
    std::string token;
    // The overloads without a stream read from the file that OpenInput opened.
    EXPECT_TRUE(file.ReadTemplateBlocks(token, c));
    EXPECT_NE(c.controls.zoomCode, -1);
    file.Close();
}

// Each file breaks at one value, and the message must name the block and the keyword before that
// value. What has to stay unchanged is the file on disk, both its bytes and its time stamp.
TEST_F(DataFileOnDisk, MalformedFilesFailAndChangeNothing)
{
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    // A single word of 3000 characters, which the reader must turn down as unreadable instead of
    // taking it in part.
    const std::string longLine = "OutputColumns " + std::string(3000, 'X') + "\r\n";
    const Case cases[] = {
        {"version.tst", "BEGIN_FILE\r\n\tVersion abc\r\n\tCollection TessivaneCrimble\r\n",
         "Unreadable value in data file (BEGIN_FILE, after Version)\n...Exiting\n\n"},
        {"cameras.tst",
         kHeader + "\r\nBEGIN_BLOCK\r\n\r\nBEGIN_CONTROLS\r\nCamerasUsed x\r\n",
         "Unreadable value in data file (BEGIN_CONTROLS, after CamerasUsed)\n...Exiting\n\n"},
        {"warnings.tst",
         kHeader + "\r\nBEGIN_BLOCK\r\n\r\nBEGIN_CONTROLS\r\nTemperatureWarnings 1 abc\r\n",
         "Unreadable value in data file (BEGIN_CONTROLS, after TemperatureWarnings)\n...Exiting\n\n"},
        {"columns.tst", kHeader + "\r\nBEGIN_BLOCK\r\n\r\nBEGIN_CONTROLS\r\n" + longLine,
         "Unreadable value in data file (BEGIN_CONTROLS, after OutputColumns)\n...Exiting\n\n"},
    };
    // CR LF in the block line and plain newlines elsewhere: the readers take both in one file.
    const std::string good = Write("good.tst", kHeader + "BEGIN_BLOCK\r\n" + kZoom);
    for (const Case& c : cases) {
        const std::string path = Write(c.name, c.text);
        // Taken before the read, so that even a rewrite with the same bytes would show.
        const auto stamp = std::filesystem::last_write_time(path);
        LogCapture log;
        ASSERT_EQ(file.OpenInput(path), 1);
        std::string token;
        int type = -1;
        double version = 0;
        // Each file gets its own collection, so values read before the failure cannot reach the
        // next case.
        FakeCollection collection(17);
        const bool ok = file.ReadHeader(token, type, version) &&
                        file.ReadTestFileBlocks(token, collection);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(log.Text(), c.message) << c.name;
        // The input is closed and cleared before the same DataFile opens another file, which it
        // would refuse with one still open.
        file.Close();
        file.ClearInput();
        EXPECT_EQ(test::ReadBytes(path), c.text) << c.name;
        EXPECT_EQ(std::filesystem::last_write_time(path), stamp) << c.name;

        // The same reader takes the next file.
        ASSERT_EQ(file.OpenInput(good), 1) << c.name;
        token.clear();
        FakeCollection next(17);
        EXPECT_TRUE(file.ReadHeader(token, type, version));
        EXPECT_TRUE(file.ReadTestFileBlocks(token, next));
        // Only the controls block sets the zoom, so a value other than -1 proves that the good
        // file was read through to its block.
        EXPECT_NE(next.controls.zoomCode, -1);
        file.Close();
        file.ClearInput();
    }
}

// A write that fails before its commit must leave the earlier file whole, so a failed save does
// not cost the user the last good data.
TEST_F(DataFileOnDisk, FailedRewriteKeepsTheOldFile)
{
    const std::string path = Write("run1.tst", "old bytes\r\n");
    FakeCollection c(17);
    FillCrimble(c);
    // The hook runs before the new bytes take the place of the old ones; returning false makes the
    // write fail at that point.
    file.beforeCommit = [] { return false; };
    LogCapture log;
    EXPECT_EQ(file.WriteTestFile(path, c), 0);
    EXPECT_EQ(log.Take(), "Cannot write data file " + path + "\n");
    EXPECT_EQ(test::ReadBytes(path), "old bytes\r\n");
    // A single entry in the folder shows that the failed write left no temporary file behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);

    // A folder that does not exist cannot be written either.
    EXPECT_EQ(file.WriteTemplateFile((dir / "no" / "t.tmt").string(), c), 0);
    file.beforeCommit = nullptr;
    // With the hook gone the same call replaces the old bytes, so the earlier failure did not
    // leave the DataFile unusable.
    EXPECT_EQ(file.WriteTestFile(path, c), 1);
    EXPECT_EQ(test::ReadBytes(path).rfind("BEGIN_FILE\r\n", 0), 0u);
}

// CreateCollection returns 1 even for a type it cannot make, so a caller has to test the pointer
// and not the result.
TEST_F(DataFileTest, CreateCollectionAndGraph)
{
    std::unique_ptr<Collection> c;
    for (int type : {16, 17}) {
        EXPECT_EQ(file.CreateCollection(c, type), 1);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->collectionType, type);
    }
    // The pointer still holds the type 17 collection when this loop begins, so the first pass also
    // shows that an unknown type empties it.
    for (int type : {0, 5, 15, 18, -1}) {
        EXPECT_EQ(file.CreateCollection(c, type), 1);
        EXPECT_EQ(c, nullptr) << type;
    }
    {
        // A type without a maker acts like an unknown type. The scope puts the usual maker back
        // for what follows.
        ScopedCollectionMaker none(17, nullptr);
        file.CreateCollection(c, 17);
        EXPECT_EQ(c, nullptr);
    }
    FakeCollection fc(17);
    EXPECT_EQ(file.CreateGraph(4, fc), 1);
    // The changed title marks the first chart: a second CreateGraph with the same id reports
    // success but must keep that chart.
    fc.charts.at(4)->title = "kept";
    EXPECT_EQ(file.CreateGraph(4, fc), 1);
    EXPECT_EQ(fc.charts.at(4)->title, "kept");
    EXPECT_EQ(fc.charts.at(4)->id, 4);
}

}  // namespace
}  // namespace qm
