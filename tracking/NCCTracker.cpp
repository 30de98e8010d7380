/*
 * Finds where a template of the reference image lies in the current image by scoring a list of
 * candidate locations with normalised correlation over 10-bit samples. Search samples the
 * template, lists the locations, prepares the first scorer and keeps the highest score; Finish
 * then refines that point between pixels, turns it into the tracked point's position and may log
 * it. The template pixels, locations, scores and first scorer are members that Finish reads again,
 * so they must still belong to the same search when it runs. The static Correlate and
 * SampleCurrent are the general route to a score and use none of that state.
 */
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
#include "tracking/WorkerPool.h"

namespace qm {
namespace {

using math::Vector2;
using namespace tracking_detail;

}  // namespace

// The pool receives a callback instead of threads, so a thread is made through the virtual
// StartWorker at the moment the callback is called, and a derived tracker can supply its own.
CNCCTracker::CNCCTracker()
    : m_pool(std::make_unique<WorkerPool>(
          [this](std::function<void()> body) { return StartWorker(std::move(body)); }))
{
    // Search and Finish take m_scorers.front() without testing for an empty list, so one scorer
    // has to exist from construction on.
    m_scorers.push_back(std::make_unique<CorrelationScorer>());
}

// The pool goes first: its threads call StartWorker's bodies, never the tracker, once started.
CNCCTracker::~CNCCTracker()
{
    m_pool.reset();
}

namespace {

// floor and trunc through a 64-bit integer where the value fits: without SSE4.1 the library
// calls are function calls, and these run per sample. Same results as std::floor/std::trunc.
inline double FastTrunc(double v)
{
    // The limit lies far inside the int64_t range, so the cast is defined. NaN and infinities fail
    // the comparison and go to the library call.
    if (std::abs(v) < 4.0e15) {
        return static_cast<double>(static_cast<int64_t>(v));
    }
    return std::trunc(v);
}
inline double FastFloor(double v)
{
    if (std::abs(v) < 4.0e15) {
        const double whole = static_cast<double>(static_cast<int64_t>(v));
        // The cast rounds toward zero, which is one too high for a negative fraction: -1.25
        // becomes -1, which is greater than -1.25, so -2 is returned. 2.75 becomes 2 and stays.
        return whole > v ? whole - 1.0 : whole;
    }
    return std::floor(v);
}

// The sampling kernel, instantiated per image class and mapping class so that the pixel reads
// and the mapping are direct calls in the inner loop; the arithmetic is the same for all.
struct NoMapping {
    // Without a distortion object, physical coordinates are already pixel coordinates.
    double ToPixelX(double x) const { return x; }
    double ToPixelY(double y) const { return y; }
};
// The fallback for any mapping that is not a CImageDistortLinear. The pointer is borrowed from the
// image and is only used during one kernel call.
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

// Writes one sample per template pixel at the same index, which is what lets Correlate pair the
// two lists by position. A sample that cannot be read is marked invalid instead of being left out.
template <typename Pixels, typename Mapping>
void SampleKernel(const Pixels& current, const Mapping& mapping,
                  const std::vector<CfPixel>& templatePixels, const Vector2& templateCentre,
                  const math::matrixT& matrix, double x, double y, std::vector<CfPixel>& samples)
{
    const double m00 = matrix(0, 0);
    const double m01 = matrix(0, 1);
    const double m10 = matrix(1, 0);
    const double m11 = matrix(1, 1);
    // Held as doubles for the range test below. With a width of 100, fx may run from 1 to 98,
    // because the bilinear read also touches column fx + 1 and 99 is the last one.
    const double width = current.GetWidth();
    const double height = current.GetHeight();
    const size_t rowLength = current.GetWidth();
    samples.resize(templatePixels.size());
    for (size_t i = 0; i < templatePixels.size(); ++i) {
        const CfPixel& t = templatePixels[i];
        // Offsets are cut to whole numbers toward zero before the matrix is applied: with a centre
        // of 10.5, a template x of 12 gives 1 and an x of 9 gives -1.
        const double dx = FastTrunc(static_cast<double>(t.x) - templateCentre.x);
        const double dy = FastTrunc(static_cast<double>(t.y) - templateCentre.y);
        // Keep the grouping of these sums. Floating-point addition depends on order, and
        // CorrelationScorer promises the same scores bit for bit.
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
            // The list is reused from one location to the next and resize keeps old elements, so
            // both fields must be written here or the previous location's sample would remain.
            sample.value = 0;
            sample.valid = false;
            continue;
        }
        const double wx = px - fx;
        const double wy = py - fy;
        // The casts to size_t are defined only because the range test has already turned away
        // negative, huge and NaN positions.
        const size_t index = static_cast<size_t>(fy) * rowLength + static_cast<size_t>(fx);
        const double a = current.GetAtBits(index, 10);
        if (wx == 0.0 && wy == 0.0) {
            // On a pixel: the weights of B, C' and D are 0 and the sum is a + 0.5 exactly.
            sample.value = static_cast<uint16_t>(a);
        } else {
            const double b = current.GetAtBits(index + 1, 10);
            const double c = current.GetAtBits(index + rowLength, 10);
            const double d = current.GetAtBits(index + rowLength + 1, 10);
            // The four weights sum to 1. With a = c = 100, b = d = 200, wx = 0.25 and wy = 0.5 the
            // terms are 37.5 + 25 + 37.5 + 25 = 125.
            const double value = a * (1.0 - wx) * (1.0 - wy) + b * wx * (1.0 - wy) +
                                 c * (1.0 - wx) * wy + d * wx * wy;
            // Adding 0.5 before truncating rounds to the nearest value with halves going up, so
            // 101.5 is stored as 102.
            sample.value = static_cast<uint16_t>(FastTrunc(value + 0.5));
        }
        sample.valid = true;
    }
}

// Settles the mapping class once per call, outside the pixel loop. The forwarded arguments are
// SampleKernel's parameters after the mapping, so their order must follow its signature.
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

// Picks the concrete image class so that the kernel can be instantiated for it; other classes go
// through the Image interface. The choice affects speed only, since the arithmetic is shared.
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
    // A new list is allocated on each call, so a loop over many locations should use the overload
    // that takes the caller's list.
    std::vector<CfPixel> samples;
    return Correlate(current, templatePixels, templateMean, templateCentre, matrix, x, y, samples);
}

