// The tracker's results on a table of synthetic searches, pinned bit for bit. The values were
// recorded from the straightforward per-location scoring; the faster kernels must reproduce
// every location, score and sub-pixel result exactly. On a mismatch the test prints the row as
// it now stands, so a deliberate change can be recorded in one step.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "TrackingTestImages.h"
#include "tracking/NCCTracker.h"

namespace qm {
namespace {

constexpr int kPinnedWidth = 300;
constexpr int kPinnedHeight = 280;
constexpr int kPad = 72;  // beyond the largest shift of the table

// A texture of our own making (xorshift noise, two 5 x 5 box blurs, stretched to 0..255), so
// the pinned values depend on no library's random numbers or filters.
std::vector<double> Texture(int width, int height, uint64_t seed)
{
    std::vector<double> noise(static_cast<size_t>(width) * static_cast<size_t>(height));
    uint64_t s = seed;
    for (double& v : noise) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        v = static_cast<double>(s >> 56);
    }
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<double> out(noise.size(), 0.0);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                double sum = 0;
                for (int dy = -2; dy <= 2; ++dy) {
                    for (int dx = -2; dx <= 2; ++dx) {
                        const int xx = std::clamp(x + dx, 0, width - 1);
                        const int yy = std::clamp(y + dy, 0, height - 1);
                        sum += noise[static_cast<size_t>(yy) * width + xx];
                    }
                }
                out[static_cast<size_t>(y) * width + x] = sum / 25.0;
            }
        }
        noise.swap(out);
    }
    double low = noise.front();
    double high = noise.front();
    for (const double v : noise) {
        low = std::min(low, v);
        high = std::max(high, v);
    }
    for (double& v : noise) {
        v = (v - low) * 255.0 / (high - low);
    }
    return noise;
}

// The texture moved by (sx, sy) pixels, sampled bilinearly and rounded to 8 bits: pixel (x, y)
// of the result shows the texture at (x - sx, y - sy).
cv::Mat Shifted(double sx, double sy)
{
    static const std::vector<double> texture =
        Texture(kPinnedWidth + 2 * kPad, kPinnedHeight + 2 * kPad, 77);
    const int tw = kPinnedWidth + 2 * kPad;
    cv::Mat out(kPinnedHeight, kPinnedWidth, CV_8U);
    for (int y = 0; y < kPinnedHeight; ++y) {
        for (int x = 0; x < kPinnedWidth; ++x) {
            const double u = x + kPad - sx;
            const double v = y + kPad - sy;
            const int fx = static_cast<int>(std::floor(u));
            const int fy = static_cast<int>(std::floor(v));
            const double wx = u - fx;
            const double wy = v - fy;
            auto at = [&](int xx, int yy) {
                const int cx = std::clamp(xx, 0, tw - 1);
                const int cy = std::clamp(yy, 0, kPinnedHeight + 2 * kPad - 1);
                return texture[static_cast<size_t>(cy) * tw + cx];
            };
            const double value = at(fx, fy) * (1 - wx) * (1 - wy) + at(fx + 1, fy) * wx * (1 - wy) +
                                 at(fx, fy + 1) * (1 - wx) * wy + at(fx + 1, fy + 1) * wx * wy;
            out.at<uint8_t>(y, x) = static_cast<uint8_t>(std::lround(value));
        }
    }
    return out;
}

enum class Call { Search, SearchEarly, Parallel, CoarseToFine, CoarseToFineRefine };

struct Case {
    const char* name;
    double shiftX, shiftY;     // of the current image against the reference
    float scale;               // mapping scale of both images (0: 1)
    double atX, atY;           // template and search centre (physical)
    double templateX, templateY;
    double searchX, searchY;
    double resolution;
    int32_t templateStep, searchStep;
    double m01;                // shear of the deformation matrix (0: identity)
    bool flatPatch;            // the reference is constant around the template
    Call call;
    int32_t threads;
    // Pinned: return code, result x, y and value.
    int32_t code;
    double x, y, value;
};

