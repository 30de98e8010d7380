// A small recorded folder as the program leaves it (tables, a layer and a mesh), read by the
// review readers whole, with other line ends, with special files in place of each file, and
// with damaged cells and words.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/UiPrompts.h"
#include "review/tracing/LayerData.h"
#include "review/recorded/ReviewData.h"
#include "review/tracing/TracingMesh.h"
#include "tests/platform/ReaderFixtures.h"
#include "tests/platform/TempDir.h"
#include "tests/review/recorded/RecordedTables.h"
#include "tests/sim/LogCapture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::Crlf;
using test::kDataTableHeader;
using test::kPhaseTimingHeader;
using test::kTrackingPointHeader;
using test::ReadBytes;
using test::ReturnsWithinASecond;
using test::WriteBytes;

std::string CrOnly(std::string text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out += text[i] == '\n' ? '\r' : text[i];
    }
    return out;
}

// What a reader took from its file, as text, so that two readings compare whole.
using Summary = std::function<std::string(const std::string& folder)>;

std::string Describe(const CReviewData& data)
{
    std::ostringstream out;
    for (const auto& [time, r] : data.m_dataTable) {
        out << "row " << time << ' ' << r.force << ' ' << r.tipDisplacement << ' ' << r.xForce
            << ' ' << r.xTipDisplacement << ';';
    }
    for (const PhaseRecord& p : data.m_phases) {
        out << "phase " << p.set << ' ' << p.cycle << ' ' << p.phase << ' ' << p.start << ' '
            << p.end << ';';
    }
    for (const auto& [time, p] : data.m_trackingTable) {
        out << "point " << time << ' ' << p.x << ' ' << p.y << ';';
    }
    return out.str();
}

// The test folder of "Bench001": the three tables, the layer and the mesh of its first image.
class RecordedFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "Logs");
        fs::create_directories(dir / "Tracing");
        fs::create_directories(dir / "Tracking");
        WriteBytes(DataPath(),
                   Crlf({kDataTableHeader, "Load,1-Compress,0,1.5,2,0,500",
                         "Load,1-Compress,100,3.25,4,0,496", "Load,1-Hold,200,-7e-05,6,0,494"}));
        WriteBytes(PhasePath(), Crlf({kPhaseTimingHeader, "1,Load,1,Compress,0",
                                      "1,Load,1,Hold,2000", "1,Load,1,Recover,4000"}));
        WriteBytes(TrackingPath(), Crlf({kTrackingPointHeader, "0,10.5,20", "100,11,21.25"}));
        CLayerData layer;
        layer.AppendPoint({10.5, 20.25}, -1);
        layer.AppendPoint({30, 40}, 2);
        layer.AppendPoint({50.125, 60}, -1);
        layer.Lines().push_back(LayerLine{1, 2, 3, 4});
        layer.Shapes()[0] = 12.5;
        ASSERT_EQ(layer.Write(LayerPath(), "Bench001.00000100.jpg"), 1);
        // The mesh tool writes no line ends of its own choosing; the layout is its own.
        WriteBytes(MeshPath(),
                   Crlf({"Object data", "Node List", "3 x y type id", "10 20 2 1 #", "30 20 2 2 #",
                         "20 40 1 3 1 0.5 #", "Polygon list of mesh", "1 id ... nodes",
                         "1 k k k 0 k k k k k k 0 k k k 3 k k k 1 2 3 k"}));
    }

    std::string Folder() const { return dir.Path().string(); }
    std::string DataPath() const { return (dir / "Bench001Data.csv").string(); }
    std::string PhasePath() const { return (dir / "Logs" / "Bench001_PhaseTiming.csv").string(); }
    std::string TrackingPath() const
    {
        return (dir / "Logs" / "Bench001_TrackingPoint.csv").string();
    }
    std::string LayerPath() const { return (dir / "Tracing" / "Bench001.00000100.lay").string(); }
    std::string MeshPath() const { return (dir / "Tracking" / "Bench001.00000100.O").string(); }

    struct Reader {
        const char* name;
        std::string path;
        Summary read;
    };
    // The five review files, each with what its reader takes from it ("" when it did not open).
    std::vector<Reader> Readers() const
    {
        const auto table = [](int (CReviewData::*read)(const std::string&)) {
            return [read](const std::string& folder) {
                CReviewData data;
                data.SetTest("Bench001", nullptr);
                return (data.*read)(folder) == 1 ? "read;" + Describe(data) : std::string();
            };
        };
        const std::string layerPath = LayerPath();
        const std::string meshPath = MeshPath();
        return {
            {"data table", DataPath(), table(&CReviewData::ReadDataTable)},
            {"phase timing", PhasePath(), table(&CReviewData::ReadPhaseTiming)},
            {"tracking points", TrackingPath(), table(&CReviewData::ReadTrackingPoints)},
            {"layer", layerPath,
             [layerPath](const std::string&) {
                 CLayerData layer;
                 if (!layer.Read(layerPath)) {
                     return std::string();
                 }
                 std::ostringstream out;
                 layer.WriteTo(out, "");
                 return out.str();
             }},
            {"mesh", meshPath,
             [meshPath](const std::string&) {
                 objectdata mesh;
                 if (!LoadMeshFile(mesh, meshPath)) {
                     return std::string();
                 }
                 std::ostringstream out;
                 for (const auto& [id, n] : mesh.m_nodes) {
                     out << "node " << id << ' ' << n.x << ' ' << n.y << ' ' << n.flag << ' '
                         << n.values.size() << ';';
                 }
                 for (const auto& [id, p] : mesh.m_polygons) {
                     out << "polygon " << id << ' ' << p.nodeIds.size() << ' ' << p.centroidX << ' '
                         << p.centroidY << ';';
                 }
                 out << mesh.m_segments.size() << " segments";
                 return out.str();
             }},
        };
    }

    test::TempDir dir;
};

