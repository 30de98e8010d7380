// Live chart costs: adding points at the sampling rate over a long run, and a full repaint.
#include <benchmark/benchmark.h>
#include <QApplication>
#include <QPixmap>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "app/controls/ChartCtrl.h"
#include "tests/app/controls/ChartFeed.h"

namespace {

void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "chart_bench";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) {
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        static QApplication app(argc, argv);
    }
}

// 15 Hz per serie with a scrolling 10-minute time axis and an automatic force axis; every
// point of the run goes through the thinning, the ring and the range updates.
void BM_AddPoint15HzLongRun(benchmark::State& state)
{
    qm::CChartCore chart;
    qm::CChartSerie& serie = *chart.CreateLineSerie();
    chart.GetAxis(0)->m_scroll = true;
    chart.GetAxis(0)->SetMinMax(0, 600);
    chart.GetAxis(1)->m_automatic = true;
    chart.GetAxis(1)->SetMinMax(0, 0);
    long n = 0;
    for (auto _ : state) {
        const double t = static_cast<double>(n) / 15.0;
        serie.AddPoint(t, 100.0 * std::sin(t * 0.05) + 5.0 * std::sin(t * 3.0));
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["kept"] = serie.PointCount();
    state.counters["run_h"] = static_cast<double>(n) / 15.0 / 3600.0;
}
BENCHMARK(BM_AddPoint15HzLongRun)->Iterations(15 * 3600 * 8);

// Background copy plus three full rings of 3600 points, 600 x 400 pixels.
void BM_FullRepaintThreeSeries(benchmark::State& state)
{
    EnsureApplication();
    qm::CChartCtrl chart;
    chart.SetDpiFactor(1.0);
    chart.resize(600, 400);
    chart.GetAxis(0)->SetMinMax(0, 3600);
    chart.GetAxis(1)->SetMinMax(-1.5, 1.5);
    for (int s = 0; s < 3; ++s) {
        qm::CChartLineSerie& serie = *chart.CreateLineSerie();
        serie.m_colour = qm::RGB(static_cast<uint8_t>(80 * s), 40, 200);
        for (int i = 0; i < qm::CChartSerie::kCapacity; ++i) {
            serie.AddPoint(i, std::sin(i * 0.01 + s) * ((i % 2) != 0 ? 1.0 : 0.9));
        }
    }
    chart.RefreshBackground(true);
    QPixmap target(chart.size());
    for (auto _ : state) {
        chart.InvalidateLayer();
        chart.render(&target);
    }
    state.counters["points"] = static_cast<double>(3 * chart.m_series[0]->PointCount());
}
BENCHMARK(BM_FullRepaintThreeSeries)->Unit(benchmark::kMillisecond);

// The live chart as a run feeds it: three series at 15 Hz, each point added, the background
// rebuilt when marked and the draw of new points asked for, then one paint per tick (which
// draws the layer afresh), with the rings full (3600 points each). Arguments: 1 for a
// scrolling 240 s time axis (the ring's span), 0 for a fixed one holding the whole run; 1 for
// the plain drawing (the reference: the whole background and every point with the painter at
// each paint), 0 for the fast one. us_per_point is the time of a tick over its three points.
void BM_LiveChartThreeSeries15Hz(benchmark::State& state)
{
    EnsureApplication();
    const bool scroll = state.range(0) != 0;
    const bool plain = state.range(1) != 0;
    constexpr int kPrefill = 3700;
    constexpr int kMaxTicks = 100000;
    qm::CChartCtrl chart;
    chart.SetDrawing(plain ? qm::CChartCtrl::Drawing::Plain : qm::CChartCtrl::Drawing::Fast);
    chart.SetDpiFactor(1.0);
    chart.m_backgroundColour = 0xFAFAFA;
    chart.resize(600, 400);
    chart.m_title->AddString("Force");
    chart.GetAxis(0)->m_label->SetText("Time (s)");
    chart.GetAxis(1)->m_label->SetText("Force (uN)");
    chart.GetAxis(0)->m_scroll = scroll;
    chart.GetAxis(0)->SetMinMax(0, scroll ? 240.0 : (kPrefill + kMaxTicks) / 15.0);
    chart.GetAxis(1)->SetMinMax(-1.5, 1.5);
    for (int s = 0; s < 3; ++s) {
        qm::CChartLineSerie& serie = *chart.CreateLineSerie();
        serie.m_colour = qm::RGB(static_cast<uint8_t>(80 * s), 40, 200);
    }
    QPixmap window(chart.size());  // the paint's target, as the window's backing store
    long n = 0;
    const auto tick = [&](bool draw) {
        const double t = static_cast<double>(n) / 15.0;
        for (std::size_t s = 0; s < 3; ++s) {
            // A slow wave with a ripple that keeps every point through the thinning.
            qm::test::FeedChartPoint(
                chart, *chart.m_series[s], t,
                std::sin(t * 0.05 + static_cast<double>(s)) + 0.2 * ((n % 2) != 0 ? 1.0 : -1.0),
                draw);
        }
        ++n;
        if (draw) {
            chart.render(&window);
        }
    };
    while (n < kPrefill) {
        tick(false);
    }
    chart.RefreshBackground(false);
    chart.m_backgroundRebuildNeeded = false;
    chart.render(&window);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        tick(true);
    }
    const std::chrono::duration<double, std::micro> elapsed =
        std::chrono::steady_clock::now() - start;
    state.counters["us_per_point"] =
        elapsed.count() / (3.0 * static_cast<double>(state.iterations()));
    state.counters["kept"] = chart.m_series[0]->PointCount();
}
BENCHMARK(BM_LiveChartThreeSeries15Hz)
    ->ArgNames({"scroll", "plain"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(900)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
