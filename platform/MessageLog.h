// The program's one text log: every message goes to standard output, to the live test's log
// file and to the window side's log view. One instance per process.
#pragma once

#include <cstdint>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>

namespace qm {

// The window side's log view hook. It gets its own copy of the text and the user data it
// registered (the document, hence pointer width). It runs on the writer's thread and must
// not wait on the GUI thread (the window side try-locks and drops the text when busy). It may
// itself write to the log.
using LogTextCallback = void (*)(std::string text, intptr_t userData);

// Thread rules: every member may be called from any thread. The console and file writes of
// one message happen under one mutex, so messages never interleave; the callback is called
// outside that mutex.
class MessageLog {
public:
    // The single instance; never null. It lives for the whole process: EndInstance resets it
    // rather than freeing it, so a writer on another thread can never reach freed memory.
    static MessageLog* GetInstance();

    // Sets the callback, then opens <path>.log, so that "New Log File \n" reaches the
    // callback too. The result of opening is not passed on.
    static MessageLog* Initialize(std::string path, LogTextCallback callback, intptr_t userData);

    // Ends the live test's log: closes the file and forgets path, callback and user data. The
    // next GetInstance yields a log with no file and no callback, as a fresh one.
    static void EndInstance();

    // printf-style, classic locale, any length; written through GetInstance with fileOnly
    // false.
    static void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

    void SetCallback(LogTextCallback callback, intptr_t userData);

    // Opens <path>.log for output, truncating it. 1 on success (and "New Log File \n" is
    // written); 0 when it cannot be opened or a log file is already open: then
    // "Cannot Create or Open Zindle Message Log file.\n" goes to standard output only, the
    // stored path takes the new value and an open file stays open and receiving.
    int OpenFile(const std::string& path);

    // Callback (unless fileOnly or none set), then standard output, then the file, flushed.
    // Nothing is added to the text. Returns the log file's stream; its state may be read
    // only while no other thread writes.
    std::ostream& Write(const std::string& text, bool fileOnly = false);

    // The last path given to OpenFile, with ".log"; empty before the first OpenFile.
    std::string LogPath() const;
    bool IsFileOpen() const;

    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

private:
    MessageLog() = default;
    ~MessageLog();

    mutable std::mutex m_mutex;
    std::ofstream m_file;                  // guarded by m_mutex
    std::string m_path;                    // guarded by m_mutex
    intptr_t m_userData = 0;               // guarded by m_mutex
    LogTextCallback m_callback = nullptr;  // guarded by m_mutex
};

// Writes text to the one log as it stands (no line end added).
void Log(const std::string& text);

}  // namespace qm
