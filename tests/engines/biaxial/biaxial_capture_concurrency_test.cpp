// The biaxial capture savers and the strain-tracking worker on real threads: savers write the
// frames of one call while the queue is appended to, and the end of the test writes tracking
// rows while the worker writes its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>

#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "imaging/ImageLoader.h"
#include "tests/engines/shared/EngineFixture.h"
#include "tests/engines/shared/LockedLogCapture.h"
#include "tests/engines/biaxial/biaxial_fakes.h"
#include "tests/platform/TempDir.h"
#include "tests/protocol/ProtocolFakes.h"

namespace qm {
namespace {

// Hands out one fixed 64 x 48 frame for each request and stamps it with the clock time asked for.
// The queued counters are all different, so no capture meets a stamp that was served before, which
// would make it skipped.
class RingCamera : public test::FakeCamera {
public:
    RingCamera()
    {
        CImageLoader::CreateFilledImage(m_frame, 0, 1, 64, 48, 40);
        SetBufferCount(2);
        // Fills the ring up front: with an empty ring a capture stays queued, and the drain loop
        // below would not end.
        Capture(nullptr);
    }
    int GetFrameAtTime(int64_t clockMs, const Image*& out, int64_t* stamp) override
    {
        out = m_frame.get();
        *stamp = clockMs;
        return 1;
    }

private:
    std::unique_ptr<Image> m_frame;
};

TEST(BiaxialCaptureThreads, SaversAndTheTrackingWorkerAgainstTheOtherWriters)
{
    test::ProfileFolder profiles;
    test::LockedLogCapture log;
    test::TempDir dir;
    std::filesystem::create_directory(dir / "Logs");
    test::CallLog calls;
    test::RecordingTester controller(DeviceTypes::TvGen1, calls);
    RingCamera camera;
    // Declared after the controller and the camera, so it is destroyed before the objects its raw
    // pointers refer to.
    CollectTessivaneBiaxial engine;
    engine.controller = &controller;
    engine.testFolder = dir.Path().string();
    engine.testName = "T1";
    engine.samplingContext = std::make_unique<SamplingContext>();
    SamplingContext& context = *engine.samplingContext;
    context.engine = &engine;
    context.camera = &camera;
    context.imagePrefix = (dir / "img").string();
    context.imageTimeUnit = 3;
    CMMTVTimerCallback callback(&context);

    // Twelve captures: more than the nine savers, while the tick side keeps appending.
    {
        std::lock_guard lock(context.pendingMutex);
        for (int i = 0; i < 12; ++i) {
            context.pendingCaptures.push_back(static_cast<float>(i * 100));
        }
    }
    std::thread appender([&] {
        for (int i = 0; i < 50; ++i) {
            // Locked anew for each push, so captures can be taken out between appends.
            std::lock_guard lock(context.pendingMutex);
            context.pendingCaptures.push_back(static_cast<float>(10000 + i));
        }
    });
    int removed = 0;
    // A call may find the queue empty before the appender is done, so the loop goes by the total
    // removed, 62, and not by an empty queue.
    while (removed < 12 + 50) {
        removed += engine.CaptureImages(callback, context);
    }
    appender.join();
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        // The iterator does not descend, and the Logs folder is no regular file, so only files
        // directly in the test folder count.
        files += e.is_regular_file() ? 1 : 0;
    }
    EXPECT_GE(files, 12);

    TrackingGroup group;
    PointPair pair;
    pair.lowCurrent = {10.0f, 5.0f, -1.0};
    pair.highCurrent = {30.0f, 5.0f, -1.0};
    group.pairs = {pair};
    // The current points are 20 apart against a gauge of 18, so the strain is 2 / 18, about 11.11
    // percent.
    group.referenceGauge = 18.0;
    engine.strainTracker.SetGroups({group});
    for (int t = 0; t < 20; ++t) {
        SampleRecord sample;
        sample.entryIndex = -1;
        if (engine.LaunchTracking(sample, t * 50, t * 50)) {
            // Runs on this thread while the launched worker may still be writing its own row to
            // the same file.
            engine.WriteTrackingPoints(t * 50 + 1);
        }
        // A busy tracker refuses a launch, so each round waits here; the last wait also completes
        // the file before it is read.
        engine.JoinTracking();
    }
    const std::string rows = test::ReadBytes(dir / "Logs" / "T1_TrackingPoints.csv");
    // One header line and two rows for each of the 20 rounds: 1 + 20 * 2 = 41. A refused launch or
    // a lost row lowers the count.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 41);
    EXPECT_NEAR(engine.imageValues[0].load(), 100.0 * 2.0 / 18.0, 1e-9);
}

}  // namespace
}  // namespace qm
