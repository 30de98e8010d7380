// The chart thread feeds the charts from the sample ring while the timer thread writes the data
// lines and phase-timing rows of the same ring.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "tests/engines/shared/CallbackRecorder.h"
#include "tests/engines/shared/LockedLogCapture.h"
#include "tests/engines/biaxial/biaxial_fakes.h"
#include "tests/platform/TempDir.h"

namespace qm {
namespace {

// Runs the two readers of one sample ring side by side on a single engine: a second thread feeds
// the charts in growing steps of 100 samples while the test's own thread writes the data lines for
// the same counters. The ring is filled before either starts and neither changes it, so the counts
// at the end do not depend on how the threads interleave. The controller, move table, set, chart
// and open file must also be in place before the thread starts.
TEST(BiaxialOutputsConcurrency, ChartFeedBesideTheDataLines)
{
    test::LockedLogCapture log;
    test::TempDir dir;
    test::CallLog calls;
    test::CallbackRecorder recorder;
    test::RecordingTester controller(DeviceTypes::TvGen1, calls);
    CollectTessivaneBiaxial engine;
    engine.controller = &controller;
    engine.testFolder = dir.Path().string();
    engine.testName = "T";
    std::filesystem::create_directory(dir / "Logs");
    engine.samplingContext = std::make_unique<SamplingContext>();
    for (int phase : {1, 3}) {
        MoveTableEntry e;
        e.phase = phase;
        e.ints = {5000, 4000};
        engine.samplingContext->moveTable.push_back(e);
    }
    SetParameters set;
    set.dataFrequency = DataFrequency::Hz100;
    set.stretchDuration = 1.0;
    set.repetitions = 1;
    engine.setTable.sets = {set};
    engine.controls.numDataAveragingPoints = 5;
    engine.controls.outputColumns = {OutputColumn(OutputColumnIds::Cycle),
                                     OutputColumn(OutputColumnIds::Force_mN)};
    auto graph = std::make_unique<GraphSettings>();
    graph->viewNumber = 1;
    graph->xUnit = GraphUnits::TIME_S;
    graph->yUnit = GraphUnits::FORCE_MN;
    graph->series.resize(2);
    graph->series[0].number = 1;
    graph->series[1].number = 2;
    engine.charts[1] = std::move(graph);
    recorder.Install(engine);
    ASSERT_TRUE(engine.OpenDataFile((dir / "T.tst").string()));

    constexpr int kCount = 2000;
    std::vector<SampleRecord> ring(4096);
    for (int c = 0; c < kCount; ++c) {
        SampleRecord& s = ring[static_cast<size_t>(c)];
        s.counter = c;
        // The entry changes from stretch to recover at counter 1000, so the phase change falls in
        // the middle of both loops.
        s.entryIndex = c < kCount / 2 ? 0 : 1;
        s.forces[0] = static_cast<float>(c);
        s.positions = {5000 + c, 4000, 0, 0, 0, 0};
    }
    std::thread charts([&] {
        for (int w = 100; w <= kCount; w += 100) {
            engine.FeedCharts(ring, w);
        }
    });
    for (int from = 0; from < kCount; from += 100) {
        engine.WriteDataLines(ring, from, from + 100);
    }
    // The lambda holds the ring and the engine by reference, and it moves chartCursor, so it must
    // end before the checks below.
    charts.join();
    // The newest sample waits for a newer one: 1999 of 2000 samples are charted, each on two
    // series, which makes 3998 points.
    EXPECT_EQ(engine.chartCursor, kCount - 1);
    EXPECT_EQ(recorder.Calls(test::CallbackRecorder::Kind::ChartPoint).size(), 2u * (kCount - 1));
    engine.samplingContext.reset();
}

}  // namespace
}  // namespace qm
