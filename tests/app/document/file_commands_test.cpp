#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/shell/CrimblerQuibApp.h"
#include "app/document/CrimblerQuibDoc.h"
#include "app/shell/ChildFrame.h"
#include "app/document/FileCommands.h"
#include "app/shell/MainWindow.h"
#include "app/dialogs/NewTestDlg.h"
#include "app/document/ReviewSession.h"
#include "app/Startup.h"
#include "devices/ControllerRecords.h"
#include "platform/ProfileStore.h"
#include "platform/UiPrompts.h"
#include "protocol/DataFile.h"
#include "tests/app/shared/IniFile.h"
#include "tests/app/document/ReviewStandIn.h"
#include "tests/platform/ProfileFixture.h"
#include "tests/platform/TempDir.h"
#include "tests/protocol/ProtocolFakes.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Global because the panels are built inside the commands, where a test has no pointer to them;
// SetUp empties it for each test.
std::vector<std::string> g_panelLog;  // what the stand-in control panels were given

// One object serves as both the widget and the shell view. Of the calls it receives, it records
// just the log lines and the number of configure calls; the rest do nothing.
class StandInPanel : public QLabel, public IShellView, public IDocMessageView {
public:
    ViewKind Kind() const override { return ViewKind::ControlPanel; }
    void MoveFrameTo(const UiRect&) override {}
    void AppendLog(const std::string& line) override { g_panelLog.push_back(line); }
    void OnStatus(int, const std::string&) override {}
    void ConfigureForHardware() override { ++configured; }
    std::string GetInitialSizeText() const override { return {}; }
    int configured = 0;
};

std::string Header(const char* collection, const std::string& blocks)
{
    return std::string("BEGIN_FILE\r\n\tVersion 1.0\r\n\tCollection ") + collection +
           "\r\n\r\nBEGIN_BLOCK\r\n" + blocks;
}

// Starts with a line break, so it can follow another block directly. Written without Header it
// makes a file with no BEGIN_FILE line, which several tests rely on.
const std::string kProtocol = "\r\nBEGIN_HARDWAREOPTS\r\n\r\n\r\nBEGIN_CONTROLS\r\nZoom\t1.75\r\n";

