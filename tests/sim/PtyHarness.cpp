/*
 * Plays a serial device on the master end of a pseudo-terminal. One thread loops in Run: it polls
 * the master and a wake pipe, collects bytes in m_pending, cuts them into frames and hands each to
 * Dispatch, which answers from the script or through OnFrame. Answers wait in m_output, sorted by
 * due time, until the same thread writes them. Test threads share the queues and records under
 * m_mutex; they wake the thread through the pipe and wait for progress on m_changed.
 */
#include "tests/sim/PtyHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/ProcessClock.h"

namespace qm::sim {

namespace {

constexpr int kHangUpPollMs = 2;
// Quiet time required after the last write before an empty slave queue is taken as read by the
// client.
constexpr int kHangUpSettleMs = 20;
// Counted from the hang-up's due time, so a client that never reads cannot hold the hang-up back
// for ever.
constexpr int kHangUpPatienceMs = 2000;

struct SpeedEntry {
    speed_t speed;
    int baud;
};

constexpr SpeedEntry kSpeeds[] = {
    {B0, 0},           {B50, 50},           {B75, 75},           {B110, 110},
    {B134, 134},       {B150, 150},         {B200, 200},         {B300, 300},
    {B600, 600},       {B1200, 1200},       {B1800, 1800},       {B2400, 2400},
    {B4800, 4800},     {B9600, 9600},       {B19200, 19200},     {B38400, 38400},
    {B57600, 57600},   {B115200, 115200},   {B230400, 230400},   {B460800, 460800},
    {B500000, 500000}, {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000},
    {B1152000, 1152000}, {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000},
    {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000},
};

// Reads errno, so it must run before any other call that could change it.
std::string ErrnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

bool SetFdFlags(int fd, bool nonBlocking)
{
    // The current flags are read first so that setting one bit keeps the others. Close-on-exec is
    // a descriptor flag and non-blocking a status flag, hence the two pairs of commands.
    const int fdFlags = fcntl(fd, F_GETFD);
    if (fdFlags < 0 || fcntl(fd, F_SETFD, fdFlags | FD_CLOEXEC) < 0) {
        return false;
    }
    if (nonBlocking) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

int BaudOfSpeed(speed_t speed)
{
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.speed == speed) {
            return entry.baud;
        }
    }
    // The same result as for B0, so a caller cannot tell an unknown speed from a zero one.
    return 0;
}

// ---------------------------------------------------------------------------------------------
// PtyPair

PtyPair::~PtyPair()
{
    Close();
}

bool PtyPair::Open()
{
    // Reopening first releases the descriptors of the previous pair.
    Close();
    termios raw{};
    cfmakeraw(&raw);
    // CLOCAL ignores the modem control lines, which a pseudo-terminal does not have, and CREAD
    // enables the receiver.
    raw.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&raw, B9600);
    cfsetospeed(&raw, B9600);
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
        m_error = ErrnoText("openpty");
        return false;
    }
    char name[256] = {};
    // The master must not block, because ReadInput reads until nothing is left and WriteDueOutput
    // writes with the lock held. The slave end is just held open, so it needs no such flag.
    if (!SetFdFlags(master, true) || !SetFdFlags(slave, false) ||
        ptsname_r(master, name, sizeof name) != 0) {
        // The message is taken before the closes, which may change errno.
        m_error = ErrnoText("pty set-up");
        ::close(master);
        ::close(slave);
        return false;
    }
    // The members are set only after every step has succeeded, so a failed Open leaves the pair
    // closed.
    m_master = master;
    m_slaveHold = slave;
    m_slavePath = name;
    m_error.clear();
    return true;
}

bool PtyPair::SlaveAttributes(termios& attributes) const
{
    const int master = m_master.load();
    return master >= 0 && tcgetattr(master, &attributes) == 0;
}

int PtyPair::SlaveBaud() const
{
    termios attributes{};
    if (!SlaveAttributes(attributes)) {
        return 0;
    }
    return BaudOfSpeed(cfgetospeed(&attributes));
}

