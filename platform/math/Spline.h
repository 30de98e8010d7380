// Cubic splines in two dimensions through points at the knot times 0, 1, ..., n-1: the traced
// curves of the review side. Open curves have natural ends (second derivative 0); closed
// curves repeat the first point at time n and are periodic (C2 across the join).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/math/Vector2.h"

namespace qm::math {

enum class SplineEnds { Natural, Closed };

class CubicSpline2 {
public:
    // Nothing for fewer than two points or a non-finite coordinate: no curve can be built.
    static std::optional<CubicSpline2> Build(std::span<const Vector2> points, SplineEnds ends);

    // Knot times run from 0 to SegmentCount(); times outside are clamped to that range.
    std::size_t SegmentCount() const { return m_knots.size() - 1; }
    double MinTime() const { return 0.0; }
    double MaxTime() const { return static_cast<double>(SegmentCount()); }
    // The knot points, the first repeated at the end of a closed curve.
    const std::vector<Vector2>& Knots() const { return m_knots; }

    Vector2 Position(double t) const;
    Vector2 Derivative(double t) const;

    // Arc length between two times (negative when t1 < t0), and the whole curve's length.
    double Length(double t0, double t1) const;
    double TotalLength() const { return m_cumulative.back(); }

    // The time at which the arc length from the start is `length`: 0 or less (or not finite)
    // gives the first knot time, the total length or more gives the last.
    double TimeForLength(double length) const;

private:
    CubicSpline2() = default;
    std::size_t SegmentOf(double t) const;
    // The segment of t (clamped to the curve's times, NaN as 0) and the time within it.
    std::pair<std::size_t, double> Locate(double t) const;
    double SpeedAt(double t) const { return Derivative(t).Length(); }
    // Length from the segment's start time to t, t within segment `segment`.
    double SegmentLength(std::size_t segment, double t) const;

    std::vector<Vector2> m_knots;      // SegmentCount() + 1 points
    std::vector<Vector2> m_moments;    // second derivatives at the knots
    std::vector<double> m_cumulative;  // length from time 0 to each knot time
};

}  // namespace qm::math
