// The biaxial run on the real clock and timer with the simulated controller: the tick on the
// timer thread with its chart worker against Run waiting on the document's side, to its end and
// stopped in the middle (thread-sanitizer material).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/tvVirtual.h"
#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "tests/engines/biaxial/biaxial_run_fakes.h"

namespace qm {
namespace {

class BiaxialRunRealTime : public test::BiaxialRunFixture {
protected:
    BiaxialRunRealTime() : BiaxialRunFixture(false) {}

    // 2.5 s of stretch and 2.5 s of recover, charted against time.
    void Install5sRun()
    {
        tvVirtual& controller = Install<tvVirtual>();
        controller.SeedNoise(3);
        SetParameters set = test::RunSet();
        set.stretchDuration = 2.5;
        set.recoveryDuration = 2.5;
        engine->setTable.sets = {set};
        auto graph = std::make_unique<GraphSettings>();
        graph->id = 1;
        graph->viewNumber = 1;
        graph->xUnit = GraphUnits::TIME_S;
        graph->yUnit = GraphUnits::FORCE_MN;
        graph->series.resize(2);
        graph->series[0].number = 1;
        graph->series[1].number = 2;
        engine->charts.emplace(1, std::move(graph));
    }
};

TEST_F(BiaxialRunRealTime, FiveSecondsToTheEnd)
{
    Install5sRun();
    ASSERT_TRUE(Prepare());
    StartRun();
    EXPECT_EQ(JoinRun(30000), 1);
    EXPECT_EQ(log.Count("Sampling Finished\n"), 1);
    // 500 samples of the two phases and the end sample.
    const std::string table = DataTable();
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 1 + 501);
    EXPECT_FALSE(callbacks.Calls(test::CallbackRecorder::Kind::ChartPoint).empty());
}

TEST_F(BiaxialRunRealTime, AStopInTheMiddleEndsTheRun)
{
    Install5sRun();
    ASSERT_TRUE(Prepare());
    StartRun();
    ASSERT_TRUE(test::WaitUntil([this] { return engine->GetSampleCount() > 100; }, 20000));
    engine->Abort();
    EXPECT_EQ(JoinRun(20000), 1);
    EXPECT_EQ(log.Count("Sampling Finished\n"), 1);
    EXPECT_LT(engine->GetSampleCount(), 400);
}

}  // namespace
}  // namespace qm
