// The question before a command ends a run in progress: Collect New, Review Protocol, Analyze
// And Review Images, Exit and the main window's close each ask first; No leaves the run going,
// Yes stops it as Stop does and the command goes on. Without a run nothing is asked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/document/CrimblerQuibDoc.h"
#include "app/views/CrimblerQuibView.h"
#include "app/document/FileCommands.h"
#include "app/shell/MainWindow.h"
#include "app/shell/QtPrompts.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"
#include "resources/Resource.h"
#include "tests/app/document/DocFakes.h"
#include "tests/app/shared/Shots.h"
#include "tests/platform/ProfileFixture.h"

namespace qm {
namespace {

struct EndingCommand {
    const char* name;     // as the question names it
    bool closesTheFrame;  // Exit and the close button; the others open a dialog of their own
    std::function<void(CMainFrame&)> run;
};

std::vector<EndingCommand> EndingCommands()
{
    return {
        {"Collect New", false, [](CMainFrame& f) { f.RunCommand(res::ID_FILE_NEW); }},
        {"Review Protocol", false, [](CMainFrame& f) { f.RunCommand(res::ID_FILE_OPEN); }},
        {"Analyze And Review Images", false, [](CMainFrame& f) { f.RunCommand(res::ID_ANALYZE); }},
        {"Exit", true, [](CMainFrame& f) { f.RunCommand(res::ID_APP_EXIT); }},
        // The window's close button reaches the same close event.
        {"Exit", true, [](CMainFrame& f) { f.close(); }},
    };
}

class EndRunQuestionTest : public test::ProfileFixture,
                       public ::testing::WithParamInterface<std::size_t> {
protected:
    void SetUp() override
    {
        ProfileFixture::SetUp();
        m_hooks = GetDocumentHooks();
        m_quitOnClose = QApplication::quitOnLastWindowClosed();
        QApplication::setQuitOnLastWindowClosed(false);
        RegisterFileCommands(frame);
        frame.show();
        // Whatever dialog a command goes on to (the new test, the open dialog) is cancelled.
        StartModalCloser();
    }
    void TearDown() override
    {
        m_modalCloser.stop();
        CloseAllDocuments();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        CCrimblerQuibView::SetCollectNewHook(nullptr);
        SetDocumentHooks(m_hooks);
        QApplication::setQuitOnLastWindowClosed(m_quitOnClose);
        ProfileFixture::TearDown();
    }
    // For a test whose boxes are real ones: the closer would answer them.
    void StopModalCloser() { m_modalCloser.stop(); }
    void StartModalCloser()
    {
        QObject::connect(&m_modalCloser, &QTimer::timeout, [this] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                ++dialogsShown;
                dialog->reject();
            }
        });
        m_modalCloser.start(20);
    }
    // A live test whose run has been accepted and goes on.
    CCrimblerQuibDoc* RunningTest()
    {
        CCrimblerQuibDoc* document = CreateDocument(&frame);
        auto engine = std::make_unique<test::ScriptedCrimble>(script);
        engine->testName = "Bench007";
        document->m_collection = std::move(engine);
        document->m_mode = CCrimblerQuibDoc::kModeLive;
        document->m_stopEnabled = true;
        return document;
    }
    bool IsOpen(const CCrimblerQuibDoc* document) const
    {
        const std::vector<CCrimblerQuibDoc*> open = OpenDocuments();
        return std::find(open.begin(), open.end(), document) != open.end();
    }
    long Count(const std::string& call) const
    {
        const std::vector<std::string> calls = script->Calls();
        return std::count(calls.begin(), calls.end(), call);
    }

    std::shared_ptr<test::RunScript> script = std::make_shared<test::RunScript>();
    RecordingPrompts prompts;
    ScopedPrompts scope{prompts};
    CMainFrame frame;
    int dialogsShown = 0;

private:
    QTimer m_modalCloser;
    DocumentHooks m_hooks;
    bool m_quitOnClose = true;
};

