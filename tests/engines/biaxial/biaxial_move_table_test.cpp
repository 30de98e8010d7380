// The biaxial move-table generator: entries and the exact bytes of its log, with the simulated
// controller (directions 1.0, raw force 0.0) and a recording fake for signed directions and
// raw force values. Expected targets are worked out by hand from the protocol's formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/tvVirtual.h"
#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "tests/devices/TestControllers.h"
#include "tests/platform/TempDir.h"
#include "tests/sim/LogCapture.h"

namespace qm {
namespace {

// ForceToRaw(0, f) is 2 f + 100 and ForceToRaw(1, f) is f + 7; every call is recorded.
class RecordingController : public test::TestController {
public:
    RecordingController() { SetupChannels(0); }
    // The two axes use different formulas so that a target shows which axis was asked: zero force
    // gives 100 on axis 0 and 7 on axis 1.
    double ForceToRaw(int axis, double force) override
    {
        calls.emplace_back(axis, force);
        return axis == 0 ? 2.0 * force + 100.0 : force + 7.0;
    }
    std::vector<std::pair<int, double>> calls;
};

// X and Y DISP RAMP 10 %, stretch and recover 10 s, no hold or rest, one repetition.
SetParameters RampSet()
{
    SetParameters set;
    set.magnitude = {10.0, 10.0, 0.0};
    set.stretchDuration = 10.0;
    set.recoveryDuration = 10.0;
    set.holdTime = 0.0;
    set.restTime = 0.0;
    set.repetitions = 1;
    return set;
}

// Gives each test a fresh engine for a 5000 x 5000 specimen, with a simulated controller and a
// temporary folder for the log. Tests fill the set table with Use, call BuildMoveTable, then
// compare the entries, the cursors and the log text.
class BiaxialMoveTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The generator does not create this folder itself; without it the table is still built,
        // but no log is written.
        std::filesystem::create_directory(m_dir / "Logs");
        engine.testFolder = m_dir.Path().string();
        engine.testName = "Run1";
        engine.controller = &virtualController;
        // The context owns the move table. Table() dereferences it, so a test that resets it must
        // not call Table() afterwards.
        engine.samplingContext = std::make_unique<SamplingContext>();
        engine.initialSizes = {5000.0, 5000.0, 0.0, 0.0, 0.0, 0.0};
    }

    std::vector<MoveTableEntry>& Table() { return engine.samplingContext->moveTable; }
    std::string Log() const { return test::ReadBytes(m_dir / "Logs" / "Run1_MoveTable.log"); }
    std::filesystem::path LogPath() const { return m_dir / "Logs" / "Run1_MoveTable.log"; }
    // Replaces the sets but not the cursors or the table. A test that builds again from the start
    // must clear the table and set setCursor back to 0 itself.
    void Use(std::vector<SetParameters> sets) { engine.setTable.sets = std::move(sets); }

    // X targets of the entries of one phase.
    std::vector<int> XTargets(int phase)
    {
        std::vector<int> targets;
        for (const MoveTableEntry& e : Table()) {
            if (e.phase == phase) {
                targets.push_back(e.xTarget);
            }
        }
        return targets;
    }
    // Runs in the same order as XTargets, so the two results for one phase can be read side by
    // side.
    std::vector<int> Flags(int phase)
    {
        std::vector<int> flags;
        for (const MoveTableEntry& e : Table()) {
            if (e.phase == phase) {
                flags.push_back(e.flags);
            }
        }
        return flags;
    }

    // Members are destroyed in reverse order: the engine goes first, while the controller it
    // points to and the folder still exist.
    test::TempDir m_dir;
    tvVirtual virtualController;
    CollectTessivaneBiaxial engine;
};

TEST_F(BiaxialMoveTable, OneSetGivesStretchAndRecoverEntriesAndTheirLog)
{
    Use({RampSet()});
    ASSERT_EQ(engine.BuildMoveTable(), 1);
    // A log line holds flags, X target, Y target and milliseconds. Flags add up: 1 for X and 2 for
    // Y under displacement control, 12 on the last segment of a stretch or recover, 64 on the last
    // entry before a preload or the end. So 15 = 1 + 2 + 12 and 79 = 15 + 64.
    EXPECT_EQ(Log(), "15\t5500\t5500\t10000\n79\t5000\t5000\t10000\n");
    ASSERT_EQ(Table().size(), 2u);
    EXPECT_EQ(Table()[0].phase, 1);
    EXPECT_EQ(Table()[1].phase, 3);
    for (const MoveTableEntry& e : Table()) {
        // ints[0] and ints[1] carry the start sizes the targets were computed from, not the
        // targets.
        EXPECT_EQ(e.ints[0], 5000);
        EXPECT_EQ(e.ints[1], 5000);
        EXPECT_EQ(e.value, 0);
        EXPECT_EQ(e.instructionIndex, 0);
        EXPECT_EQ(e.flagBytes[0], 0);
        EXPECT_EQ(e.flagBytes[1], 0);
    }
    // The set cursor stands past the last set, which tells the next call that nothing is left; the
    // cycle cursor is back at 0.
    EXPECT_EQ(engine.setCursor, 1);
    EXPECT_EQ(engine.cycleCursor, 0);
    EXPECT_FALSE(engine.pausedAtPreload);

    // The whole protocol is in the table: another call adds nothing and marks nothing twice.
    ASSERT_EQ(engine.BuildMoveTable(), 1);
    EXPECT_EQ(Table().size(), 2u);
    // A second marking would have made this 143.
    EXPECT_EQ(Table()[1].flags, 79);
    EXPECT_EQ(Log(), "15\t5500\t5500\t10000\n79\t5000\t5000\t10000\n");
}

