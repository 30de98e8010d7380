// The framed transport of tvGen2: the busy flag, the sticky error word and the four
// transaction kinds.
#include <chrono>
#include <string>
#include <thread>

#include "devices/gen2/Gen2Protocol.h"
#include "devices/SerialCommands.h"
#include "devices/gen2/tvGen2.h"
#include "platform/MessageLog.h"
#include "platform/UiPrompts.h"

namespace qm {

int FindUsbPort(const std::vector<SerialPortInfo>& ports)
{
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::string& id = ports[i].hardwareId;
        if (id.find("VID_03EB") != std::string::npos && id.find("PID_2404") != std::string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

namespace {

// A reply count is chosen by the controller (a block size parameter); it must fit the buffer.
bool ReplyFits(std::size_t byteCount, std::size_t bufferSize)
{
    if (byteCount <= bufferSize) {
        return true;
    }
    MessageLog::Printf("tvGen2: reply of %zu bytes refused, buffer holds %zu\n", byteCount,
                       bufferSize);
    return false;
}

}  // namespace

// Owns the busy flag for one transaction. The wait has no limit of its own: the holder's
// transaction is bounded by the port's read time-out.
class tvGen2::BusyScope {
public:
    explicit BusyScope(std::atomic_flag& flag) : m_flag(flag)
    {
        while (m_flag.test_and_set(std::memory_order_acquire)) {
            // A lock wait, not a timed wait: real sleep, so a test's virtual clock is untouched.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~BusyScope() { Release(); }
    void Release()
    {
        if (m_held) {
            m_held = false;
            m_flag.clear(std::memory_order_release);
        }
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    std::atomic_flag& m_flag;
    bool m_held = true;
};

tvGen2::tvGen2()
{
    m_deviceType = DeviceTypes::TvGen2;
    m_id = 0;
    HardwareIdentity::reserved = 0;
    m_gen2 = this;
}

tvGen2::~tvGen2() = default;

int tvGen2::ClearBuffers()
{
    return Device::ClearBuffers();
}

void tvGen2::StoreError(int status)
{
    if (status == 0) {
        return;
    }
    int32_t expected = 0;
    errorWord.compare_exchange_strong(expected, status);
}

void tvGen2::ShowCommunicationError()
{
    PromptRequest request;
    request.text = kCommunicationErrorText;
    request.caption = "Error";
    request.icon = PromptIcon::Error;
    request.buttons = PromptButtons::Ok;
    request.defaultAnswer = IDOK;
    Prompts().ShowMessage(request);
}

template <typename Receive>
int tvGen2::Transact(std::string_view wire, Receive receive)
{
    if (errorWord != 0) {
        return -1;
    }
    BusyScope busy(m_busyFlag);
    // Another thread may have failed while this one waited for the flag.
    if (errorWord != 0) {
        return -1;
    }
    PurgeAfterCancelledReply();
    int status = m_port.Send(wire.data(), static_cast<int>(wire.size()), m_logging, m_log);
    if (status == 0) {
        status = receive();
    }
    if (status == SerialStatus::Cancelled) {
        // A Stop or the close cut the wait short: the controller has not failed, so neither
        // the error word nor the box; its reply may still come and is purged before the next.
        m_replyCancelled = true;
        return 1;
    }
    StoreError(status);
    busy.Release();
    if (status != 0) {
        ShowCommunicationError();
        return 1;
    }
    return 0;
}

int tvGen2::SendCommand(std::string_view command)
{
    return Transact(gen2::WireBytes(command), [this] {
        std::string ack;
        int count = 0;
        const int status = m_port.ReceiveLine(ack, gen2::kAckBufferSize, count, m_logging, m_log);
        // A line with bytes no acknowledgement holds is garbled: it confirms nothing.
        return status == SerialStatus::Ok && !IsPrintableReply(ack) ? SerialStatus::ReadFailed
                                                                    : status;
    });
}

int tvGen2::QueryText(std::string_view command, std::string& reply, int bufferSize, int* count)
{
    int received = 0;
    const int result = Transact(gen2::WireBytes(command), [&] {
        return m_port.ReceiveLine(reply, bufferSize, received, m_logging, m_log);
    });
    if (count != nullptr) {
        *count = received;
    }
    return result;
}

int tvGen2::QueryBinary(std::string_view command, std::span<uint8_t> buffer,
                        std::size_t byteCount)
{
    if (errorWord != 0) {
        return -1;
    }
    if (!ReplyFits(byteCount, buffer.size())) {
        return 1;
    }
    return Transact(gen2::WireBytes(command), [&] {
        unsigned received = 0;
        return m_port.ReceiveBytes(buffer.data(), static_cast<int>(byteCount), received,
                                 m_logging, m_log);
    });
}

int tvGen2::SendRawQueryBinary(std::span<const uint8_t> raw, std::span<uint8_t> buffer,
                               std::size_t byteCount)
{
    if (errorWord != 0) {
        return -1;
    }
    if (raw.size() > gen2::kMaxRawFrameBytes) {
        return 1;
    }
    if (!ReplyFits(byteCount, buffer.size())) {
        return 1;
    }
    // A raw frame is binary and may hold any byte: it goes out whole, not cut at a NUL.
    const std::string_view wire(reinterpret_cast<const char*>(raw.data()), raw.size());
    return Transact(wire, [&] {
        unsigned received = 0;
        return m_port.ReceiveBytes(buffer.data(), static_cast<int>(byteCount), received,
                                 m_logging, m_log);
    });
}

int tvGen2::SendStopPastError(std::string_view command)
{
    BusyScope busy(m_busyFlag);
    // The failed transaction's acknowledgement may still come: it must not answer this one.
    // The input only: the command of that transaction may still be on its way out.
    m_port.DiscardInput();
    m_replyCancelled = false;
    const std::string_view wire = gen2::WireBytes(command);
    int status = m_port.Send(wire.data(), static_cast<int>(wire.size()), m_logging, m_log);
    if (status == 0) {
        std::string ack;
        int count = 0;
        status = m_port.ReceiveLine(ack, gen2::kAckBufferSize, count, m_logging, m_log);
    }
    if (status == SerialStatus::Cancelled) {
        m_replyCancelled = true;
        return status;
    }
    StoreError(status);
    return status;
}

void tvGen2::PurgeAfterCancelledReply()
{
    if (m_replyCancelled) {
        m_replyCancelled = false;
        m_port.DiscardInput();
    }
}

int tvGen2::StopForClosing()
{
    return SendStopPastError(gen2::CommandFrame('@'));
}

int tvGen2::SendUnlocked(std::string_view command)
{
    const std::string_view wire = gen2::WireBytes(command);
    const int status = m_port.Send(wire.data(), static_cast<int>(wire.size()), m_logging, m_log);
    StoreError(status);
    return status;
}

}  // namespace qm
