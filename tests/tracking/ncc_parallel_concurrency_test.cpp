// Parallel and multi-pass searches. Built into the thread-sanitizer run as well.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "TrackingTestImages.h"
#include "platform/MessageLog.h"
#include "tracking/NCCTracker.h"

namespace qm {
namespace {

// Checks that splitting a template search over threads, or running it in several passes, gives the
// result a plain search gives. The fixture cuts a reference and a shifted current image from one
// noise field, so the true displacement is known in advance. The parallel tests run Search once
// for an expected Point, then compare SearchParallel with it under varied thread counts, failed
// thread starts and ties. The multi-pass tests observe the tracker from outside, through an
// overridden hook, the parameters it leaves changed, or the log lines it writes. Log text must be
// taken between searches, or lines from one would be counted for the next.
constexpr int kParallelWidth = 320;
constexpr int kParallelHeight = 240;
// Spare noise on each side of the reference, which makes the field 416 x 336. Shifts of up to 48
// pixels either way still cut real noise from it.
constexpr int kParallelMargin = 48;

// A tracker that splits every parallel search, whose k-th worker start fails, and that records
// the coarse-to-fine passes.
class ProbedTracker : public CNCCTracker {
public:
    // Zero slice work makes even tiny searches split; with the default value a small search stays
    // on the calling thread and no worker start could be observed.
    ProbedTracker() { SetSliceWork(0); }
    // The default of -1 matches no start, because the counter begins at 0.
    int failAtStart = -1;  // index of the start (within one search) that fails
    // Holds copies of the values, so changes made to the parameters after a pass cannot alter what
    // was recorded for it.
    struct Pass {
        int32_t step;
        int32_t templateStep;
        int32_t searchStep;
        double searchAxis1Length;
        double searchAxis2Length;
        math::Vector2 templateAxis1;
        math::Vector2 searchCentre;
    };
    std::vector<Pass> passes;
    // Nothing resets this counter, so it runs over the tracker's whole life. The failure test
    // therefore makes a fresh tracker for each search.
    int startsThisSearch = 0;

protected:
    std::thread StartWorker(std::function<void()> body) override
    {
        // The counter advances on failed starts too. Throwing before the base class is called
        // means that no thread exists for this start and that it is not counted in WorkersStarted.
        // The error is the one std::thread itself raises when the system cannot create a thread.
        if (startsThisSearch++ == failAtStart) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return CNCCTracker::StartWorker(std::move(body));
    }
    void OnCoarseToFinePass(const CSearchParam& params, int32_t step) override
    {
        // The values are matched to Pass by position, so both lists must keep the same order.
        passes.push_back({step, params.templateStep, params.searchStep,
                          params.searchArea.axis1.Length(), params.searchArea.axis2.Length(),
                          params.templateShape.axis1, params.searchArea.centre});
    }
};

class NccParallelTest : public ::testing::Test {
protected:
    // The seed is fixed, so every test starts from the same field and reference.
    void SetUp() override
    {
        m_field = testimages::NoiseField(kParallelWidth + 2 * kParallelMargin,
                                         kParallelHeight + 2 * kParallelMargin, 2024);
        m_reference = testimages::Cut(m_field, kParallelMargin, kParallelMargin, kParallelWidth,
                                      kParallelHeight);
    }
    std::unique_ptr<ImageMono8> Shifted(int sx, int sy) const
    {
        // Moving the cut left by sx moves the content right by sx. With sx = 7 the cut starts at
        // field column 41 instead of 48, so what the reference shows at column 100 (field column
        // 148) appears here at column 107. A search should thus report its start plus (sx, sy).
        return testimages::Cut(m_field, kParallelMargin - sx, kParallelMargin - sy, kParallelWidth,
                               kParallelHeight);
    }
    static CSearchParam Params(math::Vector2 at, double ax, double ay)
    {
        // The template has half-axes 5 and 8, which is 11 x 17 pixels at scale 1; ax and ay are
        // the half-axes of the search area.
        return testimages::SearchParams(at, 5, 8, ax, ay);
    }

