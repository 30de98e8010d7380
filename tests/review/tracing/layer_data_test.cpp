// The tracing layer in memory: editing, hover, resampling and drawing (pixels of an
// offscreen image).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QWidget>
#include <cmath>

#include "platform/math/Spline.h"
#include "review/tracing/LayerData.h"
#include "tests/review/tracing/TracedLayers.h"

namespace qm {
namespace {

using math::Vector2;

// QImage::pixel reports pixels of an RGB32 image with alpha 0xFF, so each constant carries the
// full alpha byte to compare equal.
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kRed = 0xFFFF0000;
// Cyan is red with each channel inverted (FF0000 becomes 00FFFF), the colour a red point takes
// while it is highlighted.
constexpr QRgb kCyan = 0xFF00FFFF;
constexpr QRgb kYellowPixel = 0xFFFFFF00;
constexpr QRgb kGreenPixel = 0xFF00FF00;

QImage Blank(int width = 400, int height = 400)
{
    // A new QImage holds uninitialised memory. Without the fill, leftover bytes would count as
    // drawn pixels.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    return image;
}

// Runs `draw` on a black image. The painter is ended before the return, so the drawing is complete
// and the image is no longer held by a painter when it is handed out.
template <typename Draw>
QImage Drawn(Draw draw, int width = 400, int height = 400)
{
    QImage image = Blank(width, height);
    QPainter painter(&image);
    draw(painter);
    painter.end();
    return image;
}

// Scans the whole image, so a test can pin an exact painted area and also catch stray pixels far
// from the expected place.
int CountNotBlack(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += image.pixel(x, y) != kBlack ? 1 : 0;
        }
    }
    return count;
}

// A pixel within `reach` of (x, y) that is not black (or that has the given colour).
bool NearColoured(const QImage& image, int x, int y, int reach = 1, QRgb colour = kBlack)
{
    // Searches a square of side 2 * reach + 1, so the default reach of 1 looks at 9 pixels. The
    // slack absorbs rounding of curve positions to whole pixels.
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            // Outside the image pixel() has no meaningful colour to give, and whatever it returned
            // could pass for "not black".
            if (!image.valid(x + dx, y + dy)) {
                continue;
            }
            const QRgb pixel = image.pixel(x + dx, y + dy);
            // Black doubles as the "any colour" setting, so this helper cannot be used to look for
            // black itself.
            if (colour == kBlack ? pixel != kBlack : pixel == colour) {
                return true;
            }
        }
    }
    return false;
}

// Builds a layer through AppendPoint, in list order and with label -1 on each point, so point
// indices in the tests match positions in the list.
CLayerData Layer(std::initializer_list<Vector2> points, bool closed = false)
{
    CLayerData layer;
    for (const Vector2& p : points) {
        layer.AppendPoint(p, -1);
    }
    layer.SetClosed(closed);
    return layer;
}

TEST(LayerEditing, NearestPointPrefersTheFirstOfEquallyNearPoints)
{
    const CLayerData layer = Layer({{0, 0}, {20, 0}, {10, 10}});
    double distance = 0;
    // (10.7, 0.4) at zoom 1 is image position (10, 0): points 0 and 1 are both 10 away.
    EXPECT_EQ(layer.FindNearestPoint(1, 1, 10.7, 0.4, distance), 0);
    EXPECT_DOUBLE_EQ(distance, 10.0);
    // Zoom 2: window (41, 1) is image (20, 0).
    EXPECT_EQ(layer.FindNearestPoint(2, 2, 41, 1, distance), 1);
    EXPECT_DOUBLE_EQ(distance, 0.0);
    // With no points there is no index to give, so the result is -1, the same value that stands
    // for "no highlight".
    EXPECT_EQ(CLayerData().FindNearestPoint(1, 1, 0, 0, distance), -1);
}