// The compression engine's geometry is a template of half-axes 5 x 21 over +-30 x +-3; the
// large one 10 x 10 over +-100. Physical (0, 0) is the image centre (150, 140).
const Case kCases[] = {
    // clang-format off
    {"engine_whole", 7, -2, 0, 0, 0, 5, 21, 30, 3, 1.0, 1, 1, 0, false, Call::Search, 1,
     1, 0x1.cp+2, -0x1p+1, 0x1p+0},
    {"engine_subpixel", 3.25, 1.5, 0, 0, 0, 5, 21, 30, 3, 0.25, 1, 1, 0, false, Call::Search, 1,
     1, 0x1.ap+1, 0x1.8p+0, 0x1.fe4f172c2392dp-1},
    {"engine_fine", -4.6, 0.3, 0, 10, -20, 5, 21, 30, 3, 0.01, 1, 1, 0, false, Call::Search, 1,
     1, 0x1.58p+2, -0x1.3bp+4, 0x1.fdc45feac6151p-1},
    {"large_whole", -37, 58, 0, 0, 0, 10, 10, 100, 100, 1.0, 1, 1, 0, false, Call::Search, 1,
     1, -0x1.28p+5, 0x1.dp+5, 0x1p+0},
    {"large_subpixel", 61.5, -12.75, 0, 0, 0, 10, 10, 100, 100, 0.25, 1, 1, 0, false,
     Call::Search, 1, 1, 0x1.ecp+5, -0x1.98p+3, 0x1.fddd2f75c2b2dp-1},
    {"edge_left", 2, 1, 0, -146, 0, 5, 21, 6, 3, 0.25, 1, 1, 0, false, Call::Search, 1,
     1, -0x1.2p+7, 0x1p+0, 0x1p+0},
    {"edge_top", -1, 2.5, 0, 20, -133, 10, 10, 8, 8, 0.25, 1, 1, 0, false, Call::Search, 1,
     1, 0x1.3p+4, -0x1.05p+7, 0x1.fd98d09257da4p-1},
    {"flat_template", 3, 0, 0, 0, 0, 5, 21, 30, 3, 0.25, 1, 1, 0, true, Call::Search, 1,
     1, 0x0p+0, 0x0p+0, -0x1p+0},
    {"sheared_general", 4, -1, 0, 0, 0, 5, 21, 10, 3, 0.25, 1, 1, 0.05, false, Call::Search, 1,
     1, 0x1.ep+1, -0x1p+0, 0x1.f51e0d554629ep-1},
    {"scaled_mapping", 6, 2, 0.5f, 0, 0, 10, 30, 30, 8, 0.25, 1, 1, 0, false, Call::Search, 1,
     1, 0x1.8p+2, 0x1p+1, 0x1p+0},
    {"template_step_2", 5, 3, 0, 0, 0, 8, 16, 20, 6, 1.0, 2, 1, 0, false, Call::Search, 1,
     1, 0x1.4p+2, 0x1.8p+1, 0x1p+0},
    {"search_step_3", 5, 3, 0, 0, 0, 8, 16, 20, 6, 0.25, 1, 3, 0, false, Call::Search, 1,
     1, 0x1p+2, 0x1.8p+1, 0x1.e55a471313c4ep-1},
    {"early_accept", 9, -2, 0, 0, 0, 5, 21, 30, 3, 1.0, 1, 1, 0, false, Call::SearchEarly, 1,
     2, 0x1.2p+3, -0x1p+1, 0x1p+0},
    {"parallel_engine", 3.25, 1.5, 0, 0, 0, 5, 21, 30, 3, 0.25, 1, 1, 0, false, Call::Parallel, 4,
     1, 0x1.ap+1, 0x1.8p+0, 0x1.fe4f172c2392dp-1},
    {"parallel_large", -37, 58, 0, 0, 0, 10, 10, 100, 100, 1.0, 1, 1, 0, false, Call::Parallel, 8,
     1, -0x1.28p+5, 0x1.dp+5, 0x1p+0},
    {"coarse_engine", 3.25, 1.5, 0, 0, 0, 5, 21, 30, 3, 0.25, 1, 1, 0, false, Call::CoarseToFine,
     1, 1, 0x1.ap+1, 0x1.8p+0, 0x1.fe4f172c2392dp-1},
    {"coarse_engine_4", 3.25, 1.5, 0, 0, 0, 5, 21, 30, 3, 0.25, 1, 1, 0, false,
     Call::CoarseToFine, 4, 1, 0x1.ap+1, 0x1.8p+0, 0x1.fe4f172c2392dp-1},
    {"coarse_large", -37.5, 58.25, 0, 0, 0, 10, 10, 100, 100, 0.25, 1, 1, 0, false,
     Call::CoarseToFine, 8, 1, -0x1.2cp+5, 0x1.d2p+5, 0x1.fddd2f75c2b2dp-1},
    {"coarse_refine", 12, -7, 0, 0, 0, 10, 10, 40, 40, 0.25, 1, 1, 0, false,
     Call::CoarseToFineRefine, 1, 1, 0x1.8p+3, -0x1.cp+2, 0x1p+0},
    // clang-format on
};

