#include "devices/Serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "devices/SerialPortInfo.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"

namespace qm {

namespace {

using Steady = std::chrono::steady_clock;

std::mutex g_timeoutsMutex;
SerialTimeoutSettings g_timeouts;  // guarded by g_timeoutsMutex
SerialSetupFault g_setupFault;     // guarded by g_timeoutsMutex

// One set-up call of Open, or its failure with the injected error number.
template <typename Call>
int SetupCall(const SerialSetupFault& fault, SerialSetupStep step, Call call)
{
    if (fault) {
        const int error = fault(step);
        if (error != 0) {
            errno = error;
            return -1;
        }
    }
    return call();
}

struct Rate {
    int baud;
    speed_t speed;
};

// The standard termios rates.
constexpr Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedOfBaud(int baud, speed_t& speed)
{
    for (const Rate& rate : kRates) {
        if (rate.baud == baud) {
            speed = rate.speed;
            return true;
        }
    }
    return false;
}

// File-only: console and log file, not the control panel.
void LogFileOnly(const std::string& text)
{
    MessageLog::GetInstance()->Write(text, true);
}

void LogAll(const std::string& text)
{
    MessageLog::GetInstance()->Write(text, false);
}

int RemainingMs(Steady::time_point deadline)
{
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

enum class PortRead { Data, Timeout, EndOfFile, Error, Cancelled };

// The longest poll without a look at the cancel source, for a source without a descriptor.
constexpr int kCancelCheckMs = 100;

// Reads up to size bytes, waiting until the deadline for the first of them. A hang-up (read
// returning 0, or EIO from a tty whose other end has gone) is the end-of-file case. A set
// cancel source ends the wait (bytes already there are still taken).
PortRead ReadSome(int fd, void* buffer, std::size_t size, Steady::time_point deadline,
                  const CancelSource* cancel, std::size_t& got, int& error)
{
    got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return PortRead::Data;
        }
        if (n == 0) {
            return PortRead::EndOfFile;
        }
        if (errno == EIO) {
            return PortRead::EndOfFile;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            error = errno;
            return PortRead::Error;
        }
        if (cancel != nullptr && cancel->Cancelled()) {
            return PortRead::Cancelled;
        }
        int waitMs = RemainingMs(deadline);
        if (waitMs <= 0) {
            return PortRead::Timeout;
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {-1, POLLIN, 0}};
        if (cancel != nullptr) {
            p[1].fd = cancel->WakeFd();
            if (p[1].fd < 0) {
                waitMs = std::min(waitMs, kCancelCheckMs);
            }
        }
        const int ready = ::poll(p, 2, waitMs);
        if (ready < 0 && errno != EINTR) {
            error = errno;
            return PortRead::Error;
        }
        if (ready > 0 && (p[0].revents & POLLNVAL) != 0) {
            error = EBADF;
            return PortRead::Error;
        }
        // Data, a hang-up or an error: the next read tells which. A time-out loops to the
        // deadline check, a wake-up to the cancel check.
    }
}

// Writes every byte or fails; errno-style code in error (ETIMEDOUT at the deadline).
bool WriteAll(int fd, const char* data, std::size_t size, int timeoutMs, int& error)
{
    const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            error = errno;
            return false;
        }
        const int waitMs = RemainingMs(deadline);
        if (waitMs <= 0) {
            error = ETIMEDOUT;
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, waitMs) < 0 && errno != EINTR) {
            error = errno;
            return false;
        }
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p.revents & POLLOUT) == 0) {
            error = (p.revents & POLLNVAL) != 0 ? EBADF : EIO;
            return false;
        }
    }
    return true;
}

// Sets or clears modem lines; a pty rejects them, which is no failure.
bool SetModemLine(int fd, int line, bool on, int& error)
{
    if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0) {
        return true;
    }
    if (errno == ENOTTY || errno == EINVAL) {
        return true;
    }
    error = errno;
    return false;
}

}  // namespace

Serial::~Serial()
{
    if (m_fd >= 0) {
        ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
        m_fd = -1;
    }
}

SerialTimeoutSettings Serial::Timeouts()
{
    std::lock_guard<std::mutex> lock(g_timeoutsMutex);
    return g_timeouts;
}

void Serial::SetTimeouts(const SerialTimeoutSettings& settings)
{
    std::lock_guard<std::mutex> lock(g_timeoutsMutex);
    g_timeouts = settings;
}

