// The program's Exit while the live test's worker waits on a motor that never reports its stop:
// the main window's Exit command, then the shutdown after the event loop. The wait ends within
// a moment, the stop goes out, the line is logged and nothing of the test is left running.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/document/CrimblerQuibDoc.h"
#include "app/shell/MainWindow.h"
#include "app/Startup.h"
#include "resources/Resource.h"
#include "tests/engines/shared/DeadlineWait.h"
#include "tests/engines/compression/EngineCloseFixture.h"

namespace qm {
namespace {

class ProgramExit : public test::EngineCloseFixture {};

TEST_F(ProgramExit, ExitEndsTheWaitForAMotorThatNeverStops)
{
    auto frame = std::make_unique<CMainFrame>();
    frame->show();
    CCrimblerQuibDoc* document = CreateDocument(frame.get());
    CollectTessivaneCrimble& live = *engine;
    document->m_collection = std::move(engine);

    // The manual-control worker's part: a jog, then the wait for its end, inside the engine's
    // activity as the worker's loop is (the engine is not freed while it waits).
    std::atomic<bool> left{false};
    std::atomic<int> waited{0};
    std::thread worker([&] {
        const ActivityGuard::Token token = live.runtime.Activity().Enter();
        if (token) {
            gen2->SendJogAtSpeed(6, 1, 100.0);
            waited = gen2->WaitWhileMoving();
        }
        left = true;
    });
    ASSERT_TRUE(test::WaitUntil([&] { return Count('\\') >= 3; }, 10000));

    // File > Exit closes the main window, which ends the event loop; then the program's end.
    const auto start = std::chrono::steady_clock::now();
    frame->RunCommand(res::ID_APP_EXIT);
    EXPECT_FALSE(frame->isVisible());
    ExitInstance(std::move(frame), nullptr);
    const auto took = std::chrono::steady_clock::now() - start;
    // Whatever the bound says, the worker has to be joined before the simulator goes.
    const bool workerLeft = left.load();
    worker.join();

    EXPECT_TRUE(workerLeft) << "the worker still ran when the program's end returned";
    EXPECT_LT(took, std::chrono::seconds(2)) << "the exit waited for the motor";
    EXPECT_EQ(waited.load(), -1);
    EXPECT_TRUE(OpenDocuments().empty());
    EXPECT_GE(Count('@'), 1);
    EXPECT_EQ(log.Count(kCutShortLine), 1);
}

}  // namespace
}  // namespace qm
