/*
 * Builds the program's main window and routes its commands. Menu items, toolbar buttons and
 * accelerators end in RunCommand, which asks CommandEnabled first and then tries the frame's own
 * commands, the handlers in m_appCommands and last the active child frame's document. A 200 ms
 * timer and the menus' aboutToShow signals copy the same CommandEnabled answer onto the visible
 * actions. Moves, resizes and screen changes pass through ReportMonitor and CheckViewAreaOrigin,
 * which have the application object arrange the views again. The library set and the review
 * factory must be in place before a frame is constructed, because the constructor starts the
 * libraries and calls the factory once.
 */
#include "app/shell/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "app/shell/AboutDlg.h"
#include "app/shell/ChildFrame.h"
#include "app/shared/ControlIds.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/shared/ImageViewSettings.h"
#include "app/shell/ShellDocument.h"
#include "app/shared/UiText.h"
#include "platform/media/Grabber.h"
#include "platform/Numbers.h"
#include "platform/UiPrompts.h"
#include "platform/media/VideoCapture.h"
#include "resources/Menus.h"
#include "resources/Pictures.h"

namespace qm {
namespace {

// Carries the command id on menu and toolbar actions. The accelerator actions made in the
// constructor do not have it, so UpdateCommandStates passes them by and the check in RunCommand is
// what holds them back.
constexpr const char* kCommandProperty = "qmCommand";

// Filled with the real set on first use. The constructor and the destructor both read it from
// here, so a set swapped while a frame lives changes which exit and stop callbacks that frame
// runs.
PlatformLibraries& Libraries()
{
    static PlatformLibraries libraries = RealPlatformLibraries();
    return libraries;
}

std::function<std::unique_ptr<IReviewFrameState>()>& ReviewStateFactory()
{
    static std::function<std::unique_ptr<IReviewFrameState>()> factory;
    return factory;
}

std::function<QDialog*(CMainFrame*, bool, const std::string&)>& TracingDialogMaker()
{
    static std::function<QDialog*(CMainFrame*, bool, const std::string&)> maker;
    return maker;
}

// A box shown before the frame exists, then the end of the process.
[[noreturn]] void FailStart(const std::string& text)
{
    PromptRequest request;
    request.text = text;
    request.caption = "Error";
    request.icon = PromptIcon::Error;
    request.ownerless = true;
    Prompts().ShowMessage(request);
    Prompts().Terminate(1);
    std::_Exit(1);  // an implementation that returned would break its contract
}

// Zero means "not a command": separators, menu titles and accelerator actions give it, and callers
// skip them.
int CommandOf(const QAction* action)
{
    const QVariant id = action->property(kCommandProperty);
    return id.isValid() ? id.toInt() : 0;
}

}  // namespace

PlatformLibraries RealPlatformLibraries()
{
    return {&InitGrabberLibrary, &ExitGrabberLibrary, &StartMediaFramework, &StopMediaFramework};
}

PlatformLibraries SetPlatformLibraries(PlatformLibraries libraries)
{
    return std::exchange(Libraries(), std::move(libraries));
}

// Only stores the factory. A frame already constructed keeps the state it has, or none.
void RegisterReviewFrameState(std::function<std::unique_ptr<IReviewFrameState>()> factory)
{
    ReviewStateFactory() = std::move(factory);
}

void RegisterTracingDialog(std::function<QDialog*(CMainFrame*, bool, const std::string&)> maker)
{
    TracingDialogMaker() = std::move(maker);
}

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent), m_mdiArea(new QMdiArea(this))
{
    // Every modeless dialog the frame owns is kept above the program and minimizes alone;
    // minimized, the frame takes the windows it owns down with it, and back, brings them back.
    new OwnedWindows(this);
    if (ReviewStateFactory()) {
        m_reviewState = ReviewStateFactory()();
    }
    // An empty callback counts as success, so a replacement set may leave out what it does not
    // need.
    const PlatformLibraries& libraries = Libraries();
    if (libraries.initGrabber && !libraries.initGrabber()) {
        FailStart("The camera library could not be initialized.\n");
    }
    if (libraries.startMedia && !libraries.startMedia()) {
        FailStart("The Microsoft Media Foundation library could not be initialized.\n");
    }

    setWindowTitle(QStringLiteral("Quellometer"));
    resize(1024, 768);
    m_mdiArea->setBackground(QColor(0xAB, 0xAB, 0xAB));
    setCentralWidget(m_mdiArea);
    connect(m_mdiArea, &QMdiArea::subWindowActivated, this, [this] { UpdateCaption(); });

    SetControlId(statusBar(), res::AFX_IDW_STATUS_BAR);
    // The label is a member although the status bar is its parent. Members are destroyed before
    // the QMainWindow base deletes its children, and the label then takes itself off the status
    // bar's child list, so it is not deleted twice.
    m_statusPane.setParent(statusBar());
    SetControlId(&m_statusPane, res::ID_STATUS_PANE);
    statusBar()->addWidget(&m_statusPane);

    SetMainMenu();
    for (const res::Accelerator& a : res::Accelerators()) {
        auto* action = new QAction(this);
        action->setShortcut(QKeySequence(QString::fromLatin1(a.keys)));
        action->setShortcutContext(Qt::WindowShortcut);
        // The id is copied so that the lambda does not depend on the table entry after the loop.
        const int id = a.id;
        connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
        addAction(action);
    }
    // The menu bar's mnemonics answer in this window only. The owned display windows take
    // this window's actions, so these open the menus from there; as widget shortcuts they are
    // never live here, where the menu bar's own answer.
    for (const char key : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")) {
        auto* action = new QAction(this);
        const QKeySequence keys(QStringLiteral("Alt+") + QChar::fromLatin1(key));
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetShortcut);
        connect(action, &QAction::triggered, this, [this, keys] { OpenMenuByMnemonic(keys); });
        addAction(action);
    }
    // A toolbar that appears or goes shifts the MDI area inside the frame without a moveEvent for
    // the frame itself; the filter catches that move.
    m_mdiArea->installEventFilter(this);

    connect(&m_updateTimer, &QTimer::timeout, this, [this] { UpdateCommandStates(); });
    m_updateTimer.start(200);
}

