// The biaxial engine's data table (file, header, lines, every column id), the averaging window,
// the compliance correction, the phase-timing table and the chart feed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "display/VideoWindow.h"
#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "tests/devices/TestControllers.h"
#include "tests/engines/shared/CallbackRecorder.h"
#include "tests/engines/shared/LockedLogCapture.h"
#include "tests/engines/biaxial/biaxial_fakes.h"
#include "tests/platform/TempDir.h"

namespace qm {
namespace {

namespace Id = OutputColumnIds;
using Kind = test::CallbackRecorder::Kind;

// Checks what the biaxial engine puts out for samples built by hand: column texts, averaged
// forces, compliance corrections, phase-timing rows and chart callbacks. The fixture joins one
// engine to a recording controller, a small move table and one set. A test changes flags, settings
// or the set, then asks for one column's text through Value, or runs a ring through WriteDataLines
// or FeedCharts and reads the file or the recorder back. A sample finds its set, cycle and phase
// through entryIndex, which names a row of the move table.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Channels count from 0 here, X then Y then the third, while the series numbers given to AddGraph
// count from 1.
OutputColumn Column(OutputColumnId id, int channel = 0)
{
    OutputColumn column(id);
    column.channel = channel;
    return column;
}

// Resets the connected controller's identity when a test changed it.
struct IdentityReset {
    // The identity is shared by the whole process, so a destructor restores it on every way out of
    // a test and the next test does not inherit the changed product type.
    ~IdentityReset() { HardwareIdentity::Reset(); }
};

class BiaxialOutputs : public ::testing::Test {
protected:
    BiaxialOutputs()
    {
        controller = std::make_unique<test::RecordingTester>(DeviceTypes::TvGen1, calls);
        engine.controller = controller.get();
        engine.testFolder = dir.Path().string();
        engine.testName = "T";
        // The phase-timing table goes into this folder under the test's name, as
        // Logs/T_PhaseTiming.csv.
        std::filesystem::create_directory(dir / "Logs");
        engine.samplingContext = std::make_unique<SamplingContext>();
        // Entry 0: set 0 stretch of cycle 0 from 5000 x 4000; 1: its recover; 2: cycle 1.
        for (auto [phase, cycle] : {std::pair{1, 0}, std::pair{3, 0}, std::pair{1, 1}}) {
            MoveTableEntry e;
            e.instructionIndex = 0;
            e.phase = phase;
            // Cycles count from 0 here and are printed from 1: value 0 with phase 1 gives the text
            // 1-Stretch.
            e.value = cycle;
            // The start sizes of X and Y, which displacements and strains are taken against: a
            // position of 5050 is a displacement of 50.
            e.ints = {5000, 4000};
            engine.samplingContext->moveTable.push_back(e);
        }
        SetParameters set;
        set.name = "Warm";
        set.dataFrequency = DataFrequency::Hz100;
        set.stretchDuration = 10.0;
        set.recoveryDuration = 10.0;
        set.repetitions = 1;
        engine.setTable.sets = {set};
        // Positions come out uncorrected unless a test turns the compensation on.
        engine.controls.systemCompensation = 0;
        // A fixed clock keeps whatever the engine derives from the wall clock the same on each
        // run.
        engine.SetWallClock([] { return int64_t{0}; });
        recorder.Install(engine);
    }
    ~BiaxialOutputs() override { engine.samplingContext.reset(); }