TEST_F(RecordedFolder, SpecialFilesInPlaceOfEachFileAreRefusedAtOnceAndNamed)
{
    RecordingPrompts prompts;
    ScopedPrompts scoped(prompts);
    struct Kind {
        const char* name;
        std::function<void(const std::string& path)> make;
    };
    const Kind kinds[] = {
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"/dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
        {"folder", [](const std::string& p) { fs::create_directory(p); }},
    };
    for (const Reader& reader : Readers()) {
        const std::string original = ReadBytes(reader.path);
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(reader.name) + " as " + kind.name);
            fs::remove(reader.path);
            kind.make(reader.path);
            test::LogCapture log;
            std::string result = "not run";
            ASSERT_TRUE(ReturnsWithinASecond(reader.path, [&] { result = reader.read(Folder()); }));
            EXPECT_EQ(result, "");
            EXPECT_EQ(log.Text(), "Cannot read " + reader.path + ": not a regular file\n");
            fs::remove(reader.path);
        }
        WriteBytes(reader.path, original);
    }
    EXPECT_TRUE(prompts.Requests().empty());  // a refused file is no damaged file
}

TEST_F(RecordedFolder, CrOnlyAndByteOrderMarkCopiesLoadTheSameRecords)
{
    for (const Reader& reader : Readers()) {
        SCOPED_TRACE(reader.name);
        const std::string original = ReadBytes(reader.path);
        const std::string expected = reader.read(Folder());
        ASSERT_GT(expected.size(), 30u);  // records were read
        for (const std::string& copy : {CrOnly(original), "\xEF\xBB\xBF" + original}) {
            WriteBytes(reader.path, copy);
            test::LogCapture log;
            EXPECT_EQ(reader.read(Folder()), expected);
            EXPECT_EQ(log.Text(), "");
        }
        WriteBytes(reader.path, original);
    }
}

