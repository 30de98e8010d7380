// Test support: MJPG frames encoded in memory from known B, G, R pixels, as a capture node
// serves them, optionally without their Huffman tables.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace qm::test {

// A smooth, position-dependent pattern (sinusoids, so JPEG keeps it closely), in which a
// shift of a few columns shows in the decoded pixels.
inline std::vector<uint8_t> PatternBgr(uint32_t width, uint32_t height)
{
    constexpr double kTwoPi = 6.283185307179586;
    std::vector<uint8_t> bgr(size_t{width} * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &bgr[(size_t{y} * width + x) * 3];
            p[0] = static_cast<uint8_t>(128.5 + 100 * std::sin(kTwoPi * x / 128));
            p[1] = static_cast<uint8_t>(128.5 + 100 * std::sin(kTwoPi * y / 96));
            p[2] = static_cast<uint8_t>(128.5 + 60 * std::sin(kTwoPi * (x + y) / 256));
        }
    }
    return bgr;
}

// Encodes B, G, R rows as a baseline JPEG; without Huffman tables when stripTables is set
// (the DHT segments are cut out, as MJPG cameras send their frames).
inline std::vector<uint8_t> EncodeBgrJpeg(const std::vector<uint8_t>& bgr, uint32_t width,
                                          uint32_t height, int quality = 95,
                                          bool stripTables = false)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = width;
    c.image_height = height;
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (uint32_t y = 0; y < height; ++y) {
        JSAMPROW row = const_cast<uint8_t*>(&bgr[size_t{y} * width * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> jpeg(out, out + outSize);
    std::free(out);
    if (!stripTables) {
        return jpeg;
    }
    std::vector<uint8_t> stripped;
    size_t i = 0;
    while (i + 4 <= jpeg.size()) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC4) {  // DHT
            i += 2 + (size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
            continue;
        }
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {  // start of scan: the rest is data
            break;
        }
        stripped.push_back(jpeg[i++]);
    }
    stripped.insert(stripped.end(), jpeg.begin() + static_cast<long>(i), jpeg.end());
    return stripped;
}

}  // namespace qm::test
