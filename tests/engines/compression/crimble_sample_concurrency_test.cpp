// A run's worth of family-0 samples with every worker thread of a sample: the join order
// keeps the threads off the fields the next sample writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "devices/ControllerRecords.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "platform/TextFile.h"
#include "tests/engines/compression/CrimbleRig.h"

namespace qm {
namespace {

// The loop drives the engine by hand, without Run: measure, write the outputs, join. The expected
// counts follow from the sample number and the schedule, so a lost or doubled line shows up even
// when no thread reports a failure.
TEST(CrimbleSampleThreads, AHundredFamilyZeroSamplesWithEveryThread)
{
    HardwareIdentity::model.store(1);  // tracking beside the base read
    // The frames are made on this thread: the image library's own pool is not instrumented.
    cv::setNumThreads(0);
    {
        test::CrimbleRig rig(0, 2);
        const cv::Mat field = testimages::NoiseField(400, 320, 7);
        std::vector<std::shared_ptr<Image>> frames;
        for (int i = 0; i < 4; ++i) {
            frames.push_back(test::SpeckleFrame(field, 0, i, 320, 240));
        }
        rig.AddCamera1(frames);
        auto second = std::make_unique<test::ScriptedCamera>();
        second->id = 2;
        second->frames = frames;
        // The raw pointer is taken first, because the move on the next line leaves second empty;
        // the camera map then owns the object camera2 points at.
        rig.engine.camera2 = second.get();
        rig.engine.cameras.emplace(2, std::move(second));
        rig.engine.currentImage2 = std::make_unique<ImageMono8>();
        std::filesystem::create_directories(rig.dir / "T1" / "AuxiliaryImages");
        rig.engine.auxImagePrefix = (rig.dir / "T1" / "AuxiliaryImages" / "T1").string();
        rig.engine.contactSensorX = &rig.sensorX;
        rig.engine.referencePoint.x = rig.engine.currentPoint.x = 160;
        rig.engine.referencePoint.y = rig.engine.currentPoint.y = 120;
        auto graph = std::make_unique<GraphSettings>();
        graph->id = 1;
        graph->series = {GraphSeries{}, GraphSeries{}};
        rig.engine.charts.emplace(1, std::move(graph));
        ASSERT_EQ(rig.engine.OpenDataFile(rig.engine.dataPath), 1);

        // One image a second at 15 samples a second makes every 15th sample due: 0, 15 and so on
        // to 90, seven of the hundred.
        CollectTessivaneCrimble::OutputSchedule images(1.0, 0.0, 15.0);
        for (int i = 0; i < 100; ++i) {
            rig.engine.sampleTimeMs = i * 67;
            rig.engine.MeasureSample(0, i == 0, false);
            CollectTessivaneCrimble::SampleOutputs due;
            due.dataLine = true;
            due.chartFeed = i % 2 == 0;
            due.images = images.Due(i);
            rig.engine.WriteSampleOutputs(0, 0, 1, due);
            // The join of the last pass also completes the files that are read after the loop.
            rig.engine.JoinSampleThreads();
        }
        // A header and one line for each of the hundred samples.
        EXPECT_EQ(SplitLines(test::ReadBytes(rig.dir / "T1" / "T1Data.csv")).size(), 101u);
        // A header and seven lines: the tracking point is written with the image, not with the
        // data line.
        EXPECT_EQ(SplitLines(rig.Table("_TrackingPoint.csv")).size(), 8u);
        // Sample 90 is the last one with an image, and 90 x 67 ms = 6030 ms.
        EXPECT_TRUE(std::filesystem::exists(rig.dir / "T1" / "AuxiliaryImages" / "T1.00006030.jpg"));
        EXPECT_EQ(rig.log.Count("CreateThread Failed\n"), 0);
    }
    // The model is static and outlives the rig, so it is reset once the inner scope has destroyed
    // the engine.
    HardwareIdentity::Reset();
}

// A family-0 run on its own thread with both cameras, stopped from another thread.
TEST(CrimbleSampleThreads, ARunAbortedFromTheGuiThread)
{
    HardwareIdentity::model.store(1);
    cv::setNumThreads(0);
    {
        test::CrimbleRig rig(0, 2);
        const cv::Mat field = testimages::NoiseField(200, 160, 9);
        std::vector<std::shared_ptr<Image>> frames;
        for (int i = 0; i < 3; ++i) {
            frames.push_back(test::SpeckleFrame(field, 0, i, 160, 120));
        }
        rig.AddCamera1(frames);
        rig.engine.camera1->pixPerUmPerZoom = 1.0;
        rig.engine.controls.zoomCode = 5;
        auto second = std::make_unique<test::ScriptedCamera>();
        second->id = 2;
        second->frames = frames;
        rig.engine.camera2 = second.get();
        rig.engine.cameras.emplace(2, std::move(second));
        rig.engine.currentImage2 = std::make_unique<ImageMono8>();
        std::filesystem::create_directories(rig.dir / "T1" / "AuxiliaryImages");
        rig.engine.auxImagePrefix = (rig.dir / "T1" / "AuxiliaryImages" / "T1").string();
        rig.engine.contactSensorX = &rig.sensorX;
        rig.engine.currentPoint.x = 80;
        rig.engine.currentPoint.y = 60;
        SetParameters set;
        set.holdTime = 1000.0;
        rig.engine.setTable.sets = {set};
        ASSERT_EQ(rig.engine.OpenDataFile(rig.engine.dataPath), 1);
        int result = 0;
        // The thread writes result and this one reads it after join(), which orders the two
        // accesses. The flag is local to the lambda, so it lasts as long as Run does.
        std::thread run([&] {
            bool flag = true;
            result = rig.engine.Run(&flag);
        });
        // An expectation, not an assertion: ASSERT would return with the thread still joinable,
        // and the destructor of std::thread would then terminate the process. After a timeout the
        // test still aborts and joins.
        EXPECT_TRUE(rig.callbacks.WaitForCount(test::CallbackRecorder::Kind::Text, 60));
        rig.engine.Abort();
        run.join();
        EXPECT_EQ(result, -1);
        // More than the header: at least one sample reached the file before the abort.
        EXPECT_GT(SplitLines(test::ReadBytes(rig.dir / "T1" / "T1Data.csv")).size(), 1u);
    }
    HardwareIdentity::Reset();
}

}  // namespace
}  // namespace qm
