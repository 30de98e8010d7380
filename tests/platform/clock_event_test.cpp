/*
 * Checks the clock functions and the event that waits by them, on virtual and on real time. While
 * a ScopedClockOverride is alive, NowMs and the sleep and wait calls use its FakeClock, so waiting
 * just moves the virtual time forward. The tests on real time only set lower bounds, since a sleep
 * may last longer than asked.
 */
#include "platform/ManualResetEvent.h"
#include "platform/ProcessClock.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(FakeClock, SleepsAdvanceVirtualTimeAtOnce)
{
    FakeClock fake(1000);
    ScopedClockOverride scope(fake);
    EXPECT_TRUE(Clock().IsVirtual());
    SleepMs(30);
    EXPECT_EQ(NowMs(), 1030);
    SleepUntilMs(1100);
    EXPECT_EQ(NowMs(), 1100);
    SleepUntilMs(1050);  // a deadline already past does not move time back
    SleepMs(-5);
    EXPECT_EQ(NowMs(), 1100);
    fake.Advance(5);
    EXPECT_EQ(NowMs(), 1105);
    // Unlike the sleeps, Set may move the time backwards.
    fake.Set(7);
    EXPECT_EQ(NowMs(), 7);
}

TEST(FakeClock, OverrideEndsWithItsScope)
{
    {
        FakeClock fake(123456789);
        ScopedClockOverride scope(fake);
        EXPECT_EQ(NowMs(), 123456789);
    }
    EXPECT_FALSE(Clock().IsVirtual());
    // The fake value is about 34 hours in milliseconds, and the real clock is expected to read
    // less.
    EXPECT_LT(NowMs(), 123456789);
}

TEST(RealClock, IsMonotonicAndSleepsAtLeastTheTime)
{
    const int64_t start = NowMs();
    EXPECT_GE(start, 0);
    SleepMs(20);
    const int64_t after = NowMs();
    EXPECT_GE(after - start, 20);
    SleepUntilMs(after + 5);
    EXPECT_GE(NowMs(), after + 5);
}

TEST(ManualResetEvent, UnsetTimedWaitAdvancesTheFakeClockToTheDeadline)
{
    FakeClock fake(0);
    ScopedClockOverride scope(fake);
    ManualResetEvent event;
    EXPECT_FALSE(event.WaitMs(50));
    EXPECT_EQ(NowMs(), 50);
    // This deadline is absolute: from 50 only 30 ms pass, not 80.
    EXPECT_FALSE(event.WaitUntilMs(80));
    EXPECT_EQ(NowMs(), 80);
    event.Set();
    EXPECT_TRUE(event.WaitMs(50));
    EXPECT_EQ(NowMs(), 80);  // a set event does not consume time
}

TEST(ManualResetEvent, StaysSetUntilReset)
{
    ManualResetEvent event(true);
    EXPECT_TRUE(event.IsSet());
    event.Wait();
    EXPECT_TRUE(event.WaitMs(0));
    EXPECT_TRUE(event.WaitMs(10));
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    const int64_t start = NowMs();
    EXPECT_FALSE(event.WaitMs(15));
    EXPECT_GE(NowMs() - start, 15);
    // A negative timeout must not be taken as an endless wait.
    EXPECT_FALSE(event.WaitMs(-1));
}

}  // namespace
}  // namespace qm