CMainFrame::~CMainFrame()
{
    // The views go while the frame is whole: their removal signals reach the frame.
    m_updateTimer.stop();
    // The member is null before the deletion begins. Signals sent while the views go reach
    // UpdateCaption and ActiveChildFrame, which test for null and so do not touch the
    // half-destroyed area.
    delete std::exchange(m_mdiArea, nullptr);
    // The first six modeless dialogs; the optics centering one is closed by the control panel.
    for (int i = 0; i < kDialogSlotCount - 1; ++i) {
        if (m_dialogOpen[static_cast<std::size_t>(i)] && m_dialogs[static_cast<std::size_t>(i)]) {
            // The object is still a CMainFrame here, so the destroyed handler from
            // OpenDialogInSlot runs and clears the slot's flag.
            delete m_dialogs[static_cast<std::size_t>(i)].data();
        }
    }
    m_dialogOpen[0] = false;
    CCrimblerQuibApp& app = theApp();
    // Only the frame the application holds as its main window clears these. With the origin empty,
    // the next frame's first origin counts as a change.
    if (app.m_pMainWnd == this) {
        app.m_pMainWnd = nullptr;
        app.viewAreaOrigin.reset();
    }
    // The libraries stop after the views and the six dialogs are gone. The review state is a
    // member, so it is destroyed only after this body ends.
    const PlatformLibraries& libraries = Libraries();
    if (libraries.exitGrabber) {
        libraries.exitGrabber();
    }
    if (libraries.stopMedia) {
        libraries.stopMedia();
    }
}

// Null when no child is active, when the active one is not a CChildFrame, and during teardown once
// the destructor has taken m_mdiArea away.
CChildFrame* CMainFrame::ActiveChildFrame() const
{
    if (m_mdiArea == nullptr) {
        return nullptr;
    }
    return qobject_cast<CChildFrame*>(m_mdiArea->activeSubWindow());
}

IShellDocument* CMainFrame::ActiveDocument() const
{
    const CChildFrame* frame = ActiveChildFrame();
    return frame != nullptr ? frame->Document() : nullptr;
}

