// Measures what tells a found point that is the tracked speckle from one that is not, on
// pictures as cameras give them: speckle fields of several grain sizes, the optics' blur and
// the sensor's noise. The compression engine's template and search area, its multi-pass
// search, and for every answer the features a rule could use: the correlation, its fall from
// the reading before, the peak's margin over the best score elsewhere in the area, the
// peak-to-sidelobe ratio, the neighbourhood's match, and what the engine's own check decides
// (with and without the neighbourhood). Prints one line per answer (TSV) for the analysis.
//   bench_tracking_rule_probe [cases per condition] [part] > answers.tsv
//   bench_tracking_rule_probe first [points] [texture.jpg] [part] > first.tsv
//   bench_tracking_rule_probe bench <texture.jpg>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "tracking/CorrelationScorer.h"
#include "tracking/NCCTracker.h"

namespace {

using qm::CfPixel;
using qm::CnPixelLoc;
using qm::CSearchParam;
using qm::ImageMono8;
using qm::Point;

constexpr int kFieldSide = 1024;
constexpr int kFrameSide = 400;
constexpr int kFieldOffset = (kFieldSide - kFrameSide) / 2;

// A speckle field: uniform noise smoothed by grain, spread evenly over 20 .. 235 (as the
// bench's texture is made).
cv::Mat Speckle(double grain, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    cv::Mat noise(kFieldSide, kFieldSide, CV_32FC1);
    for (int y = 0; y < kFieldSide; ++y) {
        float* row = noise.ptr<float>(y);
        for (int x = 0; x < kFieldSide; ++x) {
            row[x] = uniform(random);
        }
    }
    cv::Mat smooth;
    cv::GaussianBlur(noise, smooth, cv::Size(0, 0), grain);
    cv::Mat full;
    cv::normalize(smooth, full, 0.0, 255.0, cv::NORM_MINMAX, CV_8UC1);
    cv::Mat even;
    cv::equalizeHist(full, even);
    cv::Mat out;
    even.convertTo(out, CV_32FC1, 215.0 / 255.0, 20.0);
    return out;
}

struct Condition {
    const char* name;
    double blur;   // px
    double noise;  // grey levels
};

// The frame: the field moved down by shift (px, linear between rows), blurred, noisy; blend
// mixes in the other field (0: none) where the speckle fades.
std::unique_ptr<ImageMono8> Frame(const cv::Mat& field, const cv::Mat* other, double blend,
                                  double shift, const Condition& c, std::mt19937& random)
{
    cv::Mat moved(kFrameSide, kFrameSide, CV_32FC1);
    const double whole = std::floor(shift);
    const double part = shift - whole;
    for (int y = 0; y < kFrameSide; ++y) {
        const int from = y + kFieldOffset - static_cast<int>(whole);
        const float* a = field.ptr<float>(std::clamp(from, 0, kFieldSide - 1));
        const float* b = field.ptr<float>(std::clamp(from - 1, 0, kFieldSide - 1));
        float* out = moved.ptr<float>(y);
        for (int x = 0; x < kFrameSide; ++x) {
            out[x] = static_cast<float>((1.0 - part) * a[x + kFieldOffset] +
                                        part * b[x + kFieldOffset]);
        }
    }
    if (other != nullptr && blend > 0.0) {
        cv::Mat patch = (*other)(cv::Rect(kFieldOffset, kFieldOffset, kFrameSide, kFrameSide));
        moved = moved * (1.0 - blend) + patch * blend;
    }
    if (c.blur > 0.0) {
        cv::Mat blurred;
        cv::GaussianBlur(moved, blurred, cv::Size(0, 0), c.blur);
        moved = blurred;
    }
    auto image = std::make_unique<ImageMono8>();
    image->SetSize(kFrameSide, kFrameSide);
    std::normal_distribution<double> gauss(0.0, c.noise > 0.0 ? c.noise : 1.0);
    for (int y = 0; y < kFrameSide; ++y) {
        const float* row = moved.ptr<float>(y);
        for (int x = 0; x < kFrameSide; ++x) {
            const double v = row[x] + (c.noise > 0.0 ? gauss(random) : 0.0);
            image->SetPixel(x, y, static_cast<uint16_t>(std::clamp(std::lround(v), 0L, 255L)));
        }
    }
    image->AttachDistortion();
    return image;
}

CSearchParam EngineParams()
{
    CSearchParam params;
    params.templateShape.axis1 = {5.0, 0.0};
    params.templateShape.axis2 = {0.0, 21.0};
    params.searchArea.axis1 = {3.0, 0.0};
    params.searchArea.axis2 = {0.0, 30.0};
    params.templateStep = 1;
    params.searchStep = 1;
    params.resolution = 1.0;
    return params;
}

// Features of the whole area's surface around the best location: the best score at least
// `away` pixels from it (Euclidean), and the mean and spread of those scores.
struct Side {
    double best = -2.0;
    double mean = 0.0;
    double spread = 0.0;
    int count = 0;
};

Side SideOf(const std::vector<CnPixelLoc>& locations, const std::vector<double>& scores,
            double bx, double by, double away, int step)
{
    Side side;
    double sum = 0.0;
    double sum2 = 0.0;
    for (size_t i = 0; i < locations.size(); ++i) {
        const double dx = locations[i].x - bx;
        const double dy = locations[i].y - by;
        if (std::hypot(dx, dy) < away || scores[i] < -1.0) {
            continue;
        }
        if (step > 1 && (((locations[i].y % step) + step) % step != 0 ||
                         ((locations[i].x % step) + step) % step != 0)) {
            continue;
        }
        side.best = std::max(side.best, scores[i]);
        sum += scores[i];
        sum2 += scores[i] * scores[i];
        ++side.count;
    }
    if (side.count > 0) {
        side.mean = sum / side.count;
        side.spread = std::sqrt(std::max(0.0, sum2 / side.count - side.mean * side.mean));
    }
    return side;
}

// The engine's search for the reference's point at (px, py) on the current picture: the
// parameters as the search left them, the point, the area asked for and the answer.
struct Searched {
    CSearchParam params = EngineParams();
    Point p;
    qm::CTemplate area;
    Point found;
};

Searched SearchAt(qm::CNCCTracker& tracker, const ImageMono8& reference,
                  const ImageMono8& current, double px, double py)
{
    Searched out;
    out.p.x = reference.GetDistortion()->FromPixelX(px);
    out.p.y = reference.GetDistortion()->FromPixelY(py);
    out.params.templateShape.centre = {out.p.x, out.p.y};
    out.params.searchArea.centre = {out.p.x, out.p.y};
    out.area = out.params.searchArea;
    out.found = out.p;
    tracker.TrackCoarseToFine(reference, current, out.params, out.p, out.found, false, 0.8, 5, 2);
    return out;
}

// One reading of the run's point: the engine's search, and the features of its answer on the
// whole area's surface.
struct Reading {
    double err = 0.0;
    double r = 0.0;
    double m3 = 0.0;
    double m5 = 0.0;
    double m8 = 0.0;
    double spread = 0.0;
    double nb = 0.0;           // the reference's neighbourhood laid on the answer
    double repeat = -1.0;      // the run's first reading's (kind 0)
    bool taken = false;        // the engine's check, weighed against the run's first reading
    bool takenByMargin = false;  // the same without the neighbourhood
};

// The run's first reading as the engine makes it: its correlation and repeat, from the
// first picture at rest and the next (kind 0 of a run).
struct First {
    double value = -1.0;
    double repeat = -1.0;
};

Reading Read(qm::CNCCTracker& tracker, const ImageMono8& reference, const ImageMono8& current,
             double px, double py, double truthShift, const First& first = {},
             const ImageMono8* next = nullptr)
{
    Searched searched = SearchAt(tracker, reference, current, px, py);
    CSearchParam& params = searched.params;
    const Point& p = searched.p;
    const qm::CTemplate& area = searched.area;
    const Point& found = searched.found;
    CSearchParam whole = EngineParams();
    whole.templateShape.centre = {p.x, p.y};
    whole.searchArea = area;
    std::vector<CfPixel> pixels;
    int32_t mean = 0;
    whole.templateShape.SamplePixels(reference, pixels, mean, 1);
    std::vector<CnPixelLoc> locations;
    whole.searchArea.ListLocations(current, locations, 1, false);
    std::vector<double> scores(locations.size());
    qm::tracking_detail::CorrelationScorer scorer(current, pixels, mean,
                                                  whole.templateShape.centre,
                                                  whole.deformationMatrix);
    scorer.ScoreLocations(locations.data(), locations.size(), scores.data());
    Reading out;
    out.err = std::hypot(found.y - (p.y + truthShift), found.x - p.x);
    out.r = found.value;
    out.m3 = out.r - SideOf(locations, scores, found.x, found.y, 3, 1).best;
    const Side s5 = SideOf(locations, scores, found.x, found.y, 5, 1);
    out.m5 = out.r - s5.best;
    out.spread = s5.spread;
    out.m8 = out.r - SideOf(locations, scores, found.x, found.y, 8, 1).best;
    out.nb = qm::MatchNeighbourhood(reference, current, params, p, found);
    if (next != nullptr) {
        out.taken = qm::CheckFirstReading(reference, current, *next, params, area, area.axis2, p,
                                          found, &out.repeat) == qm::TrackedReading::Measured;
        out.takenByMargin = out.taken;
    } else {
        out.taken = qm::CheckTrackedReading(reference, current, params, area, area.axis2, p,
                                            found, first.value,
                                            first.repeat) == qm::TrackedReading::Measured;
        out.takenByMargin = qm::CheckTrackedReading(reference, current, params, area, area.axis2,
                                                    p, found, first.value,
                                                    -1.0) == qm::TrackedReading::Measured;
    }
    return out;
}

// The first reading of a run, at rest: the reference and two more frames of the same scene
// (genuine) or of a scene without the point's speckle (other). For the first frame: the
// engine's search and its check, the found point's distance from the placed point, its
// correlation and margin; and the frame-to-frame correlation of the two frames at the found
// point (the template laid over the first frame, scored on the second at the same place).
struct AtRest {
    double dist = 0.0;
    double r = 0.0;
    double margin = 0.0;
    double pair = 0.0;
    double second = 0.0;  // the reference's template scored on the second frame at the point
    double big = 0.0;     // a patch three times the template's size, reference on the first
    double bigPair = 0.0;  // the same patch, first frame on the second
    double again = 0.0;    // the search on the second frame: how far its answer lies from the first's
    bool taken = false;
};

AtRest ReadAtRest(qm::CNCCTracker& tracker, const ImageMono8& reference, const ImageMono8& first,
                  const ImageMono8& second, double px, double py)
{
    Searched searched = SearchAt(tracker, reference, first, px, py);
    CSearchParam& params = searched.params;
    const Point& p = searched.p;
    const qm::CTemplate& area = searched.area;
    const Point& found = searched.found;
    AtRest out;
    out.taken = qm::CheckFirstReading(reference, first, second, params, area, area.axis2, p,
                                      found) == qm::TrackedReading::Measured;
    out.r = found.value;
    out.margin = qm::PeakMargin(reference, first, params, area, p, found);
    const double fx = first.GetDistortion()->ToPixelX(found.x);
    const double fy = first.GetDistortion()->ToPixelY(found.y);
    out.dist = std::hypot(fx - px, fy - py);
    CSearchParam laid = EngineParams();
    laid.templateShape.centre = {found.x, found.y};
    std::vector<CfPixel> pixels;
    int32_t mean = 0;
    laid.templateShape.SamplePixels(first, pixels, mean, 1);
    out.pair = qm::CNCCTracker::Correlate(second, pixels, mean, laid.templateShape.centre,
                                          laid.deformationMatrix, found.x, found.y);
    params.templateShape.SamplePixels(reference, pixels, mean, 1);
    out.second = qm::CNCCTracker::Correlate(second, pixels, mean, params.templateShape.centre,
                                            params.deformationMatrix, found.x, found.y);
    out.big = qm::MatchNeighbourhood(reference, first, params, p, found);
    out.bigPair = qm::RepeatNeighbourhood(reference, first, second, params, p, found);
    const Searched twice = SearchAt(tracker, reference, second, px, py);
    out.again = std::hypot(twice.found.x - found.x, twice.found.y - found.y);
    return out;
}

void FirstReadings(const char* source, double grain, const cv::Mat& field, const cv::Mat& other,
                   int points, std::mt19937& random, bool centred)
{
    const Condition conditions[] = {{"clean", 0.0, 0.0},    {"noise16", 0.0, 16.0},
                                    {"n16b1.5", 1.5, 16.0}, {"noise24", 0.0, 24.0},
                                    {"noise40", 0.0, 40.0}, {"n40b1.5", 1.5, 40.0},
                                    {"blur1.5", 1.5, 0.0},  {"blur3", 3.0, 0.0},
                                    {"n40b3", 3.0, 40.0}};
    std::uniform_real_distribution<double> place(-80.0, 80.0);
    qm::CNCCTracker tracker;
    for (const Condition& c : conditions) {
        for (int k = 0; k < points; ++k) {
            const double px = kFrameSide / 2.0 + (centred ? 0.0 : std::round(place(random) * 0.5));
            const double py = kFrameSide / 2.0 + (centred ? 0.0 : std::round(place(random)));
            const auto reference = Frame(field, nullptr, 0.0, 0.0, c, random);
            for (int kind = 0; kind < 2; ++kind) {
                const cv::Mat& scene = kind == 0 ? field : other;
                const auto a = Frame(scene, nullptr, 0.0, 0.0, c, random);
                const auto b = Frame(scene, nullptr, 0.0, 0.0, c, random);
                const AtRest x = ReadAtRest(tracker, *reference, *a, *b, px, py);
                std::printf("%s\t%.1f\t%s\t%d\t%d\t%.2f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t%d\t"
                            "%.2f\n",
                            source, grain, c.name, k, kind, x.dist, x.r, x.margin, x.pair,
                            x.second, x.big, x.bigPair, x.taken ? 1 : 0, x.again);
            }
        }
    }
}

cv::Mat TextureField(const char* texturePath)
{
    std::unique_ptr<qm::Image> image;
    qm::CImageLoader loader;
    if (loader.ReadImage(image, texturePath) != 0 || !image) {
        return {};
    }
    cv::Mat field(kFieldSide, kFieldSide, CV_32FC1, cv::Scalar(128.0));
    const int ox = (kFieldSide - static_cast<int>(image->GetWidth())) / 2;
    const int oy = (kFieldSide - static_cast<int>(image->GetHeight())) / 2;
    for (uint32_t y = 0; y < image->GetHeight(); ++y) {
        for (uint32_t x = 0; x < image->GetWidth(); ++x) {
            field.at<float>(static_cast<int>(y) + oy, static_cast<int>(x) + ox) =
                static_cast<float>(image->GetPixel(x, y));
        }
    }
    return field;
}

// first [points] [texture.jpg] [part]: the run's first reading on speckle fields and, given the
// bench's texture, on the bench's picture (its other scene: the texture turned upside down).
int FirstMode(int points, const char* texturePath, unsigned part)
{
    std::printf("src\tgrain\tcond\tk\tkind\tdist\tr\tmargin\tpair\tsecond\tbig\tbigpair\ttaken\tagain\n");
    std::mt19937 random(91 + part);
    for (const double grain : {1.5, 2.0, 3.0}) {
        for (unsigned texture = 0; texture < 2; ++texture) {
            const unsigned seed =
                4000u + 1000u * part + static_cast<unsigned>(grain * 10) * 10 + texture;
            FirstReadings("speckle", grain, Speckle(grain, seed), Speckle(grain, seed + 500),
                          points, random, false);
        }
    }
    if (texturePath != nullptr) {
        const cv::Mat field = TextureField(texturePath);
        if (field.empty()) {
            std::fprintf(stderr, "cannot read %s\n", texturePath);
            return 1;
        }
        cv::Mat flipped;
        cv::flip(field, flipped, -1);
        FirstReadings("bench", 0.0, field, flipped, points * 2, random, false);
    }
    return 0;
}

}  // namespace