class FileCommandsTest : public test::ProfileFixture {
protected:
    void SetUp() override
    {
        ProfileFixture::SetUp();
        ProfileStore& profile = AppProfile();
        profile.WriteString("Settings", "TemplateDir", templates.Path().string());
        profile.WriteString("Settings", "TestWorkingDir", data.Path().string());
        profile.WriteString("Settings", "TestFilename", "Test001");
        profile.WriteString("Settings", "TestTemplate", "tpl");
        // The template carries a header and a protocol, while the hardware file carries an optics
        // block and no protocol.
        Write(templates / "tpl.tmt", Header("TessivaneBiaxial", kProtocol));
        Write(hardware, Header("TessivaneBiaxial", "\r\nBEGIN_OPTICS\r\n1\tMicrospin\r\n"));
        m_hooks = GetDocumentHooks();
        // A copy, so that one hook is replaced and the others keep working; the untouched set in
        // m_hooks is what TearDown restores.
        DocumentHooks hooks = m_hooks;
        // The path is looked up through the fixture when the hook is called, so this hook must be
        // gone before the fixture is destroyed.
        hooks.hardwareIniPath = [this] { return hardware.string(); };
        SetDocumentHooks(hooks);
        // Only a temperature controller answers: the installation comes from the hardware file.
        m_probes = SetInstallationProbes(
            {[](const auto&, BoardReport&) { return false; }, [](const auto&) { return true; },
             [](const auto&, QuellometerReport&) { return false; }});
        RegisterDocumentViews();
        RegisterViewMaker(static_cast<int>(ViewKind::ControlPanel),
                          [](IShellDocument*) -> std::pair<QWidget*, IShellView*> {
                              auto* view = new StandInPanel;
                              // The same pointer converts to two different bases, giving the pair
                              // its widget and its view.
                              return {view, view};
                          });
        g_panelLog.clear();
        // This flag lives in the application object and outlasts a test, so it is reset here and
        // again in TearDown.
        theApp().protocolFileChosen = false;
    }
    void TearDown() override
    {
        // Documents close first, while the hooks, probes and panel maker they were opened with are
        // still registered. Pending events are then run before any of those are taken away.
        CloseAllDocuments();
        QApplication::processEvents();
        RegisterViewMaker(static_cast<int>(ViewKind::ControlPanel), {});
        SetInstallationProbes(m_probes);
        SetDocumentHooks(m_hooks);
        // The identity is static, and one test sets it by hand; without the reset its values would
        // carry over to the next test.
        HardwareIdentity::Reset();
        theApp().protocolFileChosen = false;
        ProfileFixture::TearDown();
    }
    static void Write(const fs::path& path, const std::string& bytes)
    {
        // Binary mode keeps the \r\n pairs exactly as written on every platform. The temporary
        // stream closes at the end of the statement, so the file is complete when a command reads
        // it, and an existing file is replaced.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const PromptRequest& r : prompts.Requests()) {
            texts.push_back(r.text);
        }
        return texts;
    }
    // The new-test dialog, once shown, left with OK (or Cancel).
    static void AnswerNewTest(bool ok)
    {
        // Must be queued before the command is called: the command blocks in the dialog's own
        // event loop, and that loop is what fires the timer. A failed ASSERT inside leaves only
        // the lambda, not the test.
        QTimer::singleShot(0, [ok] {
            auto* dialog = qobject_cast<CNewTestDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            ok ? dialog->OnOK() : dialog->reject();
        });
    }
    // The open dialog, once shown: its folder into *folder, then path chosen (or Cancel).
    static void AnswerOpen(std::string* folder, const std::string& path)
    {
        // The path is copied, but folder points at the caller's variable. That is sound because
        // the timer fires while the command is still blocking, before the caller's scope ends.
        QTimer::singleShot(0, [folder, path] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->defaultSuffix(), "tst");
            EXPECT_EQ(dialog->nameFilters(), QStringList{"Test Files (*.tst)"});
            *folder = dialog->directory().absolutePath().toStdString();
            // An empty path stands for Cancel; the starting folder has already been stored by
            // then.
            if (path.empty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(QString::fromStdString(path));
            // QFileDialog::accept is protected, so the call goes through the public
            // QDialog::accept; being virtual, it still runs the file dialog's version.
            static_cast<QDialog*>(dialog)->accept();
        });
    }

    test::TempDir data;
    test::TempDir templates;
    test::TempDir install;
    // Built from install, so it must be declared after it.
    fs::path hardware = install / "Hardware.ini";
    RecordingPrompts prompts;
    ScopedPrompts scope{prompts};
    ScopedCollectionMaker biaxial{16, [] { return std::make_unique<test::FakeCollection>(16); }};
    // Declared after the folders, prompts and collection maker, so it is destroyed before them.
    CMainFrame frame;

private:
    DocumentHooks m_hooks;
    InstallationProbes m_probes;
};

TEST_F(FileCommandsTest, CollectNewMakesTheTestFolderAndStartsTheTest)
{
    AnswerNewTest(true);
    OnCollectNew(frame);
    const fs::path test = data / "Test001";
    // The new test file is a byte-for-byte copy of the template, under the test's name.
    EXPECT_EQ(test::ReadBytes(test / "Test001.tst"), test::ReadBytes(templates / "tpl.tmt"));
    for (const char* folder : {"Logs", "Images", "Tracking"}) {
        EXPECT_TRUE(fs::is_directory(test / folder)) << folder;
    }
    ASSERT_EQ(OpenDocuments().size(), 1u);
    EXPECT_EQ(OpenDocuments()[0]->m_mode.load(), CCrimblerQuibDoc::kModeLive);
    EXPECT_NE(frame.RunToolBar(), nullptr);
    // The new test is the active one from the moment its views open: the caption names it and
    // the commands reach it, before any view is clicked.
    EXPECT_EQ(frame.ActiveDocument(), OpenDocuments()[0]);
    EXPECT_EQ(frame.windowTitle(), "Quellometer - Test001.tst");
    // Reads the file on disk rather than asking AppProfile, so it shows that the settings were
    // really saved.
    const test::IniSections ini =
        test::ReadIniWithPython(AppProfile().FilePath().string());
    const auto& settings = ini.at("Settings");
    EXPECT_EQ(settings.at("TestTemplate"), "tpl");
    EXPECT_EQ(settings.at("TestWorkingDir"), data.Path().string());
    EXPECT_EQ(settings.at("TemplateDir"), templates.Path().string());
    EXPECT_EQ(settings.at("TestFilename"), "Test001");
    // The folder remembered is the working folder that holds the tests, not the new Test001 folder
    // inside it.
    EXPECT_EQ(settings.at("LastUsedDir"), data.Path().string());
    // The streamed text is evaluated only when the check fails, so Texts()[0] is not reached while
    // the list is empty.
    EXPECT_TRUE(prompts.Requests().empty()) << Texts()[0];
}

