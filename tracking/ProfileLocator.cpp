#include "tracking/ProfileLocator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/math/Rounding.h"

namespace qm {

namespace {

constexpr double kNominalWidth = 5590.0;
constexpr double kNominalHeight = 11800.0;
constexpr double kNominalGap = 3000.0;
constexpr double kNominalHalfHeight = 5900.0;
constexpr double kNominalBarWidth = 1200.0;

// Double to int conversions of positions that come from image content: saturated, NaN as 0.
int ToIntSaturated(double v)
{
    if (std::isnan(v)) {
        return 0;
    }
    constexpr double kLow = std::numeric_limits<int>::min();
    constexpr double kHigh = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(v, kLow, kHigh));
}

int Trunc(double v)
{
    return ToIntSaturated(std::trunc(v));
}

struct Region {
    int x0, y0, w, h;
};

enum class Direction { Across, Along };

// The profile's start raised to the image and its size cut one short of the far edge; empty
// when nothing is left.
std::vector<uint32_t> ClampedProfile(const Image& image, Direction direction, int stepY, int stepX,
                                     int x, int y, int w, int h, bool invert)
{
    std::vector<uint32_t> out;
    x = std::max(x, 0);
    y = std::max(y, 0);
    const int64_t width = image.GetWidth();
    const int64_t height = image.GetHeight();
    int64_t ww = w;
    int64_t hh = h;
    if (y + hh >= height) {
        hh = height - y - 1;
    }
    if (x + ww >= width) {
        ww = width - x - 1;
    }
    if (ww <= 0 || hh <= 0) {
        return out;
    }
    if (direction == Direction::Across) {
        image.GetProfileX(out, stepY, stepX, x, y, static_cast<int>(ww), static_cast<int>(hh));
    } else {
        image.GetProfileY(out, stepY, stepX, x, y, static_cast<int>(ww), static_cast<int>(hh));
    }
    if (invert) {
        Image::InvertProfile(out);
    }
    return out;
}

struct Statistics {
    uint32_t minimum = 255;
    uint32_t maximum = 0;
    double mean = 0.0;
};

Statistics ProfileStatistics(const std::vector<uint32_t>& profile)
{
    Statistics s;
    uint64_t sum = 0;
    for (uint32_t v : profile) {
        s.minimum = std::min(s.minimum, v);
        s.maximum = std::max(s.maximum, v);
        sum += v;
    }
    if (!profile.empty()) {
        s.mean = static_cast<double>(sum) / static_cast<double>(profile.size());
    }
    return s;
}

// First index above the threshold, else the last index (profile not empty).
size_t CrossingForward(const std::vector<uint32_t>& profile, double threshold)
{
    for (size_t i = 0; i < profile.size(); ++i) {
        if (profile[i] > threshold) {
            return i;
        }
    }
    return profile.size() - 1;
}

// Last index above the threshold, else 0.
size_t CrossingBackward(const std::vector<uint32_t>& profile, double threshold)
{
    for (size_t i = profile.size(); i-- > 0;) {
        if (profile[i] > threshold) {
            return i;
        }
    }
    return 0;
}

// Start of the bar pair: the first i with the largest sum over a bar, skipping the gap, then
// another bar. False when the profile is too short for one window. Indices are 16-bit.
bool PairWindow(const std::vector<uint32_t>& p, int wb, int g, size_t& result)
{
    if (wb < 0 || g < 0) {
        return false;
    }
    const size_t span = 2 * static_cast<size_t>(wb) + static_cast<size_t>(g);
    if (p.size() <= span) {
        return false;
    }
    const size_t end = std::min<size_t>(p.size() - span, size_t{UINT16_MAX} + 1);
    uint64_t best = 0;
    result = 0;
    for (size_t i = 0; i < end; ++i) {
        uint64_t s = 0;
        for (size_t k = 0; k < static_cast<size_t>(wb); ++k) {
            s += p[i + k];
            s += p[i + static_cast<size_t>(wb) + static_cast<size_t>(g) + k];
        }
        if (s > best) {
            best = s;
            result = i;
        }
    }
    return true;
}

// Sum of i x value i over the sum of values, for values [from, to). False for a zero sum.
bool Centroid(const std::vector<uint32_t>& p, size_t from, size_t to, double& centroid)
{
    double weighted = 0.0;
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) {
        weighted += static_cast<double>(i - from) * p[i];
        sum += p[i];
    }
    if (sum <= 0.0) {
        return false;
    }
    centroid = weighted / sum;
    return true;
}

