// Test support: collects what is written to the message log while it lives.
#pragma once

#include <cstdint>
#include <string>

#include "platform/MessageLog.h"

namespace qm::test {

// The log is given this object's address as an integer, so the object must stay where it is until
// the destructor clears the callback; copying is deleted for that reason.
class LogCapture {
public:
    LogCapture()
    {
        MessageLog::GetInstance()->SetCallback(&LogCapture::Append,
                                               reinterpret_cast<intptr_t>(this));
    }
    ~LogCapture() { MessageLog::GetInstance()->SetCallback(nullptr, 0); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    const std::string& Text() const { return m_text; }
    // The swap empties m_text, so the next call returns just what was logged since.
    std::string Take()
    {
        std::string out;
        out.swap(m_text);
        return out;
    }

private:
    static void Append(std::string text, intptr_t self)
    {
        reinterpret_cast<LogCapture*>(self)->m_text += text;
    }
    std::string m_text;
};

}  // namespace qm::test
