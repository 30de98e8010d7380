// The multimedia timer: its tick thread against the owner (also built under ThreadSanitizer).
#include "devices/MultimediaTimer.h"
#include "platform/ManualResetEvent.h"
#include "platform/ProcessClock.h"
#include "tests/sim/LogCapture.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm {
namespace {

// What a callback saw, with the clock and whether it ran on the timer thread.
struct Event {
    std::string what;  // "started", "timer", "stopped"
    int64_t atMs;
    bool onOwnerThread;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& e)
{
    return out << e.what << "@" << e.atMs << (e.onOwnerThread ? "(owner)" : "(timer)");
}

class Recorder : public CMultimediaTimerCallback {
public:
    // Called at every tick with its number (1 first); its result is OnTimer's.
    std::function<bool(int)> onTick = [](int) { return true; };
    // Ticks noted (starts and stops always are): a free-running fake-clock timer ticks fast.
    static constexpr std::size_t kKept = 64;

    bool OnTimer() override
    {
        const int n = ++m_ticks;
        Note("timer");
        return onTick(n);
    }
    void OnStarted() override { Note("started"); }
    void OnStopped() override
    {
        Note("stopped");
        ++m_stops;
        stopped.Set();
    }

    std::vector<Event> Events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    int Ticks() const { return m_ticks.load(); }
    int Stops() const { return m_stops.load(); }

    ManualResetEvent stopped;
    std::thread::id owner = std::this_thread::get_id();

private:
    void Note(const char* what)
    {
        std::lock_guard lock(m_mutex);
        if (std::string(what) != "timer" || m_kept++ < kKept) {
            m_events.push_back({what, NowMs(), std::this_thread::get_id() == owner});
        }
    }