// Grows a window from s0 towards the brighter neighbours (the later index on equal values)
// until it spans width, shrinks it back to width from its darker end, and returns the start
// plus the centroid inside. The search stays inside the profile.
bool PeakCentroid(const std::vector<uint32_t>& p, int64_t s0, int width, int radius, double& result)
{
    const int64_t n = static_cast<int64_t>(p.size());
    if (s0 < 0 || s0 >= n || width <= 0 || radius <= 0) {
        return false;
    }
    int64_t lo = s0;
    int64_t hi = s0;
    while (hi - lo < width) {
        int64_t best = -1;
        for (int64_t i = std::max<int64_t>(lo - radius, 0); i < lo; ++i) {
            if (best < 0 || p[static_cast<size_t>(i)] >= p[static_cast<size_t>(best)]) {
                best = i;
            }
        }
        for (int64_t i = hi + 1; i <= std::min(hi + radius, n - 1); ++i) {
            if (best < 0 || p[static_cast<size_t>(i)] >= p[static_cast<size_t>(best)]) {
                best = i;
            }
        }
        if (best < 0) {
            break;  // the window covers the whole profile
        }
        if (best <= hi) {
            lo = best;
        } else {
            hi = best;
        }
    }
    while (hi - lo > width) {
        if (p[static_cast<size_t>(hi)] > p[static_cast<size_t>(lo)]) {
            ++lo;
        } else {
            --hi;
        }
    }
    double c = 0.0;
    if (!Centroid(p, static_cast<size_t>(lo), static_cast<size_t>(hi), c)) {
        return false;
    }
    result = static_cast<double>(lo) + c;
    return true;
}

struct Run {
    int64_t start;
    int64_t length;  // 0 for a run still open at the end
};

// Runs of the profile above a threshold near its mean, in single precision as the stored
// angles were made.
std::vector<Run> RunsAboveMean(const std::vector<uint32_t>& p, double u, int step, int barWidth,
                               double halfHeight)
{
    std::vector<Run> runs;
    const double span = 2.0 * halfHeight / step;
    const int64_t n = static_cast<int64_t>(p.size());
    if (!(span > 0.0) || n == 0) {
        return runs;
    }
    const int64_t s = std::max<int64_t>(Nint((barWidth / 2 + u) / step), 0);
    const int64_t e = std::min<int64_t>(Nint(span), n - 1);
    float sum = 0.0f;
    for (int64_t i = s; i < e; ++i) {
        sum += static_cast<float>(p[static_cast<size_t>(i)]);
    }
    const float threshold = sum / static_cast<float>(span);
    bool inRun = false;
    int64_t start = 0;
    for (int64_t j = s; j < span && j < n; ++j) {
        const auto v = static_cast<float>(p[static_cast<size_t>(j)]);
        if (!inRun && v > threshold) {
            inRun = true;
            start = j;
        } else if (inRun && v < threshold) {
            inRun = false;
            runs.push_back({start, j - start});
        }
    }
    if (inRun) {
        runs.push_back({start, 0});
    }
    return runs;
}

}  // namespace

