/*
 * Carries out the shutdown request, keeps the run's first fault text, and sends message boxes to
 * the GUI thread.
 */
#include "engines/shared/EngineRuntime.h"

namespace qm {

void EngineRuntime::RequestShutdown()
{
    m_shutdown.store(true, std::memory_order_release);
    m_cancel->Request(CancelReason::Closing);
    m_uiGate->Cancel();
    m_activity.Close();
}

bool EngineRuntime::RecordFault(const std::string& text)
{
    std::lock_guard lock(m_faultMutex);
    // An empty m_fault means that no fault is recorded, so empty text is refused.
    if (!m_fault.empty() || text.empty()) {
        return false;
    }
    m_fault = text;
    return true;
}

std::string EngineRuntime::Fault() const
{
    std::lock_guard lock(m_faultMutex);
    return m_fault;
}

PromptAnswer EngineRuntime::ShowMessage(const PromptRequest& request)
{
    PromptAnswer fallback;
    fallback.code = DefaultAnswer(request);
    // A cancelled box leaves the check box as the request had it.
    fallback.checkBoxChecked = request.checkBoxChecked;
    return CallOnUiOrHere<PromptAnswer>([request] { return Prompts().ShowMessage(request); },
                                        fallback);
}

}  // namespace qm
