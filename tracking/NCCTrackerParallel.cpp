// The parallel and multi-pass searches of the NCC tracker.
#include <algorithm>
#include <cmath>
#include <system_error>

#include "imaging/Image.h"
#include "tracking/CorrelationScorer.h"
#include "tracking/NCCTracker.h"
#include "tracking/WorkerPool.h"

namespace qm {
namespace {

using math::Vector2;

// The coarse pass's template widening, the single-precision 1.6.
constexpr double kCoarseWidening = static_cast<double>(1.6f);

}  // namespace

void CNCCTracker::SearchSlice(SearchWorker& worker)
{
    tracking_detail::CorrelationScorer& scorer = *worker.scorer;
    scorer.Prepare(*worker.current, *worker.templatePixels, worker.templateMean,
                   worker.templateCentre, *worker.matrix);
    const auto first = static_cast<size_t>(worker.first);
    scorer.ScoreLocations(worker.locations->data() + first,
                          static_cast<size_t>(worker.end - worker.first), worker.scores + first);
}

std::thread CNCCTracker::StartWorker(std::function<void()> body)
{
    return std::thread(std::move(body));
}

bool CNCCTracker::SlotsEmpty() const
{
    return !m_pool->Busy();
}

int64_t CNCCTracker::WorkersStarted() const
{
    return m_pool->Started();
}

int32_t CNCCTracker::SearchParallel(const Image& reference, const Image& current,
                                    const CSearchParam& params, Point p, Point& result,
                                    int32_t threadCount, bool log)
{
    // A count below 1 (half the hardware threads of a one-CPU machine) would leave no slice.
    const int n = std::clamp(threadCount, 1, kSlotCount);

    SampleTemplate(reference, params, m_templatePixels, m_templateMean);
    params.searchArea.ListLocations(current, m_locations, params.searchStep, false);
    const auto count = static_cast<int32_t>(m_locations.size());
    m_scores.resize(m_locations.size());

    // Every contiguous split in list order gives the single search's scores, and so its map
    // and best point: split only as far as the slices are worth a thread each.
    int slices = n;
    if (m_sliceWork > 0) {
        // Locations scored one by one (a coarse step, a mapping or matrix that leaves whole
        // pixels) cost several times a batched row's per template pixel.
        constexpr double kOneByOneCost = 8.0;
        const double cost = params.searchStep <= 1 ? 1.0 : kOneByOneCost;
        const double work = cost * static_cast<double>(count) *
                            static_cast<double>(m_templatePixels.size());
        slices = static_cast<int>(std::clamp(work / static_cast<double>(m_sliceWork), 1.0,
                                             static_cast<double>(n)));
    }
    while (m_scorers.size() < static_cast<size_t>(slices)) {
        m_scorers.push_back(std::make_unique<tracking_detail::CorrelationScorer>());
    }
    const int32_t slice = count / slices;
    SearchWorker workers[kSlotCount];
    for (int k = 0; k < slices; ++k) {
        SearchWorker& w = workers[k];
        w.current = &current;
        w.templateMean = m_templateMean;
        w.templatePixels = &m_templatePixels;
        w.locations = &m_locations;
        w.matrix = &params.deformationMatrix;
        w.templateCentre = params.templateShape.centre;
        w.first = k * slice;
        w.end = k == slices - 1 ? count : (k + 1) * slice;
        w.scores = m_scores.data();
        w.scorer = m_scorers[static_cast<size_t>(k)].get();
    }
    m_pool->Run(slices, [&workers](int k) { SearchSlice(workers[k]); });

    // The first of the greatest scores in list order, as the merge of the slices' best points.
    CfPixelF best;
    best.x = static_cast<float>(params.searchArea.centre.x);
    best.y = static_cast<float>(params.searchArea.centre.y);
    best.value = -1.0;
    for (size_t i = 0; i < m_locations.size(); ++i) {
        if (m_scores[i] > best.value) {
            best.x = static_cast<float>(m_locations[i].x);
            best.y = static_cast<float>(m_locations[i].y);
            best.value = m_scores[i];
        }
    }
    Finish(reference, current, params, p, result, m_locations.size(), best, log);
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
