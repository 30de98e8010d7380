// The modeless "Optics Calibration" (dialog 350): the crosshairs of live video window 1 on a
// target of known size give camera 1's pixels per um per unit of zoom; the average of the
// measured zoom levels is applied to the camera and stored in the controller (or the hardware
// file). GUI thread only.
#pragma once

#include <QDialog>
#include <array>
#include <string>
#include <string_view>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace qm {

class CMainFrame;
class CReportCtrl;
class IShellDocument;

class COpticsCalibrateDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 350;
    static constexpr const char* kCaption = "Optics Calibration";
    enum ControlId : int {
        kIdApply = 1,
        kIdCancel = 2,
        kDistance = 2415,
        kCalculate = 2432,
        kAverage = 2433,
        kZoom = 2434,
        kPrevious = 2435,
        kDeleteRows = 2436,
        kResultGroup = 2458,
        kObjective1 = 2459,  // to 2464
        kObjectiveLabels = 2465,
        kResults = 2502,
    };
    static constexpr int kObjectives = 6;

    // The zoom factor of a zoom list text; -1.0 for any other text.
    static double ParseZoomFactor(std::string_view text);
    // floor(value * 100000) / 100000.
    static double TruncateToFiveDecimals(double value);

    // The live test is looked up through the document's collection at every step.
    explicit COpticsCalibrateDlg(IShellDocument* document, QWidget* parent = nullptr);
    ~COpticsCalibrateDlg() override;

    // Remembers the main frame (whose open flag PostNcDestroy clears), initialises and shows
    // the window. False (nothing shown) without a compression test with camera 1 and video
    // window 1.
    bool Create(CMainFrame* parent);
    bool OnInitDialog();
    void OnCalculate();
    void OnDeleteRows();
    void UpdateAverage();
    // Applies the average and destroys the window; a refused average keeps it open.
    void OnApply();
    void OnCancel();
    // Clears the main frame's open flag and activates it; the object is deleted later.
    void PostNcDestroy();
    bool UpdateData(bool save);

    // Members.
    QComboBox* m_zoomList;
    int m_zoomIndex = 0;
    CMainFrame* m_parent = nullptr;
    IShellDocument* m_document;
    std::array<double, kObjectives> m_previousValues{};
    std::array<double, kObjectives> m_newValues{};
    double m_average = 0.0;
    double m_previous = 0.0;
    double m_distanceUm = 1000.0;
    std::array<float, kObjectives> m_objectiveValues{};
    CReportCtrl* m_results;
    int m_opticsCode = -1;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void Destroy();

    QGroupBox* m_resultGroup;
    QLabel* m_objectiveLabels;
    std::array<QLineEdit*, kObjectives> m_objectiveEdits{};
    QLineEdit* m_distanceEdit;
    QLineEdit* m_previousEdit;
    QLineEdit* m_averageEdit;
    bool m_destroyed = false;
};

// The document's Optics Zoom Calibration: opens the dialog in the main frame's slot unless it
// is open already. False when nothing was opened.
bool OpenOpticsZoomCalibration(CMainFrame& frame, IShellDocument& document);

}  // namespace qm
