// The liquid-bridge shape calculation of the tracing editor. The traced outline is taken as the
// silhouette of a liquid bridge between two horizontal plates: a vertical through the middle
// meets the plates at y1 and y2, a line on each side (xL, xR) bounds the outline parts that
// are fitted with circles, and from those come the radii, contact angles, volumes and surface
// tensions of both sides.
//
// Pure functions on the resampled outline (image pixels) and a layer; no window. Results are
// in um (radii), degrees, 10^6 um^3 (volumes) and mN/m (tensions); the scale is pixels per um
// and the force uN.
#pragma once

#include <span>
#include <vector>

#include "platform/math/Vector2.h"

namespace qm {

class CLayerData;

// The editor's placement and fit, image pixels. All 0 in a new editor; kept between
// calculations, so a plate crossing that is not found keeps its earlier value and the nudges
// act on the last placement.
struct TracingGeometry {
    double xL = 0.0;    // left line x
    double xR = 0.0;    // right line x
    double xmin = 0.0;  // outline's smallest x
    double xmax = 0.0;  // outline's largest x
    double y1 = 0.0;    // first plate crossing
    double y2 = 0.0;    // second plate crossing
    double xmid = 0.0;
    double ymid = 0.0;
    double cL = 0.0;  // left and right contact cosines
    double cR = 0.0;
    double RL = 0.0;  // left and right fitted radii
    double RR = 0.0;
    double centreXL = 0.0;  // fitted centres' x
    double centreXR = 0.0;
};

// Left, average and right of one quantity, single precision as the editor shows them.
struct SideValues {
    float left = 0.0F;
    float average = 0.0F;
    float right = 0.0F;
};

struct ShapeResults {
    SideValues r1;       // um: half width at the middle
    SideValues r2;       // um: fitted radius
    SideValues r3;       // um: middle to the side's line
    SideValues angle;    // degrees: contact angle
    SideValues volume;   // 10^6 um^3
    SideValues tension;  // mN/m
    double plateSeparationUm = 0.0;
    // Sides whose surface-tension formula has no meaning here (TensionHasMeaning): their
    // tension, and the average with them, is NaN, not a number to show or export.
    bool leftTensionUndefined = false;
    bool rightTensionUndefined = false;
};

// Steps of placing the lines: extent, middle, the two plate crossings of the vertical through
// the middle, and the side lines at 15 % and 85 % of the width, or where lines 2 and 3 of a
// stored calculation (at least four lines and two circles) put them. False, nothing changed,
// for an empty outline.
bool PlaceLines(std::span<const math::Vector2> outline, const CLayerData& layer,
                TracingGeometry& geometry);

// Replaces the layer's lines and circles with the construction of the current placement
// (lines 0-7, circles 0-1) and sets the fitted radii, centres and contact cosines.
void ComputeShapeGeometry(std::span<const math::Vector2> outline, TracingGeometry& geometry,
                          CLayerData& layer);

// The results of a geometry at a scale (pixels per um) and force (uN). tracingGridPx: the
// spacing, in image pixels, of the grid the outline's points were placed on (1, the image's
// pixels; more where the view showed the image smaller); half of it is the rounding of the
// outline's lengths (TensionHasMeaning).
ShapeResults ComputeResults(const TracingGeometry& geometry, float scalePixelsPerUm,
                            double forceUn, double tracingGridPx = 1.0);

// One side's volume (10^6 um^3) from its R1, R2, R3 (um) and the plate separation h (um): the
// circular segment cut off by the chord of length h turned about the axis, plus the cylinder
// of radius R3 and height h. A half disc when h / 2 exceeds R2.
double SideVolume(double r1, double r2, double r3, double h);

// One side's surface tension (mN/m) from its radii (um), contact angle (degrees) and the
// force (uN).
double SideTension(double r1, double r2, double r3, double angleDeg, double forceUn);
// The tension formula's denominator (um): (1 / R2 + 1 / R1) pi R3^2 - sin(A) 2 pi R3.
double TensionDenominator(double r1, double r2, double r3, double angleDeg);
// False when the denominator is within rounding of 0, as it is for a round outline (a circle
// makes it exactly 0): no larger than the change that moving each length by roundingUm (half
// a pixel of the grid the outline was traced on, its precision) and the contact's sine by
// what that does to it can make. Then the formula divides by a difference of rounding errors.
// True for a denominator that is not finite (a side without a fit), which stays as it comes
// out.
bool TensionHasMeaning(double r1, double r2, double r3, double angleDeg, double roundingUm);

// The layer's seven shape values from unrounded results.
void StoreShapeValues(const ShapeResults& results, CLayerData& layer);

// As shown: radii, angles and volumes to 0.1, tensions to 0.001 (floor(x * 10 + 0.5) / 10).
ShapeResults RoundedForDisplay(const ShapeResults& results);

// The editor's calculation state: the resampled outline and the geometry of one editor.
class ShapeCalculation {
public:
    // UnusableScale: the scale is not a finite number above 0 (IsUsableScale); nothing is
    // computed or stored.
    enum class Status { Done, TooFewPoints, NoOutline, NotCalculated, UnusableScale };

    // Calculate: with at least two layer points, resamples the curve, places the lines,
    // computes the shape and stores the shape values in the layer.
    Status Calculate(CLayerData& layer, float scalePixelsPerUm, double forceUn);
    // The grid the outline was traced on, image pixels (ComputeResults); 1 until set.
    void SetTracingGridPx(double px) { m_tracingGridPx = px; }
    // Moves the left or right line by image pixels and recomputes without placing the lines
    // again; nothing before the first calculation.
    Status NudgeLeft(double pixels, CLayerData& layer, float scalePixelsPerUm, double forceUn);
    Status NudgeRight(double pixels, CLayerData& layer, float scalePixelsPerUm, double forceUn);

    bool HasOutline() const { return !m_outline.empty(); }
    const std::vector<math::Vector2>& Outline() const { return m_outline; }
    const TracingGeometry& Geometry() const { return m_geometry; }
    const ShapeResults& Results() const { return m_results; }

private:
    Status Recompute(CLayerData& layer, float scalePixelsPerUm, double forceUn);

    std::vector<math::Vector2> m_outline;  // empty until the first calculation
    TracingGeometry m_geometry;
    ShapeResults m_results;
    double m_tracingGridPx = 1.0;
};

}  // namespace qm
