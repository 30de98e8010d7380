// The strain tracker's point pairs and their groups, as plain data. The biaxial engine owns
// them (through its strain tracker); the live video overlay draws them in point-pair mode.
#pragma once

#include <cstdint>
#include <vector>

#include "tracking/TrackingTypes.h"

namespace qm {

// One gauge pair, all four points in pixel coordinates; each point's value is its last
// correlation score.
struct PointPair {
    CfPixelF lowReference;
    CfPixelF lowCurrent;
    CfPixelF highReference;
    CfPixelF highCurrent;
};

// The pairs that measure one strain axis. Coordinates of the means are pixels along the
// group's axis (x for axis 0, y otherwise).
struct TrackingGroup {
    std::vector<PointPair> pairs;
    int32_t axis = 0;        // 0 the x axis, any other value the y axis
    uint8_t axisNumber = 0;  // the engine's index of the strain axis the group measures
    double referenceGaugeLength = 0.0;
    double currentGaugeLength = 0.0;
    double meanLow = 0.0;
    double meanHigh = 0.0;
};

using TrackingGroups = std::vector<TrackingGroup>;

}  // namespace qm
