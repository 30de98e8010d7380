/*
 * Writes text with "\r\n" line ends and takes text apart into lines again. Characters written to
 * either output stream wait in a CrlfStreamBuf until it fills or is flushed or destroyed; Drain
 * then converts them on the way to the file or the other stream's buffer. A failed write shows as
 * a stream error or as false from Close, so a caller who must know that the file is whole tests
 * Close.
 */
#include "platform/TextFile.h"

#include <cstdio>
#include <locale>

namespace qm {

CrlfStreamBuf::CrlfStreamBuf(std::streambuf* target) : m_target(target)
{
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

CrlfStreamBuf::~CrlfStreamBuf()
{
    Drain();
}

void CrlfStreamBuf::SetTarget(std::streambuf* target)
{
    Drain();
    m_target = target;
}

bool CrlfStreamBuf::Drain()
{
    const char* begin = pbase();
    const char* end = pptr();
    // The buffer is emptied before anything is written, so after a failure the characters are
    // dropped, not sent twice, and overflow has room again.
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    if (begin == end) {
        return true;
    }
    if (m_target == nullptr) {
        return false;
    }
    const char* run = begin;
    for (const char* p = begin; p != end; ++p) {
        if (*p != '\n') {
            continue;
        }
        const std::streamsize length = p - run;
        // For "a\nb" this sends "a", then "\r\n"; the "b" goes out after the loop. Callers write a
        // plain '\n', as a '\r' before it is passed on too.
        if (m_target->sputn(run, length) != length || m_target->sputn("\r\n", 2) != 2) {
            return false;
        }
        run = p + 1;
    }
    const std::streamsize rest = end - run;
    return m_target->sputn(run, rest) == rest;
}

CrlfStreamBuf::int_type CrlfStreamBuf::overflow(int_type ch)
{
    if (!Drain()) {
        return traits_type::eof();
    }
    // An eof argument only asks for a flush; not_eof gives a value that does not read as failure.
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
        return traits_type::not_eof(ch);
    }
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    return ch;
}

int CrlfStreamBuf::sync()
{
    if (!Drain()) {
        return -1;
    }
    return m_target != nullptr ? m_target->pubsync() : 0;
}

TextFileWriter::TextFileWriter() : std::ostream(nullptr), m_crlf(&m_file)
{
    imbue(std::locale::classic());
    m_file.pubimbue(std::locale::classic());
    rdbuf(&m_crlf);
    // Must follow rdbuf, which clears the error state.
    setstate(std::ios_base::badbit);  // until opened
}

TextFileWriter::TextFileWriter(const std::string& path, std::ios_base::openmode mode)
    : TextFileWriter()
{
    Open(path, mode);
}

TextFileWriter::~TextFileWriter()
{
    Close();
}

bool TextFileWriter::Open(const std::string& path, std::ios_base::openmode mode)
{
    Close();
    const std::ios_base::openmode keep = mode & (std::ios_base::trunc | std::ios_base::app);
    if (m_file.open(path, keep | std::ios_base::out | std::ios_base::binary) == nullptr) {
        setstate(std::ios_base::badbit);
        return false;
    }
    clear();
    return true;
}

bool TextFileWriter::IsOpen() const
{
    return m_file.is_open();
}

bool TextFileWriter::Close()
{
    if (!m_file.is_open()) {
        return false;
    }
    // m_crlf holds characters the file has not seen, so it is flushed first; the close runs even
    // if that fails.
    const bool flushed = m_crlf.pubsync() == 0;
    const bool closed = m_file.close() != nullptr;
    // The stream state adds failures of earlier writes, which this flush can no longer notice.
    const bool ok = flushed && closed && !bad() && !fail();
    setstate(std::ios_base::badbit);
    return ok;
}

CrlfOstream::CrlfOstream(std::ostream& target) : std::ostream(nullptr), m_buf(target.rdbuf())
{
    imbue(std::locale::classic());
    rdbuf(&m_buf);
}

CrlfOstream::~CrlfOstream()
{
    // The std::ostream destructor does not flush. This also syncs the target, which destroying
    // m_buf would not.
    m_buf.pubsync();
}

bool ReadLine(std::istream& in, std::string& line)
{
    line.clear();
    // True keeps leading blanks. After a last line without a line end eofbit is set, so the next
    // call stops here.
    const std::istream::sentry sentry(in, true);
    if (!sentry) {
        return false;
    }
    using Traits = std::istream::traits_type;
    std::streambuf* buffer = in.rdbuf();
    bool extracted = false;
    for (;;) {
        const Traits::int_type c = buffer->sbumpc();
        if (Traits::eq_int_type(c, Traits::eof())) {
            in.setstate(extracted ? std::ios_base::eofbit
                                  : std::ios_base::eofbit | std::ios_base::failbit);
            return extracted;
        }
        extracted = true;
        if (c == '\n') {
            return true;
        }
        if (c == '\r') {
            // "\r\n" is one line end; a lone '\r' ends the line by itself.
            if (Traits::eq_int_type(buffer->sgetc(), Traits::to_int_type('\n'))) {
                buffer->sbumpc();
            }
            return true;
        }
        line.push_back(Traits::to_char_type(c));
    }
}

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        // "a\r\nb\n" gives "a" and "b", with no empty line after the final '\n'.
        start = end + 1;
    }
    return lines;
}

std::string PrintableWord(std::string_view word)
{
    constexpr std::size_t kShown = 40;
    std::string text;
    for (std::size_t i = 0; i < word.size() && i < kShown; ++i) {
        // Unsigned, or bytes from 0x80 up could compare as negative. 0xB0 becomes the four
        // characters "\xB0".
        const auto byte = static_cast<unsigned char>(word[i]);
        if (byte < 0x20 || byte > 0x7E) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
            text += escaped;
        } else {
            text += static_cast<char>(byte);
        }
    }
    if (word.size() > kShown) {
        text += "...";
    }
    return text;
}

}  // namespace qm
