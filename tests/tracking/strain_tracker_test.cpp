#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TrackingTestImages.h"
#include "tracking/StrainTracker.h"

namespace qm {
namespace {

PointPair Pair(float lowX, float lowY, float highX, float highY)
{
    PointPair pair;
    pair.lowReference = {lowX, lowY, -1.0};
    pair.lowCurrent = pair.lowReference;
    pair.highReference = {highX, highY, -1.0};
    pair.highCurrent = pair.highReference;
    return pair;
}

TrackingGroup Group(int32_t axis, std::vector<PointPair> pairs)
{
    TrackingGroup group;
    group.axis = axis;
    group.pairs = std::move(pairs);
    return group;
}

TEST(StrainTracker, InitialValues)
{
    StrainTracker set;
    EXPECT_FALSE(set.enabled);
    EXPECT_FALSE(set.coarseToFine);
    EXPECT_TRUE(set.parallel);
    EXPECT_EQ(set.threadCount, 4);
    EXPECT_FALSE(set.useTemplateMatcher);
    EXPECT_FALSE(set.scaledMatching);
    EXPECT_EQ(set.matcherSizes.templateHalfWidth, 10);
    EXPECT_EQ(set.matcherSizes.searchMarginY, 20);
    EXPECT_FALSE(set.imageLimitReached);
    EXPECT_FALSE(set.trackingFailure);
    EXPECT_TRUE(set.firstFrame);
    EXPECT_EQ(set.referenceImage, nullptr);
}

TEST(StrainTracker, NoGroups)
{
    StrainTracker set;
    std::ostringstream out;
    set.WriteCsvHeader(out);
    set.WriteCsvRow(1234, out);
    EXPECT_EQ(out.str(), "Time (mS)\n1234\n");
    int32_t xl = -7, xh = -7, yl = -7, yh = -7;
    EXPECT_EQ(set.GetBounds(xl, xh, yl, yh), 0);
    EXPECT_EQ(xl, -7);
    EXPECT_EQ(yh, -7);
    EXPECT_EQ(set.TrackAll(), 1);
    EXPECT_FALSE(set.firstFrame);
    EXPECT_FALSE(set.imageLimitReached);
    EXPECT_FALSE(set.trackingFailure);
}

TEST(StrainTracker, HeaderAndRows)
{
    StrainTracker set;
    std::vector<TrackingGroup> groups = {Group(0, {Pair(1, 2, 3, 4), Pair(5, 6, 7, 8)}),
                                         Group(1, {Pair(9, 10, 11, 12)})};
    groups[0].pairs[1].lowCurrent = {5.5f, 6.25f, 0.987654321};
    groups[0].pairs[1].highCurrent = {1234567.0f, 0.0001f, -1.0};
    set.SetGroups(groups);
    std::ostringstream out;
    set.WriteCsvHeader(out);
    const std::string header = out.str();
    EXPECT_EQ(header.rfind("Time (mS),0_0_LowX,", 0), 0u);
    EXPECT_NE(header.find(",0_1_LowX,0_1_LowY,0_1_LowV,0_1_HighX,0_1_HighY,0_1_HighVal,"),
              std::string::npos);
    EXPECT_NE(header.find(",1_0_HighVal\n"), std::string::npos);
    std::ostringstream row;
    set.WriteCsvRow(-5, row);
    EXPECT_EQ(row.str(),
              "-5,1,2,-1,3,4,-1,5.5,6.25,0.987654,1.23457e+06,0.0001,-1,9,10,-1,11,12,-1\n");
}

TEST(StrainTracker, StretchFromGauges)
{
    StrainTracker set;
    TrackingGroup x = Group(0, {});
    x.referenceGauge = 100;
    x.currentGauge = 110;
    set.SetGroups({x});
    double sx = 0, sy = 0;
    set.ComputeStretch(sx, sy);
    EXPECT_DOUBLE_EQ(sx, 1.1);
    EXPECT_DOUBLE_EQ(sy, 0.96);

    // Axis 2 counts as y; a later group of an axis wins; with both axes no cross rule.
    TrackingGroup y = Group(2, {});
    y.referenceGauge = 50;
    y.currentGauge = 45;
    TrackingGroup y2 = y;
    y2.currentGauge = 60;
    set.SetGroups({x, y, y2});
    set.ComputeStretch(sx, sy);
    EXPECT_DOUBLE_EQ(sx, 1.1);
    EXPECT_DOUBLE_EQ(sy, 1.2);
    set.SetGroups({y});
    set.ComputeStretch(sx, sy);
    EXPECT_DOUBLE_EQ(sy, 0.9);
    EXPECT_DOUBLE_EQ(sx, 1.04);
    // A reference gauge of 0 (not reset yet) has no ratio: 1.
    TrackingGroup unset = Group(0, {});
    unset.currentGauge = 30;
    set.SetGroups({unset});
    set.ComputeStretch(sx, sy);
    EXPECT_EQ(sx, 1.0);
    EXPECT_EQ(sy, 1.0);
}

TEST(StrainTracker, BoundsRoundHalvesAway)
{
    StrainTracker set;
    TrackingGroup x = Group(0, {});
    x.meanLow = 10.5;
    x.meanHigh = 20.5;
    TrackingGroup y = Group(2, {});
    y.meanLow = -3.5;
    y.meanHigh = 7.49;
    set.SetGroups({x, y});
    int32_t xl = 0, xh = 0, yl = 0, yh = 0;
    EXPECT_EQ(set.GetBounds(xl, xh, yl, yh), 2);
    EXPECT_EQ(xl, 11);
    EXPECT_EQ(xh, 21);
    EXPECT_EQ(yl, -4);
    EXPECT_EQ(yh, 7);
    set.SetGroups({x});
    yl = 99;
    set.GetBounds(xl, xh, yl, yh);
    EXPECT_EQ(yl, 99);
}

TEST(StrainTracker, ResetReferences)
{
    StrainTracker set;
    TrackingGroup x = Group(0, {Pair(0, 0, 0, 0), Pair(0, 0, 0, 0)});
    x.pairs[0].lowCurrent = {10.5f, 20.4f, 0.9};
    x.pairs[0].highCurrent = {-2.5f, 3.0f, 0.8};
    x.pairs[0].lowReference.value = 0.3;
    x.pairs[1].lowCurrent = {1.2f, 0.0f, 0.9};
    x.pairs[1].highCurrent = {30.6f, 0.0f, 0.9};
    TrackingGroup empty = Group(1, {});
    empty.referenceGauge = 42;
    set.SetGroups({x, empty});
    EXPECT_EQ(set.ResetReferences(), 2);
    const auto groups = set.GetGroups();
    const PointPair& p = groups[0].pairs[0];
    EXPECT_EQ(p.lowReference.x, 11.0f);
    EXPECT_EQ(p.lowReference.y, 20.0f);
    EXPECT_EQ(p.highReference.x, -3.0f);
    EXPECT_EQ(p.highReference.y, 3.0f);
    EXPECT_EQ(p.lowReference.value, -1.0);  // no first reading against the new reference
    EXPECT_EQ(p.lowCurrent.x, 10.5f);
    // Gauges |(-3) - 11| = 14 and |31 - 1| = 30 along x: mean 22.
    EXPECT_EQ(groups[0].referenceGauge, 22.0);
    EXPECT_EQ(groups[1].referenceGauge, 42.0);  // no pairs: unchanged
}

constexpr int kStrainWidth = 320;
constexpr int kStrainHeight = 240;
constexpr int kStrainMargin = 40;

class StrainTrackingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_field = testimages::NoiseField(kStrainWidth + 2 * kStrainMargin,
                                         kStrainHeight + 2 * kStrainMargin, 77, 1.5);
        m_reference =
            testimages::Cut(m_field, kStrainMargin, kStrainMargin, kStrainWidth, kStrainHeight);
        m_current =
            testimages::Cut(m_field, kStrainMargin - 2, kStrainMargin, kStrainWidth, kStrainHeight);
        m_set.referenceImage = m_reference.get();
        m_set.currentImage = m_current.get();
        m_set.searchParams.templateShape.axis1 = {8, 0};
        m_set.searchParams.templateShape.axis2 = {0, 8};
        m_set.searchParams.searchArea.axis1 = {6, 0};
        m_set.searchParams.searchArea.axis2 = {0, 6};
        m_set.SetGroups(
            {Group(0, {Pair(100, 120, 220, 121)}), Group(1, {Pair(160, 60, 161, 180)})});
    }
    void ExpectFollowed()
    {
        const auto groups = m_set.GetGroups();
        const PointPair& a = groups[0].pairs[0];
        EXPECT_EQ(a.lowCurrent.x, 102.0f);
        EXPECT_EQ(a.lowCurrent.y, 120.0f);
        EXPECT_EQ(a.highCurrent.x, 222.0f);
        EXPECT_EQ(a.highCurrent.y, 121.0f);
        EXPECT_EQ(a.lowCurrent.value, 1.0);
        EXPECT_EQ(groups[0].meanLow, 102.0);
        EXPECT_EQ(groups[0].meanHigh, 222.0);
        EXPECT_EQ(groups[0].currentGauge, 120.0);
        const PointPair& b = groups[1].pairs[0];
        EXPECT_EQ(b.lowCurrent.x, 162.0f);
        EXPECT_EQ(b.highCurrent.y, 180.0f);
        EXPECT_EQ(groups[1].meanLow, 60.0);
        EXPECT_EQ(groups[1].currentGauge, 120.0);
        EXPECT_FALSE(m_set.firstFrame);
        EXPECT_FALSE(m_set.trackingFailure);
        EXPECT_FALSE(m_set.imageLimitReached);
    }

