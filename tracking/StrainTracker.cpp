/*
 * Follows pairs of image points from a reference picture to a current one and condenses them, per
 * group, into mean positions and a mean gauge length. A frame starts from a copy of the groups,
 * sends each point through the NCC search or the template matcher, checks the result, and replaces
 * the shared groups if the whole frame was measured. ResetReferences turns the current points into
 * new references, and the ratio of current to reference gauge gives the stretch that scaled
 * matching feeds back into the next search. The mutex covers the groups, while the search
 * parameters and matcher settings are used without it, so tracking calls must stay on one thread.
 */
#include "tracking/StrainTracker.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "imaging/Image.h"
#include "platform/Numbers.h"
#include "platform/math/Rounding.h"
#include "tracking/TrackingDetail.h"

namespace qm {
namespace {

using namespace tracking_detail;

double Along(const TrackingGroup& group, const CfPixelF& p)
{
    return group.IsXGroup() ? p.x : p.y;
}

// |High - Low| along the axis, the difference in single precision.
float GaugeOf(const TrackingGroup& group, const CfPixelF& low, const CfPixelF& high)
{
    return group.IsXGroup() ? std::abs(high.x - low.x) : std::abs(high.y - low.y);
}

}  // namespace

// The whole set is replaced under one lock, so a reader sees either the old groups or the new
// ones, not a mixture.
void StrainTracker::SetGroups(std::vector<TrackingGroup> groups)
{
    std::lock_guard lock(m_mutex);
    m_groups = std::move(groups);
}

// Returns a copy, which lets callers such as TrackAll work for long without holding the mutex.
std::vector<TrackingGroup> StrainTracker::GetGroups() const
{
    std::lock_guard lock(m_mutex);
    return m_groups;
}

size_t StrainTracker::GroupCount() const
{
    std::lock_guard lock(m_mutex);
    return m_groups.size();
}

// Since the final SetGroups replaces the whole set, a ResetReferences or SetGroups made between
// the copy and that call would be lost; they must not overlap with this method.
int32_t StrainTracker::TrackAll()
{
    // Tracked on a copy, published at the end: a row written meanwhile shows the last frame,
    // and a frame with a point the camera did not measure leaves the groups as they were.
    std::vector<TrackingGroup> groups = GetGroups();
    int32_t clipped = 0;
    bool measured = true;
    // With a zero offset each search is centred on the point's last current position.
    const CfPixelF noOffset{0.0f, 0.0f, -1.0};
    const bool haveImages = referenceImage != nullptr && currentImage != nullptr;
    for (TrackingGroup& group : groups) {
        for (PointPair& pair : group.pairs) {
            // The points stay put here, but the means and the gauge below are still computed from
            // them and the call returns 1.
            if (!haveImages) {
                continue;
            }
            const Image& reference = *referenceImage;
            const Image& current = *currentImage;
            if (!useTemplateMatcher) {
                // The call stands left of the && so that it runs even after an earlier point
                // failed; swapping the operands would skip the remaining points. The current point
                // is both start and result, which works because the start is passed by value.
                measured = TrackPointNcc(pair.lowReference, pair.lowCurrent, noOffset, reference,
                                         current, pair.lowCurrent) &&
                           measured;
                measured = TrackPointNcc(pair.highReference, pair.highCurrent, noOffset,
                                         reference, current, pair.highCurrent) &&
                           measured;
            } else {
                double stretchX = 1.0;
                double stretchY = 1.0;
                if (scaledMatching) {
                    // Reads the working copy: groups earlier in the loop already carry this
                    // frame's gauge, while this group and later ones still carry the last frame's.
                    ComputeStretch(groups, stretchX, stretchY);
                }
                for (const auto& [referencePoint, currentPoint] :
                     {std::pair{&pair.lowReference, &pair.lowCurrent},
                      std::pair{&pair.highReference, &pair.highCurrent}}) {
                    double margin = -2.0;
                    const int32_t sides = scaledMatching
                                   ? TrackPointMatchScaled(*referencePoint, *currentPoint,
                                                           noOffset, reference, current,
                                                           *currentPoint, stretchX, stretchY,
                                                           &margin)
                                   : TrackPointMatch(*referencePoint, *currentPoint, noOffset,
                                                     reference, current, *currentPoint,
                                                     &margin);
                    // A clipped region is the image limit's; a whole one must hold the point.
                    clipped += sides;
                    if (sides == 0) {
                        measured = AcceptMatch(*referencePoint, *currentPoint, margin) && measured;
                    }
                }
            }
            // A point's first reading against its reference is what its later ones are weighed
            // against.
            for (const auto& [referencePoint, currentPoint] :
                 {std::pair{&pair.lowReference, &pair.lowCurrent},
                  std::pair{&pair.highReference, &pair.highCurrent}}) {
                // ResetReferences writes -1, so the first score, say 0.93, is stored and later
                // frames leave it alone. The negated test also treats NaN as no reading yet. The
                // score goes into the copy, so a rejected frame does not keep it.
                if (!(referencePoint->value > -1.0)) {
                    referencePoint->value = currentPoint->value;
                }
            }
        }
        // A group without pairs has no means to take: it keeps its values.
        if (group.pairs.empty()) {
            continue;
        }
        double low = 0.0;
        double high = 0.0;
        double gauge = 0.0;
        for (const PointPair& pair : group.pairs) {
            low += Along(group, pair.lowCurrent);
            high += Along(group, pair.highCurrent);
            // Absolute lengths are averaged per pair, which differs from |meanHigh - meanLow| when
            // pairs run in opposite directions: 10 to 110 and 120 to 20 give a gauge of 100,
            // though both means are 65.
            gauge += GaugeOf(group, pair.lowCurrent, pair.highCurrent);
        }
        const auto count = static_cast<double>(group.pairs.size());
        group.meanLow = low / count;
        group.meanHigh = high / count;
        group.currentGauge = gauge / count;
    }
    // Cleared for a rejected frame too.
    firstFrame = false;
    if (clipped > 0) {
        imageLimitReached = true;
    }
    // One bad or clipped point discards the copy for all groups, so the next frame starts again
    // from the last published positions.
    if (!measured || clipped > 0) {
        return 0;
    }
    SetGroups(std::move(groups));
    return 1;
}

int32_t StrainTracker::ResetReferences()
{
    std::lock_guard lock(m_mutex);
    auto rounded = [](float v) { return std::round(v); };  // single precision, halves away
    for (TrackingGroup& group : m_groups) {
        for (PointPair& pair : group.pairs) {
            // The current point keeps its fraction; only the reference is rounded.
            pair.lowReference = {rounded(pair.lowCurrent.x), rounded(pair.lowCurrent.y), -1.0};
            pair.highReference = {rounded(pair.highCurrent.x), rounded(pair.highCurrent.y),
                                  -1.0};
        }
        if (group.pairs.empty()) {
            continue;  // no pairs, no gauge: the old one stays
        }
        double gauge = 0.0;
        for (const PointPair& pair : group.pairs) {
            // Measured between the rounded references, so the stretch just after a reset need not
            // be exactly 1: points at 100.4 and 200.6 give a reference gauge of 201 - 100 = 101
            // against a current one of 100.2, a ratio of about 0.992.
            gauge += GaugeOf(group, pair.lowReference, pair.highReference);
        }
        group.referenceGauge = gauge / static_cast<double>(group.pairs.size());
    }
    return static_cast<int32_t>(m_groups.size());
}

// Converts pixels to image coordinates, searches, checks the find and converts back. It overwrites
// the centres in the shared searchParams, so two calls must not run at once.
bool StrainTracker::TrackPointNcc(CfPixelF referencePoint, CfPixelF currentPoint, CfPixelF offset,
                                  const Image& reference, const Image& current, CfPixelF& result)
{
    // The template centre is converted with the reference image, the search centre and the result
    // with the current one, because each point belongs to that picture.
    const math::Vector2 at(FromPixelX(reference, referencePoint.x),
                           FromPixelY(reference, referencePoint.y));
    searchParams.templateShape.centre = at;
    searchParams.searchArea.centre = {
        FromPixelX(current, static_cast<double>(currentPoint.x) + offset.x),
        FromPixelY(current, static_cast<double>(currentPoint.y) + offset.y)};
    Point p;
    p.x = at.x;
    p.y = at.y;
    p.pointNumber = 1;
    Point found;
    // The multi-pass search leaves its centre on its result: the area asked for is kept.
    const CTemplate area = searchParams.searchArea;
    // coarseToFine takes precedence over parallel; the plain search runs when both are off.
    if (coarseToFine) {
        tracker.TrackCoarseToFine(reference, current, searchParams, p, found, false, 0.8, 5,
                                  threadCount);
    } else if (parallel) {
        tracker.SearchParallel(reference, current, searchParams, p, found, threadCount, false);
    } else {
        tracker.Search(reference, current, searchParams, p, found, false, 0.8, false);
    }
    // A point the camera did not measure ends the run: pinned at the picture's edge it is
    // the image limit; with no texture, past the search area (a point moves both ways on a
    // stretched specimen) or no match of the point's speckle, a tracking failure.
    TrackedReading reading =
        CheckFoundPoint(reference, current, searchParams, area, area.axis1, p, found);
    // Each further check runs only while the reading is still Measured, so the first failure
    // decides which flag is set.
    if (reading == TrackedReading::Measured) {
        reading = CheckFoundPoint(reference, current, searchParams, area, area.axis2, p, found);
    }
    if (reading == TrackedReading::Measured) {
        reading = CheckFeatureMatch(reference, current, searchParams, area, p, found,
                                    referencePoint.value);
    }
    if (reading == TrackedReading::AtPictureEdge) {
        imageLimitReached = true;
    } else if (reading != TrackedReading::Measured) {
        trackingFailure = true;
    }
    // Written for a rejected point as well, so a caller must look at the return value before using
    // the result.
    result.x = static_cast<float>(ToPixelX(current, found.x));
    result.y = static_cast<float>(ToPixelY(current, found.y));
    result.value = static_cast<float>(found.value);
    return reading == TrackedReading::Measured;
}

// Works in pixels throughout. TrackAll adds up the returned number and takes 0 to mean an
// unclipped region.
int32_t StrainTracker::TrackPointMatch(CfPixelF referencePoint, CfPixelF currentPoint,
                                       CfPixelF offset, const Image& reference,
                                       const Image& current, CfPixelF& result, double* margin)
{
    CfPixelF predicted = currentPoint;
    predicted.x += offset.x;
    predicted.y += offset.y;
    return matcher.Track(reference, current, matcherSizes, referencePoint, predicted, result,
                         margin);
}

// Same prediction as TrackPointMatch, with the stretch factors of both axes passed on to the
// matcher.
int32_t StrainTracker::TrackPointMatchScaled(CfPixelF referencePoint, CfPixelF currentPoint,
                                             CfPixelF offset, const Image& reference,
                                             const Image& current, CfPixelF& result,
                                             double stretchX, double stretchY, double* margin)
{
    CfPixelF predicted = currentPoint;
    predicted.x += offset.x;
    predicted.y += offset.y;
    return matcher.TrackScaled(reference, current, matcherSizes, referencePoint, predicted, result,
                               stretchX, stretchY, margin);
}

bool StrainTracker::AcceptMatch(const CfPixelF& referencePoint, const CfPixelF& result,
                                double margin)
{
    // Straight-line distance from the reference in pixels, with the limit itself still counting as
    // at rest.
    const bool atRest = std::hypot(result.x - referencePoint.x, result.y - referencePoint.y) <=
                        FeatureMatchRule::kAtRestPixels;
    if (FeatureMatchRule::Accepts(result.value, margin, referencePoint.value, atRest)) {
        return true;
    }
    trackingFailure = true;
    return false;
}

// Each axis gets current gauge / reference gauge: 210 against 200 gives 10 * 100 / 200 / 100 + 1 =
// 1.05. When several groups share an axis, the last one decides.
void StrainTracker::ComputeStretch(const std::vector<TrackingGroup>& groups, double& stretchX,
                                   double& stretchY)
{
    stretchX = 1.0;
    stretchY = 1.0;
    bool haveX = false;
    bool haveY = false;
    for (const TrackingGroup& group : groups) {
        // A reference gauge of 0 (no reset yet) has no ratio: it counts as unstretched.
        const double ratio = group.referenceGauge > 0.0
                                 ? (group.currentGauge - group.referenceGauge) * 100.0 /
                                           group.referenceGauge / 100.0 +
                                       1.0
                                 : 1.0;
        if (group.IsXGroup()) {
            stretchX = ratio;
            haveX = true;
        } else {
            stretchY = ratio;
            haveY = true;
        }
    }
    // With one axis measured, the other is given 0.4 of its strain with the opposite sign: a
    // stretch of 1.05 yields 1 - 0.05 * 0.4 = 0.98. With both axes or neither, nothing is derived.
    if (haveX && !haveY) {
        stretchY = 1.0 - (stretchX - 1.0) * 0.4;
    } else if (haveY && !haveX) {
        stretchX = 1.0 - (stretchY - 1.0) * 0.4;
    }
}

void StrainTracker::ComputeStretch(double& stretchX, double& stretchY) const
{
    // Computes on a copy, so the lock is released before the arithmetic starts.
    ComputeStretch(GetGroups(), stretchX, stretchY);
}

// When several groups share an axis, the last one supplies its bounds.
int32_t StrainTracker::GetBounds(int32_t& xLow, int32_t& xHigh, int32_t& yLow, int32_t& yHigh) const
{
    std::lock_guard lock(m_mutex);
    for (const TrackingGroup& group : m_groups) {
        if (group.IsXGroup()) {
            xLow = Nint(group.meanLow);
            xHigh = Nint(group.meanHigh);
        } else {
            yLow = Nint(group.meanLow);
            yHigh = Nint(group.meanHigh);
        }
    }
    return static_cast<int32_t>(m_groups.size());
}

// Six columns per pair, named by group and pair index: group 0, pair 1 starts with 0_1_LowX. The
// order must match WriteCsvRow, and the columns fit later rows only while the groups and their
// pair counts stay the same.
int32_t StrainTracker::WriteCsvHeader(std::ostream& out) const
{
    std::string line = "Time (mS)";
    {
        std::lock_guard lock(m_mutex);
        for (size_t g = 0; g < m_groups.size(); ++g) {
            for (size_t p = 0; p < m_groups[g].pairs.size(); ++p) {
                const std::string id = std::to_string(g) + "_" + std::to_string(p) + "_";
                line += "," + id + "LowX," + id + "LowY," + id + "LowV," + id + "HighX," + id +
                        "HighY," + id + "HighVal";
            }
        }
    }
    // Written after the lock is released, so a slow stream does not hold up tracking.
    out << line << "\n";
    out.flush();
    return 1;
}

int32_t StrainTracker::WriteCsvRow(int32_t timeMs, std::ostream& out) const
{
    std::string line = std::to_string(timeMs);
    {
        std::lock_guard lock(m_mutex);
        for (const TrackingGroup& group : m_groups) {
            for (const PointPair& pair : group.pairs) {
                // Low before high, each as x, y, value, as in the header.
                for (const CfPixelF* point : {&pair.lowCurrent, &pair.highCurrent}) {
                    line += "," + FormatDefault(point->x) + "," + FormatDefault(point->y) + "," +
                            FormatDefault(point->value);
                }
            }
        }
    }
    out << line << "\n";
    out.flush();
    return 1;
}

}  // namespace qm
