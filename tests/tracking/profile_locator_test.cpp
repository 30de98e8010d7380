/*
 * Exercises the locator on drawn frames whose bar, gap and mark positions are known, and on its
 * arithmetic alone. SetupFromRect turns a rectangle into a scale and feature sizes, which
 * DrawFeature then uses to paint a matching feature. StartTracking takes the first measurements as
 * references, and Track repeats them on later frames and updates the accumulated angle and the
 * displacement. All state lives in the locator's public fields, so the order of calls matters:
 * set-up first, then the image, then the measurements.
 */
#include "tracking/ProfileLocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "imaging/ImageLoader.h"

using namespace qm;

namespace {

constexpr uint32_t kBackground = 230;
constexpr uint32_t kBar = 20;
constexpr uint32_t kGap = 50;
// The marks are brighter than the background as well as the gap, so they are the brightest part of
// any drawn frame.
constexpr uint32_t kMark = 250;
constexpr int kMarkHeight = 30;

// The nominal feature drawn at (left, top) for the locator's scale: two dark bars, a darker gap
// between them and bright marks across the gap centred on the given rows (relative to top).
void DrawFeature(Image& image, const ProfileLocator& geometry, int left, int top,
                 const std::vector<int>& markRows)
{
    // The sizes come from the locator, so SetupFromRect must have run before anything is drawn.
    // For a 559 x 1180 rectangle the bars are 120 wide, the gap 300 and the height 1180.
    const int bw = geometry.barWidth;
    const int g = geometry.gap;
    const int h = static_cast<int>(std::lround(2.0 * geometry.halfHeight));
    image.FillRectangle(left, left + bw, top, top + h, kBar);
    image.FillRectangle(left + bw, left + bw + g, top, top + h, kGap);
    image.FillRectangle(left + bw + g, left + 2 * bw + g, top, top + h, kBar);
    for (int row : markRows) {
        // A mark covers 15 rows either side of its centre: row 290 is painted from 275 up to 305
        // below the top.
        image.FillRectangle(left + bw, left + bw + g, top + row - kMarkHeight / 2,
                            top + row + kMarkHeight / 2, kMark);
    }
}

std::unique_ptr<Image> Frame(uint32_t w = 1000, uint32_t h = 1500, uint32_t fill = kBackground)
{
    std::unique_ptr<Image> p;
    CImageLoader::CreateFilledImage(p, kKindMono8, kFormatTiff, w, h, fill);
    return p;
}

// The engine's set-up sequence on a frame.
void StartTracking(ProfileLocator& loc, const Image& frame)
{
    // Set-up provides the first guess for the bar and centre, which the measurements then replace.
    // The start angle goes straight into previousAngle, so it is not counted as rotation, and the
    // measured bar position becomes the zero of the displacement.
    loc.SetupFromRect();
    loc.image = &frame;
    loc.barX = loc.MeasureOffset();
    loc.centreY = loc.MeasurePosition();
    loc.previousAngle = loc.MeasureAngle();
    loc.referenceOffset = loc.barX;
}

// The engine's per-frame sequence.
void Track(ProfileLocator& loc, const Image& frame)
{
    loc.image = &frame;
    loc.barX = loc.MeasureOffset();
    loc.centreY = loc.MeasurePosition();
    // The new angle is compared with the one stored for the frame before, so this must run once
    // per frame. The displacement comes last because it uses the bar position just measured.
    loc.AccumulateAngle(loc.MeasureAngle());
    loc.ComputeDisplacement();
}

ProfileLocator Rect(int left, int top, int width, int height)
{
    ProfileLocator loc;
    loc.left = left;
    loc.top = top;
    loc.right = left + width;
    loc.bottom = top + height;
    return loc;
}

}  // namespace

TEST(ProfileLocator, InitialValuesAndNoImage)
{
    ProfileLocator loc;
    EXPECT_EQ(loc.barWidth, 10);
    EXPECT_EQ(loc.gap, 100);
    EXPECT_EQ(loc.halfHeight, 2.0);
    EXPECT_EQ(loc.profileStep, 8);
    EXPECT_EQ(loc.scale, 0.0);
    EXPECT_EQ(loc.image, nullptr);
    // Without an image each measurement returns -1 instead of reading pixels.
    EXPECT_EQ(loc.MeasureOffset(), -1.0);
    EXPECT_EQ(loc.MeasurePosition(), -1.0);
    EXPECT_EQ(loc.MeasureAngle(), -1.0);
}

