/*
 * Carries out the menu and toolbar commands of a document: starting a test, calibrations, settings
 * dialogs, exports and the zoom of the review image. RunDocCommand dispatches a command id to its
 * handler, and UpdateDocCommand tells whether an id is enabled; several commands ask it again
 * before they run. Handlers that act on the tester leave a request with the compression engine, or
 * a pending command on the controller of another collection. The zoom functions change only the
 * document's image view settings, and AfterZoom then redraws the views. Dialogs built elsewhere
 * are reached through registered functions, and their commands do nothing until one is registered.
 */
#include "app/document/DocCommands.h"

#include <sys/statvfs.h>

#include <QFileDialog>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "app/dialogs/AdvancedDlg.h"
#include "app/views/ChartView.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/document/CrimblerQuibDoc.h"
#include "app/dialogs/DataOutputSettingsDlg.h"
#include "app/dialogs/EquipmentSettingsDlg.h"
#include "app/dialogs/FactorySettingsDlg.h"
#include "app/dialogs/GraphSettingsDlg.h"
#include "app/dialogs/HardwareOptionsDlg.h"
#include "app/views/ImageView.h"
#include "app/shared/ImageViewSettings.h"
#include "app/shell/MainWindow.h"
#include "app/dialogs/OpticsCalibrateDlg.h"
#include "app/dialogs/OpticsCenterCalibDlg.h"
#include "app/document/ReviewSession.h"
#include "app/dialogs/SetParmEditDlg.h"
#include "app/shell/ToolBars.h"
#include "app/dialogs/ToolDialogs.h"
#include "devices/tvController.h"
#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "engines/biaxial/QuibControlTessivane.h"
#include "imaging/Image.h"
#include "model/GraphSettings.h"
#include "platform/ProfileStore.h"
#include "platform/UiPrompts.h"
#include "protocol/Collection.h"
#include "resources/Resource.h"

