// The multimedia timer's period on the real clock: mean and spread over 200 ticks, reported.
#include "devices/MultimediaTimer.h"
#include "platform/ManualResetEvent.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace {

class Stamps : public qm::CMultimediaTimerCallback {
public:
    explicit Stamps(int count) { m_ns.reserve(static_cast<std::size_t>(count)); m_count = count; }
    bool OnTimer() override
    {
        m_ns.push_back(std::chrono::steady_clock::now().time_since_epoch().count());
        if (static_cast<int>(m_ns.size()) >= m_count) {
            done.Set();
            return false;
        }
        return true;
    }
    const std::vector<int64_t>& Ns() const { return m_ns; }
    qm::ManualResetEvent done;

private:
    std::vector<int64_t> m_ns;  // written on the timer thread, read after it stopped
    int m_count = 0;
};

void BM_TimerPeriod(benchmark::State& state)
{
    const int delayMs = static_cast<int>(state.range(0));
    constexpr int kTicks = 200;
    double mean = 0.0;
    double spread = 0.0;
    double worst = 0.0;
    for (auto _ : state) {
        Stamps stamps(kTicks + 1);
        qm::CMultimediaTimer timer(&stamps);
        int error = 0;
        timer.Start(delayMs, error, 1);
        stamps.done.WaitMs(static_cast<int64_t>(delayMs) * (kTicks + 1) + 10000);
        timer.Stop();
        const std::vector<int64_t>& ns = stamps.Ns();
        std::vector<double> periods;
        for (std::size_t i = 1; i < ns.size(); ++i) {
            periods.push_back(static_cast<double>(ns[i] - ns[i - 1]) / 1e6);
        }
        double sum = 0.0;
        for (const double p : periods) {
            sum += p;
        }
        mean = periods.empty() ? 0.0 : sum / static_cast<double>(periods.size());
        double squares = 0.0;
        worst = 0.0;
        for (const double p : periods) {
            squares += (p - mean) * (p - mean);
            worst = std::max(worst, std::abs(p - delayMs));
        }
        spread = periods.empty() ? 0.0 : std::sqrt(squares / static_cast<double>(periods.size()));
    }
    state.counters["mean_ms"] = mean;
    state.counters["stddev_ms"] = spread;
    state.counters["worst_dev_ms"] = worst;
}

BENCHMARK(BM_TimerPeriod)->Arg(50)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