TEST(ProfileLocator, SetupFromRectScalesTheNominalFeature)
{
    struct Case {
        int w, h;
        double scale;
        int barWidth, gap;
        double halfHeight;
        int step;
    };
    // The nominal feature is 5590 x 11800, and the scale lies midway between the width and height
    // ratios. For 279 x 590 these are 0.04991 and 0.05, giving 0.0499553. Bar width and gap are
    // cut to whole pixels, 59.95 to 59 and 149.87 to 149, while the half height keeps its
    // fraction.
    const Case cases[] = {
        {5590, 11800, 1.0, 1200, 3000, 5900.0, 8},
        {559, 1180, 0.1, 120, 300, 590.0, 8},
        {279, 590, 0.0499553, 59, 149, 294.7, 4},
    };
    for (const Case& c : cases) {
        ProfileLocator loc = Rect(100, 50, c.w, c.h);
        loc.SetupFromRect();
        EXPECT_NEAR(loc.scale, c.scale, 1e-6) << c.w;
        EXPECT_EQ(loc.barWidth, c.barWidth) << c.w;
        EXPECT_EQ(loc.gap, c.gap) << c.w;
        EXPECT_NEAR(loc.halfHeight, c.halfHeight, 0.05) << c.w;
        EXPECT_NEAR(loc.featureWidth, c.scale * 5590.0, 0.01) << c.w;
        EXPECT_EQ(loc.profileStep, c.step) << c.w;
        EXPECT_EQ(loc.centreY, 50 + c.h / 2);
        EXPECT_EQ(loc.barX, 100 + c.barWidth / 2);
    }
    // GetRect around bar x and centre y.
    ProfileLocator loc = Rect(100, 50, 559, 1180);
    loc.SetupFromRect();
    int32_t l = 0, t = 0, r = 0, b = 0;
    // The bar centre is 100 + 60 = 160 and the vertical centre 50 + 590 = 640. Going back half a
    // bar and adding the feature width 559 restores 100 to 659, and 590 either way restores 50 to
    // 1230.
    loc.GetRect(l, t, r, b);
    EXPECT_EQ(l, 100);
    EXPECT_EQ(r, 659);
    EXPECT_EQ(t, 50);
    EXPECT_EQ(b, 1230);
}

TEST(ProfileLocator, AccumulateAngleUnwrapsBeyondFifteenDegrees)
{
    struct Case {
        double previous, angle, added;
    };
    // Angles repeat every 30 degrees, so a step larger than 15 is taken the other way round: 29 to
    // 1 is -28, which becomes +2, and 10 to -6 is -16, which becomes +14. Steps of exactly 15 or
    // -15 stay as they are.
    const Case cases[] = {{14, 16, 2}, {29, 1, 2}, {1, 29, -2}, {0, 15, 15}, {0, -15, -15},
                          {10, -6, 14}};
    for (const Case& c : cases) {
        ProfileLocator loc;
        loc.previousAngle = c.previous;
        loc.accumulatedAngle = 100.0;
        EXPECT_DOUBLE_EQ(loc.AccumulateAngle(c.angle), 100.0 + c.added) << c.previous << " " << c.angle;
        EXPECT_EQ(loc.previousAngle, c.angle);
    }
    ProfileLocator loc;
    // A NaN angle must change neither the sum nor the previous angle; once added, it would make
    // every later sum NaN.
    EXPECT_EQ(loc.AccumulateAngle(NAN), 0.0);
    EXPECT_EQ(loc.previousAngle, 0.0);
}

TEST(ProfileLocator, FindsTheDrawnFeature)
{
    const int left = 200;
    const int top = 150;
    ProfileLocator loc = Rect(left, top, 559, 1180);
    loc.SetupFromRect();
    auto frame = Frame();
    DrawFeature(*frame, loc, left, top, {290, 590, 890});
    StartTracking(loc, *frame);
    // A bar 120 pixels wide starting at 200 covers columns 200 to 319, whose centre is 259.5.
    EXPECT_NEAR(loc.barX, left + 59.5, 1.0);
    EXPECT_NEAR(loc.centreY, top + 590.0, 2.0);
    EXPECT_NEAR(loc.previousAngle, 0.0, 1.0);

    // The feature moved right by 12 pixels: 120 nominal units.
    auto moved = Frame();
    DrawFeature(*moved, loc, left + 12, top, {290, 590, 890});
    Track(loc, *moved);
    EXPECT_NEAR(loc.barX, left + 12 + 59.5, 1.0);
    // At scale 0.1 a move of 12 pixels is 12 / 0.1 = 120 units, so the tolerance of 10 units is
    // one pixel.
    EXPECT_NEAR(loc.displacement, 120.0, 10.0);
    EXPECT_NEAR(loc.accumulatedAngle, 0.0, 1.0);
    int32_t l = 0, t = 0, r = 0, b = 0;
    loc.GetRect(l, t, r, b);
    EXPECT_NEAR(l, left + 12, 1);
    EXPECT_NEAR(t, top, 2);

    // The mark nearest the centre a quarter of the half height above it: asin(0.25).
    auto tilted = Frame();
    DrawFeature(*tilted, loc, left + 12, top, {150, 590 - 590 / 4, 900, 1050});
    // Only the image changes, so the angle is measured about the bar and centre found in the frame
    // before. The nearest mark is 147 rows above the centre, and asin(147 / 590) is about 14.4
    // degrees; marks above the centre count as positive.
    loc.image = tilted.get();
    EXPECT_NEAR(loc.MeasureAngle(), 14.48, 1.0);
}

