/*
 * Builds the test sequence form and keeps its list of sets in step with a working set table.
 * OnInitialUpdate copies the collection's table into m_setTable; from then on list row i and set i
 * describe the same set, so inserts and deletes act on both at one index. CheckSequence validates
 * the working copy and writes it back to the collection, so edits made here reach the collection's
 * table at that point. While a test runs, ShowProgress turns progress texts into cell colours and
 * a repetition count, and restarts the countdown that OnTimer runs down. Display values pass
 * through members that UpdateData exchanges with the controls in either direction.
 */
#include "app/views/InputView.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "app/shell/ChildFrame.h"
#include "app/shared/ControlIds.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/shared/DlgOccManager.h"
#include "app/dialogs/SetParmEditDlg.h"
#include "app/shared/ViewLayout.h"
#include "app/shared/ZoomCodes.h"
#include "app/controls/ReportCtrl.h"
#include "app/controls/TessivaneButton.h"
#include "display/OverlayDrawing.h"
#include "display/VideoWindow.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "model/RateTable.h"
#include "platform/Numbers.h"
#include "platform/TextFile.h"
#include "platform/UiPrompts.h"

namespace qm {
namespace {

// One list column: its heading and its width in pixels at scale 1.0.
struct Column {
    const char* name;
    int baseWidth;
};
// The order is a contract: SequenceRowCells returns its cells in it, ShowProgress colours columns
// 3 to 6 by number, and the three column constants below index into it. Moving an entry means
// changing all of these.
constexpr std::array<Column, 11> kColumns = {{{"Set Name", 100},
                                              {"Axis", 80},
                                              {"Magnitude", 95},
                                              {"Load(S)", 80},
                                              {"Hold(S)", 55},
                                              {"Recover(S)", 70},
                                              {"Rest(S)", 55},
                                              {"Reps", 60},
                                              {"Data(Hz)", 60},
                                              {"Image(Hz)", 60},
                                              {"Parameters", 100}}};
constexpr int kRepsColumn = 7;
constexpr int kDataRateColumn = 8;
constexpr int kImageRateColumn = 9;
constexpr int kListX = 15;
constexpr int kListY = 62;
constexpr int kListBottomMargin = 20;
// The list width that belongs to scale 1.0; SequenceColumnScale stretches the columns once the
// form offers more than this times the screen's scale.
constexpr double kBaseListWidth = 800.0;

// OnInitialUpdate looks up the current zoom by exact text match against these items, so they must
// be spelled as ZoomCodeText writes them; "1" in place of "1.0" would leave the combo without a
// selection.
constexpr const char* kZoomItemsOptics1[] = {"0.7", "1.0", "1.5", "2.0", "2.5",
                                             "3.0", "3.5", "4.0", "4.5"};
constexpr const char* kZoomItemsDefault[] = {"1.0", "1.25", "1.5", "1.75", "2.0", "2.25",
                                             "2.5", "2.75", "3.0", "3.5", "4.0",  "4.5",
                                             "5.0", "5.5",  "6.0", "6.5",  "7.0"};

// Pads to at least two digits and never cuts: 7 gives "07", 42 gives "42" and 120 gives "120".
std::string TwoDigits(int value)
{
    return value > 9 ? FormatC("%d", value) : FormatC("0%d", value);
}

// A whole number of seconds for the display, inside the int range.
int WholeSeconds(double seconds)
{
    const double whole = std::floor(seconds);
    // Written as a negated comparison so that NaN also ends here as 0, along with zero and
    // negative durations.
    if (!(whole > 0.0)) {
        return 0;
    }
    // The range is tested before the cast because converting a double outside the int range is
    // undefined. For example, 59.9 gives 59 and 1e12 gives the largest int.
    return whole >= static_cast<double>(std::numeric_limits<int>::max())
               ? std::numeric_limits<int>::max()
               : static_cast<int>(whole);
}

std::string AxisName(int axis)
{
    switch (axis) {
        case 0:
            return "Z-Compress";
        case 1:
            return "X-Shear";
        case 2:
            return "Y-Shear";
        default:
            return "InvalidAxis";
    }
}

// Creates a child control with its id and its place in form coordinates. The Qt parent owns the
// control, so the form's destructor has nothing to delete.
template <class T>
T* Place(QWidget* parent, int id, int x, int y, int w, int h)
{
    auto* control = new T(parent);
    SetControlId(control, id);
    control->setGeometry(x, y, w, h);
    return control;
}

QLabel* Static(QWidget* parent, int id, const QString& text, int x, int y, int w)
{
    auto* label = Place<QLabel>(parent, id, x, y, w, 20);
    label->setText(text);
    return label;
}

CTessivaneButton* Button(QWidget* parent, int id, const char* text, int x)
{
    auto* button = Place<CTessivaneButton>(parent, id, x, 30, 76, 24);
    button->setText(QString::fromUtf8(text));
    return button;
}

// The hardware family the set editor is told of: the compression engine's, else 0.
int EditorFamilyOf(Collection* collection)
{
    const CollectTessivaneCrimble* engine = CompressionEngineOf(collection);
    return engine != nullptr ? engine->hardwareFamily : 0;
}

// A rate the engines would read as 0, named with the rates the set's editor offers for it.
std::string UnknownRateText(const UnknownRate& unknown, int hardwareFamily)
{
    // An empty word means there is no text to quote, so the message says "an unknown rate" instead
    // of naming a number.
    const std::string rate =
        unknown.word.empty() ? "an unknown rate" : PrintableWord(unknown.word) + " Hz";
    const std::vector<std::string> offered = CSetParmEditDlg::OfferedRates(hardwareFamily);
    std::string rates;
    for (std::size_t i = 0; i < offered.size(); ++i) {
        // The unit is written just ahead of None, so offered rates of "10", "20" and "None" read
        // as "10, 20 Hz and None".
        if (offered[i] == "None") {
            rates += " Hz and None";
            continue;
        }
        rates += (i == 0 ? "" : ", ") + offered[i];
    }
    // The set index counts from 0 while the message counts from 1, so index 2 is reported as "Set
    // 3".
    return FormatC(
        "Error:  Set %d (%s) asks for %s at %s,\n"
        "a rate this program does not offer.\n\n"
        "The set's editor offers %s: %s.\n"
        "Please choose one there before executing.",
        unknown.set + 1, unknown.setName.c_str(), unknown.images ? "images" : "data", rate.c_str(),
        unknown.images ? "image rates" : "data rates", rates.c_str());
}

// A rate outside the table is shown as the set asks for it, marked.
std::string RateCell(const std::string& tableText, bool known, const std::string& word)
{
    // A known rate keeps the table's own text. An unknown one shows the set's word with the mark,
    // or "? (not offered)" when the word is empty; FitRateColumns later makes room for the longer
    // text.
    if (known) {
        return tableText;
    }
    return (word.empty() ? std::string("?") : PrintableWord(word)) + " (not offered)";
}

}  // namespace

// --- Pure parts ---

std::string SequenceTimeText(int seconds)
{
    // Negative input counts as 0. As an example, 3725 seconds is 1 hour, 2 minutes and 5 seconds
    // and gives "01:02:05"; hours are not wrapped at 24.
    seconds = std::max(seconds, 0);
    return TwoDigits(seconds / 3600) + ":" + TwoDigits((seconds / 60) % 60) + ":" +
           TwoDigits(seconds % 60);
}

// Starts from the screen's scale and enlarges it when the form is wider than the scaled base list;
// a narrower form does not shrink it. With a screen scale of 1.0 and a form of 1015 pixels, the
// width is 1015 - 15 = 1000 against a base of 800, so the result is 1.25.
double SequenceColumnScale(int screenDpi, int formWidth)
{
    double scale = ColumnScale(screenDpi);
    const int width = formWidth - kListX;
    const int scaledBase = static_cast<int>(kBaseListWidth * scale);
    // The test for a positive base also keeps the division below from dividing by zero.
    if (scaledBase > 0 && width > scaledBase) {
        scale *= static_cast<double>(width) / static_cast<double>(scaledBase);
    }
    return scale;
}

std::vector<int> SequenceColumnWidths(double scale)
{
    std::vector<int> widths;
    for (const Column& column : kColumns) {
        // The clamp keeps the product inside the int range before the cast, which drops the
        // fraction: 95 at scale 1.25 is 118.75 and becomes 118.
        widths.push_back(static_cast<int>(std::clamp(column.baseWidth * scale, 0.0, 100000.0)));
    }
    return widths;
}

// Joins name and width pairs with semicolons for CReportCtrl::SetColumnHeader. At scale 1.25 the
// text begins "Set Name, 125;Axis, 100;Magnitude, 118".
std::string SequenceColumnHeader(double scale)
{
    std::string header;
    const std::vector<int> widths = SequenceColumnWidths(scale);
    for (size_t i = 0; i < kColumns.size(); ++i) {
        if (!header.empty()) {
            header += ";";
        }
        header += FormatC("%s, %d", kColumns[i].name, widths[i]);
    }
    return header;
}

std::array<std::string, 11> SequenceRowCells(const SetTable& table, int i)
{
    // A STEP set whose stretch duration is exactly 5.0 shows "Fast" in the Load column; any other
    // function or duration shows the number itself.
    const bool fast =
        table.GetZFunction(i) == SetFunction::STEP && table.GetStretchDuration(i) == 5.0;
    const SetParameters set = table.GetSet(i);
    // The cells must stay in the order of kColumns. The two rate cells look the set's rate up in
    // the rate tables, and a failed lookup is what makes RateCell show the marked word instead of
    // the table's text.
    return {table.GetSetName(i),
            AxisName(table.GetAxis(i)),
            table.GetZMagnitudeLabel(i),
            fast ? std::string("Fast") : TrimmedNumber(table.GetStretchDuration(i)),
            TrimmedNumber(table.GetHoldTime(i)),
            TrimmedNumber(table.GetRecoveryDuration(i)),
            TrimmedNumber(table.GetRestTime(i)),
            FormatC("%d", table.GetRepetitions(i)),
            RateCell(table.GetDataFrequencyText(i),
                     FindRate(kDataRateTable, static_cast<int32_t>(set.dataFrequency)) != nullptr,
                     set.dataFrequencyWord),
            RateCell(table.GetImageFrequencyText(i),
                     FindRate(kImageRateTable, static_cast<int32_t>(set.imageFrequency)) != nullptr,
                     set.imageFrequencyWord),
            table.GetToleranceLabel(i)};
}

// Reads three whole numbers separated by blanks, in the order phase, cycle, set: "1 0 2" gives
// phase 1, cycle 0 and set 2. The outputs are written after the whole text has been accepted, so a
// rejected text leaves the caller's values untouched.
bool ParseProgressText(const char* text, int& phase, int& cycle, int& set)
{
    if (text == nullptr) {
        return false;
    }
    std::string_view rest(text);
    int values[3] = {0, 0, 0};
    for (int& value : values) {
        // The address comparison exempts the first number from needing a blank before it. The
        // blank is checked here but not removed, so it is still at the front of the text handed to
        // ParseLeadingInt.
        if (rest.empty() || (&value != values && rest.front() != ' ')) {
            return false;
        }
        const ParseResult<long> parsed = ParseLeadingInt(rest);
        if (!parsed.ok()) {
            return false;
        }
        value = static_cast<int>(parsed.value);
        rest.remove_prefix(parsed.used);
    }
    // A line end or blanks may follow the last number, nothing else.
    if (rest.find_first_not_of(" \r\n") != std::string_view::npos) {
        return false;
    }
    phase = values[0];
    cycle = values[1];
    set = values[2];
    return true;
}

// --- The form ---

CInputView::CInputView(IShellDocument* document, QWidget* parent)
    : QWidget(parent),
      m_list(nullptr),
      m_backgroundBrush(ToQColor(kBackgroundColour)),
      m_editBrush(ToQColor(kEditColour)),
      m_readOnlyBrush(ToQColor(kReadOnlyColour)),
      m_document(document)
{
    SetControlId(this, kFormId);
    MarkAsForm(this);
    resize(820, 260);

    m_title = Static(this, kTitle, QStringLiteral("Test Sequence"), kListX, 6, 150);
    m_editButton = Button(this, kEditSet, "Edit Set", kListX);
    m_deleteButton = Button(this, kDeleteSet, "Delete ", kListX + 82);
    m_insertAboveButton = Button(this, kInsertAbove, "Insert Above", kListX + 164);
    m_insertBelowButton = Button(this, kInsertBelow, "Insert Below", kListX + 246);
    m_timeLabel = Static(this, kTimeLabel, QStringLiteral("Total Time"), 352, 32, 112);
    m_timeEdit = Place<QLineEdit>(this, kTimeEdit, 466, 31, 72, 22);
    m_timeEdit->setReadOnly(true);
    m_zoomLabel = Static(this, kZoomLabel, QStringLiteral("Zoom"), 552, 32, 34);
    m_zoomCombo = Place<QComboBox>(this, kZoomCombo, 588, 31, 64, 22);
    m_setPointLabel = Static(this, kSetPointLabel, QString::fromUtf8("Temp. Set Point (\u00B0C)"),
                             666, 32, 110);
    m_setPointEdit = Place<QLineEdit>(this, kSetPointEdit, 778, 31, 40, 22);
    m_setPointEdit->setReadOnly(true);
    m_list = Place<CReportCtrl>(this, kSetList, kListX, kListY, 800, 180);

    // The timer is a child of the form and is created idle; ShowProgress starts it.
    m_countdown = new QTimer(this);
    m_countdown->setObjectName(QString::number(kCountdownTimer));
    m_countdown->setInterval(kCountdownPeriodMs);
    connect(m_countdown, &QTimer::timeout, this, [this] { OnTimer(kCountdownTimer); });

    connect(m_editButton, &QPushButton::clicked, this, [this] { OnEditSet(); });
    connect(m_deleteButton, &QPushButton::clicked, this, [this] { OnDeleteSet(); });
    connect(m_insertAboveButton, &QPushButton::clicked, this, [this] { OnInsertAbove(); });
    connect(m_insertBelowButton, &QPushButton::clicked, this, [this] { OnInsertBelow(); });
    connect(m_list, &CReportCtrl::notifyParent, this, [this](int key) { OnListKey(key); });
    // The activated signal comes from a user's choice and not from setCurrentIndex, so UpdateData
    // can set the combo without running OnSelChangeZoom and writing the zoom code back.
    connect(m_zoomCombo, &QComboBox::activated, this, [this] { OnSelChangeZoom(); });

    // The editor is run through a replaceable function; the default shows the modal dialog and
    // passes on its result, which OnEditSet compares with IDOK.
    m_runEditor = [](CSetParmEditDlg& dialog) { return dialog.DoModal(); };
    // Must come after the controls exist and their read-only flags are set, because it walks the
    // children and picks colours by that flag.
    ApplyColours();
}

CInputView::~CInputView() = default;

Collection* CInputView::GetCollection() const
{
    return m_document != nullptr ? m_document->GetCollection() : nullptr;
}

void CInputView::SetModified()
{
    if (Collection* collection = GetCollection()) {
        collection->modified = true;
    }
}

// The widget whose geometry places the form: the MDI subwindow when the form sits in one,
// otherwise the form itself.
QWidget* CInputView::Frame()
{
    if (auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget())) {
        return frame;
    }
    return this;
}

