// Video-input names: the friendly names of the attached cameras, for camera detection and for
// the product layer's camera model; and the wide-to-narrow text conversions of the camera code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Appends the name of every capture node (as sysfs names it, in node order), then the names
// of the simulated grabber's attached devices. Returns 1. A test list, when installed,
// replaces both.
int ListVideoInputDevices(std::vector<std::wstring>& names);

// Installs a fixed name list for ListVideoInputDevices (tests); the caller keeps it alive.
// nullptr restores the real listing. Returns the previous list.
const std::vector<std::wstring>* InstallVideoInputNames(const std::vector<std::wstring>* names);

class ScopedVideoInputNames {
public:
    explicit ScopedVideoInputNames(const std::vector<std::wstring>& names)
        : m_previous(InstallVideoInputNames(&names))
    {
    }
    ~ScopedVideoInputNames() { InstallVideoInputNames(m_previous); }
    ScopedVideoInputNames(const ScopedVideoInputNames&) = delete;
    ScopedVideoInputNames& operator=(const ScopedVideoInputNames&) = delete;

private:
    const std::vector<std::wstring>* m_previous;
};

// UTF-8 of a wide text; characters that are no Unicode scalar value become U+FFFD.
std::string WideToUtf8(std::wstring_view text);
// The text in the narrow code page, which is UTF-8 here; no terminator is stored.
std::string WideToAnsi(std::wstring_view text);
// UTF-8 to wide; malformed sequences become U+FFFD (for names read from the system).
std::wstring Utf8ToWide(std::string_view text);

}  // namespace qm
