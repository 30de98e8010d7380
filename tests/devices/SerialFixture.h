// Test support for drivers over a pty pair: the message log goes to a temporary file and a
// recording callback, so tests can tell file-only texts from those the control panel gets.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/MessageLog.h"
#include "tests/platform/TempDir.h"
#include "tests/sim/PtyHarness.h"

namespace qm::test {

class MessageLogCapture {
public:
    MessageLogCapture()
    {
        {
            std::lock_guard<std::mutex> lock(Mutex());
            Texts().clear();
        }
        MessageLog::Initialize((m_dir / "messages").string(), &Record, 1);
    }
    ~MessageLogCapture() { MessageLog::EndInstance(); }
    MessageLogCapture(const MessageLogCapture&) = delete;
    MessageLogCapture& operator=(const MessageLogCapture&) = delete;

    // What the log file holds.
    std::string File() const { return ReadBytes(m_dir / "messages.log"); }
    // Everything the control panel was handed, run together.
    std::string Callback() const
    {
        std::lock_guard<std::mutex> lock(Mutex());
        std::string all;
        for (const std::string& text : Texts()) {
            all += text;
        }
        return all;
    }
    bool InFile(const std::string& text) const { return File().find(text) != std::string::npos; }
    bool InCallback(const std::string& text) const
    {
        return Callback().find(text) != std::string::npos;
    }
    const TempDir& Dir() const { return m_dir; }

private:
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& Texts()
    {
        static std::vector<std::string> texts;
        return texts;
    }
    static void Record(std::string text, intptr_t)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Texts().push_back(std::move(text));
    }

    TempDir m_dir;
};

// Reads from a pty master until count bytes came or the deadline passed.
inline std::string ReadMaster(int masterFd, std::size_t count, int timeoutMs)
{
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            break;
        }
        pollfd p{masterFd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(masterFd, buffer, std::min(sizeof buffer, count - got.size()));
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EAGAIN) {
            break;
        }
    }
    return got;
}

inline bool WriteMaster(int masterFd, const std::string& bytes)
{
    return ::write(masterFd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

}  // namespace qm::test