    // The positions lie 50 above the X start size and 80 above the Y one, which is a nominal
    // strain of 1 % and 2 %, so a mix-up of the two channels shows in the expected values.
    SampleRecord Sample(int counter, int entry = 0) const
    {
        SampleRecord s;
        s.counter = counter;
        s.entryIndex = entry;
        s.positions = {5050, 4080, 300, 0, 0, 0};
        s.forces = {100.0f, 200.0f, 3.0f, 0.0f, 0.0f, 0.0f};
        s.status = 128;
        s.temperature = 36.5f;
        s.repeat = 2;
        return s;
    }
    // A ring of n slots holding counters [0, count) on the entries given per counter.
    std::vector<SampleRecord> Ring(int n, int count, const std::vector<int>& entries = {}) const
    {
        std::vector<SampleRecord> ring(static_cast<size_t>(n));
        // Counter c lives in slot c % n, so with count above n later samples replace earlier ones,
        // and with count below n the remaining slots keep default records. A list of entries must
        // hold at least count values, because it is indexed by the counter.
        for (int c = 0; c < count; ++c) {
            ring[static_cast<size_t>(c % n)] =
                Sample(c, entries.empty() ? 0 : entries[static_cast<size_t>(c)]);
        }
        return ring;
    }
    // The forces go in as if already averaged, so the averaging window plays no part here. nextDue
    // is a count of controller ticks: 100 at 100 Hz is printed as 1.000 s.
    std::string Value(const OutputColumn& column, std::array<double, 3> forces, double nextDue)
    {
        std::ostringstream out;
        engine.WriteColumnValue(out, Sample(100), forces, nextDue, column);
        return out.str();
    }
    GraphSettings& AddGraph(int viewNumber, GraphUnit x, GraphUnit y, std::vector<int> channels)
    {
        auto graph = std::make_unique<GraphSettings>();
        graph->id = viewNumber;
        graph->viewNumber = viewNumber;
        graph->xUnit = x;
        graph->yUnit = y;
        for (int c : channels) {
            GraphSeries series;
            series.number = c;
            graph->series.push_back(series);
        }
        // Series numbers count from 1 and this index from 0: {1, 2} gives 1 and {3} gives 2, while
        // an empty list gives 0.
        graph->lastSeriesIndex = channels.empty() ? 0 : channels.back() - 1;
        // Taken before the move, which leaves graph null. The object itself stays where it is, so
        // the reference holds for as long as the engine keeps that chart.
        GraphSettings& ref = *graph;
        engine.charts[viewNumber] = std::move(graph);
        return ref;
    }

    test::LockedLogCapture log;
    test::TempDir dir;
    test::CallLog calls;
    test::CallbackRecorder recorder;
    std::unique_ptr<test::RecordingTester> controller;
    // Declared last and therefore destroyed first, while the controller it points to, the recorder
    // and the folder still exist.
    CollectTessivaneBiaxial engine;
};

// An empty expected text means that the column writes nothing; in a data line that leaves a blank
// field, as Time_mS does in DataFileLinesAreByteExact. A dash marks a value that the channel's
// flags do not offer, such as torque without flag 2.
TEST_F(BiaxialOutputs, EveryColumnIdWithoutCorrection)
{
    controller->channels[0].unitFlags = 1;  // position
    // MeasuredStrain prints this value as 2.50. The displacement columns leave it alone, because
    // flag 1 makes them use the position.
    engine.imageValues[0] = 2.5;
    // The time stamp takes milliseconds: the 100 ticks passed below are 1000 ms at 100 Hz.
    const std::string stamp = engine.FormatTimeStamp(1000);
    const std::vector<std::pair<OutputColumnId, std::string>> table = {
        {Id::Cycle, "1-Stretch"},
        {Id::Time_S, "1.000"},
        {Id::Time_mS, ""},
        {Id::Size_um, "5050"},
        {Id::Size_mm, "5.05"},
        {Id::Size_mL, "5.05"},
        {Id::Displacement_um, "50"},
        {Id::Displacement_mm, "0.05"},
        {Id::Displacement_mL, "0.05"},
        {Id::Rotation_deg, "50"},
        {Id::Force_mN, "100.0"},
        {Id::Force_N, "0.1000"},
        {Id::Force_uN, ""},
        {Id::Pressure_psi, "0.10"},
        {Id::Pressure_mmHg, "0.1"},
        {Id::Torque_Nmm, "-"},
        {Id::Torque_Nm, "-"},
        {Id::SetName, "Warm"},
        {Id::StressResultant, "0.0245098"},  // 100 / 4080
        {Id::Strain, "0.00995033"},          // ln(1.01)
        {Id::Compensation_mm, "0"},
        {Id::Compensation_um, "0"},
        {Id::Dilation_um, ""},
        {Id::AvgDilation_um, "0.00"},
        {Id::MoveTableIndex, "0"},
        {Id::Status, "128"},
        {Id::Temperature_C, "36.5"},
        {Id::TipDisplacement, ""},
        {Id::BaseDisplacement, ""},
        {29, ""},
        {Id::Repeat, "2"},
        {Id::SystemTime, stamp},
        {Id::MeasuredStrain, "2.50"},
        {Id::NominalStrain, "1.00"},
        {Id::Keyence_um, ""},
    };
    // The loop checks just the rows that are there, so a row lost from the table would go
    // unnoticed without this count.
    ASSERT_EQ(table.size(), 35u);
    for (const auto& [id, expected] : table) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Value(Column(id), {100.0, 200.0, 3.0}, 100.0), expected);
    }
    // The Y channel is relative to its own start size, 4000.
    EXPECT_EQ(Value(Column(Id::NominalStrain, 1), {100.0, 200.0, 3.0}, 100.0), "2.00");
    // The force of one axis is divided by the size of the other: 200 / 5050 for Y, where X above
    // had 100 / 4080.
    EXPECT_EQ(Value(Column(Id::StressResultant, 1), {100.0, 200.0, 3.0}, 100.0), "0.039604");
}