TEST_P(EndRunQuestionTest, NoLeavesTheRunGoingUntouched)
{
    const EndingCommand command = EndingCommands().at(GetParam());
    CCrimblerQuibDoc* document = RunningTest();
    prompts.ScriptAnswer(IDNO);
    command.run(frame);

    ASSERT_EQ(prompts.Requests().size(), 1u);
    const PromptRequest asked = prompts.Requests()[0];
    EXPECT_EQ(asked.caption, kEndRunCaption);
    EXPECT_EQ(asked.text, EndRunQuestion("Bench007", command.name));
    EXPECT_NE(asked.text.find("Bench007"), std::string::npos);
    EXPECT_EQ(asked.icon, PromptIcon::Warning);
    EXPECT_EQ(asked.buttons, PromptButtons::YesNo);
    EXPECT_EQ(asked.defaultAnswer, IDNO);
    EXPECT_TRUE(IsOpen(document));
    EXPECT_TRUE(document->RunInProgress());
    EXPECT_EQ(Count("Abort"), 0);
    EXPECT_FALSE(script->ShutdownRequested());
    EXPECT_TRUE(frame.isVisible());
    EXPECT_EQ(dialogsShown, 0);
}

TEST_P(EndRunQuestionTest, YesStopsTheRunAsStopDoesThenTheCommandGoesOn)
{
    const EndingCommand command = EndingCommands().at(GetParam());
    CCrimblerQuibDoc* document = RunningTest();
    prompts.ScriptAnswer(IDYES);
    command.run(frame);

    ASSERT_EQ(prompts.Requests().size(), 1u);
    EXPECT_EQ(Count("Abort"), 1);
    if (command.closesTheFrame) {
        EXPECT_FALSE(frame.isVisible());
        EXPECT_FALSE(document->RunInProgress());
        // Leaving the program closes the documents; the run is not stopped a second time.
        CloseAllDocuments();
    } else {
        EXPECT_FALSE(IsOpen(document));
        EXPECT_EQ(dialogsShown, 1);
    }
    EXPECT_EQ(Count("Abort"), 1);
    const std::vector<std::string> calls = script->Calls();
    const auto abort = std::find(calls.begin(), calls.end(), "Abort");
    const auto shutdown = std::find(calls.begin(), calls.end(), "RequestShutdown");
    ASSERT_NE(shutdown, calls.end());
    EXPECT_LT(abort, shutdown);
}

// Boxes recorded and answered as scripted; the run ends while the question is up.
class RunEndingPrompts : public RecordingPrompts {
public:
    PromptAnswer ShowMessage(const PromptRequest& request) override
    {
        if (whileAsked) {
            whileAsked();
        }
        return RecordingPrompts::ShowMessage(request);
    }
    std::function<void()> whileAsked;
};

// Yes given just as the run ended: there is nothing to stop, and the command is dropped so the
// End of Test box that comes is neither closed with the test nor hidden.
TEST_P(EndRunQuestionTest, AYesToARunThatEndedMeanwhileDropsTheCommand)
{
    const EndingCommand command = EndingCommands().at(GetParam());
    CCrimblerQuibDoc* document = RunningTest();
    RunEndingPrompts answering;
    ScopedPrompts scope{answering};
    answering.whileAsked = [document] { document->m_stopEnabled = false; };
    answering.ScriptAnswer(IDYES);
    command.run(frame);
    ASSERT_EQ(answering.Requests().size(), 1u);
    EXPECT_TRUE(IsOpen(document));
    EXPECT_TRUE(frame.isVisible());
    EXPECT_EQ(dialogsShown, 0);
    EXPECT_EQ(Count("Abort"), 0);
}

std::string EndingCommandName(const ::testing::TestParamInfo<std::size_t>& info)
{
    static const std::vector<std::string> names = {"CollectNew", "ReviewProtocol", "Analyze",
                                                   "Exit", "CloseButton"};
    return names.at(info.param);
}

INSTANTIATE_TEST_SUITE_P(Commands, EndRunQuestionTest,
                         ::testing::Range<std::size_t>(0, EndingCommands().size()),
                         EndingCommandName);

// The visible message box with that caption, or null.
QMessageBox* ShownBox(const char* caption)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box != nullptr && box->isVisible() && box->windowTitle() == caption) {
            return box;
        }
    }
    return nullptr;
}

