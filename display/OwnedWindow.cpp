#include "display/OwnedWindow.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#ifdef QM_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <cstdlib>
#endif

namespace qm {
namespace {

constexpr const char* kKeptAbove = "qmKeptAboveTheProgram";

// Whether a modal window of the program is shown: then the windows kept above the program are
// transients of their owners again (below). Read from the windows themselves: the application's
// modal list may still hold a box that is being hidden.
bool ModalShown()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* window) {
        return window->isModal() && window->isVisible() && !KeptAboveTheProgram(window);
    });
}

// On X11: WM_TRANSIENT_FOR names the root window, which the window managers read as "transient
// for the window's group" (the program's windows share one group). Qt writes its own value as
// the window is shown, so this is written after each show. While a modal window is shown the
// owner's window is named instead, as Qt would: a group transient is kept above every other
// window of the group, the modal box too, which it would hide.
#ifdef QM_HAVE_XCB
// The X connection when the program runs on X11 and the window is shown; null otherwise.
xcb_connection_t* ShownOnX11(const QWidget* window)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") ||
        window->windowHandle() == nullptr || !window->isVisible()) {
        return nullptr;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}
#endif

void MakeGroupTransient(QWidget* window)
{
#ifdef QM_HAVE_XCB
    xcb_connection_t* connection = ShownOnX11(window);
    if (connection == nullptr) {
        return;
    }
    const auto id = static_cast<xcb_window_t>(window->winId());
    xcb_window_t target = 0;
    const QWidget* owner =
        window->parentWidget() != nullptr ? window->parentWidget()->window() : nullptr;
    if (ModalShown() && owner != nullptr && owner->windowHandle() != nullptr) {
        target = static_cast<xcb_window_t>(owner->winId());
    } else {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr);
        if (tree == nullptr) {
            return;
        }
        target = tree->root;
        std::free(tree);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR,
                        XCB_ATOM_WINDOW, 32, 1, &target);
    xcb_flush(connection);
#else
    (void)window;
#endif
}

// After the show under way (Qt writes its own transient first).
void MakeGroupTransientLater(QWidget* window)
{
    QPointer<QWidget> guarded = window;
    QMetaObject::invokeMethod(
        window,
        [guarded] {
            if (guarded) {
                MakeGroupTransient(guarded);
            }
        },
        Qt::QueuedConnection);
}

// Writes the group transient at each show of its window, and puts the window in front once the
// window manager has it on the screen.
//
// Why the front: a window manager places a new window of the group where it likes, and openbox
// puts one opened from the main window just above the main window, under the program's other
// kept windows, yet gives it the focus: focused but covered. A raise asked once the window is
// mapped (its first expose) is one the window managers carry out.
class GroupTransientKeeper : public QObject {
public:
    explicit GroupTransientKeeper(QWidget* window) : QObject(window), m_window(window) {}

    // The window is (being) shown: in front at its next expose.
    void FrontAtExpose()
    {
        m_frontPending = true;
        QWindow* handle = m_window->windowHandle();
        if (handle != nullptr && handle != m_handle) {
            if (m_handle != nullptr) {
                m_handle->removeEventFilter(this);
            }
            m_handle = handle;
            handle->installEventFilter(this);
        }
        if (handle != nullptr && handle->isExposed()) {
            ToFront();
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show) {
            MakeGroupTransientLater(m_window);
            FrontAtExpose();
        } else if (watched == m_handle && event->type() == QEvent::Expose && m_frontPending &&
                   m_handle->isExposed()) {
            ToFront();
        }
        return false;
    }

private:
    void ToFront()
    {
        m_frontPending = false;
        // Without a window manager there is nothing to correct (and offscreen no raise).
        if (!m_window->isVisible() || m_window->isMinimized() ||
            QGuiApplication::platformName() == QLatin1String("offscreen")) {
            return;
        }
        m_window->raise();
        if (ModalShown()) {
            RaiseActiveModal();  // a box the program asks stays in front of it
        } else if (!m_window->isActiveWindow()) {
            m_window->activateWindow();
        }
    }

