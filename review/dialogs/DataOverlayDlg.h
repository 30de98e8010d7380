// Dialog 185 "Data Output Settings", modeless: the data graph the review draws over the image
// (which stretch of the test it covers, its size and place in image pixels, its two series'
// switches, line widths and colours, its background and border). Apply stores the values in the
// document's display settings and the profile, recomputes the graph's range from the review
// tree's current set and cycle and repaints the image views; Cancel stores nothing. GUI thread.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <functional>
#include <utility>

#include "app/shared/ImageViewSettings.h"
#include "display/OverlaySettings.h"
#include "review/dialogs/ReviewModelessDlg.h"

namespace qm {

class CColorButton;
class CCrimblerQuibDoc;

class CDataOverlayDlg : public CReviewModelessDlg {
    Q_OBJECT
public:
    static constexpr int IDD = 185;
    enum Id : int {
        kApply = 3,
        kDataSeries = 1435,
        kCurrentSet = 1443,
        kCurrentCycle = 1444,
        kEntireTest = 1459,
        kSizeX = 1438,
        kSizeY = 1132,
        kLocX = 1450,
        kLocY = 1133,
        kShowX = 1445,
        kWidth1 = 1439,
        kColor1 = 1441,
        kShowY = 1446,
        kWidth2 = 1406,
        kColor2 = 1393,
        kSolidBackground = 1442,
        kBackgroundColor = 1395,
        kBorder = 1448,
        kBorderColor = 1397,
    };
    // Graph range types.
    static constexpr int kRangeSet = 0;
    static constexpr int kRangeCycle = 1;
    static constexpr int kRangeTest = 2;

    // The review tree's current set and cycle (the image shown last).
    using SetAndCycle = std::function<std::pair<int, int>()>;

    // The values start as the document's display settings hold them, the series index at 0.
    CDataOverlayDlg(CCrimblerQuibDoc& document, CMainFrame* frame, SetAndCycle current);

    // XShear "Show" only for a test with shear data; the fields filled; the colours shown.
    void OnInitDialog();
    // save: the fields into the values (false, after the refusal box, when a number field
    // does not hold a whole number); else the values into the fields.
    bool UpdateData(bool save);
    // Stores into the settings and the profile, recomputes the range, repaints; false when a
    // field was refused (nothing stored).
    bool OnApply();
    void OnOK();
    // A colour button: the picker with its colour; a choice is shown at once.
    void OnColour(CColorButton& button, COLORREF& colour);

    // The dialog's copy of the values: the graph members of the document's display settings
    // are edited here and taken over on Apply.
    int m_dataSeries = 0;
    CImageViewSettings m_values;

private:
    QPointer<CCrimblerQuibDoc> m_document;
    CImageViewSettings* m_settings;  // the document's; valid while m_document is
    SetAndCycle m_current;

    QComboBox* m_seriesCombo;
    QRadioButton* m_rangeRadios[3];
    QLineEdit* m_sizeXEdit;
    QLineEdit* m_sizeYEdit;
    QLineEdit* m_locXEdit;
    QLineEdit* m_locYEdit;
    QCheckBox* m_showXCheck;
    QLineEdit* m_width1Edit;
    CColorButton* m_color1Button;
    QCheckBox* m_showYCheck;
    QLineEdit* m_width2Edit;
    CColorButton* m_color2Button;
    QCheckBox* m_solidBackgroundCheck;
    CColorButton* m_backgroundColorButton;
    QCheckBox* m_borderCheck;
    CColorButton* m_borderColorButton;
};

// Whether the document's recorded data table has a shear force column.
bool HasShearData(const CCrimblerQuibDoc& document);

// The Test Data command and the review tree's "..." button: the dialog for the document in
// the main frame's slot; nothing (false) while one is open.
bool OpenDataOverlay(CMainFrame& frame, CCrimblerQuibDoc& document,
                     CDataOverlayDlg::SetAndCycle current);

}  // namespace qm