// Builds the score from three integer sums of deviations. For template deviations -2, 0, 2 and
// sample deviations -1, 0, 1 they are sct = 4, stt = 8 and scc = 2, and Pearson's r is 4 / sqrt(8
// * 2) = 1.
double CNCCTracker::Correlate(const Image& current, const std::vector<CfPixel>& templatePixels,
                              int32_t templateMean, const Vector2& templateCentre,
                              const math::matrixT& matrix, double x, double y,
                              std::vector<CfPixel>& samples)
{
    SampleCurrent(current, templatePixels, templateCentre, matrix, x, y, samples);
    // The sample mean covers the valid samples at this location, while the template mean comes
    // from the caller and is the same for every location.
    const int64_t mc = MeanOfValidPixels(samples);
    const int64_t mt = templateMean;
    int64_t sct = 0;
    int64_t stt = 0;
    int64_t scc = 0;
    for (size_t i = 0; i < templatePixels.size(); ++i) {
        // An invalid sample drops its template pixel from all three sums, so both norms cover the
        // same set of pixels.
        if (!samples[i].valid) {
            continue;
        }
        // Widened to 64 bits before subtracting. The deviations may be negative, and the sums of
        // their squares over a large template would outgrow 32 bits.
        const int64_t c = int64_t{samples[i].value} - mc;
        const int64_t t = int64_t{templatePixels[i].value} - mt;
        sct += t * c;
        stt += t * t;
        scc += c * c;
    }
    return ScoreFromSums(sct, scc, stt);
}


