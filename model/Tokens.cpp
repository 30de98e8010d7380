/*
 * Reads words and numbers from a stream or from single words, and formats integers for writing.
 * Stream readers report through the stream's state bits, which LastRead turns into a result, so
 * each must leave failbit and eofbit in the right combination. Table blocks run through
 * ReadHeaderAndRows, whose callbacks pass the current token along; entry lines run through
 * EntryLine, which reads the stream buffer directly so that it can stop at a line end. The cell
 * parsers touch no stream and turn an unusable word into 0, whereas EntryLine's number reads fail
 * the stream.
 */
#include "model/Tokens.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <locale>

#include "platform/Numbers.h"

namespace qm {

namespace {

// Number extraction follows the stream's locale; file numbers are always classic.
void EnsureClassic(std::istream& in)
{
    // Imbued only when the locale differs; the change then stays on the stream for later reads.
    static const std::locale classic = std::locale::classic();
    if (!(in.getloc() == classic)) {
        in.imbue(classic);
    }
}

// Skips white space first, so that an input with nothing left is told apart from a value that
// fails to parse. A number touching the end of the input sets eofbit without failbit and counts as
// Ok.
template <typename T>
ReadResult ExtractValue(std::istream& in, T& value)
{
    EnsureClassic(in);
    in >> std::ws;
    if (in.eof()) {
        in.setstate(std::ios_base::failbit);  // nothing left: the input ended
        return ReadResult::End;
    }
    in >> value;
    if (in.fail() && in.eof()) {
        // A number cut short by the end of the input ("1e999", "-") did not parse; it is
        // not the normal end of the file.
        in.clear(std::ios_base::failbit);
    }
    return LastRead(in);
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool FitsInt32(double value)
{
    // Both limits are exact as doubles, so the comparison loses nothing at the edges. NaN fails
    // both tests and is refused.
    return value >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
           value <= static_cast<double>(std::numeric_limits<int32_t>::max());
}

}  // namespace

ReadResult LastRead(const std::istream& in)
{
    // The failbit is tested first because eofbit alone is no failure: the last word of a file
    // without a closing line end sets it too.
    if (!in.fail()) {
        return ReadResult::Ok;
    }
    return in.eof() ? ReadResult::End : ReadResult::BadValue;
}

bool BeginsWithBegin(std::string_view token)
{
    return token.substr(0, 5) == "BEGIN";
}

bool BlockContinues(const std::istream& in, std::string_view token)
{
    return !in.fail() && !BeginsWithBegin(token);
}

ReadResult ReadToken(std::istream& in, std::string& token)
{
    EnsureClassic(in);
    // Extraction on an ended or failed stream may leave the string as it was, hence the explicit
    // clear. A loop that looks only at the token would otherwise see the old word again.
    if (!(in >> token)) {
        token.clear();
    }
    return LastRead(in);
}

bool ReadWordValue(std::istream& in, std::string& token, std::string& value)
{
    // The value is assigned only past this test, so a key without a value keeps what the caller
    // had in it.
    if (ReadToken(in, token) != ReadResult::Ok || BeginsWithBegin(token)) {
        return false;
    }
    value = token;
    return true;
}

ReadResult ReadValue(std::istream& in, int& value)
{
    return ExtractValue(in, value);
}

ReadResult ReadValue(std::istream& in, unsigned& value)
{
    return ExtractValue(in, value);
}

ReadResult ReadValue(std::istream& in, double& value)
{
    return ExtractValue(in, value);
}

ReadResult ReadValue(std::istream& in, float& value)
{
    return ExtractValue(in, value);
}

// Extraction takes a bool as a number here, so "2" or "true" is a bad value.
ReadResult ReadValue(std::istream& in, bool& value)
{
    return ExtractValue(in, value);
}

ReadResult ReadValue(std::istream& in, char& value)
{
    return ExtractValue(in, value);
}

void MarkBadValue(std::istream& in)
{
    // Replaces the whole state instead of adding failbit. Word sets eofbit when the bad word is
    // the last of the input, and with that bit left on LastRead would report End.
    in.clear(std::ios_base::failbit);
}

bool ParseWholeInt(std::string_view word, int& value)
{
    const ParseResult<long> parsed = ParseLeadingInt(word);
    // The parser has to have used the whole word, so "12abc" is refused although it starts with a
    // number. The value is written only on success.
    if (!parsed.ok() || parsed.used != word.size() || word.empty() || IsSpace(word.front())) {
        return false;
    }
    value = static_cast<int>(parsed.value);
    return true;
}

namespace {

// Line ends: "\n", "\r\n" and a lone "\r". Consumes the line end when there is one.
bool AtLineEnd(std::streambuf* buffer)
{
    using Traits = std::istream::traits_type;
    const Traits::int_type c = buffer->sgetc();
    if (Traits::eq_int_type(c, Traits::eof())) {
        return false;
    }
    const char ch = Traits::to_char_type(c);
    if (ch == '\n') {
        buffer->sbumpc();
        return true;
    }
    if (ch == '\r') {
        buffer->sbumpc();
        // Looks one character further so that "\r\n" counts as one line end; any other character
        // after "\r" stays for the next line.
        const Traits::int_type after = buffer->sgetc();
        if (!Traits::eq_int_type(after, Traits::eof()) && Traits::to_char_type(after) == '\n') {
            buffer->sbumpc();
        }
        return true;
    }
    return false;
}

}  // namespace

bool ReadRestOfLine(std::istream& in, std::string& rest)
{
    rest.clear();
    // The second argument keeps the sentry from skipping white space, which would run past the
    // line end. An ended stream gets failbit here.
    const std::istream::sentry sentry(in, true);
    if (!sentry) {
        return false;
    }
    std::streambuf* buffer = in.rdbuf();
    using Traits = std::istream::traits_type;
    bool extracted = false;
    for (;;) {
        // The line end is tested before the length, so a rest of exactly 2047 characters passes
        // and the next character is what fails it. Consuming a bare line end counts as a read: an
        // empty rest returns true.
        if (AtLineEnd(buffer)) {
            extracted = true;
            break;
        }
        const Traits::int_type c = buffer->sgetc();
        if (Traits::eq_int_type(c, Traits::eof())) {
            in.setstate(std::ios_base::eofbit);
            break;
        }
        if (rest.size() == kMaxRestOfLine) {
            in.setstate(std::ios_base::failbit);  // too long: fail without reading on
            return false;
        }
        rest.push_back(Traits::to_char_type(c));
        buffer->sbumpc();
        extracted = true;
    }
    if (!extracted) {
        in.setstate(std::ios_base::failbit);
        return false;
    }
    return true;
}

// --- EntryLine ---

bool EntryLine::Word(std::string& word)
{
    word.clear();
    if (m_ended) {
        return false;
    }
    const std::istream::sentry sentry(m_in, true);
    if (!sentry) {
        return false;
    }
    std::streambuf* buffer = m_in.rdbuf();
    using Traits = std::istream::traits_type;
    Traits::int_type c = buffer->sgetc();
    // Blanks within the line; a line end is left for the next read of the token.
    while (!Traits::eq_int_type(c, Traits::eof())) {
        const char ch = Traits::to_char_type(c);
        // Line ends are white space to IsSpace too, so they need this test of their own. As they
        // are not consumed, repeated calls keep returning false until Next crosses the line.
        if (ch == '\n' || ch == '\r' || !IsSpace(ch)) {
            break;
        }
        c = buffer->snextc();
    }
    while (!Traits::eq_int_type(c, Traits::eof()) && !IsSpace(Traits::to_char_type(c))) {
        word.push_back(Traits::to_char_type(c));
        c = buffer->snextc();
    }
    if (Traits::eq_int_type(c, Traits::eof())) {
        // Reading the buffer directly sets no state bits, so the end is recorded by hand. Only
        // eofbit is set, which leaves a last word valid.
        m_in.setstate(std::ios_base::eofbit);
    }
    if (word.empty()) {
        return false;
    }
    if (BeginsWithBegin(word)) {
        // The word is already out of the stream, so it is handed over in the token for the block
        // framing to find.
        m_token = word;
        m_ended = true;
        word.clear();
        return false;
    }
    return true;
}

namespace {

bool ParseWholeUnsigned(std::string_view word, unsigned& value)
{
    // Unlike stream extraction, from_chars takes no sign and no leading white space. For "12abc"
    // it stores 12 before the end check fails, which is why TakeValue parses into a local.
    const char* end = word.data() + word.size();
    const auto [at, ec] = std::from_chars(word.data(), end, value);
    return ec == std::errc() && at == end;
}

bool ParseWholeDouble(std::string_view word, double& value)
{
    const ParseResult<double> parsed = ParseLeadingDouble(word);
    if (!parsed.ok() || parsed.used != word.size() || word.empty() || IsSpace(word.front())) {
        return false;
    }
    value = parsed.value;
    return true;
}

}  // namespace

// A missing word returns false and leaves the stream usable, while a word that does not parse
// fails it. The caller's value changes only on success.
template <typename T>
bool EntryLine::TakeValue(T& value, bool (*parse)(std::string_view, T&))
{
    std::string word;
    if (!Word(word)) {
        return false;
    }
    T parsed{};
    if (!parse(word, parsed)) {
        MarkBadValue(m_in);
        return false;
    }
    value = parsed;
    return true;
}

bool EntryLine::Value(int& value)
{
    return TakeValue(value, ParseWholeInt);
}

bool EntryLine::Value(unsigned& value)
{
    return TakeValue(value, ParseWholeUnsigned);
}

bool EntryLine::Value(double& value)
{
    return TakeValue(value, ParseWholeDouble);
}

std::vector<std::string> EntryLine::RestOfLine()
{
    std::vector<std::string> words;
    std::string word;
    // A BEGIN word stops the loop without joining the list; Ended then tells it apart from a plain
    // line end.
    while (Word(word)) {
        words.push_back(word);
    }
    return words;
}

bool EntryLine::Next()
{
    if (m_ended) {
        return false;
    }
    // ReadToken skips line ends as white space, which is what carries the entry on to the next
    // line.
    if (ReadToken(m_in, m_token) != ReadResult::Ok) {
        return false;
    }
    m_ended = BeginsWithBegin(m_token);
    return !m_ended;
}

std::vector<std::string> SplitWords(std::string_view text)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsSpace(text[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && !IsSpace(text[i])) {
            ++i;
        }
        // Trailing white space leaves an empty stretch, which is dropped: " a  b " gives just "a"
        // and "b".
        if (i > start) {
            words.emplace_back(text.substr(start, i - start));
        }
    }
    return words;
}

double CellDouble(std::string_view token)
{
    const ParseResult<double> parsed = ParseLeadingDouble(token);
    return parsed.ok() ? parsed.value : 0.0;
}

int CellInt(std::string_view token)
{
    const ParseResult<long> parsed = ParseLeadingInt(token);
    return parsed.ok() ? static_cast<int>(parsed.value) : 0;
}

int CellTruncatedInt(std::string_view token)
{
    const double value = CellDouble(token);
    // Range check before the conversion: a double outside int32 has no defined int value.
    if (!std::isfinite(value) || !FitsInt32(std::trunc(value))) {
        return 0;
    }
    // Truncating before the range check admits 2147483647.9, which becomes 2147483647; -3.9
    // becomes -3.
    return static_cast<int>(value);
}

bool CellFlag(std::string_view token)
{
    // Goes by the integer, so "0.5" and "yes" are both false.
    return CellInt(token) != 0;
}

void ReadHeaderAndRows(std::istream& in, std::string& token, const BlockPartReader& readHeader,
                       const BlockPartReader& readRow)
{
    if (ReadToken(in, token) == ReadResult::End) {
        return;
    }
    if (!BlockContinues(in, token)) {
        return;
    }
    readHeader(in, token);
    // Only the row reader moves the input on, so one that consumed nothing would loop forever.
    while (BlockContinues(in, token)) {
        readRow(in, token);
    }
}

void ReadColumnHeader(std::istream& in, std::string& token, const ColumnParser& parse,
                      std::vector<int>& codes)
{
    codes.push_back(parse(token));
    std::string rest;
    // Taking the rest as one line is what separates the header from the first row. If it fails,
    // the read below empties the token and the block ends.
    if (ReadRestOfLine(in, rest)) {
        for (const std::string& word : SplitWords(rest)) {
            codes.push_back(parse(word));
        }
    }
    ReadToken(in, token);
}

std::string FormatInt(int64_t value)
{
    char buffer[24];
    // The result has no terminating zero, so the string is built from the two pointers.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;  // 24 characters always hold an int64
    return std::string(buffer, end);
}

std::string FormatUnsigned(uint64_t value)
{
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
}

}  // namespace qm
