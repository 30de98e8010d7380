#include "review/tracing/ShapeCalculation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "platform/math/Fits.h"
#include "review/tracing/LayerData.h"
#include "review/tracing/TracingScale.h"

namespace qm {
namespace {

using math::Vector2;

// The calculation's own constants, so results match those stored by earlier versions.
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kLeftLineFraction = 0.15;
constexpr double kRightLineFraction = 0.85;

// A side's circle: fitted on the outline points beyond its line, centre height the middle.
// Without a fit the centre falls back to the line and the radius to 0.
math::Circle SideCircle(std::span<const Vector2> outline, double lineX, double ymid, bool left)
{
    std::vector<Vector2> beyond;
    for (const Vector2& p : outline) {
        if (left ? p.x < lineX : p.x > lineX) {
            beyond.push_back(p);
        }
    }
    const std::optional<math::Circle> fitted = math::FitCircle(beyond);
    math::Circle circle;
    circle.centre = Vector2(fitted ? fitted->centre.x : lineX, ymid);
    circle.radius = fitted ? fitted->radius : 0.0;
    return circle;
}

float Average(float left, float right)
{
    return (left + right) * 0.5F;
}

float RoundTo(float value, double factor)
{
    return static_cast<float>(std::floor(static_cast<double>(value) * factor + 0.5) / factor);
}

SideValues Rounded(const SideValues& values, double factor)
{
    return {RoundTo(values.left, factor), RoundTo(values.average, factor),
            RoundTo(values.right, factor)};
}

}  // namespace

bool PlaceLines(std::span<const Vector2> outline, const CLayerData& layer,
                TracingGeometry& geometry)
{
    if (outline.empty()) {
        return false;
    }
    TracingGeometry& g = geometry;
    g.xmin = outline[0].x;
    g.xmax = outline[0].x;
    for (const Vector2& p : outline) {
        g.xmin = std::min(g.xmin, p.x);
        g.xmax = std::max(g.xmax, p.x);
    }
    g.xmid = (g.xmin + g.xmax) / 2;

    // A piece crosses the middle when its ends lie on different sides of it, one end counting
    // on the right when it is exactly on the middle: a vertex on the middle (symmetric
    // outlines) then still makes one of its two pieces a crossing.
    int found = 0;
    for (std::size_t k = 1; k < outline.size() && found < 2; ++k) {
        const bool before = outline[k - 1].x < g.xmid;
        const bool after = outline[k].x < g.xmid;
        if (before == after) {
            continue;
        }
        const double y = (outline[k - 1].y + outline[k].y) / 2;
        (found == 0 ? g.y1 : g.y2) = y;
        ++found;
    }
    g.ymid = (g.y1 + g.y2) / 2;

    const double width = g.xmax - g.xmin;
    g.xL = g.xmin + kLeftLineFraction * width;
    g.xR = g.xmin + kRightLineFraction * width;
    // A calculation stored with the trace keeps its side lines.
    if (layer.Lines().size() >= 4 && layer.Circles().size() >= 2) {
        g.xL = layer.Lines()[2].x;
        g.xR = layer.Lines()[3].x;
    }
    return true;
}

void ComputeShapeGeometry(std::span<const Vector2> outline, TracingGeometry& geometry,
                          CLayerData& layer)
{
    TracingGeometry& g = geometry;
    std::vector<LayerLine>& lines = layer.Lines();
    std::vector<LayerCircle>& circles = layer.Circles();
    lines.clear();
    circles.clear();
    lines.push_back({g.xmid, g.y1, 0.0, g.y2 - g.y1});
    lines.push_back({g.xmin, g.ymid, g.xmax - g.xmin, 0.0});
    lines.push_back({g.xL, g.y1, 0.0, g.y2 - g.y1});
    lines.push_back({g.xR, g.y1, 0.0, g.y2 - g.y1});

    const math::Circle left = SideCircle(outline, g.xL, g.ymid, true);
    g.centreXL = left.centre.x;
    g.RL = left.radius;
    circles.push_back({left.centre.x, g.ymid, g.RL});
    const math::Circle right = SideCircle(outline, g.xR, g.ymid, false);
    g.centreXR = right.centre.x;
    g.RR = right.radius;
    circles.push_back({right.centre.x, g.ymid, g.RR});

    // The contact lines, centred on the side line. A radius of 0 (no fit) gives non-finite
    // cosines; they are kept and show as such.
    // Lowered to 1 above 1, never raised: below -1 the contact has no angle.
    const double cR = (g.RR - (g.xmax - g.xR)) / g.RR;
    g.cR = cR > 1.0 ? 1.0 : cR;
    {
        const double a = g.RR * g.cR;
        const double s = std::sqrt(g.RR * g.RR - a * a);
        lines.push_back({g.xR - s / 2, g.ymid - s - a / 2, s, a});
        lines.push_back({g.xR - s / 2, g.ymid + s + a / 2, s, -a});
    }
    const double cL = (g.RL - (g.xL - g.xmin)) / g.RL;
    g.cL = cL > 1.0 ? 1.0 : cL;
    {
        const double a = g.RL * g.cL;
        const double s = std::sqrt(g.RL * g.RL - a * a);
        lines.push_back({g.xL - s / 2, g.ymid - s + a / 2, s, -a});
        lines.push_back({g.xL - s / 2, g.ymid + s - a / 2, s, a});
    }
}

double SideVolume(double r1, double r2, double r3, double h)
{
    const double ratio = (h / 2) / r2;
    const double theta = ratio > 1.0 ? kPi : kPi - 2 * std::acos(ratio);
    const double area = r2 * r2 * 0.5 * (theta - std::sin(theta));
    const double halfSine = std::sin(theta / 2);
    const double d = 4 * r2 * halfSine * halfSine * halfSine / (3 * (theta - std::sin(theta))) +
                     (r1 - r2);
    return (kTwoPi * d * area + kPi * r3 * r3 * h) / 1000000;
}

double TensionDenominator(double r1, double r2, double r3, double angleDeg)
{
    return (1 / r2 + 1 / r1) * kPi * r3 * r3 - std::sin(angleDeg * kRadiansPerDegree) * kTwoPi * r3;
}

double SideTension(double r1, double r2, double r3, double angleDeg, double forceUn)
{
    return forceUn * 1000 / TensionDenominator(r1, r2, r3, angleDeg);
}

bool TensionHasMeaning(double r1, double r2, double r3, double angleDeg, double roundingUm)
{
    const double denominator = TensionDenominator(r1, r2, r3, angleDeg);
    if (!std::isfinite(denominator)) {
        return true;
    }
    // First-order change of the denominator by the rounding of each input: the three radii,
    // and the contact's sine (its cosine of the fit, (R2 - (xL - xmin)) / R2, moves by up to
    // twice the rounding over R2).
    const double sine = std::sin(angleDeg * kRadiansPerDegree);
    const double byR1 = kPi * r3 * r3 / (r1 * r1);
    const double byR2 = kPi * r3 * r3 / (r2 * r2);
    const double byR3 = std::abs(kTwoPi * r3 * (1 / r1 + 1 / r2) - kTwoPi * sine);
    const double bySine = kTwoPi * std::abs(r3) * 2 / std::abs(r2);
    const double rounding = roundingUm * (byR1 + byR2 + byR3 + bySine);
    return !(std::abs(denominator) <= rounding);
}

ShapeResults ComputeResults(const TracingGeometry& g, float scalePixelsPerUm, double forceUn,
                            double tracingGridPx)
{
    const float k = 1.0F / scalePixelsPerUm;  // um per pixel
    ShapeResults r;
    r.r1.left = static_cast<float>((g.xmid - g.xmin) * k);
    r.r1.right = static_cast<float>((g.xmax - g.xmid) * k);
    r.r2.left = static_cast<float>(g.RL * k);
    r.r2.right = static_cast<float>(g.RR * k);
    r.r3.left = static_cast<float>((g.xmid - g.xL) * k);
    r.r3.right = static_cast<float>((g.xR - g.xmid) * k);
    const double h = std::abs(g.y2 - g.y1) * k;
    r.plateSeparationUm = h;
    r.angle.left = static_cast<float>(90 - std::acos(g.cL) * kDegreesPerRadian);
    r.angle.right = static_cast<float>(90 - std::acos(g.cR) * kDegreesPerRadian);
    for (SideValues* v : {&r.r1, &r.r2, &r.r3, &r.angle}) {
        v->average = Average(v->left, v->right);
    }
    r.volume.left = static_cast<float>(SideVolume(r.r1.left, r.r2.left, r.r3.left, h));
    r.volume.right = static_cast<float>(SideVolume(r.r1.right, r.r2.right, r.r3.right, h));
    r.volume.average = Average(r.volume.left, r.volume.right);
    // Half a pixel of the grid the points were placed on: the precision of the lengths. A grid
    // that is no number above 1 image pixel counts as the image's own.
    const double gridPx = tracingGridPx > 1.0 && std::isfinite(tracingGridPx) ? tracingGridPx : 1.0;
    const double roundingUm = 0.5 * gridPx * k;
    r.leftTensionUndefined =
        !TensionHasMeaning(r.r1.left, r.r2.left, r.r3.left, r.angle.left, roundingUm);
    r.rightTensionUndefined =
        !TensionHasMeaning(r.r1.right, r.r2.right, r.r3.right, r.angle.right, roundingUm);
    // Each side from its own R1, R2, R3 and A; no number where the formula has no meaning.
    auto tension = [forceUn](float r1, float r2, float r3, float angle, bool undefined) {
        return undefined ? std::numeric_limits<float>::quiet_NaN()
                         : static_cast<float>(SideTension(r1, r2, r3, angle, forceUn));
    };
    r.tension.left = tension(r.r1.left, r.r2.left, r.r3.left, r.angle.left,
                             r.leftTensionUndefined);
    r.tension.right = tension(r.r1.right, r.r2.right, r.r3.right, r.angle.right,
                              r.rightTensionUndefined);
    r.tension.average = Average(r.tension.left, r.tension.right);
    return r;
}

void StoreShapeValues(const ShapeResults& r, CLayerData& layer)
{
    layer.Shapes() = {r.r1.average,
                      r.r2.average,
                      r.r3.average,
                      r.angle.average,
                      static_cast<double>(r.volume.average) * 1000000,
                      r.plateSeparationUm,
                      r.tension.average};
}

ShapeResults RoundedForDisplay(const ShapeResults& r)
{
    ShapeResults shown = r;
    shown.r1 = Rounded(r.r1, 10);
    shown.r2 = Rounded(r.r2, 10);
    shown.r3 = Rounded(r.r3, 10);
    shown.angle = Rounded(r.angle, 10);
    shown.volume = Rounded(r.volume, 10);
    shown.tension = Rounded(r.tension, 1000);
    return shown;
}

ShapeCalculation::Status ShapeCalculation::Calculate(CLayerData& layer, float scalePixelsPerUm,
                                                     double forceUn)
{
    if (layer.Points().size() < 2) {
        return Status::TooFewPoints;
    }
    if (!IsUsableScale(scalePixelsPerUm)) {
        return Status::UnusableScale;
    }
    int count = 0;
    std::vector<Vector2> outline;
    if (!layer.ResampleCurve(count, outline)) {
        return Status::NoOutline;
    }
    m_outline = std::move(outline);
    PlaceLines(m_outline, layer, m_geometry);
    return Recompute(layer, scalePixelsPerUm, forceUn);
}

ShapeCalculation::Status ShapeCalculation::NudgeLeft(double pixels, CLayerData& layer,
                                                     float scalePixelsPerUm, double forceUn)
{
    if (!HasOutline()) {
        return Status::NotCalculated;
    }
    if (!IsUsableScale(scalePixelsPerUm)) {
        return Status::UnusableScale;
    }
    m_geometry.xL += pixels;
    return Recompute(layer, scalePixelsPerUm, forceUn);
}

ShapeCalculation::Status ShapeCalculation::NudgeRight(double pixels, CLayerData& layer,
                                                      float scalePixelsPerUm, double forceUn)
{
    if (!HasOutline()) {
        return Status::NotCalculated;
    }
    if (!IsUsableScale(scalePixelsPerUm)) {
        return Status::UnusableScale;
    }
    m_geometry.xR += pixels;
    return Recompute(layer, scalePixelsPerUm, forceUn);
}

ShapeCalculation::Status ShapeCalculation::Recompute(CLayerData& layer, float scalePixelsPerUm,
                                                     double forceUn)
{
    ComputeShapeGeometry(m_outline, m_geometry, layer);
    m_results = ComputeResults(m_geometry, scalePixelsPerUm, forceUn, m_tracingGridPx);
    StoreShapeValues(m_results, layer);
    return Status::Done;
}

}  // namespace qm
