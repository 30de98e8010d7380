// The document's commands of a live test and of review: Execute with its three checks, the
// requests to the compression engine, the tool and settings dialogs, and the zoom of the
// review images. CCrimblerQuibDoc::OnCommand and OnUpdateCommand route to these. GUI thread.
//
// Only a compression test (collection type 17) has the engine these commands talk to. On
// another collection Execute and Snap Image go to the tester controller's pending command,
// the engine-only commands are disabled and do nothing, and Hardware Options stays enabled.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QDialog;

namespace qm {

class CCrimblerQuibDoc;
class CImageViewSettings;
class CMainFrame;
class Collection;

// The tester controller's pending commands a biaxial collection's Execute and Snap Image write
// (PendingCodes::EndSetup and PendingCodes::Snap).
inline constexpr int kPendingExecute = 12;
inline constexpr int kPendingSnapImage = 18;
// Below this many free decimal megabytes in the data folder Execute asks first.
inline constexpr uint64_t kLowDiskMegabytes = 300;

// Free decimal megabytes (rounded down) for the caller on the file system of folder; the
// largest value when it cannot be asked (nothing to warn about).
uint64_t FreeMegabytes(const std::string& folder);
// Replaces FreeMegabytes for Execute (tests); an empty function restores it.
void SetFreeMegabytesHook(std::function<uint64_t(const std::string&)> hook);

// The long request the collection's manual-control worker carries out or is about to carry
// out (engines/manual/LongRequest.h), by its code: on a compression test a snap series, the piezo
// calibration, a zoom change or the reset of the actuators; on another, the tester
// controller's long pending commands. 0 when none. Execute and the requests that move the
// stage are off meanwhile, and the engines refuse them: a click kept for the worker's next
// tick would start, unseen, when the long request ends.
int LongRequestOf(const Collection* collection);
bool LongRequestRunning(const Collection* collection);

// The command of the document; false when the id is not one of these.
bool RunDocCommand(CCrimblerQuibDoc& document, int id);
// Whether the command is enabled; nullopt when it has no update handler.
std::optional<bool> UpdateDocCommand(const CCrimblerQuibDoc& document, int id);

void OnExecute(CCrimblerQuibDoc& document);

// Object name of the Current Image export's file dialog (tests find it by this name).
inline constexpr const char* kExportImageDialogName = "qmExportImageDialog";
// The name Current Image proposes: the image's file name with ".pdf" for its extension (it
// begins with the test's name), else the test's name with ".pdf"; empty without either.
std::string ExportImageFileName(const std::string& testName, const std::string& imageFileName);

// --- The review's data overlay (Test Data) and tracing-results export (Tracing Results) ---
// The review layer registers what opens each modeless dialog in its slot of the main frame
// (nothing while it is open); without a registration, or without a main frame, the command
// does nothing.
using ReviewDialogOpener = std::function<void(CCrimblerQuibDoc&)>;
void RegisterTestDataDialog(ReviewDialogOpener open);
void RegisterTracingResultsDialog(ReviewDialogOpener open);
void OnSettingsTestData(CCrimblerQuibDoc& document);
void OnExportTracingResults(CCrimblerQuibDoc& document);

// --- Movie export ---
// The movie dialog, made by the review layer for a document and its main frame (not shown yet);
// null when the document has nothing to make a movie of.
using MovieDialogMaker = std::function<QDialog*(CCrimblerQuibDoc&, CMainFrame&)>;
void RegisterMovieDialog(MovieDialogMaker maker);
// The modeless movie dialog in the frame's movie slot; nothing while one is open.
void OnExportMovie(CCrimblerQuibDoc& document);

// --- Zoom of the review images (width and height: the review image's size) ---
// False (nothing changed) when a doubled side would reach 32768 pixels.
bool ZoomIn(CImageViewSettings& settings, int width, int height);
void ZoomOut(CImageViewSettings& settings);
void ZoomReset(CImageViewSettings& settings);
void ZoomPrevious(CImageViewSettings& settings);
// Mouse mode 8; the old mode is kept once.
void ZoomToRectangle(CImageViewSettings& settings);
// A percentage text ("250", "50%") as both factors; false, nothing changed, when it is not a
// positive number.
bool ZoomFromText(CImageViewSettings& settings, const std::string& text);
// The zoom box's text: m_zoomX as a whole percentage, "125%".
std::string ZoomBoxText(const CImageViewSettings& settings);

// The zoom box of the document's main frame: a selected entry, or a typed text on losing the
// focus (then the box is rewritten, also when the text was refused).
void OnSelChangeZoomCombo(CCrimblerQuibDoc& document, const std::string& text);
// The box's text now; empty without a frame or a zoom toolbar.
std::string ZoomBoxTextOf(CMainFrame* frame);
void OnKillFocusZoomCombo(CCrimblerQuibDoc& document, const std::string& text);

}  // namespace qm
