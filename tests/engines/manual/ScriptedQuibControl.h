// Test support: a manual-control worker whose ticks run a script of actions, one per tick,
// then the idle action at every further tick. Records tick times (process clock), stops and
// the calls of its named operations. Safe from several threads; the actions run unlocked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "engines/manual/QuibControl.h"
#include "platform/ProcessClock.h"

namespace qm::test {

class ScriptedQuibControl : public CQuibControlEmptySlots {
public:
    using Action = std::function<void(ScriptedQuibControl&)>;

    ScriptedQuibControl() = default;
    explicit ScriptedQuibControl(EngineRuntime* runtime) { AttachRuntime(runtime); }
    ~ScriptedQuibControl() override { StopAndWait(); }

    // Appends an action for one tick.
    ScriptedQuibControl& Then(Action action)
    {
        std::lock_guard lock(m_mutex);
        m_script.push_back(std::move(action));
        return *this;
    }
    // Runs at every tick once the script is used up (nothing by default).
    void SetIdle(Action action)
    {
        std::lock_guard lock(m_mutex);
        m_idle = std::move(action);
    }
    // The tick that sets the stop flag.
    static Action Stop()
    {
        return [](ScriptedQuibControl& self) { self.stopFlag.store(true); };
    }

    void OnTick() override
    {
        Action action;
        {
            std::lock_guard lock(m_mutex);
            m_tickTimes.push_back(NowMs());
            if (!m_script.empty()) {
                action = std::move(m_script.front());
                m_script.pop_front();
            } else {
                action = m_idle;
            }
        }
        if (action) {
            action(*this);
        }
        std::lock_guard lock(m_mutex);
        ++m_ticksDone;
        m_changed.notify_all();
    }
    void OnStop() override { Count(m_stops); }
    void OnHat() override { Count(m_hats); }
    void OnButton18() override { Count(m_button18); }
    void SnapImages() override { Count(m_snaps); }

    std::vector<int64_t> TickTimes() const
    {
        std::lock_guard lock(m_mutex);
        return m_tickTimes;
    }
    int TicksDone() const
    {
        std::lock_guard lock(m_mutex);
        return m_ticksDone;
    }
    int StopCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_stops;
    }
    // Waits (real time) until n ticks have returned.
    bool WaitForTicks(int n, int timeoutMs = 10000) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_ticksDone >= n; });
    }

private:
    void Count(int& counter)
    {
        std::lock_guard lock(m_mutex);
        ++counter;
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<Action> m_script;     // guarded by m_mutex
    Action m_idle;                   // guarded by m_mutex
    std::vector<int64_t> m_tickTimes;  // guarded by m_mutex
    int m_ticksDone = 0;             // guarded by m_mutex
    int m_stops = 0;                 // guarded by m_mutex
    int m_hats = 0;                  // guarded by m_mutex
    int m_button18 = 0;              // guarded by m_mutex
    int m_snaps = 0;                 // guarded by m_mutex
};

}  // namespace qm::test
