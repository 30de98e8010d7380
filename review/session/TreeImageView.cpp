/*
 * Builds and runs the review panel: a tree of sets, cycles, phases and images above the controls
 * for playback, tracing, measurement, grid and data. A tree selection, whether by the user, a step
 * button or the timer, comes back through TreeItemCallback to OnImageSelected, which loads the
 * image and brings the force texts and graph up to date. Switch handlers follow one pattern:
 * UpdateData(true) reads the controls into fields, the fields go to the document's shared view
 * settings, and the views are updated. BuildForm must run before UpdateData, and OnInitialUpdate
 * takes over the stored settings before the user can change them.
 */
#include "review/session/TreeImageView.h"

#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPalette>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <set>
#include <vector>

#include "app/shell/ChildFrame.h"
#include "app/shared/ControlIds.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/document/CrimblerQuibDoc.h"
#include "app/shared/DlgOccManager.h"
#include "app/views/ImageView.h"
#include "app/shared/ImageViewSettings.h"
#include "app/shell/MainWindow.h"
#include "app/shared/UiText.h"
#include "app/controls/TessivaneButton.h"
#include "model/SetTable.h"
#include "platform/Numbers.h"
#include "platform/UiPrompts.h"
#include "protocol/Collection.h"
#include "resources/Icons.h"
#include "resources/Resource.h"
#include "review/session/DocumentReview.h"

namespace qm {

namespace {

using NewTreeCtrlItem = MyNewTreeCtrl::NewTreeCtrlItem;

constexpr const char* kTraceExistsQuestion = "Trace Already Exists.\nDelete This Trace?";
constexpr const char* kDeleteTraceQuestion = "Are you sure you want to Delete\nThis Trace?";

// All three are greys with equal bytes, so the blue-green-red order of a COLORREF makes no
// difference to them.
constexpr COLORREF kFormColour = 0xFAFAFA;
constexpr COLORREF kEditableColour = 0xFFFFFF;
constexpr COLORREF kReadOnlyColour = 0xEEEEEE;

// The phases of a cycle in tree order, with their SetPhase codes.
constexpr const char* kPhaseNames[] = {"Preload", "Compress", "Hold", "Recover", "Rest"};

QColor Colour(COLORREF c)
{
    return QColor(static_cast<int>(GetRValue(c)), static_cast<int>(GetGValue(c)),
                  static_cast<int>(GetBValue(c)));
}

std::function<QDialog*(CMainFrame*, CImageViewSettings&)>& TracingSettingsMaker()
{
    // A static inside the function exists from the first call on, so a maker can be registered at
    // any point of start-up. It is empty until then, and OnTracingSettings tests for that.
    static std::function<QDialog*(CMainFrame*, CImageViewSettings&)> maker;
    return maker;
}

// The result points into the given string and must not outlive it. Spaces and tabs at the two ends
// are dropped, while those inside stay and make ParseNumber refuse the text.
std::string_view Trimmed(const std::string& text)
{
    std::string_view v(text);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) {
        v.remove_prefix(1);
    }
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) {
        v.remove_suffix(1);
    }
    return v;
}

// A whole number that is the entire (trimmed) text; nothing else.
template <class T>
std::optional<T> ParseNumber(const std::string& text)
{
    const std::string_view v = Trimmed(text);
    if (v.empty()) {
        return std::nullopt;
    }
    const char* begin = v.data();
    // from_chars does not accept a leading plus sign, so it is stepped over by hand: "+5" reads as
    // 5.
    if (*begin == '+') {
        ++begin;
    }
    T value{};
    const auto [end, ec] = std::from_chars(begin, v.data() + v.size(), value);
    // Both tests are needed: the first catches text that is no number or does not fit the type,
    // the second catches a number with something after it, such as "12fps".
    if (ec != std::errc{} || end != v.data() + v.size()) {
        return std::nullopt;
    }
    if constexpr (std::is_floating_point_v<T>) {
        // from_chars reads "inf" and "nan" as valid floating values, which would otherwise pass as
        // a grid spacing.
        if (!std::isfinite(value)) {
            return std::nullopt;
        }
    }
    return value;
}

// The shortest text that reads back as the same float ("100", "12.345").
std::string FloatText(float value)
{
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating zero, so the string is made from the two ends of what was
    // written.
    return ec == std::errc{} ? std::string(text, end) : std::string();
}

std::string EditText(const QLineEdit* edit)
{
    // A missing control gives an empty text, which ParseNumber turns into no value, so the field
    // behind it stays unchanged.
    return edit != nullptr ? edit->text().toStdString() : std::string();
}

void SetEditText(QLineEdit* edit, const std::string& text)
{
    if (edit != nullptr) {
        edit->setText(ToUiText(text));
    }
}

// Form 178's layout in dialog units of its font: x, y, width, height.
struct DuRect {
    int x;
    int y;
    int w;
    int h;
};

// The tree's top (and left) margin, its least height, the gap below it and where the controls
// below it start, in dialog units.
constexpr int kTreeTopDu = 4;
constexpr int kMinTreeHeightDu = 60;
constexpr int kGapDu = 4;
// The same number as the y of the Playback group in BuildForm. LayoutForm subtracts it from each
// control's y to get the distance from the top of the panel, so the two must change together.
constexpr int kPanelTopDu = 244;

// The form inside the view's scroll area: lays its controls out again at each new size.
class FormWidget : public QWidget {
public:
    explicit FormWidget(std::function<void(QSize)> layout) : m_layout(std::move(layout)) {}

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The base class comes first; the callback then gets the new size. It can arrive while
        // BuildForm is still at work, before the tree exists.
        m_layout(size());
    }

private:
    std::function<void(QSize)> m_layout;
};

}  // namespace

