// Test support: the calling thread without the administrator's rights to read and list every
// file, so that a file or folder of mode 000 is refused as it is for any user (the tests run
// as root in CI). Capabilities are the thread's own; the permitted ones are kept, so the
// effective ones come back when the scope ends.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qm::test {

class WithoutFileOverride {
public:
    WithoutFileOverride()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) {
            m_header.version = 0;  // no capabilities to drop
            return;
        }
        __user_cap_data_struct dropped[2] = {m_saved[0], m_saved[1]};
        constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        dropped[0].effective &= ~kOverrides;
        ::syscall(SYS_capset, &m_header, dropped);
    }
    ~WithoutFileOverride()
    {
        if (m_header.version != 0) {
            ::syscall(SYS_capset, &m_header, m_saved);
        }
    }
    WithoutFileOverride(const WithoutFileOverride&) = delete;
    WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
};

}  // namespace qm::test
