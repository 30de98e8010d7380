// One worker thread of an engine, owned and joined: never detached, so a worker can never
// outlive the objects it uses.
//
// Thread rules: Start, Join and the destructor belong to the owner's thread.
#pragma once

#include <functional>
#include <thread>

namespace qm {

class WorkerSlot {
public:
    WorkerSlot() = default;
    // Joins a thread still running.
    ~WorkerSlot() { Join(); }
    WorkerSlot(const WorkerSlot&) = delete;
    WorkerSlot& operator=(const WorkerSlot&) = delete;

    // Joins the previous thread, then runs fn on a new one. False when the thread cannot be
    // started; fn then does not run, and the caller logs "CreateThread Failed\n" and leaves
    // that output out.
    bool Start(std::function<void()> fn);
    // Waits for the thread to end; nothing when none runs. Called on the slot's own thread it
    // cannot wait for itself and does nothing.
    void Join();
    bool Joinable() const { return m_thread.joinable(); }

    // Tests: the next count starts (of every slot) fail as if no thread could be made.
    static void FailNextStarts(int count);

private:
    std::thread m_thread;
};

}  // namespace qm
