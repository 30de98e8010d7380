// A manual-reset event: once set, every wait returns until it is reset.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qm {

class ManualResetEvent {
public:
    explicit ManualResetEvent(bool initiallySet = false) : m_set(initiallySet) {}
    void Set();
    void Reset();
    bool IsSet() const;
    void Wait();
    // Timed waits are measured on the process clock. Under a virtual clock an unset event
    // advances time to the deadline and returns false. Result: whether the event was set.
    bool WaitMs(int64_t timeoutMs);
    bool WaitUntilMs(int64_t deadlineMs);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_set;  // guarded by m_mutex
};

}  // namespace qm
