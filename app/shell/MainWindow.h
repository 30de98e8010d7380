// The program's main window: an MDI area for the document's views, one status pane, the menu
// of the current work (no document, live test, review), the run or the zoom toolbar, and the
// slots of the modeless dialogs. GUI thread only.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QList>
#include <QMainWindow>
#include <QMdiArea>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QToolBar>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/ToolBars.h"
#include "app/shared/ViewLayout.h"
#include "display/OwnedWindow.h"
#include "resources/Resource.h"

class QMdiSubWindow;
class QMenuBar;

namespace qm {

class IShellDocument;
class CChildFrame;

// The platform libraries the cameras need, started by the main frame; tests replace them.
struct PlatformLibraries {
    std::function<bool()> initGrabber;
    std::function<void()> exitGrabber;
    std::function<bool()> startMedia;
    std::function<void()> stopMedia;
};
// The libraries in force (the real ones unless replaced); the previous ones come back.
PlatformLibraries SetPlatformLibraries(PlatformLibraries libraries);
PlatformLibraries RealPlatformLibraries();

// What the review layer keeps in the main frame for the whole program (movie settings and the
// movie writer), made through a registered factory.
class IReviewFrameState {
public:
    virtual ~IReviewFrameState() = default;
};
void RegisterReviewFrameState(std::function<std::unique_ptr<IReviewFrameState>()> factory);

// The tracing editor, made by the review layer: (main frame, edit mode, name) -> dialog.
class CMainFrame;
void RegisterTracingDialog(std::function<QDialog*(CMainFrame*, bool, const std::string&)> maker);

// The modeless-dialog slots, in order.
enum class DialogSlot {
    Tracing,
    DataOverlay,
    Movie,
    Export,
    TracingSettings,
    OpticsZoom,
    OpticsCenter,
};
constexpr int kDialogSlotCount = 7;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // Starts the camera libraries; a failure shows its box (no owner) and ends the process
    // with exit code 1.
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    QMdiArea* MdiArea() { return m_mdiArea; }
    // The document of the active child frame; null when none.
    IShellDocument* ActiveDocument() const;
    CChildFrame* ActiveChildFrame() const;
    // Makes the frame the active one: its document is the active test from now on (caption,
    // commands, layout), as when a test is opened.
    void ActivateChildFrame(QMdiSubWindow* frame);
    // The screen point where the views' area (the MDI area's viewport) begins; none while the
    // window is not shown.
    std::optional<UiPoint> ViewAreaOrigin() const;

    void ShowRunToolBar(bool show);
    void ShowZoomToolBar(bool show);
    // Menu 129, built anew, without the commands the active test does not offer.
    void SetTestMenu();
    // Menu 147.
    void SetReviewMenu();
    // Menu 128.
    void SetMainMenu();
    void ShowTracingDlg(bool editMode, const std::string& name);

    // Monitor change: the monitor's size and work area. When the size differs from the one
    // last seen (always the first time) the application's work area is set and the views are
    // rearranged; returns whether they were.
    bool OnMonitorReport(const QRect& monitor, const QRect& workArea);

    // The status pane's text; a writer that is given takes it away again when it is destroyed
    // (while the text is still its own).
    void SetStatusText(const std::string& text, QObject* writer = nullptr);
    const std::string& StatusText() const { return m_statusText; }

    // Commands the application handles (Collect New, Review Protocol, Analyze); the others go
    // to the active document. About, Print Setup and Exit are the frame's own.
    void SetApplicationCommand(int id, std::function<void()> handler);
    // Asked before the window closes (Exit, the close button): false keeps it open.
    void SetCloseGuard(std::function<bool()> guard) { m_closeGuard = std::move(guard); }
    // Runs a command as its menu item or accelerator would: nothing while it is off
    // (CommandEnabled), so a key never runs a command its menu entry shows grey.
    void RunCommand(int id);
    // The update handlers: enables every command action (menus, toolbars) as the active
    // document says; without one, only the commands the frame and the application handle.
    void UpdateCommandStates();
    // Whether the command is on, as its menu entry and toolbar button show it: the active
    // document's update handler, else on when the frame runs it without a document. Its key
    // runs it only then.
    bool CommandEnabled(int id) const;

    QToolBar* RunToolBar() const { return m_runToolBar; }
    // The height the run toolbar takes in this window for buttons of height h + 6, shown or not.
    int RunToolBarHeight(int toolbarHeight) const;
    CToolBarWithCombo* ZoomToolBar() const { return m_zoomToolBar; }
    QLabel* StatusPane() { return &m_statusPane; }

    // The review layer's program-wide state; null without a registered factory.
    IReviewFrameState* ReviewState() const { return m_reviewState.get(); }

    QPointer<QDialog>& DialogIn(DialogSlot slot) { return m_dialogs[static_cast<int>(slot)]; }
    bool& DialogOpen(DialogSlot slot) { return m_dialogOpen[static_cast<int>(slot)]; }
    // Shows the modeless dialog that make returns in the slot and sets its open flag; nothing
    // (false) while the flag is set or when make gives none. The flag goes with the dialog
    // object, whoever deletes it. A dialog already open is brought back to the front (from
    // minimized, too).
    bool OpenDialogInSlot(DialogSlot slot, const std::function<QDialog*()>& make);
    // Brings the slot's open dialog back to the front; false when the slot has none.
    bool BringBackDialog(DialogSlot slot);

    QList<QPixmap> m_hotImages;
    QList<QPixmap> m_disabledImages;
    QList<QPixmap> m_normalImages;

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetMenuFromTable(int menuId, const std::function<bool(int)>& keep);
    QAction* MakeCommandAction(int id, const QString& text, QObject* parent);
    void SetToolBarImages(QToolBar* toolBar, int normalBitmap, int hotBitmap, int disabledBitmap,
                          int width, int height, int count);
    void ReportMonitor();
    void WatchScreen();
    // The frame's own commands and the application's run without a document.
    bool HandledWithoutDocument(int id) const;
    // The views are arranged again when their area has moved on the screen (a toolbar shown
    // or hidden, the window moved or framed): the live video windows are placed from it.
    void CheckViewAreaOrigin();
    // Alt + a key from an owned display window: the menu whose title underlines that key.
    void OpenMenuByMnemonic(const QKeySequence& keys);
    void UpdateCaption();
    void OnAppAbout();

    QMdiArea* m_mdiArea;  // the central widget, owned by the window
    std::array<QPointer<QDialog>, kDialogSlotCount> m_dialogs;
    std::array<bool, kDialogSlotCount> m_dialogOpen{};
    int m_monitorWidth = -1;
    int m_monitorHeight = -1;
    std::string m_statusText;
    QPointer<QObject> m_statusWriter;  // who wrote m_statusText, when it told
    QLabel m_statusPane;  // pane 102 of the status bar
    CToolBarWithCombo* m_zoomToolBar = nullptr;  // owned while shown
    QToolBar* m_runToolBar = nullptr;            // owned while shown
    const int m_testMenu = res::IDR_TESTMENU;      // built anew each time it is shown
    const int m_reviewMenu = res::IDR_REVIEWMENU;  // likewise
    std::unique_ptr<IReviewFrameState> m_reviewState;

    std::map<int, std::function<void()>> m_appCommands;
    std::function<bool()> m_closeGuard;
    QTimer m_updateTimer;
    QPointer<QScreen> m_watchedScreen;
    bool m_watchingWindow = false;
};

}  // namespace qm