// Ramps double their segment count until a segment lasts at most 30000 ms: 100000 ms needs 4
// (25000 each, as 2 would give 50000), and 1000000 ms needs 64, as 32 would give 31250. The axis
// that needs more segments decides for both. Hold and rest ignore the shape, and a duration of
// zero or less gives no segment.
TEST_F(BiaxialMoveTable, SegmentCounts)
{
    struct Case {
        SetFunction x;
        SetFunction y;
        int durationMs;
        SetPhase phase;
        int trueStrainSegments;
        int expected;
    };
    const Case cases[] = {
        {SetFunction::RAMP, SetFunction::RAMP, 100000, SetPhase::Compress, 10, 4},
        {SetFunction::SINUSOID, SetFunction::SINUSOID, 400, SetPhase::Compress, 10, 1},
        {SetFunction::SINUSOID, SetFunction::RAMP, 10000, SetPhase::Recover, 10, 10},
        {SetFunction::STEP, SetFunction::RAMP, 10000, SetPhase::Compress, 10, 2},
        {SetFunction::STRAIN, SetFunction::RAMP, 10000, SetPhase::Compress, 5, 5},
        {SetFunction::STRAIN, SetFunction::RAMP, 10000, SetPhase::Compress, 0, 1},
        {SetFunction::STRAIN, SetFunction::STRAIN, 10000, SetPhase::Recover, -3, 1},
        {SetFunction::STRAIN, SetFunction::RAMP, 1000, SetPhase::Compress, 10, 4},
        {SetFunction::SINUSOID, SetFunction::SINUSOID, 2000, SetPhase::Hold, 10, 1},
        {SetFunction::RAMP, SetFunction::RAMP, 1000000, SetPhase::Rest, 10, 64},
        {SetFunction::RAMP, SetFunction::RAMP, 30000, SetPhase::Hold, 10, 1},
        {SetFunction::RAMP, SetFunction::RAMP, 30001, SetPhase::Hold, 10, 2},
        {SetFunction::RAMP, SetFunction::RAMP, 0, SetPhase::Hold, 10, 0},
        {SetFunction::RAMP, SetFunction::RAMP, -500, SetPhase::Compress, 10, 0},
    };
    for (const Case& c : cases) {
        // Used for STRAIN, where 0 or a negative setting still gives one segment. Short phases get
        // fewer than asked: 1000 ms with 10 wanted gives 4.
        engine.controls.numTrueStrainSegments = c.trueStrainSegments;
        EXPECT_EQ(engine.GetSegmentCount(c.x, c.y, c.durationMs, c.phase), c.expected)
            << c.durationMs << " ms, phase " << static_cast<int>(c.phase);
    }
}

TEST_F(BiaxialMoveTable, SegmentsInTheTable)
{
    SetParameters set = RampSet();
    set.stretchDuration = 100.0;
    set.holdTime = 0.0;
    set.recoveryDuration = 0.4;
    set.function = {SetFunction::SINUSOID, SetFunction::SINUSOID, SetFunction::RAMP};
    Use({set});
    // SINUSOID: 10 segments of 10 s; a 400 ms recover is one segment.
    ASSERT_EQ(engine.BuildMoveTable(), 1);
    ASSERT_EQ(Table().size(), 11u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Table()[i].phase, 1);
        EXPECT_EQ(Table()[i].durationMs, 10000);
    }
    EXPECT_EQ(Table()[10].phase, 3);
    // Ten segments would last 40 ms each here, so the recover stays whole and goes straight back
    // to the start size.
    EXPECT_EQ(Table()[10].durationMs, 400);
    EXPECT_EQ(Table()[10].xTarget, 5000);

    Table().clear();
    // cycleCursor needs no reset, since finishing a set has already returned it to 0.
    engine.setCursor = 0;
    set.function = {SetFunction::RAMP, SetFunction::RAMP, SetFunction::RAMP};
    set.recoveryDuration = 0.0;
    Use({set});
    ASSERT_EQ(engine.BuildMoveTable(), 1);
    ASSERT_EQ(Table().size(), 4u);
    for (const MoveTableEntry& e : Table()) {
        EXPECT_EQ(e.durationMs, 25000);
    }
    // 100 s of RAMP makes four segments of 25 s, each adding a quarter of the 500 stretch, which
    // is 125.
    EXPECT_EQ(XTargets(1), (std::vector<int>{5125, 5250, 5375, 5500}));

    // A STRAIN phase with no true-strain segments set still gets one.
    Table().clear();
    engine.setCursor = 0;
    engine.controls.numTrueStrainSegments = 0;
    set = RampSet();
    set.function = {SetFunction::STRAIN, SetFunction::STRAIN, SetFunction::RAMP};
    Use({set});
    ASSERT_EQ(engine.BuildMoveTable(), 1);
    ASSERT_EQ(Table().size(), 2u);
    EXPECT_EQ(Table()[0].durationMs, 10000);
    // 10 % counts as true strain for STRAIN: 5000 x e^0.1 = 5525.85, rounded to 5526, where RAMP
    // would reach 5500.
    EXPECT_EQ(Table()[0].xTarget, 5526);
}

