// The token and writer conventions shared by every block reader and writer of the protocol
// and hardware files.
//
// Reading: the input is words separated by white space. All readers of one file share one
// string, the current token; a reader returns with the first word it did not consume in it.
// A block ends at a token that begins with BEGIN or at the end of the input. Readers accept
// "\r\n", "\n" and a lone "\r" as line ends (files saved by old Macintosh-style editors).
//
// A read ends in one of three ways, told apart by the stream state afterwards:
//   - a word or value was read (no failbit);
//   - the input ended (failbit with eofbit): the normal end of a file;
//   - a value did not parse (failbit without eofbit): the block ends at once, and so does
//     every later read, since a failed stream stays failed.
//
// Every read here imbues the stream with the classic locale when it has another one, so a
// stream made under a decimal-comma process locale reads file numbers alike.
//
// Writing: writers write "\n" and put numbers through the Format functions below, so that the
// bytes do not depend on the process locale. The file stream below them (TextFile.h) turns
// every "\n" into "\r\n".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

enum class ReadResult {
    Ok,        // a word or value was read
    End,       // the input ended
    BadValue,  // a value did not parse
};

// The outcome of the last read on the stream.
ReadResult LastRead(const std::istream& in);
inline bool InputEnded(const std::istream& in)
{
    return LastRead(in) == ReadResult::End;
}

// True when the first five characters are "BEGIN" (case-sensitive): "BEGINNER" counts,
// "Begin_X" does not.
bool BeginsWithBegin(std::string_view token);

// A block goes on while its current token does not begin with BEGIN and the stream has
// neither ended nor failed.
bool BlockContinues(const std::istream& in, std::string_view token);

// Reads the next word into token. When no word can be read the token is emptied, so a stale
// word is never taken for a new one.
ReadResult ReadToken(std::istream& in, std::string& token);

// A word that is a key's value. When the next word begins with BEGIN, or the input has ended,
// the key gets no value: false, and the token holds that word (or is empty). Otherwise true,
// with the word in value.
bool ReadWordValue(std::istream& in, std::string& token, std::string& value);

// Number reads by stream extraction in the classic locale: "12abc" reads 12 and leaves "abc"
// for the next read; a bool is "0" or "1". The stream is imbued with the classic locale
// when it is not already. A value that does not parse is BadValue even when it runs to the
// end of the input (the stream is then left with failbit alone).
ReadResult ReadValue(std::istream& in, int& value);
ReadResult ReadValue(std::istream& in, unsigned& value);
ReadResult ReadValue(std::istream& in, double& value);
ReadResult ReadValue(std::istream& in, float& value);
ReadResult ReadValue(std::istream& in, bool& value);
// One character after white space, whatever it is.
ReadResult ReadValue(std::istream& in, char& value);

// Reads one value into field only when it parses, so a bad value leaves the field as it was.
template <typename T>
bool ReadInto(std::istream& in, T& field)
{
    T value{};
    if (ReadValue(in, value) != ReadResult::Ok) {
        return false;
    }
    field = value;
    return true;
}

// Marks the stream failed as a value that does not parse (failbit without eofbit), so that
// the block and the whole read end with the unreadable-value message.
void MarkBadValue(std::istream& in);

// A whole decimal integer (optional sign, digits only, within the 32-bit range).
bool ParseWholeInt(std::string_view word, int& value);

// Longest rest of a line that a reader takes, line end not counted.
constexpr std::size_t kMaxRestOfLine = 2047;

// The remainder of the physical line after the current token, without its line end ("\r\n",
// "\n" or a lone "\r"). A longer remainder than kMaxRestOfLine fails the stream. As with
// getline, a read at the end of the input that finds nothing fails the stream with eofbit.
bool ReadRestOfLine(std::istream& in, std::string& rest);

// One entry of a DEVICES, CAMERAS or DISPLAYS block: the object's own words after its id and
// type word. They run to the end of the entry's line and stop at a word that begins with
// BEGIN, so a short or hand-edited line keeps its defaults for the missing words instead of
// taking the next entry's id or the next block's keyword. Every entry reader takes its words
// through this class.
//
//   EntryLine entry(in, token);
//   entry.Word(port);            // positional words and keyword values: this line only
//   entry.Next();                // the word after them into the token, across line ends
//   if (token == "Maxfps") ...   // a keyword of the entry, or the next entry's id
//
// A word that begins with BEGIN ends the entry wherever it is met: it becomes the token and
// every later call gives nothing. After Next, later words come from the token's line, which
// lets a reader take a continuation line that starts with a keyword of its own.
class EntryLine {
public:
    EntryLine(std::istream& in, std::string& token) : m_in(in), m_token(token) {}
    EntryLine(const EntryLine&) = delete;
    EntryLine& operator=(const EntryLine&) = delete;

    // The next word of the current line. False at the end of the line or of the input, and
    // at a word that begins with BEGIN.
    bool Word(std::string& word);
    // The next word of the line as a whole number; a word that is none fails the stream as a
    // bad value. False when the line has no more words (the value keeps its default).
    bool Value(int& value);
    bool Value(unsigned& value);
    bool Value(double& value);
    // The values in order, up to the first one the line does not hold; true when all were.
    template <typename... T>
    bool Values(T&... values)
    {
        return (Value(values) && ...);
    }
    // The words left on the current line, whatever its length (the file's size bounds it).
    std::vector<std::string> RestOfLine();
    // Reads the next word into the token, across line ends. False when the entry is over:
    // the token begins with BEGIN, or the input ended or failed (the token is then empty).
    bool Next();
    // True once a word beginning with BEGIN was met: it is in the token.
    bool Ended() const { return m_ended; }

private:
    template <typename T>
    bool TakeValue(T& value, bool (*parse)(std::string_view, T&));

    std::istream& m_in;
    std::string& m_token;
    bool m_ended = false;
};

// The words of a text split at white space (blank, tab, line ends, vertical tab, form feed).
std::vector<std::string> SplitWords(std::string_view text);

// Table cells: the longest leading decimal number of the token, 0 when it has none or when it
// is out of range. Decimal only ("nan", "inf", hexadecimal give 0 or their leading digits).
double CellDouble(std::string_view token);
// A decimal integer; 0 outside the 32-bit range.
int CellInt(std::string_view token);
// A decimal number truncated toward zero; 0 when it lies outside the 32-bit range.
int CellTruncatedInt(std::string_view token);
// True when the cell's integer value is not 0.
bool CellFlag(std::string_view token);

// The header-and-rows framing of the table blocks: reads a word; stops when the input has
// ended; when the word does not begin with BEGIN, readHeader reads the header from it, then
// readRow reads rows while the block continues. Each call receives the current token and
// leaves the first word it did not consume in it; readRow must consume at least one word.
using BlockPartReader = std::function<void(std::istream&, std::string&)>;
void ReadHeaderAndRows(std::istream& in, std::string& token, const BlockPartReader& readHeader,
                       const BlockPartReader& readRow);

// A column-header line: the current token is the first column name, the rest of its line
// holds the others. Appends the code of each name in order, then reads the next token. A rest
// longer than kMaxRestOfLine fails the stream after the first code.
using ColumnParser = std::function<int(std::string_view)>;
void ReadColumnHeader(std::istream& in, std::string& token, const ColumnParser& parse,
                      std::vector<int>& codes);

// Writer side. Doubles use FormatDefault (platform/Numbers.h).
std::string FormatInt(int64_t value);
std::string FormatUnsigned(uint64_t value);
inline const char* FormatFlag(bool value)
{
    return value ? "1" : "0";
}

}  // namespace qm