// The return value tells whether the highlight changed, not whether a point is under the cursor: a
// second hover over the same point gives false while the point stays highlighted.
TEST(LayerEditing, HoverHighlightsStrictlyBelowTenPixels)
{
    CLayerData layer = Layer({{9.9, 0}, {100, 100}});
    EXPECT_TRUE(layer.HighlightPointAt(1, 1, 0, 0));
    EXPECT_EQ(layer.HighlightedPoint(), 0);
    // The tip shows the point's label, not its index, and rounds the position: 9.9 becomes 10.
    EXPECT_EQ(layer.GetPointTipText(), "Point -1  (10,0)");
    EXPECT_FALSE(layer.HighlightPointAt(1, 1, 0.5, 0.5));  // same point again
    // The old highlight is carried into the previous one even by a call that changes nothing, so
    // after two hovers over point 0 both indices are 0.
    EXPECT_EQ(layer.PreviousHighlightedPoint(), 0);

    // Exactly 10 pixels away is already too far, while 9.9 above was near enough.
    CLayerData far = Layer({{10.0, 0}});
    EXPECT_FALSE(far.HighlightPointAt(1, 1, 0, 0));
    EXPECT_EQ(far.HighlightedPoint(), -1);
    EXPECT_EQ(far.GetPointTipText(), "");

    // Leaving a highlighted point reports the change and keeps it as the previous one.
    EXPECT_TRUE(layer.HighlightPointAt(1, 1, 50, 0));
    EXPECT_EQ(layer.HighlightedPoint(), -1);
    EXPECT_EQ(layer.PreviousHighlightedPoint(), 0);
    EXPECT_FALSE(CLayerData().HighlightPointAt(1, 1, 0, 0));
}

TEST(LayerEditing, AddMoveAndRemoveWorkInImagePixels)
{
    CLayerData layer;
    // Window positions are divided by the zoom of their own axis: (20 / 2, 40 / 4) gives (10, 10),
    // and (100, 100) gives (50, 25).
    layer.AddPoint(2, 4, 20, 40);
    layer.AddPoint(2, 4, 100, 100);
    EXPECT_EQ(layer.Points(), (std::vector<Vector2>{{10, 10}, {50, 25}}));
    EXPECT_EQ(layer.Labels(), (std::vector<int32_t>{-1, -1}));

    layer.MoveHighlightedPoint(2, 4, 10, 10);  // nothing highlighted
    EXPECT_EQ(layer.Points()[0], Vector2(10, 10));
    ASSERT_TRUE(layer.HighlightPointAt(2, 4, 20, 40));
    // The arguments are a shift in window pixels, not a target: (10 / 2, -8 / 4) moves (10, 10) by
    // (5, -2) to (15, 8).
    layer.MoveHighlightedPoint(2, 4, 10, -8);
    EXPECT_EQ(layer.Points()[0], Vector2(15, 8));

    ASSERT_TRUE(layer.HighlightPointAt(2, 4, 100, 100));
    // The second hover makes the previous highlight equal to the current one. Removal then has two
    // indices to reset, and one left at 1 would lie past the end of the remaining list.
    ASSERT_FALSE(layer.HighlightPointAt(2, 4, 101, 101));
    ASSERT_EQ(layer.HighlightedPoint(), 1);
    ASSERT_EQ(layer.PreviousHighlightedPoint(), 1);
    layer.RemoveHighlightedPoint();
    EXPECT_EQ(layer.Points(), (std::vector<Vector2>{{15, 8}}));
    EXPECT_EQ(layer.Labels().size(), 1u);
    EXPECT_EQ(layer.HighlightedPoint(), -1);
    // The previous highlight named the point that went.
    EXPECT_EQ(layer.PreviousHighlightedPoint(), -1);
    // With nothing highlighted, removal does nothing, so the last point survives.
    layer.RemoveHighlightedPoint();
    EXPECT_EQ(layer.Points().size(), 1u);
}

