// Test support: a tick action that carries out the engine's request word the way the
// compression worker does: code read once (then its arguments), 16 and 0 do nothing, Execute
// sets the stop flag, every executed code is recorded, a long request is marked while it runs,
// and the word is cleared only while it still holds that code. Jog codes stay standing unless
// told otherwise.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "engines/compression/CollectTessivaneCrimble.h"
#include "engines/manual/LongRequest.h"
#include "tests/engines/manual/ScriptedQuibControl.h"

namespace qm::test {

class RequestTick {
public:
    using Hook = std::function<void(const CollectTessivaneCrimble::ManualRequest&)>;

    explicit RequestTick(CollectTessivaneCrimble& engine) : m_engine(engine) {}

    // Runs while the code executes (before it is cleared).
    void OnCode(int code, Hook hook)
    {
        std::lock_guard lock(m_mutex);
        m_hooks[code] = std::move(hook);
    }
    void SetJogsCleared(bool cleared) { m_clearJogs = cleared; }

    ScriptedQuibControl::Action Action()
    {
        return [this](ScriptedQuibControl& worker) { Tick(worker); };
    }
    std::vector<CollectTessivaneCrimble::ManualRequest> Executed() const
    {
        std::lock_guard lock(m_mutex);
        return m_executed;
    }
    std::vector<int> ExecutedCodes() const
    {
        std::vector<int> codes;
        for (const auto& request : Executed()) {
            codes.push_back(request.code);
        }
        return codes;
    }

    static bool IsJog(int code)
    {
        return (code >= 1 && code <= 3) || (code >= 7 && code <= 9) || (code >= 13 && code <= 15);
    }

private:
    void Tick(ScriptedQuibControl& worker)
    {
        const CollectTessivaneCrimble::ManualRequest request = m_engine.ReadRequest();
        if (request.code == RequestCodes::None || request.code == RequestCodes::Pause) {
            return;
        }
        // As the worker: a long request is marked until its code is cleared.
        const LongRequestScope held(&m_engine.runtime,
                                    IsLongCompressionRequest(request.code) ? request.code : 0);
        Hook hook;
        {
            std::lock_guard lock(m_mutex);
            m_executed.push_back(request);
            const auto it = m_hooks.find(request.code);
            if (it != m_hooks.end()) {
                hook = it->second;
            }
        }
        if (hook) {
            hook(request);
        }
        if (request.code == RequestCodes::Execute) {
            worker.stopFlag.store(true);
        }
        if (!IsJog(request.code) || m_clearJogs) {
            m_engine.ClearRequest(request.code);
        }
    }

    CollectTessivaneCrimble& m_engine;
    bool m_clearJogs = false;
    mutable std::mutex m_mutex;
    std::map<int, Hook> m_hooks;                                    // guarded by m_mutex
    std::vector<CollectTessivaneCrimble::ManualRequest> m_executed;  // guarded by m_mutex
};

}  // namespace qm::test