namespace qm {

// Replaces the image file's extension with .pdf: "frame12.tif" gives "frame12.pdf". Without an
// image name the test name is used whole, so dots in it stay. When both are empty the result is
// empty too, and the export dialog then suggests no name.
std::string ExportImageFileName(const std::string& testName, const std::string& imageFileName)
{
    std::string stem = imageFileName;
    // A dot in first position does not count as the start of an extension, so the stem never
    // becomes empty here: ".tif" stays and ends as ".tif.pdf".
    if (const std::size_t dot = stem.find_last_of('.'); dot != std::string::npos && dot > 0) {
        stem.erase(dot);
    }
    if (stem.empty()) {
        stem = testName;
    }
    return stem.empty() ? std::string() : stem + ".pdf";
}

namespace {

constexpr int kZoomRectangleMode = 8;
constexpr double kMaxZoomedSide = 32768.0;

// An empty hook means that OnExecute measures the disk with FreeMegabytes. A hook that is set
// replaces that measurement for the check before a run.
std::function<uint64_t(const std::string&)>& FreeMegabytesHook()
{
    static std::function<uint64_t(const std::string&)> hook;
    return hook;
}

// The compression engine of the document's collection; null for any other collection.
CollectTessivaneCrimble* EngineOf(const CCrimblerQuibDoc& document)
{
    // The type is compared before the engine is looked up, so callers can use a non-null result as
    // the test for a compression collection. They must still handle null, which also covers a
    // document without a collection.
    Collection* collection = document.GetCollection();
    if (collection == nullptr || collection->collectionType != CollectionType::TessivaneCrimble) {
        return nullptr;
    }
    return CompressionEngineOf(collection);
}

// The tester controller of a collection that is not a compression test.
tvController* TesterControllerOf(const Collection& collection)
{
    // FindController without its report only looks the devices up.
    auto& lookup = const_cast<Collection&>(collection);
    // The cast gives null when the device found is of another controller type, so callers check
    // the result before they post to it.
    return dynamic_cast<tvController*>(lookup.GetDevice(lookup.FindController(false)));
}

// The runtime whose worker marks the long commands of a biaxial collection's controller; null
// for another collection.
const EngineRuntime* BiaxialRuntimeOf(const Collection& collection)
{
    // The pointer refers to a member of the collection and is valid only as long as the collection
    // lives. Null is a normal answer here and is passed on to the pending-command functions.
    const auto* engine = dynamic_cast<const CollectTessivaneBiaxial*>(&collection);
    return engine != nullptr ? &engine->runtime : nullptr;
}

// A pending command of a collection that is not a compression test, by the long-request rule.
void PostToTester(Collection& collection, int code)
{
    // Without a tester controller the command is dropped silently, with no box.
    if (tvController* controller = TesterControllerOf(collection)) {
        PostPendingCommand(*controller, code, BiaxialRuntimeOf(collection));
    }
}

// Callers go on only when the answer equals IDYES, so any other result counts as a refusal. The
// default answer differs by risk: IDNO for the calibration that moves the stages, IDYES for the
// questions before a run.
int Ask(const std::string& text, const std::string& caption, PromptIcon icon, int defaultAnswer)
{
    return ShowMessage(text, caption, icon, PromptButtons::YesNo, defaultAnswer);
}

void OnSnapImage(CCrimblerQuibDoc& document)
{
    Collection* collection = document.GetCollection();
    if (collection == nullptr) {
        return;
    }
    // A compression engine takes the request itself; any other collection gets a pending command
    // on its controller. Either way the handler returns after leaving the request.
    if (CollectTessivaneCrimble* engine = EngineOf(document)) {
        engine->RequestSnapImages();
    } else {
        PostToTester(*collection, kPendingSnapImage);
    }
}

void OnResetAllActuators(CCrimblerQuibDoc& document)
{
    CollectTessivaneCrimble* engine = EngineOf(document);
    // Only an installation with all axes has its actuators reset; for the other motion subtypes
    // the command has no effect, even when it is enabled.
    if (engine != nullptr && engine->motionSubtype == MotionSubtype::AllAxes) {
        engine->RequestResetActuators();
    }
}

void OnSkipToNextPhase(CCrimblerQuibDoc& document)
{
    if (CollectTessivaneCrimble* engine = EngineOf(document)) {
        // Only the flag is set on the GUI thread. It is atomic because the run it is meant for
        // goes on in the worker thread.
        engine->skipFlag.store(true);
    }
}

// The review's main image view (index 0) of the document; null when none is open.
CImageView* MainImageView(const CCrimblerQuibDoc& document)
{
    // Several image views can be open at once, so the index is compared as well as the kind.
    // Callers must expect null, since the view may be closed while the document stays open.
    for (IShellView* view : document.GetViews()) {
        if (view != nullptr && view->Kind() == ViewKind::Image && view->Index() == 0) {
            return dynamic_cast<CImageView*>(view);
        }
    }
    return nullptr;
}

void OnExportCurrentImage(CCrimblerQuibDoc& document)
{
    // The view is looked up first, so that no file dialog opens when there is no picture to save.
    CImageView* view = MainImageView(document);
    if (view == nullptr) {
        return;
    }
    // The open test's folder and a name from its image; the dialog asks before replacing a
    // file. Vector pictures are PDF here.
    std::string folder;
    std::string name;
    if (const Collection* collection = document.GetCollection()) {
        folder = collection->testFolder;
        const IReviewSession* review = document.Review();
        // The review session knows the image now shown; without a session the empty string makes
        // the test name the suggestion.
        name = ExportImageFileName(collection->testName,
                                   review != nullptr ? review->CurrentImageFileName() : "");
    }
    QFileDialog dialog(document.MainFrame(), QStringLiteral("Save As"),
                       QString::fromStdString(folder), QStringLiteral("PDF Files (*.pdf)"));
    dialog.setObjectName(QString::fromLatin1(kExportImageDialogName));
    // Qt's own dialog is used in place of the platform's, so the object name set above belongs to
    // a real widget that can be found by name.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt adds this suffix to a typed name that has none: "plot" is returned as "plot.pdf".
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    if (!name.empty()) {
        dialog.selectFile(QString::fromStdString(name));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    const std::string path = dialog.selectedFiles().front().toStdString();
    if (!view->CopyToMetafile(true, path)) {
        ShowMessage("Cannot write the picture to\n" + path, "Error", PromptIcon::Error,
                    PromptButtons::Ok);
    }
}

void OnEditCopy(CCrimblerQuibDoc& document)
{
    if (CImageView* view = MainImageView(document)) {
        // The same drawing routine as the export, called without a file: the flag is false and the
        // path empty.
        view->CopyToMetafile(false, "");
    }
}

void OnPiezoCalibration(CCrimblerQuibDoc& document)
{
    // Asks before anything moves, because the calibration drives the stages. The text depends on
    // the contact sensor for X: with one, the X stage moves as well; without one, the operator is
    // told to position the tip at the specimen's base height.
    CollectTessivaneCrimble* engine = EngineOf(document);
    if (engine == nullptr) {
        return;
    }
    // "Operaration" is the text the operators know.
    const char* text =
        engine->contactSensorX != nullptr
            ? "This Operaration\nWill Raise then Lower the Z Stage\nBy about 1 mm Multiple "
              "Times\n\nThen Move the X Stage Back and Forth\nBy about 1 mm Multiple "
              "Times\n\nDo you want to Continue?"
            : "This Operaration\nWill Raise then Lower the Z Stage\nBy about 1 mm Multiple "
              "Times.\n\nEnsure Tip is Positioned At\nBase Specimen Height.\n\nDo you want to "
              "Continue?";
    if (Ask(text, kToolBoxCaption, PromptIcon::Warning, IDNO) == IDYES) {
        engine->RequestPiezoCalibration();
    }
}

// The camera and the live video window the optics calibrations need; false after the box.
bool OpticsReady(const CollectTessivaneCrimble& engine)
{
    // The camera is checked before the window, so the operator sees one box at most, naming the
    // first thing that is missing.
    if (engine.camera1 == nullptr) {
        ShowMessage("Cannot complete requested Action.\nError with camera", kToolBoxCaption,
                    PromptIcon::Warning);
        return false;
    }
    if (engine.videoWindow1 == nullptr) {
        ShowMessage("Cannot complete requested Action.\nError with Live video display",
                    kToolBoxCaption, PromptIcon::Warning);
        return false;
    }
    return true;
}

void OnOpticsZoomCalibration(CCrimblerQuibDoc& document)
{
    CollectTessivaneCrimble* engine = EngineOf(document);
    // The order of the tests matters: the engine must be known to exist before OpticsReady
    // dereferences it.
    if (engine == nullptr || !OpticsReady(*engine) || document.MainFrame() == nullptr) {
        return;
    }
    OpenOpticsZoomCalibration(*document.MainFrame(), document);
}

void OnOpticsCenterCalibration(CCrimblerQuibDoc& document)
{
    CollectTessivaneCrimble* engine = EngineOf(document);
    // A missing camera or video window is reported by a box, while an installation without all
    // axes is turned away silently. The box comes first, since OpticsReady is tested before the
    // motion subtype.
    if (engine == nullptr || !OpticsReady(*engine) ||
        engine->motionSubtype != MotionSubtype::AllAxes || document.MainFrame() == nullptr) {
        return;
    }
    OpenOpticsCenterCalibration(*document.MainFrame(), document);
}

void OnHardwareOptions(CCrimblerQuibDoc& document)
{
    CHardwareOptionsDlg dialog(&document, false, document.MainFrame());
    dialog.DoModal();
}

void OnProgramFactoryFlashSettings(CCrimblerQuibDoc& document)
{
    // The steps run from cheap to costly: engine and motion subtype, factory access, controller
    // family, and only then the pause of the engine. A refusal at any earlier step therefore
    // leaves the engine undisturbed.
    CollectTessivaneCrimble* engine = EngineOf(document);
    if (engine == nullptr || engine->motionSubtype == MotionSubtype::StageOnly) {
        return;
    }
    const int access = theApp().GetFactoryAccess();
    // Written back so that the key is there for the service staff to change.
    AppProfile().WriteInt("Settings", "FactoryAccess", access);
    if (access == 0) {
        ShowMessage("Factory Access must be enabled to perform this action", kToolBoxCaption,
                    PromptIcon::None);
        return;
    }
    if (engine->hardwareFamily == HardwareFamily::ProductController) {
        ShowMessage("These features are now accessible through the Imprintor.exe", kToolBoxCaption,
                    PromptIcon::None);
        return;
    }
    // A pause over a long request would take the word from it: the dialog waits for its end.
    if (!engine->RequestPause()) {
        ShowLongRequestBusy(engine->LongRequest(), "the factory settings were not opened.",
                            kTryAgainWhenDone);
        return;
    }
    CFactorySettingsDlg dialog(&document, document.MainFrame());
    dialog.DoModal();
    // Pairs with the granted RequestPause. A return added between the two would have to end the
    // pause as well, or the engine would stay paused after the dialog.
    engine->EndPause();
}

void OnSettingsEquipment(CCrimblerQuibDoc& document)
{
    Collection* collection = document.GetCollection();
    if (collection == nullptr) {
        return;
    }
    // The main camera is the first in the collection's container order, while the auxiliary one is
    // looked up by its id. The dialog also gets the address of the modified flag, so that it can
    // mark the collection as changed.
    Camera* main =
        collection->cameras.empty() ? nullptr : collection->cameras.begin()->second.get();
    Camera* aux = collection->GetCamera(collection->GetAuxCameraId());
    CEquipmentSettingsDlg dialog(&collection->modified, collection->controls, main, aux, collection,
                                 document.MainFrame());
    dialog.DoModal();
}

void OnSettingsGraphs(CCrimblerQuibDoc& document)
{
    Collection* collection = document.GetCollection();
    if (collection == nullptr) {
        return;
    }
    // Both durations come from the test sequence and are handed to each chart's time axis before
    // the dialog opens, so it starts from fitted axes. The second limit is ten of the longest
    // cycles: a longest cycle of 30 gives 300.
    const double duration = collection->setTable.GetTestDuration();
    const double longestCycle = collection->setTable.GetMaxCycleDuration();
    // The first three charts only; the dialog has room for no more.
    std::array<GraphSettings*, CGraphSettingsDlg::kGraphs> graphs{};
    auto it = collection->charts.begin();
    for (std::size_t i = 0; i < graphs.size() && it != collection->charts.end(); ++i, ++it) {
        graphs[i] = it->second.get();
        graphs[i]->FitTimeAxis(duration, 10.0 * longestCycle);
    }
    // The slots fill from the front, so a null first slot means that there is no chart to set up.
    if (graphs[0] == nullptr) {
        return;
    }
    CGraphSettingsDlg dialog(graphs[0], graphs[1], graphs[2], document.MainFrame());
    if (dialog.DoModal() != IDOK) {
        return;
    }
    if (dialog.ChangedResult() != 0) {
        collection->modified = true;
    }
    for (GraphSettings* graph : graphs) {
        if (graph == nullptr) {
            continue;
        }
        // A chart whose view is not open is skipped here; its settings object is what the dialog
        // worked on.
        if (CChartView* view = document.FindChartView(graph->viewNumber)) {
            view->ApplyAxisSettings(*graph);
        }
    }
}

void OnSettingsAdvanced(CCrimblerQuibDoc& document)
{
    if (document.GetCollection() == nullptr) {
        return;
    }
    if (RunAdvancedSettings(document) == IDOK) {
        if (CollectTessivaneCrimble* engine = EngineOf(document)) {
            // The tracker search is set up again only after the dialog was accepted, and only a
            // compression engine has one.
            engine->InitTrackerSearch();
        }
    }
}

// The zoom changed: every view of the document redraws, the box shows the new factor.
void AfterZoom(CCrimblerQuibDoc& document, bool rewriteBox)
{
    // Every view is asked to update, not only the image views. rewriteBox is false when the factor
    // came from the box itself and was accepted, so the operator's own text is left as typed.
    for (IShellView* view : document.GetViews()) {
        view->UpdateView();
    }
    if (!rewriteBox || document.MainFrame() == nullptr) {
        return;
    }
    if (CToolBarWithCombo* bar = document.MainFrame()->ZoomToolBar()) {
        bar->m_zoomBox.setEditText(
            QString::fromStdString(ZoomBoxText(*document.GetImageViewSettings())));
    }
}

Image* ReviewImageOf(const CCrimblerQuibDoc& document)
{
    // Null without a review session, as well as when the session has no image. The zoom functions
    // use this to decide whether there is anything to zoom.
    return document.Review() != nullptr ? document.Review()->ReviewImage() : nullptr;
}

bool RunZoomCommand(CCrimblerQuibDoc& document, int id)
{
    Image* image = ReviewImageOf(document);
    if (image == nullptr) {
        return true;
    }
    CImageViewSettings& settings = *document.GetImageViewSettings();
    switch (id) {
        case res::ID_ZOOM_IN:
            // The pixel size of the image is needed because the limit applies to the zoomed side.
            // A refused step changes no factor, so the views are not redrawn.
            if (ZoomIn(settings, static_cast<int>(image->GetWidth()),
                       static_cast<int>(image->GetHeight()))) {
                AfterZoom(document, true);
            }
            return true;
        case res::ID_ZOOM_OUT:
            ZoomOut(settings);
            break;
        case res::ID_ZOOM_RESET:
            ZoomReset(settings);
            break;
        case res::ID_ZOOM_PREVIOUS:
            ZoomPrevious(settings);
            break;
        case res::ID_ZOOM_RECT:
            // Only the mouse mode changes here, not the factors, so this case returns before the
            // redraw.
            ZoomToRectangle(settings);
            return true;
        default:
            return false;
    }
    AfterZoom(document, true);
    return true;
}

}  // namespace

// --- Movie export ---

namespace {

// A static inside a function is built at its first use, so a maker can be registered during static
// initialisation whatever the order of the source files. The openers further down work the same
// way.
MovieDialogMaker& MovieDialogMakerSlot()
{
    static MovieDialogMaker maker;
    return maker;
}

}  // namespace

void RegisterMovieDialog(MovieDialogMaker maker)
{
    // A later registration replaces the earlier one, and an empty maker turns the movie command
    // off again.
    MovieDialogMakerSlot() = std::move(maker);
}

void OnExportMovie(CCrimblerQuibDoc& document)
{
    CMainFrame* frame = document.MainFrame();
    if (frame != nullptr && MovieDialogMakerSlot()) {
        frame->OpenDialogInSlot(DialogSlot::Movie,
                                [&] { return MovieDialogMakerSlot()(document, *frame); });
    }
}

// Counts the blocks available to ordinary users, in megabytes of 1000000 bytes: 262144 blocks of
// 4096 bytes are 1073741824 bytes, which gives 1073. When the folder cannot be queried the largest
// value is returned, so OnExecute asks no disk question.
uint64_t FreeMegabytes(const std::string& folder)
{
    struct statvfs info {};
    if (statvfs(folder.c_str(), &info) != 0) {
        return std::numeric_limits<uint64_t>::max();
    }
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize) / 1000000;
}

void SetFreeMegabytesHook(std::function<uint64_t(const std::string&)> hook)
{
    FreeMegabytesHook() = std::move(hook);
}

namespace {

ReviewDialogOpener& TestDataOpener()
{
    static ReviewDialogOpener open;
    return open;
}

ReviewDialogOpener& TracingResultsOpener()
{
    static ReviewDialogOpener open;
    return open;
}

void OpenReviewDialog(const ReviewDialogOpener& open, CCrimblerQuibDoc& document)
{
    // Calling an empty std::function throws, so the opener is tested first. Without a main frame
    // the command does nothing either.
    if (open && document.MainFrame() != nullptr) {
        open(document);
    }
}

}  // namespace

void RegisterTestDataDialog(ReviewDialogOpener open)
{
    TestDataOpener() = std::move(open);
}

void RegisterTracingResultsDialog(ReviewDialogOpener open)
{
    TracingResultsOpener() = std::move(open);
}

void OnSettingsTestData(CCrimblerQuibDoc& document)
{
    OpenReviewDialog(TestDataOpener(), document);
}

void OnExportTracingResults(CCrimblerQuibDoc& document)
{
    OpenReviewDialog(TracingResultsOpener(), document);
}

void OnExecute(CCrimblerQuibDoc& document)
{
    // Goes through the tracking point, the temperature and the disk space in that order, and any
    // of them can end the command. Nothing in the document has changed up to that point, so a
    // declined question leaves it ready for another Execute.
    Collection* collection = document.GetCollection();
    if (collection == nullptr) {
        return;
    }
    CollectTessivaneCrimble* engine = EngineOf(document);
    // True means that the video window gave no tracking point, which ends the command with a box.
    // Other collections have no engine here and skip this step.
    if (engine != nullptr && engine->TakeTrackingPointFromWindow()) {
        // Shown over the main window, like every box of the window side.
        ShowMessage(
            "Tracking Point Not Specified\n\nTracking Point can be specified by Right "
            "Clicking\nLocation on live video window\n",
            "Error", PromptIcon::Error);
        return;
    }
    // The flag is set and cleared by the control panel. The question appears only while the
    // temperature is out of tolerance, and the test still runs if the operator answers Yes.
    if (document.m_temperatureOutOfTolerance.load() &&
        Ask("Are you sure you want to Execute the test?\n",
            "Temperature not within Setpoint Tolerance", PromptIcon::Question, IDYES) != IDYES) {
        return;
    }
    const std::string folder = theApp().GetTestWorkingDir();
    const auto& hook = FreeMegabytesHook();
    const uint64_t freeMb = hook ? hook(folder) : FreeMegabytes(folder);
    if (freeMb < kLowDiskMegabytes) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "There are Less than %lluMB Free Drive Space\nIn the Current Data "
                      "Directory\n\nAre you sure you want to Execute the test?\n",
                      static_cast<unsigned long long>(freeMb));
        if (Ask(text, "Low Hard Drive Space", PromptIcon::Question, IDYES) != IDYES) {
            return;
        }
    }
    // Cleared before the request is left, so Save As Template and Analyze are already disabled
    // when the worker takes up the run.
    document.m_afterRunEnabled = false;
    if (engine != nullptr) {
        engine->RequestExecute();
    } else if (collection->collectionType != CollectionType::TessivaneCrimble) {
        PostToTester(*collection, kPendingExecute);
    }
}

