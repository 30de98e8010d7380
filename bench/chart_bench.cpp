// Live chart costs: adding points at the sampling rate over a long run, and a full repaint.
#include <QApplication>
#include <QPixmap>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>

#include "app/controls/ChartCtrl.h"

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

}  // namespace
