/*
 * Destroys the compression engine on the test's thread while a second thread, the document's
 * worker, is still inside it: in Prepare's loop, in the loop after a finished run, or blocked in a
 * message box. The fixture supplies workers that obey Execute and then run a hook set by the test.
 * Each test waits until the worker has reached the wanted point, resets the engine, and checks
 * what the worker left behind before joining it.
 */
#include "engines/compression/CollectTessivaneCrimble.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "platform/UiPrompts.h"
#include "tests/engines/shared/DeadlineWait.h"
#include "tests/engines/shared/EngineFixture.h"
#include "tests/engines/compression/FakeRoles.h"
#include "tests/engines/shared/LockedLogCapture.h"
#include "tests/engines/shared/RunThread.h"
#include "tests/engines/manual/ScriptedQuibControl.h"
#include "tests/protocol/ProtocolFakes.h"

namespace qm {
namespace {

// A board installation whose manual-control workers carry out Execute and run whatever the
// test adds to every tick.
class CrimbleShutdown : public ::testing::Test {
protected:
    CrimbleShutdown()
    {
        engine = std::make_unique<CollectTessivaneCrimble>();
        engine->roleMaker = roles.Maker();
        test::AddFakeDevice(*engine, 1, DeviceTypes::TolvexController);
        engine->DetectHardwareFamily();
        engine->manualControlMaker = [this](CollectTessivaneCrimble& owner) {
            auto worker = std::make_unique<test::ScriptedQuibControl>();
            worker->SetIdle([this, &owner](test::ScriptedQuibControl& self) {
                if (owner.ReadRequest().code == RequestCodes::Execute) {
                    owner.ClearRequest(RequestCodes::Execute);
                    self.stopFlag = true;
                }
                // Runs after the Execute check, so a request made by the hook is taken at a later
                // tick, not in this one.
                if (everyTick) {
                    everyTick(owner);
                }
            });
            return std::unique_ptr<CQuibControl>(std::move(worker));
        };
    }

    test::ProfileFolder profiles;
    RecordingPrompts prompts;
    ScopedPrompts usePrompts{prompts};
    test::LockedLogCapture log;
    test::FakeRoleMaker roles;
    // Read on the worker's thread without a lock, so a test sets it before it starts the document.
    std::function<void(CollectTessivaneCrimble&)> everyTick;
    std::unique_ptr<CollectTessivaneCrimble> engine;

    // The document's worker; a case that fails before it freed the engine shuts it down.
    test::RunThread Document(std::function<void()> body)
    {
        return test::RunThread(std::move(body), [this] {
            if (engine) {
                engine->RequestShutdown();
            }
        });
    }
};

TEST_F(CrimbleShutdown, DestroyedInPreparesLoopReturnsAfterPrepareHasLeft)
{
    // The worker goes through this pointer because reset() empties the unique_ptr before the
    // engine's destructor runs.
    CollectTessivaneCrimble* raw = engine.get();
    std::atomic<int> prepared{0};
    test::RunThread document = Document([raw, &prepared] {
        if (raw->Initialize() == 1) {
            prepared = raw->Prepare();
        }
    });
    ASSERT_TRUE(test::WaitUntil([&] { return raw->runtime.LoopRunning(); }));
    engine.reset();
    // Read before Join, so it tests reset() itself: destruction must wait until Prepare has
    // returned -1. The initial 0 would fail.
    EXPECT_EQ(prepared.load(), -1);
    EXPECT_EQ(log.Count("FINISHED TEST\n"), 0);  // the test never ran
    document.Join();
}

TEST_F(CrimbleShutdown, DestroyedInTheDocumentsSecondLoopAfterARun)
{
    CollectTessivaneCrimble* raw = engine.get();
    everyTick = [](CollectTessivaneCrimble& owner) {
        // The operator's Execute, once the first loop runs.
        if (!owner.runningFlag) {
            owner.runningFlag = true;
            owner.RequestExecute();
        }
    };
    std::atomic<bool> secondLoopLeft{false};
    test::RunThread document = Document([raw, &secondLoopLeft] {
        ASSERT_EQ(raw->Initialize(), 1);
        ASSERT_EQ(raw->Prepare(), 1);
        raw->Start();
        bool run = true;
        raw->Run(&run);
        raw->EndTest();
        // The Execute that ended Prepare's loop raised the stop flag, so it is cleared before the
        // loop is run again.
        raw->manualControl->ClearStopFlag();
        raw->manualControl->Run(nullptr, nullptr);
        secondLoopLeft = true;
    });
    // This wait comes first because LoopRunning is also true in Prepare's loop; without it the
    // engine could be destroyed before the run.
    ASSERT_TRUE(log.WaitForCount("FINISHED TEST\n", 1));
    ASSERT_TRUE(test::WaitUntil([&] { return raw->runtime.LoopRunning(); }));
    engine.reset();
    EXPECT_TRUE(secondLoopLeft.load());
    EXPECT_EQ(log.Count("FINISHED TEST\n"), 1);  // one run, one end
    document.Join();
}

// A tick blocked in a box on the GUI thread (which processes no events here) gets the box's
// default when the engine is destroyed.
TEST_F(CrimbleShutdown, AWorkerBlockedInABoxGetsItsDefault)
{
    // The final 0 keeps a platform already set in the environment. Qt picks its platform when the
    // application is constructed, so this has to come first.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int argc = 1;
    char name[] = "test_engines";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    std::atomic<int> answer{0};
    std::atomic<bool> asking{false};
    everyTick = [&](CollectTessivaneCrimble& owner) {
        // Only the first tick asks; later ones return at once.
        if (asking.exchange(true)) {
            return;
        }
        PromptRequest box;
        box.text = "Go on?";
        box.buttons = PromptButtons::YesNo;
        // Differs from the initial 0 of answer, so the check below can tell a delivered default
        // from no answer.
        box.defaultAnswer = IDNO;
        answer = owner.runtime.ShowMessage(box).code;
    };
    CollectTessivaneCrimble* raw = engine.get();
    test::RunThread document = Document([raw] {
        if (raw->Initialize() == 1) {
            raw->Prepare();
        }
    });
    ASSERT_TRUE(test::WaitUntil([&] { return asking.load(); }));
    // This is the GUI thread, which the box is waiting for. If destruction only waited for the
    // worker, the two would block each other, so it must first release the box with its default.
    engine.reset();
    EXPECT_EQ(answer.load(), IDNO);
    document.Join();
    QCoreApplication::processEvents();  // the posted box finds its gate cancelled
    EXPECT_TRUE(prompts.Requests().empty());
}

}  // namespace
}  // namespace qm