void CInputView::MoveFrameTo(const UiRect& rect)
{
    Frame()->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
    if (m_listFitted) {
        // The views arranged again (the cameras' shapes known once connected, another
        // screen): the list and its columns follow the form as at its first placement.
        FitList(rect);
    }
}

// Sizes the list to the rectangle and returns the column scale. The list runs from x 15 to the
// form's right edge and stops 20 pixels above its bottom. The first call comes before the columns
// exist, so OnInitialUpdate builds the header from the returned scale; later calls set the widths
// directly.
double CInputView::FitList(const UiRect& rect)
{
    CCrimblerQuibApp& app = theApp();
    if (!app.dpiMeasured) {
        app.MeasureScreenDpi();
    }
    const double scale = SequenceColumnScale(app.screenDpi, rect.Width());
    const int listWidth = rect.Width() - kListX;
    const int listHeight = rect.Height() - m_list->y() - kListBottomMargin;
    // A form smaller than the margins would give negative sizes, which are held at 0.
    m_list->setGeometry(kListX, m_list->y(), std::max(listWidth, 0), std::max(listHeight, 0));
    m_columnWidths = SequenceColumnWidths(scale);
    if (m_listFitted) {
        for (int i = 0; i < m_list->columnCount() && i < static_cast<int>(m_columnWidths.size());
             ++i) {
            m_list->setColumnWidth(i, m_columnWidths[static_cast<size_t>(i)]);
        }
        FitRateColumns();
    }
    return scale;
}

