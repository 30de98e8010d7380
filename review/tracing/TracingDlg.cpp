/*
 * Runs the editor window in which an operator traces an image's outline and turns it into shape
 * results. The tool buttons only set a mouse mode in the document's view settings; the points
 * themselves live in the review's layer, which the views draw and this window passes to its
 * ShapeCalculation. Calculate and the nudges refresh name and force, recompute, refill the fields
 * and redraw the views. OK writes the layer file. Closing goes through Finish, which gives back
 * the view state that OnInitDialog borrowed. MakeTracingEditor builds the window and puts it
 * beside the picture.
 */
#include "review/tracing/TracingDlg.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>

#include "app/document/CrimblerQuibDoc.h"
#include "app/views/ImageView.h"
#include "app/shared/ImageViewSettings.h"
#include "app/shell/MainWindow.h"
#include "app/dialogs/ToolDialogs.h"
#include "app/shared/UiText.h"
#include "platform/Numbers.h"
#include "platform/UiPrompts.h"
#include "protocol/Collection.h"
#include "resources/TracingPictures.h"
#include "review/session/DocumentReview.h"
#include "review/tracing/LayerData.h"
#include "review/session/ReviewServices.h"
#include "review/tracing/TracingScale.h"

namespace qm {
namespace {

bool IsEnterKey(const QEvent* event)
{
    // The type test has to come first: these three event types are delivered as QKeyEvent, so the
    // cast below is valid for them alone.
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease &&
        event->type() != QEvent::ShortcutOverride) {
        return false;
    }
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Layout, pixels.
constexpr int kRowLabelX = 12;
// The columns start at 130, 214 and 298. The unit texts follow at 130 + 3 * 84 = 382 and, 100
// wide, end at 482, just left of the tools at 490.
constexpr int kFirstColumnX = 130;
constexpr int kColumnStep = 84;
constexpr int kFieldWidth = 78;
constexpr int kFieldHeight = 22;
constexpr int kHeaderY = 48;
constexpr int kFirstRowY = 70;
constexpr int kRowStep = 28;
constexpr int kToolsX = 490;
constexpr int kPictureX = 628;
constexpr int kWidth = 864;
constexpr int kHeight = 384;

QLabel* Text(QWidget* parent, const char* text, int x, int y, int w)
{
    auto* label = PlaceControl<QLabel>(parent, 0, x, y, w, kFieldHeight);
    label->setText(QString::fromUtf8(text));
    return label;
}

QLineEdit* ReadOnlyField(QWidget* parent, int id, int x, int y, int w)
{
    auto* field = PlaceControl<QLineEdit>(parent, id, x, y, w, kFieldHeight);
    field->setReadOnly(true);
    return field;
}

// QDialog makes its push buttons auto-default, so Enter would press one of them. Both flags are
// switched off to keep that from happening.
QPushButton* Button(QWidget* parent, int id, const char* text, int x, int y, int w)
{
    auto* button = PlaceControl<QPushButton>(parent, id, x, y, w, 26);
    button->setText(QString::fromUtf8(text));
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// The caption names what the next click will do, not the present state: a closed curve offers
// "Open Curve".
const char* CloseCurveCaption(bool closed)
{
    return closed ? "Open Curve" : "Close Curve";
}

}  // namespace

// The numbers go into the view settings' m_mouseMode. None gives 0, the same value that
// OnCalculate sets when it puts the tools away.
int CTracingDlg::MouseModeOf(Tool tool)
{
    switch (tool) {
    case Tool::Add:
        return 9;
    case Tool::Move:
        return 10;
    case Tool::Insert:
        return 12;
    case Tool::Delete:
        return 14;
    case Tool::None:
        break;
    }
    return 0;
}

// The scale is looked up once, here, and the calculations below reuse it. The force is different:
// TakeImageFacts reads it again before each calculation, because it depends on the image on
// display.
CTracingDlg::CTracingDlg(CMainFrame* owner, CCrimblerQuibDoc& document, bool editMode,
                         std::string text)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_owner(owner), m_document(&document), m_editMode(editMode), m_text(std::move(text))
{
    setWindowTitle(QString::fromUtf8(kCaption));
    setModal(false);
    if (Collection* collection = document.GetCollection()) {
        m_scale = FindTracingScale(*collection).pixelsPerUm;
    }
    BuildControls();
    // The layer, the settings and the views are the document's: the editor goes with it.
    connect(&document, &CCrimblerQuibDoc::closed, this, [this] { Finish(); });
    // Both signals can arrive for one document; Finish ignores the second call.
    connect(&document, &QObject::destroyed, this, [this] { Finish(); });
}

CTracingDlg::~CTracingDlg()
{
    // Destroyed without closing (the review tree's view goes): the cross-hairs come back all
    // the same. The frame clears its own flag when the window goes.
    if (!m_finished && m_crossHairsSaved) {
        // Finish has already done this when m_finished is set, so the saved value is not written a
        // second time over a later change.
        if (CImageViewSettings* settings = Settings()) {
            settings->m_showCrossHairs = m_savedCrossHairs;
        }
    }
}

// Creates the controls from top to bottom at fixed positions. Later methods use the members filled
// here without testing most of them, so this has to run before OnInitDialog.
void CTracingDlg::BuildControls()
{
    setFixedSize(kWidth, kHeight);

    Text(this, "Name", kRowLabelX, 12, 40);
    m_nameEdit = ReadOnlyField(this, kName, 56, 12, 180);
    Text(this, "Scale (Pixels/um)", 256, 12, 110);
    m_scaleEdit = ReadOnlyField(this, kScale, 370, 12, kFieldWidth);

    static constexpr std::array<const char*, 3> kColumns{"Left", "Average", "Right"};
    for (std::size_t c = 0; c < kColumns.size(); ++c) {
        Text(this, kColumns[c], kFirstColumnX + static_cast<int>(c) * kColumnStep, kHeaderY,
             kFieldWidth)
            ->setAlignment(Qt::AlignCenter);
    }
    static constexpr std::array<std::pair<const char*, const char*>, 6> kRows{{
        {"R1", "um"},
        {"R2", "um"},
        {"R3", "um"},
        {"A", "degrees"},
        {"Volume", "um^3 x 1e6"},
        {"Surface Tension", "mN/m"},
    }};
    // The row order is shared with FillFields, which fills m_resultEdits by the same index and
    // takes row 5 as the surface tension. A row added or moved here must be changed there too.
    for (std::size_t r = 0; r < kRows.size(); ++r) {
        const int y = kFirstRowY + static_cast<int>(r) * kRowStep;
        Text(this, kRows[r].first, kRowLabelX, y, kFirstColumnX - kRowLabelX - 4);
        for (std::size_t c = 0; c < 3; ++c) {
            m_resultEdits[r][c] = ReadOnlyField(
                this, kResultIds[r][c], kFirstColumnX + static_cast<int>(c) * kColumnStep, y,
                kFieldWidth);
        }
        Text(this, kRows[r].second, kFirstColumnX + 3 * kColumnStep, y, 100);
    }

    // The tools, one group in this tab order.
    m_tools = new QButtonGroup(this);
    static constexpr std::array<std::tuple<int, const char*, Tool>, 4> kToolButtons{{
        {kAdd, "Add", Tool::Add},
        {kMove, "Move", Tool::Move},
        {kInsert, "Insert", Tool::Insert},
        {kDelete, "Delete", Tool::Delete},
    }};
    QWidget* previous = nullptr;
    for (std::size_t i = 0; i < kToolButtons.size(); ++i) {
        const auto& [id, caption, tool] = kToolButtons[i];
        auto* radio = PlaceControl<QRadioButton>(this, id, kToolsX, kHeaderY + static_cast<int>(i) * 24,
                                                 120, kFieldHeight);
        radio->setText(QString::fromUtf8(caption));
        // The group id is the Tool value itself. That lets the idClicked handler cast the id
        // straight back, and lets other methods find a button from m_tool.
        m_tools->addButton(radio, static_cast<int>(tool));
        if (previous != nullptr) {
            setTabOrder(previous, radio);
        }
        previous = radio;
    }
    connect(m_tools, &QButtonGroup::idClicked, this,
            [this](int id) { OnTool(static_cast<Tool>(id)); });

    connect(Button(this, kDeleteAll, "Delete All", kToolsX, 154, 120), &QPushButton::clicked,
            this, [this] { OnDeleteAll(); });
    // Kept in a member, unlike the other buttons, because its caption changes with the layer's
    // closed flag.
    m_closeCurve = Button(this, kCloseCurve, "Close Curve", kToolsX, 186, 120);
    connect(m_closeCurve, &QPushButton::clicked, this, [this] { OnCloseCurve(); });
    connect(Button(this, kCalculate, "Calculate", kToolsX, 218, 120), &QPushButton::clicked,
            this, [this] { OnCalculate(); });

    // The line nudges: -1, -5, +1, +5 image pixels, shown from the largest step left.
    const int nudgeTop = kFirstRowY + 6 * kRowStep + 8;
    Text(this, "Adjust Line Locations", kRowLabelX, nudgeTop, 300);
    Text(this, "They are not Automatically Optimized", kRowLabelX, nudgeTop + 18, 300);
    struct Nudge {
        int id;
        const char* caption;
        double pixels;
    };
    // A positive step moves either line to the right. So +5 shortens the left side's R3 by 5 image
    // pixels but lengthens the right side's R3 by 5.
    static constexpr std::array<std::array<Nudge, 4>, 2> kNudges{{
        {{{kLeftMinus5, "<--++", -5}, {kLeftMinus1, "<--", -1}, {kLeftPlus1, "-->", 1},
          {kLeftPlus5, "++-->", 5}}},
        {{{kRightMinus5, "<--++", -5}, {kRightMinus1, "<--", -1}, {kRightPlus1, "-->", 1},
          {kRightPlus5, "++-->", 5}}},
    }};
    for (std::size_t side = 0; side < kNudges.size(); ++side) {
        // With nudgeTop at 70 + 6 * 28 + 8 = 246, the rows lie at 292 and 324. The lower buttons
        // end at 350, just above the note at 384 - 30 = 354.
        const int y = nudgeTop + 46 + static_cast<int>(side) * 32;
        Text(this, side == 0 ? "Left" : "Right", kRowLabelX, y + 2, 60);
        for (std::size_t i = 0; i < kNudges[side].size(); ++i) {
            const Nudge& nudge = kNudges[side][i];
            const bool left = side == 0;
            // The side and the step are captured by value, since the loop's locals are gone by the
            // time a button is clicked.
            connect(Button(this, nudge.id, nudge.caption, kFirstColumnX + static_cast<int>(i) * 58,
                           y, 54),
                    &QPushButton::clicked, this,
                    [this, left, pixels = nudge.pixels] { OnNudge(left, pixels); });
        }
    }

    for (const auto& [id, y] : {std::pair{res::IDB_TRACING_RADII, 12},
                               std::pair{res::IDB_TRACING_VOLUME, 12 + res::kTracingPictureHeight + 8}}) {
        auto* picture = PlaceControl<QLabel>(this, id, kPictureX, y, res::kTracingPictureWidth,
                                             res::kTracingPictureHeight);
        picture->setPixmap(QPixmap::fromImage(res::TracingPicture(id)));
        picture->setFrameShape(QFrame::Box);
    }

    // Starts empty and takes the width left of the pictures, 628 - 24 = 604 pixels. FillFields
    // writes the text when a side has no tension.
    m_tensionNote = Text(this, "", kRowLabelX, kHeight - 30, kPictureX - 2 * kRowLabelX);
    m_tensionNote->setWordWrap(true);
    m_tensionNote->setObjectName(QString::fromLatin1(kTensionNoteName));

    connect(Button(this, kOk, "OK", kPictureX, kHeight - 38, 104), &QPushButton::clicked, this,
            [this] { OnOK(); });
    connect(Button(this, kCancel, "Cancel", kPictureX + 120, kHeight - 38, 104),
            &QPushButton::clicked, this, [this] { OnCancel(); });

    // Enter never ends the editor, in whichever field it is pressed.
    for (QWidget* child : findChildren<QWidget*>()) {
        // findChildren sees only the widgets that exist now, so this loop must stay after the last
        // control is created.
        child->installEventFilter(this);
    }
}

CDocumentReview* CTracingDlg::Review() const
{
    return DocumentReviewOf(m_document.data());
}

// Points into the review object, which owns the layer. It is fetched anew in each handler and is
// null when there is no review, so callers test it before use.
CLayerData* CTracingDlg::Layer() const
{
    CDocumentReview* review = Review();
    return review != nullptr ? &review->m_layer : nullptr;
}

CImageViewSettings* CTracingDlg::Settings() const
{
    return m_document ? m_document->GetImageViewSettings() : nullptr;
}

// Prepares the document and the fields before the window is shown. On false, Finish has already
// scheduled the deletion of this object, so the caller must drop its pointer.
bool CTracingDlg::OnInitDialog()
{
    CImageViewSettings* settings = Settings();
    CLayerData* layer = Layer();
    if (settings == nullptr || layer == nullptr) {
        Finish();
        return false;
    }
    // Saved before the selection is checked: if nothing is selected, Finish still puts the
    // cross-hairs back. m_crossHairsSaved tells Finish and the destructor that there is a value to
    // restore.
    m_savedCrossHairs = settings->m_showCrossHairs;
    m_crossHairsSaved = true;
    settings->m_showCrossHairs = false;

    Review()->GetSelectedImageNames(m_selected);
    if (m_selected.empty()) {
        ShowMessage(kNoSelection, kToolBoxCaption, PromptIcon::None);
        Finish();
        return false;
    }
    // Must come before the calculation below, which uses the m_force set here.
    TakeImageFacts();

    layer->SetPointsVisible(true);
    if (m_editMode) {
        m_tool = Tool::Move;
        settings->m_mouseMode = MouseModeOf(m_tool);
        m_tools->button(static_cast<int>(m_tool))->setChecked(true);
        // A single point (the tree opens Edit for one) has no outline to place lines on.
        if (layer->Points().size() >= 2) {
            // The grid must be set before Calculate, which reads it when it decides whether each
            // side's tension has a meaning.
            TakeTracingGrid();
            ShowStatus(m_calculation.Calculate(*layer, m_scale, m_force));
        }
    } else {
        m_tool = Tool::Add;
        settings->m_mouseMode = MouseModeOf(m_tool);
        m_tools->button(static_cast<int>(m_tool))->setChecked(true);
    }
    // The views drop their cross-hairs and show the points.
    RedrawAllViews();
    FillFields();
    return true;
}

// Gives the empty string when there is no review or the current image index is out of range.
// TakeImageFacts then falls back to the selection, and OnOK writes nothing.
std::string CTracingDlg::DisplayedFileName() const
{
    if (const CDocumentReview* review = Review()) {
        const int index = review->m_data.m_currentImage;
        if (index >= 0 && static_cast<std::size_t>(index) < review->m_data.m_images.size()) {
            return review->m_data.m_images[static_cast<std::size_t>(index)].fileName;
        }
    }
    return {};
}

// Stores the grid for the next calculations. The smaller zoom decides, as it gives the coarser
// grid: zooms of 0.5 and 0.8 give 1 / 0.5 = 2 image pixels, hence a rounding of 1 pixel in the
// tension test. A zoom of 1 or more, or one that is not above 0, gives 1.
void CTracingDlg::TakeTracingGrid()
{
    // The points are placed on the view's pixels: shown smaller than its own size, the image
    // is traced on a grid of 1 / zoom image pixels.
    if (const CImageViewSettings* settings = Settings()) {
        const double zoom = std::min(settings->m_zoomX, settings->m_zoomY);
        m_calculation.SetTracingGridPx(zoom > 0.0 && zoom < 1.0 ? 1.0 / zoom : 1.0);
    }
}

void CTracingDlg::TakeImageFacts()
{
    const CDocumentReview* review = Review();
    if (review == nullptr) {
        return;
    }
    // OK stores the layer of the image on display, so its tension must use that image's force.
    std::string fileName = DisplayedFileName();
    // With no image on display, the first selected image supplies the name and force.
    if (fileName.empty() && !m_selected.empty()) {
        fileName = m_selected.front();
    }
    // The time text made from the file name is both what the Name field shows and the key by which
    // the force is looked up.
    m_name = GetImageTimeText(fileName);
    m_force = review->GetForceAt(m_name);
    if (m_nameEdit != nullptr) {
        m_nameEdit->setText(ToUiText(m_name));
    }
}

// Only an unusable scale is reported. The other statuses pass without a message.
void CTracingDlg::ShowStatus(ShapeCalculation::Status status)
{
    if (status == ShapeCalculation::Status::UnusableScale) {
        ShowMessage(kUnusableScale, kToolBoxCaption, PromptIcon::Warning);
    }
}

// Also turns the points on again, which Calculate hides, so that they can be seen while editing.
// setChecked does not emit idClicked, so checking the button here does not call this method again.
void CTracingDlg::OnTool(Tool tool)
{
    CImageViewSettings* settings = Settings();
    CLayerData* layer = Layer();
    if (settings == nullptr || layer == nullptr) {
        return;
    }
    m_tool = tool;
    if (QAbstractButton* button = m_tools->button(static_cast<int>(tool))) {
        button->setChecked(true);
    }
    settings->m_mouseMode = MouseModeOf(tool);
    layer->SetPointsVisible(true);
    RedrawAllViews();
}

// Leaves the mouse mode alone; OnCalculate resets that itself.
void CTracingDlg::ClearTools()
{
    // An exclusive group keeps one button checked; clearing needs it open for a moment.
    m_tools->setExclusive(false);
    for (QAbstractButton* button : m_tools->buttons()) {
        button->setChecked(false);
    }
    m_tools->setExclusive(true);
    m_tool = Tool::None;
}

void CTracingDlg::OnDeleteAll()
{
    CDocumentReview* review = Review();
    if (review == nullptr) {
        return;
    }
    review->m_layer.Clear();  // the shape values stay
    // Clear has also opened the curve, so the caption goes back to "Close Curve".
    m_closeCurve->setText(QString::fromUtf8(CloseCurveCaption(false)));
    review->RefreshImageViews();
}

// Only flips the flag and redraws. The results in the fields stay those of the last calculation
// until Calculate or a nudge is pressed.
void CTracingDlg::OnCloseCurve()
{
    CLayerData* layer = Layer();
    if (layer == nullptr) {
        return;
    }
    layer->SetClosed(!layer->Closed());
    m_closeCurve->setText(QString::fromUtf8(CloseCurveCaption(layer->Closed())));
    RedrawAllViews();
}

// Side lines moved by nudges survive another Calculate, because PlaceLines takes them from the
// layer's stored lines. With an outline from x = 100 to 300 the left line starts at 100 + 0.15 *
// 200 = 130; after a +5 nudge it is 135 and stays there. Delete All empties the stored lines, so
// the next Calculate places them at 15 % and 85 % again.
void CTracingDlg::OnCalculate()
{
    CImageViewSettings* settings = Settings();
    CLayerData* layer = Layer();
    if (settings == nullptr || layer == nullptr || layer->Points().size() < 2) {
        return;
    }
    // Tested before anything is changed, so that after the warning the chosen tool, the mouse mode
    // and the visible points are as they were.
    if (!IsUsableScale(m_scale)) {
        ShowStatus(ShapeCalculation::Status::UnusableScale);
        return;
    }
    settings->m_mouseMode = 0;
    layer->SetPointsVisible(false);
    ClearTools();
    TakeImageFacts();
    TakeTracingGrid();
    ShowStatus(m_calculation.Calculate(*layer, m_scale, m_force));
    FillFields();
    RedrawAllViews();
}

// Does nothing until a calculation has produced an outline. Unlike OnCalculate it does not take
// the grid again: the outline is still the one resampled then, so a zoom changed since has no
// bearing on its precision.
void CTracingDlg::OnNudge(bool leftLine, double pixels)
{
    CLayerData* layer = Layer();
    if (layer == nullptr || !m_calculation.HasOutline()) {
        return;
    }
    TakeImageFacts();
    ShowStatus(leftLine ? m_calculation.NudgeLeft(pixels, *layer, m_scale, m_force)
                        : m_calculation.NudgeRight(pixels, *layer, m_scale, m_force));
    FillFields();
    RedrawAllViews();
}

// Stores the layer as it stands, with the shape values of the last calculation; nothing is
// recomputed here. Without a displayed image or a layer path nothing is written, and the window
// closes in every case, even when the write fails.
void CTracingDlg::OnOK()
{
    CDocumentReview* review = Review();
    const std::string fileName = DisplayedFileName();
    if (review != nullptr && !fileName.empty()) {
        const Collection* collection = m_document->GetCollection();
        const std::string path = review->m_services.GetLayerPath(
            collection != nullptr ? collection->testFolder : std::string(), fileName);
        if (!path.empty()) {
            review->m_layer.Write(path, fileName);  // a failure has shown its message
        }
    }
    Finish();
}

// Closes without writing the layer file. Points and results already changed in the layer are not
// rolled back here.
void CTracingDlg::OnCancel()
{
    Finish();
}

void CTracingDlg::RedrawAllViews()
{
    if (!m_document) {
        return;
    }
    for (IShellView* view : m_document->GetViews()) {
        view->UpdateView();
    }
}

void CTracingDlg::FillFields()
{
    // Only this copy is rounded, for example 12.34 to floor(123.4 + 0.5) / 10 = 12.3. The layer
    // has the unrounded values. Before the first calculation the results are all 0.
    const ShapeResults shown = RoundedForDisplay(m_calculation.Results());
    const std::array<const SideValues*, 6> rows{&shown.r1,    &shown.r2,     &shown.r3,
                                                &shown.angle, &shown.volume, &shown.tension};
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::array<float, 3> values{rows[r]->left, rows[r]->average, rows[r]->right};
        for (std::size_t c = 0; c < 3; ++c) {
            m_resultEdits[r][c]->setText(ToUiText(FormatDefault(values[c])));
        }
    }
    // A side whose tension formula has no meaning shows no number, nor does the average
    // taken with it; the note says why.
    const std::array<bool, 3> noTension{
        shown.leftTensionUndefined, shown.leftTensionUndefined || shown.rightTensionUndefined,
        shown.rightTensionUndefined};
    constexpr std::size_t kTensionRow = 5;
    // Runs after the loop above because that has put the NaN's text into these fields. If only the
    // left side is undefined, Left and Average are cleared and Right keeps its number.
    for (std::size_t c = 0; c < 3; ++c) {
        if (noTension[c]) {
            m_resultEdits[kTensionRow][c]->clear();
        }
    }
    m_tensionNote->setText(noTension[1] ? QString::fromUtf8(kNoTension) : QString());
    m_nameEdit->setText(ToUiText(m_name));
    m_scaleEdit->setText(ToUiText(FormatDefault(m_scale)));
    if (const CLayerData* layer = Layer()) {
        m_closeCurve->setText(QString::fromUtf8(CloseCurveCaption(layer->Closed())));
    }
}

// The single way out for OK, Cancel, the close event, a failed start and the document's end. It
// can therefore be called more than once, and with the document already gone.
void CTracingDlg::Finish()
{
    if (m_finished) {
        return;
    }
    // Set before the work starts, so that a call arriving while the views redraw or the focus
    // changes returns at once.
    m_finished = true;
    // What follows the window: the document's cross-hairs back (drawn again with the points
    // gone), the frame free for another editor and active again.
    if (m_crossHairsSaved) {
        if (CImageViewSettings* settings = Settings()) {
            settings->m_showCrossHairs = m_savedCrossHairs;
        }
    }
    if (CLayerData* layer = Layer()) {
        layer->SetPointsVisible(false);
    }
    // Comes after the cross-hairs and the point visibility are reset, since the views are to draw
    // that restored state.
    RedrawAllViews();
    hide();
    if (m_owner != nullptr) {
        m_owner->DialogOpen(DialogSlot::Tracing) = false;
        m_owner->activateWindow();
    }
    // Deferred, because this often runs inside a signal or event handler of this window or its
    // buttons, which must still return through the object.
    deleteLater();
}

// Returning true stops the event before the child sees it. Enter therefore does nothing on a
// focused button either.
bool CTracingDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (IsEnterKey(event)) {
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Covers Enter arriving at the dialog itself, on which no filter is installed.
void CTracingDlg::keyPressEvent(QKeyEvent* event)
{
    if (IsEnterKey(event)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);  // Escape reaches reject(): Cancel
}

// The event is refused so that Qt does not carry out its own closing; Finish hides the window and
// schedules its deletion instead.
void CTracingDlg::closeEvent(QCloseEvent* event)
{
    event->ignore();
    Finish();
}

// Gives null when there is no suitable document or the editor could not start. Otherwise the
// editor comes back placed but not yet shown.
QDialog* MakeTracingEditor(CMainFrame* owner, bool editMode, const std::string& text)
{
    auto* document =
        owner != nullptr ? dynamic_cast<CCrimblerQuibDoc*>(owner->ActiveDocument()) : nullptr;
    if (DocumentReviewOf(document) == nullptr) {
        return nullptr;
    }
    auto* editor = new CTracingDlg(owner, *document, editMode, text);
    if (!editor->OnInitDialog()) {
        return nullptr;  // it has closed itself and goes on its own
    }
    // Beside the specimen the operator is about to trace, not over it.
    for (IShellView* view : document->GetViews()) {
        // Only the image view with index 0 counts. If it has no picture on screen the loop runs
        // out, and the window is not moved.
        auto* image = view != nullptr && view->Kind() == ViewKind::Image && view->Index() == 0
                          ? dynamic_cast<CImageView*>(view)
                          : nullptr;
        const std::optional<QRect> picture =
            image != nullptr ? image->PictureScreenRect() : std::nullopt;
        if (!picture) {
            continue;
        }
        const QScreen* screen = QGuiApplication::screenAt(picture->center());
        // screenAt finds nothing when the picture's centre lies off every screen, as with a window
        // dragged partly away. The view's own screen serves then.
        if (screen == nullptr) {
            screen = image->screen();
        }
        if (screen == nullptr) {
            break;
        }
        // Before it is shown the window has no frame yet: its title bar is taken as the
        // style's, so that the frame's bottom stays on the screen too.
        QSize frame = editor->frameGeometry().size();
        // A frame as large as the window itself means that none has been added yet.
        if (frame == editor->size()) {
            frame.rheight() += editor->style()->pixelMetric(QStyle::PM_TitleBarHeight);
        }
        if (const std::optional<QPoint> place =
                TracingEditorPlace(frame, *picture, screen->availableGeometry())) {
            editor->move(*place);
        }
        break;
    }
    return editor;
}

// Tries fixed places in order of preference and returns the first that lies wholly on the screen
// and leaves the picture's middle free. For a window of 864 x 420 on a 1920 x 1080 screen, a
// picture of 1000 x 800 at the origin gives x = 1000 + 16 = 1016 and y = 399 - 210 = 189. If the
// picture fills that screen, the first four places fall outside it and the right screen edge is
// taken, x = 1920 - 864 = 1056.
std::optional<QPoint> TracingEditorPlace(QSize size, QRect picture, QRect available)
{
    // Room for the window manager's frame beside the window, and around the middle.
    constexpr int kGap = 16;
    // Also guarantees that the limits passed to clamped below are not reversed, as they would be
    // for a window larger than the screen.
    if (picture.isEmpty() || available.isEmpty() || size.width() > available.width() ||
        size.height() > available.height()) {
        return std::nullopt;
    }
    const QPoint middle = picture.center();
    const QRect middleHalf(picture.left() + picture.width() / 4,
                           picture.top() + picture.height() / 4, picture.width() / 2,
                           picture.height() / 2);
    auto clamped = [](int value, int low, int high) {
        return std::max(low, std::min(value, high));
    };
    // QRect's bottom() and right() are the last pixel inside, one less than top + height or left +
    // width, hence the + 1 here and below.
    const int centredY = clamped(middle.y() - size.height() / 2, available.top(),
                                 available.bottom() + 1 - size.height());
    const int centredX = clamped(middle.x() - size.width() / 2, available.left(),
                                 available.right() + 1 - size.width());
    // Places beside the whole picture come first, then those beside its middle half, which cover
    // part of it. Above and below are the last resort.
    const std::array<QPoint, 8> candidates{{
        {picture.right() + 1 + kGap, centredY},
        {picture.left() - kGap - size.width(), centredY},
        {middleHalf.right() + 1 + kGap, centredY},
        {middleHalf.left() - kGap - size.width(), centredY},
        // A picture wider than the screen leaves room beside its middle only at an edge.
        {available.right() + 1 - size.width(), centredY},
        {available.left(), centredY},
        {centredX, middleHalf.bottom() + 1 + kGap},
        {centredX, middleHalf.top() - kGap - size.height()},
    }};
    // A square of 32 x 32 pixels around the picture's centre. The window may hide other parts of
    // the picture, but not this one.
    const QRect keepClear(middle - QPoint(kGap, kGap), QSize(2 * kGap, 2 * kGap));
    for (const QPoint& at : candidates) {
        const QRect window(at, size);
        if (available.contains(window) && !window.intersects(keepClear)) {
            return at;
        }
    }
    // No place qualifies; the caller then leaves the window where it is.
    return std::nullopt;
}

// Hands over only the factory's address. No editor exists until that function is called.
void RegisterTracingEditor()
{
    RegisterTracingDialog(&MakeTracingEditor);
}

}  // namespace qm