// Zero means that no long request is running. A compression engine reports its own; for other
// collections the answer is derived from the controller's pending command and, for a biaxial one,
// its runtime. No collection or no controller also gives zero.
int LongRequestOf(const Collection* collection)
{
    if (collection == nullptr) {
        return 0;
    }
    if (collection->collectionType == CollectionType::TessivaneCrimble) {
        const auto* engine = dynamic_cast<const CollectTessivaneCrimble*>(collection);
        return engine != nullptr ? engine->LongRequest() : 0;
    }
    const tvController* controller = TesterControllerOf(*collection);
    return controller != nullptr ? LongPendingCommand(*controller, BiaxialRuntimeOf(*collection))
                                 : 0;
}

bool LongRequestRunning(const Collection* collection)
{
    return LongRequestOf(collection) != 0;
}

bool RunDocCommand(CCrimblerQuibDoc& document, int id)
{
    // True means that the id was dealt with, also when the command was disabled and nothing ran.
    // False leaves the id to another handler, as for Copy outside review mode.
    switch (id) {
        case res::ID_EXECUTE:
            // Asks the same function that enables the menu entry, so Execute sent by another route
            // obeys the same conditions. An id without a rule would count as disabled through
            // value_or.
            if (UpdateDocCommand(document, id).value_or(false)) {
                OnExecute(document);
            }
            return true;
        case res::ID_SKIP_PHASE:
            if (document.m_stopEnabled.load()) {
                OnSkipToNextPhase(document);
            }
            return true;
        case res::ID_SAVE_AS_TEMPLATE:
            if (document.m_afterRunEnabled.load()) {
                if (const DocumentHooks& hooks = GetDocumentHooks(); hooks.saveAsTemplate) {
                    hooks.saveAsTemplate(document);
                }
            }
            return true;
        case res::ID_SNAP_IMAGE:
        case res::ID_PIEZO_CALIBRATION:
        case res::ID_OPTICS_ZOOM_CALIBRATION:
        case res::ID_OPTICS_CENTER_CALIBRATION:
        case res::ID_RESET_ALL_ACTUATORS:
            // A disabled command does not run, also when it is sent without its menu.
            if (UpdateDocCommand(document, id).value_or(false)) {
                if (id == res::ID_SNAP_IMAGE) {
                    OnSnapImage(document);
                } else if (id == res::ID_PIEZO_CALIBRATION) {
                    OnPiezoCalibration(document);
                } else if (id == res::ID_OPTICS_ZOOM_CALIBRATION) {
                    OnOpticsZoomCalibration(document);
                } else if (id == res::ID_OPTICS_CENTER_CALIBRATION) {
                    OnOpticsCenterCalibration(document);
                } else {
                    OnResetAllActuators(document);
                }
            }
            return true;
        case res::ID_FACTORY_FLASH:
            // Not checked against UpdateDocCommand here; the handler makes its own checks and
            // explains a refusal over access, controller family or a running request in a box.
            OnProgramFactoryFlashSettings(document);
            return true;
        case res::ID_HARDWARE_OPTIONS:
            OnHardwareOptions(document);
            return true;
        case res::ID_SETTINGS_EQUIPMENT:
            OnSettingsEquipment(document);
            return true;
        case res::ID_SETTINGS_GRAPHS:
            OnSettingsGraphs(document);
            return true;
        case res::ID_SETTINGS_DATA_OUTPUT:
            RunDataOutputSettings(document.GetCollection(), document.MainFrame());
            return true;
        case res::ID_SETTINGS_ADVANCED:
            OnSettingsAdvanced(document);
            return true;
        case res::ID_EXPORT_IMAGE:
            OnExportCurrentImage(document);
            return true;
        case res::ID_SETTINGS_TEST_DATA:
            OnSettingsTestData(document);
            return true;
        case res::ID_EXPORT_TRACING:
            OnExportTracingResults(document);
            return true;
        case res::ID_EXPORT_MOVIE:
            OnExportMovie(document);
            return true;
        case res::ID_EDIT_COPY:
            // A live test leaves the copy to whoever else handles it.
            if (document.m_mode.load() != CCrimblerQuibDoc::kModeReview) {
                return false;
            }
            OnEditCopy(document);
            return true;
        default:
            return RunZoomCommand(document, id);
    }
}