void CInputView::FitRateColumns()
{
    const int last = static_cast<int>(kColumns.size()) - 1;
    // The widths can be indexed by column only when both the list and the stored widths have the
    // full set of columns; otherwise nothing is changed.
    if (m_list->columnCount() != static_cast<int>(kColumns.size()) ||
        m_columnWidths.size() != kColumns.size()) {
        return;
    }
    // A rate shown with its mark may not fit the rate column: the column widens to show it
    // whole and the last column gives up what it can spare. Otherwise the widths stay.
    const QFontMetrics metrics(m_list->font());
    const auto textWidth = [&metrics](const std::string& text) {
        constexpr int kCellMargin = 12;
        return metrics.horizontalAdvance(QString::fromStdString(text)) + kCellMargin;
    };
    // What the last column can give up is its width less its widest text, heading included. The
    // result can be negative when a text already overflows.
    int spare = m_columnWidths[static_cast<size_t>(last)] - textWidth(kColumns.back().name);
    for (int row = 0; row < m_list->rowCount(); ++row) {
        spare = std::min(spare, m_columnWidths[static_cast<size_t>(last)] -
                                    textWidth(m_list->GetItemText(row, last)));
    }
    int taken = 0;
    for (const int column : {kDataRateColumn, kImageRateColumn}) {
        // Measuring starts from the stored width and not from the current one, so repeated calls
        // do not add up and a column narrows again once its marked rate is gone.
        const int base = m_columnWidths[static_cast<size_t>(column)];
        int needed = base;
        for (int row = 0; row < m_list->rowCount(); ++row) {
            needed = std::max(needed, textWidth(m_list->GetItemText(row, column)));
        }
        m_list->setColumnWidth(column, needed);
        taken += needed - base;
    }
    // With a last column of 100 whose widest text needs 70, the spare is 30: 25 taken leaves 75,
    // while 50 taken still leaves 70 and the list grows wider by the remaining 20. Raising a
    // negative spare to 0 keeps the clamp's bounds in order, which std::clamp requires.
    m_list->setColumnWidth(
        last, m_columnWidths[static_cast<size_t>(last)] - std::clamp(taken, 0, std::max(spare, 0)));
}