bool PtyPair::SlaveQueuedInput(int& count) const
{
    // The held descriptor refers to the same terminal as the client's, so the count covers what
    // the client has still to read.
    return m_slaveHold >= 0 && ioctl(m_slaveHold, FIONREAD, &count) == 0;
}

void PtyPair::CloseMaster()
{
    // The exchange hands the descriptor to one caller only, so two threads hanging up at once
    // cannot close it twice.
    const int master = m_master.exchange(-1);
    if (master >= 0) {
        ::close(master);
    }
}

void PtyPair::Close()
{
    CloseMaster();
    if (m_slaveHold >= 0) {
        ::close(m_slaveHold);
        m_slaveHold = -1;
    }
}

// ---------------------------------------------------------------------------------------------
// Simulator

Simulator::Simulator(Framing framing) : m_framing(framing) {}

Simulator::~Simulator()
{
    Stop();
}

bool Simulator::Start()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_running) {
            return true;
        }
    }
    if (!m_pty.Open()) {
        return false;
    }
    int wake[2] = {-1, -1};
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        m_pty.Close();
        return false;
    }
    m_wakeRead = wake[0];
    m_wakeWrite = wake[1];
    m_start = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stop leaves m_stop set, so it must be cleared before the thread starts or Run would end
        // on its first pass. Scripts and received data are kept across a restart.
        m_stop = false;
        m_running = true;
        m_hungUp = false;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

// Must not be called from OnFrame, since a thread cannot join itself. The pty pair stays open
// afterwards, until the next Start or destruction.
void Simulator::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    Wake();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        // Dropping the output also satisfies WaitForOutputDrained, whose waiters are woken below.
        m_output.clear();
        m_frontStarted = false;
    }
    m_changed.notify_all();
    // The pipe is closed only after the join, because the thread polls and reads it until it ends.
    if (m_wakeRead >= 0) {
        ::close(m_wakeRead);
        m_wakeRead = -1;
    }
    if (m_wakeWrite >= 0) {
        ::close(m_wakeWrite);
        m_wakeWrite = -1;
    }
}

bool Simulator::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

void Simulator::SetFraming(Framing framing)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_framing = framing;
}

void Simulator::SetFrameBytes(std::size_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A count of 0 would yield frames of length 0, which CutFrames takes as "not complete yet", so
    // no frame would ever come out.
    m_frameBytes = std::max<std::size_t>(count, 1);
}

void Simulator::Script(const std::string& request, Reply reply, int times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.push_back(Rule{request, false, std::move(reply), times});
}

void Simulator::ScriptPrefix(const std::string& prefix, Reply reply, int times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.push_back(Rule{prefix, true, std::move(reply), times});
}

void Simulator::ScriptNext(Reply reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_next.push_back(std::move(reply));
}

void Simulator::ClearScript()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_next.clear();
    m_rules.clear();
}

void Simulator::Send(const std::string& bytes)
{
    SendAfter(bytes, 0);
}

void Simulator::SendAfter(const std::string& bytes, int delayMs)
{
    if (bytes.empty()) {
        return;
    }
    QueueOutput(Output{bytes,
                       std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs),
                       false});
}

void Simulator::HangUp()
{
    // The hang-up takes the latest due time in the queue, and equal times keep their order. With
    // replies due in 50 and 200 ms it is queued at 200, behind the second.
    auto due = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Output& output : m_output) {
            due = std::max(due, output.due);
        }
    }
    QueueOutput(Output{std::string(), due, true});
}

bool Simulator::IsHungUp() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hungUp;
}

void Simulator::QueueOutput(Output output)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stable insertion by due time, never in front of a partly written output.
        auto it = m_output.begin();
        if (m_frontStarted && it != m_output.end()) {
            ++it;
        }
        while (it != m_output.end() && it->due <= output.due) {
            ++it;
        }
        m_output.insert(it, std::move(output));
    }
    // The thread may be sleeping until a later output is due; waking it makes it work out the
    // timeout again.
    Wake();
}

