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
//
// The engine's one cancel source (devices/CancelSource.h) is shared with its devices
// (AttachDevices): RequestShutdown sets it to Closing, so a serial read of a worker ends at once
// and every wait bounded by a controller ends within about a second, with the stop sent; the
// operator's Stop (RequestStop) ends the reads of the run until EndStop.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "devices/CancelSource.h"
#include "devices/Device.h"
#include "display/UiCall.h"
#include "engines/shared/ActivityGuard.h"
#include "platform/UiPrompts.h"

namespace qm {

class CQuibControl;

class EngineRuntime {
public:
    EngineRuntime() = default;
    EngineRuntime(const EngineRuntime&) = delete;
    EngineRuntime& operator=(const EngineRuntime&) = delete;

    ActivityGuard& Activity() { return m_activity; }

    // The end and finish steps both engines share. EndTest: endNow under the activity token;
    // 1 without it once the engine shuts down (the destructor's Finish ends the test then).
    int EndTest(const std::function<int()>& endNow)
    {
        const ActivityGuard::Token token = m_activity.Enter();
        if (!token) {
            return 1;
        }
        return endNow();
    }
    // Finish: -1 when finished before; else endNow, then shutdownHardware, and 1.
    static int Finish(bool& finishedFlag, const std::function<int()>& endNow,
                      const std::function<void()>& shutdownHardware)
    {
        if (finishedFlag) {
            return -1;
        }
        endNow();
        shutdownHardware();
        finishedFlag = true;
        return 1;
    }

    // A run has begun: its end ("FINISHED TEST") is logged once, by EndTest or, when none came,
    // by the shutdown's finish; a test that never ran logs none. Any thread.
    void MarkRunBegun() { m_runToEnd.store(true); }
    bool TakeRunEnd() { return m_runToEnd.exchange(false); }

    // Never undone. Safe from any thread, also repeated.
    void RequestShutdown();
    bool ShutdownRequested() const { return m_shutdown.load(std::memory_order_acquire); }

    // The operator's Stop: reads of the run in progress end at once. Any thread.
    void RequestStop() { m_cancel->Request(CancelReason::Stop); }
    // The run that a Stop ended is over (the worker, at the end of its run).
    void EndStop() { m_cancel->EndStop(); }
    // The reads and waits of the device follow this engine's Stop and shutdown; on the worker,
    // before the device is opened.
    void AttachDevices(const std::map<int, std::unique_ptr<Device>>& devices)
    {
        for (const auto& [id, device] : devices) {
            device->SetCancelSource(m_cancel);
        }
    }
    const CancelSource& Cancel() const { return *m_cancel; }

    // The failure that ended the run (a failed read or write), as one log line naming the
    // instrument or file and the test time. The first one stays: true when text became it.
    // Any thread.
    bool RecordFault(const std::string& text);
    std::string Fault() const;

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

    // The long request a manual-control worker of this engine is carrying out (its code), 0
    // when none (engines/manual/LongRequest.h). Only the worker's LongRequestScope sets and
    // clears it, so no write of a request word can end it early.
    int LongRequestInHand() const { return m_longRequest.load(); }

private:
    friend class CQuibControl;
    friend class LongRequestScope;

    ActivityGuard m_activity;
    std::atomic<bool> m_shutdown{false};
    std::atomic<bool> m_runToEnd{false};
    const std::shared_ptr<CancelSource> m_cancel = std::make_shared<CancelSource>();
    std::shared_ptr<UiCallGate> m_uiGate = UiCallGate::Make();
    std::atomic<int> m_loops{0};
    std::atomic<int> m_ticks{0};
    std::atomic<int> m_longRequest{0};
    mutable std::mutex m_faultMutex;
    std::string m_fault;  // guarded by m_faultMutex
};

// Held by a run: when the run ends, a Stop that ended it no longer cuts reads short (the
// end of the test and the manual control after it talk to the devices normally).
class RunStopScope {
public:
    explicit RunStopScope(EngineRuntime& runtime) : m_runtime(runtime) {}
    ~RunStopScope() { m_runtime.EndStop(); }
    RunStopScope(const RunStopScope&) = delete;
    RunStopScope& operator=(const RunStopScope&) = delete;

private:
    EngineRuntime& m_runtime;
};

}  // namespace qm
