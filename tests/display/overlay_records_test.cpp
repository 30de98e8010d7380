/*
 * Checks the data records behind the overlays on their own, without a window or mouse input.
 * ResizeRect must keep its centre and half sizes in step with its sides through both setters and
 * through handle drags, which act on the handle selected beforehand. BandProbe spreads its columns
 * when it is given a rectangle, takes measured edges afterwards and loses both on a reset.
 * OverlaySettings holds one of each and reads some of its values from DisplaySettingsStore while
 * it is constructed, so a test has to write the store first.
 */
#include "display/OverlayDrawing.h"
#include "display/OverlaySettings.h"

#include <gtest/gtest.h>

#include "model/DisplaySettingsStore.h"
#include "tests/platform/ProfileFixture.h"
#include "tracking/StrainTracker.h"

namespace qm {
namespace {

// Turns the points into plain numbers, x then y, so that one EXPECT_EQ compares whole lists, order
// included, and a failure prints the values.
std::vector<int32_t> Flat(const std::vector<BandColumnPoint>& columns)
{
    std::vector<int32_t> out;
    for (const BandColumnPoint& c : columns) {
        out.insert(out.end(), {c.x, c.y});
    }
    return out;
}

std::vector<int32_t> Flat(const std::vector<BandEdgePair>& edges)
{
    std::vector<int32_t> out;
    for (const BandEdgePair& e : edges) {
        out.insert(out.end(), {e.x0, e.y0, e.x1, e.y1});
    }
    return out;
}

// The order is that of SetBounds: left, right, top, bottom, not left, top, right, bottom.
struct Sides {
    int32_t left, right, top, bottom;
};

// Works out the centre and half sizes again from the expected sides, so a setter or drag that
// moves a side without updating them fails here. The sums are 32-bit and must not overflow.
void ExpectSides(const ResizeRect& r, const Sides& s)
{
    EXPECT_EQ(r.left, s.left);
    EXPECT_EQ(r.right, s.right);
    EXPECT_EQ(r.top, s.top);
    EXPECT_EQ(r.bottom, s.bottom);
    EXPECT_EQ(r.centreX, (s.left + s.right) / 2);
    EXPECT_EQ(r.centreY, (s.top + s.bottom) / 2);
    EXPECT_EQ(r.halfWidth, (s.right - s.left) / 2);
    EXPECT_EQ(r.halfHeight, (s.bottom - s.top) / 2);
}

TEST(ResizeRect, DefaultsAndBothSetters)
{
    ResizeRect r;
    ExpectSides(r, {524, 1524, 524, 1524});
    EXPECT_EQ(r.mode, 0);
    // Red is the low byte: 0xCC974A is red 0x4A, green 0x97, blue 0xCC, and 0xFFFF below is
    // yellow.
    EXPECT_EQ(r.colour, 0xCC974Au);
    EXPECT_EQ(r.highlightColour, 0xFFFFu);
    EXPECT_EQ(r.handleSize, 20);
    EXPECT_EQ(r.selectedHandle, ResizeRect::kNoHandle);
    EXPECT_FALSE(r.pointPairMode);

    r.SetCentreAndHalfSize(100, 50, 30, 20);
    ExpectSides(r, {70, 130, 30, 70});
    // Odd sizes: the centre and half sizes are integer divisions.
    r.SetBounds(0, 5, -3, 4);
    EXPECT_EQ(r.centreX, 2);
    // (-3 + 4) / 2 is 0 and (4 + 3) / 2 is 3, so centre plus half height gives 3, not the bottom
    // of 4: the sides can't be recovered exactly from the derived values.
    EXPECT_EQ(r.centreY, 0);
    EXPECT_EQ(r.halfWidth, 2);
    EXPECT_EQ(r.halfHeight, 3);
}

TEST(ResizeRect, HandlePositionsAndSelection)
{
    ResizeRect r;
    r.SetBounds(100, 300, 10, 50);  // centre (200, 30)
    // 0 to 3 are the corners clockwise from the top left, 4 to 7 the side middles clockwise from
    // the top, and 8 to 15 lie halfway between a corner and a middle: handle 8 is at (100 + 200) /
    // 2 = 150.
    const int expected[16][2] = {{100, 10}, {300, 10}, {300, 50}, {100, 50}, {200, 10}, {300, 30},
                                 {200, 50}, {100, 30}, {150, 10}, {250, 10}, {300, 20}, {300, 40},
                                 {250, 50}, {150, 50}, {100, 40}, {100, 20}};
    r.SelectHandle(9);
    for (int n = 0; n < 16; ++n) {
        const ResizeHandle h = r.GetHandle(n);
        EXPECT_EQ(h.x, expected[n][0]) << n;
        EXPECT_EQ(h.y, expected[n][1]) << n;
        EXPECT_EQ(h.selected, n == 9) << n;
        EXPECT_EQ(r.GetHandleColour(n), n == 9 ? r.highlightColour : r.colour) << n;
    }
    // A number outside 0 to 15 gives (-1, -1), unselected, rather than a read past the handles.
    for (int n : {-1, 16, 255}) {
        const ResizeHandle h = r.GetHandle(n);
        EXPECT_EQ(h.x, -1);
        EXPECT_EQ(h.y, -1);
        EXPECT_FALSE(h.selected);
    }
    // Selecting a number that is no handle clears the selection, so handle 9 from above is
    // released as well.
    r.SelectHandle(255);
    EXPECT_EQ(r.selectedHandle, ResizeRect::kNoHandle);
    EXPECT_FALSE(r.GetHandle(9).selected);
}

struct MoveCase {
    int handle;
    int32_t dx, dy;
    Sides after;
};

class MoveHandleTest : public ::testing::TestWithParam<MoveCase> {};

// Each case runs as a test of its own on a new rectangle, 100..200 by 10..60, so no drag builds on
// another.
TEST_P(MoveHandleTest, MovesOnlyTheGrabbedEdges)
{
    const MoveCase& c = GetParam();
    ResizeRect r;
    r.SetBounds(100, 200, 10, 60);
    r.SelectHandle(c.handle);
    r.MoveHandle(c.dx, c.dy);
    ExpectSides(r, c.after);
}

// Corners move two sides and middles one: handle 4 takes only dy, so the top goes from 10 to 17.
// Without a selection (255), and for 8 and 15 from the in-between points, nothing moves.
INSTANTIATE_TEST_SUITE_P(
    Table, MoveHandleTest,
    ::testing::Values(MoveCase{255, 30, 10, {100, 200, 10, 60}},
                      MoveCase{0, 5, 7, {105, 200, 17, 60}}, MoveCase{1, 5, 7, {100, 205, 17, 60}},
                      MoveCase{2, 30, 10, {100, 230, 10, 70}},
                      MoveCase{3, 5, 7, {105, 200, 10, 67}}, MoveCase{4, 5, 7, {100, 200, 17, 60}},
                      MoveCase{5, 5, 7, {100, 205, 10, 60}}, MoveCase{6, 5, 7, {100, 200, 10, 67}},
                      MoveCase{7, 5, 7, {105, 200, 10, 60}}, MoveCase{8, 5, 7, {100, 200, 10, 60}},
                      MoveCase{15, 5, 7, {100, 200, 10, 60}}));

TEST(ResizeRect, ExtremeDragsStayInRange)
{
    ResizeRect r;
    r.SetBounds(0, 2147483600, 0, 10);
    r.SelectHandle(5);
    // 2147483600 + 2147483647 doesn't fit 32 bits; the side stops at the largest int32_t instead
    // of wrapping to a negative one.
    r.MoveHandle(2147483647, 0);
    EXPECT_EQ(r.right, 2147483647);
    EXPECT_EQ(r.centreX, 1073741823);
}

TEST(BandProbe, SetRectangleNormalisesAndSpreadsColumns)
{
    BandProbe p;
    // The corners come in right to left and bottom to top. The spacing is width / (count + 1) = 40
    // / 4 = 10, which puts the columns at 70, 80 and 90 on the top row.
    EXPECT_EQ(p.SetRectangle(100, 50, 60, 10, 3), 0);
    EXPECT_EQ(p.left, 60);
    EXPECT_EQ(p.top, 10);
    EXPECT_EQ(p.right, 100);
    EXPECT_EQ(p.bottom, 50);
    EXPECT_TRUE(p.built);
    EXPECT_EQ(p.columnCount, 3);
    EXPECT_EQ(Flat(p.GetColumns()), (std::vector<int32_t>{70, 10, 80, 10, 90, 10}));

    // More columns than pixels: one per pixel of width, all at spacing 0.
    p.SetRectangle(60, 10, 100, 50, 100);
    // The count is cut from 100 to the width, 40, and 40 / 41 is 0 in integers, so the columns all
    // stay at the left side.
    EXPECT_EQ(p.columnCount, 40);
    const auto columns = p.GetColumns();
    ASSERT_EQ(columns.size(), 40u);
    for (const BandColumnPoint& c : columns) {
        EXPECT_EQ(c.x, 60);
        EXPECT_EQ(c.y, 10);
    }

    p.SetRectangle(0, 0, 50, 50, -4);
    EXPECT_EQ(p.columnCount, 0);
    EXPECT_TRUE(p.GetColumns().empty());

    // A count from settings is capped before it sizes the list.
    p.SetRectangle(-2000000000, 0, 2000000000, 10, 2147483647);
    // The width is 4000000000, more than int32_t holds; wrapped, it would be negative and could
    // not lead to the full cap.
    EXPECT_EQ(p.columnCount, BandProbe::kMaxColumns);
    EXPECT_EQ(p.GetColumns().size(), static_cast<size_t>(BandProbe::kMaxColumns));
}

TEST(BandProbe, EdgesAndReset)
{
    BandProbe p;
    p.SetRectangle(0, 0, 40, 40, 2);
    const std::vector<BandEdgePair> edges{{13, 5, 13, 30}, {26, 6, 26, 31}};
    p.SetEdges(edges);
    EXPECT_EQ(Flat(p.GetEdges()), Flat(edges));
    // Dropping the edges leaves the columns, so the same probe can take a new measurement.
    p.ClearEdges();
    EXPECT_TRUE(p.GetEdges().empty());
    EXPECT_EQ(p.GetColumns().size(), 2u);

    // Fill the edges again, so that Reset has both lists to empty.
    p.SetEdges(edges);
    p.Reset();
    EXPECT_TRUE(p.GetEdges().empty());
    EXPECT_TRUE(p.GetColumns().empty());
    EXPECT_FALSE(p.built);
    EXPECT_EQ(p.columnCount, 0);
    EXPECT_EQ(p.left + p.top + p.right + p.bottom, 0);
}

class OverlaySettingsTest : public test::ProfileFixture {};

TEST_F(OverlaySettingsTest, FreshRecordWithEmptyStore)
{
    const OverlaySettings o;
    EXPECT_EQ(o.marker1X, 500);
    EXPECT_EQ(o.marker1Y, 200);
    EXPECT_EQ(o.marker2X, 500);
    EXPECT_EQ(o.marker2Y, 400);
    EXPECT_DOUBLE_EQ(o.GetPointDistance(), 200.0);
    EXPECT_EQ(o.resizeRect.colour, 0xCC974Au);
    EXPECT_TRUE(o.showStrainControlMsg);
    EXPECT_EQ(o.caption, "2048x2048 ");
    EXPECT_EQ(o.trackingX, 200);
    EXPECT_EQ(o.trackingHalfWidth, 5);
    EXPECT_FLOAT_EQ(o.gridSpacingPx, 100.0f);
    EXPECT_EQ(o.pointPairs, nullptr);
    EXPECT_EQ(ToQColor(o.markerColour), QColor(204, 51, 74));
    EXPECT_EQ(ToQColor(o.selectedMarkerColour), QColor(255, 255, 0));
    EXPECT_EQ(ToQColor(o.rectColour), QColor(138, 193, 73));
    EXPECT_EQ(ToQColor(o.lineColour), QColor(138, 193, 73));
}

TEST_F(OverlaySettingsTest, ReadsTheDisplaySettingsStore)
{
    {
        // The inner scope ends the writing store's life before the record is constructed and reads
        // the values.
        DisplaySettingsStore store;
        ASSERT_TRUE(store.WriteInt("ResizeRectColor", 255));
        ASSERT_TRUE(store.WriteInt("ShowStrainControlMsg", 0));
    }
    const OverlaySettings o;
    EXPECT_EQ(ToQColor(o.resizeRect.colour), QColor(Qt::red));
    EXPECT_FALSE(o.showStrainControlMsg);

    DisplaySettingsStore store;
    ASSERT_TRUE(store.WriteInt("ShowStrainControlMsg", -7));
    // A new record is needed to see the change, and any value but 0 counts as on, negative ones
    // too.
    EXPECT_TRUE(OverlaySettings().showStrainControlMsg);
}

TEST_F(OverlaySettingsTest, CopiesAreMemberwise)
{
    const StrainTracker tracker;
    OverlaySettings o;
    // Only the address is copied, so the tracker has to outlive both records; here it is declared
    // before them.
    o.pointPairs = &tracker;
    o.caption = "1280x960 ";
    o.bandProbe.SetRectangle(0, 0, 40, 40, 3);
    o.bandProbe.SetEdges({{10, 1, 10, 20}});
    o.marker1X = 3;
    o.marker2X = 7;
    o.marker2Y = 203;

    OverlaySettings copy = o;
    // Emptying the original after the copy shows that the copy has its own lists and text.
    o.bandProbe.Reset();
    o.caption.clear();
    EXPECT_EQ(copy.pointPairs, &tracker);
    EXPECT_EQ(copy.caption, "1280x960 ");
    EXPECT_EQ(copy.bandProbe.GetColumns().size(), 3u);
    EXPECT_EQ(copy.bandProbe.GetEdges().size(), 1u);
    // Marker 1 is at (3, 200), its default row, and marker 2 at (7, 203): a 3-4-5 triangle.
    EXPECT_DOUBLE_EQ(copy.GetPointDistance(), 5.0);
}

}  // namespace
}  // namespace qm