TEST_F(FileCommandsTest, CollectNewWithoutImageFolderAndAfterAFailedCopy)
{
    AppProfile().WriteInt("DataPreferences", "ImageSubFolder", 0);
    AppProfile().WriteString("Settings", "TestTemplate", "gone");
    // The template has to exist when the dialog opens; the timer below removes it just before OK.
    Write(templates / "gone.tmt", "x");
    // The template goes while the dialog is open: the copy fails and the command goes on.
    QTimer::singleShot(0, [this] {
        fs::remove(templates / "gone.tmt");
        qobject_cast<CNewTestDlg*>(QApplication::activeModalWidget())->OnOK();
    });
    prompts.ScriptAnswer(IDCANCEL);
    OnCollectNew(frame);
    ASSERT_FALSE(prompts.Requests().empty());
    // 2 is the Windows error code for a file that cannot be found.
    EXPECT_EQ(prompts.Requests()[0].text, "CopyFile Error 2");
    EXPECT_EQ(prompts.Requests()[0].buttons, PromptButtons::OkCancel);
    EXPECT_TRUE(fs::is_directory(data / "Test001"));
    EXPECT_FALSE(fs::exists(data / "Test001" / "Images"));
    // No test file, so no test opened: no run toolbar without a test to run.
    EXPECT_TRUE(OpenDocuments().empty());
    EXPECT_EQ(frame.RunToolBar(), nullptr);
}

TEST_F(FileCommandsTest, CancelledCollectNewLeavesNoDocument)
{
    // An open document, the test menus and the run toolbar are set up first, so that their removal
    // by the cancelled command can be seen.
    CreateDocument(&frame);
    AnswerNewTest(false);
    frame.SetTestMenu();
    frame.ShowRunToolBar(true);
    OnCollectNew(frame);
    EXPECT_TRUE(OpenDocuments().empty());
    EXPECT_FALSE(fs::exists(data / "Test001"));
    // The run toolbar went with the test.
    EXPECT_EQ(frame.RunToolBar(), nullptr);
    // No test's menus are left without a test: the frame's own File and Help.
    QStringList titles;
    for (const QAction* menu : frame.menuBar()->actions()) {
        titles << menu->text();
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("&File"), QStringLiteral("&Help")}));
}

TEST_F(FileCommandsTest, ReviewProtocolStartsInTheDataFolderThenTheLastUsedOne)
{
    test::TempDir last;
    // Differs from the data folder, so the folder captured from each dialog tells which of the two
    // settings was used.
    theApp().SetLastUsedDir(last.Path().string());
    const fs::path protocol = data / "run.tst";
    Write(protocol, Header("TessivaneBiaxial", "\r\nBEGIN_OPTICS\r\n1\tMicrospin\r\n" + kProtocol));
    std::string folder;
    AnswerOpen(&folder, protocol.string());
    EXPECT_TRUE(OnReviewProtocol(frame));
    EXPECT_EQ(folder, data.Path().string());
    ASSERT_EQ(OpenDocuments().size(), 1u);
    EXPECT_EQ(OpenDocuments()[0]->m_mode.load(), CCrimblerQuibDoc::kModeProtocol);
    EXPECT_NE(OpenDocuments()[0]->GetCollection(), nullptr);
    EXPECT_EQ(frame.RunToolBar(), nullptr);
    // Reviewing a protocol leaves the remembered folder alone, although the chosen file came from
    // another one.
    EXPECT_EQ(AppProfile().GetString("Settings", "LastUsedDir", ""), last.Path().string());
    EXPECT_EQ(frame.ActiveDocument(), OpenDocuments()[0]);
    EXPECT_EQ(frame.windowTitle(), "Quellometer - run.tst");

    // With the profile unchanged, the second dialog starts in the last used folder. Cancelling it
    // still closes the document opened by the first call.
    AnswerOpen(&folder, "");
    EXPECT_FALSE(OnReviewProtocol(frame));
    EXPECT_EQ(folder, last.Path().string());
    EXPECT_TRUE(OpenDocuments().empty());
    EXPECT_EQ(frame.windowTitle(), "Quellometer");
}

