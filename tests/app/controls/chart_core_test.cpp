// The chart's arithmetic without a window: ticks, pixels, sizes, margins, layout and the point
// ring of a serie.
#include "app/controls/ChartCore.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qm {
namespace {

// Reads the step, first tick and decimals the axis already holds, so callers run ComputeTickStep
// after setting pixels and range. An axis with no tick values, such as the empty range 5..5, gives
// an empty list.
std::vector<std::string> TickTexts(const CChartAxis& axis)
{
    std::vector<std::string> texts;
    for (const double v : axis.TickValues()) {
        texts.push_back(axis.TickText(v));
    }
    return texts;
}

// The first four fields are the input, the rest what ComputeTickStep and the tick list must give.
// firstTick is the first multiple of step at or above min: for 0.35..1.15 with step 0.2 that is
// 0.4, and the last tick is 1.0 because 1.2 lies past the maximum.
struct TickCase {
    bool horizontal;
    int lengthPx;
    double min;
    double max;
    double step;
    int decimals;
    double firstTick;
    std::vector<std::string> ticks;  // empty: the single middle tick
};

class ChartTicks : public ::testing::TestWithParam<TickCase> {};

TEST_P(ChartTicks, StepDecimalsFirstTickAndTicksDrawn)
{
    const TickCase& c = GetParam();
    CChartCore chart;
    CChartAxis& axis = *chart.GetAxis(c.horizontal ? 0 : 1);
    // Vertical axes run from the plot's bottom up to its top.
    axis.m_startPixel = c.horizontal ? 0 : c.lengthPx;
    axis.m_endPixel = c.horizontal ? c.lengthPx : 0;
    axis.SetMinMax(c.min, c.max);
    axis.ComputeTickStep(1.0);
    EXPECT_DOUBLE_EQ(axis.m_tickStep, c.step);
    EXPECT_EQ(axis.m_decimals, c.decimals);
    // 0.2 has no exact binary form, so a multiple such as -6 x 0.2 can miss -1.2 in the last bits;
    // hence the tolerance.
    EXPECT_NEAR(axis.m_firstTick, c.firstTick, 1e-12);
    // Comparing texts also catches a zero tick printed as "-0.0" and a last tick lost to rounding
    // in the sum.
    EXPECT_EQ(TickTexts(axis), c.ticks);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChartTicks,
    ::testing::Values(
        TickCase{
            true, 400, 0, 10, 1.0, 0, 0, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
        TickCase{false, 100, 0, 1, 0.2, 1, 0, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
        // Shorter than one spacing: still one interval, no division by zero.
        TickCase{true, 10, 0, 10, 10, 0, 0, {"0", "10"}},
        // An empty range: step 1 with no decimals, one middle tick.
        TickCase{false, 100, 5, 5, 1, 0, 5, {}},
        TickCase{false, 100, 0.35, 1.15, 0.2, 1, 0.4, {"0.4", "0.6", "0.8", "1.0"}},
        // Summed steps that should meet 0 exactly.
        TickCase{false,
                 300,
                 -1.2,
                 1.2,
                 0.2,
                 1,
                 -1.2,
                 {"-1.2", "-1.0", "-0.8", "-0.6", "-0.4", "-0.2", "0.0", "0.2", "0.4", "0.6", "0.8",
                  "1.0", "1.2"}}));

// The logarithmic flag is only a wish: IsLogarithmic also looks at the current range. A minimum of
// 0 has no logarithm, so the axis works linearly until SetMinMax gives it a positive range,
// without the flag being set again.
TEST(ChartAxis, LogarithmicAxisWithoutPositiveRangeIsLinear)
{
    CChartCore chart;
    CChartAxis& axis = *chart.GetAxis(0);
    axis.m_logarithmic = true;
    axis.m_startPixel = 0;
    axis.m_endPixel = 400;
    axis.SetMinMax(0, 10);
    axis.ComputeTickStep(1.0);
    EXPECT_FALSE(axis.IsLogarithmic());
    EXPECT_DOUBLE_EQ(axis.m_tickStep, 1.0);
    EXPECT_EQ(axis.ValueToPixel(5), 200);

    axis.SetMinMax(1, 1000);
    axis.ComputeTickStep(1.0);
    EXPECT_TRUE(axis.IsLogarithmic());
    // On a logarithmic axis the step is a factor: each tick is the one before times 10.
    EXPECT_DOUBLE_EQ(axis.m_tickStep, 10.0);
    EXPECT_DOUBLE_EQ(axis.m_firstTick, 1.0);
    // 1..1000 spans three decades over 400 pixels, so 10 lies at 400 / 3 = 133.3 and 100 at 266.7.
    // Expecting 133 and 266 pins that the fraction is dropped, not rounded.
    EXPECT_EQ(axis.ValueToPixel(10), 133);
    EXPECT_EQ(axis.TickPixel(2), 266);
    EXPECT_EQ(TickTexts(axis), (std::vector<std::string>{"1", "10", "100", "1000"}));
    axis.SetMinMax(0.01, 1);
    // ComputeTickStep has not run since the range changed, so these two decimals cannot come from
    // a step worked out for 0.01..1.
    EXPECT_EQ(axis.TickText(0.01), "0.01");
}

TEST(ChartAxis, ValueToPixelDirectionsAndGuards)
{
    CChartCore chart;
    CChartAxis& x = *chart.GetAxis(0);
    x.m_startPixel = 50;
    x.m_endPixel = 450;
    x.SetMinMax(0, 10);
    EXPECT_EQ(x.ValueToPixel(0), 50);
    // 2.5 is a quarter of the range and the axis is 400 pixels long: 50 + 100 = 150. Reversed, the
    // same distance is taken from the other end: 450 - 100 = 350.
    EXPECT_EQ(x.ValueToPixel(2.5), 150);
    x.m_reversed = true;
    EXPECT_EQ(x.ValueToPixel(2.5), 350);
    x.m_reversed = false;
    // Far outside the range the pixel stays an int that QPainter clips.
    EXPECT_EQ(x.ValueToPixel(1e300), 50 + 1000000);

    CChartAxis& y = *chart.GetAxis(1);
    // The start pixel is the larger one, so pixels fall as values rise: 0.5 gives 300 - 100 = 200.
    // The middle is the same reversed, which is why 0.25 is tried too: 100 + 50 = 150.
    y.m_startPixel = 300;
    y.m_endPixel = 100;
    y.SetMinMax(0, 1);
    EXPECT_EQ(y.ValueToPixel(0.5), 200);
    y.m_reversed = true;
    EXPECT_EQ(y.ValueToPixel(0.5), 200);
    EXPECT_EQ(y.ValueToPixel(0.25), 150);
    y.m_reversed = false;
    y.ComputeTickStep(1.0);
    EXPECT_EQ(y.TickPixel(1), y.ValueToPixel(y.m_firstTick + y.m_tickStep));

    // An empty range maps to the start pixel.
    y.SetMinMax(5, 5);
    EXPECT_EQ(y.ValueToPixel(5), 300);
    EXPECT_EQ(y.ValueToPixel(7), 300);
}

// The multiplying map gives the dividing one's pixel, also for values on a pixel's edge, for
// scrolled ranges that are not round, empty, reversed and logarithmic axes and values far out.
TEST(ChartAxis, FastMapGivesTheDividedPixel)
{
    struct Range {
        double min;
        double max;
        bool reversed;
        bool logarithmic;
    };
    // The last range is only 2e-300 wide. Its reciprocal is 5e299, and multiplying that by the far
    // value 1e300 overflows a double, so the multiplying map must still end on the pixel the
    // dividing one gives.
    const Range ranges[] = {
        {0, 10, false, false},          {1.0 / 3.0, 240 + 1.0 / 3.0, false, false},
        {-1.5, 1.5, true, false},       {7093.466666, 7333.466666, false, false},
        {5, 5, false, false},           {1, 1000, false, true},
        {-1e-300, 1e-300, false, false}};
    // A fixed seed repeats the same values at every run, so a failure can be reproduced. The
    // spread of -0.2 to 1.2 puts some values up to a fifth of the range outside either end.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(-0.2, 1.2);
    for (const Range& r : ranges) {
        CChartCore chart;
        CChartAxis& axis = *chart.GetAxis(0);
        axis.m_startPixel = 61;
        axis.m_endPixel = 553;
        axis.m_reversed = r.reversed;
        axis.m_logarithmic = r.logarithmic;
        axis.SetMinMax(r.min, r.max);
        // Taken only after the pixels, direction, scale and range are set, since the map is built
        // from them.
        const ChartAxisMap map = axis.Map();
        std::vector<double> values = {r.min, r.max, 1e300, -1e300,
                                      std::numeric_limits<double>::quiet_NaN()};
        for (int k = 0; k <= 492; ++k) {  // each pixel's edge and its neighbours
            // 492 is the axis length, 553 - 61, so on a linear axis each k falls on a pixel edge.
            // The nearest doubles on both sides are added because there one bit of rounding is
            // enough to change the pixel.
            const double edge = r.min + (r.max - r.min) * k / 492.0;
            values.insert(values.end(),
                          {edge, std::nextafter(edge, -1e308), std::nextafter(edge, 1e308)});
        }
        for (int k = 0; k < 20000; ++k) {
            values.push_back(r.min + (r.max - r.min) * unit(rng));
        }
        for (const double v : values) {
            ASSERT_EQ(map.Fast(v), axis.ValueToPixel(v)) << r.min << ".." << r.max << " at " << v;
        }
    }
}

TEST(ChartAxisLabel, SizeByTextLengthAndDpi)
{
    CChartCore chart;
    CChartAxisLabel& x = *chart.GetAxis(0)->m_label;
    CChartAxisLabel& y = *chart.GetAxis(1)->m_label;
    EXPECT_EQ(x.GetSize(1.0), (ChartSize{0, 0}));
    x.SetText("Time (s)");
    // The literal is split because a hex escape takes every hex digit that follows: "\xB0C" would
    // be read as one escape, too large for a char.
    y.SetText(
        "Temperature (\xB0"
        "C)");
    // 7 pixels for each character and 4 more: "Time (s)" has 8, so 56 + 4. The vertical label
    // swaps width and height, and its 16 characters give 112, the degree sign counting once as a
    // single byte.
    EXPECT_EQ(x.GetSize(1.0), (ChartSize{4 + 56, 20}));
    EXPECT_EQ(y.GetSize(1.0), (ChartSize{20, 4 + 112}));
    // Both parts grow with the DPI factor: 4 and 56 become 5 and 70, and the height of 20 becomes
    // 25.
    EXPECT_EQ(x.GetSize(1.25), (ChartSize{5 + 70, 5 + 20}));
    x.SetPosition(10, 20, 1.0);
    EXPECT_EQ(x.m_rect, (ChartRect{10, 20, 70, 40}));
    x.m_visible = false;
    EXPECT_EQ(x.GetSize(1.0), (ChartSize{0, 0}));
}

TEST(ChartAxis, MarginsLeaveRoomForTickTextsAndLabel)
{
    CChartCore chart;
    CChartAxis& y = *chart.GetAxis(1);
    y.SetMinMax(0, 1);
    // Set by hand because ComputeTickStep does not run here. It decides the tick texts' width:
    // "0.0" is three characters of 6 pixels, the 18 expected below.
    y.m_decimals = 1;
    y.m_label->SetText("Force");
    CChartAxis& x = *chart.GetAxis(0);
    x.SetMinMax(0, 10);
    x.m_label->SetText("Time");

    ChartRect plot{10, 10, 410, 310};
    // The plot is narrowed in place, one axis after the other. The vertical axis moves left to 58
    // and top to 19; the horizontal one then keeps those and takes its room from the right and the
    // bottom, ending at 401 and 269.
    y.ComputeMargins(plot, 1.0, 10, 10, 410, 310);
    EXPECT_EQ(plot, (ChartRect{10 + 18 + 20 + 8 + 2, 10 + 3 + 6, 410, 310}));
    x.ComputeMargins(plot, 1.0, 10, 10, 410, 310);
    EXPECT_EQ(plot, (ChartRect{58, 19, 410 - 6 - 3, 310 - (8 + 13 + 20)}));

    // Hidden axes take no room; a shown right axis narrows from the right.
    CChartAxis& right = *chart.GetAxis(3);
    ChartRect unchanged = plot;
    right.ComputeMargins(unchanged, 1.0, 10, 10, 410, 310);
    EXPECT_EQ(unchanged, plot);
    right.m_visible = true;
    right.ComputeMargins(unchanged, 1.0, 10, 10, 410, 310);
    // The room is counted from the outer edge, 410 - 22 = 388, and not from the 401 already
    // reached, which would give 379. The default range 0..10 makes "10" the widest text, 12
    // pixels, and there is no label.
    EXPECT_EQ(unchanged.right, 410 - (12 + 0 + 8 + 2));
}

TEST(ChartCore, ConstructionOrderAndDefaults)
{
    CChartCore chart;
    ASSERT_EQ(chart.m_axes.size(), 4U);
    const bool horizontal[] = {true, false, true, false};
    for (int i = 0; i < 4; ++i) {
        const CChartAxis& axis = *chart.GetAxis(i);
        EXPECT_EQ(axis.m_horizontal, horizontal[i]) << i;
        EXPECT_EQ(axis.m_secondary, i >= 2) << i;
        EXPECT_EQ(axis.m_visible, i < 2) << i;
        EXPECT_DOUBLE_EQ(axis.m_min, 0.0);
        EXPECT_DOUBLE_EQ(axis.m_max, 10.0);
        EXPECT_EQ(axis.m_fontSize, 80);
        EXPECT_EQ(axis.m_fontName, "Segoe UI");
        EXPECT_FALSE(axis.m_rangeSet);
        EXPECT_EQ(axis.m_grid->m_colour, 0x808080U);
    }
    EXPECT_FALSE(chart.m_legend->m_visible);
    EXPECT_EQ(chart.m_legend->m_colour, 0xFFFFFFU);
    EXPECT_TRUE(chart.m_title->m_visible);
    EXPECT_EQ(chart.m_title->m_fontSize, 80);

    // Set first so that the check below proves CreateLineSerie clears the mark.
    chart.m_backgroundRebuildNeeded = true;
    CChartLineSerie& serie = *chart.CreateLineSerie();
    EXPECT_FALSE(chart.m_backgroundRebuildNeeded);
    EXPECT_EQ(serie.m_horizontalAxis, chart.GetAxis(0));
    EXPECT_EQ(serie.m_verticalAxis, chart.GetAxis(1));
    EXPECT_EQ(serie.m_writeIndex, 0);
    EXPECT_FALSE(serie.m_wrapped);
    EXPECT_EQ(serie.m_penWidth, 1);
    EXPECT_EQ(serie.GetLegendSymbolSize(), (ChartSize{9, 1}));
    // The extent starts at 0 rather than empty, so later points can only widen it around 0; the
    // automatic axis test below relies on this.
    EXPECT_EQ(serie.m_minX + serie.m_maxX + serie.m_minY + serie.m_maxY, 0.0);
}

TEST(ChartCore, LayoutKeepsLegendColumnAndPlacesAxes)
{
    CChartCore chart;
    chart.CreateLineSerie();
    // The legend is hidden by default, yet its column is kept: the right edge 600 - 8 = 592 less
    // 34 gives the 558 used below.
    const ChartLayout layout = chart.LayoutBackground(600, 400, 1.0, {});
    // Inset 8, 4 below a missing title, the legend column of 34 taken from the right.
    EXPECT_TRUE(layout.legendPlaced);
    EXPECT_EQ(layout.legend, (ChartRect{559, 190 - 18, 587, 190 + 18}));
    const ChartRect& plot = layout.plot;
    // The widest tick text of 0..10 is "10": 12 + 0 + 8 + 2 on the left.
    EXPECT_EQ(plot.left, 8 + 22);
    EXPECT_EQ(plot.top, 12 + 3 + 6);
    EXPECT_EQ(plot.right, 558 - 6 - 3);
    EXPECT_EQ(plot.bottom, 392 - 21);
    EXPECT_EQ(chart.m_series[0]->m_rect, plot);
    EXPECT_EQ(chart.GetAxis(0)->m_startPixel, plot.left);
    EXPECT_EQ(chart.GetAxis(0)->m_endPixel, plot.right);
    // A vertical axis starts at the bottom, so larger values get smaller pixels.
    EXPECT_EQ(chart.GetAxis(1)->m_startPixel, plot.bottom);
    EXPECT_EQ(chart.GetAxis(1)->m_endPixel, plot.top);

    // A title of two lines takes 4 + 2 x (h + 2), and 4 more below it.
    chart.m_title->AddString("one");
    chart.m_title->AddString("two");
    // Two line heights of 15 give 4 + 2 x 17 = 38, so the title ends at 46 and the plot starts at
    // 46 + 4 + 9 = 59.
    const ChartLayout titled = chart.LayoutBackground(600, 400, 1.0, {15, 15});
    EXPECT_EQ(titled.title, (ChartRect{8, 8, 592, 8 + 38}));
    EXPECT_EQ(titled.plot.top, 8 + 38 + 4 + 9);

    // Too small for the legend column.
    EXPECT_FALSE(chart.LayoutBackground(40, 40, 1.0, {}).legendPlaced);
}

// --- the point ring --------------------------------------------------------------------------

struct SerieFixture : ::testing::Test {
    // Must stay the first member: the references below are bound in declaration order and point
    // into objects reached through the chart.
    CChartCore chart;
    CChartLineSerie& serie = *chart.CreateLineSerie();
    CChartAxis& x = *chart.GetAxis(0);
    CChartAxis& y = *chart.GetAxis(1);
};

// Thinning compares with the last kept point, not the last one added. On the default 0..10 axes
// the limits are 0.02 in x and about 0.033 in y, so from (1, 1) a move of (0.01, 0.02) is dropped
// and one of (0.01, 0.05) kept.
TEST_F(SerieFixture, FirstTwoPointsAlwaysKeptThenThinned)
{
    serie.AddPoint(1, 1);
    serie.AddPoint(1, 1);
    EXPECT_EQ(serie.m_writeIndex, 2);
    // Within 10/500 in x and 10/300 in y of the last kept point.
    serie.AddPoint(1.01, 1.02);
    EXPECT_EQ(serie.m_writeIndex, 2);
    // Moving far enough in either direction keeps it.
    serie.AddPoint(1.01, 1.05);
    EXPECT_EQ(serie.m_writeIndex, 3);
    serie.AddPoint(1.05, 1.05);
    EXPECT_EQ(serie.m_writeIndex, 4);
    EXPECT_DOUBLE_EQ(serie.m_lastX, 1.05);
}

TEST_F(SerieFixture, RingWrapsAndOldestIsAtWriteIndex)
{
    // Steps of 1 in x are far above the thinning limit, so every point takes a slot.
    for (int i = 0; i < CChartSerie::kCapacity; ++i) {
        serie.AddPoint(i, 0);
    }
    EXPECT_EQ(serie.m_writeIndex, 0);
    EXPECT_TRUE(serie.m_wrapped);
    EXPECT_EQ(serie.OldestSlot(), 0);
    serie.AddPoint(5000, 1);
    EXPECT_EQ(serie.m_writeIndex, 1);
    // Slots hold x and y side by side, x at 2 x slot and y at 2 x slot + 1. The new point
    // overwrites slot 0, leaving slot 1 as the oldest.
    EXPECT_DOUBLE_EQ(serie.m_points[0], 5000);
    EXPECT_DOUBLE_EQ(serie.m_points[1], 1);
    EXPECT_EQ(serie.PointCount(), CChartSerie::kCapacity);
    EXPECT_EQ(serie.OldestSlot(), 1);
    EXPECT_DOUBLE_EQ(serie.m_points[2], 1);  // point 1 is now the oldest
}

TEST_F(SerieFixture, AutomaticAxisStartsAtFirstPointThenIncludesZero)
{
    y.m_automatic = true;
    // The range 0..0 lets the first point replace it. With the default 0..10 an automatic axis
    // keeps its maximum of 10 after a point at 2, as PointThatIsNotANumberIsDropped shows.
    y.SetMinMax(0, 0);
    serie.AddPoint(1, 5);
    EXPECT_DOUBLE_EQ(y.m_min, 5);
    EXPECT_DOUBLE_EQ(y.m_max, 5);
    EXPECT_TRUE(chart.m_backgroundRebuildNeeded);
    serie.AddPoint(2, 7);
    serie.AddPoint(3, 4);
    EXPECT_DOUBLE_EQ(y.m_min, 4);
    EXPECT_DOUBLE_EQ(y.m_max, 7);
    // The extent began at 0.
    EXPECT_DOUBLE_EQ(serie.m_minY, 0);
    // The layout replaces the range gathered point by point, 4..7, with the serie's extent, 0..7,
    // and clears the rebuild mark.
    chart.LayoutBackground(600, 400, 1.0, {});
    EXPECT_DOUBLE_EQ(y.m_min, 0);
    EXPECT_DOUBLE_EQ(y.m_max, 7);
    EXPECT_FALSE(chart.m_backgroundRebuildNeeded);
    // A fixed axis keeps its range.
    EXPECT_DOUBLE_EQ(x.m_min, 0);
    EXPECT_DOUBLE_EQ(x.m_max, 10);
}

TEST_F(SerieFixture, ScrollAxisKeepsItsWidth)
{
    x.m_scroll = true;
    serie.AddPoint(5, 1);
    EXPECT_FALSE(chart.m_backgroundRebuildNeeded);
    serie.AddPoint(12, 1);
    // The width of 10 is kept and the range moved just far enough to put the point on its edge: 12
    // becomes the maximum, and later -1 the minimum with 9 as the maximum.
    EXPECT_DOUBLE_EQ(x.m_min, 2);
    EXPECT_DOUBLE_EQ(x.m_max, 12);
    EXPECT_TRUE(chart.m_backgroundRebuildNeeded);
    serie.AddPoint(15.5, 1);
    EXPECT_DOUBLE_EQ(x.m_min, 5.5);
    EXPECT_DOUBLE_EQ(x.m_max, 15.5);
    serie.AddPoint(-1, 1);
    EXPECT_DOUBLE_EQ(x.m_min, -1);
    EXPECT_DOUBLE_EQ(x.m_max, 9);
}

TEST_F(SerieFixture, PointThatIsNotANumberIsDropped)
{
    x.m_automatic = true;
    y.m_automatic = true;
    serie.AddPoint(1, 2);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // One bad coordinate drops the whole point, before it reaches the ring, the extent or an
    // automatic range; an infinity let through would leave a range no later point could bring
    // back.
    for (const auto& [px, py] : {std::pair{nan, 1.0}, {1.0, nan}, {inf, 1.0}, {1.0, -inf}}) {
        serie.AddPoint(px, py);
    }
    EXPECT_EQ(serie.m_writeIndex, 1);
    EXPECT_DOUBLE_EQ(x.m_max, 10);
    EXPECT_DOUBLE_EQ(y.m_max, 10);
    EXPECT_DOUBLE_EQ(serie.m_maxX, 1);
    EXPECT_DOUBLE_EQ(serie.m_maxY, 2);
}

TEST_F(SerieFixture, RestartKeepsOnlyTheNewestPoint)
{
    for (int i = 0; i < 5000; ++i) {
        serie.AddPoint(i, i);
    }
    // 5000 points in 3600 slots wrap once: 5000 - 3600 = 1400 is the next slot to write, and the
    // newest point is in 1399.
    ASSERT_EQ(serie.m_writeIndex, 1400);
    ASSERT_TRUE(serie.m_wrapped);
    serie.m_lastDrawn = 1399;
    chart.m_backgroundRebuildNeeded = false;
    serie.RestartFromLastPoint();
    EXPECT_DOUBLE_EQ(serie.m_points[0], 4999);  // from slot 1399
    EXPECT_DOUBLE_EQ(serie.m_points[1], 4999);
    EXPECT_EQ(serie.m_writeIndex, 1);
    EXPECT_FALSE(serie.m_wrapped);
    // The kept point counts as drawn, so the next segment starts from it.
    EXPECT_EQ(serie.m_lastDrawn, 0);
    EXPECT_EQ(serie.PointCount(), 1);
    EXPECT_TRUE(chart.m_backgroundRebuildNeeded);
}

TEST_F(SerieFixture, RestartOfAnEmptySerieKeepsItEmpty)
{
    // A stale point in the last slot must not come back.
    serie.m_points[2 * (CChartSerie::kCapacity - 1)] = 42;
    // With the write index at 0, one slot back is the last slot, which holds the newest point only
    // in a full ring; an unwrapped serie at 0 has none to keep.
    serie.RestartFromLastPoint();
    EXPECT_EQ(serie.PointCount(), 0);
    EXPECT_EQ(serie.m_writeIndex, 0);
    EXPECT_TRUE(chart.m_backgroundRebuildNeeded);
    serie.AddPoint(1, 1);
    EXPECT_DOUBLE_EQ(serie.m_points[0], 1);
}

TEST_F(SerieFixture, PointToPixelUsesTheSeriesAxes)
{
    // The layout gives the axes their pixels, so it must run before points are mapped.
    chart.LayoutBackground(600, 400, 1.0, {});
    const auto [px, py] = serie.PointToPixel(10, 0);
    EXPECT_EQ(px, x.m_endPixel);
    EXPECT_EQ(py, y.m_startPixel);
    serie.m_verticalAxis = chart.GetAxis(3);
    chart.GetAxis(3)->m_startPixel = 100;
    chart.GetAxis(3)->m_endPixel = 0;
    // Axis 3 still has the default range 0..10, so 5 is halfway from 100 to 0. The serie looks up
    // its axis at each call, so changing the pointer is enough.
    EXPECT_EQ(serie.PointToPixel(0, 5).second, 50);
}

}  // namespace
}  // namespace qm
