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
// against the main window of the application) and the documents' Save As Template. Call
// once, after the main frame is made.
void RegisterFileCommands(CMainFrame& frame);

}  // namespace qm
