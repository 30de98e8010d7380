// The one cancel source of an engine and its devices: the operator's Stop or the close of the
// test (the document's close, the program's exit) cuts short what the worker is waiting for.
//
// A serial read in progress or started while the source is set ends at once (the port polls
// the source's wake-up descriptor beside its own). A Stop holds until the run that it stopped
// has ended (EndStop); closing is never undone. Waits bounded by a controller (motion ends,
// preloads, jogs) are cut short only by closing: during a run they keep their limits.
//
// Thread rules: Request and the queries from any thread; EndStop from the worker.
#pragma once

#include <atomic>

namespace qm {

enum class CancelReason : int { None = 0, Stop = 1, Closing = 2 };

class CancelSource {
public:
    CancelSource();
    ~CancelSource();
    CancelSource(const CancelSource&) = delete;
    CancelSource& operator=(const CancelSource&) = delete;

    // Raises the reason (a Stop never lowers Closing) and wakes every waiting read.
    void Request(CancelReason reason);
    // The run a Stop ended is over: reads wait normally again. Closing stays.
    void EndStop();

    CancelReason Reason() const { return m_reason.load(std::memory_order_acquire); }
    bool Cancelled() const { return Reason() != CancelReason::None; }
    bool Closing() const { return Reason() == CancelReason::Closing; }
    // Readable while the source is set (-1 when the descriptor could not be made: reads then
    // see the reason only between their polls).
    int WakeFd() const { return m_wakeFd; }

private:
    void Wake();

    std::atomic<CancelReason> m_reason{CancelReason::None};
    int m_wakeFd = -1;
};

}  // namespace qm
