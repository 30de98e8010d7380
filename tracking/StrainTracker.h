// The point-pair tracking set: pairs of image points grouped by axis, followed from a
// reference image to a current image by the NCC tracker or the template matcher; per group
// the mean positions and the mean gauge length from which the stretch of the specimen is
// computed; the rows of the tracking-points table.
//
// Thread rules: TrackAll and ResetReferences run on the engine's tracking worker. The groups
// are guarded by a mutex held only to copy them in and out, so rows, bounds and stretches may
// be read from another thread (the timer writing rows) while a frame is tracked. The flags
// are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <vector>

#include "tracking/NCCTracker.h"
#include "tracking/TemplateMatcher.h"
#include "tracking/TrackingTypes.h"

namespace qm {

class Image;

// Four points in pixel coordinates. A current point's value is its last score; a reference
// point's value the score of the point's first reading against that reference (-1: none yet),
// which its later readings are weighed against (FeatureMatchRule).
struct PointPair {
    CfPixelF lowReference;
    CfPixelF lowCurrent;
    CfPixelF highReference;
    CfPixelF highCurrent;
};

struct TrackingGroup {
    std::vector<PointPair> pairs;
    int32_t axis = 0;             // 0 the x axis, any other value the y axis
    uint8_t axisNumber = 0;       // the engine's strain axis the group measures
    double referenceGauge = 0.0;  // pixels along the axis
    double currentGauge = 0.0;
    double meanLow = 0.0;
    double meanHigh = 0.0;

    bool IsXGroup() const { return axis == 0; }
};

class StrainTracker {
public:
    StrainTracker() = default;
    StrainTracker(const StrainTracker&) = delete;
    StrainTracker& operator=(const StrainTracker&) = delete;

    // Tracks every pair of every group into the current points; then per group the means and
    // the current gauge; clears the first-frame flag; sets the image limit when a matcher call
    // clipped. Without both images the points stay. 1; 0 for a frame with a point the camera
    // did not measure (a flag set): the groups stay as the last frame left them.
    int32_t TrackAll();
    // Reference points become the current points rounded to whole pixels, with no first
    // reading yet, and each group's reference gauge the mean |High - Low| along its axis (a
    // group without pairs keeps its gauge). The number of groups.
    int32_t ResetReferences();

    // A result the camera did not measure (CheckFoundPoint along both half-axes of the search
    // area, then CheckFeatureMatch against the reference point's first reading) sets the image
    // limit (the template at the picture's edge) or the tracking failure (no texture, the peak
    // past the search area, no match of the point). True for a measured point.
    bool TrackPointNcc(CfPixelF referencePoint, CfPixelF currentPoint, CfPixelF offset,
                       const Image& reference, const Image& current, CfPixelF& result);
    // The matcher's point; margin (when given) gets its peak's margin (TemplateMatcher).
    int32_t TrackPointMatch(CfPixelF referencePoint, CfPixelF currentPoint, CfPixelF offset,
                            const Image& reference, const Image& current, CfPixelF& result,
                            double* margin = nullptr);
    int32_t TrackPointMatchScaled(CfPixelF referencePoint, CfPixelF currentPoint, CfPixelF offset,
                                  const Image& reference, const Image& current, CfPixelF& result,
                                  double stretchX, double stretchY, double* margin = nullptr);
    // Whether the matcher's result with its margin is the reference point's feature
    // (FeatureMatchRule); sets the tracking failure when it is not.
    bool AcceptMatch(const CfPixelF& referencePoint, const CfPixelF& result, double margin);
    void ComputeStretch(double& stretchX, double& stretchY) const;
    // Group means rounded to whole pixels; outputs of an axis without a group stay. The number
    // of groups.
    int32_t GetBounds(int32_t& xLow, int32_t& xHigh, int32_t& yLow, int32_t& yHigh) const;
    int32_t WriteCsvHeader(std::ostream& out) const;
    int32_t WriteCsvRow(int32_t timeMs, std::ostream& out) const;

    void SetGroups(std::vector<TrackingGroup> groups);
    std::vector<TrackingGroup> GetGroups() const;
    size_t GroupCount() const;

    Image* referenceImage = nullptr;  // the engine grabs into these
    Image* currentImage = nullptr;
    std::atomic<bool> enabled{false};
    CNCCTracker tracker;
    bool coarseToFine = false;
    bool parallel = true;
    int32_t threadCount = 4;
    CSearchParam searchParams;  // the set moves only its two centres
    bool useTemplateMatcher = false;
    TemplateMatcher matcher;
    MatcherSizes matcherSizes;  // (10, 10, 20, 20)
    bool scaledMatching = false;
    std::atomic<bool> imageLimitReached{false};
    std::atomic<bool> trackingFailure{false};
    std::atomic<bool> firstFrame{true};

private:
    static void ComputeStretch(const std::vector<TrackingGroup>& groups, double& stretchX,
                               double& stretchY);

    mutable std::mutex m_mutex;
    std::vector<TrackingGroup> m_groups;  // guarded by m_mutex
};

}  // namespace qm
