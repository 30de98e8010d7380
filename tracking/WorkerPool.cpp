/*
 * Hands the tasks of a run to waiting threads through fields guarded by one mutex. Run publishes
 * the task and raises the generation; a thread in Loop that sees a new generation runs its task
 * unlocked, then lowers m_pending. The thread that brings it to zero wakes Run.
 */
#include "tracking/WorkerPool.h"

#include <algorithm>
#include <system_error>

namespace qm::tracking_detail {

WorkerPool::~WorkerPool()
{
    {
        // Setting the flag under the mutex keeps a thread from missing it between its test and its
        // sleep.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

bool WorkerPool::Busy() const
{
    std::lock_guard lock(m_mutex);
    return m_pending != 0;
}

void WorkerPool::Run(int count, const std::function<void(int)>& task)
{
    const int helpers = count > 1 ? count - 1 : 0;
    // Taken before the increment below, so a new thread that reaches Loop late still sees a
    // change: given 4, it finds 5 and runs its task.
    uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        generation = m_generation;
    }
    while (static_cast<int>(m_threads.size()) < helpers) {
        const int index = static_cast<int>(m_threads.size());
        try {
            m_threads.push_back(m_start([this, index, generation] { Loop(index, generation); }));
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the calling thread does the rest
        }
        ++m_started;
    }
    const int active = std::min(helpers, static_cast<int>(m_threads.size()));
    if (active > 0) {
        {
            std::lock_guard lock(m_mutex);
            m_task = &task;
            m_active = active;
            m_pending = active;
            ++m_generation;
        }
        m_wake.notify_all();
    }
    task(0);
    // With count 4 and one active thread, tasks 2 and 3 run here.
    for (int k = active + 1; k < count; ++k) {
        task(k);
    }
    if (active > 0) {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return m_pending == 0; });
        m_task = nullptr;
        m_active = 0;
    }
}

void WorkerPool::Loop(int index, uint64_t generation)
{
    uint64_t seen = generation;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
        if (m_stop) {
            return;
        }
        seen = m_generation;
        // Threads not needed in this run leave m_pending alone, as it counts only active ones.
        if (index >= m_active) {
            continue;
        }
        const std::function<void(int)>* task = m_task;
        lock.unlock();
        (*task)(index + 1);
        lock.lock();
        if (--m_pending == 0) {
            m_done.notify_all();
        }
    }
}

}  // namespace qm::tracking_detail