    mutable std::mutex m_mutex;
    std::vector<Event> m_events;  // guarded by m_mutex
    std::size_t m_kept = 0;       // guarded by m_mutex: ticks noted so far
    std::atomic<int> m_ticks{0};
    std::atomic<int> m_stops{0};
};

// A wait that lasts at most a few seconds of real time, whatever clock is in force.
bool WaitReal(ManualResetEvent& event)
{
    for (int i = 0; i < 5000 && !event.IsSet(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return event.IsSet();
}

std::vector<Event> Ticks(std::initializer_list<int64_t> times)
{
    std::vector<Event> events;
    for (const int64_t t : times) {
        events.push_back({"timer", t, false});
    }
    return events;
}

class FakeClockTimer : public ::testing::Test {
protected:
    FakeClock m_clock{0};
    ScopedClockOverride m_scope{m_clock};
};

TEST_F(FakeClockTimer, TicksOnTheGridAndStopsAtTheTickAfterFalse)
{
    Recorder recorder;
    recorder.onTick = [](int n) { return n < 3; };  // false at the tick of 150
    CMultimediaTimer timer(&recorder);
    int error = -1;
    ASSERT_TRUE(timer.Start(50, error, 1));
    EXPECT_EQ(error, 0);
    ASSERT_TRUE(WaitReal(recorder.stopped));

    std::vector<Event> expected = {{"started", 0, true}};
    for (const Event& e : Ticks({50, 100, 150})) {
        expected.push_back(e);
    }
    expected.push_back({"stopped", 200, false});  // on the timer thread, at the next tick
    EXPECT_EQ(recorder.Events(), expected);
    EXPECT_EQ(timer.TimerId(), 0u);
    EXPECT_EQ(timer.DelayMs(), 0);
    EXPECT_EQ(timer.ResolutionMs(), 0);
    EXPECT_FALSE(timer.StopRequested());
    timer.Stop();  // joins; no second OnStopped
    EXPECT_EQ(recorder.Stops(), 1);
    EXPECT_EQ(recorder.Ticks(), 3);
}

TEST_F(FakeClockTimer, LateTickIsFollowedByTheNextGridTickWithoutABurst)
{
    Recorder recorder;
    recorder.onTick = [this](int n) {
        if (n == 3) {
            m_clock.Advance(125);  // the tick of 150 overruns to 275
        }
        return n < 5;
    };
    CMultimediaTimer timer(&recorder);
    std::vector<int64_t> deadlines;  // written on the timer thread, read after it stopped
    auto tick = recorder.onTick;
    recorder.onTick = [&](int n) {
        deadlines.push_back(timer.TickDeadlineMs());
        return tick(n);
    };
    int error = -1;
    ASSERT_TRUE(timer.Start(50, error, 1));
    ASSERT_TRUE(WaitReal(recorder.stopped));
    timer.Stop();
    std::vector<Event> events = recorder.Events();
    ASSERT_EQ(events.size(), 7u);
    std::vector<Event> ticks(events.begin() + 1, events.end() - 1);
    EXPECT_EQ(ticks, Ticks({50, 100, 150, 300, 350}));
    // Each tick knows its grid time; the two the overrun passed are counted as dropped.
    EXPECT_EQ(deadlines, (std::vector<int64_t>{50, 100, 150, 300, 350}));
    EXPECT_EQ(timer.TicksDropped(), 2);
    EXPECT_FALSE(timer.RealTime());  // virtual time asks for no priority
}

TEST_F(FakeClockTimer, DelayAndResolutionAreClampedToTheTimerPeriods)
{
    struct Case {
        int delayMs, resolutionMs;
        int expectedDelayMs, expectedResolutionMs;
        std::vector<Event> ticks;
    };
    const Case cases[] = {
        {0, 0, 1, 1, Ticks({1, 2, 3})},
        {2000000, 5000000, 1000000, 1000000, Ticks({1000000, 2000000, 3000000})},
    };
    for (const Case& c : cases) {
        m_clock.Set(0);
        Recorder recorder;
        CMultimediaTimer timer(&recorder);
        std::atomic<int> delay{-1};
        std::atomic<int> resolution{-1};
        recorder.onTick = [&](int n) {
            // Read while running: the stop comes at the tick after the last true.
            delay = timer.DelayMs();
            resolution = timer.ResolutionMs();
            return n < 3;
        };
        int error = -1;
        ASSERT_TRUE(timer.Start(c.delayMs, error, c.resolutionMs));
        ASSERT_TRUE(WaitReal(recorder.stopped));
        EXPECT_EQ(delay.load(), c.expectedDelayMs);
        EXPECT_EQ(resolution.load(), c.expectedResolutionMs);
        const std::vector<Event> events = recorder.Events();
        ASSERT_EQ(events.size(), 5u);
        EXPECT_EQ(std::vector<Event>(events.begin() + 1, events.end() - 1), c.ticks);
    }
}

TEST_F(FakeClockTimer, StartOnARunningTimerStopsTheOldRunFirst)
{
    Recorder recorder;
    CMultimediaTimer timer(&recorder);
    int error = -1;
    ASSERT_TRUE(timer.Start(50, error, 1));
    const uint32_t firstId = timer.TimerId();
    ASSERT_TRUE(timer.Start(20, error, 1));
    EXPECT_NE(timer.TimerId(), firstId);
    EXPECT_EQ(recorder.Stops(), 1);
    timer.Stop();
    EXPECT_EQ(recorder.Stops(), 2);

    // In order: started, (ticks), stopped, started, (ticks), stopped.
    std::vector<std::string> phases;
    for (const Event& e : recorder.Events()) {
        if (e.what != "timer" && (phases.empty() || phases.back() != e.what)) {
            phases.push_back(e.what);
        }
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"started", "stopped", "started", "stopped"}));
}

TEST_F(FakeClockTimer, DeletingARunningTimerCallsOnStoppedBeforeItGoes)
{
    Recorder recorder;
    auto timer = std::make_unique<CMultimediaTimer>(&recorder);
    int error = -1;
    ASSERT_TRUE(timer->Start(50, error, 1));
    EXPECT_TRUE(timer->IsValid());
    timer.reset();
    EXPECT_EQ(recorder.Stops(), 1);
    EXPECT_TRUE(recorder.stopped.IsSet());
    const int ticks = recorder.Ticks();
    EXPECT_EQ(recorder.Ticks(), ticks);  // nothing runs after the destructor
}

// --- Real clock ---

TEST(RealClockTimer, OwnerStopWaitsForATickInProgress)
{
    Recorder recorder;
    ManualResetEvent inTick;
    std::atomic<bool> tickEnded{false};
    recorder.onTick = [&](int n) {
        if (n == 1) {
            inTick.Set();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            tickEnded = true;
        }
        return true;
    };
    CMultimediaTimer timer(&recorder);
    int error = -1;
    ASSERT_TRUE(timer.Start(5, error, 1));
    ASSERT_TRUE(inTick.WaitMs(5000));
    timer.Stop();
    EXPECT_TRUE(tickEnded.load());  // Stop returned only after the tick
    const std::vector<Event> events = recorder.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (Event{"stopped", events.back().atMs, true}));
    EXPECT_EQ(recorder.Stops(), 1);
    EXPECT_EQ(recorder.Ticks(), 1);  // the thread ended before a second tick
}

