// The modal "Hardware Options" (dialog 357): system type, cameras, shear axis and optics of a
// tester with the board controller, programmed into the board. Two forms: the start-up form
// (the hardware-info file was missing; no Cancel) and the menu form. GUI thread only.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

namespace qm {

class IShellDocument;
class CCrimblerQuibDoc;

class CHardwareOptionsDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 357;
    static constexpr const char* kCaption = "Hardware Options";
    enum ControlId : int {
        kIdApply = 1,
        kIdCancel = 2,
        kSystemType = 2503,
        kCameraType = 2504,
        kSecondaryCamera = 2505,
        kShearAxis = 2506,
        kOptics = 2507,
        kConfirmText = 2508,
    };
    static constexpr const char* kLtSystem = "Quellometer LT";

    // The board is looked up through the document's collection at every step.
    CHardwareOptionsDlg(IShellDocument* document, bool startup, QWidget* parent = nullptr);

    // "Cannot Connect to TolvexController" and IDCANCEL without a board controller; else
    // OnInitDialog and the modal loop: IDOK after Apply, else IDCANCEL.
    int DoModal();
    // False without a board controller.
    bool OnInitDialog();
    void OnSelChangeSystemType();
    // Writes the choices into the board's hardware information and uploads it while the
    // engine is paused; closes with OK. Without a board: the box, and the dialog stays.
    void OnApply();
    void UpdateData(bool save);

    // Members, in the dialog's order.
    QComboBox* m_systemType;
    QComboBox* m_cameraType;
    QComboBox* m_secondaryCamera;
    QComboBox* m_shearAxis;
    QComboBox* m_optics;
    int m_systemIndex = 0;
    int m_cameraIndex = 0;
    int m_secondaryIndex = 0;
    int m_shearIndex = 0;
    int m_opticsIndex = 0;
    IShellDocument* m_document;
    bool m_startup;

private:
    void BuildControls();

    QLabel* m_confirmText;
    QPushButton* m_apply;
    QPushButton* m_cancel;
};

// Installs the start-up form as the documents' hook (DocumentHooks::startupHardwareOptions),
// keeping the other hooks. Call once at start-up, after the documents' hooks are set.
void RegisterStartupHardwareOptions();
// The start-up form for a document: the dialog's answer.
int RunStartupHardwareOptions(CCrimblerQuibDoc& document);

}  // namespace qm
