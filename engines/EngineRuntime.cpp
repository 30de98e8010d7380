/*
 * Releases the engine's waiting threads at shutdown and gives their message boxes a default answer
 * for that case.
 */
#include "engines/EngineRuntime.h"

namespace qm {

void EngineRuntime::RequestShutdown()
{
    // Set first, so a worker released by Cancel already finds it.
    m_shutdown.store(true, std::memory_order_release);
    m_uiGate->Cancel();
    m_activity.Close();
}

PromptAnswer EngineRuntime::ShowMessage(const PromptRequest& request)
{
    PromptAnswer fallback;
    fallback.code = DefaultAnswer(request);
    fallback.checkBoxChecked = request.checkBoxChecked;
    return CallOnUiOrHere<PromptAnswer>([request] { return Prompts().ShowMessage(request); },
                                        fallback);
}

}  // namespace qm
