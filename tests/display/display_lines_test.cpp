// DISPLAYS lines, the aspect rule and the sizing corrections.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "display/Display.h"
#include "display/DisplayGeometry.h"
#include "display/ImageWindow.h"
#include "display/VideoWindow.h"
#include "tests/platform/ProfileFixture.h"

namespace qm {
namespace {

// The block framing reads the id and the type word; the display reads the rest.
template <typename D>
std::string RoundTrip(D& display, const std::string& line, std::string* token = nullptr)
{
    // Cuts the line after its second tab, so Read starts at the field behind the type word;
    // std::stoi takes the leading id and stops at the first tab. What Read took from the stream
    // but did not use comes back in next.
    std::istringstream in(line.substr(line.find('\t', line.find('\t') + 1) + 1));
    std::string next;
    display.Read(in, std::stoi(line), next);
    if (token != nullptr) {
        *token = next;
    }
    std::ostringstream out;
    display.Write(out);
    return out.str();
}

class DisplayLines : public test::ProfileFixture {};

TEST_F(DisplayLines, Defaults)
{
    const VideoWindow video;
    EXPECT_EQ(video.displayType, 2);
    EXPECT_EQ(video.title, "Live_Video");
    EXPECT_EQ(video.width, 640);
    EXPECT_EQ(video.height, 480);
    EXPECT_EQ(video.x, 200);
    EXPECT_EQ(video.y, 200);
    EXPECT_EQ(video.cameraId, 999888777u);
    EXPECT_FALSE(video.fixedAspectRatio);
    EXPECT_FALSE(video.mouseOverlays);

    const ImageWindow image;
    EXPECT_EQ(image.displayType, 1);
    EXPECT_EQ(image.title, "Last_Captured");
    EXPECT_EQ(image.x, 100);
    EXPECT_EQ(image.y, 100);
    EXPECT_TRUE(image.fixedAspectRatio);

    const Console console;
    EXPECT_EQ(console.displayType, 0);
    EXPECT_EQ(console.width + console.height + console.x + console.y, 0);
}

// The fields after the type word are camera id, title, width, height, x and y, followed by
// optional flag words. WithSelectionRect turns on the selection but not marker 1.
TEST_F(DisplayLines, VideoLineRoundTripsByteForByte)
{
    const std::string line =
        "2\tVideo\t1\tLive\t800\t600\t10\t20\tFixedAspectRatio\tWithSelectionRect\n";
    VideoWindow video;
    std::string token = "stale";
    EXPECT_EQ(RoundTrip(video, line, &token), line);
    EXPECT_EQ(token, "");
    EXPECT_EQ(video.id, 2);
    EXPECT_TRUE(video.fixedAspectRatio);
    EXPECT_TRUE(video.mouseOverlays);
    const OverlaySettings o = video.GetOverlays();
    EXPECT_TRUE(o.selectionShown);
    EXPECT_FALSE(o.marker1Shown);

    const std::string all =
        "0\tVideo\t3\tCam\t640\t480\t0\t0\tCloseAfterSetup\tChangeAfterSetup\tFixedAspectRatio\n";
    VideoWindow flags;
    EXPECT_EQ(RoundTrip(flags, all), all);
    EXPECT_TRUE(flags.closeAfterSetup);
    EXPECT_TRUE(flags.changeAfterSetup);
}

// WithMouseOverlays already turns on both markers and the selection, so the writer drops
// WithSelectionRect; a line holding both words is not written back as it was read.
TEST_F(DisplayLines, MouseOverlaysWinOverTheSelectionWhenWritten)
{
    VideoWindow video;
    std::string token;
    const std::string written = RoundTrip(
        video, "1\tVideo\t1\tLive\t640\t480\t0\t0\tWithMouseOverlays\tWithSelectionRect\t4\n",
        &token);
    EXPECT_EQ(written, "1\tVideo\t1\tLive\t640\t480\t0\t0\tWithMouseOverlays\n");
    EXPECT_EQ(token, "4");  // the next line's id, left for the block reader
    const OverlaySettings o = video.GetOverlays();
    EXPECT_TRUE(o.marker1Shown);
    EXPECT_TRUE(o.marker2Shown);
    EXPECT_TRUE(o.selectionShown);
}

// The flag words are matched in one fixed order, FixedAspectRatio before WithSelectionRect. A word
// that comes too late is not skipped: it ends the display's line and is handed back as the token,
// just as a following id would be.
TEST_F(DisplayLines, WordsOnlyInTheirOrder)
{
    // FixedAspectRatio after WithSelectionRect is not one of the window's words any more.
    VideoWindow video;
    std::string token;
    RoundTrip(video, "1\tVideo\t1\tLive\t640\t480\t0\t0\tWithSelectionRect\tFixedAspectRatio\n",
              &token);
    EXPECT_FALSE(video.fixedAspectRatio);
    EXPECT_EQ(token, "FixedAspectRatio");
}

// The word before the title selects the kind: LastSave is 0 and LastCapture is 1. Another word,
// such as LastSaved, reads as -1 and is written as InvalidType, so the line loses that word on the
// first write.
TEST_F(DisplayLines, ImageWindowKindsAndAspectWord)
{
    ImageWindow image;
    const std::string line = "3\tImage\t3\tLastCapture\tSnap\t800\t600\t0\t0\n";
    EXPECT_EQ(RoundTrip(image, line), line);
    EXPECT_EQ(image.kind, 1);
    EXPECT_EQ(image.cameraId, 3u);
    EXPECT_EQ(image.title, "Snap");
    // Without the word the flag is off, so the line is written back as it was read.
    EXPECT_FALSE(image.fixedAspectRatio);

    ImageWindow saved;
    const std::string fixed = "4\tImage\t1\tLastSave\tSaved\t640\t480\t5\t6\tFixedAspectRatio\n";
    EXPECT_EQ(RoundTrip(saved, fixed), fixed);
    EXPECT_EQ(saved.kind, 0);

    ImageWindow other;
    EXPECT_EQ(RoundTrip(other, "5\tImage\t1\tLastSaved\tX\t1\t2\t3\t4\n"),
              "5\tImage\t1\tInvalidType\tX\t1\t2\t3\t4\n");
    EXPECT_EQ(other.kind, -1);
}

TEST_F(DisplayLines, ConsoleLineAndTitle)
{
    Console console;
    const std::string line = "7\tConsole\t0\t0\t30\t40\n";
    EXPECT_EQ(RoundTrip(console, line), line);
    EXPECT_EQ(console.x, 30);
    EXPECT_EQ(console.y, 40);
    // ESC and BEL are taken out of the title before it is wrapped in the terminal's set-title
    // sequence. A BEL left inside would end the sequence early, and the rest would be printed as
    // text.
    EXPECT_EQ(Console::TitleSequence("Con\033]0;x\asole"), "\033]2;Con]0;xsole\a");
    EXPECT_EQ(console.Open(), 1);
}

TEST(DisplayGeometry, AspectRule)
{
    int32_t w = 640;
    int32_t h = 480;
    // The overlapped frame takes 8 pixels across and 34 down. (480 - 34) x 4/3 = 594.67, cut to
    // 594, plus 8 gives 602; this fits into 640, so the height stays and the width shrinks.
    ApplyAspectRule(w, h, 4.0 / 3.0, kOverlappedFrame);
    EXPECT_EQ(w, 602);
    EXPECT_EQ(h, 480);

    // Too narrow for the ratio: the height follows the width.
    w = 400;
    h = 480;
    ApplyAspectRule(w, h, 4.0 / 3.0, kOverlappedFrame);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 328);  // (400 - 8) x 3/4 + 34