TEST_F(BiaxialOutputs, FlagsFormatsAndMissingValues)
{
    const std::array<double, 3> f{50.0, 200.0, 3.0};
    // Neither flag 1 nor 4: no displacement; flag 4 (also the mN unit): the image value.
    controller->channels[0].unitFlags = 0;
    EXPECT_EQ(Value(Column(Id::Displacement_um), f, 100.0), "-");
    EXPECT_EQ(Value(Column(Id::Rotation_deg), f, 100.0), "-");
    controller->channels[0].unitFlags = 4;
    engine.imageValues[0] = 12.34;
    EXPECT_EQ(Value(Column(Id::Displacement_um), f, 100.0), "12.3");
    // Flag 2: torque from the force; flag 8: derived values.
    controller->channels[0].unitFlags = 2;
    // The force of 50 is read as 50 Nmm, and a thousandth of that is the 0.050 Nm on the next
    // line.
    EXPECT_EQ(Value(Column(Id::Torque_Nmm), f, 100.0), "50.0");
    EXPECT_EQ(Value(Column(Id::Torque_Nm), f, 100.0), "0.050");
    controller->channels[0].unitFlags = 8;
    engine.derivedValues[0] = 7.25;
    // The derived value replaces the force of 50. 7.25 is exact in binary, so one decimal is a
    // tie, which rounds to the even digit: 7.2 and not 7.3.
    EXPECT_EQ(Value(Column(Id::Force_mN), f, 100.0), "7.2");
    EXPECT_EQ(Value(Column(Id::Torque_Nmm), f, 100.0), "7.2");
    // Full scale 1000: whole mN, three decimals of N.
    controller->channels[0].unitFlags = 0;
    // Just the first axis gets the larger range, so the third channel further down still prints
    // one decimal.
    controller->axes[0].fullScale = 1000.0;
    EXPECT_EQ(Value(Column(Id::Force_mN), f, 100.0), "50");
    EXPECT_EQ(Value(Column(Id::Force_N), f, 100.0), "0.050");
    // The third force is direction x the window's last one; above channel 2 there is none.
    EXPECT_EQ(Value(Column(Id::Force_mN, 2), f, 100.0), "3.0");
    EXPECT_EQ(Value(Column(Id::Force_mN, 3), f, 100.0), "-");
    // Time before the skipped ticks are made up; System-Time at the controller's rate.
    engine.skippedTicks = 150;
    // 100 - 150 ticks is below zero, and the column prints 0.00, with two decimals, instead of a
    // negative time.
    EXPECT_EQ(Value(Column(Id::Time_S), f, 100.0), "0.00");
    engine.skippedTicks = 0;
    controller->sampleRateCode = 3;  // 1000 Hz
    // 1500 ticks at 1000 Hz are 1.5 s, and 1500 ms for the time stamp on the next line.
    EXPECT_EQ(Value(Column(Id::Time_S), f, 1500.0), "1.500");
    EXPECT_EQ(Value(Column(Id::SystemTime), f, 1500.0), engine.FormatTimeStamp(1500));
    // An invalid index: R is 0, so the strains would be infinite.
    std::ostringstream out;
    engine.WriteColumnValue(out, Sample(1, -1), f, 1.0, Column(Id::NominalStrain));
    engine.WriteColumnValue(out, Sample(1, -1), f, 1.0, Column(Id::Strain));
    engine.WriteColumnValue(out, Sample(1, -1), f, 1.0, Column(Id::SetName));
    // The three texts run together in one stream: a dash for each strain, then Unknown for the set
    // name.
    EXPECT_EQ(out.str(), "--Unknown");
    // A zero size on the other axis: no stress resultant.
    SampleRecord flat = Sample(1);
    flat.positions[1] = 0;
    std::ostringstream stress;
    engine.WriteColumnValue(stress, flat, f, 1.0, Column(Id::StressResultant));
    EXPECT_EQ(stress.str(), "-");
}