void ClickButton(QMessageBox& box, const char* text)
{
    for (QAbstractButton* button : box.buttons()) {
        if (button->text().remove('&') == QString::fromLatin1(text)) {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << text;
}

// A run that ends while its question is open closes the question by itself; the End of Test
// box comes once the question has gone (never under it or instead of it), and the command is
// dropped: the test stays open, nothing is stopped, no dialog of the command opens.
TEST_F(EndRunQuestionTest, ARunEndingWhileItsQuestionIsOpenClosesItAndTheEndBoxComes)
{
    StopModalCloser();
    QtPrompts boxes;
    boxes.SetMainWindow(&frame);
    ScopedPrompts realBoxes{boxes};
    CCrimblerQuibDoc* document = RunningTest();
    document->m_stopEnabled = false;
    std::atomic<bool> release{false};
    script->run = [document, &release](const bool*) {
        document->m_stopEnabled = true;  // accepted, as the test-start callback does
        while (!release.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 1;  // completed
    };
    document->StartLiveTest((Dir().Path() / "Bench007").string());
    ASSERT_TRUE(test::ProcessUntil([document] { return document->RunInProgress(); }));

    bool asked = false;
    bool endBox = false;
    bool questionUnderEndBox = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QMessageBox* question = ShownBox(kEndRunCaption);
        if (question != nullptr && !asked) {
            asked = true;
            test::SaveShot(*question, "end_run_question_open");
            release = true;  // the run completes while the question is open
        }
        if (QMessageBox* end = ShownBox("End of Test")) {
            endBox = true;
            questionUnderEndBox = questionUnderEndBox || question != nullptr;
            test::SaveShot(*end, "end_run_question_end_box");
            ClickButton(*end, "OK");
        } else if (question != nullptr && endBox) {
            ClickButton(*question, "No");  // left standing: the test fails, but ends
        }
        // The command's own dialog (it was not dropped): counted and cancelled.
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog != nullptr && qobject_cast<QMessageBox*>(dialog) == nullptr) {
            ++dialogsShown;
            dialog->reject();
        }
    });
    watch.start(10);
    frame.RunCommand(res::ID_FILE_NEW);
    EXPECT_TRUE(asked);
    ASSERT_TRUE(test::ProcessUntil([&] { return endBox; }));
    watch.stop();
    EXPECT_FALSE(questionUnderEndBox);
    EXPECT_EQ(ShownBox(kEndRunCaption), nullptr);
    EXPECT_TRUE(IsOpen(document));
    EXPECT_EQ(dialogsShown, 0);
    EXPECT_EQ(Count("Abort"), 0);
    ASSERT_TRUE(test::ProcessUntil([document] { return !document->WorkerStarted() ||
                                                       document->m_afterRunEnabled.load(); }));
}

// The real clock, except that the first sleep of the thread that armed it is held until
// Release (at most 10 s): the engine's end after its last sample (its pause before its files close) stays
// under way for as long as a test needs it.
class EndHoldingClock : public IClock {
public:
    int64_t NowMs() override { return RealClock().NowMs(); }
    void SleepMs(int64_t ms) override
    {
        Hold();
        RealClock().SleepMs(ms);
    }
    void SleepUntilMs(int64_t deadlineMs) override
    {
        Hold();
        RealClock().SleepUntilMs(deadlineMs);
    }
    bool IsVirtual() const override { return false; }
    void ArmOnThisThread()
    {
        std::lock_guard lock(m_mutex);
        m_armed = std::this_thread::get_id();
    }
    bool Holding()
    {
        std::lock_guard lock(m_mutex);
        return m_holding;
    }
    void Release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    void Hold()
    {
        std::unique_lock lock(m_mutex);
        if (m_armed != std::this_thread::get_id() || m_released) {
            return;
        }
        m_armed = std::thread::id();
        m_holding = true;
        // Bounded, so a fault that joins the held thread fails the test instead of hanging it.
        m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; });
        m_holding = false;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread::id m_armed;  // guarded by m_mutex
    bool m_holding = false;   // guarded by m_mutex
    bool m_released = false;  // guarded by m_mutex
};

