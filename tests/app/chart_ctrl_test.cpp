// The chart control drawn offscreen: background, grid, legend and series as pixels.
#include "app/controls/ChartCtrl.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <cmath>
#include <gtest/gtest.h>

namespace qm {
namespace {

// COLORREF keeps red in the low byte, so this value is 0x1E1EC8, while the same colour read from
// an image is kLineRgb, 0xC81E1E.
constexpr COLORREF kLine = RGB(200, 30, 30);

// Masks off the alpha byte that QImage::pixel returns, so results compare with the plain 0xRRGGBB
// constants below.
QRgb At(const QImage& image, int x, int y)
{
    return image.pixel(x, y) & 0xFFFFFF;
}

constexpr QRgb kBackground = 0xFAFAFA;
constexpr QRgb kGrid = 0xE0E0E0;
constexpr QRgb kLineRgb = 0xC81E1E;

// A line pixel near (x, y): lines are one pixel wide and may round either way.
bool LineNear(const QImage& image, int x, int y, QRgb colour)
{
    // Searches the 3 x 3 block around the point, so (x, y) must lie at least one pixel inside the
    // image.
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (At(image, x + dx, y + dy) == colour) {
                return true;
            }
        }
    }
    return false;
}

struct ChartFixture : ::testing::Test {
    CChartCtrl chart;
    // Must stay declared after chart: members are initialised in declaration order, and this one
    // calls into chart.
    CChartLineSerie& serie = *chart.CreateLineSerie();

    ChartFixture()
    {
        // The tests below check fixed pixel offsets, so scale and widget size are pinned here.
        chart.SetDpiFactor(1.0);
        chart.m_backgroundColour = 0xFAFAFA;
        chart.resize(600, 400);
        serie.m_colour = kLine;
        chart.GetAxis(0)->SetMinMax(0, 50);
        chart.GetAxis(1)->SetMinMax(-1.2, 1.2);
    }

    QImage Grab(const char* name)
    {
        // Rendering the widget offscreen runs its paint code. The saved PNG is only for viewing: a
        // failed save does not fail the test.
        const QPixmap shot = chart.grab();
        const QString path = QDir::temp().filePath(QString("chart_%1.png").arg(name));
        shot.save(path);
        return shot.toImage();
    }
};

TEST_F(ChartFixture, SineShowsMarginGridGapAndLine)
{
    chart.m_title->AddString("Force against time");
    chart.GetAxis(0)->m_label->SetText("Time (s)");
    // The literal is split because a hex escape takes every hex digit that follows: "\xB0C" would
    // be read as one character.
    chart.GetAxis(1)->m_label->SetText("Temperature (\xB0"
                                       "C)");
    // x runs from 0 to 49.99, which just fills the fixture's 0 to 50 axis.
    for (int i = 0; i < 5000; ++i) {
        serie.AddPoint(i * 0.01, std::sin(i * 0.01));
    }
    const QImage image = Grab("sine");
    ASSERT_EQ(image.size(), QSize(600, 400));
    EXPECT_TRUE(chart.m_backgroundBuilt);
    EXPECT_EQ(At(image, 3, 3), kBackground);

    const ChartRect plot = chart.m_plotRect;
    const int gridX = chart.GetAxis(0)->TickPixel(1);
    ASSERT_GT(gridX, plot.left);
    // These three pixels pin a dashed grid line one pixel wide: drawn 1 below the plot's top, a
    // gap 4 below it, and background one column to the right.
    EXPECT_EQ(At(image, gridX, plot.top + 1), kGrid);
    EXPECT_EQ(At(image, gridX, plot.top + 4), kBackground);
    EXPECT_EQ(At(image, gridX + 1, plot.top + 1), kBackground);
    // The frame of the plot.
    EXPECT_EQ(At(image, plot.left, plot.top + 5), 0x000000U);

    // The points form a ring, and the newest sits just before the write index. Adding kCapacity
    // first keeps the result from going negative when the index is 0.
    const int newest = (serie.m_writeIndex + CChartSerie::kCapacity - 1) % CChartSerie::kCapacity;
    for (const int slot : {newest, (newest + 1800) % CChartSerie::kCapacity}) {
        // Each slot holds two neighbouring values, x at 2 * slot and y at 2 * slot + 1.
        const auto [px, py] = serie.PointToPixel(serie.m_points[2 * slot], serie.m_points[2 * slot + 1]);
        EXPECT_TRUE(LineNear(image, px, py, kLineRgb)) << slot;
    }
}

