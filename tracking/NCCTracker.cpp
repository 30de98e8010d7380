#include "tracking/NCCTracker.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "imaging/Image.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "tracking/CorrelationScorer.h"
#include "tracking/TrackingDetail.h"

namespace qm {
namespace {

using math::Vector2;
using namespace tracking_detail;

}  // namespace

CNCCTracker::~CNCCTracker()
{
    for (std::thread& slot : m_slots) {
        if (slot.joinable()) {
            slot.join();
        }
    }
}

namespace {

// floor and trunc through a 64-bit integer where the value fits: without SSE4.1 the library
// calls are function calls, and these run per sample. Same results as std::floor/std::trunc.
inline double FastTrunc(double v)
{
    if (std::abs(v) < 4.0e15) {
        return static_cast<double>(static_cast<int64_t>(v));
    }
    return std::trunc(v);
}
inline double FastFloor(double v)
{
    if (std::abs(v) < 4.0e15) {
        const double whole = static_cast<double>(static_cast<int64_t>(v));
        return whole > v ? whole - 1.0 : whole;
    }
    return std::floor(v);
}

// The sampling kernel, instantiated per image class and mapping class so that the pixel reads
// and the mapping are direct calls in the inner loop; the arithmetic is the same for all.
struct NoMapping {
    double ToPixelX(double x) const { return x; }
    double ToPixelY(double y) const { return y; }
};
struct AnyMapping {
    const CImageDistort* mapping;
    double ToPixelX(double x) const { return mapping->ToPixelX(x); }
    double ToPixelY(double y) const { return mapping->ToPixelY(y); }
};
struct LinearMapping {
    const CImageDistortLinear* mapping;
    double ToPixelX(double x) const { return mapping->ToPixelX(x); }
    double ToPixelY(double y) const { return mapping->ToPixelY(y); }
};

template <typename Pixels, typename Mapping>
void SampleKernel(const Pixels& current, const Mapping& mapping,
                  const std::vector<CfPixel>& templatePixels, const Vector2& templateCentre,
                  const math::matrixT& matrix, double x, double y, std::vector<CfPixel>& samples)
{
    const double m00 = matrix(0, 0);
    const double m01 = matrix(0, 1);
    const double m10 = matrix(1, 0);
    const double m11 = matrix(1, 1);
    const double width = current.GetWidth();
    const double height = current.GetHeight();
    const size_t rowLength = current.GetWidth();
    samples.resize(templatePixels.size());
    for (size_t i = 0; i < templatePixels.size(); ++i) {
        const CfPixel& t = templatePixels[i];
        const double dx = FastTrunc(static_cast<double>(t.x) - templateCentre.x);
        const double dy = FastTrunc(static_cast<double>(t.y) - templateCentre.y);
        const double px = mapping.ToPixelX((dx * m00 + x) + dy * m01);
        const double py = mapping.ToPixelY((dx * m10 + y) + dy * m11);
        const double fx = FastFloor(px);
        const double fy = FastFloor(py);
        CfPixel& sample = samples[i];
        sample.x = static_cast<float>(px);
        sample.y = static_cast<float>(py);
        // The first row and column are never used; compared as doubles, so a position far
        // outside (or NaN) is simply invalid.
        if (!(fx >= 1.0 && fx + 1.0 < width && fy >= 1.0 && fy + 1.0 < height)) {
            sample.value = 0;
            sample.valid = false;
            continue;
        }
        const double wx = px - fx;
        const double wy = py - fy;
        const size_t index = static_cast<size_t>(fy) * rowLength + static_cast<size_t>(fx);
        const double a = current.GetAtBits(index, 10);
        if (wx == 0.0 && wy == 0.0) {
            // On a pixel: the weights of B, C' and D are 0 and the sum is a + 0.5 exactly.
            sample.value = static_cast<uint16_t>(a);
        } else {
            const double b = current.GetAtBits(index + 1, 10);
            const double c = current.GetAtBits(index + rowLength, 10);
            const double d = current.GetAtBits(index + rowLength + 1, 10);
            const double value = a * (1.0 - wx) * (1.0 - wy) + b * wx * (1.0 - wy) +
                                 c * (1.0 - wx) * wy + d * wx * wy;
            sample.value = static_cast<uint16_t>(FastTrunc(value + 0.5));
        }
        sample.valid = true;
    }
}

template <typename Pixels, typename... Args>
void SampleWithMapping(const Pixels& current, Args&&... args)
{
    const CImageDistort* mapping = current.GetDistortion();
    if (mapping == nullptr) {
        SampleKernel(current, NoMapping{}, std::forward<Args>(args)...);
    } else if (const auto* linear = dynamic_cast<const CImageDistortLinear*>(mapping)) {
        SampleKernel(current, LinearMapping{linear}, std::forward<Args>(args)...);
    } else {
        SampleKernel(current, AnyMapping{mapping}, std::forward<Args>(args)...);
    }
}

}  // namespace

void CNCCTracker::SampleCurrent(const Image& current, const std::vector<CfPixel>& templatePixels,
                                const Vector2& templateCentre, const math::matrixT& matrix,
                                double x, double y, std::vector<CfPixel>& samples)
{
    if (const auto* mono8 = dynamic_cast<const ImageMono8*>(&current)) {
        SampleWithMapping(*mono8, templatePixels, templateCentre, matrix, x, y, samples);
    } else if (const auto* mono16 = dynamic_cast<const ImageMono16*>(&current)) {
        SampleWithMapping(*mono16, templatePixels, templateCentre, matrix, x, y, samples);
    } else if (const auto* rgb = dynamic_cast<const ImageRGB8*>(&current)) {
        SampleWithMapping(*rgb, templatePixels, templateCentre, matrix, x, y, samples);
    } else {
        SampleWithMapping(current, templatePixels, templateCentre, matrix, x, y, samples);
    }
}

double CNCCTracker::Correlate(const Image& current, const std::vector<CfPixel>& templatePixels,
                              int32_t templateMean, const Vector2& templateCentre,
                              const math::matrixT& matrix, double x, double y)
{
    std::vector<CfPixel> samples;
    return Correlate(current, templatePixels, templateMean, templateCentre, matrix, x, y, samples);
}

double CNCCTracker::Correlate(const Image& current, const std::vector<CfPixel>& templatePixels,
                              int32_t templateMean, const Vector2& templateCentre,
                              const math::matrixT& matrix, double x, double y,
                              std::vector<CfPixel>& samples)
{
    SampleCurrent(current, templatePixels, templateCentre, matrix, x, y, samples);
    const int64_t mc = MeanOfValidPixels(samples);
    const int64_t mt = templateMean;
    int64_t sct = 0;
    int64_t stt = 0;
    int64_t scc = 0;
    for (size_t i = 0; i < templatePixels.size(); ++i) {
        if (!samples[i].valid) {
            continue;
        }
        const int64_t c = int64_t{samples[i].value} - mc;
        const int64_t t = int64_t{templatePixels[i].value} - mt;
        sct += t * c;
        stt += t * t;
        scc += c * c;
    }
    return ScoreFromSums(sct, scc, stt);
}

namespace tracking_detail {

CorrelationScorer::CorrelationScorer(const Image& current,
                                     const std::vector<CfPixel>& templatePixels,
                                     int32_t templateMean, const Vector2& templateCentre,
                                     const math::matrixT& matrix)
    : m_current(current),
      m_templatePixels(templatePixels),
      m_templateMean(templateMean),
      m_templateCentre(templateCentre),
      m_matrix(matrix)
{
    m_samples.reserve(templatePixels.size());
    const bool identity = matrix.RowCount() == 2 && matrix.ColCount() == 2 && matrix(0, 0) == 1.0 &&
                          matrix(0, 1) == 0.0 && matrix(1, 0) == 0.0 && matrix(1, 1) == 1.0;
    if (!identity) {
        return;
    }
    // With unit scales a physical X lands on pixel X + centre, whole when X and the centre
    // are whole.
    const CImageDistort* mapping = current.GetDistortion();
    if (mapping != nullptr) {
        const auto* linear = dynamic_cast<const CImageDistortLinear*>(mapping);
        if (linear == nullptr || linear->GetScaleX() != 1.0 || linear->GetScaleY() != 1.0) {
            return;
        }
        const double cx = linear->GetCentreX();
        const double cy = linear->GetCentreY();
        constexpr double kLimit = 1 << 30;
        if (cx != std::floor(cx) || cy != std::floor(cy) || std::abs(cx) > kLimit ||
            std::abs(cy) > kLimit) {
            return;
        }
        m_centreX = static_cast<int64_t>(cx);
        m_centreY = static_cast<int64_t>(cy);
    }
    const auto width = static_cast<int64_t>(current.GetWidth());
    const size_t n = templatePixels.size();
    m_dx.resize(n);
    m_dy.resize(n);
    m_offset.resize(n);
    m_t.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const double dx = std::trunc(static_cast<double>(templatePixels[i].x) - templateCentre.x);
        const double dy = std::trunc(static_cast<double>(templatePixels[i].y) - templateCentre.y);
        if (!(std::abs(dx) < (1 << 24) && std::abs(dy) < (1 << 24))) {
            return;
        }
        m_dx[i] = static_cast<int32_t>(dx);
        m_dy[i] = static_cast<int32_t>(dy);
        m_offset[i] = int64_t{m_dy[i]} * width + m_dx[i];
        m_t[i] = int64_t{templatePixels[i].value} - templateMean;
        m_sumT += m_t[i];
        m_sumTT += m_t[i] * m_t[i];
        m_dxMin = i == 0 ? m_dx[i] : std::min(m_dxMin, m_dx[i]);
        m_dxMax = i == 0 ? m_dx[i] : std::max(m_dxMax, m_dx[i]);
        m_dyMin = i == 0 ? m_dy[i] : std::min(m_dyMin, m_dy[i]);
        m_dyMax = i == 0 ? m_dy[i] : std::max(m_dyMax, m_dy[i]);
    }
    if (dynamic_cast<const ImageMono8*>(&current) != nullptr) {
        m_gather = &GatherScore<ImageMono8>;
    } else if (dynamic_cast<const ImageMono16*>(&current) != nullptr) {
        m_gather = &GatherScore<ImageMono16>;
    } else if (dynamic_cast<const ImageRGB8*>(&current) != nullptr) {
        m_gather = &GatherScore<ImageRGB8>;
    } else {
        m_gather = &GatherScore<Image>;
    }
}

// The sums of the general path rearranged in exact integer arithmetic:
// sum t c = sum t v - mc sum t, sum c^2 = sum v^2 - 2 mc sum v + count mc^2.
template <typename Pixels>
double CorrelationScorer::GatherScore(const CorrelationScorer& s, int64_t px, int64_t py)
{
    const auto& image = static_cast<const Pixels&>(s.m_current);
    const auto width = static_cast<int64_t>(image.GetWidth());
    const auto height = static_cast<int64_t>(image.GetHeight());
    const size_t n = s.m_t.size();
    int64_t sumV = 0;
    int64_t sumVV = 0;
    int64_t sumTV = 0;
    int64_t sumT = 0;
    int64_t sumTT = 0;
    int64_t count = 0;
    // Valid samples need 1 <= x and x + 1 < width (a bilinear right neighbour), same for y.
    const bool allValid = px + s.m_dxMin >= 1 && px + s.m_dxMax + 1 < width &&
                          py + s.m_dyMin >= 1 && py + s.m_dyMax + 1 < height;
    if (allValid) {
        const int64_t base = py * width + px;  // every base + offset lies inside the image
        for (size_t i = 0; i < n; ++i) {
            const int64_t v = image.GetAtBits(static_cast<size_t>(base + s.m_offset[i]), 10);
            sumV += v;
            sumVV += v * v;
            sumTV += s.m_t[i] * v;
        }
        sumT = s.m_sumT;
        sumTT = s.m_sumTT;
        count = static_cast<int64_t>(n);
    } else {
        for (size_t i = 0; i < n; ++i) {
            const int64_t x = px + s.m_dx[i];
            const int64_t y = py + s.m_dy[i];
            if (!(x >= 1 && x + 1 < width && y >= 1 && y + 1 < height)) {
                continue;
            }
            const int64_t v = image.GetAtBits(static_cast<size_t>(y * width + x), 10);
            const int64_t t = s.m_t[i];
            sumV += v;
            sumVV += v * v;
            sumTV += t * v;
            sumT += t;
            sumTT += t * t;
            ++count;
        }
    }
    const int64_t mc = RoundedMean(sumV, count);
    const int64_t sct = sumTV - mc * sumT;
    const int64_t scc = sumVV - 2 * mc * sumV + count * mc * mc;
    return ScoreFromSums(sct, scc, sumTT);
}

double CorrelationScorer::Score(double x, double y)
{
    constexpr double kLimit = 1 << 30;
    if (m_gather != nullptr && x == std::floor(x) && y == std::floor(y) && std::abs(x) < kLimit &&
        std::abs(y) < kLimit) {
        return m_gather(*this, static_cast<int64_t>(x) + m_centreX,
                        static_cast<int64_t>(y) + m_centreY);
    }
    return CNCCTracker::Correlate(m_current, m_templatePixels, m_templateMean, m_templateCentre,
                                  m_matrix, x, y, m_samples);
}

}  // namespace tracking_detail

