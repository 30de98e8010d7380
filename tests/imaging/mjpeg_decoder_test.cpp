/*
 * Checks JPEG frame decoding and the choice of a camera kind from device names. The decoder tests
 * compress a known pixel pattern and compare the decoded BGR bytes with it, allowing for JPEG
 * loss; one decoder object serves a whole test, so state left behind by an earlier frame would
 * show. The camera test passes name lists to DetectCameraKind directly and then through a scoped
 * list of video inputs.
 */
#include "imaging/MjpegDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "imaging/CameraDetection.h"
#include "platform/media/VideoInputs.h"
#include "tests/imaging/MjpegFrames.h"

namespace qm {
namespace {

// The loop runs over a, so b must hold at least as many bytes. An empty a gives 0.
int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
    }
    return worst;
}

TEST(MjpegDecoder, DecodesToBgrTopDownWithAndWithoutHuffmanTables)
{
    const uint32_t w = 64;
    const uint32_t h = 48;
    const std::vector<uint8_t> pixels = test::PatternBgr(w, h);
    MjpegDecoder decoder;
    for (const bool strip : {false, true}) {
        const std::vector<uint8_t> jpeg = test::EncodeBgrJpeg(pixels, w, h, 95, strip);
        const uint8_t dht[] = {0xFF, 0xC4};
        // 0xFF 0xC4 is the JPEG marker that opens a Huffman table segment. Its absence has to
        // match strip, which proves that the second round really decodes a frame without tables.
        EXPECT_EQ(std::search(jpeg.begin(), jpeg.end(), dht, dht + 2) == jpeg.end(), strip);
        std::vector<uint8_t> out(pixels.size(), 0);
        ASSERT_TRUE(decoder.DecodeBgr(jpeg.data(), jpeg.size(), w, h, out.data())) << strip;
        EXPECT_LE(MaxDifference(out, pixels), 12) << strip;
    }
}

TEST(MjpegDecoder, DamagedOrMismatchedFramesFailAndTheDecoderGoesOn)
{
    const uint32_t w = 32;
    const uint32_t h = 16;
    const std::vector<uint8_t> pixels = test::PatternBgr(w, h);
    const std::vector<uint8_t> good = test::EncodeBgrJpeg(pixels, w, h);
    std::vector<uint8_t> out(pixels.size());
    MjpegDecoder decoder;

    const std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    std::vector<uint8_t> garbage(400, 0x5A);
    std::vector<uint8_t> corrupt = good;
    // The last two bytes are spared, so this frame keeps its full length and its ending, unlike
    // the truncated copy.
    for (size_t i = corrupt.size() / 2; i < corrupt.size() - 2; ++i) {
        corrupt[i] = 0xFF;
    }
    EXPECT_FALSE(decoder.DecodeBgr(truncated.data(), truncated.size(), w, h, out.data()));
    EXPECT_FALSE(decoder.DecodeBgr(garbage.data(), garbage.size(), w, h, out.data()));
    EXPECT_FALSE(decoder.DecodeBgr(corrupt.data(), corrupt.size(), w, h, out.data()));
    EXPECT_FALSE(decoder.DecodeBgr(good.data(), good.size(), w * 2, h, out.data()));
    EXPECT_FALSE(decoder.DecodeBgr(good.data(), 0, w, h, out.data()));
    ASSERT_TRUE(decoder.DecodeBgr(good.data(), good.size(), w, h, out.data()));
    EXPECT_LE(MaxDifference(out, pixels), 12);
}

TEST(DetectCameraKind, AnswersByTheUpperCasedNames)
{
    struct Case {
        std::vector<std::wstring> names;
        int kind;
    };
    // A match may come from a later name: the integrated webcam alone gives -1, but with the USB
    // camera listed second the answer is 2.
    const Case cases[] = {
        {{}, -1},
        {{L"DFK 27AUJ003"}, 1},  // DFK and 27AU: the 33UX flag wins
        {{L"DMK 27AUJ003"}, 3},
        {{L"HD Webcam Integrated"}, -1},
        {{L"HD Webcam Integrated", L"USB 2.0 Camera"}, 2},
        {{L"HD WEBCAM INTEGRATED", L"usb 2.0 camera"}, 2},
        {{L"veltrana webcam q480k"}, 2},
        {{L"tis uvc device"}, 1},
        {{L"DMK 33UX264"}, 1},
        {{L"Webcam Q480k", L"DMK 27AUJ003"}, 2},
        {{L"See3CAM_CU30"}, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectCameraKind(c.names), c.kind) << (c.names.empty() ? "" : WideToUtf8(c.names[0]));
    }
    const std::vector<std::wstring> attached{L"HD Webcam Integrated", L"USB 2.0 Camera"};
    ScopedVideoInputNames scoped(attached);
    EXPECT_EQ(DetectCameraKind(), 2);
}

}  // namespace
}  // namespace qm
