/*
 * Checks the image classes, their loader and the resize function with GoogleTest cases that
 * compare results with hand-computed numbers or with OpenCV. A test builds an image, mostly
 * through the Make helper and so through CImageLoader, changes it with one set of calls and reads
 * it back through another or straight from the byte buffer. The loader calls put their result in a
 * unique_ptr passed by reference, so one pointer is often reused for several results in a row. No
 * state is shared between tests. ASSERT guards the steps that later lines depend on, such as sizes
 * checked before a memcmp.
 */
#include "imaging/Image.h"
#include "imaging/ImageFunc.h"
#include "imaging/ImageLoader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

using namespace qm;

namespace {

// EXPECT is used since ASSERT cannot appear in a function that returns a value. A failed creation
// is therefore recorded, but the pointer still goes back to the caller, who uses it without a
// check.
std::unique_ptr<Image> Make(int kind, uint32_t w, uint32_t h, uint32_t fill = 0)
{
    std::unique_ptr<Image> p;
    EXPECT_EQ(CImageLoader::CreateFilledImage(p, kind, kFormatTiff, w, h, fill), 0);
    return p;
}

// A colour image whose three bytes differ in every pixel and from pixel to pixel.
std::unique_ptr<Image> MakeColourPattern(uint32_t w, uint32_t h, bool bgr)
{
    auto p = Make(kKindRGB8, w, h);
    // The cast relies on kKindRGB8 producing an ImageRGB8. The flag is set apart from the bytes,
    // which are the same for both flag values.
    static_cast<ImageRGB8&>(*p).SetBGR(bgr);
    for (uint32_t i = 0; i < w * h * 3; ++i) {
        // Pixel 0 gets 0, 7, 14 and pixel 1 gets 22, 29, 36. The start moves by 22 per pixel
        // modulo 256, so it repeats only after 128 pixels; the 9 by 7 image used below has 63.
        p->GetBuffer()[i] = static_cast<uint8_t>(i * 7 + i / 3);
    }
    return p;
}

// The source must cover the target's size shifted by (dx, dy), as nothing here checks the range.
// It assumes three bytes per pixel and rows without padding. A failed ASSERT leaves this helper
// only, and the calling test goes on.
void ExpectBytesAt(const Image& target, const Image& source, int dx, int dy)
{
    // target (x, y) holds source (x + dx, y + dy), byte for byte.
    for (uint32_t y = 0; y < target.GetHeight(); ++y) {
        for (uint32_t x = 0; x < target.GetWidth(); ++x) {
            const uint8_t* t = target.GetBuffer() + (y * target.GetWidth() + x) * 3;
            const uint8_t* s =
                source.GetBuffer() + ((y + dy) * source.GetWidth() + (x + dx)) * 3;
            ASSERT_EQ(std::memcmp(t, s, 3), 0) << x << "," << y;
        }
    }
}

}  // namespace

TEST(Image, NewImagesAreEmptyWithTheirSampleFormats)
{
    struct Case {
        // A factory function lets the table construct each class directly, without the loader
        // setting anything on the way.
        std::function<std::unique_ptr<Image>()> make;
        int kind, sig, bits, samples, depth;
    };
    const Case cases[] = {
        {[] { return std::make_unique<ImageMono8>(); }, 0, 8, 8, 1, 8},
        {[] { return std::make_unique<ImageMono16>(); }, 1, 16, 16, 1, 16},
        {[] { return std::make_unique<ImageRGB8>(); }, 2, 8, 8, 3, 8},
    };
    for (const Case& c : cases) {
        auto p = c.make();
        EXPECT_EQ(p->GetKind(), c.kind);
        EXPECT_EQ(p->GetSignificantBits(), c.sig);
        EXPECT_EQ(p->GetBitsPerSample(), c.bits);
        EXPECT_EQ(p->GetSamplesPerPixel(), c.samples);
        EXPECT_EQ(p->GetBitDepth(), c.depth);
        EXPECT_EQ(p->GetFileFormat(), -1);
        EXPECT_EQ(p->GetWidth(), 0u);
        EXPECT_EQ(p->GetHeight(), 0u);
        EXPECT_FALSE(p->HasBuffer());
        EXPECT_EQ(p->GetDistortion(), nullptr);
        EXPECT_EQ(p->Settings().cameraCode, -1);
        EXPECT_EQ(p->Settings().lightCode, -1);
        EXPECT_EQ(p->Settings().lightValue1, -1);
        EXPECT_EQ(p->Settings().lightValue2, -1);
        EXPECT_EQ(p->Settings().gain, 0);
    }
    EXPECT_FALSE(ImageRGB8().IsBGR());
}

// The shift is the significant bits minus the requested bits, and nothing is shifted when that is
// zero or negative.
TEST(Image, BitReductionShiftsOnlyBelowTheSignificantBits)
{
    auto m16 = Make(kKindMono16, 4, 1);
    m16->SetAt(1, 0xABCD);
    // 16 significant bits cut to 10 is a shift of 6, which turns 0xABCD (43981) into 687.
    EXPECT_EQ(m16->GetAtBits(1, 10), 0xABCD >> 6);
    EXPECT_EQ(m16->GetPixelBits(1, 0, 8), 0xAB);
    EXPECT_EQ(m16->GetAtBits(1, 16), 0xABCD);
    EXPECT_EQ(m16->GetAtBits(1, 20), 0xABCD);  // never widened
    m16->SetSignificantBits(12);
    m16->SetAt(2, 0x0FFF);
    // With 12 significant bits the same request shifts by 2 only, so 4095 becomes 1023. The
    // storage width of 16 plays no part.
    EXPECT_EQ(m16->GetAtBits(2, 10), 0x0FFF >> 2);

    auto m8 = Make(kKindMono8, 4, 1);
    m8->SetAt(3, 200);
    EXPECT_EQ(m8->GetAtBits(3, 10), 200);
    EXPECT_EQ(m8->GetPixelBits(3, 0, 4), 200 >> 4);

    auto c = Make(kKindRGB8, 2, 1);
    c->SetChannel(1, 0, 0, 100);
    c->SetChannel(1, 0, 1, 200);
    c->SetChannel(1, 0, 2, 50);
    // (3000 + 11800 + 550) / 100 is 153 after integer division. Colour pixels are reduced to this
    // grey value first and shifted afterwards, so 6 bits give 153 >> 2 = 38.
    const uint16_t lum = (30 * 100 + 59 * 200 + 11 * 50) / 100;
    EXPECT_EQ(c->GetAtBits(1, 10), lum);
    EXPECT_EQ(c->GetPixelBits(1, 0, 6), lum >> 2);
}

