/*
 * Routes amplifier-library calls through one process-wide pointer that can be swapped at run time.
 * While the pointer is null, callers get a stateless forwarder to the linked library; otherwise
 * they get the installed client.
 */
#include "devices/instruments/GtLibraryClient.h"

#include "platform/MfcGtLibrary/MfcGtLibrary.h"

#include <atomic>

namespace qm {

namespace {

class LinkedGtLibrary : public IGtLibrary {
public:
    void Initialize() override { mfcgt::Initialize(); }
    std::vector<std::wstring> CGetUsbAmpIds(int32_t& error) override
    {
        return mfcgt::CGetUsbAmpIds(error);
    }
    int32_t CConnectUsbAmp(const std::wstring& ampId, int32_t& error) override
    {
        return mfcgt::CConnectUsbAmp(ampId, error);
    }
    void SetSamplingPeriod(int32_t handle, int32_t ampIndex, int32_t periodCode,
                           int32_t& error) override
    {
        mfcgt::SetSamplingPeriod(handle, ampIndex, periodCode, error);
    }
    std::vector<int32_t> CGetRawValue(int32_t handle, int32_t& error) override
    {
        return mfcgt::CGetRawValue(handle, error);
    }
    void Disconnect(int32_t handle, int32_t& error) override { mfcgt::Disconnect(handle, error); }
};

LinkedGtLibrary& TheLinkedLibrary()
{
    // Built on first use; the language makes this initialization thread-safe, so concurrent first
    // callers share one object.
    static LinkedGtLibrary library;
    return library;
}

std::atomic<IGtLibrary*> g_library{nullptr};

}  // namespace

IGtLibrary& GtLibrary()
{
    IGtLibrary* library = g_library.load(std::memory_order_acquire);
    return library != nullptr ? *library : TheLinkedLibrary();
}

IGtLibrary* InstallGtLibrary(IGtLibrary* library)
{
    // The single atomic exchange returns exactly the pointer it replaced. ScopedGtLibrary puts
    // that pointer back, so nested scopes must end in reverse order.
    return g_library.exchange(library, std::memory_order_acq_rel);
}

}  // namespace qm