TEST_F(ChartFixture, NewPointsExtendTheLayerAfterARestart)
{
    for (int i = 0; i < 200; ++i) {
        serie.AddPoint(i * 0.1, 1.0);
    }
    Grab("before_restart");
    // A point on the old line, x = 5 of 0 to 19.9; its pixel must be clear after the restart.
    const auto [oldX, oldY] = serie.PointToPixel(5.0, 1.0);
    serie.RestartFromLastPoint();
    ASSERT_TRUE(chart.m_backgroundRebuildNeeded);
    chart.RefreshBackground(false);
    serie.AddPoint(25.0, -1.0);
    chart.DrawNewPoints(serie);
    // The kept point has index 0 and the added one index 1, so 1 means that the new segment has
    // been drawn.
    EXPECT_EQ(serie.m_lastDrawn, 1);
    const QImage image = Grab("after_restart");
    EXPECT_FALSE(LineNear(image, oldX, oldY, kLineRgb));
    // The segment from the kept point (19.9, 1) to (25, -1).
    const auto [midX, midY] = serie.PointToPixel(22.45, 0.0);
    EXPECT_TRUE(LineNear(image, midX, midY, kLineRgb));
}

TEST_F(ChartFixture, LegendShowsNamedSeriesOnly)
{
    chart.m_legend->m_visible = true;
    chart.RefreshBackground(true);
    const ChartRect box = chart.Layout().legend;
    ASSERT_TRUE(chart.Layout().legendPlaced);
    // No named serie: nothing drawn.
    EXPECT_EQ(At(chart.Background().toImage(), box.left + 1, box.top + 1), kBackground);
    // The pixels are neither initialised nor read; only DrawLegend's return values count, 0
    // without a name and 13 with one.
    QImage scratch(40, 40, QImage::Format_RGB32);
    {
        QPainter dc(&scratch);
        EXPECT_EQ(serie.DrawLegend(dc, 0, 0, 9), 0);
        serie.m_name = "Fz";
        EXPECT_EQ(serie.DrawLegend(dc, 0, 0, 9), 13);
    }

    // The name set in the block above is still in place, so this redraw has an entry to show. box
    // dates from before the naming, so the checks need the legend to stay put.
    chart.RefreshBackground(false);
    const QImage image = chart.Background().toImage();
    EXPECT_EQ(At(image, box.left, box.top), 0x000000U);
    EXPECT_EQ(At(image, box.left + 1, box.bottom - 3), 0xFFFFFFU);
    // The symbol line from (x + 3, y + 6) to (x + 9, y + 6), y = top + 4.
    EXPECT_EQ(At(image, box.left + 5, box.top + 10), kLineRgb);
}

TEST_F(ChartFixture, EmptyRangeDrawsAMiddleTickAndLogWithoutRangeDraws)
{
    chart.GetAxis(1)->SetMinMax(5, 5);
    // The range below starts at 0, which has no logarithm; drawing must still complete.
    chart.GetAxis(0)->m_logarithmic = true;
    chart.GetAxis(0)->SetMinMax(0, 10);
    serie.AddPoint(1, 5);
    serie.AddPoint(2, 5);
    const QImage image = Grab("empty_range");
    const CChartAxis& y = *chart.GetAxis(1);
    const int middle = (y.m_startPixel + y.m_endPixel) / 2;
    // The 3-pixel tick left of the axis line at the middle.
    EXPECT_EQ(At(image, y.m_rect.right - 3, middle), kGrid);
    // With minimum equal to maximum there is no span to scale by, so the value maps to the axis
    // start, although the tick is at the middle.
    EXPECT_EQ(y.ValueToPixel(5), y.m_startPixel);
}

TEST(ChartText, Windows1252BytesAreNotUtf8)
{
    EXPECT_EQ(ChartText("\xB0"
                        "C"),
              QString::fromUtf16(u"\u00B0C"));
    // 0xC2 0xB0 would be a degree sign in UTF-8; here it stays two characters.
    EXPECT_EQ(ChartText("\xC2\xB0"), QString::fromUtf16(u"\u00C2\u00B0"));
    // Tells Windows-1252 from Latin-1, which agree on 0xB0: here 0x80 is the euro sign, in Latin-1
    // a control character.
    EXPECT_EQ(ChartText("\x80"), QString::fromUtf16(u"\u20AC"));
}

}  // namespace
}  // namespace qm