void CInputView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_initialUpdateDone) {
        OnInitialUpdate();
    }
}

// Runs once, from the shell or from the first show event, whichever comes first. The order of the
// steps matters: the header must exist before rows are filled, and the zoom list before UpdateData
// selects an entry in it.
void CInputView::OnInitialUpdate()
{
    if (m_initialUpdateDone) {
        return;
    }
    // Set before the work starts, so that a show event arriving in the meantime does not fill the
    // list a second time.
    m_initialUpdateDone = true;
    CCrimblerQuibApp& app = theApp();
    const UiRect& rect = app.sequenceInitialRect;

    // 1.-2. The frame on its first rectangle, without caption or borders.
    // (A new flag set would hide a shown frame: only a frame that still has a border gets it.)
    if (auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget());
        frame != nullptr && !frame->windowFlags().testFlag(Qt::FramelessWindowHint)) {
        frame->setWindowFlags(Qt::FramelessWindowHint);
    }
    if (rect.Width() > 0 && rect.Height() > 0) {
        MoveFrameTo(rect);
    }

    // 3.-5. Columns scaled to the screen and widened to the form.
    m_list->SetColumnHeader(SequenceColumnHeader(FitList(rect)));
    // From here on FitList and FitRateColumns may touch the columns, so this stays after
    // SetColumnHeader and before the rows are filled.
    m_listFitted = true;

    // 6. Grid lines, whole rows, no sorting, a white background.
    m_list->setShowGrid(true);
    m_list->setSortingEnabled(false);
    m_list->horizontalHeader()->setSectionsClickable(false);
    QPalette listPalette = m_list->palette();
    listPalette.setColor(QPalette::Base, Qt::white);
    m_list->setPalette(listPalette);

    // 7. Cell colours.
    m_phaseCellColour = kHighlightColour;
    m_nameCellColour = kHighlightColour;
    m_normalCellColour = 0xFFFFFF;

    // 8. The working copy and its rows.
    Collection* collection = GetCollection();
    // A copy, so editing does not disturb the collection's table. Without a collection the form
    // shows whatever m_setTable already holds.
    if (collection != nullptr) {
        m_setTable = collection->setTable;
    }
    for (int i = 0; i < m_setTable.GetSetCount(); ++i) {
        m_list->InsertItem(i, "");
        FillSetRow(i);
    }

    // 9. Total time.
    m_labelText = "Total Time";
    ShowTotalTime();

    // 10.-11. The zoom list of the optics, on the current zoom code.
    m_zoomCombo->clear();
    // Without a collection the value -1 falls through to the default zoom list. Types 2 and 3 hide
    // the combo and leave it empty.
    const int optics = collection != nullptr ? collection->opticsType : -1;
    if (optics == 2 || optics == 3) {
        m_zoomCombo->hide();
        m_zoomLabel->hide();
    } else if (optics == 1) {
        for (const char* item : kZoomItemsOptics1) {
            m_zoomCombo->addItem(QString::fromUtf8(item));
        }
    } else {
        for (const char* item : kZoomItemsDefault) {
            m_zoomCombo->addItem(QString::fromUtf8(item));
        }
    }
    // Stays -1, meaning no selection, when there is no collection or when the zoom code's text is
    // not among the items.
    m_zoomIndex = -1;
    if (collection != nullptr) {
        m_zoomIndex = m_zoomCombo->findText(
            QString::fromStdString(ZoomCodeText(collection->controls.zoomCode)), Qt::MatchExactly);
    }

    // 12. The set point to one decimal.
    const double setPoint = collection != nullptr ? collection->controls.temperatureSetPoint : 0.0;
    // Rounds by adding a half and taking the floor: 37.06 becomes 371.1, then 371, then 37.1.
    m_tempSetPoint = std::floor(setPoint * 10.0 + 0.5) / 10.0;
    UpdateData(false);
}