TEST_F(BiaxialMoveTable, SinusoidTargets)
{
    SetParameters set = RampSet();
    set.function = {SetFunction::SINUSOID, SetFunction::SINUSOID, SetFunction::RAMP};
    // With no recover phase, the loop below sees stretch entries alone.
    set.recoveryDuration = 0.0;
    Use({set});
    ASSERT_EQ(engine.BuildMoveTable(), 1);
    // Segment i of 10 ends at 5000 + 500 x (1 - cos(pi i / 10)) / 2. The first adds 12.2, giving
    // 5012, and the fifth is exactly half way at 5250, so steps are small at both ends and largest
    // in the middle.
    EXPECT_EQ(XTargets(1),
              (std::vector<int>{5012, 5048, 5103, 5173, 5250, 5327, 5397, 5452, 5488, 5500}));
    for (const MoveTableEntry& e : Table()) {
        EXPECT_EQ(e.durationMs, 1000);
        EXPECT_EQ(e.yTarget, e.xTarget);
    }
}

TEST_F(BiaxialMoveTable, StrainTargetsAndRecoverFromTheUnroundedSize)
{
    engine.controls.numTrueStrainSegments = 5;
    SetParameters set = RampSet();
    set.function = {SetFunction::STRAIN, SetFunction::STRAIN, SetFunction::RAMP};
    Use({set});
    ASSERT_EQ(engine.BuildMoveTable(), 1);
    // Each segment multiplies the size by e^0.02, so the steps grow: 5101.0, 5204.1, 5309.2,
    // 5416.4, 5525.9.
    EXPECT_EQ(XTargets(1), (std::vector<int>{5101, 5204, 5309, 5416, 5526}));
    // Intermediate segments carry just the axis bits, 3; the last one adds 12.
    EXPECT_EQ(Flags(1), (std::vector<int>{3, 3, 3, 3, 15}));
    // 5525.85... / exp(0.02) is 5416.4; from the rounded 5526 it would give 5416.6 -> 5417.
    EXPECT_EQ(XTargets(3), (std::vector<int>{5416, 5309, 5204, 5101, 5000}));
    EXPECT_EQ(Flags(3), (std::vector<int>{3, 3, 3, 3, 79}));
    for (const MoveTableEntry& e : Table()) {
        EXPECT_EQ(e.durationMs, 2000);
    }
}

// Leaving out the stretch does not turn the recover into a move back to the start. The recover
// still covers the whole magnitude and so ends below the start size.
TEST_F(BiaxialMoveTable, NoStretchRecoversByTheFullMagnitude)
{
    struct Case {
        SetFunction function;
        int lastTarget;
    };
    // R = 5000 x 1.1 = 5500 recovers by 500; STRAIN: R = 5000 e^0.1, to 2 x 5000 - R.
    const Case cases[] = {
        {SetFunction::RAMP, 4500}, {SetFunction::SINUSOID, 4500}, {SetFunction::STRAIN, 4474}};
    for (const Case& c : cases) {
        Table().clear();
        engine.setCursor = 0;
        SetParameters set = RampSet();
        set.function = {c.function, c.function, SetFunction::RAMP};
        set.stretchDuration = 0.0;
        Use({set});
        ASSERT_EQ(engine.BuildMoveTable(), 1);
        ASSERT_FALSE(Table().empty());
        EXPECT_TRUE(XTargets(1).empty());
        // RAMP and SINUSOID end at 5000 - 500 = 4500. STRAIN ends at 10000 - 5525.85 = 4474.15,
        // rounded to 4474.
        EXPECT_EQ(XTargets(3).back(), c.lastTarget) << static_cast<int>(c.function);
        EXPECT_EQ(Table().back().yTarget, c.lastTarget);
    }
}

