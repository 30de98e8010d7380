#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>

#include "TrackingTestImages.h"
#include "tracking/TemplateMatcher.h"

namespace qm {
namespace {

constexpr int kMatcherWidth = 200;
constexpr int kMatcherHeight = 160;
constexpr int kMatcherMargin = 40;

class TemplateMatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_field = testimages::NoiseField(kMatcherWidth + 2 * kMatcherMargin,
                                         kMatcherHeight + 2 * kMatcherMargin, 31, 1.5);
        m_reference =
            m_field(cv::Rect(kMatcherMargin, kMatcherMargin, kMatcherWidth, kMatcherHeight))
                .clone();
    }
    cv::Mat Shifted(int sx, int sy) const
    {
        return m_field(cv::Rect(kMatcherMargin - sx, kMatcherMargin - sy, kMatcherWidth,
                                kMatcherHeight))
            .clone();
    }
    cv::Mat m_field;
    cv::Mat m_reference;
};

TEST_F(TemplateMatcherTest, FollowsShiftLikeDirectMatch)
{
    const cv::Mat current = Shifted(3, -2);
    const MatcherSizes sizes;  // 10, 10, 20, 20
    const CfPixelF point{100.0f, 80.0f, -1.0};
    CfPixelF result;
    EXPECT_EQ(TemplateMatcher::MatchInRoi(m_reference, current, sizes, point, point, result), 0);
    EXPECT_NEAR(result.x, 103.0, 0.05);
    EXPECT_NEAR(result.y, 78.0, 0.05);

    // The library directly on the same template and region.
    const cv::Mat templ = m_reference(cv::Rect(90, 70, 21, 21));
    const cv::Mat region = current(cv::Rect(70, 50, 61, 61));
    cv::Mat scores;
    cv::matchTemplate(region, templ, scores, cv::TM_CCOEFF_NORMED);
    double best = 0;
    cv::Point peak;
    cv::minMaxLoc(scores, nullptr, &best, nullptr, &peak);
    EXPECT_EQ(result.value, best);
    EXPECT_EQ(peak, cv::Point(23, 18));
    double px = 0, py = 0;
    TemplateMatcher::RefinePeak(scores, peak.x, peak.y, px, py);
    EXPECT_EQ(result.x, static_cast<float>(px) + 70.0f + 10.0f);
    EXPECT_EQ(result.y, static_cast<float>(py) + 50.0f + 10.0f);

    // Through the image model.
    ImageMono8 referenceImage;
    referenceImage.SetSize(kMatcherWidth, kMatcherHeight);
    referenceImage.SetPixelData(m_reference.data, kMatcherWidth * kMatcherHeight);
    ImageMono8 currentImage;
    currentImage.SetSize(kMatcherWidth, kMatcherHeight);
    currentImage.SetPixelData(current.data, kMatcherWidth * kMatcherHeight);
    CfPixelF viaImages;
    EXPECT_EQ(TemplateMatcher().Track(referenceImage, currentImage, sizes, point, point, viaImages),
              0);
    EXPECT_EQ(viaImages.x, result.x);
    EXPECT_EQ(viaImages.y, result.y);
}