    w = 640;
    h = 480;
    ApplyAspectRule(w, h, 4.0 / 3.0, kChildFrame);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);

    // A ratio of zero, below zero or NaN leaves both sizes as they were. NaN compares false with
    // any number, so a check for ratio <= 0 alone would let it through.
    for (double bad : {0.0, -1.0, std::nan("")}) {
        w = 640;
        h = 480;
        ApplyAspectRule(w, h, bad, kOverlappedFrame);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 480);
    }
    EXPECT_EQ(ImageWindowWidth(1280, 960, 480), 602);
}

struct FrameCase {
    const char* name;
    FrameMargins margins;
    ClientPlace client;
};

// The picture area of a window whose frame is to cover (300, 411) - (931, 1065): under openbox
// (1 each side, a 20-pixel title bar, a 5-pixel bottom edge), Qt's offscreen frame and none.
TEST(DisplayGeometry, ThePictureAreaLeavesTheFrameOnTheRectangle)
{
    const OuterRect outer{300, 411, 931, 1065};
    // Right and bottom are exclusive, so the outer size is 631 x 654. The openbox margins leave
    // 631 - 2 = 629 by 654 - 25 = 629, starting at (301, 431).
    for (const FrameCase& c : {FrameCase{"openbox", {1, 20, 1, 5}, {301, 431, 629, 629}},
                               FrameCase{"offscreen", {2, 2, 2, 2}, {302, 413, 627, 650}},
                               FrameCase{"child", {0, 0, 0, 0}, {300, 411, 631, 654}}}) {
        EXPECT_EQ(ClientForFrame(outer, c.margins), c.client) << c.name;
        EXPECT_EQ(c.margins.Allowance().across, c.margins.left + c.margins.right) << c.name;
    }
    // A frame larger than the rectangle still leaves a picture of one pixel.
    EXPECT_EQ(ClientForFrame({0, 0, 10, 10}, {6, 30, 6, 6}), (ClientPlace{6, 30, 1, 1}));

    // The aspect rule with the openbox frame: a square camera in the 654 x 654 place.
    int32_t w = 654;
    int32_t h = 654;
    // 654 - 25 leaves 629 picture rows; a square picture is then 629 wide, and the 2 pixels of
    // side margin make 631.
    ApplyAspectRule(w, h, 1.0, FrameMargins{1, 20, 1, 5}.Allowance());
    EXPECT_EQ(w, 631);
    EXPECT_EQ(h, 654);
    EXPECT_EQ(WidthForAspect(4.0 / 3.0, 480, kOverlappedFrame), 602);
    EXPECT_EQ(WidthForAspect(0.0, 480, kOverlappedFrame), 0);
}

