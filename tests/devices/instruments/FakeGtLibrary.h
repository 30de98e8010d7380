// Test support: a scripted stand-in for the amplifier library, with a log of its calls.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "devices/instruments/GtLibraryClient.h"

namespace qm::test {

// Each override notes its name and arguments as one line of text and then answers from the public
// script fields. The mutex covers the log alone, so the script must not be changed while another
// thread is calling in.
class FakeGtLibrary : public IGtLibrary {
public:
    // The script (set before use).
    std::vector<std::wstring> ids;
    int32_t listError = 0;
    int32_t connectError = 0;
    std::vector<int32_t> raw;
    int32_t rawError = 0;

    void Initialize() override { Note("Initialize"); }
    std::vector<std::wstring> CGetUsbAmpIds(int32_t& error) override
    {
        Note("CGetUsbAmpIds");
        error = listError;
        return error == 0 ? ids : std::vector<std::wstring>{};
    }
    int32_t CConnectUsbAmp(const std::wstring& ampId, int32_t& error) override
    {
        // The id is narrowed character by character, which keeps the text right for plain ASCII
        // ids such as "A".
        Note("CConnectUsbAmp " + std::string(ampId.begin(), ampId.end()));
        error = connectError;
        // Every successful connection gets the same handle, so the later log lines read
        // "Disconnect 7" whichever amplifier was meant.
        return error == 0 ? 7 : 0;
    }
    void SetSamplingPeriod(int32_t handle, int32_t ampIndex, int32_t periodCode,
                           int32_t& error) override
    {
        Note("SetSamplingPeriod " + std::to_string(handle) + " " + std::to_string(ampIndex) + " " +
             std::to_string(periodCode));
        error = 0;
    }
    std::vector<int32_t> CGetRawValue(int32_t handle, int32_t& error) override
    {
        Note("CGetRawValue " + std::to_string(handle));
        error = rawError;
        // The readings are returned even when an error is set, so a caller that ignores the error
        // is caught by the value it reports.
        return raw;
    }
    void Disconnect(int32_t handle, int32_t& error) override
    {
        Note("Disconnect " + std::to_string(handle));
        error = 0;
    }

    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // Counts by prefix: "SetSamplingPeriod" matches every such call, "SetSamplingPeriod 7 1 0"
    // just those with these arguments. It works on the copy from Calls(), so the lock is not held
    // during the comparison.
    int Count(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& call : Calls()) {
            n += call.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }

private:
    void Note(std::string call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;  // guarded by m_mutex
};

}  // namespace qm::test
