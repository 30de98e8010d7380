/*
 * Counts the threads inside an engine as a list of thread ids, one entry per live token. Enter
 * adds an entry, a token's Release removes it through Leave and wakes WaitIdle, which checks the
 * list again.
 */
#include "engines/shared/ActivityGuard.h"

#include <algorithm>

namespace qm {

ActivityGuard::Token& ActivityGuard::Token::operator=(Token&& other) noexcept
{
    if (this != &other) {
        Release();
        m_guard = other.m_guard;
        m_holder = other.m_holder;
        other.m_guard = nullptr;
    }
    return *this;
}

void ActivityGuard::Token::Release()
{
    if (m_guard != nullptr) {
        // Passes the id stored at Enter, not the current thread's, so a token released on another
        // thread still removes its own entry.
        m_guard->Leave(m_holder);
        m_guard = nullptr;
    }
}

ActivityGuard::Token ActivityGuard::Enter()
{
    std::lock_guard lock(m_mutex);
    if (m_closed) {
        return Token();
    }
    const std::thread::id self = std::this_thread::get_id();
    m_holders.push_back(self);
    return Token(this, self);
}

// Notified under the lock: WaitIdle's caller may free the guard as soon as it is released.
void ActivityGuard::Leave(std::thread::id holder)
{
    std::lock_guard lock(m_mutex);
    // Erases a single match: a thread holding two tokens is listed twice and stays inside until
    // both are released.
    const auto it = std::find(m_holders.begin(), m_holders.end(), holder);
    if (it != m_holders.end()) {
        m_holders.erase(it);
    }
    m_left.notify_all();
}

void ActivityGuard::Close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
}

bool ActivityGuard::IsClosed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

void ActivityGuard::WaitIdle()
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(m_mutex);
    m_left.wait(lock, [&] {
        // True at once for an empty list.
        return std::all_of(m_holders.begin(), m_holders.end(),
                           [&](std::thread::id id) { return id == self; });
    });
}

int ActivityGuard::HeldCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_holders.size());
}

}  // namespace qm
