// Media type identifiers and their names: the subtype of a capture mode and the names shown in
// the camera's mode texts.
//
// Video and audio subtypes follow the FOURCC convention (the first 32 bits are the FOURCC or
// format number, the rest a fixed base), so a capture node's pixel format maps to its subtype
// directly. Attribute and major-type identifiers are this system's own values.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qm {

struct MediaGuid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};

    friend bool operator==(const MediaGuid&, const MediaGuid&) = default;
};

constexpr uint32_t MakeFourcc(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// The subtype whose first 32 bits are the FOURCC (or format number).
MediaGuid SubtypeFromFourcc(uint32_t fourcc);

inline const MediaGuid kVideoFormatMJPG = SubtypeFromFourcc(MakeFourcc('M', 'J', 'P', 'G'));
inline const MediaGuid kVideoFormatYUY2 = SubtypeFromFourcc(MakeFourcc('Y', 'U', 'Y', '2'));

// The constant name of an identifier ("MFVideoFormat_MJPG", "MF_MT_FRAME_SIZE", ...), from a
// table of 138 names; empty outside it.
std::wstring MediaGuidName(const MediaGuid& guid);
// The identifier of a table name; the all-zero identifier for an unknown name.
MediaGuid MediaGuidForName(const std::wstring& name);
// How many names the table holds.
int MediaGuidNameCount();

// The subtype of a capture node's pixel format: MJPG and JPEG give MJPG, YUYV gives YUY2, the
// formats named in the table give theirs; any other format the all-zero identifier (no name).
MediaGuid SubtypeForPixelFormat(uint32_t v4l2Fourcc);

}  // namespace qm
