// A periodic millisecond timer: the engines sample in its ticks.
//
// Each run has one thread of its own that sleeps to absolute deadlines start + k * delay on
// the process clock. A tick that comes late stays on that grid: the ticks it missed are
// skipped, never caught up in a burst. Under a fake clock the tick times are exact multiples
// of the delay.
//
// On the real clock the thread asks for a real-time policy (SCHED_FIFO at a modest priority)
// where the process may have one (RLIMIT_RTPRIO or CAP_SYS_NICE), so that a loaded machine
// does not make the engines' sampling late; where it may not, the thread keeps its normal
// policy and the log says so once per process.
//
// Thread rules: Start, Stop and the destructor are the owner's; OnTimer, and the stop that
// follows OnTimer returning false, run on the timer thread. Stop on the owner's thread waits
// for a tick in progress and joins the thread, so no callback runs after it returns. Stop on
// the timer thread (from inside OnTimer) cannot join itself: the loop ends after the tick and
// the next Stop, Start or the destructor joins it. The timer must not be destroyed from its
// own callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace qm {

class CMultimediaTimerCallback {
public:
    virtual ~CMultimediaTimerCallback() = default;
    // One tick, on the timer thread; false asks the timer to stop (at its next tick).
    virtual bool OnTimer() = 0;
    // After the timer has started (on the thread that called Start).
    virtual void OnStarted() {}
    // After the ticks have ended (on the thread that stopped the timer).
    virtual void OnStopped() {}
};

class CMultimediaTimer {
public:
    // The least and greatest period of this timer layer, in milliseconds.
    static constexpr int kMinPeriodMs = 1;
    static constexpr int kMaxPeriodMs = 1000000;
    // The error of a timer that could not be created (the multimedia timer's TIMERR_NOCANDO).
    static constexpr int kErrorNoCanDo = 97;
    // The real-time priority the tick thread asks for: above ordinary threads, below the
    // kernel's interrupt threads (50).
    static constexpr int kRealTimePriority = 10;

    explicit CMultimediaTimer(CMultimediaTimerCallback* callback);  // not owned
    // Stops (with OnStopped when running) and joins the thread.
    virtual ~CMultimediaTimer();
    CMultimediaTimer(const CMultimediaTimer&) = delete;
    CMultimediaTimer& operator=(const CMultimediaTimer&) = delete;

    // Stops a running timer first, then ticks every delayMs (both values clamped to the
    // periods above). error is 0, or 97 when no thread could be started (then false). Called on
    // the timer thread itself it refuses with 97, as it could not join the running thread.
    bool Start(int delayMs, int& error, int resolutionMs);
    void Stop();
    bool IsValid() const { return m_stamp.load() == kValidStamp; }

    int DelayMs() const { return m_delayMs.load(); }
    int ResolutionMs() const { return m_resolutionMs.load(); }
    uint32_t TimerId() const { return m_timerId.load(); }
    bool StopRequested() const { return m_stopRequested.load(); }

    // The priority runs started from now ask for; 0 leaves the thread's policy as it is.
    void SetRealTimePriority(int priority) { m_realTimePriority.store(priority); }
    // Inside OnTimer: the grid time of this tick on the process clock (ms).
    int64_t TickDeadlineMs() const { return m_tickDeadlineMs.load(std::memory_order_relaxed); }
    // Grid ticks skipped so far because an earlier tick ended after them.
    int64_t TicksDropped() const { return m_ticksDropped.load(std::memory_order_relaxed); }
    // Whether the current run's thread got the real-time policy (known after its first tick).
    bool RealTime() const { return m_realTime.load(); }

private:
    struct Run;
    static constexpr uint32_t kValidStamp = 0xF5F5F5F5u;

    static void TimerProc(CMultimediaTimer* timer);
    void Loop(const std::shared_ptr<Run>& run);
    void HandleTick();
    void EndPeriod();
    bool OnTimerThread() const;

    CMultimediaTimerCallback* m_callback;
    std::atomic<int> m_delayMs{0};        // 0 when idle
    std::atomic<int> m_resolutionMs{0};   // 0 when none begun
    std::atomic<uint32_t> m_timerId{0};   // 0 when not running
    std::atomic<bool> m_stopRequested{false};  // set and read by the timer thread
    std::mutex m_stopMutex;               // serialises Stop's bookkeeping; never held to join
    std::shared_ptr<Run> m_run;           // guarded by m_stopMutex: the current run's wake-up
    std::thread m_thread;                 // guarded by m_stopMutex: joined by the owner
    std::atomic<uint32_t> m_stamp{kValidStamp};
    std::atomic<int> m_realTimePriority{kRealTimePriority};
    std::atomic<bool> m_realTime{false};          // written by the timer thread
    std::atomic<int64_t> m_tickDeadlineMs{0};     // written by the timer thread
    std::atomic<int64_t> m_ticksDropped{0};       // written by the timer thread
};

}  // namespace qm
