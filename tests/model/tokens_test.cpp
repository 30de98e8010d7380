/*
 * Checks the token readers, cell converters and number formatters against small literal inputs.
 * The stream tests read words and values from an std::istringstream, and its fail state carries
 * the outcome of one read into the next, so the order of the reads within a test matters. The
 * readers hand results back through references, and several tests preset those variables to show
 * whether a failed read clears them or leaves them alone. The later tests take plain strings and
 * numbers, except for the last one, which drives the block framing with callbacks that log what
 * they are given.
 */
#include "model/Tokens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Numbers.h"

namespace qm {
namespace {

// A bare, case-sensitive prefix test: BEGINNER counts although no underscore follows, while a
// leading blank or a missing last letter does not.
TEST(Tokens, BeginsWithBegin)
{
    EXPECT_TRUE(BeginsWithBegin("BEGIN"));
    EXPECT_TRUE(BeginsWithBegin("BEGIN_ROUND"));
    EXPECT_TRUE(BeginsWithBegin("BEGINNER"));
    EXPECT_FALSE(BeginsWithBegin("Begin_X"));
    EXPECT_FALSE(BeginsWithBegin("BEGI"));
    EXPECT_FALSE(BeginsWithBegin(""));
    EXPECT_FALSE(BeginsWithBegin(" BEGIN"));
}

// The three ways a read ends, which std::istream reports all with failbit.
TEST(Tokens, ReadOutcomes)
{
    struct Case {
        const char* input;
        ReadResult expected;
        // Compared for Ok alone; the zeros in the other rows are filler.
        double value;
    };
    // Nothing but blanks before the end is End, while a word that is no finite number is BadValue.
    // 1e999 belongs there because it exceeds the range of a double.
    const Case cases[] = {
        {"Version 2.5", ReadResult::Ok, 2.5},
        {"Version abc", ReadResult::BadValue, 0},
        {"Version", ReadResult::End, 0},
        {"Version   \r\n", ReadResult::End, 0},
        {"Version 1e999", ReadResult::BadValue, 0},
        {"Version nan", ReadResult::BadValue, 0},
        {"Version inf", ReadResult::BadValue, 0},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        std::string token;
        ASSERT_EQ(ReadToken(in, token), ReadResult::Ok);
        EXPECT_EQ(token, "Version");
        double value = 0;
        EXPECT_EQ(ReadValue(in, value), c.expected) << c.input;
        if (c.expected == ReadResult::Ok) {
            EXPECT_EQ(value, c.value);
        }
        // A failed stream stays failed: a later word read does not revive the block.
        if (c.expected == ReadResult::BadValue) {
            // The preset shows that a failed word read clears the token, so a caller comparing it
            // with a keyword can't match an old word.
            token = "stale";
            EXPECT_EQ(ReadToken(in, token), ReadResult::BadValue);
            EXPECT_EQ(token, "");
        }
    }
}

TEST(Tokens, WordReadAtEndEmptiesTheToken)
{
    // No line end follows, so the first read already touches the end of the input and must still
    // be Ok. The next one reports End.
    std::istringstream in("last");
    std::string token;
    EXPECT_EQ(ReadToken(in, token), ReadResult::Ok);
    EXPECT_EQ(token, "last");
    EXPECT_EQ(ReadToken(in, token), ReadResult::End);
    EXPECT_EQ(token, "");
    EXPECT_TRUE(InputEnded(in));
}

TEST(Tokens, NumberExtractionLeavesTheRest)
{
    // An extraction takes the longest numeric start and leaves the rest: 12 goes to the int and
    // "abc" stays behind as the next word. This differs from EntryLine, which refuses 12abc as a
    // whole.
    std::istringstream in("12abc 7 1 0 2 4294967295 0x1A");
    std::string token;
    int i = 0;
    EXPECT_EQ(ReadValue(in, i), ReadResult::Ok);
    EXPECT_EQ(i, 12);
    ReadToken(in, token);
    EXPECT_EQ(token, "abc");
    unsigned u = 0;
    EXPECT_EQ(ReadValue(in, u), ReadResult::Ok);
    EXPECT_EQ(u, 7u);
    bool b = false;
    EXPECT_EQ(ReadValue(in, b), ReadResult::Ok);
    EXPECT_TRUE(b);
    EXPECT_EQ(ReadValue(in, b), ReadResult::Ok);
    EXPECT_FALSE(b);
    EXPECT_EQ(ReadValue(in, b), ReadResult::BadValue);  // a bool is only 0 or 1
}

TEST(Tokens, IntOutOfRangeFails)
{
    // 4294967296 is 2 to the 32nd, too large for a 32-bit int.
    std::istringstream in("4294967296");
    int i = 0;
    EXPECT_EQ(ReadValue(in, i), ReadResult::BadValue);
    // The largest float is about 3.4e38. The check accepts either kind of failure.
    std::istringstream in2("1e39");
    float f = 0;
    EXPECT_NE(ReadValue(in2, f), ReadResult::Ok);
}

TEST(Tokens, ReadWordValueHandsBackABlockKeyword)
{
    std::istringstream in("Seconds BEGIN_MULTISET");
    std::string token;
    std::string value;
    EXPECT_TRUE(ReadWordValue(in, token, value));
    EXPECT_EQ(value, "Seconds");
    value = "kept";
    // A keyword is no value: it goes to the token for the caller to act on, and the value keeps
    // its old content.
    EXPECT_FALSE(ReadWordValue(in, token, value));
    EXPECT_EQ(token, "BEGIN_MULTISET");
    EXPECT_EQ(value, "kept");
    // The end of the input gives false as well; the empty token tells it apart from a keyword.
    EXPECT_FALSE(ReadWordValue(in, token, value));
    EXPECT_EQ(token, "");
}

// Tokens and rest-of-line texts of a text, the rest read after every word "R".
std::vector<std::string> Walk(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> seen;
    std::string token;
    while (ReadToken(in, token) == ReadResult::Ok) {
        seen.push_back(token);
        if (token == "R") {
            std::string rest;
            EXPECT_TRUE(ReadRestOfLine(in, rest));
            // The brackets set a rest apart from a word and make an empty rest or blanks at its
            // edges visible.
            seen.push_back("[" + rest + "]");
        }
    }
    return seen;
}

TEST(Tokens, CrlfAndLfGiveTheSameTokensAndRests)
{
    // The first rest has to keep its leading tab, double blank and trailing tab. The second R ends
    // its line at once, so its rest is empty and "D" must not be drawn into it.
    const std::string lf = "A\tB\nR\tx  y\t\nC\nR\nD 1.5\n";
    std::string crlf;
    for (const char c : lf) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    const std::vector<std::string> expected = {"A", "B", "R", "[\tx  y\t]", "C", "R", "[]", "D",
                                               "1.5"};
    EXPECT_EQ(Walk(lf), expected);
    EXPECT_EQ(Walk(crlf), expected);
    std::string cr = lf;  // line ends of a lone CR
    std::replace(cr.begin(), cr.end(), '\n', '\r');
    EXPECT_EQ(Walk(cr), expected);
}

// An entry's words: what Word gives up to the end of the line or a BEGIN word, then the token
// Next reads, and how the read ended.
TEST(Tokens, EntryLineStopsAtTheLineEndAndAtBegin)
{
    // Each row is checked in two steps: the words of the entry's own line, then the single token
    // that follows it.
    struct Case {
        const char* text;  // the stream after the entry's id and type word
        const char* words;
        const char* token;
        ReadResult last;
    };
    // In the fourth row the line is already over, so there are no words, and Next passes the blank
    // line to reach the keyword. In the fifth the keyword stands on the entry's own line: Word
    // stops before it, and Next delivers it instead of skipping it.
    const Case cases[] = {
        {"\tCOM4\tAuto\n2\tNext\n", "COM4 Auto", "2", ReadResult::Ok},
        {"\tCOM4\r\n2\tNext", "COM4", "2", ReadResult::Ok},
        {"\tCOM4\r2\tNext", "COM4", "2", ReadResult::Ok},
        {"\r\n\r\nBEGIN_OPTICS\r\n", "", "BEGIN_OPTICS", ReadResult::Ok},
        {"\tCOM4 BEGIN_X more\n", "COM4", "BEGIN_X", ReadResult::Ok},
        {"  \t", "", "", ReadResult::End},
        {"\tlast", "last", "", ReadResult::End},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        std::string token = "stale";
        EntryLine entry(in, token);
        std::string words;
        std::string word;
        while (entry.Word(word)) {
            words += (words.empty() ? "" : " ") + word;
        }
        EXPECT_EQ(words, c.words) << c.text;
        // Next is true for another entry and false for a keyword or the end. Testing for 'B' is
        // enough here because the tokens in the table that start with it are the BEGIN words.
        EXPECT_EQ(entry.Next(), *c.token != '\0' && c.token[0] != 'B') << c.text;
        EXPECT_EQ(token, c.token) << c.text;
        EXPECT_EQ(LastRead(in), c.last) << c.text;
    }
}

TEST(Tokens, EntryLineValues)
{
    int width = 7;
    int height = 7;
    unsigned camera = 9;
    double scale = 0.5;
    {
        // A short line: the missing values keep their defaults.
        std::istringstream in("1 640\n2 Next");
        std::string token;
        EntryLine entry(in, token);
        // Values are filled in order until the line runs out: camera becomes 1, width 640, and
        // height keeps 7. The 2 on the following line must not be taken for the height, and Next
        // can still read it because a short line does not fail the stream.
        EXPECT_FALSE(entry.Values(camera, width, height));
        EXPECT_EQ(camera, 1u);
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 7);
        EXPECT_TRUE(entry.Next());
        EXPECT_EQ(token, "2");
    }
    // The whole word has to be a number of the target type, so 12abc is refused rather than read
    // as 12, and -1 does not wrap around to a large unsigned. The camera keeps the 1 from the
    // block above.
    for (const char* bad : {"12abc", "-1", "1.5", "nan"}) {
        std::istringstream in(std::string(bad) + " 3\n");
        std::string token;
        EntryLine entry(in, token);
        EXPECT_FALSE(entry.Value(camera)) << bad;
        EXPECT_EQ(LastRead(in), ReadResult::BadValue) << bad;
        EXPECT_EQ(camera, 1u) << bad;
    }
    std::istringstream in("0.305 x\n");
    std::string token;
    EntryLine entry(in, token);
    EXPECT_TRUE(entry.Value(scale));
    EXPECT_EQ(scale, 0.305);
    EXPECT_FALSE(entry.Value(scale));
    EXPECT_EQ(LastRead(in), ReadResult::BadValue);
}

TEST(Tokens, RestOfLineLimit)
{
    struct Case {
        // Counts the rest including its leading tab but without the line end; 2047 is the longest
        // accepted.
        std::size_t length;
        const char* end;
        bool ok;
    };
    const Case cases[] = {
        {2047, "\r\n", true}, {2047, "\n", true}, {2047, "", true},     {2048, "\r\n", false},
        {2048, "\n", false},  {2048, "", false},  {3000, "\n", false},
    };
    for (const Case& c : cases) {
        // The rest begins right after "K": a tab and the x's.
        const std::string after = *c.end ? "Next" : "";
        // One tab and length - 1 x's make up the length, so 2047 means 2046 x's. "Next" is added
        // only after a line end, since it would otherwise become part of the rest.
        std::istringstream in("K\t" + std::string(c.length - 1, 'x') + c.end + after);
        std::string token;
        ReadToken(in, token);
        std::string rest;
        EXPECT_EQ(ReadRestOfLine(in, rest), c.ok) << c.length << " " << c.end;
        if (c.ok) {
            EXPECT_EQ(rest.size(), c.length);
        } else {
            EXPECT_TRUE(in.fail());
            // "Next" is no keyword, so it is the failed stream that ends the block.
            EXPECT_FALSE(BlockContinues(in, "Next"));
        }
    }
}

TEST(Tokens, RestOfLineAtEndOfInputFails)
{
    std::istringstream in("Word");
    std::string token;
    ReadToken(in, token);
    std::string rest = "x";
    // With nothing at all after the word the read fails and clears the rest. A bare line end, by
    // contrast, gives an empty rest and success.
    EXPECT_FALSE(ReadRestOfLine(in, rest));
    EXPECT_EQ(rest, "");
    EXPECT_TRUE(InputEnded(in));
}

TEST(Tokens, SplitWords)
{
    // Vertical tab and form feed separate words too, and runs of blanks yield no empty words.
    EXPECT_EQ(SplitWords(" \ta  b\r\n\vc\f"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(SplitWords(" \t ").empty());
}

TEST(Tokens, Cells)
{
    struct Case {
        const char* cell;
        double asDouble;
        int asInt;
        int truncated;
        bool flag;
    };
    // CellInt reads the leading digits, so 1e300 gives 1, while CellTruncatedInt goes by the
    // number's value and gives 0 when that is outside int. -2147483648.9 still fits because the
    // fraction is dropped toward zero. The flag is true exactly where CellInt is not 0, hence
    // false for 0.5. The lowest int is spelled as a difference because 2147483648 is not an int
    // literal.
    const Case cases[] = {
        {"12.7", 12.7, 12, 12, true},
        {"-12.7", -12.7, -12, -12, true},
        {"3abc", 3, 3, 3, true},
        {"abc", 0, 0, 0, false},
        {"", 0, 0, 0, false},
        {"0.5", 0.5, 0, 0, false},
        {"nan", 0, 0, 0, false},
        {"inf", 0, 0, 0, false},
        {"-inf", 0, 0, 0, false},
        {"0x1A", 0, 0, 0, false},
        {"1e999", 0, 1, 0, true},
        {"1e300", 1e300, 1, 0, true},
        {"2147483647", 2147483647.0, 2147483647, 2147483647, true},
        {"2147483648", 2147483648.0, 0, 0, false},
        {"-2147483648.9", -2147483648.9, -2147483647 - 1, -2147483647 - 1, true},
        {"-2147483649", -2147483649.0, 0, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CellDouble(c.cell), c.asDouble) << c.cell;
        EXPECT_EQ(CellInt(c.cell), c.asInt) << c.cell;
        EXPECT_EQ(CellTruncatedInt(c.cell), c.truncated) << c.cell;
        EXPECT_EQ(CellFlag(c.cell), c.flag) << c.cell;
    }
}

TEST(Tokens, NumberNotation)
{
    // Six significant digits without trailing zeros: 12345.67 is rounded to 12345.7, 200000 just
    // fits, and 1e6 needs seven digits and so turns to an exponent.
    EXPECT_EQ(FormatDefault(10.0), "10");
    EXPECT_EQ(FormatDefault(0.5), "0.5");
    EXPECT_EQ(FormatDefault(-6.99e-05), "-6.99e-05");
    EXPECT_EQ(FormatDefault(1e6), "1e+06");
    EXPECT_EQ(FormatDefault(12345.67), "12345.7");
    // As a double, 0.6f is about 0.60000002; rounding to six digits hides the difference.
    EXPECT_EQ(FormatDefault(static_cast<double>(0.6f)), "0.6");
    EXPECT_EQ(FormatDefault(200000), "200000");
    EXPECT_EQ(FormatInt(-2147483648LL), "-2147483648");
    EXPECT_EQ(FormatInt(200000), "200000");
    EXPECT_EQ(FormatUnsigned(4294967295u), "4294967295");
    EXPECT_STREQ(FormatFlag(true), "1");
    EXPECT_STREQ(FormatFlag(false), "0");
}

// Framing: header, then rows until a keyword, the end, or a failed stream.
struct FramingLog {
    std::vector<std::string> header;
    std::vector<std::string> rows;
};

// The token is the caller's, so a test can see which word stopped the framing. Each callback logs
// the current token and then reads the next one, which decides whether another row follows.
FramingLog Frame(const std::string& text, std::string& token)
{
    FramingLog log;
    std::istringstream in(text);
    ReadHeaderAndRows(
        in, token,
        [&](std::istream& s, std::string& t) {
            log.header.push_back(t);
            ReadToken(s, t);
        },
        [&](std::istream& s, std::string& t) {
            log.rows.push_back(t);
            ReadToken(s, t);
        });
    return log;
}

TEST(Tokens, HeaderAndRowsFraming)
{
    std::string token;
    FramingLog log = Frame("H a b BEGIN_NEXT c", token);
    EXPECT_EQ(log.header, std::vector<std::string>{"H"});
    EXPECT_EQ(log.rows, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(token, "BEGIN_NEXT");

    // A keyword in the header's place means there is no header, and its callback is not run.
    log = Frame("BEGIN_NEXT", token);
    EXPECT_TRUE(log.header.empty());
    EXPECT_EQ(token, "BEGIN_NEXT");

    // The token still holds BEGIN_NEXT from the call before, so the empty result shows that the
    // end of the input clears it.
    log = Frame("", token);
    EXPECT_TRUE(log.header.empty());
    EXPECT_EQ(token, "");

    log = Frame("H a", token);
    EXPECT_EQ(log.rows, std::vector<std::string>{"a"});
    EXPECT_EQ(token, "");
}

}  // namespace
}  // namespace qm
