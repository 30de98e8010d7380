// The modal "Advanced Settings" (dialog 344) of a live test: the hold-phase move limit and
// slow ratio and the tracking region sizes of the test's controls, and the heater's PID gains
// and thermistor conversion factors, which live in the controller. The temperature values are
// editable only with factory access. GUI thread only.
#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qm {

class ControlParameters;
class IShellDocument;
struct LiveTools;

class CAdvancedDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 344;
    static constexpr const char* kCaption = "Advanced Settings";
    enum ControlId : int {
        kIdOk = 1,
        kIdCancel = 2,
        kSlowRatio = 2418,
        kLimitMoves = 2419,
        kMaxMove = 2420,
        kSearchX = 2421,
        kSearchY = 2422,
        kTemplateX = 2423,
        kTemplateY = 2424,
        kKd = 2425,
        kKp = 2426,
        kKi = 2427,
        kC1 = 2428,
        kC0 = 2429,
        kDisableHeaterErrors = 2430,
        kC2 = 2431,
        kC3 = 2432,
        kTemperatureGroup = 2480,
        kPidGroup = 2481,
        kFactorsGroup = 2482,
        kMoveText2 = 2509,
        kMoveText3 = 2510,
        kMaxMoveUnit = 2511,
        kSlowRatioLabel = 2512,
        kSlowText1 = 2513,
        kSlowText2 = 2514,
        kSlowText3 = 2515,
        kProgramSrom = 2516,
        kSetDefaults = 2517,
    };
    static constexpr const char* kSromProgrammed =
        "Thermistor SROM Programmed.\nDevice must be power cycled for changes to take effect!\n";

    // The values of controls are copied in; OK writes them back. The controller is looked up
    // through the document's collection at every step.
    CAdvancedDlg(ControlParameters& controls, IShellDocument* document, bool factoryAccess,
                 QWidget* parent = nullptr);

    int DoModal();
    void OnInitDialog();
    void OnSetDefaults();
    void OnProgramSrom();
    // False while the dialog stays open (a field that does not read).
    bool OnOK();
    // save: the fields into the members, false (with a box) when one does not read.
    bool UpdateData(bool save);

    // Members.
    ControlParameters& m_controls;
    IShellDocument* m_document;
    bool m_factoryAccess;
    bool m_limitMoves = false;
    double m_maxMove = 0.0;
    double m_slowRatio = 0.0;
    unsigned m_searchX = 0;
    unsigned m_searchY = 0;
    unsigned m_templateX = 0;
    unsigned m_templateY = 0;
    bool m_disableHeaterErrors = false;
    float m_kp = 0.0F;
    float m_ki = 0.0F;
    float m_kd = 0.0F;
    float m_c0 = 0.0F;
    float m_c1 = 0.0F;
    float m_c2 = 0.0F;
    float m_c3 = 0.0F;
    bool m_temperatureEdited = false;
    int m_sensorRom = 0;

private:
    void BuildControls();
    LiveTools Tools() const;
    void HideTemperaturePart();

    QCheckBox* m_limitMovesCheck;
    QLineEdit* m_maxMoveEdit;
    QLabel* m_maxMoveUnit;
    QLineEdit* m_slowRatioEdit;
    QLineEdit* m_searchXEdit;
    QLineEdit* m_searchYEdit;
    QLineEdit* m_templateXEdit;
    QLineEdit* m_templateYEdit;
    QCheckBox* m_heaterErrorsCheck;
    QLineEdit* m_kpEdit;
    QLineEdit* m_kiEdit;
    QLineEdit* m_kdEdit;
    QLineEdit* m_c0Edit;
    QLineEdit* m_c1Edit;
    QLineEdit* m_c2Edit;
    QLineEdit* m_c3Edit;
    QLabel* m_c2Label;
    QLabel* m_c3Label;
    QGroupBox* m_temperatureGroup;
    QGroupBox* m_factorsGroup;
    QPushButton* m_programSrom;
    QPushButton* m_setDefaults;
};

// Settings > Advanced of a live test: the dialog over the collection's controls, with the
// profile's factory access. IDOK or IDCANCEL; IDCANCEL without a collection.
int RunAdvancedSettings(IShellDocument& document);

}  // namespace qm