std::vector<ReceivedChunk> Simulator::Chunks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chunks;
}

std::vector<ReceivedFrame> Simulator::Frames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

std::vector<std::string> Simulator::FrameTexts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> texts;
    texts.reserve(m_frames.size());
    for (const ReceivedFrame& frame : m_frames) {
        texts.push_back(frame.text);
    }
    return texts;
}

std::vector<SentChunk> Simulator::SentChunks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

std::string Simulator::ReceivedBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string bytes;
    // m_byteCount matches the summed chunk sizes, as both change together under the lock.
    bytes.reserve(m_byteCount);
    for (const ReceivedChunk& chunk : m_chunks) {
        bytes += chunk.bytes;
    }
    return bytes;
}

std::size_t Simulator::ByteCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_byteCount;
}

std::size_t Simulator::FrameCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames.size();
}

void Simulator::ClearReceived()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chunks.clear();
    m_frames.clear();
    m_sent.clear();
    m_byteCount = 0;
}

// The condition is tested before any waiting, so bytes that are already there give true at once,
// even with a timeout of 0.
bool Simulator::WaitForBytes(std::size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_byteCount >= count; });
}

bool Simulator::WaitForFrames(std::size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_frames.size() >= count; });
}

// Searches every frame since the last ClearReceived, so an earlier equal frame satisfies it too.
bool Simulator::WaitForFrame(const std::string& text, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::any_of(m_frames.begin(), m_frames.end(),
                           [&](const ReceivedFrame& frame) { return frame.text == text; });
    });
}

// Drained means written to the pty, not read by the client. A partly written output still counts
// as queued.
bool Simulator::WaitForOutputDrained(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_output.empty(); });
}

void Simulator::OnFrame(const ReceivedFrame&) {}

// By default everything pending forms one frame.
std::size_t Simulator::FrameLength(const std::string& pending)
{
    return pending.size();
}

int64_t Simulator::RealUs() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now() - m_start)
        .count();
}

// Without a pipe, before Start or after Stop, this does nothing. Output queued then is found by
// Run on its first pass.
void Simulator::Wake()
{
    if (m_wakeWrite >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up; nothing is lost by a failed write.
        [[maybe_unused]] const ssize_t written = ::write(m_wakeWrite, &byte, 1);
    }
}