// Lengths are turned into a percentage of the start size first, so 500 um and 0.5 mm on 5000 both
// mean 10 %. For STRAIN the length becomes ln(1.1) = 9.531 %, whose exponential leads back to
// 5500, unlike a STRAIN of 10 percent, which gives 5526.
TEST_F(BiaxialMoveTable, UnitsAndHoldAndRest)
{
    struct Case {
        SetUnits units;
        double magnitude;
        SetFunction function;
    };
    // Every case stretches 5000 to 5500.
    const Case cases[] = {{SetUnits::Percent, 10.0, SetFunction::RAMP},
                          {SetUnits::um, 500.0, SetFunction::RAMP},
                          {SetUnits::mm, 0.5, SetFunction::RAMP},
                          {SetUnits::um, 500.0, SetFunction::STRAIN},
                          {SetUnits::mm, 0.5, SetFunction::SINUSOID}};
    for (const Case& c : cases) {
        Table().clear();
        engine.setCursor = 0;
        SetParameters set = RampSet();
        set.units = {c.units, c.units, SetUnits::Percent};
        set.magnitude = {c.magnitude, c.magnitude, 0.0};
        set.function = {c.function, c.function, SetFunction::RAMP};
        set.holdTime = 1.0;
        set.restTime = 0.5;
        Use({set});
        ASSERT_EQ(engine.BuildMoveTable(), 1);
        ASSERT_FALSE(XTargets(1).empty());
        EXPECT_EQ(XTargets(1).back(), 5500) << static_cast<int>(c.units);
        // Hold and rest repeat the last targets of the phase before them.
        EXPECT_EQ(XTargets(2), (std::vector<int>{5500}));
        // A hold has the axis bits but not the 12 that ends a stretch or recover.
        EXPECT_EQ(Flags(2), (std::vector<int>{3}));
        EXPECT_EQ(XTargets(4), (std::vector<int>{5000}));
        // The rest is the last entry of the protocol, so it has 3 + 64.
        EXPECT_EQ(Flags(4), (std::vector<int>{67}));
        EXPECT_EQ(Table().back().durationMs, 500);
    }
}

// A batch ends at a preload because the sizes after it are not known yet. The caller runs the
// preload, stores the new sizes in initialSizes and calls again; pausedAtPreload makes that call
// go on with the cycle's phases instead of adding the same preload again.
TEST_F(BiaxialMoveTable, PreloadFirstPausesOnceAndResumesWithThatCycle)
{
    SetParameters preloaded = RampSet();
    preloaded.preloadType = {PreloadType::FIRST, PreloadType::NONE, PreloadType::NONE};
    preloaded.preloadMagnitude = {50.0, 0.0, 0.0};
    preloaded.repetitions = 2;
    Use({RampSet(), preloaded});

    ASSERT_EQ(engine.BuildMoveTable(), 1);
    ASSERT_EQ(Table().size(), 3u);
    EXPECT_EQ(Table()[1].flags, 79);  // the last entry before the preload gains 64
    const MoveTableEntry& preload = Table()[2];
    // 128 + 64, with no axis bits. The targets of a preload entry are the preload magnitudes, not
    // sizes.
    EXPECT_EQ(preload.flags, 192);
    EXPECT_EQ(preload.phase, 0);
    EXPECT_EQ(preload.durationMs, 2000);
    EXPECT_EQ(preload.xTarget, 50);
    EXPECT_EQ(preload.yTarget, 0);
    // flagBytes[0] and flagBytes[1] tell which of X and Y have a preload; here it is X alone.
    EXPECT_EQ(preload.flagBytes[0], 1);
    EXPECT_EQ(preload.flagBytes[1], 0);
    EXPECT_EQ(preload.instructionIndex, 1);
    EXPECT_EQ(preload.value, 0);
    EXPECT_TRUE(engine.pausedAtPreload);
    // Both cursors stay on the cycle whose preload was just added, as its phases are still to
    // come.
    EXPECT_EQ(engine.setCursor, 1);
    EXPECT_EQ(engine.cycleCursor, 0);
    const std::string firstBatch = "15\t5500\t5500\t10000\n79\t5000\t5000\t10000\nPreload\t50\t0\n";
    EXPECT_EQ(Log(), firstBatch);

    // The preload left the specimen at 4800 x 4900.
    engine.initialSizes[0] = 4800.0;
    engine.initialSizes[1] = 4900.0;
    ASSERT_EQ(engine.BuildMoveTable(), 1);
    ASSERT_EQ(Table().size(), 7u);
    EXPECT_EQ(Table()[2].flags, 192);
    // FIRST puts no preload between the two cycles, so both fit in one batch and just its final
    // entry gains 64.
    const int expectedFlags[] = {15, 15, 15, 79};
    const int expectedCycles[] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
        const MoveTableEntry& e = Table()[3 + i];
        EXPECT_EQ(e.instructionIndex, 1);
        EXPECT_EQ(e.value, expectedCycles[i]);
        EXPECT_EQ(e.flags, expectedFlags[i]);
        EXPECT_EQ(e.ints[0], 4800);
        EXPECT_EQ(e.ints[1], 4900);
    }
    // Targets use the sizes reached by the preload: 4800 x 1.1 = 5280 and 4900 x 1.1 = 5390.
    EXPECT_EQ(Table()[3].xTarget, 5280);
    EXPECT_EQ(Table()[3].yTarget, 5390);
    EXPECT_FALSE(engine.pausedAtPreload);
    EXPECT_EQ(engine.setCursor, 2);
    // The second batch is appended to the log; the first stays in front of it.
    EXPECT_EQ(Log(), firstBatch +
                         "15\t5280\t5390\t10000\n15\t4800\t4900\t10000\n"
                         "15\t5280\t5390\t10000\n79\t4800\t4900\t10000\n");
}

