// The layer file: exact text, round trips, damaged and old files, and writing into folders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/UiPrompts.h"
#include "review/tracing/LayerData.h"
#include "tests/platform/TempDir.h"
#include "tests/sim/LogCapture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Checks the text form of CLayerData in both directions: the exact characters written, the values
// that come back, the place where damaged text stops the reader, and how Write and Read treat
// folders and files on disk. Most tests build a layer, turn it into text with Text and read it
// back with FromText through string streams, so they need no disk. Tests of Write and Read work on
// paths inside their own TempDir. Where user messages matter, recorded prompts are installed
// before the call and inspected after it.
CLayerData TwoPointLayer()
{
    CLayerData layer;
    layer.AppendPoint({10.5, 20.25}, -1);
    layer.AppendPoint({100, 200.125}, -1);
    layer.SetClosed(true);
    return layer;
}

// The default name is the one the exact-text tests expect after BEGIN_FILE.
std::string Text(const CLayerData& layer, const std::string& name = "Test.00012300.jpg")
{
    std::ostringstream out;
    layer.WriteTo(out, name);
    return out.str();
}

// The layer is taken by value and can be filled beforehand, which lets a test show what reading
// leaves alone. The stop reported by ReadFrom is dropped here; tests that need it call ReadFrom
// themselves.
CLayerData FromText(const std::string& text, CLayerData layer = CLayerData())
{
    std::istringstream in(text);
    layer.ReadFrom(in);
    return layer;
}

TEST(LayerFileText, TwoClosedPointsWithDefaultStyle)
{
    test::TempDir dir;
    RecordingPrompts prompts;
    // prompts is declared before scope, so it is destroyed after it and outlives the time it is
    // installed.
    ScopedPrompts scope(prompts);
    const std::string path = (dir / "a.lay").string();
    ASSERT_EQ(TwoPointLayer().Write(path, "Test.00012300.jpg"), 1);
    // The last number of the BEGIN_LAYER line is the closed flag, 1 here. Each point line holds
    // the label first, then x and y. An untouched layer still writes its seven shape values, as
    // zeros.
    EXPECT_EQ(test::ReadBytes(path),
              "BEGIN_FILE\tTest.00012300.jpg\n"
              "BEGIN_LAYER\t1\t(255,0,0)\t2\t6\t1\n"
              "-1\t10.5\t20.25\n"
              "-1\t100\t200.125\n"
              "\tBEGIN_SHAPES2\t0 0 0 0 0 0 0\n");
    EXPECT_TRUE(prompts.Requests().empty());
}

TEST(LayerFileText, LinesCirclesAndShapeValuesInTheDefaultNotation)
{
    CLayerData layer = TwoPointLayer();
    layer.Lines().push_back({1.5, 2, 3, -4});
    layer.Circles().push_back({12.5, 30, 7.25});
    // Default stream notation keeps six significant digits: 1234567 becomes 1.23457e+06, and
    // 0.00001 becomes 1e-05 because its exponent is below -4.
    layer.Shapes() = {1, 2, 3, 4, 1234567, 0.00001, 5};
    EXPECT_EQ(Text(layer),
              "BEGIN_FILE\tTest.00012300.jpg\n"
              "BEGIN_LAYER\t1\t(255,0,0)\t2\t6\t1\n"
              "-1\t10.5\t20.25\n"
              "-1\t100\t200.125\n"
              "\tBEGIN_LINE\t0\t1.5\t2\t3\t-4\n"
              "\tBEGIN_CIRCLE\t0\t12.5\t30\t7.25\n"
              "\tBEGIN_SHAPES2\t1 2 3 4 1.23457e+06 1e-05 5\n");

    // The other side of that limit: an exponent of exactly -4 still prints as 0.0001.
    layer.Shapes() = {0.0001, 0, 0, 0, 0, 0, 0};
    layer.SetColour(RGB(1, 2, 3));
    layer.SetClosed(false);
    const std::string text = Text(layer);
    EXPECT_NE(text.find("\tBEGIN_SHAPES2\t0.0001 0 0"), std::string::npos) << text;
    EXPECT_NE(text.find("BEGIN_LAYER\t1\t(1,2,3)\t2\t6\t0\n"), std::string::npos) << text;
}