    cv::Mat m_field;
    std::unique_ptr<ImageMono8> m_reference;
    std::unique_ptr<ImageMono8> m_current;
    StrainTracker m_set;
};

TEST_F(StrainTrackingTest, NccParallelFollowsShift)
{
    m_set.tracker.SetSliceWork(0);  // the set's searches are small: split them all the same
    m_set.TrackAll();
    ExpectFollowed();
    EXPECT_GT(m_set.tracker.WorkersStarted(), 0);
}

TEST_F(StrainTrackingTest, NccCoarseToFineFollowsShift)
{
    m_set.coarseToFine = true;
    m_set.TrackAll();
    ExpectFollowed();
}

TEST_F(StrainTrackingTest, NccSearchFollowsShift)
{
    m_set.parallel = false;
    m_set.TrackAll();
    ExpectFollowed();
    EXPECT_EQ(m_set.tracker.WorkersStarted(), 0);
}

TEST_F(StrainTrackingTest, MatcherFollowsShiftAndReportsImageLimit)
{
    m_set.useTemplateMatcher = true;
    m_set.TrackAll();
    auto groups = m_set.GetGroups();
    EXPECT_NEAR(groups[0].pairs[0].lowCurrent.x, 102.0, 0.05);
    EXPECT_NEAR(groups[0].pairs[0].highCurrent.x, 222.0, 0.05);
    EXPECT_FALSE(m_set.imageLimitReached);

    // A point near the border: its region is clipped, and the flag stays set.
    groups[0].pairs[0].lowCurrent.x = 5.0f;
    m_set.SetGroups(groups);
    m_set.TrackAll();
    EXPECT_TRUE(m_set.imageLimitReached);
    m_set.TrackAll();  // back inside? never cleared by the set
    EXPECT_TRUE(m_set.imageLimitReached);

    m_set.scaledMatching = true;
    m_set.SetGroups({Group(0, {Pair(100, 120, 220, 121)})});
    m_set.imageLimitReached = false;
    m_set.TrackAll();
    groups = m_set.GetGroups();
    EXPECT_NEAR(groups[0].pairs[0].lowCurrent.x, 102.0, 0.05);
    EXPECT_FALSE(m_set.imageLimitReached);
}

