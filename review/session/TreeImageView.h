// The review tree view: the narrow form beside the image view of a recorded test. Its tree
// groups the recorded images by set, cycle and phase; selecting a node shows its first image
// with the recorded force, and the controls below play the images back, open the tracing
// commands and switch the measurement, grid, graph and tracked-point overlays. The switches
// live in the document's CImageViewSettings and are stored in "DisplaySettings" of the
// application profile (all but the layer display). GUI thread only.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/ShellDocument.h"
#include "app/controls/MyNewTreeCtrl.h"

class QCheckBox;
class QLineEdit;
class QDialog;

namespace qm {

class CCrimblerQuibDoc;
class CDocumentReview;
class CImageViewSettings;
class CMainFrame;

class CTreeImageView : public QWidget, public IShellView {
    Q_OBJECT
public:
    // The controls of form 178.
    enum ControlId : int {
        kTreeId = 1327,
        kPlayId = 1329,
        kStopId = 1331,
        kPrevImageId = 1334,
        kNextImageId = 1336,
        kPrevSetId = 1338,
        kNextSetId = 1340,
        kFasterId = 1462,
        kSlowerId = 1466,
        kRateId = 1464,
        kPlayEveryId = 1468,
        kLoopId = 1470,
        kCreateTraceId = 1474,
        kEditTraceId = 1342,
        kDeleteTraceId = 1477,
        kDisplayLayerId = 2408,
        kTracingSettingsId = 1347,
        kSelectImagesId = 1344,
        kShowCrossHairsId = 2409,
        kMeasurementId = 1469,
        kShowGridId = 2410,
        kGridSpacingId = 1472,
        kForceId = 1353,
        kShearForceId = 1354,
        kDataSettingsId = 1355,
        kShowGraphId = 1471,
        kShowTrackedPointId = 2439,
        kShearLabelId = 2436,
        kShearCaptionId = 2437,
        kSizeLabelId = 2438,
        kBetweenLabelId = 2440,
        kCrosshairsLabelId = 2441,
        kSpacingLabelId = 2442,
        kSpacingUnitId = 2443,
    };
    static constexpr int kFormResourceId = 178;
    static constexpr int kPlaybackTimerId = 12345678;
    static constexpr int kItemHeight = 15;
    // Form 178 in dialog units.
    static constexpr int kFormWidthDu = 160;
    static constexpr int kFormHeightDu = 554;

    explicit CTreeImageView(CCrimblerQuibDoc* document, QWidget* parent = nullptr);
    // Closes the main frame's open review dialogs: movie, export, data overlay, tracing
    // editor (its flag cleared here), tracing settings.
    ~CTreeImageView() override;
    CTreeImageView(const CTreeImageView&) = delete;
    CTreeImageView& operator=(const CTreeImageView&) = delete;

    // --- Shell interface ---
    ViewKind Kind() const override { return ViewKind::ReviewTree; }
    void MoveFrameTo(const UiRect& rect) override;
    void UpdateView() override { update(); }
    void InitialUpdate() override { OnInitialUpdate(); }

    // The switches from the document's settings, the frame on the review tree's rectangle,
    // the icons, the tree's colours.
    void OnInitialUpdate();
    // Fills the tree from the protocol and the recorded phases once the test is open, then
    // shows image 0 when there is one. Always 1.
    int BuildTree();
    // The callback of every tree item; context is the view (null does nothing).
    static void TreeItemCallback(int image, int set, int cycle, int phase, int reserved,
                                 void* context);
    // Shows image: the image with its layer, the forces, the graph range and marker.
    void OnImageSelected(int image, int set, int cycle, int phase);

    // --- Commands of the form ---
    void OnPlay();
    void OnStopPlayback();
    void OnPrevImage();
    void OnNextImage();
    void OnPrevSet();
    void OnNextSet();
    void OnFaster();
    void OnSlower();
    void OnLoop();
    void OnCreateTrace();
    void OnEditTrace();
    void OnDeleteTrace();
    void OnTracingSettings();
    void OnDataSettings();
    void OnDisplayLayer();
    void OnShowGraph();
    void OnShowTrackedPoint();
    void OnShowCrossHairs();
    void OnShowGrid();
    void OnGridSpacingKillFocus();
    // The playback timer's tick (tests call it directly).
    void OnTimer();

    // The controls' values into the members (save) or the members into the controls.
    void UpdateData(bool save);

    // The playback period of a rate in frames per second: trunc(1 / rate x 1000) in single
    // precision over the rate as an unsigned number; a rate below 1 counts as 1 and the period
    // is at least 1 ms.
    static int PlaybackPeriodMs(int rate);

    MyNewTreeCtrl& Tree() const { return *m_tree; }
    bool TimerActive() const { return m_timer.isActive(); }
    int TimerIntervalMs() const { return m_timer.interval(); }

    // --- Data ---
    int m_frameRate = 10;  // at least 1
    int m_playEvery = 1;
    bool m_loop = false;
    // The view's copies of the display switches.
    bool m_showLayer = true;
    int m_showGraphOveralay = 0;
    bool m_showTrackedPoint = false;
    bool m_showCrossHairs = false;
    bool m_showGrid = false;
    float m_gridSpacingUm = 100.0f;
    std::string m_forceText;
    std::string m_shearForceText;
    bool m_playing = false;
    int m_lastSet = -1;
    int m_lastCycle = -1;
    int m_lastPhase = -1;

protected:
    // The grid spacing's loss of focus.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A control's place on form 178 in dialog units.
    struct Placed {
        QWidget* widget;
        int x;
        int y;
        int w;
        int h;
    };

    void BuildForm();
    // Places the controls for the form's size: across, dialog units are a 160th of the width
    // (the frame is the review tree's column); down, the tree takes what the controls below it
    // leave, but no less than its minimum.
    void LayoutForm(QSize size);
    // The six icon buttons' icons at their sizes, and their tooltips.
    void GiveIcons();
    CDocumentReview* Review() const;
    CImageViewSettings* Settings() const;
    CMainFrame* MainFrame() const;
    bool HasShearData() const;
    // Next or Previous: playback stops and the caret moves by Play Every.
    void StepImage(bool forward);
    // Moves the caret to item as the program (the multi-selection stays); its callback shows
    // its first image.
    void ShowItem(MyNewTreeCtrl::NewTreeCtrlItem* item);
    void KillTimer();
    void StartTimer();
    // Every view of the document redrawn.
    void UpdateAllViews();
    // Switches the layer display on when it is off.
    void ShowLayerForTracing();
    // Yes on the question; only IDYES counts.
    static bool AskYes(const char* question);
    bool CurrentLayerHasPoints() const;
    void SetGraphRangeByType();
    QLineEdit* Edit(int id) const;
    QCheckBox* Check(int id) const;

    QPointer<CCrimblerQuibDoc> m_document;
    MyNewTreeCtrl* m_tree = nullptr;  // owned by the form
    QWidget* m_form = nullptr;        // owned by the view's scroll area
    std::vector<Placed> m_placed;     // every control of the form but the tree
    int m_baseY = 13;                 // the vertical dialog base unit of the form's font
    bool m_iconsGiven = false;        // from the initial update on
    QTimer m_timer;                   // the playback timer
};

// The tracing settings dialog, made by the dialog's own module: (main frame, the document's
// display settings) -> a modeless dialog. Without one, the Settings button only checks its slot.
void RegisterTracingSettingsDialog(std::function<QDialog*(CMainFrame*, CImageViewSettings&)> maker);

// The review tree's maker of the document's fifth template; called by RegisterDocumentReview.
void RegisterTreeImageView();

}  // namespace qm