TEST_F(TemplateMatcherTest, ScaledWithStretchOneEqualsPlain)
{
    const cv::Mat current = Shifted(-4, 1);
    const MatcherSizes sizes{8, 6, 12, 10};
    const CfPixelF point{60.7f, 90.2f, -1.0};
    CfPixelF plain;
    CfPixelF scaled;
    const int a = TemplateMatcher::MatchInRoi(m_reference, current, sizes, point, point, plain);
    const int b = TemplateMatcher::MatchScaledInRoi(m_reference, current, sizes, point, point,
                                                    scaled, 1.0, 1.0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(plain.x, scaled.x);
    EXPECT_EQ(plain.y, scaled.y);
    EXPECT_EQ(plain.value, scaled.value);
    // Stretches that are not finite and positive count as 1.
    CfPixelF odd;
    TemplateMatcher::MatchScaledInRoi(m_reference, current, sizes, point, point, odd, NAN, -2.0);
    EXPECT_EQ(odd.x, plain.x);
    EXPECT_EQ(odd.y, plain.y);
}

TEST_F(TemplateMatcherTest, ScaledMatchingFollowsAStretchedSpecimen)
{
    // The current image stretched by 1.04 in x about column 0: a point at x moves to 1.04 x.
    cv::Mat stretched;
    cv::resize(m_reference, stretched, cv::Size(), 1.04, 1.0, cv::INTER_LINEAR);
    const cv::Mat current = stretched(cv::Rect(0, 0, kMatcherWidth, kMatcherHeight)).clone();
    const MatcherSizes sizes{12, 12, 10, 4};
    const CfPixelF point{150.0f, 80.0f, -1.0};
    CfPixelF scaled;
    EXPECT_EQ(TemplateMatcher::MatchScaledInRoi(m_reference, current, sizes, point, point, scaled,
                                                1.04, 1.0),
              0);
    // With w = 12 the factor is nint(12.48) / 12 = 1, so a stretch below 1 + 0.5 / w leaves the
    // template as it is; 1.05 gives nint(12.6) / 12 = 13 / 12.
    EXPECT_NEAR(scaled.x, 150 * 1.04 + 0.52, 1.0);
    EXPECT_NEAR(scaled.y, 80.0, 0.5);
    CfPixelF wider;
    TemplateMatcher::MatchScaledInRoi(m_reference, current, sizes, point, point, wider, 1.05, 1.0);
    EXPECT_NEAR(wider.x, 150 * 1.04 + 0.52, 1.5);
    EXPECT_GT(wider.value, 0.5);
}

TEST_F(TemplateMatcherTest, ScaledFactorIsAWholeNumberOfPixelsOverTheHalfWidth)
{
    // Stretched by exactly 13 / 12 in x. With w = 12 a stretch of 1.05 asks for nint(12.6) = 13
    // template columns each side, so the factor is 13 / 12 and the resized template fits the
    // stretched image; as a whole-number quotient it would be 1, the same as no stretch.
    cv::Mat stretched;
    cv::resize(m_reference, stretched, cv::Size(), 13.0 / 12.0, 1.0, cv::INTER_LINEAR);
    const cv::Mat current = stretched(cv::Rect(0, 0, kMatcherWidth, kMatcherHeight)).clone();
    const MatcherSizes sizes{12, 12, 10, 4};
    const CfPixelF point{120.0f, 80.0f, -1.0};
    const CfPixelF predicted{130.0f, 80.0f, -1.0};
    CfPixelF unscaled;
    CfPixelF scaled;
    ASSERT_EQ(TemplateMatcher::MatchScaledInRoi(m_reference, current, sizes, point, predicted,
                                                unscaled, 1.0, 1.0),
              0);
    ASSERT_EQ(TemplateMatcher::MatchScaledInRoi(m_reference, current, sizes, point, predicted,
                                                scaled, 1.05, 1.0),
              0);
    EXPECT_GT(scaled.value, unscaled.value + 0.02);
    EXPECT_NEAR(scaled.x, (120.0 + 0.5) * 13.0 / 12.0 - 0.5, 0.3);
    EXPECT_NEAR(scaled.y, 80.0, 0.3);
}

TEST_F(TemplateMatcherTest, BordersAreReportedAndPointsKept)
{
    const MatcherSizes sizes;
    CfPixelF result{1.5f, 2.5f, 0.75};
    const CfPixelF far{100.0f, 80.0f, -1.0};
    // A predicted point at column 0: the region is clipped on the left.
    const CfPixelF edge{0.0f, 80.0f, -1.0};
    EXPECT_GE(TemplateMatcher::MatchInRoi(m_reference, m_reference, sizes, far, edge, result), 1);
    // The reference point nearer the border than the template half-width: no template.
    CfPixelF kept{1.5f, 2.5f, 0.75};
    const CfPixelF nearBorder{4.0f, 80.0f, -1.0};
    EXPECT_GE(TemplateMatcher::MatchInRoi(m_reference, m_reference, sizes, nearBorder, far, kept),
              1);
    EXPECT_EQ(kept.x, 1.5f);
    EXPECT_EQ(kept.value, 0.75);
    // A predicted point so far out that the clipped region is smaller than the template.
    const CfPixelF outside{-500.0f, 80.0f, -1.0};
    EXPECT_GE(TemplateMatcher::MatchInRoi(m_reference, m_reference, sizes, far, outside, kept), 1);
    EXPECT_EQ(kept.x, 1.5f);
    EXPECT_GE(TemplateMatcher::MatchScaledInRoi(m_reference, m_reference, sizes, far, outside, kept,
                                                1.5, 1.5),
              1);
    EXPECT_EQ(kept.y, 2.5f);
    // Mismatched channel counts make the library throw; that stays inside.
    cv::Mat colour;
    cv::cvtColor(m_reference, colour, cv::COLOR_GRAY2BGR);
    EXPECT_GE(TemplateMatcher::MatchInRoi(m_reference, colour, sizes, far, far, kept), 1);
    EXPECT_EQ(kept.x, 1.5f);
    // Empty matrices (an image without pixels).
    EXPECT_GE(TemplateMatcher::MatchInRoi(cv::Mat(), cv::Mat(), sizes, far, far, kept), 1);
}

TEST_F(TemplateMatcherTest, SixteenBitFramesAreMatched)
{
    cv::Mat reference16;
    cv::Mat current16;
    m_reference.convertTo(reference16, CV_16U, 200.0);
    Shifted(2, 3).convertTo(current16, CV_16U, 200.0);
    CfPixelF result;
    const CfPixelF point{100.0f, 80.0f, -1.0};
    EXPECT_EQ(
        TemplateMatcher::MatchInRoi(reference16, current16, MatcherSizes(), point, point, result),
        0);
    EXPECT_NEAR(result.x, 102.0, 0.05);
    EXPECT_NEAR(result.y, 83.0, 0.05);
}

struct ClipCase {
    int32_t y0, y1, x0, x1;
    int32_t changes;
    int32_t ey0, ey1, ex0, ex1;
};

TEST(TemplateMatcherClip, ClipsEachSide)
{
    const ClipCase cases[] = {
        {5, 20, 5, 20, 0, 5, 20, 5, 20},    // inside
        {-3, 20, 5, 20, 1, 0, 20, 5, 20},   // top
        {5, 50, 5, 20, 1, 5, 39, 5, 20},    // bottom: rows - 1 (the last row is left out)
        {5, 40, 5, 20, 1, 5, 39, 5, 20},    // an end equal to rows is clipped as well
        {5, 39, -1, 60, 2, 5, 39, 0, 29},   // both column ends
        {-9, 99, -9, 99, 4, 0, 39, 0, 29},  // all four
    };
    for (const ClipCase& c : cases) {
        int32_t y0 = c.y0, y1 = c.y1, x0 = c.x0, x1 = c.x1;
        EXPECT_EQ(TemplateMatcher::ClipRoi(y0, y1, x0, x1, 30, 40), c.changes);
        EXPECT_EQ(y0, c.ey0);
        EXPECT_EQ(y1, c.ey1);
        EXPECT_EQ(x0, c.ex0);
        EXPECT_EQ(x1, c.ex1);
    }
}

// A 5 x 5 score matrix with the peak at its centre and the given row through the peak.
cv::Mat Scores(float left2, float left1, float right1, float right2)
{
    cv::Mat s(5, 5, CV_32F, cv::Scalar(0.2f));
    s.at<float>(2, 0) = left2;
    s.at<float>(2, 1) = left1;
    s.at<float>(2, 2) = 1.0f;
    s.at<float>(2, 3) = right1;
    s.at<float>(2, 4) = right2;
    s.at<float>(1, 2) = 0.6f;  // rows above and below differ
    s.at<float>(3, 2) = 0.6f;
    return s;
}

TEST(TemplateMatcherPeak, SubPixelPeak)
{
    double x = 0, y = 0;
    // Symmetric: the integer x exactly, and y too.
    EXPECT_EQ(TemplateMatcher::RefinePeak(Scores(0.1f, 0.7f, 0.7f, 0.1f), 2, 2, x, y), 0);
    EXPECT_EQ(x, 2.0);
    EXPECT_EQ(y, 2.0);
    // 0.5, 1.0, 0.7: x + 0.125.
    EXPECT_EQ(TemplateMatcher::RefinePeak(Scores(0.1f, 0.5f, 0.7f, 0.1f), 2, 2, x, y), 0);
    EXPECT_NEAR(x, 2.125, 1e-6);
    EXPECT_EQ(y, 2.0);
    // Right neighbours equal to the peak within the tolerance up to the window edge.
    EXPECT_EQ(TemplateMatcher::RefinePeak(Scores(0.1f, 0.5f, 1.0f + 1e-7f, 1.0f), 2, 2, x, y), 1);
    EXPECT_EQ(x, 2.0);
    EXPECT_EQ(y, 2.0);
    // The first differing column may lie two away (a plateau of two).
    EXPECT_EQ(TemplateMatcher::RefinePeak(Scores(0.1f, 0.5f, 1.0f, 0.5f), 2, 2, x, y), 0);
    EXPECT_GT(x, 2.0);
    EXPECT_LE(x, 4.0);
    // A peak on the matrix edge has no neighbour on one side.
    const cv::Mat edge = Scores(1.0f, 0.5f, 0.4f, 0.1f);
    EXPECT_EQ(TemplateMatcher::RefinePeak(edge, 0, 2, x, y), 1);
    EXPECT_EQ(x, 0.0);
}

TEST(TemplateMatcherPeak, ParabolaVertex)
{
    double vx = 0, vy = 0;
    // y = -(x - 1.5)^2 + 4 through x = 0, 1, 3.
    TemplateMatcher::ParabolaVertex(0, 1.75, 1, 3.75, 3, 1.75, vx, vy);
    EXPECT_NEAR(vx, 1.5, 1e-12);
    EXPECT_NEAR(vy, 4.0, 1e-12);
}

}  // namespace
}  // namespace qm