// With save true the controls are read into the members; with false the members are written to the
// controls. The writing direction replaces all four values at once, so a user's change must be
// read in first or the next write, even a countdown tick, puts the old value back.
void CInputView::UpdateData(bool save)
{
    if (save) {
        m_labelText = m_timeLabel->text().toStdString();
        m_timeText = m_timeEdit->text().toStdString();
        m_zoomIndex = m_zoomCombo->currentIndex();
        const ParseResult<double> setPoint =
            ParseLeadingDouble(m_setPointEdit->text().trimmed().toStdString());
        // Text that is not a number leaves the previous set point in place.
        if (setPoint.ok()) {
            m_tempSetPoint = setPoint.value;
        }
        return;
    }
    m_timeLabel->setText(QString::fromStdString(m_labelText));
    m_timeEdit->setText(QString::fromStdString(m_timeText));
    // An index past the end of the list, as when the combo is empty, becomes -1 and clears the
    // selection.
    m_zoomCombo->setCurrentIndex(m_zoomIndex < m_zoomCombo->count() ? m_zoomIndex : -1);
    // Fifteen significant digits show 37.1 as "37.1", without the tail of its binary value.
    m_setPointEdit->setText(QString::fromStdString(FormatC("%.15g", m_tempSetPoint)));
}

