/*
 * Makes engine timers through a replaceable process-wide maker, and supplies both the multimedia
 * timer wrapper and the hand-ticked timer. A ScopedManualTimers shares one list with the maker it
 * installs; each ManualTimer enters itself there when built and leaves when destroyed, which is
 * how a test finds the timers an engine made. Inside ManualTimer the callbacks run with the mutex
 * released, and m_ticking marks a tick in progress for a Stop on another thread to wait on.
 */
#include "engines/shared/EngineTimer.h"

#include <algorithm>
#include <utility>

namespace qm {

namespace detail {
// Owned jointly by the scope, its maker and the timers, so a timer that outlives the scope can
// still remove itself. The made count only grows, while timers shrinks.
struct ManualTimerList {
    mutable std::mutex mutex;
    std::vector<ManualTimer*> timers;  // guarded by mutex
    int made = 0;                      // guarded by mutex
};
}  // namespace detail

namespace {

class MultimediaEngineTimer final : public EngineTimer {
public:
    explicit MultimediaEngineTimer(CMultimediaTimerCallback& callback) : m_timer(&callback) {}
    bool Start(int delayMs, int& error, int resolutionMs) override
    {
        return m_timer.Start(delayMs, error, resolutionMs);
    }
    void Stop() override { m_timer.Stop(); }

private:
    CMultimediaTimer m_timer;
};

std::mutex g_makerMutex;
EngineTimerMaker g_maker;  // guarded by g_makerMutex; empty: the multimedia timer

}  // namespace

std::unique_ptr<EngineTimer> MakeEngineTimer(CMultimediaTimerCallback& callback)
{
    EngineTimerMaker maker;
    {
        std::lock_guard lock(g_makerMutex);
        // Copied so that the maker runs outside the lock and may itself install another maker
        // without deadlock.
        maker = g_maker;
    }
    if (maker) {
        return maker(callback);
    }
    return std::make_unique<MultimediaEngineTimer>(callback);
}

void StartEngineTimer(EngineTimer* timer, int periodMs)
{
    if (timer != nullptr) {
        int error = 0;
        timer->Start(periodMs, error, 1);
    }
}

void StopEngineTimer(EngineTimer* timer)
{
    if (timer != nullptr) {
        timer->Stop();
    }
}

EngineTimerMaker InstallEngineTimerMaker(EngineTimerMaker maker)
{
    std::lock_guard lock(g_makerMutex);
    std::swap(g_maker, maker);
    return maker;
}

ManualTimer::ManualTimer(CMultimediaTimerCallback& callback,
                         std::shared_ptr<detail::ManualTimerList> list)
    : m_callback(callback), m_list(std::move(list))
{
    std::lock_guard lock(m_list->mutex);
    m_list->timers.push_back(this);
    ++m_list->made;
}

ManualTimer::~ManualTimer()
{
    Stop();
    std::lock_guard lock(m_list->mutex);
    auto& timers = m_list->timers;
    timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
}

bool ManualTimer::Start(int delayMs, int& error, int resolutionMs)
{
    std::unique_lock lock(m_mutex);
    ++m_starts;
    // A restart ends the earlier period first: the callback gets OnStopped, then OnStarted.
    // StopCount does not count this stop.
    StopLocked(lock);
    m_running = true;
    m_delayMs = delayMs;
    m_resolutionMs = resolutionMs;
    error = 0;
    lock.unlock();
    m_callback.OnStarted();
    return true;
}

void ManualTimer::Stop()
{
    std::unique_lock lock(m_mutex);
    ++m_stops;
    StopLocked(lock);
}

void ManualTimer::StopLocked(std::unique_lock<std::mutex>& lock)
{
    // A Stop called from inside OnTimer must not wait: m_ticking clears only after OnTimer
    // returns, so the thread would wait for itself.
    if (m_ticking && m_tickThread != std::this_thread::get_id()) {
        m_tickDone.wait(lock, [this] { return !m_ticking; });
    }
    if (!m_running) {
        return;
    }
    // Cleared before the lock is released, so a second Stop arriving during OnStopped finds the
    // timer stopped and does not call it again.
    m_running = false;
    lock.unlock();
    m_callback.OnStopped();
    lock.lock();
}

bool ManualTimer::TickOnce()
{
    {
        std::lock_guard lock(m_mutex);
        // A tick in progress also refuses this one, whether it comes from another thread or from
        // within OnTimer.
        if (!m_running || m_ticking) {
            return false;
        }
        m_ticking = true;
        m_tickThread = std::this_thread::get_id();
    }
    const bool keepGoing = m_callback.OnTimer();
    bool stopped = false;
    {
        std::lock_guard lock(m_mutex);
        ++m_ticks;
        // When OnTimer has called Stop itself, m_running is already false and OnStopped has run,
        // so it is not called twice.
        if (!keepGoing && m_running) {
            m_running = false;
            stopped = true;
        }
    }
    if (stopped) {
        // Runs while m_ticking is still set, so a Stop waiting on another thread returns only
        // after OnStopped has finished too.
        m_callback.OnStopped();
    }
    // The tick ends here, under the lock: a Stop waiting for it may free the timer next.
    std::lock_guard lock(m_mutex);
    m_ticking = false;
    m_tickDone.notify_all();
    return true;
}

bool ManualTimer::Running() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

int ManualTimer::StartCount() const
{
    std::lock_guard lock(m_mutex);
    return m_starts;
}

int ManualTimer::StopCount() const
{
    std::lock_guard lock(m_mutex);
    return m_stops;
}

int ManualTimer::TickCount() const
{
    std::lock_guard lock(m_mutex);
    return m_ticks;
}

int ManualTimer::DelayMs() const
{
    std::lock_guard lock(m_mutex);
    return m_delayMs;
}

int ManualTimer::ResolutionMs() const
{
    std::lock_guard lock(m_mutex);
    return m_resolutionMs;
}

ScopedManualTimers::ScopedManualTimers() : m_list(std::make_shared<detail::ManualTimerList>())
{
    auto list = m_list;
    // The lambda holds its own reference to the list, so a copy of the maker stays usable after
    // the scope is gone.
    m_previous = InstallEngineTimerMaker([list](CMultimediaTimerCallback& callback) {
        return std::unique_ptr<EngineTimer>(std::make_unique<ManualTimer>(callback, list));
    });
}

ScopedManualTimers::~ScopedManualTimers()
{
    InstallEngineTimerMaker(std::move(m_previous));
}

std::vector<ManualTimer*> ScopedManualTimers::Timers() const
{
    std::lock_guard lock(m_list->mutex);
    return m_list->timers;
}

ManualTimer* ScopedManualTimers::Last() const
{
    std::lock_guard lock(m_list->mutex);
    return m_list->timers.empty() ? nullptr : m_list->timers.back();
}

int ScopedManualTimers::MadeCount() const
{
    std::lock_guard lock(m_list->mutex);
    return m_list->made;
}

}  // namespace qm