// A simulated run holds no sizes until its first preload has run: a protocol that begins with
// a preload needs none, the phases after it are built from the sizes the preload reached.
TEST_F(BiaxialMoveTable, SizesAreNeededOnlyForThePhases)
{
    engine.initialSizes = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    SetParameters set = RampSet();
    set.preloadType = {PreloadType::FIRST, PreloadType::FIRST, PreloadType::NONE};
    Use({set});
    ASSERT_EQ(engine.BuildMoveTable(), 1);
    ASSERT_EQ(Table().size(), 1u);
    EXPECT_EQ(Table()[0].ints[0], 0);
    // The phases have no sizes to start from, so the call fails. It stays paused at the preload,
    // and the same call can be repeated once the sizes are set.
    EXPECT_EQ(engine.BuildMoveTable(), -1);
    EXPECT_EQ(Table().size(), 1u);
    EXPECT_TRUE(engine.pausedAtPreload);
    engine.initialSizes[0] = 6000.0;
    engine.initialSizes[1] = 4000.0;
    ASSERT_EQ(engine.BuildMoveTable(), 1);
    ASSERT_EQ(Table().size(), 3u);
    EXPECT_EQ(Table()[1].xTarget, 6600);
    EXPECT_EQ(Table()[1].yTarget, 4400);
}

// Three cycles take four calls: one for the first preload, two that add a cycle's phases and the
// next preload, and one for the last cycle's phases.
TEST_F(BiaxialMoveTable, PreloadEveryPausesAtEveryCycle)
{
    SetParameters set = RampSet();
    set.preloadType = {PreloadType::EVERY, PreloadType::EVERY, PreloadType::NONE};
    set.preloadMagnitude = {20.0, 30.0, 0.0};
    set.repetitions = 3;
    Use({set});

    // The first call ends with cycle 0's preload and nothing before it.
    ASSERT_EQ(engine.BuildMoveTable(), 1);
    ASSERT_EQ(Table().size(), 1u);
    EXPECT_EQ(Table()[0].flags, 192);
    EXPECT_EQ(Log(), "Preload\t20\t30\n");
    for (int cycle = 0; cycle < 3; ++cycle) {
        const std::size_t before = Table().size();
        ASSERT_EQ(engine.BuildMoveTable(), 1);
        if (cycle < 2) {
            // Cycle's phases, then the next cycle's preload.
            ASSERT_EQ(Table().size(), before + 3);
            EXPECT_EQ(Table()[before].value, cycle);
            // The recover just before the next preload gains 64, as at the end of a protocol.
            EXPECT_EQ(Table()[before + 1].flags, 79);
            EXPECT_EQ(Table()[before + 2].flags, 192);
            // The preload is counted to the cycle it starts, not to the one that has just ended.
            EXPECT_EQ(Table()[before + 2].value, cycle + 1);
            EXPECT_EQ(Table()[before + 2].flagBytes[0], 1);
            EXPECT_EQ(Table()[before + 2].flagBytes[1], 1);
            EXPECT_TRUE(engine.pausedAtPreload);
        } else {
            ASSERT_EQ(Table().size(), before + 2);
            EXPECT_EQ(Table().back().flags, 79);
            EXPECT_FALSE(engine.pausedAtPreload);
        }
    }
    EXPECT_EQ(engine.setCursor, 1);
}

// With no timed phase a batch after a preload adds only the next preload: the entry before
// it is the previous batch's preload, already marked. Adding 64 twice would carry into 128.
TEST_F(BiaxialMoveTable, RegressionMarkingAPreloadTwiceKeepsItsFlags)
{
    SetParameters set = RampSet();
    set.preloadType = {PreloadType::EVERY, PreloadType::NONE, PreloadType::NONE};
    // Zero durations give zero segments, so the two batches hold one preload each and nothing
    // else.
    set.stretchDuration = 0.0;
    set.recoveryDuration = 0.0;
    set.repetitions = 2;
    Use({set});
    ASSERT_EQ(engine.BuildMoveTable(), 1);
    ASSERT_EQ(engine.BuildMoveTable(), 1);
    ASSERT_EQ(Table().size(), 2u);
    // A second marking would turn 192 into 256 and lose both bits.
    EXPECT_EQ(Table()[0].flags, 192);
    EXPECT_EQ(Table()[1].flags, 192);
}

