// The File menu's three commands of the application: Collect New (a new test folder from a
// template, then a live test in it), Review Protocol (a test file's protocol, read and edited
// without connecting) and Analyze And Review Images (a recorded test for review). Each first
// closes every open document, so the program holds one test at a time. GUI thread.
#pragma once

#include <QWidget>
#include <string>

namespace qm {

class CMainFrame;

// Closes every open document, without save questions, while the five view mutexes are held.
void CloseAllDocumentsLocked();

// Caption of the question asked before a command ends a run in progress.
inline constexpr const char* kEndRunCaption = "Test Running";
// The question before `command` ends the run of test `testName`.
std::string EndRunQuestion(const std::string& testName, const std::string& command);
// Before a command that closes every document: for each open document whose run is in
// progress, asks (warning icon, No as the default) whether to stop it. No: false, the run goes
// on untouched. Yes: the run is stopped as Stop does. True when nothing is left to ask. A run
// that ends while it is asked about closes the question: false then, whatever the answer (the
// command is dropped; the end box comes and offers Start a New Test). So is a command given
// after a run's last sample and before its end box is answered: false, nothing asked.
bool ConfirmEndingRuns(const std::string& command);

void OnCollectNew(CMainFrame& frame);
// True when a protocol was opened.
bool OnReviewProtocol(CMainFrame& frame);
void OnAnalyzeAndReviewImages(CMainFrame& frame);

// The open dialog of Review Protocol and Analyze: a test file (*.tst) chosen from folder on;
// empty when cancelled.
std::string ChooseTestFile(QWidget* owner, const std::string& folder);
// The object name of that dialog while it runs (tests find it by this).
inline constexpr const char* kTestFileDialogName = "qmTestFileDialog";

// The folder that holds the test's folder: the path cut at its last '/', twice.
std::string TestParentFolder(const std::string& testFilePath);

// Installs the three commands on the frame, Collect New of the anchor view's restart (run
// against the main window of the application), the question before the frame closes during a
// run, and the documents' Save As Template. Call once, after the main frame is made.
void RegisterFileCommands(CMainFrame& frame);

}  // namespace qm