TEST(LayerEditing, InsertGoesBesideTheNearestPointOnTheShorterSide)
{
    // An empty layer has no nearest point to insert beside, so the new point simply becomes the
    // first one.
    CLayerData empty;
    empty.InsertPoint(1, 1, 5, 6);
    EXPECT_EQ(empty.Points(), (std::vector<Vector2>{{5, 6}}));
    EXPECT_EQ(empty.Labels(), (std::vector<int32_t>{-1}));

    // Beyond the second point of an open two-point layer: after it.
    CLayerData open = Layer({{0, 0}, {100, 0}});
    open.InsertPoint(1, 1, 150, 0);
    EXPECT_EQ(open.Points(), (std::vector<Vector2>{{0, 0}, {100, 0}, {150, 0}}));
    // Before the first: in front of it.
    open.InsertPoint(1, 1, -50, 2);
    EXPECT_EQ(open.Points().front(), Vector2(-50, 2));
    // Between two points, nearest to the third: before it, where the curve is shorter.
    CLayerData middle = Layer({{0, 0}, {100, 0}, {200, 0}});
    // Point 2 is nearest (40 away against 60). Along straight segments, inserting before it gives
    // 0, 100, 160, 200 with length 200; after it, the path would double back and measure 240.
    middle.InsertPoint(1, 1, 160, 0);
    EXPECT_EQ(middle.Points()[2], Vector2(160, 0));
    // Labels run parallel to the points, so an insertion has to add one at the same time.
    EXPECT_EQ(middle.Labels().size(), 4u);
}

TEST(LayerEditing, ClearKeepsStyleAndShapeValues)
{
    CLayerData layer = Layer({{0, 0}, {10, 0}}, true);
    layer.SetColour(RGB(1, 2, 3));
    layer.Lines().push_back({});
    layer.Circles().push_back({});
    layer.Shapes()[0] = 4;
    ASSERT_TRUE(layer.HighlightPointAt(1, 1, 0, 0));
    // The second hover moves the highlight to point 1 and leaves 0 as the previous one, so Clear
    // has both indices to reset.
    ASSERT_TRUE(layer.HighlightPointAt(1, 1, 10, 0));
    layer.Clear();
    EXPECT_TRUE(layer.Points().empty());
    EXPECT_TRUE(layer.Labels().empty());
    EXPECT_TRUE(layer.Lines().empty());
    EXPECT_TRUE(layer.Circles().empty());
    EXPECT_FALSE(layer.Closed());
    EXPECT_EQ(layer.HighlightedPoint(), -1);
    EXPECT_EQ(layer.PreviousHighlightedPoint(), -1);
    EXPECT_EQ(layer.Colour(), RGB(1, 2, 3));
    EXPECT_EQ(layer.Shapes()[0], 4);

    // Copies are independent (the movie export keeps copies).
    CLayerData copy = Layer({{1, 2}});
    const CLayerData original = copy;
    copy.AppendPoint({3, 4}, 1);
    EXPECT_EQ(original.Points().size(), 1u);
}

TEST(LayerResample, ClosedCircleGivesPointsTwoPixelsApart)
{
    const CLayerData layer = test::TracedCircle(200, 200, 100);
    int count = 0;
    std::vector<Vector2> points;
    ASSERT_TRUE(layer.ResampleCurve(count, points));
    // The circumference is about 628.3, which holds 314 whole steps of 2 pixels. Counting both
    // ends gives 315 points, and the steps stretch slightly to about 2.001 so that the last one
    // lands on the end.
    EXPECT_EQ(count, 315);
    ASSERT_EQ(points.size(), 315u);
    EXPECT_NEAR(points.front().x, 300, 1e-9);
    EXPECT_NEAR(points.back().x, 300, 1e-6);  // the closed curve ends where it starts
    for (std::size_t i = 1; i < points.size(); ++i) {
        EXPECT_NEAR((points[i] - points[i - 1]).Length(), 2.0, 0.02) << i;
        // Checks that the spline through only 12 traced points stays within half a pixel of the
        // true circle between them.
        EXPECT_NEAR((points[i] - Vector2(200, 200)).Length(), 100, 0.5) << i;
    }
}

