/*
 * Funnels the failures of a run into Fault, which acts on the first one and ignores the rest. The
 * read, write and missing-frame paths build the text with the test time; whether the run ends is
 * then decided by the quiet callback and by the runtime, which keeps the fault. StartClock must
 * come before sampling, as the times count from it.
 */
#include "engines/RunFaults.h"

#include <utility>

#include "engines/EngineRuntime.h"
#include "engines/WholeLineFile.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"

namespace qm {

RunFaults::RunFaults(EngineRuntime& runtime, std::function<bool()> quiet,
                     std::function<void()> abort)
    : m_runtime(runtime), m_quiet(std::move(quiet)), m_abort(std::move(abort))
{
}

void RunFaults::StartClock(int64_t clockMs)
{
    m_startMs.store(clockMs, std::memory_order_relaxed);
    FrameCame();
}

double RunFaults::TestSeconds() const
{
    // A start at 5000 and a clock of 6250 give 1.25.
    return static_cast<double>(NowMs() - m_startMs.load(std::memory_order_relaxed)) / 1000.0;
}

bool RunFaults::ReadFailed(const std::string& instrument)
{
    return Fault(FormatC("The %s gave no reading at test time %.3f s: test aborted\n",
                         instrument.c_str(), TestSeconds()));
}

bool RunFaults::WriteFailed(const std::string& path, const std::string& error)
{
    return Fault(FormatC("Writing %s failed at test time %.3f s: %s: test aborted\n", path.c_str(),
                         TestSeconds(), error.c_str()));
}

void RunFaults::CheckTableWrite(const std::ostream& out)
{
    // Null for a stream that is not a WholeLineFile, which the test below then leaves alone.
    const auto* file = dynamic_cast<const WholeLineFile*>(&out);
    if (out || file == nullptr || !file->IsOpen()) {
        return;
    }
    WriteFailed(file->Path(), file->ErrorText());
}

bool RunFaults::FrameMissing(const std::string& camera, const std::string& consequence)
{
    if (m_quiet()) {
        return false;
    }
    // fetch_add returns the count before this miss, hence the + 1: the third miss in a row gives 3
    // and is tolerated, the fourth gives 4 and ends the run.
    if (m_missingFrames.fetch_add(1, std::memory_order_relaxed) + 1 > kMissingFramesTolerated) {
        return ReadFailed(camera);
    }
    MessageLog::GetInstance()->Write(FormatC("The %s gave no new frame at test time %.3f s; %s\n",
                                             camera.c_str(), TestSeconds(), consequence.c_str()));
    return true;
}

bool RunFaults::Fault(const std::string& text)
{
    // A Stop or the close cut the read or write short: no fault of the instrument or disk.
    if (m_quiet()) {
        return false;
    }
    // The first failure ends the run; later ones (other threads of the same sample) are
    // dropped.
    if (m_runtime.RecordFault(text)) {
        // Logged before the abort, so the cause precedes whatever the abort path writes.
        MessageLog::GetInstance()->Write(text);
        m_abort();
    }
    return false;
}

}  // namespace qm
