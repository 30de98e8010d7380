/*
 * Checks the list of sets that make up a test: editing it, the words for its codes, and the
 * durations, rates and labels worked out from it. Each test fills a SetTable through InsertSet or
 * ReplaceSet and then asks by set index and, where it matters, axis index, both counted from 0. A
 * bad index is answered with a fixed fallback instead of an error. Times are built up from the
 * four phases of a cycle, multiplied by the repetitions, with preloads added on top, and the sets
 * follow each other in table order.
 */
#include "model/SetTable.h"

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/AlmostEqual.h"

namespace qm {
namespace {

// Builds a set whose cycle lasts the sum of the first four arguments, in seconds. Recovery is
// passed before hold, although hold comes first in the cycle. The remaining fields keep their
// defaults, which include no preload on any axis.
SetParameters Cycle(double stretch, double recovery, double hold, double rest, int reps)
{
    SetParameters set;
    set.stretchDuration = stretch;
    set.recoveryDuration = recovery;
    set.holdTime = hold;
    set.restTime = rest;
    set.repetitions = reps;
    return set;
}

TEST(SetTable, EmptyTableGivesBadIndexResults)
{
    const SetTable table;
    EXPECT_EQ(table.GetSetCount(), 0);
    EXPECT_EQ(table.repeatAll, 1);
    // A set that is not there counts as different from whatever it is compared with.
    EXPECT_TRUE(table.SetDiffers(0, SetParameters(), 3));
    // GetSet answers a bad index with a default set, while the getters for single values answer
    // with 0, Unknown or Invalid. For the same index this set therefore says Hz1 and
    // GetDataFrequencyCode below says Invalid.
    const SetParameters fresh = table.GetSet(0);
    EXPECT_EQ(fresh.name, "Data1");
    EXPECT_EQ(fresh.magnitude[0], 10.0);
    EXPECT_EQ(fresh.dataFrequency, DataFrequency::Hz1);
    EXPECT_EQ(fresh.imageFrequency, ImageFrequency::Hz1);
    EXPECT_EQ(table.GetRepetitions(0), 0);
    EXPECT_EQ(table.GetSetName(0), "Unknown");
    EXPECT_EQ(table.GetDataFrequencyText(-1), "Unknown");
    EXPECT_EQ(table.GetImageFrequencyText(0), "Unknown");
    EXPECT_EQ(table.GetSendComText(0), "");
    EXPECT_EQ(table.GetMode(0, 0), ControlMode::Invalid);
    EXPECT_EQ(table.GetAxis(0), -1);
    EXPECT_EQ(table.GetDataFrequencyCode(0), DataFrequency::Invalid);
    EXPECT_EQ(table.GetTolerance(0), 0.0);
    EXPECT_FALSE(table.GetTolCorOver(0));
    EXPECT_EQ(table.GetToleranceLabel(0), "Unknown");
    EXPECT_EQ(table.GetZMagnitudeLabel(0), "Unknown");
    EXPECT_EQ(table.GetTotalSetsDuration(), 0.0);
    EXPECT_EQ(table.GetTestDuration(), 0.0);
    EXPECT_EQ(table.GetMaxCycleDuration(), 0.0);
    EXPECT_EQ(table.GetPhaseStartTime(0, 0, SetPhase::Rest), 0.0);
    EXPECT_EQ(table.GetRemainingTime(0, 0), 0.0);
    EXPECT_EQ(table.GetMaxRateAllSets(0, 1000.0), 0.0);
    EXPECT_FALSE(table.UsesImageDisplacement(3));
}

TEST(SetTable, BadIndexAndAxisOnAFilledTable)
{
    SetTable table;
    table.InsertSet(0, SetParameters());
    // The very set that equals the stored one at index 0 is different at 1 and -1, because the
    // index is judged before the contents.
    EXPECT_TRUE(table.SetDiffers(1, SetParameters(), 3));
    EXPECT_TRUE(table.SetDiffers(-1, SetParameters(), 3));
    EXPECT_FALSE(table.SetDiffers(0, SetParameters(), 3));
    // The set index is good here and the axis is not: axes run from 0 to 2, and each index is
    // checked by itself.
    EXPECT_EQ(table.GetMode(0, 3), ControlMode::Invalid);
    EXPECT_EQ(table.GetFunction(0, -1), SetFunction::Invalid);
    EXPECT_EQ(table.GetUnits(0, 5), SetUnits::Invalid);
    EXPECT_EQ(table.GetPreloadType(1, 0), PreloadType::Invalid);
    EXPECT_EQ(table.GetMagnitude(0, 3), 0.0);
    EXPECT_EQ(table.GetScaledMagnitude(0, 3), 0.0);
    EXPECT_EQ(table.GetMaxRate(0, 3, 100.0), 0.0);
    EXPECT_EQ(table.GetXMagnitude(0), 10.0);
    EXPECT_EQ(table.GetZMode(0), ControlMode::DISP);
}

TEST(SetTable, InsertReplaceErase)
{
    SetTable table;
    SetParameters a;
    a.name = "a";
    SetParameters b;
    b.name = "b";
    SetParameters c;
    c.name = "c";
    table.InsertSet(5, a);   // beyond the end appends
    table.InsertSet(-3, b);  // negative inserts at the front
    table.InsertSet(1, c);   // before set 1
    ASSERT_EQ(table.GetSetCount(), 3);
    EXPECT_EQ(table.GetSetName(0), "b");
    EXPECT_EQ(table.GetSetName(1), "c");
    EXPECT_EQ(table.GetSetName(2), "a");
    // InsertSet pulls a bad index into range, but ReplaceSet and EraseSet ignore one. Index 3 is
    // just past the end, and the count below must still be 3.
    table.ReplaceSet(3, a);
    table.ReplaceSet(0, a);
    EXPECT_EQ(table.GetSetName(0), "a");
    table.EraseSet(-1);
    table.EraseSet(3);
    EXPECT_EQ(table.GetSetCount(), 3);
    // The table now holds a, c, a, so this leaves two sets that are both named a.
    table.EraseSet(1);
    ASSERT_EQ(table.GetSetCount(), 2);
    EXPECT_EQ(table.GetSetName(1), "a");
}

TEST(SetTable, CodesAndTexts)
{
    // Mode words match in any case but only as a whole, so Displacement is not taken for Disp.
    EXPECT_EQ(SetTable::ParseMode("dispFromImage"), ControlMode::DISPFROMIMAGE);
    EXPECT_EQ(SetTable::ParseMode("Disp"), ControlMode::DISP);
    EXPECT_EQ(SetTable::ParseMode("Displacement"), ControlMode::Invalid);
    EXPECT_EQ(SetTable::ModeText(ControlMode::FORCEFROMIMAGE), "ForceFromImage");
    // A number without an enumerator can reach the text functions through a cast, and must give
    // the invalid word.
    EXPECT_EQ(SetTable::ModeText(static_cast<ControlMode>(4)), "InvalidMode");
    EXPECT_EQ(SetTable::ParseFunction("true strain"), SetFunction::STRAIN);
    EXPECT_EQ(SetTable::ParseFunction("True Strain"), SetFunction::STRAIN);
    // True strain is accepted on input only: it shares the code of Strain and is written as
    // Strain.
    EXPECT_EQ(SetTable::FunctionText(SetTable::ParseFunction("TRUE STRAIN")), "Strain");
    EXPECT_EQ(SetTable::ParseFunction("sinusoid"), SetFunction::SINUSOID);
    EXPECT_EQ(SetTable::FunctionText(SetFunction::Invalid), "InvalidFunction");
    EXPECT_EQ(SetTable::ParsePreloadType("every"), PreloadType::EVERY);
    EXPECT_EQ(SetTable::PreloadTypeText(static_cast<PreloadType>(3)), "InvalidPreloadType");
    EXPECT_EQ(ParseUnits("um"), SetUnits::um);
    // Units keep their case, unlike modes and functions.
    EXPECT_EQ(ParseUnits("UM"), SetUnits::Invalid);
    EXPECT_EQ(ParseUnits("mmHg"), SetUnits::mmHg);
    EXPECT_EQ(UnitsText(SetUnits::Percent), "%");
    EXPECT_EQ(UnitsText(static_cast<SetUnits>(14)), "InvalidUnits");
    // The scale is multiplied into a magnitude. 0.001 for uN brings a force to mN, and an invalid
    // unit gives 1, which leaves the number as it is instead of turning it into 0.
    EXPECT_EQ(UnitScale(SetUnits::psi), 1000.0);
    EXPECT_EQ(UnitScale(SetUnits::mmHg), 1000.0);
    EXPECT_EQ(UnitScale(SetUnits::uN), 0.001);
    EXPECT_EQ(UnitScale(SetUnits::Invalid), 1.0);
    // Axis words count from 1 and codes from 0. The whole word has to match, so 1.0 is refused.
    EXPECT_EQ(SetTable::ParseAxis("2"), 1);
    EXPECT_EQ(SetTable::ParseAxis("0"), -1);
    EXPECT_EQ(SetTable::ParseAxis("1.0"), -1);
    EXPECT_EQ(SetTable::AxisText(2), "3");
    EXPECT_EQ(SetTable::AxisText(3), "InvalidAxis");
    EXPECT_EQ(SetTable::PhaseName(SetPhase::Recover), "Recover");
    EXPECT_EQ(SetTable::PhaseName(static_cast<SetPhase>(6)), "InvalidPhase");
    EXPECT_EQ(SetTable::DataFrequencyText(DataFrequency::Hz60), "60");
    EXPECT_EQ(SetTable::DataFrequencyText(DataFrequency::Hz5), "5");
    EXPECT_EQ(SetTable::DataFrequencyText(static_cast<DataFrequency>(16)), "InvalidDataFrequency");
    EXPECT_EQ(SetTable::ImageFrequencyText(ImageFrequency::Hz10), "10");
    EXPECT_EQ(SetTable::ImageFrequencyText(ImageFrequency::Invalid), "InvalidImageFrequency");
}

// The engines take a set's rate in hertz as the number its rate text begins with.
TEST(SetTable, RatesInHertzAreTheirTexts)
{
    SetTable table;
    // The loop starts one below the first code, so set i holds code i - 1, and it also takes in
    // codes that have no rate. Their text begins with no number, for which strtod gives 0.
    for (int code = -1; code <= 16; ++code) {
        SetParameters set;
        set.dataFrequency = static_cast<DataFrequency>(code);
        set.imageFrequency = static_cast<ImageFrequency>(code);
        table.InsertSet(table.GetSetCount(), set);
    }
    for (int i = 0; i < table.GetSetCount(); ++i) {
        SCOPED_TRACE(i - 1);
        EXPECT_EQ(table.GetDataRateHz(i),
                  std::strtod(table.GetDataFrequencyText(i).c_str(), nullptr));
        EXPECT_EQ(table.GetImageRateHz(i),
                  std::strtod(table.GetImageFrequencyText(i).c_str(), nullptr));
    }
    // Index 12 holds code 11 in both enums, yet that code means 1 Hz for data and 60 Hz for
    // images. A code must not be carried from one enum to the other.
    EXPECT_EQ(table.GetDataRateHz(12), 1.0);
    EXPECT_EQ(table.GetImageRateHz(12), 60.0);
    EXPECT_EQ(table.GetDataRateHz(-1), 0.0);
    EXPECT_EQ(table.GetImageRateHz(table.GetSetCount()), 0.0);
}

TEST(SetTable, PreloadTotals)
{
    struct Case {
        PreloadType x;
        PreloadType y;
        PreloadType z;
        int reps;
        double total;
    };
    // One preload takes 2 s. FIRST adds it once and EVERY adds it for each repetition, so three
    // repetitions give 2 or 6. X and Y do not add up: FIRST beside EVERY gives 6 and not 8. Z adds
    // nothing, and without repetitions even FIRST gives 0.
    const std::vector<Case> cases = {
        {PreloadType::FIRST, PreloadType::NONE, PreloadType::NONE, 3, 2.0},
        {PreloadType::EVERY, PreloadType::NONE, PreloadType::NONE, 3, 6.0},
        {PreloadType::NONE, PreloadType::FIRST, PreloadType::NONE, 3, 2.0},
        {PreloadType::FIRST, PreloadType::EVERY, PreloadType::NONE, 3, 6.0},
        {PreloadType::NONE, PreloadType::NONE, PreloadType::EVERY, 3, 0.0},
        {PreloadType::FIRST, PreloadType::NONE, PreloadType::NONE, 0, 0.0},
        {PreloadType::EVERY, PreloadType::NONE, PreloadType::NONE, -4, 0.0},
        {PreloadType::EVERY, PreloadType::NONE, PreloadType::NONE, 2000000000, 4e9},
    };
    for (const Case& c : cases) {
        SetTable table;
        SetParameters set = Cycle(1, 1, 0, 0, c.reps);
        set.preloadType = {c.x, c.y, c.z};
        table.InsertSet(0, set);
        EXPECT_EQ(table.GetPreloadTotalTime(0), c.total) << c.reps;
        // The cycle built here lasts 2 s, to be added for each repetition. With two billion
        // repetitions the product is 4e9, beyond a 32-bit int, so it has to be formed in double.
        EXPECT_EQ(table.GetSetDuration(0), c.total + 2.0 * c.reps) << c.reps;
    }
    SetTable table;
    SetParameters set;
    set.preloadType[0] = PreloadType::FIRST;
    table.InsertSet(0, set);
    // The time of one preload on one axis: 2 s where the axis has a preload, 0 where it has none
    // or the set does not exist.
    EXPECT_EQ(table.GetPreloadTime(0, 0), 2.0);
    EXPECT_EQ(table.GetPreloadTime(0, 1), 0.0);
    EXPECT_EQ(table.GetPreloadTime(1, 0), 0.0);
}

TEST(SetTable, PhaseTimesAndRemainingTime)
{
    SetTable table;
    table.InsertSet(0, Cycle(5, 10, 3, 2, 2));  // cycle 20 s
    table.InsertSet(1, Cycle(7, 11, 4, 8, 1));  // cycle 30 s
    EXPECT_EQ(table.GetCycleDuration(0), 20.0);
    EXPECT_EQ(table.GetMaxCycleDuration(), 30.0);
    // Set 1 starts after the two 20 s cycles of set 0. Rest is the last phase, after 7 s of
    // compressing, 4 s of hold and 11 s of recovery, so it starts at 62 s and ends at 70 s.
    EXPECT_EQ(table.GetPhaseStartTime(1, 0, SetPhase::Rest), 40.0 + 7 + 4 + 11);
    EXPECT_EQ(table.GetPhaseEndTime(1, 0, SetPhase::Rest), 40.0 + 30);
    // Repetitions count from 0, so repetition 1 starts one full cycle in, at 20 s.
    EXPECT_EQ(table.GetPhaseStartTime(0, 1, SetPhase::Compress), 20.0);
    EXPECT_EQ(table.GetPhaseEndTime(0, 1, SetPhase::Compress), 25.0);
    EXPECT_EQ(table.GetPhaseStartTime(0, 1, SetPhase::Hold), 25.0);
    EXPECT_EQ(table.GetPhaseEndTime(0, 1, SetPhase::Hold), 28.0);
    EXPECT_EQ(table.GetPhaseStartTime(0, 0, SetPhase::Recover), 8.0);
    // End and Preload have no place inside a cycle and give 0. The first Compress also starts at
    // 0, so the value alone does not tell the cases apart.
    EXPECT_EQ(table.GetPhaseStartTime(0, 0, SetPhase::End), 0.0);
    EXPECT_EQ(table.GetPhaseEndTime(0, 0, SetPhase::Preload), 0.0);
    EXPECT_EQ(table.GetPhaseStartTime(2, 0, SetPhase::Rest), 0.0);

    // Time is counted from the start of the given repetition, which is itself included: 2 * 20 s
    // and then 30 s for set 1.
    EXPECT_EQ(table.GetRemainingTime(0, 0), 70.0);
    EXPECT_EQ(table.GetRemainingTime(0, 1), 50.0);
    EXPECT_EQ(table.GetRemainingTime(0, 2), 30.0);  // beyond the repetitions: later sets only
    EXPECT_EQ(table.GetRemainingTime(1, 0), 30.0);
    EXPECT_EQ(table.GetRemainingTime(2, 0), 0.0);

    // Preloads count in the remaining time but not in phase starts.
    SetParameters every = Cycle(5, 10, 3, 2, 2);
    every.preloadType[1] = PreloadType::EVERY;
    table.ReplaceSet(0, every);
    // One repetition of set 0 is left, with its own 2 s preload, and then all of set 1.
    EXPECT_EQ(table.GetRemainingTime(0, 1), 2.0 + 20 + 30);
    EXPECT_EQ(table.GetPhaseStartTime(1, 0, SetPhase::Compress), 40.0);
    EXPECT_EQ(table.GetTotalSetsDuration(), 4.0 + 40 + 30);
    table.repeatAll = 3;
    // The repeat count multiplies the whole table, preloads included: three times 74 s.
    EXPECT_EQ(table.GetTestDuration(), 3 * 74.0);
}

TEST(SetTable, ClosedFormRemainingTimeWithHugeCounts)
{
    SetTable table;
    SetParameters set = Cycle(1, 1, 0, 0, 2000000000);
    set.preloadType[0] = PreloadType::FIRST;
    table.InsertSet(0, set);
    // Stepping through the repetitions one by one would take two billion steps, so the time has to
    // come from a product.
    EXPECT_EQ(table.GetRemainingTime(0, 0), 2.0 + 2.0 * 2e9);
    // The last repetition. A FIRST preload belongs to repetition 0 and is no longer ahead, which
    // leaves one 2 s cycle.
    EXPECT_EQ(table.GetRemainingTime(0, 1999999999), 2.0);
}

TEST(SetTable, MagnitudesAndRates)
{
    // Percent is taken of the size passed last: 12.5 % of 1000 um is 125 um. Results are rounded
    // to whole microns with halves going away from zero, so 0.0025 mm, which is 2.5 um, gives 3
    // and -2.5 um gives -3. A force is no length and gives 0.
    EXPECT_EQ(MagnitudeToMicrons(12.5, SetUnits::Percent, 1000), 125.0);
    EXPECT_EQ(MagnitudeToMicrons(0.0025, SetUnits::mm, 7), 3.0);
    EXPECT_EQ(MagnitudeToMicrons(10, SetUnits::mN, 7), 0.0);
    EXPECT_EQ(MagnitudeToMicrons(2.5, SetUnits::um, 0), 3.0);
    EXPECT_EQ(MagnitudeToMicrons(-2.5, SetUnits::um, 0), -3.0);

    SetTable table;
    SetParameters sine = Cycle(10, 5, 0, 0, 1);
    sine.magnitude[0] = 100;
    sine.units[0] = SetUnits::um;
    sine.function[0] = SetFunction::SINUSOID;
    table.InsertSet(0, sine);
    // The shorter phase sets the pace: 100 um in the 5 s of recovery is 20 um/s on average. The
    // expected 32 is 1.6 times that, since the peak speed of a sinusoid lies above its mean.
    EXPECT_DOUBLE_EQ(table.GetMaxRate(0, 0, 1000), 32.0);

    // Durations of 0 and -1 cannot be divided by. They give a rate of 0, so the maximum over all
    // sets stays that of the sinusoid.
    SetParameters still = Cycle(0, -1, 0, 0, 1);
    still.magnitude[0] = 100;
    still.units[0] = SetUnits::um;
    table.InsertSet(1, still);
    EXPECT_EQ(table.GetMaxRate(1, 0, 1000), 0.0);
    EXPECT_DOUBLE_EQ(table.GetMaxRateAllSets(0, 1000), 32.0);

    SetParameters z;
    z.magnitude[2] = 20;
    z.units[2] = SetUnits::Percent;
    table.InsertSet(2, z);
    EXPECT_EQ(table.GetZMagnitudeMicrons(2, 250), 50.0);
    z.units[2] = SetUnits::N;
    table.ReplaceSet(2, z);
    // A force passes through unchanged here, whereas MagnitudeToMicrons gives 0 for one. The
    // scaled value below is in mN: 20 N times 1000.
    EXPECT_EQ(table.GetZMagnitudeMicrons(2, 250), 20.0);
    EXPECT_EQ(table.GetZScaledMagnitude(2), 20000.0);
    EXPECT_EQ(table.GetXScaledMagnitude(2), 10.0);
}

TEST(SetTable, Labels)
{
    struct Case {
        double magnitude;
        const char* label;
    };
    // The number of decimals falls as the magnitude grows: three below 0.1, two from 0.1 and one
    // from 1. The sign counts in that comparison, so -3 lands in the lowest band and gets three.
    const std::vector<Case> cases = {
        {0.05, "Ramp 0.050 (um)"}, {0.5, "Ramp 0.50 (um)"}, {5, "Ramp 5.0 (um)"},
        {-3, "Ramp -3.000 (um)"},  {0.1, "Ramp 0.10 (um)"}, {1, "Ramp 1.0 (um)"},
    };
    for (const Case& c : cases) {
        SetTable table;
        SetParameters set;
        set.magnitude[2] = c.magnitude;
        set.units[2] = SetUnits::um;
        table.InsertSet(0, set);
        EXPECT_EQ(table.GetZMagnitudeLabel(0), c.label);
    }

    SetTable table;
    SetParameters step;
    step.function[2] = SetFunction::STEP;
    // A step is labelled with its tolerance to one decimal, 2.5 here. The axis mode picks the
    // unit: um when displacement is controlled and uN when force is.
    step.tolerance = 2.46;
    table.InsertSet(0, step);
    EXPECT_EQ(table.GetToleranceLabel(0), "Tol. 2.5 (um)");
    step.mode[2] = ControlMode::FORCEFROMIMAGE;
    table.ReplaceSet(0, step);
    EXPECT_EQ(table.GetToleranceLabel(0), "Tol. 2.5 (uN)");
    SetParameters ramp;
    // The comma operator finishes the replacement before the label is read. A ramp has no
    // tolerance label unless tolCorOver is set, as it is next.
    EXPECT_EQ((table.ReplaceSet(0, ramp), table.GetToleranceLabel(0)), "");
    ramp.tolCorOver = true;
    table.ReplaceSet(0, ramp);
    EXPECT_EQ(table.GetToleranceLabel(0), "Cor. Overshoot");
}

TEST(SetTable, LabelsIgnoreADecimalCommaLocale)
{
    // Copied into a string because the next setlocale call may overwrite the text that the
    // returned pointer refers to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // A failed call leaves the locale as it was, so skipping needs no restore.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "de_DE.UTF-8 locale not installed (scripts/setup installs it)";
    }
    SetTable table;
    SetParameters set;
    set.magnitude[2] = 0.5;
    set.units[2] = SetUnits::mN;
    set.function[2] = SetFunction::STEP;
    set.mode[2] = ControlMode::FORCE;
    set.tolerance = 2.5;
    table.InsertSet(0, set);
    // Both labels are formatted while the comma locale is active and checked only after it is
    // restored, so no later test runs under it.
    const std::string magnitude = table.GetZMagnitudeLabel(0);
    const std::string tolerance = table.GetToleranceLabel(0);
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(magnitude, "Step 0.50 (mN)");
    EXPECT_EQ(tolerance, "Tol. 2.5 (uN)");
}

TEST(SetTable, ImageDisplacement)
{
    SetTable table;
    SetParameters set;
    set.mode[1] = ControlMode::DISPFROMIMAGE;
    table.InsertSet(0, SetParameters());
    table.InsertSet(1, set);
    EXPECT_FALSE(table.SetUsesImageDisplacement(0, 1));
    EXPECT_TRUE(table.SetUsesImageDisplacement(1, 1));
    EXPECT_FALSE(table.SetUsesImageDisplacement(2, 1));
    // One set with the mode on this axis is enough, whichever set it is.
    EXPECT_TRUE(table.UsesImageDisplacementOnAxis(1));
    EXPECT_FALSE(table.UsesImageDisplacementOnAxis(0));
    // The argument is a number of axes here, not an axis index: 1 covers X alone, and 2 reaches Y,
    // where the image mode is. A count of 7 is more than the three axes a set has and must not
    // read past them.
    EXPECT_FALSE(table.UsesImageDisplacement(1));
    EXPECT_TRUE(table.UsesImageDisplacement(2));
    EXPECT_TRUE(table.UsesImageDisplacement(7));
}

TEST(SetTable, SetDiffers)
{
    struct Case {
        const char* what;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing.
        void (*change)(SetParameters&);
        int axisCount;
        bool differs;
    };
    // The axis count limits which axes are compared: Y from 2 and Z from 3, while X is compared
    // even at 0. Numbers may differ by about a float's precision, so a relative change of 1e-7
    // passes and 1e-5 does not. Names are compared in exact case. A rest of 1e300 does not fit a
    // float and must still come out as different.
    const std::vector<Case> cases = {
        {"nothing", [](SetParameters&) {}, 3, false},
        {"X magnitude 1e-7 relative", [](SetParameters& s) { s.magnitude[0] *= 1 + 1e-7; }, 1,
         false},
        {"X magnitude 1e-5 relative", [](SetParameters& s) { s.magnitude[0] *= 1 + 1e-5; }, 1,
         true},
        {"Y mode at one axis", [](SetParameters& s) { s.mode[1] = ControlMode::FORCE; }, 1, false},
        {"Y mode at two axes", [](SetParameters& s) { s.mode[1] = ControlMode::FORCE; }, 2, true},
        {"Z units at two axes", [](SetParameters& s) { s.units[2] = SetUnits::mm; }, 2, false},
        {"Z units at three axes", [](SetParameters& s) { s.units[2] = SetUnits::mm; }, 3, true},
        {"X units at zero axes", [](SetParameters& s) { s.units[0] = SetUnits::mm; }, 0, true},
        {"X preload magnitude", [](SetParameters& s) { s.preloadMagnitude[0] = 1; }, 1, true},
        {"axis", [](SetParameters& s) { s.axis = 2; }, 1, true},
        {"hold", [](SetParameters& s) { s.holdTime = 0.5; }, 1, true},
        {"repetitions", [](SetParameters& s) { s.repetitions = 2; }, 1, true},
        {"image rate", [](SetParameters& s) { s.imageFrequency = ImageFrequency::Hz5; }, 1, true},
        {"tolerance", [](SetParameters& s) { s.tolerance = 5.001; }, 1, true},
        {"tolCorOver", [](SetParameters& s) { s.tolCorOver = true; }, 1, true},
        {"sendCom", [](SetParameters& s) { s.sendCom = true; }, 1, true},
        {"name", [](SetParameters& s) { s.name = "data1"; }, 1, true},
        {"sendComText", [](SetParameters& s) { s.sendComText = "x"; }, 1, true},
        {"rest beyond the float range", [](SetParameters& s) { s.restTime = 1e300; }, 1, true},
    };
    for (const Case& c : cases) {
        SetTable table;
        SetParameters stored;
        // Not zero, so that the relative changes above have something to scale.
        stored.magnitude[0] = 123.456;
        table.InsertSet(0, stored);
        // One change to a copy, so a reported difference can come from that field alone.
        SetParameters other = stored;
        c.change(other);
        EXPECT_EQ(table.SetDiffers(0, other, c.axisCount), c.differs) << c.what;
    }
}

TEST(AlmostEqual, Cases)
{
    // Floats just above 1 lie about 1.2e-7 apart, so this value rounds to the next float and not
    // to 1. One such step counts as equal, while 1.00001, some 84 steps away, does not.
    EXPECT_TRUE(AlmostEqual(1.0f, static_cast<float>(1 + 1e-7)));
    EXPECT_FALSE(AlmostEqual(1.0f, 1.00001f));
    EXPECT_TRUE(AlmostEqual(0.0f, 0.0f));
    // The tolerance grows with the values, so next to 0 even 1e-30 is a difference.
    EXPECT_FALSE(AlmostEqual(0.0f, 1e-30f));
    EXPECT_TRUE(AlmostEqual(-5.0f, static_cast<float>(-5.0000001)));
}

}  // namespace
}  // namespace qm