// GetChannel and SetChannel use different numbering: reading code 1 returns the third byte and
// code 2 the second, while writing code 1 changes the second byte and code 2 the third. Code that
// reads a channel and writes it back must allow for this.
TEST(Image, ColourChannelsAndCodesNumberTheBytesApart)
{
    auto p = Make(kKindRGB8, 2, 2);
    // Pixel (1, 1) of an image two wide has index 1 * 2 + 1 = 3, at three bytes each.
    uint8_t* b = p->GetBuffer() + 3 * 3;  // pixel (1, 1)
    b[0] = 10;
    b[1] = 20;
    b[2] = 30;
    EXPECT_EQ(p->GetChannel(1, 1, 0), 10);
    EXPECT_EQ(p->GetChannel(1, 1, 1), 30);
    EXPECT_EQ(p->GetChannel(1, 1, 2), 20);
    // A channel number outside 0 to 2, such as 7, falls back to the luminance.
    EXPECT_EQ(p->GetChannel(1, 1, 7), p->GetPixel(1, 1));
    // Luminance weights b0, b1, b2 whatever the BGR flag says.
    EXPECT_EQ(p->GetPixel(1, 1), (30 * 10 + 59 * 20 + 11 * 30) / 100);
    static_cast<ImageRGB8&>(*p).SetBGR(true);
    EXPECT_EQ(p->GetPixel(1, 1), (30 * 10 + 59 * 20 + 11 * 30) / 100);
    EXPECT_EQ(p->GetAt(3), p->GetPixel(1, 1));
    // The plain mean is 60 / 3 = 20, whereas the weighted luminance is 1810 / 100 = 18, so the two
    // cannot be mistaken for each other here.
    EXPECT_EQ(p->GetMean(1, 1), 20);
    EXPECT_EQ(p->GetMeanAt(3), 20);
    // The raw value packs the first byte lowest, without regard to the BGR flag set above.
    EXPECT_EQ(p->GetRaw(1, 1), 10u + 256u * 20u + 65536u * 30u);

    struct Code {
        int code;
        bool b0, b1, b2;
    };
    // Codes 0 to 2 write one byte, 3 writes all three, and 4 to 6 write the pairs. Values outside
    // that range, here 7 and -1, must leave the pixel alone.
    const Code codes[] = {{0, 1, 0, 0}, {1, 0, 1, 0}, {2, 0, 0, 1}, {3, 1, 1, 1},
                          {4, 1, 1, 0}, {5, 1, 0, 1}, {6, 0, 1, 1}, {7, 0, 0, 0},
                          {-1, 0, 0, 0}};
    for (const Code& c : codes) {
        // SetPixel on a colour image writes the same value to the three bytes, so a byte that the
        // code should not touch still shows 100 afterwards.
        p->SetPixel(0, 0, 100);
        p->SetChannel(0, 0, c.code, 0x1FF);  // low byte 0xFF
        const uint8_t* q = p->GetBuffer();
        EXPECT_EQ(q[0], c.b0 ? 255 : 100) << c.code;
        EXPECT_EQ(q[1], c.b1 ? 255 : 100) << c.code;
        EXPECT_EQ(q[2], c.b2 ? 255 : 100) << c.code;
        p->SetPixel(0, 0, 250);
        p->AddSaturated(0, 0, c.code, 256 + 10);  // adds 10 mod 256, then saturates
        EXPECT_EQ(q[0], c.b0 ? 255 : 250) << c.code;
        EXPECT_EQ(q[1], c.b1 ? 255 : 250) << c.code;
        EXPECT_EQ(q[2], c.b2 ? 255 : 250) << c.code;
    }
    // Colour SetAt and AddAt count bytes.
    p->SetAt(4, 7);
    // Byte 4 is the middle byte of pixel (1, 0), and 7 + 250 = 257 wraps to 1. GetAt on the same
    // image takes a pixel index instead, so an index cannot be passed from one to the other.
    p->AddAt(4, 250);
    EXPECT_EQ(p->GetBuffer()[4], 1);
}