void CMainFrame::ActivateChildFrame(QMdiSubWindow* frame)
{
    if (m_mdiArea != nullptr && frame != nullptr) {
        m_mdiArea->setActiveSubWindow(frame);
        // The activation signal updates the caption when the subwindow changes; this call covers a
        // frame that is already active, where Qt has no change to report.
        UpdateCaption();
    }
}

std::optional<UiPoint> CMainFrame::ViewAreaOrigin() const
{
    if (m_mdiArea == nullptr || !isVisible()) {
        return std::nullopt;
    }
    const QPoint origin = m_mdiArea->viewport()->mapToGlobal(QPoint(0, 0));
    return UiPoint{origin.x(), origin.y()};
}

void CMainFrame::CheckViewAreaOrigin()
{
    CCrimblerQuibApp& app = theApp();
    const std::optional<UiPoint> origin = ViewAreaOrigin();
    // Nothing is arranged while the frame is hidden, as the origin is then empty, or before the
    // application holds this frame as its main window. If a 30-pixel toolbar pushes the viewport
    // from (8, 90) to (8, 120), the origins differ and the views are arranged.
    if (origin && origin != app.viewAreaOrigin && app.m_pMainWnd == this) {
        app.ArrangeViews();
    }
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_mdiArea && event->type() == QEvent::Move) {
        CheckViewAreaOrigin();
    }
    // The move is only observed; the base class still decides whether the event is consumed.
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::OpenMenuByMnemonic(const QKeySequence& keys)
{
    QMenuBar* bar = menuBar();
    for (QAction* title : bar->actions()) {
        // The mnemonic of a title such as "&File" is Alt+F, in the same form as the sequences
        // built in the constructor, so the two compare directly. Hidden and disabled titles are
        // passed over, and without a match nothing opens.
        if (title->menu() != nullptr && title->isVisible() && title->isEnabled() &&
            QKeySequence::mnemonic(title->text()) == keys) {
            // Not activated first: the window manager's focus change would close the menu
            // again. The menu takes the keyboard while it is open.
            bar->setActiveAction(title);
            return;
        }
    }
}

// The parent owns the action, so deleting a menu bar or a toolbar removes its commands with it.
// The id goes in as a property for UpdateCommandStates and into the lambda for RunCommand.
QAction* CMainFrame::MakeCommandAction(int id, const QString& text, QObject* parent)
{
    auto* action = new QAction(text, parent);
    action->setProperty(kCommandProperty, id);
    SetControlId(action, id);
    connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
    return action;
}

