/*
 * Checks the work done for one sample step by step: tracking the tip in an image, reading the
 * base, deriving force and deformation ratio, deciding which outputs are due and writing them.
 * Most tests skip the run loop; they set engine fields directly, call one engine method and
 * compare fields, log, callbacks or files with values worked out by hand. The rig's scripted
 * camera, sensors and actuator supply the readings in a fixed order, so the number of grabs and
 * reads before a check matters. Outputs are written on worker threads and have to be joined before
 * a test looks at them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/ControllerRecords.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "engines/shared/WorkerSlot.h"
#include "platform/TextFile.h"
#include "tests/engines/compression/CrimbleRig.h"

namespace qm {
namespace {

using Kind = test::CallbackRecorder::Kind;
using test::ReadBytes;

constexpr int kWidth = 1280;
constexpr int kHeight = 960;

// The field is built on the first call and shared by the tests after that, so frames cut from it
// show the same speckle. It is 120 pixels larger than a frame in both directions, which leaves
// room for shifts.
const cv::Mat& Field()
{
    static const cv::Mat field = testimages::NoiseField(kWidth + 120, kHeight + 120, 20261216);
    return field;
}

class CrimbleSample : public ::testing::Test {
protected:
    // The hardware identity is static: a model set by one test would otherwise carry over into the
    // next.
    ~CrimbleSample() override { HardwareIdentity::Reset(); }
    // Camera 1 whose frames after the reference are shifted by the given pixels along y.
    void FramesShiftedBy(std::vector<double> dy, double dx = 0.0)
    {
        // The first frame is unshifted and serves as the reference. The Grab at the end of this
        // function uses it up, so the first MeasureSample afterwards sees dy[0].
        std::vector<std::shared_ptr<Image>> frames{test::SpeckleFrame(Field(), 0, 0, kWidth, kHeight)};
        for (double d : dy) {
            // SpeckleFrame takes the x shift before the y shift, the reverse of this function's
            // own parameters.
            frames.push_back(test::SpeckleFrame(Field(), dx, d, kWidth, kHeight));
        }
        rig.AddCamera1(std::move(frames));
        rig.engine.referencePoint.x = rig.engine.currentPoint.x = 640;
        rig.engine.referencePoint.y = rig.engine.currentPoint.y = 480;
        rig.camera().Grab(rig.engine.referenceImage1.get());
    }

    struct Rig : test::CrimbleRig {
        using CrimbleRig::CrimbleRig;
        // The cast is unchecked, so camera1 has to be a ScriptedCamera, as it is after AddCamera1.
        test::ScriptedCamera& camera() { return *static_cast<test::ScriptedCamera*>(engine.camera1); }
    };
    Rig rig{1, 2};
};

// Where the tip was when the base was read: before tracking (family 0, model 0) or after.
struct OrderCase {
    const char* name;
    int family;
    int subtype;
    int model;
    // The y of the current point at the moment of the base read; a negative value means that it is
    // not checked.
    double pointAtBaseRead;
};

class MeasurementOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(MeasurementOrder, BaseReadSeesTheTipOfItsStep)
{
    const OrderCase& c = GetParam();
    HardwareIdentity::model.store(c.model);
    test::CrimbleRig rig(c.family, c.subtype);
    std::vector<std::shared_ptr<Image>> frames{test::SpeckleFrame(Field(), 0, 0, kWidth, kHeight),
                                               test::SpeckleFrame(Field(), 0, 3, kWidth, kHeight)};
    rig.AddCamera1(frames);
    rig.engine.referencePoint.x = rig.engine.currentPoint.x = 640;
    rig.engine.referencePoint.y = rig.engine.currentPoint.y = 480;
    rig.engine.camera1->Grab(rig.engine.referenceImage1.get());
    std::vector<double> seen;
    auto note = [&] { seen.push_back(rig.engine.currentPoint.y); };
    // The same recorder hangs on the sensor and on the actuator, so the read is noted whichever of
    // the two supplies the base.
    rig.sensorZ.onRead = note;
    rig.actuator.onRead = note;
    rig.actuator.positions = {-7.0};
    // Without a Z sensor this case takes its base from the actuator position instead.
    if (c.family == 0 && c.subtype == 1) {
        rig.engine.contactSensorZ = nullptr;
    }
    rig.engine.MeasureSample(0, true, false);
    // Exactly one base read per sample; the assertion also guards the index below.
    ASSERT_EQ(seen.size(), 1u);
    if (c.pointAtBaseRead >= 0) {
        EXPECT_DOUBLE_EQ(seen[0], c.pointAtBaseRead);
    }
    // The second frame is shifted by 3 pixels, so 480 becomes 483. The displacement of 3.0 shows
    // that the rig's default scale is one pixel per micron.
    EXPECT_DOUBLE_EQ(rig.engine.currentPoint.y, 483.0);
    EXPECT_DOUBLE_EQ(rig.engine.tipDisplacementZ, 3.0);
    // Even where tracking has its own thread, MeasureSample joins it before returning, so the
    // point and the displacement are final here.
    EXPECT_FALSE(rig.engine.sampleThreads[CollectTessivaneCrimble::TrackingSlot].Joinable());
    HardwareIdentity::Reset();
}

// The expected 480 is the point before tracking and 483 the point after it, which tells the two
// orders apart.
INSTANTIATE_TEST_SUITE_P(
    Families, MeasurementOrder,
    ::testing::Values(OrderCase{"Family0Model0BaseThenTrack", 0, 1, 0, 480.0},
                      // Tracking runs beside the base read: either point may be seen.
                      OrderCase{"Family0Model1TrackBesideBase", 0, 2, 1, -1.0},
                      OrderCase{"Family1TrackThenBase", 1, 2, 1, 483.0},
                      OrderCase{"Family2TrackThenBase", 2, 0, 1, 483.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CrimbleSample, TrackingFindsTheNearestWholePixelAlongTheMotion)
{
    rig.engine.pixelsPerMicron = 0.5;
    rig.engine.contactSensorX = &rig.sensorX;
    const std::vector<double> truth{0.0, 1.0, 2.5, 7.375};
    FramesShiftedBy(truth);
    rig.engine.tipFirstValue = 1.0;  // the run read the tip at rest on a clean picture
    for (double t : truth) {
        // Each pass starts again from the reference point, so every shift is measured from rest
        // and not from the previous result.
        rig.engine.currentPoint = rig.engine.referencePoint;
        rig.engine.MeasureSample(0, false, false);
        const double shift = rig.engine.currentPoint.y - 480.0;
        EXPECT_LE(std::fabs(shift - t), 0.5) << t;
        EXPECT_EQ(shift, std::round(shift)) << t;
        // Pixels are divided by the scale: 7 pixels at 0.5 pixels per micron are 14 um.
        EXPECT_DOUBLE_EQ(rig.engine.tipDisplacementZ, shift / 0.5);
        EXPECT_DOUBLE_EQ(rig.engine.currentPoint.x, 640.0);
    }
    // One point is added to the history by each sample.
    EXPECT_EQ(rig.engine.pointHistory.size(), truth.size());

    // Along x for the shear axis.
    Rig shear{1, 2};
    shear.engine.contactSensorX = &shear.sensorX;
    std::vector<std::shared_ptr<Image>> frames{test::SpeckleFrame(Field(), 0, 0, kWidth, kHeight),
                                               test::SpeckleFrame(Field(), 7.375, 0, kWidth, kHeight)};
    shear.AddCamera1(frames);
    shear.engine.referencePoint.x = shear.engine.currentPoint.x = 640;
    shear.engine.referencePoint.y = shear.engine.currentPoint.y = 480;
    shear.camera().Grab(shear.engine.referenceImage1.get());
    shear.engine.tipFirstValue = 1.0;
    // The axis argument 1 makes tracking follow x: 640 + 7 = 647, at the default scale of one
    // pixel per micron.
    shear.engine.MeasureSample(1, false, false);
    EXPECT_DOUBLE_EQ(shear.engine.currentPoint.x, 647.0);
    EXPECT_DOUBLE_EQ(shear.engine.tipDisplacementX, 7.0);
}

// The two axes count in opposite directions: Z is the zero minus the reading (1000 - 990 = 10), X
// the reading minus the zero (2004 - 2000 = 4). Force is the stiffness, here 0.5, times the base
// less the tip.
TEST_F(CrimbleSample, BaseAndForceUseThePreviousBaseAndNeverARawZero)
{
    test::CrimbleRig& r = rig;
    r.engine.contactSensorX = &r.sensorX;
    r.engine.contactZeroZ = 1000.0;
    r.engine.contactZeroX = 2000.0;
    r.sensorZ.values = {990.0, 980.0};
    r.sensorX.values = {2004.0, 2010.0};
    // No camera: the tip is what the point gives, 0.5 um.
    r.engine.referencePoint.y = 480;
    r.engine.currentPoint.y = 480.5;
    r.engine.MeasureSample(0, false, false);
    EXPECT_DOUBLE_EQ(r.engine.baseDisplacementZ, 10.0);
    EXPECT_DOUBLE_EQ(r.engine.baseDisplacementX, 4.0);
    // The first sample of the run: k x (its own base - tip), not k x (1000 - tip).
    EXPECT_DOUBLE_EQ(r.engine.tipDisplacementZ, 0.5);
    // 0.5 x (10 - 0.5) = 4.75. With the raw zero in place of the base it would be close to 500.
    EXPECT_DOUBLE_EQ(r.engine.forceZ, 0.5 * (10.0 - 0.5));
    // The point has not moved along x, so the X tip displacement is 0.
    EXPECT_DOUBLE_EQ(r.engine.forceX, 0.5 * (4.0 - 0.0));
    // The second readings, 980 and 2010, move the base to 20 and 10, while the force stays at
    // 4.75: it lags the base by one sample.
    r.engine.MeasureSample(0, false, false);
    EXPECT_DOUBLE_EQ(r.engine.baseDisplacementZ, 20.0);
    EXPECT_DOUBLE_EQ(r.engine.baseDisplacementX, 10.0);
    EXPECT_DOUBLE_EQ(r.engine.forceZ, 0.5 * (10.0 - 0.5));  // the base held before this reading

    // Without a Z sensor: -1 in the field, the commanded base in the force.
    r.engine.contactSensorZ = nullptr;
    r.engine.commandedBaseDisplacement = 4.5;
    r.engine.MeasureSample(0, false, false);
    // The -1 marks a missing sensor and must not enter the force, which is 0.5 x (4.5 - 0.5) = 2.
    EXPECT_DOUBLE_EQ(r.engine.baseDisplacementZ, -1.0);
    EXPECT_DOUBLE_EQ(r.engine.forceZ, 0.5 * (4.5 - 0.5));
}

TEST_F(CrimbleSample, BaseFromPositionsOrCommandsAndAFailedReadIsNoSample)
{
    {
        test::CrimbleRig r(0, 1);
        r.engine.contactSensorZ = nullptr;
        // Positions are negated to give the base, so -12 becomes 12. The NaN stands for a lost
        // reply on the second sample.
        r.actuator.positions = {-12.0, std::nan(""), -15.0};
        EXPECT_TRUE(r.engine.MeasureSample(0, false, false));
        EXPECT_DOUBLE_EQ(r.engine.baseDisplacementZ, 12.0);
        // A lost reply is no measurement: the run is aborted and the fault kept.
        EXPECT_FALSE(r.engine.MeasureSample(0, false, false));
        // The failed read leaves the last good base in place instead of storing NaN.
        EXPECT_DOUBLE_EQ(r.engine.baseDisplacementZ, 12.0);
        EXPECT_TRUE(r.engine.abortFlag.load());
        EXPECT_EQ(r.log.Count("The tester controller gave no reading at test time"), 1);
        EXPECT_EQ(r.log.Count("ABORTING TEST\n"), 1);
        EXPECT_NE(r.engine.runtime.Fault().find("tester controller"), std::string::npos);
    }
    {
        // Family 1 without a sensor takes the base from the commanded positions, where family 0
        // above reads the actual ones. Both axes are negated: -30 gives 30 and 8 gives -8.
        test::CrimbleRig r(1, 1);
        r.engine.contactSensorZ = nullptr;
        r.actuator.commandedZ = -30.0;
        r.actuator.commandedX = 8.0;
        r.engine.MeasureSample(0, false, false);
        EXPECT_DOUBLE_EQ(r.engine.baseDisplacementZ, 30.0);
        EXPECT_DOUBLE_EQ(r.engine.baseDisplacementX, -8.0);
        EXPECT_DOUBLE_EQ(r.engine.forceZ, 0.5 * 30.0);
    }
}

TEST_F(CrimbleSample, DeformationRatioSmoothsClampsAndWritesALine)
{
    test::CrimbleRig& r = rig;
    r.engine.pixelsPerMicron = 0.5;
    r.engine.ratio = 0.5;
    r.engine.sampleTimeMs = 400;
    // A sub-pixel tip move while the base moved 10 um: raw |1 / 5| = 0.2.
    r.engine.pointHistory = {r.engine.currentPoint};
    r.engine.currentPoint.y += 0.5;
    r.engine.baseMoveHistory = {4.0, 6.0};
    r.engine.UpdateDeformationRatio(0);
    // The new ratio goes 0.8 of the way to the raw one: 0.5 + 0.8 x (0.2 - 0.5) = 0.26.
    EXPECT_NEAR(r.engine.ratio, 0.26, 1e-12);
    EXPECT_DOUBLE_EQ(r.engine.previousRatio, 0.5);

    // From 0.2 with raw 2.0 (a shift of 10 pixels over 5): the upper limit.
    r.engine.ratio = 0.2;
    r.engine.pointHistory = {r.engine.currentPoint};
    r.engine.currentPoint.y -= 10.0;
    r.engine.baseMoveHistory = {10.0};
    r.engine.sampleTimeMs = 600;
    r.engine.UpdateDeformationRatio(0);
    // 0.2 + 0.8 x (2.0 - 0.2) = 1.64, which is cut to 0.85.
    EXPECT_DOUBLE_EQ(r.engine.ratio, 0.85);

    // No move of either: no update, no line.
    r.engine.pointHistory = {r.engine.currentPoint};
    r.engine.baseMoveHistory.clear();
    r.engine.UpdateDeformationRatio(0);
    EXPECT_EQ(r.engine.ratioCount, 2);
    // The sum for the average takes the ratio after smoothing and clamping, not the raw value.
    EXPECT_NEAR(r.engine.ratioSum, 0.26 + 0.85, 1e-12);
    EXPECT_EQ(r.Table("_TissueDeformationRatio.csv"),
              "Time (mS),TissueDeformationRatio\r\n400,0.26\r\n600,0.85\r\n");
}

// The ratio as it was computed before the moves carried their sum: a direct sum over the whole
// history at every update.
struct DirectRatio {
    std::vector<Point> points;
    std::vector<double> moves;
    double ratio = 0.5;

    // Needs at least one point, since front() is read unconditionally. The caller adds the current
    // point and move first.
    void Update(const Point& current, double pixelsPerMicron)
    {
        double sum = 0.0;
        for (const double m : moves) {
            sum += m;
        }
        const double shift = points.front().y - current.y;
        const double basePixels = sum * pixelsPerMicron;
        double raw = 0.0;
        // A tip shift of a pixel or more is measurable and is divided by the base move directly. A
        // shift against the base move gives a negative raw value, which the clamp at the end
        // contains.
        if (std::fabs(shift) >= 1.0) {
            raw = shift / basePixels;
        } else {
            // With less than 2 pixels of base move as well, there is too little to form a ratio.
            // The early return also skips the trimming, so both histories keep growing.
            if (std::fabs(basePixels) < 2.0) {
                return;
            }
            // A shift below one pixel cannot be resolved, so it counts as one whole pixel: 5
            // pixels of base move give 0.2.
            raw = std::fabs(1.0 / basePixels);
        }
        // Finds the oldest point within a pixel of the current one. As the current point is itself
        // the last entry in this test, the search always succeeds.
        size_t within = points.size() - 1;
        for (size_t i = 0; i < points.size(); ++i) {
            if (std::fabs(points[i].y - current.y) <= 1.0) {
                within = i;
                break;
            }
        }
        // One point before the match is kept. With y at 480, 480.2 and 483.5 and the tip at 483.5,
        // the match is index 2, so one entry is dropped and two stay. Moves lose the same number,
        // limited to what they hold.
        const size_t drop = within > 0 ? within - 1 : 0;
        points.erase(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(drop));
        moves.erase(moves.begin(),
                    moves.begin() + static_cast<std::ptrdiff_t>(std::min(drop, moves.size())));
        ratio = std::clamp(ratio + 0.8 * (raw - ratio), 0.15, 0.85);
    }
};

TEST_F(CrimbleSample, DeformationRatioFromTheRunningSumEqualsTheDirectSum)
{
    // Long stretches with the tip inside a pixel of the cycle's first point (the history grows
    // to thousands of moves whose sum rounds differently in every order), broken by jumps that
    // trim it. Every sum, and so every ratio, must equal the direct sum's bit for bit.
    test::CrimbleRig& r = rig;
    r.engine.pixelsPerMicron = 0.37;
    r.engine.ratio = 0.5;
    DirectRatio direct;
    r.engine.pointHistory.clear();
    r.engine.baseMoveHistory.clear();
    uint32_t seed = 12345;
    const auto next = [&seed] {
        // Unsigned arithmetic wraps, so the sequence is the same on every platform. The upper 24
        // bits divided by 2^24 give a value from 0 up to but not including 1.
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
    };
    double y = 480.0;
    size_t longest = 0;
    int mismatches = 0;
    int inside = 0;  // updates with the ratio between its limits
    for (int i = 0; i < 6000; ++i) {
        // Samples 2499 and 4999 jump by 3 to 4 pixels, well beyond the one-pixel window; the
        // others move the tip by at most 0.02.
        const bool jump = i % 2500 == 2499;
        y += jump ? 3.0 + next() : (next() - 0.5) * 0.04;
        // Moves both ways: the ratio moves inside its limits instead of resting on one.
        const double move = (next() - 0.5) * 0.731 + 0.003;
        // Both sides get identical moves and points in the same order, before either is updated;
        // the trimming depends on the current point being in the history.
        r.engine.baseMoveHistory.push_back(move);
        direct.moves.push_back(move);
        r.engine.currentPoint.y = y;
        r.engine.pointHistory.push_back(r.engine.currentPoint);
        direct.points.push_back(r.engine.currentPoint);
        longest = std::max(longest, direct.moves.size());
        r.engine.UpdateDeformationRatio(0);
        direct.Update(r.engine.currentPoint, r.engine.pixelsPerMicron);
        double sum = 0.0;
        for (const double m : direct.moves) {
            sum += m;
        }
        // The comparison is exact on purpose. Subtracting dropped moves from a running total would
        // round differently from adding up the remaining ones, and a tolerance would hide that.
        if (r.engine.baseMoveHistory.SumUm() != sum || r.engine.ratio != direct.ratio ||
            r.engine.baseMoveHistory.size() != direct.moves.size() ||
            r.engine.pointHistory.size() != direct.points.size()) {
            ++mismatches;
        }
        inside += direct.ratio > 0.15 && direct.ratio < 0.85 ? 1 : 0;
    }
    EXPECT_EQ(mismatches, 0);
    // Guards the comparison itself: two ratios resting on the same limit would agree even if their
    // sums did not.
    EXPECT_GT(inside, 1000);
    EXPECT_GE(longest, 2000u);                            // the history did grow long
    EXPECT_LT(r.engine.baseMoveHistory.size(), longest);  // and was trimmed
    EXPECT_EQ(r.engine.baseMoveHistory, direct.moves);
}

TEST_F(CrimbleSample, MoveBaseCarriesWhatTheActuatorDidNotMake)
{
    // The return value is the distance actually made; whole microns here, so 10.3 requested gives
    // 10 made.
    rig.actuator.onMove = [](int, double um) { return std::floor(um); };
    rig.engine.MoveBase(1, 10.3);
    EXPECT_NEAR(rig.engine.baseRemainder, 0.3, 1e-12);
    EXPECT_DOUBLE_EQ(rig.engine.commandedBaseDisplacement, -10.0);
    rig.engine.MoveBase(0, 5.0);
    ASSERT_EQ(rig.actuator.requests.size(), 2u);
    // The 0.3 left over is added to the next move although that one is on the other axis: 5.0 +
    // 0.3 = 5.3.
    EXPECT_NEAR(rig.actuator.requests[1], 5.3, 1e-12);
    EXPECT_DOUBLE_EQ(rig.engine.commandedBaseDisplacement, -10.0);  // channel 3 is not counted
    // The history holds the distances made, not those requested, and takes both axes.
    EXPECT_EQ(rig.engine.baseMoveHistory, (std::vector<double>{10.0, 5.0}));
    EXPECT_EQ(rig.journal.Entries(), (std::vector<std::string>{"base move 1 10.3", "base move 3 5.3"}));
}

struct DueCase {
    const char* name;
    double rateHz;
    // Matters when the rate is zero: sample 0 is still due if this rate was not zero.
    double previousRateHz;
    double samplingHz;
    // A single -1 stands for every sample.
    std::vector<int> due;  // of samples 0 .. 30
};

class DueRule : public ::testing::TestWithParam<DueCase> {};

TEST_P(DueRule, SamplesThatWrite)
{
    const DueCase& c = GetParam();
    CollectTessivaneCrimble::OutputSchedule schedule(c.rateHz, c.previousRateHz, c.samplingHz);
    std::vector<int> due;
    for (int i = 0; i <= 30; ++i) {
        if (schedule.Due(i)) {
            due.push_back(i);
        }
    }
    if (c.due.size() == 1 && c.due[0] == -1) {
        EXPECT_EQ(due.size(), 31u);
    } else {
        EXPECT_EQ(due, c.due);
    }
}

// The step is the sampling rate over the output rate, so 5 Hz over 1 Hz gives every fifth sample.
// A rate above the sampling rate cannot be met and makes each sample due.
INSTANTIATE_TEST_SUITE_P(
    Rates, DueRule,
    ::testing::Values(DueCase{"Images1HzAt5Hz", 1.0, 0.0, 5.0, {0, 5, 10, 15, 20, 25, 30}},
                      DueCase{"Images1HzAt15Hz", 1.0, 0.0, 15.0, {0, 15, 30}},
                      DueCase{"Data10HzAt5HzEverySample", 10.0, 0.0, 5.0, {-1}},
                      DueCase{"Data100HzAt5HzEverySample", 100.0, 0.0, 5.0, {-1}},
                      DueCase{"RateZeroAfterARatedSetFirstOnly", 0.0, 2.0, 5.0, {0}},
                      DueCase{"RateZeroAfterZeroNone", 0.0, 0.0, 5.0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The number is padded to eight digits but not cut to them, so nine digits stay whole. Conversion
// rounds to the nearest unit: 90000 ms is 1.5 minutes and gives 2, 12400 ms is 12.4 seconds and
// gives 12.
TEST_F(CrimbleSample, ImageNamesCarryTheTimeInTheUnit)
{
    rig.engine.imagePrefix = "/t/Images/T1";
    rig.engine.auxImagePrefix = "/t/AuxiliaryImages/T1";
    EXPECT_EQ(rig.engine.MakeImageName(400, false), "/t/Images/T1.00000400");
    EXPECT_EQ(rig.engine.MakeImageName(12400, true), "/t/AuxiliaryImages/T1.00012400");
    EXPECT_EQ(rig.engine.MakeImageName(123456789, false), "/t/Images/T1.123456789");
    rig.engine.imageTimeUnit = TimeUnits::Minutes;
    EXPECT_EQ(rig.engine.MakeImageName(90000, false), "/t/Images/T1.00000002");
    rig.engine.imageTimeUnit = TimeUnits::Seconds;
    EXPECT_EQ(rig.engine.MakeImageName(12400, false), "/t/Images/T1.00000012");
}

TEST_F(CrimbleSample, ChartFeedPicksUnitsAndAxisAndDrawsEachChart)
{
    auto graph = std::make_unique<GraphSettings>();
    graph->id = 2;
    graph->xUnit = GraphUnits::TIME_S;
    graph->yUnit = GraphUnits::FORCE_UN;
    graph->series = {GraphSeries{}, GraphSeries{}};
    // The number picks the axis and is independent of the position in the list: series 0 shows Z
    // here and series 1 shows X.
    graph->series[0].number = 1;  // Z
    graph->series[1].number = 0;  // X
    rig.engine.charts.emplace(2, std::move(graph));
    rig.engine.contactSensorX = &rig.sensorX;
    rig.engine.sampleTimeMs = 1500;
    rig.engine.forceZ = 0.25;
    rig.engine.forceX = -0.5;
    rig.engine.FeedCharts();
    const auto points = rig.callbacks.Calls(Kind::ChartPoint);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].chart, 2);
    EXPECT_DOUBLE_EQ(points[0].x, 1.5);
    // The force is scaled by 1000 for this unit: 0.25 gives 250 and -0.5 gives -500.
    EXPECT_DOUBLE_EQ(points[0].y, 250.0);
    EXPECT_EQ(points[1].series, 1);
    EXPECT_DOUBLE_EQ(points[1].y, -500.0);
    std::vector<std::pair<int, int>> draws;
    for (const auto& call : rig.callbacks.Calls(Kind::DrawChart)) {
        draws.emplace_back(call.chart, call.series);
    }
    // Series by series, charts 1 to 3 are each told to draw, although chart 2 alone received
    // points.
    EXPECT_EQ(draws, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {3, 0}, {1, 1}, {2, 1}, {3, 1}}));
}

TEST_F(CrimbleSample, OutputsOfASampleAndAThreadThatCannotStart)
{
    FramesShiftedBy({1.0});
    rig.engine.OpenDataFile(rig.engine.dataPath);
    rig.engine.MeasureSample(0, true, false);
    rig.engine.sampleTimeMs = 400;
    CollectTessivaneCrimble::SampleOutputs due;
    due.dataLine = due.images = due.chartFeed = true;
    rig.engine.WriteSampleOutputs(0, 0, 1, due);
    // The files and callbacks below come from worker threads, so nothing may be checked before
    // this join.
    rig.engine.JoinSampleThreads();
    EXPECT_TRUE(std::filesystem::exists(rig.dir / "T1" / "Images" / "T1.00000400.jpg"));
    EXPECT_EQ(rig.Table("_TrackingPoint.csv"), "Time (mS),XPixel,YPixel\r\n400,640,481\r\n");
    EXPECT_EQ(rig.callbacks.Count(Kind::DrawChart), 3);

    // The chart feed's thread cannot start: that output alone is missing.
    WorkerSlot::FailNextStarts(1);
    rig.engine.sampleTimeMs = 600;
    rig.engine.WriteSampleOutputs(0, 0, 1, due);
    rig.engine.JoinSampleThreads();
    EXPECT_EQ(rig.log.Count("CreateThread Failed\n"), 1);
    EXPECT_EQ(rig.callbacks.Count(Kind::DrawChart), 3);
    EXPECT_EQ(rig.Table("_TrackingPoint.csv"),
              "Time (mS),XPixel,YPixel\r\n400,640,481\r\n600,640,481\r\n");
    EXPECT_TRUE(std::filesystem::exists(rig.dir / "T1" / "Images" / "T1.00000600.jpg"));
    std::vector<std::string> status61;
    for (const auto& [id, text] : rig.callbacks.Texts()) {
        if (id == 61) {
            status61.push_back(text);
        }
    }
    // One text with id 61 per call of WriteSampleOutputs; the failed thread does not hold back the
    // second.
    EXPECT_EQ(status61, (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(SplitLines(ReadBytes(rig.dir / "T1" / "T1Data.csv")).size(), 3u);
}

TEST_F(CrimbleSample, FinalSampleWritesEveryOutputAsEnd)
{
    FramesShiftedBy({2.0});
    rig.engine.setTable.sets.push_back(SetParameters{});
    rig.engine.setTable.sets[1].name = "Last";
    rig.engine.OpenDataFile(rig.engine.dataPath);
    rig.engine.sampleTimeMs = 800;
    // The arguments 1 and 2 count from zero: set 1 is the one named Last, and 2 is written as 3 in
    // the line.
    EXPECT_EQ(rig.engine.FinalSample(0, 1, 2, 5), 1);
    const std::vector<std::string> lines = SplitLines(ReadBytes(rig.dir / "T1" / "T1Data.csv"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("Last,3-End,800,", 0), 0u) << lines[1];
    // The point is at 480 + 2 = 482, so FinalSample takes its own measurement before it writes.
    EXPECT_EQ(rig.Table("_TrackingPoint.csv"), "Time (mS),XPixel,YPixel\r\n800,640,482\r\n");
    EXPECT_TRUE(std::filesystem::exists(rig.dir / "T1" / "Images" / "T1.00000800.jpg"));
    EXPECT_EQ(rig.callbacks.Count(Kind::DrawChart), 3);
    // FinalSample joins its threads itself, which is why the files above could be read without
    // JoinSampleThreads.
    for (const WorkerSlot& slot : rig.engine.pairThreads) {
        EXPECT_FALSE(slot.Joinable());
    }

    rig.engine.skipFlag.store(true);
    // A skip returns -5 and clears its own flag, so the next call is not skipped too.
    EXPECT_EQ(rig.engine.FinalSample(0, 1, 2, 5), -5);
    EXPECT_FALSE(rig.engine.skipFlag.load());
    rig.engine.abortFlag.store(true);
    EXPECT_EQ(rig.engine.FinalSample(0, 1, 2, 5), -2);
    // Neither the skipped nor the aborted call added a line to the header and the one sample.
    EXPECT_EQ(SplitLines(ReadBytes(rig.dir / "T1" / "T1Data.csv")).size(), 2u);
}

struct AdviceCase {
    const char* name;
    int family;
    std::vector<double> ratios;
    double maxDeflection;
    double pixelsPerMicron;
    std::string text;
    bool deflectionMeasured = true;  // a sample of the run found the tip
};

class EndOfTestAdvice : public ::testing::TestWithParam<AdviceCase> {};

const char* const kStiffer =
    "\nFor this protocol and specimen\nWe recommend using a stiffer \nforce transducer wire\n"
    "See user manual for more \ninformation on wire selection\n\n";
const char* const kLessStiff =
    "\nFor this protocol and specimen\nWe recommend using a less stiff \nforce transducer wire\n"
    "See user manual for more \ninformation on wire selection\n\n";

TEST_P(EndOfTestAdvice, Texts)
{
    const AdviceCase& c = GetParam();
    test::CrimbleRig rig(c.family, 2);
    // The advice works on the running sum and count, so the ratios are entered in that form.
    for (double r : c.ratios) {
        rig.engine.ratioSum += r;
        ++rig.engine.ratioCount;
    }
    rig.engine.maxDeflection = c.maxDeflection;
    rig.engine.deflectionMeasured = c.deflectionMeasured;
    rig.engine.pixelsPerMicron = c.pixelsPerMicron;
    rig.engine.EndOfTestAdvice();
    EXPECT_EQ(rig.log.Text(), c.text);
    // Families 1 and 2 start the count afresh once the average is reported; family 0 leaves it
    // alone.
    EXPECT_EQ(rig.engine.ratioCount, c.family == 0 ? static_cast<int>(c.ratios.size()) : 0);
}

// Families 1 and 2 compare the average ratio with 0.25 and 0.75: 0.15 and 0.25 average 0.2 and ask
// for a stiffer beam. No ratios give 0/0, printed as nan, and neither recommendation. Family 0
// goes by the deflection and prints no average, even where a ratio was recorded.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndOfTestAdvice,
    ::testing::Values(
        AdviceCase{"LowRatio", 1, {0.15, 0.25}, 0, 1,
                   "\nAvg. Tissue Def Ratio = 0.200000\n\nWARNING\nRecommended Min Def Ratio = "
                   "0.25\nA Stiffer Beam is Recommended\n\n"},
        AdviceCase{"HighRatio", 2, {0.8}, 0, 1,
                   "\nAvg. Tissue Def Ratio = 0.800000\nRecommended Max def Ratio = 0.75\nA Less "
                   "Stiff Beam is Recommended\n\n"},
        AdviceCase{"MiddleRatio", 1, {0.5}, 0, 1, "\nAvg. Tissue Def Ratio = 0.500000\n"},
        AdviceCase{"NoRatio", 1, {}, 0, 1, "\nAvg. Tissue Def Ratio = nan\n"},
        AdviceCase{"StifferWire", 0, {0.5}, 1600, 1, kStiffer},
        AdviceCase{"LessStiffWire", 0, {}, 100, 0.5, kLessStiff},
        AdviceCase{"WireFits", 0, {}, 1000, 1, ""},
        // A run that never found the tip measured no deflection: no wire to advise on.
        AdviceCase{"NothingMeasured", 0, {}, 0, 1, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
