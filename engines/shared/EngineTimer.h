// The engines' periodic timer, made through one process-wide maker.
//
// The default maker wraps the multimedia timer. Under a fake clock that timer's thread would
// race through virtual time on its own, so tests install manual timers instead
// (ScopedManualTimers): each ManualTimer ticks only when the test calls TickOnce, on the
// test's thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "devices/MultimediaTimer.h"

namespace qm {

class EngineTimer {
public:
    virtual ~EngineTimer() = default;
    // As CMultimediaTimer::Start: false with error 97 when it could not start.
    virtual bool Start(int delayMs, int& error, int resolutionMs) = 0;
    // Safe when stopped; no callback runs after it returns (unless called from the callback).
    virtual void Stop() = 0;
};

using EngineTimerMaker =
    std::function<std::unique_ptr<EngineTimer>(CMultimediaTimerCallback& callback)>;

// A timer calling the callback (not owned), from the maker in force.
std::unique_ptr<EngineTimer> MakeEngineTimer(CMultimediaTimerCallback& callback);
// An engine's run timer, made anew with its callback: the previous timer goes before the
// callback it called is replaced.
template <typename Callback, typename... Args>
void RemakeEngineTimer(std::unique_ptr<EngineTimer>& timer, std::unique_ptr<Callback>& callback,
                       Args&&... args)
{
    timer.reset();
    callback = std::make_unique<Callback>(std::forward<Args>(args)...);
    timer = MakeEngineTimer(*callback);
}
// Start (at 1 ms resolution) and Stop of an engine's timer; nothing without one.
void StartEngineTimer(EngineTimer* timer, int periodMs);
void StopEngineTimer(EngineTimer* timer);

// Installs a maker; an empty one restores the default. Returns the previous (empty for the
// default).
EngineTimerMaker InstallEngineTimerMaker(EngineTimerMaker maker);

namespace detail {
struct ManualTimerList;
}

// A timer that ticks when told. Start and Stop are recorded; Start and Stop call OnStarted
// and OnStopped as the real timer does. Thread-safe; Stop from another thread waits for a
// TickOnce in progress.
class ManualTimer final : public EngineTimer {
public:
    ManualTimer(CMultimediaTimerCallback& callback, std::shared_ptr<detail::ManualTimerList> list);
    ~ManualTimer() override;

    bool Start(int delayMs, int& error, int resolutionMs) override;
    void Stop() override;

    // One tick on the calling thread: false (and no call) while stopped. A false result of
    // OnTimer stops the timer, so later ticks do nothing. Result: whether OnTimer ran.
    bool TickOnce();

    bool Running() const;
    int StartCount() const;
    int StopCount() const;
    int TickCount() const;
    int DelayMs() const;       // of the last Start
    int ResolutionMs() const;  // of the last Start

private:
    void StopLocked(std::unique_lock<std::mutex>& lock);

    CMultimediaTimerCallback& m_callback;
    std::shared_ptr<detail::ManualTimerList> m_list;
    mutable std::mutex m_mutex;
    std::condition_variable m_tickDone;
    bool m_running = false;  // guarded by m_mutex
    bool m_ticking = false;  // guarded by m_mutex
    std::thread::id m_tickThread;  // guarded by m_mutex
    int m_starts = 0;        // guarded by m_mutex
    int m_stops = 0;         // guarded by m_mutex
    int m_ticks = 0;         // guarded by m_mutex
    int m_delayMs = 0;       // guarded by m_mutex
    int m_resolutionMs = 0;  // guarded by m_mutex
};

// Installs the manual-timer maker for its scope (tests; not nested across threads).
class ScopedManualTimers {
public:
    ScopedManualTimers();
    ~ScopedManualTimers();
    ScopedManualTimers(const ScopedManualTimers&) = delete;
    ScopedManualTimers& operator=(const ScopedManualTimers&) = delete;

    // The timers made in this scope and still alive, oldest first. A pointer stays valid only
    // while its owner keeps the timer.
    std::vector<ManualTimer*> Timers() const;
    ManualTimer* Last() const;  // null when none is alive
    int MadeCount() const;

private:
    std::shared_ptr<detail::ManualTimerList> m_list;
    EngineTimerMaker m_previous;
};

}  // namespace qm
