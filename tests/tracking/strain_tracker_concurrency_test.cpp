// Rows written on one thread while frames are tracked on another (the timer and the engine's
// tracking worker), with the tracker's own workers running inside each frame.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "TrackingTestImages.h"
#include "tracking/StrainTracker.h"

namespace qm {
namespace {

TEST(StrainTrackerConcurrency, RowsWhileTracking)
{
    const cv::Mat field = testimages::NoiseField(240, 200, 5, 1.5);
    const auto reference = testimages::Cut(field, 20, 20, 200, 160);
    // Starting the cut one column earlier moves the content by +1 in x, so the low point at 60 has
    // to be found at 61.
    const auto current = testimages::Cut(field, 19, 20, 200, 160);
    StrainTracker set;
    set.referenceImage = reference.get();
    set.currentImage = current.get();
    set.searchParams.templateShape.axis1 = {6, 0};
    set.searchParams.templateShape.axis2 = {0, 6};
    set.searchParams.searchArea.axis1 = {3, 0};
    set.searchParams.searchArea.axis2 = {0, 3};
    TrackingGroup group;
    PointPair pair;
    pair.lowReference = {60, 80, -1};
    pair.lowCurrent = pair.lowReference;
    pair.highReference = {140, 80, -1};
    pair.highCurrent = pair.highReference;
    group.pairs = {pair};
    set.SetGroups({group});

    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::ostringstream out;
        int rows = 0;
        // The second condition guarantees at least one row even when all frames are finished
        // before this thread first runs.
        while (!done.load() || rows == 0) {
            set.WriteCsvRow(rows, out);
            int32_t a = 0, b = 0, c = 0, d = 0;
            set.GetBounds(a, b, c, d);
            double sx = 0, sy = 0;
            set.ComputeStretch(sx, sy);
            ++rows;
        }
        EXPECT_GT(out.str().size(), 0u);
    });
    for (int frame = 0; frame < 5; ++frame) {
        set.TrackAll();
    }
    done = true;
    // The thread uses the tracker and the flag by reference, so it must end before they go out of
    // scope and before the final state is read.
    writer.join();
    // Five frames of the same pair still give 61, not 65: the shift is measured against the
    // reference and does not add up from frame to frame.
    EXPECT_EQ(set.GetGroups()[0].pairs[0].lowCurrent.x, 61.0f);
    EXPECT_TRUE(set.tracker.SlotsEmpty());
}

}  // namespace
}  // namespace qm
