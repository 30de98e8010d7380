// The chart control drawn offscreen: background, grid, legend and series as pixels.
#include "app/controls/ChartCtrl.h"

#include "app/controls/ChartRaster.h"
#include "tests/app/controls/ChartFeed.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace qm {
namespace {

constexpr COLORREF kLine = RGB(200, 30, 30);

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
    CChartLineSerie& serie = *chart.CreateLineSerie();

    ChartFixture()
    {
        chart.SetDpiFactor(1.0);
        chart.m_backgroundColour = 0xFAFAFA;
        chart.resize(600, 400);
        serie.m_colour = kLine;
        chart.GetAxis(0)->SetMinMax(0, 50);
        chart.GetAxis(1)->SetMinMax(-1.2, 1.2);
    }

    QImage Grab(const char* name)
    {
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
    chart.GetAxis(1)->m_label->SetText(
        "Temperature (\xB0"
        "C)");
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
    EXPECT_EQ(At(image, gridX, plot.top + 1), kGrid);
    EXPECT_EQ(At(image, gridX, plot.top + 4), kBackground);
    EXPECT_EQ(At(image, gridX + 1, plot.top + 1), kBackground);
    // The frame of the plot.
    EXPECT_EQ(At(image, plot.left, plot.top + 5), 0x000000U);

    const int newest = (serie.m_writeIndex + CChartSerie::kCapacity - 1) % CChartSerie::kCapacity;
    for (const int slot : {newest, (newest + 1800) % CChartSerie::kCapacity}) {
        const auto [px, py] =
            serie.PointToPixel(serie.m_points[2 * slot], serie.m_points[2 * slot + 1]);
        EXPECT_TRUE(LineNear(image, px, py, kLineRgb)) << slot;
    }
}

TEST_F(ChartFixture, NewPointsAreDrawnOnwardsAfterARestart)
{
    for (int i = 0; i < 200; ++i) {
        serie.AddPoint(i * 0.1, 1.0);
    }
    Grab("before_restart");
    const auto [oldX, oldY] = serie.PointToPixel(5.0, 1.0);
    serie.RestartFromLastPoint();
    ASSERT_TRUE(chart.m_backgroundRebuildNeeded);
    chart.RefreshBackground(false);
    serie.AddPoint(25.0, -1.0);
    chart.DrawNewPoints(serie);
    const QImage image = Grab("after_restart");
    EXPECT_EQ(serie.m_lastDrawn, 1);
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
    QImage scratch(40, 40, QImage::Format_RGB32);
    {
        QPainter dc(&scratch);
        EXPECT_EQ(serie.DrawLegend(dc, 0, 0, 9), 0);
        serie.m_name = "Fz";
        EXPECT_EQ(serie.DrawLegend(dc, 0, 0, 9), 13);
    }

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
    chart.GetAxis(0)->m_logarithmic = true;
    chart.GetAxis(0)->SetMinMax(0, 10);
    serie.AddPoint(1, 5);
    serie.AddPoint(2, 5);
    const QImage image = Grab("empty_range");
    const CChartAxis& y = *chart.GetAxis(1);
    const int middle = (y.m_startPixel + y.m_endPixel) / 2;
    // The 3-pixel tick left of the axis line at the middle.
    EXPECT_EQ(At(image, y.m_rect.right - 3, middle), kGrid);
    EXPECT_EQ(y.ValueToPixel(5), y.m_startPixel);
}

// The grid lines drawn whole give the pixels of drawing each 3-pixel dash on its own, also for
// lines cut by the plot's edges and lengths that end inside a dash or a gap.
TEST_F(ChartFixture, GridLinesAreTheirDashesDrawnOneByOne)
{
    for (const auto& [w, h] : {std::pair{600, 400}, std::pair{431, 257}, std::pair{200, 120}}) {
        chart.resize(w, h);
        chart.GetAxis(0)->SetMinMax(0.37, 47.9);
        chart.RefreshBackground(true);
        for (const int a : {0, 1}) {
            CChartGrid& grid = *chart.GetAxis(a)->m_grid;
            QImage drawn(chart.size(), QImage::Format_RGB32);
            drawn.fill(QColor(0xFA, 0xFA, 0xFA));
            QImage dashes = drawn;
            {
                QPainter dc(&drawn);
                grid.Draw(dc);
            }
            {
                QPainter dc(&dashes);
                const ChartRect& r = grid.m_rect;
                dc.setClipRect(QRect(r.left, r.top, r.Width(), r.Height()));
                for (int i = 0; i <= grid.m_tickCount; ++i) {
                    const int pixel = grid.m_axis->TickPixel(i);
                    if (grid.m_horizontal) {
                        for (int y = r.top; y < r.bottom; y += 6) {
                            dc.fillRect(pixel, y, 1, std::min(3, r.bottom - y),
                                        QColor(0xE0, 0xE0, 0xE0));
                        }
                    } else {
                        for (int x = r.left; x < r.right; x += 6) {
                            dc.fillRect(x, pixel, std::min(3, r.right - x), 1,
                                        QColor(0xE0, 0xE0, 0xE0));
                        }
                    }
                }
            }
            ASSERT_GT(grid.m_tickCount, 1);
            EXPECT_EQ(drawn, dashes) << w << "x" << h << " axis " << a;
        }
    }
}

// The same live chart drawn the plain way (at every paint the whole background and every serie
// afresh) and the fast way, fed alike as the document feeds it: each point added, the
// background rebuilt when marked, the new points drawn; pictures compared after paints along
// the way, some after one tick, some after several.
struct LiveCase {
    const char* name;
    bool scroll;
    bool automaticY;
    int penWidth;  // of serie 1
    int penStyle;  // of serie 2
    bool restart;  // serie 0 restarts half way
    int prefill;   // ticks added before the drawing starts (3600 and more: the rings full)
    int ticks;     // drawn and compared (dashed lines draw slowly)
};

class LiveChart : public ::testing::TestWithParam<LiveCase> {
protected:
    static void SetUp(CChartCtrl& chart, const LiveCase& c)
    {
        chart.SetDpiFactor(1.0);
        chart.m_backgroundColour = 0xFAFAFA;
        chart.resize(600, 400);
        chart.m_title->AddString("Force");
        chart.m_legend->m_visible = true;
        chart.GetAxis(0)->m_label->SetText("Time (s)");
        chart.GetAxis(0)->m_scroll = c.scroll;
        chart.GetAxis(0)->SetMinMax(0, c.scroll ? 240 : 400);
        chart.GetAxis(1)->m_automatic = c.automaticY;
        chart.GetAxis(1)->SetMinMax(c.automaticY ? 0 : -1.5, c.automaticY ? 0 : 1.5);
        for (int s = 0; s < 3; ++s) {
            CChartLineSerie& serie = *chart.CreateLineSerie();
            serie.m_colour =
                RGB(static_cast<uint8_t>(90 * s), 60, static_cast<uint8_t>(200 - 60 * s));
            serie.m_name = "F" + std::to_string(s);
        }
        static_cast<CChartLineSerie&>(*chart.m_series[1]).m_penWidth = c.penWidth;
        static_cast<CChartLineSerie&>(*chart.m_series[2]).m_penStyle = c.penStyle;
        chart.RefreshBackground(true);
        chart.m_backgroundRebuildNeeded = false;
    }
    static void Tick(CChartCtrl& chart, int n, const LiveCase& c)
    {
        const bool draw = n >= c.prefill;
        if (n == c.prefill) {
            chart.RefreshBackground(false);
            chart.m_backgroundRebuildNeeded = false;
        }
        const double t = n / 15.0;
        for (std::size_t s = 0; s < 3; ++s) {
            CChartSerie& serie = *chart.m_series[s];
            if (c.restart && s == 0 && n == c.prefill + 50) {
                serie.RestartFromLastPoint();
            }
            // A slow wave with a fast ripple: most points are kept, several share a column.
            const double y =
                std::sin(t * 0.05 + static_cast<double>(s)) +
                0.3 * std::sin(t * 7.0 + static_cast<double>(s)) * ((n % 3 == 0) ? 1 : -1);
            test::FeedChartPoint(chart, serie, t, y, draw);
        }
    }
};

TEST_P(LiveChart, FastDrawingPaintsWhatPlainDrawingPaints)
{
    const LiveCase& c = GetParam();
    CChartCtrl plain;
    CChartCtrl fast;
    plain.SetDrawing(CChartCtrl::Drawing::Plain);
    SetUp(plain, c);
    SetUp(fast, c);
    int compared = 0;
    int differing = 0;
    const int kEnd = c.prefill + c.ticks;
    for (int n = 0; n < kEnd; ++n) {
        Tick(plain, n, c);
        Tick(fast, n, c);
        // Paints after every tick for a while, then now and then (several ticks drawn between).
        if (n >= c.prefill && (n < c.prefill + 40 || n % 7 == 0 || n == kEnd - 1)) {
            const QImage a = plain.grab().toImage();
            const QImage b = fast.grab().toImage();
            ++compared;
            if (a != b) {
                if (differing++ == 0) {
                    a.save(QDir::temp().filePath(QString("chart_plain_%1.png").arg(c.name)));
                    b.save(QDir::temp().filePath(QString("chart_fast_%1.png").arg(c.name)));
                    ADD_FAILURE() << "first difference after tick " << n;
                }
            }
        }
    }
    fast.grab().save(QDir::temp().filePath(QString("chart_live_%1.png").arg(c.name)));
    EXPECT_EQ(differing, 0) << "of " << compared;
    EXPECT_GE(compared, std::min(c.ticks, 40));
    if (c.prefill + c.ticks > CChartSerie::kCapacity) {
        EXPECT_TRUE(fast.m_series[1]->m_wrapped);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveChart,
    ::testing::Values(LiveCase{"ScrollingFixedY", true, false, 1, 0, false, 3800, 160},
                      LiveCase{"ScrollingAutomaticY", true, true, 1, 0, true, 3800, 160},
                      LiveCase{"ScrollingWidePenAndDashes", true, false, 2, 1, false, 3800, 30},
                      LiveCase{"FixedAxisRingFull", false, true, 1, 0, true, 3800, 160},
                      LiveCase{"FixedAxisFillingRing", false, false, 1, 0, false, 3560, 160},
                      LiveCase{"FixedAxisWidePenAndDashes", false, true, 2, 1, true, 100, 160}),
    [](const auto& info) { return std::string(info.param.name); });

// The direct polyline sets the pixels QPainter sets for the same line and pen (solid, one pixel,
// square caps, no antialiasing), over random lines of each kind a chart draws: dense pixel
// columns (a scrolling serie folded), steep and flat walks, wide jumps, repeated points, points
// on the image's edge and outside the clip.
struct RasterCase {
    const char* name;
    int kind;
};

class SolidPolyline : public ::testing::TestWithParam<RasterCase> {};

TEST_P(SolidPolyline, SetsThePixelsThePainterSets)
{
    std::mt19937 rng(17u + static_cast<unsigned>(GetParam().kind));
    const QRect clip(12, 9, 150, 140);
    const QRgb colour = QColor(200, 30, 30).rgb();
    QPen pen{QColor(colour)};
    pen.setWidth(1);
    const auto coordinate = [&rng](int lo, int hi) {
        return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1));
    };
    int drawn = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const int count = coordinate(2, 16);
        std::vector<QPoint> line;
        QPoint p(coordinate(0, 179), coordinate(0, 159));
        for (int i = 0; i < count; ++i) {
            line.push_back(p);
            switch (GetParam().kind) {
                case 0:  // a column at a time, most points in the same column
                    p = QPoint(p.x() + (rng() % 4 == 0 ? 1 : 0), coordinate(0, 159));
                    break;
                case 1:  // short steps every way
                    p += QPoint(coordinate(-4, 4), coordinate(-4, 4));
                    break;
                case 2:  // anywhere, the image's edges included
                    p = QPoint(rng() % 3 == 0 ? 179 * (rng() % 2) : coordinate(0, 179),
                               rng() % 3 == 0 ? 159 * (rng() % 2) : coordinate(0, 159));
                    break;
                default:  // repeated points and flat runs
                    if (rng() % 2 == 0) {
                        p += QPoint(coordinate(-30, 30), coordinate(-1, 1));
                    }
                    break;
            }
            p = QPoint(std::clamp(p.x(), 0, 179), std::clamp(p.y(), 0, 159));
        }
        QImage expected(180, 160, QImage::Format_RGB32);
        expected.fill(QColor(0xFA, 0xFA, 0xFA));
        QImage direct = expected;
        {
            QPainter dc(&expected);
            dc.setClipRect(clip);
            dc.setPen(pen);
            dc.drawPolyline(line.data(), count);
        }
        if (!CanDrawSolidPolyline(direct, clip, line.data(), count)) {
            ASSERT_EQ(line.front(), line.back()) << "trial " << trial;  // a closed line only
            continue;
        }
        DrawSolidPolyline(direct, clip, line.data(), count, colour);
        ++drawn;
        if (direct != expected) {
            std::string points;
            for (const QPoint& q : line) {
                points += " (" + std::to_string(q.x()) + "," + std::to_string(q.y()) + ")";
            }
            FAIL() << "trial " << trial << ":" << points;
        }
    }
    EXPECT_GT(drawn, 2500);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SolidPolyline,
                         ::testing::Values(RasterCase{"DenseColumns", 0},
                                           RasterCase{"ShortSteps", 1},
                                           RasterCase{"AnywhereAndEdges", 2},
                                           RasterCase{"RepeatsAndFlatRuns", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SolidPolyline, RefusesWhatThePainterWouldCutOrClose)
{
    QImage image(100, 80, QImage::Format_RGB32);
    const QRect clip(10, 10, 60, 50);
    const QPoint open[] = {{20, 20}, {30, 40}};
    EXPECT_TRUE(CanDrawSolidPolyline(image, clip, open, 2));
    const QPoint outside[] = {{20, 20}, {100, 40}};
    EXPECT_FALSE(CanDrawSolidPolyline(image, clip, outside, 2));
    const QPoint closed[] = {{20, 20}, {30, 40}, {20, 20}};
    EXPECT_FALSE(CanDrawSolidPolyline(image, clip, closed, 3));
    EXPECT_FALSE(CanDrawSolidPolyline(image, clip, open, 1));
    EXPECT_FALSE(CanDrawSolidPolyline(image, QRect(50, 50, 60, 60), open, 2));
    QImage indexed(100, 80, QImage::Format_Indexed8);
    EXPECT_FALSE(CanDrawSolidPolyline(indexed, clip, open, 2));
}

TEST(ChartText, Windows1252BytesAreNotUtf8)
{
    EXPECT_EQ(ChartText("\xB0"
                        "C"),
              QString::fromUtf16(u"\u00B0C"));
    // 0xC2 0xB0 would be a degree sign in UTF-8; here it stays two characters.
    EXPECT_EQ(ChartText("\xC2\xB0"), QString::fromUtf16(u"\u00C2\u00B0"));
    EXPECT_EQ(ChartText("\x80"), QString::fromUtf16(u"\u20AC"));
}

}  // namespace
}  // namespace qm
