#include "devices/CancelSource.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qm {

CancelSource::CancelSource() : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelSource::~CancelSource()
{
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

void CancelSource::Wake()
{
    if (m_wakeFd < 0) {
        return;
    }
    const uint64_t one = 1;
    // The counter only has to be non-zero; a full counter is already readable.
    while (::write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void CancelSource::Request(CancelReason reason)
{
    CancelReason current = m_reason.load(std::memory_order_acquire);
    while (static_cast<int>(current) < static_cast<int>(reason) &&
           !m_reason.compare_exchange_weak(current, reason, std::memory_order_acq_rel)) {
    }
    Wake();
}

void CancelSource::EndStop()
{
    CancelReason expected = CancelReason::Stop;
    if (!m_reason.compare_exchange_strong(expected, CancelReason::None,
                                          std::memory_order_acq_rel)) {
        return;
    }
    if (m_wakeFd >= 0) {
        uint64_t count = 0;
        while (::read(m_wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
    // A request that came between the exchange and the drain must stay readable.
    if (Cancelled()) {
        Wake();
    }
}

}  // namespace qm