TEST(LayerFileRoundTrip, KeepsEverythingButTheStyle)
{
    CLayerData written;
    // Six digits are counted from the first non-zero one, not from the decimal point: 123.456789
    // is written as 123.457 and -0.000123456789 as -0.000123457.
    written.AppendPoint({123.456789, -0.000123456789}, 7);
    written.AppendPoint({98765.4321, 5}, -1);
    // The largest 32-bit label has ten digits, so it survives only if labels are written as whole
    // numbers and not in the six-digit form of the coordinates.
    written.AppendPoint({3, 4}, 2147483647);
    written.SetColour(RGB(10, 200, 30));
    written.SetClosed(true);
    written.SetLineWidth(2);
    written.SetPointSize(6);
    written.Lines() = {{1, 2, 3, 4}, {-1.5, 2.25, 1e-7, 3e8}};
    written.Circles() = {{12.5, 30, 7.25}, {0, 0, 0}};
    written.Shapes() = {1.5, 2.5, 3.5, 45.25, 1234567, 0.00001, 72.125};

    CLayerData read;
    // These differ from the 2 and 6 that the file will carry, so finding 5 and 9 afterwards proves
    // that the file's style numbers were not taken over.
    read.SetLineWidth(5);
    read.SetPointSize(9);
    read = FromText(Text(written), read);

    ASSERT_EQ(read.Points().size(), 3u);
    EXPECT_FLOAT_EQ(read.Points()[0].x, 123.457F);
    EXPECT_FLOAT_EQ(read.Points()[0].y, -0.000123457F);
    EXPECT_FLOAT_EQ(read.Points()[1].x, 98765.4F);
    EXPECT_EQ(read.Points()[2], math::Vector2(3, 4));
    EXPECT_EQ(read.Labels(), (std::vector<int32_t>{7, -1, 2147483647}));
    EXPECT_EQ(read.Colour(), RGB(10, 200, 30));
    EXPECT_TRUE(read.Closed());
    EXPECT_EQ(read.LineWidth(), 5);
    EXPECT_EQ(read.PointSize(), 9);
    ASSERT_EQ(read.Lines().size(), 2u);
    EXPECT_EQ(read.Lines()[0], (LayerLine{1, 2, 3, 4}));
    EXPECT_DOUBLE_EQ(read.Lines()[1].dx, 1e-7);
    EXPECT_DOUBLE_EQ(read.Lines()[1].dy, 3e8);
    EXPECT_EQ(read.Circles(), written.Circles());
    EXPECT_DOUBLE_EQ(read.Shapes()[4], 1234570);  // six significant digits
    EXPECT_DOUBLE_EQ(read.Shapes()[5], 0.00001);
    EXPECT_DOUBLE_EQ(read.Shapes()[6], 72.125);
    EXPECT_EQ(read.HighlightedPoint(), -1);
}

TEST(LayerFileRoundTrip, ThroughTheFileWithAnEmptyName)
{
    test::TempDir dir;
    const std::string path = (dir / "a.lay").string();
    const CLayerData written = TwoPointLayer();
    ASSERT_EQ(written.Write(path, ""), 1);
    CLayerData read;
    // The result tells whether the file could be opened, not whether it held a layer: further
    // down, a file without BEGIN_FILE and an empty one also give true. The content therefore needs
    // its own checks.
    ASSERT_TRUE(read.Read(path));
    EXPECT_EQ(read.Points(), written.Points());
    EXPECT_TRUE(read.Closed());
}

TEST(LayerFileRead, OldShapesLineKeepsTheSurfaceTension)
{
    CLayerData layer;
    // BEGIN_SHAPES carries six values, BEGIN_SHAPES2 seven. Starting from nines and 42.5 shows
    // which slots the old line fills: 0 to 5 are replaced, slot 6 stays as it was.
    layer.Shapes() = {9, 9, 9, 9, 9, 9, 42.5};
    layer = FromText(
        "BEGIN_FILE\tx.jpg\nBEGIN_LAYER\t1\t(0,0,255)\t2\t6\t0\n"
        "\tBEGIN_SHAPES\t1 2 3 4 5 6\n",
        layer);
    EXPECT_EQ(layer.Shapes(), (ShapeValues{1, 2, 3, 4, 5, 6, 42.5}));
    EXPECT_EQ(layer.Colour(), RGB(0, 0, 255));
}