    QWidget* m_window;               // the keeper's parent
    QPointer<QWindow> m_handle;      // the native window watched for its expose
    bool m_frontPending = false;
};

// A modal window came or went: the kept windows follow (see MakeGroupTransient), and the modal
// one is put in front of them.
void ModalChanged()
{
    // The window manager restacks what changed its transient as it likes: each is put back in
    // front of its owner, owners first, and the modal one in front of them all.
    std::vector<std::pair<int, QWidget*>> kept;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (KeptAboveTheProgram(window) && window->isVisible()) {
            MakeGroupTransient(window);
            int depth = 0;
            for (const QWidget* w = window; w->parentWidget() != nullptr;
                 w = w->parentWidget()->window()) {
                ++depth;
            }
            kept.emplace_back(depth, window);
        }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [depth, window] : kept) {
        if (!window->isMinimized()) {
            window->raise();
        }
    }
    RaiseActiveModal();
}

}  // namespace

void KeepAboveTheProgram(QWidget* window)
{
    if (window == nullptr || KeptAboveTheProgram(window)) {
        return;
    }
    window->setProperty(kKeptAbove, true);
    auto* keeper = new GroupTransientKeeper(window);
    window->installEventFilter(keeper);
    // Shown already, or being shown now.
    MakeGroupTransientLater(window);
    keeper->FrontAtExpose();
}

bool KeptAboveTheProgram(const QWidget* window)
{
    return window != nullptr && window->property(kKeptAbove).toBool();
}

void BringBack(QWidget* window)
{
    if (window == nullptr) {
        return;
    }
    if (window->isMinimized()) {
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void RaiseActiveModal()
{
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
    }
}

namespace {

bool FixedSize(const QWidget* window)
{
    return window->minimumSize() == window->maximumSize();
}

// On X11 the window managers read the buttons from the Motif hints. Qt offers every window a
// resize there, and openbox keeps the maximize button of a window it may resize, whatever the
// hints say of the button: a fixed-size window is offered none. Qt writes the hints as the window
// is made and its flags change, so this is written at each show.
void WriteFixedSizeHints(QWidget* window)
{
#ifdef QM_HAVE_XCB
    xcb_connection_t* connection = ShownOnX11(window);
    if (connection == nullptr || !FixedSize(window)) {
        return;
    }
    constexpr uint32_t kFunctions = 1U << 0;
    constexpr uint32_t kDecorations = 1U << 1;
    constexpr uint32_t kFunctionMove = 1U << 2;
    constexpr uint32_t kFunctionMinimize = 1U << 3;
    constexpr uint32_t kFunctionClose = 1U << 5;
    constexpr uint32_t kDecorBorder = 1U << 1;
    constexpr uint32_t kDecorTitle = 1U << 3;
    constexpr uint32_t kDecorMenu = 1U << 4;
    constexpr uint32_t kDecorMinimize = 1U << 5;
    const bool minimize = window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint);
    // flags, functions, decorations, input mode, status
    const uint32_t hints[5] = {
        kFunctions | kDecorations,
        kFunctionMove | kFunctionClose | (minimize ? kFunctionMinimize : 0U),
        kDecorBorder | kDecorTitle | kDecorMenu | (minimize ? kDecorMinimize : 0U), 0U, 0U};
    static const char kName[] = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
    if (atom == nullptr) {
        return;
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE,
                        static_cast<xcb_window_t>(window->winId()), atom->atom, atom->atom, 32, 5,
                        hints);
    std::free(atom);
    xcb_flush(connection);
#else
    (void)window;
#endif
}

}  // namespace