std::string Describe(const char* name, int32_t code, const Point& r)
{
    char text[256];
    std::snprintf(text, sizeof text, "%s: %" PRId32 ", %a, %a, %a", name, code, r.x, r.y, r.value);
    return text;
}

class NccPinnedResults : public ::testing::TestWithParam<Case> {};

TEST_P(NccPinnedResults, SameBitsAsRecorded)
{
    const Case& c = GetParam();
    cv::Mat referenceMat = Shifted(0, 0);
    const double pixelX = 150 + c.atX * (c.scale > 0 ? c.scale : 1);
    const double pixelY = 140 + c.atY * (c.scale > 0 ? c.scale : 1);
    if (c.flatPatch) {
        referenceMat(cv::Rect(static_cast<int>(pixelX) - 20, static_cast<int>(pixelY) - 40, 40, 80))
            .setTo(cv::Scalar(90));
    }
    const auto reference =
        testimages::Cut(referenceMat, 0, 0, kPinnedWidth, kPinnedHeight, c.scale, c.scale);
    const auto current = testimages::Cut(Shifted(c.shiftX, c.shiftY), 0, 0, kPinnedWidth,
                                         kPinnedHeight, c.scale, c.scale);

    CSearchParam params = testimages::SearchParams({c.atX, c.atY}, c.templateX, c.templateY,
                                                   c.searchX, c.searchY);
    params.resolution = c.resolution;
    params.templateStep = c.templateStep;
    params.searchStep = c.searchStep;
    params.deformationMatrix(0, 1) = c.m01;
    const Point p = testimages::PointAt({c.atX, c.atY});

    CNCCTracker tracker;
    Point result;
    int32_t code = 0;
    switch (c.call) {
    case Call::Search:
        code = tracker.Search(*reference, *current, params, p, result, false, 0.8, false);
        break;
    case Call::SearchEarly:
        code = tracker.Search(*reference, *current, params, p, result, true, 0.97, false);
        break;
    case Call::Parallel:
        code = tracker.SearchParallel(*reference, *current, params, p, result, c.threads, false);
        break;
    case Call::CoarseToFine:
        code = tracker.TrackCoarseToFine(*reference, *current, params, p, result, false, 0.8, 5,
                                         c.threads);
        break;
    case Call::CoarseToFineRefine: {
        testimages::LogCapture log;  // the accepted passes write their log lines
        code = tracker.TrackCoarseToFine(*reference, *current, params, p, result, true, 0.8, 5,
                                         c.threads);
        break;
    }
    }
    const std::string now = Describe(c.name, code, result);
    EXPECT_EQ(code, c.code) << now;
    EXPECT_EQ(result.x, c.x) << now;
    EXPECT_EQ(result.y, c.y) << now;
    EXPECT_EQ(result.value, c.value) << now;
}

INSTANTIATE_TEST_SUITE_P(Table, NccPinnedResults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qm
