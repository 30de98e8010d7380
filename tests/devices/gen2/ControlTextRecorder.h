// Test support: records what a device hands to the control panel through its callback.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "devices/Device.h"

namespace qm::test {

class ControlTextRecorder {
public:
    // Points the device's callback at this recorder.
    void Attach(Device& device) { device.SetControlTextCallback(&Record, reinterpret_cast<intptr_t>(this)); }
    std::vector<std::pair<int, std::string>> Texts() const
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    static void Record(std::string text, int controlId, intptr_t userData)
    {
        auto* self = reinterpret_cast<ControlTextRecorder*>(userData);
        std::lock_guard lock(self->m_mutex);
        self->m_texts.emplace_back(controlId, std::move(text));
    }

    mutable std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_texts;  // guarded by m_mutex
};

}  // namespace qm::test
