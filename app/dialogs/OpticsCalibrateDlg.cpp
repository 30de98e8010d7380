/*
 * Measures how many camera pixels make one um and stores the result as the camera scale. The
 * operator places two crosshairs and enters their real distance; OnCalculate divides the pixel
 * distance by it, and by the zoom factor unless the optics use objectives. With zoom optics each
 * result is a table row and m_average is the mean of the rows; with objectives it is the latest
 * result. OnApply hands m_average to the engine and the hardware. The dialog is modeless: Create
 * must succeed before it is registered with the frame, and Destroy ends it once.
 */
#include "app/dialogs/OpticsCalibrateDlg.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/shell/CrimblerQuibApp.h"
#include "app/shell/MainWindow.h"
#include "app/shell/ShellDocument.h"
#include "app/dialogs/ToolDialogs.h"
#include "app/shared/ViewLayout.h"
#include "app/shared/ZoomCodes.h"
#include "app/controls/ReportCtrl.h"
#include "model/ControlParameters.h"
#include "platform/ShortestNumber.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

constexpr int kObjectiveOptics = 2;

struct ZoomFactor {
    const char* text;
    double factor;
};
// The only zoom texts that OnCalculate accepts. A text added to ZoomTexts needs an entry here with
// the same spelling, or measuring at that zoom is refused.
constexpr ZoomFactor kZoomFactors[] = {
    {"0.6", 0.6},   {"0.7", 0.7}, {"1.0", 1.0},   {"1.25", 1.25}, {"1.5", 1.5},
    {"1.75", 1.75}, {"2.0", 2.0}, {"2.25", 2.25}, {"2.5", 2.5},   {"2.75", 2.75},
    {"3.0", 3.0},   {"3.5", 3.5}, {"4.0", 4.0},   {"4.5", 4.5},   {"5.0", 5.0},
    {"5.5", 5.5},   {"6.0", 6.0}, {"6.5", 6.5},   {"7.0", 7.0},   {"10X", 10},
    {"20X", 20},    {"30X", 30},  {"40X", 40},    {"50X", 50},    {"60X", 60},
};

// The list depends on the optics code, and codes other than 1, 2 and 3 get the longest one. For
// objectives the position also indexes the result arrays, so the order must follow the edits from
// 10X to 60X.
QStringList ZoomTexts(int opticsCode)
{
    switch (opticsCode) {
        case kObjectiveOptics:
            return {"10X", "20X", "30X", "40X", "50X", "60X"};
        case 1:
            return {"0.7", "1.0", "1.5", "2.0", "2.5", "3.0", "3.5", "4.0", "4.5"};
        case 3:
            return {"0.6", "1.0", "1.5", "2.0", "2.5", "3.0", "3.5", "4.0"};
        default:
            return {"1.0", "1.25", "1.5", "1.75", "2.0", "2.25", "2.5", "2.75", "3.0",
                    "3.5", "4.0",  "4.5", "5.0",  "5.5", "6.0",  "6.5", "7.0"};
    }
}

// Rejects zero, negative values, infinity and NaN, any of which would spoil the scale as divisor
// or result.
bool PositiveFinite(double value)
{
    return std::isfinite(value) && value > 0.0;
}

void Refuse(const char* text)
{
    ShowMessage(text, kToolBoxCaption, PromptIcon::Warning);
}

QLineEdit* ReadOnlyEdit(QWidget* parent, int id, int x, int y, int w)
{
    auto* edit = PlaceControl<QLineEdit>(parent, id, x, y, w, 22);
    edit->setReadOnly(true);
    return edit;
}

QLabel* StaticText(QWidget* parent, const char* text, int x, int y, int w, int id = 0)
{
    auto* label = PlaceControl<QLabel>(parent, id, x, y, w, 20);
    label->setText(QString::fromUtf8(text));
    return label;
}

QGroupBox* Group(QWidget* parent, const char* title, int x, int y, int w, int h, int id = 0)
{
    auto* group = PlaceControl<QGroupBox>(parent, id, x, y, w, h);
    group->setTitle(QString::fromUtf8(title));
    return group;
}

}  // namespace

// Compares whole texts, so "2.0" gives 2.0 but "2" gives -1. No factor is negative, which leaves
// -1 free to mean not found; an empty text ends there too.
double COpticsCalibrateDlg::ParseZoomFactor(std::string_view text)
{
    for (const ZoomFactor& z : kZoomFactors) {
        if (text == z.text) {
            return z.factor;
        }
    }
    return -1.0;
}

// Cuts off rather than rounds: 1.234567 becomes 123456 after floor and then 1.23456. A positive
// value below 0.00001 becomes 0, which PositiveFinite in OnApply refuses.
double COpticsCalibrateDlg::TruncateToFiveDecimals(double value)
{
    return std::floor(value * 100000.0) / 100000.0;
}