std::optional<bool> UpdateDocCommand(const CCrimblerQuibDoc& document, int id)
{
    // Three cases are told apart: a compression test, another collection, and none.
    // otherCollection is true only for the second, so commands that need the compression engine
    // stay available without a collection, and their handlers then return on the null engine.
    const bool compression = EngineOf(document) != nullptr;
    const Collection* collection = document.GetCollection();
    const bool otherCollection = collection != nullptr && !compression;
    // Everything Execute enables waits for a long request of the worker to end.
    const bool executeEnabled =
        document.m_executeEnabled.load() && !LongRequestRunning(collection);
    switch (id) {
        case res::ID_EXECUTE:
        case res::ID_SNAP_IMAGE:
            return executeEnabled;
        case res::ID_PIEZO_CALIBRATION:
        case res::ID_OPTICS_ZOOM_CALIBRATION:
        case res::ID_OPTICS_CENTER_CALIBRATION:
        case res::ID_RESET_ALL_ACTUATORS:
            return executeEnabled && !otherCollection;
        case res::ID_STOP:
            return document.m_stopEnabled.load();
        case res::ID_SKIP_PHASE:
            return document.m_stopEnabled.load() && !otherCollection;
        case res::ID_SAVE_AS_TEMPLATE:
        case res::ID_ANALYZE:
            return document.m_afterRunEnabled.load();
        case res::ID_FACTORY_FLASH:
            return !otherCollection;
        case res::ID_HARDWARE_OPTIONS:
            return true;
        default:
            // No value means that this function has no rule for the id, which differs from false,
            // a disabled command.
            return std::nullopt;
    }
}