// A batch takes effect as a whole or not at all. Whatever the faulty set has wrong, entries
// already made for the sound set before it must reach neither the table nor the log, and the
// cursors must not move.
TEST_F(BiaxialMoveTable, FailuresLeaveTableCursorsAndLogAlone)
{
    struct Case {
        const char* what;
        void (*change)(SetParameters& set, CollectTessivaneBiaxial& engine);
    };
    // The range cases exceed the int limit of 2147483647 at different places: 1e9 s is 1e12 ms,
    // 1e9 % of 5000 is about 5e10, and the preload of 1e12 is too large as it stands.
    const Case cases[] = {
        {"DISP with STEP",
         [](SetParameters& s, CollectTessivaneBiaxial&) { s.function[0] = SetFunction::STEP; }},
        {"DISP with CUSTOM",
         [](SetParameters& s, CollectTessivaneBiaxial&) { s.function[1] = SetFunction::CUSTOM; }},
        {"FORCE with RAMP",
         [](SetParameters& s, CollectTessivaneBiaxial&) { s.mode[0] = ControlMode::FORCE; }},
        {"start size 0",
         [](SetParameters&, CollectTessivaneBiaxial& e) { e.initialSizes[0] = 0.0; }},
        {"negative start size",
         [](SetParameters&, CollectTessivaneBiaxial& e) { e.initialSizes[1] = -3.0; }},
        {"STRAIN of -6000 um on 5000",
         [](SetParameters& s, CollectTessivaneBiaxial&) {
             // 1 + (-6000 / 5000) is -0.2, which has no logarithm, so the strain is NaN.
             s.function[0] = SetFunction::STRAIN;
             s.units[0] = SetUnits::um;
             s.magnitude[0] = -6000.0;
         }},
        {"stretch of 1e9 s",
         [](SetParameters& s, CollectTessivaneBiaxial&) { s.stretchDuration = 1e9; }},
        {"target beyond the int range",
         [](SetParameters& s, CollectTessivaneBiaxial&) { s.magnitude[0] = 1e9; }},
        {"rest of NaN s",
         [](SetParameters& s, CollectTessivaneBiaxial&) {
             s.restTime = std::numeric_limits<double>::quiet_NaN();
         }},
        {"preload beyond the int range",
         [](SetParameters& s, CollectTessivaneBiaxial&) {
             s.preloadType[1] = PreloadType::FIRST;
             s.preloadMagnitude[1] = 1e12;
         }},
    };
    const std::string earlier = "earlier batch\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier text in the log shows that a failed call neither appends to the file nor empties
        // it.
        test::WriteBytes(LogPath(), earlier);
        // A blank entry stands for an earlier batch. Its flags must still be 0 afterwards, because
        // marking it with 64 would also be a change.
        Table().assign(1, MoveTableEntry{});
        // Two of the cases spoil the sizes in the engine rather than the set, so they are restored
        // on each pass.
        engine.initialSizes = {5000.0, 5000.0, 0.0, 0.0, 0.0, 0.0};
        engine.setCursor = 1;
        engine.cycleCursor = 0;
        engine.pausedAtPreload = false;
        // A sound first set, so that the failure comes in the middle of a batch.
        SetParameters bad = RampSet();
        bad.repetitions = 2;
        Use({RampSet(), RampSet(), bad});
        // Changes the set inside the engine's table, as Use has already taken its own copy.
        c.change(engine.setTable.sets[2], engine);
        EXPECT_EQ(engine.BuildMoveTable(), -1);
        EXPECT_EQ(Table().size(), 1u);
        EXPECT_EQ(Table()[0].flags, 0);
        EXPECT_EQ(engine.setCursor, 1);
        EXPECT_EQ(engine.cycleCursor, 0);
        EXPECT_FALSE(engine.pausedAtPreload);
        EXPECT_EQ(Log(), earlier);
    }
}

// The missing context is noticed before the log is opened, so no file appears.
TEST_F(BiaxialMoveTable, NoSamplingContextFails)
{
    Use({RampSet()});
    engine.samplingContext.reset();
    EXPECT_EQ(engine.BuildMoveTable(), -1);
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
}

// The log is a by-product: if it can't be written, the table is still complete and the call
// succeeds, with a message that names the file.
TEST_F(BiaxialMoveTable, AnUnwritableLogDoesNotStopTheTable)
{
    std::filesystem::remove_all(m_dir / "Logs");
    Use({RampSet()});
    // Must exist before the call, so that the message is caught.
    test::LogCapture log;
    EXPECT_EQ(engine.BuildMoveTable(), 1);
    EXPECT_EQ(Table().size(), 2u);
    EXPECT_NE(log.Text().find("Run1_MoveTable.log"), std::string::npos) << log.Text();
    EXPECT_FALSE(std::filesystem::exists(m_dir / "Logs"));
}

