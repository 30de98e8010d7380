/*
 * Walks the operator through six zoom steps and records in the board's tables how far each axis
 * pair has moved from its 10X distance. OnCalibrate reads the positions and computes the three
 * offsets, and OnNext stores them at the index m_step and moves on. The buttons are enabled in
 * turn, so each step takes one reading and then one store, and Save And Close opens up only after
 * the sixth. The tools are looked up from the document at every action instead of being kept.
 * Every way out runs through Destroy, which frees the main frame's slot and deletes the dialog
 * later.
 */
#include "app/dialogs/OpticsCenterCalibDlg.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>

#include "app/shell/MainWindow.h"
#include "app/shell/ShellDocument.h"
#include "app/dialogs/ToolDialogs.h"
#include "app/controls/ColorStatic.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

// The centering tables of the board, by the axis pair they hold.
constexpr int kLeftRightTable = 0;
constexpr int kForwardBackwardTable = 1;
constexpr int kUpDownTable = 2;

// Looked up afresh for each action, because the dialog is modeless and the document's collection
// can change while it is open. Callers test engine and board for null before using them.
LiveTools ToolsFor(IShellDocument* document)
{
    return MakeLiveTools(document != nullptr ? document->GetCollection() : nullptr);
}

// The tools when the engine has the board controller; else the box.
bool BoardToolsOrWarn(IShellDocument* document, LiveTools& tools)
{
    // The caller's tools are filled in on failure too, so only a true result means that both
    // pointers can be used.
    tools = ToolsFor(document);
    if (tools.engine == nullptr || tools.board == nullptr) {
        ShowCannotConnectBoard();
        return false;
    }
    return true;
}

COLORREF ButtonFace(const QWidget* widget)
{
    const QColor c = widget->palette().color(QPalette::Button);
    return RGB(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
               static_cast<uint8_t>(c.blue()));
}

QPushButton* Button(QWidget* parent, int id, const char* text, int x, int y, int w)
{
    auto* button = PlaceControl<QPushButton>(parent, id, x, y, w, 26);
    button->setText(QString::fromUtf8(text));
    return button;
}

}  // namespace

// The step counts from 0: step 0 gives "1. Rotate Optics to 10X" and step 5 gives "6. Rotate
// Optics to 60X".
std::string COpticsCenterCalibDlg::StepTitle(int step)
{
    char text[64];
    std::snprintf(text, sizeof text, "%d. Rotate Optics to %dX", step + 1, step * 10 + 10);
    return text;
}

COpticsCenterCalibDlg::COpticsCenterCalibDlg(IShellDocument* document, QWidget* parent)
    : QDialog(parent), m_document(document)
{
    BuildControls();
}