void RegisterTracingSettingsDialog(std::function<QDialog*(CMainFrame*, CImageViewSettings&)> maker)
{
    TracingSettingsMaker() = std::move(maker);
}

// --- Construction ---

CTreeImageView::CTreeImageView(CCrimblerQuibDoc* document, QWidget* parent)
    : QWidget(parent), m_document(document)
{
    // Qt's default timer may be off by about five percent to save wake-ups, which would show as
    // uneven playback. The precise type keeps to milliseconds.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &CTreeImageView::OnTimer);
    // Creates the check boxes that UpdateData uses without a null test, so it has to come first.
    BuildForm();
    UpdateData(false);
}

CTreeImageView::~CTreeImageView()
{
    m_timer.stop();
    if (CMainFrame* frame = MainFrame()) {
        // The review dialogs go with the tree. A slot can be marked open while its dialog is
        // already gone, so both are tested before the delete.
        for (DialogSlot slot : {DialogSlot::Movie, DialogSlot::Export, DialogSlot::DataOverlay,
                                DialogSlot::Tracing, DialogSlot::TracingSettings}) {
            if (frame->DialogOpen(slot) && frame->DialogIn(slot) != nullptr) {
                delete frame->DialogIn(slot).data();
            }
            // The tracing slot's flag is cleared by hand, whether or not a dialog was there to
            // delete.
            if (slot == DialogSlot::Tracing) {
                frame->DialogOpen(slot) = false;
            }
        }
    }
}

