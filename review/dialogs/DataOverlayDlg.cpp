/*
 * Edits a private copy of the document's graph display settings and hands it over when the user
 * applies. The constructor copies the settings and builds the controls, and OnInitDialog fills
 * them from the copy. UpdateData moves numbers, switches and the range choice between controls and
 * copy in either direction, while the colour buttons write into the copy as soon as a colour is
 * picked. OnApply reads the controls, stores the copy in the document's settings and the profile,
 * then has the review recompute and repaint; OK is the same followed by closing.
 */
#include "review/dialogs/DataOverlayDlg.h"

#include <QGroupBox>
#include <QLabel>

#include "app/document/CrimblerQuibDoc.h"
#include "app/shared/ImageViewSettings.h"
#include "app/dialogs/ToolDialogs.h"
#include "app/controls/ColorButton.h"
#include "review/session/DocumentReview.h"

namespace qm {

namespace {

using S = CImageViewSettings;

// The fourteen graph values the dialog stores, in the order they are written. The range type
// lasts as long as the document is open: it is taken over but not written.
const S::Member kStoredGraph[] = {
    &S::m_graphWidth1,          &S::m_graphWidth2,     &S::m_graphSizeX,
    &S::m_graphSizeY,           &S::m_graphLocX,       &S::m_graphLocY,
    &S::m_graphDataColor1,      &S::m_graphDataColor2, &S::m_graphSolidBackground,
    &S::m_graphBackgroundColor, &S::m_graphBorder,     &S::m_graphBorderColor,
    &S::m_graphShowX,           &S::m_graphShowY,
};

void Label(QWidget* parent, const char* text, int x, int y, int w)
{
    // Captions take id 0 because nothing in the dialog looks them up again.
    PlaceControl<QLabel>(parent, 0, x, y, w, 22)->setText(text);
}

void Group(QWidget* parent, const char* title, int x, int y, int w, int h)
{
    PlaceControl<QGroupBox>(parent, 0, x, y, w, h)->setTitle(title);
}

QCheckBox* Check(QWidget* parent, int id, const char* text, int x, int y, int w)
{
    auto* check = PlaceControl<QCheckBox>(parent, id, x, y, w, 22);
    check->setText(text);
    return check;
}

}  // namespace

// m_values is a full copy made at opening, while m_settings points at the original. Edits
// therefore stay invisible to the document until OnApply.
CDataOverlayDlg::CDataOverlayDlg(CCrimblerQuibDoc& document, CMainFrame* frame, SetAndCycle current)
    : CReviewModelessDlg(frame, DialogSlot::DataOverlay),
      m_values(document.m_imageViewSettings),
      m_document(&document),
      m_settings(&document.m_imageViewSettings),
      m_current(std::move(current))
{
    setWindowTitle("Data Output Settings");
    setFixedSize(390, 428);

    Group(this, "Data", 10, 8, 370, 54);
    m_seriesCombo = PlaceControl<QComboBox>(this, kDataSeries, 22, 28, 180, 24);
    m_seriesCombo->addItem("Force (uN)");

    Group(this, "Range", 10, 68, 370, 54);
    const char* rangeTexts[] = {"Current Set", "Current Cycle", "Entire Test"};
    // The ids are not in numeric order; what counts is the array position. Index 0, 1, 2 equals
    // kRangeSet, kRangeCycle, kRangeTest, and UpdateData uses it directly as the range type.
    const int rangeIds[] = {kCurrentSet, kCurrentCycle, kEntireTest};
    for (int i = 0; i < 3; ++i) {
        // The buttons start at x 22, 142 and 262. With a width of 116 the last one ends at 378,
        // just inside the group's right edge at 380.
        m_rangeRadios[i] = PlaceControl<QRadioButton>(this, rangeIds[i], 22 + 120 * i, 90, 116, 22);
        m_rangeRadios[i]->setText(rangeTexts[i]);
    }

    Group(this, "Size (Pixels)", 10, 128, 180, 84);
    Label(this, "Width", 22, 150, 60);
    m_sizeXEdit = PlaceControl<QLineEdit>(this, kSizeX, 90, 150, 88, 22);
    Label(this, "Height", 22, 178, 60);
    m_sizeYEdit = PlaceControl<QLineEdit>(this, kSizeY, 90, 178, 88, 22);

    Group(this, "Location (Pixels)", 200, 128, 180, 84);
    Label(this, "Left", 212, 150, 60);
    m_locXEdit = PlaceControl<QLineEdit>(this, kLocX, 280, 150, 88, 22);
    Label(this, "Top", 212, 178, 60);
    m_locYEdit = PlaceControl<QLineEdit>(this, kLocY, 280, 178, 88, 22);

    Group(this, "ZCompress", 10, 218, 180, 112);
    m_showXCheck = Check(this, kShowX, "Show", 22, 240, 140);
    Label(this, "Line Width (pixels)", 22, 268, 124);
    m_width1Edit = PlaceControl<QLineEdit>(this, kWidth1, 148, 268, 30, 22);
    Label(this, "Color", 22, 296, 60);
    m_color1Button = PlaceControl<CColorButton>(this, kColor1, 90, 296, 88, 22);

    Group(this, "XShear", 200, 218, 180, 112);
    m_showYCheck = Check(this, kShowY, "Show", 212, 240, 140);
    Label(this, "Line Width (pixels)", 212, 268, 124);
    m_width2Edit = PlaceControl<QLineEdit>(this, kWidth2, 338, 268, 30, 22);
    Label(this, "Color", 212, 296, 60);
    m_color2Button = PlaceControl<CColorButton>(this, kColor2, 280, 296, 88, 22);

    m_solidBackgroundCheck = Check(this, kSolidBackground, "Show Solid Background", 16, 340, 180);
    Label(this, "Color", 212, 340, 60);
    m_backgroundColorButton = PlaceControl<CColorButton>(this, kBackgroundColor, 280, 340, 88, 22);
    m_borderCheck = Check(this, kBorder, "Show Border", 16, 368, 180);
    Label(this, "Color", 212, 368, 60);
    m_borderColorButton = PlaceControl<CColorButton>(this, kBorderColor, 280, 368, 88, 22);

    auto* ok = PlaceControl<QPushButton>(this, IDOK, 150, 396, 72, 24);
    ok->setText("OK");
    ok->setDefault(true);
    auto* cancel = PlaceControl<QPushButton>(this, IDCANCEL, 229, 396, 72, 24);
    cancel->setText("Cancel");
    auto* apply = PlaceControl<QPushButton>(this, kApply, 308, 396, 72, 24);
    apply->setText("Apply");

    // Each colour handler passes a reference into m_values, so a picked colour is already in the
    // copy and UpdateData has no colours to carry.
    connect(m_color1Button, &QPushButton::clicked, this,
            [this] { OnColour(*m_color1Button, m_values.m_graphDataColor1); });
    connect(m_color2Button, &QPushButton::clicked, this,
            [this] { OnColour(*m_color2Button, m_values.m_graphDataColor2); });
    connect(m_backgroundColorButton, &QPushButton::clicked, this,
            [this] { OnColour(*m_backgroundColorButton, m_values.m_graphBackgroundColor); });
    connect(m_borderColorButton, &QPushButton::clicked, this,
            [this] { OnColour(*m_borderColorButton, m_values.m_graphBorderColor); });
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    // Nothing has to be undone here: unapplied edits live in m_values and go with the dialog.
    connect(cancel, &QPushButton::clicked, this, [this] { Destroy(); });
    connect(apply, &QPushButton::clicked, this, [this] { OnApply(); });
    // Comes last because it dereferences the controls created above.
    OnInitDialog();
}

void CDataOverlayDlg::OnInitDialog()
{
    // Disabling only stops the user from changing the box. It still shows and returns its state,
    // so a stored m_graphShowY passes through Apply unchanged.
    m_showYCheck->setEnabled(m_document != nullptr && HasShearData(*m_document));
    UpdateData(false);
    ShowColour(*m_color1Button, m_values.m_graphDataColor1);
    ShowColour(*m_color2Button, m_values.m_graphDataColor2);
    ShowColour(*m_backgroundColorButton, m_values.m_graphBackgroundColor);
    ShowColour(*m_borderColorButton, m_values.m_graphBorderColor);
}

bool CDataOverlayDlg::UpdateData(bool save)
{
    // Pairs each edit with its place in m_values, so that filling and reading use one table and
    // cannot get out of step.
    struct NumberField {
        QLineEdit* edit;
        int* value;
    };
    // In the dialog's tab order, which is the order the fields are read and refused.
    const NumberField fields[] = {
        {m_sizeXEdit, &m_values.m_graphSizeX},   {m_sizeYEdit, &m_values.m_graphSizeY},
        {m_locXEdit, &m_values.m_graphLocX},     {m_locYEdit, &m_values.m_graphLocY},
        {m_width1Edit, &m_values.m_graphWidth1}, {m_width2Edit, &m_values.m_graphWidth2}};
    if (!save) {
        m_seriesCombo->setCurrentIndex(m_dataSeries);
        // A range type outside 0 to 2 has no button, so none is checked. On saving, the loop over
        // the buttons then finds nothing and leaves the value as it was.
        if (m_values.m_graphRangeType >= 0 && m_values.m_graphRangeType < 3) {
            m_rangeRadios[m_values.m_graphRangeType]->setChecked(true);
        }
        for (const NumberField& field : fields) {
            field.edit->setText(QString::number(*field.value));
        }
        m_showXCheck->setChecked(m_values.m_graphShowX);
        m_showYCheck->setChecked(m_values.m_graphShowY);
        m_solidBackgroundCheck->setChecked(m_values.m_graphSolidBackground);
        m_borderCheck->setChecked(m_values.m_graphBorder);
        return true;
    }
    // Numbers are collected here first and reach m_values only when all six are good. With "12" as
    // width and "x" as height the result is false and m_graphSizeX keeps its old value.
    int read[std::size(fields)] = {};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        // Returns at the first bad field, so the user sees one box and the focus stays on that
        // field. Signed lets a location such as -5 through.
        if (!ReadWholeNumber(*fields[i].edit, FieldSign::Signed, read[i])) {
            return false;
        }
    }
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        *fields[i].value = read[i];
    }
    // A combo box without a selection reports -1; the series index is kept at 0 or more.
    m_dataSeries = std::max(0, m_seriesCombo->currentIndex());
    for (int i = 0; i < 3; ++i) {
        if (m_rangeRadios[i]->isChecked()) {
            m_values.m_graphRangeType = i;
        }
    }
    m_values.m_graphShowX = m_showXCheck->isChecked();
    m_values.m_graphShowY = m_showYCheck->isChecked();
    m_values.m_graphSolidBackground = m_solidBackgroundCheck->isChecked();
    m_values.m_graphBorder = m_borderCheck->isChecked();
    return true;
}

