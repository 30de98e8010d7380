// The liquid-bridge shape calculation, against closed forms of outlines whose shape is known.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "review/tracing/LayerData.h"
#include "review/tracing/ShapeCalculation.h"
#include "tests/review/tracing/TracedLayers.h"

namespace qm {
namespace {

using math::Vector2;

// A toroidal bridge between plates at y = cy -+ h/2: each side an arc of radius R about a
// centre `offset` from the axis, bulging outwards. Traced closed from the top plate's left
// contact: top plate, right arc, bottom plate, left arc, in pieces of about 2 pixels.
struct Bridge {
    double cx = 300;
    double cy = 300;
    double offset = 20;
    double radius = 100;
    double h = 160;

    double HalfAngle() const { return std::asin((h / 2) / radius); }
    double Contact() const { return offset + radius * std::cos(HalfAngle()); }  // from the axis
    double R1() const { return offset + radius; }

    std::vector<Vector2> Outline() const
    {
        std::vector<Vector2> points;
        const double top = cy - h / 2;
        const double bottom = cy + h / 2;
        const double contact = Contact();
        const int platePieces = static_cast<int>(std::round(2 * contact / 2.0));
        const double arcAngle = 2 * HalfAngle();
        int arcPieces = static_cast<int>(std::round(radius * arcAngle / 2.0));
        arcPieces += arcPieces % 2;  // a vertex at the arc's outermost point
        for (int i = 0; i < platePieces; ++i) {
            points.push_back({cx - contact + 2 * contact * i / platePieces, top});
        }
        for (int i = 0; i < arcPieces; ++i) {
            const double a = -HalfAngle() + arcAngle * i / arcPieces;
            points.push_back({cx + offset + radius * std::cos(a), cy + radius * std::sin(a)});
        }
        for (int i = 0; i < platePieces; ++i) {
            points.push_back({cx + contact - 2 * contact * i / platePieces, bottom});
        }
        for (int i = 0; i <= arcPieces; ++i) {
            const double a = HalfAngle() - arcAngle * i / arcPieces;
            points.push_back({cx - offset - radius * std::cos(a), cy + radius * std::sin(a)});
        }
        return points;
    }

