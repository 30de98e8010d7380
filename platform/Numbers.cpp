/*
 * Turns numbers into text and back, independent of the process locale. Formatting runs vsnprintf
 * under a per-thread "C" locale or uses std::to_chars; parsing scans the characters by hand and
 * leaves the conversion of reals to std::from_chars. The ParseLeading functions take a number from
 * the start of the text and report how far they got, while the NumberWord functions accept a
 * trimmed word only if all of it is the number and otherwise return no value.
 */
#include "platform/Numbers.h"
#include "platform/ShortestNumber.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <vector>

namespace qm {

namespace {

// A per-thread switch to the "C" locale for the duration of one call; never setlocale.
class ClassicLocaleScope {
public:
    ClassicLocaleScope()
    {
        static locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        // uselocale returns the locale this thread had before; the destructor puts it back, so
        // scopes can nest.
        m_previous = uselocale(classic);
    }
    ~ClassicLocaleScope() { uselocale(m_previous); }
    ClassicLocaleScope(const ClassicLocaleScope&) = delete;
    ClassicLocaleScope& operator=(const ClassicLocaleScope&) = delete;

private:
    locale_t m_previous;
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

std::string FormatCv(const char* format, va_list args)
{
    ClassicLocaleScope scope;
    va_list copy;
    // vsnprintf consumes its argument list and a long text needs a second pass, so the first pass
    // works on a copy.
    va_copy(copy, args);
    char small[256];
    const int needed = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (needed < 0) {
        return std::string();
    }
    // The count leaves out the terminating NUL: 255 characters fit the 256-byte buffer, while 256
    // take the second pass.
    if (static_cast<std::size_t>(needed) < sizeof small) {
        return std::string(small, static_cast<std::size_t>(needed));
    }
    std::vector<char> big(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    return std::string(big.data(), static_cast<std::size_t>(needed));
}

std::string FormatC(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatCv(format, args);
    va_end(args);
    return text;
}

std::string FormatDefault(double value)
{
    // "%g" with precision 6 is exactly the stream default notation.
    return FormatC("%g", value);
}

namespace {

// Plain decimals where "%g" would write them so (200000, not 2e+05), the exponent form
// for the very small and the very large.
template <class T>
std::string ShortestText(T value)
{
    // For example 200000 is written as 200000 and 0.00005 as 5e-05. Infinity and NaN fail the
    // range test and take the general form.
    const double magnitude = std::fabs(static_cast<double>(value));
    const std::chars_format form = magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e15)
                                       ? std::chars_format::fixed
                                       : std::chars_format::general;
    char buffer[400];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value, form);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : FormatDefault(value);
}

}  // namespace

std::string FormatShortest(float value)
{
    return ShortestText(value);
}

std::string FormatShortest(double value)
{
    // A double that equals some float gets that float's shortest digits: 0.1F widened to double
    // prints as 0.1, not 0.10000000149011612. Such text must be read back in single precision to
    // give the same value. The range test comes before the cast because narrowing a double beyond
    // the float range is undefined.
    const bool single = std::isfinite(value) &&
                        std::fabs(value) <= std::numeric_limits<float>::max() &&
                        static_cast<double>(static_cast<float>(value)) == value;
    return single ? ShortestText(static_cast<float>(value)) : ShortestText(value);
}

ParseResult<double> ParseLeadingDouble(std::string_view text)
{
    ParseResult<double> result;
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    const std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    // Decimal mantissa: digits, optional point, digits; at least one digit in all.
    std::size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    // A lone sign or point stops here with status NoNumber and used 0, whereas "5." and ".5" go
    // on.
    if (digits == 0) {
        return result;
    }
    // Exponent only when complete ("3e2" yes, "3e" or "3e+" no).
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            ++j;
        }
        if (j < text.size() && IsDigit(text[j])) {
            while (j < text.size() && IsDigit(text[j])) {
                ++j;
            }
            i = j;
        }
    }
    std::string number(text.substr(start, i - start));
    // from_chars accepts a leading minus but no plus.
    if (!number.empty() && number[0] == '+') {
        number.erase(0, 1);
    }
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Set before the range check, so a caller can step past a number that is out of range. For "
    // 12.5e3x" used is 7 and the value 12500.
    result.used = i;
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && !std::isfinite(value))) {
        result.status = ParseStatus::OutOfRange;
        return result;
    }
    if (ec != std::errc() || ptr != number.data() + number.size()) {
        result.used = 0;
        return result;
    }
    result.value = value;
    result.status = ParseStatus::Ok;
    return result;
}