void CTreeImageView::BuildForm()
{
    const QFont font(QString::fromLatin1(CDlgOccManager::kFaceName), CDlgOccManager::kPointSize);
    setFont(font);
    MarkAsForm(this);

    // Down, dialog units of the form's font, as a dialog resource is laid out.
    m_baseY = QFontMetrics(font).height();

    QPalette formPalette = palette();
    formPalette.setColor(QPalette::Window, Colour(kFormColour));
    formPalette.setColor(QPalette::WindowText, Qt::black);
    formPalette.setColor(QPalette::Text, Qt::black);
    formPalette.setColor(QPalette::ButtonText, Qt::black);
    // Disabled captions (the shear labels of a test without shear data) grey out.
    const QColor disabledText(0x6D, 0x6D, 0x6D);
    formPalette.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    formPalette.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    formPalette.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    setPalette(formPalette);
    setAutoFillBackground(true);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setPalette(formPalette);
    scroll->viewport()->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    m_form = new FormWidget([this](QSize size) { LayoutForm(size); });
    QWidget* form = m_form;
    form->setPalette(formPalette);
    form->setAutoFillBackground(true);
    // The least height that holds the panel, the top margin, the smallest tree and the gap. When
    // the view is lower than this, the scroll area shows a vertical bar instead of pressing the
    // controls together.
    form->setMinimumHeight(
        ((kFormHeightDu - kPanelTopDu) + kTreeTopDu + kMinTreeHeightDu + kGapDu) * m_baseY / 8);
    scroll->setWidget(form);

    // Gives a control its parent and id and notes its rectangle for LayoutForm. Id 0 is for
    // captions and boxes that no code looks up. The tree stays out of m_placed because its height
    // depends on the space left over.
    const auto place = [&](QWidget* w, int id, const DuRect& r) {
        w->setParent(form);
        if (id != 0) {
            SetControlId(w, id);
        }
        if (w != m_tree) {
            m_placed.push_back({w, r.x, r.y, r.w, r.h});
        }
    };
    const auto group = [&](const char* caption, const DuRect& r) {
        auto* box = new QGroupBox(QString::fromLatin1(caption));
        place(box, 0, r);
        // The box is a sibling of the controls it surrounds, not their parent, so it has to lie at
        // the bottom of the stacking order or it could cover them.
        box->lower();
    };
    const auto label = [&](const char* text, int id, const DuRect& r) {
        auto* l = new QLabel(QString::fromLatin1(text));
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        place(l, id, r);
        return l;
    };
    const auto edit = [&](int id, const DuRect& r, bool readOnly) {
        auto* e = new QLineEdit;
        e->setReadOnly(readOnly);
        QPalette p = formPalette;
        p.setColor(QPalette::Base, Colour(readOnly ? kReadOnlyColour : kEditableColour));
        p.setColor(QPalette::Text, Qt::black);
        p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
        e->setPalette(p);
        place(e, id, r);
        return e;
    };
    const auto check = [&](const char* text, int id, const DuRect& r) {
        auto* c = new QCheckBox(QString::fromLatin1(text));
        place(c, id, r);
        return c;
    };
    const auto button = [&](const char* text, int id, const DuRect& r) {
        auto* b = new CTessivaneButton(QString::fromLatin1(text));
        place(b, id, r);
        return b;
    };

    m_tree = new MyNewTreeCtrl;
    // The rectangle has no effect for the tree, since place does not record it. LayoutForm repeats
    // the margin and the width of 152.
    place(m_tree, kTreeId, {kTreeTopDu, kTreeTopDu, 152, 0});
    m_tree->setHeaderHidden(true);
    // Qt then measures one row and uses its height for the rest, which suits a tree with a leaf
    // for each image. It holds because BuildTree gives its items the same height.
    m_tree->setUniformRowHeights(true);

    group("Playback", {4, 244, 152, 86});
    // The buttons with an empty caption get their pictures and tips later from GiveIcons.
    button("", kPlayId, {12, 256, 30, 20});
    button("", kStopId, {46, 256, 30, 20});
    button("", kPrevImageId, {80, 256, 30, 20});
    button("", kNextImageId, {114, 256, 30, 20});
    button("Prev Set", kPrevSetId, {12, 280, 64, 14});
    button("Next Set", kNextSetId, {80, 280, 64, 14});
    label("Rate (fps) ", 0, {12, 299, 42, 12});
    edit(kRateId, {54, 299, 28, 12}, false);
    button("", kSlowerId, {88, 298, 26, 14});
    button("", kFasterId, {118, 298, 26, 14});
    label("Play Every ", 0, {12, 314, 42, 12});
    edit(kPlayEveryId, {54, 314, 28, 12}, false);
    label("Frame(s)", 0, {86, 314, 30, 12});
    check("Loop", kLoopId, {118, 315, 28, 10});

    group("Tracing", {4, 334, 152, 56});
    button("Create", kCreateTraceId, {12, 346, 42, 14});
    button("Edit", kEditTraceId, {57, 346, 42, 14});
    button("Delete", kDeleteTraceId, {102, 346, 42, 14});
    check("Display", kDisplayLayerId, {12, 369, 42, 10});
    button("Settings", kTracingSettingsId, {57, 366, 42, 14});
    auto* select = new QPushButton(QStringLiteral("Select\nImages"));
    place(select, kSelectImagesId, {102, 364, 42, 20});
    select->setEnabled(false);  // nothing enables it

    group("Measurement", {4, 394, 152, 38});
    check("Show", kShowCrossHairsId, {12, 406, 30, 10});
    label("Between", kBetweenLabelId, {46, 405, 32, 12});
    label("Crosshairs", kCrosshairsLabelId, {80, 405, 44, 12});
    label("Size (um)", kSizeLabelId, {46, 417, 40, 12});
    edit(kMeasurementId, {92, 417, 52, 12}, true);

    group("Grid", {4, 436, 152, 28});
    check("Show", kShowGridId, {12, 448, 30, 10});
    label("Spacing ", kSpacingLabelId, {46, 447, 32, 12});
    edit(kGridSpacingId, {78, 447, 40, 12}, false);
    label("(um)", kSpacingUnitId, {122, 447, 22, 12});

    group("Data", {4, 468, 152, 80});
    label("ZForce (uN)", 0, {12, 480, 46, 12});
    edit(kForceId, {58, 480, 50, 12}, true);
    label("Compress", 0, {112, 480, 34, 12});
    label("XForce (uN)", kShearLabelId, {12, 496, 46, 12});
    edit(kShearForceId, {58, 496, 50, 12}, true);
    label("Shear", kShearCaptionId, {112, 496, 34, 12});
    check("Show Graph", kShowGraphId, {12, 514, 60, 10});
    button("...", kDataSettingsId, {118, 512, 26, 14});
    check("Show Tracking Point", kShowTrackedPointId, {12, 530, 100, 10});

    // Looks a button up by id and connects it; an id without a control is passed over. The signal
    // clicked comes from the user's action and not from setChecked, so UpdateData(false) can set
    // the check boxes without running their handlers.
    const auto clicked = [this](int id, void (CTreeImageView::*handler)()) {
        if (auto* b = FindControl<QAbstractButton>(this, id)) {
            connect(b, &QAbstractButton::clicked, this, handler);
        }
    };
    // Resizes that came before the tree existed were ignored by LayoutForm, so the first layout is
    // done here by hand.
    LayoutForm(m_form->size());

    clicked(kPlayId, &CTreeImageView::OnPlay);
    clicked(kStopId, &CTreeImageView::OnStopPlayback);
    clicked(kPrevImageId, &CTreeImageView::OnPrevImage);
    clicked(kNextImageId, &CTreeImageView::OnNextImage);
    clicked(kPrevSetId, &CTreeImageView::OnPrevSet);
    clicked(kNextSetId, &CTreeImageView::OnNextSet);
    clicked(kFasterId, &CTreeImageView::OnFaster);
    clicked(kSlowerId, &CTreeImageView::OnSlower);
    clicked(kLoopId, &CTreeImageView::OnLoop);
    clicked(kCreateTraceId, &CTreeImageView::OnCreateTrace);
    clicked(kEditTraceId, &CTreeImageView::OnEditTrace);
    clicked(kDeleteTraceId, &CTreeImageView::OnDeleteTrace);
    clicked(kTracingSettingsId, &CTreeImageView::OnTracingSettings);
    clicked(kDataSettingsId, &CTreeImageView::OnDataSettings);
    clicked(kDisplayLayerId, &CTreeImageView::OnDisplayLayer);
    clicked(kShowGraphId, &CTreeImageView::OnShowGraph);
    clicked(kShowTrackedPointId, &CTreeImageView::OnShowTrackedPoint);
    clicked(kShowCrossHairsId, &CTreeImageView::OnShowCrossHairs);
    clicked(kShowGridId, &CTreeImageView::OnShowGrid);
    if (QLineEdit* spacing = Edit(kGridSpacingId)) {
        // The spacing is taken over when the field loses focus, not at each key, so a half-typed
        // number never reaches the grid.
        spacing->installEventFilter(this);
    }
}

