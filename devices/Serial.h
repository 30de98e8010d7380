// One serial port: a real port, a USB serial adapter or one end of a virtual pair.
//
// Every operation returns a status code (SerialStatus). The byte-oriented operations Send,
// ReceiveLine and ReceiveBytes can trace into the owner's device log with millisecond stamps
// (process clock minus the start clock); WriteLine and ReadUntil, for short text commands,
// trace nothing. Only Open and the failure paths write to the message log.
//
// The port is a POSIX tty opened by path (or by a "COMn" name mapped to a path in the
// "SerialPorts" settings section). Read time-outs are poll deadlines on the real monotonic
// clock; writes loop until every byte is out, under a write deadline.
//
// A read also ends, with Cancelled, once the port's cancel source is set (a Stop, or the close
// of the test); writes are never cut short, so a stop command still goes out.
//
// Thread rules: a Serial takes no lock; its owner uses it from one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "devices/CancelSource.h"

namespace qm {

// The status codes of every Serial operation.
namespace SerialStatus {
constexpr int Ok = 0;             // also: Open on a port that is already open
constexpr int NotOpen = 1;        // ClearBuffers, CloseSerialPort
constexpr int OpenFailed = 2;     // Open (opening or configuring), CloseSerialPort
constexpr int TimeoutsFailed = 3; // Open
constexpr int WriteFailed = 4;    // Send, WriteLine, ClearBuffers; ReadUntil: nothing read
constexpr int LimitReached = 5;   // ReadUntil: maxCount bytes without the terminator
constexpr int ReadFailed = 16;    // ReceiveLine, ReceiveBytes
constexpr int Timeout = 32;       // ReceiveLine, ReceiveBytes
constexpr int Overflow = 64;      // ReceiveLine: no CR within maxLength bytes
constexpr int Cancelled = 128;    // ReceiveLine, ReceiveBytes, ReadUntil: Stop or closing
}  // namespace SerialStatus

// The read time-outs of the three settings chosen at Open, and the write deadline. They are
// process-wide so that tests (and drivers' tests) can shorten them; a port takes the values in
// force when it is opened.
struct SerialTimeoutSettings {
    int defaultReadMs = 500;
    int shortReadMs = 20;
    int longReadMs = 20000;
    int writeMs = 5000;  // a write that cannot get its bytes out within this fails
};

// The termios steps of Open's set-up, in their order. Each failure has its own message;
// tests make one step fail through SetSerialSetupFault.
enum class SerialSetupStep { ReadProperties, ReadState, WriteState, ReadTimeouts, WriteTimeouts };
// Gives the error number a step fails with, 0 to let it run.
using SerialSetupFault = std::function<int(SerialSetupStep)>;
// Installs a fault (an empty function removes it); returns the previous one.
SerialSetupFault SetSerialSetupFault(SerialSetupFault fault);

// The size of WriteLine's command buffer, NUL and appended terminators included.
constexpr int kSerialLineBufferSize = 80;

// How Open sets a port up (the flags in this order, then the speed).
struct SerialOpenOptions {
    bool dtrEnable = false;
    bool xonXoff = false;
    bool shortTimeouts = false;
    bool highDefaultBaud = false;
    bool longTimeouts = false;
    int baud = -1;  // above 0 as given, else by highDefaultBaud
    bool keepCommState = false;
};

class Serial {
public:
    Serial() = default;
    // Closes a port that is still open, without messages (owners close first).
    virtual ~Serial();
    Serial(const Serial&) = delete;
    Serial& operator=(const Serial&) = delete;