SerialSetupFault SetSerialSetupFault(SerialSetupFault fault)
{
    std::lock_guard<std::mutex> lock(g_timeoutsMutex);
    SerialSetupFault previous = std::move(g_setupFault);
    g_setupFault = std::move(fault);
    return previous;
}

int64_t Serial::Stamp() const
{
    return NowMs() - m_startClockMs;
}

void Serial::Trace(bool logging, std::ostream& log, const char* what) const
{
    if (logging) {
        log << what << std::to_string(Stamp()) << "\n";
        log.flush();
    }
}

int Serial::Open(const std::string& port, const SerialOpenOptions& options)
{
    const auto& [dtrEnable, xonXoff, shortTimeouts, highDefaultBaud, longTimeouts, baud,
                 keepCommState] = options;
    if (m_fd >= 0) {
        return SerialStatus::Ok;
    }
    const auto createFailed = [](int error) {
        LogFileOnly(FormatC("CreateFile failed with error %d.\n", error));
        return SerialStatus::OpenFailed;
    };

    // A Windows port name read from a hardware file maps to a declared path.
    std::string deviceName;
    if (!ResolveSerialPortName(port, deviceName)) {
        return createFailed(ENOENT);
    }
    // The name is a path from a file: only a character device may be opened (opening other
    // files could change them or have effects of their own), and only a tty is configured.
    struct stat info {};
    if (::stat(deviceName.c_str(), &info) != 0) {
        return createFailed(errno);
    }
    if (!S_ISCHR(info.st_mode)) {
        return createFailed(ENOTTY);
    }
    const int fd = ::open(deviceName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return createFailed(errno);
    }
    if (!::isatty(fd)) {
        ::close(fd);
        return createFailed(ENOTTY);
    }
    // Exclusive use: the flock also stops root, whom TIOCEXCL does not. The flag is set only
    // once the lock is ours, so a failed attempt never clears another holder's flag.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return createFailed(error);
    }
    ::ioctl(fd, TIOCEXCL);
    const auto fail = [fd](const char* format, int error, int status) {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        LogFileOnly(FormatC(format, error));
        return status;
    };

    SerialSetupFault fault;
    {
        std::lock_guard<std::mutex> lock(g_timeoutsMutex);
        fault = g_setupFault;
    }
    // The port's properties: on a tty its attributes as the driver reports them. Nothing of
    // them is used further; the queue sizes have no counterpart (the driver owns its buffers).
    termios properties{};
    if (SetupCall(fault, SerialSetupStep::ReadProperties,
                  [&] { return ::tcgetattr(fd, &properties); }) != 0) {
        return fail("GetCommProperties failed with error %d.\n", errno, SerialStatus::OpenFailed);
    }

    termios state{};
    if (SetupCall(fault, SerialSetupStep::ReadState, [&] { return ::tcgetattr(fd, &state); }) !=
        0) {
        return fail("GetCommState failed with error %d.\n", errno, SerialStatus::OpenFailed);
    }
    const speed_t keptSpeed = cfgetospeed(&state);
    speed_t speed = keptSpeed;
    if (!keepCommState) {
        const int wanted = baud > 0 ? baud : (highDefaultBaud ? 115200 : 9600);
        if (!SpeedOfBaud(wanted, speed)) {
            return fail("SetCommState failed with error %d.\n", EINVAL,
                        SerialStatus::OpenFailed);
        }
    }
    // Always raw: a Linux tty starts cooked and would echo and turn CR into LF.
    cfmakeraw(&state);
    state.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    state.c_cflag |= CS8 | CLOCAL | CREAD;
    state.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (xonXoff && !keepCommState) {
        state.c_iflag |= IXON | IXOFF;
    }
    cfsetispeed(&state, speed);
    cfsetospeed(&state, speed);
    if (SetupCall(fault, SerialSetupStep::WriteState,
                  [&] { return ::tcsetattr(fd, TCSANOW, &state); }) != 0) {
        return fail("SetCommState failed with error %d.\n", errno, SerialStatus::OpenFailed);
    }
    termios check{};
    if (::tcgetattr(fd, &check) != 0 || cfgetospeed(&check) != speed) {
        return fail("SetCommState failed with error %d.\n", EINVAL, SerialStatus::OpenFailed);
    }
    if (!keepCommState) {
        int error = 0;
        if (!SetModemLine(fd, TIOCM_RTS, false, error) ||
            !SetModemLine(fd, TIOCM_DTR, dtrEnable, error)) {
            return fail("SetCommState failed with error %d.\n", error, SerialStatus::OpenFailed);
        }
    }

    // The tty's own read timing: a read returns once one byte is there. The read time-out
    // itself is a poll deadline, chosen below.
    termios timing{};
    if (SetupCall(fault, SerialSetupStep::ReadTimeouts, [&] { return ::tcgetattr(fd, &timing); }) !=
        0) {
        return fail("GetCommTimeouts failed with error %d.\n", errno, SerialStatus::OpenFailed);
    }
    timing.c_cc[VMIN] = 1;
    timing.c_cc[VTIME] = 0;
    if (SetupCall(fault, SerialSetupStep::WriteTimeouts,
                  [&] { return ::tcsetattr(fd, TCSANOW, &timing); }) != 0) {
        return fail("SetCommTimeouts failed with error %d.\n", errno, SerialStatus::TimeoutsFailed);
    }

    const SerialTimeoutSettings timeouts = Timeouts();
    if (longTimeouts) {
        m_readTimeoutMs = timeouts.longReadMs;
    } else if (shortTimeouts) {
        m_readTimeoutMs = timeouts.shortReadMs;
    } else {
        m_readTimeoutMs = timeouts.defaultReadMs;
    }
    m_writeTimeoutMs = timeouts.writeMs;

    // Nothing was asked on this port yet: what waits in its input is a late answer to a
    // session before (a reply its close cut short), which would answer our first question.
    ::tcflush(fd, TCIFLUSH);

    m_fd = fd;
    m_deviceName = deviceName;
    LogAll(FormatC("Serial port %s\n\tsuccessfully reconfigured.\n", deviceName.c_str()));
    return SerialStatus::Ok;
}