// --- Zoom ---

bool ZoomIn(CImageViewSettings& s, int width, int height)
{
    // The limit is tested against twice the present size, although the step is a quarter. An image
    // 8192 wide at 1.75 gives 28672 and goes to 2.0; at 2.0 it gives 32768 and is refused. A
    // refusal also keeps the previous factors, so ZoomPrevious still works as before.
    if (width * s.m_zoomX * 2.0 >= kMaxZoomedSide || height * s.m_zoomY * 2.0 >= kMaxZoomedSide) {
        return false;
    }
    s.m_prevZoomX = s.m_zoomX;
    s.m_prevZoomY = s.m_zoomY;
    s.m_zoomX += 0.25;
    s.m_zoomY += 0.25;
    return true;
}

void ZoomOut(CImageViewSettings& s)
{
    s.m_prevZoomX = s.m_zoomX;
    s.m_prevZoomY = s.m_zoomY;
    // Below 0.3 the factor is halved, because another step of 0.25 would bring it to zero or less:
    // 1.0, 0.75, 0.5, 0.25, then 0.125. The factor so stays positive, which the image view needs
    // because it divides by it.
    auto shrink = [](double z) { return z < 0.3 ? z / 2.0 : z - 0.25; };
    s.m_zoomX = shrink(s.m_zoomX);
    s.m_zoomY = shrink(s.m_zoomY);
}

