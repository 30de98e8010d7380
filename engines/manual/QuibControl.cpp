#include "engines/manual/QuibControl.h"

#include "engines/shared/EngineRuntime.h"

namespace qm {

namespace {

// Counts one entry into a counter for a scope. The entry is sequentially consistent, as are the
// pause's store and the reads of the request word, so a thread that finds the pause in the
// word and then reads the tick count (WaitForPause) either sees the tick or the tick reads the
// pause.
class CountedScope {
public:
    explicit CountedScope(std::atomic<int>* counter) : m_counter(counter)
    {
        if (m_counter != nullptr) {
            m_counter->fetch_add(1, std::memory_order_seq_cst);
        }
    }
    ~CountedScope()
    {
        if (m_counter != nullptr) {
            m_counter->fetch_sub(1);
        }
    }
    CountedScope(const CountedScope&) = delete;
    CountedScope& operator=(const CountedScope&) = delete;

private:
    std::atomic<int>* m_counter;
};

}  // namespace

CQuibControl::~CQuibControl()
{
    StopAndWait();
}

bool CQuibControl::ShutdownRequested() const
{
    return m_runtime != nullptr && m_runtime->ShutdownRequested();
}

void CQuibControl::ResetState()
{
    buttonStates.fill(0);
    lastButton = 0;
    fineSpeed.store(false);
    coarseSpeed.store(false);
    hatDirection1.store(kHatCentred);
    hatDirection2.store(kHatCentred);
}

void CQuibControl::Run(void* /*mainWindow*/, void* /*instance*/)
{
    ActivityGuard::Token token;
    if (m_runtime != nullptr) {
        token = m_runtime->Activity().Enter();
        if (!token) {
            return;
        }
    }
    // Counted out on every way out, so StopAndWait never waits for a loop that has ended.
    struct RunScope {
        CQuibControl& self;
        explicit RunScope(CQuibControl& worker) : self(worker)
        {
            std::lock_guard lock(self.m_runMutex);
            ++self.m_runDepth;
            self.m_runThread = std::this_thread::get_id();
        }
        // Notified under the lock: a waiting destructor may free the worker once it is released.
        ~RunScope()
        {
            std::lock_guard lock(self.m_runMutex);
            --self.m_runDepth;
            self.m_runEnded.notify_all();
        }
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;
    } run(*this);
    CountedScope loop(m_runtime != nullptr ? &m_runtime->m_loops : nullptr);

    ResetState();
    m_event.Reset();
    if (ShutdownRequested()) {
        m_event.Set();
    }
    while (!m_event.WaitMs(kTickMs)) {
        {
            CountedScope tick(m_runtime != nullptr ? &m_runtime->m_ticks : nullptr);
            m_tickRunning.store(true);
            OnTick();
            m_tickRunning.store(false);
        }
        if (stopFlag.load() || ShutdownRequested()) {
            m_event.Set();
        }
    }
    OnStop();
    m_event.Set();
}

void CQuibControl::RequestStop()
{
    stopFlag.store(true);
    m_event.Set();
}

void CQuibControl::StopAndWait()
{
    RequestStop();
    std::unique_lock lock(m_runMutex);
    if (m_runDepth > 0 && m_runThread == std::this_thread::get_id()) {
        return;
    }
    m_runEnded.wait(lock, [this] { return m_runDepth == 0; });
}

bool CQuibControl::LoopRunning() const
{
    std::lock_guard lock(m_runMutex);
    return m_runDepth > 0;
}

}  // namespace qm
