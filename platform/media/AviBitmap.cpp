// The bitmap headers of stream formats and packed frames, shared by the movie file layer and
// its writer module.
#include "platform/media/AviFile.h"

namespace qm {

namespace {

// Assembles little-endian bytes one by one, so neither p's alignment nor the host's byte order
// matters. The casts come before the shifts because a byte shifted by 24 as an int could reach the
// sign bit.
uint32_t ReadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t ReadU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void WriteU32(uint8_t* p, uint32_t v)
{
    // Low byte first: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void WriteU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

// --- Bitmap headers ---------------------------------------------------------------------------

bool BitmapInfoHeader::Read(std::span<const uint8_t> bytes, BitmapInfoHeader& out)
{
    // A short input leaves out untouched.
    if (bytes.size() < kBytes) {
        return false;
    }
    const uint8_t* p = bytes.data();
    out.size = ReadU32(p);
    out.width = static_cast<int32_t>(ReadU32(p + 4));
    // The cast keeps the bit pattern, so a negative height survives Read and Write.
    out.height = static_cast<int32_t>(ReadU32(p + 8));
    out.planes = ReadU16(p + 12);
    out.bitCount = ReadU16(p + 14);
    out.compression = ReadU32(p + 16);
    out.sizeImage = ReadU32(p + 20);
    out.xPelsPerMeter = static_cast<int32_t>(ReadU32(p + 24));
    out.yPelsPerMeter = static_cast<int32_t>(ReadU32(p + 28));
    out.clrUsed = ReadU32(p + 32);
    out.clrImportant = ReadU32(p + 36);
    return true;
}

// Uses the same offsets as Read; p must have room for 40 bytes, as no size is checked.
void BitmapInfoHeader::Write(uint8_t* p) const
{
    WriteU32(p, size);
    WriteU32(p + 4, static_cast<uint32_t>(width));
    WriteU32(p + 8, static_cast<uint32_t>(height));
    WriteU16(p + 12, planes);
    WriteU16(p + 14, bitCount);
    WriteU32(p + 16, compression);
    WriteU32(p + 20, sizeImage);
    WriteU32(p + 24, static_cast<uint32_t>(xPelsPerMeter));
    WriteU32(p + 28, static_cast<uint32_t>(yPelsPerMeter));
    WriteU32(p + 32, clrUsed);
    WriteU32(p + 36, clrImportant);
}

std::size_t BitmapRowBytes(int64_t width, int bitCount)
{
    // The width limit keeps the product below within 64 bits for any int bitCount.
    if (width <= 0 || bitCount <= 0 || width > (int64_t{1} << 32)) {
        return 0;
    }
    // Rounds up to whole 32-bit units: width 5 at 24 bits is 120 bits, so 4 units or 16 bytes.
    return static_cast<std::size_t>((width * bitCount + 31) / 32) * 4;
}

}  // namespace qm