// For product type 0 the correction is force x 30 / (full scale x 10), worked out for each axis on
// its own. It is subtracted from the measured size, and so it also lowers displacement and strain.
TEST_F(BiaxialOutputs, StrainvexCorrection)
{
    IdentityReset reset;
    HardwareIdentity::productType = 0;
    const std::array<double, 3> f{50.0, 200.0, 3.0};
    for (int setting : {1, 2}) {
        SCOPED_TRACE(setting);
        engine.controls.systemCompensation = setting;
        const std::array<double, 2> comp = engine.GetComplianceCorrection(50.0, 200.0);
        // Setting 2 corrects only when the X full scale x 10 is above 24000 (here 2500).
        const double expectX = setting == 1 ? 50.0 * 30.0 / 2500.0 : 0.0;
        const double expectY = setting == 1 ? 200.0 * 30.0 / 2500.0 : 0.0;
        EXPECT_DOUBLE_EQ(comp[0], expectX);
        EXPECT_DOUBLE_EQ(comp[1], expectY);
    }
    engine.controls.systemCompensation = 1;
    EXPECT_TRUE(engine.IsCorrectionApplied());
    controller->channels[0].unitFlags = 1;
    // 5050 - 0.6 = 5049.4. A corrected size carries a decimal, while the uncorrected one at the
    // end of this test is printed as a whole number.
    EXPECT_EQ(Value(Column(Id::Size_um), f, 100.0), "5049.4");
    EXPECT_EQ(Value(Column(Id::Size_mm), f, 100.0), "5.0494");
    EXPECT_EQ(Value(Column(Id::Displacement_um), f, 100.0), "49.4");
    EXPECT_EQ(Value(Column(Id::Displacement_mm), f, 100.0), "0.0494");
    EXPECT_EQ(Value(Column(Id::Displacement_mL), f, 100.0), "0.05");
    EXPECT_EQ(Value(Column(Id::Compensation_um), f, 100.0), "0.6");
    EXPECT_EQ(Value(Column(Id::Compensation_mm), f, 100.0), "0.0006");
    // (5049.4 - 5000) / 5000 is 0.988 %, printed as 0.99.
    EXPECT_EQ(Value(Column(Id::NominalStrain), f, 100.0), "0.99");
    // Setting 2 with a load cell above 2400: corrected as setting 1.
    controller->axes[0].fullScale = 2500.0;
    engine.controls.systemCompensation = 2;
    // The full scale x 10 is now 25000, above the limit of 24000, so setting 2 corrects as well:
    // 50 x 30 / 25000 = 0.06.
    EXPECT_DOUBLE_EQ(engine.GetComplianceCorrection(50.0, 200.0)[0], 50.0 * 30.0 / 25000.0);
    engine.controls.systemCompensation = 0;
    EXPECT_EQ(engine.GetComplianceCorrection(50.0, 200.0)[0], 0.0);
    EXPECT_FALSE(engine.IsCorrectionApplied());
    EXPECT_EQ(Value(Column(Id::Size_um), f, 100.0), "5050");
}

TEST_F(BiaxialOutputs, OtherProductsUseTheSystemStiffness)
{
    IdentityReset reset;
    HardwareIdentity::productType = 1;
    engine.controls.systemCompensation = 2;
    controller->systemStiffness = 0.01f;
    const std::array<double, 2> comp = engine.GetComplianceCorrection(50.0, 200.0);
    // Force x stiffness is 50 x 0.01 = 0.5, with no limit from the load cell's full scale. The
    // comparison allows a tolerance because 0.01f is not exactly 0.01. Y gets no correction for
    // this product.
    EXPECT_NEAR(comp[0], 0.5, 1e-6);
    EXPECT_EQ(comp[1], 0.0);
}