// Each damaged cell costs its own row or value only, and says so.
TEST_F(RecordedFolder, DamagedCellsAreSkippedAndCounted)
{
    struct Case {
        const char* name;
        std::vector<std::string> dataRows;  // after the header; the good rows are 0, 100, 200
        const char* note;                   // the file's note, "" for none
        const char* rows;                   // the data rows kept
    };
    const char* kGood = "row 0 1.5 2 0 0;row 100 3.25 4 0 0;row 200 -7e-05 6 0 0;";
    const Case cases[] = {
        {"time nan", {"L,1,nan,9,9,0,0"}, "1 row skipped (time not a whole number, line 4)", kGood},
        {"time 1e309", {"L,1,1e309,9,9,0,0"}, "1 row skipped (time not a whole number, line 4)",
         kGood},
        {"time empty", {"L,1,,9,9,0,0"}, "1 row skipped (time not a whole number, line 4)", kGood},
        {"time -0", {"L,1,-0,9,9,0,0"}, "1 row skipped (time not a whole number, line 4)", kGood},
        {"time 2^31",
         {"L,1,2147483648,9,9,0,0", "L,1,12abc,9,9,0,0"},
         "2 rows skipped (time not a whole number, first at line 4)",
         kGood},
        {"time hexadecimal", {"L,1,0x10,9,9,0,0"}, "1 row skipped (time not a whole number, line 4)",
         kGood},
        {"row without its time", {"L"},
         "1 row skipped (not as many cells as the header, line 4)", kGood},
        {"force nan",
         {"L,1,300,nan,5,0,0", "L,1,400,1,inf,0,0"},
         "2 values not numbers (first at line 4)",
         "row 0 1.5 2 0 0;row 100 3.25 4 0 0;row 200 -7e-05 6 0 0;row 300 0 5 0 0;"
         "row 400 1 0 0 0;"},
        {"largest time",
         {"L,1,2147483647.9,8,8,0,0"},
         "",
         "row 0 1.5 2 0 0;row 100 3.25 4 0 0;row 200 -7e-05 6 0 0;row 2147483647 8 8 0 0;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = {kDataTableHeader, "Load,1-Compress,0,1.5,2,0,500",
                                          "Load,1-Compress,100,3.25,4,0,496"};
        lines.insert(lines.end(), c.dataRows.begin(), c.dataRows.end());
        lines.push_back("Load,1-Hold,200,-7e-05,6,0,494");
        WriteBytes(DataPath(), Crlf(lines));
        CReviewData data;
        data.SetTest("Bench001", nullptr);
        ASSERT_EQ(data.ReadDataTable(Folder()), 1);
        EXPECT_EQ(Describe(data), c.rows);
        if (*c.note == '\0') {
            EXPECT_TRUE(data.m_readNotes.empty());
        } else {
            ASSERT_EQ(data.m_readNotes.size(), 1u);
            EXPECT_EQ(data.m_readNotes[0].fileName, "Bench001Data.csv");
            EXPECT_EQ(data.m_readNotes[0].text, c.note);
        }
    }
}