int Simulator::PollTimeoutMsLocked() const
{
    // -1 makes poll wait without limit. After a hang-up there is no master to write to, so output
    // queued later sets no timeout.
    if (m_output.empty() || m_hungUp) {
        return -1;
    }
    const auto wait = m_output.front().due - std::chrono::steady_clock::now();
    if (wait <= std::chrono::steady_clock::duration::zero()) {
        // A due hang-up waits for the client to read what came before it: look again soon.
        return m_output.front().hangUp ? kHangUpPollMs : 0;
    }
    // Round up, so a delayed reply never goes out early.
    return static_cast<int>(
        std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

// Needs a hang-up at the front of m_output, since its due time starts the patience limit.
bool Simulator::ClientHasReadLocked() const
{
    // Closing the master discards what the slave has not read yet, so a hang-up waits until
    // the slave's input queue is empty and the last write is old enough to have reached it.
    const auto now = std::chrono::steady_clock::now();
    if (now - m_output.front().due >= std::chrono::milliseconds(kHangUpPatienceMs)) {
        return true;
    }
    if (now - m_lastWrite < std::chrono::milliseconds(kHangUpSettleMs)) {
        return false;
    }
    int queued = 0;
    // A failed query counts as unread; the patience limit then ends the wait.
    return m_pty.SlaveQueuedInput(queued) && queued == 0;
}

// Each pass takes its decisions under the lock, polls without it, then handles input before
// output. Holding the lock during poll would block every test thread that queues a reply or reads
// the records.
void Simulator::Run()
{
    bool inputOpen = true;
    for (;;) {
        int timeoutMs = -1;
        bool wantWrite = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop) {
                break;
            }
            timeoutMs = PollTimeoutMsLocked();
            wantWrite = timeoutMs == 0 && !m_output.front().hangUp;
        }
        const int master = m_pty.MasterFd();
        pollfd fds[2] = {};
        fds[0].fd = m_wakeRead;
        fds[0].events = POLLIN;
        // poll skips an entry with a negative descriptor and leaves its revents at 0, which covers
        // a closed master.
        fds[1].fd = (master >= 0 && (inputOpen || wantWrite)) ? master : -1;
        fds[1].events = static_cast<short>((inputOpen ? POLLIN : 0) | (wantWrite ? POLLOUT : 0));
        const int ready = ::poll(fds, 2, timeoutMs);
        // An interrupted poll leaves revents at the zeros set above, so the pass just goes on to
        // due output.
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            char drain[64];
            // Emptying the pipe merges several wake-ups into one pass; the read end is
            // non-blocking, so the loop ends when no bytes are left.
            while (::read(m_wakeRead, drain, sizeof drain) > 0) {
            }
        }
        // Input is tested before the hang-up flags, so bytes still waiting are read first.
        if (fds[1].fd >= 0 && (fds[1].revents & POLLIN) != 0) {
            ReadInput();
        } else if (fds[1].fd >= 0 && (fds[1].revents & (POLLHUP | POLLERR)) != 0) {
            // No slave end is open (cannot happen while the pair holds one): stop reading
            // rather than spin on the hang-up.
            inputOpen = false;
        }
        // Runs on each pass, so an immediate answer queued by OnFrame during ReadInput goes out
        // without another poll.
        WriteDueOutput();
    }
}

void Simulator::ReadInput()
{
    const int master = m_pty.MasterFd();
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(master, buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        ReceivedChunk chunk{std::string(buffer, static_cast<std::size_t>(count)), RealUs(),
                            qm::NowMs()};
        // Bytes gather here across reads: "M" and then "0\r\n" make two chunks but one frame.
        m_pending += chunk.bytes;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The size must be added before the chunk is moved into the list, which may leave it
            // empty.
            m_byteCount += chunk.bytes.size();
            m_chunks.push_back(std::move(chunk));
        }
        m_changed.notify_all();
    }
    CutFrames();
}

// Returns the length with its terminator, or 0 while the frame is incomplete: "M0\r\n" gives 4
// under CrLf.
std::size_t Simulator::NextFrameLength(const std::string& pending, Framing framing,
                                       std::size_t frameBytes)
{
    switch (framing) {
        case Framing::Cr:
        case Framing::Lf: {
            const std::size_t end = pending.find(framing == Framing::Cr ? '\r' : '\n');
            return end == std::string::npos ? 0 : end + 1;
        }
        case Framing::CrLf: {
            const std::size_t end = pending.find("\r\n");
            return end == std::string::npos ? 0 : end + 2;
        }
        case Framing::Bytes:
            return pending.size() >= frameBytes ? frameBytes : 0;
        case Framing::Custom:
            // The cap keeps a derived class from claiming more bytes than have arrived.
            return std::min(FrameLength(pending), pending.size());
    }
    return 0;
}

void Simulator::CutFrames()
{
    for (;;) {
        Framing framing;
        std::size_t frameBytes;
        {
            // The settings are read again for each frame, so a framing change made in OnFrame
            // applies to the bytes still pending. The stop test lets Stop cut a long backlog
            // short.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop) {
                return;
            }
            framing = m_framing;
            frameBytes = m_frameBytes;
        }
        const std::size_t length = NextFrameLength(m_pending, framing, frameBytes);
        if (length == 0) {
            return;
        }
        std::size_t textLength = length;
        if (framing == Framing::Cr || framing == Framing::Lf) {
            textLength = length - 1;
        } else if (framing == Framing::CrLf) {
            textLength = length - 2;
        }
        // For "TE\r\n1TS\r\n" under CrLf the length is 4 and the text 2, leaving "1TS\r\n"
        // pending. A bare terminator gives a frame with empty text.
        ReceivedFrame frame{m_pending.substr(0, textLength), RealUs(), qm::NowMs()};
        m_pending.erase(0, length);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The frame is recorded and announced before it is dispatched, so a test woken by
            // WaitForFrame may run before the answer has been queued.
            m_frames.push_back(frame);
        }
        m_changed.notify_all();
        Dispatch(frame);
    }
}