void CInputView::FillSetRow(int row)
{
    const std::array<std::string, 11> cells = SequenceRowCells(m_setTable, row);
    for (int column = 0; column < static_cast<int>(cells.size()); ++column) {
        m_list->SetItemText(row, column, cells[static_cast<std::size_t>(column)]);
    }
    if (m_listFitted) {
        FitRateColumns();
    }
}

void CInputView::ShowTime(int seconds)
{
    m_timeText = SequenceTimeText(seconds);
    UpdateData(false);
}

// Also resets m_remainingSeconds, so it replaces any countdown figure with the full duration of
// the working table.
void CInputView::ShowTotalTime()
{
    m_remainingSeconds = WholeSeconds(m_setTable.GetTestDuration());
    ShowTime(m_remainingSeconds);
}

bool CInputView::CountdownRunning() const
{
    return m_countdown->isActive();
}

// Shows where the running test stands. The set and cycle in the text count from 0: cycle 2 of a
// set with 5 repetitions appears as "3 of 5" in the Reps column.
void CInputView::ShowProgress(const char* text)
{
    int phase = 0;
    int cycle = 0;
    int set = 0;
    // A text that does not read or a set the form does not list is not shown.
    if (!ParseProgressText(text, phase, cycle, set) || set < 0 || set >= m_list->rowCount() ||
        set >= m_setTable.GetSetCount()) {
        return;
    }
    if (phase == m_lastPhase && cycle == m_lastCycle && set == m_lastRow) {
        return;
    }
    // The previous row goes back to the normal colour before the new cells are coloured. When only
    // the phase changed both are the same row, and the reverse order would wipe the new highlight.
    if (m_lastRow != -1) {
        m_list->SetItemBkColor(m_lastRow, -1, m_normalCellColour);
    }
    int phaseColumn = -1;
    switch (static_cast<SetPhase>(phase)) {
        case SetPhase::Compress:
            phaseColumn = 3;
            break;
        case SetPhase::Hold:
            phaseColumn = 4;
            break;
        case SetPhase::Recover:
            phaseColumn = 5;
            break;
        case SetPhase::Rest:
            phaseColumn = 6;
            break;
        default:
            break;
    }
    m_list->SetItemBkColor(set, phaseColumn, m_phaseCellColour);
    m_list->SetItemBkColor(set, 0, m_nameCellColour);
    m_list->SetItemText(set, kRepsColumn,
                        FormatC("%d of %d", cycle + 1, m_setTable.GetRepetitions(set)));
    // The remaining time is taken from the table again when the cycle number changes; a phase
    // change within a cycle leaves the countdown running. The new figure appears at the next tick,
    // already less one.
    if (cycle != m_lastCycle) {
        m_countdown->stop();
        m_remainingSeconds = WholeSeconds(m_setTable.GetRemainingTime(set, cycle));
        m_countdown->start(kCountdownPeriodMs);
        m_countdownTimer = kCountdownTimer;
    }
    m_lastPhase = phase;
    m_lastCycle = cycle;
    m_lastRow = set;
}