// Walks the flat table in order, with popup and submenu remembering where the next entries belong.
// The order of the entries therefore decides the nesting.
void CMainFrame::SetMenuFromTable(int menuId, const std::function<bool(int)>& keep)
{
    auto* bar = new QMenuBar;
    SetControlId(bar, menuId);
    QMenu* popup = nullptr;
    QMenu* submenu = nullptr;
    for (const res::MenuEntry& e : res::MenuTable(menuId)) {
        const QString text = ToUiText(e.text);
        if (e.level == 0) {
            popup = bar->addMenu(text);
            // Without the reset, a level 2 entry under the new title could land in a submenu of
            // the previous one.
            submenu = nullptr;
            // Refreshes the states as the menu opens, so it does not show what the last timer tick
            // left, up to 200 ms old.
            connect(popup, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
            continue;
        }
        // A level 2 entry goes into the latest submenu, or into the popup itself when that popup
        // has no submenu yet. Entries ahead of the first title have no place to go and are
        // dropped.
        QMenu* into = e.level == 2 && submenu != nullptr ? submenu : popup;
        if (into == nullptr) {
            continue;
        }
        // Id 0 marks structure: with empty text a separator, with text a new submenu. The keep
        // test is applied to real commands only, so a separator stays even when the command beside
        // it is left out.
        if (e.id == 0 && text.isEmpty()) {
            into->addSeparator();
        } else if (e.id == 0) {
            submenu = into->addMenu(text);
            connect(submenu, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
        } else if (keep(e.id)) {
            into->addAction(MakeCommandAction(e.id, text, into));
        }
    }
    setMenuBar(bar);  // the previous bar is deleted
}

void CMainFrame::SetMainMenu()
{
    SetMenuFromTable(res::IDR_MAINFRAME, [](int) { return true; });
}

void CMainFrame::SetReviewMenu()
{
    SetMenuFromTable(m_reviewMenu, [](int) { return true; });
}

void CMainFrame::SetTestMenu()
{
    // Built anew each time: what one test removes is back for the next.
    const IShellDocument* document = ActiveDocument();
    // Both values stay empty without a document or when the document gives none. An empty optional
    // is unequal to 1 and to 0, so the two conditional entries below are then kept.
    const std::optional<int> subtype = document ? document->GetMotionSubtype() : std::nullopt;
    const std::optional<int> family = document ? document->GetHardwareFamily() : std::nullopt;
    SetMenuFromTable(m_testMenu, [&](int id) {
        switch (id) {
        // These two are left out whatever the active test is.
        case res::ID_OPTICS_CENTER_CALIBRATION:
        case res::ID_RESET_ALL_ACTUATORS:
            return false;
        case res::ID_PIEZO_CALIBRATION:
            return subtype != 1;
        case res::ID_HARDWARE_OPTIONS:
            return family != 0;
        default:
            return true;
        }
    });
}

void CMainFrame::RunCommand(int id)
{
    // A key does what its menu entry does: nothing while the entry is grey.
    if (!CommandEnabled(id)) {
        return;
    }
    switch (id) {
    case res::ID_APP_ABOUT:
        OnAppAbout();
        return;
    case res::ID_APP_EXIT:
        close();
        return;
    case res::ID_FILE_PRINT_SETUP: {
        QPrinter printer;
        QPageSetupDialog dialog(&printer, this);
        dialog.exec();
        return;
    }
    default:
        break;
    }
    // An application handler takes precedence over the document, which does not see an id
    // registered here.
    if (const auto app = m_appCommands.find(id); app != m_appCommands.end()) {
        app->second();
        return;
    }
    if (IShellDocument* document = ActiveDocument()) {
        document->OnCommand(id);
    }
}

bool CMainFrame::HandledWithoutDocument(int id) const
{
    return id == res::ID_APP_ABOUT || id == res::ID_APP_EXIT || id == res::ID_FILE_PRINT_SETUP ||
           m_appCommands.count(id) != 0;
}

void CMainFrame::SetApplicationCommand(int id, std::function<void()> handler)
{
    // Replaces an earlier handler for the same id. The function must hold a callable: the id
    // counts as handled from now on, and RunCommand calls what is stored.
    m_appCommands[id] = std::move(handler);
}

bool CMainFrame::CommandEnabled(int id) const
{
    if (IShellDocument* document = ActiveDocument()) {
        // The document is asked first, even about the frame's own commands, so it can switch off
        // About or Exit. Where it gives no answer the command is on.
        return document->OnUpdateCommand(id).value_or(true);
    }
    // Nothing would run it: a document's command without a document is off (the run toolbar
    // shows so while Collect New's dialog is open).
    return HandledWithoutDocument(id);
}

void CMainFrame::UpdateCommandStates()
{
    // The search is recursive and so reaches the actions owned by popups, submenus and toolbars
    // alike.
    for (QAction* action : findChildren<QAction*>()) {
        if (const int id = CommandOf(action); id != 0) {
            action->setEnabled(CommandEnabled(id));
        }
    }
}

void CMainFrame::OnAppAbout()
{
    CAboutDlg about(this);
    about.exec();
}

// Fills the three image lists and hands them out as button icons. The lists are shared by both
// toolbars and hold the images of the one built last.
void CMainFrame::SetToolBarImages(QToolBar* toolBar, int normalBitmap, int hotBitmap,
                                  int disabledBitmap, int width, int height, int count)
{
    const QColor face = palette().color(QPalette::Button);
    m_normalImages = LoadToolBarImageList(res::LoadBitmap(normalBitmap), width, height, count, face);
    m_hotImages = LoadToolBarImageList(res::LoadBitmap(hotBitmap), width, height, count, face);
    m_disabledImages =
        LoadToolBarImageList(res::LoadBitmap(disabledBitmap), width, height, count, face);
    if (disabledBitmap == normalBitmap) {
        // One bitmap for both: a disabled button is drawn from it as the style greys a
        // disabled icon, so Execute and Stop show when they are off.
        QStyleOption option;
        option.initFrom(this);
        for (QPixmap& image : m_disabledImages) {
            image = style()->generatedIconPixmap(QIcon::Disabled, image, &option);
        }
    }
    // Counts only buttons that carry a command, so a separator uses up no image: Execute takes
    // image 0 and Stop image 1. Buttons beyond count keep no icon from here.
    int i = 0;
    for (QAction* action : toolBar->actions()) {
        if (action->isSeparator() || CommandOf(action) == 0 || i >= count) {
            continue;
        }
        QIcon icon;
        icon.addPixmap(m_normalImages[i], QIcon::Normal);
        icon.addPixmap(m_hotImages[i], QIcon::Active);
        icon.addPixmap(m_disabledImages[i], QIcon::Disabled);
        action->setIcon(icon);
        ++i;
    }
}

void CMainFrame::ShowRunToolBar(bool show)
{
    // The toolbar is rebuilt on each call, so a changed toolbarHeight takes effect. Showing it
    // removes the zoom toolbar, while hiding it leaves the zoom toolbar alone.
    delete std::exchange(m_runToolBar, nullptr);
    if (show) {
        delete std::exchange(m_zoomToolBar, nullptr);
        const int h = theApp().toolbarHeight;
        m_runToolBar = new QToolBar(QStringLiteral("Run"), this);
        SetControlId(m_runToolBar, res::IDR_RUNTOOLBAR);
        m_runToolBar->setMovable(true);
        m_runToolBar->addAction(MakeCommandAction(res::ID_EXECUTE, "Execute", m_runToolBar));
        m_runToolBar->addAction(MakeCommandAction(res::ID_STOP, "Stop", m_runToolBar));
        m_runToolBar->addSeparator();
        // Any height but 48 uses the 32-pixel bitmaps, while icon and button sizes still follow h:
        // a height of 40 gives buttons of 47 by 46.
        if (h == 48) {
            SetToolBarImages(m_runToolBar, res::IDB_RUN48, res::IDB_RUN48_HOT, res::IDB_RUN48, 48,
                             48, 2);
        } else {
            SetToolBarImages(m_runToolBar, res::IDB_RUN32, res::IDB_RUN32_HOT, res::IDB_RUN32, 32,
                             32, 2);
        }
        m_runToolBar->setIconSize(QSize(h, h));
        for (QAction* action : m_runToolBar->actions()) {
            if (QWidget* button = m_runToolBar->widgetForAction(action); !action->isSeparator()) {
                button->setFixedSize(h + 7, h + 6);
            }
        }
        addToolBar(Qt::TopToolBarArea, m_runToolBar);
        // New actions start out enabled; this sets their true state at once instead of at the next
        // timer tick.
        UpdateCommandStates();
    }
}

int CMainFrame::RunToolBarHeight(int toolbarHeight) const
{
    // A toolbar of this window's style holding one button of the run toolbar's size.
    QToolBar probe;
    auto* button = new QWidget(&probe);
    // The 7 and 6 must match those in ShowRunToolBar, or the height reported here differs from the
    // real toolbar's. For 32 the button is 39 by 38, and the size hint adds what the toolbar needs
    // around it.
    button->setFixedSize(toolbarHeight + 7, toolbarHeight + 6);
    probe.addWidget(button);
    return probe.sizeHint().height();
}

void CMainFrame::ShowZoomToolBar(bool show)
{
    delete std::exchange(m_zoomToolBar, nullptr);
    if (!show) {
        return;
    }
    delete std::exchange(m_runToolBar, nullptr);
    // Any configured size but 32 falls back to 24, which gives buttons of 31 by 30.
    const int s = theApp().toolbarImageSize == 32 ? 32 : 24;
    const int bitmap = s == 32 ? res::IDB_ZOOM32 : res::IDB_ZOOM24;
    m_zoomToolBar = new CToolBarWithCombo(this);
    SetControlId(m_zoomToolBar, res::IDR_ZOOMTOOLBAR);
    m_zoomToolBar->addAction(MakeCommandAction(res::ID_ZOOM_IN, "Zoom In", m_zoomToolBar));
    m_zoomToolBar->addAction(MakeCommandAction(res::ID_ZOOM_OUT, "Zoom Out", m_zoomToolBar));
    m_zoomToolBar->addAction(
        MakeCommandAction(res::ID_ZOOM_RECT, "Zoom To Rectangle", m_zoomToolBar));
    // Passing one bitmap three times makes SetToolBarImages draw the disabled images from the
    // normal ones.
    SetToolBarImages(m_zoomToolBar, bitmap, bitmap, bitmap, s, s, 3);
    m_zoomToolBar->setIconSize(QSize(s, s));
    // Runs before the gap and the box are added, as it would otherwise force them to button size
    // too.
    for (QAction* action : m_zoomToolBar->actions()) {
        m_zoomToolBar->widgetForAction(action)->setFixedSize(s + 7, s + 6);
    }
    // The box sits 10 pixels into the 170-pixel item that takes the fourth place.
    auto* gap = new QWidget(m_zoomToolBar);
    gap->setFixedWidth(10);
    m_zoomToolBar->addWidget(gap);
    CSmartComboBox& box = m_zoomToolBar->m_zoomBox;
    box.setFixedWidth(160);
    box.setFixedHeight(std::max(20, box.sizeHint().height()));
    m_zoomToolBar->addWidget(&box);
    for (const char* text : {"400%", "200%", "100%", "50%"}) {
        box.AddToHistory(QString::fromLatin1(text));
    }
    // This choice remains only if the active document has no image view settings; otherwise the
    // text is replaced below.
    box.setCurrentIndex(1);
    // The document is looked up when the event comes, not captured, so the box serves whichever
    // test is active then.
    box.onEnter = [this] {
        if (IShellDocument* document = ActiveDocument()) {
            document->OnKillFocusZoomCombo();
        }
    };
    box.onKillFocus = box.onEnter;
    connect(&box, &QComboBox::activated, this, [this] {
        if (IShellDocument* document = ActiveDocument()) {
            document->OnSelChangeZoomCombo();
        }
    });
    if (IShellDocument* document = ActiveDocument()) {
        if (const CImageViewSettings* settings = document->GetImageViewSettings()) {
            // m_zoomX is a factor, shown as a whole percentage: 0.5 gives "50%" and 0.333 gives
            // "33%". Setting the text does not emit activated, so the document gets no zoom
            // selection from it.
            box.setEditText(ToUiText(FormatC("%.0f%c", settings->m_zoomX * 100.0, '%')));
        }
    }
    addToolBar(Qt::TopToolBarArea, m_zoomToolBar);
}

void CMainFrame::ShowTracingDlg(bool editMode, const std::string& name)
{
    // Does nothing without a registered maker. If the editor is already open it only comes to the
    // front, and the mode and name given here are not used.
    if (TracingDialogMaker()) {
        OpenDialogInSlot(DialogSlot::Tracing,
                         [&] { return TracingDialogMaker()(this, editMode, name); });
    }
}

bool CMainFrame::BringBackDialog(DialogSlot slot)
{
    QDialog* dialog = DialogOpen(slot) ? DialogIn(slot).data() : nullptr;
    if (dialog == nullptr) {
        return false;
    }
    BringBack(dialog);
    return true;
}

bool CMainFrame::OpenDialogInSlot(DialogSlot slot, const std::function<QDialog*()>& make)
{
    // A dialog that is merely hidden still holds its slot, since the handler below clears the flag
    // on destruction, not on closing.
    if (DialogOpen(slot)) {
        BringBackDialog(slot);
        return false;
    }
    QDialog* dialog = make();
    if (dialog == nullptr) {
        return false;
    }
    DialogIn(slot) = dialog;
    DialogOpen(slot) = true;
    // A dialog deleted while the frame itself goes (its children are deleted last) finds it no
    // CMainFrame any more: qobject_cast sees that, a pointer cast would not.
    QPointer<QObject> owner(this);
    // Because the slot stays taken until the old dialog is destroyed, its late signal cannot clear
    // the flag of a successor opened through this method.
    connect(dialog, &QObject::destroyed, this, [owner, slot] {
        if (auto* live = qobject_cast<CMainFrame*>(owner.data())) {
            live->DialogOpen(slot) = false;
        }
    });
    dialog->show();
    return true;
}

void CMainFrame::SetStatusText(const std::string& text, QObject* writer)
{
    m_statusText = text;
    m_statusPane.setText(ToUiText(text));
    // The same writer keeps its one connection, so a readout that is updated often does not pile
    // up handlers.
    if (writer == m_statusWriter.data()) {
        return;
    }
    if (m_statusWriter) {
        // If A writes and then B, A's connection ends here, and A's later destruction leaves B's
        // text standing.
        disconnect(m_statusWriter.data(), &QObject::destroyed, this, nullptr);
    }
    m_statusWriter = writer;
    if (writer != nullptr) {
        // A readout of a view that is gone (a closed review's pixel) tells nothing. Only the
        // last writer is connected: another text since has disconnected it.
        connect(writer, &QObject::destroyed, this, [this] {
            // With the stored writer null, the nested call finds its own null writer equal to it,
            // empties the text and returns before touching any connection.
            m_statusWriter = nullptr;
            SetStatusText({});
        });
    }
}

bool CMainFrame::OnMonitorReport(const QRect& monitor, const QRect& workArea)
{
    const int width = std::abs(monitor.width());
    const int height = std::abs(monitor.height());
    // The stored size starts at -1 by -1, which no absolute value equals, so the first report goes
    // through. Only the size is compared: a report with the same size and another work area
    // changes nothing.
    if (width == m_monitorWidth && height == m_monitorHeight) {
        return false;
    }
    m_monitorWidth = width;
    m_monitorHeight = height;
    CCrimblerQuibApp& app = theApp();
    // Right and bottom are computed as exclusive edges. QRect::right() would be one less: for left
    // 0 and width 1920 it gives 1919, where 1920 is stored.
    app.workArea = {workArea.left(), workArea.top(), workArea.left() + workArea.width(),
                    workArea.top() + workArea.height()};
    app.ArrangeViews();
    return true;
}

void CMainFrame::ReportMonitor()
{
    WatchScreen();
    // There is no window handle until the native window exists; the primary screen stands in until
    // then.
    const QScreen* screen = windowHandle() != nullptr ? windowHandle()->screen() : nullptr;
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen != nullptr) {
        OnMonitorReport(screen->geometry(), screen->availableGeometry());
    }
}

void CMainFrame::WatchScreen()
{
    QWindow* window = windowHandle();
    if (window == nullptr) {
        return;
    }
    // ReportMonitor comes here on each move and resize, so without the flag every one of them
    // would add another screenChanged connection.
    if (!m_watchingWindow) {
        connect(window, &QWindow::screenChanged, this, [this] { ReportMonitor(); });
        m_watchingWindow = true;
    }
    QScreen* screen = window->screen();
    if (screen != m_watchedScreen) {
        // The QPointer is null once a removed screen's object is destroyed, and its connections
        // went with it; only a living former screen needs disconnecting.
        if (m_watchedScreen) {
            disconnect(m_watchedScreen, nullptr, this, nullptr);
        }
        m_watchedScreen = screen;
        if (screen != nullptr) {
            connect(screen, &QScreen::geometryChanged, this, [this] { ReportMonitor(); });
        }
    }
}

void CMainFrame::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // The monitor comes first: if its size changed, the application has the new work area before
    // the origin check may arrange the views.
    ReportMonitor();
    CheckViewAreaOrigin();
}

void CMainFrame::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // A window 1024 wide gives a pane of 924. Below 100 the width is held at 0, as a negative one
    // is not valid.
    m_statusPane.setFixedWidth(std::max(0, width() - 100));
    ReportMonitor();
    CheckViewAreaOrigin();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // Without a guard the window closes freely. Ignoring the event is what keeps it open.
    if (m_closeGuard && !m_closeGuard()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The native window exists by now, so the screen watching that earlier events may have had to
    // skip can be set up.
    ReportMonitor();
}

void CMainFrame::UpdateCaption()
{
    // The current frame, not the active one: while the program has no active window (minimized,
    // another program in front) none is active, and the caption still names the test.
    const QMdiSubWindow* active = m_mdiArea != nullptr ? m_mdiArea->currentSubWindow() : nullptr;
    const QString title = active != nullptr ? active->windowTitle() : QString();
    // A child with an empty title is treated like no child, so the caption does not end in a bare
    // dash.
    setWindowTitle(title.isEmpty() ? QStringLiteral("Quellometer")
                                   : QStringLiteral("Quellometer - ") + title);
}

}  // namespace qm