// A row is read only with as many cells as its header: a decimal comma from a spreadsheet,
// or a byte in place of a separator, would shift its values or invent a time. Such a row is
// skipped and counted in each table, with the first line it was met on.
TEST_F(RecordedFolder, RowsNotAsWideAsTheirHeaderAreSkippedInEveryTable)
{
    struct Case {
        const char* name;
        std::string path;
        const char* fileName;
        int (CReviewData::*read)(const std::string&);
        std::vector<std::string> lines;  // the header and rows
        const char* loaded;
        const char* note;
    };
    const char* kDataKept = "row 0 1.5 2 0 0;row 200 -7e-05 6 0 0;";
    const Case cases[] = {
        {"data table, a decimal comma", DataPath(), "Bench001Data.csv",
         &CReviewData::ReadDataTable,
         {kDataTableHeader, "Load,1-Compress,0,1.5,2,0,500", "Load,1-Compress,100,3,25,4,0,496",
          "Load,1-Hold,200,-7e-05,6,0,494"},
         kDataKept, "1 row skipped (not as many cells as the header, line 3)"},
        // "...,100,3.25,..." with the comma before 3.25 replaced: a time of 1003 ms appears.
        {"data table, a byte for a separator", DataPath(), "Bench001Data.csv",
         &CReviewData::ReadDataTable,
         {kDataTableHeader, "Load,1-Compress,0,1.5,2,0,500", "Load,1-Compress,1003.25,4,0,496",
          "Load,1-Hold,200,-7e-05,6,0,494", "Load,1-Hold,300,1,2,3,4,5,6"},
         kDataKept, "2 rows skipped (not as many cells as the header, first at line 3)"},
        {"phase timing, a name with a separator", PhasePath(), "Bench001_PhaseTiming.csv",
         &CReviewData::ReadPhaseTiming,
         {kPhaseTimingHeader, "1,Load,1,Compress,0", "1,Lo,ad,1,Hold,2000",
          "1,Load,1,Recover,4000"},
         "phase 0 0 1 0 4000;phase 0 0 3 4000 104000;",
         "1 line skipped (not as many cells as the header, line 3)"},
        {"tracking points, a decimal comma", TrackingPath(), "Bench001_TrackingPoint.csv",
         &CReviewData::ReadTrackingPoints,
         {kTrackingPointHeader, "0,10.5,20", "100,11,21,25", "2001,5", "300,1,2"},
         "point 0 10.5 20;point 300 1 2;",
         "2 rows skipped (not as many cells as the header, first at line 3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string original = ReadBytes(c.path);
        WriteBytes(c.path, Crlf(c.lines));
        CReviewData data;
        data.SetTest("Bench001", nullptr);
        ASSERT_EQ((data.*c.read)(Folder()), 1);
        EXPECT_EQ(Describe(data), c.loaded);
        ASSERT_EQ(data.m_readNotes.size(), 1u);
        EXPECT_EQ(data.m_readNotes[0].fileName, c.fileName);
        EXPECT_EQ(data.m_readNotes[0].text, c.note);
        WriteBytes(c.path, original);
    }
}

TEST_F(RecordedFolder, HeaderWithBlanksAroundItsSeparatorsStillNamesTheColumns)
{
    WriteBytes(DataPath(), Crlf({"Set Name, Cycle, Time(ms) , Force(uN), Tip Displacement(um)",
                                 "L, 1, 0, 1.5, 2", "L, 1, 100, 3, 4", "L, 1, 200, 5, 6"}));
    CReviewData data;
    data.SetTest("Bench001", nullptr);
    ASSERT_EQ(data.ReadDataTable(Folder()), 1);
    EXPECT_EQ(Describe(data), "row 0 1.5 2 0 0;row 100 3 4 0 0;row 200 5 6 0 0;");
    EXPECT_TRUE(data.m_readNotes.empty());

    // Without any time column every row would be one row of time 0: none is read, and the
    // note says why.
    WriteBytes(DataPath(), Crlf({"Set Name,Time,Force(uN)", "L,0,1", "L,100,2"}));
    ASSERT_EQ(data.ReadDataTable(Folder()), 1);
    EXPECT_TRUE(data.m_dataTable.empty());
    ASSERT_EQ(data.m_readNotes.size(), 1u);
    EXPECT_EQ(data.m_readNotes[0].text, "no Time(ms) column, so no rows are read");
}

TEST_F(RecordedFolder, DamagedTrackingKeysAndValuesAreSkippedAndCounted)
{
    WriteBytes(TrackingPath(),
               Crlf({kTrackingPointHeader, "0,10.5,20", "nan,1,1", "-0,1,1", "2147483648,1,1",
                     "100.5,1,1", ",1,1", "\f-5,1,1", "100,11,21.25", "0,99,99", "300,nan,1e999"}));
    CReviewData data;
    data.SetTest("Bench001", nullptr);
    ASSERT_EQ(data.ReadTrackingPoints(Folder()), 1);
    EXPECT_EQ(Describe(data), "point 0 10.5 20;point 100 11 21.25;point 300 0 0;");
    ASSERT_EQ(data.m_readNotes.size(), 1u);
    EXPECT_EQ(data.m_readNotes[0].fileName, "Bench001_TrackingPoint.csv");
    EXPECT_EQ(data.m_readNotes[0].text,
              "6 rows skipped (time not a whole number, first at line 3), 2 values not numbers "
              "(first at line 11)");
}

// A line that is not kept still ends the phase before it: the phase does not run on over the
// phase that could not be read. Sets and cycles count from 1; set 0 is the line the program
// writes at the end of a run.
TEST_F(RecordedFolder, UnkeptPhaseLinesEndThePhaseBefore)
{
    struct Case {
        const char* name;
        const char* badLine;
        const char* phases;
        const char* note;
    };
    const char* kWithoutHold = "phase 0 0 1 0 2000;phase 0 0 3 4000 104000;";
    const char* kSkipped = "1 line skipped (set or cycle not counted from 1, line 3)";
    const Case cases[] = {
        {"set out of range", "99999999999,Load,1,Hold,2000", kWithoutHold, kSkipped},
        {"cycle out of range", "1,Load,-2147483648,Hold,2000", kWithoutHold, kSkipped},
        {"set -0", "-0,Load,1,Hold,2000", kWithoutHold, kSkipped},
        {"cycle -0", "1,Load,-0,Hold,2000", kWithoutHold, kSkipped},
        {"cycle 0", "1,Load,0,Hold,2000", kWithoutHold, kSkipped},
        {"set 1.0", "1.0,Load,1,Hold,2000", kWithoutHold, kSkipped},
        {"set +1", "+1,Load,1,Hold,2000", kWithoutHold, kSkipped},
        {"set 0 (the end of a run, no damage)", "0,,0,End,2000", kWithoutHold, ""},
        {"set 0 of a cycle", "0,Load,1,Hold,2000", kWithoutHold, kSkipped},
        {"phase word no run writes", "1,Load,1,Hxld,2000", kWithoutHold,
         "1 line skipped (phase not known, line 3)"},
        {"start not a number", "1,Load,1,Hold,x",
         "phase 0 0 1 0 0;phase 0 0 2 0 4000;phase 0 0 3 4000 104000;",
         "1 value not a number (line 3)"},
        {"cells after \", \"", "1, Load, 1, Hold, 2000",
         "phase 0 0 1 0 2000;phase 0 0 2 2000 4000;phase 0 0 3 4000 104000;", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(PhasePath(), Crlf({kPhaseTimingHeader, "1,Load,1,Compress,0", c.badLine,
                                      "1,Load,1,Recover,4000"}));
        CReviewData data;
        data.SetTest("Bench001", nullptr);
        ASSERT_EQ(data.ReadPhaseTiming(Folder()), 1);
        EXPECT_EQ(Describe(data), c.phases);
        if (*c.note == '\0') {
            EXPECT_TRUE(data.m_readNotes.empty());
        } else {
            ASSERT_EQ(data.m_readNotes.size(), 1u);
            EXPECT_EQ(data.m_readNotes[0].fileName, "Bench001_PhaseTiming.csv");
            EXPECT_EQ(data.m_readNotes[0].text, c.note);
        }
    }
}

// An image name whose time is no whole number that fits matches no row, not row 0 or the row
// of its leading digits, and sorts after every timed image.
TEST_F(RecordedFolder, ImageNamesWithoutAWholeTimeMatchNothing)
{
    struct Case {
        const char* name;
        int number;
    };
    const Case cases[] = {
        {"Bench001.00000100.jpg", 100},
        {"Bench001.00000000.jpg", 0},
        {"Bench001.99999999999.jpg", kUnmatchedImageNumber},
        {"Bench001.4294967296.jpg", kUnmatchedImageNumber},
        {"Bench001..jpg", kUnmatchedImageNumber},
        {"Bench001.nan.jpg", kUnmatchedImageNumber},
        {"Bench001.0x10.jpg", kUnmatchedImageNumber},
        {"Bench001.1e5.jpg", kUnmatchedImageNumber},
        {"Bench001.+7.jpg", kUnmatchedImageNumber},
        {"Bench001.-0.jpg", kUnmatchedImageNumber},
        {"Bench001.jpg", kUnmatchedImageNumber},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImageRecord(c.name).number, c.number) << c.name;
    }
    fs::create_directories(dir / "Images");
    for (const Case& c : cases) {
        WriteBytes(dir / "Images" / c.name, "not decoded here");
    }
    CReviewData data;
    data.SetTest("Bench001", nullptr);
    ReviewImageSizes sizes;
    data.LoadImageList((dir / "Images").string(), false, sizes);
    ASSERT_EQ(data.m_images.size(), std::size(cases));
    EXPECT_EQ(data.m_images[0].number, 0);
    EXPECT_EQ(data.m_images[1].number, 100);
    for (std::size_t i = 2; i < data.m_images.size(); ++i) {
        EXPECT_EQ(data.m_images[i].number, kUnmatchedImageNumber);  // after every timed image
    }
    ASSERT_EQ(data.m_readNotes.size(), 1u);
    EXPECT_EQ(data.m_readNotes[0].fileName, "Images");
    EXPECT_EQ(data.m_readNotes[0].text.substr(0, data.m_readNotes[0].text.find(',')),
              "9 images without a time in their names (left unmatched");
}

TEST_F(RecordedFolder, LayerWithABadNumberKeepsWhatCameBeforeAndSaysWhere)
{
    RecordingPrompts prompts;
    ScopedPrompts scoped(prompts);
    std::string text = ReadBytes(LayerPath());
    const std::size_t at = text.find("30\t40");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 2, "nan");  // the second point, on line 4
    WriteBytes(LayerPath(), text);
    for (int read = 0; read < 2; ++read) {
        test::LogCapture log;
        CLayerData layer;
        EXPECT_TRUE(layer.Read(LayerPath()));
        ASSERT_EQ(layer.Points().size(), 1u);
        EXPECT_EQ(layer.Points()[0].x, 10.5);
        EXPECT_TRUE(layer.Lines().empty());
        EXPECT_EQ(log.Text(), LayerPath() +
                                  ": line 4: cannot read \"nan\"; the layer keeps what comes "
                                  "before it\n");
    }
    ASSERT_EQ(prompts.Requests().size(), 1u);  // once per file, however often it is read
    EXPECT_NE(prompts.Requests()[0].text.find(LayerPath()), std::string::npos);
}