// A point the camera did not measure ends the run as the engine reads the flags: pinned at the
// picture's edge it is the image limit, gone past its search area or onto a flat patch a
// tracking failure; whichever search follows it.
struct UnmeasuredPointCase {
    const char* name;
    float lowX;     // the first pair's low point (x); the content moves by moveX
    int moveX;
    bool flat;
    bool coarseToFine;
    bool imageLimit;
    bool failure;
};

class StrainTrackerUnmeasured : public StrainTrackingTest,
                                public ::testing::WithParamInterface<UnmeasuredPointCase> {};

TEST_P(StrainTrackerUnmeasured, SetsTheFlagThatEndsTheRun)
{
    const UnmeasuredPointCase& c = GetParam();
    m_current = c.flat ? testimages::Cut(cv::Mat(kStrainHeight, kStrainWidth, CV_8UC1,
                                                 cv::Scalar(90)),
                                         0, 0, kStrainWidth, kStrainHeight)
                       : testimages::Cut(m_field, kStrainMargin - c.moveX, kStrainMargin,
                                         kStrainWidth, kStrainHeight);
    m_set.currentImage = m_current.get();
    m_set.coarseToFine = c.coarseToFine;
    m_set.SetGroups({Group(0, {Pair(c.lowX, 120, 220, 121)})});
    m_set.TrackAll();
    EXPECT_EQ(m_set.imageLimitReached.load(), c.imageLimit);
    EXPECT_EQ(m_set.trackingFailure.load(), c.failure);
}

