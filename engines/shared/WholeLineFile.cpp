/*
 * Collects table text in memory and passes it to a POSIX descriptor only at a flush, so the
 * caller's flushes decide where a line counts as whole. Characters come in through overflow and
 * xsputn, which convert line ends into the pending string; sync writes that string out and moves
 * the known good length forward. The first write error is kept and makes every later sync fail.
 */
#include "engines/shared/WholeLineFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <locale>

namespace qm {

WholeLineBuf::~WholeLineBuf()
{
    if (m_fd >= 0) {
        sync();
        ::close(m_fd);
    }
}

bool WholeLineBuf::Open(const std::string& path)
{
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        m_error = errno;
        return false;
    }
    return true;
}

WholeLineBuf::int_type WholeLineBuf::overflow(int_type ch)
{
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
        return traits_type::not_eof(ch);
    }
    const char c = traits_type::to_char_type(ch);
    const char one[1] = {c};
    xsputn(one, 1);
    return ch;
}

// Returns the count taken in, not the converted one: "a\n" is 2 characters here but 3 bytes
// pending with CrLf, and the stream takes any count other than n as a failure.
std::streamsize WholeLineBuf::xsputn(const char* s, std::streamsize n)
{
    for (std::streamsize i = 0; i < n; ++i) {
        if (s[i] == '\n' && m_crlf) {
            m_pending += "\r\n";
        } else {
            m_pending += s[i];
        }
    }
    return n;
}

int WholeLineBuf::sync()
{
    if (m_pending.empty()) {
        return m_error == 0 ? 0 : -1;
    }
    if (m_fd < 0 || m_error != 0) {
        m_pending.clear();
        return -1;
    }
    std::size_t done = 0;
    while (done < m_pending.size()) {
        // One write may take only a part: of 100 bytes with 60 taken, the next call starts at byte
        // 60.
        const ssize_t n = ::write(m_fd, m_pending.data() + done, m_pending.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that returns 0 sets no errno, so EIO is kept in its place.
        m_error = n < 0 ? errno : EIO;
        break;
    }
    if (m_error != 0) {
        // No part of a line stays: the file ends at its last whole line.
        if (::ftruncate(m_fd, static_cast<off_t>(m_wholeBytes)) == 0) {
            ::lseek(m_fd, static_cast<off_t>(m_wholeBytes), SEEK_SET);
        }
        m_pending.clear();
        return -1;
    }
    m_wholeBytes += static_cast<long long>(m_pending.size());
    m_pending.clear();
    return 0;
}

WholeLineFile::WholeLineFile(const std::string& path, LineEnds ends)
    : std::ostream(nullptr), m_buf(ends), m_path(path)
{
    // The base starts with a null buffer because m_buf is built after it. rdbuf clears the
    // stream's error state, so failbit can only be set after that call.
    imbue(std::locale::classic());
    rdbuf(&m_buf);
    if (!m_buf.Open(path)) {
        setstate(std::ios_base::failbit);
    }
}

std::string WholeLineFile::ErrorText() const
{
    return m_buf.Error() == 0 ? std::string() : std::string(std::strerror(m_buf.Error()));
}

}  // namespace qm
