// The modal "Factory Settings" (dialog 356): exports the board controller's flash contents to
// its mirror files, programs edited files back, or programs the factory defaults of the two
// system types. GUI thread only.
#pragma once

#include <QDialog>

class QCheckBox;

namespace qm {

class IBoardController;
class IShellDocument;

class CFactorySettingsDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 356;
    static constexpr const char* kCaption = "Factory Settings";
    enum ControlId : int {
        kIdOk = 1,
        kHasShearAxis = 2439,
        kHasAuxCamera = 2440,
        kExport = 2483,
        kProgramFiles = 2484,
        kProgramGen2 = 2486,
        kProgramLt = 2487,
    };
    static constexpr float kGen2OpticsScale = 0.33F;
    static constexpr double kLtOpticsScale = 0.496;

    // The board is looked up through the document's collection at every button.
    explicit CFactorySettingsDlg(IShellDocument* document, QWidget* parent = nullptr);

    int DoModal();
    void OnExport();
    void OnProgramFiles();
    void OnProgramGen2();
    void OnProgramLT();
    void UpdateData(bool save);

    // The defaults both Program buttons set, with the system's optics scale.
    static void SetFactoryDefaults(IBoardController& board, double opticsScale);

    int m_hasShearAxis = 0;
    int m_hasAuxCamera = 0;

private:
    void BuildControls();
    // Request 16, 500 ms, the four uploads, request 0.
    void UploadAll() const;

    IShellDocument* m_document;
    QCheckBox* m_shearCheck;
    QCheckBox* m_auxCameraCheck;
};

}  // namespace qm