// Takes one second off per tick. At zero the timer stops and the display stays at "00:00:00"
// instead of going negative.
void CInputView::OnTimer(int timerId)
{
    if (timerId != kCountdownTimer) {
        return;
    }
    m_remainingSeconds -= 1;
    if (m_remainingSeconds <= 0) {
        if (m_countdownTimer != 0 || m_countdown->isActive()) {
            m_countdown->stop();
            m_countdownTimer = 0;
        }
        m_remainingSeconds = 0;
    }
    ShowTime(m_remainingSeconds);
}

void CInputView::OnEditSet()
{
    // Reads the controls first because ShowTotalTime at the end writes all members back to them.
    UpdateData(true);
    const int row = m_list->GetFirstItem(CReportCtrl::kSelected);
    if (row < 0) {
        return;
    }
    Collection* collection = GetCollection();
    bool sensorX = false;
    int family = 0;
    // With a collection, editing needs its first camera to be live, as the dialog is told of the
    // contact sensor and hardware family. Without a collection the editor opens with no sensor and
    // family 0.
    if (collection != nullptr) {
        if (collection->cameras.empty()) {
            return;
        }
        const int cameraId = collection->cameras.begin()->second->id;
        Camera* camera = cameraId == Collection::kNone ? nullptr : collection->GetCamera(cameraId);
        if (camera == nullptr) {
            return;
        }
        if (!camera->live) {
            ShowMessage("Cannot edit set until camera is initialized.", kProgramName,
                        PromptIcon::Information);
            return;
        }
        if (const CollectTessivaneCrimble* engine = CompressionEngineOf(collection)) {
            sensorX = engine->contactSensorX != nullptr;
        }
        family = EditorFamilyOf(collection);
    }
    // The dialog works on a local copy, so any result other than IDOK leaves the working table as
    // it was.
    SetParameters edited = m_setTable.GetSet(row);
    CSetParmEditDlg dialog(edited, sensorX, family, this);
    if (m_runEditor(dialog) != IDOK) {
        return;
    }
    // Must be compared before ReplaceSet, since afterwards the row would be compared with its own
    // new contents.
    if (m_setTable.SetDiffers(row, edited, 3)) {
        SetModified();
    }
    m_setTable.ReplaceSet(row, edited);
    FillSetRow(row);
    ShowTotalTime();
}

void CInputView::OnDeleteSet()
{
    int row = m_list->GetFirstItem(CReportCtrl::kSelected);
    if (row < 0) {
        return;
    }
    while (row >= 0) {
        m_list->DeleteItem(row);
        m_setTable.EraseSet(row);
        ShowTotalTime();
        // The selection is asked for again after each deletion because the rows below move up.
        // With rows 1 and 3 selected, deleting row 1 turns row 3 into row 2, and the new query
        // finds it there.
        row = m_list->GetFirstItem(CReportCtrl::kSelected);
    }
    if (m_listFitted) {
        FitRateColumns();
    }
    SetModified();
}

void CInputView::OnInsertAbove()
{
    int row = m_list->GetFirstItem(CReportCtrl::kSelected);
    if (row < 0) {
        row = 0;
    }
    row = m_list->InsertItem(row, "");
    if (row < 0) {
        return;
    }
    // The list already has its new row but the table does not, so this index still names the set
    // being copied. With nothing selected, the first set is copied to the top.
    const SetParameters copy = m_setTable.GetSet(row);  // a default set where there is none
    m_setTable.InsertSet(row, copy);
    FillSetRow(row);
    ShowTotalTime();
    SetModified();
}

void CInputView::OnInsertBelow()
{
    int last = -1;
    // Scans from the bottom for the last selected row: with rows 1 and 3 selected, the new row is
    // 4 and copies set 3. With no selection the new row goes to the end.
    for (int row = m_list->rowCount() - 1; row >= 0; --row) {
        if ((m_list->GetItemStates(row) & CReportCtrl::kSelected) != 0) {
            last = row;
            break;
        }
    }
    if (last < 0) {
        last = m_list->rowCount() - 1;
    }
    const int row = m_list->InsertItem(last + 1, "");
    if (row < 0) {
        return;
    }
    // An empty list leaves last at -1, so the new row is 0 and starts from a default set.
    const SetParameters copy = last < 0 ? SetParameters{} : m_setTable.GetSet(last);
    m_setTable.InsertSet(row, copy);
    FillSetRow(row);
    ShowTotalTime();
    SetModified();
}

int CInputView::OnListKey(int key)
{
    if (key == CReportCtrl::kNotifyDelete) {
        OnDeleteSet();
    } else if (key == CReportCtrl::kNotifyDoubleClick) {
        OnEditSet();
    }
    return 1;
}

