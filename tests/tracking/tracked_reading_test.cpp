// A search's found point is a reading only where the camera measured the feature: not on a
// flat patch, not with the template pinned at the picture's edge, not on the search area's
// limit with the peak beyond it, and a match of the feature rather than of other texture, on
// pictures as cameras make them (sensor noise, blur).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/tracking/TrackingTestImages.h"
#include "tracking/NCCTracker.h"

namespace qm {
namespace {

using testimages::Cut;
using testimages::NoiseField;

constexpr int kReadingFrameWidth = 80;
constexpr int kReadingFrameHeight = 160;

// The frame cut from the field with its content moved by (dx, dy) whole pixels; cut from
// pixel (40, 60) of a 160 x 280 field, so shifts up to 40 pixels across and 60 along stay
// inside it.
std::unique_ptr<ImageMono8> ReadingFrame(const cv::Mat& field, int dx, int dy)
{
    return Cut(field, 40 - dx, 60 - dy, kReadingFrameWidth, kReadingFrameHeight, 0.0f, 0.0f,
               false);
}

enum class ReadingSearch { Parallel, CoarseToFine };

struct ReadingCase {
    const char* name;
    int pointY;   // the tracked point's row in the reference (column 40)
    int moveY;    // the content's move down in the current frame
    bool flat;    // a plain grey current frame
    double mix;   // the share of unrelated noise in the current frame (0: none)
    ReadingSearch search;
    TrackedReading expected;
    int foundY;  // the found row, for a reading (-1: not checked)
};

class TrackedReadingCases : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(TrackedReadingCases, TellsWhereTheFoundPointLies)
{
    const ReadingCase& c = GetParam();
    const cv::Mat field = NoiseField(160, 280, 5);
    const std::unique_ptr<ImageMono8> reference = ReadingFrame(field, 0, 0);
    std::unique_ptr<ImageMono8> current = ReadingFrame(field, 0, c.moveY);
    if (c.flat) {
        current = Cut(cv::Mat(240, 160, CV_8UC1, cv::Scalar(128)), 40, 40, kReadingFrameWidth,
                      kReadingFrameHeight, 0.0f, 0.0f, false);
    } else if (c.mix > 0.0) {
        cv::Mat moved = testimages::ToMat8(*current);
        cv::Mat other = testimages::ToMat8(*ReadingFrame(NoiseField(160, 280, 77), 0, 0));
        cv::Mat blend;
        cv::addWeighted(moved, 1.0 - c.mix, other, c.mix, 0.0, blend);
        current = Cut(blend, 0, 0, kReadingFrameWidth, kReadingFrameHeight, 0.0f, 0.0f, false);
    }
    // The engine's template (5 x 21) and search area (30 along the motion, 3 across).
    const math::Vector2 at{40.0, static_cast<double>(c.pointY)};
    CSearchParam params = testimages::SearchParams(at, 5, 21, 3, 30);
    const CTemplate area = params.searchArea;
    const Point p = testimages::PointAt(at);
    Point found;
    CNCCTracker tracker;
    if (c.search == ReadingSearch::Parallel) {
        tracker.SearchParallel(*reference, *current, params, p, found, 2, false);
    } else {
        tracker.TrackCoarseToFine(*reference, *current, params, p, found, false, 0.8, 5, 2);
    }