TEST(RealClockTimer, StopInsideOnTimerEndsTheTicksWithoutDeadlock)
{
    Recorder recorder;
    CMultimediaTimer timer(&recorder);
    recorder.onTick = [&](int n) {
        if (n == 3) {
            timer.Stop();  // as an engine's abort does from its tick
        }
        return true;
    };
    int error = -1;
    ASSERT_TRUE(timer.Start(2, error, 1));
    ASSERT_TRUE(recorder.stopped.WaitMs(5000));
    timer.Stop();  // joins the finished thread; no second OnStopped
    EXPECT_EQ(recorder.Ticks(), 3);
    EXPECT_EQ(recorder.Stops(), 1);
    const std::vector<Event> events = recorder.Events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[4].what, "stopped");
    EXPECT_FALSE(events[4].onOwnerThread);
}

TEST(RealClockTimer, OwnerAndTimerThreadStoppingTogetherCallOnStoppedOnce)
{
    for (int round = 0; round < 20; ++round) {
        Recorder recorder;
        CMultimediaTimer timer(&recorder);
        ManualResetEvent ticking;
        recorder.onTick = [&](int) {
            ticking.Set();
            timer.Stop();
            return true;
        };
        int error = -1;
        ASSERT_TRUE(timer.Start(1, error, 1));
        ASSERT_TRUE(ticking.WaitMs(5000));
        timer.Stop();
        EXPECT_EQ(recorder.Stops(), 1);
        EXPECT_EQ(recorder.Ticks(), 1);
    }
}

TEST(RealClockTimer, ALongDelayStopsAtOnce)
{
    Recorder recorder;
    CMultimediaTimer timer(&recorder);
    int error = -1;
    ASSERT_TRUE(timer.Start(1000000, error, 1));
    timer.Stop();  // would hang for 1000 s if the wait were not woken
    EXPECT_EQ(recorder.Ticks(), 0);
    EXPECT_EQ(recorder.Stops(), 1);
}

TEST(RealClockTimer, StartOnItsOwnThreadIsRefused)
{
    Recorder recorder;
    CMultimediaTimer timer(&recorder);
    std::atomic<int> innerError{0};
    std::atomic<bool> innerResult{true};
    recorder.onTick = [&](int) {
        int error = 0;
        innerResult = timer.Start(5, error, 1);
        innerError = error;
        return false;
    };
    int error = -1;
    ASSERT_TRUE(timer.Start(1, error, 1));
    ASSERT_TRUE(recorder.stopped.WaitMs(5000));
    timer.Stop();
    EXPECT_FALSE(innerResult.load());
    EXPECT_EQ(innerError.load(), CMultimediaTimer::kErrorNoCanDo);
}

// The tick thread runs SCHED_FIFO at the timer's priority where the process may, and keeps
// its normal policy otherwise (saying so once in the log); priority 0 asks for nothing.
TEST(RealClockTimer, TickThreadTakesTheRealTimePolicyWherePermitted)
{
    test::LogCapture log;
    for (const int priority : {CMultimediaTimer::kRealTimePriority, 0,
                               CMultimediaTimer::kRealTimePriority}) {
        Recorder recorder;
        std::atomic<int> policy{-1};
        std::atomic<int> seenPriority{-1};
        recorder.onTick = [&](int) {
            sched_param param{};
            int p = -1;
            pthread_getschedparam(pthread_self(), &p, &param);
            policy = p;
            seenPriority = param.sched_priority;
            return false;
        };
        CMultimediaTimer timer(&recorder);
        timer.SetRealTimePriority(priority);
        int error = -1;
        ASSERT_TRUE(timer.Start(1, error, 1));
        ASSERT_TRUE(WaitReal(recorder.stopped));
        timer.Stop();
        if (timer.RealTime()) {
            EXPECT_EQ(priority, CMultimediaTimer::kRealTimePriority);
            EXPECT_EQ(policy.load(), SCHED_FIFO);
            EXPECT_EQ(seenPriority.load(), CMultimediaTimer::kRealTimePriority);
        } else {
            EXPECT_EQ(policy.load(), SCHED_OTHER) << priority;
        }
    }
    // Not permitted: one line for the two runs that asked.
    const std::string text = log.Take();
    size_t lines = 0;
    for (size_t at = text.find("no real-time scheduling"); at != std::string::npos;
         at = text.find("no real-time scheduling", at + 1)) {
        ++lines;
    }
    EXPECT_LE(lines, 1u);
}

}  // namespace
}  // namespace qm
