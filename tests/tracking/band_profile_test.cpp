#include "tracking/BandProfile.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "imaging/ImageLoader.h"

using namespace qm;

namespace {

// A colour frame, background 200, with a dark band over rows [bandTop, bandBottom).
std::unique_ptr<Image> BandImage(uint32_t w, uint32_t h, int bandTop, int bandBottom)
{
    std::unique_ptr<Image> p;
    CImageLoader::CreateFilledImage(p, kKindRGB8, kFormatTiff, w, h, 200);
    for (int y = bandTop; y < bandBottom; ++y) {
        for (int x = 0; x < static_cast<int>(w); ++x) {
            p->SetChannel(x, y, 0, 40);
            p->SetChannel(x, y, 1, 50);
            p->SetChannel(x, y, 2, 60);
        }
    }
    return p;
}

}  // namespace

TEST(BandProfile, ProfileSumsTheThreeBytesOverTheWindow)
{
    auto p = BandImage(12, 30, 10, 20);
    p->GetBuffer()[(3 * 12 + 4) * 3 + 1] = 0;  // pixel (4, 3), byte 1
    const std::vector<uint32_t> profile = BandProfile(*p, 5, 2, 21, 5);
    ASSERT_EQ(profile.size(), 20u);  // rows 2 .. 21
    EXPECT_EQ(profile[0], 5u * 600u);
    EXPECT_EQ(profile[1], 5u * 600u - 200u);
    EXPECT_EQ(profile[8], 5u * 150u);  // row 10
    EXPECT_EQ(profile[19], 5u * 600u);
    // Even window widths round down: width 4 sums columns x - 1 .. x + 1.
    EXPECT_EQ(BandProfile(*p, 5, 0, 0, 4), (std::vector<uint32_t>{3u * 600u}));
    // Outside the image, or not colour: empty.
    EXPECT_TRUE(BandProfile(*p, 1, 0, 20, 5).empty());
    EXPECT_TRUE(BandProfile(*p, 10, 0, 20, 5).empty());
    EXPECT_TRUE(BandProfile(*p, 5, 0, 30, 5).empty());
    EXPECT_TRUE(BandProfile(*p, 5, -1, 20, 5).empty());
    std::unique_ptr<Image> grey;
    CImageLoader::CreateFilledImage(grey, kKindMono8, kFormatTiff, 12, 30, 1);
    EXPECT_TRUE(BandProfile(*grey, 5, 0, 20, 5).empty());
}

TEST(BandProfile, FilterLeavesTheTailAndEdgesTakeTheFirstExtremes)
{
    const std::vector<uint32_t> profile = {1, 2, 3, 4, 5, 6};
    const std::vector<int32_t> r = FilterProfile(profile, {1, -1, 2});
    EXPECT_EQ(r, (std::vector<int32_t>{1 - 2 + 6, 2 - 3 + 8, 3 - 4 + 10, 4 - 5 + 12, 0, 0}));
    EXPECT_EQ(FilterProfile({1, 2}, {1, 1, 1}), (std::vector<int32_t>{0, 0}));

    // Constant values: every response 0, so both edges are at y + 5.
    const BandEdgePair flat = FindBandEdges(std::vector<uint32_t>(30, 77), 8, 100);
    EXPECT_EQ(flat.x0, 8);
    EXPECT_EQ(flat.y0, 105);
    EXPECT_EQ(flat.x1, 8);
    EXPECT_EQ(flat.y1, 105);

    // A fall at index 12 and a rise at index 20.
    std::vector<uint32_t> step(40, 300);
    for (int i = 12; i < 20; ++i) {
        step[static_cast<size_t>(i)] = 100;
    }
    const BandEdgePair e = FindBandEdges(step, 3, 7);
    EXPECT_EQ(e.y0, 7 + 12);
    EXPECT_EQ(e.y1, 7 + 20);
}

TEST(BandProfile, MeasuresTheBandAtEachColumnInsideTheImage)
{
    auto p = BandImage(40, 100, 40, 60);
    const std::vector<BandColumnPoint> columns = {
        {10, 0}, {20, 5}, {1, 0} /* window leaves the left edge */, {39, 0} /* right edge */,
        {30, 95} /* 5 rows only */, {30, -1}};
    const std::vector<BandEdgePair> pairs = MeasureBandEdges(*p, columns, 99, 5);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].x0, 10);
    EXPECT_EQ(pairs[0].y0, 40);
    EXPECT_EQ(pairs[0].x1, 10);
    EXPECT_EQ(pairs[0].y1, 60);
    EXPECT_EQ(pairs[1].x0, 20);
    EXPECT_EQ(pairs[1].y0, 40);
    EXPECT_EQ(pairs[1].y1, 60);
    // A last row beyond the image gives no pairs at all.
    EXPECT_TRUE(MeasureBandEdges(*p, columns, 100, 5).empty());
    // A column count equal to the width puts columns on the left edge: none of them measure.
    std::vector<BandColumnPoint> edge(40, BandColumnPoint{0, 0});
    EXPECT_TRUE(MeasureBandEdges(*p, edge, 99, 5).empty());

    std::unique_ptr<Image> grey;
    CImageLoader::CreateFilledImage(grey, kKindMono8, kFormatTiff, 40, 100, 1);
    EXPECT_TRUE(MeasureBandEdges(*grey, columns, 99, 5).empty());
}

TEST(BandProfile, WidthsAndTheirMean)
{
    std::vector<double> widths = {99.0};
    double mean = -1.0;
    ComputeBandWidths({{5, 10, 5, 30}, {6, 12, 6, 28}}, 1.0, &widths, &mean);
    EXPECT_EQ(widths, (std::vector<double>{20.0, 16.0}));
    EXPECT_DOUBLE_EQ(mean, 18.0);
    ComputeBandWidths({{5, 30, 5, 10}}, 0.5, &widths, &mean);
    EXPECT_EQ(widths, (std::vector<double>{10.0}));
    EXPECT_DOUBLE_EQ(mean, 10.0);
    // No pairs (a grey frame): mean 0, not NaN.
    ComputeBandWidths({}, 1.0, &widths, &mean);
    EXPECT_TRUE(widths.empty());
    EXPECT_EQ(mean, 0.0);
    ComputeBandWidths({{0, 0, 0, 4}}, 1.0, nullptr, &mean);
    EXPECT_DOUBLE_EQ(mean, 4.0);
}
