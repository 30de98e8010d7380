// The one process clock: milliseconds since process start, monotonic. Every timed wait of the
// system reads it, so tests can swap in a fake clock whose sleeps advance virtual time.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace qm {

class IClock {
public:
    virtual ~IClock() = default;
    virtual int64_t NowMs() = 0;
    virtual void SleepMs(int64_t ms) = 0;
    virtual void SleepUntilMs(int64_t deadlineMs) = 0;
    // True for a clock whose sleeps return at once; timed waits then advance it instead.
    virtual bool IsVirtual() const = 0;
};

// The clock in force: the real monotonic clock unless a test overrides it.
IClock& Clock();

// The real clock, whatever is in force, and the steady_clock instant of one of its readings
// (both count CLOCK_MONOTONIC), so waits can sleep to an exact absolute deadline.
IClock& RealClock();
std::chrono::steady_clock::time_point RealClockTimePoint(int64_t processMs);

inline int64_t NowMs()
{
    return Clock().NowMs();
}
inline void SleepMs(int64_t ms)
{
    Clock().SleepMs(ms);
}
inline void SleepUntilMs(int64_t deadlineMs)
{
    Clock().SleepUntilMs(deadlineMs);
}

// Virtual time for tests; thread-safe. Sleeps advance the time and return at once.
class FakeClock : public IClock {
public:
    explicit FakeClock(int64_t startMs = 0) : m_nowMs(startMs) {}
    int64_t NowMs() override;
    void SleepMs(int64_t ms) override;
    void SleepUntilMs(int64_t deadlineMs) override;
    bool IsVirtual() const override { return true; }
    void Set(int64_t ms);
    void Advance(int64_t ms);

private:
    std::mutex m_mutex;
    int64_t m_nowMs;  // guarded by m_mutex
};

// Installs a clock for the lifetime of the scope (tests); not nested across threads.
class ScopedClockOverride {
public:
    explicit ScopedClockOverride(IClock& clock);
    ~ScopedClockOverride();
    ScopedClockOverride(const ScopedClockOverride&) = delete;
    ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

private:
    IClock* m_previous;
};

}  // namespace qm
