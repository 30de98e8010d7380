#include "engines/EngineRuntime.h"

namespace qm {

void EngineRuntime::RequestShutdown()
{
    m_shutdown.store(true, std::memory_order_release);
    m_uiGate->Cancel();
    m_activity.Close();
}

}  // namespace qm
