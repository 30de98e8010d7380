// The second-generation tester controller on its USB serial link.
//
// Transport: every exchange is one transaction (one frame out, one reply in) under the busy
// flag, so the timer thread, the document's worker, the manual-control workers and the window
// thread may all call at once and each gets its own reply. The first transport failure sets
// the sticky error word and shows the communication-error box once; from then on every
// transaction is refused with -1 until the controller is connected again.
//
// Results of the transactions: 0 done, -1 refused (error word set), 1 transport failure.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/tvController.h"

namespace qm {

// The index of the first port whose hardware id carries the controller's USB ids
// ("VID_03EB" and "PID_2404", exact case); -1 when there is none.
int FindUsbPort(const std::vector<SerialPortInfo>& ports);

class tvGen2 : public tvController, protected tvController::Gen2Channels {
public:
    static constexpr const char* kCommunicationErrorText =
        "Communication Error.\n\nPlease power cycle tessivane device\n"
        "and exit and restart this software.";

    tvGen2();
    ~tvGen2() override;

    std::string GetTypeName() override { return "tvGen2"; }
    int ClearBuffers() override;

    // --- Transactions ---
    // A command frame or text command, answered by an acknowledgement line.
    int SendCommand(std::string_view command);
    int Send(std::string_view command) { return SendCommand(command); }
    // A command answered by one text line of at most bufferSize - 1 characters. The reply is
    // what arrived (whole and terminated even on overflow, which fails with status 64).
    int QueryText(std::string_view command, std::string& reply, int bufferSize,
                  int* count = nullptr);
    // A command answered by exactly byteCount bytes into buffer. A count beyond the buffer is
    // refused with 1, nothing sent.
    int QueryBinary(std::string_view command, std::span<uint8_t> buffer, std::size_t byteCount);
    // A raw frame (0x1E ...) of at most 256 bytes, answered by exactly byteCount bytes.
    int SendRawQueryBinary(std::span<const uint8_t> raw, std::span<uint8_t> buffer,
                           std::size_t byteCount);
    // The close command: sent without the busy flag and without reading a reply. A non-zero
    // send status becomes the error word.
    int SendUnlocked(std::string_view command);

    void ShowCommunicationError();
    int32_t ErrorWord() const { return errorWord.load(); }
    bool IsBusy() const { return m_busyFlag.test(); }

protected:
    // Stores a failure; the first failure stays (a success never clears the word).
    void StoreError(int status);

private:
    class BusyScope;
    // Sends wire (exactly these bytes) and runs receive for the reply, under the busy flag.
    template <typename Receive>
    int Transact(std::string_view wire, Receive receive);

    // Set while a transaction owns the port: taken by test-and-set, released after the reply.
    std::atomic_flag m_busyFlag;
};

}  // namespace qm