void ProfileLocator::SetupFromRect()
{
    scale = ((static_cast<double>(right) - left) / kNominalWidth +
             (static_cast<double>(bottom) - top) / kNominalHeight) *
            0.5;
    featureWidth = scale * kNominalWidth;
    gap = Trunc(scale * kNominalGap);
    halfHeight = scale * kNominalHalfHeight;
    barWidth = Trunc(scale * kNominalBarWidth);
    centreY = static_cast<double>((int64_t{top} + bottom) / 2);
    barX = static_cast<double>(barWidth / 2 + int64_t{left});
    if (barWidth / profileStep < 10) {
        profileStep = 4;
    }
}

namespace {

Region MakeRegion(double barX, double centreY, int barWidth, double featureWidth, double halfHeight,
                  int a, int b)
{
    Region r{};
    r.x0 = std::max(0, Trunc(barX - barWidth * 0.5) - a);
    r.y0 = std::max(0, Trunc(centreY - halfHeight) - b);
    r.w = Trunc(2.0 * a + featureWidth);
    r.h = 2 * b + Trunc(2.0 * halfHeight);
    return r;
}

}  // namespace

double ProfileLocator::MeasureOffset()
{
    if (image == nullptr) {
        return -1.0;
    }
    const int p = profileStep;
    const Region r = MakeRegion(barX, centreY, barWidth, featureWidth, halfHeight, 100, 100);
    profile.clear();
    image->GetProfileX(profile, p, p, r.x0, r.y0, r.w, r.h);
    Image::InvertProfile(profile);
    size_t m = 0;
    if (!PairWindow(profile, barWidth / p, gap / p, m)) {
        return barX;
    }
    const int64_t coarse = int64_t{p} * static_cast<int64_t>(m);
    // Where the fine profile begins; the peak search starts at the coarse position inside it.
    const int64_t start = std::max<int64_t>(r.x0, r.x0 + coarse - 50);
    std::vector<uint32_t> fine;
    image->GetProfileX(fine, 1, 1, static_cast<int>(start), r.y0,
                       static_cast<int>(std::min<int64_t>(coarse + barWidth, INT32_MAX)), r.h);
    Image::InvertProfile(fine);
    double peak = 0.0;
    if (!PeakCentroid(fine, r.x0 + coarse - start, barWidth, 3, peak)) {
        return barX;
    }
    return peak + static_cast<double>(start);
}

double ProfileLocator::MeasurePosition() const
{
    if (image == nullptr) {
        return -1.0;
    }
    const int p = profileStep;
    const Region r = MakeRegion(barX, centreY, barWidth, featureWidth, halfHeight, 0, 100);
    // Top and bottom of one bar, coarse and then to the pixel; the bar's middle.
    auto strip = [&](int x, double& middle) {
        const auto p1 =
            ClampedProfile(*image, Direction::Along, p, p, x, r.y0, barWidth, 200, true);
        const int bottomStart = r.y0 + r.h - 200;
        const auto p2 =
            ClampedProfile(*image, Direction::Along, p, p, x, bottomStart, barWidth, 200, true);
        if (p1.empty() || p2.empty()) {
            return false;
        }
        const Statistics s1 = ProfileStatistics(p1);
        const Statistics s2 = ProfileStatistics(p2);
        const int t1 = Trunc((s1.minimum + s1.maximum) * 0.5);
        const int t2 = Trunc((s2.minimum + s2.maximum) * 0.5);
        const double topRow = static_cast<double>(CrossingForward(p1, t1)) * p + r.y0;
        const double bottomRow = static_cast<double>(CrossingBackward(p2, t2)) * p + bottomStart;
        const auto p3 = ClampedProfile(*image, Direction::Along, 1, 1, x, Nint(topRow - 10),
                                       barWidth, 20, true);
        const auto p4 = ClampedProfile(*image, Direction::Along, 1, 1, x, Nint(bottomRow - 10),
                                       barWidth, 20, true);
        if (p3.empty() || p4.empty()) {
            return false;
        }
        const double fineTop = static_cast<double>(CrossingForward(p3, t2)) + topRow - 10;
        const double fineBottom = static_cast<double>(CrossingBackward(p4, t2)) + bottomRow - 10;
        middle = (fineTop + fineBottom) * 0.5;
        return true;
    };
    double first = 0.0;
    double second = 0.0;
    if (!strip(r.x0, first) || !strip(static_cast<int>(std::clamp<int64_t>(
                                          int64_t{r.x0} + barWidth + gap, INT32_MIN, INT32_MAX)),
                                      second)) {
        return centreY;
    }
    return (first + second) * 0.5;
}

