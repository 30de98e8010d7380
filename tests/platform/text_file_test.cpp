/*
 * Checks both directions of the text file layer. TextFileWriter and CrlfOstream turn each "\n"
 * into "\r\n" on the way out, and the tests compare the raw bytes that reach the file or target
 * stream. ReadLine and SplitLines take lines apart again and drop their ends, and PrintableWord
 * makes a word fit for a message. The writers buffer, so the tests close or destroy them before
 * looking at the result.
 */
#include "platform/TextFile.h"
#include "tests/platform/TempDir.h"
#include "tests/platform/TestLocale.h"

#include <sstream>

namespace qm {
namespace {

class TextFileTest : public test::CommaLocaleTest {};

TEST_F(TextFileTest, WriterTurnsLineFeedsIntoCrLfAndKeepsOtherBytes)
{
    test::TempDir dir;
    const auto path = dir / "t.txt";
    {
        TextFileWriter out(path.string());
        ASSERT_TRUE(out.IsOpen());
        out << "a\nb\xB0\n";
        ASSERT_TRUE(out.Close());
    }
    EXPECT_EQ(test::ReadBytes(path), std::string("\x61\x0D\x0A\x62\xB0\x0D\x0A"));
}

TEST_F(TextFileTest, WriterUsesTheClassicLocaleAndAppends)
{
    test::TempDir dir;
    const auto path = dir / "t.txt";
    {
        TextFileWriter out(path.string());
        // The number must keep its decimal point and get no digit grouping, whatever locale the
        // fixture sets. No Close follows: leaving the scope has to write everything out.
        out << 2.5 << '\t' << 1234567 << '\n';
    }
    {
        TextFileWriter out(path.string(), std::ios_base::app);
        // std::endl takes the same path as "\n" and must also give "\r\n".
        out << "next" << std::endl;
    }
    EXPECT_EQ(test::ReadBytes(path), "2.5\t1234567\r\nnext\r\n");
}

TEST_F(TextFileTest, LongTextCrossesTheBufferWhole)
{
    std::string text;
    std::string expected;
    // Makes 48890 bytes of input and 53890 of output, with line feeds at shifting positions, so an
    // error at a buffer boundary would show.
    for (int i = 0; i < 5000; ++i) {
        text += "line " + std::to_string(i) + "\n";
        expected += "line " + std::to_string(i) + "\r\n";
    }
    std::ostringstream target;
    {
        // The inner scope ends the stream before target is read, since text may still sit in its
        // buffer.
        CrlfOstream out(target);
        out << text;
    }
    EXPECT_EQ(target.str(), expected);
}

TEST_F(TextFileTest, OpenFailureLeavesTheStreamFailed)
{
    test::TempDir dir;
    // The parent directory does not exist and is not created, so the open fails.
    TextFileWriter out((dir / "missing" / "t.txt").string());
    EXPECT_FALSE(out.IsOpen());
    out << "x\n";
    EXPECT_FALSE(out.good());
    EXPECT_FALSE(out.Close());
}

TEST(TextLines, ReaderStripsCrFromBothLineEnds)
{
    std::istringstream in("x\r\ny\nz");
    std::vector<std::string> lines;
    std::string line;
    while (ReadLine(in, line)) {
        lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(SplitLines("x\r\ny\nz"), (std::vector<std::string>{"x", "y", "z"}));
    // An empty line in the middle is kept, but the final line end does not start another line.
    EXPECT_EQ(SplitLines("a\r\n\r\nb\r\n"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(SplitLines("").empty());
}

// Every line end a saved table may carry, alone and mixed: "\r\n", "\n" and a lone "\r".
TEST(TextLines, ReaderTakesEveryLineEnd)
{
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a\rb\rc", {"a", "b", "c"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\n\rb", {"a", "", "b"}},  // "\n\r" is two line ends, not one
        {"\r", {""}},
        {"", {}},
        {"a\tb\xB0", {"a\tb\xB0"}},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        std::vector<std::string> lines;
        std::string line;
        while (ReadLine(in, line)) {
            lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines) << testing::PrintToString(std::string(c.text));
        // The loop has to stop because the input is used up, not because of some other stream
        // failure.
        EXPECT_TRUE(in.eof());
    }
}

TEST(TextLines, PrintableWordShowsEveryByteAndStaysShort)
{
    EXPECT_EQ(PrintableWord("BEGIN_LINE"), "BEGIN_LINE");
    // The length of 6 keeps the zero byte in the string. Each unprintable byte becomes a
    // backslash, x and two capital hex digits.
    EXPECT_EQ(PrintableWord(std::string("A\0B\t\xFF\x7F", 6)), "A\\x00B\\x09\\xFF\\x7F");
    // A word of 1000 characters is cut to its first 40 plus "...".
    EXPECT_EQ(PrintableWord(std::string(1000, 'w')), std::string(40, 'w') + "...");
    EXPECT_EQ(PrintableWord(""), "");
}

}  // namespace
}  // namespace qm