TEST_F(BiaxialMoveTable, ForceAxisTakesRawTargetsAndSignedDirections)
{
    RecordingController fake;
    // A direction of -1 reverses the sign of what is asked of Y: its preload, its displacement
    // and, further down, its force.
    fake.SetAxisDirection(1, -1.0);
    engine.controller = &fake;
    SetParameters set = RampSet();
    set.mode[0] = ControlMode::FORCE;
    set.function[0] = SetFunction::STEP;
    set.units[0] = SetUnits::mN;
    set.magnitude[0] = 10.25;
    set.preloadType[0] = PreloadType::FIRST;
    set.preloadMagnitude[0] = 50.9;
    set.preloadType[1] = PreloadType::FIRST;
    set.preloadMagnitude[1] = 30.9;
    Use({set});

    // The preload magnitudes are truncated toward zero after the direction.
    ASSERT_EQ(engine.BuildMoveTable(), 1);
    ASSERT_EQ(Table().size(), 1u);
    // Truncation differs from rounding and from floor: 50.9 gives 50, not 51, and -30.9 gives -30,
    // not -31.
    EXPECT_EQ(Table()[0].xTarget, 50);
    EXPECT_EQ(Table()[0].yTarget, -30);

    ASSERT_EQ(engine.BuildMoveTable(), 1);
    ASSERT_EQ(Table().size(), 5u);
    // STEP on X gives two stretch segments; Y is displacement-controlled (flags 2), and its
    // direction of -1 makes the 10 % a compression.
    EXPECT_EQ(XTargets(1), (std::vector<int>{121, 121}));  // floor(2 x 10.25 + 100 + 0.5)
    // X is under force control and has no bit 1, so the entries hold 2, and 2 + 12 = 14 on the
    // last segment.
    EXPECT_EQ(Flags(1), (std::vector<int>{2, 14}));
    EXPECT_EQ(XTargets(3), (std::vector<int>{100, 100}));  // raw value of zero force
    // The final entry adds 64: 14 + 64 = 78.
    EXPECT_EQ(Flags(3), (std::vector<int>{2, 78}));
    std::vector<int> yTargets;
    for (std::size_t i = 1; i < Table().size(); ++i) {
        yTargets.push_back(Table()[i].yTarget);
        // The phase of 10000 ms is divided equally between the two segments.
        EXPECT_EQ(Table()[i].durationMs, 5000);
    }
    // Y goes from 5000 to 5000 x 0.9 = 4500 and back. Its RAMP would need one segment, but it
    // shares the two of X, hence the stops at 4750.
    EXPECT_EQ(yTargets, (std::vector<int>{4750, 4500, 4750, 5000}));
    ASSERT_FALSE(fake.calls.empty());
    // Just the force-controlled axis is converted, either from the set's magnitude or from zero
    // force for the recover.
    for (const auto& [axis, force] : fake.calls) {
        EXPECT_EQ(axis, 0);
        EXPECT_TRUE(force == 10.25 || force == 0.0) << force;
    }
    EXPECT_EQ(Log(),
              "Preload\t50\t-30\n2\t121\t4750\t5000\n14\t121\t4500\t5000\n"
              "2\t100\t4750\t5000\n78\t100\t5000\t5000\n");

    // Y under force control too: axis 1's raw values.
    Table().clear();
    // The table, both cursors and the pause flag are put back by hand, so that this build starts
    // as a first one would.
    engine.setCursor = 0;
    engine.cycleCursor = 0;
    engine.pausedAtPreload = false;
    set.preloadType = {PreloadType::NONE, PreloadType::NONE, PreloadType::NONE};
    set.mode[1] = ControlMode::FORCE;
    set.function[1] = SetFunction::STEP;
    set.units[1] = SetUnits::N;
    set.magnitude[1] = 0.004;
    Use({set});
    ASSERT_EQ(engine.BuildMoveTable(), 1);
    ASSERT_EQ(Table().size(), 4u);
    // 0.004 N is 4 mN; the direction makes it -4, and the raw value is -4 + 7 = 3.
    EXPECT_EQ(Table()[0].yTarget, 3);  // -4 mN after the direction, + 7
    EXPECT_EQ(Table()[3].yTarget, 7);
    // With both axes under force control no axis bit is set, which leaves 12 + 64.
    EXPECT_EQ(Table()[3].flags, 76);
}

// The simulated controller turns any force here into raw 0, so Y's targets stay 0 in the stretch
// and the recover alike, whatever magnitude is set.
TEST_F(BiaxialMoveTable, SimulatedControllerGivesRawZeroForForceAxes)
{
    SetParameters set = RampSet();
    set.mode[1] = ControlMode::FORCE;
    set.function[1] = SetFunction::STEP;
    set.magnitude[1] = 40.0;
    Use({set});
    // Y's STEP makes both shaped phases two segments; X alone is displacement-controlled.
    ASSERT_EQ(engine.BuildMoveTable(), 1);
    EXPECT_EQ(XTargets(1), (std::vector<int>{5250, 5500}));
    EXPECT_EQ(XTargets(3), (std::vector<int>{5250, 5000}));
    // Just X has its axis bit: 1, then 1 + 12 = 13; the last entry of the table has 13 + 64 = 77.
    EXPECT_EQ(Flags(1), (std::vector<int>{1, 13}));
    EXPECT_EQ(Flags(3), (std::vector<int>{1, 77}));
    for (const MoveTableEntry& e : Table()) {
        EXPECT_EQ(e.yTarget, 0);
    }
}