TEST_F(RecordedFolder, MeshWithABadNumberKeepsWhatCameBeforeAndSaysWhere)
{
    RecordingPrompts prompts;
    ScopedPrompts scoped(prompts);
    std::string text = ReadBytes(MeshPath());
    text.replace(text.find("20 40 1 3"), 2, "nan");  // the third node, on line 6
    WriteBytes(MeshPath(), text);
    test::LogCapture log;
    objectdata mesh;
    EXPECT_TRUE(LoadMeshFile(mesh, MeshPath()));
    EXPECT_EQ(mesh.m_nodes.size(), 2u);
    EXPECT_TRUE(mesh.m_polygons.empty());
    EXPECT_EQ(log.Text(),
              MeshPath() + ": line 6: cannot read \"nan\"; the mesh keeps what comes before it\n");
    EXPECT_EQ(prompts.Requests().size(), 1u);
}

// A node line that ends after its id is named as its own line: its reading does not take the
// next line's first word for its flag.
TEST_F(RecordedFolder, MeshNodeLineEndingAfterItsIdIsNamedAsItsOwnLine)
{
    const std::string ends[] = {"\r\n", "\n", "\r", " \t\r\n"};
    for (const std::string& end : ends) {
        const std::string index = std::to_string(&end - ends);
        SCOPED_TRACE(index);
        RecordingPrompts prompts;
        ScopedPrompts scoped(prompts);
        std::string text = ReadBytes(MeshPath());
        text.replace(text.find("30 20 2 2 #\r\n"), 13, "30 20 2 2" + end);
        // A file of its own for each: the box is shown once per file.
        const std::string path = MeshPath() + index + ".O";
        WriteBytes(path, text);
        test::LogCapture log;
        objectdata mesh;
        EXPECT_TRUE(LoadMeshFile(mesh, path));
        EXPECT_EQ(mesh.m_nodes.size(), 1u);
        EXPECT_EQ(log.Text(), path + ": line 5: the node line ends after its id; the mesh keeps "
                                     "what comes before it\n");
        EXPECT_EQ(prompts.Requests().size(), 1u);
    }
}

