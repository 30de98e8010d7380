#include "app/document/FileCommands.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMdiSubWindow>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/shell/ChildFrame.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/document/CrimblerQuibDoc.h"
#include "app/views/CrimblerQuibView.h"
#include "app/shell/MainWindow.h"
#include "app/dialogs/NewTestDlg.h"
#include "app/shell/QtPrompts.h"
#include "app/dialogs/SaveAsTemplateDlg.h"
#include "devices/ControllerRecords.h"
#include "platform/DirUtil.h"
#include "platform/ProfileStore.h"
#include "platform/UiPrompts.h"
#include "protocol/Collection.h"
#include "resources/Resource.h"

namespace qm {

namespace {

constexpr const char* kSettings = "Settings";
constexpr const char* kNoData = "ERROR\nSelected test contains no data\n";

// The connected controller's identity of the running installation, put back when a protocol
// has been read: building its devices must not change what the program reports it runs.
class IdentityKeeper {
public:
    IdentityKeeper()
        : m_productType(HardwareIdentity::productType.load()),
          m_model(HardwareIdentity::model.load()),
          m_variant(HardwareIdentity::variant.load()),
          m_reserved(HardwareIdentity::reserved.load())
    {
    }
    ~IdentityKeeper()
    {
        HardwareIdentity::productType = m_productType;
        HardwareIdentity::model = m_model;
        HardwareIdentity::variant = m_variant;
        HardwareIdentity::reserved = m_reserved;
    }
    IdentityKeeper(const IdentityKeeper&) = delete;
    IdentityKeeper& operator=(const IdentityKeeper&) = delete;

private:
    int32_t m_productType;
    uint8_t m_model;
    uint8_t m_variant;
    int32_t m_reserved;
};

// The document's path name: the title its frames show (the main window's caption).
void SetPathName(CCrimblerQuibDoc& document, const std::string& path)
{
    const QString title = QFileInfo(QString::fromStdString(path)).fileName();
    for (int kind = 1; kind <= kDocTemplateCount; ++kind) {
        if (QWidget* view = document.FindViewWidget(static_cast<ViewKind>(kind))) {
            if (auto* frame = qobject_cast<QMdiSubWindow*>(view->parentWidget())) {
                frame->setWindowTitle(title);
            }
        }
    }
}

// A new document of the first template with its anchor frame, not shown yet.
CCrimblerQuibDoc* NewDocumentWithFrame(CMainFrame& frame, CChildFrame*& anchor)
{
    CCrimblerQuibDoc* document = CreateDocument(&frame);
    anchor = document->OpenViewFrame(CCrimblerQuibDoc::kAnchorTemplate, nullptr, 0);
    if (anchor != nullptr) {
        anchor->hide();
    }
    return document;
}

// The document's test becomes the active one as its views open: the caption names it and
// the commands reach it. Its anchor frame has no size, so showing and raising it covers no
// view (a hidden frame cannot be the active one).
void ActivateDocument(CMainFrame& frame, CCrimblerQuibDoc& document)
{
    CCrimblerQuibView* anchor = document.FindAnchorView();
    auto* child = anchor != nullptr ? qobject_cast<QMdiSubWindow*>(anchor->Frame()) : nullptr;
    if (child == nullptr) {
        return;
    }
    if (child->isHidden()) {
        child->setAttribute(Qt::WA_ShowWithoutActivating);
        child->show();
    }
    frame.ActivateChildFrame(child);
}

bool BaseOpen(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return static_cast<bool>(in);
}

}  // namespace

std::string EndRunQuestion(const std::string& testName, const std::string& command)
{
    return "The test " + testName + " is running.\n\n" + command +
           " stops the run now, as Stop does, and closes the test.\n\nDo you want to stop the "
           "test?";
}

bool ConfirmEndingRuns(const std::string& command)
{
    // A question's own event loop may close a test (its end box answered with Start a New
    // Test): each one is looked up again before it is used.
    auto stillOpen = [](const CCrimblerQuibDoc* document) {
        const std::vector<CCrimblerQuibDoc*> open = OpenDocuments();
        return std::find(open.begin(), open.end(), document) != open.end() &&
               !document->IsClosed();
    };
    for (CCrimblerQuibDoc* document : OpenDocuments()) {
        if (!stillOpen(document)) {
            continue;
        }
        // A run past its last sample is not asked about, and the command is dropped: its end
        // box is coming, tells how the test ended and offers Start a New Test.
        if (document->RunEnding()) {
            return false;
        }
        if (!document->RunInProgress()) {
            continue;
        }
        int answer = IDNO;
        {
            // The end of the run closes the question (the document cancels its gate).
            const ScopedPromptGate gate(document->RunQuestionGate());
            answer = ShowMessage(EndRunQuestion(document->TestName(), command), kEndRunCaption,
                                 PromptIcon::Warning, PromptButtons::YesNo, IDNO);
        }
        // A run that ended while it was asked about leaves nothing to stop, and the command is
        // dropped: the end box comes next, tells how the test ended and offers Start a New Test.
        if (!stillOpen(document) || !document->RunInProgress() || answer != IDYES) {
            return false;
        }
        document->OnStop();
    }
    return true;
}

void CloseAllDocumentsLocked()
{
    CCrimblerQuibApp& app = theApp();
    const bool locked = app.LockUiMutexes(true);
    CloseAllDocuments();
    if (locked) {
        app.LockUiMutexes(false);
    }
}

namespace {

// With no document the frame shows its own menu and no review zoom, as at the start, until a
// command opens the next document (a dialog left with Cancel, or a refused test, opens none).
void CloseAllDocumentsOf(CMainFrame& frame)
{
    CloseAllDocumentsLocked();
    frame.SetMainMenu();
    frame.ShowZoomToolBar(false);
    // The run toolbar goes with the live test: its buttons have no test to act on.
    frame.ShowRunToolBar(false);
}

}  // namespace

std::string ChooseTestFile(QWidget* owner, const std::string& folder)
{
    QFileDialog dialog(owner, QStringLiteral("Open"), QString::fromStdString(folder),
                       QStringLiteral("Test Files (*.tst)"));
    dialog.setObjectName(QString::fromLatin1(kTestFileDialogName));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("tst"));
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? std::string() : chosen.front().toStdString();
}