void COpticsCenterCalibDlg::BuildControls()
{
    setWindowTitle(QString::fromUtf8(kCaption));
    SetControlId(this, kTemplateId);
    setFixedSize(360, 212);

    PlaceControl<QGroupBox>(this, 0, 10, 8, 340, 156);
    // This coloured label covers the top edge of the untitled group box and serves as its title,
    // which lets Highlight colour it.
    m_group = PlaceControl<CColorStatic>(this, kGroup, 11, 8, 338, 20);
    m_group->setIndent(6);
    const struct {
        const char* label;
        int id;
        QLineEdit** edit;
    } rows[] = {{"Left / Right", kLeftRight, &m_leftRightEdit},
                {"Forward / Backward", kForwardBackward, &m_forwardBackwardEdit},
                {"Up / Down", kUpDown, &m_upDownEdit}};
    // The rows land at y = 38, 66 and 94, which leaves the button row at 126 free; a fourth row
    // would need the buttons and the fixed window size moved.
    int y = 38;
    for (const auto& row : rows) {
        auto* label = PlaceControl<QLabel>(this, 0, 24, y + 2, 130, 20);
        label->setText(QString::fromUtf8(row.label));
        *row.edit = PlaceControl<QLineEdit>(this, row.id, 160, y, 80, 22);
        y += 28;
    }
    m_calibrate = Button(this, kCalibrate, "Calibrate", 24, 126, 100);
    m_next = Button(this, kNext, "Next", 134, 126, 100);
    m_saveAndClose = Button(this, kSaveAndClose, "Save And Close", 150, 176, 110);
    auto* cancel = Button(this, kCancel, "Cancel", 270, 176, 80);

    connect(m_calibrate, &QPushButton::clicked, this, [this] { OnCalibrate(); });
    connect(m_next, &QPushButton::clicked, this, [this] { OnNext(); });
    connect(m_saveAndClose, &QPushButton::clicked, this, [this] { OnSaveAndClose(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancelCalibration(); });
}

void COpticsCenterCalibDlg::Create(CMainFrame* parent)
{
    // Set before the window shows, because PostNcDestroy needs the frame to clear the open flag
    // however early the user closes the dialog.
    m_parent = parent;
    OnInitDialog();
    show();
}

// Yellow on black means that the operator has to rotate the optics and calibrate; OnCalibrate
// returns the title to the plain button colours once the reading is in.
void COpticsCenterCalibDlg::Highlight(bool on)
{
    if (on) {
        m_group->SetColours(kHighlightBack, kHighlightText);
    } else {
        m_group->SetColours(ButtonFace(this), RGB(0, 0, 0));
    }
}

void COpticsCenterCalibDlg::OnInitDialog()
{
    m_step = 0;
    m_groupTitle = StepTitle(m_step);
    m_calibrate->setEnabled(true);
    m_next->setEnabled(false);
    m_saveAndClose->setEnabled(false);
    Highlight(true);
    UpdateData(false);
}

void COpticsCenterCalibDlg::UpdateData(bool save)
{
    // The two arrays are paired by index, so their order must stay the same. When saving, text
    // that is not an integer leaves the earlier value of its member standing.
    QLineEdit* edits[] = {m_upDownEdit, m_leftRightEdit, m_forwardBackwardEdit};
    int* values[] = {&m_upDown, &m_leftRight, &m_forwardBackward};
    if (save) {
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            const int value = edits[i]->text().trimmed().toInt(&ok);
            if (ok) {
                *values[i] = value;
            }
        }
        return;
    }
    m_group->setText(QString::fromStdString(m_groupTitle));
    for (int i = 0; i < 3; ++i) {
        edits[i]->setText(QString::number(*values[i]));
    }
}

void COpticsCenterCalibDlg::OnCalibrate()
{
    // Checked again in each handler that touches the board, since a run can start while this
    // modeless window stays open.
    if (RefusedWhileRunning(m_document)) {
        return;
    }
    LiveTools tools;
    if (!BoardToolsOrWarn(m_document, tools)) {
        return;
    }
    // Bounded: a worker out of its loop or a board gone gives a time-out, not a hang.
    if (!tools.engine->RequestPositionReadback()) {
        if (const int busy = tools.engine->LongRequest(); busy != 0) {
            ShowLongRequestBusy(busy, "the positions were not read.", kTryAgainWhenDone);
        } else {
            ShowMessage(kReadbackFailed, kToolBoxCaption, PromptIcon::Warning);
        }
        return;
    }
    UpdateData(true);
    const IBoardController& board = *tools.board;
    // Each distance pairs a camera axis with its counterpart: 4 with 1, 5 with 2 and 6 with 3.
    // They are taken only after the readback succeeded, so that they do not come from older
    // positions.
    const int d1 = static_cast<int>(board.GetReadPosition(4) - board.GetReadPosition(1));
    const int d2 = static_cast<int>(board.GetReadPosition(5) - board.GetReadPosition(2));
    const int d3 = static_cast<int>(board.GetReadPosition(6) - board.GetReadPosition(3));
    // The 10X step sets the zero point for all later ones. If d1 is 1200 at 10X and 1260 at 20X,
    // m_leftRight becomes 0 in the first step and 60 in the second.
    if (m_step == 0) {
        m_leftRightReference = d1;
        m_forwardBackwardReference = d2;
        m_upDownReference = d3;
    }
    m_leftRight = d1 - m_leftRightReference;
    m_forwardBackward = d2 - m_forwardBackwardReference;
    m_upDown = d3 - m_upDownReference;
    // Calibrate stays off until Next has stored this reading, so the references taken in step 0
    // cannot be replaced halfway through the sequence.
    m_calibrate->setEnabled(false);
    m_next->setEnabled(true);
    Highlight(false);
    UpdateData(false);
}

