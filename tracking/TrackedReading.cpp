// Whether a search's found point is a reading of the camera's picture: the template wholly
// inside it, the peak inside the search area along the motion, and a match of the feature
// rather than of other texture.
#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/Image.h"
#include "tracking/CorrelationScorer.h"
#include "tracking/NCCTracker.h"
#include "tracking/TrackingDetail.h"

namespace qm {
namespace {

using math::Vector2;
using namespace tracking_detail;

// The template's outline laid at the location: its corners (a polygon's vertices) as offsets
// from the template centre, truncated as the sampler truncates each pixel's, through the
// deformation matrix, in the current image's pixels. The whole outline counts, not only the
// pixels the reference had: a template the reference cut at its own edge is no whole one.
std::vector<Vector2> OutlineAt(const Image& current, const CSearchParam& params,
                               const Vector2& location)
{
    std::vector<Vector2> offsets;
    const Vector2& centre = params.templateShape.centre;
    if (params.polygonFlag) {
        for (const Vector2& vertex : params.polygonTemplate.vertices) {
            offsets.push_back(vertex - centre);
        }
    } else {
        const Vector2& a = params.templateShape.axis1;
        const Vector2& b = params.templateShape.axis2;
        offsets = {a + b, a - b, b - a, -a - b};
    }
    double m00 = 0;
    double m10 = 0;
    double m01 = 0;
    double m11 = 0;
    params.GetMatrix(m00, m10, m01, m11);
    std::vector<Vector2> outline;
    for (const Vector2& offset : offsets) {
        const double dx = std::trunc(offset.x);
        const double dy = std::trunc(offset.y);
        outline.push_back({ToPixelX(current, location.x + m00 * dx + m01 * dy),
                           ToPixelY(current, location.y + m10 * dx + m11 * dy)});
    }
    return outline;
}

// The sampler reads no pixel of row or column 0, and none of its samples starts beyond
// size - 2: a template that reaches row or column 1 or size - 2 lies against the picture's
// edge, where the edge may have stopped it.
bool InsidePicture(const std::vector<Vector2>& outline, const Image& current)
{
    if (outline.empty()) {
        return false;
    }
    const double width = current.GetWidth();
    const double height = current.GetHeight();
    for (const Vector2& corner : outline) {
        // Compared as doubles, so that a corner far outside (or NaN) is simply outside.
        if (!(std::floor(corner.x) >= 2.0 && std::ceil(corner.x) <= width - 3.0 &&
              std::floor(corner.y) >= 2.0 && std::ceil(corner.y) <= height - 3.0)) {
            return false;
        }
    }
    return true;
}

void SampleTemplatePixels(const Image& reference, const CSearchParam& params,
                          std::vector<CfPixel>& pixels, int32_t& mean)
{
    const int32_t step = std::max(params.templateStep, 1);
    if (params.polygonFlag) {
        params.polygonTemplate.SamplePixels(reference, pixels, mean, step);
    } else {
        params.templateShape.SamplePixels(reference, pixels, mean, step);
    }
}

// The template's patch scaled about its centre (a polygon by its box), as a parallelogram.
CTemplate Patch(const CSearchParam& params, double scale)
{
    CTemplate patch = params.templateShape;
    if (params.polygonFlag) {
        int32_t xmin = 0;
        int32_t xmax = 0;
        int32_t ymin = 0;
        int32_t ymax = 0;
        params.polygonTemplate.GetExtent(xmin, xmax, ymin, ymax);
        patch.axis1 = {(xmax - xmin) / 2.0, 0.0};
        patch.axis2 = {0.0, (ymax - ymin) / 2.0};
    }
    patch.axis1 = patch.axis1 * scale;
    patch.axis2 = patch.axis2 * scale;
    return patch;
}

// How far from the peak another location counts as elsewhere: the template's smaller
// half-width (physical units), at least one unit.
double ExclusionRadius(const CSearchParam& params)
{
    const CTemplate own = Patch(params, 1.0);
    return std::max(std::min(own.axis1.Length(), own.axis2.Length()), 1.0);
}

// Whether the found point lies within the at-rest limit of the point in the reference, in
// pixels.
bool AtRest(const Image& reference, const Image& current, const Point& p, const Point& result)
{
    const double dx = ToPixelX(current, result.x) - ToPixelX(reference, p.x);
    const double dy = ToPixelY(current, result.y) - ToPixelY(reference, p.y);
    return std::hypot(dx, dy) <= FeatureMatchRule::kAtRestPixels;
}

// The location the search scored best: its result less the tracked point's offset.
Vector2 BestLocation(const Image& reference, const Image& current, const CSearchParam& params,
                     const Point& p, const Point& result)
{
    return Vector2(result.x, result.y) - SearchResultOffset(reference, current, params, p);
}

}  // namespace

TrackedReading CheckFoundPoint(const Image& reference, const Image& current,
                               const CSearchParam& params, const CTemplate& area,
                               const Vector2& motion, const Point& p, const Point& result)
{
    if (!(result.value > -1.0)) {
        return TrackedReading::NoTexture;
    }
    const Vector2 best = BestLocation(reference, current, params, p, result);
    if (!InsidePicture(OutlineAt(current, params, best), current)) {
        return TrackedReading::AtPictureEdge;
    }
    // Along the motion the search lists whole units out to its half-axis: a best within one
    // unit of that limit had no further location to beat it. Scored one unit beyond, a true
    // peak at the limit falls off; a feature that moved past the limit still climbs.
    const double reach = motion.Length();
    if (!(reach > 0.0)) {
        return TrackedReading::Measured;
    }
    const Vector2 unit = motion / reach;
    const double along = (best.x - area.centre.x) * unit.x + (best.y - area.centre.y) * unit.y;
    if (std::abs(along) <= reach - 1.0) {
        return TrackedReading::Measured;
    }
    std::vector<CfPixel> templatePixels;
    int32_t templateMean = 0;
    SampleTemplatePixels(reference, params, templatePixels, templateMean);
    const Vector2& centre = params.templateShape.centre;
    std::vector<CfPixel> samples;
    const Vector2 beyond = best + unit * (along > 0.0 ? 1.0 : -1.0);
    const double here = CNCCTracker::Correlate(current, templatePixels, templateMean, centre,
                                               params.deformationMatrix, best.x, best.y, samples);
    const double further =
        CNCCTracker::Correlate(current, templatePixels, templateMean, centre,
                               params.deformationMatrix, beyond.x, beyond.y, samples);
    return further > here ? TrackedReading::PastSearchLimit : TrackedReading::Measured;
}

namespace {

// The best score of the area's locations at step 1 at least radius from the point, -2 when
// none scored.
double BestElsewhere(const Image& current, const std::vector<CfPixel>& templatePixels,
                     int32_t templateMean, const CSearchParam& params, const CTemplate& area,
                     const Vector2& point, double radius)
{
    std::vector<CnPixelLoc> locations;
    area.ListLocations(current, locations, 1, false);
    std::vector<double> scores(locations.size());
    CorrelationScorer scorer(current, templatePixels, templateMean, params.templateShape.centre,
                             params.deformationMatrix);
    scorer.ScoreLocations(locations.data(), locations.size(), scores.data());
    double elsewhere = -2.0;
    for (size_t i = 0; i < locations.size(); ++i) {
        const double dx = locations[i].x - point.x;
        const double dy = locations[i].y - point.y;
        if (scores[i] >= -1.0 && std::hypot(dx, dy) >= radius) {
            elsewhere = std::max(elsewhere, scores[i]);
        }
    }
    return elsewhere;
}

// The area with each half-axis longer by the radius: from any point inside the area, its
// locations reach at least the radius away.
CTemplate Widened(const CTemplate& area, double radius)
{
    CTemplate wide = area;
    for (Vector2* axis : {&wide.axis1, &wide.axis2}) {
        const double length = axis->Length();
        *axis = length > 0.0 ? *axis * ((length + radius) / length) : *axis;
    }
    if (!(wide.axis1.Length() > 0.0)) {
        wide.axis1 = {radius, 0.0};
    }
    if (!(wide.axis2.Length() > 0.0)) {
        wide.axis2 = {0.0, radius};
    }
    return wide;
}

// The neighbourhood a reading is weighed by: three times the template's size.
constexpr double kNeighbourhoodScale = 3.0;

}  // namespace

double PeakMargin(const Image& reference, const Image& current, const CSearchParam& params,
                  const CTemplate& area, const Point& p, const Point& result)
{
    std::vector<CfPixel> templatePixels;
    int32_t templateMean = 0;
    SampleTemplatePixels(reference, params, templatePixels, templateMean);
    const Vector2 best = BestLocation(reference, current, params, p, result);
    const double radius = ExclusionRadius(params);
    double elsewhere =
        BestElsewhere(current, templatePixels, templateMean, params, area, best, radius);
    if (!(elsewhere >= -1.0)) {
        elsewhere = BestElsewhere(current, templatePixels, templateMean, params,
                                  Widened(area, radius), best, radius);
    }
    // Nothing scored even there (a flat picture around the point): nothing shows it stands out.
    return elsewhere >= -1.0 ? result.value - elsewhere : 0.0;
}

double MatchNeighbourhood(const Image& reference, const Image& current, const CSearchParam& params,
                          const Point& p, const Point& result)
{
    const CTemplate patch = Patch(params, kNeighbourhoodScale);
    std::vector<CfPixel> pixels;
    int32_t mean = 0;
    patch.SamplePixels(reference, pixels, mean, 1);
    const Vector2 best = BestLocation(reference, current, params, p, result);
    return CNCCTracker::Correlate(current, pixels, mean, patch.centre, params.deformationMatrix,
                                  best.x, best.y);
}

double RepeatNeighbourhood(const Image& reference, const Image& current, const Image& next,
                           const CSearchParam& params, const Point& p, const Point& result)
{
    CTemplate patch = Patch(params, kNeighbourhoodScale);
    patch.centre = BestLocation(reference, current, params, p, result);
    std::vector<CfPixel> pixels;
    int32_t mean = 0;
    patch.SamplePixels(current, pixels, mean, 1);
    return CNCCTracker::Correlate(next, pixels, mean, patch.centre, math::matrixT::Identity(2),
                                  patch.centre.x, patch.centre.y);
}

TrackedReading CheckFirstReading(const Image& reference, const Image& first, const Image& second,
                                 const CSearchParam& params, const CTemplate& area,
                                 const Vector2& motion, const Point& p, const Point& result,
                                 double* repeat)
{
    const TrackedReading where = CheckFoundPoint(reference, first, params, area, motion, p, result);
    if (where != TrackedReading::Measured) {
        return where;
    }
    const double again = RepeatNeighbourhood(reference, first, second, params, p, result);
    if (repeat != nullptr) {
        *repeat = again;
    }
    return FeatureMatchRule::FirstAtRest(result.value, AtRest(reference, first, p, result),
                                         MatchNeighbourhood(reference, first, params, p, result),
                                         again)
               ? TrackedReading::Measured
               : TrackedReading::NoMatch;
}

TrackedReading CheckFeatureMatch(const Image& reference, const Image& current,
                                 const CSearchParam& params, const CTemplate& area,
                                 const Point& p, const Point& result, double firstValue,
                                 double firstRepeat)
{
    using Rule = FeatureMatchRule;
    if (Rule::Steady(result.value, firstValue)) {
        return TrackedReading::Measured;
    }
    const bool atRest = !(firstValue > -1.0) && AtRest(reference, current, p, result);
    const double margin = PeakMargin(reference, current, params, area, p, result);
    if (Rule::Accepts(result.value, margin, firstValue, atRest)) {
        return TrackedReading::Measured;
    }
    const bool kept =
        firstRepeat > 0.0 && firstValue > -1.0 && result.value >= Rule::kKeptShare * firstValue &&
        Rule::NeighbourhoodKept(MatchNeighbourhood(reference, current, params, p, result),
                                firstRepeat);
    return kept && Rule::Accepts(result.value, margin, firstValue, atRest, true)
               ? TrackedReading::Measured
               : TrackedReading::NoMatch;
}

TrackedReading CheckTrackedReading(const Image& reference, const Image& current,
                                   const CSearchParam& params, const CTemplate& area,
                                   const Vector2& motion, const Point& p, const Point& result,
                                   double firstValue, double firstRepeat)
{
    const TrackedReading where =
        CheckFoundPoint(reference, current, params, area, motion, p, result);
    if (where != TrackedReading::Measured) {
        return where;
    }
    return CheckFeatureMatch(reference, current, params, area, p, result, firstValue, firstRepeat);
}

}  // namespace qm
