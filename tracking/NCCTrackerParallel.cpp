// The parallel and multi-pass searches of the NCC tracker.
#include <algorithm>
#include <cmath>
#include <system_error>

#include "imaging/Image.h"
#include "tracking/CorrelationScorer.h"
#include "tracking/NCCTracker.h"

namespace qm {
namespace {

using math::Vector2;

// The coarse pass's template widening, the single-precision 1.6.
constexpr double kCoarseWidening = static_cast<double>(1.6f);

}  // namespace

void CNCCTracker::SearchSlice(SearchWorker& worker)
{
    tracking_detail::CorrelationScorer scorer(*worker.current, *worker.templatePixels,
                                              worker.templateMean, worker.templateCentre,
                                              *worker.matrix);
    for (int32_t i = worker.first; i < worker.end; ++i) {
        const CnPixelLoc& location = (*worker.locations)[static_cast<size_t>(i)];
        const double r = scorer.Score(location.x, location.y);
        worker.map.try_emplace(worker.current->GetIndexAtPhysical(location.x, location.y), r);
        if (r > worker.best.value) {
            worker.best.x = static_cast<float>(location.x);
            worker.best.y = static_cast<float>(location.y);
            worker.best.value = r;
        }
    }
}

std::thread CNCCTracker::StartWorker(SearchWorker& worker)
{
    return std::thread(&CNCCTracker::SearchSlice, std::ref(worker));
}

bool CNCCTracker::SlotsEmpty() const
{
    return std::none_of(m_slots.begin(), m_slots.end(),
                        [](const std::thread& t) { return t.joinable(); });
}

int32_t CNCCTracker::SearchParallel(const Image& reference, const Image& current,
                                    const CSearchParam& params, Point p, Point& result,
                                    int32_t threadCount, bool log)
{
    // A count below 1 (half the hardware threads of a one-CPU machine) would leave no slice.
    const int n = std::clamp(threadCount, 1, kSlotCount);

    std::vector<CfPixel> templatePixels;
    int32_t templateMean = 0;
    SampleTemplate(reference, params, templatePixels, templateMean);
    std::vector<CnPixelLoc> locations;
    params.searchArea.ListLocations(current, locations, params.searchStep, false);

    const auto count = static_cast<int32_t>(locations.size());
    const int32_t slice = count / n;
    std::vector<SearchWorker> workers(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        SearchWorker& w = workers[static_cast<size_t>(k)];
        w.current = &current;
        w.templateMean = templateMean;
        w.templatePixels = &templatePixels;
        w.locations = &locations;
        w.matrix = &params.deformationMatrix;
        w.templateCentre = params.templateShape.centre;
        w.first = k * slice;
        w.end = k == n - 1 ? count : (k + 1) * slice;
        w.best.x = static_cast<float>(params.searchArea.centre.x);
        w.best.y = static_cast<float>(params.searchArea.centre.y);
        w.best.value = -1.0;
    }

    int started = 0;
    for (; started < n; ++started) {
        try {
            m_slots[static_cast<size_t>(started)] =
                StartWorker(workers[static_cast<size_t>(started)]);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the caller's thread does the rest
        }
        ++m_workersStarted;
    }
    for (int k = 0; k < started; ++k) {
        m_slots[static_cast<size_t>(k)].join();
        m_slots[static_cast<size_t>(k)] = std::thread();
    }
    for (int k = started; k < n; ++k) {
        SearchSlice(workers[static_cast<size_t>(k)]);
    }

    CorrelationMap map = std::move(workers.front().map);
    CfPixelF best = workers.front().best;
    for (size_t k = 1; k < workers.size(); ++k) {
        map.merge(workers[k].map);  // an index already present keeps its value
        if (workers[k].best.value > best.value) {
            best = workers[k].best;
        }
    }
    Finish(reference, current, params, p, result, templatePixels, templateMean, map, best, log);
    return 1;
}

int32_t CNCCTracker::TrackCoarseToFine(const Image& reference, const Image& current,
                                       CSearchParam& params, Point p, Point& result, bool refine,
                                       double minimumThreshold, int32_t radius, int32_t threadCount)
{
    const Vector2 searchAxis1 = params.searchArea.axis1;
    const Vector2 searchAxis2 = params.searchArea.axis2;
    // Kept to put back after the coarse pass exactly as they came, rather than dividing by
    // 1.6 again, which need not give back the same doubles.
    const Vector2 templateAxis1 = params.templateShape.axis1;
    const Vector2 templateAxis2 = params.templateShape.axis2;

    int32_t step = 4;
    params.templateStep = step;
    params.searchStep = step;
    params.templateShape.axis1 *= kCoarseWidening;
    params.templateShape.axis2 *= kCoarseWidening;
    while (step >= 1) {
        OnCoarseToFinePass(params, step);
        if (refine && step != 4) {
            const double threshold =
                result.value > minimumThreshold ? result.value : minimumThreshold;
            TrackFromAccepted(reference, current, params, p, result, threshold, radius);
        } else {
            if (threadCount <= 1) {
                Search(reference, current, params, p, result, false, 0.8, false);
            } else {
                SearchParallel(reference, current, params, p, result, threadCount, false);
            }
            if (step == 4) {
                params.templateShape.axis1 = templateAxis1;
                params.templateShape.axis2 = templateAxis2;
            }
        }
        step = static_cast<int32_t>(std::trunc(step * 0.5));
        params.templateStep = step;
        params.searchStep = step;
        params.searchArea.centre = {result.x, result.y};
        for (Vector2* axis : {&params.searchArea.axis1, &params.searchArea.axis2}) {
            if (axis->Length() > 2.0) {
                *axis /= 2.0;
            }
        }
    }
    params.searchArea.axis1 = searchAxis1;
    params.searchArea.axis2 = searchAxis2;
    return 1;
}

int32_t CNCCTracker::TrackFromAccepted(const Image& reference, const Image& current,
                                       CSearchParam& params, Point p, Point& result,
                                       double threshold, int32_t radius)
{
    const Vector2& a = params.searchArea.axis1;
    const Vector2& b = params.searchArea.axis2;
    const bool early = a.x > radius || a.y > radius || b.x > radius || b.y > radius;
    int32_t r = Search(reference, current, params, p, result, early, threshold, true);
    if (r == 2) {
        params.searchArea.axis1 = {static_cast<double>(radius), 0.0};
        params.searchArea.axis2 = {0.0, static_cast<double>(radius)};
        params.searchArea.centre = {result.x, result.y};
        params.resolution = 1.0;
        r = TrackRecentering(reference, current, params, p, result, radius);
    }
    return r;
}

int32_t CNCCTracker::TrackRecentering(const Image& reference, const Image& current,
                                      CSearchParam& params, Point p, Point& result, int32_t radius)
{
    // With a radius below 2 every result lies radius - 1 or more from the centre; the
    // repetitions are capped so that the last search still comes.
    for (int repetition = 0; repetition < kMaxRecenterings; ++repetition) {
        params.resolution = 1.0;
        Search(reference, current, params, p, result, false, 0.8, true);
        const double d = (Vector2(result.x, result.y) - params.searchArea.centre).Length();
        if (!(d >= radius - 1.0)) {
            break;
        }
        params.searchArea.axis1 = {static_cast<double>(radius), 0.0};
        params.searchArea.axis2 = {0.0, static_cast<double>(radius)};
        params.searchArea.centre = {result.x, result.y};
    }
    params.resolution = 0.25;
    params.searchArea.axis1 = {1.0, 0.0};
    params.searchArea.axis2 = {0.0, 1.0};
    return Search(reference, current, params, p, result, false, 0.8, true);
}

}  // namespace qm