bool CNCCTracker::FindBestNeighbour(const Image& current, const CorrelationMap& map,
                                    const CfPixelF& best, CfPixelF& second)
{
    static constexpr int kOffsets[8][2] = {{1, 0},  {1, 1},   {1, -1}, {-1, 0},
                                           {-1, 1}, {-1, -1}, {0, 1},  {0, -1}};
    second.value = -1.0;
    bool found = false;
    for (const auto& offset : kOffsets) {
        const double nx = static_cast<double>(best.x) + offset[0];
        const double ny = static_cast<double>(best.y) + offset[1];
        const auto it = map.find(current.GetIndexAtPhysical(std::trunc(nx), std::trunc(ny)));
        if (it != map.end() && it->second > second.value) {
            second.x = static_cast<float>(nx);
            second.y = static_cast<float>(ny);
            second.value = it->second;
            found = true;
        }
    }
    return found;
}

void CNCCTracker::RefineSubPixel(const Image& current, const CSearchParam& params,
                                 const std::vector<CfPixel>& templatePixels, int32_t templateMean,
                                 double resolution, CfPixelF& best, CfPixelF& second)
{
    // The distance halves every round; cap the rounds at what reaches 1e-6 from the search
    // area's size, so that a resolution of 0 or less (or below float spacing) still ends.
    const CTemplate& area = params.searchArea;
    const double size = 2.0 * (std::abs(area.axis1.x) + std::abs(area.axis1.y) +
                               std::abs(area.axis2.x) + std::abs(area.axis2.y)) +
                        2.0;
    const double roundsNeeded = std::ceil(std::log2(std::min(size, 1e12) / 1e-6)) + 2.0;
    const int maxRounds = std::isfinite(roundsNeeded) ? static_cast<int>(roundsNeeded) : 64;

    CorrelationScorer scorer(current, templatePixels, templateMean, params.templateShape.centre,
                             params.deformationMatrix);
    auto correlate = [&](CfPixelF& point) { point.value = scorer.Score(point.x, point.y); };
    for (int round = 0; round < maxRounds; ++round) {
        const double ddx = static_cast<double>(second.x) - best.x;
        const double ddy = static_cast<double>(second.y) - best.y;
        const double f = std::abs(ddx) > std::abs(ddy) ? std::abs(ddx) : std::abs(ddy);
        if (resolution >= f) {
            return;
        }
        CfPixelF mid;
        mid.x = static_cast<float>(best.x + ddx / 2.0);
        mid.y = static_cast<float>(best.y + ddy / 2.0);
        CfPixelF a;
        CfPixelF c;
        if (ddx == 0.0) {
            a.x = static_cast<float>(best.x + f / 2.0);
            c.x = static_cast<float>(best.x - f / 2.0);
            a.y = mid.y;
            c.y = mid.y;
        } else if (ddy == 0.0) {
            a.x = mid.x;
            c.x = mid.x;
            a.y = static_cast<float>(best.y + f / 2.0);
            c.y = static_cast<float>(best.y - f / 2.0);
        } else {
            a.x = best.x;
            a.y = mid.y;
            c.x = mid.x;
            c.y = best.y;
        }
        correlate(mid);
        correlate(a);
        correlate(c);

        const CfPixelF previousBest = best;
        if (mid.value > a.value) {
            best = mid;
            second = a;
        } else {
            best = a;
            second = mid;
        }
        for (const CfPixelF& candidate : {c, previousBest}) {
            if (candidate.value > best.value) {
                second = best;
                best = candidate;
            } else if (candidate.value > second.value) {
                second = candidate;
            }
        }
    }
}