void CInputView::OnSelChangeZoom()
{
    // Stores the chosen index in m_zoomIndex; otherwise the next UpdateData(false) would return
    // the combo to the earlier zoom.
    UpdateData(true);
    Collection* collection = GetCollection();
    if (collection == nullptr) {
        return;
    }
    collection->controls.zoomCode = ParseZoomText(m_zoomCombo->currentText().toStdString());
    if (CollectTessivaneCrimble* engine = CompressionEngineOf(collection)) {
        if (engine->videoWindow1 != nullptr) {
            engine->videoWindow1->ReportMeasurements();
        }
    }
}

// Returns 1 when the sequence may run and -1 after telling the user why not. The collection's
// table is written only after all three checks have passed, so a rejected sequence leaves it
// unchanged.
int CInputView::CheckSequence()
{
    if (m_list->rowCount() == 0) {
        ShowMessage("Please Specify a Test Sequence Before Executing", kProgramName,
                    PromptIcon::Warning);
        return -1;
    }
    if (m_setTable.GetTestDuration() <= 0.0) {
        ShowMessage("Error:  Test Sequence Must Be Greater Than 0 Seconds in Length", kProgramName,
                    PromptIcon::Warning);
        return -1;
    }
    // A hand-edited rate outside the table would run the set with no line or image.
    if (const std::optional<UnknownRate> unknown = m_setTable.FindUnknownRate()) {
        ShowMessage(UnknownRateText(*unknown, EditorFamilyOf(GetCollection())), kProgramName,
                    PromptIcon::Warning);
        return -1;
    }
    if (Collection* collection = GetCollection()) {
        // Three members are copied rather than the whole table, so anything else in the
        // collection's table keeps its value.
        collection->setTable.sets = m_setTable.sets;
        collection->setTable.columns = m_setTable.columns;
        collection->setTable.repeatAll = m_setTable.repeatAll;
    }
    return 1;
}

void CInputView::SetRunning(bool running)
{
    m_list->clearSelection();
    m_list->setCurrentIndex(QModelIndex());
    for (int row = 0; row < m_list->rowCount(); ++row) {
        // Only a row that shows a check box has a check state to clear.
        if (QTableWidgetItem* first = m_list->item(row, 0);
            first != nullptr && first->data(Qt::CheckStateRole).isValid()) {
            first->setCheckState(Qt::Unchecked);
        }
    }
    const bool enabled = !running;
    // The time label and time field are left out, so they stay enabled and the countdown remains
    // in normal colours during a run.
    QWidget* controls[] = {m_list,        m_editButton,   m_deleteButton,  m_insertAboveButton,
                           m_insertBelowButton, m_zoomCombo, m_setPointEdit, m_setPointLabel,
                           m_zoomLabel,   m_title};
    for (QWidget* control : controls) {
        control->setEnabled(enabled);
    }
    // The text is kept in m_labelText as well, because ShowTime rewrites the label from that
    // member at each tick. Setting the label directly leaves the other controls alone.
    m_labelText = "Est. Time Remaining";
    m_timeLabel->setText(QString::fromStdString(m_labelText));
}

COLORREF CInputView::OnCtlColor(const QWidget* control) const
{
    if (const auto* edit = qobject_cast<const QLineEdit*>(control)) {
        return edit->isReadOnly() ? kReadOnlyColour : kEditColour;
    }
    return kBackgroundColour;
}

void CInputView::ApplyColours()
{
    setAutoFillBackground(true);
    QPalette form = palette();
    form.setColor(QPalette::Window, m_backgroundBrush);
    setPalette(form);
    // Black text while enabled; a disabled control keeps the style's grey.
    const QPalette::ColorGroup live[] = {QPalette::Active, QPalette::Inactive};
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // The list is skipped because OnInitialUpdate gives it a white background of its own.
        if (child == m_list) {
            continue;
        }
        QPalette colours = child->palette();
        const QColor back = ToQColor(OnCtlColor(child));
        colours.setColor(QPalette::Window, back);
        colours.setColor(QPalette::Base, back);
        for (QPalette::ColorGroup group : live) {
            colours.setColor(group, QPalette::WindowText, Qt::black);
            colours.setColor(group, QPalette::Text, Qt::black);
        }
        child->setPalette(colours);
    }
}

void RegisterInputView()
{
    RegisterViewMaker(static_cast<int>(ViewKind::Sequence),
                      [](IShellDocument* document) -> std::pair<QWidget*, IShellView*> {
                          auto* view = new CInputView(document);
                          // Both pointers name the same object, once as its widget and once as its
                          // shell interface.
                          return {view, view};
                      });
}

}  // namespace qm
