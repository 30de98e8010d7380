// What an engine shares with the threads that run inside it: the activity guard, the
// shutdown request, the gate of its GUI-thread calls and the state of its manual-control
// loops (kept by CQuibControl::Run).
//
// Shutdown order (the engine's RequestShutdown, then its destructor): RequestShutdown sets the
// shutdown flag (every manual-control loop of the engine ends after its tick, and a loop that
// starts later does not tick), cancels the GUI-thread calls of the engine's threads (a worker
// blocked in a box or a dialog gets its default and returns: no wait on the GUI thread ever
// waits for a thread that waits for the GUI thread) and closes the activity guard. The
// destructor then waits with Activity().WaitIdle() before it frees anything.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "display/UiCall.h"
#include "engines/ActivityGuard.h"
#include "platform/UiPrompts.h"

namespace qm {

class CQuibControl;

class EngineRuntime {
public:
    EngineRuntime() = default;
    EngineRuntime(const EngineRuntime&) = delete;
    EngineRuntime& operator=(const EngineRuntime&) = delete;

    ActivityGuard& Activity() { return m_activity; }

    // Never undone. Safe from any thread, also repeated.
    void RequestShutdown();
    bool ShutdownRequested() const { return m_shutdown.load(std::memory_order_acquire); }

    // Runs fn on the GUI thread and waits for it (directly when already there). The fallback
    // comes back without a QApplication (NoWindowSide) and once the engine shuts down
    // (Cancelled).
    template <class T>
    T CallOnUi(std::function<T()> fn, T fallback, UiCallResult* how = nullptr)
    {
        return RunOnUi<T>(m_uiGate, std::move(fn), std::move(fallback), how);
    }
    // As CallOnUi, but without a window side fn runs here, on the calling thread.
    template <class T>
    T CallOnUiOrHere(std::function<T()> fn, T fallback)
    {
        UiCallResult how = UiCallResult::Ran;
        T result = RunOnUi<T>(m_uiGate, fn, std::move(fallback), &how);
        return how == UiCallResult::NoWindowSide ? fn() : result;
    }
    // A message box of one of the engine's threads: on the GUI thread through the engine's
    // gate (the default answer once the engine shuts down), or here without a window side.
    PromptAnswer ShowMessage(const PromptRequest& request);
    const std::shared_ptr<UiCallGate>& UiGate() const { return m_uiGate; }

    // A manual-control loop of this engine is running / inside its tick.
    bool LoopRunning() const { return m_loops.load() > 0; }
    bool TickRunning() const { return m_ticks.load() > 0; }

private:
    friend class CQuibControl;

    ActivityGuard m_activity;
    std::atomic<bool> m_shutdown{false};
    std::shared_ptr<UiCallGate> m_uiGate = UiCallGate::Make();
    std::atomic<int> m_loops{0};
    std::atomic<int> m_ticks{0};
};

}  // namespace qm
