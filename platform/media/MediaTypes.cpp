/*
 * Builds identifiers from numbers and translates them to names and back, over constant tables
 * walked by one visitor. Both name lookups and the count go through ForEachName, so an entry added
 * to a table reaches all three. Attributes and major types take their number from their place in
 * the table, subtypes from their FOURCC or format number. SubtypeForPixelFormat first translates a
 * capture node's code and then gives a subtype only if the video table names it.
 */
#include "platform/media/MediaTypes.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <iterator>

namespace qm {
namespace {

// The base shared by every FOURCC-style subtype.
constexpr uint16_t kFourccData2 = 0x0000;
constexpr uint16_t kFourccData3 = 0x0010;
constexpr std::array<uint8_t, 8> kFourccData4{0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The base of this system's own identifiers (attributes and major types).
constexpr uint16_t kOwnData2 = 0x5145;
constexpr uint16_t kOwnData3 = 0x4D54;
constexpr std::array<uint8_t, 8> kOwnData4{0x9A, 0x3E, 0x51, 0xE1, 0x4C, 0x0D, 0x27, 0x60};

// The second word differs from that of the FOURCC base, so an own identifier cannot equal a
// subtype even where the first numbers meet: the first attribute and the PCM subtype both carry 1.
MediaGuid Own(uint32_t number)
{
    return MediaGuid{number, kOwnData2, kOwnData3, kOwnData4};
}

struct NamedGuid {
    MediaGuid guid;
    const wchar_t* name;
};

// The parameter is an array of exactly five characters, so a literal that is not four characters
// long fails to compile.
constexpr uint32_t F(const char (&s)[5])
{
    return MakeFourcc(s[0], s[1], s[2], s[3]);
}

// The position is the identifier: the first name gets 1, the second 2. A name inserted in the
// middle renumbers all that follow it, while one added at the end leaves the others alone.
const wchar_t* const kAttributeNames[] = {
    L"MF_MT_ALL_SAMPLES_INDEPENDENT",
    L"MF_MT_AM_FORMAT_TYPE",
    L"MF_MT_ARBITRARY_FORMAT",
    L"MF_MT_ARBITRARY_HEADER",
    L"MF_MT_AUDIO_AVG_BYTES_PER_SECOND",
    L"MF_MT_AUDIO_BITS_PER_SAMPLE",
    L"MF_MT_AUDIO_BLOCK_ALIGNMENT",
    L"MF_MT_AUDIO_CHANNEL_MASK",
    L"MF_MT_AUDIO_FLOAT_SAMPLES_PER_SECOND",
    L"MF_MT_AUDIO_FOLDDOWN_MATRIX",
    L"MF_MT_AUDIO_NUM_CHANNELS",
    L"MF_MT_AUDIO_PREFER_WAVEFORMATEX",
    L"MF_MT_AUDIO_SAMPLES_PER_BLOCK",
    L"MF_MT_AUDIO_SAMPLES_PER_SECOND",
    L"MF_MT_AUDIO_VALID_BITS_PER_SAMPLE",
    L"MF_MT_AUDIO_WMADRC_AVGREF",
    L"MF_MT_AUDIO_WMADRC_AVGTARGET",
    L"MF_MT_AUDIO_WMADRC_PEAKREF",
    L"MF_MT_AUDIO_WMADRC_PEAKTARGET",
    L"MF_MT_AVG_BIT_ERROR_RATE",
    L"MF_MT_AVG_BITRATE",
    L"MF_MT_COMPRESSED",
    L"MF_MT_CUSTOM_VIDEO_PRIMARIES",
    L"MF_MT_DEFAULT_STRIDE",
    L"MF_MT_DRM_FLAGS",
    L"MF_MT_DV_AAUX_CTRL_PACK_0",
    L"MF_MT_DV_AAUX_CTRL_PACK_1",
    L"MF_MT_DV_AAUX_SRC_PACK_0",
    L"MF_MT_DV_AAUX_SRC_PACK_1",
    L"MF_MT_DV_VAUX_CTRL_PACK",
    L"MF_MT_DV_VAUX_SRC_PACK",
    L"MF_MT_FIXED_SIZE_SAMPLES",
    L"MF_MT_FRAME_RATE",
    L"MF_MT_FRAME_RATE_RANGE_MAX",
    L"MF_MT_FRAME_RATE_RANGE_MIN",
    L"MF_MT_FRAME_SIZE",
    L"MF_MT_GEOMETRIC_APERTURE",
    L"MF_MT_INTERLACE_MODE",
    L"MF_MT_MAJOR_TYPE",
    L"MF_MT_MAX_KEYFRAME_SPACING",
    L"MF_MT_MINIMUM_DISPLAY_APERTURE",
    L"MF_MT_MPEG_SEQUENCE_HEADER",
    L"MF_MT_MPEG_START_TIME_CODE",
    L"MF_MT_MPEG2_FLAGS",
    L"MF_MT_MPEG2_LEVEL",
    L"MF_MT_MPEG2_PROFILE",
    L"MF_MT_ORIGINAL_4CC",
    L"MF_MT_ORIGINAL_WAVE_FORMAT_TAG",
    L"MF_MT_PAD_CONTROL_FLAGS",
    L"MF_MT_PALETTE",
    L"MF_MT_PAN_SCAN_APERTURE",
    L"MF_MT_PAN_SCAN_ENABLED",
    L"MF_MT_PIXEL_ASPECT_RATIO",
    L"MF_MT_SAMPLE_SIZE",
    L"MF_MT_SOURCE_CONTENT_HINT",
    L"MF_MT_SUBTYPE",
    L"MF_MT_TRANSFER_FUNCTION",
    L"MF_MT_USER_DATA",
    L"MF_MT_VIDEO_CHROMA_SITING",
    L"MF_MT_VIDEO_LIGHTING",
    L"MF_MT_VIDEO_NOMINAL_RANGE",
    L"MF_MT_VIDEO_PRIMARIES",
    L"MF_MT_WRAPPED_TYPE",
    L"MF_MT_YUV_MATRIX",
    L"MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION",
    L"MF_MT_AAC_PAYLOAD_TYPE",
    L"MF_MT_IMAGE_LOSS_TOLERANT",
    L"MF_MT_MPEG4_CURRENT_SAMPLE_ENTRY",
    L"MF_MT_MPEG4_SAMPLE_DESCRIPTION",
};

// Numbered by position as well, from kMajorTypeBase: Audio is 0x100, Video 0x101.
const wchar_t* const kMajorTypeNames[] = {
    L"MFMediaType_Audio",  L"MFMediaType_Video", L"MFMediaType_Protected",
    L"MFMediaType_SAMI",   L"MFMediaType_Script", L"MFMediaType_Image",
    L"MFMediaType_HTML",   L"MFMediaType_Binary", L"MFMediaType_FileTransfer",
};

// Holds just the first 32 bits; the full identifier is built by SubtypeFromFourcc as the table is
// walked. The number may be a FOURCC, a small format number or a wave-format tag.
struct NamedFourcc {
    uint32_t fourcc;
    const wchar_t* name;
};

// RGB formats carry their surface-format numbers in place of a FOURCC.
const NamedFourcc kVideoSubtypes[] = {
    {F("AI44"), L"MFVideoFormat_AI44"}, {21, L"MFVideoFormat_ARGB32"},
    {F("AYUV"), L"MFVideoFormat_AYUV"}, {F("dv25"), L"MFVideoFormat_DV25"},
    {F("dv50"), L"MFVideoFormat_DV50"}, {F("dvh1"), L"MFVideoFormat_DVH1"},
    {F("dvsd"), L"MFVideoFormat_DVSD"}, {F("dvsl"), L"MFVideoFormat_DVSL"},
    {F("H264"), L"MFVideoFormat_H264"}, {F("I420"), L"MFVideoFormat_I420"},
    {F("IYUV"), L"MFVideoFormat_IYUV"}, {F("M4S2"), L"MFVideoFormat_M4S2"},
    {F("MJPG"), L"MFVideoFormat_MJPG"}, {F("MP43"), L"MFVideoFormat_MP43"},
    {F("MP4S"), L"MFVideoFormat_MP4S"}, {F("MP4V"), L"MFVideoFormat_MP4V"},
    {F("MPG1"), L"MFVideoFormat_MPG1"}, {F("MSS1"), L"MFVideoFormat_MSS1"},
    {F("MSS2"), L"MFVideoFormat_MSS2"}, {F("NV11"), L"MFVideoFormat_NV11"},
    {F("NV12"), L"MFVideoFormat_NV12"}, {F("P010"), L"MFVideoFormat_P010"},
    {F("P016"), L"MFVideoFormat_P016"}, {F("P210"), L"MFVideoFormat_P210"},
    {F("P216"), L"MFVideoFormat_P216"}, {20, L"MFVideoFormat_RGB24"},
    {22, L"MFVideoFormat_RGB32"},       {24, L"MFVideoFormat_RGB555"},
    {23, L"MFVideoFormat_RGB565"},      {41, L"MFVideoFormat_RGB8"},
    {F("UYVY"), L"MFVideoFormat_UYVY"}, {F("v210"), L"MFVideoFormat_v210"},
    {F("v410"), L"MFVideoFormat_v410"}, {F("WMV1"), L"MFVideoFormat_WMV1"},
    {F("WMV2"), L"MFVideoFormat_WMV2"}, {F("WMV3"), L"MFVideoFormat_WMV3"},
    {F("WVC1"), L"MFVideoFormat_WVC1"}, {F("Y210"), L"MFVideoFormat_Y210"},
    {F("Y216"), L"MFVideoFormat_Y216"}, {F("Y410"), L"MFVideoFormat_Y410"},
    {F("Y416"), L"MFVideoFormat_Y416"}, {F("Y41P"), L"MFVideoFormat_Y41P"},
    {F("Y41T"), L"MFVideoFormat_Y41T"}, {F("YUY2"), L"MFVideoFormat_YUY2"},
    {F("YV12"), L"MFVideoFormat_YV12"}, {F("YVYU"), L"MFVideoFormat_YVYU"},
};

// Audio subtypes carry their wave-format tags.
const NamedFourcc kAudioSubtypes[] = {
    {0x0001, L"MFAudioFormat_PCM"},        {0x0003, L"MFAudioFormat_Float"},
    {0x0008, L"MFAudioFormat_DTS"},        {0x0092, L"MFAudioFormat_Dolby_AC3_SPDIF"},
    {0x0009, L"MFAudioFormat_DRM"},        {0x0161, L"MFAudioFormat_WMAudioV8"},
    {0x0162, L"MFAudioFormat_WMAudioV9"},  {0x0163, L"MFAudioFormat_WMAudio_Lossless"},
    {0x0164, L"MFAudioFormat_WMASPDIF"},   {0x000A, L"MFAudioFormat_MSP1"},
    {0x0055, L"MFAudioFormat_MP3"},        {0x0050, L"MFAudioFormat_MPEG"},
    {0x1600, L"MFAudioFormat_ADTS"},       {0x1610, L"MFAudioFormat_AAC"},
};

// Leaves the numbers 1 to 255 to the attributes. A 256th attribute would get the same identifier
// as the first major type.
constexpr uint32_t kMajorTypeBase = 0x100;

// Calls visit(identifier, name) for attributes, major types, video and then audio subtypes, until
// visit returns false. Where two entries match a lookup, the earlier one in this order is found.
template <typename Visit>
void ForEachName(Visit&& visit)
{
    uint32_t n = 1;
    for (const wchar_t* name : kAttributeNames) {
        if (!visit(Own(n++), name)) {
            return;
        }
    }
    n = kMajorTypeBase;
    for (const wchar_t* name : kMajorTypeNames) {
        if (!visit(Own(n++), name)) {
            return;
        }
    }
    for (const NamedFourcc& s : kVideoSubtypes) {
        if (!visit(SubtypeFromFourcc(s.fourcc), s.name)) {
            return;
        }
    }
    for (const NamedFourcc& s : kAudioSubtypes) {
        if (!visit(SubtypeFromFourcc(s.fourcc), s.name)) {
            return;
        }
    }
}

// Pixel formats of capture nodes whose codes differ from the subtype's FOURCC.
struct PixelFormatAlias {
    // The code as the capture node reports it; the lookup takes the first entry that matches.
    uint32_t pixelFormat;
    // Must also stand in kVideoSubtypes, or SubtypeForPixelFormat finds no name for it and gives
    // the all-zero identifier.
    uint32_t subtypeFourcc;
};
// Several codes may share one subtype, as both JPEG kinds do. A code that is missing here is used
// as its own FOURCC, which suits formats such as NV12 that are spelt alike on both sides.
const PixelFormatAlias kPixelFormatAliases[] = {
    {V4L2_PIX_FMT_MJPEG, F("MJPG")},  {V4L2_PIX_FMT_JPEG, F("MJPG")},
    {V4L2_PIX_FMT_YUYV, F("YUY2")},   {V4L2_PIX_FMT_YUV420, F("I420")},
    {V4L2_PIX_FMT_BGR24, 20},         {V4L2_PIX_FMT_BGR32, 22},
    {V4L2_PIX_FMT_XBGR32, 22},        {V4L2_PIX_FMT_ABGR32, 21},
    {V4L2_PIX_FMT_RGB565, 23},        {V4L2_PIX_FMT_XRGB555, 24},
    {V4L2_PIX_FMT_RGB555, 24},        {V4L2_PIX_FMT_PAL8, 41},
};

}  // namespace

// Any number is accepted, also one that no table names. The base values are compile-time
// constants, so the header's inline identifiers can be built during static initialisation,
// whatever the order of the source files.
MediaGuid SubtypeFromFourcc(uint32_t fourcc)
{
    return MediaGuid{fourcc, kFourccData2, kFourccData3, kFourccData4};
}

// Walks the tables from the start on each call and compares whole identifiers, base included, so a
// right first number with another base finds nothing.
std::wstring MediaGuidName(const MediaGuid& guid)
{
    std::wstring found;
    ForEachName([&](const MediaGuid& g, const wchar_t* name) {
        if (g == guid) {
            found = name;
            return false;
        }
        return true;
    });
    return found;
}

// The comparison is exact, case included: "MFVideoFormat_v210" is found, "MFVideoFormat_V210" is
// not.
MediaGuid MediaGuidForName(const std::wstring& name)
{
    // Every table entry has a number other than 0, so the all-zero value cannot be mistaken for a
    // hit.
    MediaGuid found{};
    ForEachName([&](const MediaGuid& g, const wchar_t* n) {
        if (name == n) {
            found = g;
            return false;
        }
        return true;
    });
    return found;
}

// Counted by a full walk, so it follows the tables without a number to keep up to date.
int MediaGuidNameCount()
{
    int count = 0;
    ForEachName([&](const MediaGuid&, const wchar_t*) {
        ++count;
        return true;
    });
    return count;
}

// YUYV is translated to YUY2, which the video table names, and gives that subtype. GREY has no
// alias and no entry in the table, so it gives the all-zero identifier.
MediaGuid SubtypeForPixelFormat(uint32_t v4l2Fourcc)
{
    uint32_t fourcc = v4l2Fourcc;
    const auto alias = std::find_if(std::begin(kPixelFormatAliases), std::end(kPixelFormatAliases),
                                    [&](const PixelFormatAlias& a) { return a.pixelFormat == v4l2Fourcc; });
    if (alias != std::end(kPixelFormatAliases)) {
        fourcc = alias->subtypeFourcc;
    }
    // Tests the translated code, and against the video table alone: a code that happens to equal
    // an audio tag does not count as named.
    const bool named = std::any_of(std::begin(kVideoSubtypes), std::end(kVideoSubtypes),
                                   [&](const NamedFourcc& s) { return s.fourcc == fourcc; });
    return named ? SubtypeFromFourcc(fourcc) : MediaGuid{};
}

}  // namespace qm