void COpticsCenterCalibDlg::OnNext()
{
    if (RefusedWhileRunning(m_document)) {
        return;
    }
    LiveTools tools;
    // The step limit protects the table index: entries 0 to 5 are written, and m_step rests at 6
    // after the last one.
    if (!BoardToolsOrWarn(m_document, tools) || m_step >= kSteps) {
        return;
    }
    const auto entry = static_cast<std::size_t>(m_step);
    // The offsets go straight into the controller's tables here, one entry per step, and not at
    // Save And Close.
    tools.board->PresetTable(kLeftRightTable)[entry] = m_leftRight;
    tools.board->PresetTable(kForwardBackwardTable)[entry] = m_forwardBackward;
    tools.board->PresetTable(kUpDownTable)[entry] = m_upDown;
    ++m_step;
    if (m_step == kSteps) {
        m_next->setEnabled(false);
        m_calibrate->setEnabled(false);
        m_saveAndClose->setEnabled(true);
        return;
    }
    m_calibrate->setEnabled(true);
    m_next->setEnabled(false);
    Highlight(true);
    m_groupTitle = StepTitle(m_step);
    UpdateData(false);
}

// Without an engine there is no worker to wait for, and the dialog closes at once.
void COpticsCenterCalibDlg::OnSaveAndClose()
{
    if (RefusedWhileRunning(m_document)) {
        return;
    }
    // The tables stay in the controller's memory; the pause lets the worker see them whole.
    LiveTools tools = ToolsFor(m_document);
    // Without the pause (a long request, or no pause in time) the dialog stays open, so Save
    // And Close can be pressed again.
    if (tools.engine != nullptr && !WithEnginePaused(*tools.engine, [] {})) {
        return;
    }
    Destroy();
}

void COpticsCenterCalibDlg::OnCancelCalibration()
{
    Destroy();
}

void COpticsCenterCalibDlg::closeEvent(QCloseEvent* event)
{
    // Qt must not close the window by itself; Destroy hides it and also releases the main frame's
    // slot.
    event->ignore();
    Destroy();
}

void COpticsCenterCalibDlg::Destroy()
{
    // Deletion is deferred, so a second close or click can still arrive; the flag keeps
    // PostNcDestroy from running twice.
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    hide();
    PostNcDestroy();
}

void COpticsCenterCalibDlg::PostNcDestroy()
{
    if (m_parent != nullptr) {
        m_parent->DialogOpen(DialogSlot::OpticsCenter) = false;
        m_parent->activateWindow();
    }
    // The call usually comes from one of the dialog's own button or close handlers, so the object
    // has to live until control is back in the event loop.
    deleteLater();
}

bool OpenOpticsCenterCalibration(CMainFrame& frame, IShellDocument& document)
{
    if (frame.DialogOpen(DialogSlot::OpticsCenter)) {
        frame.BringBackDialog(DialogSlot::OpticsCenter);
        return false;
    }
    LiveTools tools = ToolsFor(&document);
    // Another motion subtype is turned down without a message, while a missing engine falls
    // through to the cannot-connect box below.
    if (tools.engine != nullptr && tools.engine->MotionSubtype() != MotionSubtype::AllAxes) {
        return false;
    }
    if (tools.engine == nullptr || tools.board == nullptr) {
        ShowCannotConnectBoard();
        return false;
    }
    // The frame becomes the Qt parent. The open flag set below is what sends a second request to
    // BringBackDialog, until PostNcDestroy clears it.
    auto* dialog = new COpticsCenterCalibDlg(&document, &frame);
    dialog->Create(&frame);
    frame.DialogIn(DialogSlot::OpticsCenter) = dialog;
    frame.DialogOpen(DialogSlot::OpticsCenter) = true;
    return true;
}

}  // namespace qm
