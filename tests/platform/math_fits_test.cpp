/*
 * Checks the fits of a line, a plane and a circle, and linear interpolation, against answers
 * worked out by hand or built into the input points. A fit hands back a result that may be empty,
 * so the good cases assert it before reading through it, and the bad ones expect it empty.
 * CalibrationGrid makes the points for two of the plane tests and appends to the vectors it gets,
 * which therefore start empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "platform/math/Fits.h"

namespace qm::math {
namespace {

// With means 1.5 and 4.25 the squared x deviations sum to 5 and the products to 11.5, so the slope
// is 11.5 / 5 = 2.3 and the intercept 4.25 - 2.3 * 1.5 = 0.8.
TEST(MathHeightLine, FitsSlopeAndIntercept)
{
    const std::vector<double> x = {0, 1, 2, 3};
    const std::vector<double> y = {1, 3, 5, 8};
    const auto line = ApprHeightLine2(x, y);
    ASSERT_TRUE(line);
    EXPECT_NEAR(line->slope, 2.3, 1e-12);
    EXPECT_NEAR(line->intercept, 0.8, 1e-12);
    EXPECT_DOUBLE_EQ(line->meanX, 1.5);
    EXPECT_DOUBLE_EQ(line->meanY, 4.25);
}

TEST(MathHeightLine, ReportsDegenerateAndBadInput)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Equal x values leave the slope undefined. A third has no exact binary form, so the case does
    // not rest on round numbers.
    const std::vector<double> equalX = {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0};
    const std::vector<double> three = {1, 2, 3};
    EXPECT_FALSE(ApprHeightLine2(equalX, three));
    EXPECT_FALSE(ApprHeightLine2(std::vector<double>{}, std::vector<double>{}));
    // Three x values against two y values: a length mismatch gives no result, like NaN or infinity
    // in either list.
    EXPECT_FALSE(ApprHeightLine2(three, std::vector<double>{1, 2}));
    EXPECT_FALSE(ApprHeightLine2(three, std::vector<double>{1, nan, 3}));
    EXPECT_FALSE(ApprHeightLine2(std::vector<double>{1, INFINITY, 3}, three));
}

// Four points and three unknowns, so the plane passes near the corners, not through them. a is
// 4.25 - 2.5 = 1.75, the mean z at x = 1 less that at x = 0; b is 4.75 - 2 = 2.75 likewise; c is
// 3.375 - 0.875 - 1.375 = 1.125.
TEST(MathHeightPlane, FitsFourCorners)
{
    const auto plane =
        FitHeightPlane(std::vector<double>{0, 1, 0, 1}, std::vector<double>{0, 0, 1, 1},
                       std::vector<double>{1, 3, 4, 5.5});
    ASSERT_TRUE(plane);
    EXPECT_NEAR(plane->a, 1.75, 1e-9);
    EXPECT_NEAR(plane->b, 2.75, 1e-9);
    EXPECT_NEAR(plane->c, 1.125, 1e-9);
}

// The load-cell calibration grid: 4 x 4 positions from X from..X to and Y from..Y to.
void CalibrationGrid(double xFrom, double xTo, double yFrom, double yTo, std::vector<double>& x,
                     std::vector<double>& y, std::vector<double>& z)
{
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // Dividing by 3 puts the four positions on both ends and the thirds between: 0 to 1000
            // gives 0, 333.3, 666.7 and 1000.
            const double px = xFrom + (xTo - xFrom) * i / 3.0;
            const double py = yFrom + (yTo - yFrom) * j / 3.0;
            x.push_back(px);
            y.push_back(py);
            // The heights lie exactly on one plane, so a fit must return these three factors; at
            // (1000, 300) z is 500 - 75 + 7 = 432.
            z.push_back(0.5 * px - 0.25 * py + 7.0);
        }
    }
}

TEST(MathHeightPlane, RecoversPlaneOnCalibrationGrid)
{
    std::vector<double> x, y, z;
    CalibrationGrid(0, 1000, 300, 1000, x, y, z);
    const auto plane = FitHeightPlane(x, y, z);
    ASSERT_TRUE(plane);
    EXPECT_NEAR(plane->a, 0.5, 1e-9);
    EXPECT_NEAR(plane->b, -0.25, 1e-9);
    EXPECT_NEAR(plane->c, 7.0, 1e-9);
}

TEST(MathHeightPlane, ReportsDegenerateGrids)
{
    std::vector<double> x, y, z;
    // With x the same at all 16 points, a slope in x cannot be told from the constant.
    CalibrationGrid(500, 500, 300, 1000, x, y, z);  // X from = X to
    EXPECT_FALSE(FitHeightPlane(x, y, z));

    // All points on one oblique line.
    const std::vector<double> lx = {0, 1, 2, 3};
    // y = 2x + 1 throughout: both coordinates vary, yet the points span no plane.
    const std::vector<double> ly = {1, 3, 5, 7};
    EXPECT_FALSE(FitHeightPlane(lx, ly, std::vector<double>{1, 2, 3, 4}));
    EXPECT_FALSE(FitHeightPlane(lx, ly, std::vector<double>{1, 2, 3}));
    EXPECT_FALSE(FitHeightPlane(std::vector<double>{0, 1, 0, 1}, std::vector<double>{0, 0, 1, 1},
                                std::vector<double>{1, 3, NAN, 5.5}));
}

// The triangle has its right angle at the origin, so the centre is the middle of the long side,
// (1, 1).
TEST(MathCircleFit, ThreePointsGiveCircumcircle)
{
    const std::vector<Vector2> points = {{0, 0}, {2, 0}, {0, 2}};
    const auto circle = FitCircle(points);
    ASSERT_TRUE(circle);
    EXPECT_NEAR(circle->centre.x, 1.0, 1e-12);
    EXPECT_NEAR(circle->centre.y, 1.0, 1e-12);
    EXPECT_NEAR(circle->radius, std::sqrt(2.0), 1e-12);
}

TEST(MathCircleFit, TwelvePointsOnCircle)
{
    std::vector<Vector2> points;
    for (int k = 0; k < 12; ++k) {
        // The turn of 0.3 radians keeps the points off the axes through the centre.
        const double angle = 2.0 * std::numbers::pi * k / 12.0 + 0.3;
        points.push_back({500 + 150 * std::cos(angle), 400 + 150 * std::sin(angle)});
    }
    const auto circle = FitCircle(points);
    ASSERT_TRUE(circle);
    EXPECT_NEAR(circle->centre.x, 500, 1e-9);
    EXPECT_NEAR(circle->centre.y, 400, 1e-9);
    EXPECT_NEAR(circle->radius, 150, 1e-9);
}

TEST(MathCircleFit, ArcOfCircleIsRecovered)
{
    // Points on a quarter arc only: the algebraic fit is exact for exact circle points.
    std::vector<Vector2> points;
    for (int k = 0; k < 5; ++k) {
        // The five angles run from 0 to 0.4 radians, about 23 degrees. So short an arc magnifies
        // rounding, hence 1e-6 below where the full circle uses 1e-9.
        const double angle = 0.4 * k / 4.0;
        points.push_back({-20 + 75 * std::cos(angle), 30 + 75 * std::sin(angle)});
    }
    const auto circle = FitCircle(points);
    ASSERT_TRUE(circle);
    EXPECT_NEAR(circle->centre.x, -20, 1e-6);
    EXPECT_NEAR(circle->centre.y, 30, 1e-6);
    EXPECT_NEAR(circle->radius, 75, 1e-6);
}

TEST(MathCircleFit, ReportsImpossibleFits)
{
    // Two points, three on a line, three equal ones and a NaN coordinate: none of them determines
    // a circle.
    EXPECT_FALSE(FitCircle(std::vector<Vector2>{{0, 0}, {1, 1}}));
    EXPECT_FALSE(FitCircle(std::vector<Vector2>{{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_FALSE(FitCircle(std::vector<Vector2>{{3, 3}, {3, 3}, {3, 3}}));
    EXPECT_FALSE(FitCircle(std::vector<Vector2>{{0, 0}, {2, 0}, {0, NAN}}));
}

TEST(MathInterpolateLinear, InterpolatesAndExtrapolates)
{
    EXPECT_DOUBLE_EQ(InterpolateLinear(5, 0, 10, 100, 200), 150);
    // 15 lies beyond the second point at 10 and is not clamped: 100 + 15 * 100 / 10 = 250.
    EXPECT_DOUBLE_EQ(InterpolateLinear(15, 0, 10, 100, 200), 250);
    EXPECT_DOUBLE_EQ(InterpolateLinear(0, 0, 10, 100, 200), 100);
}

}  // namespace
}  // namespace qm::math
