// The normalised cross-correlation tracker: finds where a template of a reference image has
// moved in a current image by scoring candidate locations with Pearson's r over 10-bit
// samples, optionally refined below one pixel.
//
// Scores lie in [-1, 1]; -2 marks a degenerate location (no valid sample, flat patch or flat
// template), -3 a value above 1 beyond rounding, and -1 a best point no location has beaten.
//
// Thread rules: a search reads the images, the template and the locations and writes only
// its own lists; nothing may write the images during a search. One tracker runs one search at
// a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/math/Matrix.h"
#include "platform/math/Vector2.h"
#include "tracking/TrackingTypes.h"

namespace qm {

class Image;

namespace tracking_detail {
class CorrelationScorer;
class WorkerPool;
}  // namespace tracking_detail

class CTracker {
public:
    virtual ~CTracker() = default;
    virtual int32_t Track(const Image& reference, const Image& current, const CSearchParam& params,
                          Point p, Point& result) = 0;
};

// Pixel index of the current image -> correlation value; the first value stored stays.
using CorrelationMap = std::map<int64_t, double>;

class CNCCTracker : public CTracker {
public:
    static constexpr int kSlotCount = 32;

    // A slice of a parallel search is worth a thread from about this many template pixels
    // times locations; below that, waking a worker costs more than it saves.
    static constexpr int64_t kDefaultSliceWork = 1 << 18;

    CNCCTracker();
    ~CNCCTracker() override;
    CNCCTracker(const CNCCTracker&) = delete;
    CNCCTracker& operator=(const CNCCTracker&) = delete;

    // P is the tracked point in the reference image's physical coordinates; the result gets
    // x, y (physical, current image) and value, its other fields stay. 1 found, 2 accepted
    // early (the first location above the threshold in nearest-first order; no refinement,
    // no log line).
    int32_t Search(const Image& reference, const Image& current, const CSearchParam& params,
                   Point p, Point& result, bool earlyAcceptance, double threshold, bool log);
    // Search without early acceptance and with the log line.
    int32_t Track(const Image& reference, const Image& current, const CSearchParam& params, Point p,
                  Point& result) override;

    // r at the location (x, y) in the current image's physical coordinates, -2 or -3.
    static double Correlate(const Image& current, const std::vector<CfPixel>& templatePixels,
                            int32_t templateMean, const math::Vector2& templateCentre,
                            const math::matrixT& matrix, double x, double y);
    // As above, with the caller's sample list (no allocation once it has grown).
    static double Correlate(const Image& current, const std::vector<CfPixel>& templatePixels,
                            int32_t templateMean, const math::Vector2& templateCentre,
                            const math::matrixT& matrix, double x, double y,
                            std::vector<CfPixel>& samples);
    // The template laid over the current image at the location: one bilinear sample per
    // template pixel, in the current image's pixel coordinates.
    static void SampleCurrent(const Image& current, const std::vector<CfPixel>& templatePixels,
                              const math::Vector2& templateCentre, const math::matrixT& matrix,
                              double x, double y, std::vector<CfPixel>& samples);
    // The best of the eight neighbours at one physical unit found in the map; true when one
    // was taken as the second point (it starts with value -1).
    static bool FindBestNeighbour(const Image& current, const CorrelationMap& map,
                                  const CfPixelF& best, CfPixelF& second);
    // Halves the best-to-second distance until it is at most the resolution. A resolution of
    // 0 or less ends after enough rounds to reach 1e-6 over the search area.
    static void RefineSubPixel(const Image& current, const CSearchParam& params,
                               const std::vector<CfPixel>& templatePixels, int32_t templateMean,
                               double resolution, CfPixelF& best, CfPixelF& second);
    // As above with a scorer prepared for the same image and template.
    static void RefineSubPixel(tracking_detail::CorrelationScorer& scorer,
                               const CSearchParam& params, double resolution, CfPixelF& best,
                               CfPixelF& second);

