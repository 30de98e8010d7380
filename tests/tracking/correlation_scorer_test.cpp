#include <gtest/gtest.h>

#include <vector>

#include "TrackingTestImages.h"
#include "tracking/CorrelationScorer.h"
#include "tracking/NCCTracker.h"
#include "tracking/TrackingDetail.h"

namespace qm {
namespace {

using tracking_detail::CorrelationScorer;

// The whole-pixel gather must give Correlate's scores bit for bit: inside, across every border,
// outside, for 8- and 16-bit images, with and without a mapping.
TEST(CorrelationScorer, MatchesCorrelateEverywhere)
{
    const cv::Mat field = testimages::NoiseField(140, 110, 3);
    std::vector<std::unique_ptr<Image>> images;
    images.push_back(testimages::Cut(field, 5, 5, 96, 72));
    images.push_back(testimages::Cut(field, 5, 5, 96, 72, 0, 0, false));  // no mapping
    auto deep = std::make_unique<ImageMono16>();
    deep->SetSize(96, 72);
    deep->SetSignificantBits(12);
    for (int y = 0; y < 72; ++y) {
        for (int x = 0; x < 96; ++x) {
            deep->SetPixel(x, y, field.at<uint8_t>(y, x) * 16u + static_cast<uint32_t>(x % 16));
        }
    }
    deep->AttachDistortion();
    images.push_back(std::move(deep));
    // Values above the significant bits (not reduced): beyond what the 1/1024 grid's integer
    // bilinear sums hold, so those locations take the double path.
    auto loud = std::make_unique<ImageMono16>();
    loud->SetSize(96, 72);
    loud->SetSignificantBits(10);
    for (int y = 0; y < 72; ++y) {
        for (int x = 0; x < 96; ++x) {
            loud->SetPixel(x, y, field.at<uint8_t>(y, x) * 4u + ((x + y) % 9 == 0 ? 3000u : 0u));
        }
    }
    loud->AttachDistortion();
    images.push_back(std::move(loud));

    for (const auto& image : images) {
        const bool mapped = image->GetDistortion() != nullptr;
        const math::Vector2 centre = mapped ? math::Vector2(3, -2) : math::Vector2(51, 34);
        for (const auto& [ax, ay] : std::vector<std::pair<double, double>>{{5, 21}, {2.5, 3.7}}) {
            CTemplate shape;
            shape.centre = centre;
            shape.axis1 = {ax, 0};
            shape.axis2 = {0.6, ay};  // sheared: offsets of both signs and rows of any length
            std::vector<CfPixel> pixels;
            int32_t mean = 0;
            shape.SamplePixels(*image, pixels, mean, 1);
            ASSERT_FALSE(pixels.empty());
            const math::matrixT identity = math::matrixT::Identity(2);
            CorrelationScorer scorer(*image, pixels, mean, centre, identity);
            const double x0 = mapped ? -48 : 0;
            const double y0 = mapped ? -36 : 0;
            for (double y = y0 - 25; y <= y0 + 97; y += 1) {
                for (double x = x0 - 10; x <= x0 + 106; x += 3) {
                    const double expected =
                        CNCCTracker::Correlate(*image, pixels, mean, centre, identity, x, y);
                    ASSERT_EQ(scorer.Score(x, y), expected) << x << "," << y;
                    // Between pixels every sample shares one weighting; the refinement's
                    // halvings (on a grid of 1/1024 and finer) and any other fraction.
                    for (const auto& [fx, fy] :
                         {std::pair{0.375f, 0.625f}, std::pair{0.5f, 0.0f}, std::pair{0.0f, 0.1f},
                          std::pair{0.9f, 0.2f}, std::pair{0.0078125f, 0.9921875f},
                          std::pair{1.0f / 1024, 1023.0f / 1024}, std::pair{0.0f, 0.5f},
                          std::pair{1.0f / 2048, 0.25f}}) {
                        const double u = static_cast<double>(static_cast<float>(x + fx));
                        const double v = static_cast<double>(static_cast<float>(y + fy));
                        ASSERT_EQ(
                            scorer.Score(u, v),
                            CNCCTracker::Correlate(*image, pixels, mean, centre, identity, u, v))
                            << u << "," << v;
                    }
                }
            }
            // Fractional locations and other matrices take the general path.
            EXPECT_EQ(scorer.Score(1.5, 0.25),
                      CNCCTracker::Correlate(*image, pixels, mean, centre, identity, 1.5, 0.25));
            math::matrixT sheared = identity;
            sheared(0, 1) = 0.2;
            CorrelationScorer shearedScorer(*image, pixels, mean, centre, sheared);
            EXPECT_EQ(shearedScorer.Score(2, 1),
                      CNCCTracker::Correlate(*image, pixels, mean, centre, sheared, 2, 1));
        }
    }
}

// Rows of locations scored in one batch give Correlate's scores bit for bit with every kernel:
// rows across the borders, broken rows, sparse lists, template steps, 8-, 12- and full-contrast
// 10-bit images (a template large enough to need several 32-bit blocks), and 16-bit values
// beyond the patch's range, which go back to the one-by-one path.
TEST(CorrelationScorer, BatchedRowsMatchCorrelateWithEveryKernel)
{
    const cv::Mat field = testimages::NoiseField(140, 110, 11);
    struct Subject {
        std::unique_ptr<Image> image;
        double templateX, templateY, shear;
        int32_t step;
    };
    std::vector<Subject> subjects;
    subjects.push_back({testimages::Cut(field, 5, 5, 96, 72), 5, 21, 0.6, 1});
    subjects.push_back({testimages::Cut(field, 5, 5, 96, 72, 0, 0, false), 2.5, 3.7, 0.6, 1});
    subjects.push_back({testimages::Cut(field, 5, 5, 96, 72), 8, 6, 0.0, 2});
    auto deep = std::make_unique<ImageMono16>();
    deep->SetSize(96, 72);
    deep->SetSignificantBits(12);
    auto full = std::make_unique<ImageMono16>();
    full->SetSize(96, 72);
    full->SetSignificantBits(10);
    auto wide = std::make_unique<ImageMono16>();
    wide->SetSize(96, 72);
    wide->SetSignificantBits(10);  // raw values above 10 bits are not reduced
    cv::RNG rng(17);
    for (int y = 0; y < 72; ++y) {
        for (int x = 0; x < 96; ++x) {
            deep->SetPixel(x, y, field.at<uint8_t>(y, x) * 16u + static_cast<uint32_t>(x % 16));
            full->SetPixel(x, y,
                           (x + y) % 2 == 0 ? 1023u : static_cast<uint32_t>(rng.uniform(0, 40)));
            wide->SetPixel(x, y, 30000u + field.at<uint8_t>(y, x) * 100u);
        }
    }
    for (auto* image : {deep.get(), full.get(), wide.get()}) {
        image->AttachDistortion();
    }
    subjects.push_back({std::move(deep), 5, 21, 0.6, 1});
    subjects.push_back({std::move(full), 30, 25, 0.0, 1});  // 3111 pixels of full contrast
    subjects.push_back({std::move(wide), 4, 4, 0.0, 1});

    for (const Subject& subject : subjects) {
        const Image& image = *subject.image;
        const bool mapped = image.GetDistortion() != nullptr;
        const math::Vector2 centre = mapped ? math::Vector2(3, -2) : math::Vector2(51, 34);
        CTemplate shape;
        shape.centre = centre;
        shape.axis1 = {subject.templateX, 0};
        shape.axis2 = {subject.shear, subject.templateY};
        std::vector<CfPixel> pixels;
        int32_t mean = 0;
        shape.SamplePixels(image, pixels, mean, subject.step);
        ASSERT_FALSE(pixels.empty());
        const math::matrixT identity = math::matrixT::Identity(2);

        // Whole rows across every border, a row broken by a gap, and a sparse list.
        const int x0 = mapped ? -48 : 0;
        const int y0 = mapped ? -36 : 0;
        std::vector<std::vector<CnPixelLoc>> lists(3);
        for (int y = y0 - 3; y <= y0 + 75; y += 13) {
            for (int x = x0 - 6; x <= x0 + 101; ++x) {
                lists[0].push_back({x, y});
            }
        }
        for (int x = x0 + 10; x <= x0 + 80; ++x) {
            if (x != x0 + 40) {
                lists[1].push_back({x, y0 + 36});
            }
        }
        for (int x = x0; x <= x0 + 90; x += 3) {
            lists[2].push_back({x, y0 + 30});
        }
        for (const auto& locations : lists) {
            std::vector<double> expected;
            for (const CnPixelLoc& l : locations) {
                expected.push_back(
                    CNCCTracker::Correlate(image, pixels, mean, centre, identity, l.x, l.y));
            }
            for (const auto kernel :
                 {tracking_detail::DotKernel::Best, tracking_detail::DotKernel::Avx2,
                  tracking_detail::DotKernel::Sse2, tracking_detail::DotKernel::Scalar}) {
                if (!tracking_detail::UseDotKernel(kernel)) {
                    continue;  // not on this machine
                }
                CorrelationScorer scorer(image, pixels, mean, centre, identity);
                std::vector<double> scores(locations.size(), 7.0);
                scorer.ScoreLocations(locations.data(), locations.size(), scores.data());
                for (size_t i = 0; i < locations.size(); ++i) {
                    ASSERT_EQ(scores[i], expected[i])
                        << "kernel " << static_cast<int>(kernel) << " at " << locations[i].x << ","
                        << locations[i].y << " template " << subject.templateX;
                }
            }
            tracking_detail::UseDotKernel(tracking_detail::DotKernel::Best);
        }
    }
}

// A score above 1 by the rounding of sums beyond 2^53 is 1; a real excess, which no pair of
// images can give, is -3; no variance on either side is -2.
TEST(CorrelationScore, RoundingAboveOneIsOneAndLargerExcessIsInvalid)
{
    constexpr int64_t kBig = int64_t{1} << 60;  // doubles are 256 apart here
    struct Case {
        int64_t sct, scc, stt;
        double expected;
    };
    for (const Case& c : {Case{3, 4, 9, 0.5}, Case{kBig + 256, kBig, kBig, 1.0},
                          Case{5, 4, 6, -3.0}, Case{0, 0, 7, -2.0}, Case{0, 7, 0, -2.0}}) {
        EXPECT_EQ(tracking_detail::ScoreFromSums(c.sct, c.scc, c.stt), c.expected)
            << c.sct << " " << c.scc << " " << c.stt;
    }
}

}  // namespace
}  // namespace qm