    EXPECT_EQ(CheckFoundPoint(*reference, *current, params, area, area.axis2, p, found),
              c.expected)
        << "found (" << found.x << ", " << found.y << ") value " << found.value;
    if (c.foundY >= 0) {
        EXPECT_DOUBLE_EQ(found.y, c.foundY);
    }
}

// Rows: the template reaches rows 1 and 158 of the 160-row frame at point rows 22 and 137.
// Noise mixes of 0.3 and 0.55 score 0.91 and 0.48.
INSTANTIATE_TEST_SUITE_P(
    Readings, TrackedReadingCases,
    ::testing::Values(
        ReadingCase{"StillInTheMiddle", 80, 0, false, 0.0, ReadingSearch::Parallel,
                    TrackedReading::Measured, 80},
        ReadingCase{"MovedInsideTheArea", 80, 12, false, 0.0, ReadingSearch::CoarseToFine,
                    TrackedReading::Measured, 92},
        ReadingCase{"PoorButRealCorrelation", 80, 6, false, 0.55, ReadingSearch::Parallel,
                    TrackedReading::Measured, 86},
        ReadingCase{"FlatPatch", 80, 0, true, 0.0, ReadingSearch::Parallel,
                    TrackedReading::NoTexture, -1},
        ReadingCase{"FlatPatchCoarseToFine", 80, 0, true, 0.0, ReadingSearch::CoarseToFine,
                    TrackedReading::NoTexture, -1},
        ReadingCase{"TwoRowsFromTheTop", 23, 0, false, 0.0, ReadingSearch::Parallel,
                    TrackedReading::Measured, 23},
        ReadingCase{"TouchesTheTop", 30, -8, false, 0.0, ReadingSearch::Parallel,
                    TrackedReading::AtPictureEdge, -1},
        ReadingCase{"PinnedAtTheTop", 30, -20, false, 0.0, ReadingSearch::CoarseToFine,
                    TrackedReading::AtPictureEdge, -1},
        ReadingCase{"CrossesTheBottom", 130, 12, false, 0.0, ReadingSearch::Parallel,
                    TrackedReading::AtPictureEdge, -1},
        ReadingCase{"PeakOnTheLimit", 80, 30, false, 0.0, ReadingSearch::Parallel,
                    TrackedReading::Measured, 110},
        ReadingCase{"PeakBeyondTheLimit", 80, 32, false, 0.0, ReadingSearch::Parallel,
                    TrackedReading::PastSearchLimit, -1},
        ReadingCase{"PeakBeyondTheLimitUpwards", 80, -32, false, 0.0, ReadingSearch::Parallel,
                    TrackedReading::PastSearchLimit, -1},
        ReadingCase{"FollowedPastTheLimitByTheFinePasses", 80, 32, false, 0.0,
                    ReadingSearch::CoarseToFine, TrackedReading::Measured, 112},
        ReadingCase{"TwoRowsFromTheBottom", 136, 0, false, 0.0, ReadingSearch::Parallel,
                    TrackedReading::Measured, 136},
        ReadingCase{"TouchesTheBottom", 137, 0, false, 0.0, ReadingSearch::Parallel,
                    TrackedReading::AtPictureEdge, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The camera's conditions of a picture: sensor noise (grey levels) and blur (pixels). The
// test field's grey levels spread about 32 either way of their mean: noise of 8 and 20 weigh
// on it as 16 and 40 do on a speckle spread evenly over 20 .. 235.
struct Sensor {
    double noise = 0.0;
    double blur = 0.0;
};
constexpr Sensor kClean{};
constexpr Sensor kNoisy{8.0, 0.0};
constexpr Sensor kVeryNoisy{20.0, 0.0};
constexpr Sensor kBlurred{0.0, 1.5};
constexpr Sensor kNoisyBlurred{8.0, 1.5};
constexpr Sensor kVeryNoisyBlurred{20.0, 1.5};

// The point's frame as the camera makes it: the field's content moved by moveY rows, or (other)
// a field without the point's speckle, then blur and noise of the seed.
std::unique_ptr<ImageMono8> Pictured(const cv::Mat& field, int moveY, bool other,
                                     const Sensor& sensor, uint64_t seed)
{
    const cv::Mat scene =
        testimages::ToMat8(*ReadingFrame(other ? NoiseField(160, 280, 77) : field, 0, moveY));
    return Cut(testimages::AsCameraSees(scene, sensor.noise, sensor.blur, seed), 0, 0,
               kReadingFrameWidth, kReadingFrameHeight, 0.0f, 0.0f, false);
}

// The engine's tip search for the point at row 80 (template 5 x 21, area 3 across and 30 along)
// and the check of its answer against the run's first reading.
struct TipRead {
    Point found;
    TrackedReading reading = TrackedReading::NoTexture;
    double repeat = -1.0;  // a first reading's: how well its two pictures matched
};

// The run's first reading weighs the search on current with a second picture at rest (next);
// a later one (next null) weighs it against the first's value. areaAlong the area's half-axis
// along the motion.
TipRead ReadTip(CNCCTracker& tracker, const Image& reference, const Image& current,
                ReadingSearch search, double firstValue, const Image* next = nullptr,
                int areaAlong = 30, double firstRepeat = -1.0)
{
    const math::Vector2 at{40.0, 80.0};
    CSearchParam params = testimages::SearchParams(at, 5, 21, std::min(areaAlong, 3), areaAlong);
    const CTemplate area = params.searchArea;
    const Point p = testimages::PointAt(at);
    TipRead out;
    if (search == ReadingSearch::Parallel) {
        tracker.SearchParallel(reference, current, params, p, out.found, 2, false);
    } else {
        tracker.TrackCoarseToFine(reference, current, params, p, out.found, false, 0.8, 5, 2);
    }
    out.reading =
        next != nullptr
            ? CheckFirstReading(reference, current, *next, params, area, area.axis2, p, out.found,
                                &out.repeat)
            : CheckTrackedReading(reference, current, params, area, area.axis2, p, out.found,
                                  firstValue, firstRepeat);
    return out;
}

// The run's first reading of the point at rest: the reference, then two pictures at rest.
TipRead ReadFirst(CNCCTracker& tracker, const cv::Mat& field, const Image& reference, int moveY,
                  bool other, const Sensor& sensor, ReadingSearch search, uint64_t seed)
{
    const auto atRest = Pictured(field, moveY, other, sensor, seed);
    const auto next = Pictured(field, moveY, other, sensor, seed + 1);
    return ReadTip(tracker, reference, *atRest, search, -1.0, next.get());
}

struct MatchCase {
    const char* name;
    Sensor first;     // the reference's and the run's first reading's pictures
    Sensor later;     // the checked reading's picture
    bool checkFirst;  // the checked reading is the run's first
    int moveY;        // the content's move in the checked picture
    bool other;       // the checked picture shows other texture, not the point's speckle
    ReadingSearch search;
    TrackedReading expected;
};

class FeatureMatchCases : public ::testing::TestWithParam<MatchCase> {};

TEST_P(FeatureMatchCases, TakesTheFeatureAndRefusesOtherTexture)
{
    const MatchCase& c = GetParam();
    const cv::Mat field = NoiseField(160, 280, 5);
    const auto reference = Pictured(field, 0, false, c.first, 11);
    CNCCTracker tracker;
    const TipRead first = ReadFirst(tracker, field, *reference, c.checkFirst ? c.moveY : 0,
                                    c.checkFirst && c.other, c.first, c.search, 12);
    if (c.checkFirst) {
        EXPECT_EQ(first.reading, c.expected)
            << "found row " << first.found.y << " value " << first.found.value;
        return;
    }
    ASSERT_EQ(first.reading, TrackedReading::Measured) << "value " << first.found.value;
    const auto current = Pictured(field, c.moveY, c.other, c.later, 13);
    const TipRead later = ReadTip(tracker, *reference, *current, c.search, first.found.value);
    EXPECT_EQ(later.reading, c.expected)
        << "found row " << later.found.y << " value " << later.found.value << " first "
        << first.found.value;
    if (c.expected == TrackedReading::Measured) {
        EXPECT_NEAR(later.found.y, 80.0 + c.moveY, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, FeatureMatchCases,
    ::testing::Values(
        MatchCase{"FirstReadingClean", kClean, kClean, true, 0, false, ReadingSearch::Parallel,
                  TrackedReading::Measured},
        MatchCase{"FirstReadingNoisyBlurred", kNoisyBlurred, kClean, true, 0, false,
                  ReadingSearch::CoarseToFine, TrackedReading::Measured},
        MatchCase{"FirstReadingWithoutTheSpeckle", kNoisy, kClean, true, 0, true,
                  ReadingSearch::Parallel, TrackedReading::NoMatch},
        MatchCase{"FirstReadingWithoutTheSpeckleCoarseToFine", kNoisy, kClean, true, 0, true,
                  ReadingSearch::CoarseToFine, TrackedReading::NoMatch},
        MatchCase{"FirstReadingAwayFromTheReference", kClean, kClean, true, 12, false,
                  ReadingSearch::Parallel, TrackedReading::NoMatch},
        MatchCase{"FirstReadingWithoutTheSpeckleVeryNoisy", kVeryNoisyBlurred, kClean, true, 0,
                  true, ReadingSearch::CoarseToFine, TrackedReading::NoMatch},
        MatchCase{"FirstReadingWithoutTheSpeckleBlurred", kBlurred, kClean, true, 0, true,
                  ReadingSearch::Parallel, TrackedReading::NoMatch},
        MatchCase{"SteadyNoise", kNoisy, kNoisy, false, 12, false, ReadingSearch::CoarseToFine,
                  TrackedReading::Measured},
        MatchCase{"NoiseBurstAfterACleanFirst", kClean, kVeryNoisy, false, 6, false,
                  ReadingSearch::Parallel, TrackedReading::Measured},
        MatchCase{"NoiseBurstAfterACleanFirstCoarseToFine", kClean, kVeryNoisy, false, 6, false,
                  ReadingSearch::CoarseToFine, TrackedReading::Measured},
        MatchCase{"BlurAfterACleanFirst", kClean, kNoisyBlurred, false, 6, false,
                  ReadingSearch::Parallel, TrackedReading::Measured},
        MatchCase{"SharpAfterANoisyFirst", kVeryNoisy, kClean, false, 6, false,
                  ReadingSearch::Parallel, TrackedReading::Measured},
        MatchCase{"LeftTheArea", kClean, kClean, false, 50, false, ReadingSearch::Parallel,
                  TrackedReading::NoMatch},
        MatchCase{"LeftTheAreaCoarseToFine", kClean, kClean, false, 50, false,
                  ReadingSearch::CoarseToFine, TrackedReading::NoMatch},
        MatchCase{"LeftTheAreaVeryNoisy", kVeryNoisy, kVeryNoisy, false, 50, false,
                  ReadingSearch::Parallel, TrackedReading::NoMatch},
        MatchCase{"LeftTheAreaVeryNoisyCoarseToFine", kVeryNoisy, kVeryNoisy, false, 50, false,
                  ReadingSearch::CoarseToFine, TrackedReading::NoMatch},
        MatchCase{"LeftTheAreaBlurred", kBlurred, kBlurred, false, -50, false,
                  ReadingSearch::CoarseToFine, TrackedReading::NoMatch},
        MatchCase{"OtherTextureInTheArea", kNoisy, kNoisy, false, 0, true,
                  ReadingSearch::Parallel, TrackedReading::NoMatch}),
    [](const auto& info) { return std::string(info.param.name); });

// The first reading of the point at rest does not depend on which frame's noise it meets:
// under heavy noise and blur every pair of pictures of the speckle at rest is taken and every
// pair without it refused.
TEST(FirstReading, TakenOnEveryFrameOfTheSpeckleAtRest)
{
    const cv::Mat field = NoiseField(160, 280, 5);
    CNCCTracker tracker;
    for (const Sensor& sensor : {kVeryNoisy, kVeryNoisyBlurred}) {
        for (uint64_t seed = 100; seed < 140; seed += 2) {
            const auto reference = Pictured(field, 0, false, sensor, seed + 1000);
            for (const bool other : {false, true}) {
                const TipRead first = ReadFirst(tracker, field, *reference, 0, other, sensor,
                                                ReadingSearch::CoarseToFine, seed);
                EXPECT_EQ(first.reading,
                          other ? TrackedReading::NoMatch : TrackedReading::Measured)
                    << "noise " << sensor.noise << " blur " << sensor.blur << " seed " << seed
                    << (other ? " without the speckle" : "") << ": found row " << first.found.y
                    << " value " << first.found.value;
            }
        }
    }
}

// A coarse speckle under heavy noise and blur leaves a genuine peak little margin over its own
// surroundings: a later reading that keeps most of the first's correlation is taken on its
// neighbourhood, while other texture stays refused.
TEST(LaterReading, CoarseSpeckleKeptByItsNeighbourhood)
{
    const cv::Mat field = NoiseField(160, 280, 5, 4.0);
    CNCCTracker tracker;
    int genuine = 0;
    int refused = 0;
    for (uint64_t seed = 100; seed < 120; ++seed) {
        const auto reference = Pictured(field, 0, false, kVeryNoisyBlurred, seed + 1000);
        const TipRead first = ReadFirst(tracker, field, *reference, 0, false, kVeryNoisyBlurred,
                                        ReadingSearch::CoarseToFine, seed * 3);
        ASSERT_EQ(first.reading, TrackedReading::Measured) << "seed " << seed;
        for (const int move : {2, 5, 8}) {
            for (const bool other : {false, true}) {
                const auto current =
                    Pictured(field, move, other, kVeryNoisyBlurred, seed * 7 + move);
                const TipRead later =
                    ReadTip(tracker, *reference, *current, ReadingSearch::CoarseToFine,
                            first.found.value, nullptr, 30, first.repeat);
                if (other) {
                    EXPECT_EQ(later.reading, TrackedReading::NoMatch) << "seed " << seed;
                    continue;
                }
                ++genuine;
                if (later.reading != TrackedReading::Measured) {
                    ++refused;
                } else {
                    EXPECT_NEAR(later.found.y, 80.0 + move, 2.0) << "seed " << seed;
                }
            }
        }
    }
    // By its margin alone, 18 of the 60 readings are refused; with it, 1.
    EXPECT_LE(refused, 3) << "of " << genuine;
}

// The first reading lies where the reference shows the point: a tip found a few pixels away
// had moved before the run or is other speckle.
class AtRestLimit : public ::testing::TestWithParam<int> {};

TEST_P(AtRestLimit, FirstReadingOnlyWhereTheReferenceShowsThePoint)
{
    const cv::Mat field = NoiseField(160, 280, 5);
    const auto reference = Pictured(field, 0, false, kClean, 11);
    CNCCTracker tracker;
    const TipRead first =
        ReadFirst(tracker, field, *reference, GetParam(), false, kClean, ReadingSearch::Parallel, 12);
    EXPECT_NEAR(first.found.y, 80.0 + GetParam(), 0.5);
    EXPECT_EQ(first.reading,
              std::abs(GetParam()) <= 2 ? TrackedReading::Measured : TrackedReading::NoMatch);
}

INSTANTIATE_TEST_SUITE_P(MovedRows, AtRestLimit, ::testing::Values(0, -2, 2, 4, -4, 7, 11));

// A search area too small to hold any location a template half-width from the peak still
// weighs how far the peak stands out: other texture found there is refused, the point's
// speckle kept.
TEST(PeakMargin, SmallSearchAreaGetsNoFreePass)
{
    const cv::Mat field = NoiseField(160, 280, 5);
    const auto reference = Pictured(field, 0, false, kNoisy, 11);
    CNCCTracker tracker;
    const TipRead first =
        ReadFirst(tracker, field, *reference, 0, false, kNoisy, ReadingSearch::Parallel, 12);
    ASSERT_EQ(first.reading, TrackedReading::Measured);
    for (const bool other : {false, true}) {
        const auto current = Pictured(field, 1, other, kNoisy, 14);
        const TipRead later = ReadTip(tracker, *reference, *current, ReadingSearch::Parallel,
                                      first.found.value, nullptr, 2);
        EXPECT_EQ(later.reading, other ? TrackedReading::NoMatch : TrackedReading::Measured)
            << (other ? "other texture" : "the speckle") << ": value " << later.found.value;
    }
}

// The speckle fades toward other texture, 10 % a frame, while it stays inside the area: the
// readings are refused before the search's best has left the speckle.
class FeatureFade : public ::testing::TestWithParam<ReadingSearch> {};

TEST_P(FeatureFade, RefusedBeforeTheAnswerIsWrong)
{
    const cv::Mat field = NoiseField(160, 280, 5);
    const cv::Mat other = testimages::ToMat8(*ReadingFrame(NoiseField(160, 280, 77), 0, 0));
    const auto reference = Pictured(field, 0, false, kNoisy, 11);
    CNCCTracker tracker;
    const TipRead first = ReadFirst(tracker, field, *reference, 0, false, kNoisy, GetParam(), 12);
    ASSERT_EQ(first.reading, TrackedReading::Measured);
    int refusedAt = -1;
    for (int step = 1; step <= 10 && refusedAt < 0; ++step) {
        const double share = step / 10.0;
        const cv::Mat scene = testimages::ToMat8(*ReadingFrame(field, 0, step));
        cv::Mat blend;
        cv::addWeighted(scene, 1.0 - share, other, share, 0.0, blend);
        const auto current = Cut(testimages::AsCameraSees(blend, kNoisy.noise, 0.0, 20 + step),
                                 0, 0, kReadingFrameWidth, kReadingFrameHeight, 0.0f, 0.0f, false);
        const TipRead read = ReadTip(tracker, *reference, *current, GetParam(), first.found.value);
        if (read.reading != TrackedReading::Measured) {
            refusedAt = step;
        } else {
            EXPECT_NEAR(read.found.y, 80.0 + step, 2.0) << "taken at " << share;
        }
    }
    EXPECT_GT(refusedAt, 0);
}

INSTANTIATE_TEST_SUITE_P(Searches, FeatureFade,
                         ::testing::Values(ReadingSearch::Parallel, ReadingSearch::CoarseToFine),
                         [](const auto& info) {
                             return std::string(info.param == ReadingSearch::Parallel
                                                    ? "Parallel"
                                                    : "CoarseToFine");
                         });

// The rule itself at its limits: steady on the first reading's correlation alone, kept with
// most of it and some margin, or on a clear margin alone; a first reading at rest and clear.
TEST(FeatureMatchRule, Limits)
{
    using Rule = FeatureMatchRule;
    EXPECT_TRUE(Rule::Accepts(0.95, -1.0, 1.0, false));
    EXPECT_FALSE(Rule::Accepts(0.94, 0.19, 1.0, false));
    EXPECT_TRUE(Rule::Accepts(0.8, 0.2, 1.0, false));
    EXPECT_FALSE(Rule::Accepts(0.79, 0.44, 1.0, false));
    EXPECT_TRUE(Rule::Accepts(0.3, 0.45, 1.0, false));
    EXPECT_TRUE(Rule::Accepts(0.99, 0.1, 0.6, false));  // far above the first: no jump
    EXPECT_TRUE(Rule::Accepts(0.9, 0.3, -1.0, true));
    EXPECT_FALSE(Rule::Accepts(0.9, 0.29, -1.0, true));
    EXPECT_FALSE(Rule::Accepts(1.0, 1.0, -1.0, false));
    EXPECT_TRUE(Rule::FirstAtRest(0.5, true, 0.6, 1.0));
    EXPECT_FALSE(Rule::FirstAtRest(0.5, true, 0.59, 1.0));
    EXPECT_FALSE(Rule::FirstAtRest(0.9, false, 0.9, 0.9));
    EXPECT_FALSE(Rule::FirstAtRest(0.9, true, 0.5, -0.1));  // two pictures that do not match
    // Two pictures at rest that match less than 0.45: the neighbourhood places no broad peak.
    EXPECT_TRUE(Rule::FirstAtRest(0.5, true, 0.45, 0.45));
    EXPECT_FALSE(Rule::FirstAtRest(0.5, true, 0.44, 0.44));
    EXPECT_TRUE(Rule::Accepts(0.8, 0.1, 1.0, false, Rule::NeighbourhoodKept(0.3, 0.45)));
    EXPECT_FALSE(Rule::Accepts(0.8, 0.1, 1.0, false, Rule::NeighbourhoodKept(0.9, 0.44)));
}

// A value, margin or match that is no number refuses in every branch of the rule, whatever the
// other figures say.
TEST(FeatureMatchRule, RefusesWhatIsNoNumber)
{
    using Rule = FeatureMatchRule;
    const double nan = std::nan("");
    struct Row {
        const char* branch;
        double value, margin, firstValue;
    };
    const Row rows[] = {
        {"steady", nan, 0.5, 0.9},   {"kept", nan, 0.3, 0.9},     {"clear", nan, 0.9, 0.9},
        {"kept margin", 0.85, nan, 0.9}, {"clear margin", 0.3, nan, 0.9},
        {"first", nan, 0.9, -1.0},   {"first margin", 0.9, nan, -1.0},
    };
    for (const Row& r : rows) {
        EXPECT_FALSE(Rule::Accepts(r.value, r.margin, r.firstValue, true)) << r.branch;
    }
    EXPECT_FALSE(Rule::FirstAtRest(nan, true, 0.9, 0.9));
    EXPECT_FALSE(Rule::FirstAtRest(0.9, true, nan, 0.9));
    EXPECT_FALSE(Rule::FirstAtRest(0.9, true, 0.9, nan));
}

}  // namespace
}  // namespace qm