    // The single search without early acceptance spread over up to min(threadCount, 32)
    // slices of the candidate list (contiguous, the rest to the last one), as many as the
    // slice work allows; a count below 1 counts as 1. The calling thread scores the first
    // slice and the tracker's worker threads, kept from one search to the next, the others.
    // Same result as Search. A slice whose worker cannot be started runs on the calling
    // thread. 1.
    int32_t SearchParallel(const Image& reference, const Image& current, const CSearchParam& params,
                           Point p, Point& result, int32_t threadCount, bool log);
    // Passes at steps 4, 2 and 1 around the last result, the first with the template 1.6
    // times larger; every search half-axis longer than 2 is halved after each pass. With
    // refine the later passes go through TrackFromAccepted. On return the search half-axes
    // and template half-axes are as on entry and the search centre is the last result. 1.
    int32_t TrackCoarseToFine(const Image& reference, const Image& current, CSearchParam& params,
                              Point p, Point& result, bool refine, double minimumThreshold,
                              int32_t radius, int32_t threadCount);
    // A search that accepts early when the area reaches beyond the radius, followed on early
    // acceptance by TrackRecentering in a radius-sized area around the accepted point.
    int32_t TrackFromAccepted(const Image& reference, const Image& current, CSearchParam& params,
                              Point p, Point& result, double threshold, int32_t radius);
    // Searches radius-sized areas re-centred on each result while it lies radius - 1 or more
    // from the centre (a bounded number of times), then a last 3 x 3 search at resolution
    // 0.25 around the last centre.
    int32_t TrackRecentering(const Image& reference, const Image& current, CSearchParam& params,
                             Point p, Point& result, int32_t radius);

    // A parallel search's worker: its slice of the shared lists; it writes the scores of its
    // slice (disjoint from every other slice's) with its own scorer.
    struct SearchWorker {
        const Image* current = nullptr;
        int32_t templateMean = 0;
        const std::vector<CfPixel>* templatePixels = nullptr;
        const std::vector<CnPixelLoc>* locations = nullptr;
        const math::matrixT* matrix = nullptr;
        math::Vector2 templateCentre;
        int32_t first = 0;
        int32_t end = 0;
        double* scores = nullptr;  // of the whole list
        tracking_detail::CorrelationScorer* scorer = nullptr;
    };
    static void SearchSlice(SearchWorker& worker);

    // Template pixels times locations below which a parallel search adds no slice (0: every
    // search is split over all the threads asked for).
    void SetSliceWork(int64_t work) { m_sliceWork = work; }
    // Whether no worker thread is running a slice (between searches none is).
    bool SlotsEmpty() const;
    // Worker threads started by this tracker so far.
    int64_t WorkersStarted() const;

    static constexpr int kMaxRecenterings = 64;

protected:
    // Starts one worker thread running the body; may throw std::system_error when no thread
    // can be had.
    virtual std::thread StartWorker(std::function<void()> body);
    // Called before each pass of TrackCoarseToFine with the parameters it searches with.
    virtual void OnCoarseToFinePass(const CSearchParam& /*params*/, int32_t /*step*/) {}