TEST(Image, InvertAddAndSaturateOverTheThreeKinds)
{
    auto c = Make(kKindRGB8, 1, 1);
    c->GetBuffer()[0] = 10;
    c->GetBuffer()[1] = 20;
    c->GetBuffer()[2] = 30;
    c->InvertPixel(0, 0);
    EXPECT_EQ(c->GetBuffer()[0], 245);
    EXPECT_EQ(c->GetBuffer()[1], 235);
    EXPECT_EQ(c->GetBuffer()[2], 225);
    c->SetPixel(0, 0, 250);
    // Each byte wraps on its own, 260 becoming 4, with no carry into the next byte of the raw
    // value.
    c->AddPixel(0, 0, 10);
    EXPECT_EQ(c->GetRaw(0, 0), 4u + 256u * 4u + 65536u * 4u);

    struct Case {
        int kind;
        // For the grey kinds, wrapped is the sum modulo 256 or 65536, saturated stops at 255 or
        // 65535, and inverted is that maximum minus start. For 65530 + 10 these are 4, 65535 and
        // 5.
        uint32_t start, add, wrapped, saturated, inverted;
    };
    const Case cases[] = {
        {kKindMono8, 250, 10, 4, 255, 5},
        {kKindMono8, 250, 256 + 10, 4, 255, 5},  // AddSaturated takes v mod 256
        {kKindMono8, 0, 0, 0, 0, 255},
        {kKindMono16, 65530, 10, 4, 65535, 5},
        {kKindMono16, 65530, 65536 + 10, 4, 65535, 5},
        {kKindMono16, 0, 1, 1, 1, 65535},
    };
    for (const Case& k : cases) {
        auto p = Make(k.kind, 2, 1);
        p->SetPixel(1, 0, k.start);
        p->AddPixel(1, 0, k.add);
        EXPECT_EQ(p->GetPixel(1, 0), k.wrapped) << k.kind << " " << k.add;
        // In an image one row high the flat index equals x, so the indexed calls must give the
        // same result as the coordinate calls above. The start value is restored before each
        // operation because the previous one changed the pixel.
        p->SetAt(1, k.start);
        p->AddAt(1, k.add);
        EXPECT_EQ(p->GetAt(1), k.wrapped);
        p->SetPixel(1, 0, k.start);
        p->AddSaturated(1, 0, 0, k.add);
        EXPECT_EQ(p->GetPixel(1, 0), k.saturated) << k.kind << " " << k.add;
        p->SetPixel(1, 0, k.start);
        p->InvertPixel(1, 0);
        EXPECT_EQ(p->GetPixel(1, 0), k.inverted);
    }
    // Grey inversion follows the significant bits.
    auto p = Make(kKindMono16, 1, 1);
    p->SetSignificantBits(12);
    p->SetPixel(0, 0, 95);
    p->InvertPixel(0, 0);
    // With 12 significant bits the maximum is 4095, so 95 becomes 4000 rather than 65440.
    EXPECT_EQ(p->GetPixel(0, 0), 4095 - 95);
}

TEST(Image, MappingScalesAndCentre)
{
    struct Case {
        float xs, ys;
        double sx, sy;
        bool identity;
    };
    // Each scale is 1000 divided by the setting. When both come out equal, or nearly so, they are
    // replaced by 1.0, since only their ratio then matters: 2000 and 2000 give 0.5 twice and are
    // stored as 1.0. The identity flag is still false there, because it looks at the scales before
    // that replacement.
    const Case cases[] = {
        {2000, 2000, 1.0, 1.0, false},
        {1000, 2000, 1.0, 0.5, false},
        {1000, 1000, 1.0, 1.0, true},
        {0, 0, 1.0, 1.0, true},  // size <= 0 gives scale 1
        {1000, 1000.5f, 1.0, 1.0, false},  // 0.0005 apart: both 1.0, flag from the exact scales
        {4000, 2000, 0.25, 0.5, false},
    };
    for (const Case& c : cases) {
        auto p = Make(kKindMono8, 640, 480);
        p->Settings().xScale = c.xs;
        p->Settings().yScale = c.ys;
        // The settings are filled in first because attaching builds the mapping from them.
        ASSERT_TRUE(p->AttachDistortion());
        const CImageDistort* m = p->GetDistortion();
        ASSERT_NE(m, nullptr);
        EXPECT_DOUBLE_EQ(m->GetScaleX(), c.sx) << c.xs << "/" << c.ys;
        EXPECT_DOUBLE_EQ(m->GetScaleY(), c.sy) << c.xs << "/" << c.ys;
        EXPECT_EQ(m->IsIdentity(), c.identity) << c.xs << "/" << c.ys;
    }

    CImageDistortLinear m(1.0, 1.0, 0.0, 0.0);
    // SetScales must refresh the identity flag in both directions, not only store the numbers.
    m.SetScales({2.0, 1.0});
    EXPECT_FALSE(m.IsIdentity());
    m.SetScales({1.0, 1.0});
    EXPECT_TRUE(m.IsIdentity());
    EXPECT_EQ(m.GetScales(), (std::vector<double>{1.0, 1.0}));

    auto p = Make(kKindMono8, 640, 480);
    p->Settings().xFull = 1280;
    p->Settings().xPosition = 100;
    // Half the full width minus the position: 1280 / 2 - 100 = 540.
    EXPECT_EQ(p->GetCentreX(), 540);
    p->Settings().xFull = 0;
    // Without a larger full width the centre is half the image's own width, 640 / 2, and the
    // position of 100 still set above is ignored.
    EXPECT_EQ(p->GetCentreX(), 320);
    p->Settings().xFull = 640;  // not greater than the width
    EXPECT_EQ(p->GetCentreX(), 320);
    p->Settings().yFull = 961;
    p->Settings().yPosition = 20;
    // 961 / 2 is an integer division giving 480, and the position takes it to 460.
    EXPECT_EQ(p->GetCentreY(), 480 - 20);

    // Physical coordinates through the mapping: 2 units per pixel around the centre.
    p->Settings().xFull = 0;
    p->Settings().yFull = 0;
    p->Settings().xScale = 500;
    p->Settings().yScale = 250;
    // Attaching again replaces the mapping with one for the new scales, 1000 / 500 = 2 in x and
    // 1000 / 250 = 4 in y.
    p->AttachDistortion();
    // The edges are measured from the centre (320, 240): (0 - 320) * 2 = -640 and (0 - 240) * 4 =
    // -960.
    EXPECT_EQ(p->GetPhysicalLeft(), -640);
    EXPECT_EQ(p->GetPhysicalRight(), 640);
    EXPECT_EQ(p->GetPhysicalTop(), -960);
    EXPECT_EQ(p->GetPhysicalBottom(), 960);
    // The way back divides by the scale and adds the centre: 3 / 2 + 320 = 321.5 and -3 / 4 + 240
    // = 239.25. The fraction is dropped after the centre is added; dropping it earlier would give
    // row 240 for the negative offset.
    EXPECT_EQ(p->GetIndexAtPhysical(3.0, -3.0), p->GetIndex(321, 239));

    // No mapping attached (no-mapping flag): the identity.
    p->Settings().noMapping = 1;
    // Attaching with the flag set must also remove the mapping that is already there. Physical
    // coordinates then start at the top left corner instead of the centre.
    p->AttachDistortion();
    EXPECT_EQ(p->GetDistortion(), nullptr);
    EXPECT_EQ(p->GetPhysicalLeft(), 0);
    EXPECT_EQ(p->GetPhysicalRight(), 640);
    EXPECT_EQ(p->GetPhysicalBottom(), 480);
    EXPECT_EQ(p->GetIndexAtPhysical(5.5, 2.2), p->GetIndex(5, 2));
}