    // The bridge's volume by direct integration of its discs, um^3: pi * the integral of
    // (offset + sqrt(R^2 - y^2))^2 over the plate gap. Each side's profile gives all of it.
    double Volume(double k) const
    {
        const double a = h / 2;
        const double root = a * std::sqrt(radius * radius - a * a) +
                            radius * radius * std::asin(a / radius);  // integral of the sqrt
        const double full = M_PI * (offset * offset * h + 2 * offset * root +
                                    (2 * a * radius * radius - 2 * a * a * a / 3));
        return full * k * k * k;
    }
    double ContactAngleDeg() const
    {
        return 90 - std::atan2(h / 2, Contact() - offset) * 180 / M_PI;
    }
};

void ExpectRelative(double actual, double expected, double tolerance, const char* what)
{
    EXPECT_NEAR(actual, expected, std::abs(expected) * tolerance) << what;
}

class BridgeAtScale : public ::testing::TestWithParam<float> {};

TEST_P(BridgeAtScale, MatchesTheClosedForms)
{
    const float scale = GetParam();
    const double k = 1.0F / scale;
    const double force = 50;
    const Bridge bridge;
    const std::vector<Vector2> outline = bridge.Outline();
    CLayerData layer;
    TracingGeometry g;
    ASSERT_TRUE(PlaceLines(outline, layer, g));

    // The placed lines.
    EXPECT_DOUBLE_EQ(g.xmin, 180);
    EXPECT_DOUBLE_EQ(g.xmax, 420);
    EXPECT_DOUBLE_EQ(g.xmid, 300);
    EXPECT_DOUBLE_EQ(g.y1, 220);  // the top plate comes first along the outline
    EXPECT_DOUBLE_EQ(g.y2, 380);
    EXPECT_DOUBLE_EQ(g.ymid, 300);
    EXPECT_NEAR(g.xL, 180 + 0.15 * 240, 1e-9);
    EXPECT_NEAR(g.xR, 180 + 0.85 * 240, 1e-9);

    // The side lines on the contacts, where the volume splits into cylinder and segment.
    g.xL = bridge.cx - bridge.Contact();
    g.xR = bridge.cx + bridge.Contact();
    ComputeShapeGeometry(outline, g, layer);
    EXPECT_NEAR(g.RL, bridge.radius, 1e-6);
    EXPECT_NEAR(g.RR, bridge.radius, 1e-6);
    EXPECT_NEAR(g.centreXR, bridge.cx + bridge.offset, 1e-6);
    EXPECT_NEAR(g.centreXL, bridge.cx - bridge.offset, 1e-6);
    ASSERT_EQ(layer.Lines().size(), 8u);
    ASSERT_EQ(layer.Circles().size(), 2u);
    EXPECT_EQ(layer.Circles()[1].cy, 300);
    EXPECT_EQ(layer.Lines()[0], (LayerLine{300, 220, 0, 160}));
    EXPECT_EQ(layer.Lines()[1], (LayerLine{180, 300, 240, 0}));
    EXPECT_EQ(layer.Lines()[3].x, g.xR);

    const ShapeResults r = ComputeResults(g, scale, force);
    const double r1 = bridge.R1() * k;
    const double r2 = bridge.radius * k;
    const double r3 = bridge.Contact() * k;
    const double angle = bridge.ContactAngleDeg();
    const double volume = bridge.Volume(k) / 1e6;
    const double tension =
        force * 1000 / ((1 / r2 + 1 / r1) * M_PI * r3 * r3 - std::sin(angle * M_PI / 180) * 2 * M_PI * r3);
    const double tolerance = 1e-5;
    for (const SideValues& v : {r.r1, r.r2, r.r3, r.angle, r.volume, r.tension}) {
        EXPECT_FLOAT_EQ(v.average, (v.left + v.right) * 0.5F);
    }
    ExpectRelative(r.r1.left, r1, tolerance, "R1 left");
    ExpectRelative(r.r1.right, r1, tolerance, "R1 right");
    ExpectRelative(r.r2.left, r2, tolerance, "R2 left");
    ExpectRelative(r.r2.right, r2, tolerance, "R2 right");
    ExpectRelative(r.r3.average, r3, tolerance, "R3");
    ExpectRelative(r.angle.left, angle, tolerance, "A left");
    ExpectRelative(r.angle.right, angle, tolerance, "A right");
    ExpectRelative(r.plateSeparationUm, bridge.h * k, tolerance, "h");
    ExpectRelative(r.volume.left, volume, tolerance, "V left");
    ExpectRelative(r.volume.right, volume, tolerance, "V right");
    ExpectRelative(r.tension.average, tension, tolerance, "T");
    EXPECT_FALSE(r.leftTensionUndefined);
    EXPECT_FALSE(r.rightTensionUndefined);

    StoreShapeValues(r, layer);
    const ShapeValues& s = layer.Shapes();
    ExpectRelative(s[4], volume * 1e6, tolerance, "stored V");
    EXPECT_EQ(s[5], r.plateSeparationUm);
    EXPECT_EQ(s[0], r.r1.average);
    EXPECT_EQ(s[6], r.tension.average);
}

INSTANTIATE_TEST_SUITE_P(Scales, BridgeAtScale, ::testing::Values(1.0F, 2.5F));

using test::TracedCircle;

TEST(ShapeCalculation, TracedCircleAtScaleOne)
{
    CLayerData layer = TracedCircle(300, 200, 100);
    ShapeCalculation calculation;
    ASSERT_EQ(calculation.Calculate(layer, 1.0F, 10), ShapeCalculation::Status::Done);
    const TracingGeometry& g = calculation.Geometry();
    const ShapeResults& r = calculation.Results();
    EXPECT_NEAR(r.r1.left, 100, 0.5);
    EXPECT_NEAR(r.r1.right, 100, 0.5);
    // Along the curve from the rightmost point downwards: the bottom crossing first.
    EXPECT_NEAR(g.y1, 300, 0.5);
    EXPECT_NEAR(g.y2, 100, 0.5);
    EXPECT_DOUBLE_EQ(g.xL, g.xmin + 0.15 * (g.xmax - g.xmin));
    EXPECT_DOUBLE_EQ(g.xR, g.xmin + 0.85 * (g.xmax - g.xmin));
    EXPECT_NEAR(g.xL, 230, 0.5);
    EXPECT_NEAR(r.r2.right, 100, 0.5);
    EXPECT_EQ(layer.Lines().size(), 8u);
    EXPECT_EQ(layer.Shapes()[0], r.r1.average);
}

// A circle makes the tension's denominator exactly 0 (R1 = R2 and sin A = R3 / R2): what the
// calculation gives there is a quotient of rounding errors, never a surface tension. Traced
// exactly or by hand (half a pixel of the tracing grid off), at both scales, on the image's
// pixels or at half size (a grid of 2 image pixels), no tension is given or stored; the other
// values are as before.
TEST(ShapeCalculation, ARoundOutlineHasNoSurfaceTension)
{
    struct Case {
        const char* name;
        int points;
        double jitterPx;  // every other point off the circle by this much, in and out
        float scale;
        double gridPx;
    };
    for (const Case& c :
         {Case{"12 points", 12, 0.0, 1.0F, 1.0}, Case{"36 points", 36, 0.0, 2.5F, 1.0},
          Case{"by hand", 40, 0.5, 1.0F, 1.0}, Case{"by hand", 40, 0.5, 2.5F, 1.0},
          Case{"by hand at half size", 24, 1.5, 1.0F, 2.0}}) {
        SCOPED_TRACE(testing::Message() << c.name << " at scale " << c.scale);
        CLayerData layer = test::TracedCircle(300, 200, 100, c.points, c.jitterPx);
        ShapeCalculation calculation;
        calculation.SetTracingGridPx(c.gridPx);
        ASSERT_EQ(calculation.Calculate(layer, c.scale, 50), ShapeCalculation::Status::Done);
        const ShapeResults& r = calculation.Results();
        EXPECT_TRUE(r.leftTensionUndefined);
        EXPECT_TRUE(r.rightTensionUndefined);
        EXPECT_TRUE(std::isnan(r.tension.left));
        EXPECT_TRUE(std::isnan(r.tension.average));
        EXPECT_TRUE(std::isnan(r.tension.right));
        EXPECT_TRUE(std::isnan(layer.Shapes()[6]));
        EXPECT_NEAR(r.r1.average, 100 / c.scale, (1 + c.jitterPx) / c.scale);
        EXPECT_NEAR(r.r2.average, 100 / c.scale, (1 + c.jitterPx) / c.scale);
        for (int i = 0; i < 6; ++i) {
            EXPECT_TRUE(std::isfinite(layer.Shapes()[static_cast<std::size_t>(i)])) << i;
        }
    }
    // Points 1.5 pixels off the circle, traced on the image's own pixels, are three times
    // the rounding off: that outline is not round within it and keeps its tension.
    CLayerData layer = test::TracedCircle(300, 200, 100, 24, 1.5);
    ShapeCalculation onImagePixels;
    ASSERT_EQ(onImagePixels.Calculate(layer, 1.0F, 50), ShapeCalculation::Status::Done);
    EXPECT_FALSE(onImagePixels.Results().leftTensionUndefined);
    EXPECT_TRUE(std::isfinite(onImagePixels.Results().tension.average));
}

// The rule on its own: a circle's inputs have no tension, a bridge's have one; a side
// without a fit (a denominator that is no number) keeps its value as it comes out.
TEST(ShapeCalculation, TensionHasMeaningOutsideTheRoundingOfItsDenominator)
{
    const double circleAngle = 90 - std::acos(0.7) * 180 / M_PI;  // sin A = R3 / R = 0.7
    EXPECT_NEAR(TensionDenominator(100, 100, 70, circleAngle), 0, 1e-9);
    EXPECT_FALSE(TensionHasMeaning(100, 100, 70, circleAngle, 0.5));
    // One radius 1 % off the other is still within a half pixel's rounding at this size...
    EXPECT_FALSE(TensionHasMeaning(100, 101, 70, circleAngle, 0.5));
    // ...but not with tenth-pixel rounding, nor 10 % off.
    EXPECT_TRUE(TensionHasMeaning(100, 101, 70, circleAngle, 0.05));
    EXPECT_TRUE(TensionHasMeaning(100, 110, 70, circleAngle, 0.5));
    const Bridge bridge;
    EXPECT_TRUE(TensionHasMeaning(bridge.R1(), bridge.radius, bridge.Contact(),
                                  bridge.ContactAngleDeg(), 0.5));
    EXPECT_TRUE(TensionHasMeaning(100, 0, 70, std::nan(""), 0.5));
}

TEST(ShapeCalculation, TooFewPointsAndNudgesBeforeACalculationDoNothing)
{
    CLayerData layer;
    layer.AppendPoint({1, 2}, -1);
    ShapeCalculation calculation;
    EXPECT_EQ(calculation.Calculate(layer, 1.0F, 10), ShapeCalculation::Status::TooFewPoints);
    EXPECT_EQ(calculation.NudgeLeft(1, layer, 1.0F, 10), ShapeCalculation::Status::NotCalculated);
    EXPECT_EQ(calculation.NudgeRight(5, layer, 1.0F, 10), ShapeCalculation::Status::NotCalculated);
    EXPECT_TRUE(layer.Lines().empty());
    EXPECT_FALSE(calculation.HasOutline());
    TracingGeometry g;
    g.xmin = 3;
    EXPECT_FALSE(PlaceLines({}, layer, g));
    EXPECT_EQ(g.xmin, 3);
}

TEST(ShapeCalculation, EachNudgeMovesOnlyItsLine)
{
    CLayerData layer = TracedCircle(300, 200, 100);
    ShapeCalculation calculation;
    ASSERT_EQ(calculation.Calculate(layer, 1.0F, 10), ShapeCalculation::Status::Done);
    struct Nudge {
        bool left;
        double pixels;
    };
    for (const Nudge& n : {Nudge{true, -1}, Nudge{true, -5}, Nudge{true, 1}, Nudge{true, 5},
                           Nudge{false, -1}, Nudge{false, -5}, Nudge{false, 1}, Nudge{false, 5}}) {
        const TracingGeometry before = calculation.Geometry();
        const ShapeCalculation::Status status =
            n.left ? calculation.NudgeLeft(n.pixels, layer, 1.0F, 10)
                   : calculation.NudgeRight(n.pixels, layer, 1.0F, 10);
        ASSERT_EQ(status, ShapeCalculation::Status::Done);
        const TracingGeometry& after = calculation.Geometry();
        EXPECT_EQ(after.xL, n.left ? before.xL + n.pixels : before.xL);
        EXPECT_EQ(after.xR, n.left ? before.xR : before.xR + n.pixels);
        EXPECT_EQ(after.xmin, before.xmin);
        EXPECT_EQ(after.y1, before.y1);
        EXPECT_EQ(layer.Lines()[2].x, after.xL);
        EXPECT_EQ(layer.Lines()[3].x, after.xR);
    }
    // R3 follows the lines.
    const TracingGeometry& g = calculation.Geometry();
    EXPECT_NEAR(calculation.Results().r3.left, g.xmid - g.xL, 1e-4);
}

TEST(ShapeCalculation, ReopeningAStoredCalculationKeepsTheSideLines)
{
    CLayerData layer = TracedCircle(300, 200, 100);
    ShapeCalculation first;
    ASSERT_EQ(first.Calculate(layer, 1.0F, 10), ShapeCalculation::Status::Done);
    ASSERT_EQ(first.NudgeLeft(5, layer, 1.0F, 10), ShapeCalculation::Status::Done);
    ASSERT_EQ(first.NudgeRight(-1, layer, 1.0F, 10), ShapeCalculation::Status::Done);
    const double xL = first.Geometry().xL;
    const double xR = first.Geometry().xR;

    ShapeCalculation reopened;
    ASSERT_EQ(reopened.Calculate(layer, 1.0F, 10), ShapeCalculation::Status::Done);
    EXPECT_EQ(reopened.Geometry().xL, xL);
    EXPECT_EQ(reopened.Geometry().xR, xR);

    // Also from the file, to its six significant digits.
    std::stringstream file;
    layer.WriteTo(file, "x.jpg");
    CLayerData read;
    read.ReadFrom(file);
    ShapeCalculation fromFile;
    ASSERT_EQ(fromFile.Calculate(read, 1.0F, 10), ShapeCalculation::Status::Done);
    EXPECT_NEAR(fromFile.Geometry().xL, xL, 1e-3);
    EXPECT_NEAR(fromFile.Geometry().xR, xR, 1e-3);

    // Without two circles the lines are placed anew.
    layer.Circles().pop_back();
    ShapeCalculation fresh;
    ASSERT_EQ(fresh.Calculate(layer, 1.0F, 10), ShapeCalculation::Status::Done);
    EXPECT_NE(fresh.Geometry().xL, xL);
}

TEST(ShapeCalculation, VertexOnTheMiddleStillCrosses)
{
    // A symmetric outline whose vertices lie exactly on the middle vertical.
    const std::vector<Vector2> outline = {{0, -10}, {10, 0}, {0, 10}, {-10, 0}, {0, -10}};
    CLayerData layer;
    TracingGeometry g;
    ASSERT_TRUE(PlaceLines(outline, layer, g));
    EXPECT_EQ(g.xmid, 0);
    EXPECT_EQ(g.y1, 5);
    EXPECT_EQ(g.y2, -5);
    EXPECT_GT(ComputeResults(g, 1.0F, 1).plateSeparationUm, 0);

    // A crossing not found keeps the earlier value.
    TracingGeometry kept;
    kept.y1 = 7;
    kept.y2 = 9;
    ASSERT_TRUE(PlaceLines(std::vector<Vector2>{{1, 1}, {1, 2}}, layer, kept));
    EXPECT_EQ(kept.y1, 7);
    EXPECT_EQ(kept.y2, 9);
    EXPECT_EQ(kept.ymid, 8);
}

TEST(ShapeCalculation, HalfDiscWhenHalfTheSeparationExceedsR2)
{
    // Segment angle pi: the half disc of radius R2 (area pi R2^2 / 2, centroid 4 R2 / 3 pi
    // from the chord) turned about the axis, plus the cylinder.
    for (const double h : {20.0, 40.0}) {
        const double r1 = 50;
        const double r2 = 10;
        const double r3 = 30;
        const double area = M_PI * r2 * r2 / 2;
        const double distance = 4 * r2 / (3 * M_PI) + (r1 - r2);
        const double expected = (2 * M_PI * distance * area + M_PI * r3 * r3 * h) / 1e6;
        EXPECT_NEAR(SideVolume(r1, r2, r3, h), expected, expected * 1e-12) << h;
    }
}

TEST(ShapeCalculation, DisplayRoundsTheUnroundedAverage)
{
    TracingGeometry g;
    g.xmin = 0;
    g.xmid = 10.04;
    g.xmax = 20.18;  // R1 10.04 and 10.14
    const ShapeResults shown = RoundedForDisplay(ComputeResults(g, 1.0F, 0));
    EXPECT_FLOAT_EQ(shown.r1.left, 10.0F);
    EXPECT_FLOAT_EQ(shown.r1.right, 10.1F);
    EXPECT_FLOAT_EQ(shown.r1.average, 10.1F);  // not 10.05

    ShapeResults r;
    r.tension = {1.23449F, 2.0006F, -0.0004F};
    r.volume = {0.04F, 0.05F, 0.15F};
    const ShapeResults t = RoundedForDisplay(r);
    EXPECT_FLOAT_EQ(t.tension.left, 1.234F);
    EXPECT_FLOAT_EQ(t.tension.average, 2.001F);
    EXPECT_FLOAT_EQ(t.tension.right, 0.0F);
    EXPECT_FLOAT_EQ(t.volume.left, 0.0F);
}

TEST(ShapeCalculation, FailedFitFallsBackToTheLineAndIsStoredAsItComesOut)
{
    const Bridge bridge;
    const std::vector<Vector2> outline = bridge.Outline();
    CLayerData layer;
    layer.AppendPoint({1, 2}, -1);
    TracingGeometry g;
    ASSERT_TRUE(PlaceLines(outline, layer, g));
    g.xL = g.xmin + 0.01;  // only the outermost vertex lies beyond it
    ComputeShapeGeometry(outline, g, layer);
    EXPECT_EQ(layer.Circles()[0], (LayerCircle{g.xL, g.ymid, 0}));
    EXPECT_EQ(g.RL, 0);
    const ShapeResults r = ComputeResults(g, 1.0F, 50);
    const double h = 160;
    const double r3 = 300 - g.xL;
    EXPECT_NEAR(r.volume.left, M_PI * r3 * r3 * h / 1e6, 1e-4);  // the cylinder alone
    EXPECT_FALSE(std::isfinite(r.angle.left));
    EXPECT_FALSE(std::isfinite(r.tension.left));
    EXPECT_TRUE(std::isfinite(r.tension.right));
    StoreShapeValues(r, layer);

    std::stringstream file;
    layer.WriteTo(file, "x.jpg");
    CLayerData read;
    read.ReadFrom(file);
    ASSERT_EQ(read.Lines().size(), 8u);
    ASSERT_EQ(read.Circles().size(), 2u);
    for (std::size_t i = 0; i < 8; ++i) {
        const LayerLine& a = layer.Lines()[i];
        const LayerLine& b = read.Lines()[i];
        for (const auto& [x, y] : {std::pair{a.x, b.x}, {a.y, b.y}, {a.dx, b.dx}, {a.dy, b.dy}}) {
            if (std::isnan(x)) {
                EXPECT_TRUE(std::isnan(y)) << i;
            } else {
                EXPECT_NEAR(y, x, std::abs(x) * 1e-5) << i;
            }
        }
    }
    for (std::size_t i = 0; i < 7; ++i) {
        const double x = layer.Shapes()[i];
        const double y = read.Shapes()[i];
        EXPECT_TRUE(std::isnan(x) ? std::isnan(y) : std::abs(x - y) <= std::abs(x) * 1e-5) << i;
    }
    EXPECT_TRUE(std::isnan(read.Shapes()[3]));
    EXPECT_EQ(read.Points().size(), 1u);
}

}  // namespace
}  // namespace qm