bool CDataOverlayDlg::OnApply()
{
    // The fields are read first, so a bad number is refused in any case. The document test must
    // precede the use of m_settings, which points into the document and dangles once that is gone.
    if (!UpdateData(true) || m_document == nullptr) {
        return false;
    }
    CImageViewSettings& s = *m_settings;
    // Compared before the next assignment overwrites the old type. The flag is only raised here,
    // never cleared.
    if (m_values.m_graphRangeType != s.m_graphRangeType) {
        s.m_graphRangeChanged = true;
    }
    // Assigned by hand because kStoredGraph does not list it, which also keeps it out of the
    // profile.
    s.m_graphRangeType = m_values.m_graphRangeType;
    // Limited to the graph members: the rest of m_values dates from the opening of the dialog and
    // would undo later changes to other settings.
    s.CopyFrom(m_values, kStoredGraph);
    s.WriteToProfile(kStoredGraph);

    if (IReviewSession* review = m_document->Review()) {
        // Asked at each Apply, so the range follows the image shown now. Calling an empty
        // std::function would throw, hence the test.
        const auto [set, cycle] = m_current ? m_current() : std::pair{-1, -1};
        if (m_values.m_graphRangeType == kRangeTest) {
            // With set 2 and cycle 5 current, the three types pass (-1, -1), (2, -1) and (2, 5).
            // An unknown type passes nothing, but the views are still repainted.
            review->UpdateGraphRange(-1, -1);
        } else if (m_values.m_graphRangeType == kRangeSet) {
            review->UpdateGraphRange(set, -1);
        } else if (m_values.m_graphRangeType == kRangeCycle) {
            review->UpdateGraphRange(set, cycle);
        }
        review->RefreshImageViews();
    }
    return true;
}

void CDataOverlayDlg::OnOK()
{
    // On a refused field the dialog stays open so the number can be corrected.
    if (OnApply()) {
        Destroy();
    }
}

// colour refers to the member of m_values behind the button. It is left alone when the picker is
// cancelled.
void CDataOverlayDlg::OnColour(CColorButton& button, COLORREF& colour)
{
    const auto chosen = PickColour(colour, this);
    if (!chosen) {
        return;
    }
    colour = *chosen;
    ShowColour(button, colour);
    // Redrawn at once, not at the next idle paint.
    repaint();
}

bool HasShearData(const CCrimblerQuibDoc& document)
{
    // A document without a review counts as having no shear data.
    const CDocumentReview* review = DocumentReviewOf(&document);
    return review != nullptr && review->m_data.m_hasShearData;
}

bool OpenDataOverlay(CMainFrame& frame, CCrimblerQuibDoc& document,
                     CDataOverlayDlg::SetAndCycle current)
{
    // The lambda borrows the arguments by reference and moves current out, so it has to run within
    // this call and no more than once.
    return OpenInSlot(frame, DialogSlot::DataOverlay,
                      [&] { return new CDataOverlayDlg(document, &frame, std::move(current)); });
}

}  // namespace qm