ParseResult<long> ParseLeadingInt(std::string_view text)
{
    ParseResult<long> result;
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t digitsStart = i;
    long long value = 0;
    bool overflow = false;
    while (i < text.size() && IsDigit(text[i])) {
        if (!overflow) {
            value = value * 10 + (text[i] - '0');
            // The limit is one above the int32 maximum so that the digits of -2147483648 pass; a
            // positive 2147483648 is refused after the sign is applied. Once overflow is set the
            // value stops growing, but the loop still consumes the remaining digits for used.
            if (value > static_cast<long long>(std::numeric_limits<int32_t>::max()) + 1) {
                overflow = true;
            }
        }
        ++i;
    }
    if (i == digitsStart) {
        return result;
    }
    result.used = i;
    if (negative) {
        value = -value;
    }
    if (overflow || value > std::numeric_limits<int32_t>::max() ||
        value < std::numeric_limits<int32_t>::min()) {
        result.status = ParseStatus::OutOfRange;
        return result;
    }
    result.value = static_cast<long>(value);
    result.status = ParseStatus::Ok;
    return result;
}

}  // namespace qm

namespace qm {

// The result is a view into the caller's text and must not outlive it.
std::string_view TrimWord(std::string_view word)
{
    while (!word.empty() && IsBlank(word.front())) {
        word.remove_prefix(1);
    }
    while (!word.empty() && IsBlank(word.back())) {
        word.remove_suffix(1);
    }
    return word;
}

std::optional<int64_t> WholeNumberWord(std::string_view word, int64_t least, int64_t most)
{
    word = TrimWord(word);
    bool negative = false;
    // When least is 0 or more the minus stays in the word and fails the digit test below.
    if (!word.empty() && word.front() == '-' && least < 0) {
        negative = true;
        word.remove_prefix(1);
    }
    if (word.empty()) {
        return std::nullopt;
    }
    // Magnitudes beyond int64 are out of every field's range; stop counting there.
    constexpr int64_t kCap = std::numeric_limits<int64_t>::max() / 10 - 1;
    int64_t magnitude = 0;
    for (const char c : word) {
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        // At or below kCap another digit cannot overflow. Above it the magnitude stays put, so
        // even a very long run of digits ends in the refusal below, and the largest magnitude
        // accepted is kCap itself, whatever most allows.
        if (magnitude <= kCap) {
            magnitude = magnitude * 10 + (c - '0');
        }
    }
    if (magnitude > kCap) {
        return std::nullopt;
    }
    // The program's writers never write a negative zero: "-0" is a damaged word in every field.
    if (negative && magnitude == 0) {
        return std::nullopt;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value < least || value > most) {
        return std::nullopt;
    }
    return value;
}

std::optional<int32_t> WholeNumberWord(std::string_view word)
{
    const std::optional<int64_t> value = WholeNumberWord(
        word, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    return value ? std::optional<int32_t>(static_cast<int32_t>(*value)) : std::nullopt;
}

std::optional<double> RealNumberWord(std::string_view word)
{
    word = TrimWord(word);
    // ParseLeadingDouble would accept the plus, so it has to be refused beforehand.
    if (word.starts_with('+')) {
        return std::nullopt;
    }
    const ParseResult<double> parsed = ParseLeadingDouble(word);
    // Comparing used with the length refuses trailing text: "7 8" parses as 7 with used 1 of 3.
    if (!parsed.ok() || parsed.used != word.size() || !std::isfinite(parsed.value)) {
        return std::nullopt;
    }
    return parsed.value;
}

std::optional<float> SingleNumberWord(std::string_view word)
{
    // This pass settles the form of the word, so "inf" and "nan", which from_chars would take,
    // never reach the call below.
    const std::optional<double> wide = RealNumberWord(word);
    if (!wide || std::fabs(*wide) > static_cast<double>(std::numeric_limits<float>::max())) {
        return std::nullopt;
    }
    const std::string_view text = TrimWord(word);
    float single = 0.0F;
    // Converting the text directly to float rounds once; going through the double could round
    // twice and land on a neighbouring float.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), single);
    if (error != std::errc() || end != text.data() + text.size()) {
        // Reached for text such as 1e-50, which fits a double but is out of range for a float
        // conversion; the cast then gives 0.
        single = static_cast<float>(*wide);
    }
    if (!std::isfinite(single)) {
        return std::nullopt;
    }
    return single;
}

}  // namespace qm