TEST(LayerResample, DegenerateCurves)
{
    // An arbitrary start value shows that a refused call leaves the caller's count untouched.
    int count = -7;
    std::vector<Vector2> points;
    EXPECT_FALSE(Layer({{5, 5}}).ResampleCurve(count, points));
    EXPECT_EQ(count, -7);
    EXPECT_TRUE(points.empty());

    // Shorter than 2 pixels: still both ends, never 0/0.
    for (const CLayerData& layer : {Layer({{5, 5}, {5, 5}}), Layer({{5, 5}, {5.5, 5}})}) {
        ASSERT_TRUE(layer.ResampleCurve(count, points));
        EXPECT_EQ(count, 2);
        ASSERT_EQ(points.size(), 2u);
        for (const Vector2& p : points) {
            // Two coincident points make a curve of length zero; dividing by that length would
            // give NaN coordinates.
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        }
        EXPECT_EQ(points.front(), Vector2(5, 5));
        EXPECT_NEAR(points.back().x, layer.Points().back().x, 1e-9);
    }
}

TEST(LayerResample, FarPointIsRefusedInsteadOfAllocated)
{
    // At 2 pixels a step this curve would need about 5e29 points, far beyond what an int count or
    // memory can hold.
    const CLayerData layer = Layer({{0, 0}, {1e30, 0}, {10, 10}});
    int count = 0;
    std::vector<Vector2> points;
    EXPECT_FALSE(layer.ResampleCurve(count, points));
    EXPECT_TRUE(points.empty());
    // Drawing it ends (the steps are capped) and draws nothing out of range.
    QImage image = Blank(50, 50);
    QPainter painter(&image);
    layer.DrawCurve(1, 1, painter);
    layer.DrawShapes(1, 1, painter);
    painter.end();
    // The check here is that both drawing calls return at all; a loop whose steps grew with the
    // curve's length would not finish.
    SUCCEED();
}

TEST(LayerDrawing, OnePointDrawsItsSquareAndNoCurve)
{
    CLayerData layer = Layer({{100, 100}});
    layer.SetPointsVisible(true);
    const QImage image = Drawn([&](QPainter& p) {
        // DrawCurve is called as well, so any mark it made for a single point outside the square
        // would raise the count above 144.
        layer.DrawCurve(1, 1, p);
        layer.DrawPoints(1, 1, p);
    });
    // Half size 6: pixels 94 to 105 in each direction, nothing else.
    EXPECT_EQ(CountNotBlack(image), 12 * 12);
    EXPECT_EQ(image.pixel(94, 94), kRed);
    EXPECT_EQ(image.pixel(105, 105), kRed);
    EXPECT_EQ(image.pixel(106, 100), kBlack);
    EXPECT_EQ(image.pixel(93, 100), kBlack);

    layer.SetPointsVisible(false);
    EXPECT_EQ(CountNotBlack(Drawn([&](QPainter& p) { layer.DrawPoints(1, 1, p); })), 0);
}

TEST(LayerDrawing, HighlightedPointInTheInvertedColour)
{
    CLayerData layer = Layer({{50.7, 50.2}, {150, 50}});
    layer.SetPointsVisible(true);
    // Window (300, 100) at zoom 2 is image (150, 50), which is point 1; point 0 keeps the normal
    // colour for comparison.
    ASSERT_TRUE(layer.HighlightPointAt(2, 2, 300, 100));
    const QImage image = Drawn([&](QPainter& p) { layer.DrawPoints(2, 2, p); });
    // Square centres: (floor(50.7) * 2, floor(50.2) * 2) and (300, 100).
    EXPECT_EQ(image.pixel(100, 100), kRed);
    EXPECT_EQ(image.pixel(300, 100), kCyan);
    EXPECT_EQ(image.pixel(294, 94), kCyan);

    // Half size 2 around (50, 50) covers pixels 48 to 51, so 49 is painted and 47 is not.
    const QImage small = Drawn([&](QPainter& p) { layer.DrawPoints(1, 1, p, RGB(0, 0, 255), 2); });
    EXPECT_EQ(small.pixel(49, 49), 0xFF0000FFu);
    EXPECT_EQ(small.pixel(47, 50), kBlack);
}

