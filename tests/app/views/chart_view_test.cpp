// The chart view set up from a chart definition, and the anchor view's restart request.
#include "app/views/ChartView.h"
#include "app/shared/ControlIds.h"
#include "app/views/CrimblerQuibView.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace qm {
namespace {

// Two line series over 0 to 60 and 20 to 40. Their ids are 1 and 2, while the view addresses them
// by position 0 and 1, so a mix-up of id and index would show in the tests.
GraphSettings TwoSeries()
{
    GraphSettings graph;
    graph.title = "Load";
    graph.xUnit = GraphUnits::TIME_S;
    graph.yUnit = GraphUnits::TEMPERATURE_C;
    graph.xMin = 0;
    graph.xMax = 60;
    graph.yMin = 20;
    graph.yMax = 40;
    graph.showLegend = true;
    graph.series = {{1, "Bath", 255, 0, 0, 2}, {2, "Probe", 0, 0, 255, 1}};
    return graph;
}

TEST(ChartView, SetupAddsSeriesInOrderAndFeedsByIndex)
{
    CChartView view;
    view.OnInitialUpdate(400, 300);
    GraphSettings graph = TwoSeries();
    EXPECT_EQ(view.SetupChart(graph), 1);
    ASSERT_EQ(view.m_series.size(), 2U);
    EXPECT_EQ(view.Serie(0)->m_name, "Bath");
    EXPECT_EQ(view.Serie(1)->m_name, "Probe");
    // An index past the last series gives null instead of failing.
    EXPECT_EQ(view.Serie(2), nullptr);
    EXPECT_EQ(view.Serie(0)->m_colour, RGB(255, 0, 0));
    // The cast is unchecked and relies on SetupChart having created line series.
    EXPECT_EQ(static_cast<CChartLineSerie*>(view.Serie(0))->m_penWidth, 2);

    // Only the second series may advance its write index, which shows that the view's index and
    // the chart's own list agree.
    view.Serie(1)->AddPoint(3, 25);
    EXPECT_EQ(view.Chart().m_series[1]->m_writeIndex, 1);
    EXPECT_EQ(view.Chart().m_series[0]->m_writeIndex, 0);

    CChartCtrl& chart = view.Chart();
    EXPECT_EQ(chart.m_title->m_lines, std::vector<std::string>{"Load"});
    EXPECT_EQ(chart.m_title->m_fontSize, 110);
    EXPECT_TRUE(chart.m_legend->m_visible);
    EXPECT_DOUBLE_EQ(chart.GetAxis(0)->m_max, 60);
    EXPECT_DOUBLE_EQ(chart.GetAxis(1)->m_min, 20);
    EXPECT_EQ(chart.GetAxis(1)->m_label->m_text, GraphSettings::AxisLabel(graph, true));
    EXPECT_EQ(chart.GetAxis(0)->m_label->m_text, GraphSettings::AxisLabel(graph, false));
    EXPECT_EQ(chart.GetAxis(1)->m_label->m_fontSize, 100);
    // Looking the chart up by its control id must give the very object that Chart() returns.
    EXPECT_EQ(FindControl<CChartCtrl>(&view, CChartView::kChartControlId), &chart);
    // The degree sign of the unit text reaches the screen as U+00B0.
    EXPECT_TRUE(ChartText(chart.GetAxis(1)->m_label->m_text).contains(QChar(0xB0)));

    view.MoveFrameTo(0, 0, 400, 300);
    view.show();
    view.grab().save(QDir::temp().filePath("chart_view.png"));
}

// When automatic range and scrolling are both requested, as for x, scrolling wins and the
// automatic flag stays clear; y asks for automatic alone and gets it.
TEST(ChartView, AxisFlagsAndRanges)
{
    CChartView view;
    GraphSettings graph = TwoSeries();
    graph.xAuto = true;
    graph.xScroll = true;
    graph.yAuto = true;
    view.SetupChart(graph);
    CChartAxis& x = *view.Chart().GetAxis(0);
    CChartAxis& y = *view.Chart().GetAxis(1);
    EXPECT_TRUE(x.m_scroll);
    EXPECT_FALSE(x.m_automatic);
    EXPECT_TRUE(y.m_automatic);
    EXPECT_FALSE(y.m_scroll);

    // min above max leaves the range as it was; series stay.
    graph.xMin = 100;
    graph.xMax = 50;
    graph.yMin = 1;
    graph.yMax = 2;
    // Each axis is judged by itself: x from 100 to 50 is refused and stays at 0 to 60, while y
    // takes 1 to 2. The call still returns 1.
    EXPECT_EQ(view.ApplyAxisSettings(graph), 1);
    EXPECT_DOUBLE_EQ(x.m_min, 0);
    EXPECT_DOUBLE_EQ(x.m_max, 60);
    EXPECT_DOUBLE_EQ(y.m_min, 1);
    EXPECT_DOUBLE_EQ(y.m_max, 2);
    EXPECT_EQ(view.m_series.size(), 2U);
}

TEST(ChartView, FramePlacementAndInitialUpdate)
{
    CChartView view;
    view.OnInitialUpdate(500, 350);
    EXPECT_EQ(view.Chart().m_backgroundColour, 0xFAFAFAU);
    // The initial update places the chart 4 pixels in and makes it 6 smaller than the given size:
    // 500 x 350 gives 494 x 344. Moving the frame keeps the 6 but uses an offset of 2.
    EXPECT_EQ(view.Chart().geometry(), QRect(4, 4, 494, 344));

    view.MoveFrameTo(0, 0, 400, 300);
    EXPECT_EQ(view.geometry(), QRect(0, 0, 400, 300));
    EXPECT_EQ(view.Chart().geometry(), QRect(2, 2, 394, 294));
    EXPECT_EQ(view.Chart().Background().size(), QSize(394, 294));
    EXPECT_TRUE(view.Chart().m_backgroundBuilt);

    // Through the shell's interface, as the view arrangement moves it.
    IShellView& shell = view;
    // The rectangle holds edges, not a size: 10 to 310 and 20 to 220 make 300 x 200.
    shell.MoveFrameTo(UiRect{10, 20, 310, 220});
    EXPECT_EQ(view.geometry(), QRect(10, 20, 300, 200));
    EXPECT_EQ(view.Chart().geometry(), QRect(2, 2, 294, 194));
    EXPECT_EQ(shell.Kind(), ViewKind::Chart);

    // With both axis flags false the series is attached to axes 2 and 3. It gets index 0 because
    // the initial update adds no series.
    const int index = view.AddSerie(RGB(1, 2, 3), 1, false, false, "");
    EXPECT_EQ(index, 0);
    EXPECT_EQ(view.Serie(0)->m_horizontalAxis, view.Chart().GetAxis(2));
    EXPECT_EQ(view.Serie(0)->m_verticalAxis, view.Chart().GetAxis(3));
}

// Runs the event loop in slices of up to 10 ms until the condition holds or the time is up. The
// condition is asked once more at the end, so success during the last slice still counts.
bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

TEST(CrimblerQuibView, RestartRequestFiresOnce)
{
    int runs = 0;
    // The hook is shared by the whole class and refers to a local counter, so it is removed before
    // the test returns.
    CCrimblerQuibView::SetCollectNewHook([&runs] { ++runs; });
    {
        CCrimblerQuibView view;
        view.OnTimer(1);  // not the restart request
        EXPECT_EQ(runs, 0);
        view.StartRestartTimer();
        EXPECT_TRUE(view.RestartPending());
        // The timer needs a running event loop to fire. The 5000 ms are only an upper limit for a
        // slow machine.
        ASSERT_TRUE(WaitFor([&runs] { return runs > 0; }, 5000));
        EXPECT_EQ(runs, 1);
        EXPECT_FALSE(view.RestartPending());
    }
    CCrimblerQuibView::SetCollectNewHook(nullptr);
}

TEST(CrimblerQuibView, FrameOfNoSize)
{
    CCrimblerQuibView view;
    view.move(30, 40);
    view.resize(200, 100);
    // The initial update shrinks the view to nothing but leaves its position alone.
    view.OnInitialUpdate();
    EXPECT_TRUE(view.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(view.size(), QSize(0, 0));
    EXPECT_EQ(view.pos(), QPoint(30, 40));
}

}  // namespace
}  // namespace qm
