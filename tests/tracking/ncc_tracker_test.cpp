/*
 * Checks the template search by cutting a reference and a current image out of one larger noise
 * field at different offsets, so the true shift is known exactly. Most tests build search
 * parameters, call Search or Track on the image pair and compare the returned location, value and
 * return code with that shift. Others call the steps beneath, sampling, correlation and result
 * assembly, with inputs worked out by hand or against OpenCV. Points and search areas are in
 * physical coordinates with the origin at the image centre, while sampled coordinates and the log
 * are in pixels, so physical (0, 0) is pixel (320, 240).
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "TrackingTestImages.h"
#include "platform/MessageLog.h"
#include "tracking/CorrelationScorer.h"
#include "tracking/NCCTracker.h"

namespace qm {
namespace {

constexpr int kTrackerWidth = 640;
constexpr int kTrackerHeight = 480;
// The field is this much larger than the images on each side. A cut moved by up to 64 pixels
// either way therefore still holds real texture, which covers the largest shift used here, 30.
constexpr int kTrackerMargin = 64;

class NccTrackerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixed seed 4242 gives each test the same 768 x 608 field.
        m_field = testimages::NoiseField(kTrackerWidth + 2 * kTrackerMargin,
                                         kTrackerHeight + 2 * kTrackerMargin, 4242);
        m_reference =
            testimages::Cut(m_field, kTrackerMargin, kTrackerMargin, kTrackerWidth, kTrackerHeight);
    }
    // The reference moved by (sx, sy) pixels: current(x, y) = reference(x - sx, y - sy).
    std::unique_ptr<ImageMono8> Shifted(int sx, int sy) const
    {
        // The window moves against the shift. With sx = 3 it starts at field column 61, so
        // reference pixel 0, at field column 64, appears in the current image at x = 3.
        return testimages::Cut(m_field, kTrackerMargin - sx, kTrackerMargin - sy, kTrackerWidth,
                               kTrackerHeight);
    }
    // The compression engine's geometry: a tall narrow template, a wide flat search area.
    static CSearchParam EngineParams(math::Vector2 at)
    {
        // Half extents: the template reaches 5 and 21 pixels from its centre, giving 11 x 43
        // samples, and the search reaches 30 and 3, giving 61 x 7 candidate locations.
        return testimages::SearchParams(at, 5, 21, 30, 3);
    }

    cv::Mat m_field;
    std::unique_ptr<ImageMono8> m_reference;
    CNCCTracker m_tracker;
};

TEST_F(NccTrackerTest, EqualImagesGiveTemplateCentreWithOne)
{
    const math::Vector2 at(-40, 25);
    CSearchParam params = EngineParams(at);
    Point result;
    result.carried4 = 9.0;  // fields the tracker does not own stay as they were
    EXPECT_EQ(m_tracker.Search(*m_reference, *m_reference, params, testimages::PointAt(at), result,
                               false, 0.8, false),
              1);
    EXPECT_EQ(result.x, at.x);
    EXPECT_EQ(result.y, at.y);
    EXPECT_EQ(result.value, 1.0);
    EXPECT_EQ(result.carried4, 9.0);
}

TEST(NccTracker, LargeTenBitTemplateAtFullContrastScoresOne)
{
    // A 16-bit image with 10 significant bits, a checkerboard of 0 and 1023.
    ImageMono16 image;
    image.SetSize(300, 300);
    image.SetSignificantBits(10);
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 300; ++x) {
            // Cells are 3 wide and 5 high, so the pattern repeats after 6 columns and 10 rows. The
            // search reaches only 2 pixels each way, so no candidate but the centre sees the same
            // pattern and the maximum is unique.
            image.SetPixel(x, y, ((x / 3 + y / 5) % 2) * 1023u);
        }
    }
    image.AttachDistortion();
    CSearchParam params;
    // Half extents of 120 make 241 x 241 = 58081 samples. Each differs from the mean by about
    // 511.5, so the squared differences sum to about 1.5e10, past what 32 bits hold. A score of
    // exactly 1 needs sums that neither wrap nor lose precision.
    params.templateShape.axis1 = {120, 0};
    params.templateShape.axis2 = {0, 120};
    params.searchArea.axis1 = {2, 0};
    params.searchArea.axis2 = {0, 2};
    CNCCTracker tracker;
    Point result;
    tracker.Search(image, image, params, Point(), result, false, 0.8, false);
    EXPECT_EQ(result.x, 0.0);
    EXPECT_EQ(result.y, 0.0);
    EXPECT_EQ(result.value, 1.0);
}

// The shifts span exactly the reach of the search, so the peak also falls on the border and in the
// corners of the search area, where an off-by-one in the candidate range would lose it.
TEST_F(NccTrackerTest, FindsEveryShiftAndAgreesWithMatchTemplate)
{
    const math::Vector2 at(13, -7);  // physical; pixel (333, 233)
    const CSearchParam params = EngineParams(at);
    std::vector<CfPixel> templatePixels;
    int32_t templateMean = 0;
    params.templateShape.SamplePixels(*m_reference, templatePixels, templateMean, 1);
    ASSERT_EQ(templatePixels.size(), 11u * 43u);

    const cv::Mat referenceMat = testimages::ToMat8(*m_reference);
    // Pixel position of the template centre: 320 + 13 and 240 - 7. The OpenCV side works in pixels
    // and must be moved by hand to match the physical coordinates given to the tracker.
    const int px = 333;
    const int py = 233;
    const cv::Mat templ = referenceMat(cv::Rect(px - 5, py - 21, 11, 43));
    double worst = 0.0;
    for (int sy = -3; sy <= 3; ++sy) {
        for (int sx = -30; sx <= 30; ++sx) {
            const auto current = Shifted(sx, sy);
            Point result;
            ASSERT_EQ(m_tracker.Search(*m_reference, *current, params, testimages::PointAt(at),
                                       result, false, 0.8, false),
                      1);
            ASSERT_EQ(result.x, at.x + sx) << sx << "," << sy;
            ASSERT_EQ(result.y, at.y + sy) << sx << "," << sy;

            // Every candidate against the library's normalised correlation coefficient, scored
            // as the search scores them (the scorer equals Correlate bit for bit); the general
            // Correlate itself on every tenth shift.
            const cv::Mat currentMat = testimages::ToMat8(*current);
            // The region is the template grown by the search reach: 11 + 2 * 30 = 71 wide and 43 +
            // 2 * 3 = 49 high. matchTemplate returns one score per placement, so 71 - 11 + 1 = 61
            // columns and 49 - 43 + 1 = 7 rows, the same grid the tracker searches.
            const cv::Mat region = currentMat(cv::Rect(px - 30 - 5, py - 3 - 21, 71, 49));
            cv::Mat scores;
            cv::matchTemplate(region, templ, scores, cv::TM_CCOEFF_NORMED);
            ASSERT_EQ(scores.cols, 61);
            ASSERT_EQ(scores.rows, 7);
            // The scorer is bound to one current image, so a new one is built for every shift,
            // while the template samples and their mean are taken once before the loops.
            tracking_detail::CorrelationScorer scorer(*current, templatePixels, templateMean,
                                                      params.templateShape.centre,
                                                      params.deformationMatrix);
            // True for sx = -30, -20 and so on up to 30, which is 7 of the 61 columns.
            const bool general = sx % 10 == 0;
            for (int j = 0; j < 7; ++j) {
                for (int i = 0; i < 61; ++i) {
                    // Score (i, j) belongs to the template's top left corner at (i, j) in the
                    // region, which puts its centre at the search centre minus the reach plus (i,
                    // j). Score (30, 3) is thus the unshifted location.
                    const double x = at.x - 30 + i;
                    const double y = at.y - 3 + j;
                    const double r =
                        general ? CNCCTracker::Correlate(*current, templatePixels, templateMean,
                                                         params.templateShape.centre,
                                                         params.deformationMatrix, x, y)
                                : scorer.Score(x, y);
                    worst = std::max(worst, std::abs(r - scores.at<float>(j, i)));
                }
            }
        }
    }
    // The library's scores are 32-bit floats and the template mean handed to the scorer is an
    // integer, so the two are compared within a tolerance rather than for equality.
    EXPECT_LT(worst, 2e-3);
}

TEST_F(NccTrackerTest, TiesGoToEarlierCandidate)
{
    // A current image holding the reference patch twice, at shifts (-3, -3) and (2, 0): both
    // locations score 1. Scanning order takes the upper one; nearest-first the nearer one.
    const math::Vector2 at(0, 0);
    CSearchParam params;
    params.templateShape.centre = at;
    params.templateShape.axis1 = {2, 0};
    params.templateShape.axis2 = {0, 2};
    params.searchArea.centre = at;
    params.searchArea.axis1 = {5, 0};
    params.searchArea.axis2 = {0, 5};

    cv::Mat currentMat(kTrackerHeight, kTrackerWidth, CV_8U, cv::Scalar(0));
    cv::RNG rng(7);
    // Random texture everywhere else keeps other locations from competing with the two copies; the
    // upper bound 256 is exclusive.
    rng.fill(currentMat, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat referenceMat = testimages::ToMat8(*m_reference);
    const cv::Rect patch(320 - 2, 240 - 2, 5, 5);
    // The copies fill columns 315 to 319 and 320 to 324, so they touch but do not overlap. If they
    // did, the second copy would damage the first and the two scores would no longer tie.
    referenceMat(patch).copyTo(currentMat(patch + cv::Point(-3, -3)));
    referenceMat(patch).copyTo(currentMat(patch + cv::Point(2, 0)));
    const auto current = testimages::Cut(currentMat, 0, 0, kTrackerWidth, kTrackerHeight);

    Point result;
    m_tracker.Search(*m_reference, *current, params, testimages::PointAt(at), result, false, 0.8,
                     false);
    EXPECT_EQ(result.x, -3.0);
    EXPECT_EQ(result.y, -3.0);
    EXPECT_EQ(result.value, 1.0);
    // Early acceptance on with a threshold no score can pass: nearest-first, full scan.
    m_tracker.Search(*m_reference, *current, params, testimages::PointAt(at), result, true, 1.5,
                     false);
    // The copy at (2, 0) lies 2 pixels from the centre and the one at (-3, -3) about 4.24, so it
    // is visited first. In either order an equal score met later must not replace the one already
    // held.
    EXPECT_EQ(result.x, 2.0);
    EXPECT_EQ(result.y, 0.0);
}

TEST_F(NccTrackerTest, SamplesOnFirstRowOrColumnAreInvalid)
{
    // Physical (0, 0) is pixel (320, 240); the location (-320, -240) is pixel (0, 0).
    std::vector<CfPixel> templatePixels;
    int32_t mean = 0;
    CTemplate shape;
    shape.axis1 = {2, 0};
    shape.axis2 = {0, 2};
    shape.SamplePixels(*m_reference, templatePixels, mean, 1);
    ASSERT_EQ(templatePixels.size(), 25u);
    std::vector<CfPixel> samples;
    // Location (-318, -238) is pixel (2, 2), so the 5 x 5 template covers pixels 0 to 4 in both
    // directions. Nine samples lie on the first row or column and are invalid; the other 16 fall
    // on whole pixels and must return the pixel itself.
    CNCCTracker::SampleCurrent(*m_reference, templatePixels, shape.centre,
                               math::matrixT::Identity(2), -318, -238, samples);
    ASSERT_EQ(samples.size(), 25u);
    for (const CfPixel& s : samples) {
        const bool onFirst = s.x == 0.0f || s.y == 0.0f;
        EXPECT_EQ(s.valid, !onFirst) << s.x << "," << s.y;
        if (s.valid) {
            EXPECT_EQ(s.value, m_reference->GetPixel(static_cast<int>(s.x), static_cast<int>(s.y)));
        }
    }
    // The last column is never a left sample either (it has no right neighbour).
    CNCCTracker::SampleCurrent(*m_reference, templatePixels, shape.centre,
                               math::matrixT::Identity(2), 317, 0, samples);
    for (const CfPixel& s : samples) {
        EXPECT_EQ(s.valid, s.x < 639.0f) << s.x;
    }
    // Far outside (beyond the int range after the matrix): invalid, no overflow.
    CNCCTracker::SampleCurrent(*m_reference, templatePixels, shape.centre,
                               math::matrixT::Identity(2), 1e300, -1e300, samples);
    for (const CfPixel& s : samples) {
        EXPECT_FALSE(s.valid);
    }
}

TEST_F(NccTrackerTest, BilinearSampleAtHalfPixel)
{
    std::vector<CfPixel> one = {{0.0f, 0.0f, 0, true}};
    std::vector<CfPixel> samples;
    // Physical (10.5, 20.25) is pixel (330.5, 260.25). The fractions 0.5 and 0.25 give weight
    // 0.375 to each of the two upper neighbours and 0.125 to each of the two lower ones.
    CNCCTracker::SampleCurrent(*m_reference, one, {0, 0}, math::matrixT::Identity(2), 10.5, 20.25,
                               samples);
    ASSERT_TRUE(samples[0].valid);
    const double a = m_reference->GetPixel(330, 260);
    const double b = m_reference->GetPixel(331, 260);
    const double c = m_reference->GetPixel(330, 261);
    const double d = m_reference->GetPixel(331, 261);
    const double expected = a * 0.5 * 0.75 + b * 0.5 * 0.75 + c * 0.5 * 0.25 + d * 0.5 * 0.25;
    // The sample is rounded to the nearest integer with halves going up. Neighbours 100, 101, 102
    // and 104 would give 101.125 and so 101.
    EXPECT_EQ(samples[0].value, static_cast<uint16_t>(std::trunc(expected + 0.5)));
    EXPECT_EQ(samples[0].x, 330.5f);
    EXPECT_EQ(samples[0].y, 260.25f);
}

// A patch without contrast has no defined correlation. Correlate marks it with -2, below the real
// range of -1 to 1, so it can't be mistaken for a poor match; Search never passes the -2 on but
// reports -1.
TEST_F(NccTrackerTest, FlatPatchScoresMinusTwo)
{
    cv::Mat flatMat(kTrackerHeight, kTrackerWidth, CV_8U, cv::Scalar(77));
    const auto flat = testimages::Cut(flatMat, 0, 0, kTrackerWidth, kTrackerHeight);
    CSearchParam params = EngineParams({5, 5});
    std::vector<CfPixel> templatePixels;
    int32_t mean = 0;
    params.templateShape.SamplePixels(*m_reference, templatePixels, mean, 1);
    EXPECT_EQ(
        CNCCTracker::Correlate(*flat, templatePixels, mean, {5, 5}, params.deformationMatrix, 5, 5),
        -2.0);
    // A flat template against texture also scores -2.
    params.templateShape.SamplePixels(*flat, templatePixels, mean, 1);
    EXPECT_EQ(CNCCTracker::Correlate(*m_reference, templatePixels, mean, {5, 5},
                                     params.deformationMatrix, 5, 5),
              -2.0);
    // Every location -2: the search centre with -1, and still 1.
    params.searchArea.centre = {7.25, -3.5};
    Point result;
    EXPECT_EQ(m_tracker.Search(*m_reference, *flat, params, testimages::PointAt({5, 5}), result,
                               false, 0.8, false),
              1);
    EXPECT_EQ(result.x, 7.25);
    EXPECT_EQ(result.y, -3.5);
    EXPECT_EQ(result.value, -1.0);
}

TEST_F(NccTrackerTest, EarlyAcceptanceStopsAtFirstAboveThreshold)
{
    // Heavily smoothed texture: neighbours of the true shift score above 0.8 as well.
    const cv::Mat smooth = testimages::NoiseField(kTrackerWidth + 2 * kTrackerMargin,
                                                  kTrackerHeight + 2 * kTrackerMargin, 99, 6.0);
    const auto reference =
        testimages::Cut(smooth, kTrackerMargin, kTrackerMargin, kTrackerWidth, kTrackerHeight);
    // Starting the cut 6 columns earlier moves the content by +6 in x, so the true match is at (6,
    // 0).
    const auto current =
        testimages::Cut(smooth, kTrackerMargin - 6, kTrackerMargin, kTrackerWidth, kTrackerHeight);
    const math::Vector2 at(0, 0);
    const CSearchParam params = EngineParams(at);

    std::vector<CfPixel> templatePixels;
    int32_t mean = 0;
    params.templateShape.SamplePixels(*reference, templatePixels, mean, 1);
    std::vector<CnPixelLoc> locations;
    // The expected stop is found independently: candidates at step 1 in nearest-first order,
    // scored one by one until the first exceeds 0.8. Search must visit them in the same order to
    // agree.
    params.searchArea.ListLocations(*current, locations, 1, true);
    CnPixelLoc expected{};
    bool found = false;
    for (const CnPixelLoc& l : locations) {
        if (CNCCTracker::Correlate(*current, templatePixels, mean, at, params.deformationMatrix,
                                   l.x, l.y) > 0.8) {
            expected = l;
            found = true;
            break;
        }
    }
    ASSERT_TRUE(found);
    ASSERT_NE(expected.x, 6);  // the test needs an early stop short of the true shift

    testimages::LogCapture log;
    Point result;
    // Return code 2 reports an early stop, while 1 reports a full scan as in the call further
    // down. Here the last argument is true and nothing may be logged.
    EXPECT_EQ(m_tracker.Search(*reference, *current, params, testimages::PointAt(at), result, true,
                               0.8, true),
              2);
    EXPECT_EQ(result.x, expected.x);
    EXPECT_EQ(result.y, expected.y);
    EXPECT_GT(result.value, 0.8);
    EXPECT_EQ(log.Text(), "");
    // Without early acceptance the full search finds the true shift.
    EXPECT_EQ(m_tracker.Search(*reference, *current, params, testimages::PointAt(at), result, false,
                               0.8, false),
              1);
    EXPECT_EQ(result.x, 6.0);
}

TEST_F(NccTrackerTest, SubPixelRefinementOnQuarterGrid)
{
    // A current image moved by half a pixel in x (averaged neighbours) and a quarter in y.
    cv::Mat fieldF;
    // Interpolating in floating point leaves a single rounding, at the conversion back to 8 bits,
    // so the sub-pixel shift is not blurred by rounding twice.
    m_field.convertTo(fieldF, CV_32F);
    cv::Mat moved;
    // The last column is the translation, so the content moves by +2.5 and +1.25. The pixels
    // filled in by reflection stay inside the 64 pixel margin and never reach the cut image.
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 2.5, 0, 1, 1.25);
    cv::warpAffine(fieldF, moved, shift, fieldF.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    cv::Mat moved8;
    moved.convertTo(moved8, CV_8U);
    const auto current =
        testimages::Cut(moved8, kTrackerMargin, kTrackerMargin, kTrackerWidth, kTrackerHeight);

    CSearchParam params = EngineParams({0, 0});
    params.searchArea.axis1 = {5, 0};
    params.searchArea.axis2 = {0, 5};
    params.resolution = 0.25;
    Point result;
    m_tracker.Search(*m_reference, *current, params, testimages::PointAt({0, 0}), result, false,
                     0.8, false);
    // Multiples of 0.25 become whole numbers when multiplied by 4: 2.5 gives 10 and 1.25 gives 5.
    // The last check of this group demands a fractional coordinate, which a search that skipped
    // refinement could not return.
    EXPECT_EQ(std::fmod(result.x * 4, 1.0), 0.0) << result.x;
    EXPECT_EQ(std::fmod(result.y * 4, 1.0), 0.0) << result.y;
    EXPECT_NEAR(result.x, 2.5, 0.25);
    EXPECT_NEAR(result.y, 1.25, 0.25);
    EXPECT_TRUE(result.x != std::trunc(result.x) || result.y != std::trunc(result.y));

    // Search step 2: no refinement, a location of the step grid from the corner (-5, -5).
    params.searchStep = 2;
    // Steps of 2 from -5 visit -5, -3, -1, 1, 3 and 5, so adding 5 to a result must give an even
    // number. A refined coordinate such as 2.5 would leave a remainder.
    m_tracker.Search(*m_reference, *current, params, testimages::PointAt({0, 0}), result, false,
                     0.8, false);
    EXPECT_EQ(std::fmod(result.x + 5.0, 2.0), 0.0) << result.x;
    EXPECT_EQ(std::fmod(result.y + 5.0, 2.0), 0.0) << result.y;

    // Resolution 0 still ends (after enough rounds for 1e-6), near the true shift.
    params.searchStep = 1;
    params.resolution = 0.0;
    m_tracker.Search(*m_reference, *current, params, testimages::PointAt({0, 0}), result, false,
                     0.8, false);
    EXPECT_NEAR(result.x, 2.5, 0.5);
    EXPECT_NEAR(result.y, 1.25, 0.5);
}

TEST_F(NccTrackerTest, SingleLocationSkipsRefinement)
{
    CSearchParam params = EngineParams({5, 5});
    // A reach of 0.4 leaves the centre as the only candidate. The true match at (6, 5) is out of
    // reach, so the result must stay at (5, 5) even though a resolution of 0.25 asks for
    // refinement.
    params.searchArea.axis1 = {0.4, 0};
    params.searchArea.axis2 = {0, 0.4};
    params.resolution = 0.25;
    const auto current = Shifted(1, 0);
    Point result;
    m_tracker.Search(*m_reference, *current, params, testimages::PointAt({5, 5}), result, false,
                     0.8, false);
    EXPECT_EQ(result.x, 5.0);  // not walked toward (0, 0) of an unset second point
    EXPECT_EQ(result.y, 5.0);
}

TEST(NccTracker, ResultCarriesOffsetThroughScalesAndMatrix)
{
    // P away from the template centre: result = best + M (v scaled by the scale ratios).
    cv::Mat plain(100, 100, CV_8U, cv::Scalar(0));
    const auto reference = testimages::Cut(plain, 0, 0, 100, 100);            // scales 1, 1
    const auto current = testimages::Cut(plain, 0, 0, 100, 100, 1000, 2000);  // 1 and 0.5
    CSearchParam params;
    params.templateShape.centre = {1, 1};
    // With ones on the diagonal the matrix is (1, 0.5; 0.25, 1). Applied to the scaled offset (2,
    // 8) it gives (6, 8.5), so the result is (16, 28.5).
    params.deformationMatrix(0, 1) = 0.5;
    params.deformationMatrix(1, 0) = 0.25;
    Point p;
    p.x = 3;  // v = (2, 4), scaled to (2 * 1/1, 4 * 1/0.5) = (2, 8)
    p.y = 5;
    p.pointNumber = 3;
    const CfPixelF best{10.0f, 20.0f, 0.5};
    Point result;
    result.pointNumber = 99;
    MakeSearchResult(*reference, *current, params, p, best, result);
    EXPECT_EQ(result.x, 10 + 2 + 0.5 * 8);
    EXPECT_EQ(result.y, 20 + 0.25 * 2 + 8);
    EXPECT_EQ(result.value, 0.5);
    // The result keeps its own point number; the 3 of the input point is not copied over.
    EXPECT_EQ(result.pointNumber, 99);
}

TEST_F(NccTrackerTest, LogLineOfKnownSearch)
{
    const math::Vector2 at(-40, 25);
    const CSearchParam params = EngineParams(at);
    const auto current = Shifted(3, -1);
    testimages::LogCapture log;
    Point p = testimages::PointAt(at);
    p.pointNumber = 12;
    Point result;
    m_tracker.Track(*m_reference, *current, params, p, result);
    // Track logs pixel coordinates: (-40, 25) becomes (280, 265), and the shift (3, -1) leads to
    // (283, 264). The number 12 comes from the input point.
    EXPECT_EQ(log.Text(),
              "Point 12  (280.000,265.000) to (283.000,264.000)\n\tvalue = 1.000000\t"
              "searchCenter = (280.000,265.000)\n");
}

TEST_F(NccTrackerTest, ZeroStepsCountAsOne)
{
    CSearchParam params = EngineParams({0, 0});
    // Steps below 1 must act as 1. A grid of step 3 starting at (-30, -3) contains neither x = -2
    // nor y = 1, so taking the size of -3 as the step would miss the match, and a step of 0 would
    // never advance.
    params.templateStep = 0;
    params.searchStep = -3;
    const auto current = Shifted(-2, 1);
    Point result;
    m_tracker.Search(*m_reference, *current, params, testimages::PointAt({0, 0}), result, false,
                     0.8, false);
    EXPECT_EQ(result.x, -2.0);
    EXPECT_EQ(result.y, 1.0);
}

}  // namespace
}  // namespace qm
