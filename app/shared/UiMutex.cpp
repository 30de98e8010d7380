/*
 * Pairs a std::mutex with an atomic owner id, stored just after locking and cleared just before
 * unlocking. Both ways of locking look at the owner first, so the holding thread never reaches the
 * inner mutex a second time.
 */
#include "app/shared/UiMutex.h"

#include <system_error>

namespace qm {

bool UiMutex::try_lock()
{
    if (HeldByThisThread()) {
        return false;
    }
    if (!m_mutex.try_lock()) {
        return false;
    }
    m_owner.store(std::this_thread::get_id(), std::memory_order_release);
    return true;
}

void UiMutex::lock()
{
    if (HeldByThisThread()) {
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "UiMutex locked twice by one thread");
    }
    m_mutex.lock();
    m_owner.store(std::this_thread::get_id(), std::memory_order_release);
}

void UiMutex::unlock()
{
    if (!HeldByThisThread()) {
        return;
    }
    // Cleared while the mutex is still held; after the unlock, this store could erase the id of
    // the next holder.
    m_owner.store(std::thread::id{}, std::memory_order_release);
    m_mutex.unlock();
}

bool UiMutex::HeldByThisThread() const
{
    // Only this thread can have stored its own id, so the answer cannot change under us.
    return m_owner.load(std::memory_order_acquire) == std::this_thread::get_id();
}

}  // namespace qm