void ZoomReset(CImageViewSettings& s)
{
    // The old factors are kept, so ZoomPrevious can undo the reset.
    s.m_prevZoomX = s.m_zoomX;
    s.m_prevZoomY = s.m_zoomY;
    s.m_zoomX = 1.0;
    s.m_zoomY = 1.0;
}

void ZoomPrevious(CImageViewSettings& s)
{
    // Swapping makes the command its own reverse: a second call returns to the factors before the
    // first.
    std::swap(s.m_zoomX, s.m_prevZoomX);
    std::swap(s.m_zoomY, s.m_prevZoomY);
}

void ZoomToRectangle(CImageViewSettings& s)
{
    // The mode is saved only on entry. A repeated command would otherwise save the rectangle mode
    // over the mouse mode to return to.
    if (s.m_mouseMode != kZoomRectangleMode) {
        s.m_savedMouseMode = s.m_mouseMode;
        s.m_mouseMode = kZoomRectangleMode;
    }
}

bool ZoomFromText(CImageViewSettings& s, const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno only on a range error and never clears it, so an older value would look
    // like a failure of this conversion.
    errno = 0;
    const double percent = std::strtod(begin, &end);
    // The image view divides by the factor: only a positive, finite number is taken.
    if (end == begin || errno == ERANGE || !std::isfinite(percent) || percent <= 0.0) {
        return false;
    }
    s.m_prevZoomX = s.m_zoomX;
    s.m_prevZoomY = s.m_zoomY;
    s.m_zoomX = percent / 100.0;
    s.m_zoomY = percent / 100.0;
    return true;
}