TEST_F(FileCommandsTest, ReviewProtocolWithoutDataWarnsAndCloses)
{
    // With the hardware file gone and no header in the test file, neither source can supply a
    // collection, and the box must give both reasons.
    fs::remove(hardware);
    const fs::path protocol = data / "bare.tst";
    Write(protocol, kProtocol);  // no header, no hardware file
    std::string folder;
    AnswerOpen(&folder, protocol.string());
    EXPECT_FALSE(OnReviewProtocol(frame));
    EXPECT_TRUE(g_panelLog.empty());  // no control panel was built behind the box
    // The box names the refused files and why.
    ASSERT_EQ(Texts(), std::vector<std::string>{"ERROR\nSelected test contains no data\n\n"
                                                "Cannot load test file " + protocol.string() +
                                                ": no BEGIN_FILE line\nCannot read " +
                                                hardware.string() + ": no such file\n"});
    EXPECT_EQ(prompts.Requests()[0].icon, PromptIcon::Warning);
    EXPECT_TRUE(OpenDocuments().empty());

    // A test file that is neither test nor template says so in the same box.
    Write(hardware, Header("TessivaneBiaxial", ""));
    Write(protocol, Header("TessivaneBiaxial", "\r\nBEGIN_CONTROLS\r\nCamerasUsed x\r\n"));
    prompts.Clear();
    g_panelLog.clear();
    AnswerOpen(&folder, protocol.string());
    EXPECT_FALSE(OnReviewProtocol(frame));
    EXPECT_TRUE(g_panelLog.empty());  // no control panel was built behind the box
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_NE(Texts()[0].find("Cannot load test file " + protocol.string() +
                              ": line 8: unreadable value in BEGIN_CONTROLS after "
                              "CamerasUsed: \"x\"\n"),
              std::string::npos)
        << Texts()[0];
    EXPECT_TRUE(OpenDocuments().empty());
}

// A test file that reads only as a template opens its protocol with this installation's
// hardware, and the box says why it is not the test's.
TEST_F(FileCommandsTest, ReviewProtocolOfATestFileReadAsATemplateSaysSo)
{
    const fs::path protocol = data / "damaged.tst";
    // The misspelt block name sits between a good optics block and a good protocol, so reading as
    // a test fails while the protocol can still be used.
    Write(protocol,
          Header("TessivaneBiaxial",
                 "\r\nBEGIN_OPTICS\r\n1\tMicrospin\r\n\r\nXEGIN_DEVICES\r\n" + kProtocol));
    std::string folder;
    AnswerOpen(&folder, protocol.string());
    EXPECT_TRUE(OnReviewProtocol(frame));
    ASSERT_EQ(OpenDocuments().size(), 1u);
    ASSERT_EQ(Texts().size(), 1u);
    const std::string box = Texts()[0];
    // rfind with position 0 finds the text only at the very start, so 0 means "begins with". The
    // line number after it is left out of the comparison.
    EXPECT_EQ(box.rfind("The test file could not be read as a test file:\nCannot load test file " +
                            protocol.string() + ": line ",
                        0),
              0u)
        << box;
    EXPECT_NE(box.find("XEGIN_DEVICES"), std::string::npos) << box;
    EXPECT_NE(box.find("\nIts protocol is shown with this installation's hardware."),
              std::string::npos)
        << box;
    EXPECT_EQ(prompts.Requests()[0].icon, PromptIcon::Warning);

    // A test file that reads as one opens without a box.
    prompts.Clear();
    // The same content without the misspelt line, which shows that this line alone caused the box.
    Write(protocol, Header("TessivaneBiaxial", "\r\nBEGIN_OPTICS\r\n1\tMicrospin\r\n" + kProtocol));
    AnswerOpen(&folder, protocol.string());
    EXPECT_TRUE(OnReviewProtocol(frame));
    EXPECT_TRUE(Texts().empty());
}