TEST(Image, ProfilesSampleCutAndAverage)
{
    auto p = Make(kKindMono8, 20, 12);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 20; ++x) {
            // The value spells out the position, 10 per row plus 1 per column. The largest is 129,
            // which fits in 8 bits.
            p->SetPixel(x, y, static_cast<uint32_t>(10 * y + x));
        }
    }
    std::vector<uint32_t> out;
    // Band of height 10 with step y 3: rows 0, 3, 6, 9 (4 rows).
    p->GetProfileX(out, 3, 5, 0, 0, 20, 10);
    // The first step counts rows and the second counts columns, in GetProfileX and GetProfileY
    // alike. 20 columns with step 5 give the 4 entries.
    ASSERT_EQ(out.size(), 4u);
    // Entry 0 averages column 0 over the four rows, 180 / 4 = 45; entry 3 does the same for column
    // 15, 240 / 4 = 60.
    EXPECT_EQ(out[0], (0u + 30 + 60 + 90) / 4);
    EXPECT_EQ(out[3], (15u + 45 + 75 + 105) / 4);

    // Width -1 and oversize heights are cut to the image; counts are ceil.
    p->GetProfileX(out, 5, 3, 2, 1, -1, 100);
    // 18 columns remain from x = 2, and 18 / 3 gives 6 entries.
    ASSERT_EQ(out.size(), 6u);  // columns 2, 5, ..., 17
    EXPECT_EQ(out[0], (12u + 62 + 112) / 3);  // rows 1, 6, 11

    p->GetProfileY(out, 4, 7, 1, 0, 15, -1);
    ASSERT_EQ(out.size(), 3u);  // rows 0, 4, 8
    // Entry 1 is row 4, and the width of 15 from x = 1 reaches column 15, so three columns are
    // averaged: 144 / 3 = 48.
    EXPECT_EQ(out[1], (41u + 48 + 55) / 3);  // columns 1, 8, 15

    // Values are capped at 255.
    auto m16 = Make(kKindMono16, 3, 1, 1000);
    m16->GetProfileX(out, 1, 1, 0, 0, -1, -1);
    EXPECT_EQ(out, (std::vector<uint32_t>{255, 255, 255}));
    Image::InvertProfile(out);
    EXPECT_EQ(out, (std::vector<uint32_t>{0, 0, 0}));

    // A step that is not positive writes nothing; a start outside gives an empty profile.
    out = {1, 2};
    p->GetProfileX(out, 0, 1, 0, 0, 5, 5);
    // The old contents stay, so a caller that reuses a vector can be left with an earlier profile
    // after a bad step. The cases below clear it instead.
    EXPECT_EQ(out.size(), 2u);
    struct Bad {
        int x0, y0, w, h;
    };
    // The first four start outside the image and the last two have no extent. Only -1 was used
    // above to mean the rest of the image; another negative size such as -7 gives an empty
    // profile.
    const Bad bad[] = {{20, 0, 5, 5}, {0, 12, 5, 5}, {-1, 0, 5, 5}, {0, -3, 5, 5},
                       {0, 0, 0, 5}, {0, 0, 5, -7}};
    for (const Bad& b : bad) {
        out = {1, 2};
        p->GetProfileX(out, 1, 1, b.x0, b.y0, b.w, b.h);
        EXPECT_TRUE(out.empty()) << b.x0 << "," << b.y0 << "," << b.w << "," << b.h;
        out = {1, 2};
        p->GetProfileY(out, 1, 1, b.x0, b.y0, b.w, b.h);
        EXPECT_TRUE(out.empty());
    }
}

TEST(Image, FillsClipAndLeaveTheLastRowAndColumn)
{
    auto p = Make(kKindMono8, 8, 6, 1);
    // The arguments are left, right, top, bottom, value, with the two x bounds first. The right
    // and bottom bounds are exclusive and are cut to width - 1 and height - 1, so column 7 and row
    // 5 keep their 1.
    p->FillRectangle(0, 8, 0, 6, 9);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(p->GetPixel(x, y), (x < 7 && y < 5) ? 9 : 1) << x << "," << y;
        }
    }
    p->Fill(1);
    // After clipping this covers columns 0 to 1 and rows 1 to 2.
    p->FillRectangle(-5, 2, 1, 3, 9);
    EXPECT_EQ(p->GetPixel(0, 1), 9);
    EXPECT_EQ(p->GetPixel(1, 2), 9);
    EXPECT_EQ(p->GetPixel(2, 2), 1);
    EXPECT_EQ(p->GetPixel(0, 0), 1);
    EXPECT_EQ(p->GetPixel(0, 3), 1);
    // Nothing drawn for empty or outside boxes.
    p->Fill(1);
    // In turn: zero width, top below bottom, and boxes wholly to the left, to the right and below
    // the image.
    p->FillRectangle(3, 3, 0, 5, 9);
    p->FillRectangle(0, 5, 4, 2, 9);
    p->FillRectangle(-9, -1, 0, 5, 9);
    p->FillRectangle(8, 20, 0, 5, 9);
    p->FillRectangle(0, 5, 6, 9, 9);
    p->FillEllipse(8, 20, 0, 5, 9);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(p->GetPixel(x, y), 1);
        }
    }

    // Ellipse: strictly inside, from the unclipped box.
    auto e = Make(kKindMono8, 20, 20, 0);
    e->FillEllipse(2, 12, 4, 10, 7);  // centre (7, 7), semi-axes 5 and 3
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            // Points exactly on the outline stay unfilled: (2, 7) gives 25 / 25 = 1.0, which is
            // not less than 1.
            const double d = (x - 7.0) * (x - 7.0) / 25.0 + (y - 7.0) * (y - 7.0) / 9.0;
            EXPECT_EQ(e->GetPixel(x, y), d < 1.0 ? 7 : 0) << x << "," << y;
        }
    }
    e->Fill(0);
    // Cutting the box to the image first would move the centre to (5, 5). With the centre kept at
    // (0, 0), pixel (7, 7) gives 98 / 100 and is inside, while (8, 8) gives 128 / 100 and is
    // outside.
    e->FillEllipse(-10, 10, -10, 10, 7);  // centre (0, 0), radius 10, clipped to the quadrant
    EXPECT_EQ(e->GetPixel(0, 0), 7);
    EXPECT_EQ(e->GetPixel(9, 0), 7);
    EXPECT_EQ(e->GetPixel(7, 7), 7);
    EXPECT_EQ(e->GetPixel(8, 8), 0);
    EXPECT_EQ(e->GetPixel(10, 0), 0);
}

