// Dialog 345 "Tracing Settings", modeless: how the image view draws tracing layers (the curve's
// line width and colour, the point squares' half-size and colour). Apply puts the values into
// the document's display settings and repaints the image views; OK applies and keeps them in
// the profile; Cancel keeps what was applied for the open document only. GUI thread only.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "display/OverlaySettings.h"
#include "review/dialogs/ReviewModelessDlg.h"

namespace qm {

class CColorButton;
class CCrimblerQuibDoc;
class CImageViewSettings;

class CTracingSettingsDlg : public CReviewModelessDlg {
    Q_OBJECT
public:
    static constexpr int IDD = 345;
    enum Id : int {
        kApply = 3,
        kLineWidth = 2421,
        kLineColor = 2422,
        kPointSize = 1440,
        kPointColor = 1458,
    };

    // The four values start as the document's display settings hold them.
    CTracingSettingsDlg(CCrimblerQuibDoc& document, CMainFrame* frame);

    // The colour buttons show their colours; the fields are filled.
    void OnInitDialog();
    // save: the fields into the values (false, after the refusal box, when a field does not
    // hold an acceptable number); else the values into the fields.
    bool UpdateData(bool save);
    // The values into the display settings and the image views repainted; false when a field
    // was refused (nothing stored).
    bool OnApply();
    // Apply, then the four profile keys, then the window goes.
    void OnOK();
    void OnLineColor();
    void OnPointColor();

    int m_lineWidth;
    int m_pointSize;  // 0 or more
    COLORREF m_lineColor;
    COLORREF m_pointColor;

private:
    // The document may close while the dialog is open; then Apply stores nothing.
    QPointer<CCrimblerQuibDoc> m_document;
    CImageViewSettings* m_settings;  // the document's; valid while m_document is

    QLineEdit* m_lineWidthEdit;
    CColorButton* m_lineColorButton;
    QLineEdit* m_pointSizeEdit;
    CColorButton* m_pointColorButton;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_apply;
};

// The review tree's Settings button: the dialog for the document in the main frame's slot;
// nothing (false) while one is open.
bool OpenTracingSettings(CMainFrame& frame, CCrimblerQuibDoc& document);

}  // namespace qm
