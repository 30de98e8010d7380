// The modeless "Tracing Editor" (dialog 142): while it is open the image view adds, moves,
// inserts and deletes points of the displayed image's tracing layer, and the editor closes or
// opens the curve and runs the liquid-bridge shape calculation on it. OK stores the layer in
// the image's layer file. The main frame makes at most one, through the factory
// RegisterTracingEditor installs. GUI thread only.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "review/tracing/ShapeCalculation.h"

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qm {

class CCrimblerQuibDoc;
class CDocumentReview;
class CImageViewSettings;
class CLayerData;
class CMainFrame;

class CTracingDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 142;
    static constexpr const char* kCaption = "Tracing Editor";
    static constexpr const char* kNoSelection = "First Select an Image";
    static constexpr const char* kUnusableScale =
        "The image scale is not a number above 0 pixels per um: nothing is calculated.";
    // Beside the tension fields left empty for a side where the formula has no meaning.
    static constexpr const char* kNoTension =
        "No surface tension where a side is round, as for a circle: its formula divides by 0 "
        "there.";
    // The object name of that note's label (tests find it by this).
    static constexpr const char* kTensionNoteName = "qmTensionNote";

    enum ControlId : int {
        kOk = 1,
        kCancel = 2,
        // Results by row (R1, R2, R3, A, Volume, Surface Tension) and column.
        kR1Left = 1314, kR1Average = 1325, kR1Right = 1335,
        kR2Left = 1318, kR2Average = 1328, kR2Right = 1337,
        kR3Left = 1320, kR3Average = 1330, kR3Right = 1339,
        kAngleLeft = 1323, kAngleAverage = 1333, kAngleRight = 1461,
        kVolumeLeft = 1476, kVolumeAverage = 1478, kVolumeRight = 1341,
        kTensionLeft = 2417, kTensionAverage = 2430, kTensionRight = 2431,
        kName = 1362,
        kScale = 1313,
        kAdd = 1368,
        kMove = 1369,
        kInsert = 1371,
        kDelete = 1370,
        kDeleteAll = 1366,
        kCloseCurve = 2409,
        kCalculate = 2410,
        kLeftMinus1 = 1465, kLeftMinus5 = 1312, kLeftPlus1 = 1316, kLeftPlus5 = 1463,
        kRightMinus1 = 1473, kRightMinus5 = 1467, kRightPlus1 = 1469, kRightPlus5 = 1471,
    };
    // The result fields, row by row: Left, Average, Right.
    static constexpr std::array<std::array<int, 3>, 6> kResultIds{{
        {kR1Left, kR1Average, kR1Right},
        {kR2Left, kR2Average, kR2Right},
        {kR3Left, kR3Average, kR3Right},
        {kAngleLeft, kAngleAverage, kAngleRight},
        {kVolumeLeft, kVolumeAverage, kVolumeRight},
        {kTensionLeft, kTensionAverage, kTensionRight},
    }};

    // The image-view mouse modes the tools set.
    enum class Tool : int { None = -1, Add = 0, Move = 1, Insert = 2, Delete = 3 };
    static int MouseModeOf(Tool tool);

    // The document must have a review session (CDocumentReview). `text` comes from the main
    // frame (empty from both callers).
    CTracingDlg(CMainFrame* owner, CCrimblerQuibDoc& document, bool editMode,
                std::string text);
    ~CTracingDlg() override;

    // Opening: scale, cross-hairs, the tree's selection, name and force, the tool and, in
    // edit mode, the calculation. False when the editor closed itself (no image selected).
    bool OnInitDialog();

    void OnTool(Tool tool);
    void OnDeleteAll();
    void OnCloseCurve();
    void OnCalculate();
    // Moves the left or right line by image pixels and recomputes; nothing before the first
    // calculation.
    void OnNudge(bool leftLine, double pixels);
    void OnOK();
    void OnCancel();

    Tool CurrentTool() const { return m_tool; }
    const std::string& Name() const { return m_name; }
    double Force() const { return m_force; }
    float Scale() const { return m_scale; }
    const ShapeCalculation& Calculation() const { return m_calculation; }

    void reject() override { OnCancel(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The window's own close (there is no close box) is Cancel.
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    CDocumentReview* Review() const;
    CLayerData* Layer() const;
    CImageViewSettings* Settings() const;
    // The image on display, or the first selected one when none is: its file name.
    std::string DisplayedFileName() const;
    // Name and force of the displayed image, the stored tension being that image's.
    void TakeImageFacts();
    // The grid the outline is traced on, from the views' zoom, for the tension's rounding.
    void TakeTracingGrid();
    void ShowStatus(ShapeCalculation::Status status);
    void ClearTools();
    void RedrawAllViews();
    void FillFields();
    // Hides the points, redraws and closes.
    void Finish();

    CMainFrame* m_owner;
    QPointer<CCrimblerQuibDoc> m_document;  // a closing document takes the editor with it
    bool m_editMode;
    std::string m_text;
    bool m_savedCrossHairs = false;
    bool m_crossHairsSaved = false;
    Tool m_tool = Tool::None;
    ShapeCalculation m_calculation;  // polyline, placement and results
    std::vector<std::string> m_selected;  // the tree's selection when the editor opened
    std::string m_name;
    double m_force = 0.0;  // uN
    float m_scale = 1.0F;  // pixels per um
    bool m_finished = false;

    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_scaleEdit = nullptr;
    std::array<std::array<QLineEdit*, 3>, 6> m_resultEdits{};
    QButtonGroup* m_tools = nullptr;
    QPushButton* m_closeCurve = nullptr;
    QLabel* m_tensionNote = nullptr;
};

// Where the editor (its window of frame size `size`) opens: beside the middle of the picture
// on screen, not over it, inside `available` (the screen's work area). Beside the whole
// picture when there is room, else beside its middle half, else at the screen's edge clear of
// the middle, right before left each time, then below or above the middle half; centred on
// the middle the other way and kept on the screen. None when the screen has no such room (the
// window system's place then).
std::optional<QPoint> TracingEditorPlace(QSize size, QRect picture, QRect available);

// Makes the editor for the main frame's active document, runs its opening and returns it, or
// null when there is no review to edit or the editor closed itself.
QDialog* MakeTracingEditor(CMainFrame* owner, bool editMode, const std::string& text);
// Installs MakeTracingEditor as the main frame's tracing-editor factory.
void RegisterTracingEditor();

}  // namespace qm
