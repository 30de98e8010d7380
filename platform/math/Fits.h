// Least-squares fits on measured data: a height line (force over position for the stiffness
// calibrations), a height plane (load-cell planes) and a circle (tracing shapes), plus linear
// interpolation. Every fit reports a degenerate or non-finite input as failure (nothing);
// none of them returns a NaN result.
#pragma once

#include <optional>
#include <span>

#include "platform/math/Vector2.h"

namespace qm::math {

// y = slope * x + intercept.
struct HeightLine {
    double slope = 0.0;
    double intercept = 0.0;
    double meanX = 0.0;
    double meanY = 0.0;
};

// Least-squares height line through (x[i], y[i]). Nothing when the spans differ in length,
// hold no point, hold a non-finite value, or all x are equal (no spread to fit a slope on).
std::optional<HeightLine> ApprHeightLine2(std::span<const double> x, std::span<const double> y);

// z = a * x + b * y + c.
struct HeightPlane {
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
};

// Least-squares height plane through (x[i], y[i], z[i]), from centred sums. Nothing when the
// spans differ in length, a value is not finite, or the points do not span the plane in x and
// y (all x equal, all y equal, or all on one line: det = Sxx*Syy - Sxy^2 negligible).
std::optional<HeightPlane> FitHeightPlane(std::span<const double> x, std::span<const double> y,
                                          std::span<const double> z);

struct Circle {
    Vector2 centre;
    double radius = 0.0;
};

// The circle that minimises the sum of (|P - centre|^2 - r^2)^2 (the algebraic fit on squared
// lengths). Nothing for fewer than 3 points, collinear or coincident points, or non-finite
// coordinates.
std::optional<Circle> FitCircle(std::span<const Vector2> points);

// (v - x0) / (x1 - x0) * (y1 - y0) + y0. With x0 == x1 the division is by zero and the result
// is not finite; callers with possibly equal ends check before.
inline double InterpolateLinear(double v, double x0, double x1, double y0, double y1)
{
    return (v - x0) / (x1 - x0) * (y1 - y0) + y0;
}

}  // namespace qm::math
