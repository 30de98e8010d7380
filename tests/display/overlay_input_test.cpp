// Mouse and arrow-key editing of the overlays, without a window.
#include <gtest/gtest.h>

#include "display/OverlayInput.h"
#include "tests/platform/ProfileFixture.h"

namespace qm {
namespace {

// gtest builds a new fixture object for each test, so no selection, drag or moved marker carries
// over from one test to the next.
class OverlayInputTest : public test::ProfileFixture {
protected:
    OverlaySettings o;
    OverlayInput input;
};

TEST(MapClientToImage, ScalesByFrameOverPaintedSizeAndClamps)
{
    // Each axis is scaled by frame size over painted size: 100 x 1280 / 640 = 200 and 50 x 960 /
    // 480 = 100.
    const ImagePoint p = MapClientToImage(100, 50, 640, 480, 1280, 960);
    EXPECT_EQ(p.x, 200);
    EXPECT_EQ(p.y, 100);
    const ImagePoint outside = MapClientToImage(-30, 900, 640, 480, 1280, 960);
    EXPECT_EQ(outside.x, 0);
    // The row is clamped to the last client row, 479, before scaling, so the result is 479 x 2 =
    // 958 and not the last image row, 959.
    EXPECT_EQ(outside.y, 958);
    // A painted size of 0 x 0 gives the origin instead of a division by zero.
    const ImagePoint none = MapClientToImage(5, 5, 0, 0, 1280, 960);
    EXPECT_EQ(none.x, 0);
    EXPECT_EQ(none.y, 0);
}

TEST_F(OverlayInputTest, RightButtonSetsTheTrackingPoint)
{
    input.RightButtonDown(o, MapClientToImage(100, 50, 640, 480, 1280, 960));
    EXPECT_EQ(o.trackingX, 200);
    EXPECT_EQ(o.trackingY, 100);
}

TEST_F(OverlayInputTest, HoverSelectsAMarkerStrictlyWithinTwentyPixels)
{
    o.marker1Shown = o.marker2Shown = true;  // (500, 200) and (500, 400)
    // 19 pixels off on both axes still counts, though the straight distance is about 27: the
    // tolerance applies to each axis on its own.
    input.MouseMove(o, {519, 181});
    EXPECT_TRUE(o.marker1Selected);
    EXPECT_FALSE(o.marker2Selected);
    // Exactly 20 off is a miss, and a hover that misses also drops the earlier selection.
    input.MouseMove(o, {520, 200});
    EXPECT_FALSE(o.marker1Selected);
    input.MouseMove(o, {500, 419});
    EXPECT_TRUE(o.marker2Selected);
    EXPECT_FALSE(o.marker1Selected);
    input.MouseMove(o, {500, 300});
    EXPECT_FALSE(o.marker1Selected || o.marker2Selected);

    // Hidden markers are not picked.
    o.marker1Shown = o.marker2Shown = false;
    input.MouseMove(o, {500, 200});
    EXPECT_FALSE(o.marker1Selected);
}

TEST_F(OverlayInputTest, HoverPicksResizeHandlesWithinHandleSizePlusFour)
{
    o.resizeRectShown = true;
    ResizeRect& r = o.resizeRect;  // 524..1524 both ways, centre 1024; tolerance 24
    // The limit is strict: 547 is 524 + 23 and picks a handle, 548 is 524 + 24 and picks none.
    const struct {
        ImagePoint at;
        int handle;
    } cases[] = {{{524, 524}, 0},   {{547, 1547}, 3},  {{501, 1024}, 7}, {{1524, 501}, 1},
                 {{1524, 1524}, 2}, {{1501, 1040}, 5}, {{1024, 530}, 4}, {{1047, 1524}, 6},
                 {{548, 524}, -1},  {{800, 800}, -1},  {{524, 800}, -1}, {{1024, 1024}, -1}};
    for (const auto& c : cases) {
        // Start from a stale selection, so that a hover which leaves selectedHandle alone fails,
        // in the -1 cases too.
        r.SelectHandle(9);
        input.MouseMove(o, c.at);
        EXPECT_EQ(r.selectedHandle, c.handle) << c.at.x << "," << c.at.y;
    }
}

TEST_F(OverlayInputTest, DragMovesTheGrabbedHandleAndTheSelectedMarkers)
{
    o.resizeRectShown = true;
    o.marker1Shown = true;
    input.MouseMove(o, {1524, 1524});  // picks handle 2 (bottom right)
    ASSERT_EQ(o.resizeRect.selectedHandle, 2);
    input.LeftButtonDown(o, {1524, 1524});
    input.MouseMove(o, {1544, 1530});
    // The release carries the last step of the drag: (20, 6) from the move plus (10, 4) here puts
    // the corner at 1524 + 30 and 1524 + 10.
    const InputEffect up = input.LeftButtonUp(o, {1554, 1534});
    EXPECT_EQ(o.resizeRect.right, 1554);
    EXPECT_EQ(o.resizeRect.bottom, 1534);
    EXPECT_EQ(o.resizeRect.left, 524);
    EXPECT_EQ(o.resizeRect.top, 524);
    EXPECT_TRUE(up.report);
    EXPECT_FALSE(up.measureBand);
    EXPECT_FALSE(input.Dragging());

    // The press lands far from the marker at (500, 200). A drag shifts it by the pointer's steps,
    // (3, -4) then (2, 2), and must not pick by hover meanwhile, which would drop the selection.
    o.marker1Selected = true;
    input.LeftButtonDown(o, {10, 10});
    input.MouseMove(o, {13, 6});
    input.LeftButtonUp(o, {15, 8});
    EXPECT_EQ(o.marker1X, 505);
    EXPECT_EQ(o.marker1Y, 198);
}

TEST_F(OverlayInputTest, SelectionDragBuildsTheBandProbe)
{
    o.selectionShown = true;
    o.probeColumnsShown = true;
    o.probeColumnCount = 3;
    // The press puts both corners of the selection on the pointer; the second one then follows the
    // moves.
    input.LeftButtonDown(o, {60, 10});
    EXPECT_EQ(o.selectionX0, 60);
    EXPECT_EQ(o.selectionY1, 10);
    input.MouseMove(o, {100, 50});
    EXPECT_EQ(o.selectionX1, 100);
    EXPECT_TRUE(o.bandProbe.built);
    EXPECT_EQ(o.bandProbe.Columns().size(), 3u);
    const InputEffect up = input.LeftButtonUp(o, {100, 50});
    EXPECT_TRUE(up.measureBand);

    // Narrower than 20: the probe is reset and no band is measured or reported.
    o.bandProbe.SetEdges({{70, 1, 70, 2}});
    input.LeftButtonDown(o, {60, 10});
    const InputEffect narrow = input.LeftButtonUp(o, {79, 50});
    EXPECT_FALSE(narrow.measureBand);
    EXPECT_FALSE(o.bandProbe.built);
    EXPECT_TRUE(o.bandProbe.Edges().empty());
    // A mean width is passed in, yet without a built probe no text with code 77 comes out.
    for (const auto& [code, text] : MeasurementTexts(o, 12.0)) {
        EXPECT_NE(code, 77);
    }
}

TEST_F(OverlayInputTest, ArrowKeysMoveSelectedMarkersByOnePixel)
{
    o.marker1Shown = o.marker2Shown = true;
    o.marker2Selected = true;
    // Rows grow downward, so Up takes marker 2 from 400 to 399.
    EXPECT_TRUE(input.Arrow(o, ArrowKey::Up).report);
    input.Arrow(o, ArrowKey::Right);
    EXPECT_EQ(o.marker2X, 501);
    EXPECT_EQ(o.marker2Y, 399);
    input.Arrow(o, ArrowKey::Down);
    input.Arrow(o, ArrowKey::Left);
    input.Arrow(o, ArrowKey::Left);
    EXPECT_EQ(o.marker2X, 499);
    EXPECT_EQ(o.marker2Y, 400);
    EXPECT_EQ(o.marker1X, 500);
    EXPECT_EQ(o.marker1Y, 200);
    // Marker 2 is now 1 left of marker 1 and 200 below it: sqrt(1 + 40000) is about 200.0025,
    // reported as "200.0".
    const auto texts = MeasurementTexts(o, 0.0);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].first, 79);
    EXPECT_EQ(texts[0].second, "200.0");
}

