// Pseudo-terminal pairs and the base of every instrument simulator.
//
// A driver under test opens PtyPair::SlavePath() as its serial port; the simulator serves the
// master end on a thread of its own. The pair keeps one slave descriptor open for its whole
// life (and never reads it), so a driver that closes and reopens its port does not hang up the
// master. tcgetattr on the master reports the slave's settings, which is how tests see the
// speed, raw mode and flow flags a driver configured.
//
// Timing: received chunks and frames carry two stamps, the real time since the simulator
// started (microseconds, steady clock) and the process clock (qm::NowMs, which a test may have
// replaced by a fake clock). Reply delays and the Wait* deadlines are always real time.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm::sim {

// The speed of a termios speed constant in baud (B9600 -> 9600); 0 for an unknown constant.
int BaudOfSpeed(speed_t speed);

class PtyPair {
public:
    PtyPair() = default;
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // Opens a pair with a raw slave. False with Error() set on failure.
    bool Open();
    bool IsOpen() const { return m_master >= 0; }
    const std::string& SlavePath() const { return m_slavePath; }
    const std::string& Error() const { return m_error; }

    // The master descriptor (non-blocking, close-on-exec); -1 after CloseMaster.
    int MasterFd() const { return m_master; }

    // The slave's settings, read through the master.
    bool SlaveAttributes(termios& attributes) const;
    // The slave's output speed in baud; 0 when it cannot be read.
    int SlaveBaud() const;

    // Bytes written by the master that the slave side has not read yet.
    bool SlaveQueuedInput(int& count) const;

    // Hangs up: closes the master. The slave side then reads end of file or EIO.
    void CloseMaster();
    // Closes both ends.
    void Close();

private:
    std::atomic<int> m_master{-1};  // atomic: a simulator thread may hang up while tests read
    int m_slaveHold = -1;  // kept open so a client's close does not hang up the master
    std::string m_slavePath;
    std::string m_error;
};

// How the simulator cuts its input into frames.
enum class Framing {
    Cr,     // a frame ends at '\r'
    Lf,     // a frame ends at '\n'
    CrLf,   // a frame ends at "\r\n"
    Bytes,  // a frame is a fixed number of bytes (SetFrameBytes)
    Custom  // the derived class's FrameLength decides
};

// One read from the master, as it arrived.
struct ReceivedChunk {
    std::string bytes;
    int64_t realUs = 0;   // steady clock, since Start
    int64_t clockMs = 0;  // process clock
};

// One frame of input. For the line framings the terminator is stripped; Bytes and Custom
// frames are the bytes as they came.
struct ReceivedFrame {
    std::string text;
    int64_t realUs = 0;
    int64_t clockMs = 0;
};

// One write to the master.
struct SentChunk {
    std::string bytes;
    int64_t realUs = 0;
};

// A scripted answer: the bytes to send (empty = stay silent), after a delay, optionally
// followed by a hang-up.
struct Reply {
    std::string bytes;
    int delayMs = 0;
    bool hangUp = false;
};

// The base of the instrument simulators.
//
// Each input frame first meets the script (ScriptNext answers, then the rules, newest first);
// when nothing scripted matches, the virtual OnFrame handles it. OnFrame runs on the
// simulator thread and answers with Send/SendAfter/HangUp.
//
// A derived class that overrides OnFrame or FrameLength must call Stop() in its own
// destructor, so the thread has ended before the derived part is destroyed.
class Simulator {
public:
    explicit Simulator(Framing framing = Framing::Cr);
    virtual ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Opens the pty pair and starts the thread. False with Error() set on failure.
    bool Start();
    // Wakes and joins the thread; pending replies are dropped. Safe to call twice.
    void Stop();
    bool IsRunning() const;

    // What the driver opens as its port.
    const std::string& Port() const { return m_pty.SlavePath(); }
    const std::string& Error() const { return m_pty.Error(); }
    PtyPair& Pty() { return m_pty; }

    // Framing may be changed while running; it applies from the next input byte on.
    void SetFraming(Framing framing);
    void SetFrameBytes(std::size_t count);

