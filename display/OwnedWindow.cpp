#include "display/OwnedWindow.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QWindow>
#include <algorithm>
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
void MakeGroupTransient(QWidget* window)
{
#ifdef QM_HAVE_XCB
    if (QGuiApplication::platformName() != QLatin1String("xcb") ||
        window->windowHandle() == nullptr || !window->isVisible()) {
        return;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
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

// Writes the group transient at each show of its window.
class GroupTransientKeeper : public QObject {
public:
    explicit GroupTransientKeeper(QWidget* window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show) {
            MakeGroupTransientLater(m_window);
        }
        return false;
    }

private:
    QWidget* m_window;  // the keeper's parent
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
    window->installEventFilter(new GroupTransientKeeper(window));
    // Shown already, or being shown now.
    MakeGroupTransientLater(window);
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