// Scales across with the width and keeps heights fixed by the font. The panel sits at the bottom
// of the form, but never higher than the margin, the smallest tree and the gap allow: with a 16
// pixel font that is 68 units, or 136 pixels. The tree fills what is above it.
void CTreeImageView::LayoutForm(QSize size)
{
    if (m_tree == nullptr) {
        return;  // still being built
    }
    // Widths below are taken as the difference of two rounded edges, so neighbours in the layout
    // still meet. At a scale of 1.5, a control at 5 with width 5 runs from 7 to 15, which is 8
    // pixels; scaling the width alone would give 7.
    const double across = size.width() / static_cast<double>(kFormWidthDu);
    const auto x = [across](int du) { return static_cast<int>(du * across); };
    const auto y = [this](int du) { return du * m_baseY / 8; };
    // The controls below the tree keep their height; the tree takes the rest.
    const int panelTop = std::max(y(kTreeTopDu + kMinTreeHeightDu + kGapDu),
                                  size.height() - y(kFormHeightDu - kPanelTopDu));
    const int treeTop = y(kTreeTopDu);
    m_tree->setGeometry(x(kTreeTopDu), treeTop, x(kTreeTopDu + 152) - x(kTreeTopDu),
                        panelTop - y(kGapDu) - treeTop);
    for (const Placed& p : m_placed) {
        // A control at y 256 is 12 units below the panel's start, which is 24 pixels with a 16
        // pixel font.
        const int top = panelTop + y(p.y - kPanelTopDu);
        p.widget->setGeometry(x(p.x), top, x(p.x + p.w) - x(p.x),
                              panelTop + y(p.y + p.h - kPanelTopDu) - top);
    }
    // The icons depend on the button sizes just set. Before OnInitialUpdate has given them for the
    // first time there is nothing to adapt.
    if (m_iconsGiven) {
        GiveIcons();
    }
}

void CTreeImageView::GiveIcons()
{
    struct IconButton {
        int id;
        int icon;
        const char* tip;
    };
    for (const IconButton& b :
         {IconButton{kPlayId, res::IDI_PLAY, "Play"}, IconButton{kStopId, res::IDI_STOP, "Stop"},
          IconButton{kPrevImageId, res::IDI_PREVIOUS, "Previous"},
          IconButton{kNextImageId, res::IDI_NEXT, "Next"},
          IconButton{kSlowerId, res::IDI_SLOWER, "Slower"},
          IconButton{kFasterId, res::IDI_FASTER, "Faster"}}) {
        auto* button = FindControl<QAbstractButton>(this, b.id);
        if (button == nullptr) {
            continue;
        }
        // Square, the smaller side of the button less 8 pixels.
        const int side = std::max(1, std::min(button->width(), button->height()) - 8);
        // This runs at each layout, so a picture is loaded again just when the size has changed or
        // none is set. A button of 30 by 24 pixels gets an icon of 16.
        if (button->iconSize() != QSize(side, side) || button->icon().isNull()) {
            button->setIcon(QIcon(res::LoadIconPicture(b.icon, side)));
            button->setIconSize(QSize(side, side));
        }
        button->setToolTip(QString::fromLatin1(b.tip));
    }
    m_iconsGiven = true;
}

bool CTreeImageView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut && watched == Edit(kGridSpacingId)) {
        OnGridSpacingKillFocus();
    }
    // The event is passed on and not swallowed, so the edit field still does its own work on
    // losing focus.
    return QWidget::eventFilter(watched, event);
}

// --- Helpers ---

CDocumentReview* CTreeImageView::Review() const
{
    // Null without a document, without a review session, or when the session is of another class.
    // Callers test for it and then do nothing.
    return m_document != nullptr ? dynamic_cast<CDocumentReview*>(m_document->Review()) : nullptr;
}

CImageViewSettings* CTreeImageView::Settings() const
{
    // Points at the document's own settings and not at a copy, so what the handlers write here is
    // what the image views and the graph read.
    return m_document != nullptr ? &m_document->m_imageViewSettings : nullptr;
}

CMainFrame* CTreeImageView::MainFrame() const
{
    return m_document != nullptr ? m_document->MainFrame() : nullptr;
}

bool CTreeImageView::HasShearData() const
{
    const CDocumentReview* review = Review();
    return review != nullptr && review->m_data.m_hasShearData;
}

QLineEdit* CTreeImageView::Edit(int id) const
{
    return FindControl<QLineEdit>(this, id);
}

QCheckBox* CTreeImageView::Check(int id) const
{
    return FindControl<QCheckBox>(this, id);
}

void CTreeImageView::MoveFrameTo(const UiRect& rect)
{
    // Inside the main window the view sits in an MDI subwindow, and that is what has to move. On
    // its own, the view moves itself.
    QWidget* frame = qobject_cast<QMdiSubWindow*>(parentWidget());
    if (frame == nullptr) {
        frame = this;
    }
    frame->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
}

void CTreeImageView::UpdateAllViews()
{
    if (m_document != nullptr) {
        for (IShellView* view : m_document->GetViews()) {
            // The tree view leaves itself out and asks for a plain repaint at the end.
            if (view != this) {
                view->UpdateView();
            }
        }
    }
    update();
}

// Moves values between the controls and the fields: true reads the controls, false writes them. A
// handler that changes a field has to write it out before anything calls UpdateData(true), or the
// old control value comes back.
void CTreeImageView::UpdateData(bool save)
{
    QCheckBox* loop = Check(kLoopId);
    QCheckBox* layer = Check(kDisplayLayerId);
    QCheckBox* graph = Check(kShowGraphId);
    QCheckBox* tracked = Check(kShowTrackedPointId);
    QCheckBox* crossHairs = Check(kShowCrossHairsId);
    QCheckBox* grid = Check(kShowGridId);
    if (save) {
        // Text that is no number keeps the value the field had.
        if (const auto rate = ParseNumber<int>(EditText(Edit(kRateId)))) {
            // A rate of 0 or below would give no period at all.
            m_frameRate = std::max(1, *rate);
            // The corrected rate is written back so the control shows what is in use: "0" becomes
            // 1.
            if (m_frameRate != *rate) {
                SetEditText(Edit(kRateId), std::to_string(m_frameRate));
            }
        }
        if (const auto every = ParseNumber<int>(EditText(Edit(kPlayEveryId)))) {
            m_playEvery = *every;
        }
        if (const auto spacing = ParseNumber<float>(EditText(Edit(kGridSpacingId)))) {
            m_gridSpacingUm = *spacing;
        }
        m_loop = loop->isChecked();
        m_showLayer = layer->isChecked();
        m_showGraphOveralay = graph->isChecked() ? 1 : 0;
        m_showTrackedPoint = tracked->isChecked();
        m_showCrossHairs = crossHairs->isChecked();
        m_showGrid = grid->isChecked();
        return;
    }
    SetEditText(Edit(kRateId), std::to_string(m_frameRate));
    SetEditText(Edit(kPlayEveryId), std::to_string(m_playEvery));
    // FloatText round-trips exactly, so writing the spacing out and reading it in again many times
    // does not shift its value.
    SetEditText(Edit(kGridSpacingId), FloatText(m_gridSpacingUm));
    // The two force texts go out to the controls and are not read back; OnImageSelected is where
    // they are made.
    SetEditText(Edit(kForceId), m_forceText);
    SetEditText(Edit(kShearForceId), m_shearForceText);
    loop->setChecked(m_loop);
    layer->setChecked(m_showLayer);
    graph->setChecked(m_showGraphOveralay != 0);
    tracked->setChecked(m_showTrackedPoint);
    crossHairs->setChecked(m_showCrossHairs);
    grid->setChecked(m_showGrid);
}