INSTANTIATE_TEST_SUITE_P(
    Points, StrainTrackerUnmeasured,
    ::testing::Values(
        // Followed 2 pixels, the template (8 each way) two pixels from the left edge: a reading.
        UnmeasuredPointCase{"InsideThePicture", 8, 2, false, false, false, false},
        UnmeasuredPointCase{"AtTheLeftEdge", 7, 2, false, false, true, false},
        UnmeasuredPointCase{"AtTheLeftEdgeCoarseToFine", 7, 2, false, true, true, false},
        // The search reaches 6 pixels: a move of 8 leaves the peak beyond it.
        UnmeasuredPointCase{"PastTheSearchArea", 100, 8, false, false, false, true},
        UnmeasuredPointCase{"OnAFlatPatch", 100, 0, true, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A point followed on one frame whose picture then moves 16 pixels more, past the 6 its search
// reaches and well inside the picture: the search's best inside the area is other texture, the
// run's tracking failure is set on that frame alone, and the frame gives no points, means or
// gauge: the groups stay as the frame before left them.
class StrainTrackerPastTheArea : public StrainTrackingTest,
                                 public ::testing::WithParamInterface<bool> {};

TEST_P(StrainTrackerPastTheArea, SetsTheFailureAtTheFrameThatLostThePoint)
{
    m_set.coarseToFine = GetParam();
    m_set.SetGroups({Group(0, {Pair(100, 120, 220, 121)})});
    EXPECT_EQ(m_set.TrackAll(), 1);
    EXPECT_FALSE(m_set.trackingFailure);
    const TrackingGroup before = m_set.GetGroups()[0];
    EXPECT_EQ(before.pairs[0].lowCurrent.value, 1.0);
    EXPECT_EQ(before.pairs[0].lowReference.value, 1.0);  // the first reading's
    m_current = testimages::Cut(m_field, kStrainMargin - 18, kStrainMargin, kStrainWidth,
                                kStrainHeight);
    m_set.currentImage = m_current.get();
    EXPECT_EQ(m_set.TrackAll(), 0);
    EXPECT_TRUE(m_set.trackingFailure);
    EXPECT_FALSE(m_set.imageLimitReached);
    const TrackingGroup after = m_set.GetGroups()[0];
    EXPECT_EQ(after.pairs[0].lowCurrent.x, before.pairs[0].lowCurrent.x);
    EXPECT_EQ(after.pairs[0].lowCurrent.value, 1.0);
    EXPECT_EQ(after.meanLow, before.meanLow);
    EXPECT_EQ(after.currentGauge, before.currentGauge);
}

INSTANTIATE_TEST_SUITE_P(Searches, StrainTrackerPastTheArea, ::testing::Bool(),
                         [](const auto& info) {
                             return std::string(info.param ? "CoarseToFine" : "Parallel");
                         });

// Pictures as the camera makes them, with every way of tracking: a frame refused ends the run
// through the failure, a genuine match through noise, blur or a sharper picture than the first
// one does not. Noise of 8 and 20 grey levels on this field weigh as 16 and 40 on a speckle
// spread evenly over 20 .. 235.
enum class StrainSearch { Parallel, CoarseToFine, Matcher };

struct StrainPictureCase {
    const char* name;
    StrainSearch search;
    double firstNoise;  // the reference's and the first frame's
    double laterNoise;
    double laterBlur;
    int moveX;   // the content's move in the later frame
    bool other;  // the first frame shows other texture, not the points' speckle
    bool failure;
};

class StrainTrackerPictures : public StrainTrackingTest,
                              public ::testing::WithParamInterface<StrainPictureCase> {
protected:
    std::unique_ptr<ImageMono8> Picture(int moveX, bool other, double noise, double blur,
                                        uint64_t seed)
    {
        const cv::Mat& field = other ? m_other : m_field;
        const cv::Mat scene = field(cv::Rect(kStrainMargin - moveX, kStrainMargin, kStrainWidth,
                                             kStrainHeight));
        return testimages::Cut(testimages::AsCameraSees(scene, noise, blur, seed), 0, 0,
                               kStrainWidth, kStrainHeight);
    }
    cv::Mat m_other = testimages::NoiseField(kStrainWidth + 2 * kStrainMargin,
                                             kStrainHeight + 2 * kStrainMargin, 78, 1.5);
};

TEST_P(StrainTrackerPictures, RefusesOnlyWhatIsNotThePoint)
{
    const StrainPictureCase& c = GetParam();
    m_set.coarseToFine = c.search == StrainSearch::CoarseToFine;
    m_set.useTemplateMatcher = c.search == StrainSearch::Matcher;
    m_set.SetGroups({Group(0, {Pair(100, 120, 220, 121)})});
    m_reference = Picture(0, false, c.firstNoise, 0.0, 1);
    m_current = Picture(0, c.other, c.firstNoise, 0.0, 2);
    m_set.referenceImage = m_reference.get();
    m_set.currentImage = m_current.get();
    const int32_t first = m_set.TrackAll();
    if (c.other) {
        EXPECT_EQ(first, 0);
        EXPECT_EQ(m_set.trackingFailure.load(), c.failure);
        return;
    }
    ASSERT_EQ(first, 1);
    ASSERT_FALSE(m_set.trackingFailure);
    m_current = Picture(c.moveX, false, c.laterNoise, c.laterBlur, 3);
    m_set.currentImage = m_current.get();
    EXPECT_EQ(m_set.TrackAll(), c.failure ? 0 : 1);
    EXPECT_EQ(m_set.trackingFailure.load(), c.failure);
    EXPECT_FALSE(m_set.imageLimitReached);
    if (!c.failure) {
        const PointPair pair = m_set.GetGroups()[0].pairs[0];
        EXPECT_NEAR(pair.lowCurrent.x, 100 + c.moveX, 1.0);
        EXPECT_NEAR(pair.highCurrent.x, 220 + c.moveX, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, StrainTrackerPictures,
    ::testing::Values(
        StrainPictureCase{"NoiseBurst", StrainSearch::CoarseToFine, 0, 20, 0, 3, false, false},
        StrainPictureCase{"NoiseBurstMatcher", StrainSearch::Matcher, 0, 20, 0, 3, false, false},
        StrainPictureCase{"Blurred", StrainSearch::Parallel, 8, 8, 1.5, 3, false, false},
        StrainPictureCase{"PastTheAreaNoisy", StrainSearch::Parallel, 20, 20, 0, 12, false, true},
        StrainPictureCase{"PastTheAreaNoisyMatcher", StrainSearch::Matcher, 20, 20, 0, 30, false,
                          true},
        StrainPictureCase{"FirstFrameWithoutTheSpeckle", StrainSearch::Parallel, 8, 0, 0, 0, true,
                          true},
        StrainPictureCase{"FirstFrameWithoutTheSpeckleMatcher", StrainSearch::Matcher, 8, 0, 0, 0,
                          true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A noisy, blurred frame and then a sharp one again: the correlation falls and rises by more
// than 0.2, and every frame is the points' own.
TEST_F(StrainTrackerPictures, ARiseOfTheCorrelationIsNoFailure)
{
    m_set.SetGroups({Group(0, {Pair(100, 120, 220, 121)})});
    m_reference = Picture(0, false, 0.0, 0.0, 1);
    m_set.referenceImage = m_reference.get();
    std::vector<double> values;
    for (const auto& [noise, blur] : {std::pair{0.0, 0.0}, {12.0, 1.5}, {0.0, 0.0}}) {
        m_current = Picture(static_cast<int>(values.size()), false, noise, blur, 2);
        m_set.currentImage = m_current.get();
        EXPECT_EQ(m_set.TrackAll(), 1) << "noise " << noise << " blur " << blur;
        const PointPair pair = m_set.GetGroups()[0].pairs[0];
        values.push_back(std::min(pair.lowCurrent.value, pair.highCurrent.value));
    }
    EXPECT_FALSE(m_set.trackingFailure);
    EXPECT_GT(values[2] - values[1], 0.2);
}

TEST_F(StrainTrackingTest, GroupWithoutPairsKeepsItsValues)
{
    TrackingGroup empty = Group(0, {});
    empty.meanLow = 3;
    empty.currentGauge = 9;
    m_set.SetGroups({empty});
    m_set.TrackAll();
    EXPECT_EQ(m_set.GetGroups()[0].meanLow, 3.0);
    EXPECT_EQ(m_set.GetGroups()[0].currentGauge, 9.0);
}

TEST(StrainTrackerNoImages, PointsStayWithoutImages)
{
    StrainTracker set;
    set.SetGroups({Group(0, {Pair(1, 2, 5, 2)})});
    set.TrackAll();
    EXPECT_EQ(set.GetGroups()[0].currentGauge, 4.0);
    EXPECT_EQ(set.GetGroups()[0].pairs[0].lowCurrent.x, 1.0f);
}

}  // namespace
}  // namespace qm
