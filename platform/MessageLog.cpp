/*
 * Hands each message to an optional callback, then to standard output and, while one is open, to
 * the log file. Printf and the free function Log both end in Write on the single instance, and one
 * mutex guards its file, path, callback and user data. EndInstance clears that state but leaves
 * the instance usable, so later messages still reach standard output.
 */
#include "platform/MessageLog.h"

#include <cstdarg>
#include <cstdio>
#include <locale>

#include "platform/Numbers.h"

namespace qm {

namespace {

constexpr char kOpenFailed[] = "Cannot Create or Open Zindle Message Log file.\n";
constexpr char kNewLogFile[] = "New Log File \n";

void WriteStdout(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

MessageLog* MessageLog::GetInstance()
{
    // Never destroyed before exit, so a pointer held by a late writer stays valid.
    static MessageLog instance;
    return &instance;
}

MessageLog* MessageLog::Initialize(std::string path, LogTextCallback callback, intptr_t userData)
{
    MessageLog* log = GetInstance();
    log->SetCallback(callback, userData);
    log->OpenFile(path);
    return log;
}

void MessageLog::EndInstance()
{
    MessageLog* log = GetInstance();
    std::lock_guard<std::mutex> lock(log->m_mutex);
    log->m_file.close();
    // Drops the error bits, which close() sets when no file was open, so they do not carry over to
    // the next log.
    log->m_file.clear();
    log->m_path.clear();
    log->m_callback = nullptr;
    log->m_userData = 0;
}

void MessageLog::Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = FormatCv(format, args);
    va_end(args);
    GetInstance()->Write(text, false);
}

MessageLog::~MessageLog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_file.close();
}

void MessageLog::SetCallback(LogTextCallback callback, intptr_t userData)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = callback;
    m_userData = userData;
}

int MessageLog::OpenFile(const std::string& path)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_path = path + ".log";
        bool opened = false;
        // A file that is already open stays open and keeps receiving the test's messages.
        if (!m_file.is_open()) {
            m_file.clear();
            // Write returns this stream to its callers, so numbers they insert must not pick up a
            // decimal comma or digit grouping from the global locale.
            m_file.imbue(std::locale::classic());
            m_file.open(m_path, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
            opened = m_file.is_open();
        }
        if (!opened) {
            WriteStdout(kOpenFailed);
            return 0;
        }
    }
    // Write locks m_mutex itself and std::mutex is not recursive, so the scope above has to end
    // first.
    Write(kNewLogFile, false);
    return 1;
}

std::ostream& MessageLog::Write(const std::string& text, bool fileOnly)
{
    LogTextCallback callback = nullptr;
    intptr_t userData = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Both are copied under one lock, so a concurrent SetCallback cannot pair the old function
        // with the new user data.
        callback = m_callback;
        userData = m_userData;
    }
    // Outside the lock: the callback may itself write to the log.
    if (!fileOnly && callback != nullptr) {
        callback(text, userData);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteStdout(text);
    if (m_file.is_open()) {
        m_file.write(text.data(), static_cast<std::streamsize>(text.size()));
        m_file.flush();
    }
    return m_file;
}

std::string MessageLog::LogPath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_path;
}

bool MessageLog::IsFileOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_file.is_open();
}

void Log(const std::string& text)
{
    MessageLog::GetInstance()->Write(text);
}

}  // namespace qm