TEST(Image, ColourCopiesKeepEveryByteAndTheBgrFlag)
{
    for (bool bgr : {false, true}) {
        auto src = MakeColourPattern(9, 7, bgr);
        src->Settings().gain = 42;
        src->Settings().xScale = 1500;
        src->SetFileFormat(kFormatJpeg);

        std::unique_ptr<Image> clone;
        ASSERT_EQ(CImageLoader::CloneImage(clone, src.get()), 0);
        ASSERT_EQ(clone->GetKind(), kKindRGB8);
        // The bytes are copied without reordering, so the flag has to travel with them or the
        // copy's channels would be read in the wrong order.
        EXPECT_EQ(static_cast<ImageRGB8&>(*clone).IsBGR(), bgr);
        EXPECT_EQ(clone->GetFileFormat(), kFormatJpeg);
        EXPECT_EQ(clone->Settings().gain, 42);
        // The source has scale settings but never had a mapping attached; cloning builds one from
        // the copied settings.
        ASSERT_NE(clone->GetDistortion(), nullptr);
        EXPECT_DOUBLE_EQ(clone->GetDistortion()->GetScaleX(), 1000.0 / 1500.0);
        ExpectBytesAt(*clone, *src, 0, 0);

        std::unique_ptr<Image> crop;
        // Left, top, right, bottom, with right and bottom exclusive: 7 - 2 = 5 columns and 5 - 1 =
        // 4 rows.
        ImageRect r{2, 1, 7, 5};
        ASSERT_EQ(CImageLoader::CropImage(crop, src.get(), &r), 0);
        ASSERT_EQ(crop->GetWidth(), 5u);
        ASSERT_EQ(crop->GetHeight(), 4u);
        EXPECT_EQ(static_cast<ImageRGB8&>(*crop).IsBGR(), bgr);
        EXPECT_EQ(crop->Settings().gain, 42);
        ExpectBytesAt(*crop, *src, 2, 1);

        // The rectangle given as (right, bottom, left, top) is normalised in place.
        std::unique_ptr<Image> crop2;
        ImageRect rr{7, 5, 2, 1};
        ASSERT_EQ(CImageLoader::CropImage(crop2, src.get(), &rr), 0);
        EXPECT_EQ(rr.left, 2);
        EXPECT_EQ(rr.top, 1);
        EXPECT_EQ(rr.right, 7);
        EXPECT_EQ(rr.bottom, 5);
        ASSERT_EQ(crop2->GetByteSize(), crop->GetByteSize());
        EXPECT_EQ(std::memcmp(crop2->GetBuffer(), crop->GetBuffer(), crop->GetByteSize()), 0);

        std::unique_ptr<Image> pad;
        // Here the rectangle holds border widths, not a position: 9 + 2 + 1 = 12 columns and 7 + 3
        // + 4 = 14 rows.
        ImageRect border{2, 3, 1, 4};
        ASSERT_EQ(CImageLoader::PadImage(pad, src.get(), &border, 0x1EE), 0);
        ASSERT_EQ(pad->GetWidth(), 12u);
        ASSERT_EQ(pad->GetHeight(), 14u);
        EXPECT_EQ(static_cast<ImageRGB8&>(*pad).IsBGR(), bgr);
        // Only the low byte of the fill value 0x1EE is used, repeated in the three bytes.
        EXPECT_EQ(pad->GetRaw(0, 0), 0xEEEEEEu);
        EXPECT_EQ(pad->GetRaw(11, 13), 0xEEEEEEu);
        EXPECT_EQ(pad->GetRaw(11, 3), 0xEEEEEEu);
        std::unique_ptr<Image> inner;
        // The source sits at (2, 3) in the padded image and ends at 2 + 9 = 11 and 3 + 7 = 10.
        ImageRect back{2, 3, 11, 10};
        ASSERT_EQ(CImageLoader::CropImage(inner, pad.get(), &back), 0);
        ExpectBytesAt(*inner, *src, 0, 0);
    }
}