// --- Initial update and the tree ---

void CTreeImageView::OnInitialUpdate()
{
    // Takes the stored switches into the fields and then shows them. Without this, the first
    // handler to call UpdateData(true) would write the form's starting values over the document's
    // settings.
    if (const CImageViewSettings* s = Settings()) {
        m_showLayer = s->m_showLayer;
        m_showGraphOveralay = s->m_showGraphOveralay;
        m_showTrackedPoint = s->m_showTrackedPoint;
        m_showCrossHairs = s->m_showCrossHairs;
        m_showGrid = s->m_showGrid;
        m_gridSpacingUm = s->m_gridSpacingUm;
    }
    UpdateData(false);

    MoveFrameTo(theApp().treeRect);

    // Follows the move of the frame, because the icons are cut to the size of the buttons. From
    // now on LayoutForm adapts them after a resize.
    GiveIcons();

    QPalette treePalette = m_tree->palette();
    treePalette.setColor(QPalette::Base, Qt::white);
    treePalette.setColor(QPalette::Text, Qt::black);
    m_tree->setPalette(treePalette);
}

int CTreeImageView::BuildTree()
{
    // Works in two passes: it first lists the time windows of all sets, cycles and phases, then
    // finds the images of each and adds the items. The list has to be complete first, because
    // whether a window includes its end depends on the windows that follow. The result is 1 on
    // both ways out.
    CDocumentReview* review = Review();
    const Collection* collection = m_document != nullptr ? m_document->GetCollection() : nullptr;
    if (review == nullptr || collection == nullptr) {
        return 1;
    }
    const SetTable table = collection->setTable;
    const CReviewData& data = review->m_data;
    const CReviewServices& services = review->m_services;

    const auto add = [this](std::string text, int first, int last, int set, int cycle, int phase,
                            CSimpleTreeCtrl::TreeCtrlItem* parent) {
        // The item carries this view as the context of its callback, so the items must not be used
        // after the view is gone.
        auto item = std::make_unique<NewTreeCtrlItem>(std::move(text), first, last, set, cycle,
                                                      phase, 0, this, &TreeItemCallback);
        item->m_textColor = 0;
        item->m_backColor = 0xFFFFFF;
        CSimpleTreeCtrl::TreeCtrlItem* added = m_tree->AddItem(std::move(item), parent);
        if (added != nullptr && added->m_hItem != nullptr) {
            added->m_hItem->setSizeHint(0, QSize(-1, kItemHeight));
        }
        return added;
    };
    // The windows of every level first (0 sets, 1 cycles, 2 phases), in tree order.
    struct Window {
        int level;
        int set;
        int cycle;
        int phase;
        double start;
        double end;
    };
    std::vector<Window> windows;
    for (int s = 0; s < table.GetSetCount(); ++s) {
        windows.push_back({0, s, 0, -1, data.GetPhaseStart(s, 0, -1), data.GetSetEnd(s)});
        const PreloadType preload = table.GetZPreloadType(s);
        const bool present[] = {
            false,  // the preload depends on the cycle
            table.GetStretchDuration(s) > 0.0,
            table.GetHoldTime(s) > 0.0,
            table.GetRecoveryDuration(s) > 0.0,
            table.GetRestTime(s) > 0.0,
        };
        for (int c = 0; c < table.GetRepetitions(s); ++c) {
            windows.push_back({1, s, c, -1, data.GetPhaseStart(s, c, -1), data.GetCycleEnd(s, c)});
            for (int phase = 0; phase < 5; ++phase) {
                // A preload done at first only appears in cycle 0, so a set of 3 repetitions shows
                // one Preload item, and three when it is done for every cycle. The other phases
                // depend on the set alone.
                const bool shown = phase == 0 ? preload == PreloadType::EVERY ||
                                                    (preload == PreloadType::FIRST && c == 0)
                                              : present[phase];
                if (shown) {
                    windows.push_back({2, s, c, phase, data.GetPhaseStart(s, c, phase),
                                       data.GetPhaseEnd(s, c, phase)});
                }
            }
        }
    }
    // A window ends where the next one starts, and the image taken at that time is the next
    // window's: the run took it at that phase's first sample, and its data line carries that
    // phase. So each image is listed once and the groups add up. A window that no other of its
    // level follows keeps its end (the run's last image, taken at its end).
    std::array<std::multiset<double>, 3> starts;
    for (const Window& w : windows) {
        starts[static_cast<std::size_t>(w.level)].insert(w.start);
    }
    const auto windowEnd = [&starts](const Window& w) {
        // A window of no length has its own start at its end and would count itself as its
        // follower. [0, 10] before [10, 20] finds one start at 10, more than 0, so its end is
        // excluded. A lone [10, 10] also finds one, but that is its own, so the end is included
        // and its image is kept. The times are compared exactly, which relies on an end and the
        // next start being the same value.
        const std::size_t own = w.start == w.end ? 1 : 0;
        return starts[static_cast<std::size_t>(w.level)].count(w.end) > own
                   ? CReviewServices::WindowEnd::Excluded
                   : CReviewServices::WindowEnd::Included;
    };

    // The windows are in tree order, so the last set and the last cycle added are the parents of
    // what comes next.
    CSimpleTreeCtrl::TreeCtrlItem* setItem = nullptr;
    CSimpleTreeCtrl::TreeCtrlItem* cycleItem = nullptr;
    for (const Window& w : windows) {
        int first = -1;
        int last = -1;
        services.FindImageRange(w.start, w.end, &first, &last, windowEnd(w));
        // last - first + 1, or 0 when none.
        const int count = first < 0 ? 0 : last - first + 1;
        if (w.level == 0) {
            setItem = add(FormatC("Set %s (%d)", table.GetSetName(w.set).c_str(), count), first,
                          last, w.set, 0, -1, nullptr);
            continue;
        }
        if (w.level == 1) {
            cycleItem = add(FormatC("Cycle %d (%d)", w.cycle + 1, count), first, last, w.set,
                            w.cycle, -1, setItem);
            continue;
        }
        auto* phaseItem = add(FormatC("%s (%d)", kPhaseNames[w.phase], count), first, last, w.set,
                              w.cycle, w.phase, cycleItem);
        // An empty window has first at -1, which ends the loop at once. A leaf has its image as
        // both first and last.
        for (int k = first; k >= 0 && k <= last; ++k) {
            add(data.m_images[static_cast<std::size_t>(k)].fileName, k, k, w.set, w.cycle, w.phase,
                phaseItem);
        }
    }

    if (review->ImageCount() > 0) {
        // Starts the review on the first image, as if the user had picked it.
        NewTreeCtrlItem* item = m_tree->FindItemByImageIndex(0);
        if (item != nullptr && item != m_tree->m_currentItem) {
            m_tree->m_currentItem = item;
            m_tree->SelectAsUser(item);
        }
        // Called directly as well, so image 0 is shown even when no item covers it or its item was
        // current already.
        OnImageSelected(0, 0, 0, -1);
        // Updates the views and fills or empties the measurement field for the image now shown.
        OnShowCrossHairs();
    }
    return 1;
}

