/*
 * Pins down how numbers become text and how text becomes numbers, mostly through tables of inputs
 * with exact results. The formatting tests cover a six-digit form, a shortest form that reads back
 * unchanged and a printf-like form. The leading parsers take the longest numeric prefix and report
 * a status and the characters used, while the word parsers accept a whole word or give no value.
 * The tests share a locale fixture, and the expected text has a decimal point throughout.
 */
#include "platform/Numbers.h"
#include "platform/ShortestNumber.h"
#include "tests/platform/TestLocale.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

namespace qm {
namespace {

class NumbersTest : public test::CommaLocaleTest {};

TEST_F(NumbersTest, FormatDefaultIsTheStreamNotationInTheClassicLocale)
{
    // Six significant digits with trailing zeros dropped, so digits can be lost: 524.68663 becomes
    // "524.687" and 1234567 becomes "1.23457e+06".
    const std::pair<double, const char*> cases[] = {
        {10.0, "10"},           {37.5, "37.5"},     {1234567.0, "1.23457e+06"},
        {2.5178025e7, "2.5178e+07"}, {1e-5, "1e-05"}, {-0.092, "-0.092"},
        {524.68663, "524.687"}, {0.0, "0"},         {-1e300, "-1e+300"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(FormatDefault(value), text) << value;
        // The same as a classic-locale stream writes it.
        std::ostringstream stream;
        // A new stream takes on the global locale, so without this the comparison text would
        // follow whatever locale is set at the time.
        stream.imbue(std::locale::classic());
        stream << value;
        EXPECT_EQ(stream.str(), text);
    }
}

TEST_F(NumbersTest, FormatShortestReadsBackAsTheSameNumber)
{
    // Floats, also once widened to double, as the float they are.
    const std::pair<float, const char*> floats[] = {
        {0.45F, "0.45"},         {1.0F, "1"},        {0.1F, "0.1"}, {-2.5F, "-2.5"}, {0.0F, "0"},
        {1234567.0F, "1234567"}, {3.0e-7F, "3e-07"},
    };
    for (const auto& [value, text] : floats) {
        EXPECT_EQ(FormatShortest(value), text) << text;
        // 0.45F widened to double is about 0.449999988. Printed as a double it would need many
        // digits, but since the value is exactly a float it must still come out as "0.45".
        EXPECT_EQ(FormatShortest(static_cast<double>(value)), text) << text;
        const std::string written = FormatShortest(value);
        // Read back as float on purpose: "0.45" parsed as a double is a different number from
        // 0.45F.
        float back = 0.0F;
        std::from_chars(written.data(), written.data() + written.size(), back);
        EXPECT_EQ(back, value) << text;
    }
    // Doubles that are no float keep the digits that tell them apart.
    EXPECT_EQ(FormatShortest(0.45), "0.45");
    // The sum differs from 0.3 in its last bits, so 17 digits are needed to tell the two apart.
    EXPECT_EQ(FormatShortest(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(FormatShortest(1e300), "1e+300");
    EXPECT_EQ(FormatShortest(200000.0), "200000");  // as "%g" writes it, not 2e+05
    EXPECT_EQ(FormatShortest(0.0001), "0.0001");
    EXPECT_EQ(FormatShortest(2.5e-9), "2.5e-09");
    EXPECT_EQ(FormatShortest(std::nan("")), "nan");
}

TEST_F(NumbersTest, FormatCUsesThePointAndHasNoLengthLimit)
{
    EXPECT_EQ(FormatC("%.1f", 36.96), "37.0");
    EXPECT_EQ(FormatC("%d\t%.3f\t%s", 7, -2.5, "x"), "7\t-2.500\tx");
    const std::string longText(1000, 'a');
    // 1.25 is exact in binary and lies halfway between 1.2 and 1.3, so it rounds to the even
    // digit, "1.2".
    EXPECT_EQ(FormatC("%s|%.1f", longText.c_str(), 1.25), longText + "|1.2");
    // 1e300 has 301 digits before the point; the point and one decimal make 303.
    EXPECT_EQ(FormatC("%.1f", 1e300).size(), 303u);
}

TEST_F(NumbersTest, ParseLeadingDoubleTakesTheLongestDecimalPrefix)
{
    struct Case {
        const char* text;
        ParseStatus status;
        double value;
        std::size_t used;
    };
    // The used count includes leading blanks and the sign: " -3e2x" uses five characters and stops
    // at the x. An exponent counts only with digits, so "2e+" gives 2 with one character used, and
    // "0x10" stops after its zero. Words such as "inf" and "nan" are no numbers.
    const Case cases[] = {
        {"24.9 C", ParseStatus::Ok, 24.9, 4},
        {"+01.2345", ParseStatus::Ok, 1.2345, 8},
        {" -3e2x", ParseStatus::Ok, -300.0, 5},
        {"1,5", ParseStatus::Ok, 1.0, 1},
        {"0x10", ParseStatus::Ok, 0.0, 1},
        {".5", ParseStatus::Ok, 0.5, 2},
        {"5.", ParseStatus::Ok, 5.0, 2},
        {"2e", ParseStatus::Ok, 2.0, 1},
        {"2e+", ParseStatus::Ok, 2.0, 1},
        {"\t7E-1;", ParseStatus::Ok, 0.7, 5},
        {"abc", ParseStatus::NoNumber, 0.0, 0},
        {"", ParseStatus::NoNumber, 0.0, 0},
        {"-", ParseStatus::NoNumber, 0.0, 0},
        {".", ParseStatus::NoNumber, 0.0, 0},
        {"inf", ParseStatus::NoNumber, 0.0, 0},
        {"nan", ParseStatus::NoNumber, 0.0, 0},
        {"-infinity", ParseStatus::NoNumber, 0.0, 0},
        {"1e400", ParseStatus::OutOfRange, 0.0, 5},
    };
    for (const Case& c : cases) {
        const ParseResult<double> r = ParseLeadingDouble(c.text);
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(r.used, c.used) << c.text;
        // For the other statuses the value is not compared, but it must be finite in every case,
        // so "1e400" may not hand back infinity.
        if (c.status == ParseStatus::Ok) {
            EXPECT_DOUBLE_EQ(r.value, c.value) << c.text;
        }
        EXPECT_TRUE(std::isfinite(r.value)) << c.text;
    }
}

TEST_F(NumbersTest, ParseLeadingIntIsDecimalAndFitsInt32)
{
    struct Case {
        const char* text;
        ParseStatus status;
        long value;
        std::size_t used;
    };
    // The limits are those of a 32-bit integer even where long is wider: 2147483647 passes and
    // 2147483648 is OutOfRange. The whole run of digits counts as used even when the value does
    // not fit.
    const Case cases[] = {
        {"42abc", ParseStatus::Ok, 42, 2},
        {"  +17", ParseStatus::Ok, 17, 5},
        {"-2147483648", ParseStatus::Ok, -2147483648L, 11},
        {"2147483647", ParseStatus::Ok, 2147483647L, 10},
        {"2147483648", ParseStatus::OutOfRange, 0, 10},
        {"99999999999", ParseStatus::OutOfRange, 0, 11},
        {"-99999999999999999999999", ParseStatus::OutOfRange, 0, 24},
        {"0x1F", ParseStatus::Ok, 0, 1},
        {"3.9", ParseStatus::Ok, 3, 1},
        {"x1", ParseStatus::NoNumber, 0, 0},
        {"+", ParseStatus::NoNumber, 0, 0},
    };
    for (const Case& c : cases) {
        const ParseResult<long> r = ParseLeadingInt(c.text);
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(r.used, c.used) << c.text;
        if (c.status == ParseStatus::Ok) {
            EXPECT_EQ(r.value, c.value) << c.text;
        }
    }
}

// A word of a file is a number of its field only when the whole word is that number.
TEST_F(NumbersTest, NumberWordsTakeTheWholeWord)
{
    // The field least is the lower bound passed to the parser, and an empty value means the word
    // must be refused.
    struct Whole {
        const char* word;
        int64_t least;
        std::optional<int64_t> value;
    };
    constexpr int64_t kSigned = std::numeric_limits<int32_t>::min();
    // Blanks around the word and leading zeros are fine, but a leading plus is refused here,
    // although the leading parsers accept it. The same word can depend on the bound: "-5" fails
    // because least is 0.
    const Whole wholes[] = {
        {"0", 0, 0},
        {"00012300", 0, 12300},
        {" 7\t", 0, 7},
        {"2147483647", kSigned, 2147483647},
        {"-2147483648", kSigned, -2147483648LL},
        {"-0", kSigned, std::nullopt},  // no integer the program writes
        {"-00", kSigned, std::nullopt},
        {"-0", 0, std::nullopt},
        {"-5", 0, std::nullopt},
        {"+7", kSigned, std::nullopt},
        {"2147483648", kSigned, std::nullopt},
        {"99999999999999999999999", kSigned, std::nullopt},
        {"1e5", kSigned, std::nullopt},
        {"7.0", kSigned, std::nullopt},
        {"0x10", kSigned, std::nullopt},
        {"nan", kSigned, std::nullopt},
        {"12abc", kSigned, std::nullopt},
        {"1 2", kSigned, std::nullopt},
        {"", kSigned, std::nullopt},
        {"-", kSigned, std::nullopt},
    };
    for (const Whole& c : wholes) {
        EXPECT_EQ(WholeNumberWord(c.word, c.least, std::numeric_limits<int32_t>::max()), c.value)
            << c.word;
    }
    // The caller's upper bound decides, so a value beyond 32 signed bits passes when the bound
    // allows it. With the bounds left out, -1 is accepted and 2147483648 is not.
    EXPECT_EQ(WholeNumberWord("4294967295", 0, 4294967295LL), 4294967295LL);
    EXPECT_EQ(WholeNumberWord("-1"), -1);
    EXPECT_EQ(WholeNumberWord("2147483648"), std::nullopt);

    struct Real {
        const char* word;
        std::optional<double> value;
    };
    // "-0" is accepted for reals, unlike for integers; since -0.0 equals 0.0, the comparison does
    // not check the sign. "1e309" exceeds the largest double, about 1.8e308.
    const Real reals[] = {
        {"1.5", 1.5},      {"-7e-05", -7e-05}, {"1e+06", 1e6},         {" 2 ", 2.0},
        {".5", 0.5},       {"-0", 0.0},        {"+1", std::nullopt},   {"1e309", std::nullopt},
        {"nan", std::nullopt}, {"inf", std::nullopt}, {"0x10", std::nullopt}, {"1,5", std::nullopt},
        {"1.5.5", std::nullopt}, {"1e", std::nullopt}, {"", std::nullopt},
    };
    for (const Real& c : reals) {
        EXPECT_EQ(RealNumberWord(c.word), c.value) << c.word;
    }
    // Single precision: rounded once from the text, none beyond the float range.
    EXPECT_EQ(SingleNumberWord("0.1"), 0.1F);
    // 16777217 is 2^24 + 1, halfway between two neighbouring floats, and rounds to the even one,
    // 16777216.
    EXPECT_EQ(SingleNumberWord("16777217"), 16777216.0F);
    EXPECT_EQ(SingleNumberWord("3.4e38"), 3.4e38F);
    EXPECT_EQ(SingleNumberWord("1e39"), std::nullopt);
    // Too small a number becomes zero, while too large a one, such as 1e39 above, is refused.
    EXPECT_EQ(SingleNumberWord("1e-50"), 0.0F);  // below the smallest float
    EXPECT_EQ(SingleNumberWord("nan"), std::nullopt);
}

}  // namespace
}  // namespace qm
