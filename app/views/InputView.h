// The test-sequence form of a live test (form 333): the protocol as a table of sets on a
// working copy of the collection's set table, its total or remaining time, the optics zoom and
// the temperature set point. Before a run the operator edits, inserts and deletes sets; during
// a run the form is locked and shows the set, phase and repetition the engine is in.
//
// GUI thread only: the document hands ShowProgress, SetRunning and CheckSequence over from its
// worker.
#pragma once

#include <QColor>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "app/document/CrimblerQuibDoc.h"
#include "app/shell/ShellDocument.h"
#include "display/OverlaySettings.h"
#include "model/SetTable.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;

namespace qm {

class CReportCtrl;
class CSetParmEditDlg;
class CTessivaneButton;
class Collection;

// Hours, minutes and seconds, each at least two digits ("%d" above 9, else "0%d"), joined by
// ':'; negative values count as 0 (61 -> "00:01:01", 360000 -> "100:00:00").
std::string SequenceTimeText(int seconds);

// The column scale of the set list: the screen's column scale, widened when the form is wider
// than 800 scaled pixels plus its 15-pixel margin.
double SequenceColumnScale(int screenDpi, int formWidth);
// "Set Name, %d;Axis, %d;...;Parameters, %d" with each base width times scale, truncated.
std::string SequenceColumnHeader(double scale);
// The columns' widths of that header, in column order.
std::vector<int> SequenceColumnWidths(double scale);

// The eleven cells of set i's row.
std::array<std::string, 11> SequenceRowCells(const SetTable& table, int index);

// Phase, cycle and set from a progress text: exactly three decimal integers separated by
// blanks. False for anything else.
bool ParseProgressText(const char* text, int& phase, int& cycle, int& set);

class CInputView : public QWidget, public IShellView, public IDocInputView {
    Q_OBJECT
public:
    static constexpr int kFormId = 333;
    enum ControlId : int {
        kTimeEdit = 1002,
        kTimeLabel = 1003,
        kSetList = 1267,
        kEditSet = 1274,
        kDeleteSet = 1271,
        kInsertAbove = 1275,
        kInsertBelow = 1276,
        kZoomCombo = 2411,
        kZoomLabel = 2429,
        kTitle = 2428,
        kSetPointLabel = 2427,
        kSetPointEdit = 1005,
    };
    static constexpr int kCountdownTimer = 3;
    static constexpr int kCountdownPeriodMs = 1000;
    static constexpr COLORREF kBackgroundColour = 0xFAFAFA;
    static constexpr COLORREF kEditColour = 0xFFFFFF;
    static constexpr COLORREF kReadOnlyColour = 0xEEEEEE;
    static constexpr COLORREF kHighlightColour = 0x91D9B8;

    // The document may be null (no collection then).
    explicit CInputView(IShellDocument* document, QWidget* parent = nullptr);
    ~CInputView() override;

    // The first showing: frame, list geometry and columns, rows, total time, zoom list, set
    // point. Runs once; a first show runs it when nobody has.
    void OnInitialUpdate();

    // 1 when the sequence was copied into the collection; -1 (after its message) for an empty
    // list or a protocol of 0 s or less.
    int CheckSequence() override;
    void SetRunning(bool running) override;
    // "phase cycle set" of the engine's progress; a text that does not read, or names a set
    // outside the rows, changes nothing.
    void ShowProgress(const char* text);
    void ShowProgress(const std::string& text) override { ShowProgress(text.c_str()); }

    void ShowTime(int seconds);
    void ShowTotalTime();
    void FillSetRow(int row);
    void OnTimer(int timerId);
    void OnEditSet();
    void OnDeleteSet();
    void OnInsertAbove();
    void OnInsertBelow();
    int OnListKey(int key);
    void OnSelChangeZoom();
    // The background a control of the form is painted with (read-only fields, writable edits,
    // statics and the rest), as the form applies it.
    COLORREF OnCtlColor(const QWidget* control) const;
    // true: controls into members; false: members into controls.
    void UpdateData(bool save);

    // How Edit Set runs the editor; the modal loop by default (tests answer it directly).
    using EditorRunner = std::function<int(CSetParmEditDlg&)>;
    void SetEditorRunner(EditorRunner runner) { m_runEditor = std::move(runner); }

    ViewKind Kind() const override { return ViewKind::Sequence; }
    void InitialUpdate() override { OnInitialUpdate(); }
    void MoveFrameTo(const UiRect& rect) override;

    // The widget moved as the frame: the child frame holding the view, else the view.
    QWidget* Frame();
    CReportCtrl& List() { return *m_list; }
    const SetTable& WorkingCopy() const { return m_setTable; }
    bool CountdownRunning() const;

    // Members, in the form's order.
    std::string m_labelText;
    std::string m_timeText;
    CReportCtrl* m_list;
    COLORREF m_phaseCellColour = 0;
    COLORREF m_nameCellColour = 0;
    COLORREF m_normalCellColour = 0;
    int m_lastRow = -1;
    int m_lastCycle = -1;
    int m_lastPhase = -1;
    SetTable m_setTable;
    int m_countdownTimer = 0;  // kCountdownTimer while the countdown runs, else 0
    int m_remainingSeconds = 0;
    QColor m_backgroundBrush;
    QColor m_editBrush;
    QColor m_readOnlyBrush;
    QLabel* m_timeLabel;
    QComboBox* m_zoomCombo;
    int m_zoomIndex = 0;
    double m_tempSetPoint = 0.0;
    CTessivaneButton* m_editButton;
    CTessivaneButton* m_deleteButton;
    CTessivaneButton* m_insertAboveButton;
    CTessivaneButton* m_insertBelowButton;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The list's place in a form on rect and, once its columns exist, their widths for it;
    // the column scale.
    double FitList(const UiRect& rect);
    // The rate columns as wide as their texts need (a rate the program does not offer is shown
    // with its mark), never narrower than fitted.
    void FitRateColumns();
    // What the form needs of its document: the collection and its unsaved-changes flag.
    Collection* GetCollection() const;
    void SetModified();
    void ApplyColours();

    IShellDocument* m_document;  // not owned; outlives its views
    QLineEdit* m_timeEdit;
    QLabel* m_zoomLabel;
    QLabel* m_title;
    QLabel* m_setPointLabel;
    QLineEdit* m_setPointEdit;
    QTimer* m_countdown;  // timer 3
    EditorRunner m_runEditor;
    bool m_initialUpdateDone = false;
    // The list and its columns were fitted to the form's first place: a later move fits them
    // again to the new place.
    bool m_listFitted = false;
    std::vector<int> m_columnWidths;  // as fitted to the form's place
};

// Registers the form as the view of document template 4 (with the document's other views).
void RegisterInputView();

}  // namespace qm