    // The rest of a search, shared with the parallel search: refinement (from the scores of
    // the first `scored` locations in list order), result, log line.
    void Finish(const Image& reference, const Image& current, const CSearchParam& params,
                const Point& p, Point& result, size_t scored, CfPixelF best, bool log);
    static void SampleTemplate(const Image& reference, const CSearchParam& params,
                               std::vector<CfPixel>& pixels, int32_t& mean);

private:
    // One search's lists and scorers, kept so that a search allocates nothing once they have
    // grown.
    std::vector<CfPixel> m_templatePixels;
    int32_t m_templateMean = 0;
    std::vector<CnPixelLoc> m_locations;
    std::vector<double> m_scores;
    std::vector<std::unique_ptr<tracking_detail::CorrelationScorer>> m_scorers;  // per slice
    std::unique_ptr<tracking_detail::WorkerPool> m_pool;
    int64_t m_sliceWork = kDefaultSliceWork;
};

// What a search's found point says of the tracked feature. A score alone cannot tell a
// feature that left the camera's view from one that is there: the search still answers its
// best location, pinned where the template last fitted or at the end of the search area.
enum class TrackedReading {
    Measured,
    NoTexture,        // no location correlated: every one was degenerate, the best stayed -1
    AtPictureEdge,    // the template laid at the found point reaches the picture's outermost
                      // usable row or column, or beyond: what lies past the edge is not seen
    PastSearchLimit,  // the found point lies on the search area's limit along the motion and
                      // the correlation still rises one unit further: the peak lies beyond
    NoMatch,          // the found point is not the feature: it scores far below the run's
                      // first reading and does not stand out from the rest of the search area
                      // (the feature left the area, or the picture no longer shows it clearly)
};

// Whether a found point is the tracked feature, from the correlation and from how far the peak
// stands out: its margin over the best score of the search area at least a template
// half-width from it. Measured on speckle fields of several grain sizes with blur and sensor
// noise: wrong answers reach 0.65 on clean pictures and genuine ones fall to 0.3 under heavy
// noise, so no floor of the correlation alone separates them. Relative to the run's first
// reading and with the margin, about one wrong answer in 300 was taken (a fall limit of 0.2:
// one in 23), while 95 % of the genuine matches were kept, every one in steady noise of 16
// grey levels or a blur of 1.5 px (bench/tracking_rule_probe.cpp).
//
// The run's first reading is of the feature at rest on a picture other than the reference: it
// must lie where the reference shows it. Read from one picture, it must also stand out
// clearly; but under heavy noise a genuine margin straddles any floor, so that which frame's
// noise it meets decides. Read from two pictures at rest (FirstAtRest), it is weighed by its
// neighbourhood instead: the reference's patch three times the template's size around the
// point, laid on the first picture at the found point, against the same patch of the first
// picture laid on the second, which is how well two pictures of the feature at rest match
// there. At noise up to 40 grey levels and blur up to 1.5 px a genuine first reading found at
// rest keeps 0.91 of that match or more (one in a hundred less, none below 0.75), a picture
// without the feature 0.29 or less (one in a hundred more, none above 0.48). With a share of
// 0.6, on 1800 speckle and 600 bench pictures a condition, a genuine
// first reading was refused 0 times at noise 16 with blur 1.5 px, 2 at noise 40 and 8 at
// noise 40 with blur 1.5 px, each a search that answered more than the at-rest limit off;
// none of 16200 pictures without the feature was taken. Where two pictures at rest match less
// than 0.45 the neighbourhood counts for nothing: out of focus as well (noise 40, blur 3 px)
// they match 0.26 to 0.49 on the bench's picture, against 0.50 to 0.65 at blur 1.5 px, and a
// run taken on the neighbourhood there wrote readings 2 to 3 px off their true place. Such a
// first reading is refused (on the bench 578 of 600), with words that name focus and noise.
//
// Later readings are taken when they keep close to the first one's correlation, when they keep
// most of it and still stand out somewhat (or their neighbourhood matches as the first one's
// did: at noise 40 with blur 1.5 px 8 genuine readings in 2592 were refused, 194 by the margin
// alone, with no more answers a template half-width off taken), or when they stand out
// clearly whatever their correlation. Every branch compares so that a value, margin or match
// that is no number refuses.
struct FeatureMatchRule {
    static constexpr double kFirstMargin = 0.30;
    static constexpr double kAtRestPixels = 3.0;
    static constexpr double kFirstShare = 0.6;
    static constexpr double kRepeatFloor = 0.45;
    static constexpr double kSteadyShare = 0.95;
    static constexpr double kKeptShare = 0.8;
    static constexpr double kKeptMargin = 0.2;
    static constexpr double kClearMargin = 0.45;

