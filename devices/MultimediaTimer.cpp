#include "devices/MultimediaTimer.h"

#include "platform/ManualResetEvent.h"
#include "platform/MessageLog.h"
#include "platform/ProcessClock.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace qm {

namespace {

// The timer whose tick this thread is running, so Stop knows it must not join itself.
thread_local const CMultimediaTimer* t_tickingTimer = nullptr;

std::atomic<uint32_t> g_nextTimerId{1};

uint32_t NewTimerId()
{
    uint32_t id = g_nextTimerId.fetch_add(1);
    if (id == 0) {  // after wrapping round
        id = g_nextTimerId.fetch_add(1);
    }
    return id;
}

// Sleeps to an absolute CLOCK_MONOTONIC time unless the word turns non-zero first; true when it
// did. One futex wait on the kernel's high-resolution timer, as clock_nanosleep sleeps: a
// condition variable's timed wait adds its own bookkeeping (and at times another system call)
// between the wake-up and the tick.
bool SleepUntilNsUnlessSet(std::atomic<uint32_t>& word, int64_t deadlineNs)
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadlineNs / 1000000000LL);
    ts.tv_nsec = static_cast<long>(deadlineNs % 1000000000LL);
    while (word.load(std::memory_order_acquire) == 0) {
        const long result =
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, 0u,
                    &ts, nullptr, FUTEX_BITSET_MATCH_ANY);
        if (result == -1 && errno == ETIMEDOUT) {
            break;
        }
        // Woken, interrupted, or the word changed before the wait: look again.
    }
    return word.load(std::memory_order_acquire) != 0;
}

void WakeSleeper(std::atomic<uint32_t>& word)
{
    word.store(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

// The calling thread to SCHED_FIFO at the priority, where the process may; says once per
// process in the log when it may not.
bool UseRealTimePolicy(int priority)
{
    const int lowest = sched_get_priority_min(SCHED_FIFO);
    const int highest = sched_get_priority_max(SCHED_FIFO);
    sched_param param{};
    param.sched_priority = std::clamp(priority, lowest, highest);
    const int result = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (result == 0) {
        return true;
    }
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
        MessageLog::GetInstance()->Write(
            std::string("Multimedia timer: no real-time scheduling for the timer thread (") +
            std::strerror(result) + "); it runs at normal priority.\n");
    }
    return false;
}

}  // namespace

// What one run's thread needs; shared with that thread, so a stopped run never sees the
// next run's state.
struct CMultimediaTimer::Run {
    ManualResetEvent go;    // set once the timer id is stored
    ManualResetEvent wake;  // set by Stop: the loop ends
    std::atomic<uint32_t> stopping{0};  // set with wake: the real clock's sleep watches it
    int64_t startMs = 0;
    int64_t delayMs = 1;
    int realTimePriority = 0;
};

CMultimediaTimer::CMultimediaTimer(CMultimediaTimerCallback* callback) : m_callback(callback) {}

CMultimediaTimer::~CMultimediaTimer()
{
    Stop();
    m_stamp.store(0);
}

bool CMultimediaTimer::OnTimerThread() const
{
    return t_tickingTimer == this;
}

bool CMultimediaTimer::Start(int delayMs, int& error, int resolutionMs)
{
    error = 0;
    if (OnTimerThread()) {
        error = kErrorNoCanDo;
        return false;
    }
    Stop();

    // There is no system period to begin here: the clamped resolution is only kept.
    m_resolutionMs.store(std::clamp(resolutionMs, kMinPeriodMs, kMaxPeriodMs));
    const int delay = std::clamp(delayMs, kMinPeriodMs, kMaxPeriodMs);
    m_delayMs.store(delay);

    auto run = std::make_shared<Run>();
    run->startMs = NowMs();
    run->delayMs = delay;
    // Virtual time needs no priority (and a free-running fake-clock timer must not hog a CPU).
    run->realTimePriority = Clock().IsVirtual() ? 0 : m_realTimePriority.load();
    try {
        std::thread thread([this, run] { Loop(run); });
        std::lock_guard lock(m_stopMutex);
        m_run = run;
        m_thread = std::move(thread);
    } catch (const std::system_error&) {
        EndPeriod();
        error = kErrorNoCanDo;
        return false;
    }
    if (m_callback != nullptr) {
        m_callback->OnStarted();
    }
    m_timerId.store(NewTimerId());
    run->go.Set();
    return true;
}

void CMultimediaTimer::Stop()
{
    const bool onTimerThread = OnTimerThread();
    bool wasRunning = false;
    std::thread finished;
    {
        std::lock_guard lock(m_stopMutex);
        if (m_timerId.exchange(0) != 0) {
            wasRunning = true;
        }
        if (m_run) {
            WakeSleeper(m_run->stopping);
            m_run->wake.Set();
            m_run->go.Set();  // a run stopped before its first tick must not wait for it
        }
        if (!onTimerThread && m_thread.joinable()) {
            finished = std::move(m_thread);
            m_run.reset();
        }
    }
    // Without the lock: a Stop on the timer thread meanwhile must not wait for this one.
    if (finished.joinable()) {
        finished.join();
    }
    if (wasRunning) {
        if (m_callback != nullptr) {
            m_callback->OnStopped();
        }
        m_stopRequested.store(false);
    }
    EndPeriod();
}

void CMultimediaTimer::EndPeriod()
{
    m_resolutionMs.store(0);
    m_delayMs.store(0);
}

void CMultimediaTimer::TimerProc(CMultimediaTimer* timer)
{
    if (timer != nullptr && timer->IsValid()) {
        timer->HandleTick();
    }
}

void CMultimediaTimer::HandleTick()
{
    if (m_stopRequested.load()) {
        Stop();
        if (m_stopRequested.load()) {
            return;
        }
    }
    if (m_timerId.load() != 0 && m_callback != nullptr) {
        if (!m_callback->OnTimer()) {
            m_stopRequested.store(true);
        }
    }
}

void CMultimediaTimer::Loop(const std::shared_ptr<Run>& run)
{
    t_tickingTimer = this;
    m_realTime.store(run->realTimePriority > 0 && UseRealTimePolicy(run->realTimePriority));
    run->go.Wait();
    int64_t k = 1;
    while (run->stopping.load(std::memory_order_acquire) == 0) {
        const int64_t deadline = run->startMs + k * run->delayMs;
        // On the real clock straight to the kernel's timer; any other clock through the event,
        // whose waits that clock governs.
        const bool stopped =
            &Clock() == &RealClock()
                ? SleepUntilNsUnlessSet(run->stopping,
                                        RealClockTimePoint(deadline).time_since_epoch().count())
                : run->wake.WaitUntilMs(deadline);
        if (stopped) {
            break;
        }
        m_tickDeadlineMs.store(deadline, std::memory_order_relaxed);
        TimerProc(this);
        // The next deadline on the grid that is not yet past: the ticks a late tick overran
        // are dropped, and one due right now runs at once.
        const int64_t elapsed = NowMs() - run->startMs;
        const int64_t next = std::max(k + 1, (elapsed + run->delayMs - 1) / run->delayMs);
        if (next > k + 1) {
            m_ticksDropped.fetch_add(next - k - 1, std::memory_order_relaxed);
        }
        k = next;
    }
    t_tickingTimer = nullptr;
}

}  // namespace qm