double ProfileLocator::MeasureAngle() const
{
    if (image == nullptr) {
        return -1.0;
    }
    const int p = profileStep;
    const Region r = MakeRegion(barX, centreY, barWidth, featureWidth, halfHeight, 30, 50);
    const double u = barX - r.x0;
    const int xs = ToIntSaturated(static_cast<double>(r.x0) + Nint(u) + barWidth / 2);
    const auto p1 = ClampedProfile(*image, Direction::Along, p, p, xs, r.y0, gap, r.h, false);
    const std::vector<Run> runs = RunsAboveMean(p1, u, p, barWidth, halfHeight);
    if (runs.size() < 2 || !(halfHeight > 0.0)) {
        return previousAngle;
    }
    // The mark nearest the centre, among all runs but the last.
    const int64_t mc = Nint((centreY - r.y0) / p);
    size_t k = 0;
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i + 1 < runs.size(); ++i) {
        const int64_t d = std::llabs(runs[i].length / 2 + runs[i].start - mc);
        if (d < bestDistance) {
            bestDistance = d;
            k = i;
        }
    }
    const int64_t y1 = runs[k].start * p + r.y0 - 20;
    const int64_t rows = runs[k].length * p + 40;
    const auto p2 =
        ClampedProfile(*image, Direction::Along, 1, 1, xs,
                       static_cast<int>(std::clamp<int64_t>(y1, INT32_MIN, INT32_MAX)), gap,
                       static_cast<int>(std::min<int64_t>(rows, INT32_MAX)), false);
    if (p2.empty()) {
        return previousAngle;
    }
    const Statistics s = ProfileStatistics(p2);
    const int threshold = Nint((s.mean - s.minimum) / 3.0 + s.minimum);
    std::vector<uint32_t> mask(p2.size());
    for (size_t i = 0; i < p2.size(); ++i) {
        mask[i] = p2[i] > static_cast<uint32_t>(std::max(threshold, 0)) ? 1u : 0u;
    }
    double c = 0.0;
    if (!Centroid(mask, 0, mask.size(), c)) {
        return previousAngle;
    }
    // Cut to asin's domain: a mark beyond the half height reads as the end of the range.
    const double sine = std::clamp((c + static_cast<double>(y1) - centreY) / halfHeight, -1.0, 1.0);
    return -std::asin(sine) * 180.0 / 3.14159265;
}

double ProfileLocator::AccumulateAngle(double angle)
{
    if (!std::isfinite(angle)) {
        return accumulatedAngle;
    }
    double d = angle - previousAngle;
    if (std::fabs(d) > 15.0) {
        d += angle < previousAngle ? 30.0 : -30.0;
    }
    previousAngle = angle;
    accumulatedAngle += d;
    return accumulatedAngle;
}

double ProfileLocator::ComputeDisplacement()
{
    // A rectangle of zero size gives scale 0: no displacement can be told.
    displacement = scale != 0.0 && std::isfinite(scale) ? (barX - referenceOffset) / scale : 0.0;
    return displacement;
}

void ProfileLocator::GetRect(int32_t& outLeft, int32_t& outTop, int32_t& outRight,
                             int32_t& outBottom) const
{
    outLeft = Nint(barX - barWidth * 0.5);
    outRight = Nint(outLeft + featureWidth);
    outTop = Nint(centreY - halfHeight);
    outBottom = Nint(halfHeight + centreY);
}

}  // namespace qm