// A word that is not what its place takes is never read as a number: the layer or mesh keeps
// what came before it, and the log and the one box name the file, the line and the word.
TEST_F(RecordedFolder, LayerAndMeshWordsThatAreNoNumberAreNamed)
{
    struct Case {
        const char* name;
        bool layer;  // else the mesh
        std::string from;
        std::string to;
        std::size_t kept;  // points or nodes
        int line;
        std::string word;  // as the log shows it
    };
    const std::string nul(1, '\0');
    const Case cases[] = {
        {"label nan", true, "2\t30", "nan\t30", 1, 4, "nan"},
        {"label 2^31", true, "2\t30", "2147483648\t30", 1, 4, "2147483648"},
        {"label 1e309", true, "2\t30", "1e309\t30", 1, 4, "1e309"},
        {"label inf", true, "2\t30", "inf\t30", 1, 4, "inf"},
        {"label 0x10", true, "2\t30", "0x10\t30", 1, 4, "0x10"},
        {"label -0", true, "2\t30", "-0\t30", 1, 4, "-0"},
        // A keyword replaced by a word that reads as a label would make points of the line.
        {"BEGIN_LINE as -0", true, "\tBEGIN_LINE", "\t-0", 3, 6, "-0"},
        {"NUL before BEGIN_LINE", true, "\tBEGIN_LINE", nul + "\tBEGIN_LINE", 3, 6, "\\x00"},
        {"colour 1e309", true, "(255,", "(1e309,", 0, 2, "1e309"},
        {"node id 1e309", false, "30 20 2 2 #", "30 20 2 1e309 #", 1, 5, "1e309"},
        {"node id -0", false, "30 20 2 2 #", "30 20 2 -0 #", 1, 5, "-0"},
        {"flag no number", false, "20 40 1 3 1 0.5 #", "20 40 1 3 one 0.5 #", 2, 6, "one"},
        // A flag is 0 or 1: 7 is no flag 0.
        {"flag 7", false, "20 40 1 3 1 0.5 #", "20 40 1 3 7 0.5 #", 2, 6, "7"},
        {"flag -1", false, "20 40 1 3 1 0.5 #", "20 40 1 3 -1 0.5 #", 2, 6, "-1"},
        {"flag 2 without values", false, "20 40 1 3 1 0.5 #", "20 40 1 3 2 #", 2, 6, "2"},
        {"value nan", false, "20 40 1 3 1 0.5 #", "20 40 1 3 1 nan #", 2, 6, "nan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file of its own for each case: the box is shown once per file.
        const std::string path = (dir / ("case" + std::to_string(&c - cases) +
                                         (c.layer ? ".lay" : ".O")))
                                     .string();
        std::string text = ReadBytes(c.layer ? LayerPath() : MeshPath());
        ASSERT_NE(text.find(c.from), std::string::npos);
        text.replace(text.find(c.from), c.from.size(), c.to);
        WriteBytes(path, text);
        RecordingPrompts prompts;
        ScopedPrompts scoped(prompts);
        test::LogCapture log;
        std::size_t kept = 0;
        if (c.layer) {
            CLayerData layer;
            EXPECT_TRUE(layer.Read(path));
            kept = layer.Points().size();
        } else {
            objectdata mesh;
            EXPECT_TRUE(LoadMeshFile(mesh, path));
            kept = mesh.m_nodes.size();
        }
        EXPECT_EQ(kept, c.kept);
        const std::string what = "line " + std::to_string(c.line) + ": cannot read \"" + c.word +
                                 "\"; the " + (c.layer ? "layer" : "mesh") +
                                 " keeps what comes before it";
        EXPECT_EQ(log.Text().substr(0, path.size() + 2 + what.size()), path + ": " + what)
            << log.Text();
        ASSERT_EQ(prompts.Requests().size(), 1u);
        EXPECT_NE(prompts.Requests()[0].text.find(path), std::string::npos);
        EXPECT_NE(prompts.Requests()[0].text.find(what), std::string::npos);
    }
}

// The runs write whole lines: a table whose last line has no line end was cut inside it, and
// that line (which may have lost digits) is no record. A table cut inside its header, or
// empty, holds nothing the run wrote.
TEST_F(RecordedFolder, TablesCutShortKeepTheirWholeLinesAndSaySo)
{
    struct Table {
        const char* name;
        std::string path;
        const char* fileName;
        int (CReviewData::*read)(const std::string&);
        int lastLine;  // of the fixture's table
    };
    const Table tables[] = {
        {"data table", DataPath(), "Bench001Data.csv", &CReviewData::ReadDataTable, 4},
        {"phase timing", PhasePath(), "Bench001_PhaseTiming.csv", &CReviewData::ReadPhaseTiming, 4},
        {"tracking points", TrackingPath(), "Bench001_TrackingPoint.csv",
         &CReviewData::ReadTrackingPoints, 3},
    };
    for (const Table& t : tables) {
        SCOPED_TRACE(t.name);
        const std::string original = ReadBytes(t.path);
        const auto read = [&](const std::string& bytes, CReviewData& data) {
            WriteBytes(t.path, bytes);
            data.SetTest("Bench001", nullptr);
            ASSERT_EQ((data.*t.read)(Folder()), 1);
        };
        // Cut inside its last line ("...,6,0,494" to "...,6,0,49"): the records before it stay.
        const std::string lastLineStart =
            original.substr(0, original.rfind("\r\n", original.size() - 3) + 2);
        CReviewData whole;
        read(lastLineStart, whole);
        CReviewData cut;
        read(original.substr(0, original.size() - 3), cut);
        EXPECT_EQ(Describe(cut), Describe(whole));
        ASSERT_EQ(cut.m_readNotes.size(), 1u);
        EXPECT_EQ(cut.m_readNotes[0].fileName, t.fileName);
        EXPECT_EQ(cut.m_readNotes[0].text, std::string(t.name) == "phase timing"
                                               ? "1 line skipped (the file ends inside it, line 4)"
                                               : "1 row skipped (the file ends inside it, line " +
                                                     std::to_string(t.lastLine) + ")");
        // Cut after a whole line, the table is a shorter run's: nothing to say.
        EXPECT_TRUE(whole.m_readNotes.empty());
        for (const auto& [bytes, note] :
             {std::pair<std::string, std::string>{original.substr(0, 5),
                                                  "the file ends inside its header"},
              {"", "the file is empty"}}) {
            CReviewData damaged;
            read(bytes, damaged);
            EXPECT_EQ(Describe(damaged), "");
            ASSERT_EQ(damaged.m_readNotes.size(), 1u);
            EXPECT_EQ(damaged.m_readNotes[0].text, note);
        }
        WriteBytes(t.path, original);
    }
}

// The layer writer ends every line: a record on a last line without its line end may have lost
// digits, so it is not taken, and the log says where the file ends.
TEST_F(RecordedFolder, LayerCutInsideALineKeepsTheWholeRecordsBeforeIt)
{
    RecordingPrompts prompts;
    ScopedPrompts scoped(prompts);
    const std::string text = ReadBytes(LayerPath());
    const std::size_t third = text.find("50.125\t60");
    ASSERT_NE(third, std::string::npos);
    const std::string path = (dir / "cut.lay").string();
    WriteBytes(path, text.substr(0, third + 8));  // "50.125\t6" of "50.125\t60"
    test::LogCapture log;
    CLayerData layer;
    EXPECT_TRUE(layer.Read(path));
    ASSERT_EQ(layer.Points().size(), 2u);
    EXPECT_EQ(layer.Points()[1].y, 40.0);
    EXPECT_EQ(log.Text(), path + ": line 5: the file ends inside a record; the layer keeps what "
                                 "comes before it\n");
    EXPECT_EQ(prompts.Requests().size(), 1u);

    // Cut after a whole line: a layer of fewer points, read without a word.
    WriteBytes(path, text.substr(0, text.find('\n', third) + 1));
    CLayerData whole;
    EXPECT_TRUE(whole.Read(path));
    EXPECT_EQ(whole.Points().size(), 3u);
    EXPECT_EQ(log.Text(), path + ": line 5: the file ends inside a record; the layer keeps what "
                                 "comes before it\n");
}

// The nodes the file declares bound what the mesh holds: polygons over 100,000 nodes it never
// gives are dropped, not given a node each.
TEST_F(RecordedFolder, MeshNamingManyMissingNodesDropsThosePolygons)
{
    RecordingPrompts prompts;
    ScopedPrompts scoped(prompts);
    std::vector<std::string> lines = {
        "Object data",        "Node List",
        "2 x y type id",      "10 20 2 1 #",
        "30 20 2 2 #",        "Polygon list of mesh",
        "25001 id ... nodes", "1 k k k 0 k k k k k k 0 k k k 2 k k k 1 2 k"};
    for (int p = 0; p < 25000; ++p) {
        std::string line = std::to_string(p + 2) + " k k k 0 k k k k k k 0 k k k 4 k k k";
        for (int n = 0; n < 4; ++n) {
            line += " " + std::to_string(1000 + p * 4 + n);
        }
        lines.push_back(line + " k");
    }
    WriteBytes(MeshPath(), Crlf(lines));
    test::LogCapture log;
    objectdata mesh;
    EXPECT_TRUE(LoadMeshFile(mesh, MeshPath()));
    EXPECT_EQ(mesh.m_nodes.size(), 2u);
    ASSERT_EQ(mesh.m_polygons.size(), 1u);
    EXPECT_EQ(mesh.m_segments.size(), 1u);
    EXPECT_EQ(log.Text(), MeshPath() + ": 25000 polygons dropped (nodes the file does not give)\n");
}

}  // namespace
}  // namespace qm
