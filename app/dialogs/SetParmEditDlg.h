// The modal "Set Parameter Editor" (dialog 336): one set of a compression protocol, its Z-axis
// part and the fields all axes share. The X and Y parts of the set are left as they are. Values
// pass through single precision, as the dialog keeps them. GUI thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/SetTable.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace qm {

class Collection;
class CollectTessivaneCrimble;

// --- What the form and the editor need of the live test ---
// The compression engine behind a collection: null for no collection and for a collection of
// any other type, whose sensor, family, windows and cameras then read as absent.
CollectTessivaneCrimble* CompressionEngineOf(Collection* collection);
// The collection of the active live test: the document of the main frame's active child.
// Null when there is no main frame, no active child or no collection.
Collection* ActiveLiveCollection();
// Replaces the lookup (tests); an empty function restores the main frame's.
void SetActiveLiveCollectionLookup(std::function<Collection*()> lookup);

class CSetParmEditDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 336;
    static constexpr const char* kCaption = "Set Parameter Editor";
    enum ControlId : int {
        kIdOk = 1,
        kIdCancel = 2,
        kName = 1261,
        kAxis = 1243,
        kMode = 1242,
        kFunction = 1244,
        kMagnitudeLabel = 1264,
        kMagnitude = 1246,
        kUnits = 1273,
        kToleranceLabel = 2414,
        kTolerance = 1250,
        kCorrectOvershoot = 2413,
        kPreloadNone = 1252,
        kPreloadFirst = 1253,
        kPreloadEvery = 1254,
        kPreloadMagnitude = 1256,
        kLoading = 1247,
        kDoNotLoad = 2438,
        kHold = 1248,
        kRecovery = 1251,
        kDoNotRecover = 2439,
        kRest = 1257,
        kRepetitions = 1265,
        kDataRate = 1266,
        kImageRate = 1270,
    };

    // Code and text of the lists: "Invalid..." texts for a code outside a table, -1 for a text
    // outside it.
    static std::string FunctionText(int code);
    static int FunctionCode(std::string_view text);
    static std::string UnitsText(int code);
    static int UnitsCode(std::string_view text);
    static std::string DataRateText(int code);
    static int DataRateCode(std::string_view text);
    static std::string ImageRateText(int code);
    static int ImageRateCode(std::string_view text);

    // The items of the data and image rate lists once opened, in list order: "15", "5", "1",
    // "0.1", "0.01", "0.001", "None" (0 Hz); without "15" outside family 0.
    static std::vector<std::string> OfferedRates(int hardwareFamily);

    // Family 0: 2 s and 200 um/s; any other family: 10 s and 70 um/s.
    struct MotionLimits {
        double minDurationS = 0.0;
        double maxVelocityUmPerS = 0.0;
    };
    static MotionLimits LimitsOf(int hardwareFamily);

    // The set is referenced: it must outlive the dialog, and is written only by a successful OK.
    CSetParmEditDlg(SetParameters& set, bool xSensorPresent, int hardwareFamily,
                    QWidget* parent = nullptr);

    // OnInitDialog, then the modal loop: IDOK or IDCANCEL.
    int DoModal();
    void OnInitDialog();
    // Checks and writes the set; true when the dialog closed with OK, false while it stays
    // open (a refused number, the auxiliary-camera message, or No to the warnings).
    bool OnClickedOK();
    void OnSelChangeMode();
    void OnSelChangeFunction();
    void OnSelChangeAxis();
    void OnDoNotLoad();
    void OnDoNotRecover();

    void UpdateMagnitudeLabel();
    void FillFunctionList();
    void FillUnitsList();
    void ApplyFunctionRules();
    // save: controls into members, false (with the framework's message) when a number field
    // does not read; else members into the edits, checks and labels. List selections belong to
    // the lists and are read into the indices on save only.
    bool UpdateData(bool save);

    // Members, in the dialog's order.
    SetParameters& m_set;
    bool m_xSensorPresent;
    int m_hardwareFamily;
    std::string m_magnitudeLabel;
    int m_preloadChoice = 0;
    int m_modeIndex = 0;
    int m_dataRateIndex = 0;
    int m_imageRateIndex = 0;
    int m_functionIndex = 0;
    float m_magnitude = 0.0F;
    float m_preloadMagnitude = 0.0F;
    float m_recovery = 0.0F;
    float m_rest = 0.0F;
    float m_hold = 0.0F;
    int m_repetitions = 0;
    std::string m_loadingText;
    float m_loadingDuration = 0.0F;
    std::string m_name;
    int m_unitsIndex = 0;
    std::string m_toleranceLabel;
    double m_tolerance = 0.0;
    int m_correctOvershoot = 0;
    int m_axisIndex = 0;
    int m_doNotLoad = 0;
    int m_doNotRecover = 0;

    QComboBox* m_unitsList;
    QComboBox* m_dataRateList;
    QComboBox* m_imageRateList;
    QComboBox* m_functionList;
    QComboBox* m_axisList;
    QLineEdit* m_recoveryEdit;
    QLineEdit* m_restEdit;
    QLineEdit* m_loadingEdit;

private:
    // With no selection, the list shows the set's rate (red) and says why in its tip.
    void ShowUnofferedRate(QComboBox* list, const std::string& rate);
    void BuildControls();
    void ApplyStepRule();
    void ApplyRampRule();
    void ShowNumbers();
    std::string SelectedText(const QComboBox* list) const;

    QLineEdit* m_nameEdit;
    QComboBox* m_modeList;
    QLabel* m_magnitudeLabelCtrl;
    QLineEdit* m_magnitudeEdit;
    QLabel* m_toleranceLabelCtrl;
    QLineEdit* m_toleranceEdit;
    QCheckBox* m_correctOvershootCheck;
    QGroupBox* m_preloadGroup;
    QRadioButton* m_preloadRadios[3];
    QLineEdit* m_preloadMagnitudeEdit;
    QCheckBox* m_doNotLoadCheck;
    QLineEdit* m_holdEdit;
    QCheckBox* m_doNotRecoverCheck;
    QLineEdit* m_repetitionsEdit;
};

}  // namespace qm