TEST(LayerDrawing, ClosedThreePointsDrawTheSegmentBackToTheFirst)
{
    const std::initializer_list<Vector2> points = {{100, 100}, {300, 100}, {200, 300}};
    CLayerData open = Layer(points);
    CLayerData closed = Layer(points, true);
    // The expected positions come from a spline built separately from the same points. Three
    // closed points give three segments, with t = 2.5 halfway along the one that returns to the
    // first point.
    const auto curve = math::CubicSpline2::Build(closed.Points(), math::SplineEnds::Closed);
    ASSERT_TRUE(curve);
    ASSERT_EQ(curve->SegmentCount(), 3u);
    const QImage openImage = Drawn([&](QPainter& p) { open.DrawCurve(1, 1, p); });
    const QImage closedImage = Drawn([&](QPainter& p) { closed.DrawCurve(1, 1, p); });
    for (const double t : {0.5, 1.5, 2.5}) {
        const Vector2 at = curve->Position(t);
        EXPECT_TRUE(NearColoured(closedImage, static_cast<int>(at.x), static_cast<int>(at.y)))
            << t;
    }
    const Vector2 back = curve->Position(2.5);
    // The wider reach of 3 makes the absence certain: the open curve must not come near the
    // closing segment, rather than just miss one pixel.
    EXPECT_FALSE(NearColoured(openImage, static_cast<int>(back.x), static_cast<int>(back.y), 3));
    EXPECT_TRUE(NearColoured(openImage, 100, 100, 1, kRed));
}

TEST(LayerDrawing, CurveAtAZoomAndAWidthBelowOne)
{
    const CLayerData layer = Layer({{10, 20}, {110, 20}});
    // The width of 0 still has to give a visible line one pixel thick, so rows 59 and 61 stay
    // black beside row 60.
    const QImage image = Drawn([&](QPainter& p) { layer.DrawCurve(2, 3, p, RGB(0, 255, 0), 0); });
    // A straight curve along y = 20 at zoom (2, 3): window row 60 from x 20 to about 220.
    EXPECT_EQ(image.pixel(20, 60), kGreenPixel);
    EXPECT_EQ(image.pixel(150, 60), kGreenPixel);
    EXPECT_EQ(image.pixel(150, 61), kBlack);
    EXPECT_EQ(image.pixel(150, 59), kBlack);
}

TEST(LayerDrawing, ShapesInTheirColoursAndTheRadiusFollowsTheHorizontalZoom)
{
    CLayerData layer;
    // The second pair of values is relative to the first: (100, 0) keeps the lines level, whereas
    // as an end point it would slant them. The third line differs from the others in colour and
    // width, and its 230.9 is cut to row 230.
    layer.Lines() = {{10, 210, 100, 0}, {10, 220, 100, 0}, {10, 230.9, 100, 0}};
    layer.Circles() = {{50.5, 50.9, 20.8}};
    const QImage image = Drawn([&](QPainter& p) { layer.DrawShapes(2, 1, p); });
    EXPECT_EQ(image.pixel(100, 210), kYellowPixel);
    EXPECT_EQ(image.pixel(100, 211), kBlack);  // width 1
    EXPECT_EQ(image.pixel(100, 220), kYellowPixel);
    EXPECT_EQ(image.pixel(100, 230), kGreenPixel);
    // A line wider than one pixel may spill to either side of its row, so either neighbour is
    // accepted.
    EXPECT_TRUE(image.pixel(100, 229) == kGreenPixel || image.pixel(100, 231) == kGreenPixel);
    // Centre (100, 50), radius floor(20) * 2 = 40 in both directions.
    EXPECT_TRUE(NearColoured(image, 140, 50, 1, kGreenPixel));
    EXPECT_TRUE(NearColoured(image, 60, 50, 1, kGreenPixel));
    EXPECT_TRUE(NearColoured(image, 100, 90, 1, kGreenPixel));
    EXPECT_FALSE(NearColoured(image, 120, 50, 2));
    // A radius scaled by the vertical zoom of 1 would put the bottom edge at 50 + 20 = 70. Black
    // here rules that out and shows, like the check before it, that the circle is not filled.
    EXPECT_FALSE(NearColoured(image, 100, 70, 2));
}

