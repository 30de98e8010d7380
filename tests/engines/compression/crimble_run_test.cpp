/*
 * Drives compression runs, whole or one phase at a time, against fake devices on a fake clock, and
 * checks statuses, sample times, log lines and device calls. RunRig hooks the sensor and actuator
 * reads: each read is counted under the phase last reported, stamped with the test time and passed
 * to atSample, where a test can advance the clock or raise the skip or abort flag in mid-run. A
 * test adds its sets, adjusts them through the reference AddSet returns, then calls Run. Smaller
 * tests call the waveform, control, gain, pacing and phase methods directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engines/compression/CollectTessivaneCrimble.h"
#include "platform/TextFile.h"
#include "tests/engines/compression/CrimbleRig.h"

namespace qm {
namespace {

using Kind = test::CallbackRecorder::Kind;

// A rig whose sensor reads note the phase the run is in (the last status under 49) and the
// clock; hooks may act at a given read.
class RunRig : public test::CrimbleRig {
public:
    explicit RunRig(int family = 1, int subtype = 2) : CrimbleRig(family, subtype)
    {
        controller.journal = &journal;
        controller.name = "ctl";
        engine.controllerDevice = &controller;
        // Both devices report to OnSample. The counts the tests expect hold only if one sample
        // causes one such read, whichever device the family reads.
        sensorZ.onRead = [this] { OnSample(); };
        actuator.onRead = [this] { OnSample(); };
        // Starts from an empty table, so a run holds only the sets its test adds.
        engine.setTable.sets.clear();
        // For a rectangular beam k = E w t^3 / (4 L^3): 1000 * 1 * 1 / (4 * 1000) = 0.25 N/mm,
        // which is the same as 0.25 mN/um.
        engine.controls.beamLengthMm = 10.0;  // k = 0.25 mN/um
        engine.controls.beamWidthMm = 1.0;
        engine.controls.beamThicknessMm = 1.0;
        engine.controls.beamModulusMpa = 1000.0;
    }
    SetParameters& AddSet(double stretch, double hold, double recovery, double rest, int reps = 1)
    {
        SetParameters set;
        set.stretchDuration = stretch;
        set.holdTime = hold;
        set.recoveryDuration = recovery;
        set.restTime = rest;
        set.repetitions = reps;
        engine.setTable.sets.push_back(set);
        // The reference points into the vector, so finish with it before the next AddSet, which
        // may move the sets.
        return engine.setTable.sets.back();
    }
    int Run()
    {
        // Set again for each run, so that a false flag afterwards can only come from the engine.
        runFlag = true;
        return engine.Run(&runFlag);
    }
    bool runFlag = true;
    // Returns the newest status text, or an empty string before the first. The text starts with
    // the phase number, then the cycle from 0: "2 1 0" is Hold in the second cycle.
    std::string Phase() const
    {
        std::string last;
        for (const auto& [id, text] : callbacks.Texts()) {
            if (id == 49) {
                last = text;
            }
        }
        return last;
    }
    std::vector<std::string> Statuses() const
    {
        std::vector<std::string> out;
        for (const auto& [id, text] : callbacks.Texts()) {
            if (id == 49) {
                out.push_back(text);
            }
        }
        return out;
    }
    // Samples by the phase text they were taken in, and the sample times.
    std::map<std::string, int> samplesIn;
    // Clock time at each read, counted from the engine's sampling start. It shows when a sample
    // was really taken, which the engine's own sampleTimeMs cannot prove.
    std::vector<int64_t> sampleClock;
    std::function<void(int)> atSample;  // with the sample's number from 0
    test::FakeController controller;

private:
    void OnSample()
    {
        // Count and time are stored before the hook runs. A hook therefore sees its own sample
        // counted, and a clock it advances changes only the times of later samples.
        ++samplesIn[Phase()];
        sampleClock.push_back(NowMs() - static_cast<int64_t>(engine.samplingStartMs));
        if (atSample) {
            atSample(static_cast<int>(sampleClock.size()) - 1);
        }
    }
};

// --- Waveform, PiCommand and the gain ring ---

TEST(CrimbleRunMaths, WaveformShapes)
{
    using F = SetFunction;
    // Time runs from 0 to 10 and the value from 0 to 100, so a ramp at 2.5 has gone a quarter of
    // the way.
    EXPECT_DOUBLE_EQ(CollectTessivaneCrimble::Waveform(0, 10, 0, 100, 2.5, F::RAMP), 25.0);
    EXPECT_NEAR(CollectTessivaneCrimble::Waveform(0, 10, 0, 100, 5, F::SINUSOID), 50.0, 1e-12);
    EXPECT_NEAR(CollectTessivaneCrimble::Waveform(0, 10, 0, 100, 0, F::SINUSOID), 0.0, 1e-12);
    EXPECT_NEAR(CollectTessivaneCrimble::Waveform(0, 10, 0, 100, 10, F::SINUSOID), 100.0, 1e-12);
    // These shapes have no transition: at 3 of 10 they already give the end value.
    for (F f : {F::STEP, F::STRAIN, F::CUSTOM}) {
        EXPECT_DOUBLE_EQ(CollectTessivaneCrimble::Waveform(0, 10, 0, 100, 3, f), 100.0);
    }
}

TEST(CrimbleRunMaths, GainRingMeansItsFilledSlots)
{
    test::CrimbleRig rig(0, 2);
    CollectTessivaneCrimble& e = rig.engine;
    // The gain is the mean of up to three slots, and an input below 1 counts as 1. So 0.5 gives 1,
    // then (1 + 4) / 2 = 2.5 and (1 + 4 + 2) / 3 = 7/3. The fourth push replaces the oldest: (4 +
    // 2 + 10) / 3 = 16/3.
    const std::vector<std::pair<double, double>> pushes{
        {0.5, 1.0}, {4.0, 2.5}, {2.0, 7.0 / 3.0}, {10.0, 16.0 / 3.0}};
    for (const auto& [x, gain] : pushes) {
        e.PushGain(x);
        EXPECT_DOUBLE_EQ(e.velocityGain, gain) << x;
    }
}

struct PiCase {
    const char* name;
    ControlMode mode;
    int phase;
    bool holdControl;
    double expected;  // second call: target 10, measured 8
};

class PiCommandCases : public ::testing::TestWithParam<PiCase> {};

TEST_P(PiCommandCases, GainsAndClamp)
{
    const PiCase& c = GetParam();
    test::CrimbleRig rig(0, 2);
    CollectTessivaneCrimble& e = rig.engine;
    e.beamStiffness.mnPerUm = 0.5;
    e.controls.holdPhaseControl = c.holdControl;
    // Limits the command to a size of 3 in DispRestClamped, where the gains alone would give
    // -5.05.
    e.controls.holdPhaseMaxSteps = -3.0;
    // With 0 as the last argument the command passed in, 7.5, comes back unchanged. With 1 it is
    // worked out from the error, and 7.5 plays no part in it.
    EXPECT_DOUBLE_EQ(e.PiCommand(7.5, 10, 8, c.phase, c.mode, 0), 7.5);
    EXPECT_NEAR(e.PiCommand(7.5, 10, 8, c.phase, c.mode, 1), c.expected, 1e-12);
}

// The error of 2 divided by stiffness times 400: 2 / (0.5 * 400) = 0.01. Only FORCE scales its
// error so; FORCEFROMIMAGE uses the same gains on the plain 2.
constexpr double kForceE = 2.0 / (0.5 * 400.0);

// Each value is minus a main gain times the error plus 0.025 times the error. The main gain is 5
// for displacement in Compress, 2.5 in Hold and Rest, and 3 for force: DispCompress gives -(10 +
// 0.05) = -10.05. The clamp needs holdPhaseControl and does not act in Compress, so
// DispCompressNotClamped keeps the full -10.05.
INSTANTIATE_TEST_SUITE_P(
    Cases, PiCommandCases,
    ::testing::Values(PiCase{"DispCompress", ControlMode::DISP, 1, false, -(5 * 2.0 + 0.025 * 2.0)},
                      PiCase{"DispHold", ControlMode::DISP, 2, false, -(2.5 * 2.0 + 0.025 * 2.0)},
                      PiCase{"DispRestClamped", ControlMode::DISP, 4, true, -3.0},
                      PiCase{"DispCompressNotClamped", ControlMode::DISP, 1, true,
                             -(5 * 2.0 + 0.025 * 2.0)},
                      PiCase{"Force", ControlMode::FORCE, 1, false,
                             -(3 * kForceE + 0.025 * kForceE)},
                      PiCase{"ForceFromImage", ControlMode::FORCEFROMIMAGE, 1, false,
                             -(3 * 2.0 + 0.025 * 2.0)}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Pacing ---

TEST(CrimbleRunPacing, DueTimesOnTheGrid)
{
    // Each due time is rounded from the start, not added to the last one. At 15 Hz the slots are
    // 66.67, 133.33, 200 and 266.67 ms, so 67, 133, 200, 267; adding 67 each time would drift to
    // 268.
    for (const auto& [rate, due] :
         std::vector<std::pair<double, std::vector<int>>>{{5.0, {200, 400, 600}},
                                                          {15.0, {67, 133, 200, 267}}}) {
        test::CrimbleRig rig(0, 2);
        rig.engine.samplingRateHz = rate;
        rig.engine.samplingStartMs = static_cast<double>(NowMs());
        int counter = 0;
        for (int expected : due) {
            rig.engine.WaitNextSampleExact(&counter);
            EXPECT_EQ(rig.engine.sampleTimeMs, expected);
            EXPECT_EQ(NowMs() - static_cast<int64_t>(rig.engine.samplingStartMs), expected);
        }
    }
}

TEST(CrimbleRunPacing, ThirtyMillisecondsLateKeepsTheSlotThirtyOneDrops)
{
    for (const auto& [late, due, slotCount] :
         std::vector<std::tuple<int, int, int>>{{30, 200, 1}, {31, 400, 2}}) {
        test::CrimbleRig rig(1, 2);
        rig.engine.samplingStartMs = static_cast<double>(NowMs());
        // The clock moves before the wait, so the slot of 200 ms is already past when it is looked
        // at. At 30 ms late the sample still takes that slot and its time of 200, not 230; at 31
        // ms it goes on to 400 and the counter to 2.
        rig.clock.Advance(200 + late);
        int counter = 0;
        rig.engine.WaitNextSample(true, &counter);
        EXPECT_EQ(rig.engine.sampleTimeMs, due) << late;
        EXPECT_EQ(counter, slotCount) << late;
    }
}

// A clock whose next sleep wakes late, as a stopped or swapping machine does.
class WakesLateClock : public FakeClock {
public:
    using FakeClock::FakeClock;
    void SleepUntilMs(int64_t deadlineMs) override
    {
        // The exchange sets lateMs back to 0, so only one sleep overruns. The second wait, for the
        // slot of 400 ms, ends on time.
        FakeClock::SleepUntilMs(deadlineMs + std::exchange(lateMs, 0));
    }
    int64_t lateMs = 0;
};

// Woken 100 ms late for the slot of 200 ms: that slot has passed as surely as one that passed
// before the wait; it is left out and logged, and the sample takes the next, whatever the
// family.
TEST(CrimbleRunPacing, ASlotTheWaitWokeTooLateForIsLeftOut)
{
    for (int family : {0, 1}) {
        test::CrimbleRig rig(family, 2);
        // Starts at the rig's present time, so that replacing the clock does not make time jump.
        WakesLateClock clock(NowMs());
        ScopedClockOverride useClock(clock);
        // Gives both families the same 200 ms grid; family 0 otherwise samples at 15 Hz in these
        // tests.
        rig.engine.samplingRateHz = 5.0;
        rig.engine.samplingStartMs = static_cast<double>(NowMs());
        int counter = 0;
        clock.lateMs = 100;
        const int moved = family == 0 ? rig.engine.WaitNextSampleExact(&counter)
                                      : rig.engine.WaitNextSample(true, &counter);
        // The wait returns how many slots it moved on: the lost one and the one taken.
        EXPECT_EQ(moved, 2) << family;
        EXPECT_EQ(rig.engine.sampleTimeMs, 400) << family;
        EXPECT_EQ(NowMs() - static_cast<int64_t>(rig.engine.samplingStartMs), 400) << family;
        // The line names the first and the last slot left out, which are the same when only one is
        // lost.
        EXPECT_EQ(rig.log.Count("Sampling held up: the samples from test time 0.200 s to "
                                "0.200 s are left out\n"),
                  1)
            << rig.log.Text();
    }
}

// --- Runs ---

TEST(CrimbleRun, StatusesThenCyclesAndTargetsStepWithoutRecovery)
{
    RunRig rig;
    SetParameters& set = rig.AddSet(10, 0, 0, 0, 3);
    // Element 2 of function, magnitude and units belongs to Z, which is why the result is read
    // from displacementCarryZ.
    set.function[2] = SetFunction::CUSTOM;
    set.magnitude[2] = 10.0;
    set.units[2] = SetUnits::Percent;
    EXPECT_EQ(rig.Run(), 1);
    const std::vector<std::string> statuses = rig.Statuses();
    ASSERT_GE(statuses.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.begin() + 5),
              (std::vector<std::string>{"1 0 0", "2 0 0", "3 0 0", "4 0 0", "1 1 0"}));
    // Four phases in each of three cycles: a status is sent even for a phase that lasts 0 s.
    EXPECT_EQ(statuses.size(), 12u);
    // 10 % of 5000 um, three times without recovery.
    EXPECT_DOUBLE_EQ(rig.engine.displacementCarryZ, 1500.0);
    // CUSTOM in family 1 samples in Hold and Rest only (both 0 s here): the final sample alone.
    EXPECT_EQ(rig.sampleClock.size(), 1u);
    EXPECT_EQ(rig.journal.Entries().back(), "ctl axis 0 off");
    EXPECT_FALSE(rig.runFlag);
}

TEST(CrimbleRun, CustomSetRunsOnlyHoldAndRest)
{
    RunRig rig;
    // Compress and Recover last 2 s each and would take ten samples apiece at 5 Hz, so their
    // counts of 0 show that they were passed over. Hold and Rest, 1 s each, take five.
    rig.AddSet(2, 1, 2, 1).function[2] = SetFunction::CUSTOM;
    EXPECT_EQ(rig.Run(), 1);
    EXPECT_EQ(rig.samplesIn["1 0 0"], 0);
    EXPECT_EQ(rig.samplesIn["2 0 0"], 5);
    EXPECT_EQ(rig.samplesIn["3 0 0"], 0);
    EXPECT_EQ(rig.samplesIn["4 0 0"], 6);  // and the final sample
}

TEST(CrimbleRun, SkipInHoldGoesOnToRecoverOfTheSameCycle)
{
    RunRig rig;
    rig.AddSet(0, 2, 1, 0, 2).function[2] = SetFunction::RAMP;
    rig.atSample = [&](int) {
        // The phase text holds the cycle as well, so the flag is raised in the first Hold only.
        if (rig.Phase() == "2 0 0" && rig.samplesIn["2 0 0"] == 2) {
            rig.engine.skipFlag.store(true);
        }
    };
    EXPECT_EQ(rig.Run(), 1);
    // The phase ends after the sample in which the flag was set. Recover then runs its full 1 s,
    // five samples, and the Hold of the second cycle its full ten, because the engine clears the
    // flag once it has acted on it.
    EXPECT_EQ(rig.samplesIn["2 0 0"], 2);
    EXPECT_EQ(rig.samplesIn["3 0 0"], 5);
    EXPECT_EQ(rig.samplesIn["2 1 0"], 10);
    EXPECT_FALSE(rig.engine.skipFlag.load());
}

TEST(CrimbleRun, HoldCountsDroppedTicksAndRampDoesNot)
{
    {
        RunRig rig;
        rig.AddSet(0, 2, 0, 0);
        rig.atSample = [&](int n) {
            // Sample 7 is taken at 1400 ms. The clock then stands at 1631, 31 ms past the next
            // tick, one more than the 30 ms at which a slot is still kept.
            if (n == 7) {
                rig.clock.Advance(231);  // the tick due at 1600 passes
            }
        };
        EXPECT_EQ(rig.Run(), 1);
        // Ten ticks make up the 2 s; the dropped one counts, so Hold ends on time with one sample
        // fewer.
        EXPECT_EQ(rig.samplesIn["2 0 0"], 9);
    }
    {
        RunRig rig;
        rig.AddSet(2, 0, 0, 0);
        rig.atSample = [&](int n) {
            if (n == 7) {
                rig.clock.Advance(231);
            }
        };
        EXPECT_EQ(rig.Run(), 1);
        // The ramp still takes all ten of its steps, so after the lost tick it ends past its
        // duration, and the log says so.
        EXPECT_EQ(rig.samplesIn["1 0 0"], 10);
        EXPECT_EQ(rig.log.Count("ERROR:  Maximum Ramp Speed Exceeded\n   Target Not Achieved\n"
                                "   in specified Duration\n"),
                  1);
    }
}

// Held up for 250 ms at the fourth sample: the ticks that fell behind are left out, not taken
// back to back with times they were not measured at; the grid stays.
TEST(CrimbleRun, AStallLeavesTheLateTicksOutInEveryFamily)
{
    for (int family : {1, 0}) {
        RunRig rig(family, 2);
        rig.AddSet(0, 2, 0, 0);
        rig.atSample = [&](int n) {
            // Family 1 goes from 600 to 850 ms: the tick of 800 is 50 ms late and is dropped, so
            // 1000 is next. Family 0 goes from 200 to 450 ms: 267, 333 and 400 are all more than
            // 30 ms late, so 467 is next.
            if (n == 3) {
                rig.clock.Advance(250);
            }
        };
        EXPECT_EQ(rig.Run(), 1);
        const std::vector<int64_t> times(rig.sampleClock.begin(), rig.sampleClock.begin() + 6);
        if (family == 1) {
            EXPECT_EQ(times, (std::vector<int64_t>{0, 200, 400, 600, 1000, 1200}));
        } else {
            EXPECT_EQ(times, (std::vector<int64_t>{0, 67, 133, 200, 467, 533}));
        }
    }
}

TEST(CrimbleRun, ZeroHoldTakesNoSampleAndAStepWithinToleranceMovesNothing)
{
    RunRig rig;
    SetParameters& set = rig.AddSet(1, 0, 0, 0);
    set.function[2] = SetFunction::STEP;
    // Wide enough that the first sample is already within tolerance, so the step ends after that
    // one sample and sends no move.
    set.tolerance = 1e9;
    EXPECT_EQ(rig.Run(), 1);
    EXPECT_EQ(rig.samplesIn["1 0 0"], 1);
    EXPECT_EQ(rig.samplesIn["2 0 0"], 0);
    for (const std::string& entry : rig.journal.Entries()) {
        EXPECT_EQ(entry.find("move"), std::string::npos) << entry;
    }
}

TEST(CrimbleRun, FamilyZeroStepSetSendsOnlyFiniteJogs)
{
    RunRig rig(0, 2);
    SetParameters& set = rig.AddSet(1, 1, 0, 0);
    set.function[2] = SetFunction::STEP;
    // A second step set begins with the gain slots the first one filled, so a bad value left there
    // would reach its jogs.
    rig.AddSet(1, 0, 0, 0).function[2] = SetFunction::STEP;
    EXPECT_EQ(rig.Run(), 1);
    // Without this check an empty list would pass the loop below unnoticed.
    ASSERT_FALSE(rig.actuator.jogs.empty());
    for (double jog : rig.actuator.jogs) {
        EXPECT_TRUE(std::isfinite(jog));
    }
    // The gain is a mean of the last pushes, so a single NaN or infinity among them would show
    // here.
    EXPECT_TRUE(std::isfinite(rig.engine.velocityGain));
}

TEST(CrimbleRun, AbortMidPhaseStopsTheMotionAndAdvises)
{
    RunRig rig;
    rig.AddSet(0, 2, 0, 0);
    rig.atSample = [&](int n) {
        // Raised during the third sample, which is still counted; the phase stops before a fourth
        // and Run returns -1.
        if (n == 2) {
            rig.engine.abortFlag.store(true);
        }
    };
    EXPECT_EQ(rig.Run(), -1);
    EXPECT_EQ(rig.samplesIn["2 0 0"], 3);
    // An aborted run still ends by switching the axis off, as a normal one does.
    EXPECT_EQ(rig.journal.Entries().back(), "ctl axis 0 off");
    EXPECT_EQ(rig.log.Count("\nAvg. Tissue Def Ratio = nan\n"), 1);
    EXPECT_TRUE(rig.runFlag);  // cleared only at the normal end
}

TEST(CrimbleRun, BadScalesAreRefusedBeforeAnyDeviceCall)
{
    struct Case {
        int zoomCode;
        double cameraScale;
        double beamModulus;
        const char* line;
        ControlMode mode = ControlMode::FORCE;
    };
    // A beam without stiffness makes every force written meaningless, under displacement
    // control as under force control.
    for (const Case& c : {Case{-1, 1.0, 1, "Pixels per micron -1 is not valid"},
                          Case{5, 0.0, 1, "Pixels per micron 0 is not valid"},
                          Case{5, 1.0, 0, "Beam stiffness 0 mN/um is not valid"},
                          Case{5, 1.0, -200000, "Beam stiffness -50 mN/um is not valid",
                               ControlMode::DISP}}) {
        RunRig rig;
        rig.AddSet(1, 0, 0, 0).mode[2] = c.mode;
        // The scale in pixels per micron is checked for a camera: zoom code -1 gives -1, and a
        // camera scale of 0 gives 0. The rows that test the beam keep this scale valid, and the
        // other way round, so each row has one cause of refusal.
        rig.AddCamera1({test::SpeckleFrame(testimages::NoiseField(80, 80, 1), 0, 0, 64, 48)});
        rig.engine.controls.zoomCode = c.zoomCode;
        rig.engine.camera1->pixPerUmPerZoom = c.cameraScale;
        // The other beam values stay those of RunRig, so the stiffness is the modulus over 4000:
        // -200000 gives -50 mN/um.
        rig.engine.controls.beamModulusMpa = c.beamModulus;
        EXPECT_EQ(rig.Run(), -1) << c.line;
        EXPECT_NE(rig.log.Text().find(c.line), std::string::npos) << rig.log.Text();
        // An empty journal means that the refusal came first: not even the axis was switched off.
        EXPECT_TRUE(rig.journal.Entries().empty()) << c.line;
    }
}

// The run refuses each beam value that Equipment Settings and Execute refuse, named as they
// name it: also two values below zero whose stiffness is above zero.
TEST(CrimbleRun, EveryBeamValueThatIsNoNumberAboveZeroIsRefused)
{
    using Field = double ControlParameters::*;
    struct NamedField {
        Field field;
        const char* name;
    };
    const NamedField fields[] = {{&ControlParameters::beamLengthMm, "Length (mm)"},
                                 {&ControlParameters::beamWidthMm, "Width (mm)"},
                                 {&ControlParameters::beamThicknessMm, "Thickness (mm)"},
                                 {&ControlParameters::beamModulusMpa, "Modulus (MPa)"}};
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<std::pair<Field, double>> values;
        std::string refused;  // "<name> is <value>"
        int shape = BeamShape::Rectangular;
    };
    std::vector<Case> cases;
    // Each field is tried alone with zero, a negative number, NaN and infinity while the other
    // three stay valid. The log must name the field and spell out the last two in words.
    for (const NamedField& f : fields) {
        const std::string name = f.name;
        cases.push_back({{{f.field, 0.0}}, name + " is 0"});
        cases.push_back({{{f.field, -2.0}}, name + " is -2"});
        cases.push_back({{{f.field, std::nan("")}}, name + " is not a number"});
        cases.push_back({{{f.field, inf}}, name + " is infinite"});
    }
    // Two negative values cancel out: 1000 * -1 * 1 / (4 * -1000) = 0.25, a valid stiffness.
    // Testing the sign of the stiffness alone would let this beam through. When two fields are
    // bad, the log names the first, in the order length, width, thickness.
    cases.push_back(
        {{{&ControlParameters::beamLengthMm, -10.0}, {&ControlParameters::beamWidthMm, -1.0}},
         "Length (mm) is -10"});
    cases.push_back(
        {{{&ControlParameters::beamWidthMm, -1.0}, {&ControlParameters::beamThicknessMm, -1.0}},
         "Width (mm) is -1"});
    // A circular beam keeps its diameter in the width field, and the message has to use the name
    // that fits the shape.
    cases.push_back(
        {{{&ControlParameters::beamWidthMm, -1.0}}, "Diameter (mm) is -1", BeamShape::Circular});
    for (const Case& c : cases) {
        RunRig rig;
        rig.AddSet(1, 0, 0, 0);
        rig.engine.controls.beamShape = c.shape;
        for (const auto& [field, value] : c.values) {
            rig.engine.controls.*field = value;
        }
        EXPECT_EQ(rig.Run(), -1) << c.refused;
        EXPECT_NE(rig.log.Text().find("(" + c.refused + "); test not run\n"), std::string::npos)
            << rig.log.Text();
        EXPECT_TRUE(rig.journal.Entries().empty()) << c.refused;
    }
    // Each value a number above zero, the stiffness past what a double holds: no beam either.
    RunRig rig;
    rig.AddSet(1, 0, 0, 0);
    // With a thickness of 1e10 the product is 1e300 * 1e30 / 4000 = 2.5e326, past the largest
    // double of about 1.8e308, so the stiffness becomes infinite though each input is finite.
    rig.engine.controls.beamModulusMpa = 1e300;
    rig.engine.controls.beamThicknessMm = 1e10;
    EXPECT_EQ(rig.Run(), -1);
    EXPECT_NE(rig.log.Text().find("is not valid (Stiffness (mN/um) is infinite); test not run\n"),
              std::string::npos)
        << rig.log.Text();
    EXPECT_TRUE(rig.journal.Entries().empty());
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// Under force control the direction compares forces: an overshoot past the target ends the
// correction at once (comparing the target in uN with the tip in um it never would).
TEST(CrimbleRunStep, ForceOvershootEndsTheCorrection)
{
    RunRig rig;
    // The phase is called directly, not through Run, so the test sets the stiffness and, below,
    // the sampling start itself.
    rig.engine.beamStiffness = ComputeBeamStiffness(rig.engine.controls);  // 0.25 mN/um
    // The sensor counts opposite to the base displacement: -400 stands for a base at 400 um, and
    // 400 um * 0.25 mN/um gives the 100 mN measured at first.
    rig.sensorZ.values = {-400.0, -400.0, -100.0};  // base 400 um, then 100 um
    rig.engine.samplingStartMs = static_cast<double>(NowMs());
    // 100 mN measured against a target of 50 mN: the base moves, the force falls past it.
    EXPECT_EQ(rig.engine.ExecuteStepPhase(0, ControlMode::FORCE, 0, 0, 50000.0, 1, 100.0, false),
              1);
    // The force lags its base reading by a sample: the third move shows the crossing (the
    // tip-based direction would go on for all 20).
    EXPECT_EQ(rig.actuator.requests.size(), 3u);
    // The base at 100 um gives 100 * 0.25 = 25 mN, or 25000 uN, which is below the target of
    // 50000: the force has crossed it.
    EXPECT_DOUBLE_EQ(rig.engine.forceZ * 1000.0, 25000.0);
}

TEST(CrimbleRunStep, APhaseWhoseCountDoesNotFitIsSkipped)
{
    RunRig rig;
    CollectTessivaneCrimble::PhaseRates rates;
    EXPECT_EQ(rig.engine.ExecuteHoldPhase(0, ControlMode::DISP, 0, 0, 0.0, 1e300, 2, rates), -5);
    // At 5 samples a second, 1e12 s would need 5e12 ticks, while an int ends at 2147483647, and
    // converting a larger double to int is undefined. The phase returns -5, apart from the 1 and
    // -1 of a run, and takes no sample.
    EXPECT_EQ(rig.engine.ExecuteRampPhase(0, ControlMode::DISP, 0, 0, 0.0, 1e12, 1, rates), -5);
    EXPECT_EQ(rig.log.Count("cannot be sampled; it is skipped\n"), 2);
    EXPECT_NE(rig.log.Text().find("Phase of 1e+300 s cannot be sampled; it is skipped\n"),
              std::string::npos);
    EXPECT_TRUE(rig.sampleClock.empty());
}

TEST(CrimbleRun, ChartsMarkedSoAreClearedBetweenSets)
{
    RunRig rig;
    rig.AddSet(0, 0, 0, 0);
    rig.AddSet(0, 0, 0, 0);
    rig.AddSet(0, 0, 0, 0);
    for (int id : {1, 2}) {
        auto graph = std::make_unique<GraphSettings>();
        graph->id = id;
        // Only chart 2 is marked, so chart 1 must not appear among the calls.
        graph->clearBetweenSets = id == 2;
        graph->series = {GraphSeries{}, GraphSeries{}};
        rig.engine.charts.emplace(id, std::move(graph));
    }
    EXPECT_EQ(rig.Run(), 1);
    std::vector<std::pair<int, int>> cleared;
    for (const auto& call : rig.callbacks.Calls(Kind::ClearChart)) {
        cleared.emplace_back(call.chart, call.series);
    }
    // Three sets have two gaps between them, and each gap clears both series of chart 2. Nothing
    // is cleared before the first set or after the last.
    EXPECT_EQ(cleared, (std::vector<std::pair<int, int>>{{2, 0}, {2, 1}, {2, 0}, {2, 1}}));
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

TEST(CrimbleRun, AVelocityPhasePastItsDurationLogsAndEndsWithVelocityZero)
{
    RunRig rig(0, 2);
    rig.AddSet(0, 2, 0, 0);
    rig.atSample = [&](int n) {
        // At 15 Hz a hold of 2 s has 30 samples, and number 29, the last, is due at 1933 ms.
        // Stalling there costs the hold none of its samples but carries its end past the 2 s.
        if (n == 29) {
            rig.clock.Advance(600);  // the last sample of the hold ends 2.53 s after its start
        }
    };
    EXPECT_EQ(rig.Run(), 1);
    EXPECT_EQ(rig.samplesIn["2 0 0"], 30);
    EXPECT_EQ(rig.log.Count("ERROR: Target Motion Not Achieved\n   in specified Duration\n"), 1);
    const std::vector<std::string> entries = rig.journal.Entries();
    // Looks for a jog with velocity 0 anywhere in the journal, not only at its end, because other
    // device calls may follow it.
    const auto last = std::find(entries.rbegin(), entries.rend(), "base jog 3 0");
    EXPECT_NE(last, entries.rend());
}

}  // namespace
}  // namespace qm