    // Opens and configures port: raw 8N1, RTS off, DTR per dtrEnable, XON/XOFF both ways per
    // xonXoff; baud above 0 as given, else 115200 with highDefaultBaud, else 9600. With
    // keepCommState only the port's current speed is kept (raw mode is always set). The
    // read time-out: longTimeouts, else shortTimeouts, else the default. 0 on success (also
    // when already open), 2 when opening or configuring fails, 3 when the time-outs cannot be
    // set. Each failure writes its step's message with the error number (file-only).
    int Open(const std::string& port, const SerialOpenOptions& options);
    // 0 closed, 1 not open, 2 closing failed.
    int CloseSerialPort();
    // Purges both directions: 0, 1 not open, 4 failed.
    int ClearBuffers();
    // Purges what came in and was not read (a late reply), not what was sent: a command just
    // written may still be on its way out. 0, 1 not open, 4 failed.
    int DiscardInput();

    // Writes length bytes: 0, or 4 when not every byte got out. With logging, the device log
    // gets the data up to its first NUL, "\tSend\t", the stamp and "\n".
    int Send(const void* data, int length, bool logging, std::ostream& log);
    // Reads one CR-ended line (CR not stored) of at most maxLength - 1 characters into line;
    // count is the number of characters stored. 0, 16 read failed, 32 time-out, 64 overflow,
    // 128 cancelled.
    int ReceiveLine(std::string& line, int maxLength, int& count, bool logging,
                    std::ostream& log);
    // Reads exactly count bytes into buffer under one deadline; received is how many came.
    // 0, 16 read failed (or the peer hung up), 32 fewer bytes than asked in time, 128 cancelled.
    int ReceiveBytes(void* buffer, int count, unsigned& received, bool logging,
                     std::ostream& log);
    // Collects 7-bit text up to and including terminator, at most maxCount bytes (below 80).
    // 0 with reply = the line, 5 at the maxCount-th byte, 4 when nothing arrived or the read
    // failed, 128 when cancelled; reply is unchanged unless 0.
    int ReadUntil(char terminator, int maxCount, std::string& reply);
    // Appends "\r" and/or "\n" to the NUL-terminated command in buffer (they stay there) and
    // writes it. A command that does not fit with its terminators is refused, nothing sent.
    // 0, or 4 with "WriteFile failed with error %d.\n".
    int WriteLine(char (&buffer)[kSerialLineBufferSize], bool appendCR, bool appendLF);

    // The source whose request ends a read (none: reads run to their time-out). Set before
    // the port is used from another thread.
    void SetCancelSource(std::shared_ptr<const CancelSource> source)
    {
        m_cancel = std::move(source);
    }

    bool IsOpen() const { return m_fd >= 0; }
    // The device path the port was opened on (empty when closed).
    const std::string& DeviceName() const { return m_deviceName; }

    // The time base of the device-log stamps (process-clock milliseconds).
    void SetStartClock(int64_t ms) { m_startClockMs = ms; }
    int64_t StartClock() const { return m_startClockMs; }

    static SerialTimeoutSettings Timeouts();
    static void SetTimeouts(const SerialTimeoutSettings& settings);

private:
    int Flush(int queues);  // tcflush of the queues named
    int64_t Stamp() const;
    // One device-log line: what, the stamp, "\n" (with logging only).
    void Trace(bool logging, std::ostream& log, const char* what) const;

    int m_fd = -1;               // the open tty; -1 when closed, so no stale number is used
    int64_t m_startClockMs = 0;  // device-log time base
    int m_readTimeoutMs = 500;   // chosen at Open
    int m_writeTimeoutMs = 5000; // chosen at Open
    std::string m_deviceName;
    std::shared_ptr<const CancelSource> m_cancel;
};

// Installs time-out settings for one scope (tests).
class ScopedSerialTimeouts {
public:
    explicit ScopedSerialTimeouts(const SerialTimeoutSettings& settings)
        : m_previous(Serial::Timeouts())
    {
        Serial::SetTimeouts(settings);
    }
    ~ScopedSerialTimeouts() { Serial::SetTimeouts(m_previous); }
    ScopedSerialTimeouts(const ScopedSerialTimeouts&) = delete;
    ScopedSerialTimeouts& operator=(const ScopedSerialTimeouts&) = delete;

private:
    SerialTimeoutSettings m_previous;
};

}  // namespace qm