TEST(LayerFileRead, RepeatedLayerBlocksMerge)
{
    const CLayerData layer = FromText(
        "BEGIN_FILE\tx.jpg\n"
        "BEGIN_LAYER\t1\t(255,0,0)\t2\t6\t1\n-1\t1\t2\n\tBEGIN_LINE\t0\t1\t1\t1\t1\n"
        "BEGIN_LAYER\t1\t(0,255,0)\t2\t6\t0\n5\t3\t4\n\tBEGIN_CIRCLE\t0\t1\t2\t3\n"
        "\tBEGIN_SHAPES2\t1 2 3 4 5 6 7\n");
    // Points, labels, lines and circles add up over the blocks, while colour and closed flag come
    // from the last header: green and open here.
    EXPECT_EQ(layer.Points(), (std::vector<math::Vector2>{{1, 2}, {3, 4}}));
    EXPECT_EQ(layer.Labels(), (std::vector<int32_t>{-1, 5}));
    EXPECT_EQ(layer.Colour(), RGB(0, 255, 0));
    EXPECT_FALSE(layer.Closed());
    EXPECT_EQ(layer.Lines().size(), 1u);
    EXPECT_EQ(layer.Circles().size(), 1u);
    EXPECT_EQ(layer.Shapes()[6], 7);
}

// Whatever stops the reading, what came before it stays.
struct StopCase {
    // Also becomes the test's name suffix through the generator below, so it must be unique and
    // hold only letters, digits or underscores.
    const char* name;
    std::string body;  // after the layer header, from line 3
    std::size_t points;
    std::size_t lines;
    int stopLine;  // 0: read to its end
    // The word that stopped the reading; empty when the text ran out, as in TruncatedLine, or was
    // read to its end. A std::string, like body, because some cases contain NUL characters.
    std::string stopWord;
};

using namespace std::string_literals;

class LayerFileStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(LayerFileStops, KeepsWhatWasRead)
{
    const StopCase& c = GetParam();
    CLayerData layer;
    std::istringstream in(std::string("BEGIN_FILE\tx.jpg\nBEGIN_LAYER\t1\t(255,0,0)\t2\t6\t0\n") +
                          c.body);
    const LayerReadStop stop = layer.ReadFrom(in);
    EXPECT_EQ(stop.line, c.stopLine);
    EXPECT_EQ(stop.word, c.stopWord);
    EXPECT_EQ(layer.Points().size(), c.points);
    EXPECT_EQ(layer.Lines().size(), c.lines);
    // A label is read before its coordinates, so a point refused at x or y must not leave its
    // label behind.
    EXPECT_EQ(layer.Labels().size(), layer.Points().size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayerFileStops,
    ::testing::Values(
        StopCase{"UnknownKeywordAfterPoints", "-1\t1\t2\n-1\t3\t4\nBEGIN_OTHER\t1\n-1\t5\t6\n", 2,
                 0, 5, "BEGIN_OTHER"},
        StopCase{"UnreadableCoordinate", "-1\t1\t2\n-1\tx\t4\n-1\t5\t6\n", 1, 0, 4, "x"},
        StopCase{"NonFinitePoint", "-1\t1\t2\n-1\tnan\t4\n-1\t5\t6\n", 1, 0, 4, "nan"},
        StopCase{"PointBeyondSinglePrecision", "-1\t1\t2\n-1\t1e39\t4\n", 1, 0, 4, "1e39"},
        StopCase{"TruncatedLine", "-1\t1\t2\n\tBEGIN_LINE\t0\t1\t2\t3\n", 1, 0, 4, ""},
        StopCase{"LineAfterCircle", "\tBEGIN_CIRCLE\t0\t1\t2\t3\n\tBEGIN_LINE\t0\t1\t2\t3\t4\n", 0,
                 0, 4, "BEGIN_LINE"},
        // A label is a whole number of 32 bits; any other word is no point and no 0 or 1.
        StopCase{"LabelThatIsNoNumber", "-1\t1\t2\nx\t1\t2\n\tBEGIN_LINE\t0\t1\t2\t3\t4\n", 1, 0,
                 4, "x"},
        StopCase{"LabelNan", "-1\t1\t2\nnan\t1\t2\n", 1, 0, 4, "nan"},
        StopCase{"LabelInf", "-1\t1\t2\ninf\t1\t2\n", 1, 0, 4, "inf"},
        StopCase{"LabelBeyond32Bits", "-1\t1\t2\n2147483648\t1\t2\n", 1, 0, 4, "2147483648"},
        StopCase{"LabelHexadecimal", "-1\t1\t2\n0x10\t1\t2\n", 1, 0, 4, "0x10"},
        StopCase{"LabelWithExponent", "-1\t1\t2\n1e309\t1\t2\n", 1, 0, 4, "1e309"},
        StopCase{"LargestLabels", "2147483647\t1\t2\n-2147483648\t1\t2\n", 2, 0, 0, ""},
        // A byte that is no text before a keyword is no point either: the line is refused.
        StopCase{"NulBeforeBeginLine", "-1\t1\t2\n\0\tBEGIN_LINE\t0\t1\t2\t3\t4\n"s, 1, 0, 4,
                 "\0"s},
        StopCase{"NulGluedToBeginLine", "-1\t1\t2\n\0BEGIN_LINE\t0\t1\t2\t3\t4\n"s, 1, 0, 4,
                 "\0BEGIN_LINE"s},
        StopCase{"CoordinateWithAComma", "-1\t1,5\t2\n", 0, 0, 3, "1,5"},
        StopCase{"MacLineEndsCountLines", "-1\t1\t2\r-1\t3\t4\r-1\tq\t6\r", 2, 0, 5, "q"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST(LayerFileRead, NonFiniteShapeValuesAndLinesReadBackWithWhatFollows)
{
    CLayerData written = TwoPointLayer();
    // The second line, the circle and the shapes show that reading goes on past nan and inf.
    // Unlike a point, a line may hold such values.
    written.Lines() = {{1, std::nan(""), -INFINITY, 4}, {5, 6, 7, 8}};
    written.Circles() = {{1, 2, 3}};
    written.Shapes() = {1, 2, 3, std::nan(""), 5, 6, -std::nan("")};
    const CLayerData read = FromText(Text(written));
    ASSERT_EQ(read.Lines().size(), 2u);
    EXPECT_TRUE(std::isnan(read.Lines()[0].y));
    EXPECT_EQ(read.Lines()[0].dx, -INFINITY);
    EXPECT_EQ(read.Lines()[1], (LayerLine{5, 6, 7, 8}));
    EXPECT_EQ(read.Circles(), written.Circles());
    EXPECT_TRUE(std::isnan(read.Shapes()[3]));
    EXPECT_EQ(read.Shapes()[4], 5);
    EXPECT_TRUE(std::isnan(read.Shapes()[6]));
}

TEST(LayerFileRead, NonFiniteSpellings)
{
    // Letter case, a leading sign and a bracketed suffix after nan must all be accepted, because
    // runtime libraries print these values differently.
    const CLayerData layer = FromText(
        "BEGIN_FILE\tx.jpg\nBEGIN_LAYER\t1\t(255,0,0)\t2\t6\t0\n"
        "\tBEGIN_SHAPES2\t-nan(ind) NaN INF -Infinity +inf nan() -1.5e-3\n");
    const ShapeValues& s = layer.Shapes();
    EXPECT_TRUE(std::isnan(s[0]));
    EXPECT_TRUE(std::isnan(s[1]));
    EXPECT_EQ(s[2], INFINITY);
    EXPECT_EQ(s[3], -INFINITY);
    EXPECT_EQ(s[4], INFINITY);
    EXPECT_TRUE(std::isnan(s[5]));
    EXPECT_DOUBLE_EQ(s[6], -1.5e-3);
    // Not one of the forms: the shape line is not taken.
    const CLayerData bad = FromText(
        "BEGIN_FILE\tx.jpg\nBEGIN_LAYER\t1\t(255,0,0)\t2\t6\t0\n\tBEGIN_SHAPES2\t1 2 3 na 5 6 7\n");
    // The line is taken whole or not at all: even the 1 2 3 before the bad word are not stored.
    EXPECT_EQ(bad.Shapes(), ShapeValues{});
}

TEST(LayerFileRead, WindowsLineEndsReadTheSame)
{
    std::string text = Text(TwoPointLayer());
    std::string crlf;
    for (const char c : text) {
        // A reader that left \r attached to the last word of a line would see 20.25\r as the y
        // value.
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    const CLayerData read = FromText(crlf);
    EXPECT_EQ(read.Points(), TwoPointLayer().Points());
    EXPECT_TRUE(read.Closed());
}

TEST(LayerFileRead, MissingFileEmptiesThePointsAndKeepsStyleAndShapes)
{
    test::TempDir dir;
    CLayerData layer = TwoPointLayer();
    layer.SetColour(RGB(1, 2, 3));
    layer.SetLineWidth(4);
    layer.Lines().push_back({1, 2, 3, 4});
    layer.Shapes()[6] = 9.5;
    // Without a highlight set first, the -1 expected below would prove nothing.
    ASSERT_TRUE(layer.HighlightPointAt(1, 1, 10, 20));
    // The failed read still clears points, labels, lines, closed flag and highlight, so a caller
    // that ignores the result does not go on showing the previous layer's outline.
    EXPECT_FALSE(layer.Read((dir / "none.lay").string()));
    EXPECT_TRUE(layer.Points().empty());
    EXPECT_TRUE(layer.Labels().empty());
    EXPECT_TRUE(layer.Lines().empty());
    EXPECT_FALSE(layer.Closed());
    EXPECT_EQ(layer.HighlightedPoint(), -1);
    EXPECT_EQ(layer.Colour(), RGB(1, 2, 3));
    EXPECT_EQ(layer.LineWidth(), 4);
    EXPECT_EQ(layer.Shapes()[6], 9.5);
}

TEST(LayerFileRead, FileWithoutBeginFileIsAnEmptyLayer)
{
    test::TempDir dir;
    // The block itself is well formed; only the absent BEGIN_FILE line keeps its point from being
    // read.
    test::WriteBytes(dir / "a.lay", "BEGIN_LAYER\t1\t(255,0,0)\t2\t6\t0\n-1\t1\t2\n");
    CLayerData layer;
    EXPECT_TRUE(layer.Read((dir / "a.lay").string()));
    EXPECT_TRUE(layer.Points().empty());
}

// The writer writes a layer file whole: one without a word (empty or blank) lost all of it.
TEST(LayerFileRead, EmptyFileIsNamed)
{
    test::TempDir dir;
    RecordingPrompts prompts;
    ScopedPrompts scope(prompts);
    for (const char* text : {"", " \r\n\t\r\n"}) {
        // The text's length names the file, giving 0.lay and 6.lay.
        const std::string path = (dir / (std::to_string(std::strlen(text)) + ".lay")).string();
        test::WriteBytes(path, text);
        // Created anew in each round, so it holds one file's message only; prompts lives across
        // both rounds and ends with two requests.
        test::LogCapture log;
        CLayerData layer;
        EXPECT_TRUE(layer.Read(path));
        EXPECT_TRUE(layer.Points().empty());
        EXPECT_EQ(log.Text(), path + ": the file is empty\n");
    }
    EXPECT_EQ(prompts.Requests().size(), 2u);
}

TEST(LayerFileWrite, MakesAMissingTracingFolder)
{
    test::TempDir dir;
    RecordingPrompts prompts;
    ScopedPrompts scope(prompts);
    // Neither Test nor Tracing exists yet, so Write has to make two levels.
    const fs::path path = dir / "Test" / "Tracing" / "Test.00012300.lay";
    ASSERT_EQ(TwoPointLayer().Write(path.string(), "Test.00012300.jpg"), 1);
    EXPECT_TRUE(fs::is_directory(dir / "Test" / "Tracing"));
    EXPECT_EQ(FromText(test::ReadBytes(path)).Points().size(), 2u);
    EXPECT_TRUE(prompts.Requests().empty());
}

TEST(LayerFileWrite, TracingAsAPlainFileIsReportedAndLeavesNothing)
{
    test::TempDir dir;
    RecordingPrompts prompts;
    ScopedPrompts scope(prompts);
    // A plain file holding the folder's name makes the write fail without any change of access
    // rights.
    test::WriteBytes(dir / "Tracing", "not a folder");
    const std::string path = (dir / "Tracing" / "a.lay").string();
    EXPECT_EQ(TwoPointLayer().Write(path, "a.jpg"), 0);
    const std::vector<PromptRequest> requests = prompts.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].text, "Cannot open output file: " + path);
    EXPECT_EQ(requests[0].buttons, PromptButtons::Ok);
    std::vector<std::string> names;
    // Listing the whole folder also catches a stray partial or temporary file, not just a missing
    // a.lay.
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"Tracing"});
    EXPECT_EQ(test::ReadBytes(dir / "Tracing"), "not a folder");
}

TEST(LayerFileWrite, ReplacesAnOldFile)
{
    test::TempDir dir;
    const std::string path = (dir / "a.lay").string();
    // Far longer than the new text, so a writer that did not cut the old content off would leave a
    // tail of x behind.
    test::WriteBytes(path, std::string(5000, 'x'));
    ASSERT_EQ(TwoPointLayer().Write(path, "a.jpg"), 1);
    EXPECT_EQ(test::ReadBytes(path), Text(TwoPointLayer(), "a.jpg"));
}

}  // namespace
}  // namespace qm
