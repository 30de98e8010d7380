// The data graph over review images: point maths from the data rows, and what Draw paints on
// an offscreen image (frame, lines in their colours and order, the current-image marker).
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/shared/ImageViewSettings.h"
#include "platform/ProfileStore.h"
#include "review/overlays/SimpleGraph.h"
#include "tests/review/overlays/DefaultViewSettings.h"
#include "tests/platform/TempDir.h"

namespace qm {
namespace {

using test::DefaultSettings;

DataRecord Row(int timeMs, double force, double xForce)
{
    DataRecord r;
    r.time = timeMs;
    r.force = force;
    r.xForce = xForce;
    return r;
}

// One field of every point, in point order.
template <typename T>
std::vector<T> Column(const CSimpleGraph& g, T GraphPoint::*field)
{
    std::vector<T> out;
    for (const GraphPoint& p : g.m_points) {
        out.push_back(p.*field);
    }
    return out;
}

std::vector<int> Xs(const CSimpleGraph& g) { return Column(g, &GraphPoint::x); }
std::vector<double> Y1s(const CSimpleGraph& g) { return Column(g, &GraphPoint::y1); }
std::vector<double> Y2s(const CSimpleGraph& g) { return Column(g, &GraphPoint::y2); }

struct SwitchCase {
    bool showX;
    bool showY;
    std::vector<double> y1;  // empty: that line is not checked (not drawn)
    std::vector<double> y2;
};

class GraphPoints : public ::testing::TestWithParam<SwitchCase> {};

// Default layout (400 x 100 at 400, 400), rows (0 ms, 0, 0) and (100 ms, 10, -10).
TEST_P(GraphPoints, DefaultLayoutTwoRows)
{
    const SwitchCase& c = GetParam();
    CImageViewSettings s = DefaultSettings();
    s.m_graphShowX = c.showX;
    s.m_graphShowY = c.showY;
    CSimpleGraph g(&s);
    g.SetData({Row(0, 0, 0), Row(100, 10, -10)}, 5);
    EXPECT_EQ(Xs(g), (std::vector<int>{400, 800}));
    if (!c.y1.empty()) {
        EXPECT_EQ(Y1s(g), c.y1);
    }
    if (!c.y2.empty()) {
        EXPECT_EQ(Y2s(g), c.y2);
    }
    EXPECT_EQ(g.m_firstIndex, 5);
    EXPECT_EQ(g.m_points[1].imageIndex, 6);
    EXPECT_EQ(g.m_currentIndex, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, GraphPoints,
    ::testing::Values(SwitchCase{true, true, {450, 400}, {450, 500}},
                      SwitchCase{true, false, {500, 400}, {}},
                      SwitchCase{false, true, {}, {400, 500}},
                      SwitchCase{false, false, {}, {400, 500}}));

TEST(SimpleGraph, ZeroSpansGiveTheLeftEdgeAndTheMiddleWithoutNaN)
{
    CImageViewSettings s = DefaultSettings();
    CSimpleGraph g(&s);
    g.SetData({Row(70, 3, 3)}, 0);  // one row: no time span, no value span
    ASSERT_EQ(g.m_points.size(), 1U);
    EXPECT_EQ(g.m_points[0].x, 400);
    EXPECT_EQ(g.m_points[0].y1, 450.0);
    EXPECT_EQ(g.m_points[0].y2, 450.0);

    g.SetData({Row(70, 1, 2), Row(70, 5, 2), Row(90, 3, 2)}, 0);
    EXPECT_EQ(Xs(g), (std::vector<int>{400, 400, 800}));

    g.SetData({Row(70, 1, 0), Row(80, 5, 0), Row(70, 3, 0)}, 0);  // first and last share a time
    EXPECT_EQ(Xs(g), (std::vector<int>{400, 400, 400}));

    s.m_graphShowX = false;  // the X force range only: all X forces equal
    g.SetData({Row(0, 1, 7), Row(10, 9, 7)}, 0);
    EXPECT_EQ(Y2s(g), (std::vector<double>{450.0, 450.0}));
    for (const GraphPoint& p : g.m_points) {
        EXPECT_FALSE(std::isnan(p.y1));
        EXPECT_FALSE(std::isnan(p.y2));
    }
}

TEST(SimpleGraph, EmptyRowsKeepEverythingAndTheScaleIsFirstToLast)
{
    CImageViewSettings s = DefaultSettings();
    CSimpleGraph g(&s);
    // Times out of order: the first and last times set the scale, not the extremes.
    g.SetData({Row(100, 0, 0), Row(0, 1, 1), Row(300, 2, 2), Row(200, 3, 3)}, 3);
    EXPECT_EQ(g.m_tMin, 100.0);
    EXPECT_EQ(g.m_tMax, 200.0);
    EXPECT_EQ(Xs(g), (std::vector<int>{400, 0, 1200, 800}));
    const std::vector<GraphPoint> before = g.m_points;

    g.SetData({}, 9);
    EXPECT_EQ(g.m_firstIndex, 3);
    EXPECT_EQ(g.m_tMin, 100.0);
    ASSERT_EQ(g.m_points.size(), before.size());

    // The layout is read when the rows are set, not when drawn.
    s.m_graphLocX = 0;
    EXPECT_EQ(Xs(g), (std::vector<int>{400, 0, 1200, 800}));
}

constexpr QRgb kPaper = 0xFF808080;

QImage Paper(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(kPaper);
    return image;
}

QColor Rgb(int r, int g, int b) { return QColor(r, g, b); }

class GraphDraw : public ::testing::Test {
protected:
    GraphDraw() : s(DefaultSettings()), g(&s)
    {
        s.m_showGraphOveralay = 1;
        s.m_graphBorder = false;
    }
    int Draw(QImage& image)
    {
        QPainter painter(&image);
        return g.Draw(painter);
    }
    CImageViewSettings s = DefaultSettings();
    CSimpleGraph g;
};

TEST_F(GraphDraw, OffDrawsNothingAndReturnsZero)
{
    s.m_showGraphOveralay = 0;
    s.m_graphBorder = true;
    g.SetData({Row(0, 0, 0), Row(100, 10, -10)}, 0);
    g.m_currentIndex = 0;
    QImage image = Paper(900, 600);
    EXPECT_EQ(Draw(image), 0);
    EXPECT_EQ(image, Paper(900, 600));
}

TEST_F(GraphDraw, BorderAtHalfZoomSpansColumns200To400)
{
    s.m_graphBorder = true;
    s.m_graphBorderColor = RGB(0, 0, 255);
    s.m_zoomX = 0.5;
    s.m_zoomY = 0.5;
    QImage image = Paper(500, 300);
    EXPECT_EQ(Draw(image), 1);
    // Frame (200, 200) to (400, 250): the outline on the left and top edges and one pixel
    // inside the right and bottom ones.
    const QColor blue = Rgb(0, 0, 255);
    EXPECT_EQ(image.pixelColor(200, 225), blue);
    EXPECT_EQ(image.pixelColor(399, 225), blue);
    EXPECT_EQ(image.pixelColor(300, 200), blue);
    EXPECT_EQ(image.pixelColor(300, 249), blue);
    EXPECT_EQ(image.pixel(199, 225), kPaper);
    EXPECT_EQ(image.pixel(400, 225), kPaper);
    EXPECT_EQ(image.pixel(300, 250), kPaper);
    EXPECT_EQ(image.pixel(300, 225), kPaper);  // hollow
}

TEST_F(GraphDraw, BackgroundIsFilledAndOutlinedInThePaintersPen)
{
    s.m_graphSolidBackground = true;
    s.m_graphBackgroundColor = RGB(255, 255, 0);
    s.m_graphLocX = 10;
    s.m_graphLocY = 10;
    s.m_graphSizeX = 40;
    s.m_graphSizeY = 20;
    QImage image = Paper(80, 50);
    {
        QPainter painter(&image);
        painter.setPen(QColor(255, 0, 255));
        g.Draw(painter);
        EXPECT_EQ(painter.pen().color(), QColor(255, 0, 255));  // the painter is restored
    }
    EXPECT_EQ(image.pixelColor(10, 20), Rgb(255, 0, 255));
    EXPECT_EQ(image.pixelColor(30, 20), Rgb(255, 255, 0));
    EXPECT_EQ(image.pixel(50, 20), kPaper);
}

TEST_F(GraphDraw, LinesInTheirColoursTheXLineOverTheForceLine)
{
    s.m_graphLocX = 10;
    s.m_graphLocY = 10;
    s.m_graphSizeX = 100;
    s.m_graphSizeY = 40;
    s.m_graphWidth1 = 1;
    s.m_graphWidth2 = 1;
    s.m_graphShowY = false;
    g.SetData({Row(0, 0, 5), Row(10, 0, 5), Row(20, 4, 5)}, 0);  // force flat at the bottom
    QImage image = Paper(130, 70);
    Draw(image);
    EXPECT_EQ(image.pixelColor(60, 50), Rgb(74, 151, 204));  // the force line at y 50

    s.m_graphShowX = false;
    s.m_graphShowY = true;
    g.SetData({Row(0, 1, -3), Row(20, 1, -3)}, 0);  // flat X force: the middle, y 30
    image = Paper(130, 70);
    Draw(image);
    EXPECT_EQ(image.pixelColor(60, 30), Rgb(204, 51, 74));

    // Both lines on the same values: the X force line of each segment is drawn second.
    s.m_graphShowX = true;
    g.SetData({Row(0, 2, 2), Row(20, 6, 6)}, 0);
    image = Paper(130, 70);
    Draw(image);
    EXPECT_EQ(image.pixelColor(60, 30), Rgb(204, 51, 74));
}

TEST_F(GraphDraw, DrawLineRoundsHalvesAwayFromZero)
{
    QImage image = Paper(40, 40);
    {
        QPainter painter(&image);
        EXPECT_TRUE(g.DrawLine(painter, RGB(255, 0, 0), 1, 10.5, 5, 10.5, 30));
        EXPECT_FALSE(g.DrawLine(painter, RGB(255, 0, 0), 1, NAN, 5, 10, 30));
    }
    EXPECT_EQ(image.pixelColor(11, 20), Rgb(255, 0, 0));  // not 10 (floor, or halves to even)
    EXPECT_EQ(image.pixel(10, 20), kPaper);

    s.m_zoomX = 2.0;
    image = Paper(40, 40);
    {
        QPainter painter(&image);
        g.DrawLine(painter, RGB(255, 0, 0), 0, 5.25, 5, 5.25, 30);  // 10.5 -> 11, width 0 = 1 px
    }
    EXPECT_EQ(image.pixelColor(11, 20), Rgb(255, 0, 0));
    EXPECT_EQ(image.pixel(12, 20), kPaper);
}

TEST_F(GraphDraw, MarkerSitsOnTheShownImagesPoint)
{
    s.m_graphLocX = 0;
    s.m_graphLocY = 0;
    s.m_graphSizeX = 100;
    s.m_graphSizeY = 100;
    s.m_graphShowY = false;
    s.m_graphWidth1 = 1;
    const QColor green = Rgb(0, 255, 0);
    // Images 4, 5, 6 of which 5 has no row: two points, at x 0 and 100.
    g.SetData({Row(0, 0, 0), Row(100, 10, 0)}, 4, {4, 6});
    const auto markedAt = [&](int current) {
        g.m_currentIndex = current;
        QImage image = Paper(120, 120);
        Draw(image);
        std::vector<int> xs;
        for (const int x : {0, 100}) {
            const int y = x == 0 ? 100 : 0;
            if (image.pixelColor(x, y) == green) {
                xs.push_back(x);
            }
        }
        return xs;
    };
    EXPECT_EQ(markedAt(2), std::vector<int>{100});  // image 6, not the third place
    EXPECT_EQ(markedAt(0), std::vector<int>{0});
    EXPECT_TRUE(markedAt(1).empty());   // image 5 has no row
    EXPECT_TRUE(markedAt(-1).empty());
    EXPECT_TRUE(markedAt(3).empty());

    // Both lines: a dot on each.
    s.m_graphShowY = true;
    g.SetData({Row(0, 0, 10), Row(100, 10, 0)}, 0);
    g.m_currentIndex = 1;
    QImage image = Paper(120, 120);
    Draw(image);
    EXPECT_EQ(image.pixelColor(100, 0), green);
    EXPECT_EQ(image.pixelColor(100, 100), green);
}

// A whole graph as the view shows it, saved into $QM_SHOT_DIR when set so it can be looked at.
TEST_F(GraphDraw, TypicalGraphPicture)
{
    s.m_graphSolidBackground = true;
    s.m_graphBorder = true;
    s.m_graphLocX = 20;
    s.m_graphLocY = 20;
    s.m_zoomX = 0.75;
    s.m_zoomY = 0.75;
    std::vector<DataRecord> rows;
    for (int i = 0; i <= 40; ++i) {
        const double t = i / 40.0;
        rows.push_back(Row(i * 100, 50.0 * t * t, -20.0 * t + 5.0 * std::sin(8 * t)));
    }
    g.SetData(rows, 0);
    g.m_currentIndex = 30;
    QImage image = Paper(340, 120);
    EXPECT_EQ(Draw(image), 1);
    if (const char* dir = std::getenv("QM_SHOT_DIR")) {
        image.save(QString::fromUtf8(dir) + "/review_simple_graph.png");
    }
    const GraphPoint& shown = g.m_points[30];
    EXPECT_EQ(image.pixelColor(static_cast<int>(std::floor(shown.x * 0.75 + 0.5)),
                               static_cast<int>(std::floor(shown.y1 * 0.75 + 0.5))),
              Rgb(0, 255, 0));
}

}  // namespace
}  // namespace qm
