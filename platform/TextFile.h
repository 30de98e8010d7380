// Text-mode files: lines end in "\r\n" on disk, every other byte is kept (0xB0 stays one byte).
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace qm {

// A stream buffer that writes each '\n' as "\r\n" to the buffer below it.
class CrlfStreamBuf : public std::streambuf {
public:
    explicit CrlfStreamBuf(std::streambuf* target) : m_target(target) {}

protected:
    int_type overflow(int_type ch) override;
    int sync() override;

private:
    std::streambuf* m_target;
};

// An output stream in the classic locale over a file, writing "\r\n" line ends.
class TextFileWriter : public std::ostream {
public:
    TextFileWriter();
    explicit TextFileWriter(const std::string& path, std::ios_base::openmode mode = std::ios_base::trunc);
    ~TextFileWriter() override;
    bool Open(const std::string& path, std::ios_base::openmode mode = std::ios_base::trunc);
    bool IsOpen() const;
    void Close();

private:
    std::unique_ptr<std::filebuf> m_file;
    std::unique_ptr<CrlfStreamBuf> m_crlf;
};

// An output stream in the classic locale writing "\r\n" line ends into another stream.
class CrlfOstream : public std::ostream {
public:
    explicit CrlfOstream(std::ostream& target);

private:
    CrlfStreamBuf m_buf;
};

// Lines of a "\r\n" or "\n" text, each without its line end and trailing '\r'.
bool ReadLine(std::istream& in, std::string& line);
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace qm
