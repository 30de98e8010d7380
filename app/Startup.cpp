/*
 * Brings the program up, runs its event loop and takes it down again. RunQuellometer installs the
 * message boxes and registers engines, view makers and the file opener before InitInstance,
 * because a file named on the command line is opened in there. InitInstance shows the splash,
 * builds the main frame and hands it over as a unique_ptr; a null one skips the event loop.
 * ExitInstance runs in both cases and takes the frame back to destroy it last.
 */
#include "app/Startup.h"

#include <QApplication>
#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <utility>

#include "app/views/ChartView.h"
#include "app/shell/ChildFrame.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/document/CrimblerQuibDoc.h"
#include "app/views/CrimblerQuibView.h"
#include "app/shared/DlgOccManager.h"
#include "app/dialogs/EquipmentSettingsDlg.h"
#include "app/document/FileCommands.h"
#include "app/dialogs/HardwareOptionsDlg.h"
#include "app/views/ImageView.h"
#include "app/views/InputView.h"
#include "app/shell/MainWindow.h"
#include "app/views/MessageView.h"
#include "app/shell/QtPrompts.h"
#include "app/dialogs/SnapImagesDialog.h"
#include "app/shell/Splash.h"
#include "engines/BothEngines.h"
#include "platform/MessageLog.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"
#include "resources/Resource.h"

namespace qm {
namespace {

constexpr int kSplashWaitMs = 2000;
// A negative nice value means a higher priority, which the system normally grants only to
// privileged processes.
constexpr int kHighPriorityNice = -10;

// A local static is built on first use, so it exists however early the opener is registered. It is
// empty until then.
std::function<bool(CMainFrame&, const std::string&)>& DocumentFileOpener()
{
    static std::function<bool(CMainFrame&, const std::string&)> opener;
    return opener;
}

void RaisePriority()
{
    // EPERM and EACCES are the usual answer to an ordinary user, so they pass in silence. Other
    // errors are logged, and start-up goes on in either case.
    if (::setpriority(PRIO_PROCESS, 0, kHighPriorityNice) != 0 && errno != EPERM &&
        errno != EACCES) {
        MessageLog::Printf("Cannot raise the process priority (errno %d)\n", errno);
    }
}

void InstallDialogFont()
{
    // The flag keeps a second InitInstance from filtering every event twice. It stays false while
    // there is no application object, so a later call can still install the filter.
    static bool installed = false;
    if (!installed && qApp != nullptr) {
        qApp->installEventFilter(new CDlgOccManager(qApp));
        installed = true;
    }
}

// Keeps the window side alive while start-up waits for the splash.
void WaitProcessingEvents(int64_t ms)
{
    // processEvents returns at once when nothing waits, so the sleep keeps the loop from spinning.
    // It is cut to the time left at the start of the round: with 4 ms to go it sleeps 4, not 10.
    const int64_t end = NowMs() + ms;
    for (int64_t now = NowMs(); now < end; now = NowMs()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        SleepMs(std::min<int64_t>(10, end - now));
    }
}

}  // namespace

void RegisterDocumentFileOpener(std::function<bool(CMainFrame&, const std::string&)> opener)
{
    DocumentFileOpener() = std::move(opener);
}

std::unique_ptr<CMainFrame> InitInstance(const QStringList& arguments, QtPrompts* prompts,
                                         const StartupHooks& hooks)
{
    RaisePriority();
    InstallDialogFont();
    CCrimblerQuibApp& app = theApp();
    app.ReadCameraSizes();

    std::unique_ptr<CSplashThread> splash =
        hooks.startSplash ? hooks.startSplash() : CSplashThread::Start(false, res::IDB_SPLASH);
    if (!splash) {
        PromptRequest request;
        request.text = "Failed to create splash screen";
        request.caption = "Quellometer";
        request.icon = PromptIcon::Error;
        // No main frame exists yet that could own the box.
        request.ownerless = true;
        Prompts().ShowMessage(request);
        return nullptr;
    }
    WaitProcessingEvents(kSplashWaitMs);
    if (hooks.afterSplashWait) {
        hooks.afterSplashWait(*splash);
    }

    // The six document templates are the table of ChildFrame.h; the main frame with menu 128.
    auto frame = std::make_unique<CMainFrame>();
    app.m_pMainWnd = frame.get();
    if (prompts != nullptr) {
        prompts->SetMainWindow(frame.get());
    }
    RegisterFileCommands(*frame);  // Collect New, Review Protocol, Analyze And Review Images
    RegisterStartupHardwareOptions();  // the start-up form that a live test may ask for
    RegisterEquipmentSettingsDialog();  // the control panel's equipment button

    if (arguments.size() > 1) {
        const std::string path = arguments.at(1).toStdString();
        const auto& opener = DocumentFileOpener();
        // A missing opener counts as a file that did not open.
        if (!opener || !opener(*frame, path)) {
            MessageLog::Printf("Cannot open %s\n", path.c_str());
            return nullptr;
        }
    }
    // The frame is shown only after a named file has opened, and the splash closes after that, so
    // the screen is not left empty in between.
    frame->showMaximized();
    splash->AllowCloseAndClose();
    return frame;
}

void RegisterDocumentViews()
{
    RegisterMessageView();
    RegisterInputView();
    RegisterImageView();
    // The maker returns one object twice, as the widget and as its shell view; the document passed
    // in is not used.
    RegisterViewMaker(CCrimblerQuibDoc::kAnchorTemplate,
                      [](IShellDocument*) -> std::pair<QWidget*, IShellView*> {
                          auto* view = new CCrimblerQuibView;
                          return {view, view};
                      });
    RegisterViewMaker(CCrimblerQuibDoc::kChartTemplate,
                      [](IShellDocument*) -> std::pair<QWidget*, IShellView*> {
                          auto* view = new CChartView;
                          return {view, view};
                      });
}

int RunQuellometer(int argc, char** argv)
{
    QApplication application(argc, argv);
    QtPrompts prompts;
    // The earlier prompts are put back before this function returns, since the installed ones are
    // a local object that ends with it.
    IUiPrompts* previous = InstallPrompts(&prompts);
    RegisterEngines();  // the collection factory's makers, before any test is opened
    RegisterDocumentViews();
    InstallSnapImagesDialogOnWindowSide();  // the manual-control workers' Snap Images
    RegisterDocumentFileOpener(&OpenDocumentFile);
    std::unique_ptr<CMainFrame> frame = InitInstance(QCoreApplication::arguments(), &prompts);
    int code = 1;  // a failed start-up ends the program with 1
    if (frame) {
        code = QApplication::exec();
    }
    // Also runs after a failed start-up: the frame is then null, but waiting boxes and documents
    // are still dealt with.
    ExitInstance(std::move(frame), &prompts);
    InstallPrompts(previous);
    return code;
}

void ExitInstance(std::unique_ptr<CMainFrame> frame, QtPrompts* prompts)
{
    // This comes first so that no thread is still held in a message box while the documents close.
    if (prompts != nullptr) {
        prompts->Shutdown();  // boxes of threads still waiting answer their defaults
    }
    // Every document closes in its order before its views' main frame goes.
    CloseAllDocuments();
    // Qt carries out deleteLater from the event loop, which has ended, so the pending deletions
    // are sent by hand while the frame still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    frame.reset();
}

}  // namespace qm
