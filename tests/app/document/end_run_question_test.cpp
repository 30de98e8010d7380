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
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/document/CrimblerQuibDoc.h"
#include "app/views/CrimblerQuibView.h"
#include "app/document/FileCommands.h"
#include "app/shell/MainWindow.h"
#include "app/shell/QtPrompts.h"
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
