// A table file that holds only whole lines: what is written between two flushes goes to the
// file in one write, with each '\n' as "\r\n" (a text-mode table) or kept as it is. A write that
// fails or stops short (a full disk, a file size limit) is cut back to the end of the last whole
// line, the stream fails from then on and Error() tells why.
//
// Thread rules: one writer at a time; Error() from the same thread or after the writer ended.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace qm {

enum class LineEnds { CrLf, Lf };

class WholeLineBuf : public std::streambuf {
public:
    explicit WholeLineBuf(LineEnds ends = LineEnds::CrLf) : m_crlf(ends == LineEnds::CrLf) {}
    ~WholeLineBuf() override;
    WholeLineBuf(const WholeLineBuf&) = delete;
    WholeLineBuf& operator=(const WholeLineBuf&) = delete;

    // Creates or truncates the file; false (with the error kept) when it cannot be opened.
    bool Open(const std::string& path);
    bool IsOpen() const { return m_fd >= 0; }
    // The errno of the failed open or write; 0 while none failed.
    int Error() const { return m_error; }

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    const bool m_crlf;
    int m_fd = -1;
    int m_error = 0;
    long long m_wholeBytes = 0;  // the file's length at the end of its last whole line
    std::string m_pending;       // converted, not yet written
};

class WholeLineFile : public std::ostream {
public:
    explicit WholeLineFile(const std::string& path, LineEnds ends = LineEnds::CrLf);
    bool IsOpen() const { return m_buf.IsOpen(); }
    const std::string& Path() const { return m_path; }
    // The reason of the failed open or write ("No space left on device"); empty while none.
    std::string ErrorText() const;

private:
    WholeLineBuf m_buf;
    std::string m_path;
};

}  // namespace qm