std::string TestParentFolder(const std::string& testFilePath)
{
    std::string folder = testFilePath;
    for (int cut = 0; cut < 2; ++cut) {
        const std::size_t slash = folder.find_last_of('/');
        if (slash != std::string::npos) {
            folder.erase(slash);
        }
    }
    return folder;
}

void OnCollectNew(CMainFrame& frame)
{
    if (!ConfirmEndingRuns("Collect New")) {
        return;
    }
    CloseAllDocumentsOf(frame);
    CCrimblerQuibApp& app = theApp();
    CNewTestDlg dialog(&frame);
    dialog.m_templateDir = app.GetTemplateDir();
    dialog.m_dataDir = app.GetTestWorkingDir();
    dialog.m_testName = app.GetTestFilename();
    dialog.m_templateName = app.GetTestTemplate();
    dialog.SuggestNextTestName();
    if (dialog.DoModal() != IDOK) {
        return;
    }
    ProfileStore& profile = AppProfile();
    profile.WriteString(kSettings, "TestTemplate", dialog.m_templateName);
    profile.WriteString(kSettings, "TestWorkingDir", dialog.m_dataDir);
    profile.WriteString(kSettings, "TemplateDir", dialog.m_templateDir);
    profile.WriteString(kSettings, "TestFilename", dialog.m_testName);
    app.SetLastUsedDir(dialog.m_dataDir);

    const DirUtilL dirs;
    const std::string testFolder = dialog.m_dataDir + "/" + dialog.m_testName;
    dirs.MakePath(testFolder, nullptr);
    const std::string testFile = testFolder + "/" + dialog.m_testName + ".tst";
    std::error_code error;
    std::filesystem::copy_file(dialog.m_templateDir + "/" + dialog.m_templateName + ".tmt",
                               testFile, std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        char text[64];
        std::snprintf(text, sizeof text, "CopyFile Error %d", error.value());
        ShowMessage(text, kProgramName, PromptIcon::None, PromptButtons::OkCancel, IDOK);
    }

    if (OpenDocumentFile(frame, testFile) && !OpenDocuments().empty()) {
        CCrimblerQuibDoc* document = OpenDocuments().back();
        if (document->FindAnchorView() == nullptr) {
            document->OpenViewFrame(CCrimblerQuibDoc::kAnchorTemplate, nullptr, 0);
        }
        dirs.MakeDir(testFolder + "/Logs", nullptr);
        if (const Collection* collection = document->GetCollection()) {
            if (app.GetImageSubFolder() != 0) {
                dirs.MakeDir(testFolder + "/" + collection->imagesFolderName, nullptr);
            }
            dirs.MakeDir(testFolder + "/" + collection->trackingFolderName, nullptr);
        }
        SetPathName(*document, testFile);
        ActivateDocument(frame, *document);
        document->StartLiveTest(testFolder + "/Logs/" + dialog.m_testName);
        frame.ShowZoomToolBar(false);
        frame.SetTestMenu();
        frame.ShowRunToolBar(true);
    }
    // A test that did not open leaves the frame as with no document: its own menu and no run
    // toolbar, whose buttons would have no test to act on.
}

