/*
 * Pins down the value conversions around video capture: media GUID names, pixel formats, frame
 * intervals, exposure steps, device name listing and UTF-8 text. Most tests feed literal inputs to
 * free functions and compare exact results, including what comes back for zero, unknown or
 * malformed input. The listing tests differ in that one installs a fixed name list for its own
 * scope, while the other runs with no such list and queries the machine.
 */
#include <linux/videodev2.h>

#include <gtest/gtest.h>

#include "platform/media/MediaTypes.h"
#include "platform/media/VideoCapture.h"
#include "platform/media/VideoInputs.h"

namespace qm {
namespace {

TEST(MediaGuidName, TableHoldsEveryNameOnceAndUnknownIsEmpty)
{
    // Adding or removing a table entry means updating this count.
    EXPECT_EQ(MediaGuidNameCount(), 138);
    for (const wchar_t* name :
         {L"MF_MT_MAJOR_TYPE", L"MF_MT_FRAME_SIZE", L"MF_MT_MPEG4_SAMPLE_DESCRIPTION",
          L"MFMediaType_Video", L"MFMediaType_FileTransfer", L"MFVideoFormat_MJPG",
          L"MFVideoFormat_YUY2", L"MFVideoFormat_RGB24", L"MFVideoFormat_v210",
          L"MFAudioFormat_PCM", L"MFAudioFormat_AAC"}) {
        const MediaGuid guid = MediaGuidForName(name);
        EXPECT_FALSE(guid == MediaGuid{}) << name;
        // Going from name to GUID and back requires both lookups to agree on the same entry.
        EXPECT_EQ(MediaGuidName(guid), name);
    }
    EXPECT_EQ(MediaGuidName(MediaGuid{}), L"");
    // A properly built GUID that has no table entry also gives an empty name, not just the zero
    // GUID.
    EXPECT_EQ(MediaGuidName(SubtypeFromFourcc(MakeFourcc('Z', 'Z', 'Z', 'Z'))), L"");
    EXPECT_EQ(MediaGuidName(kVideoFormatMJPG), L"MFVideoFormat_MJPG");
}

TEST(MediaGuidName, PixelFormatsMapToSubtypes)
{
    struct Case {
        uint32_t pixelFormat;
        const wchar_t* name;
    };
    const Case cases[] = {
        {V4L2_PIX_FMT_MJPEG, L"MFVideoFormat_MJPG"}, {V4L2_PIX_FMT_YUYV, L"MFVideoFormat_YUY2"},
        {V4L2_PIX_FMT_NV12, L"MFVideoFormat_NV12"},  {V4L2_PIX_FMT_UYVY, L"MFVideoFormat_UYVY"},
        {V4L2_PIX_FMT_H264, L"MFVideoFormat_H264"},  {V4L2_PIX_FMT_BGR24, L"MFVideoFormat_RGB24"},
        {V4L2_PIX_FMT_YUV420, L"MFVideoFormat_I420"}, {V4L2_PIX_FMT_GREY, L""},
        {V4L2_PIX_FMT_SRGGB8, L""},                   {0, L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MediaGuidName(SubtypeForPixelFormat(c.pixelFormat)), c.name)
            << PixelFormatText(c.pixelFormat);
    }
}

TEST(V4l2Conversions, IntervalBecomesReducedRate)
{
    struct Case {
        uint32_t n, d, num, den;
    };
    // The rate is the interval turned upside down and reduced: 2/10 s becomes 10/2, then 5/1. A
    // zero in either place gives 0/1, which avoids dividing by zero.
    const Case cases[] = {{1, 5, 5, 1},     {1, 30, 30, 1},    {333333, 10000000, 10000000, 333333},
                          {2, 10, 5, 1},    {1001, 30000, 30000, 1001}, {0, 30, 0, 1},
                          {1, 0, 0, 1}};
    for (const Case& c : cases) {
        // Starting from 99 proves that both outputs are written even for the zero cases.
        uint32_t num = 99;
        uint32_t den = 99;
        IntervalToRate(c.n, c.d, num, den);
        EXPECT_EQ(num, c.num) << c.n << "/" << c.d;
        EXPECT_EQ(den, c.den) << c.n << "/" << c.d;
    }
}

TEST(V4l2Conversions, ExposureStepsAreLog2SecondsIn100UsUnits)
{
    // Step s stands for 2^s seconds, or 2^s * 10000 units, rounded to the nearest: step -6 is
    // 10000 / 64 = 156.25, so 156.
    EXPECT_EQ(ExposureStepToAbsolute(0), 10000);
    EXPECT_EQ(ExposureStepToAbsolute(-6), 156);   // 156.25
    EXPECT_EQ(ExposureStepToAbsolute(-7), 78);    // 78.125
    EXPECT_EQ(ExposureStepToAbsolute(-13), 1);    // 1.22
    EXPECT_EQ(ExposureStepToAbsolute(-14), 1);    // 0.61 rounds up
    EXPECT_EQ(ExposureStepToAbsolute(3), 80000);
    EXPECT_GT(ExposureStepToAbsolute(1000), 0);   // clamped, no overflow
    EXPECT_EQ(ExposureStepToAbsolute(-1000), 0);
    EXPECT_EQ(ExposureAbsoluteToStep(156), -6);
    // Zero and negative times have no logarithm, so they fall back to step -13.
    EXPECT_EQ(ExposureAbsoluteToStep(0), -13);
    EXPECT_EQ(ExposureAbsoluteToStep(-5), -13);

    int32_t lo = 0;
    int32_t hi = 0;
    // The result holds the steps whose rounded value lies inside the range: -11 gives 5 and -3
    // gives 1250, both within 3..2047.
    ASSERT_TRUE(ExposureAbsoluteRangeToSteps(3, 2047, lo, hi));
    EXPECT_EQ(lo, -11);  // 2^-12 x 10^4 = 2.44 rounds to 2 < 3
    EXPECT_EQ(hi, -3);   // 2^-2 x 10^4 = 2500 > 2047
    ASSERT_TRUE(ExposureAbsoluteRangeToSteps(1, 10000, lo, hi));
    // Step -14 still rounds to 1, while -15 would round to 0 and fall below the minimum.
    EXPECT_EQ(lo, -14);
    EXPECT_EQ(hi, 0);
    // Neighbouring steps -6 and -5 give 156 and about 312, so none falls within 200..250.
    EXPECT_FALSE(ExposureAbsoluteRangeToSteps(200, 250, lo, hi));
}

TEST(V4l2Conversions, PixelFormatText)
{
    EXPECT_EQ(PixelFormatText(V4L2_PIX_FMT_MJPEG), "MJPG");
    EXPECT_EQ(PixelFormatText(V4L2_PIX_FMT_YUYV), "YUYV");
    // Each of the four bytes is a control character and is shown as a question mark.
    EXPECT_EQ(PixelFormatText(0x01020304), "????");
}

TEST(VideoInputs, InstalledListReplacesTheSystemAndIsAppended)
{
    const std::vector<std::wstring> fixed{L"DFK 33UX264", L"Webcam Q480k"};
    ScopedVideoInputNames scoped(fixed);
    std::vector<std::wstring> names{L"earlier"};
    // The return value is 1 although two names are added, so it is not a count. Names already in
    // the vector stay in front.
    EXPECT_EQ(ListVideoInputDevices(names), 1);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"earlier", L"DFK 33UX264", L"Webcam Q480k"}));
}