struct SizingCase {
    SizingEdge edge;
    OuterRect in;
    OuterRect out;
};

class Sizing : public ::testing::TestWithParam<SizingCase> {};

// A side edge leads with the width and moves the bottom; the top or bottom edge leads with the
// height and moves the right. At a corner, a client wider than 4/3 keeps its width, a narrower one
// its height, and the edge that moves belongs to the corner. For 808 x 514 the client is 800 x
// 480, so the height becomes 800 x 3/4 + 34 = 634; at TopLeft the top moves to 514 - 634 = -120.
TEST_P(Sizing, CorrectsToTheRatio)
{
    const SizingCase& c = GetParam();
    OuterRect r = c.in;
    CorrectSizing(r, c.edge, 4.0 / 3.0);
    EXPECT_EQ(r.left, c.out.left);
    EXPECT_EQ(r.top, c.out.top);
    EXPECT_EQ(r.right, c.out.right);
    EXPECT_EQ(r.bottom, c.out.bottom);
}

// Client 640 x 480 is outer 648 x 514. Wide cases: e / f above 4/3.
INSTANTIATE_TEST_SUITE_P(
    Table, Sizing,
    ::testing::Values(SizingCase{SizingEdge::Right, {0, 0, 648, 600}, {0, 0, 648, 514}},
                      SizingCase{SizingEdge::Left, {10, 0, 658, 100}, {10, 0, 658, 514}},
                      SizingCase{SizingEdge::Bottom, {0, 0, 100, 514}, {0, 0, 648, 514}},
                      SizingCase{SizingEdge::Top, {5, 20, 100, 534}, {5, 20, 653, 534}},
                      SizingCase{SizingEdge::BottomRight, {0, 0, 808, 514}, {0, 0, 808, 634}},
                      SizingCase{SizingEdge::BottomRight, {0, 0, 648, 700}, {0, 0, 896, 700}},
                      SizingCase{SizingEdge::TopLeft, {0, 0, 808, 514}, {0, -120, 808, 514}},
                      SizingCase{SizingEdge::TopLeft, {0, 0, 648, 700}, {-248, 0, 648, 700}},
                      SizingCase{SizingEdge::TopRight, {0, 0, 808, 514}, {0, -120, 808, 514}},
                      SizingCase{SizingEdge::TopRight, {0, 0, 648, 700}, {0, 0, 896, 700}},
                      SizingCase{SizingEdge::BottomLeft, {0, 0, 808, 514}, {0, 0, 808, 634}},
                      SizingCase{SizingEdge::BottomLeft, {0, 0, 648, 700}, {-248, 0, 648, 700}},
                      // No client height: the width leads.
                      SizingCase{SizingEdge::BottomRight, {0, 0, 408, 34}, {0, 0, 408, 334}}));

}  // namespace
}  // namespace qm
