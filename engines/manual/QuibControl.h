// The manual-control worker: between runs it polls every 10 ms for a request from the window
// side and carries it out on the document's worker thread, where the hardware is used.
//
// Run loops on the calling thread until the stop flag is set (after a tick, or by
// StopAndWait) or the engine shuts down. A subclass's destructor calls StopAndWait first: a
// tick still running on another thread calls the subclass's OnTick.
//
// Thread rules: Run, ResetState and the ticks run on the loop's thread; the stop flag, the hat
// directions and the speed flags may be written from any thread; StopAndWait may be called
// from any thread, also from inside a tick (it then does not wait for itself).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "devices/Device.h"
#include "platform/ManualResetEvent.h"

namespace qm {

class EngineRuntime;

class CQuibControl {
public:
    static constexpr int kTickMs = 10;
    static constexpr uint16_t kHatCentred = 0xFFFF;
    static constexpr int kButtonCount = 32;

    CQuibControl() = default;
    // Also stops and waits, as a last guard; subclasses must have done so already.
    virtual ~CQuibControl();
    CQuibControl(const CQuibControl&) = delete;
    CQuibControl& operator=(const CQuibControl&) = delete;

    // The operations in their fixed order; the unnamed ones have empty bodies in the workers.
    virtual void Reserved01() = 0;
    virtual void Reserved02() = 0;
    virtual void Reserved03() = 0;
    virtual void Reserved04() = 0;
    virtual void Reserved05() = 0;
    virtual void Reserved06() = 0;
    virtual void Reserved07() = 0;
    virtual void Reserved08() = 0;
    virtual void Reserved09() = 0;
    virtual void Reserved10() = 0;
    virtual void Reserved11() = 0;
    virtual void Reserved12() = 0;
    virtual void Reserved13() = 0;
    virtual void Reserved14() = 0;
    virtual void Reserved15() = 0;
    virtual void Reserved16() = 0;
    virtual void Reserved17() = 0;
    virtual void OnButton18() = 0;
    virtual void Reserved19() = 0;
    virtual void SnapImages() = 0;
    virtual void Reserved21() = 0;
    virtual void Reserved22() = 0;
    virtual void Reserved23() = 0;
    virtual void Reserved24() = 0;
    virtual void Reserved25() = 0;
    virtual void Reserved26() = 0;
    virtual void Reserved27() = 0;
    virtual void Reserved28() = 0;
    virtual void Reserved29() = 0;
    virtual void Reserved30() = 0;
    virtual void Reserved31() = 0;
    virtual void Reserved32() = 0;
    virtual void Reserved33() = 0;
    virtual void Reserved34() = 0;
    virtual void Reserved35() = 0;
    virtual void Reserved36() = 0;
    virtual void Reserved37() = 0;
    virtual void Reserved38() = 0;
    virtual void OnHat() = 0;
    virtual void OnStop() = 0;
    virtual void OnTick() = 0;

    // The loop, on the calling thread (both arguments unused): ResetState; while a 10 ms wait
    // on the loop's event times out, OnTick, and when the stop flag is set or the engine shuts
    // down afterwards, signal the event; then OnStop. With an engine runtime the loop holds an
    // activity token, and returns at once when none is given (the engine shuts down); a loop
    // that starts after the shutdown request runs no tick.
    void Run(void* mainWindow, void* instance);
    // Button states, speed flags, last button cleared, hat directions centred; the stop flag
    // stays as it is.
    void ResetState();
    // Lets a worker stopped by Execute loop again (the document's loop after a run).
    void ClearStopFlag() { stopFlag.store(false); }
    // Sets the stop flag and wakes the loop, which ends without another tick; no wait.
    void RequestStop();
    // Sets the stop flag and returns once Run has returned (at once when no loop runs, or when
    // called on the loop's own thread).
    void StopAndWait();

    bool LoopRunning() const;
    bool TickRunning() const { return m_tickRunning.load(); }

    // The engine whose activity guard, shutdown request and loop state the loop uses; null
    // for a worker of no engine.
    void AttachRuntime(EngineRuntime* runtime) { m_runtime = runtime; }
    EngineRuntime* Runtime() const { return m_runtime; }

    std::atomic<bool> stopFlag{false};
    std::atomic<uint16_t> hatDirection1{kHatCentred};  // OnHat reads this one
    std::atomic<uint16_t> hatDirection2{kHatCentred};
    std::atomic<bool> fineSpeed{false};
    std::atomic<bool> coarseSpeed{false};
    std::array<uint8_t, kButtonCount> buttonStates{};  // loop thread only
    uint8_t lastButton = 0;                             // loop thread only
    ControlTextCallback statusCallback = nullptr;
    intptr_t statusUserData = 0;

private:
    bool ShutdownRequested() const;

    EngineRuntime* m_runtime = nullptr;
    ManualResetEvent m_event;
    std::atomic<bool> m_tickRunning{false};
    mutable std::mutex m_runMutex;
    std::condition_variable m_runEnded;
    int m_runDepth = 0;            // guarded by m_runMutex
    std::thread::id m_runThread;   // guarded by m_runMutex
};

// A worker base whose unnamed operations have their empty bodies; both workers and the tests'
// scripted worker derive from it.
class CQuibControlEmptySlots : public CQuibControl {
public:
    void Reserved01() override {}
    void Reserved02() override {}
    void Reserved03() override {}
    void Reserved04() override {}
    void Reserved05() override {}
    void Reserved06() override {}
    void Reserved07() override {}
    void Reserved08() override {}
    void Reserved09() override {}
    void Reserved10() override {}
    void Reserved11() override {}
    void Reserved12() override {}
    void Reserved13() override {}
    void Reserved14() override {}
    void Reserved15() override {}
    void Reserved16() override {}
    void Reserved17() override {}
    void Reserved19() override {}
    void Reserved21() override {}
    void Reserved22() override {}
    void Reserved23() override {}
    void Reserved24() override {}
    void Reserved25() override {}
    void Reserved26() override {}
    void Reserved27() override {}
    void Reserved28() override {}
    void Reserved29() override {}
    void Reserved30() override {}
    void Reserved31() override {}
    void Reserved32() override {}
    void Reserved33() override {}
    void Reserved34() override {}
    void Reserved35() override {}
    void Reserved36() override {}
    void Reserved37() override {}
    void Reserved38() override {}
};

}  // namespace qm
