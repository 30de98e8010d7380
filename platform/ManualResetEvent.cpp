/*
 * A flag under a mutex with a condition variable: Set releases all waiters, and the flag stays set
 * until Reset. Timed waits measure their deadline on the clock that Clock() returns.
 */
#include "platform/ManualResetEvent.h"

#include "platform/ProcessClock.h"

#include <chrono>

namespace qm {

void ManualResetEvent::Set()
{
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    m_changed.notify_all();
}

void ManualResetEvent::Reset()
{
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool ManualResetEvent::IsSet() const
{
    std::lock_guard lock(m_mutex);
    return m_set;
}

void ManualResetEvent::Wait()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_set; });
}

bool ManualResetEvent::WaitMs(int64_t timeoutMs)
{
    return WaitUntilMs(NowMs() + timeoutMs);
}

bool ManualResetEvent::WaitUntilMs(int64_t deadlineMs)
{
    IClock& clock = Clock();
    if (clock.IsVirtual()) {
        if (IsSet()) {
            return true;
        }
        // Slept without holding m_mutex, so Set can run meanwhile; the flag as it stands
        // afterwards decides.
        clock.SleepUntilMs(deadlineMs);
        return IsSet();
    }
    std::unique_lock lock(m_mutex);
    if (&clock == &RealClock()) {
        // An absolute monotonic deadline: no drift from rounding to milliseconds.
        return m_changed.wait_until(lock, RealClockTimePoint(deadlineMs), [this] { return m_set; });
    }
    while (!m_set) {
        // Recomputed after each wake-up, so a spurious one neither ends the wait early nor extends
        // it.
        const int64_t remaining = deadlineMs - clock.NowMs();
        if (remaining <= 0) {
            return false;
        }
        m_changed.wait_for(lock, std::chrono::milliseconds(remaining));
    }
    return true;
}

}  // namespace qm
