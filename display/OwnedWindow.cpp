#include "display/OwnedWindow.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QObject>
#include <QWindow>
#include <utility>

#ifdef QM_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <cstdlib>
#endif

namespace qm {
namespace {

constexpr const char* kKeptAbove = "qmKeptAboveTheProgram";

// On X11: WM_TRANSIENT_FOR names the root window, which the window managers read as "transient
// for the window's group" (the program's windows share one group). Qt writes its own value as
// the window is shown, so this is written after each show.
void MakeGroupTransient(QWidget* window)
{
#ifdef QM_HAVE_XCB
    if (QGuiApplication::platformName() != QLatin1String("xcb") || window->windowHandle() == nullptr ||
        !window->isVisible()) {
        return;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return;
    }
    const auto id = static_cast<xcb_window_t>(window->winId());
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr);
    if (tree == nullptr) {
        return;
    }
    const xcb_window_t root = tree->root;
    std::free(tree);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR,
                        XCB_ATOM_WINDOW, 32, 1, &root);
    xcb_flush(connection);
#else
    (void)window;
#endif
}

// Writes the group transient once the window has been shown (after Qt's own write).
class GroupTransientKeeper : public QObject {
public:
    explicit GroupTransientKeeper(QWidget* window) : QObject(window), m_window(window) {}

    void Later()
    {
        QPointer<QWidget> window = m_window;
        QMetaObject::invokeMethod(
            this,
            [window] {
                if (window) {
                    MakeGroupTransient(window);
                }
            },
            Qt::QueuedConnection);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show) {
            Later();
        }
        return false;
    }

private:
    QWidget* m_window;  // the keeper's parent
};

}  // namespace

void KeepAboveTheProgram(QWidget* window)
{
    if (window == nullptr || KeptAboveTheProgram(window)) {
        return;
    }
    window->setProperty(kKeptAbove, true);
    auto* keeper = new GroupTransientKeeper(window);
    window->installEventFilter(keeper);
    if (window->isVisible()) {
        keeper->Later();
    }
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

void OwnedWindows::OwnerStateChanged(QWidget* owner)
{
    if (owner->isMinimized()) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window != owner && window->parentWidget() == owner &&
                KeptAboveTheProgram(window) && window->isVisible() && !window->isMinimized()) {
                m_minimized.append(window);
                window->setWindowState(window->windowState() | Qt::WindowMinimized);
            }
        }
        return;
    }
    // Back: the windows it took down come back as they were, without taking the focus.
    for (const QPointer<QWidget>& window : std::exchange(m_minimized, {})) {
        if (window && window->isVisible() && window->isMinimized()) {
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        }
    }
}

}  // namespace qm
