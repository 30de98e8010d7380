/*
 * Fits a line, a plane and a circle by least squares, each in a single call that keeps no state.
 * The points are first moved to their mean, which takes the constant term out of the equations and
 * keeps the sums small for data far from the origin. The sums of products then form a small linear
 * system, which is solved only if the points spread enough, and the result is checked for overflow
 * before it is returned.
 */
#include "platform/math/Fits.h"

#include <cmath>
#include <cstddef>

namespace qm::math {
namespace {

bool AllFinite(std::span<const double> values)
{
    for (double v : values) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

double Mean(std::span<const double> values)
{
    double sum = 0.0;
    for (double v : values) {
        sum += v;
    }
    // An empty span would divide zero by zero, so callers rule it out first.
    return sum / static_cast<double>(values.size());
}

}  // namespace

std::optional<HeightLine> ApprHeightLine2(std::span<const double> x, std::span<const double> y)
{
    if (x.empty() || x.size() != y.size() || !AllFinite(x) || !AllFinite(y)) {
        return std::nullopt;
    }
    HeightLine line;
    line.meanX = Mean(x);
    line.meanY = Mean(y);
    double sxx = 0.0;
    double sxy = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double dx = x[i] - line.meanX;
        sxx += dx * dx;
        // For x = 0, 1, 2 and y = 1, 3, 5 the means are 1 and 3, sxx is 2 and sxy is 4, so the
        // slope is 2 and the intercept 3 - 2 * 1 = 1.
        sxy += dx * (y[i] - line.meanY);
    }
    // Centred values of equal x are exactly 0 only when the mean is exact; a spread below
    // rounding of the values is treated the same way.
    const double scale = std::abs(line.meanX);
    const double limit = scale * 1e-12;
    // Asks for a root-mean-square spread above 1e-12 of |meanX|. A single point has sxx = 0 and
    // fails. The negated form also rejects a NaN.
    if (!(sxx > limit * limit * static_cast<double>(x.size()))) {
        return std::nullopt;
    }
    line.slope = sxy / sxx;
    line.intercept = line.meanY - line.slope * line.meanX;
    if (!std::isfinite(line.slope) || !std::isfinite(line.intercept)) {
        return std::nullopt;
    }
    return line;
}

std::optional<HeightPlane> FitHeightPlane(std::span<const double> x, std::span<const double> y,
                                          std::span<const double> z)
{
    if (x.empty() || x.size() != y.size() || x.size() != z.size() || !AllFinite(x) ||
        !AllFinite(y) || !AllFinite(z)) {
        return std::nullopt;
    }
    const double mx = Mean(x);
    const double my = Mean(y);
    const double mz = Mean(z);
    double sxx = 0.0;
    double syy = 0.0;
    double sxy = 0.0;
    double sxz = 0.0;
    double syz = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double dx = x[i] - mx;
        const double dy = y[i] - my;
        const double dz = z[i] - mz;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
        sxz += dx * dz;
        syz += dy * dz;
    }
    const double det = sxx * syy - sxy * sxy;
    // Both sides scale alike with the units of x and y, so the test depends only on how close the
    // points are to one line. With all x equal both sides are 0 and it fails.
    if (!(det > sxx * syy * 1e-12) || !std::isfinite(det)) {
        return std::nullopt;
    }
    HeightPlane plane;
    // Cramer's rule on the two centred equations; c then makes the plane pass through the mean
    // point.
    plane.a = (sxz * syy - syz * sxy) / det;
    plane.b = (syz * sxx - sxz * sxy) / det;
    plane.c = mz - plane.a * mx - plane.b * my;
    if (!std::isfinite(plane.a) || !std::isfinite(plane.b) || !std::isfinite(plane.c)) {
        return std::nullopt;
    }
    return plane;
}

std::optional<Circle> FitCircle(std::span<const Vector2> points)
{
    if (points.size() < 3) {
        return std::nullopt;
    }
    Vector2 mean;
    for (const Vector2& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            return std::nullopt;
        }
        mean += p;
    }
    mean /= static_cast<double>(points.size());

    // M = sum Y Y^T, R = sum |Y|^2 Y, with Y the points about their mean.
    double mxx = 0.0;
    double mxy = 0.0;
    double myy = 0.0;
    Vector2 r;
    double sumSquared = 0.0;
    for (const Vector2& p : points) {
        const Vector2 yv = p - mean;
        const double squared = yv.SquaredLength();
        mxx += yv.x * yv.x;
        mxy += yv.x * yv.y;
        myy += yv.y * yv.y;
        r += squared * yv;
        sumSquared += squared;
    }
    // Collinear points make M singular (its determinant vanishes against mxx * myy).
    const double det = mxx * myy - mxy * mxy;
    if (!(det > (mxx * myy) * 1e-12) || !std::isfinite(det)) {
        return std::nullopt;
    }
    // Solves M * d = R / 2 for the centre relative to the mean. Points (0,0), (6,0), (0,6) have
    // mean (2,2), M = [24 -12; -12 24] and R = (24,24), so d = (1,1) and the centre is (3,3).
    const std::optional<Vector2> d = Matrix2(mxx, mxy, mxy, myy).Solve(0.5 * r);
    if (!d) {
        return std::nullopt;
    }
    Circle circle;
    circle.centre = mean + *d;
    const double radiusSquared =
        d->SquaredLength() + sumSquared / static_cast<double>(points.size());
    // The best squared radius is the mean of |Y - d|^2; its cross term vanishes because the Y sum
    // to zero. In the example that is 2 + 48 / 3 = 18.
    circle.radius = std::sqrt(radiusSquared);
    // Finite but huge coordinates can still overflow when squared.
    if (!std::isfinite(circle.centre.x) || !std::isfinite(circle.centre.y) ||
        !std::isfinite(circle.radius)) {
        return std::nullopt;
    }
    return circle;
}

}  // namespace qm::math