    // A later reading taken on its correlation alone (firstValue the run's first reading's).
    static bool Steady(double value, double firstValue)
    {
        return firstValue > -1.0 && value >= kSteadyShare * firstValue;
    }
    // A neighbourhood (MatchNeighbourhood) that matches at least kFirstShare as well as two
    // pictures of the feature at rest matched there (RepeatNeighbourhood), when those matched
    // at least kRepeatFloor: below it (heavy noise on a blurred picture) the neighbourhood
    // still tells the feature, but noise moves its broad peak by more than a pixel.
    static bool NeighbourhoodKept(double neighbourhood, double repeat)
    {
        return repeat >= kRepeatFloor && neighbourhood >= kFirstShare * repeat;
    }
    // The whole rule; firstValue -1 for the run's first reading from one picture, for which
    // atRest says whether the found point lies within kAtRestPixels of the point in the
    // reference. A later reading that keeps most of the first's correlation is also taken on
    // its neighbourhood (neighbourhoodKept), where a coarse or blurred speckle leaves the peak
    // little margin over its own surroundings.
    static bool Accepts(double value, double margin, double firstValue, bool atRest,
                        bool neighbourhoodKept = false)
    {
        if (!(value >= -1.0)) {
            return false;
        }
        if (!(firstValue > -1.0)) {
            return atRest && margin >= kFirstMargin;
        }
        return Steady(value, firstValue) ||
               (value >= kKeptShare * firstValue && (margin >= kKeptMargin || neighbourhoodKept)) ||
               margin >= kClearMargin;
    }
    // The run's first reading from two pictures at rest: neighbourhood the reference's patch
    // on the first picture, repeat the first picture's on the second.
    static bool FirstAtRest(double value, bool atRest, double neighbourhood, double repeat)
    {
        return value >= -1.0 && atRest && NeighbourhoodKept(neighbourhood, repeat);
    }
};

// The reference's patch three times the template's size (its box for a polygon) around the
// template centre, laid on the current picture at the search's best location; clipped to the
// pictures, -2 or -3 where one is flat.
double MatchNeighbourhood(const Image& reference, const Image& current, const CSearchParam& params,
                          const Point& p, const Point& result);
// The current picture's patch of the same size around the search's best location, laid on the
// next picture at the same place: how well two pictures of the feature at rest match there.
double RepeatNeighbourhood(const Image& reference, const Image& current, const Image& next,
                           const CSearchParam& params, const Point& p, const Point& result);

// Where a search's found point lies for the tracked point p: NoTexture, AtPictureEdge,
// PastSearchLimit or Measured. params is the search's (as the search left it), area the search
// area the caller asked for before the search (a multi-pass search moves its centre), motion
// the half-axis of that area along which the feature moves (physical units). The template and
// the deformation matrix are those of params; a step below 1 counts as 1. Reads the two images
// only.
TrackedReading CheckFoundPoint(const Image& reference, const Image& current,
                               const CSearchParam& params, const CTemplate& area,
                               const math::Vector2& motion, const Point& p, const Point& result);

// Whether the found point is the feature (FeatureMatchRule): Measured or NoMatch. firstValue
// is the correlation of the run's first reading, -1 when this one is it; firstRepeat that
// reading's RepeatNeighbourhood (-1: none, the neighbourhood is not weighed). The margin is
// scored over the asked area at step 1 and the neighbourhood matched, each only when what
// came before does not decide.
TrackedReading CheckFeatureMatch(const Image& reference, const Image& current,
                                 const CSearchParam& params, const CTemplate& area,
                                 const Point& p, const Point& result, double firstValue,
                                 double firstRepeat = -1.0);

// The margin of the found point over the asked area's scores at step 1 at least the
// template's smaller half-axis from it (-2 and -3 left out). Where the asked area holds no
// such location, the scored area is widened by the radius to hold some (a small area gets no
// free pass); 0 when even there none scored.
double PeakMargin(const Image& reference, const Image& current, const CSearchParam& params,
                  const CTemplate& area, const Point& p, const Point& result);

// The run's first reading of a feature at rest, from the search on first and a second picture
// at rest: CheckFoundPoint, then Measured when the found point lies within kAtRestPixels of p
// in the reference and FirstAtRest takes its neighbourhood, else NoMatch. repeat (when given)
// gets the RepeatNeighbourhood it was weighed against, for the later readings.
TrackedReading CheckFirstReading(const Image& reference, const Image& first, const Image& second,
                                 const CSearchParam& params, const CTemplate& area,
                                 const math::Vector2& motion, const Point& p, const Point& result,
                                 double* repeat = nullptr);

// CheckFoundPoint, then for a point found inside the picture and the area CheckFeatureMatch.
TrackedReading CheckTrackedReading(const Image& reference, const Image& current,
                                   const CSearchParam& params, const CTemplate& area,
                                   const math::Vector2& motion, const Point& p,
                                   const Point& result, double firstValue,
                                   double firstRepeat = -1.0);

// The map of the scores that FindBestNeighbour looks up around the best point: the first
// score stored under each of the eight neighbours' pixel indices, from the locations in list
// order.
void NeighbourScores(const Image& current, const std::vector<CnPixelLoc>& locations,
                     const double* scores, size_t count, const CfPixelF& best,
                     CorrelationMap& map);

// What a search's result lies from its best location: M (v scaled per axis by the two
// images' scale ratio), v = P - template centre.
math::Vector2 SearchResultOffset(const Image& reference, const Image& current,
                                 const CSearchParam& params, const Point& p);
// The tracker's result of a search, from the best point: best + SearchResultOffset.
void MakeSearchResult(const Image& reference, const Image& current, const CSearchParam& params,
                      const Point& p, const CfPixelF& best, Point& result);

// "Point %d  (%.3f,%.3f) to (%.3f,%.3f)\n\tvalue = %f\tsearchCenter = (%.3f,%.3f)\n" in
// pixel coordinates, at most 255 characters, classic locale.
std::string FormatSearchLogLine(const Image& reference, const Image& current,
                                const CSearchParam& params, const Point& p, const Point& result);

}  // namespace qm
