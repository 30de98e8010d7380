// Tells an engine's destructor when no other thread is still inside the engine.
//
// The operations that other threads run on an engine (set-up, the run, the manual-control
// loops) each hold a token while they are inside. WaitIdle returns once no thread but the
// caller holds one, so whatever the engine frees next is no longer in use. Close refuses new
// tokens: an operation that starts after the engine began to shut down returns at once.
//
// Thread rules: every member may be called from any thread. A thread may hold several tokens
// (a loop inside set-up); WaitIdle ignores the caller's own.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace qm {

class ActivityGuard {
public:
    class Token {
    public:
        Token() = default;
        Token(Token&& other) noexcept : m_guard(other.m_guard), m_holder(other.m_holder)
        {
            other.m_guard = nullptr;
        }
        Token& operator=(Token&& other) noexcept;
        ~Token() { Release(); }
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;

        // False for the empty token of a closed guard.
        explicit operator bool() const { return m_guard != nullptr; }
        void Release();

    private:
        friend class ActivityGuard;
        Token(ActivityGuard* guard, std::thread::id holder) : m_guard(guard), m_holder(holder) {}
        ActivityGuard* m_guard = nullptr;
        std::thread::id m_holder;  // the thread that entered
    };

    ActivityGuard() = default;
    ActivityGuard(const ActivityGuard&) = delete;
    ActivityGuard& operator=(const ActivityGuard&) = delete;

    // A token for the calling thread; empty once the guard is closed.
    Token Enter();
    // No new token from now on; tokens held stay valid. Never undone.
    void Close();
    bool IsClosed() const;
    // Returns once no thread other than the caller holds a token (no time limit).
    void WaitIdle();
    // Tokens held now, by all threads.
    int HeldCount() const;

private:
    void Leave(std::thread::id holder);

    mutable std::mutex m_mutex;
    std::condition_variable m_left;
    std::vector<std::thread::id> m_holders;  // guarded by m_mutex: one entry per token
    bool m_closed = false;                   // guarded by m_mutex
};

}  // namespace qm