TEST_F(BiaxialOutputs, SecondGenerationReferencesAndTheStiffnessCurveFlag)
{
    IdentityReset reset;
    test::TestGen2 gen2;
    gen2.channels = controller->channels;
    gen2.channels[0].unitFlags = 1;
    gen2.channels[1].unitFlags = 1;
    gen2.systemStiffness = 0.01f;
    engine.controller = &gen2;
    HardwareIdentity::productType = 1;
    engine.controls.systemCompensation = 2;
    const std::array<double, 3> f{50.0, 200.0, 3.0};
    // The controller's reference positions (none taken yet: -1), not the move table's.
    gen2.curvePresent = 1;
    EXPECT_FALSE(engine.IsCorrectionApplied());
    // 5050 - (-1) = 5051, and 4080 - (-1) = 4081 for Y below.
    EXPECT_EQ(Value(Column(Id::Displacement_um, 0), f, 100.0), "5051");
    EXPECT_EQ(Value(Column(Id::Displacement_um, 1), f, 100.0), "4081");
    EXPECT_EQ(Value(Column(Id::Size_um), f, 100.0), "5050");
    // Without a curve the system stiffness corrects, and the columns subtract it.
    gen2.curvePresent = 0;
    EXPECT_TRUE(engine.IsCorrectionApplied());
    // 5050 - 50 x 0.01 = 5049.5.
    EXPECT_EQ(Value(Column(Id::Size_um), f, 100.0), "5049.5");
    // A second-generation sample needs no move-table entry to be charted.
    AddGraph(1, GraphUnits::TIME_S, GraphUnits::FORCE_MN, {1});
    engine.FeedCharts(Ring(20, 3, {-1, -1, -1}), 3);
    // Three samples give two points, because the newest one is held back until another follows.
    EXPECT_EQ(recorder.Calls(Kind::ChartPoint).size(), 2u);
    // gen2 is a local that dies before the fixture does, so the engine must not be left pointing
    // at it.
    engine.controller = controller.get();
}

// AverageForces takes the slot of the middle record and the number of records on each side. X and
// Y are averaged, while the third value is the newest one in the window. A slot counts when its
// counter fits its distance from the middle record.
TEST_F(BiaxialOutputs, AverageForcesCountsOnlyWrittenRecordsWithinHalf)
{
    std::vector<SampleRecord> ring(100);
    for (int c = 0; c < 5; ++c) {
        ring[static_cast<size_t>(c)] = Sample(c);
        ring[static_cast<size_t>(c)].forces = {10.0f * (c + 1), 1.0f * c, 100.0f + c};
    }
    // Counter 0 at the ring's start: the default records before it do not count.
    AveragedForces a = CollectTessivaneBiaxial::AverageForces(ring, 0, 2);
    // The mean of 10, 20 and 30 from counters 0 to 2; the third value is that of counter 2.
    EXPECT_DOUBLE_EQ(a.x, 20.0);
    EXPECT_DOUBLE_EQ(a.y, 1.0);
    EXPECT_DOUBLE_EQ(a.third, 102.0);
    a = CollectTessivaneBiaxial::AverageForces(ring, 2, 2);
    EXPECT_DOUBLE_EQ(a.x, 30.0);
    EXPECT_DOUBLE_EQ(a.third, 104.0);
    // A record whose counter jumped is outside the window.
    ring[4].counter = 40;
    a = CollectTessivaneBiaxial::AverageForces(ring, 2, 2);
    // Slot 4 holds counter 40 where 4 would fit, so the mean is that of 10, 20, 30 and 40, and
    // counter 3 becomes the newest.
    EXPECT_DOUBLE_EQ(a.x, 25.0);
    EXPECT_DOUBLE_EQ(a.third, 103.0);
    // The window wraps at the ring's end.
    ring[99] = Sample(99);
    ring[99].forces = {90.0f, 0.0f, 7.0f};
    ring[0] = Sample(100);
    ring[0].forces = {110.0f, 0.0f, 8.0f};
    ring[1].counter = 101;
    ring[1].forces = {130.0f, 0.0f, 9.0f};
    a = CollectTessivaneBiaxial::AverageForces(ring, 0, 1);
    // Counters 99, 100 and 101 lie in slots 99, 0 and 1: (90 + 110 + 130) / 3 = 110.
    EXPECT_DOUBLE_EQ(a.x, 110.0);
    EXPECT_DOUBLE_EQ(a.third, 9.0);
}

