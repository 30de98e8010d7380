// Test support for the file readers: texts with the program's line ends, and a read that must
// not block on a FIFO.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace qm::test {

// Lines joined with the "\r\n" the program writes.
inline std::string Crlf(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

// Runs read with a deadline of a second. Should it block on the FIFO after all, a writer that
// comes and goes ends it, and the result is false instead of a hanging test.
inline bool ReturnsWithinASecond(const std::string& fifo, const std::function<void()>& read)
{
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::seconds(1)) == std::future_status::ready) {
        return true;
    }
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
    }
    done.wait();
    return false;
}

}  // namespace qm::test
