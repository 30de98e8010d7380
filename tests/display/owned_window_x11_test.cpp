// The owned windows as an X server and its window manager see them: read back from the server.
// Runs only on the xcb platform (QT_QPA_PLATFORM=xcb with a DISPLAY; the suite's offscreen run
// skips it): the stacking rule needs a window manager that stacks a new window where it likes
// (openbox does), the transient rule any X server.
#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QMainWindow>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "display/OwnedWindow.h"
#include "tests/display/WaitFor.h"

#if __has_include(<xcb/xcb.h>)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#define QM_TEST_XCB 1
#endif

namespace qm {
namespace {

#ifdef QM_TEST_XCB
xcb_connection_t* Connection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_window_t Id(const QWidget& window)
{
    return static_cast<xcb_window_t>(window.winId());
}

xcb_window_t RootOf(xcb_window_t window)
{
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(Connection(), xcb_query_tree(Connection(), window), nullptr);
    if (tree == nullptr) {
        return 0;
    }
    const xcb_window_t root = tree->root;
    std::free(tree);
    return root;
}

// WM_TRANSIENT_FOR of the window; 0 when it has none.
xcb_window_t TransientFor(const QWidget& window)
{
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        Connection(),
        xcb_get_property(Connection(), 0, Id(window), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW,
                         0, 1),
        nullptr);
    xcb_window_t value = 0;
    if (reply != nullptr && xcb_get_property_value_length(reply) >= 4) {
        value = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return value;
}

// The window's place in the root's stacking order (bottom 0): the place of the root's child
// that holds it (the window manager's frame, or the window itself without one).
int StackingPlace(const QWidget& window)
{
    xcb_window_t child = Id(window);
    const xcb_window_t root = RootOf(child);
    for (;;) {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(Connection(), xcb_query_tree(Connection(), child), nullptr);
        if (tree == nullptr) {
            return -1;
        }
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == root) {
            break;
        }
        child = parent;
    }
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(Connection(), xcb_query_tree(Connection(), root), nullptr);
    if (tree == nullptr) {
        return -1;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    const int place = static_cast<int>(std::find(children, children + count, child) - children);
    std::free(tree);
    return place < count ? place : -1;
}
#endif

// Each dialog opened from the main window while others are open comes up in front of them and
// is a transient of the program's window group (WM_TRANSIENT_FOR the root), so that it minimizes
// alone; a modal box is a transient of the window it blocks.
TEST(OwnedWindowsOnX11, ANewDialogIsInFrontOfTheOthersAndAGroupTransient)
{
#ifndef QM_TEST_XCB
    GTEST_SKIP() << "built without the xcb headers";
#else
    if (QGuiApplication::platformName() != QLatin1String("xcb") || Connection() == nullptr) {
        GTEST_SKIP() << "needs the xcb platform (QT_QPA_PLATFORM=xcb and a DISPLAY)";
    }
    QMainWindow main;
    new OwnedWindows(&main);
    main.resize(800, 600);
    main.show();
    ASSERT_TRUE(test::WaitFor([&] { return main.windowHandle()->isExposed(); }));
    main.activateWindow();
    test::WaitFor([&] { return main.isActiveWindow(); }, 3000);

    std::vector<std::unique_ptr<QDialog>> dialogs;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto dialog = std::make_unique<QDialog>(&main);
        dialog->setWindowTitle(QStringLiteral("Owned %1").arg(i));
        dialog->setFixedSize(300, 200);
        dialog->move(100 + 40 * i, 100 + 40 * i);
        dialog->show();
        ASSERT_TRUE(test::WaitFor([&] { return dialog->windowHandle()->isExposed(); }));
        const xcb_window_t root = RootOf(Id(*dialog));
        // What the window manager does with a new window takes a few round trips.
        EXPECT_TRUE(test::WaitFor([&] { return TransientFor(*dialog) == root; }, 3000));
        for (const auto& older : dialogs) {
            EXPECT_TRUE(test::WaitFor(
                [&] { return StackingPlace(*dialog) > StackingPlace(*older); }, 3000))
                << StackingPlace(*dialog) << " under " << StackingPlace(*older);
        }
        EXPECT_GT(StackingPlace(*dialog), StackingPlace(main));
        // Go back to the main window, as a user opening the next one from its menu does.
        main.activateWindow();
        test::WaitFor([&] { return main.isActiveWindow(); }, 3000);
        dialogs.push_back(std::move(dialog));
    }

    QDialog modal(&main);
    modal.setWindowTitle(QStringLiteral("Modal"));
    modal.setModal(true);
    modal.show();
    ASSERT_TRUE(test::WaitFor([&] { return modal.windowHandle()->isExposed(); }));
    EXPECT_EQ(TransientFor(modal), Id(main));
    for (const auto& kept : dialogs) {
        EXPECT_TRUE(test::WaitFor([&] { return StackingPlace(modal) > StackingPlace(*kept); },
                                  3000));
    }
    modal.hide();
#endif
}

}  // namespace
}  // namespace qm