void CNCCTracker::SampleTemplate(const Image& reference, const CSearchParam& params,
                                 std::vector<CfPixel>& pixels, int32_t& mean)
{
    if (params.polygonFlag) {
        params.polygonTemplate.SamplePixels(reference, pixels, mean, params.templateStep);
    } else {
        params.templateShape.SamplePixels(reference, pixels, mean, params.templateStep);
    }
}

int32_t CNCCTracker::Search(const Image& reference, const Image& current,
                            const CSearchParam& params, Point p, Point& result,
                            bool earlyAcceptance, double threshold, bool log)
{
    std::vector<CfPixel> templatePixels;
    int32_t templateMean = 0;
    SampleTemplate(reference, params, templatePixels, templateMean);

    std::vector<CnPixelLoc> locations;
    params.searchArea.ListLocations(current, locations, params.searchStep, earlyAcceptance);

    CorrelationMap map;
    CfPixelF best;
    best.x = static_cast<float>(params.searchArea.centre.x);
    best.y = static_cast<float>(params.searchArea.centre.y);
    best.value = -1.0;

    CorrelationScorer scorer(current, templatePixels, templateMean, params.templateShape.centre,
                             params.deformationMatrix);
    for (const CnPixelLoc& location : locations) {
        const double r = scorer.Score(location.x, location.y);
        map.try_emplace(current.GetIndexAtPhysical(location.x, location.y), r);
        if (r > best.value) {
            best.x = static_cast<float>(location.x);
            best.y = static_cast<float>(location.y);
            best.value = r;
            if (earlyAcceptance && r > threshold) {
                MakeSearchResult(reference, current, params, p, best, result);
                return 2;
            }
        }
    }
    Finish(reference, current, params, p, result, templatePixels, templateMean, map, best, log);
    return 1;
}

