// Dialog 310 "Equipment Settings" of a live test: the cantilever beam, the main and auxiliary
// cameras' gain, shutter and automatic modes, the temperature set point with its warning
// tolerance, the display windows' grid overlay and the optics scale. OK stores into the
// controls record, the cameras, the temperature device and the display windows. GUI thread.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <array>
#include <string>

namespace qm {

class Camera;
class Collection;
class ControlParameters;

class CEquipmentSettingsDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int IDD = 310;
    static constexpr double kMaxShutterMs = 50.0;
    enum Id : int {
        kRectangular = 2423,
        kCircular = 2402,
        kLength = 1007,
        kWidth = 1008,
        kWidthLabel = 2403,
        kThickness = 1009,
        kThicknessLabel = 2404,
        kModulus = 1010,
        kPixPerUm = 1011,
        kPixPerUmLabel = 2466,
        kShutter = 1303,
        kGain = 1305,
        kAutoShutter = 1452,
        kAutoGain = 1453,
        kResolution = 1307,
        kShutterHint1 = 2493,
        kShutterHint2 = 2494,
        kGainRange = 2496,
        kAuxShutter = 1306,
        kAuxGain = 1309,
        kAuxResolution = 1308,
        kAuxShutterHint1 = 2492,
        kAuxShutterHint2 = 2497,
        kAuxGainRange = 2495,
        kAuxShutterLabel = 2499,
        kAuxResolutionLabel = 2498,
        kSetPoint = 2416,
        kWarnings = 2425,
        kTolerance = 2424,
        kZoomCorrections = 2427,
        kShowGrid = 2439,
        kGridSpacing = 1304,
        kOpticsFirst = 2467,  // 2467..2472: "10X" .. "60X"
        kOpticsLabel = 2426,
        kOpticsUnitsLabel = 2473,
        kOpticsGroup = 2474,
    };

    // unsaved: the collection's unsaved-changes flag; the cameras may be null. collection (may
    // be null) gives the optics type, the display windows and the engine's temperature device.
    CEquipmentSettingsDlg(bool* unsaved, ControlParameters& controls, Camera* mainCamera,
                          Camera* auxCamera, Collection* collection, QWidget* parent = nullptr);

    // OnInitDialog, then the modal loop: IDOK or IDCANCEL.
    int DoModal();
    void OnInitDialog();
    // False (after the box) when a numeric field does not read; then no member changed.
    bool UpdateData(bool save);
    // The box of a field whose text is no number (nor one a double holds: "1e999"), named as
    // the operator meets it, with the focus on it.
    void RefuseUnread(QLineEdit* field);
    std::string FieldName(const QLineEdit* field) const;
    void OnBeamSection();
    void OnAutoShutter();
    void OnAutoGain();
    void OnWarnings();
    // The dialog stays open on a refused beam (nothing stored) or shutter.
    void OnOK();

    bool TemperatureTouched() const { return m_temperatureTouched; }

    // Members in the order of the controls table.
    int m_circular = 0;
    double m_length = 0.0;
    double m_width = 0.0;
    double m_thickness = 0.0;
    double m_modulus = 0.0;
    double m_pixPerUm = -1.0;
    float m_shutter = 0.0F;
    int m_gain = 0;
    bool m_autoShutter = false;
    bool m_autoGain = false;
    float m_auxShutter = 0.0F;
    int m_auxGain = 0;
    float m_setPoint = 0.0F;
    bool m_warnings = false;
    float m_tolerance = 0.0F;
    bool m_zoomCorrections = false;
    bool m_showGrid = false;
    int m_gridSpacing = 0;

private:
    void BuildForm();
    // False, after the box naming it and with the focus on its field, when a beam value is no
    // number above 0 (or the stiffness they make is none).
    bool CheckBeam();
    void StoreTemperature();
    void StoreGrid();

    bool* m_unsaved;
    ControlParameters& m_controls;
    Camera* m_main;
    Camera* m_aux;
    Collection* m_collection;
    bool m_temperatureTouched = false;

    QButtonGroup m_sectionGroup;
    QRadioButton* m_rectangularRadio;
    QRadioButton* m_circularRadio;
    QLineEdit* m_lengthEdit;
    QLineEdit* m_widthEdit;
    QLabel* m_widthLabel;
    QLineEdit* m_thicknessEdit;
    QLabel* m_thicknessLabel;
    QLineEdit* m_modulusEdit;
    QLineEdit* m_pixPerUmEdit;
    QLabel* m_pixPerUmLabel;
    QLineEdit* m_shutterEdit;
    QLineEdit* m_gainEdit;
    QCheckBox* m_autoShutterCheck;
    QCheckBox* m_autoGainCheck;
    QComboBox* m_resolutionCombo;
    QLabel* m_shutterHint1;
    QLabel* m_shutterHint2;
    QLabel* m_gainRange;
    QLineEdit* m_auxShutterEdit;
    QLineEdit* m_auxGainEdit;
    QComboBox* m_auxResolutionCombo;
    QLabel* m_auxShutterHint1;
    QLabel* m_auxShutterHint2;
    QLabel* m_auxGainRange;
    QLabel* m_auxShutterLabel;
    QLabel* m_auxResolutionLabel;
    QLineEdit* m_setPointEdit;
    QCheckBox* m_warningsCheck;
    QLineEdit* m_toleranceEdit;
    QCheckBox* m_zoomCorrectionsCheck;
    QCheckBox* m_showGridCheck;
    QLineEdit* m_gridSpacingEdit;
    std::array<QLineEdit*, 6> m_opticsEdits{};
    QLabel* m_opticsLabel;
    QLabel* m_opticsUnitsLabel;
    QGroupBox* m_opticsGroup;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

// The dialog for the control panel's equipment button and the Settings command: true after
// OK. The collection is the active live test's.
bool RunEquipmentSettings(QWidget* parent, bool& unsaved, ControlParameters& controls,
                          Camera* mainCamera, Camera* auxCamera);
// Registers RunEquipmentSettings as the control panel's equipment dialog.
void RegisterEquipmentSettingsDialog();

}  // namespace qm