TEST_F(OverlayInputTest, SetupBandProbeNeedsTwentyPixelsBothWays)
{
    // The corners are given in reverse order. 100 - 80 = 20 is just wide enough, and left becomes
    // the smaller x.
    o.selectionX0 = 100;
    o.selectionY0 = 50;
    o.selectionX1 = 80;
    o.selectionY1 = 10;
    EXPECT_EQ(SetupBandProbe(o, 4), 0);
    EXPECT_EQ(o.bandProbe.left, 80);
    EXPECT_EQ(o.bandProbe.Columns().size(), 4u);
    // 50 - 31 = 19 rows is one too few, and the failed call also empties the probe built before.
    o.selectionY1 = 31;
    EXPECT_EQ(SetupBandProbe(o, 4), -1);
    EXPECT_FALSE(o.bandProbe.built);
    EXPECT_TRUE(o.bandProbe.Columns().empty());

    o.probeColumnsShown = true;
    o.selectionY1 = 10;
    SetupBandProbe(o, 4);
    const auto texts = MeasurementTexts(o, 17.25);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].first, 77);
    // 17.25 is exact in binary, so one decimal is a tie, which goes to the even digit: 17.2.
    EXPECT_EQ(texts[0].second, "17.2");
}

}  // namespace
}  // namespace qm