    // --- Script (any thread) ---
    // Answers a frame equal to request; times < 0 means for ever.
    void Script(const std::string& request, Reply reply, int times = -1);
    // Answers a frame that starts with prefix.
    void ScriptPrefix(const std::string& prefix, Reply reply, int times = -1);
    // Answers the next frame, whatever it is (queued answers are used in order, before rules).
    void ScriptNext(Reply reply);
    void ClearScript();

    // --- Output (any thread, also from OnFrame) ---
    // Sends bytes now (unasked, or as an answer). Output goes out in order of due time;
    // outputs due at the same time keep the order of these calls.
    void Send(const std::string& bytes);
    // Sends bytes after delayMs of real time, without holding up input meanwhile.
    void SendAfter(const std::string& bytes, int delayMs);
    // Closes the master after all output queued so far has gone and the client has read it
    // (closing a master discards unread input; after 2 s the master is closed regardless).
    void HangUp();
    bool IsHungUp() const;

    // --- What arrived (any thread) ---
    std::vector<ReceivedChunk> Chunks() const;
    std::vector<ReceivedFrame> Frames() const;
    std::vector<std::string> FrameTexts() const;
    std::vector<SentChunk> SentChunks() const;
    std::string ReceivedBytes() const;  // every byte received, in order
    std::size_t ByteCount() const;
    std::size_t FrameCount() const;
    // Forgets what arrived and what was sent so far (the counts of the waits below restart
    // from 0). Bytes of an unfinished frame stay pending.
    void ClearReceived();

    // Waits until at least count bytes / frames have arrived; false at the deadline. Bytes
    // count on receipt, before they are cut into frames: wait for frames to see frames.
    bool WaitForBytes(std::size_t count, int timeoutMs) const;
    bool WaitForFrames(std::size_t count, int timeoutMs) const;
    // Waits until a frame equal to text has arrived.
    bool WaitForFrame(const std::string& text, int timeoutMs) const;
    // Waits until all queued output (replies and delayed sends) has been written.
    bool WaitForOutputDrained(int timeoutMs) const;

protected:
    // A frame that nothing scripted answered. Runs on the simulator thread. Default: silent.
    virtual void OnFrame(const ReceivedFrame& frame);
    // Framing::Custom: the length of the first complete frame in pending, 0 when it is not
    // complete yet. Runs on the simulator thread.
    virtual std::size_t FrameLength(const std::string& pending);

    // Real time since Start, in microseconds.
    int64_t RealUs() const;

private:
    struct Rule {
        std::string pattern;
        bool prefix = false;
        Reply reply;
        int times = -1;
    };
    struct Output {
        std::string bytes;
        std::chrono::steady_clock::time_point due;
        bool hangUp = false;
    };

    void Run();
    void Wake();
    void ReadInput();
    void CutFrames();
    std::size_t NextFrameLength(const std::string& pending, Framing framing,
                                std::size_t frameBytes);
    void Dispatch(const ReceivedFrame& frame);
    void WriteDueOutput();
    int PollTimeoutMsLocked() const;
    bool ClientHasReadLocked() const;
    void QueueOutput(Output output);

    PtyPair m_pty;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::thread m_thread;
    std::chrono::steady_clock::time_point m_start;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;  // notified on every input, output and stop
    bool m_stop = false;                        // guarded by m_mutex
    bool m_running = false;                     // guarded by m_mutex
    bool m_hungUp = false;                      // guarded by m_mutex
    Framing m_framing;                          // guarded by m_mutex
    std::size_t m_frameBytes = 1;               // guarded by m_mutex
    std::deque<Reply> m_next;                   // guarded by m_mutex
    std::vector<Rule> m_rules;                  // guarded by m_mutex
    std::deque<Output> m_output;                // guarded by m_mutex; sorted by due time
    bool m_frontStarted = false;                // guarded by m_mutex; front partly written
    std::chrono::steady_clock::time_point m_lastWrite;  // guarded by m_mutex
    std::vector<ReceivedChunk> m_chunks;        // guarded by m_mutex
    std::vector<ReceivedFrame> m_frames;        // guarded by m_mutex
    std::vector<SentChunk> m_sent;              // guarded by m_mutex
    std::size_t m_byteCount = 0;                // guarded by m_mutex
    std::string m_pending;                      // simulator thread only: unframed input
};

}  // namespace qm::sim