TEST_F(BiaxialOutputs, DataFileLinesAreByteExact)
{
    engine.outputFormat = 1;
    // Five points are the line's own sample and two on each side of it.
    engine.controls.numDataAveragingPoints = 5;
    engine.controls.outputColumns = {Column(Id::Cycle),         Column(Id::Time_S),
                                     Column(Id::Time_mS),       Column(Id::Size_um, 0),
                                     Column(Id::Force_mN, 1),   Column(Id::Status),
                                     Column(Id::MoveTableIndex)};
    // The extension is dropped before the ending is added: T.tst becomes TData.csv.
    ASSERT_TRUE(engine.OpenDataFile((dir / "T.tst").string()));
    std::vector<SampleRecord> ring = Ring(100, 4);
    for (int c = 0; c < 4; ++c) {
        ring[static_cast<size_t>(c)].forces[1] = 10.0f * (c + 1);
    }
    // The range is half open, counters 0 to 2, but the averages of the last two lines also read
    // counter 3, which lies beyond it.
    engine.WriteDataLines(ring, 0, 3);
    engine.WriteDataLines(ring, 3, 3);  // nothing
    // The engine still has the file open, so this also requires that the lines have left the
    // stream's buffer by the time WriteDataLines returns.
    EXPECT_EQ(ReadFile(dir / "TData.csv"),
              "Cycle,Time_S,Time_mS,X_Size_um,Y_Force_mN,Status,MoveTableIndex\n"
              "1-Stretch,0.000,,5050,20.0,128,0\n"    // counters 0 to 2
              "1-Stretch,0.010,,5050,25.0,128,0\n"    // 0 to 3
              "1-Stretch,0.020,,5050,25.0,128,0\n");  // 0 to 3 (4 is not written)
    EXPECT_FALSE(std::filesystem::exists(dir / "TData.xls"));
}

TEST_F(BiaxialOutputs, OtherFormatsAreTabSeparatedAndAFolderDotStays)
{
    engine.outputFormat = 2;
    engine.controls.outputColumns = {Column(Id::SetName), Column(Id::Status)};
    // A tab inside the name would split the field in a tab-separated line, so it is written as an
    // underscore.
    engine.setTable.sets[0].name = "a\tb";
    std::filesystem::create_directory(dir / "d.x");
    // The file name has no extension here. Cutting at the last dot of the whole path would lose
    // the folder's own ending and the T.
    ASSERT_TRUE(engine.OpenDataFile((dir / "d.x" / "T").string()));
    engine.WriteDataLines(Ring(10, 2), 0, 1);
    EXPECT_EQ(ReadFile(dir / "d.x" / "TData.xls"), "SetName\tStatus\na_b\t128\n");
}

TEST_F(BiaxialOutputs, AnUnwritableFolderIsLoggedAndTheRunGoesOn)
{
    engine.controls.outputColumns = {Column(Id::Status)};
    // The folder does not exist and opening the file does not create it.
    EXPECT_FALSE(engine.OpenDataFile((dir / "missing" / "T.tst").string()));
    EXPECT_EQ(log.Count("Cannot Create or Open Biaxial Test Log file.\n"), 1);
    EXPECT_EQ(engine.dataStream, nullptr);
    engine.WriteDataLines(Ring(10, 3), 0, 2);  // nothing, no crash
    // Logs itself exists, so the timing table is absent because the data file could not be opened.
    EXPECT_FALSE(std::filesystem::exists(dir / "Logs" / "T_PhaseTiming.csv"));
}

TEST_F(BiaxialOutputs, DilationKeepsTheColumnCountTakenAtSetUp)
{
    auto window = std::make_unique<VideoWindow>();
    window->EditOverlays([](OverlaySettings& o) { o.probeColumnCount = 3; });
    engine.videoWindow1 = window.get();
    // Keeps the window's count of 3 in the engine, so the header and lines written later do not
    // need the window any more.
    engine.TakeDilationColumns();
    // Close-after-setup deleted the window before the run opened the file.
    engine.videoWindow1 = nullptr;
    window.reset();
    engine.controls.outputColumns = {Column(Id::Dilation_um), Column(Id::Status)};
    ASSERT_TRUE(engine.OpenDataFile((dir / "T.tst").string()));
    // Two widths for three columns are filled up with a dash, and of the four widths further down
    // the last is dropped, so each line keeps as many fields as the header.
    engine.bandWidths = {1.5, 2.25};
    engine.WriteDataLines(Ring(10, 2), 0, 1);
    engine.bandWidths = {1.0, 2.0, 3.0, 4.0};
    engine.WriteDataLines(Ring(10, 3), 1, 2);
    EXPECT_EQ(ReadFile(dir / "TData.csv"),
              "Dilation_um_1,Dilation_um_2,Dilation_um_3,Status\n"
              "1.50,2.25,-,128\n"
              "1.00,2.00,3.00,128\n");
    // Never a window: the probe width set-up would have given it.
    CollectTessivaneBiaxial other;
    other.controls.bandProbeOn = true;
    other.controls.bandProbeWidth = 2;
    other.controls.outputColumns = {Column(Id::Dilation_um)};
    std::ostringstream header;
    other.TakeDilationColumns();
    other.WriteDataHeader(header, '\t');
    EXPECT_EQ(header.str(), "Dilation_um_1\tDilation_um_2\n");
}

