// Destroying the biaxial engine while its worker thread sits in the manual-control loop of
// Prepare, and a stand-in for the run waits on the end-of-sampling event: the destructor returns
// after both have left, and the simulated camera and the windows no longer reach the engine.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "engines/biaxial/QuibControlTessivane.h"
#include "platform/UiPrompts.h"
#include "tests/engines/shared/DeadlineWait.h"
#include "tests/engines/shared/EngineFixture.h"
#include "tests/engines/shared/LockedLogCapture.h"
#include "tests/engines/shared/RunThread.h"
#include "tests/engines/biaxial/biaxial_fakes.h"
#include "tests/protocol/ProtocolFakes.h"

namespace qm {
namespace {

// Notes, as it goes, whether the engine's link still reached it.
class WatchedCamera : public test::FakeCamera {
public:
    explicit WatchedCamera(std::atomic<bool>& unlinked) : m_unlinked(unlinked) {}
    ~WatchedCamera() override
    {
        double fx = 0.0;
        double fy = 0.0;
        GetStretchFactors(fx, fy);
        m_unlinked = fx == 1.0 && fy == 1.0;
    }

private:
    std::atomic<bool>& m_unlinked;
};

// Notes, as it goes, whether its overlays still point at the engine's tracker.
class WatchedDisplay : public test::FakeDisplay {
public:
    WatchedDisplay(std::atomic<bool>& cleared) : FakeDisplay(2, nullptr), m_cleared(cleared) {}
    ~WatchedDisplay() override { m_cleared = GetOverlays().pointPairs == nullptr; }

private:
    std::atomic<bool>& m_cleared;
};

TEST(BiaxialShutdown, DestructionDuringTheLoopAndARunWaitReturnsAfterBothLeft)
{
    test::ProfileFolder profiles;
    RecordingPrompts prompts;
    ScopedPrompts usePrompts{prompts};
    test::LockedLogCapture log;
    test::CallLog calls;
    test::ScopedRecordingKindCalls kinds(calls);
    std::atomic<bool> cameraUnlinked{false};
    std::atomic<bool> pairsCleared{false};

    auto engine = std::make_unique<CollectTessivaneBiaxial>();
    auto tester = std::make_unique<test::RecordingTester>(DeviceTypes::TvGen1, calls);
    tester->SetId(1);
    engine->devices.emplace(1, std::move(tester));
    auto camera = std::make_unique<WatchedCamera>(cameraUnlinked);
    camera->id = 1;
    engine->cameras.emplace(1, std::move(camera));
    auto display = std::make_unique<WatchedDisplay>(pairsCleared);
    display->id = 5;
    const StrainTracker* tracker = &engine->strainTracker;
    display->EditOverlays([tracker](OverlaySettings& o) { o.pointPairs = tracker; });
    engine->displays.emplace(5, std::move(display));
    ASSERT_EQ(engine->Initialize(), 1);

    // The threads hold the engine itself: the test's owner is reset while they run.
    CollectTessivaneBiaxial* const raw = engine.get();
    std::atomic<int> prepared{0};
    const auto shutdown = [&] {
        if (engine) {
            engine->RequestShutdown();
        }
    };
    test::RunThread worker([&] { prepared = raw->Prepare(); }, shutdown);
    ASSERT_TRUE(test::WaitUntil([&] { return engine->runtime.LoopRunning(); }));

    std::atomic<bool> runEntered{false};
    std::atomic<bool> runLeft{false};
    test::RunThread run(
        [&] {
            const ActivityGuard::Token token = raw->runtime.Activity().Enter();
            runEntered = true;
            raw->endOfSampling.Wait();
            runLeft = true;
        },
        shutdown);
    ASSERT_TRUE(test::WaitUntil([&] { return runEntered.load(); }));

    engine.reset();
    EXPECT_TRUE(runLeft.load());
    EXPECT_EQ(prepared.load(), -1);
    EXPECT_TRUE(cameraUnlinked.load());
    EXPECT_TRUE(pairsCleared.load());
    worker.Join();
    run.Join();
}

}  // namespace
}  // namespace qm