void CTreeImageView::TreeItemCallback(int image, int set, int cycle, int phase, int /*reserved*/,
                                      void* context)
{
    if (context == nullptr) {
        return;
    }
    // The context is the view that add passed in when it made the item.
    auto* view = static_cast<CTreeImageView*>(context);
    view->update();
    view->OnImageSelected(image, set, cycle, phase);
}

void CTreeImageView::OnImageSelected(int image, int set, int cycle, int phase)
{
    CDocumentReview* review = Review();
    CImageViewSettings* settings = Settings();
    if (review == nullptr || settings == nullptr) {
        return;
    }
    // Comes first, since the lines below read data for this image. An index outside the list
    // changes nothing here, finds no record, and so leaves the force fields empty.
    review->SelectImage(image);

    const DataRecord* record = review->m_services.FindDataRecord(image);
    const bool shear = HasShearData();
    if (!shear) {
        for (int id : {int(kShearForceId), int(kShearLabelId), int(kShearCaptionId)}) {
            if (QWidget* w = FindControl(this, id)) {
                w->setEnabled(false);
            }
        }
    }
    if (record != nullptr) {
        m_forceText = FormatC("%.2f", record->force);
        m_shearForceText = shear ? FormatC("%.2f", record->xForce) : std::string();
    } else {
        m_forceText.clear();
        m_shearForceText.clear();
    }

    // Refills the graph just when its range has changed: type 0 covers a set, 1 a cycle and 2 the
    // whole test. With type 1, stepping within cycle 2 keeps the rows and going on to cycle 3
    // replaces them. While the graph is hidden this is skipped, and OnShowGraph builds the range
    // when the box is clicked.
    if (settings->m_showGraphOveralay != 0) {
        const bool changed = settings->m_graphRangeChanged;
        switch (settings->m_graphRangeType) {
            case 0:
                if (set != m_lastSet || changed) {
                    review->UpdateGraphRange(set, -1);
                }
                break;
            case 1:
                if (set != m_lastSet || cycle != m_lastCycle || changed) {
                    review->UpdateGraphRange(set, cycle);
                }
                break;
            case 2:
                if (changed) {
                    review->UpdateGraphRange(-1, -1);
                }
                break;
            default:
                break;
        }
    }
    // The marker counts from the graph's first image: image 12 in a range from 10 has index 2. It
    // must follow the refill above, which can move that first image.
    review->m_graph.m_currentIndex = image - review->m_graph.m_firstIndex;

    // Remembered after the comparisons above, which need the previous selection.
    // SetGraphRangeByType uses the set and cycle later.
    m_lastCycle = cycle;
    m_lastSet = set;
    m_lastPhase = phase;
    settings->m_graphRangeChanged = false;
    // Writes out all fields and not just the forces, so text typed but not yet read would be lost.
    // StepImage and OnPlay read the controls before they move the selection.
    UpdateData(false);
}

// --- Stepping and playback ---

int CTreeImageView::PlaybackPeriodMs(int rate)
{
    // The result is cut to whole milliseconds: 30 images a second gives 33.3 and so 33. A rate of
    // 2000 would give 0, which Qt runs as fast as it can, so 1 is the least.
    const auto r = static_cast<unsigned>(std::max(1, rate));
    const float period = 1.0f / static_cast<float>(r) * 1000.0f;
    return std::max(1, static_cast<int>(period));
}