TEST_F(BiaxialOutputs, PhaseTimingRowsOfATwoPhaseRunAndTheEndRow)
{
    engine.controls.outputColumns = {Column(Id::Status)};
    // The timing table is separated by commas, so the comma in the name becomes an underscore
    // there.
    engine.setTable.sets[0].name = "Warm,up";
    engine.skippedTicks = 2;
    ASSERT_TRUE(engine.OpenDataFile((dir / "T.tst").string()));
    // Ten samples give two rows, one at the start and one where the entry changes. Counter 5 less
    // the 2 skipped ticks is 3 ticks, or 0.03 s at 100 Hz; counter 0 would fall before zero and is
    // printed as 0.
    engine.WriteDataLines(Ring(20, 10, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1}), 0, 10);
    // Set and cycle are printed one higher than given, so -1 and -1 come out as 0 and 0, with
    // Unknown as the name. Phase 5 is printed as End.
    engine.WritePhaseTiming(-1, -1, 5, 0.1, 0.1, engine.GetSampleRepeat(Sample(9, 1)));
    EXPECT_EQ(ReadFile(dir / "Logs" / "T_PhaseTiming.csv"),
              "Set,SetName,Cycle,Phase,StartTime(s),DataTime(s),Repeat\n"
              "1,Warm_up,1,Stretch,0,0,1\n"
              "1,Warm_up,1,Recover,0.03,0.03,1\n"
              "0,Unknown,0,End,0.1,0.1,1\n");
}

// The step is the number of samples FeedCharts moves on from one point to the next. It follows
// from the length of the sample's set and the controller's rate.
TEST_F(BiaxialOutputs, ChartStep)
{
    EXPECT_EQ(engine.GetChartStep(Sample(0)), 1);  // 20 s at 100 Hz: every sample
    // An entry of -1 leads to no set whose length could be used.
    EXPECT_EQ(engine.GetChartStep(Sample(0, -1)), 50);
    SetParameters& set = engine.setTable.sets[0];
    set.stretchDuration = 0.5;
    set.recoveryDuration = 0.5;
    set.repetitions = 10;
    controller->sampleRateCode = 3;                 // 1000 Hz
    EXPECT_EQ(engine.GetChartStep(Sample(0)), 25);  // 10 s of 1 s cycles
    set.stretchDuration = 0.0;
    set.recoveryDuration = 0.0;
    // A step of 0 would leave the cursor where it is, so a set without any length still gives 1.
    EXPECT_EQ(engine.GetChartStep(Sample(0)), 1);
}

