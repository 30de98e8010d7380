/*
 * Checks the parametric cubic spline through a row of points: its length, position and derivative,
 * and the search for the time at which a given length is reached. Time grows by one from knot to
 * knot, so three open points span 0 to 2 and a closed curve of three points spans 0 to 3. Build
 * gives an empty result for input it cannot use, so the tests assert the curve before reading it.
 * CirclePoints supplies points for the length cases and for the round trip from time to length and
 * back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/math/Spline.h"

namespace qm::math {
namespace {

// Evenly spaced points starting at (radius, 0). The first is not repeated at the end, since a
// closed build adds the closing knot itself.
std::vector<Vector2> CirclePoints(int count, double radius)
{
    std::vector<Vector2> points;
    for (int k = 0; k < count; ++k) {
        const double angle = 2.0 * std::numbers::pi * k / count;
        points.push_back({radius * std::cos(angle), radius * std::sin(angle)});
    }
    return points;
}

struct LengthCase {
    const char* name;
    std::vector<Vector2> points;
    SplineEnds ends;
    double length;
};

class MathSplineLength : public ::testing::TestWithParam<LengthCase> {};

// The stored total and the length measured from the first time to the last must both match the
// expected figure.
TEST_P(MathSplineLength, TotalLength)
{
    const LengthCase& c = GetParam();
    const auto curve = CubicSpline2::Build(c.points, c.ends);
    ASSERT_TRUE(curve);
    EXPECT_NEAR(curve->TotalLength(), c.length, 1e-6);
    EXPECT_NEAR(curve->Length(curve->MinTime(), curve->MaxTime()), c.length, 1e-6);
}

// The true circle has length 628.3185. The closed curves come closer to it with more points: 4
// fall short by about 8.8, 36 by less than 0.001.
INSTANTIATE_TEST_SUITE_P(
    Curves, MathSplineLength,
    ::testing::Values(
        LengthCase{"closed4", CirclePoints(4, 100), SplineEnds::Closed, 619.547195},
        LengthCase{"closed8", CirclePoints(8, 100), SplineEnds::Closed, 627.938139},
        LengthCase{"closed12", CirclePoints(12, 100), SplineEnds::Closed, 628.248794},
        LengthCase{"closed36", CirclePoints(36, 100), SplineEnds::Closed, 628.317715},
        LengthCase{"openArch", {{0, 0}, {10, 10}, {20, 0}}, SplineEnds::Natural, 29.144795},
        LengthCase{"closedTriangle", {{0, 0}, {100, 0}, {0, 100}}, SplineEnds::Closed, 387.301264},
        LengthCase{"openLine", {{0, 0}, {10, 0}, {20, 0}}, SplineEnds::Natural, 20.0}),
    [](const auto& info) { return info.param.name; });

// With natural ends the second derivative of y at the middle knot is -120 / 4 = -30, so at time
// 0.5 y is 5 + 0.375 * 30 / 6 = 6.875. The arch is symmetric, so half its length is reached at the
// middle knot, time 1.
TEST(MathSpline, OpenArchPositionAndHalfLength)
{
    const std::vector<Vector2> points = {{0, 0}, {10, 10}, {20, 0}};
    const auto curve = CubicSpline2::Build(points, SplineEnds::Natural);
    ASSERT_TRUE(curve);
    const Vector2 p = curve->Position(0.5);
    EXPECT_NEAR(p.x, 5.0, 1e-12);
    EXPECT_NEAR(p.y, 6.875, 1e-12);
    EXPECT_NEAR(curve->TimeForLength(curve->TotalLength() / 2), 1.0, 1e-9);
    // The curve passes through its knots.
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(curve->Position(k).x, points[k].x, 1e-12);
        EXPECT_NEAR(curve->Position(k).y, points[k].y, 1e-12);
    }
}

TEST(MathSpline, CollinearCurveHasConstantSpeed)
{
    const auto curve =
        CubicSpline2::Build(std::vector<Vector2>{{0, 0}, {10, 0}, {20, 0}}, SplineEnds::Natural);
    ASSERT_TRUE(curve);
    // Points 10 apart on a line give a speed of 10 at every time, so length 13 is reached at time
    // 1.3.
    for (double t : {0.0, 0.3, 1.0, 1.7, 2.0}) {
        EXPECT_NEAR(curve->Derivative(t).x, 10.0, 1e-12) << t;
        EXPECT_NEAR(curve->Derivative(t).y, 0.0, 1e-12) << t;
    }
    EXPECT_NEAR(curve->TimeForLength(5), 0.5, 1e-9);
    EXPECT_NEAR(curve->TimeForLength(13), 1.3, 1e-9);
    // Lengths outside the curve are clamped to its first or last time, and NaN gives the first.
    EXPECT_EQ(curve->TimeForLength(-1), 0.0);
    EXPECT_EQ(curve->TimeForLength(0), 0.0);
    EXPECT_EQ(curve->TimeForLength(1e9), 2.0);
    EXPECT_EQ(curve->TimeForLength(NAN), 0.0);
}

TEST(MathSpline, TimeForLengthInvertsLength)
{
    const auto curve = CubicSpline2::Build(CirclePoints(5, 40), SplineEnds::Closed);
    ASSERT_TRUE(curve);
    // Five points closed make five segments, so the last time is 5.
    EXPECT_EQ(curve->TimeForLength(1e9), 5.0);
    for (double t : {0.1, 0.9, 2.5, 4.99}) {
        EXPECT_NEAR(curve->TimeForLength(curve->Length(0, t)), t, 1e-9) << t;
    }
}

TEST(MathSpline, ClosedCurveIsPeriodicAcrossJoin)
{
    const std::vector<Vector2> points = {{0, 0}, {100, 0}, {0, 100}};
    const auto curve = CubicSpline2::Build(points, SplineEnds::Closed);
    ASSERT_TRUE(curve);
    EXPECT_EQ(curve->SegmentCount(), 3u);
    // The closing knot is a copy of the first point.
    EXPECT_EQ(curve->Knots().back(), points.front());
    const Vector2 start = curve->Derivative(0.0);
    const Vector2 end = curve->Derivative(3.0);
    EXPECT_NEAR(start.x, end.x, 1e-9);
    EXPECT_NEAR(start.y, end.y, 1e-9);
    // Second derivative by differences on either side of the join.
    const double h = 1e-6;
    // Each difference averages the second derivative over a tiny step beside the join, not at it,
    // so the two agree only roughly and the tolerance is wider.
    const Vector2 a = (curve->Derivative(h) - curve->Derivative(0.0)) / h;
    const Vector2 b = (curve->Derivative(3.0) - curve->Derivative(3.0 - h)) / h;
    EXPECT_NEAR(a.x, b.x, 1e-2);
    EXPECT_NEAR(a.y, b.y, 1e-2);
}

TEST(MathSpline, TwoPointsAndTooFew)
{
    const auto open =
        CubicSpline2::Build(std::vector<Vector2>{{1, 2}, {4, 6}}, SplineEnds::Natural);
    ASSERT_TRUE(open);
    // The offsets 3 and 4 give a straight line of length 5, with its middle at (2.5, 4).
    EXPECT_NEAR(open->TotalLength(), 5.0, 1e-12);
    EXPECT_NEAR(open->Position(0.5).x, 2.5, 1e-12);
    EXPECT_NEAR(open->Position(0.5).y, 4.0, 1e-12);

    // A closed pair goes out and back: twice the distance at least.
    const auto closed =
        CubicSpline2::Build(std::vector<Vector2>{{1, 2}, {4, 6}}, SplineEnds::Closed);
    ASSERT_TRUE(closed);
    EXPECT_GE(closed->TotalLength(), 10.0 - 1e-9);

    EXPECT_FALSE(CubicSpline2::Build(std::vector<Vector2>{{1, 2}}, SplineEnds::Natural));
    EXPECT_FALSE(CubicSpline2::Build(std::vector<Vector2>{}, SplineEnds::Closed));
    EXPECT_FALSE(CubicSpline2::Build(std::vector<Vector2>{{1, 2}, {NAN, 0}}, SplineEnds::Natural));
}

// Between the two equal knots the curve does not rest: x is 2.5 * (t^3 - t), which dips to about
// -0.96 and comes back. The speed is zero where it turns, at time 0.577, and a length search that
// divides by speed has to survive that.
TEST(MathSpline, RepeatedPointsDoNotBreakLengthSearch)
{
    const auto curve =
        CubicSpline2::Build(std::vector<Vector2>{{0, 0}, {0, 0}, {10, 0}}, SplineEnds::Natural);
    ASSERT_TRUE(curve);
    const double t = curve->TimeForLength(curve->TotalLength() / 2);
    EXPECT_TRUE(std::isfinite(t));
    EXPECT_NEAR(curve->Length(0, t), curve->TotalLength() / 2, 1e-9);
}

}  // namespace
}  // namespace qm::math