std::string ZoomBoxText(const CImageViewSettings& s)
{
    char text[64];
    // Shows the horizontal factor only, as a whole percentage: 1.25 becomes "125%".
    std::snprintf(text, sizeof text, "%.0f%c", s.m_zoomX * 100.0, '%');
    return text;
}

std::string ZoomBoxTextOf(CMainFrame* frame)
{
    if (frame == nullptr || frame->ZoomToolBar() == nullptr) {
        // Without a frame or toolbar the text is empty, which ZoomFromText refuses, so the zoom
        // stays as it is.
        return {};
    }
    return frame->ZoomToolBar()->m_zoomBox.currentText().toStdString();
}

void OnSelChangeZoomCombo(CCrimblerQuibDoc& document, const std::string& text)
{
    if (ReviewImageOf(document) == nullptr) {
        return;
    }
    const bool taken = ZoomFromText(*document.GetImageViewSettings(), text);
    // A refused entry puts the current zoom back into the box.
    AfterZoom(document, !taken);
}

void OnKillFocusZoomCombo(CCrimblerQuibDoc& document, const std::string& text)
{
    if (ReviewImageOf(document) == nullptr) {
        return;
    }
    // The result is not needed, because the box is rewritten in either case: an accepted "150"
    // becomes "150%", and a refused entry gives way to the current zoom.
    ZoomFromText(*document.GetImageViewSettings(), text);
    AfterZoom(document, true);
}

}  // namespace qm
