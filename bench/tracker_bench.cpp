// The NCC tracker's searches against the library's normalised template matching
// (TM_CCOEFF_NORMED) on the same template and region. Every case reports its time per search
// ("us_per_search"), matchTemplate's on the same geometry ("us_matchTemplate") and the ratio
// ("vs_matchTemplate"): medians over iterations that alternate the two, so that both see the
// same load.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "imaging/Image.h"
#include "tracking/NCCTracker.h"

namespace qm {
namespace {

// The comparison is single-threaded on both sides: the library's own thread pool off.
[[maybe_unused]] const bool g_singleThreaded = (cv::setNumThreads(1), true);

constexpr int kWidth = 1280;
constexpr int kHeight = 960;
constexpr int kMargin = 128;
constexpr int kShiftX = 7;
constexpr int kShiftY = -2;

struct Geometry {
    double templateX, templateY;  // half-axes
    double searchX, searchY;
};
// 0: the compression engine's search (11 x 43 template, 61 x 7 locations);
// 1: a large search (21 x 21 template over +-100, 40 401 locations).
constexpr Geometry kGeometries[2] = {{5, 21, 30, 3}, {10, 10, 100, 100}};

cv::Mat Field()
{
    static const cv::Mat field = [] {
        cv::Mat noise(kHeight + 2 * kMargin, kWidth + 2 * kMargin, CV_32F);
        cv::RNG rng(1234);
        rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
        cv::Mat smooth;
        cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 2.0);
        cv::Mat out;
        cv::normalize(smooth, out, 0, 255, cv::NORM_MINMAX, CV_8U);
        return out;
    }();
    return field;
}

std::unique_ptr<ImageMono8> Cut(int x, int y)
{
    const cv::Mat field = Field();
    auto image = std::make_unique<ImageMono8>();
    image->SetSize(kWidth, kHeight);
    for (int row = 0; row < kHeight; ++row) {
        for (int column = 0; column < kWidth; ++column) {
            image->SetPixel(column, row, field.at<uint8_t>(row + y, column + x));
        }
    }
    image->AttachDistortion();
    return image;
}

struct Frames {
    std::unique_ptr<ImageMono8> reference = Cut(kMargin, kMargin);
    std::unique_ptr<ImageMono8> current = Cut(kMargin - kShiftX, kMargin - kShiftY);
};
Frames& TheFrames()
{
    static Frames frames;
    return frames;
}

CSearchParam Params(const Geometry& g)
{
    CSearchParam params;
    params.templateShape.axis1 = {g.templateX, 0};
    params.templateShape.axis2 = {0, g.templateY};
    params.searchArea.axis1 = {g.searchX, 0};
    params.searchArea.axis2 = {0, g.searchY};
    return params;
}

cv::Mat ToMat(const ImageMono8& image)
{
    return cv::Mat(static_cast<int>(image.GetHeight()), static_cast<int>(image.GetWidth()), CV_8U,
                   const_cast<uint8_t*>(image.GetBuffer()));
}

// matchTemplate on the template and the region of candidate top-left corners.
double MatchOnce(const Geometry& g)
{
    const Frames& f = TheFrames();
    const int cx = kWidth / 2;
    const int cy = kHeight / 2;
    const int tw = static_cast<int>(g.templateX);
    const int th = static_cast<int>(g.templateY);
    const int sw = static_cast<int>(g.searchX);
    const int sh = static_cast<int>(g.searchY);
    const cv::Mat templ = ToMat(*f.reference)(cv::Rect(cx - tw, cy - th, 2 * tw + 1, 2 * th + 1));
    const cv::Mat region = ToMat(*f.current)(
        cv::Rect(cx - sw - tw, cy - sh - th, 2 * (sw + tw) + 1, 2 * (sh + th) + 1));
    cv::Mat scores;
    cv::matchTemplate(region, templ, scores, cv::TM_CCOEFF_NORMED);
    double best = 0;
    cv::minMaxLoc(scores, nullptr, &best);
    return best;
}

double Median(std::vector<double> v)
{
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each iteration times the body and then matchTemplate on the same geometry, so both see the
// same load; the medians of both and their ratio are reported.
template <typename Body>
void Timed(benchmark::State& state, int geometry, Body body)
{
    const Geometry& g = kGeometries[geometry];
    body();  // warm-up
    MatchOnce(g);
    std::vector<double> own;
    std::vector<double> reference;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        body();
        auto end = std::chrono::steady_clock::now();
        own.push_back(std::chrono::duration<double>(end - start).count());
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(MatchOnce(g));
        end = std::chrono::steady_clock::now();
        reference.push_back(std::chrono::duration<double>(end - start).count());
    }
    const double perSearch = Median(own);
    const double perMatch = Median(reference);
    state.counters["us_per_search"] = perSearch * 1e6;
    state.counters["us_matchTemplate"] = perMatch * 1e6;
    state.counters["vs_matchTemplate"] = perMatch > 0 ? perSearch / perMatch : 0.0;
}

void BM_Search(benchmark::State& state)
{
    const int geometry = static_cast<int>(state.range(0));
    const Frames& f = TheFrames();
    const CSearchParam params = Params(kGeometries[geometry]);
    CNCCTracker tracker;
    Timed(state, geometry, [&] {
        Point result;
        tracker.Search(*f.reference, *f.current, params, Point(), result, false, 0.8, false);
        benchmark::DoNotOptimize(result.x);
    });
}

// The search with sub-pixel refinement; the second argument is the resolution in hundredths
// of a pixel (the engines refine to 0.01).
void BM_SearchSubPixel(benchmark::State& state)
{
    const int geometry = static_cast<int>(state.range(0));
    const Frames& f = TheFrames();
    CSearchParam params = Params(kGeometries[geometry]);
    params.resolution = static_cast<double>(state.range(1)) / 100.0;
    CNCCTracker tracker;
    Timed(state, geometry, [&] {
        Point result;
        tracker.Search(*f.reference, *f.current, params, Point(), result, false, 0.8, false);
        benchmark::DoNotOptimize(result.x);
    });
}

void BM_SearchParallel(benchmark::State& state)
{
    const int geometry = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const Frames& f = TheFrames();
    const CSearchParam params = Params(kGeometries[geometry]);
    CNCCTracker tracker;
    Timed(state, geometry, [&] {
        Point result;
        tracker.SearchParallel(*f.reference, *f.current, params, Point(), result, threads, false);
        benchmark::DoNotOptimize(result.x);
    });
}

void BM_TrackCoarseToFine(benchmark::State& state)
{
    const int geometry = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const Frames& f = TheFrames();
    CNCCTracker tracker;
    Timed(state, geometry, [&] {
        CSearchParam params = Params(kGeometries[geometry]);
        Point result;
        tracker.TrackCoarseToFine(*f.reference, *f.current, params, Point(), result, false, 0.8, 5,
                                  threads);
        benchmark::DoNotOptimize(result.x);
    });
}

// The compression engine's search with the check of its answer against the run's first
// reading, on the clean frame (arg 0: the correlation alone decides) and on one with sensor
// noise of 24 grey levels (arg 1: the margin over the search area is scored too); arg 2 is the
// search alone on the noisy frame, what the check adds to; arg 3 the noisy check with the
// neighbourhood matched as well, as for a reading kept by it.
void BM_TrackAndCheck(benchmark::State& state)
{
    const bool noisy = state.range(0) != 0;
    const bool checked = state.range(0) != 2;
    const bool neighbourhood = state.range(0) == 3;
    const Frames& f = TheFrames();
    static const std::unique_ptr<ImageMono8> noisyFrame = [] {
        auto image = std::make_unique<ImageMono8>();
        image->CopyFrom(*TheFrames().current);
        cv::RNG rng(99);
        for (uint32_t row = 0; row < image->GetHeight(); ++row) {
            for (uint32_t column = 0; column < image->GetWidth(); ++column) {
                const double v = image->GetPixel(column, row) + rng.gaussian(24.0);
                image->SetPixel(column, row, static_cast<uint16_t>(std::clamp(v, 0.0, 255.0)));
            }
        }
        image->AttachDistortion();
        return image;
    }();
    const Image& current = noisy ? *noisyFrame : *f.current;
    const Geometry& g = kGeometries[0];
    CNCCTracker tracker;
    Timed(state, 0, [&] {
        CSearchParam params = Params(g);
        const CTemplate area = params.searchArea;
        Point result;
        tracker.TrackCoarseToFine(*f.reference, current, params, Point(), result, false, 0.8, 5,
                                  1);
        if (checked) {
            benchmark::DoNotOptimize(CheckTrackedReading(*f.reference, current, params, area,
                                                         area.axis1, Point(), result, 1.0));
        }
        if (neighbourhood) {
            benchmark::DoNotOptimize(
                MatchNeighbourhood(*f.reference, current, params, Point(), result));
        }
        benchmark::DoNotOptimize(result.x);
    });
}

void BM_MatchTemplate(benchmark::State& state)
{
    const int geometry = static_cast<int>(state.range(0));
    Timed(state, geometry, [&] { benchmark::DoNotOptimize(MatchOnce(kGeometries[geometry])); });
}

// How often coarse-to-fine lands where the exhaustive search does, over shifts of the
// engine's search window (reported, not a timing).
void BM_CoarseToFineAgreement(benchmark::State& state)
{
    const int geometry = static_cast<int>(state.range(0));
    const Geometry& g = kGeometries[geometry];
    const Frames& f = TheFrames();
    CNCCTracker tracker;
    int agree = 0;
    int total = 0;
    for (auto _ : state) {
        agree = 0;
        total = 0;
        const int stepX = geometry == 0 ? 3 : 20;
        const int stepY = geometry == 0 ? 1 : 20;
        for (int sy = -static_cast<int>(g.searchY); sy <= g.searchY; sy += stepY) {
            for (int sx = -static_cast<int>(g.searchX); sx <= g.searchX; sx += stepX) {
                const auto current = Cut(kMargin - sx, kMargin - sy);
                CSearchParam params = Params(g);
                Point exhaustive;
                tracker.Search(*f.reference, *current, params, Point(), exhaustive, false, 0.8,
                               false);
                Point coarse;
                tracker.TrackCoarseToFine(*f.reference, *current, params, Point(), coarse, false,
                                          0.8, 5, 4);
                agree += coarse.x == exhaustive.x && coarse.y == exhaustive.y ? 1 : 0;
                ++total;
            }
        }
    }
    state.counters["agreement"] = total > 0 ? static_cast<double>(agree) / total : 0.0;
    state.counters["shifts"] = total;
}

BENCHMARK(BM_MatchTemplate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Search)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchSubPixel)
    ->ArgNames({"geometry", "res_x100"})
    ->ArgsProduct({{0, 1}, {25, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchParallel)
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8, 32}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_TrackCoarseToFine)
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_TrackAndCheck)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CoarseToFineAgreement)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm
