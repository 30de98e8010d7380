// The multimedia timer against a plain clock_nanosleep (TIMER_ABSTIME) loop with the same
// period and policy that skips late ticks as the timer does, both running at the same time in
// this process (so both see the same load): lateness of each tick past its grid time (median,
// p99, maximum) and the ticks each skipped. Each case reports the timer's figures and the
// ratio of its p99 lateness to the loop's ("p99_vs_loop").
#include "devices/MultimediaTimer.h"
#include "platform/ManualResetEvent.h"
#include "platform/ProcessClock.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

int64_t NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct Lateness {
    std::vector<int64_t> ns;  // per tick
    int64_t lost = 0;         // grid ticks skipped after late ones
    bool realTime = false;    // timer: whether its thread got the real-time policy

    double Quantile(double q) const
    {
        if (ns.empty()) {
            return 0.0;
        }
        std::vector<int64_t> sorted = ns;
        std::sort(sorted.begin(), sorted.end());
        const auto at = static_cast<size_t>(q * static_cast<double>(sorted.size() - 1));
        return static_cast<double>(sorted[at]) / 1e6;
    }
};

class Stamps : public qm::CMultimediaTimerCallback {
public:
    Stamps(const qm::CMultimediaTimer*& timer, int ticks) : m_timer(timer), m_ticks(ticks)
    {
        lateness.ns.reserve(static_cast<size_t>(ticks));
    }
    bool OnTimer() override
    {
        const int64_t now = NowNs();
        const int64_t deadline =
            qm::RealClockTimePoint(m_timer->TickDeadlineMs()).time_since_epoch().count();
        lateness.ns.push_back(now - deadline);
        if (static_cast<int>(lateness.ns.size()) >= m_ticks) {
            done.Set();
            return false;
        }
        return true;
    }
    Lateness lateness;  // written on the timer thread, read after it stopped
    qm::ManualResetEvent done;

private:
    const qm::CMultimediaTimer*& m_timer;
    int m_ticks;
};

Lateness RunTimer(int delayMs, int ticks, bool realTime)
{
    const qm::CMultimediaTimer* self = nullptr;
    Stamps stamps(self, ticks);
    qm::CMultimediaTimer timer(&stamps);
    self = &timer;
    timer.SetRealTimePriority(realTime ? qm::CMultimediaTimer::kRealTimePriority : 0);
    int error = 0;
    timer.Start(delayMs, error, 1);
    stamps.done.WaitMs(static_cast<int64_t>(delayMs) * ticks * 2 + 10000);
    timer.Stop();
    stamps.lateness.lost = timer.TicksDropped();
    stamps.lateness.realTime = timer.RealTime();
    return stamps.lateness;
}

// The reference: a thread that sleeps to start + k * delay with clock_nanosleep, at the
// same policy as the timer's thread, and that skips late ticks as the timer does: after a
// tick that ended past later grid times it sleeps to the next grid time not yet past, so a
// stall costs one late tick, not a burst of ticks due at once. lost counts the skipped ticks.
Lateness RunLoop(int delayMs, int ticks, bool realTime)
{
    Lateness out;
    out.ns.reserve(static_cast<size_t>(ticks));
    if (realTime) {
        sched_param param{};
        param.sched_priority = qm::CMultimediaTimer::kRealTimePriority;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
    const int64_t period = static_cast<int64_t>(delayMs) * 1000000LL;
    const int64_t start = NowNs();
    int64_t k = 1;
    for (int tick = 0; tick < ticks; ++tick) {
        const int64_t deadline = start + k * period;
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(deadline / 1000000000LL);
        ts.tv_nsec = static_cast<long>(deadline % 1000000000LL);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        const int64_t now = NowNs();
        out.ns.push_back(now - deadline);
        const int64_t next = std::max(k + 1, (now - start + period - 1) / period);
        out.lost += next - k - 1;
        k = next;
    }
    return out;
}

void Report(benchmark::State& state, const Lateness& timer, const Lateness& loop)
{
    state.counters["timer_p50_ms"] = timer.Quantile(0.5);
    state.counters["timer_p99_ms"] = timer.Quantile(0.99);
    state.counters["timer_max_ms"] = timer.Quantile(1.0);
    state.counters["loop_p50_ms"] = loop.Quantile(0.5);
    state.counters["loop_p99_ms"] = loop.Quantile(0.99);
    state.counters["loop_max_ms"] = loop.Quantile(1.0);
    state.counters["timer_dropped"] = static_cast<double>(timer.lost);
    state.counters["timer_rt"] = timer.realTime ? 1.0 : 0.0;
    state.counters["loop_dropped"] = static_cast<double>(loop.lost);
    const double loopP99 = loop.Quantile(0.99);
    state.counters["p99_vs_loop"] = loopP99 > 0 ? timer.Quantile(0.99) / loopP99 : 0.0;
}

// Arguments: period (ms), seconds per side, 1 when both run with the real-time policy the
// timer asks for (the loop then gets the same), 0 for both at normal policy.
void BM_TimerAgainstLoop(benchmark::State& state)
{
    const int delayMs = static_cast<int>(state.range(0));
    const int ticks = static_cast<int>(state.range(1) * 1000 / delayMs);
    const bool realTime = state.range(2) != 0;
    Lateness timer;
    Lateness loop;
    for (auto _ : state) {
        std::thread reference([&] { loop = RunLoop(delayMs, ticks, realTime); });
        timer = RunTimer(delayMs, ticks, realTime);
        reference.join();
    }
    Report(state, timer, loop);
}

BENCHMARK(BM_TimerAgainstLoop)
    ->ArgsProduct({{10, 1}, {10}, {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
