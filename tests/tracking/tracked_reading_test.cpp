// A search's found point is a reading only where the camera measured the feature: not on a
// flat patch, not with the template pinned at the picture's edge, not on the search area's
// limit with the peak beyond it, not a match far worse than the reading before. A true peak at
// the limit, a poor but real first correlation and a somewhat poorer one stay readings.
#include <gtest/gtest.h>

#include <string>

#include "tests/tracking/TrackingTestImages.h"
#include "tracking/NCCTracker.h"

namespace qm {
namespace {

using testimages::Cut;
using testimages::NoiseField;

constexpr int kReadingFrameWidth = 80;
constexpr int kReadingFrameHeight = 160;

// The frame cut from the field with its content moved by (dx, dy) whole pixels; cut from
// pixel (40, 60) of a 160 x 280 field, so shifts up to 40 pixels across and 60 along stay
// inside it.
std::unique_ptr<ImageMono8> ReadingFrame(const cv::Mat& field, int dx, int dy)
{
    return Cut(field, 40 - dx, 60 - dy, kReadingFrameWidth, kReadingFrameHeight, 0.0f, 0.0f,
               false);
}

enum class ReadingSearch { Parallel, CoarseToFine };

struct ReadingCase {
    const char* name;
    int pointY;   // the tracked point's row in the reference (column 40)
    int moveY;    // the content's move down in the current frame
    bool flat;    // a plain grey current frame
    double mix;   // the share of unrelated noise in the current frame (0: none)
    ReadingSearch search;
    TrackedReading expected;
    int foundY;  // the found row, for a reading (-1: not checked)
    double previous = -1.0;  // the point's reading before (-1: none, the first frame)
};

class TrackedReadingCases : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(TrackedReadingCases, TellsAReadingFromAPointTheCameraDidNotMeasure)
{
    const ReadingCase& c = GetParam();
    const cv::Mat field = NoiseField(160, 280, 5);
    const std::unique_ptr<ImageMono8> reference = ReadingFrame(field, 0, 0);
    std::unique_ptr<ImageMono8> current = ReadingFrame(field, 0, c.moveY);
    if (c.flat) {
        current = Cut(cv::Mat(240, 160, CV_8UC1, cv::Scalar(128)), 40, 40, kReadingFrameWidth,
                      kReadingFrameHeight, 0.0f, 0.0f, false);
    } else if (c.mix > 0.0) {
        cv::Mat moved = testimages::ToMat8(*current);
        cv::Mat other = testimages::ToMat8(*ReadingFrame(NoiseField(160, 280, 77), 0, 0));
        cv::Mat blend;
        cv::addWeighted(moved, 1.0 - c.mix, other, c.mix, 0.0, blend);
        current = Cut(blend, 0, 0, kReadingFrameWidth, kReadingFrameHeight, 0.0f, 0.0f, false);
    }
    // The engine's template (5 x 21) and search area (30 along the motion, 3 across).
    const math::Vector2 at{40.0, static_cast<double>(c.pointY)};
    CSearchParam params = testimages::SearchParams(at, 5, 21, 3, 30);
    const CTemplate area = params.searchArea;
    const Point p = testimages::PointAt(at);
    Point found;
    CNCCTracker tracker;
    if (c.search == ReadingSearch::Parallel) {
        tracker.SearchParallel(*reference, *current, params, p, found, 2, false);
    } else {
        tracker.TrackCoarseToFine(*reference, *current, params, p, found, false, 0.8, 5, 2);
    }

