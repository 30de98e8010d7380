/*
 * Checks how chart records travel between text and GraphSettings, and how units, default charts
 * and time axes are worked out. Text goes in through ReadCharts, which parses an id and hands the
 * stream and the current token to Read; it comes out through Written, which runs Write on a CRLF
 * stream. The token is shared between the two readers: when Read returns, it holds the word after
 * the entry, or nothing at the end of the input. Bad input is judged by two results, the token
 * left over and the stream's fail state.
 */
#include "model/GraphSettings.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/TextFile.h"
#include "model/Tokens.h"

namespace qm {
namespace {

namespace Units = GraphUnits;

// The chart is not const because Write can change a series number, as the INT_MAX case further
// down shows. The inner block destroys the CRLF stream before the string is taken, so text it
// still holds must have reached target by then.
std::string Written(GraphSettings& chart)
{
    std::ostringstream target;
    {
        CrlfOstream out(target);
        chart.Write(out);
    }
    return target.str();
}

// The CHARTS framing: an id, then the entry. Returns the token that ended the block.
std::string ReadCharts(std::vector<GraphSettings>& charts, std::istream& in)
{
    std::string token;
    ReadToken(in, token);
    while (BlockContinues(in, token)) {
        charts.emplace_back();
        // The id is taken from the token already read. Read replaces that token with the first
        // word that is not part of its entry, which is either the next id or the word that ends
        // the loop, so no extra ReadToken belongs here.
        charts.back().Read(in, CellInt(token), token);
    }
    return token;
}

std::string ReadCharts(std::vector<GraphSettings>& charts, const std::string& text)
{
    std::istringstream in(text);
    return ReadCharts(charts, in);
}

// 0x2 gives motion axis type 1 and 0x4 gives force axis type 2, which map to units 3 and 1. Both
// kind bits are needed: without its bit, an axis type is -1 whatever the flags say.
ChannelUnits UmAndMn()
{
    ChannelUnits channel;
    channel.displacementFlags = 0x2;
    channel.loadFlags = 0x4;
    channel.kindBits = ChannelUnits::kMoves | ChannelUnits::kMeasuresLoad;
    return channel;
}

TEST(GraphUnit, Table)
{
    // Unit 15 is read from two spellings but written with the first, so a file holding the second
    // comes back changed. Case is ignored.
    EXPECT_EQ(ParseGraphUnit("Pressure_kPa"), 15);
    EXPECT_EQ(ParseGraphUnit("PRESSURE_MKPA"), 15);
    EXPECT_EQ(ParseGraphUnit("time_s"), Units::TIME_S);
    EXPECT_EQ(ParseGraphUnit("Force"), -1);
    EXPECT_EQ(GraphUnitColumnName(15), "Pressure_kPa");
    EXPECT_EQ(GraphUnitColumnName(19), "Undefined");
    EXPECT_EQ(GraphUnitColumnName(-1), "Undefined");
    EXPECT_EQ(GraphUnitTitle(19), "Undefined");
    EXPECT_EQ(GraphUnitTitle(Units::ABSOLUTEDISPLACEMENT_UM), "Absolute Displacement (um)");
    EXPECT_EQ(GraphUnitTitle(Units::ROTATION_DEG), "Rotation (\xB0)");
    for (GraphUnit unit = 0; unit <= 20; ++unit) {
        // 19 is the gap in the table: its name is "Undefined", which does not parse back to 19.
        if (unit != 19) {
            EXPECT_EQ(ParseGraphUnit(GraphUnitColumnName(unit)), unit) << unit;
        }
    }
    GraphSettings chart;
    chart.yUnit = Units::TEMPERATURE_C;
    chart.xUnit = Units::TIME_S;
    // The degree byte is added as a separate char because a hex escape takes as many hex digits as
    // follow, and "\xB0C" would swallow the C.
    EXPECT_EQ(GraphSettings::AxisLabel(chart, true), std::string("Temperature (") + '\xB0' + "C)");
    EXPECT_EQ(GraphSettings::AxisLabel(chart, false), "Time (S)");
}

TEST(GraphUnit, ChannelAxisTypes)
{
    struct Case {
        uint16_t displacement;
        uint16_t load;
        uint8_t kind;
        int motion;
        int force;
    };
    // When several flags are set, a fixed order decides. For motion, 0x2402 gives 1 because 0x2
    // comes before 0x400, and 0x2400 gives 10 because 0x400 comes before 0x2000. For load, 0x1800
    // gives 11 because 0x800 comes before 0x1000, and the other load flags used here come before
    // both. 0x1 alone gives no axis type.
    const Case cases[] = {
        {0x12, 0x24, 3, 4, 5},          // 0x10 before 0x2, 0x20 before 0x4
        {0x2402, 0x1804, 3, 1, 2},      {0x2400, 0x1880, 3, 10, 7},
        {0x2000, 0x1840, 3, 13, 6},     {0, 0x1900, 3, -1, 8},
        {0, 0x1a00, 3, -1, 9},          {0, 0x1800, 3, -1, 11},
        {0, 0x1000, 3, -1, 12},         {0x2, 0x4, 0, -1, -1},
        {0x2, 0x4, 1, 1, -1},           {0x2, 0x4, 2, -1, 2},
        {0x1, 0x1, 3, -1, -1},
    };
    for (const Case& c : cases) {
        const ChannelUnits channel{c.displacement, c.load, c.kind};
        EXPECT_EQ(ChannelMotionAxisType(channel), c.motion) << c.displacement;
        EXPECT_EQ(ChannelForceAxisType(channel), c.force) << c.load;
    }
    // The index is the axis type: type 1 gives unit 3 and type 5 gives unit 0. Since 0 is a real
    // unit, a missing one must be tested as -1. Types 0 and 14 have none.
    const GraphUnit units[] = {-1, 3, 1, 6, 4, 0, 14, 10, 15, 16, 8, 9, 13, 20, -1};
    for (int type = 0; type <= 14; ++type) {
        EXPECT_EQ(AxisTypeToGraphUnit(type), units[type]) << type;
    }
    EXPECT_EQ(AxisTypeToGraphUnit(-1), -1);
}

TEST(GraphSettings, DefaultChartEntry)
{
    GraphSettings chart;
    chart.id = 1;
    EXPECT_EQ(chart.SetDefaults({UmAndMn(), UmAndMn()}, false), 0);
    // Automatic axes still carry their range of 0 to 1 in the text, and the series follow on lines
    // of their own that start with a tab.
    EXPECT_EQ(Written(chart),
              "1\tDisplacement_um\tFAuto\t0\t1\tTime_S\tFAuto\t0\t1\tPosition\t0\t0\r\n"
              "\tSeries\t1\tX\t(74,151,204)\t2\r\n"
              "\tSeries\t2\tY\t(204,51,74)\t2\r\n");
}

TEST(GraphSettings, Defaults)
{
    ChannelUnits force;
    force.loadFlags = 0x20;
    force.kindBits = ChannelUnits::kMeasuresLoad;
    struct Case {
        int id;
        std::vector<ChannelUnits> channels;
        bool oneSeries;
        GraphUnit y;
        GraphUnit x;
        int number;
        std::size_t seriesCount;
    };
    // What an id shows depends on the channel count. Id 3 with two channels plots force against
    // displacement as series 1, but with three channels it plots the third channel against time as
    // series 3. That channel gives a displacement if it moves, otherwise its force, here in N from
    // flag 0x20. Id 2 with one channel falls back to series 1. The last case leaves the y unit at
    // -1, so a default chart need not have a valid unit.
    const Case cases[] = {
        {2, {UmAndMn(), UmAndMn()}, true, Units::DISPLACEMENT_UM, Units::TIME_S, 2, 1},
        {2, {UmAndMn(), UmAndMn()}, false, Units::FORCE_MN, Units::TIME_S, 1, 2},
        {2, {UmAndMn()}, true, Units::FORCE_MN, Units::TIME_S, 1, 1},
        {3, {UmAndMn(), UmAndMn()}, true, Units::FORCE_MN, Units::DISPLACEMENT_UM, 1, 1},
        {3, {UmAndMn(), UmAndMn(), force}, true, Units::FORCE_N, Units::TIME_S, 3, 1},
        {3, {UmAndMn(), UmAndMn(), UmAndMn()}, true, Units::DISPLACEMENT_UM, Units::TIME_S, 3,
         1},
        {7, {force}, true, -1, Units::TIME_S, 1, 1},
    };
    for (const Case& c : cases) {
        GraphSettings chart;
        chart.id = c.id;
        chart.SetDefaults(c.channels, c.oneSeries);
        EXPECT_EQ(chart.yUnit, c.y) << c.id;
        EXPECT_EQ(chart.xUnit, c.x) << c.id;
        // The index counts from 0 and the series number from 1, so series 2 goes with index 1.
        EXPECT_EQ(chart.lastSeriesIndex, c.number - 1) << c.id;
        ASSERT_EQ(chart.series.size(), c.seriesCount) << c.id;
        EXPECT_EQ(chart.series[0].number, c.number);
        EXPECT_TRUE(chart.yAuto && chart.xAuto);
        EXPECT_EQ(chart.yMax, 1);
    }
    // Without channels there is nothing to plot: no series is made and the x unit stays 0, yet the
    // axis is still set to automatic.
    GraphSettings empty;
    empty.id = 1;
    empty.SetDefaults({}, false);
    EXPECT_TRUE(empty.series.empty());
    EXPECT_EQ(empty.xUnit, 0);
    EXPECT_TRUE(empty.xAuto);

    GraphSettings two;
    two.id = 2;
    two.SetDefaults({UmAndMn(), UmAndMn()}, true);
    // A lone series must be written with its own number, 2, and not with its position in the list,
    // 1.
    EXPECT_NE(Written(two).find("\tSeries\t2\tX\t"), std::string::npos);
}

TEST(GraphSettings, ReadEntry)
{
    std::vector<GraphSettings> charts;
    // The first entry uses tabs and the second blanks, and both are accepted. "Auto" has no range
    // after it, so the next word is already the x unit, while "FAuto" and "Scroll" are followed by
    // two numbers. Two bare numbers, as in "2 8", set a fixed range.
    const std::string next = ReadCharts(
        charts,
        "4\tPressure_kPa\tAuto\tPRESSURE_MKPA\tScroll\t-1.5\t300\tPosition\t10\t-20\t"
        "Title\tLoad\tShowLegend\tClearBetweenCycles\r\n"
        "\tSeries\t5\tX\t(255,0,0)\t3\r\n"
        "5 Force_mN 2 8 Time_S FAuto 0 60\r\n"
        "\tSeries 1 A (0,0,255) 1\r\n\tSeries 2 B [1;2;3] 4\r\n"
        "BEGIN_HARDWAREOPTS\r\n");
    EXPECT_EQ(next, "BEGIN_HARDWAREOPTS");
    ASSERT_EQ(charts.size(), 2u);
    const GraphSettings& a = charts[0];
    EXPECT_EQ(a.id, 4);
    EXPECT_EQ(a.yUnit, 15);
    EXPECT_EQ(a.xUnit, 15);
    EXPECT_TRUE(a.yAuto);
    EXPECT_TRUE(a.xScroll);
    EXPECT_FALSE(a.xAuto);
    EXPECT_EQ(a.xMin, -1.5);
    EXPECT_EQ(a.xMax, 300);
    EXPECT_EQ(a.position, (std::array<int, 2>{10, -20}));
    EXPECT_EQ(a.title, "Load");
    EXPECT_TRUE(a.showLegend);
    EXPECT_FALSE(a.clearBetweenSets);
    EXPECT_TRUE(a.clearBetweenCycles);
    ASSERT_EQ(a.series.size(), 1u);
    // Pure red (255,0,0) is replaced on reading by (74,151,204), and pure blue (0,0,255) by
    // (204,51,74). Other colours are kept, such as [1;2;3], which also shows that other brackets
    // and separators are accepted.
    EXPECT_EQ(a.series[0], (GraphSeries{5, "X", 74, 151, 204, 3}));
    EXPECT_EQ(a.lastSeriesIndex, 4);
    const GraphSettings& b = charts[1];
    EXPECT_EQ(b.yMin, 2);
    EXPECT_EQ(b.yMax, 8);
    EXPECT_FALSE(b.yAuto);
    EXPECT_TRUE(b.xAuto);
    ASSERT_EQ(b.series.size(), 2u);
    EXPECT_EQ(b.series[0], (GraphSeries{1, "A", 204, 51, 74, 1}));
    EXPECT_EQ(b.series[1], (GraphSeries{2, "B", 1, 2, 3, 4}));
    // The index follows the last series read: number 2 gives 1, as number 5 gave 4 in the first
    // chart.
    EXPECT_EQ(b.lastSeriesIndex, 1);

    // "Auto" is written back as "FAuto" with the range the record holds; the title is not
    // written; a single series keeps its number.
    GraphSettings copy = a;
    EXPECT_EQ(Written(copy),
              "4\tPressure_kPa\tFAuto\t0\t0\tPressure_kPa\tScroll\t-1.5\t300\tPosition\t10\t-20\t"
              "ShowLegend\tClearBetweenCycles\r\n"
              "\tSeries\t5\tX\t(74,151,204)\t3\r\n");
}

TEST(GraphSettings, WriteReadWriteIsIdentical)
{
    GraphSettings chart;
    chart.id = 9;
    chart.yUnit = Units::MEASUREDSTRAIN_PERCENT;
    chart.yScroll = true;
    chart.yMin = -0.25;
    chart.yMax = 12345.67;
    chart.xUnit = 19;  // written "Undefined", read back -1, written "Undefined" again
    chart.xMin = 1e-7;
    chart.xMax = 2e6;
    chart.position = {3, 4};
    chart.showLegend = true;
    chart.clearBetweenSets = true;
    chart.clearBetweenCycles = true;
    chart.series = {{1, "X", 1, 2, 3, 1}, {7, "Y", 255, 255, 255, 5}};
    // The first text is the reference, not the fields, because a number may lose digits when it is
    // first written. From then on the bytes must stay the same.
    const std::string first = Written(chart);
    std::vector<GraphSettings> charts;
    std::istringstream in(first);
    EXPECT_EQ(ReadCharts(charts, in), "");
    ASSERT_EQ(charts.size(), 1u);
    EXPECT_EQ(Written(charts[0]), first);
    EXPECT_EQ(charts[0].lastSeriesIndex, 6);
}

TEST(GraphSettings, SeriesLoopEndsOnAFailedStream)
{
    std::vector<GraphSettings> charts;
    // The "a" stands where a colour number is needed, which fails the stream. The loop has to stop
    // on that state, and the half-read series is dropped while its chart stays in the list.
    std::istringstream in("1 Force_mN FAuto 0 1 Time_S FAuto 0 1 Series 1 X (a,0,0) 2\n");
    EXPECT_EQ(ReadCharts(charts, in), "");
    EXPECT_TRUE(in.fail());
    ASSERT_EQ(charts.size(), 1u);
    EXPECT_TRUE(charts[0].series.empty());
}

TEST(GraphSettings, HostileEntries)
{
    struct Case {
        const char* text;
        const char* next;
        bool failed;
    };
    // The place where an entry breaks off decides the result. A BEGIN_ word where a word may stand
    // ends the entry cleanly and is handed back as the token. The same kind of word in a number's
    // place, as in "Position 1 BEGIN_X", fails the stream and leaves the token empty. So do the
    // end of the input inside an entry and a number out of range, such as 1e999.
    const Case cases[] = {
        {"1 Force_mN FAuto 0 1 Time_S FAuto 0 1 Series x X (1,2,3) 2", "", true},
        {"1 Force_mN FAuto 0 1 Time_S FAuto 0 1 Series 1 X (1,2,3)", "", true},
        {"1 Force_mN FAuto 0 1 Time_S FAuto", "", true},
        {"1 Force_mN FAuto Time_S FAuto 0 1", "", true},
        {"1 Force_mN 0 Time_S FAuto 0 1", "", true},
        {"1 Force_mN FAuto 0 1 Time_S FAuto 0 1 Position 1", "", true},
        {"1 Force_mN FAuto 0 1 Time_S FAuto 0 1 Position 1 BEGIN_X", "", true},
        {"1 Force_mN FAuto 0 1e999", "", true},
        {"1 BEGIN_CONTROLS x", "BEGIN_CONTROLS", false},
        {"1 Force_mN BEGIN_CONTROLS", "BEGIN_CONTROLS", false},
        {"1 Force_mN Auto BEGIN_CONTROLS", "BEGIN_CONTROLS", false},
        {"1 Force_mN Auto Time_S Auto Title BEGIN_CONTROLS", "BEGIN_CONTROLS", false},
        {"1 Force_mN Auto Time_S Auto Series 1 BEGIN_CONTROLS", "BEGIN_CONTROLS", false},
        {"1 Force_mN Auto Time_S Auto Series 1 X (1,2,3) 2 Series", "", true},
    };
    for (const Case& c : cases) {
        std::vector<GraphSettings> charts;
        std::istringstream in(c.text);
        EXPECT_EQ(ReadCharts(charts, in), c.next) << c.text;
        EXPECT_EQ(in.fail(), c.failed) << c.text;
    }
}

TEST(GraphSettings, ColoursAndNumbersFromTheFileAreBounded)
{
    std::vector<GraphSettings> charts;
    ReadCharts(charts, "1 Force_mN Auto Time_S Auto Series -2147483648 X (999,-5,300) 2\n");
    ASSERT_EQ(charts.size(), 1u);
    ASSERT_EQ(charts[0].series.size(), 1u);
    // Colour parts are clamped to 0 to 255, so (999,-5,300) becomes (255,0,255). The series number
    // is kept as read, even INT_MIN.
    EXPECT_EQ(charts[0].series[0], (GraphSeries{INT_MIN, "X", 255, 0, 255, 2}));
    // One less than INT_MIN would overflow, so the index stops there. Writing adds one to the
    // index, which is why the text below shows -2147483647.
    EXPECT_EQ(charts[0].lastSeriesIndex, INT_MIN);
    const std::string written = Written(charts[0]);
    EXPECT_NE(written.find("\tSeries\t-2147483647\tX\t(255,0,255)\t2"), std::string::npos);

    GraphSettings top;
    top.lastSeriesIndex = INT_MAX;
    top.series = {{1, "X", 0, 0, 0, 1}};
    Written(top);
    // The index plus one would overflow as well, so the number stops at INT_MAX. Write stores it
    // in the series, replacing the 1 set above.
    EXPECT_EQ(top.series[0].number, INT_MAX);
}

TEST(GraphSettings, FitTimeAxis)
{
    struct Case {
        GraphUnit x;
        GraphUnit y;
        double testTime;
        double limit;
        bool xScroll;
        double xMax;
        bool yScroll;
        double yMax;
        double span;
    };
    // A time axis gets the test time as its maximum while that is within the limit: 200 of 300
    // gives 200. A longer test, 600, makes the axis scroll with a maximum of 300. If both axes
    // show time, x alone scrolls and y gets the full 600. Without a time axis both ranges stay as
    // they were and the span is the whole test time.
    const Case cases[] = {
        {Units::TIME_S, Units::FORCE_MN, 600, 300, true, 300, false, 1, 300},
        {Units::TIME_S, Units::FORCE_MN, 200, 300, false, 200, false, 1, 200},
        {Units::FORCE_MN, Units::TIME_S, 600, 300, false, 1, true, 300, 300},
        {Units::FORCE_MN, Units::TIME_S, 200, 300, false, 1, false, 200, 200},
        {Units::TIME_S, Units::TIME_S, 600, 300, true, 300, false, 600, 300},
        {Units::FORCE_MN, Units::FORCE_MN, 600, 300, false, 1, false, 1, 600},
    };
    for (const Case& c : cases) {
        GraphSettings chart;
        chart.xAuto = chart.yAuto = true;
        chart.xMax = chart.yMax = 1;
        chart.xUnit = c.x;
        chart.yUnit = c.y;
        chart.FitTimeAxis(c.testTime, c.limit);
        EXPECT_EQ(chart.xScroll, c.xScroll);
        // Scrolling and automatic scaling exclude each other on the x axis, so turning one on must
        // clear the other.
        EXPECT_EQ(chart.xAuto, !c.xScroll);
        EXPECT_EQ(chart.xMax, c.xMax);
        EXPECT_EQ(chart.yScroll, c.yScroll);
        EXPECT_EQ(chart.yMax, c.yMax);
        EXPECT_EQ(chart.timeSpan, c.span);
    }
}

}  // namespace
}  // namespace qm
