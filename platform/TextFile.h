// Text-mode files: lines end in "\r\n" on disk, every other byte is kept (0xB0 stays one byte).
#pragma once

#include <array>
#include <fstream>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// A stream buffer that writes each '\n' as "\r\n" to the buffer below it. It buffers, and
// flushes on sync and on destruction; a failed write below makes the stream above fail.
class CrlfStreamBuf : public std::streambuf {
public:
    explicit CrlfStreamBuf(std::streambuf* target);
    ~CrlfStreamBuf() override;
    CrlfStreamBuf(const CrlfStreamBuf&) = delete;
    CrlfStreamBuf& operator=(const CrlfStreamBuf&) = delete;
    void SetTarget(std::streambuf* target);

protected:
    int_type overflow(int_type ch) override;
    int sync() override;

private:
    bool Drain();  // converts and passes on what is buffered; false when the target failed

    std::streambuf* m_target;
    std::array<char, 4096> m_buffer{};
};

// An output stream in the classic locale over a file, writing "\r\n" line ends. The file is
// opened in binary, with trunc (the default) or app added to out.
class TextFileWriter : public std::ostream {
public:
    TextFileWriter();
    explicit TextFileWriter(const std::string& path,
                            std::ios_base::openmode mode = std::ios_base::trunc);
    ~TextFileWriter() override;
    bool Open(const std::string& path, std::ios_base::openmode mode = std::ios_base::trunc);
    bool IsOpen() const;
    // Flushes and closes; false when a write or the close failed.
    bool Close();

private:
    std::filebuf m_file;
    CrlfStreamBuf m_crlf;
};

// An output stream in the classic locale writing "\r\n" line ends into another stream.
// Flush it (or destroy it) before reading what the target holds.
class CrlfOstream : public std::ostream {
public:
    explicit CrlfOstream(std::ostream& target);
    ~CrlfOstream() override;

private:
    CrlfStreamBuf m_buf;
};

// One line of a text whose lines end in "\r\n", "\n" or a lone "\r" (files saved by old
// Mac-style editors), without its line end. False at the end of the input. A last line without
// a line end is still a line.
bool ReadLine(std::istream& in, std::string& line);
std::vector<std::string> SplitLines(std::string_view text);

// A word of a damaged file as a message can show it: control bytes, bytes above 0x7E and a
// NUL as "\xNN", and at most 40 bytes of the word followed by "..." (a damaged file may hold
// one word of megabytes).
std::string PrintableWord(std::string_view word);

}  // namespace qm
