// The review's recorded data: image records and lists, the phase-timing, data and
// tracking-point tables as the compression engine writes them, and the phase-time lookups.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "review/recorded/ReviewData.h"
#include "tests/platform/ReaderFixtures.h"
#include "tests/platform/TempDir.h"

namespace qm {
namespace {

using test::Crlf;
using test::TempDir;
using test::WriteBytes;

struct TestFolder {
    TempDir dir;
    CReviewData data;
    TestFolder()
    {
        std::filesystem::create_directories(dir / "Logs");
        data.SetTest("T", nullptr);
    }
    std::string Folder() const { return dir.Path().string(); }
    void Phases(const std::vector<std::string>& rows) const
    {
        std::vector<std::string> lines = {"Set,Set Name,Cycle,Phase,StartTime(s)"};
        lines.insert(lines.end(), rows.begin(), rows.end());
        WriteBytes(dir / "Logs" / "T_PhaseTiming.csv", Crlf(lines));
    }
};

void WriteJpeg(const std::filesystem::path& path, uint32_t width, uint32_t height)
{
    std::unique_ptr<Image> image;
    ASSERT_EQ(CImageLoader::CreateFilledImage(image, kKindMono8, kFormatJpeg, width, height, 90),
              0);
    ASSERT_EQ(CImageLoader().WriteImage(image.get(), path.string(), 90, false, false), 0);
}

TEST(ImageRecord, SplitsPathIntoNameNumberAndTimeText)
{
    struct Case {
        const char* path;
        const char* fileName;
        int number;
        const char* timeText;
    };
    const Case cases[] = {
        {"/T/Images/Test.00012300.jpg", "Test.00012300.jpg", 12300, "00012300.jpg"},
        // No whole time between the last two dots: matched to no row (not to row 0).
        {"/T/Test.jpg", "Test.jpg", kUnmatchedImageNumber, "Test.jpg"},
        {"/T/12.jpg", "12.jpg", 12, "12.jpg"},
        {"Test.00000100.jpg", "Test.00000100.jpg", 100, "00000100.jpg"},
        {"/T/noext", "noext", kUnmatchedImageNumber, "noext"},
        {"/T/T.99999999999.jpg", "T.99999999999.jpg", kUnmatchedImageNumber, "99999999999.jpg"},
        {"/T/T.4294967296.jpg", "T.4294967296.jpg", kUnmatchedImageNumber, "4294967296.jpg"},
        // The biaxial engine's names: seconds and milliseconds, or a whole number of one unit.
        {"/T/Images/T.000012.345.jpg", "T.000012.345.jpg", 12345, "000012.345.jpg"},
        {"/T/Images/T.000000.005.jpg", "T.000000.005.jpg", 5, "000000.005.jpg"},
        {"/T/Images/T.012345.jpg", "T.012345.jpg", 12345, "012345.jpg"},
        // Past 999,999 s the seconds take seven digits and more, up to the int range of ms.
        {"/T/Images/T.1000000.500.jpg", "T.1000000.500.jpg", 1000000500, "1000000.500.jpg"},
        {"/T/Images/T.2147483.647.jpg", "T.2147483.647.jpg", 2147483647, "2147483.647.jpg"},
        {"/T/Images/T.2147483.648.jpg", "T.2147483.648.jpg", kUnmatchedImageNumber,
         "2147483.648.jpg"},
        {"/T/Images/T.99999999999.000.jpg", "T.99999999999.000.jpg", kUnmatchedImageNumber,
         "99999999999.000.jpg"},
        // Six digits ending a test name are no seconds before a compression time.
        {"/T/Run.123456.00012400.jpg", "Run.123456.00012400.jpg", 12400, "00012400.jpg"},
        {"/T/Run.12345.345.jpg", "Run.12345.345.jpg", 345, "345.jpg"},
    };
    for (const Case& c : cases) {
        const ImageRecord record(c.path);
        EXPECT_EQ(record.path, c.path);
        EXPECT_EQ(record.fileName, c.fileName) << c.path;
        EXPECT_EQ(record.number, c.number) << c.path;
        EXPECT_EQ(record.timeText, c.timeText) << c.path;
    }
}

// Images of the biaxial seconds form a second apart share their milliseconds: each keeps a
// time of its own, none is taken for a copy of another.
TEST(ImageRecord, SecondsFormImagesAreEachAnImageOfTheirOwnTime)
{
    std::vector<ImageRecord> records;
    for (const char* name : {"T.000002.500.jpg", "T.000001.500.jpg", "T.000001.000.jpg"}) {
        records.emplace_back(std::string("/T/Images/") + name);
    }
    EXPECT_EQ(OrderImageRecords(records), "");
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[0].number, 1000);
    EXPECT_EQ(records[1].number, 1500);
    EXPECT_EQ(records[2].number, 2500);
}

TEST(ReviewData, PhaseTimingClosesEachPhaseWithTheNextLine)
{
    TestFolder t;
    t.Phases({"1,A,1,Compress,0", "0,A,1,Hold,500", "1,A,1,Rest,1234.56"});
    ASSERT_EQ(t.data.ReadPhaseTiming(t.Folder()), 1);
    ASSERT_EQ(t.data.m_phases.size(), 2U);
    const PhaseRecord& compress = t.data.m_phases[0];
    EXPECT_EQ(compress.set, 0);
    EXPECT_EQ(compress.cycle, 0);
    EXPECT_EQ(compress.phase, 1);
    EXPECT_DOUBLE_EQ(compress.start, 0.0);
    EXPECT_DOUBLE_EQ(compress.end, 500.0);  // ended by the unkept line, not run on over it
    EXPECT_EQ(t.data.m_phases[1].phase, 4);
    EXPECT_DOUBLE_EQ(t.data.m_phases[1].start, 1234.6);
    EXPECT_DOUBLE_EQ(t.data.m_phases[1].end, 101234.6);

    // The unkept set-0 line still closes the phase: that end is not replaced.
    t.Phases({"1,A,1,Compress,0", "0,A,1,Hold,500"});
    ASSERT_EQ(t.data.ReadPhaseTiming(t.Folder()), 1);
    ASSERT_EQ(t.data.m_phases.size(), 1U);
    EXPECT_DOUBLE_EQ(t.data.m_phases[0].end, 500.0);

    // A missing file leaves the records read before.
    std::filesystem::remove(t.dir / "Logs" / "T_PhaseTiming.csv");
    EXPECT_EQ(t.data.ReadPhaseTiming(t.Folder()), -1);
    EXPECT_EQ(t.data.m_phases.size(), 1U);
}

TEST(ReviewData, PhaseWordsMustMatchExactlyAndBadLinesAreSkipped)
{
    TestFolder t;
    t.Phases({"1,A,1,Preload ,10", "", "1,A,2,compress,20", "99999999999,A,1,Hold,25",
              "1,A,-2147483648,Hold,26", "2,B,3,Recover,30.04", "1,A,1,Preload,40"});
    ASSERT_EQ(t.data.ReadPhaseTiming(t.Folder()), 1);
    // "compress" is a word no run writes: its line is skipped, and still ends the phase before.
    ASSERT_EQ(t.data.m_phases.size(), 3U);
    EXPECT_EQ(t.data.m_phases[0].phase, 0);  // the blank around a cell is no part of the word
    EXPECT_DOUBLE_EQ(t.data.m_phases[0].end, 20.0);  // the empty line closed nothing
    EXPECT_EQ(t.data.m_phases[1].set, 1);
    EXPECT_EQ(t.data.m_phases[1].cycle, 2);
    EXPECT_EQ(t.data.m_phases[1].phase, 3);
    EXPECT_EQ(t.data.m_phases[2].phase, 0);
    EXPECT_DOUBLE_EQ(t.data.m_phases[2].end, 100040.0);
    ASSERT_EQ(t.data.m_readNotes.size(), 1U);
    EXPECT_EQ(t.data.m_readNotes[0].text,
              "2 lines skipped (set or cycle not counted from 1, first at line 5), 1 line skipped "
              "(phase not known, line 4)");

    // The words the runs write for phases no record is looked up by are kept, as code -1.
    t.Phases({"1,A,1,Stretch,0", "1,A,1,End,10"});
    ASSERT_EQ(t.data.ReadPhaseTiming(t.Folder()), 1);
    ASSERT_EQ(t.data.m_phases.size(), 2U);
    EXPECT_EQ(t.data.m_phases[0].phase, -1);
    EXPECT_EQ(t.data.m_phases[1].phase, -1);
    EXPECT_TRUE(t.data.m_readNotes.empty());
}

// The biaxial run writes its phase starts in seconds; they are read as the ms of its images.
TEST(ReviewData, BiaxialPhaseStartsAreSeconds)
{
    TestFolder t;
    t.data.SetTest("T", nullptr, RecordedBy::Biaxial);
    WriteBytes(
        t.dir / "Logs" / "T_PhaseTiming.csv",
        Crlf({"Set,SetName,Cycle,Phase,StartTime(s),DataTime(s),Repeat", "1,A,1,Stretch,0,0,1",
              "1,A,1,Recover,1.8,1.8,1", "0,Unknown,0,End,2.25,2.25,1"}));
    ASSERT_EQ(t.data.ReadPhaseTiming(t.Folder()), 1);
    ASSERT_EQ(t.data.m_phases.size(), 2U);
    EXPECT_DOUBLE_EQ(t.data.m_phases[0].end, 1800.0);
    EXPECT_DOUBLE_EQ(t.data.m_phases[1].start, 1800.0);
    EXPECT_DOUBLE_EQ(t.data.m_phases[1].end, 2250.0);
    EXPECT_TRUE(t.data.m_readNotes.empty());
}

TEST(ReviewData, ShearTableFillsBothAxes)
{
    TestFolder t;
    WriteBytes(t.dir / "TData.csv",
               Crlf({"Time(ms),Set,ZForce(uN),ZTip Displacement(um),XForce(uN),"
                     "XTip Displacement(um)",
                     "100.7,1,5.5,6.5,7.5,8.5", "100.2,1,9,9,9,9", "1.00007e+06,1,1,2,3,4"}));
    ASSERT_EQ(t.data.ReadDataTable(t.Folder()), 1);
    EXPECT_TRUE(t.data.m_hasShearData);
    ASSERT_EQ(t.data.m_dataTable.size(), 2U);
    const DataRecord& first = t.data.m_dataTable.at(100);
    EXPECT_EQ(first.time, 100);
    EXPECT_DOUBLE_EQ(first.force, 5.5);
    EXPECT_DOUBLE_EQ(first.tipDisplacement, 6.5);
    EXPECT_DOUBLE_EQ(first.xForce, 7.5);
    EXPECT_DOUBLE_EQ(first.xTipDisplacement, 8.5);  // the last cell: no '\r' left on it
    EXPECT_DOUBLE_EQ(t.data.m_dataTable.at(1000070).xTipDisplacement, 4.0);
}

// A row with fewer or more cells than the header would be read shifted: it is skipped, as a
// row whose time is no time of the run's clock is.
TEST(ReviewData, SingleAxisTableShortRowsExtraCellsAndDamagedTimes)
{
    TestFolder t;
    WriteBytes(t.dir / "TData.csv",
               Crlf({"Set,Time(ms),Force(uN),Tip Displacement(um),Force(uN)", "1,10,1,2,3",
                     "1,10,1,2,3,4,5", "", "1,20,7", "1", "1,1e30,1,1,1", "1,-1e30,1,1,1",
                     "1,abc,4,4,4", "1,-30.9,1,1,1", "1,30,4,5,6"}));
    ASSERT_EQ(t.data.ReadDataTable(t.Folder()), 1);
    EXPECT_FALSE(t.data.m_hasShearData);
    ASSERT_EQ(t.data.m_dataTable.size(), 2U);
    const DataRecord& row = t.data.m_dataTable.at(10);
    EXPECT_DOUBLE_EQ(row.force, 3.0);  // the later of two "Force(uN)" columns
    EXPECT_DOUBLE_EQ(row.tipDisplacement, 2.0);
    EXPECT_DOUBLE_EQ(row.xForce, 0.0);
    EXPECT_DOUBLE_EQ(row.xTipDisplacement, 0.0);
    EXPECT_DOUBLE_EQ(t.data.m_dataTable.at(30).force, 6.0);
    EXPECT_EQ(t.data.m_dataTable.count(20), 0U);  // the short row
    // Times that are no number of the run's clock are not merged into the row of time 0.
    EXPECT_EQ(t.data.m_dataTable.count(0), 0U);
    EXPECT_EQ(t.data.m_dataTable.count(-30), 0U);
    ASSERT_EQ(t.data.m_readNotes.size(), 1U);
    EXPECT_EQ(t.data.m_readNotes[0].text,
              "3 rows skipped (not as many cells as the header, first at line 3), 4 rows skipped "
              "(time not a whole number, first at line 7)");
}

TEST(ReviewData, TrackingPointsKeepTheFirstOfAKey)
{
    TestFolder t;
    WriteBytes(t.dir / "Logs" / "T_TrackingPoint.csv",
               Crlf({"Time(ms),X,Y", "100,1.5,2.5", "100,7,7", "", "200,3,4", "300,1,2,9", "300,3",
                     "3000000000,1,1"}));
    ASSERT_EQ(t.data.ReadTrackingPoints(t.Folder()), 1);
    ASSERT_EQ(t.data.m_trackingTable.size(), 2U);
    EXPECT_DOUBLE_EQ(t.data.m_trackingTable.at(100).x, 1.5);
    EXPECT_DOUBLE_EQ(t.data.m_trackingTable.at(100).y, 2.5);
    EXPECT_DOUBLE_EQ(t.data.m_trackingTable.at(200).x, 3.0);
    EXPECT_DOUBLE_EQ(t.data.m_trackingTable.at(200).y, 4.0);
}

TEST(ReviewData, MissingTablesReportMinusOne)
{
    TestFolder t;
    t.data.m_dataTable[5] = DataRecord{};
    EXPECT_EQ(t.data.ReadDataTable(t.Folder()), -1);
    EXPECT_EQ(t.data.ReadTrackingPoints(t.Folder()), -1);
    EXPECT_EQ(t.data.m_dataTable.size(), 1U);
}

TEST(ReviewData, DamagedTablesLoad)
{
    TestFolder t;
    std::string binary = "Time(ms),Force(uN)\r\n";
    for (int i = 0; i < 512; ++i) {
        binary.push_back(static_cast<char>((i * 37) % 256));
    }
    const std::string longLine = std::string(100000, '7') + "\r\n" + std::string(100000, ',');
    WriteBytes(t.dir / "TData.csv", binary + "\r\n" + longLine);
    WriteBytes(t.dir / "Logs" / "T_PhaseTiming.csv", "h\r\n" + binary + longLine);
    WriteBytes(t.dir / "Logs" / "T_TrackingPoint.csv", "h\r\n" + binary + longLine);
    EXPECT_EQ(t.data.ReadDataTable(t.Folder()), 1);
    EXPECT_EQ(t.data.ReadPhaseTiming(t.Folder()), 1);
    EXPECT_EQ(t.data.ReadTrackingPoints(t.Folder()), 1);
}

SetTable TwoSets()
{
    SetTable table;
    SetParameters set;
    set.stretchDuration = 2;
    set.holdTime = 3;
    set.recoveryDuration = 4;
    set.restTime = 1;
    set.repetitions = 2;
    table.sets = {set, set};
    return table;
}

TEST(ReviewData, LookupsUseTheFirstRecordsAndFallBackToPlannedMilliseconds)
{
    TestFolder t;
    const SetTable table = TwoSets();
    t.data.SetTest("T", &table);
    t.Phases({"1,A,1,Compress,100", "1,A,1,Hold,200", "1,A,2,Compress,300", "1,A,1,Rest,400",
              "1,A,2,Hold,500", "2,B,1,Compress,600"});
    ASSERT_EQ(t.data.ReadPhaseTiming(t.Folder()), 1);
    EXPECT_EQ(t.data.FindPhaseRecord(0, 0, 2), 1);
    EXPECT_EQ(t.data.FindPhaseRecord(0, 0, 3), -1);
    EXPECT_DOUBLE_EQ(t.data.GetPhaseStart(0, 0, -1), 100.0);
    EXPECT_DOUBLE_EQ(t.data.GetPhaseStart(0, 1, 1), 300.0);
    EXPECT_DOUBLE_EQ(t.data.GetPhaseEnd(0, 0, 2), 300.0);
    EXPECT_DOUBLE_EQ(t.data.GetCycleEnd(0, 0), 300.0);  // the first contiguous run only
    EXPECT_DOUBLE_EQ(t.data.GetSetEnd(0), 600.0);
    EXPECT_DOUBLE_EQ(t.data.GetSetEnd(1), 100600.0);

    // Unrecorded: the set table's seconds as ms. A cycle is 10 s, a set 20 s plus preloads.
    EXPECT_DOUBLE_EQ(t.data.GetPhaseStart(1, 1, 3), (20.0 + 10.0 + 5.0) * 1000.0);
    EXPECT_DOUBLE_EQ(t.data.GetPhaseEnd(0, 1, 3),
                     table.GetPhaseEndTime(0, 1, SetPhase::Recover) * 1000.0);
    EXPECT_DOUBLE_EQ(t.data.GetCycleEnd(1, 1), 40000.0);
    EXPECT_DOUBLE_EQ(t.data.GetPhaseStart(7, 0, 1), 0.0);  // a bad set index

    t.Phases({});
    ASSERT_EQ(t.data.ReadPhaseTiming(t.Folder()), 1);
    EXPECT_DOUBLE_EQ(t.data.GetSetEnd(1), (table.GetSetDuration(1) + 20.0) * 1000.0);
}

TEST(ReviewData, ImageListOrderedByNumberAndFirstSizeStored)
{
    TestFolder t;
    WriteJpeg(t.dir / "T.1000000.jpg", 640, 4);
    WriteJpeg(t.dir / "T.999999.jpg", 2448, 4);
    WriteJpeg(t.dir / "T.00000100.jpg", 2448, 4);
    WriteJpeg(t.dir / "Other.00000050.jpg", 320, 4);
    WriteBytes(t.dir / "T.00000099.JPG", "not a picture");

    ReviewImageSizes sizes;
    sizes.cameraWidth = 1;
    sizes.cameraHeight = 2;
    sizes.trackedPointRadius = 3;
    t.data.LoadImageList(t.Folder(), false, sizes);
    std::vector<int> numbers;
    for (const ImageRecord& image : t.data.m_images) {
        numbers.push_back(image.number);
    }
    EXPECT_EQ(numbers, (std::vector<int>{99, 100, 999999, 1000000}));
    // The first image cannot be read: the size is the next one's, and the note says so.
    EXPECT_EQ(sizes.cameraWidth, 2448);
    EXPECT_EQ(sizes.cameraHeight, 4);
    EXPECT_EQ(sizes.trackedPointRadius, 15);
    ASSERT_EQ(t.data.m_readNotes.size(), 1U);
    EXPECT_EQ(t.data.m_readNotes[0].text,
              "the first image T.00000099.JPG cannot be read; the camera size is taken from "
              "T.00000100.jpg");

    std::filesystem::remove(t.dir / "T.00000099.JPG");
    sizes = ReviewImageSizes{};
    t.data.m_images.clear();
    t.data.LoadImageList(t.Folder(), false, sizes);
    EXPECT_TRUE(t.data.m_readNotes.empty());
    EXPECT_EQ(sizes.cameraWidth, 2448);
    EXPECT_EQ(sizes.cameraHeight, 4);
    EXPECT_EQ(sizes.trackedPointRadius, 15);

    TempDir aux;
    WriteJpeg(aux / "T.00000001.jpg", 640, 8);
    t.data.LoadImageList(aux.Path().string(), true, sizes);
    ASSERT_EQ(t.data.m_auxImages.size(), 1U);
    EXPECT_EQ(sizes.camera2Width, 640);
    EXPECT_EQ(sizes.camera2Height, 8);
    EXPECT_EQ(sizes.trackedPointRadius, 15);  // only the main camera sizes the marker

    std::filesystem::remove(t.dir / "T.999999.jpg");
    std::filesystem::remove(t.dir / "T.00000100.jpg");
    t.data.m_images.clear();
    t.data.LoadImageList(t.Folder(), false, sizes);
    EXPECT_EQ(sizes.trackedPointRadius, 8);  // 640 / 160 is below the least
}

}  // namespace
}  // namespace qm