void Simulator::Dispatch(const ReceivedFrame& frame)
{
    bool scripted = false;
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_next.empty()) {
            reply = std::move(m_next.front());
            m_next.pop_front();
            scripted = true;
        } else {
            // Searching from the back lets a newer rule cover an older one that matches the same
            // frame; once the newer is used up, the older answers again.
            for (auto it = m_rules.rbegin(); it != m_rules.rend(); ++it) {
                const bool match = it->prefix ? frame.text.starts_with(it->pattern)
                                              : frame.text == it->pattern;
                if (!match) {
                    continue;
                }
                // Copied rather than moved, because the rule may answer again.
                reply = it->reply;
                scripted = true;
                // A rule added with times 2 goes to 1, then to 0 and is removed. With 0 or less it
                // never counts down and stays.
                if (it->times > 0 && --it->times == 0) {
                    // The base of a reverse iterator points one element past its own, so stepping
                    // on first gives the forward iterator to this rule. The erase invalidates the
                    // loop iterator, hence the break.
                    m_rules.erase(std::next(it).base());
                }
                break;
            }
        }
    }
    if (!scripted) {
        // Called with m_mutex released, because Send, SendAfter and HangUp lock it again and it is
        // not recursive.
        OnFrame(frame);
        return;
    }
    // An empty reply still uses up the frame: OnFrame is not called and the client hears nothing.
    if (!reply.bytes.empty()) {
        SendAfter(reply.bytes, reply.delayMs);
    }
    if (reply.hangUp) {
        // Queued after the reply, it inherits the reply's delay through the due time.
        HangUp();
    }
}

void Simulator::WriteDueOutput()
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        while (!m_output.empty() && m_output.front().due <= now && !m_hungUp) {
            Output& front = m_output.front();
            if (front.hangUp) {
                // The hang-up stays at the front, and Run tries again after the short poll
                // timeout.
                if (!ClientHasReadLocked()) {
                    break;
                }
                m_pty.CloseMaster();
                m_hungUp = true;
                // Anything queued behind the hang-up can no longer be delivered.
                m_output.clear();
                m_frontStarted = false;
                changed = true;
                break;
            }
            const int master = m_pty.MasterFd();
            const ssize_t written = ::write(master, front.bytes.data(), front.bytes.size());
            if (written < 0) {
                if (errno == EAGAIN || errno == EINTR) {
                    break;  // the slave's input queue is full; poll for room
                }
                m_output.pop_front();  // the master is unusable; drop this output
                m_frontStarted = false;
                changed = true;
                continue;
            }
            // Records the bytes the pty accepted, so one output written in parts shows up as
            // several chunks.
            m_sent.push_back(SentChunk{front.bytes.substr(0, static_cast<std::size_t>(written)),
                                       RealUs()});
            m_lastWrite = std::chrono::steady_clock::now();
            changed = true;
            if (static_cast<std::size_t>(written) < front.bytes.size()) {
                // If 6 of 10 bytes were accepted, the other 4 stay at the front. The flag stops
                // QueueOutput from putting an earlier output between the two parts.
                front.bytes.erase(0, static_cast<std::size_t>(written));
                m_frontStarted = true;
                break;
            }
            m_output.pop_front();
            m_frontStarted = false;
        }
    }
    // One notification after the lock is released covers all writes of this pass.
    if (changed) {
        m_changed.notify_all();
    }
}

}  // namespace qm::sim
