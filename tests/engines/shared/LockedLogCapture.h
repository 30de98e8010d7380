// Test support: collects what is written to the message log while it lives, safe when the
// engines write from their worker and timer threads.
//
// The log calls its callback outside its own lock, so a write in flight may still reach the
// callback after the capture has unhooked it. The callback's user data is therefore a sink
// that lives for the whole process; the capture only attaches its buffer to it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/MessageLog.h"

namespace qm::test {

class LockedLogCapture {
public:
    LockedLogCapture()
    {
        Sink& sink = TheSink();
        {
            std::lock_guard lock(sink.mutex);
            sink.capture = this;
        }
        MessageLog::GetInstance()->SetCallback(&Append, reinterpret_cast<intptr_t>(&sink));
    }
    ~LockedLogCapture()
    {
        MessageLog::GetInstance()->SetCallback(nullptr, 0);
        Sink& sink = TheSink();
        std::lock_guard lock(sink.mutex);
        if (sink.capture == this) {
            sink.capture = nullptr;
        }
    }
    LockedLogCapture(const LockedLogCapture&) = delete;
    LockedLogCapture& operator=(const LockedLogCapture&) = delete;

    std::string Text() const
    {
        std::lock_guard lock(TheSink().mutex);
        return m_text;
    }
    std::string Take()
    {
        std::lock_guard lock(TheSink().mutex);
        std::string out;
        out.swap(m_text);
        return out;
    }
    // Occurrences of the text in what was captured.
    int Count(const std::string& text) const
    {
        std::lock_guard lock(TheSink().mutex);
        return CountLocked(text);
    }
    // Waits (real time) until the text occurs at least n times.
    bool WaitForCount(const std::string& text, int n, int timeoutMs = 10000) const
    {
        Sink& sink = TheSink();
        std::unique_lock lock(sink.mutex);
        return sink.written.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return CountLocked(text) >= n; });
    }

private:
    struct Sink {
        std::mutex mutex;
        std::condition_variable written;
        LockedLogCapture* capture = nullptr;  // guarded by mutex
    };
    static Sink& TheSink()
    {
        static Sink* sink = new Sink;  // never freed: late writes may still reach it
        return *sink;
    }
    static void Append(std::string text, intptr_t userData)
    {
        Sink& sink = *reinterpret_cast<Sink*>(userData);
        std::lock_guard lock(sink.mutex);
        if (sink.capture != nullptr) {
            sink.capture->m_text += text;
            sink.written.notify_all();
        }
    }
    int CountLocked(const std::string& text) const
    {
        if (text.empty()) {
            return 0;
        }
        int n = 0;
        for (size_t at = m_text.find(text); at != std::string::npos;
             at = m_text.find(text, at + text.size())) {
            ++n;
        }
        return n;
    }

    std::string m_text;  // guarded by TheSink().mutex
};

}  // namespace qm::test