TEST(LayerDrawing, NonFiniteAndOutOfRangeShapesAreSkipped)
{
    CLayerData layer;
    // Converting NaN, infinity or 1e300 to int is undefined in C++, so such values have to be
    // rejected before they become pixel positions.
    layer.Lines() = {{std::nan(""), 1, 2, 3}, {1, 1, INFINITY, 0}, {1e300, 0, 1, 1}};
    layer.Circles() = {{std::nan(""), 1, 2}, {10, 10, std::nan("")}, {10, 10, 1e200}};
    EXPECT_EQ(CountNotBlack(Drawn([&](QPainter& p) { layer.DrawShapes(1, 1, p); }, 50, 50)), 0);
}

// Collects the areas Qt asks the widget to repaint, which makes invalidation visible to a test.
class PaintRecorder : public QWidget {
public:
    QRegion painted;

protected:
    // Uses the event's region rather than its bounding rectangle, so the gap between two squares
    // is not counted. Regions are united because repaints may arrive in several events.
    void paintEvent(QPaintEvent* event) override { painted += event->region(); }
};

TEST(LayerDrawing, InvalidatesTheSquaresOfBothHighlights)
{
    PaintRecorder view;
    view.resize(300, 300);
    view.show();
    // Lets the first full paint of the shown widget happen now. The record is emptied afterwards,
    // or that paint would already cover every square checked below.
    QApplication::processEvents();
    CLayerData layer = Layer({{50, 50}, {100, 100}});
    layer.SetPointsVisible(true);
    ASSERT_TRUE(layer.HighlightPointAt(1, 1, 50, 50));
    // Moving the highlight leaves point 0 as the previous one. Both squares need repainting: the
    // old one to lose the inverted colour, the new one to gain it.
    ASSERT_TRUE(layer.HighlightPointAt(1, 1, 100, 100));
    view.painted = QRegion();
    layer.InvalidatePointMarks(view, QPoint(5, 0), 1, 1);
    QApplication::processEvents();
    // Point size 6: from (c - 7, c - 7) to (c + 5, c + 5), moved by the offset.
    EXPECT_TRUE(view.painted.contains(QRect(48, 43, 13, 13))) << view.painted.boundingRect().x();
    // The corner is 100 - 7 + 5 = 98 across and 100 - 7 = 93 down; the side is 13 because both -7
    // and +5 are included.
    EXPECT_TRUE(view.painted.contains(QRect(98, 93, 13, 13)));
    // Repainting the whole view would also satisfy the two checks above, so a point away from both
    // squares must stay out.
    EXPECT_FALSE(view.painted.contains(QPoint(150, 150)));

    // Hidden points have no squares on screen, so a change of highlight must not cause any
    // repaint.
    layer.SetPointsVisible(false);
    view.painted = QRegion();
    layer.InvalidatePointMarks(view, QPoint(0, 0), 1, 1);
    QApplication::processEvents();
    EXPECT_TRUE(view.painted.isEmpty());
}

}  // namespace
}  // namespace qm