void FitTitleButtons(QWidget* window)
{
    if (window == nullptr || window->windowType() != Qt::Dialog) {
        return;
    }
    const bool modal = window->isModal();
    const bool fixedSize = FixedSize(window);
    if (!modal && !fixedSize) {
        return;
    }
    Qt::WindowFlags flags = window->windowFlags();
    if (!flags.testFlag(Qt::CustomizeWindowHint)) {
        // The buttons a dialog has by default, named, so that the ones below can go.
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint;
    }
    flags &= ~Qt::WindowMaximizeButtonHint;
    if (modal) {
        flags &= ~Qt::WindowMinimizeButtonHint;
    } else {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    if (flags != window->windowFlags()) {
        // Not setWindowFlags: on a created window it would hide the window and make it again.
        window->overrideWindowFlags(flags);
        if (QWindow* handle = window->windowHandle()) {
            handle->setFlags(flags);
        }
    }
    // At the show, before the window is mapped: the window manager reads them as it takes it.
    WriteFixedSizeHints(window);
}

OwnedWindows::OwnedWindows(QWidget* owner) : QObject(owner), m_owner(owner)
{
    qApp->installEventFilter(this);
}

OwnedWindows::~OwnedWindows()
{
    qApp->removeEventFilter(this);
}

bool OwnedWindows::IsOwnedBy(const QWidget* window, const QWidget* owner)
{
    for (const QWidget* w = window; w != nullptr;) {
        const QWidget* parent = w->parentWidget();
        if (parent == nullptr) {
            return false;
        }
        w = parent->window();
        if (w == owner) {
            return true;
        }
    }
    return false;
}

bool OwnedWindows::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::WindowStateChange) {
        return false;
    }
    auto* window = qobject_cast<QWidget*>(watched);
    if (window == nullptr || !window->isWindow()) {
        return false;
    }
    if (type == QEvent::Show) {
        FitTitleButtons(window);
    }
    if (type == QEvent::WindowStateChange && window->isModal() && window->isVisible() &&
        window->isMinimized() && !KeptAboveTheProgram(window)) {
        // A box that asks must be answered: minimized by the window manager's keys or menu, it
        // and the window it blocks come back at once (some window managers take that window
        // down with it and leave it out of their lists).
        QPointer<QWidget> box = window;
        QMetaObject::invokeMethod(
            this,
            [this, box] {
                if (m_owner->isMinimized()) {
                    m_owner->setWindowState(m_owner->windowState() & ~Qt::WindowMinimized);
                }
                if (box && box->isVisible()) {
                    BringBack(box);
                }
            },
            Qt::QueuedConnection);
        return false;
    }
    if (window == m_owner) {
        if (type == QEvent::WindowStateChange) {
            OwnerStateChanged();
        }
        return false;
    }
    if (type == QEvent::WindowStateChange && m_owner->isMinimized() && !window->isMinimized() &&
        KeptAboveTheProgram(window) && IsOwnedBy(window, m_owner)) {
        // One of its windows brought back alone (the window manager's list, its keys): the
        // owner comes back with it, and the others with the owner.
        m_owner->setWindowState(m_owner->windowState() & ~Qt::WindowMinimized);
        return false;
    }
    if (type != QEvent::WindowStateChange && window->isModal()) {
        // After the show or hide under way, when the modal window is (no longer) the active one.
        QMetaObject::invokeMethod(this, [] { ModalChanged(); }, Qt::QueuedConnection);
    }
    // A modal window stays the transient of the window it blocks: it goes down and comes back
    // with that one.
    if (type == QEvent::Show && window->windowType() == Qt::Dialog && !window->isModal() &&
        IsOwnedBy(window, m_owner)) {
        KeepAboveTheProgram(window);
    }
    return false;
}

void OwnedWindows::OwnerStateChanged()
{
    if (m_owner->isMinimized()) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!KeptAboveTheProgram(window) || !window->isVisible() ||
                !IsOwnedBy(window, m_owner)) {
                continue;
            }
            if (!window->isMinimized()) {
                m_minimized.append(window);
                window->setWindowState(window->windowState() | Qt::WindowMinimized);
            }
        }
        return;
    }
    // Back: the windows it took down come back as they were; a box it asked stays in front.
    bool cameBack = false;
    for (const QPointer<QWidget>& window : std::exchange(m_minimized, {})) {
        if (window && window->isVisible() && window->isMinimized()) {
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            cameBack = true;
        }
    }
    if (cameBack) {
        RaiseActiveModal();
    }
}

}  // namespace qm
