// Collect New (Ctrl+N) during a run on the bench, through the whole program: the question
// comes first; No lets the run go on to its end, Yes stops it as Stop does, so its log says
// "ABORTING TEST" and its data table ends with whole lines.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "app/document/CrimblerQuibDoc.h"
#include "app/document/DocCommands.h"
#include "app/document/FileCommands.h"
#include "app/dialogs/NewTestDlg.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "resources/Resource.h"
#include "tests/simbench/BenchProgramFixture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// The bench's answers, with the question before a run is ended answered as the test says.
class EndRunPrompts : public benchtest::BenchPrompts {
public:
    PromptAnswer ShowMessage(const PromptRequest& request) override
    {
        if (request.caption == kEndRunCaption) {
            ScriptAnswer(endRunAnswer);
            return RecordingPrompts::ShowMessage(request);
        }
        return BenchPrompts::ShowMessage(request);
    }
    int endRunAnswer = IDNO;
};

class BenchEndRun : public benchtest::BenchProgramFixture {
protected:
    fs::path TestFolder() const { return folder / "Data" / simbench::kFirstTestName; }
    std::string DataTable() const
    {
        return test::ReadBytes(TestFolder() /
                               (std::string(simbench::kFirstTestName) + "Data.csv"));
    }
    std::string Log() const
    {
        return test::ReadBytes(TestFolder() / "Logs" /
                               (std::string(simbench::kFirstTestName) + ".log"));
    }
    std::size_t DataLines() const { return benchtest::Lines(DataTable()).size(); }
    // Collect New, the tracking point, Execute; back once the run has written some lines.
    CCrimblerQuibDoc* RunningTest()
    {
        CCrimblerQuibDoc* document = CollectNew();
        if (document == nullptr) {
            ADD_FAILURE() << "no test";
            return nullptr;
        }
        if (ReadyToExecute(*document) == nullptr) {
            return nullptr;
        }
        EXPECT_TRUE(RunDocCommand(*document, res::ID_EXECUTE));
        if (!benchtest::WaitFor([&] { return document->RunInProgress() && DataLines() > 10; },
                           20000)) {
            ADD_FAILURE() << "the run wrote no lines";
            return nullptr;
        }
        return document;
    }
    std::vector<PromptRequest> Questions() const
    {
        std::vector<PromptRequest> asked;
        for (const PromptRequest& request : answers.Requests()) {
            if (request.caption == kEndRunCaption) {
                asked.push_back(request);
            }
        }
        return asked;
    }

    EndRunPrompts answers;
    ScopedPrompts answering{answers};
};

TEST_F(BenchEndRun, CtrlNAnsweredNoLetsTheRunComplete)
{
    CCrimblerQuibDoc* document = RunningTest();
    ASSERT_NE(document, nullptr);
    answers.endRunAnswer = IDNO;
    frame->RunCommand(res::ID_FILE_NEW);
    const std::size_t linesAtTheQuestion = DataLines();
    ASSERT_EQ(Questions().size(), 1u);
    EXPECT_EQ(Questions()[0].text,
              EndRunQuestion(simbench::kFirstTestName, "Collect New"));
    EXPECT_EQ(Questions()[0].icon, PromptIcon::Warning);
    EXPECT_EQ(Questions()[0].defaultAnswer, IDNO);
    ASSERT_EQ(OpenDocuments().size(), 1u);
    EXPECT_EQ(OpenDocuments()[0], document);
    EXPECT_TRUE(document->RunInProgress());

    // The run goes on to its end: more lines, completed, never stopped.
    ASSERT_TRUE(benchtest::WaitFor(
        [&] {
            for (const PromptRequest& request : answers.Requests()) {
                if (request.caption == "End of Test") {
                    return true;
                }
            }
            return false;
        },
        60000));
    for (const PromptRequest& request : answers.Requests()) {
        if (request.caption == "End of Test") {
            EXPECT_EQ(request.text, "Test has been Successfully Completed.\n");
        }
    }
    EXPECT_GT(DataLines(), linesAtTheQuestion + 15);
    const std::string log = Log();
    EXPECT_EQ(log.find("ABORTING TEST"), std::string::npos) << log;
    EXPECT_NE(log.find("FINISHED TEST\n"), std::string::npos) << log;
}

TEST_F(BenchEndRun, CtrlNAnsweredYesStopsTheRunAsStopDoesThenGoesOn)
{
    CCrimblerQuibDoc* document = RunningTest();
    ASSERT_NE(document, nullptr);
    answers.endRunAnswer = IDYES;
    // Collect New goes on to its dialog, left here with Cancel.
    bool newTestShown = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<CNewTestDlg*>(QApplication::activeModalWidget())) {
            newTestShown = true;
            dialog->reject();
        }
    });
    closer.start(20);
    frame->RunCommand(res::ID_FILE_NEW);
    closer.stop();
    ASSERT_EQ(Questions().size(), 1u);
    EXPECT_TRUE(newTestShown);
    EXPECT_TRUE(OpenDocuments().empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const PromptRequest& request : answers.Requests()) {
        EXPECT_NE(request.caption, "End of Test") << request.text;
    }

    // The log says the run was stopped, before its end.
    const std::string log = Log();
    const std::size_t aborting = log.find("ABORTING TEST\n");
    ASSERT_NE(aborting, std::string::npos) << log;
    EXPECT_EQ(aborting, log.rfind("ABORTING TEST\n"));
    const std::size_t finished = log.rfind("FINISHED TEST\n");
    if (finished != std::string::npos) {
        EXPECT_GT(finished, aborting) << log;
    }
    // The table is whole: every line ended, every line with the header's fields.
    const std::string table = DataTable();
    ASSERT_GE(table.size(), 2u);
    EXPECT_EQ(table.substr(table.size() - 2), "\r\n");
    const std::vector<std::string> lines = benchtest::Lines(table);
    ASSERT_GT(lines.size(), 10u);
    const std::size_t fields = benchtest::Fields(lines[0]).size();
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(benchtest::Fields(lines[i]).size(), fields) << lines[i];
    }
}

}  // namespace
}  // namespace qm
