// Test support: a thread that drives a run, a loop or a worker for a test case. A failed
// assertion returns from the case while the thread still runs; a joinable std::thread would then
// end the whole test executable. This one, on scope exit, ends what the thread drives with the
// stop it was given (only while the thread is still joinable) and joins it, so the failure ends
// its own case and nothing more.
#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace qm::test {

class RunThread {
public:
    RunThread() = default;
    // stop must make body return (a shutdown request, a stop flag); it may run after body did.
    RunThread(std::function<void()> body, std::function<void()> stop)
        : m_stop(std::move(stop)), m_thread(std::move(body))
    {
    }
    ~RunThread() { StopAndJoin(); }
    RunThread(RunThread&& other) noexcept
        : m_stop(std::move(other.m_stop)), m_thread(std::move(other.m_thread))
    {
    }
    RunThread& operator=(RunThread&& other) noexcept
    {
        if (this != &other) {
            StopAndJoin();
            m_stop = std::move(other.m_stop);
            m_thread = std::move(other.m_thread);
        }
        return *this;
    }
    RunThread(const RunThread&) = delete;
    RunThread& operator=(const RunThread&) = delete;

    bool Joinable() const { return m_thread.joinable(); }
    // The case's own end: the body returns by itself.
    void Join()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    void StopAndJoin()
    {
        if (m_thread.joinable()) {
            if (m_stop) {
                m_stop();
            }
            m_thread.join();
        }
    }

private:
    std::function<void()> m_stop;
    std::thread m_thread;
};

}  // namespace qm::test
