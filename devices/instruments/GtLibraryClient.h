// The contact-sensor driver's way to the amplifier library: one process-wide client whose
// default forwards to MfcGtLibrary, and which tests replace with a scripted fake.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

// The six library operations. Every one but Initialize sets error (0 = success); lists and
// arrays are the caller's. Implementations are safe to call from any thread.
class IGtLibrary {
public:
    virtual ~IGtLibrary() = default;
    virtual void Initialize() = 0;
    virtual std::vector<std::wstring> CGetUsbAmpIds(int32_t& error) = 0;
    virtual int32_t CConnectUsbAmp(const std::wstring& ampId, int32_t& error) = 0;
    virtual void SetSamplingPeriod(int32_t handle, int32_t ampIndex, int32_t periodCode,
                                   int32_t& error) = 0;
    virtual std::vector<int32_t> CGetRawValue(int32_t handle, int32_t& error) = 0;
    virtual void Disconnect(int32_t handle, int32_t& error) = 0;
};

// The client in force (the library itself unless a test installed another).
IGtLibrary& GtLibrary();
// Installs a client; the caller keeps it alive until it is replaced. nullptr restores the
// library. Returns the previous one.
IGtLibrary* InstallGtLibrary(IGtLibrary* library);

class ScopedGtLibrary {
public:
    explicit ScopedGtLibrary(IGtLibrary& library) : m_previous(InstallGtLibrary(&library)) {}
    ~ScopedGtLibrary() { InstallGtLibrary(m_previous); }
    ScopedGtLibrary(const ScopedGtLibrary&) = delete;
    ScopedGtLibrary& operator=(const ScopedGtLibrary&) = delete;

private:
    IGtLibrary* m_previous;
};

}  // namespace qm