TEST(Image, CropAndPadEdges)
{
    auto src = Make(kKindMono16, 10, 8);
    for (int i = 0; i < 80; ++i) {
        // A pixel holds 1000 + 10 * y + x, so a value read from a crop tells where it came from.
        src->SetAt(static_cast<size_t>(i), static_cast<uint32_t>(1000 + i));
    }
    std::unique_ptr<Image> p;
    // Cut to the source.
    ImageRect r{-3, 6, 4, 20};
    ASSERT_EQ(CImageLoader::CropImage(p, src.get(), &r), 0);
    // The rectangle is cut to columns 0 to 3 and rows 6 to 7, so its corners are 1060 and 1073.
    ASSERT_EQ(p->GetWidth(), 4u);
    ASSERT_EQ(p->GetHeight(), 2u);
    EXPECT_EQ(p->GetPixel(0, 0), 1060);
    EXPECT_EQ(p->GetPixel(3, 1), 1073);
    // No overlap, or an empty source: an empty pointer and 0.
    ImageRect outside{20, 0, 30, 5};
    EXPECT_EQ(CImageLoader::CropImage(p, src.get(), &outside), 0);
    EXPECT_EQ(p, nullptr);
    ImageRect any{0, 0, 2, 2};
    // The pointer is filled again so that the null check below shows the call clearing it, not
    // just leaving it empty.
    p = Make(kKindMono8, 2, 2);
    EXPECT_EQ(CImageLoader::CropImage(p, nullptr, &any), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CImageLoader::PadImage(p, nullptr, nullptr, 0), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CImageLoader::CloneImage(p, nullptr), 0);
    EXPECT_EQ(p, nullptr);
    // No rectangle: a clone.
    ASSERT_EQ(CImageLoader::CropImage(p, src.get(), nullptr), 0);
    EXPECT_EQ(p->GetWidth(), 10u);
    EXPECT_EQ(p->GetPixel(9, 7), 1079);
    // Negative borders count as 0; no border is a plain copy.
    ImageRect negative{-4, 1, -2, 0};
    ASSERT_EQ(CImageLoader::PadImage(p, src.get(), &negative, 7), 0);
    // Only the top border of 1 counts, so the image grows by one row and the source begins at row
    // 1.
    EXPECT_EQ(p->GetWidth(), 10u);
    EXPECT_EQ(p->GetHeight(), 9u);
    EXPECT_EQ(p->GetPixel(0, 0), 7);
    EXPECT_EQ(p->GetPixel(0, 1), 1000);
    ASSERT_EQ(CImageLoader::PadImage(p, src.get(), nullptr, 7), 0);
    EXPECT_EQ(p->GetPixel(0, 0), 1000);
    // The pointer may hold the source itself.
    ImageRect self{1, 1, 3, 3};
    // The same pointer owns the source and receives the result, so the source has to stay alive
    // until its pixels have been copied. Pixel (0, 0) of the crop is the old (1, 1), value 1011.
    ASSERT_EQ(CImageLoader::CropImage(src, src.get(), &self), 0);
    EXPECT_EQ(src->GetWidth(), 2u);
    EXPECT_EQ(src->GetPixel(0, 0), 1011);
    ASSERT_EQ(CImageLoader::CloneImage(src, src.get()), 0);
    EXPECT_EQ(src->GetPixel(1, 1), 1022);
}

TEST(Image, ConversionsAndFactoryResults)
{
    std::unique_ptr<Image> p;
    EXPECT_EQ(CImageLoader::CreateImage(p, 5), 1);
    EXPECT_EQ(p, nullptr);
    // CreateImage returns 1 for a valid kind as well as for an unknown one, so the pointer, not
    // the return value, tells whether an image was made.
    EXPECT_EQ(CImageLoader::CreateImage(p, kKindMono16), 1);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->HasBuffer());
    // An unknown kind also drops the image the pointer held from the call before.
    EXPECT_EQ(CImageLoader::CreateFilledImage(p, 9, 0, 4, 4, 0), 1);
    EXPECT_EQ(p, nullptr);

    ASSERT_EQ(CImageLoader::CreateFilledImage(p, kKindMono8, kFormatJpeg, 4, 3, 5), 0);
    EXPECT_EQ(p->GetDistortion(), nullptr);
    EXPECT_EQ(p->GetFileFormat(), kFormatJpeg);
    ASSERT_EQ(CImageLoader::CreateScaledImage(p, kKindMono16, kFormatTiff, 4, 3, 500, 500, 9), 0);
    ASSERT_NE(p->GetDistortion(), nullptr);
    EXPECT_DOUBLE_EQ(p->GetDistortion()->GetScaleX(), 1.0);  // 2 and 2: equal, so 1.0
    EXPECT_EQ(p->GetPixel(3, 2), 9);

    p->SetPixel(1, 1, 0x1234);
    // The conversion replaces the image behind the pointer, so references taken from it earlier
    // are no longer valid. 16-bit samples keep their high byte, 0x1234 becoming 0x12, and the
    // scale settings survive.
    ASSERT_EQ(CImageLoader::ConvertToMono8(p), 0);
    ASSERT_EQ(p->GetKind(), kKindMono8);
    EXPECT_EQ(p->GetFileFormat(), kFormatTiff);
    EXPECT_EQ(p->GetPixel(1, 1), 0x12);
    EXPECT_FLOAT_EQ(p->Settings().xScale, 500.0f);
    ASSERT_EQ(CImageLoader::ConvertToRGB8(p), 0);
    ASSERT_EQ(p->GetKind(), kKindRGB8);
    EXPECT_EQ(p->GetRaw(1, 1), 0x121212u);
    // Going to colour, unlike going to 8-bit grey, drops the mapping and resets the scale.
    EXPECT_EQ(p->GetDistortion(), nullptr);
    EXPECT_FLOAT_EQ(p->Settings().xScale, 0.0f);
    EXPECT_FALSE(static_cast<ImageRGB8&>(*p).IsBGR());
    p->GetBuffer()[0] = 100;
    p->GetBuffer()[1] = 200;
    p->GetBuffer()[2] = 50;
    ASSERT_EQ(CImageLoader::ConvertToMono8(p), 0);
    EXPECT_EQ(p->GetPixel(0, 0), (30 * 100 + 59 * 200 + 11 * 50) / 100);
    ASSERT_EQ(CImageLoader::ConvertToMono8(p), 0);  // already Mono8: unchanged
    EXPECT_EQ(p->GetKind(), kKindMono8);

    auto m16 = Make(kKindMono16, 2, 1);
    m16->SetPixel(0, 0, 0xFF00);
    ASSERT_EQ(CImageLoader::ConvertToRGB8(m16), 0);
    EXPECT_EQ(m16->GetRaw(0, 0), 0xFFFFFFu);
}