// The bench's own picture: texture.jpg beside the program, the frame the bench's tests use
// (384 pixels, the texture's centre), the tracking point at its centre; every displacement of
// the tip from -120 to 120 pixels.
int BenchMode(const char* texturePath)
{
    std::unique_ptr<qm::Image> image;
    qm::CImageLoader loader;
    if (loader.ReadImage(image, texturePath) != 0 || !image) {
        std::fprintf(stderr, "cannot read %s\n", texturePath);
        return 1;
    }
    cv::Mat texture(static_cast<int>(image->GetHeight()), static_cast<int>(image->GetWidth()),
                    CV_8UC1);
    for (int y = 0; y < texture.rows; ++y) {
        for (int x = 0; x < texture.cols; ++x) {
            texture.at<uint8_t>(y, x) = static_cast<uint8_t>(image->GetPixel(x, y));
        }
    }
    cv::Mat field(kFieldSide, kFieldSide, CV_32FC1, cv::Scalar(128.0));
    const int ox = (kFieldSide - texture.cols) / 2;
    const int oy = (kFieldSide - texture.rows) / 2;
    cv::Mat grey;
    texture.convertTo(grey, CV_32FC1);
    grey.copyTo(field(cv::Rect(ox, oy, texture.cols, texture.rows)));
    const Condition conditions[] = {{"clean", 0.0, 0.0},      {"noise16", 0.0, 16.0},
                                    {"n16b1.5", 1.5, 16.0},   {"noise40", 0.0, 40.0},
                                    {"n40b1.5", 1.5, 40.0},   {"blur1.5", 1.5, 0.0}};
    std::mt19937 random(5);
    std::printf("cond\tdraw\tshift\terr\tr\tm3\tm5\tm8\tspread\n");
    qm::CNCCTracker tracker;
    for (const Condition& c : conditions) {
        for (int draw = 0; draw < 3; ++draw) {
            const auto reference = Frame(field, nullptr, 0.0, 0.0, c, random);
            for (double shift = -120.0; shift <= 120.0; shift += 0.5) {
                const auto current = Frame(field, nullptr, 0.0, shift, c, random);
                const Reading x = Read(tracker, *reference, *current, kFrameSide / 2.0,
                                       kFrameSide / 2.0, shift);
                std::printf("%s\t%d\t%.1f\t%.2f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\n", c.name, draw,
                            shift, x.err, x.r, x.m3, x.m5, x.m8, x.spread);
            }
        }
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "bench") {
        return BenchMode(argv[2]);
    }
    if (argc > 1 && std::string(argv[1]) == "first") {
        return FirstMode(argc > 2 ? std::atoi(argv[2]) : 40, argc > 3 ? argv[3] : nullptr,
                         argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 0u);
    }
    const int points = argc > 1 ? std::atoi(argv[1]) : 12;
    const int part = argc > 2 ? std::atoi(argv[2]) : 0;
    const double grains[] = {1.5, 2.0, 3.0};
    const Condition steady[] = {{"clean", 0.0, 0.0},    {"noise16", 0.0, 16.0},
                                {"noise40", 0.0, 40.0}, {"blur1.5", 1.5, 0.0},
                                {"n16b1.5", 1.5, 16.0}, {"n40b1.5", 1.5, 40.0}};
    const Condition bursts[] = {{"noise16", 0.0, 16.0},
                                {"noise40", 0.0, 40.0},
                                {"blur1.5", 1.5, 0.0},
                                {"blur3", 3.0, 0.0},
                                {"n40b1.5", 1.5, 40.0}};
    std::printf("grain\trun\tcond\tkind\tstep\terr\tr\tm3\tm5\tm8\tspread\tnb\trepeat\ttaken\t"
                "bymargin\n");
    std::mt19937 random(77 + part);
    std::uniform_real_distribution<double> along(-24.0, 24.0);
    std::uniform_real_distribution<double> beyond(36.0, 90.0);
    std::uniform_real_distribution<double> place(-80.0, 80.0);
    std::bernoulli_distribution sign(0.5);
    int run = part * 100000;
    for (const double grain : grains) {
        for (int texture = 0; texture < 2; ++texture) {
            const unsigned seed = 1000u * static_cast<unsigned>(part + 1) +
                                  static_cast<unsigned>(grain * 10) * 10 +
                                  static_cast<unsigned>(texture);
            const cv::Mat field = Speckle(grain, seed);
            const cv::Mat other = Speckle(grain, seed + 500);
            for (const Condition& c : steady) {
                qm::CNCCTracker tracker;
                for (int k = 0; k < points; ++k) {
                    ++run;
                    const double px = kFrameSide / 2.0 + std::round(place(random) * 0.5);
                    const double py = kFrameSide / 2.0 + std::round(place(random));
                    const auto reference = Frame(field, nullptr, 0.0, 0.0, c, random);
                    auto emit = [&](const char* name, int kind, int step, const Reading& x) {
                        std::printf("%.1f\t%d\t%s\t%d\t%d\t%.2f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t"
                                    "%.4f\t%.4f\t%d\t%d\n",
                                    grain, run, name, kind, step, x.err, x.r, x.m3, x.m5, x.m8,
                                    x.spread, x.nb, x.repeat, x.taken ? 1 : 0,
                                    x.takenByMargin ? 1 : 0);
                    };
                    // kind 0: the first reading (the picture the run starts on and the next),
                    // which the later ones are weighed against.
                    First first;
                    {
                        const auto current = Frame(field, nullptr, 0.0, 0.0, c, random);
                        const auto next = Frame(field, nullptr, 0.0, 0.0, c, random);
                        const Reading x =
                            Read(tracker, *reference, *current, px, py, 0.0, {}, next.get());
                        first = {x.r, x.repeat};
                        emit(c.name, 0, 0, x);
                    }
                    // kind 1: the speckle in the area.
                    for (int i = 0; i < 6; ++i) {
                        const double shift = along(random);
                        const auto current = Frame(field, nullptr, 0.0, shift, c, random);
                        emit(c.name, 1, i, Read(tracker, *reference, *current, px, py, shift, first));
                    }
                    // kind 2: a burst of another picture quality in a clean run.
                    if (c.blur == 0.0 && c.noise == 0.0) {
                        for (const Condition& b : bursts) {
                            const double shift = along(random);
                            const auto current = Frame(field, nullptr, 0.0, shift, b, random);
                            emit(b.name, 2, 0, Read(tracker, *reference, *current, px, py, shift, first));
                        }
                    }
                    // kind 3: moved past the area.
                    for (int i = 0; i < 6; ++i) {
                        const double shift = (sign(random) ? 1.0 : -1.0) * beyond(random);
                        const auto current = Frame(field, nullptr, 0.0, shift, c, random);
                        emit(c.name, 3, i, Read(tracker, *reference, *current, px, py, shift, first));
                    }
                    // kind 4: fading toward other texture, 10 % a frame.
                    {
                        const double shift = along(random);
                        for (int step = 0; step <= 10; ++step) {
                            const auto current =
                                Frame(field, &other, 0.1 * step, shift, c, random);
                            emit(c.name, 4, step,
                                 Read(tracker, *reference, *current, px, py, shift, first));
                        }
                    }
                    // kind 5: a first picture without the speckle.
                    {
                        const auto current = Frame(other, nullptr, 0.0, 0.0, c, random);
                        const auto next = Frame(other, nullptr, 0.0, 0.0, c, random);
                        Reading x =
                            Read(tracker, *reference, *current, px, py, 1e9, {}, next.get());
                        emit(c.name, 5, 0, x);
                    }
                }
            }
        }
    }
    return 0;
}