void CTreeImageView::KillTimer()
{
    m_timer.stop();
}

void CTreeImageView::StartTimer()
{
    // Starting a timer that is running restarts it, so a new rate needs no separate stop.
    m_timer.start(PlaybackPeriodMs(m_frameRate));
}

void CTreeImageView::ShowItem(NewTreeCtrlItem* item)
{
    if (item == nullptr) {
        return;
    }
    // Set around the caret move to mark it as the program's own and not the user's. There is no
    // return between here and the reset, and an added one would leave the flag on.
    m_tree->m_settingSelection = true;
    // An item that is current already is left alone, so its image is not loaded a second time.
    if (item != m_tree->m_currentItem) {
        m_tree->m_currentItem = item;
        if (m_tree->currentItem() == item->m_hItem) {
            // The caret is there already, so no caret change would show it.
            item->OnSelect();
        } else {
            m_tree->MoveCaret(item);
        }
    }
    m_tree->m_settingSelection = false;
}

void CTreeImageView::OnNextImage()
{
    StepImage(true);
}

void CTreeImageView::OnPrevImage()
{
    StepImage(false);
}

void CTreeImageView::StepImage(bool forward)
{
    // Stepping by hand ends playback. The controls are read next, so a step size or loop choice
    // just entered counts for this step.
    KillTimer();
    m_playing = false;
    UpdateData(true);
    NewTreeCtrlItem* item = forward ? m_tree->GetNextImageItem(m_playEvery, m_loop)
                                    : m_tree->GetPrevImageItem(m_playEvery, m_loop);
    // There is no next image at the end of the selection without the loop, and the current one
    // then stays.
    if (item != nullptr) {
        ShowItem(item);
    }
}

void CTreeImageView::OnPlay()
{
    UpdateData(true);
    // A probe: at the end of the selection playback starts again from its first node.
    if (m_tree->GetNextImageItem(m_playEvery, m_loop) == nullptr && !m_tree->m_selection.empty()) {
        // The position in the selection and the item shown go back together, so the next tick goes
        // on from the first node.
        m_tree->m_anchor = 0;
        ShowItem(dynamic_cast<NewTreeCtrlItem*>(m_tree->m_selection.front()));
    }
    // Started even when there is nothing to play: the first tick then finds no next item, and
    // OnTimer stops the timer again.
    StartTimer();
    m_playing = true;
}

void CTreeImageView::OnTimer()
{
    NewTreeCtrlItem* next = m_tree->GetNextImageItem(m_playEvery, m_loop);
    // Playback that reaches the end stops by itself and clears m_playing, so a later click on Loop
    // does not start it again.
    if (next == nullptr) {
        KillTimer();
        m_playing = false;
        return;
    }
    ShowItem(next);
}

void CTreeImageView::OnStopPlayback()
{
    KillTimer();
    m_playing = false;
}

void CTreeImageView::OnFaster()
{
    KillTimer();
    m_playing = false;
    // A rate typed but not yet read is the starting point: with "10" in the field the new rate is
    // 11.
    UpdateData(true);
    m_frameRate = m_frameRate < INT_MAX ? m_frameRate + 1 : INT_MAX;
    // Needed before OnPlay, which reads the controls again and would otherwise take back the old
    // rate. Playback starts here even if it was stopped.
    UpdateData(false);
    OnPlay();
}

void CTreeImageView::OnSlower()
{
    KillTimer();
    m_playing = false;
    UpdateData(true);
    // Stops at 1, the lowest rate UpdateData accepts as well.
    m_frameRate = std::max(1, m_frameRate - 1);
    UpdateData(false);
    OnPlay();
}

void CTreeImageView::OnLoop()
{
    UpdateData(true);
    // Loop does not start playback that was stopped. While playing, a restart makes OnPlay look
    // again for a next image under the new choice.
    if (m_playing) {
        KillTimer();
        m_playing = false;
        OnPlay();
    }
}

void CTreeImageView::OnPrevSet()
{
    // Moving to another set ends playback, which would otherwise go on from the new selection.
    KillTimer();
    m_playing = false;
    m_tree->SelectInAdjacentSet(false);
}

void CTreeImageView::OnNextSet()
{
    KillTimer();
    m_playing = false;
    m_tree->SelectInAdjacentSet(true);
}

// --- Tracing ---

bool CTreeImageView::AskYes(const char* question)
{
    return ShowMessage(question, kProgramName, PromptIcon::Question, PromptButtons::YesNo, IDYES) ==
           IDYES;
}

bool CTreeImageView::CurrentLayerHasPoints() const
{
    const CDocumentReview* review = Review();
    return review != nullptr && !review->m_layer.Points().empty();
}

void CTreeImageView::ShowLayerForTracing()
{
    if (m_showLayer) {
        return;
    }
    m_showLayer = true;
    if (QCheckBox* display = Check(kDisplayLayerId)) {
        // The check box has to follow the field, because the next UpdateData(true) reads it back
        // into m_showLayer.
        display->setChecked(true);
    }
    if (CImageViewSettings* s = Settings()) {
        s->m_showLayer = true;
    }
    UpdateAllViews();
}

void CTreeImageView::OnCreateTrace()
{
    ShowLayerForTracing();
    CDocumentReview* review = Review();
    if (review == nullptr) {
        return;
    }
    // An existing trace is deleted after a yes; a no leaves it as it is and opens no dialog.
    if (CurrentLayerHasPoints()) {
        if (!AskYes(kTraceExistsQuestion)) {
            return;
        }
        review->DeleteCurrentLayerFile();
        // Reads the file just removed, which empties the layer, so the dialog starts on an image
        // without points.
        review->ReloadCurrentLayer();
    }
    if (CMainFrame* frame = MainFrame()) {
        frame->ShowTracingDlg(false, "");
    }
}

void CTreeImageView::OnEditTrace()
{
    ShowLayerForTracing();
    // Without points there is nothing to edit, and the click has no more effect than turning the
    // layer display on.
    if (!CurrentLayerHasPoints()) {
        return;
    }
    if (CMainFrame* frame = MainFrame()) {
        frame->ShowTracingDlg(true, "");
    }
}

void CTreeImageView::OnDeleteTrace()
{
    ShowLayerForTracing();
    CDocumentReview* review = Review();
    if (review == nullptr) {
        return;
    }
    if (AskYes(kDeleteTraceQuestion)) {
        review->DeleteCurrentLayerFile();
        // Must follow the deletion: the layer still holds the points until it is read again.
        review->ReloadCurrentLayer();
    }
}

void CTreeImageView::OnTracingSettings()
{
    CMainFrame* frame = MainFrame();
    CImageViewSettings* settings = Settings();
    // The maker is empty until RegisterTracingSettingsDialog has been called; the button then does
    // nothing.
    if (frame != nullptr && settings != nullptr && TracingSettingsMaker()) {
        frame->OpenDialogInSlot(DialogSlot::TracingSettings,
                                [&] { return TracingSettingsMaker()(frame, *settings); });
    }
}

void CTreeImageView::OnDataSettings()
{
    if (m_document != nullptr) {
        m_document->OnCommand(res::ID_SETTINGS_TEST_DATA);
    }
}

void CTreeImageView::OnDisplayLayer()
{
    UpdateData(true);
    if (CImageViewSettings* s = Settings()) {
        // Goes into the document's settings alone, while the switches for graph, tracking point,
        // crosshairs and grid are also written to the profile.
        s->m_showLayer = m_showLayer;
    }
    UpdateAllViews();
}

// --- Data and measurement switches ---

void CTreeImageView::SetGraphRangeByType()
{
    CDocumentReview* review = Review();
    const CImageViewSettings* settings = Settings();
    if (review == nullptr || settings == nullptr) {
        return;
    }
    // Builds the range without comparing it to the last one, using the set and cycle
    // OnImageSelected remembered. An unknown type leaves both range and marker as they are.
    switch (settings->m_graphRangeType) {
        case 2:
            review->UpdateGraphRange(-1, -1);
            break;
        case 0:
            review->UpdateGraphRange(m_lastSet, -1);
            break;
        case 1:
            review->UpdateGraphRange(m_lastSet, m_lastCycle);
            break;
        default:
            return;
    }
    // The marker counts from the range's first image, which may have moved.
    review->m_graph.m_currentIndex = review->CurrentImage() - review->m_graph.m_firstIndex;
}

void CTreeImageView::OnShowGraph()
{
    UpdateData(true);
    CImageViewSettings* s = Settings();
    if (s == nullptr) {
        return;
    }
    if (!HasShearData()) {
        // A test without shear data has no second curve to draw, so its switch is turned off with
        // the graph.
        s->m_graphShowY = false;
    }
    s->m_showGraphOveralay = m_showGraphOveralay;
    s->WriteToProfile(&CImageViewSettings::m_showGraphOveralay);
    // While the graph was hidden, selections did not update its range, so it is built before the
    // views draw it.
    SetGraphRangeByType();
    UpdateAllViews();
}

void CTreeImageView::OnShowTrackedPoint()
{
    UpdateData(true);
    if (CImageViewSettings* s = Settings()) {
        s->m_showTrackedPoint = m_showTrackedPoint;
        s->WriteToProfile(&CImageViewSettings::m_showTrackedPoint);
    }
    UpdateAllViews();
}

void CTreeImageView::OnShowCrossHairs()
{
    UpdateData(true);
    if (CImageViewSettings* s = Settings()) {
        s->m_showCrossHairs = m_showCrossHairs;
        s->WriteToProfile(&CImageViewSettings::m_showCrossHairs);
    }
    UpdateAllViews();
    if (m_showCrossHairs) {
        if (m_document != nullptr) {
            if (auto* view = dynamic_cast<CImageView*>(m_document->FindView(ViewKind::Image, 0))) {
                // The measurement is taken from image view 0. With the crosshairs off the size
                // field is emptied, so no old value stays beside them.
                view->UpdateMeasurement();
            }
        }
    } else {
        SetEditText(Edit(kMeasurementId), "");
    }
}

void CTreeImageView::OnShowGrid()
{
    UpdateData(true);
    if (CImageViewSettings* s = Settings()) {
        s->m_showGrid = m_showGrid;
        s->WriteToProfile(&CImageViewSettings::m_showGrid);
    }
    UpdateAllViews();
}

void CTreeImageView::OnGridSpacingKillFocus()
{
    // Text that is no number leaves m_gridSpacingUm as it was, and that value is then stored
    // again.
    UpdateData(true);
    if (CImageViewSettings* s = Settings()) {
        s->m_gridSpacingUm = m_gridSpacingUm;
        CImageViewSettings::GridSpacingToProfile(m_gridSpacingUm);
    }
    UpdateAllViews();
}

// --- Registration ---

void RegisterTreeImageView()
{
    RegisterViewMaker(CCrimblerQuibDoc::kReviewTreeTemplate,
                      [](IShellDocument* document) -> std::pair<QWidget*, IShellView*> {
                          // One object serves as both widget and shell view, so it is returned
                          // twice. A document of another class becomes null, which the helpers
                          // above test for.
                          auto* view =
                              new CTreeImageView(dynamic_cast<CCrimblerQuibDoc*>(document));
                          return {view, view};
                      });
}

}  // namespace qm
