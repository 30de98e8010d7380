/*
 * Supplies millisecond time from CLOCK_MONOTONIC or from a virtual clock. Clock returns the
 * override held in g_clock, or the real clock when that is null; ScopedClockOverride swaps the
 * pointer in and restores the former one. The pointer is not owned, so an installed clock must
 * outlive its scope.
 */
#include "platform/ProcessClock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace qm {

namespace {

int64_t MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

class MonotonicClock : public IClock {
public:
    MonotonicClock() : m_startNs(MonotonicNs()) {}
    int64_t NowMs() override { return (MonotonicNs() - m_startNs) / 1000000LL; }
    void SleepMs(int64_t ms) override { SleepUntilMs(NowMs() + ms); }
    void SleepUntilMs(int64_t deadlineMs) override
    {
        // Converts to an absolute CLOCK_MONOTONIC time: with a start at 5 s, a deadline of 1500
        // becomes 6.5 s, split below into 6 s and 500000000 ns.
        const int64_t ns = m_startNs + deadlineMs * 1000000LL;
        if (ns <= MonotonicNs()) {
            return;
        }
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(ns / 1000000000LL);
        ts.tv_nsec = static_cast<long>(ns % 1000000000LL);
        // A signal interrupts the sleep with EINTR; since the deadline is absolute, calling again
        // does not lengthen the wait.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
    bool IsVirtual() const override { return false; }
    int64_t StartNs() const { return m_startNs; }

private:
    int64_t m_startNs;
};

MonotonicClock& TheRealClock()
{
    // Built on first call, so static initialisers in other files can already use it.
    static MonotonicClock clock;
    return clock;
}

// Touch the real clock during static initialisation so "process start" is early.
[[maybe_unused]] const bool g_started = (TheRealClock(), true);

std::atomic<IClock*> g_clock{nullptr};

}  // namespace

IClock& RealClock()
{
    return TheRealClock();
}

std::chrono::steady_clock::time_point RealClockTimePoint(int64_t processMs)
{
    // libstdc++'s steady_clock reads CLOCK_MONOTONIC, with its epoch at the clock's zero.
    static_assert(std::chrono::steady_clock::is_steady);
    return std::chrono::steady_clock::time_point(
        std::chrono::nanoseconds(TheRealClock().StartNs() + processMs * 1000000LL));
}

IClock& Clock()
{
    IClock* clock = g_clock.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : TheRealClock();
}

int64_t FakeClock::NowMs()
{
    std::lock_guard lock(m_mutex);
    return m_nowMs;
}

void FakeClock::SleepMs(int64_t ms)
{
    if (ms > 0) {
        Advance(ms);
    }
}

void FakeClock::SleepUntilMs(int64_t deadlineMs)
{
    std::lock_guard lock(m_mutex);
    // A deadline already passed leaves the time alone, so this sleep never turns virtual time
    // back; Set can.
    if (deadlineMs > m_nowMs) {
        m_nowMs = deadlineMs;
    }
}

void FakeClock::Set(int64_t ms)
{
    std::lock_guard lock(m_mutex);
    m_nowMs = ms;
}

void FakeClock::Advance(int64_t ms)
{
    std::lock_guard lock(m_mutex);
    m_nowMs += ms;
}

ScopedClockOverride::ScopedClockOverride(IClock& clock)
    : m_previous(g_clock.exchange(&clock, std::memory_order_acq_rel))
{
}

ScopedClockOverride::~ScopedClockOverride()
{
    // Overrides must end in the reverse order of their creation, or a stale pointer is restored.
    g_clock.store(m_previous, std::memory_order_release);
}

}  // namespace qm