TEST_F(BiaxialMoveTable, SendComIsOnEveryEntryOfTheSetsCycles)
{
    SetParameters marked = RampSet();
    marked.sendCom = true;
    marked.sendComText = "MARK";
    marked.stretchDuration = 0.0;  // the recover, hold and rest entries carry it all the same
    marked.holdTime = 1.0;
    marked.restTime = 1.0;
    marked.repetitions = 2;
    Use({marked, RampSet()});
    ASSERT_EQ(engine.BuildMoveTable(), 1);
    // The marked set has no stretch, so each of its two cycles gives recover, hold and rest: 6
    // entries. The plain set adds a stretch and a recover.
    ASSERT_EQ(Table().size(), 6u + 2u);
    for (std::size_t i = 0; i < Table().size(); ++i) {
        const bool first = i < 6;
        EXPECT_EQ(Table()[i].instructionIndex, first ? 0 : 1);
        // flagBytes[2] carries the sendCom mark and setName its text; neither spills over into the
        // entries of the next set.
        EXPECT_EQ(Table()[i].flagBytes[2], first ? 1 : 0) << i;
        EXPECT_EQ(Table()[i].setName, first ? "MARK" : "") << i;
    }
}

// With a single channel, Y's size of 0 is accepted and its 300 um magnitude is ignored, where two
// channels would need a size above zero for each displacement axis.
TEST_F(BiaxialMoveTable, OneChannelControllerKeepsYTargetsAtZero)
{
    virtualController.SetupChannels(static_cast<int>(ChannelListKind::UniAxial));
    engine.initialSizes[1] = 0.0;
    SetParameters set = RampSet();
    set.units[1] = SetUnits::um;
    set.magnitude[1] = 300.0;
    Use({set});
    ASSERT_EQ(engine.BuildMoveTable(), 1);
    ASSERT_EQ(Table().size(), 2u);
    EXPECT_EQ(Table()[0].xTarget, 5500);
    EXPECT_EQ(Table()[0].yTarget, 0);
    EXPECT_EQ(Table()[1].yTarget, 0);
    // The flags still include Y's bit 2, so they do not tell a one-channel table from a
    // two-channel one.
    EXPECT_EQ(Table()[0].flags, 15);
}

// RAMP and SINUSOID give 100 x 500 / 5000 = 10. STRAIN gives 100 x ln(1 + 500 / 5000) = 9.531018,
// and for -500 it gives 100 x ln(0.9) = -10.536052. STEP and CUSTOM pass the magnitude through
// without looking at the size; the others give 0 for a size of zero or less.
TEST(BiaxialStrainPercent, ByFunction)
{
    struct Case {
        double size;
        double magnitude;
        SetFunction function;
        double expected;
    };
    const Case cases[] = {
        {5000.0, 500.0, SetFunction::RAMP, 10.0},
        {5000.0, 500.0, SetFunction::SINUSOID, 10.0},
        {5000.0, 500.0, SetFunction::STRAIN, 9.531018},
        {5000.0, -500.0, SetFunction::STRAIN, -10.536052},
        {5000.0, 500.0, SetFunction::CUSTOM, 500.0},
        {5000.0, 500.0, SetFunction::STEP, 500.0},
        {0.0, 500.0, SetFunction::RAMP, 0.0},
        {-1.0, 500.0, SetFunction::STRAIN, 0.0},
        {0.0, 500.0, SetFunction::CUSTOM, 500.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(CollectTessivaneBiaxial::StrainPercent(c.size, c.magnitude, c.function),
                    c.expected, 1e-6)
            << c.size << " " << c.magnitude << " " << static_cast<int>(c.function);
    }
    EXPECT_TRUE(
        std::isnan(CollectTessivaneBiaxial::StrainPercent(5000.0, -6000.0, SetFunction::STRAIN)));
    // Squeezing to exactly nothing is also NaN, although the logarithm of zero alone would be
    // minus infinity.
    EXPECT_TRUE(
        std::isnan(CollectTessivaneBiaxial::StrainPercent(5000.0, -5000.0, SetFunction::STRAIN)));
}

// The neutral direction of 1 lets callers multiply by it without first checking for a controller.
// Once one is set, its own directions apply, axis by axis.
TEST(BiaxialAxisDirection, WithoutAControllerIsOne)
{
    CollectTessivaneBiaxial engine;
    EXPECT_EQ(engine.GetAxisDirection(0), 1.0);
    RecordingController fake;
    fake.SetAxisDirection(0, -1.0);
    engine.controller = &fake;
    EXPECT_EQ(engine.GetAxisDirection(0), -1.0);
    EXPECT_EQ(engine.GetAxisDirection(1), 1.0);
}

}  // namespace
}  // namespace qm
