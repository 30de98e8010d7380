// The modeless "Optics Centering Calibration" (dialog 355): for the six optics zoom positions
// (10X to 60X) it records how far the camera axes 4, 5 and 6 stand from the axes 1, 2 and 3,
// relative to 10X, into the board controller's three centering tables. GUI thread only.
#pragma once

#include <QDialog>
#include <string>

#include "display/OverlaySettings.h"

class QLineEdit;
class QPushButton;

namespace qm {

class CColorStatic;
class CMainFrame;
class IShellDocument;

class COpticsCenterCalibDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 355;
    static constexpr const char* kCaption = "Optics Centering Calibration";
    enum ControlId : int {
        kUpDown = 2415,
        kLeftRight = 2416,
        kForwardBackward = 2417,
        kCalibrate = 2452,
        kSaveAndClose = 2453,
        kGroup = 2454,
        kNext = 2455,
        kCancel = 2456,
    };
    static constexpr int kSteps = 6;
    static constexpr COLORREF kHighlightText = RGB(255, 255, 0);
    static constexpr COLORREF kHighlightBack = RGB(0, 0, 0);
    static constexpr const char* kReadbackFailed =
        "The axis positions could not be read from the controller. Try Calibrate again.";

    // "%d. Rotate Optics to %dX" for a step.
    static std::string StepTitle(int step);

    explicit COpticsCenterCalibDlg(IShellDocument* document, QWidget* parent = nullptr);

    // Remembers the main frame, initialises and shows the window.
    void Create(CMainFrame* parent);
    void OnInitDialog();
    void OnCalibrate();
    void OnNext();
    void OnSaveAndClose();
    void OnCancelCalibration();
    // Clears the main frame's open flag and activates it; the object is deleted later.
    void PostNcDestroy();
    void UpdateData(bool save);

    // Members, in the dialog's order.
    std::string m_groupTitle;
    int m_upDown = 0;
    int m_upDownReference = 0;
    int m_leftRight = 0;
    int m_leftRightReference = 0;
    int m_forwardBackward = 0;
    int m_forwardBackwardReference = 0;
    int m_step = 0;
    CMainFrame* m_parent = nullptr;
    IShellDocument* m_document;
    CColorStatic* m_group;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void Highlight(bool on);
    void Destroy();

    QLineEdit* m_upDownEdit;
    QLineEdit* m_leftRightEdit;
    QLineEdit* m_forwardBackwardEdit;
    QPushButton* m_calibrate;
    QPushButton* m_next;
    QPushButton* m_saveAndClose;
    bool m_destroyed = false;
};

// The document's Optics Center Calibration: with motion subtype 1 and the board controller,
// opens the dialog in the main frame's slot unless it is open already; without the board,
// "Cannot Connect to TolvexController" and nothing opens. False when nothing was opened.
bool OpenOpticsCenterCalibration(CMainFrame& frame, IShellDocument& document);

}  // namespace qm