TEST_F(BiaxialOutputs, FeedChartsStepsFromTheCursorAndRotatesTheDraws)
{
    AddGraph(1, GraphUnits::TIME_S, GraphUnits::FORCE_MN, {1});
    controller->sampleRateCode = 3;  // 1000 Hz
    SetParameters& set = engine.setTable.sets[0];
    set.stretchDuration = 0.5;
    set.recoveryDuration = 0.5;
    set.repetitions = 10;
    std::vector<SampleRecord> ring = Ring(200, 100);
    engine.FeedCharts(ring, 100);
    std::vector<double> times;
    for (const auto& call : recorder.Calls(Kind::ChartPoint)) {
        EXPECT_EQ(call.chart, 1);
        EXPECT_DOUBLE_EQ(call.y, 100.0);
        times.push_back(call.x);
    }
    // A step of 25 picks counters 0, 25, 50 and 75, which at 1000 Hz are 25 ms apart. The cursor
    // then stands at 75 + 25 = 100, where the next call goes on.
    EXPECT_EQ(times, (std::vector<double>{0.0, 0.025, 0.05, 0.075}));
    EXPECT_EQ(engine.chartCursor, 100);
    // A zero-duration protocol steps by 1 and returns.
    set.stretchDuration = 0.0;
    set.recoveryDuration = 0.0;
    ring = Ring(200, 110);
    engine.FeedCharts(ring, 110);
    // The newest sample waits for a newer one.
    EXPECT_EQ(engine.chartCursor, 109);
    // The four points from before and one for each of the counters 100 to 108.
    EXPECT_EQ(recorder.Calls(Kind::ChartPoint).size(), 13u);
    // These two calls have no newer sample to plot, but they still take their turn at drawing.
    engine.FeedCharts(ring, 110);
    engine.FeedCharts(ring, 110);
    std::vector<std::pair<int, int>> draws;
    for (const auto& call : recorder.Calls(Kind::DrawChart)) {
        draws.emplace_back(call.chart, call.series);
    }
    // Each of the four calls draws one view, in the round 1, 2, 3 and back to 1. Both series are
    // asked for even though chart 1 has one series and the other two views have no graph.
    EXPECT_EQ(draws, (std::vector<std::pair<int, int>>{
                         {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {1, 0}, {1, 1}}));
}

TEST_F(BiaxialOutputs, ClearBetweenCyclesOncePerNewCycleAndNoPointWithoutAnEntry)
{
    GraphSettings& graph = AddGraph(2, GraphUnits::TIME_S, GraphUnits::DISPLACEMENT_UM, {1, 2});
    graph.clearBetweenCycles = true;
    // Entry 2 belongs to cycle 1, so the clear falls at counter 2. Counters 3 and 4 stay in that
    // cycle and do not clear again.
    std::vector<SampleRecord> ring = Ring(20, 6, {0, 0, 2, 2, 2, -1});
    engine.FeedCharts(ring, 6);
    std::vector<std::pair<int, int>> clears;
    for (const auto& call : recorder.Calls(Kind::ClearChart)) {
        clears.emplace_back(call.chart, call.series);
    }
    EXPECT_EQ(clears, (std::vector<std::pair<int, int>>{{2, 0}, {2, 1}}));
    // Counter 5 has no move-table entry: five points per series; X 50 and Y 80 from the starts.
    const auto points = recorder.Calls(Kind::ChartPoint);
    ASSERT_EQ(points.size(), 10u);
    EXPECT_DOUBLE_EQ(points[0].y, 50.0);
    EXPECT_DOUBLE_EQ(points[1].y, 80.0);
}

TEST_F(BiaxialOutputs, ChartValuesByUnitAndChannel)
{
    // NominalStrain of Y is relative to R1 (4000), of X to R0 (5000).
    AddGraph(1, GraphUnits::TIME_S, GraphUnits::NOMINALSTRAIN_PERCENT, {1, 2});
    // One series: the graph's channel setting picks the third channel.
    AddGraph(2, GraphUnits::ABSOLUTEDISPLACEMENT_UM, GraphUnits::FORCE_N, {3});
    // No channel-3 value of a deformation: no point.
    AddGraph(3, GraphUnits::TIME_S, GraphUnits::DEFORMATION_UM, {1, 3});
    std::vector<SampleRecord> ring = Ring(20, 2);
    // Of the two samples the newest waits, so counter 0 alone is charted, at time 0.
    engine.FeedCharts(ring, 2);
    std::vector<std::tuple<int, int, double, double>> points;
    for (const auto& call : recorder.Calls(Kind::ChartPoint)) {
        points.emplace_back(call.chart, call.series, call.x, call.y);
    }
    EXPECT_EQ(points,
              (std::vector<std::tuple<int, int, double, double>>{
                  {1, 0, 0.0, 1.0}, {1, 1, 0.0, 2.0}, {2, 0, 300.0, 3.0}, {3, 0, 0.0, 0.0}}));
    // A start size of 0 makes the strain infinite: that point is not sent.
    engine.samplingContext->moveTable[0].ints = {0, 4000};
    const size_t before = recorder.Calls(Kind::ChartPoint).size();
    ring = Ring(20, 3);
    engine.FeedCharts(ring, 3);
    const auto after = recorder.Calls(Kind::ChartPoint);
    // Counter 1 is the one new sample. It would give four points, and without the X strain the
    // first to arrive is the Y series of graph 1.
    ASSERT_EQ(after.size(), before + 3);  // graph 1 loses its X series only
    EXPECT_EQ(after[before].series, 1);
}

// Unlike FeedCharts, which draws one view for each call, this goes through all charts at once and
// asks for just the series they have: two for chart 1 and one for chart 4.
TEST_F(BiaxialOutputs, DrawAllChartsDrawsEverySeries)
{
    AddGraph(1, GraphUnits::TIME_S, GraphUnits::FORCE_MN, {1, 2});
    AddGraph(4, GraphUnits::TIME_S, GraphUnits::FORCE_MN, {1});
    engine.DrawAllCharts();
    std::vector<std::pair<int, int>> draws;
    for (const auto& call : recorder.Calls(Kind::DrawChart)) {
        draws.emplace_back(call.chart, call.series);
    }
    EXPECT_EQ(draws, (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {4, 0}}));
}

}  // namespace
}  // namespace qm
