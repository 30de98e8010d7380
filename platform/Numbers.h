// Number text in the classic ("C") locale, whatever the process locale is. Every number that
// goes into a file or onto a wire, or is read from one, passes through these functions.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The stream default notation: six significant digits, the shorter of fixed and exponent
// form (10.0 -> "10", 1234567.0 -> "1.23457e+06").
std::string FormatDefault(double value);

// printf-style formatting in the "C" numeric locale, of any length.
std::string FormatC(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatCv(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

enum class ParseStatus { Ok, NoNumber, OutOfRange };

template <typename T>
struct ParseResult {
    T value{};
    std::size_t used = 0;  // characters consumed, leading blanks included
    ParseStatus status = ParseStatus::NoNumber;
    bool ok() const { return status == ParseStatus::Ok; }
};

// strtod-like: skips leading blanks, optional sign, the longest leading decimal number.
// Decimal only: hexadecimal forms, "inf" and "nan" are no number.
ParseResult<double> ParseLeadingDouble(std::string_view text);

// strtol-like, base 10; out of range when the value does not fit an int32 (the width the
// file formats and wire protocols store).
ParseResult<long> ParseLeadingInt(std::string_view text);

// A word of a recorded file read as the one number its field takes. The whole word must be
// that number (blanks around it aside); anything else is no number of the field, never its
// leading digits, a neighbouring word or 0.
//
// A whole number: decimal digits within [least, most], with a leading '-' only where the field
// takes negative numbers. No '+' and no "-0": the program writes neither, and "1e5", "0x10",
// "7.0" or "nan" are no whole numbers.
std::optional<int64_t> WholeNumberWord(std::string_view word, int64_t least, int64_t most);
// The same within the int32 range the file formats store.
std::optional<int32_t> WholeNumberWord(std::string_view word);
// A finite decimal number (as ParseLeadingDouble reads one) that takes the whole word; no
// leading '+' either ("1e+06" is a number).
std::optional<double> RealNumberWord(std::string_view word);

// The same in single precision, rounded once from the text (as a stream reads a float; below
// the smallest float the rounded double is as near as it gets); none beyond the float range.
std::optional<float> SingleNumberWord(std::string_view word);

// The word without the white space around it.
std::string_view TrimWord(std::string_view word);

}  // namespace qm
