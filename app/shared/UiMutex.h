// A view-update mutex that knows its owner. Worker callbacks try-lock it from any thread and
// drop their update when it is busy; the GUI thread holds all five while it closes documents
// and may log meanwhile, which try-locks from the owning thread: that must report busy, not be
// undefined as it is for a plain std::mutex.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace qm {

class UiMutex {
public:
    UiMutex() = default;
    UiMutex(const UiMutex&) = delete;
    UiMutex& operator=(const UiMutex&) = delete;

    // False when any thread holds it, the caller included.
    bool try_lock();
    // Blocks until it is free. From the owner it throws std::system_error
    // (resource_deadlock_would_occur) instead of waiting for ever.
    void lock();
    // Only the owner unlocks; from any other thread it does nothing.
    void unlock();
    bool HeldByThisThread() const;

private:
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};  // the holder, default id when free
};

}  // namespace qm
