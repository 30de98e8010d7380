/*
 * Pins down a mutex that knows its owner: a second try_lock by the holder fails, a second lock
 * throws, and an unlock from a thread that does not hold it changes nothing. The later tests use
 * the application's set of these mutexes, which LockUiMutexes takes or releases together, so that
 * a callback using try_lock skips its update meanwhile. What other threads see is probed from
 * short-lived helper threads.
 */
#include "app/shell/CrimblerQuibApp.h"
#include "app/shared/UiMutex.h"

#include <gtest/gtest.h>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

namespace qm {
namespace {

bool TryLockOnOtherThread(UiMutex& m)
{
    bool got = false;
    // The join comes before the return, so got needs no atomic. A lock that was won is given back
    // on the same thread, since another thread's unlock would have no effect.
    std::thread([&] {
        got = m.try_lock();
        if (got) {
            m.unlock();
        }
    }).join();
    return got;
}

TEST(UiMutex, BusyForTheOwnerAndForOthersWhileHeld)
{
    UiMutex m;
    ASSERT_TRUE(m.try_lock());
    EXPECT_TRUE(m.HeldByThisThread());
    EXPECT_FALSE(m.try_lock());
    EXPECT_FALSE(TryLockOnOtherThread(m));
    EXPECT_THROW(m.lock(), std::system_error);
    m.unlock();
    EXPECT_FALSE(m.HeldByThisThread());
    EXPECT_TRUE(TryLockOnOtherThread(m));
}

TEST(UiMutex, UnlockFromAnotherThreadLeavesItHeld)
{
    UiMutex m;
    m.lock();
    // The stray unlock must not throw either: an exception leaving a thread's function ends the
    // whole program.
    std::thread([&] { m.unlock(); }).join();
    EXPECT_FALSE(TryLockOnOtherThread(m));
    m.unlock();
}

TEST(UiMutex, LockWaitsForTheHolder)
{
    UiMutex m;
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        std::lock_guard lock(m);
        held = true;
        while (!release) {
            std::this_thread::yield();
        }
    });
    while (!held) {
        std::this_thread::yield();
    }
    std::atomic<bool> locked{false};
    std::thread waiter([&] {
        m.lock();
        locked = true;
        m.unlock();
    });
    // True however the threads are scheduled: the holder keeps the mutex until release is set on
    // the next line, so the waiter cannot have got past lock() yet, whether it has started or not.
    EXPECT_FALSE(locked.load());
    release = true;
    holder.join();
    waiter.join();
    EXPECT_TRUE(locked.load());
}

TEST(LockUiMutexes, CallbacksDropTheirUpdatesWhileHeld)
{
    CCrimblerQuibApp app;
    ASSERT_TRUE(app.LockUiMutexes(true));
    // The log callback on the holding thread (closing a document logs) and on a worker.
    int applied = 0;
    auto callback = [&] {
        if (app.logMutex.try_lock()) {
            ++applied;
            app.logMutex.unlock();
        }
    };
    callback();
    std::thread(callback).join();
    EXPECT_EQ(applied, 0);
    for (UiMutex* m : {&app.statusMutex, &app.chartPointMutex, &app.chartClearMutex,
                       &app.chartDrawMutex}) {
        EXPECT_FALSE(TryLockOnOtherThread(*m));
    }
    ASSERT_TRUE(app.LockUiMutexes(false));
    callback();
    std::thread(callback).join();
    EXPECT_EQ(applied, 2);
}

TEST(LockUiMutexes, FailureReleasesTheOnesTakenBeforeIt)
{
    CCrimblerQuibApp app;
    // With one of the set already locked, the call must give back what it took itself and leave
    // this one held, since it was not the one to take it.
    app.chartPointMutex.lock();
    EXPECT_FALSE(app.LockUiMutexes(true));
    EXPECT_TRUE(TryLockOnOtherThread(app.logMutex));
    EXPECT_TRUE(TryLockOnOtherThread(app.statusMutex));
    EXPECT_TRUE(TryLockOnOtherThread(app.chartClearMutex));
    EXPECT_FALSE(TryLockOnOtherThread(app.chartPointMutex));
    app.chartPointMutex.unlock();
    EXPECT_TRUE(app.LockUiMutexes(true));
    EXPECT_TRUE(app.LockUiMutexes(false));
    EXPECT_TRUE(TryLockOnOtherThread(app.chartDrawMutex));
}

}  // namespace
}  // namespace qm
