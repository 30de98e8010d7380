/*
 * Checks, byte for byte, the CSV tables the compression engine writes: the data table beside the
 * test file, and the phase-timing, tracking and ratio tables in Logs. The fixture makes a real
 * folder and an engine with fakes in its roles; the tests feed samples straight to the engine's
 * Write methods, without the run loop, and read the files back. OpenDataFile writes the header, so
 * sensors and heater must be bound before it is called. The last test gives the table to Python's
 * csv reader and looks the columns up by name.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engines/compression/CollectTessivaneCrimble.h"
#include "platform/ProcessClock.h"
#include "platform/TextFile.h"
#include "tests/engines/shared/CallbackRecorder.h"
#include "tests/engines/shared/EngineFixture.h"
#include "tests/engines/compression/FakeRoles.h"
#include "tests/engines/shared/LockedLogCapture.h"
#include "tests/platform/TempDir.h"

namespace qm {
namespace {

using test::ReadBytes;

Point At(double x, double y)
{
    Point p;
    p.x = x;
    p.y = y;
    return p;
}

// An engine whose roles are bound by hand, with a test folder that has its Logs folder.
class CrimbleOutputs : public ::testing::Test {
protected:
    CrimbleOutputs()
    {
        // Makes T1 along with Logs. The engine creates no folder for its tables, as
        // UnwritableFolderLogsAndLosesTheLines shows.
        std::filesystem::create_directories(dir / "T1" / "Logs");
        engine.testFolder = (dir / "T1").string();
        engine.testName = "T1";
        engine.dataPath = (dir / "T1" / "T1.tst").string();
        // The Current Size column is this size less the Z tip displacement: 5000 - 0.25 = 4999.75
        // in the lines below.
        engine.sampleSizeUm = 5000.0;
        SetParameters set;
        set.name = "Data1";
        // Both sets copy one template and differ only in name, so a row shows which index it came
        // from: index 0 prints as set 1, Data1, and index 1 as set 2, Data2.
        engine.setTable.sets = {set, set};
        engine.setTable.sets[1].name = "Data2";
        callbacks.Install(engine);
    }
    // Mostly called while the engine still has the table open, so the tests also require each line
    // to reach the disk at once, not at EndTest.
    std::string DataTable() const { return ReadBytes(dir / "T1" / "T1Data.csv"); }
    std::string LogTable(const std::string& suffix) const
    {
        return ReadBytes(dir / "T1" / "Logs" / ("T1" + suffix));
    }
    // Force 0.0125 mN, tip 0.25, base 3.5 (and X tip -0.5, base 1, force 0.075 mN).
    void SetSample()
    {
        // The engine holds forces in mN but writes them in uN: 0.0125 becomes 12.5 in the table
        // and 12.50 in the force text.
        engine.forceZ = 0.0125;
        engine.tipDisplacementZ = 0.25;
        engine.baseDisplacementZ = 3.5;
        engine.forceX = 0.075;
        engine.tipDisplacementX = -0.5;
        engine.baseDisplacementX = 1.0;
    }

    FakeClock clock;  // the end of the test waits on it
    // Members are destroyed in reverse order, so the clock has to be declared before the override
    // that refers to it.
    ScopedClockOverride useClock{clock};
    test::ProfileFolder profiles;
    test::LockedLogCapture log;
    test::TempDir dir;
    test::FakeSensor sensorZ;
    test::FakeSensor sensorX;
    test::FakeHeater heater;
    test::CallbackRecorder callbacks;
    // Declared last, so it is destroyed first, while the fakes, callbacks and clock it uses still
    // exist.
    CollectTessivaneCrimble engine;
};

// The column order differs between the layouts: force stands before the displacements here, but
// after Current Size with two axes. A reader has to find columns by name, not by position.
constexpr const char* kOneAxisHeader =
    "Set Name,Cycle,Time(ms),Force(uN),Tip Displacement(um),Base Displacement(um),Current Size "
    "(um)";
constexpr const char* kTwoAxisHeader =
    "Set Name,Cycle,Time(ms),ZTip Displacement(um),ZBase Displacement(um),Current Size (um),"
    "ZForce(uN),XTip Displacement(um),XBase Displacement(um),XForce(uN)";

TEST_F(CrimbleOutputs, OneAxisTableWithTemperature)
{
    engine.contactSensorZ = &sensorZ;
    engine.temperatureDevice = &heater;
    // Written rounded, as 37. The column is there because a heater is bound.
    engine.temperature.store(36.96);
    ASSERT_EQ(engine.OpenDataFile(engine.dataPath), 1);
    SetSample();
    engine.WriteDataLine(0, 0, 1, 200);
    // The degree sign is the single byte 0xB0, not UTF-8. The literal is split after it because a
    // hex escape takes in every hex digit that follows, and the C would be one. Cycle 0 and phase
    // 1 print as 1-Compress.
    EXPECT_EQ(DataTable(), std::string(kOneAxisHeader) +
                               ",Temperature (\xB0"
                               "C)\r\nData1,1-Compress,200,12.5,0.25,3.5,4999.75,37\r\n");
    EXPECT_EQ(LogTable("_PhaseTiming.csv"),
              "Set,SetName,Cycle,Phase,StartTime(s)\r\n1,Data1,1,Compress,200\r\n");
    // Each data line also sends the Z force to the callback under id 47, with two decimals.
    EXPECT_EQ(callbacks.Texts(), (std::vector<std::pair<int, std::string>>{{47, "12.50"}}));
}

TEST_F(CrimbleOutputs, OneAxisHeaderAloneAndCommandedBaseWithoutAZSensor)
{
    ASSERT_EQ(engine.OpenDataFile(engine.dataPath), 1);
    // Opening alone leaves a complete header line, before any sample exists.
    EXPECT_EQ(DataTable(), std::string(kOneAxisHeader) + "\r\n");
    SetSample();
    // With motionSubtype 2 and no Z sensor, this commanded value fills the Base Displacement
    // column: 7 instead of the reading of 3.5 from SetSample.
    engine.commandedBaseDisplacement = 7.0;
    engine.motionSubtype = 2;
    engine.WriteDataLine(0, 0, 1, 0);
    engine.motionSubtype = 1;  // the board moves the base: its reading is the base
    engine.WriteDataLine(0, 0, 1, 200);
    EXPECT_EQ(DataTable(), std::string(kOneAxisHeader) +
                               "\r\nData1,1-Compress,0,12.5,0.25,7,4999.75\r\n"
                               "Data1,1-Compress,200,12.5,0.25,3.5,4999.75\r\n");
}

TEST_F(CrimbleOutputs, TwoAxisTableAndItsForceTexts)
{
    engine.contactSensorZ = &sensorZ;
    // The X sensor alone selects the two-axis layout. It also adds a second force text, id 48,
    // where 0.075 mN appears as 75.00.
    engine.contactSensorX = &sensorX;
    ASSERT_EQ(engine.OpenDataFile(engine.dataPath), 1);
    SetSample();
    engine.WriteDataLine(0, 0, 2, 400);
    EXPECT_EQ(DataTable(), std::string(kTwoAxisHeader) +
                               "\r\nData1,1-Hold,400,0.25,3.5,4999.75,12.5,-0.5,1,75\r\n");
    EXPECT_EQ(callbacks.Texts(),
              (std::vector<std::pair<int, std::string>>{{47, "12.50"}, {48, "75.00"}}));

    engine.temperatureDevice = &heater;
    // Opening the same path again, with no EndTest between, empties the table: the line at 400 ms
    // is gone and only the new header is left.
    ASSERT_EQ(engine.OpenDataFile(engine.dataPath), 1);
    EXPECT_EQ(DataTable(), std::string(kTwoAxisHeader) + ",Temperature (\xB0" "C)\r\n");
}

TEST_F(CrimbleOutputs, PhaseTimingAtTheFirstPhaseThenTrackingAndRatioTables)
{
    ASSERT_EQ(engine.OpenDataFile(engine.dataPath), 1);
    engine.WriteDataLine(0, 0, 1, 0);
    // WriteDataLine adds phase-timing rows by itself; tracking and ratio rows come only from their
    // own calls, each with the time the caller passes.
    engine.WriteTrackingPoint(At(512.25, 300.5), 400);
    engine.WriteDeformationRatio(400, 0.26);
    EXPECT_EQ(LogTable("_PhaseTiming.csv"),
              "Set,SetName,Cycle,Phase,StartTime(s)\r\n1,Data1,1,Compress,0\r\n");
    EXPECT_EQ(LogTable("_TrackingPoint.csv"), "Time (mS),XPixel,YPixel\r\n400,512.25,300.5\r\n");
    EXPECT_EQ(LogTable("_TissueDeformationRatio.csv"),
              "Time (mS),TissueDeformationRatio\r\n400,0.26\r\n");
}

// (set, cycle, phase) of the data lines in order -> the phase-timing rows after the header.
struct TimingCase {
    const char* name;
    std::vector<std::array<int, 3>> lines;
    std::string rows;
};

// Uses WithParamInterface, not TestWithParam, because CrimbleOutputs already derives from
// ::testing::Test and a second copy of that base would be ambiguous.
class PhaseTimingRule : public CrimbleOutputs, public ::testing::WithParamInterface<TimingCase> {};

// A row is written when the set or the phase differs from that of the line before. The cycle is
// printed but not compared, so a new cycle alone starts no row.
TEST_P(PhaseTimingRule, RowsFollowChangesOfSetAndPhase)
{
    ASSERT_EQ(engine.OpenDataFile(engine.dataPath), 1);
    // Lines are 200 ms apart, so a row started by the third line carries 400.
    int timeMs = 0;
    for (const auto& [set, cycle, phase] : GetParam().lines) {
        engine.WriteDataLine(set, cycle, phase, timeMs);
        timeMs += 200;
    }
    EXPECT_EQ(LogTable("_PhaseTiming.csv"),
              "Set,SetName,Cycle,Phase,StartTime(s)\r\n" + GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PhaseTimingRule,
    ::testing::Values(
        // Two sets of Compress only: a row for each set.
        TimingCase{"TwoSetsOfCompressOnly",
                   {{0, 0, 1}, {0, 0, 1}, {1, 0, 1}, {1, 0, 1}},
                   "1,Data1,1,Compress,0\r\n2,Data2,1,Compress,400\r\n"},
        // A second cycle of Compress only writes no row; one with Hold between does.
        TimingCase{"SecondCycleWithoutAnotherPhase",
                   {{0, 0, 1}, {0, 1, 1}},
                   "1,Data1,1,Compress,0\r\n"},
        TimingCase{"SecondCycleAfterHold",
                   {{0, 0, 1}, {0, 0, 2}, {0, 1, 1}},
                   "1,Data1,1,Compress,0\r\n1,Data1,1,Hold,200\r\n1,Data1,2,Compress,400\r\n"},
        // Phases of duration 0 write no data line, so no row either: Compress then Recover.
        TimingCase{"ZeroPhasesLeaveNoRow",
                   {{0, 0, 1}, {0, 0, 3}, {0, 0, 5}},
                   "1,Data1,1,Compress,0\r\n1,Data1,1,Recover,200\r\n1,Data1,1,End,400\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CrimbleOutputs, TimesPastAMillionMillisecondsStayIntegers)
{
    ASSERT_EQ(engine.OpenDataFile(engine.dataPath), 1);
    // Seven digits on purpose: a double in default stream format keeps six and would come out as
    // 1.00007e+06.
    engine.WriteDataLine(0, 0, 1, 1000067);
    EXPECT_EQ(DataTable(),
              std::string(kOneAxisHeader) + "\r\nData1,1-Compress,1000067,0,0,0,5000\r\n");
    EXPECT_EQ(LogTable("_PhaseTiming.csv"),
              "Set,SetName,Cycle,Phase,StartTime(s)\r\n1,Data1,1,Compress,1000067\r\n");
}

TEST_F(CrimbleOutputs, SeparatorsInASetNameBecomeUnderscores)
{
    // Comma, carriage return and line feed each become one underscore, giving a_b__c. Left in,
    // they would split the row into more fields or lines.
    engine.setTable.sets[0].name = "a,b\r\nc";
    ASSERT_EQ(engine.OpenDataFile(engine.dataPath), 1);
    engine.WriteDataLine(0, 0, 1, 0);
    const std::vector<std::string> lines = SplitLines(DataTable());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "a_b__c,1-Compress,0,0,0,0,5000");
    EXPECT_EQ(SplitLines(LogTable("_PhaseTiming.csv")).at(1), "1,a_b__c,1,Compress,0");
}

TEST_F(CrimbleOutputs, DataTablePathLosesOnlyTheLastComponentsExtension)
{
    struct Case {
        std::filesystem::path test;
        std::filesystem::path table;
    };
    std::filesystem::create_directories(dir / ".data" / "T1");
    for (const Case& c : {Case{dir / "T1" / "T1.tst", dir / "T1" / "T1Data.csv"},
                          Case{dir / "T1" / "T1", dir / "T1" / "T1Data.csv"},
                          Case{dir / ".data" / "T1" / "T1", dir / ".data" / "T1" / "T1Data.csv"}}) {
        // The first two cases share one table, so a file left from the first would make the exists
        // check pass for the second.
        std::filesystem::remove(c.table);
        EXPECT_EQ(engine.OpenDataFile(c.test.string()), 1) << c.test;
        EXPECT_TRUE(std::filesystem::exists(c.table)) << c.test;
    }
    // Cutting the third path at its last dot, the one in .data, would give this file name; the dot
    // of a folder must not count.
    EXPECT_FALSE(std::filesystem::exists(dir / "Data.csv"));
}

TEST_F(CrimbleOutputs, UnwritableFolderLogsAndLosesTheLines)
{
    const std::string missing = (dir / "gone" / "T1.tst").string();
    // OpenDataFile returns 0 on failure and 1 on success. A missing folder and an empty path fail
    // alike, each with one log line.
    EXPECT_EQ(engine.OpenDataFile(missing), 0);
    EXPECT_EQ(engine.OpenDataFile(""), 0);
    EXPECT_EQ(log.Count("Cannot Create or Open Data file.\n"), 2);
    // Sends the Logs tables to the missing folder too, so that neither the timing nor the tracking
    // file can be opened.
    engine.testFolder = (dir / "gone").string();
    engine.WriteDataLine(0, 0, 1, 0);  // no table, no crash; the force text still goes out
    engine.WriteTrackingPoint(Point{}, 0);
    EXPECT_EQ(callbacks.Texts().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
    // Ending succeeds even though no table was ever opened.
    EXPECT_EQ(engine.EndTest(), 1);
}

TEST_F(CrimbleOutputs, EndTestClosesAndTheNextRunTruncates)
{
    ASSERT_EQ(engine.OpenDataFile(engine.dataPath), 1);
    engine.WriteDataLine(0, 0, 1, 0);
    engine.WriteTrackingPoint(At(1, 2), 0);
    engine.EndTest();
    EXPECT_EQ(engine.phaseTimingStream, nullptr);
    ASSERT_EQ(engine.OpenDataFile(engine.dataPath), 1);
    // Set 1 at 200 ms differs from the first run's set 0 at 0 ms, so any row left over from that
    // run would show.
    engine.WriteDataLine(1, 0, 1, 200);
    EXPECT_EQ(DataTable(), std::string(kOneAxisHeader) + "\r\nData2,1-Compress,200,0,0,0,5000\r\n");
    EXPECT_EQ(LogTable("_PhaseTiming.csv"),
              "Set,SetName,Cycle,Phase,StartTime(s)\r\n2,Data2,1,Compress,200\r\n");
    // The tracking table of the first run stays until this run writes its first point.
    EXPECT_EQ(LogTable("_TrackingPoint.csv"), "Time (mS),XPixel,YPixel\r\n0,1,2\r\n");
}

// The review's reader finds its columns in what the engine writes.
TEST_F(CrimbleOutputs, PythonCsvReaderFindsTheReviewsColumns)
{
    for (bool twoAxis : {false, true}) {
        // Only the X sensor changes between the passes; the second pass reopens the same file with
        // the other layout.
        engine.contactSensorX = twoAxis ? &sensorX : nullptr;
        engine.temperatureDevice = &heater;
        ASSERT_EQ(engine.OpenDataFile(engine.dataPath), 1);
        SetSample();
        engine.WriteDataLine(0, 0, 1, 200);
        const std::string table = (dir / "T1" / "T1Data.csv").string();
        const std::string wanted = twoAxis ? "'Time(ms)','ZForce(uN)','ZTip Displacement(um)',"
                                             "'ZBase Displacement(um)','XForce(uN)'"
                                           : "'Time(ms)','Force(uN)','Tip Displacement(um)',"
                                             "'Base Displacement(um)','Current Size (um)'";
        // The file is read as cp1252, where byte 0xB0 is the degree sign. The doubled backslash
        // passes the escape on to Python, which keeps the script itself plain ASCII. The script
        // also requires the data row to have as many fields as the header.
        const std::string script =
            "import csv\n"
            "rows = list(csv.reader(open('" + table + "', newline='', encoding='cp1252')))\n"
            "head = rows[0]\n"
            "missing = [w for w in [" + wanted + "] if w not in head]\n"
            "assert len(rows) == 2 and len(rows[1]) == len(head), rows\n"
            "assert head[-1] == 'Temperature (\\u00b0C)', head[-1]\n"
            "print('ok' if not missing else missing)\n";
        const std::string path = (dir / "check.py").string();
        {
            // The inner block closes the writer, so the script is complete on disk before Python
            // opens it.
            TextFileWriter out(path);
            out << script;
        }
        // Standard error is joined to the output, so a failed assert in the script shows its
        // traceback in the message of the final check.
        FILE* pipe = ::popen(("/usr/bin/python3 " + path + " 2>&1").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::array<char, 512> buffer{};
        std::string output;
        // fgets returns at most 511 characters at a time, so a long line arrives in pieces that
        // are joined here.
        while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
            output += buffer.data();
        }
        ::pclose(pipe);
        EXPECT_EQ(output, "ok\n") << twoAxis;
    }
}

}  // namespace
}  // namespace qm