int Serial::CloseSerialPort()
{
    if (m_fd < 0) {
        return SerialStatus::NotOpen;
    }
    // The exclusive flag belongs to the tty and would outlive this descriptor while another
    // one is open, refusing the next (non-root) open.
    ::ioctl(m_fd, TIOCNXCL);
    const int fd = m_fd;
    // Linux frees the descriptor even when close fails: never use the number again.
    m_fd = -1;
    m_deviceName.clear();
    if (::close(fd) != 0) {
        LogFileOnly(FormatC("CloseSerialPort failed with error %d.\n", errno));
        return SerialStatus::OpenFailed;
    }
    return SerialStatus::Ok;
}

int Serial::ClearBuffers()
{
    return Flush(TCIOFLUSH);
}

int Serial::DiscardInput()
{
    return Flush(TCIFLUSH);
}

int Serial::Flush(int queues)
{
    if (m_fd < 0) {
        return SerialStatus::NotOpen;
    }
    if (::tcflush(m_fd, queues) != 0) {
        LogAll(FormatC("ClearBuffers failed with error %d.\n", errno));
        return SerialStatus::WriteFailed;
    }
    return SerialStatus::Ok;
}

int Serial::Send(const void* data, int length, bool logging, std::ostream& log)
{
    const char* bytes = static_cast<const char*>(data);
    const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;
    int error = EBADF;
    if (m_fd >= 0 && (size == 0 || bytes != nullptr) &&
        WriteAll(m_fd, bytes, size, m_writeTimeoutMs, error)) {
        if (logging) {
            const std::size_t textLength = size == 0 ? 0 : strnlen(bytes, size);
            log.write(bytes, static_cast<std::streamsize>(textLength));
            log << "\tSend\t" << std::to_string(Stamp()) << "\n";
            log.flush();
        }
        return SerialStatus::Ok;
    }
    Trace(logging, log, "\tSerial Port Send ERROR\t");
    LogFileOnly(FormatC("WriteFile failed with error %d.\n", error));
    return SerialStatus::WriteFailed;
}

int Serial::ReceiveLine(std::string& line, int maxLength, int& count, bool logging,
                        std::ostream& log)
{
    count = 0;
    line.clear();
    const auto mark = [&](const char* what) { Trace(logging, log, what); };
    if (m_fd < 0) {
        mark("\tSerial Port Receive ERROR\t");
        return SerialStatus::ReadFailed;
    }
    for (int i = 0; i < maxLength; ++i) {
        char byte = 0;
        std::size_t got = 0;
        int error = 0;
        const PortRead result =
            ReadSome(m_fd, &byte, 1, Steady::now() + std::chrono::milliseconds(m_readTimeoutMs),
                     m_cancel.get(), got, error);
        if (result == PortRead::Timeout) {
            mark("\tReceive TIMEOUT\t");
            LogFileOnly("\nReadFile Timed Out Waiting for Response\n");
            return SerialStatus::Timeout;
        }
        if (result == PortRead::Cancelled) {
            mark("\tReceive CANCELLED\t");
            return SerialStatus::Cancelled;
        }
        if (result != PortRead::Data) {
            mark("\tSerial Port Receive ERROR\t");
            return SerialStatus::ReadFailed;
        }
        if (byte == '\r') {
            mark("<CR>\tReceive\t");
            return SerialStatus::Ok;
        }
        line.push_back(byte);
        ++count;
        if (logging) {
            log.put(byte);
        }
    }
    mark("\tReceive OVERFLOW\t");
    return SerialStatus::Overflow;
}