bool OnReviewProtocol(CMainFrame& frame)
{
    if (!ConfirmEndingRuns("Review Protocol")) {
        return false;
    }
    CloseAllDocumentsOf(frame);
    CCrimblerQuibApp& app = theApp();
    const std::string path = ChooseTestFile(
        &frame, app.protocolFileChosen ? app.GetLastUsedDir() : app.GetTestWorkingDir());
    if (path.empty()) {
        return false;
    }
    app.protocolFileChosen = true;
    CChildFrame* anchor = nullptr;
    CCrimblerQuibDoc* document = NewDocumentWithFrame(frame, anchor);
    auto fail = [document] {
        CloseDocument(document);
        return false;
    };
    document->m_mode = CCrimblerQuibDoc::kModeProtocol;
    if (!BaseOpen(path)) {
        return fail();
    }
    int loaded = 0;
    bool readAsTemplate = false;
    {
        // Reading the devices of a protocol is no connection: the running installation's
        // identity stays as it was.
        IdentityKeeper identity;
        // Nor does it look for one: an instrument that is not attached is not reported.
        document->m_dataFile.SetForReview(true);
        if (document->m_dataFile.LoadTestFile(document->m_collection, path,
                                              document->m_lineBuffer)) {
            loaded = 1;
        } else {
            readAsTemplate = true;
            loaded = document->m_dataFile.LoadHardwareAndTemplate(
                document->m_collection, DocumentHardwareIniPath(), path, document->m_lineBuffer);
        }
    }
    if (loaded != 1 || document->GetCollection() == nullptr) {
        // The box names the files the loaders refused and why.
        const std::vector<std::string> refused = document->m_dataFile.TakeRefusals();
        std::string text = std::string(kNoData) + (refused.empty() ? "" : "\n");
        for (const std::string& line : refused) {
            text += line;
        }
        ShowMessage(text, kProgramName, PromptIcon::Warning);
        return fail();
    }
    // The views open once the protocol has loaded: a refused file leaves no half-built control
    // panel behind its box.
    document->OpenViewFrame(CCrimblerQuibDoc::kControlPanelTemplate, nullptr, 0);
    document->OpenViewFrame(CCrimblerQuibDoc::kSequenceTemplate, nullptr, 0);
    if (IDocMessageView* panel = document->FindMessageView()) {
        panel->ConfigureForHardware();
    }
    SetPathName(*document, path);
    ActivateDocument(frame, *document);
    frame.ShowZoomToolBar(false);
    frame.SetTestMenu();
    frame.ShowRunToolBar(false);
    if (readAsTemplate) {
        // A test file that does not read as one shows its protocol with this installation's
        // hardware, not the test's: the operator is told why before editing or saving it.
        const std::vector<std::string> refused = document->m_dataFile.TakeRefusals();
        const std::string shown = "Its protocol is shown with this installation's hardware.";
        if (document->m_dataFile.TestHeaderMissing()) {
            // A test that was created and never run: its file is still its template's copy.
            ShowMessage("The test " + document->TestName() +
                            " has not been run: its file holds the protocol it was created "
                            "with, and no recorded test.\n\n" + shown,
                        kProgramName, PromptIcon::Information);
        } else {
            std::string text = "The test file could not be read as a test file:\n";
            for (const std::string& line : refused) {
                text += line;
            }
            ShowMessage(text + "\n" + shown, kProgramName, PromptIcon::Warning);
        }
    }
    return true;
}

void OnAnalyzeAndReviewImages(CMainFrame& frame)
{
    if (!ConfirmEndingRuns("Analyze And Review Images")) {
        return;
    }
    CloseAllDocumentsOf(frame);
    CCrimblerQuibApp& app = theApp();
    const std::string path = ChooseTestFile(&frame, app.GetLastUsedDir());
    if (path.empty()) {
        return;
    }
    app.SetLastUsedDir(TestParentFolder(path));
    CChildFrame* anchor = nullptr;
    CCrimblerQuibDoc* document = NewDocumentWithFrame(frame, anchor);
    if (!document->OpenRecordedTest(path)) {
        // Its own box told why; a refused test leaves no document behind.
        CloseDocument(document);
        return;
    }
    SetPathName(*document, path);
    ActivateDocument(frame, *document);
    frame.ShowZoomToolBar(true);
    frame.SetReviewMenu();
    frame.ShowRunToolBar(false);
}

void RegisterFileCommands(CMainFrame& frame)
{
    frame.SetApplicationCommand(res::ID_FILE_NEW, [&frame] { OnCollectNew(frame); });
    frame.SetApplicationCommand(res::ID_FILE_OPEN, [&frame] { OnReviewProtocol(frame); });
    frame.SetApplicationCommand(res::ID_ANALYZE, [&frame] { OnAnalyzeAndReviewImages(frame); });
    // Exit and the window's close end a run as the File commands do: asked first.
    frame.SetCloseGuard([] { return ConfirmEndingRuns("Exit"); });
    CCrimblerQuibView::SetCollectNewHook([] {
        if (CMainFrame* main = theApp().m_pMainWnd) {
            OnCollectNew(*main);
        }
    });
    DocumentHooks hooks = GetDocumentHooks();
    hooks.saveAsTemplate = &SaveDocumentAsTemplate;
    SetDocumentHooks(std::move(hooks));
}

}  // namespace qm