// A live test whose run goes on until released, then takes its last sample and ends, its
// engine's end held by the clock: the question closes with the last sample, not the end.
class RunEndingQuestionTest : public EndRunQuestionTest {
protected:
    void SetUp() override
    {
        EndRunQuestionTest::SetUp();
        StopModalCloser();
        boxes.SetMainWindow(&frame);
    }
    void TearDown() override
    {
        clock.Release();
        EndRunQuestionTest::TearDown();
    }
    CCrimblerQuibDoc* StartedRun()
    {
        CCrimblerQuibDoc* document = RunningTest();
        document->m_stopEnabled = false;
        script->run = [this, document](const bool*) {
            document->m_stopEnabled = true;  // accepted, as the test-start callback does
            while (!release.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            clock.ArmOnThisThread();
            return 1;  // completed
        };
        document->StartLiveTest((Dir().Path() / "Bench007").string());
        EXPECT_TRUE(test::ProcessUntil([document] { return document->RunInProgress(); }));
        return document;
    }
    // Answers the End of Test box with OK once the engine's end is let go; counts the boxes.
    void WatchBoxes(const std::function<void(QMessageBox&)>& question)
    {
        QObject::connect(&watch, &QTimer::timeout, [this, question] {
            if (QMessageBox* asked = ShownBox(kEndRunCaption)) {
                ++questionTicks;
                question(*asked);
            }
            if (QMessageBox* end = ShownBox("End of Test")) {
                endBox = true;
                ClickButton(*end, "OK");
            }
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog != nullptr && qobject_cast<QMessageBox*>(dialog) == nullptr) {
                ++dialogsShown;
                dialog->reject();
            }
        });
        watch.start(10);
    }

    // The question went while the run's end was under way, the end box came after it, and the
    // command was dropped: the test is open, nothing stopped, no dialog of the command shown.
    void ExpectClosedInTheEndAndTheEndBox(const CCrimblerQuibDoc* document)
    {
        EXPECT_TRUE(closedInTheEnd);
        ASSERT_TRUE(test::ProcessUntil([&] { return endBox; }));
        EXPECT_TRUE(IsOpen(document));
        EXPECT_EQ(dialogsShown, 0);
        EXPECT_EQ(Count("Abort"), 0);
    }

public:  // reached by the prompts of a case
    EndHoldingClock clock;
    ScopedClockOverride clockInForce{clock};
    QtPrompts boxes;
    std::atomic<bool> release{false};
    QTimer watch;
    int questionTicks = 0;
    bool endBox = false;
    bool closedInTheEnd = false;
};

// The question is handed to the window side while the run goes; the run takes its last sample
// before the box has opened, and its end is still under way when it does.
TEST_F(RunEndingQuestionTest, ARunEndingAsItsQuestionOpensClosesIt)
{
    CCrimblerQuibDoc* document = StartedRun();
    // The real box, once the run has taken its last sample and its end is under way.
    struct EndingFirst : RecordingPrompts {
        PromptAnswer ShowMessage(const PromptRequest& request) override
        {
            RecordingPrompts::ShowMessage(request);
            if (request.caption == kEndRunCaption) {
                RunEndingQuestionTest& f = *fixture;
                f.release = true;
                // Waited for without the event loop: what the run's end posts is still queued
                // as the box opens.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!f.clock.Holding() && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                EXPECT_TRUE(f.clock.Holding());
                QTimer::singleShot(0, [&f] {
                    // Inside the question's loop (when it opened at all), with the end held
                    // until the question has gone or was left standing.
                    f.closedInTheEnd = test::ProcessUntil(
                        [] { return ShownBox(kEndRunCaption) == nullptr; }, 5000);
                    f.clock.Release();
                });
            }
            return fixture->boxes.ShowMessage(request);
        }
        RunEndingQuestionTest* fixture = nullptr;
    } ending;
    ending.fixture = this;
    ScopedPrompts scope{ending};
    WatchBoxes([](QMessageBox&) {});
    frame.RunCommand(res::ID_FILE_NEW);
    ExpectClosedInTheEndAndTheEndBox(document);
}

