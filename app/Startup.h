// Start-up, event loop and shutdown of the program.
#pragma once

#include <QStringList>
#include <functional>
#include <memory>
#include <string>

namespace qm {

class CMainFrame;
class CSplashThread;
class QtPrompts;

struct StartupHooks {
    // Makes and shows the splash; null when it cannot be made. Default: CSplashThread::Start.
    std::function<std::unique_ptr<CSplashThread>()> startSplash;
    // Called with the splash once the 2000 ms wait is over (tests look at it then).
    std::function<void(CSplashThread&)> afterSplashWait;
};

// Opens a test file named on the command line as a document of template 1; false when it
// does not open. Registered by the document; without it a named file cannot open.
void RegisterDocumentFileOpener(std::function<bool(CMainFrame&, const std::string&)> opener);

// The view makers of the document's templates (anchor view, control panel, chart view,
// test-sequence form, image view), before any document opens.
void RegisterDocumentViews();

// The start-up steps up to the shown main window; null when start-up failed (its box shown).
// arguments as QCoreApplication::arguments(): the program, then at most one file.
std::unique_ptr<CMainFrame> InitInstance(const QStringList& arguments, QtPrompts* prompts,
                                         const StartupHooks& hooks = {});

// The shutdown after the event loop has ended (the main window's Exit closes it): boxes of
// threads still waiting answer their defaults (prompts may be null), every document closes in
// its order (mutexes, gate, engine, worker), then the main frame goes.
void ExitInstance(std::unique_ptr<CMainFrame> frame, QtPrompts* prompts);

// The whole program: a QApplication, the message boxes, start-up, the event loop and the
// shutdown. The exit code: 1 when start-up failed.
int RunQuellometer(int argc, char** argv);

}  // namespace qm