    cv::Mat m_field;
    std::unique_ptr<ImageMono8> m_reference;
};

// Compares with EXPECT_EQ and no tolerance, since splitting the work must not change a single bit
// of the position or score.
void ExpectSameResult(const Point& a, const Point& b, const std::string& what)
{
    EXPECT_EQ(a.x, b.x) << what;
    EXPECT_EQ(a.y, b.y) << what;
    EXPECT_EQ(a.value, b.value) << what;
}

TEST_F(NccParallelTest, EqualsSingleSearchForEveryThreadCount)
{
    testimages::LogCapture log;
    for (const auto& [sx, sy, resolution] :
         std::vector<std::tuple<int, int, double>>{{7, -2, 1.0}, {-12, 3, 0.25}}) {
        const auto current = Shifted(sx, sy);
        CSearchParam params = Params({10, -5}, 15, 4);
        params.resolution = resolution;
        CNCCTracker single;
        Point expected;
        single.Search(*m_reference, *current, params, testimages::PointAt({10, -5}), expected,
                      false, 0.8, true);
        // Taking the text also empties the capture, so each parallel search below is compared with
        // its own lines alone.
        const std::string expectedLog = log.Take();
        EXPECT_EQ(expected.x, 10.0 + sx);
        for (int threads = 1; threads <= 40; ++threads) {
            CNCCTracker tracker;
            tracker.SetSliceWork(0);
            // The calling thread scores the first slice; the workers stay for the next search.
            for (int search = 0; search < 2; ++search) {
                Point result;
                EXPECT_EQ(tracker.SearchParallel(*m_reference, *current, params,
                                                 testimages::PointAt({10, -5}), result, threads,
                                                 true),
                          1);
                ExpectSameResult(result, expected, "threads " + std::to_string(threads));
                EXPECT_EQ(log.Take(), expectedLog) << threads;
                EXPECT_TRUE(tracker.SlotsEmpty());
                // The calling thread counts as one and the total is capped at 32: 4 threads start
                // 3 workers, 40 start 31. The count is the same after the second search, which
                // shows that the workers were reused.
                EXPECT_EQ(tracker.WorkersStarted(), std::min(threads, 32) - 1);
            }
        }
        // Split only where it pays: this search is too small for a second thread.
        CNCCTracker tracker;
        Point result;
        tracker.SearchParallel(*m_reference, *current, params, testimages::PointAt({10, -5}),
                               result, 8, false);
        ExpectSameResult(result, expected, "default slice work");
        EXPECT_EQ(tracker.WorkersStarted(), 0);
    }
}

TEST_F(NccParallelTest, FewerLocationsThanThreads)
{
    // A 3 x 3 area: 9 locations over 32 workers, all in the last slice.
    const auto current = Shifted(1, -1);
    const CSearchParam params = Params({0, 0}, 1, 1);
    CNCCTracker single;
    Point expected;
    single.Search(*m_reference, *current, params, testimages::PointAt({0, 0}), expected, false, 0.8,
                  false);
    CNCCTracker tracker;
    tracker.SetSliceWork(0);
    Point result;
    tracker.SearchParallel(*m_reference, *current, params, testimages::PointAt({0, 0}), result, 32,
                           false);
    ExpectSameResult(result, expected, "9 locations");
    // The match lies on a corner of the 3 x 3 area, so losing an edge row or column of locations
    // would show here.
    EXPECT_EQ(result.x, 1.0);
    EXPECT_EQ(result.y, -1.0);
}

TEST_F(NccParallelTest, TieAcrossSlicesGoesToLowerSlice)
{
    // The reference patch twice in the current image, in rows far apart: with 2 workers
    // each copy lies in its own slice, and both score 1.
    cv::Mat currentMat(kParallelHeight, kParallelWidth, CV_8U);
    cv::RNG rng(5);
    rng.fill(currentMat, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat referenceMat = testimages::ToMat8(*m_reference);
    // The template's footprint around pixel (160, 120), the image centre and physical (0, 0):
    // columns 155 to 165 and rows 112 to 128.
    const cv::Rect patch(160 - 5, 120 - 8, 11, 17);
    // The copies fill rows 103 to 119 and 121 to 137, so neither overwrites the other.
    referenceMat(patch).copyTo(currentMat(patch + cv::Point(6, -9)));
    referenceMat(patch).copyTo(currentMat(patch + cv::Point(-6, 9)));
    const auto current = testimages::Cut(currentMat, 0, 0, kParallelWidth, kParallelHeight);
    const CSearchParam params = Params({0, 0}, 8, 10);
    for (int threads : {1, 2, 3, 7}) {
        CNCCTracker tracker;
        tracker.SetSliceWork(0);
        Point result;
        tracker.SearchParallel(*m_reference, *current, params, testimages::PointAt({0, 0}), result,
                               threads, false);
        // The winner has the lower row but the higher column, so this also pins the order of
        // locations as rows first. One thread must choose the same copy as several.
        EXPECT_EQ(result.x, 6.0) << threads;
        EXPECT_EQ(result.y, -9.0) << threads;
        EXPECT_EQ(result.value, 1.0) << threads;
    }
}

TEST_F(NccParallelTest, ZeroThreadsAndFailedStartsGiveSameResult)
{
    const auto current = Shifted(-6, 2);
    CSearchParam params = Params({-20, 10}, 12, 5);
    params.resolution = 0.25;
    CNCCTracker single;
    Point expected;
    single.Search(*m_reference, *current, params, testimages::PointAt({-20, 10}), expected, false,
                  0.8, false);

    // Thread counts of zero or less must behave like one: the caller does the whole search and
    // starts no worker.
    for (int threads : {0, -4}) {
        CNCCTracker tracker;
        Point result;
        tracker.SearchParallel(*m_reference, *current, params, testimages::PointAt({-20, 10}),
                               result, threads, false);
        ExpectSameResult(result, expected, "threads " + std::to_string(threads));
        EXPECT_EQ(tracker.WorkersStarted(), 0);
    }
    // Four threads ask for up to three starts, with indexes 0 to 2, so each position of the
    // failure is covered.
    for (int failAt : {0, 1, 2}) {
        ProbedTracker tracker;
        tracker.failAtStart = failAt;
        Point result;
        tracker.SearchParallel(*m_reference, *current, params, testimages::PointAt({-20, 10}),
                               result, 4, false);
        ExpectSameResult(result, expected, "fail at " + std::to_string(failAt));
        // No further start succeeds after the first failure. With failAt = 1, one worker runs, the
        // second start throws and the count stays at 1; the work meant for absent workers must
        // still be done, as the equal result shows.
        EXPECT_EQ(tracker.WorkersStarted(), failAt);
        EXPECT_TRUE(tracker.SlotsEmpty());
    }
}

TEST_F(NccParallelTest, CoarseToFinePasses)
{
    const auto current = Shifted(3, -2);
    for (int threads : {1, 4}) {
        ProbedTracker tracker;
        CSearchParam params = Params({0, 0}, 10, 10);
        Point result;
        EXPECT_EQ(
            tracker.TrackCoarseToFine(*m_reference, *current, params, testimages::PointAt({0, 0}),
                                      result, false, 0.8, 5, threads),
            1);
        // ASSERT stops the test here, because the loop below indexes three passes.
        ASSERT_EQ(tracker.passes.size(), 3u);
        const double lengths[3] = {10, 5, 2.5};
        const int32_t steps[3] = {4, 2, 1};
        for (int k = 0; k < 3; ++k) {
            const auto& pass = tracker.passes[static_cast<size_t>(k)];
            EXPECT_EQ(pass.step, steps[k]);
            EXPECT_EQ(pass.templateStep, steps[k]);
            EXPECT_EQ(pass.searchStep, steps[k]);
            EXPECT_EQ(pass.searchAxis1Length, lengths[k]);
            EXPECT_EQ(pass.searchAxis2Length, lengths[k]);
            // Only the first pass enlarges the template. The factor is the float 1.6 widened to
            // double, giving about 8.00000012; comparing with 5 * 1.6 would fail.
            EXPECT_EQ(pass.templateAxis1.x, k == 0 ? 5 * 1.600000023841858 : 5.0);
        }
        // The passes work with changed axes, but the caller gets its own back; only the centre
        // moves, to the result.
        EXPECT_EQ(params.searchArea.axis1, math::Vector2(10, 0));
        EXPECT_EQ(params.searchArea.axis2, math::Vector2(0, 10));
        EXPECT_EQ(params.templateShape.axis1, math::Vector2(5, 0));
        EXPECT_EQ(params.templateShape.axis2, math::Vector2(0, 8));
        EXPECT_EQ(params.searchArea.centre, math::Vector2(result.x, result.y));
        EXPECT_EQ(result.x, 3.0);
        EXPECT_EQ(result.y, -2.0);
        // Four threads give 3 starts in total, not 3 for each of the three passes.
        EXPECT_EQ(tracker.WorkersStarted(), threads - 1);  // kept across the passes
        EXPECT_TRUE(tracker.SlotsEmpty());
    }
}

TEST_F(NccParallelTest, CoarseToFineWithRefineUsesAcceptedPasses)
{
    const auto current = Shifted(-4, 1);
    ProbedTracker tracker;
    CSearchParam params = Params({0, 0}, 10, 10);
    Point result;
    tracker.TrackCoarseToFine(*m_reference, *current, params, testimages::PointAt({0, 0}), result,
                              true, 0.8, 5, 2);
    // Refinement must not add to the recorded coarse-to-fine passes.
    EXPECT_EQ(tracker.passes.size(), 3u);
    EXPECT_NEAR(result.x, -4.0, 0.25);
    EXPECT_NEAR(result.y, 1.0, 0.25);
    EXPECT_EQ(params.searchArea.axis1, math::Vector2(10, 0));
}

TEST_F(NccParallelTest, RecenteringFollowsThenEndsWithQuarterPixelSearch)
{
    testimages::LogCapture log;
    // A shift of 9 lies outside the first area, whose half-axis is 5, so one search around the
    // start cannot reach it.
    const auto current = Shifted(9, 0);
    CNCCTracker tracker;
    CSearchParam params = Params({0, 0}, 5, 5);
    Point result;
    EXPECT_EQ(tracker.TrackRecentering(*m_reference, *current, params, testimages::PointAt({0, 0}),
                                       result, 5),
              1);
    // Each logged search: result and centre in pixels. Every search but the last two ends
    // 4 or more from its centre and moves the centre there; the one before the last ends
    // nearer; the last searches around that same centre.
    struct Logged {
        double x, y, cx, cy;
    };
    std::vector<Logged> searches;
    const std::string text = log.Take();
    for (size_t at = text.find("Point "); at != std::string::npos;
         at = text.find("Point ", at + 1)) {
        Logged l{};
        double px = 0, py = 0, value = 0;
        int number = 0;
        // All eight fields must be read, so rewording the log line breaks this test. White space
        // in the format matches any run of white space, so the line break and tabs are not pinned.
        ASSERT_EQ(
            std::sscanf(text.c_str() + at,
                        "Point %d  (%lf,%lf) to (%lf,%lf)\n\tvalue = %lf\tsearchCenter = (%lf,%lf)",
                        &number, &px, &py, &l.x, &l.y, &value, &l.cx, &l.cy),
            8);
        searches.push_back(l);
    }
    // Guards the size() - 2 below, which would wrap round to a huge index with fewer than two
    // searches.
    ASSERT_GE(searches.size(), 2u);
    for (size_t k = 0; k + 2 < searches.size(); ++k) {
        EXPECT_GE(std::hypot(searches[k].x - searches[k].cx, searches[k].y - searches[k].cy), 4.0);
        // Exact comparison works because both numbers are read back from the log's printed text.
        EXPECT_EQ(searches[k + 1].cx, searches[k].x);
        EXPECT_EQ(searches[k + 1].cy, searches[k].y);
    }
    const Logged& beforeLast = searches[searches.size() - 2];
    EXPECT_LT(std::hypot(beforeLast.x - beforeLast.cx, beforeLast.y - beforeLast.cy), 4.0);
    EXPECT_EQ(searches.back().cx, beforeLast.cx);
    EXPECT_EQ(searches.back().cy, beforeLast.cy);
    // The log gives pixels while the parameters hold physical coordinates, whose origin is the
    // image centre at (160, 120).
    EXPECT_EQ(params.searchArea.centre, math::Vector2(beforeLast.cx - 160, beforeLast.cy - 120));
    EXPECT_EQ(params.resolution, 0.25);
    EXPECT_EQ(params.searchArea.axis1, math::Vector2(1, 0));
    EXPECT_EQ(params.searchArea.axis2, math::Vector2(0, 1));
    // The last half-axis of 1 plus one resolution step of 0.25.
    EXPECT_LE(std::abs(result.x - params.searchArea.centre.x), 1.25);

    // Radius 1: every result is 0 or more from the centre; the repetitions are capped.
    CSearchParam small = Params({0, 0}, 1, 1);
    EXPECT_EQ(tracker.TrackRecentering(*m_reference, *current, small, testimages::PointAt({0, 0}),
                                       result, 1),
              1);
    // A run stopped by the cap still finishes with the quarter-pixel search.
    EXPECT_EQ(small.resolution, 0.25);
    log.Take();
}

TEST_F(NccParallelTest, AcceptedPassRecentres)
{
    testimages::LogCapture log;
    const auto current = Shifted(2, 1);
    CNCCTracker tracker;
    CSearchParam params = Params({0, 0}, 12, 3);  // 12 > radius: early acceptance
    Point result;
    // The expected code is 1 even though a pass is accepted early; a direct Search that accepts
    // early returns 2 in the pinned table.
    EXPECT_EQ(tracker.TrackFromAccepted(*m_reference, *current, params, testimages::PointAt({0, 0}),
                                        result, 0.8, 5),
              1);
    EXPECT_EQ(params.searchArea.axis1, math::Vector2(1, 0));  // ended in the re-centring
    EXPECT_NEAR(result.x, 2.0, 0.25);
    EXPECT_NEAR(result.y, 1.0, 0.25);

    // Within the radius: no early acceptance, a single logged search, half-axes kept.
    CSearchParam inside = Params({0, 0}, 4, 3);
    // Drops the lines of the first call, so the final check sees only what the second one logs.
    log.Take();
    EXPECT_EQ(tracker.TrackFromAccepted(*m_reference, *current, inside, testimages::PointAt({0, 0}),
                                        result, 0.8, 5),
              1);
    // A half-axis still at 4, not 1, shows that no re-centring took place.
    EXPECT_EQ(inside.searchArea.axis1, math::Vector2(4, 0));
    EXPECT_EQ(result.x, 2.0);
    EXPECT_NE(log.Take(), "");
}

}  // namespace
}  // namespace qm