TEST(Image, RefusesSizesThatOverflowOrExceedTheCap)
{
    ImageRGB8 c;
    // 70000 * 70000 is 4.9 billion, more than 32 bits can hold. A wrapped product would look like
    // a much smaller size and could be accepted.
    EXPECT_FALSE(c.SetSize(70000, 70000));
    EXPECT_FALSE(c.HasBuffer());
    EXPECT_EQ(c.GetWidth(), 70000u);  // the size fields stay
    EXPECT_FALSE(c.SetSize(UINT32_MAX, UINT32_MAX));
    EXPECT_FALSE(c.AllocateBuffer(kMaxImageBytes + 1));
    // This product exceeds even 64 bits, so the count reports a special value instead of a wrapped
    // one.
    EXPECT_EQ(ImageByteCount(UINT32_MAX, UINT32_MAX, 3, 16), kImageTooLarge);
    EXPECT_EQ(ImageByteCount(640, 480, 3, 8), 640u * 480u * 3u);
    EXPECT_EQ(ImageByteCount(0, 480, 3, 8), 0u);

    std::unique_ptr<Image> p;
    EXPECT_EQ(CImageLoader::CreateFilledImage(p, kKindRGB8, 0, 70000, 70000, 1), 1);
    // A refused size still leaves an image object without a buffer, whereas an unknown kind leaves
    // a null pointer. Callers must check the return value or HasBuffer before touching pixels.
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->HasBuffer());
    EXPECT_EQ(CImageLoader::CreateScaledImage(p, kKindMono16, 0, 1u << 20, 1u << 20, 1, 1, 0), 1);
    auto small = Make(kKindMono8, 4, 4, 1);
    // Two such borders plus 4 make 4294967298, which would wrap to 2 in 32 bits, so the sum needs
    // a wider type.
    ImageRect huge{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
    EXPECT_EQ(CImageLoader::PadImage(p, small.get(), &huge, 0), 1);

    // SetSize (0, 0) is a valid empty image.
    ImageMono8 m;
    EXPECT_TRUE(m.SetSize(0, 0));
    EXPECT_EQ(m.GetByteSize(), 0u);
}

TEST(Image, ReshapeKeepsPixelsOnlyAtTheSameSize)
{
    auto p = Make(kKindMono8, 5, 4, 3);
    const uint8_t* before = p->GetBuffer();
    EXPECT_TRUE(p->Reshape(5, 4));
    // An unchanged size must not reallocate, so pointers into the buffer stay valid. After the
    // change to 6 by 4 below, they must be fetched again.
    EXPECT_EQ(p->GetBuffer(), before);
    EXPECT_EQ(p->GetPixel(4, 3), 3);
    EXPECT_TRUE(p->Reshape(6, 4));
    EXPECT_EQ(p->GetWidth(), 6u);
    EXPECT_EQ(p->GetBufferBytes(), 24u);
}

TEST(Image, ResizeMatchesOpenCvPixelForPixel)
{
    struct Case {
        int kind;
        uint32_t w, h;
        double fx, fy;
        uint32_t nw, nh;
    };
    // The new size is the product with its fraction dropped: 641 * 0.7 = 448.7 gives 448, and 33 *
    // 0.5 = 16.5 gives 16.
    const Case cases[] = {
        {kKindMono8, 641, 481, 0.7, 0.7, 448, 336},
        {kKindMono16, 64, 33, 1.5, 0.5, 96, 16},
        {kKindRGB8, 31, 17, 2.0, 3.0, 62, 51},
        {kKindMono8, 10, 10, 0.1, 0.1, 1, 1},
    };
    for (const Case& c : cases) {
        auto p = Make(c.kind, c.w, c.h);
        uint32_t seed = 12345;
        for (uint64_t i = 0; i < p->GetByteSize(); ++i) {
            // A fixed seed gives the same noise in every run, and the unsigned arithmetic wraps by
            // definition. The byte is taken from the higher bits, as the low bits of such a
            // generator repeat quickly.
            seed = seed * 1103515245u + 12345u;
            p->GetBuffer()[i] = static_cast<uint8_t>(seed >> 16);
        }
        const int type = c.kind == kKindMono8 ? CV_8UC1 : c.kind == kKindMono16 ? CV_16UC1 : CV_8UC3;
        // This matrix only points into the image's buffer, so the expected result has to be
        // computed before Resize changes the image.
        cv::Mat original(static_cast<int>(c.h), static_cast<int>(c.w), type, p->GetBuffer());
        cv::Mat expected;
        cv::resize(original.clone(), expected, cv::Size(static_cast<int>(c.nw), static_cast<int>(c.nh)),
                   0, 0, cv::INTER_LINEAR);
        // Resize returns 1 on success and 0 on refusal, the reverse of the loader's convention.
        ASSERT_EQ(ImageFunc::Resize(*p, c.fx, c.fy), 1);
        ASSERT_EQ(p->GetWidth(), c.nw);
        ASSERT_EQ(p->GetHeight(), c.nh);
        ASSERT_EQ(expected.total() * expected.elemSize(), p->GetByteSize());
        EXPECT_EQ(std::memcmp(expected.data, p->GetBuffer(), p->GetByteSize()), 0) << c.w;
    }
}