int32_t CNCCTracker::Track(const Image& reference, const Image& current, const CSearchParam& params,
                           Point p, Point& result)
{
    return Search(reference, current, params, p, result, false, 0.8, true);
}

void CNCCTracker::Finish(const Image& reference, const Image& current, const CSearchParam& params,
                         const Point& p, Point& result, const std::vector<CfPixel>& templatePixels,
                         int32_t templateMean, const CorrelationMap& map, CfPixelF best,
                         bool log) const
{
    if (params.resolution < 1.0 && std::max(params.searchStep, 1) == 1) {
        CfPixelF second;  // (0, 0), -1 until a neighbour is found
        // Without a neighbour in the map the second point would stay at (0, 0) and the
        // refinement would walk toward it.
        if (FindBestNeighbour(current, map, best, second)) {
            RefineSubPixel(current, params, templatePixels, templateMean, params.resolution, best,
                           second);
        }
    }
    MakeSearchResult(reference, current, params, p, best, result);
    if (log) {
        MessageLog::GetInstance()->Write(
            FormatSearchLogLine(reference, current, params, p, result));
    }
}

void MakeSearchResult(const Image& reference, const Image& current, const CSearchParam& params,
                      const Point& p, const CfPixelF& best, Point& result)
{
    Vector2 v(p.x - params.templateShape.centre.x, p.y - params.templateShape.centre.y);
    v.x *= ScaleX(reference) / ScaleX(current);
    v.y *= ScaleY(reference) / ScaleY(current);
    double m00 = 0;
    double m10 = 0;
    double m01 = 0;
    double m11 = 0;
    params.GetMatrix(m00, m10, m01, m11);
    result.x = static_cast<double>(best.x) + m00 * v.x + m01 * v.y;
    result.y = static_cast<double>(best.y) + m10 * v.x + m11 * v.y;
    result.value = best.value;
}

std::string FormatSearchLogLine(const Image& reference, const Image& current,
                                const CSearchParam& params, const Point& p, const Point& result)
{
    std::string line =
        FormatC("Point %d  (%.3f,%.3f) to (%.3f,%.3f)\n\tvalue = %f\tsearchCenter = (%.3f,%.3f)\n",
                p.pointNumber, ToPixelX(reference, p.x), ToPixelY(reference, p.y),
                ToPixelX(current, result.x), ToPixelY(current, result.y), result.value,
                ToPixelX(current, params.searchArea.centre.x),
                ToPixelY(current, params.searchArea.centre.y));
    // The line has always been formatted into 256 characters; keep that bound.
    if (line.size() > 255) {
        line.resize(255);
    }
    return line;
}

}  // namespace qm