int Serial::ReceiveBytes(void* buffer, int count, unsigned& received, bool logging,
                         std::ostream& log)
{
    received = 0;
    const auto mark = [&](const char* what) { Trace(logging, log, what); };
    if (m_fd < 0) {
        mark("\tSerial Port Receive ERROR\t");
        LogFileOnly(FormatC("ReadFile failed with error %d.\n", EBADF));
        return SerialStatus::ReadFailed;
    }
    if (count <= 0) {
        return SerialStatus::Ok;
    }
    char* bytes = static_cast<char*>(buffer);
    const std::size_t wanted = static_cast<std::size_t>(count);
    // One deadline for the whole block: there is no interval limit between bytes.
    const Steady::time_point deadline =
        Steady::now() + std::chrono::milliseconds(m_readTimeoutMs);
    std::size_t done = 0;
    while (done < wanted) {
        std::size_t got = 0;
        int error = 0;
        const PortRead result =
            ReadSome(m_fd, bytes + done, wanted - done, deadline, m_cancel.get(), got, error);
        if (result == PortRead::Data) {
            done += got;
            received = static_cast<unsigned>(done);
            continue;
        }
        if (result == PortRead::Timeout) {
            mark("\tReceive TIMEOUT\t");
            LogFileOnly("\nReadFile Timed Out Waiting for Response\n");
            return SerialStatus::Timeout;
        }
        if (result == PortRead::Cancelled) {
            mark("\tReceive CANCELLED\t");
            return SerialStatus::Cancelled;
        }
        mark("\tSerial Port Receive ERROR\t");
        if (result == PortRead::Error) {
            LogFileOnly(FormatC("ReadFile failed with error %d.\n", error));
        }
        return SerialStatus::ReadFailed;
    }
    return SerialStatus::Ok;
}

int Serial::ReadUntil(char terminator, int maxCount, std::string& reply)
{
    if (m_fd < 0) {
        return SerialStatus::WriteFailed;
    }
    // A line holds at most 79 characters.
    const int limit = std::clamp(maxCount, 1, kSerialLineBufferSize - 1);
    std::string line;
    for (int read = 1;; ++read) {
        char byte = 0;
        std::size_t got = 0;
        int error = 0;
        const PortRead result =
            ReadSome(m_fd, &byte, 1, Steady::now() + std::chrono::milliseconds(m_readTimeoutMs),
                     m_cancel.get(), got, error);
        if (result == PortRead::Cancelled) {
            return SerialStatus::Cancelled;
        }
        if (result != PortRead::Data) {
            return SerialStatus::WriteFailed;
        }
        byte = static_cast<char>(byte & 0x7F);
        if (byte != '\0') {
            line.push_back(byte);
        }
        if (read == limit) {
            return SerialStatus::LimitReached;
        }
        if (byte == terminator) {
            reply = line;
            return SerialStatus::Ok;
        }
    }
}

int Serial::WriteLine(char (&buffer)[kSerialLineBufferSize], bool appendCR, bool appendLF)
{
    const std::size_t length = strnlen(buffer, kSerialLineBufferSize);
    const std::size_t needed = length + (appendCR ? 1 : 0) + (appendLF ? 1 : 0) + 1;
    if (needed > static_cast<std::size_t>(kSerialLineBufferSize)) {
        // The terminators would not fit: refuse rather than write past the buffer.
        LogAll(FormatC("WriteFile failed with error %d.\n", EMSGSIZE));
        return SerialStatus::WriteFailed;
    }
    std::size_t end = length;
    if (appendCR) {
        buffer[end++] = '\r';
    }
    if (appendLF) {
        buffer[end++] = '\n';
    }
    buffer[end] = '\0';
    int error = EBADF;
    if (m_fd < 0 || !WriteAll(m_fd, buffer, end, m_writeTimeoutMs, error)) {
        LogAll(FormatC("WriteFile failed with error %d.\n", error));
        return SerialStatus::WriteFailed;
    }
    return SerialStatus::Ok;
}

}  // namespace qm
