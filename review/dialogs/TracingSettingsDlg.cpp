/*
 * Edits four tracing values held in the dialog's own members and passes them to the document's
 * display settings. Picked colours enter the members at once, the two numbers only when UpdateData
 * reads the fields. OnApply stores all four and repaints; OnOK goes through OnApply and adds the
 * write to the profile before closing.
 */
#include "review/dialogs/TracingSettingsDlg.h"

#include "app/document/CrimblerQuibDoc.h"
#include "app/shared/ImageViewSettings.h"
#include "app/dialogs/ToolDialogs.h"
#include "app/controls/ColorButton.h"

namespace qm {

namespace {

}  // namespace

CTracingSettingsDlg::CTracingSettingsDlg(CCrimblerQuibDoc& document, CMainFrame* frame)
    : CReviewModelessDlg(frame, DialogSlot::TracingSettings),
      m_lineWidth(document.m_imageViewSettings.m_layerLineWidth),
      m_pointSize(document.m_imageViewSettings.m_layerPointSize),
      m_lineColor(document.m_imageViewSettings.m_layerLineColor),
      m_pointColor(document.m_imageViewSettings.m_layerPointColor),
      m_document(&document),
      m_settings(&document.m_imageViewSettings)
{
    setWindowTitle("Tracing Settings");
    setFixedSize(280, 206);

    auto* lines = PlaceControl<QGroupBox>(this, 0, 10, 8, 260, 76);
    lines->setTitle("Lines");
    PlaceControl<QLabel>(this, 0, 22, 30, 130, 22)->setText("Line Width (pixels)");
    m_lineWidthEdit = PlaceControl<QLineEdit>(this, kLineWidth, 160, 30, 96, 22);
    PlaceControl<QLabel>(this, 0, 22, 56, 130, 22)->setText("Color");
    m_lineColorButton = PlaceControl<CColorButton>(this, kLineColor, 160, 56, 96, 22);

    auto* points = PlaceControl<QGroupBox>(this, 0, 10, 90, 260, 76);
    points->setTitle("Points");
    PlaceControl<QLabel>(this, 0, 22, 112, 130, 22)->setText("Size (pixels)");
    m_pointSizeEdit = PlaceControl<QLineEdit>(this, kPointSize, 160, 112, 96, 22);
    PlaceControl<QLabel>(this, 0, 22, 138, 130, 22)->setText("Color");
    m_pointColorButton = PlaceControl<CColorButton>(this, kPointColor, 160, 138, 96, 22);

    m_ok = PlaceControl<QPushButton>(this, IDOK, 40, 174, 72, 24);
    m_ok->setText("OK");
    m_ok->setDefault(true);
    m_cancel = PlaceControl<QPushButton>(this, IDCANCEL, 119, 174, 72, 24);
    m_cancel->setText("Cancel");
    m_apply = PlaceControl<QPushButton>(this, kApply, 198, 174, 72, 24);
    m_apply->setText("Apply");

    connect(m_lineColorButton, &QPushButton::clicked, this, [this] { OnLineColor(); });
    connect(m_pointColorButton, &QPushButton::clicked, this, [this] { OnPointColor(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    // Closes without touching the settings, so values from an earlier Apply stay in the document.
    connect(m_cancel, &QPushButton::clicked, this, [this] { Destroy(); });
    connect(m_apply, &QPushButton::clicked, this, [this] { OnApply(); });
    // Needs the buttons and edits built above, so it runs last.
    OnInitDialog();
}

void CTracingSettingsDlg::OnInitDialog()
{
    ShowColour(*m_lineColorButton, m_lineColor);
    ShowColour(*m_pointColorButton, m_pointColor);
    UpdateData(false);
}

bool CTracingSettingsDlg::UpdateData(bool save)
{
    if (!save) {
        m_lineWidthEdit->setText(QString::number(m_lineWidth));
        m_pointSizeEdit->setText(QString::number(m_pointSize));
        return true;
    }
    // Held in locals until both fields pass. With 3 as width and "-1" as size the call returns
    // false and m_lineWidth is unchanged.
    int lineWidth = 0;
    int pointSize = 0;
    // The || stops at the first refusal, so a single box appears even when both fields are bad.
    // The width may carry a sign; the point size must be 0 or more.
    if (!ReadWholeNumber(*m_lineWidthEdit, FieldSign::Signed, lineWidth) ||
        !ReadWholeNumber(*m_pointSizeEdit, FieldSign::NonNegative, pointSize)) {
        return false;
    }
    m_lineWidth = lineWidth;
    m_pointSize = pointSize;
    return true;
}

bool CTracingSettingsDlg::OnApply()
{
    // A document that closed meanwhile leaves m_settings dangling, so the check has to come before
    // the first store.
    if (!UpdateData(true) || m_document == nullptr) {
        return false;
    }
    m_settings->m_layerLineColor = m_lineColor;
    m_settings->m_layerPointColor = m_pointColor;
    m_settings->m_layerLineWidth = m_lineWidth;
    m_settings->m_layerPointSize = m_pointSize;
    // Without a review there is nothing to repaint; the values are stored all the same and the
    // result is true.
    if (IReviewSession* review = m_document->Review()) {
        review->RefreshImageViews();
    }
    return true;
}

void CTracingSettingsDlg::OnOK()
{
    // A refused field keeps the dialog open, and nothing reaches the profile.
    if (!OnApply()) {
        return;
    }
    using S = CImageViewSettings;
    // Only these four members are written, so the other display settings in the profile are not
    // touched from here.
    const S::Member stored[] = {&S::m_layerLineWidth, &S::m_layerPointSize, &S::m_layerLineColor,
                                &S::m_layerPointColor};
    // Written from the document's settings, which OnApply has just filled; the reverse order would
    // save the old values. Its true result also means that m_document was set.
    m_settings->WriteToProfile(stored);
    Destroy();
}

void CTracingSettingsDlg::OnLineColor()
{
    // A cancelled picker gives no value and changes nothing. A chosen colour shows on the button
    // at once but reaches the document only with Apply or OK.
    if (const auto colour = PickColour(m_lineColor, this)) {
        m_lineColor = *colour;
        ShowColour(*m_lineColorButton, m_lineColor);
    }
}

void CTracingSettingsDlg::OnPointColor()
{
    if (const auto colour = PickColour(m_pointColor, this)) {
        m_pointColor = *colour;
        ShowColour(*m_pointColorButton, m_pointColor);
    }
}

bool OpenTracingSettings(CMainFrame& frame, CCrimblerQuibDoc& document)
{
    // The lambda holds references to this call's arguments and is only good until it returns.
    return OpenInSlot(frame, DialogSlot::TracingSettings,
                      [&] { return new CTracingSettingsDlg(document, &frame); });
}

}  // namespace qm