COpticsCalibrateDlg::COpticsCalibrateDlg(IShellDocument* document, QWidget* parent)
    : QDialog(parent), m_document(document)
{
    BuildControls();
}

COpticsCalibrateDlg::~COpticsCalibrateDlg() = default;

void COpticsCalibrateDlg::BuildControls()
{
    setWindowTitle(QString::fromUtf8(kCaption));
    SetControlId(this, kTemplateId);
    setFixedSize(420, 476);

    Group(this, "1.  Position the Crosshairs on the Calibration Target", 10, 8, 400, 76);
    m_objectiveLabels =
        StaticText(this,
                   "10X            20X           30X           40X          50X          60X  ",
                   28, 30, 380, kObjectiveLabels);
    // The edits take consecutive control ids from kObjective1 and stand 64 apart, under the
    // columns of the label text above.
    for (int i = 0; i < kObjectives; ++i) {
        m_objectiveEdits[static_cast<std::size_t>(i)] =
            ReadOnlyEdit(this, kObjective1 + i, 20 + i * 64, 52, 58);
    }
    Group(this, "2.  Enter the Distance Between the Crosshairs (um)", 10, 90, 400, 52);
    m_distanceEdit = PlaceControl<QLineEdit>(this, kDistance, 20, 112, 100, 22);
    Group(this, "3.  Select the Current Optics Zoom Level", 10, 148, 400, 52);
    StaticText(this, "Zoom", 20, 172, 40);
    m_zoomList = PlaceControl<QComboBox>(this, kZoom, 62, 170, 100, 22);

    m_resultGroup = Group(this, "4.  Pixels Per um Per Zoom", 10, 206, 400, 200, kResultGroup);
    auto* calculate = PlaceControl<QPushButton>(this, kCalculate, 20, 230, 96, 26);
    calculate->setText(QStringLiteral("Calculate"));
    auto* deleteRows = PlaceControl<QPushButton>(this, kDeleteRows, 20, 262, 96, 26);
    deleteRows->setText(QStringLiteral("Delete Row(s) "));
    m_results = PlaceControl<CReportCtrl>(this, kResults, 126, 230, 274, 108);
    StaticText(this, "Previous Value", 126, 348, 100);
    m_previousEdit = ReadOnlyEdit(this, kPrevious, 230, 347, 120);
    StaticText(this, "Average Value", 126, 374, 100);
    m_averageEdit = ReadOnlyEdit(this, kAverage, 230, 373, 120);

    Group(this, "5.  If desired, repeat for mutiple zoom levels ", 10, 412, 400, 56);
    auto* apply = PlaceControl<QPushButton>(this, kIdApply, 230, 434, 80, 26);
    apply->setText(QStringLiteral("Apply"));
    auto* cancel = PlaceControl<QPushButton>(this, kIdCancel, 320, 434, 80, 26);
    cancel->setText(QStringLiteral("Cancel"));

    connect(calculate, &QPushButton::clicked, this, [this] { OnCalculate(); });
    connect(deleteRows, &QPushButton::clicked, this, [this] { OnDeleteRows(); });
    connect(apply, &QPushButton::clicked, this, [this] { OnApply(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

// False means that nothing was shown, and the caller still owns the dialog and must delete it.
// After true, the dialog deletes itself through PostNcDestroy.
bool COpticsCalibrateDlg::Create(CMainFrame* parent)
{
    m_parent = parent;
    if (!OnInitDialog()) {
        return false;
    }
    // Deletion is left to PostNcDestroy, which also has to clear the frame's open flag.
    setAttribute(Qt::WA_DeleteOnClose, false);
    show();
    return true;
}

// Prepares the controls for the optics in use, and fails without an engine that has its first
// camera and window, since there would be no crosshairs to measure.
bool COpticsCalibrateDlg::OnInitDialog()
{
    LiveTools tools = MakeLiveTools(m_document != nullptr ? m_document->GetCollection() : nullptr);
    if (tools.engine == nullptr || !tools.engine->HasCamera1AndWindow()) {
        return false;
    }
    IToolEngine& engine = *tools.engine;
    m_opticsCode = engine.OpticsType();
    m_zoomList->clear();
    m_zoomList->addItems(ZoomTexts(m_opticsCode));
    const bool objectives = m_opticsCode == kObjectiveOptics;
    m_resultGroup->setTitle(objectives ? QStringLiteral("4.  Pixels Per um")
                                       : QStringLiteral("4.  Pixels Per um Per Zoom"));
    m_objectiveLabels->setVisible(objectives);
    for (QLineEdit* edit : m_objectiveEdits) {
        edit->setVisible(objectives);
    }
    // findText gives -1 when the current zoom is not in the list. The box then shows no choice,
    // and OnCalculate asks for one.
    m_zoomIndex =
        m_zoomList->findText(QString::fromStdString(ZoomCodeText(engine.Controls().zoomCode)));
    m_previous = engine.Camera1Scale();

    CCrimblerQuibApp& app = theApp();
    // The screen is measured once per run of the program; later dialogs reuse the stored value.
    if (!app.dpiMeasured) {
        app.MeasureScreenDpi();
    }
    const int width = static_cast<int>(80.0 * ColumnScale(app.screenDpi));
    // The header text carries each column's title and width, with columns parted by semicolons.
    // Two widths of any int size fit into the 64 bytes.
    char header[64];
    std::snprintf(header, sizeof header, "Pix/um/zoom, %d;Zoom, %d", width, width);
    m_results->SetColumnHeader(header);
    m_results->setShowGrid(true);
    m_results->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_results->horizontalHeader()->setSectionsClickable(false);
    UpdateData(false);
    return true;
}

// Saving can fail, and then neither member has changed, because the distance is parsed before
// anything is stored. Showing always succeeds.
bool COpticsCalibrateDlg::UpdateData(bool save)
{
    if (save) {
        bool ok = false;
        // An empty text does not parse, but Qt reads "inf" and "nan" as numbers; OnCalculate sorts
        // those out with PositiveFinite.
        const double distance = m_distanceEdit->text().trimmed().toDouble(&ok);
        if (!ok) {
            Refuse("Please enter a number.");
            return false;
        }
        m_distanceUm = distance;
        m_zoomIndex = m_zoomList->currentIndex();
        return true;
    }
    m_distanceEdit->setText(QString::fromStdString(FormatShortest(m_distanceUm)));
    m_zoomList->setCurrentIndex(m_zoomIndex);
    m_previousEdit->setText(QString::fromStdString(FormatShortest(m_previous)));
    m_averageEdit->setText(QString::fromStdString(FormatShortest(m_average)));
    for (std::size_t i = 0; i < kObjectives; ++i) {
        m_objectiveEdits[i]->setText(QString::fromStdString(FormatShortest(m_objectiveValues[i])));
    }
    return true;
}

void COpticsCalibrateDlg::OnCalculate()
{
    // The crosshairs are the run's markers while it goes, and its result could only be applied
    // after it: measured once it has ended.
    if (RefusedWhileRunning(m_document) || !UpdateData(true)) {
        return;
    }
    LiveTools tools = MakeLiveTools(m_document != nullptr ? m_document->GetCollection() : nullptr);
    if (tools.engine == nullptr || !tools.engine->HasCamera1AndWindow()) {
        return;
    }
    // The crosshairs are read at the moment of the click, so they must already be in place.
    const double pixels = tools.engine->CrosshairDistance();
    // A zero or negative distance would give an infinite or negative scale.
    if (!PositiveFinite(m_distanceUm)) {
        Refuse("The distance between the crosshairs must be a positive number of um.");
        return;
    }
    if (!PositiveFinite(pixels)) {
        Refuse("Place the two crosshairs apart on the calibration target.");
        return;
    }
    // Without a selection the text is empty and ParseZoomFactor gives -1. Past that check,
    // m_zoomIndex is a valid list position and may serve as an array index.
    const std::string zoomText =
        m_zoomIndex >= 0 ? m_zoomList->itemText(m_zoomIndex).toStdString() : std::string();
    const double zoom = ParseZoomFactor(zoomText);
    if (zoom == -1.0) {
        Refuse("Select the current optics zoom level.");
        return;
    }
    // An objective has its own scale, so no zoom factor is divided out. The new value replaces the
    // one shown for that objective, and m_average is simply this last result.
    if (m_opticsCode == kObjectiveOptics) {
        const auto b = static_cast<std::size_t>(m_zoomIndex);
        m_previousValues[b] = m_previous;
        const double v = TruncateToFiveDecimals(pixels / m_distanceUm);
        m_average = v;
        m_newValues[b] = v;
        m_objectiveValues[b] = static_cast<float>(v);
    } else {
        // Dividing by the zoom makes results from different zoom levels comparable: 300 pixels
        // over 100 um at zoom 1.5 give 300 / 1.5 / 100 = 2 pixels per um at zoom 1. That is why
        // the rows can be averaged.
        const double v = TruncateToFiveDecimals(pixels / zoom / m_distanceUm);
        m_average = v;
        const int row = m_results->InsertItem(m_results->rowCount(), TrimmedNumber(v));
        m_results->SetItemText(row, 1, TrimmedNumber(zoom));
        UpdateAverage();
    }
    UpdateData(false);
}

// The table is the only store of the single results, so the mean is taken from the cell texts:
// rows 2 and 3 give 2.5. An empty table gives 0, which OnApply refuses.
void COpticsCalibrateDlg::UpdateAverage()
{
    const int rows = m_results->rowCount();
    double sum = 0.0;
    for (int row = 0; row < rows; ++row) {
        sum += std::atof(m_results->GetItemText(row, 0).c_str());
    }
    m_average = rows > 0 ? sum / rows : 0.0;
}

void COpticsCalibrateDlg::OnDeleteRows()
{
    // Row numbers shift with each deletion, so the first selected row is looked up again on every
    // pass until none is left. Saving first keeps a typed distance from being overwritten by
    // UpdateData(false); a distance that does not read stops the deletion.
    for (;;) {
        if (!UpdateData(true)) {
            return;
        }
        const int row = m_results->GetFirstItem(CReportCtrl::kSelected);
        if (row < 0) {
            break;
        }
        m_results->DeleteItem(row);
        UpdateAverage();
        UpdateData(false);
    }
}

// Takes the mean as it stands and does not read the edits again, so a distance typed after the
// last Calculate has no effect.
void COpticsCalibrateDlg::OnApply()
{
    const double v = m_average;
    // An empty list or a refused measurement must not reach the stored calibration.
    if (!PositiveFinite(v)) {
        Refuse("There is no valid calibration to apply: calculate at least one zoom level.");
        return;
    }
    // The dialog stays open with its results: Apply once the run has ended.
    if (RefusedWhileRunning(m_document)) {
        return;
    }
    LiveTools tools = MakeLiveTools(m_document != nullptr ? m_document->GetCollection() : nullptr);
    if (tools.engine != nullptr && tools.engine->HasCamera1AndWindow()) {
        IToolEngine& engine = *tools.engine;
        const int family = engine.HardwareFamily();
        // The engine gets the new scale in both branches; they differ in where else it goes. A
        // stage-only system saves the hardware file, the others pass the value to their
        // controller.
        if (engine.MotionSubtype() != MotionSubtype::StageOnly) {
            engine.SetCamera1Scale(v);
            // The family picks at most one of the two devices and leaves the other pointer null.
            // With another family both are null and the paused step does nothing.
            IBoardController* board =
                family == HardwareFamily::BoardController ? tools.board.get() : nullptr;
            IHeaterController* controller =
                family == HardwareFamily::ProductController ? tools.heater.get() : nullptr;
            // The board's value is set while the worker is paused, like its other sets.
            const bool done = WithEnginePaused(engine, [board, controller, v] {
                if (controller != nullptr) {
                    controller->SetOpticsZoomFactor(static_cast<float>(v));
                }
                if (board != nullptr) {
                    // The value is set first, because the file and the upload that follow take no
                    // value of their own.
                    board->SetOpticsPixPerUm(v);
                    board->WriteOpticsPixPerUmFile();
                    board->UploadOpticsPixPerUm();
                }
            });
            if (!done) {
                // The step under pause was not done: the dialog stays open with its results.
                return;
            }
        } else {
            engine.SetCamera1Scale(v);
            engine.SaveHardwareFile();
        }
    }
    Destroy();
}

void COpticsCalibrateDlg::OnCancel()
{
    Destroy();
}

void COpticsCalibrateDlg::closeEvent(QCloseEvent* event)
{
    // Ignoring the event keeps Qt from closing the window itself; Destroy hides it and does the
    // clean-up, as for Cancel.
    event->ignore();
    Destroy();
}

// The flag lets the clean-up run once, even when a second close request comes before the deferred
// deletion.
void COpticsCalibrateDlg::Destroy()
{
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    hide();
    PostNcDestroy();
}

void COpticsCalibrateDlg::PostNcDestroy()
{
    if (m_parent != nullptr) {
        // Clearing the flag lets OpenOpticsZoomCalibration make a new dialog. It has to happen
        // before the object goes, because the frame would otherwise bring back a deleted one.
        m_parent->DialogOpen(DialogSlot::OpticsZoom) = false;
        m_parent->activateWindow();
    }
    // Deferred to the event loop, since this runs inside the dialog's own button or close handler.
    deleteLater();
}

// Keeps one calibration dialog per frame: if one is open it is brought back. True means only that
// a new dialog was opened.
bool OpenOpticsZoomCalibration(CMainFrame& frame, IShellDocument& document)
{
    if (frame.DialogOpen(DialogSlot::OpticsZoom)) {
        frame.BringBackDialog(DialogSlot::OpticsZoom);
        return false;
    }
    auto* dialog = new COpticsCalibrateDlg(&document, &frame);
    if (!dialog->Create(&frame)) {
        delete dialog;
        return false;
    }
    // Registered only after Create has succeeded, so a failed dialog leaves no trace in the frame.
    // The flag, not the pointer, tells whether a dialog is open, as closing clears the flag alone.
    frame.DialogIn(DialogSlot::OpticsZoom) = dialog;
    frame.DialogOpen(DialogSlot::OpticsZoom) = true;
    return true;
}

}  // namespace qm
