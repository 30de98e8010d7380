/*
 * Holds one std::thread per slot and joins the old one before a new one takes its place, since
 * assigning over a joinable std::thread terminates the program. A counter shared by all slots
 * makes starts fail on request.
 */
#include "engines/shared/WorkerSlot.h"

#include <atomic>
#include <system_error>
#include <utility>

namespace qm {

namespace {
std::atomic<int> g_failingStarts{0};

// Takes one injected failure when any is left.
bool TakeInjectedFailure()
{
    int left = g_failingStarts.load();
    while (left > 0) {
        // A failed exchange reloads left, so two threads never take the same failure.
        if (g_failingStarts.compare_exchange_weak(left, left - 1)) {
            return true;
        }
    }
    return false;
}
}  // namespace

void WorkerSlot::FailNextStarts(int count)
{
    g_failingStarts.store(count > 0 ? count : 0);
}

bool WorkerSlot::Start(std::function<void()> fn)
{
    Join();
    // Still joinable after Join means that the slot's own thread called Start.
    if (m_thread.joinable() || TakeInjectedFailure()) {
        return false;
    }
    try {
        m_thread = std::thread(std::move(fn));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void WorkerSlot::Join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
    }
}

}  // namespace qm
