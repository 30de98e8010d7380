// The parallel search's worker threads, kept from one search to the next: starting threads for
// every search cost more than the search itself on the engines' geometry. Private to the layer.
//
// Thread rules: Run and the destructor are the owner's (one search at a time); the tasks run on
// the pool's threads and on the owner's, and Run returns only after every task has ended.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qm::tracking_detail {

class WorkerPool {
public:
    // Starts one pool thread running the body; may throw std::system_error.
    using Starter = std::function<std::thread(std::function<void()>)>;

    explicit WorkerPool(Starter start) : m_start(std::move(start)) {}
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs task(0) .. task(count - 1): task 0 on the calling thread, task k on pool thread k - 1,
    // which is started when first needed. A task whose thread cannot be started runs on the
    // calling thread after task 0.
    void Run(int count, const std::function<void(int)>& task);

    // Pool threads started so far; whether a task is running on a pool thread.
    int64_t Started() const { return m_started.load(); }
    bool Busy() const;

private:
    void Loop(int index, uint64_t generation);

    Starter m_start;
    std::vector<std::thread> m_threads;  // the owner's: grown by Run, joined by the destructor
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    const std::function<void(int)>* m_task = nullptr;  // guarded by m_mutex
    int m_active = 0;          // guarded by m_mutex: pool threads that take part in this run
    int m_pending = 0;         // guarded by m_mutex: their tasks not yet ended
    uint64_t m_generation = 0;  // guarded by m_mutex: counts runs
    bool m_stop = false;        // guarded by m_mutex
    std::atomic<int64_t> m_started{0};
};

}  // namespace qm::tracking_detail