// A test created from a template and never run: its file is the template's copy, with no
// test header. Its protocol opens with this installation's hardware, and the box says in
// words that the test has not been run, not why the file failed as a test file.
TEST_F(FileCommandsTest, ReviewProtocolOfATestNeverRunSaysSoInWords)
{
    const fs::path protocol = data / "Bench040.tst";
    // The same bytes as the refused bare.tst above; here the hardware file exists, so the protocol
    // can open.
    Write(protocol, kProtocol);
    std::string folder;
    AnswerOpen(&folder, protocol.string());
    EXPECT_TRUE(OnReviewProtocol(frame));
    ASSERT_EQ(OpenDocuments().size(), 1u);
    ASSERT_EQ(Texts().size(), 1u);
    // The test is named by its file name without the extension: Bench040.tst gives Bench040.
    EXPECT_EQ(Texts()[0], "The test Bench040 has not been run: its file holds the protocol it "
                          "was created with, and no recorded test.\n\nIts protocol is shown "
                          "with this installation's hardware.");
    EXPECT_EQ(prompts.Requests()[0].icon, PromptIcon::Information);
}

TEST_F(FileCommandsTest, ReviewProtocolKeepsTheInstallationIdentity)
{
    // Stands for an identity already established by the installation. The file reviewed below
    // lists a device of its own, and opening it must not overwrite these values.
    HardwareIdentity::productType = 16;
    HardwareIdentity::model = 3;
    const fs::path protocol = data / "gen1.tst";
    Write(protocol, Header("TessivaneBiaxial", "\r\nBEGIN_DEVICES\r\n1\ttvGen1\tCOM3\r\n\r\n"
                                               "BEGIN_OPTICS\r\n1\tMicrospin\r\n" +
                                                   kProtocol));
    std::string folder;
    AnswerOpen(&folder, protocol.string());
    EXPECT_TRUE(OnReviewProtocol(frame));
    ASSERT_NE(OpenDocuments()[0]->GetCollection(), nullptr);
    // Shows that the file's device block was really loaded; otherwise the unchanged identity would
    // prove nothing.
    EXPECT_FALSE(OpenDocuments()[0]->GetCollection()->devices.empty());
    EXPECT_EQ(HardwareIdentity::productType.load(), 16);
    EXPECT_EQ(HardwareIdentity::model.load(), 3);
}

TEST_F(FileCommandsTest, AnalyzeRemembersTheFolderAboveTheTest)
{
    fs::create_directories(data / "T1");
    const fs::path test = data / "T1" / "T1.tst";
    Write(test, Header("TessivaneBiaxial", kProtocol));
    std::string folder;
    RegisterReviewSessionFactory([](CCrimblerQuibDoc&) {
        auto review = std::make_unique<test::ReviewStandIn>();
        review->opens = true;
        return review;
    });
    AnswerOpen(&folder, test.string());
    OnAnalyzeAndReviewImages(frame);
    // Cleared before the checks, so that an ASSERT ending the test early cannot leave this factory
    // registered.
    RegisterReviewSessionFactory({});
    EXPECT_EQ(AppProfile().GetString("Settings", "LastUsedDir", ""), data.Path().string());
    ASSERT_EQ(OpenDocuments().size(), 1u);
    EXPECT_NE(frame.ZoomToolBar(), nullptr);
    EXPECT_EQ(frame.RunToolBar(), nullptr);
    EXPECT_EQ(frame.ActiveDocument(), OpenDocuments()[0]);
    EXPECT_EQ(frame.windowTitle(), "Quellometer - T1.tst");
    // Drops the file name and the test's own folder. A bare file name has no such folders and
    // comes back unchanged.
    EXPECT_EQ(TestParentFolder("D/T1/T1.tst"), "D");
    EXPECT_EQ(TestParentFolder("T1.tst"), "T1.tst");
}

// A recorded test the review refuses (its box says why) leaves no document and no frame.
TEST_F(FileCommandsTest, ARefusedReviewLeavesNoDocument)
{
    fs::create_directories(data / "T1");
    const fs::path test = data / "T1" / "T1.tst";
    Write(test, "");
    RegisterReviewSessionFactory(
        [](CCrimblerQuibDoc&) { return std::make_unique<test::ReviewStandIn>(); });
    std::string folder;
    AnswerOpen(&folder, test.string());
    OnAnalyzeAndReviewImages(frame);
    RegisterReviewSessionFactory({});
    EXPECT_TRUE(OpenDocuments().empty());
    // No event loop is running here, so windows marked for later deletion are deleted explicitly
    // before the frame's list is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame.MdiArea()->subWindowList().isEmpty());
    EXPECT_EQ(frame.windowTitle(), "Quellometer");
    EXPECT_EQ(frame.ZoomToolBar(), nullptr);
}

}  // namespace
}  // namespace qm