TEST(VideoInputs, RealListingAlwaysAnswersOne)
{
    // This machine has no camera; the real listing must still answer and not fail.
    std::vector<std::wstring> names;
    EXPECT_EQ(ListVideoInputDevices(names), 1);
}

TEST(WideText, Utf8ConversionsRoundTripAndReplaceInvalid)
{
    EXPECT_EQ(WideToUtf8(L""), "");
    EXPECT_EQ(WideToUtf8(L"See3CAM_CU30"), "See3CAM_CU30");
    // The literal is split before C because a hex escape would otherwise take that letter in as
    // another digit.
    EXPECT_EQ(WideToUtf8(L"\u00B5m \u00B0C \U0001F4F7"), "\xC2\xB5m \xC2\xB0" "C \xF0\x9F\x93\xB7");
    // A lone surrogate, and below it a value past U+10FFFF, each become U+FFFD, which is EF BF BD
    // in UTF-8.
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
    const std::string ansi = WideToAnsi(L"Cam\u00E9ra");
    EXPECT_EQ(ansi, "Cam\xC3\xA9ra");
    EXPECT_EQ(ansi.size(), 7u);  // no terminator inside the string
    EXPECT_EQ(Utf8ToWide("Cam\xC3\xA9ra \xF0\x9F\x93\xB7"), L"Cam\u00E9ra \U0001F4F7");
    // Decoding resumes right after the bad byte, so b survives; the lead byte cut off at the end
    // gives one replacement of its own.
    EXPECT_EQ(Utf8ToWide("a\xFF" "b\xC3"), L"a\uFFFDb\uFFFD");
    EXPECT_EQ(Utf8ToWide("\xC0\x80"), L"\uFFFD");  // overlong
}

}  // namespace
}  // namespace qm