TEST(Image, ResizeRefusesDegenerateFactors)
{
    // 20 * 0.01 = 0.2 drops to a width of zero, and 20 * 1e9 is beyond 32 bits. NAN needs its own
    // case because every ordered comparison with it is false.
    const double bad[][2] = {{0.0, 0.5}, {0.5, 0.0}, {0.01, 1.0}, {-1.0, 1.0},
                             {NAN, 1.0},  {1.0, INFINITY}, {1e9, 1e9}};
    for (const auto& f : bad) {
        auto p = Make(kKindMono8, 20, 10, 77);
        EXPECT_EQ(ImageFunc::Resize(*p, f[0], f[1]), 0) << f[0] << "," << f[1];
        EXPECT_EQ(p->GetWidth(), 20u);
        EXPECT_EQ(p->GetHeight(), 10u);
        EXPECT_EQ(p->GetPixel(19, 9), 77);
    }
    ImageMono8 empty;
    EXPECT_EQ(ImageFunc::Resize(empty, 1.0, 1.0), 0);
}

TEST(Image, MatrixSharesTheBufferAndFromMatChecksTheSize)
{
    auto p = Make(kKindRGB8, 6, 4);
    cv::Mat m;
    p->ToMat(m);
    ASSERT_EQ(m.type(), CV_8UC3);
    ASSERT_EQ(m.rows, 4);
    ASSERT_EQ(m.cols, 6);
    // The matrix does not own this memory, so the image must outlive it and keep its buffer while
    // the matrix is in use.
    EXPECT_EQ(m.data, p->GetBuffer());
    // OpenCV takes (row, column), while the image calls take (x, y), hence (2, 5) here and (5, 2)
    // below.
    m.at<cv::Vec3b>(2, 5) = cv::Vec3b(1, 2, 3);
    EXPECT_EQ(p->GetRaw(5, 2), 1u + 2u * 256u + 3u * 65536u);

    auto g = Make(kKindMono16, 3, 2);
    cv::Mat m16;
    g->ToMat(m16);
    ASSERT_EQ(m16.type(), CV_16UC1);
    m16.at<uint16_t>(1, 2) = 4321;
    EXPECT_EQ(g->GetPixel(2, 1), 4321);

    // Size fields without pixels leave the matrix as it was.
    ImageMono8 empty;
    empty.SetDimensions(2, 2);
    cv::Mat kept(2, 2, CV_8UC1, cv::Scalar(9));
    // The second header keeps the pixel memory alive, so a newly allocated matrix could not end up
    // at the same address and hide a change.
    cv::Mat before = kept;
    auto m8 = Make(kKindMono8, 2, 2, 5);
    cv::Mat other(3, 3, CV_8UC1, cv::Scalar(8));
    m8->FromMat(other);  // 9 bytes against 4: nothing copied
    EXPECT_EQ(m8->GetPixel(1, 1), 5);
    cv::Mat same(2, 2, CV_8UC1, cv::Scalar(8));
    m8->FromMat(same);
    EXPECT_EQ(m8->GetPixel(1, 1), 8);
    empty.ToMat(kept);
    EXPECT_EQ(kept.data, before.data);
}

TEST(Image, PixelDataCopiesCheckTheLength)
{
    auto p = Make(kKindMono16, 3, 4, 1);
    std::vector<uint8_t> data(3 * 4 * 2);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i);
    }
    // One byte short and one byte long are both refused: the length must be exactly 3 * 4 * 2 =
    // 24.
    EXPECT_EQ(p->SetPixelData(data.data(), 23), -1);
    EXPECT_EQ(p->SetPixelData(data.data(), 25), -1);
    EXPECT_EQ(p->SetPixelDataBottomUp(data.data(), 0), -1);
    EXPECT_EQ(p->GetPixel(0, 0), 1);
    EXPECT_EQ(p->GetPixel(2, 3), 1);
    EXPECT_EQ(p->SetPixelData(data.data(), 24), 0);
    EXPECT_EQ(std::memcmp(p->GetBuffer(), data.data(), 24), 0);
    EXPECT_EQ(p->SetPixelDataBottomUp(data.data(), 24), 0);
    for (int row = 0; row < 4; ++row) {
        // A row is 3 samples of 2 bytes. Row 0 of the image holds the last source row, bytes 18 to
        // 23.
        EXPECT_EQ(std::memcmp(p->GetBuffer() + row * 6, data.data() + (3 - row) * 6, 6), 0);
    }

    // CopyFromBuffer: the block at (x, y) of a larger buffer; -1 when it does not fit.
    auto q = Make(kKindMono8, 2, 2, 0);
    const uint8_t big[4 * 3] = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23};
    // Column 3 plus a width of 2 passes the buffer's 4 columns; in the next call row 2 plus 2
    // passes its 3 rows.
    EXPECT_EQ(q->CopyFromBuffer(big, 3, 0, 4, 3), -1);
    EXPECT_EQ(q->CopyFromBuffer(big, 0, 2, 4, 3), -1);
    EXPECT_EQ(q->GetPixel(0, 0), 0);
    EXPECT_EQ(q->CopyFromBuffer(big, 2, 1, 4, 3), 0);
    // The tens digit is the source row and the units digit the column, so 12 is row 1, column 2.
    EXPECT_EQ(q->GetPixel(0, 0), 12);
    EXPECT_EQ(q->GetPixel(1, 1), 23);
}

TEST(Image, FileExtensionAndIndex)
{
    ImageMono8 m;
    // Formats outside 0 to 2, including the -1 of a new image, give an empty extension.
    const std::pair<int, const char*> table[] = {{-1, ""}, {0, "tif"}, {1, "jpg"}, {2, "png"},
                                                 {3, ""}};
    for (const auto& [format, ext] : table) {
        m.SetFileFormat(format);
        EXPECT_EQ(m.GetFileExtension(), ext);
    }
    m.SetSize(7, 3);
    // Row 1 of an image 7 wide starts at 7, plus column 2.
    EXPECT_EQ(m.GetIndex(2, 1), 9);
}