// Open while the run goes; the run takes its last sample: the question goes then, while the
// engine's end is still under way, and a Yes given in that end stops nothing.
TEST_F(RunEndingQuestionTest, ARunEndingWhileItsQuestionIsUpClosesItWithItsLastSample)
{
    CCrimblerQuibDoc* document = StartedRun();
    ScopedPrompts realBoxes{boxes};
    bool opened = false;
    WatchBoxes([&](QMessageBox& question) {
        if (!opened) {
            opened = true;
            release = true;
            QTimer::singleShot(0, [&] {
                EXPECT_TRUE(test::ProcessUntil([&] { return clock.Holding(); }));
                closedInTheEnd = test::ProcessUntil(
                    [&] { return ShownBox(kEndRunCaption) == nullptr; }, 5000);
                if (!closedInTheEnd) {
                    ClickButton(*ShownBox(kEndRunCaption), "Yes");
                }
                clock.Release();
            });
        }
        (void)question;
    });
    frame.RunCommand(res::ID_FILE_NEW);
    EXPECT_TRUE(opened);
    ExpectClosedInTheEndAndTheEndBox(document);
}

// Once the last sample is taken a command asks nothing and waits for the end box: given while
// the engine's end goes on, or before the box has come, it is dropped and the test stays open.
TEST_F(RunEndingQuestionTest, AfterTheLastSampleACommandAsksNothingAndTheEndBoxComes)
{
    CCrimblerQuibDoc* document = StartedRun();
    prompts.Clear();
    release = true;
    ASSERT_TRUE(test::ProcessUntil([&] { return clock.Holding(); }));
    EXPECT_FALSE(document->RunInProgress());
    StartModalCloser();
    frame.RunCommand(res::ID_FILE_NEW);
    EXPECT_TRUE(prompts.Requests().empty());
    EXPECT_TRUE(IsOpen(document));
    EXPECT_EQ(dialogsShown, 0);
    EXPECT_EQ(Count("Abort"), 0);
    clock.Release();
    ASSERT_TRUE(test::ProcessUntil([&] { return !prompts.Requests().empty(); }));
    EXPECT_EQ(prompts.Requests().back().caption, "End of Test");
    // Answered (OK, the default): the commands go on again.
    ASSERT_TRUE(test::ProcessUntil([document] { return !document->RunEnding(); }));
    EXPECT_TRUE(ConfirmEndingRuns("Collect New"));
}

// Without a run, with a test that never ran or whose run was stopped already, the commands
// go on at once.
TEST_F(EndRunQuestionTest, WithoutARunInProgressNothingIsAsked)
{
    for (const EndingCommand& command : EndingCommands()) {
        for (const bool stopped : {false, true}) {
            SCOPED_TRACE(std::string(command.name) + (stopped ? ", stopped" : ", never ran"));
            prompts.Clear();
            frame.show();
            CCrimblerQuibDoc* document = RunningTest();
            if (stopped) {
                document->OnStop();
            } else {
                document->m_stopEnabled = false;
            }
            const int dialogsBefore = dialogsShown;
            command.run(frame);
            EXPECT_TRUE(prompts.Requests().empty());
            if (command.closesTheFrame) {
                EXPECT_FALSE(frame.isVisible());
                CloseAllDocuments();
            } else {
                EXPECT_FALSE(IsOpen(document));
                EXPECT_EQ(dialogsShown, dialogsBefore + 1);
            }
        }
    }
    // One Stop per stopped run, none for the others, also when the close came after it.
    EXPECT_EQ(Count("Abort"), static_cast<long>(EndingCommands().size()));
}

// A close that cuts a run short without a question (the program ends, a test closes it)
// stops the run first, so its log says it was stopped.
TEST_F(EndRunQuestionTest, AClosingTestStopsItsRunBeforeTheEngineShutsDown)
{
    RunningTest();
    CloseAllDocuments();
    const std::vector<std::string> calls = script->Calls();
    const auto abort = std::find(calls.begin(), calls.end(), "Abort");
    ASSERT_NE(abort, calls.end());
    EXPECT_LT(abort, std::find(calls.begin(), calls.end(), "RequestShutdown"));
    EXPECT_EQ(Count("Abort"), 1);
    EXPECT_TRUE(prompts.Requests().empty());
}

}  // namespace
}  // namespace qm
