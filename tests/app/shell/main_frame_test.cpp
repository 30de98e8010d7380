#include "app/shell/ArrangeViews.h"
#include "app/shell/ChildFrame.h"
#include "app/shared/ControlIds.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/shell/MainWindow.h"
#include "app/shell/ToolBars.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QDialog>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <QWindow>
#include <algorithm>
#include <set>

#include "display/ImageWindow.h"
#include "display/OwnedWindow.h"
#include "display/VideoWindow.h"
#include "resources/Pictures.h"
#include "resources/Resource.h"
#include "tests/app/shared/AppFakes.h"
#include "tests/app/shared/Shots.h"
#include "tests/display/WaitFor.h"
#include "tests/platform/ProfileFixture.h"
#include "tests/protocol/ProtocolFakes.h"

namespace qm {
namespace {

// findChildren searches the bar's descendants at every depth, so entries inside its menus are
// found and not just the titles. Actions with id 0 carry no command and are left out. Being a set,
// the result counts a command once even if several actions send it, so count(id) is 0 or 1.
std::set<int> MenuCommands(const QMenuBar* bar)
{
    std::set<int> ids;
    for (const QAction* a : bar->findChildren<QAction*>()) {
        if (const int id = ControlIdOf(a); id != 0) {
            ids.insert(id);
        }
    }
    return ids;
}

// The texts come back raw, with the mnemonic ampersand and the tab before the key name, so a
// caller has to compare with strings such as "&Collect New\tCtrl+N".
QStringList MenuTexts(const QMenuBar* bar)
{
    QStringList texts;
    for (const QAction* a : bar->findChildren<QAction*>()) {
        if (ControlIdOf(a) != 0) {
            texts << a->text();
        }
    }
    return texts;
}

// The frame shown with one frame of the document's, of that kind and template, active in it.
void ShowWithActiveDocument(CMainFrame& frame, test::StandInDocument& document, ViewKind kind,
                            int templateIndex)
{
    auto* view = new test::StandInView(kind, 0);
    auto* child = new CChildFrame(&document, view, view, templateIndex);
    // addSubWindow reparents the child into the MDI area, which deletes it along with the frame;
    // that is why the raw pointers made here are not freed by the tests.
    frame.MdiArea()->addSubWindow(child);
    frame.show();
    child->show();
    // Activation comes last because QMdiArea does not activate a sub-window that is still hidden.
    frame.MdiArea()->setActiveSubWindow(child);
}

// Gives each test its own frame but the shared theApp(). Toolbar sizes that a test sets there, or
// that a shown frame takes from the screen, would otherwise carry over into the next test.
class MainFrameTest : public test::ProfileFixture {
protected:
    // Runs after the test body has returned, so a frame local to that body is already destroyed
    // and cannot change the sizes again after the reset.
    void TearDown() override
    {
        theApp().toolbarHeight = 32;
        theApp().toolbarImageSize = 24;
        ProfileFixture::TearDown();
    }
};

TEST_F(MainFrameTest, MainMenuHasTheFileCommandsAndAbout)
{
    CMainFrame frame;
    const QStringList texts = MenuTexts(frame.menuBar());
    for (const char* text : {"&Collect New\tCtrl+N", "&Review Protocol\tCtrl+R",
                             "&Analyze And Review Images\tCtrl+A", "&About Quellometer..."}) {
        EXPECT_TRUE(texts.contains(QString::fromLatin1(text))) << text;
    }
    // 128 identifies the menu bar as it is without a test. Once SetTestMenu has run with an active
    // document the same query gives 129, as TestMenuIsBuiltForEachTest checks.
    EXPECT_EQ(ControlIdOf(frame.menuBar()), 128);
}

TEST_F(MainFrameTest, AcceleratorsRunTheirCommands)
{
    CMainFrame frame;
    std::vector<int> ran;
    for (int id : {res::ID_FILE_NEW, res::ID_FILE_OPEN, res::ID_ANALYZE}) {
        // The id is captured by value because the loop variable is gone by the time the command
        // runs; ran is captured by reference so that all three callbacks append to one list in the
        // order they run.
        frame.SetApplicationCommand(id, [&ran, id] { ran.push_back(id); });
    }
    std::map<QString, QAction*> byKeys;
    for (QAction* a : frame.actions()) {
        // Actions are filed by the text of their shortcut, so the lookups below use Qt's portable
        // spelling, "Ctrl+N". Actions without a shortcut share the empty key and are not looked
        // up.
        byKeys[a->shortcut().toString()] = a;
    }
    for (const char* keys : {"Ctrl+N", "Ctrl+O", "Ctrl+R", "Ctrl+A"}) {
        ASSERT_TRUE(byKeys.count(keys)) << keys;
        // trigger() bypasses focus and key delivery, so this test covers only which key belongs to
        // which command. The tests that use QTest::keyClick cover the delivery.
        byKeys[keys]->trigger();
    }
    // Four keys give four entries from three commands: Ctrl+N sends 57600, Ctrl+O and Ctrl+R both
    // send 57601, and Ctrl+A sends 32796.
    EXPECT_EQ(ran, (std::vector<int>{57600, 57601, 57601, 32796}));
    EXPECT_TRUE(byKeys.count("Ctrl+C"));
    EXPECT_TRUE(byKeys.count("Ctrl+Ins"));
}

TEST_F(MainFrameTest, AFocusedEditKeepsItsOwnSelectAllAndCopy)
{
    CMainFrame frame;
    int analyze = 0;
    int collect = 0;
    frame.SetApplicationCommand(res::ID_ANALYZE, [&] { ++analyze; });
    frame.SetApplicationCommand(res::ID_FILE_NEW, [&] { ++collect; });
    auto* edit = new QLineEdit(QStringLiteral("250%"));
    frame.MdiArea()->addSubWindow(edit)->show();
    frame.show();
    frame.activateWindow();
    edit->setFocus();
    // Qt matches window shortcuts only in the active window, so without this wait Ctrl+N below
    // could be lost and the zero count for Ctrl+A would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    // Before shortcuts are matched, Qt offers the key to the focused widget. QLineEdit claims
    // Ctrl+A as Select All, so the text is selected and the frame's Analyze command stays at 0.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(analyze, 0);
    EXPECT_EQ(edit->selectedText(), "250%");
    // The edit has no use for Ctrl+N and does not claim it, so the same route ends at the frame's
    // shortcut and the command runs once.
    QTest::keyClick(edit, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(collect, 1);
}

// The display windows are owned by the main window (kept above it by the window manager) and
// take its shortcuts while they have the focus.
TEST_F(MainFrameTest, DisplayWindowsAreOwnedByTheMainWindowAndRunItsShortcuts)
{
    CMainFrame frame;
    std::vector<int> ran;
    for (int id : {res::ID_FILE_NEW, res::ID_FILE_OPEN, res::ID_ANALYZE}) {
        frame.SetApplicationCommand(id, [&ran, id] { ran.push_back(id); });
    }
    frame.show();
    VideoWindow video;
    ImageWindow image;
    for (Display* display : {static_cast<Display*>(&video), static_cast<Display*>(&image)}) {
        // The owner is set before Open, and the widget that Open brings about is expected below to
        // have the frame as its Qt parent.
        display->parentWindow = &frame;
        display->Open();
    }
    // The widgets may not exist yet when Open returns, so both pointers are polled. The native
    // window handle is needed too, as the transient parent is read from it.
    ASSERT_TRUE(test::WaitFor([&] {
        return video.GetWidget() != nullptr && image.GetWidget() != nullptr &&
               video.GetWidget()->windowHandle() != nullptr;
    }));
    // Grows by three ids for each window in the order of the keys pressed, Ctrl+A, Ctrl+N, Ctrl+R,
    // so it holds six at the end. Comparing the whole list also catches a command that ran twice
    // or from the wrong window.
    std::vector<int> expected;
    for (QWidget* window : {video.GetWidget(), image.GetWidget()}) {
        ASSERT_TRUE(window->isWindow());
        EXPECT_EQ(window->parentWidget(), &frame);
        ASSERT_NE(window->windowHandle(), nullptr);
        EXPECT_EQ(window->windowHandle()->transientParent(), frame.windowHandle());
        // The window type for which X11 window managers are told the owner.
        EXPECT_EQ(window->windowType(), Qt::Dialog);
        // The activation is asked for again on each poll, because a window manager may ignore or
        // delay a single request.
        ASSERT_TRUE(test::WaitFor([window] {
            window->activateWindow();
            return QApplication::activeWindow() == window;
        }));
        window->setFocus();
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
        expected.insert(expected.end(), {res::ID_ANALYZE, res::ID_FILE_NEW, res::ID_FILE_OPEN});

        // The menu bar's mnemonics too: Alt+F opens the File menu, Alt+H the Help menu. Under
        // a window manager an activated display window may have no focus widget yet: the
        // activation gives it the focus.
        for (const auto& [key, title] :
             {std::pair{Qt::Key_F, "&File"}, std::pair{Qt::Key_H, "&Help"}}) {
            ASSERT_TRUE(test::WaitFor([window] {
                window->activateWindow();
                return QApplication::activeWindow() == window;
            }));
            window->clearFocus();
            ASSERT_EQ(QApplication::focusWidget(), nullptr);
            // The window is active already, so no real activation change would arrive. The event
            // is sent by hand, and sendEvent returns only after the window has handled it, which
            // lets the focus be checked on the next line.
            QEvent activated(QEvent::ActivationChange);
            QApplication::sendEvent(window, &activated);
            EXPECT_EQ(QApplication::focusWidget(), window);
            QTest::keyClick(window, key, Qt::AltModifier);
            QMenu* open = nullptr;
            // A failed wait is reported with the menu's title first; the assertion after it then
            // stops the test before the null pointer is used.
            EXPECT_TRUE(test::WaitFor([&] {
                open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return open != nullptr;
            })) << title;
            ASSERT_NE(open, nullptr);
            EXPECT_EQ(open->menuAction()->text(), QString::fromLatin1(title));
            EXPECT_EQ(frame.menuBar()->activeAction(), open->menuAction());
            // An open popup grabs the keyboard and would take the next Alt key itself, so each
            // menu is closed before the next one is tried.
            open->close();
        }
    }
    EXPECT_EQ(ran, expected);
    // In the main window itself the menu bar answers its mnemonics alone: no key has two
    // shortcuts there.
    std::set<QString> windowKeys;
    for (const QAction* a : frame.actions()) {
        if (a->shortcutContext() == Qt::WindowShortcut) {
            // insert returns false for a key text that is already in the set. Qt treats two
            // enabled shortcuts on the same key as ambiguous and triggers neither, so a duplicate
            // would silence both commands.
            EXPECT_TRUE(windowKeys.insert(a->shortcut().toString()).second) << a->shortcut().toString().toStdString();
            EXPECT_FALSE(a->shortcut().toString().startsWith("Alt+"));
        }
    }
}

// Each window the main window owns minimizes alone; minimized, the main window takes those
// shown down with it and brings them back as they were, and one minimized alone before stays
// so. A modeless dialog asked for again comes back from minimized.
TEST_F(MainFrameTest, OwnedWindowsMinimizeAloneAndGoWithTheMainWindow)
{
    CMainFrame frame;
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    VideoWindow video;
    ImageWindow image;
    for (Display* display : {static_cast<Display*>(&video), static_cast<Display*>(&image)}) {
        display->parentWindow = &frame;
        display->Open();
    }
    ASSERT_TRUE(test::WaitFor([&] {
        return video.GetWidget() != nullptr && image.GetWidget() != nullptr &&
               video.GetWidget()->isVisible() && image.GetWidget()->isVisible();
    }));
    QWidget* live = video.GetWidget();
    QWidget* still = image.GetWidget();
    int made = 0;
    // made counts the calls of the factory. The slot is empty here, so the factory runs and the
    // result is true; the second request further down finds the dialog in its slot, returns false
    // and leaves the count at 1.
    ASSERT_TRUE(frame.OpenDialogInSlot(DialogSlot::Export, [&] {
        ++made;
        auto* dialog = new QDialog(&frame);
        dialog->setWindowTitle(QStringLiteral("Export"));
        return dialog;
    }));
    QDialog* tool = frame.DialogIn(DialogSlot::Export);
    ASSERT_NE(tool, nullptr);
    for (QWidget* window : {live, still, static_cast<QWidget*>(tool)}) {
        EXPECT_TRUE(KeptAboveTheProgram(window)) << window->windowTitle().toStdString();
    }
    EXPECT_FALSE(KeptAboveTheProgram(&frame));

    // This one is minimized by itself before the main window goes down, so that the restore has to
    // tell it from the windows that went down with the frame.
    still->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(test::WaitFor([&] { return still->isMinimized(); }));
    EXPECT_FALSE(frame.isMinimized());
    EXPECT_FALSE(live->isMinimized());

    // Maximized before the frame goes down, so that coming back merely as a normal window would
    // show up as a lost state.
    live->setWindowState(Qt::WindowMaximized);
    frame.setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(test::WaitFor([&] { return live->isMinimized() && tool->isMinimized(); }));
    // In Qt a minimized window still counts as visible, so this tells being minimized with the
    // frame from being hidden by it.
    EXPECT_TRUE(live->isVisible());
    frame.setWindowState(Qt::WindowNoState);
    ASSERT_TRUE(test::WaitFor([&] { return !live->isMinimized() && !tool->isMinimized(); }));
    EXPECT_EQ(live->windowState(), Qt::WindowMaximized);
    // The frame's restore has brought the other two back, but this window was down before the
    // frame was and so is left alone.
    EXPECT_TRUE(still->isMinimized());
    // One of them brought back alone while the main window is down brings it back, and the
    // others with it.
    frame.setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(test::WaitFor([&] { return live->isMinimized() && tool->isMinimized(); }));
    tool->setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(test::WaitFor([&] { return !frame.isMinimized() && !live->isMinimized(); }));

    tool->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(test::WaitFor([&] { return tool->isMinimized(); }));
    // The dialog in the slot is used again rather than replaced: the factory is not called, and
    // the minimized dialog is shown as a normal window.
    EXPECT_FALSE(frame.OpenDialogInSlot(DialogSlot::Export, [&] {
        ++made;
        return new QDialog(&frame);
    }));
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(test::WaitFor([&] { return !tool->isMinimized() && tool->isVisible(); }));
    EXPECT_FALSE(frame.isMinimized());
    // Deleting the dialog by hand also takes it out of the frame's children, so the frame's
    // destructor does not delete it again.
    delete tool;

    // Every modeless dialog it owns, through other windows too, is kept above the program; a
    // modal one stays the transient of the window it blocks (it goes down and back with it).
    QDialog box(&frame);
    // Modality has to be set before show(); on a window that is already visible a change takes
    // effect only after it has been hidden and shown again.
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    // Declared after box, so it is destroyed before it. In the other order a parent would try to
    // delete a child that lives on the stack.
    QDialog inner(&box);
    inner.show();
    EXPECT_FALSE(KeptAboveTheProgram(&box));
    EXPECT_TRUE(KeptAboveTheProgram(&inner));
    EXPECT_EQ(box.windowHandle()->transientParent(), frame.windowHandle());
}

// The caption names the test while the program has no active window (minimized, or another
// program in front), when no view of the test is active.
TEST_F(MainFrameTest, CaptionKeepsTheTestsNameWhileTheProgramIsInactive)
{
    CMainFrame frame;
    test::StandInDocument document;
    ShowWithActiveDocument(frame, document, ViewKind::Anchor, 1);
    // value(0) gives null on an empty list instead of failing inside Qt, which lets the assertion
    // below report a missing child.
    QMdiSubWindow* child = frame.MdiArea()->subWindowList().value(0);
    ASSERT_NE(child, nullptr);
    child->setWindowTitle(QStringLiteral("Bench003"));
    // The child's title was set just above, and activating the child is what the frame takes it
    // from: "Bench003" becomes "Quellometer - Bench003".
    frame.ActivateChildFrame(child);
    ASSERT_TRUE(test::WaitFor([&] {
        frame.activateWindow();
        return QApplication::activeWindow() == &frame;
    }));
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Quellometer - Bench003"));

    frame.setWindowState(Qt::WindowMinimized);
    // Minimizing need not deactivate the application on every platform, so the active window is
    // cleared as well. QMdiArea then has no active sub-window, which is the state in which the
    // caption has to hold.
    QApplication::setActiveWindow(nullptr);
    ASSERT_TRUE(test::WaitFor([&] { return frame.MdiArea()->activeSubWindow() == nullptr; }));
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Quellometer - Bench003"));
    frame.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Quellometer - Bench003"));
}

// A view's readout in the status pane (the review's pixel) goes with the view; a later text of
// another writer stays when an earlier writer goes.
TEST_F(MainFrameTest, StatusReadoutGoesWithTheViewThatWroteIt)
{
    CMainFrame frame;
    auto view = std::make_unique<QWidget>();
    // The second argument names the writer of the text. The widget has no parent, so view.reset()
    // below is what destroys it, and its end has to empty both the stored text and the pane.
    frame.SetStatusText("  (1395,1018)  128\t", view.get());
    EXPECT_EQ(frame.StatusPane()->text(), "  (1395,1018)  128\t");
    view.reset();
    EXPECT_EQ(frame.StatusText(), "");
    EXPECT_EQ(frame.StatusPane()->text(), "");

    auto first = std::make_unique<QWidget>();
    frame.SetStatusText("(1,2) 3", first.get());
    // No writer is passed, so this text belongs to no widget and replaces the first one's.
    // Destroying first afterwards must not clear a text that is no longer its own.
    frame.SetStatusText("12.5 fps");
    first.reset();
    EXPECT_EQ(frame.StatusText(), "12.5 fps");
}

// A key runs its command only while the command's menu entry is on: Ctrl+A does nothing while
// the live test's Analyze And Review Images is grey, and runs it once it is on again.
TEST_F(MainFrameTest, AKeyDoesNothingWhileItsMenuEntryIsGrey)
{
    CMainFrame frame;
    int analyzed = 0;
    frame.SetApplicationCommand(res::ID_ANALYZE, [&analyzed] { ++analyzed; });
    test::StandInDocument document;
    ShowWithActiveDocument(frame, document, ViewKind::Anchor, 1);
    ASSERT_EQ(frame.ActiveDocument(), &document);
    // Needs the active document asserted above. The menu entry is looked up only after this call,
    // because the call rebuilds the menu and an action found earlier might no longer be in it.
    frame.SetTestMenu();
    ASSERT_TRUE(test::WaitFor([&] {
        frame.activateWindow();
        return QApplication::activeWindow() == &frame;
    }));

    document.disabledCommand = res::ID_ANALYZE;
    frame.UpdateCommandStates();
    QAction* entry = nullptr;
    for (QAction* action : frame.menuBar()->findChildren<QAction*>()) {
        if (ControlIdOf(action) == res::ID_ANALYZE) {
            entry = action;
        }
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->isEnabled());
    QTest::keyClick(&frame, Qt::Key_A, Qt::ControlModifier);
    frame.RunCommand(res::ID_ANALYZE);  // as the toolbar or any other sender would
    EXPECT_EQ(analyzed, 0);
    // The refused command must not reach the document either, so both routes are checked: the
    // application's callback and the document's own record.
    EXPECT_TRUE(document.commands.empty());

    document.disabledCommand = 0;
    frame.UpdateCommandStates();
    EXPECT_TRUE(entry->isEnabled());
    QTest::keyClick(&frame, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(analyzed, 1);
}

TEST_F(MainFrameTest, TestMenuIsBuiltForEachTest)
{
    CMainFrame frame;
    test::StandInDocument document;
    ShowWithActiveDocument(frame, document, ViewKind::Anchor, 1);
    ASSERT_EQ(frame.ActiveDocument(), &document);

    // The first two fields are set on the document, the last two are what its menu should hold.
    // The four rows pair both subtypes with both families: 32920 follows subtype 2 and 32928
    // follows family 1, independently of each other.
    struct Case {
        int subtype;
        int family;
        bool piezo;
        bool hardwareOptions;
    };
    // Subtype 1 then 2: the second test gets its Piezo Calibration back.
    for (const Case& c : {Case{1, 1, false, true}, Case{2, 1, true, true}, Case{2, 0, true, false},
                          Case{1, 0, false, false}}) {
        document.motionSubtype = c.subtype;
        document.hardwareFamily = c.family;
        // Called again on the same frame, so every row after the first starts from the menu of the
        // row before it. An entry that was dropped for one test has to be there again for the next
        // test that needs it.
        frame.SetTestMenu();
        const std::set<int> ids = MenuCommands(frame.menuBar());
        SCOPED_TRACE(testing::Message() << c.subtype << "/" << c.family);
        EXPECT_EQ(ControlIdOf(frame.menuBar()), 129);
        // These two ids are absent whatever the subtype and family, just as 32923 and 32771 below
        // are present in all four rows.
        EXPECT_FALSE(ids.count(32924));
        EXPECT_FALSE(ids.count(32925));
        EXPECT_EQ(ids.count(32920) == 1, c.piezo);
        EXPECT_EQ(ids.count(32928) == 1, c.hardwareOptions);
        EXPECT_TRUE(ids.count(32923));
        EXPECT_TRUE(ids.count(32771));
    }
    QTest::qWait(50);  // the rebuilt menu bar lays itself out
    test::SaveShot(frame, "main_frame_test_menu");

    // Commands go to the active document; its update handlers disable.
    document.disabledCommand = res::ID_EXECUTE;
    frame.UpdateCommandStates();
    for (QAction* a : frame.menuBar()->findChildren<QAction*>()) {
        if (ControlIdOf(a) == res::ID_EXECUTE) {
            EXPECT_FALSE(a->isEnabled());
        } else if (ControlIdOf(a) == res::ID_STOP) {
            EXPECT_TRUE(a->isEnabled());
            // Stop is the only command triggered, so the document's record must hold exactly that
            // one id, which shows that an enabled menu entry reaches the active document.
            a->trigger();
        }
    }
    EXPECT_EQ(document.commands, std::vector<int>{res::ID_STOP});
}

// Loads the strip afresh and picks image n, counted from 0. Only n + 1 images are asked for, as
// later ones are not needed: n = 2 loads three and returns the third. The frame's button colour
// has to be passed in because it becomes part of the pixels that are compared.
QImage ExpectedImage(int bitmap, int size, int n, const QWidget& frame)
{
    const QColor face = frame.palette().color(QPalette::Button);
    return LoadToolBarImageList(res::LoadBitmap(bitmap), size, size, n + 1, face)[n].toImage();
}

TEST_F(MainFrameTest, OneToolbarAtATimeWithImagesByScreenSize)
{
    CMainFrame frame;
    const CMainFrame& face = frame;  // the button colour of the frame's palette
    frame.show();  // the first monitor report sets the sizes from the screen: set them after
    // The run toolbar sizes its images by toolbarHeight and the zoom toolbar by toolbarImageSize.
    // Here 48 leads to bitmaps 390 and 391 and 32 to 397; further down 32 leads to 392 and 393 and
    // 24 to 398.
    theApp().toolbarHeight = 48;
    theApp().toolbarImageSize = 32;
    frame.ShowRunToolBar(true);
    ASSERT_NE(frame.RunToolBar(), nullptr);
    ASSERT_EQ(frame.m_normalImages.size(), 2);
    EXPECT_EQ(frame.m_normalImages[0].size(), QSize(48, 48));
    EXPECT_EQ(frame.m_normalImages[1].toImage(), ExpectedImage(390, 48, 1, face));
    EXPECT_EQ(frame.m_hotImages[0].toImage(), ExpectedImage(391, 48, 0, face));
    EXPECT_NE(frame.m_hotImages[0].toImage(), frame.m_normalImages[0].toImage());
    // The disabled images come from the normal bitmap, greyed as the style greys a disabled
    // icon: Execute and Stop look off when they are.
    EXPECT_NE(frame.m_disabledImages[0].toImage(), frame.m_normalImages[0].toImage());
    for (QAction* a : frame.RunToolBar()->actions()) {
        if (!a->isSeparator()) {
            const QSize size(48, 48);
            EXPECT_NE(a->icon().pixmap(size, QIcon::Disabled).toImage(),
                      a->icon().pixmap(size, QIcon::Normal).toImage())
                << ControlIdOf(a);
        }
    }
    // Without a document nothing runs them: both are off. Execute on, as a test's update
    // handler sets it, for the picture of both looks.
    for (QAction* a : frame.RunToolBar()->actions()) {
        // Separators are let through since they run nothing; every real button has to be off.
        EXPECT_TRUE(a->isSeparator() || !a->isEnabled()) << ControlIdOf(a);
    }
    frame.RunToolBar()->actions()[0]->setEnabled(true);
    QStringList runButtons;
    for (QAction* a : frame.RunToolBar()->actions()) {
        if (!a->isSeparator()) {
            runButtons << QString::number(ControlIdOf(a));
        }
    }
    EXPECT_EQ(runButtons, (QStringList{"32771", "32773"}));
    test::SaveShot(*frame.RunToolBar(), "run_toolbar_48");

    frame.ShowZoomToolBar(true);
    // Showing one toolbar removes the other. The count of QToolBar children below shows that the
    // old one is gone rather than hidden, and the image lists now hold the zoom toolbar's three
    // images in place of the two before.
    EXPECT_EQ(frame.RunToolBar(), nullptr);
    ASSERT_NE(frame.ZoomToolBar(), nullptr);
    EXPECT_EQ(frame.findChildren<QToolBar*>().size(), 1);
    EXPECT_EQ(frame.m_normalImages.size(), 3);
    EXPECT_EQ(frame.m_normalImages[2].toImage(), ExpectedImage(397, 32, 2, face));
    EXPECT_NE(frame.m_disabledImages[2].toImage(), frame.m_normalImages[2].toImage());
    test::SaveShot(*frame.ZoomToolBar(), "zoom_toolbar_32");

    // The new sizes take effect when a toolbar is next shown, so each change here is followed by a
    // call that builds one.
    theApp().toolbarHeight = 32;
    theApp().toolbarImageSize = 24;
    frame.ShowRunToolBar(true);
    EXPECT_EQ(frame.ZoomToolBar(), nullptr);
    EXPECT_EQ(frame.m_normalImages[0].toImage(), ExpectedImage(392, 32, 0, face));
    EXPECT_EQ(frame.m_hotImages[1].toImage(), ExpectedImage(393, 32, 1, face));
    frame.ShowZoomToolBar(true);
    EXPECT_EQ(frame.m_normalImages[0].size(), QSize(24, 24));
    EXPECT_EQ(frame.m_normalImages[0].toImage(), ExpectedImage(398, 24, 0, face));
    test::SaveShot(*frame.ZoomToolBar(), "zoom_toolbar_24");
    frame.ShowZoomToolBar(false);
    EXPECT_TRUE(frame.findChildren<QToolBar*>().empty());
}

TEST(ToolBarImages, KeyColourShowsTheButtonFaceAndBlackIsTransparent)
{
    // A strip 4 pixels wide and 2 high holds two 2x2 images side by side. Strip pixel (2, 1) is
    // therefore pixel (0, 1) of the second image, and (1, 0) lies in the first.
    QImage strip(4, 2, QImage::Format_RGB888);
    strip.fill(QColor(216, 233, 236));
    strip.setPixelColor(1, 0, Qt::black);
    strip.setPixelColor(2, 1, QColor(10, 20, 30));
    const QColor face(200, 100, 50);
    const QList<QPixmap> images = LoadToolBarImageList(strip, 2, 2, 2, face);
    ASSERT_EQ(images.size(), 2);
    const QImage first = images[0].toImage();
    // The strip's fill colour is replaced by the face colour passed in, black gets alpha 0, and
    // other colours such as (10, 20, 30) stay as they are.
    EXPECT_EQ(first.pixelColor(0, 0), face);
    EXPECT_EQ(first.pixelColor(1, 0).alpha(), 0);
    EXPECT_EQ(images[1].toImage().pixelColor(0, 1), QColor(10, 20, 30));
}

TEST(ZoomHistory, AddToHistoryKeepsTenMostRecentFirst)
{
    CSmartComboBox box;
    for (const char* t : {"400%", "200%", "100%", "50%"}) {
        // An accepted text always goes to the front, so the returned index is 0. An empty text is
        // refused with -1 further down.
        EXPECT_EQ(box.AddToHistory(QString::fromLatin1(t)), 0);
    }
    auto items = [&box] {
        QStringList l;
        for (int i = 0; i < box.count(); ++i) {
            l << box.itemText(i);
        }
        return l;
    };
    EXPECT_EQ(items(), (QStringList{"50%", "100%", "200%", "400%"}));
    EXPECT_EQ(box.AddToHistory(""), -1);
    // A text already in the list moves to the front instead of being added twice: the count stays
    // 4 and the others keep their order.
    box.AddToHistory("200%");
    EXPECT_EQ(items(), (QStringList{"200%", "50%", "100%", "400%"}));
    // Four entries and six new ones make exactly ten, with "6000" first and "400%" last, so the
    // next new text is the first that has to push one out.
    for (int i = 1; i <= 6; ++i) {
        box.AddToHistory(QString::number(i * 1000));
    }
    ASSERT_EQ(box.count(), 10);
    box.AddToHistory("7");
    EXPECT_EQ(box.count(), 10);
    EXPECT_EQ(box.itemText(0), "7");
    EXPECT_EQ(box.itemText(9), "100%");  // "400%" was the last
    EXPECT_EQ(box.font().family(), "Segoe UI");
    EXPECT_EQ(box.font().pixelSize(), 13);
}

TEST_F(MainFrameTest, ZoomToolbarListsItsHistoryAndTheDocumentZoom)
{
    CMainFrame frame;
    test::StandInDocument document;
    // The zoom factor is shown as a percentage, 2.5 as "250%". It appears as the current text only
    // and is not added to the four entries of the list.
    document.settings.m_zoomX = 2.5;
    ShowWithActiveDocument(frame, document, ViewKind::Image, 6);
    frame.ShowZoomToolBar(true);
    // The box is a member of the toolbar, so this reference holds only as long as the zoom toolbar
    // is shown.
    CSmartComboBox& box = frame.ZoomToolBar()->m_zoomBox;
    EXPECT_EQ(box.count(), 4);
    EXPECT_EQ(box.itemText(1), "100%");
    EXPECT_EQ(box.currentText(), "250%");
    EXPECT_EQ(ControlIdOf(&box), 120);
    box.setFocus();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&box, &enter);
    // Only a minimum is asked for: Enter has to reach the document at least once, and the number
    // of notifications is left open.
    EXPECT_GE(document.zoomTyped, 1);
}

TEST_F(MainFrameTest, MonitorChangeRearrangesOnlyOnANewSize)
{
    CMainFrame frame;
    const QRect hd(0, 0, 1920, 1080);
    EXPECT_TRUE(frame.OnMonitorReport(hd, QRect(0, 0, 1920, 1040)));
    EXPECT_EQ(theApp().workArea, (UiRect{0, 0, 1920, 1040}));
    // The frame has moved to a second monitor, but its size is still 1920 x 1080, so the report
    // returns false and the work area of the first monitor stays in force.
    EXPECT_FALSE(frame.OnMonitorReport(QRect(1920, 0, 1920, 1080), QRect(1920, 0, 1920, 1040)));
    EXPECT_EQ(theApp().workArea, (UiRect{0, 0, 1920, 1040}));
    EXPECT_TRUE(frame.OnMonitorReport(QRect(1920, 0, 2560, 1440), QRect(1920, 0, 2560, 1400)));
    // UiRect holds edges, while QRect takes a width and height: left 1920 plus width 2560 gives
    // the right edge 4480.
    EXPECT_EQ(theApp().workArea, (UiRect{1920, 0, 4480, 1400}));
}

TEST_F(MainFrameTest, ArrangeViewsPutsTheViewsAndVideoWindowsOnTheLayout)
{
    CCrimblerQuibApp& app = theApp();
    CMainFrame frame;
    // The application reaches the frame through this pointer. The frame is local to the test, so
    // the pointer is set back to null at the end.
    app.m_pMainWnd = &frame;
    test::StandInDocument document;
    test::FakeCollection collection(17);
    document.collection = &collection;
    test::AddFakeCamera(collection, 1);
    test::AddFakeCamera(collection, 2);
    auto addVideo = [&collection](int id, uint32_t camera) {
        auto video = std::make_unique<VideoWindow>();
        video->id = id;
        video->cameraId = camera;
        // The reference is taken before the pointer is moved into the collection. Moving a
        // unique_ptr leaves the window itself where it is, so the reference stays valid as long as
        // the collection holds the window.
        VideoWindow& ref = *video;
        collection.displays.emplace(id, std::move(video));
        ref.Open();
        return &ref;
    };
    VideoWindow* first = addVideo(3, 1);
    VideoWindow* second = addVideo(4, 2);
    ASSERT_TRUE(test::WaitFor([&] { return first->HasWindow() && second->HasWindow(); }));

    std::vector<test::StandInView*> views;
    CChildFrame* anchor = nullptr;
    // The order fixes the indices used below: views[0] is the anchor, views[1] the control panel,
    // views[2] to views[4] are charts 1 to 3 and views[5] is the sequence.
    const std::pair<ViewKind, int> kinds[] = {{ViewKind::Anchor, 0},   {ViewKind::ControlPanel, 0},
                                              {ViewKind::Chart, 1},    {ViewKind::Chart, 2},
                                              {ViewKind::Chart, 3},    {ViewKind::Sequence, 0}};
    for (const auto& [kind, index] : kinds) {
        auto* view = new test::StandInView(kind, index);
        auto* child = new CChildFrame(&document, view, view, static_cast<int>(kind));
        frame.MdiArea()->addSubWindow(child);
        child->show();
        views.push_back(view);
        document.views.push_back(view);
        if (anchor == nullptr) {
            anchor = child;
        }
    }
    frame.show();
    frame.MdiArea()->setActiveSubWindow(anchor);
    ASSERT_EQ(frame.ActiveDocument(), &document);

    // Set after the frame is shown, because the first monitor report writes the real screen's work
    // area here and the expected layout would then depend on the machine.
    app.workArea = {0, 0, 1920, 1040};
    app.ArrangeViews();
    const ViewLayout v = app.CurrentLayout();
    EXPECT_GT(v.sequenceRect.Width(), 0);
    EXPECT_EQ(views[1]->moves.back(), v.controlPanelRect);
    EXPECT_EQ(views[1]->fits, 1);
    EXPECT_EQ(views[3]->moves.back(), v.chart2Rect);
    EXPECT_EQ(views[5]->moves.back(), v.sequenceRect);
    // The cameras are placed on the screen from the views' area: camera 1 in the column from
    // the control panel to the charts, below the first row; chart 1 ends where the second
    // camera's window begins, and is moved twice.
    const std::optional<UiPoint> origin = frame.ViewAreaOrigin();
    ASSERT_TRUE(origin.has_value());
    const QPoint area = frame.MdiArea()->viewport()->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(*origin, (UiPoint{area.x(), area.y()}));
    // View rectangles count from the corner of the views' area and camera rectangles from the
    // corner of the screen, so the origin is added before the two are compared.
    EXPECT_EQ(v.camera1Rect.left, v.controlPanelRect.right + origin->x);
    EXPECT_EQ(v.camera1Rect.top, v.sequenceRect.bottom + origin->y);
    EXPECT_EQ(v.chart1Gap, origin->y);
    // The same conversion the other way round: the top of the second camera on the screen, less
    // the origin, gives the lower edge of chart 1 within the views' area.
    EXPECT_EQ(v.chart1Rect.bottom, v.camera2Rect.top - origin->y);
    ASSERT_EQ(views[2]->moves.size(), 2u);
    EXPECT_EQ(views[2]->moves.back(), v.chart1Rect);
    EXPECT_EQ(first->x, v.camera1Rect.left);
    EXPECT_EQ(first->y, v.camera1Rect.top);
    EXPECT_EQ(first->width, v.camera1Rect.Width());
    EXPECT_EQ(second->x, v.camera2Rect.left);
    EXPECT_EQ(second->height, v.camera2Rect.Height());
    for (const test::StandInView* view : views) {
        // One update for each view, chart 1 included although it was moved twice.
        EXPECT_EQ(view->updates, 1);
    }
    // With the second camera in the layout, the left column is the wider one.
    EXPECT_EQ(v.controlPanelRect.right, static_cast<int>(LayoutScale(app.screenDpi).scale * 370) +
                                            (app.screenDpi == 120 ? 20 : 0));
    test::SaveShot(frame, "main_frame_arranged");
    // The video windows are destroyed here, while the frame and the document are still alive,
    // rather than when the locals go.
    collection.displays.clear();
    app.m_pMainWnd = nullptr;
}

}  // namespace
}  // namespace qm