TEST(ProfileLocator, BarNearTheLeftEdgeStillMeasures)
{
    const int left = 30;
    const int top = 150;
    ProfileLocator loc = Rect(left, top, 559, 1180);
    loc.SetupFromRect();
    auto frame = Frame();
    DrawFeature(*frame, loc, left, top, {290, 590, 890});
    loc.image = frame.get();
    EXPECT_NEAR(loc.MeasureOffset(), left + 59.5, 1.0);
    // And when tracking starts from a guess a little to the right.
    loc.barX += 7;
    EXPECT_NEAR(loc.MeasureOffset(), left + 59.5, 1.0);
}

TEST(ProfileLocator, HostileFramesNeverCrashOrPoisonTheAngle)
{
    struct Case {
        const char* name;
        int rectLeft, rectTop, rectW, rectH;
        int drawLeft, drawTop;  // INT32_MIN: nothing drawn
        uint32_t fill;
        uint32_t w, h;
    };
    const Case cases[] = {
        {"blank", 200, 150, 559, 1180, INT32_MIN, 0, kBackground, 1000, 1500},
        {"black", 200, 150, 559, 1180, INT32_MIN, 0, 0, 1000, 1500},
        {"half outside right", 700, 150, 559, 1180, 700, 150, kBackground, 1000, 1500},
        {"half outside bottom", 200, 900, 559, 1180, 200, 900, kBackground, 1000, 1500},
        {"corner", 0, 0, 559, 1180, 0, 0, kBackground, 600, 1200},
        {"far corner", 440, 0, 559, 1180, 440, 0, kBackground, 1000, 1180},
        {"zero size", 300, 300, 0, 0, 200, 150, kBackground, 1000, 1500},
        {"tiny frame", 0, 0, 559, 1180, INT32_MIN, 0, kBackground, 3, 2},
        {"negative rectangle", 600, 900, -559, -1180, 41, -280, kBackground, 1000, 1500},
    };
    for (const Case& c : cases) {
        ProfileLocator loc = Rect(c.rectLeft, c.rectTop, c.rectW, c.rectH);
        loc.SetupFromRect();
        auto frame = Frame(c.w, c.h, c.fill);
        if (c.drawLeft != INT32_MIN) {
            DrawFeature(*frame, loc, c.drawLeft, c.drawTop, {290, 590, 890});
        }
        StartTracking(loc, *frame);
        // Repeating the frame feeds each result into the next measurement, so a non-finite value
        // from one round would show in the fields checked below.
        for (int i = 0; i < 3; ++i) {
            Track(loc, *frame);
        }
        EXPECT_TRUE(std::isfinite(loc.barX)) << c.name;
        EXPECT_TRUE(std::isfinite(loc.centreY)) << c.name;
        EXPECT_TRUE(std::isfinite(loc.accumulatedAngle)) << c.name;
        EXPECT_TRUE(std::isfinite(loc.displacement)) << c.name;
        int32_t l = 0, t = 0, r = 0, b = 0;
        // No result is expected here; the call only has to complete for rectangles partly or
        // wholly outside the frame.
        loc.GetRect(l, t, r, b);
    }
    // A zero-size rectangle has scale 0 and no displacement.
    ProfileLocator zero = Rect(300, 300, 0, 0);
    zero.SetupFromRect();
    EXPECT_EQ(zero.scale, 0.0);
    zero.barX = 50;
    // With a scale of 0 there is nothing to divide the pixel offset by, so the displacement must
    // be 0 even though the bar has been moved to 50.
    EXPECT_EQ(zero.ComputeDisplacement(), 0.0);
}

TEST(ProfileLocator, AMarkBeyondTheHalfHeightReadsAsTheEndOfTheRange)
{
    // A small feature whose marks have slid out past its half height: the chosen mark's
    // centroid lies 46 rows above a centre only 40 rows from either end, so the sine would be
    // -1.15. It reads as the end of the range, never as NaN.
    ProfileLocator loc;
    loc.profileStep = 4;
    loc.barWidth = 4;
    loc.gap = 20;
    loc.halfHeight = 40.0;
    loc.barX = 50.0;
    loc.centreY = 100.0;
    auto frame = Frame(200, 200, 0);
    // The sampled rows that hit a stripe are 50, 58 and 82. Row 54, midway between the first two,
    // is the centroid 46 rows above the centre, and 46 / 40 = 1.15 has no arcsine unless it is
    // limited to 1, which gives 90 degrees.
    for (const int row : {48, 57, 82}) {  // the profile samples rows 10 + 4 j
        frame->FillRectangle(0, 200, row, row + 4, 255);
    }
    loc.image = frame.get();
    EXPECT_NEAR(loc.MeasureAngle(), 90.0, 1e-5);
}