    EXPECT_EQ(CheckTrackedReading(*reference, *current, params, area, area.axis2, p, found,
                                  c.previous),
              c.expected)
        << "found (" << found.x << ", " << found.y << ") value " << found.value;
    if (c.foundY >= 0) {
        EXPECT_DOUBLE_EQ(found.y, c.foundY);
    }
}

// Rows: the template reaches rows 1 and 158 of the 160-row frame at point rows 22 and 137.
// Noise mixes of 0.3 and 0.55 score 0.91 and 0.48.
INSTANTIATE_TEST_SUITE_P(
    Readings, TrackedReadingCases,
    ::testing::Values(
        ReadingCase{"StillInTheMiddle", 80, 0, false, 0.0, ReadingSearch::Parallel,
                    TrackedReading::Measured, 80},
        ReadingCase{"MovedInsideTheArea", 80, 12, false, 0.0, ReadingSearch::CoarseToFine,
                    TrackedReading::Measured, 92},
        ReadingCase{"PoorButRealCorrelation", 80, 6, false, 0.55, ReadingSearch::Parallel,
                    TrackedReading::Measured, 86},
        ReadingCase{"FlatPatch", 80, 0, true, 0.0, ReadingSearch::Parallel,
                    TrackedReading::NoTexture, -1},
        ReadingCase{"FlatPatchCoarseToFine", 80, 0, true, 0.0, ReadingSearch::CoarseToFine,
                    TrackedReading::NoTexture, -1},
        ReadingCase{"TwoRowsFromTheTop", 23, 0, false, 0.0, ReadingSearch::Parallel,
                    TrackedReading::Measured, 23},
        ReadingCase{"TouchesTheTop", 30, -8, false, 0.0, ReadingSearch::Parallel,
                    TrackedReading::AtPictureEdge, -1},
        ReadingCase{"PinnedAtTheTop", 30, -20, false, 0.0, ReadingSearch::CoarseToFine,
                    TrackedReading::AtPictureEdge, -1},
        ReadingCase{"CrossesTheBottom", 130, 12, false, 0.0, ReadingSearch::Parallel,
                    TrackedReading::AtPictureEdge, -1},
        ReadingCase{"PeakOnTheLimit", 80, 30, false, 0.0, ReadingSearch::Parallel,
                    TrackedReading::Measured, 110},
        ReadingCase{"PeakBeyondTheLimit", 80, 32, false, 0.0, ReadingSearch::Parallel,
                    TrackedReading::PastSearchLimit, -1},
        ReadingCase{"PeakBeyondTheLimitUpwards", 80, -32, false, 0.0, ReadingSearch::Parallel,
                    TrackedReading::PastSearchLimit, -1},
        ReadingCase{"FollowedPastTheLimitByTheFinePasses", 80, 32, false, 0.0,
                    ReadingSearch::CoarseToFine, TrackedReading::Measured, 112},
        ReadingCase{"TwoRowsFromTheBottom", 136, 0, false, 0.0, ReadingSearch::Parallel,
                    TrackedReading::Measured, 136},
        ReadingCase{"TouchesTheBottom", 137, 0, false, 0.0, ReadingSearch::Parallel,
                    TrackedReading::AtPictureEdge, -1},
        // The content moved 50 rows, past the 30 the area reaches: the search's best inside it
        // is other texture (0.37), far below the reading before; a first frame has none.
        ReadingCase{"LeftTheAreaAfterAGoodReading", 60, 50, false, 0.0, ReadingSearch::Parallel,
                    TrackedReading::NoMatch, -1, 0.99},
        ReadingCase{"LeftTheAreaAfterAGoodReadingCoarseToFine", 60, 50, false, 0.0,
                    ReadingSearch::CoarseToFine, TrackedReading::NoMatch, -1, 0.99},
        ReadingCase{"LeftTheAreaWithNoReadingBefore", 60, 50, false, 0.0,
                    ReadingSearch::Parallel, TrackedReading::Measured, -1},
        ReadingCase{"SomewhatPoorerThanTheReadingBefore", 80, 6, false, 0.3,
                    ReadingSearch::Parallel, TrackedReading::Measured, 86, 0.99},
        ReadingCase{"MuchPoorerThanTheReadingBefore", 80, 6, false, 0.55,
                    ReadingSearch::Parallel, TrackedReading::NoMatch, -1, 0.99}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
