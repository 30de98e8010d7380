// Follows a known two-bar feature inside the operator's rectangle from frame to frame: the
// horizontal centre of its left bar, its vertical centre, and an angle read from the bright
// mark between the bars nearest the centre, unwrapped over a 30-degree period.
//
// The nominal feature is 5590 x 11800 units: two bars 1200 wide, 3000 apart, half height 5900.
// The rectangle fixes the scale from nominal units to pixels.
//
// Owned by the biaxial engine and used from one thread. The owner sets the rectangle and the
// image, stores what the measurements return (they store nothing) and keeps the image alive
// while measuring. A measurement that lacks the data it needs (feature at the border or lost)
// returns the value the locator already holds, so the owner keeps its last position.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/Image.h"

namespace qm {

class ProfileLocator {
public:
    // From the rectangle: scale, feature width, gap, half height, bar width, then centre y and
    // bar x; the profile step becomes 4 when bar width / step < 10.
    void SetupFromRect();
    // Bar x in pixels, or -1 without an image. Uses the profile buffer as its working profile.
    double MeasureOffset();
    // Centre y in pixels, or -1 without an image.
    double MeasurePosition() const;
    // The mark's angle in degrees, or -1 without an image.
    double MeasureAngle() const;
    // Unwraps steps beyond 15 degrees by 30; returns the accumulated angle.
    double AccumulateAngle(double angle);
    // (bar x - reference offset) / scale in nominal units, stored; 0 while the scale is 0.
    double ComputeDisplacement();
    // The feature's rectangle around bar x and centre y, in pixels.
    void GetRect(int32_t& outLeft, int32_t& outTop, int32_t& outRight, int32_t& outBottom) const;

    // The operator's rectangle in pixels, set before SetupFromRect.
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    const Image* image = nullptr;  // the frame to measure; not owned
    double centreY = 0.0;          // pixels
    double barX = 0.0;             // pixels: centre of the left bar
    double previousAngle = 0.0;    // degrees: last angle fed to AccumulateAngle
    double accumulatedAngle = 0.0;
    double referenceOffset = 0.0;   // bar x when tracking was set up
    double displacement = 0.0;      // nominal units
    int32_t barWidth = 10;          // pixels
    int32_t gap = 100;              // pixels between the bars
    double halfHeight = 2.0;        // pixels
    double scale = 0.0;             // pixels per nominal unit
    double featureWidth = 0.0;      // pixels
    int32_t profileStep = 8;        // step of the coarse profiles, along and across
    std::vector<uint32_t> profile;  // working profile of MeasureOffset
};

}  // namespace qm