bool CNCCTracker::FindBestNeighbour(const Image& current, const CorrelationMap& map,
                                    const CfPixelF& best, CfPixelF& second)
{
    static constexpr int kOffsets[8][2] = {{1, 0},  {1, 1},   {1, -1}, {-1, 0},
                                           {-1, 1}, {-1, -1}, {0, 1},  {0, -1}};
    // The starting value is also a floor: the strict comparison below never takes a neighbour that
    // scored -1, -2 or -3. If none is taken, the coordinates of second stay as the caller set
    // them.
    second.value = -1.0;
    bool found = false;
    for (const auto& offset : kOffsets) {
        const double nx = static_cast<double>(best.x) + offset[0];
        const double ny = static_cast<double>(best.y) + offset[1];
        // The key must be worked out exactly as NeighbourScores does it, truncation included, or
        // the lookup would miss scores that are in the map.
        const auto it = map.find(current.GetIndexAtPhysical(std::trunc(nx), std::trunc(ny)));
        // On equal scores the neighbour that comes first in kOffsets stays.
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
    // For callers without a prepared scorer. It refers to templatePixels, so that list must not
    // change while the refinement runs.
    CorrelationScorer scorer(current, templatePixels, templateMean, params.templateShape.centre,
                             params.deformationMatrix);
    RefineSubPixel(scorer, params, resolution, best, second);
}

// Each round scores three new points around the middle between best and second, then keeps the two
// highest of those three and the old best. The old second is dropped. On entry best.value must
// already hold a score from the same image and template, since it competes with the new ones.
void CNCCTracker::RefineSubPixel(CorrelationScorer& scorer, const CSearchParam& params,
                                 double resolution, CfPixelF& best, CfPixelF& second)
{
    // The distance halves every round; cap the rounds at what reaches 1e-6 from the search
    // area's size, so that a resolution of 0 or less (or below float spacing) still ends.
    const CTemplate& area = params.searchArea;
    // The added 2 keeps the logarithm's argument positive for an area with zero axes. Axes (20, 0)
    // and (0, 20) give a size of 82, log2(82 / 1e-6) is about 26.3, and rounding up plus 2 allows
    // 29 rounds.
    const double size = 2.0 * (std::abs(area.axis1.x) + std::abs(area.axis1.y) +
                               std::abs(area.axis2.x) + std::abs(area.axis2.y)) +
                        2.0;
    const double roundsNeeded = std::ceil(std::log2(std::min(size, 1e12) / 1e-6)) + 2.0;
    // An area with NaN axes passes through std::min as NaN, and casting that to int would be
    // undefined, so a fixed count is used. An infinite size is already cut to 1e12 above.
    const int maxRounds = std::isfinite(roundsNeeded) ? static_cast<int>(roundsNeeded) : 64;

    auto correlate = [&](CfPixelF& point) { point.value = scorer.Score(point.x, point.y); };
    for (int round = 0; round < maxRounds; ++round) {
        const double ddx = static_cast<double>(second.x) - best.x;
        const double ddy = static_cast<double>(second.y) - best.y;
        // The distance is the larger of the two axis differences, so a diagonal neighbour one unit
        // away counts as 1, the same as a straight one.
        const double f = std::abs(ddx) > std::abs(ddy) ? std::abs(ddx) : std::abs(ddy);
        if (resolution >= f) {
            return;
        }
        CfPixelF mid;
        mid.x = static_cast<float>(best.x + ddx / 2.0);
        mid.y = static_cast<float>(best.y + ddy / 2.0);
        CfPixelF a;
        CfPixelF c;
        // Second lies straight above or below best, so the two side points go left and right of
        // the middle. In the next branch the roles of the axes swap: best (10, 10) and second (11,
        // 10) give mid (10.5, 10), a (10.5, 10.5) and c (10.5, 9.5).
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
            // For a diagonal pair the side points are the remaining corners of the box between
            // best and mid: best (10, 10) and second (11, 11) give mid (10.5, 10.5), a (10, 10.5)
            // and c (10.5, 10).
            a.x = best.x;
            a.y = mid.y;
            c.x = mid.x;
            c.y = best.y;
        }
        correlate(mid);
        correlate(a);
        correlate(c);

        // Copied before best is overwritten, so that the old best can compete below and a round
        // cannot end with a lower score than it began with.
        const CfPixelF previousBest = best;
        if (mid.value > a.value) {
            best = mid;
            second = a;
        } else {
            best = a;
            second = mid;
        }
        // A candidate above best pushes the current best down to second. With mid 0.90, a 0.80, c
        // 0.92 and an old best of 0.85, the round ends with c as best and mid as second.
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

// Either shape fills the same pixel list and mean. The scorer is given templateShape.centre as the
// origin of the offsets in both cases, so that centre matters for a polygon too.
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
    // The template must be sampled before Prepare below, which works from this list and mean. The
    // list then has to stay unchanged until Finish has refined.
    SampleTemplate(reference, params, m_templatePixels, m_templateMean);
    params.searchArea.ListLocations(current, m_locations, params.searchStep, earlyAcceptance);

    CfPixelF best;
    best.x = static_cast<float>(params.searchArea.centre.x);
    best.y = static_cast<float>(params.searchArea.centre.y);
    // Degenerate locations score -2 or -3 and cannot beat this, so a search in which all are
    // degenerate reports the area's centre with the value -1.
    best.value = -1.0;

    CorrelationScorer& scorer = *m_scorers.front();
    scorer.Prepare(current, m_templatePixels, m_templateMean, params.templateShape.centre,
                   params.deformationMatrix);
    const size_t count = m_locations.size();
    m_scores.resize(count);
    if (!earlyAcceptance) {
        // Without early acceptance every score is needed anyway, so the whole list goes to the
        // scorer at once and it can batch neighbouring locations.
        scorer.ScoreLocations(m_locations.data(), count, m_scores.data());
    }
    for (size_t i = 0; i < count; ++i) {
        const CnPixelLoc& location = m_locations[i];
        // With early acceptance the search may end at any location: score one at a time.
        const double r = earlyAcceptance ? scorer.Score(location.x, location.y) : m_scores[i];
        // Stores the score of the one-at-a-time mode, because Finish looks up the neighbours of
        // the best point in m_scores. In the batch mode this writes back the same value.
        m_scores[i] = r;
        // The strict comparison lets the earliest location win a tie, so the list order is part of
        // the result.
        if (r > best.value) {
            best.x = static_cast<float>(location.x);
            best.y = static_cast<float>(location.y);
            best.value = r;
            // With a threshold of 0.8 and scores 0.5, 0.85, 0.95 the search ends at the second
            // location and the third is never scored.
            if (earlyAcceptance && r > threshold) {
                MakeSearchResult(reference, current, params, p, best, result);
                return 2;
            }
        }
    }
    Finish(reference, current, params, p, result, count, best, log);
    return 1;
}

int32_t CNCCTracker::Track(const Image& reference, const Image& current, const CSearchParam& params,
                           Point p, Point& result)
{
    // The 0.8 is read only under early acceptance, which is off here, so it has no effect.
    return Search(reference, current, params, p, result, false, 0.8, true);
}

void CNCCTracker::Finish(const Image& reference, const Image& current, const CSearchParam& params,
                         const Point& p, Point& result, size_t scored, CfPixelF best, bool log)
{
    // Refinement starts from a neighbour one unit away, and a list made with a larger step does
    // not hold those neighbours. A step of 0 or less counts as 1.
    if (params.resolution < 1.0 && std::max(params.searchStep, 1) == 1) {
        CorrelationMap map;
        NeighbourScores(current, m_locations, m_scores.data(), scored, best, map);
        CfPixelF second;  // (0, 0), -1 until a neighbour is found
        // Without a neighbour in the map the second point would stay at (0, 0) and the
        // refinement would walk toward it.
        if (FindBestNeighbour(current, map, best, second)) {
            // The first scorer is prepared for this search's image and template.
            RefineSubPixel(*m_scorers.front(), params, params.resolution, best, second);
        }
    }
    // Must follow the refinement, which changes the local copy of best, both its position and its
    // value.
    MakeSearchResult(reference, current, params, p, best, result);
    if (log) {
        MessageLog::GetInstance()->Write(
            FormatSearchLogLine(reference, current, params, p, result));
    }
}

// Stores only the scores that FindBestNeighbour can ask for, which keeps the map at eight entries
// or fewer however long the location list is.
void NeighbourScores(const Image& current, const std::vector<CnPixelLoc>& locations,
                     const double* scores, size_t count, const CfPixelF& best,
                     CorrelationMap& map)
{
    // The indices FindBestNeighbour looks up, worked out as it does.
    static constexpr int kOffsets[8][2] = {{1, 0},  {1, 1},   {1, -1}, {-1, 0},
                                           {-1, 1}, {-1, -1}, {0, 1},  {0, -1}};
    int64_t wanted[8];
    for (int k = 0; k < 8; ++k) {
        wanted[k] = current.GetIndexAtPhysical(std::trunc(static_cast<double>(best.x) + kOffsets[k][0]),
                                               std::trunc(static_cast<double>(best.y) + kOffsets[k][1]));
    }
    // A cheap first test for the loop over all locations. In an unmapped image 640 wide with best
    // at (10, 5), index 3210, the wanted indices run from 2569 to 3851, and anything outside is
    // dropped without comparing it to all eight.
    const int64_t low = *std::min_element(std::begin(wanted), std::end(wanted));
    const int64_t high = *std::max_element(std::begin(wanted), std::end(wanted));
    auto note = [&](size_t i, int64_t index) {
        if (index < low || index > high) {
            return;
        }
        for (const int64_t w : wanted) {
            if (w == index) {
                // Several locations can fall on one pixel; try_emplace leaves the first score in
                // place, as CorrelationMap requires.
                map.try_emplace(index, scores[i]);
                return;
            }
        }
    };
    // Under a unit-scale mapping on whole centres a location's pixel is the location plus the
    // centre: the index in integers, as GetIndexAtPhysical gives it for whole coordinates.
    bool whole = false;
    int64_t cx = 0;
    int64_t cy = 0;
    const CImageDistort* mapping = current.GetDistortion();
    if (mapping == nullptr) {
        whole = true;
    } else if (const auto* linear = dynamic_cast<const CImageDistortLinear*>(mapping)) {
        const double x = linear->GetCentreX();
        const double y = linear->GetCentreY();
        // Each condition is needed for the integer shortcut: a scale other than 1 or a fractional
        // centre would need rounding. NaN fails the comparisons and leaves the general path in
        // use.
        if (linear->GetScaleX() == 1.0 && linear->GetScaleY() == 1.0 && x == std::floor(x) &&
            y == std::floor(y) && std::abs(x) < (1 << 28) && std::abs(y) < (1 << 28)) {
            whole = true;
            cx = static_cast<int64_t>(x);
            cy = static_cast<int64_t>(y);
        }
    }
    const auto width = static_cast<int64_t>(current.GetWidth());
    constexpr int32_t kWholeLimit = 1 << 28;  // sums stay inside the int range
    for (size_t i = 0; i < count; ++i) {
        const CnPixelLoc& location = locations[i];
        // Tested per location, so one far-off coordinate takes the general call while the rest
        // stay fast.
        if (whole && std::abs(location.x) < kWholeLimit && std::abs(location.y) < kWholeLimit) {
            // With a centre of (320, 240) and a width of 640, location (-5, 3) gives 243 * 640 +
            // 315 = 155835. The 64-bit cy and cx widen the whole expression.
            note(i, (location.y + cy) * width + (location.x + cx));
        } else {
            note(i, current.GetIndexAtPhysical(location.x, location.y));
        }
    }
}

// Carries the tracked point's distance from the template centre over to the current image. With
// equal scales, P two units right of the centre and a matrix of m00 = 0, m10 = 1, m01 = -1, m11 =
// 0, the offset (2, 0) becomes (0, 2).
Vector2 SearchResultOffset(const Image& reference, const Image& current,
                           const CSearchParam& params, const Point& p)
{
    Vector2 v(p.x - params.templateShape.centre.x, p.y - params.templateShape.centre.y);
    // The scaling has to come before the matrix: the axes may scale differently, and a rotation
    // would mix them.
    v.x *= ScaleX(reference) / ScaleX(current);
    v.y *= ScaleY(reference) / ScaleY(current);
    double m00 = 0;
    double m10 = 0;
    double m01 = 0;
    double m11 = 0;
    // GetMatrix fills its arguments column by column, m10 before m01. Swapping the two would
    // transpose the matrix.
    params.GetMatrix(m00, m10, m01, m11);
    return {m00 * v.x + m01 * v.y, m10 * v.x + m11 * v.y};
}

// The search places the template's centre, not the tracked point, so the offset is added back
// here. It is zero when p is the template centre.
void MakeSearchResult(const Image& reference, const Image& current, const CSearchParam& params,
                      const Point& p, const CfPixelF& best, Point& result)
{
    const Vector2 offset = SearchResultOffset(reference, current, params, p);
    result.x = static_cast<double>(best.x) + offset.x;
    result.y = static_cast<double>(best.y) + offset.y;
    result.value = best.value;
}

// The tracked point is converted with the reference image and the other positions with the current
// one, since the two may map physical units to pixels differently.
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
        // 255 characters leave room for the terminator. A line that is cut loses its closing
        // newline.
        line.resize(255);
    }
    return line;
}

}  // namespace qm
