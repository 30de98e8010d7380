/*
 * Drives application start-up, its platform libraries, and the small windows and controls that go
 * with it. The start-up tests call InitInstance with replaced hooks, clock and prompts, so that a
 * wait, a failure or a message box can be observed without an operator. Outcomes that end the
 * process run in a child process and are judged by its exit code and its standard error. The
 * overrides for prompts and clock are scoped objects, while the file opener and the platform
 * libraries are global and are put back by hand. The remaining tests build one window or control
 * each and check its text, size or painted pixels.
 */
#include "app/shell/AboutDlg.h"
#include "app/shared/ControlIds.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/shared/DlgOccManager.h"
#include "app/shell/MainWindow.h"
#include "app/shell/QtPrompts.h"
#include "app/shell/Splash.h"
#include "app/Startup.h"
#include "app/controls/ColorStatic.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <cstdio>

#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"
#include "resources/Resource.h"
#include "tests/app/shared/Shots.h"
#include "tests/platform/ProfileFixture.h"

namespace qm {
namespace {

class StartupTest : public test::ProfileFixture {};

TEST_F(StartupTest, SplashStaysTwoSecondsThenTheMainWindowShowsMenu128)
{
    FakeClock clock(5000);
    ScopedClockOverride useClock(clock);
    RecordingPrompts prompts;
    ScopedPrompts scoped(prompts);
    // InitInstance calls the hooks while it is still running, so what they observe is kept in
    // locals declared ahead of them and captured by reference.
    int64_t shownAt = -1;
    bool openAfterEarlyClose = false;
    CSplashWnd* splashWindow = nullptr;
    StartupHooks hooks;
    hooks.startSplash = [&] {
        shownAt = NowMs();
        auto splash = CSplashThread::Start();
        splashWindow = splash ? &splash->Window() : nullptr;
        return splash;
    };
    hooks.afterSplashWait = [&](CSplashThread& splash) {
        // The wait is measured as a difference of NowMs() readings, so the clock's starting value
        // of 5000 has no influence: shown at 5000, the splash must still be up at 7000 or later.
        EXPECT_GE(NowMs() - shownAt, 2000);
        splash.Window().close();  // the operator's close before start-up is done
        // Pending events are handled before the check, so that a hide which was merely queued
        // would also be noticed.
        QCoreApplication::processEvents();
        openAfterEarlyClose = splash.Window().isVisible();
        test::SaveShot(splash.Window(), "splash");
    };
    std::unique_ptr<CMainFrame> frame =
        InitInstance(QStringList{QStringLiteral("quellometer")}, nullptr, hooks);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(openAfterEarlyClose);
    EXPECT_TRUE(prompts.Requests().empty());
    EXPECT_EQ(theApp().m_pMainWnd, frame.get());
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->windowState().testFlag(Qt::WindowMaximized));
    EXPECT_EQ(ControlIdOf(frame->menuBar()), 128);
    QStringList texts;
    // findChildren searches recursively, so entries inside the drop-down menus are collected along
    // with the titles on the bar.
    for (const QAction* a : frame->menuBar()->findChildren<QAction*>()) {
        texts << a->text();
    }
    for (const char* text : {"&Collect New\tCtrl+N", "&Review Protocol\tCtrl+R",
                             "&Analyze And Review Images\tCtrl+A", "&About Quellometer..."}) {
        EXPECT_TRUE(texts.contains(QString::fromLatin1(text))) << text;
    }
    test::SaveShot(*frame, "main_window_started");
    QMenu* file = frame->menuBar()->actions().front()->menu();
    ASSERT_NE(file, nullptr);
    // popup() returns at once, where exec() would block until the menu is closed and the picture
    // could not be taken.
    file->popup(frame->mapToGlobal(QPoint(0, 20)));
    test::SaveShot(*file, "main_window_file_menu");
    file->hide();
    // Destroying the frame has to clear the application's pointer to it, or later code would reach
    // a deleted window.
    frame.reset();
    EXPECT_EQ(theApp().m_pMainWnd, nullptr);
}

TEST_F(StartupTest, ACommandLineFileThatDoesNotOpenFailsTheStart)
{
    FakeClock clock;
    ScopedClockOverride useClock(clock);
    std::string opened;
    // The opener is registered globally and holds a reference to the local string, so it must be
    // replaced before this test returns.
    RegisterDocumentFileOpener([&](CMainFrame&, const std::string& path) {
        opened = path;
        return false;
    });
    // The first list entry is the program name and the second the file to open. When the opener
    // returns false, no frame comes back.
    EXPECT_FALSE(InitInstance(QStringList{"quellometer", "/data/T1/T1.tst"}, nullptr));
    EXPECT_EQ(opened, "/data/T1/T1.tst");
    RegisterDocumentFileOpener([](CMainFrame&, const std::string&) { return true; });
    EXPECT_TRUE(InitInstance(QStringList{"quellometer", "/data/T1/T1.tst"}, nullptr));
    // An empty function removes the opener, so that later tests do not inherit one that accepts
    // every path.
    RegisterDocumentFileOpener({});
}

// Prints the last box (caption, text, owner) when the process is ended.
class ExitingPrompts : public RecordingPrompts {
public:
    // The box goes to standard error because EXPECT_EXIT matches its pattern against that stream
    // of the child process.
    [[noreturn]] void Terminate(int exitCode) override
    {
        const auto boxes = Requests();
        if (!boxes.empty()) {
            std::fprintf(stderr, "box[%s|%s|%s]\n", boxes.back().caption.c_str(),
                         boxes.back().text.c_str(), boxes.back().ownerless ? "ownerless" : "owned");
        }
        // _Exit runs no exit handlers and need not flush open streams, hence the explicit flush
        // before it.
        std::fflush(stderr);
        std::_Exit(exitCode);
    }
};

TEST(StartupDeathTest, AFailingMediaFrameworkEndsWithCode1)
{
    // The threadsafe style starts the test program afresh for the child instead of carrying on
    // from a plain fork, which matters once threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 4 is reached only if the frame's constructor returns. Code 1 therefore shows that
    // the constructor itself ended the process. The replaced libraries are not restored, since
    // they vanish with the child.
    EXPECT_EXIT(
        {
            ExitingPrompts prompts;
            ScopedPrompts scoped(prompts);
            PlatformLibraries failing = RealPlatformLibraries();
            failing.startMedia = [] { return false; };
            SetPlatformLibraries(failing);
            CMainFrame frame;
            std::exit(4);
        },
        ::testing::ExitedWithCode(1),
        "box\\[Error\\|The Microsoft Media Foundation library could not be initialized.\n"
        "\\|ownerless\\]");
    // The same check for the grabber, with its own message.
    EXPECT_EXIT(
        {
            ExitingPrompts prompts;
            ScopedPrompts scoped(prompts);
            PlatformLibraries failing = RealPlatformLibraries();
            failing.initGrabber = [] { return false; };
            SetPlatformLibraries(failing);
            CMainFrame frame;
            std::exit(4);
        },
        ::testing::ExitedWithCode(1), "box\\[Error\\|The camera library could not be initialized");
}

TEST(StartupDeathTest, AFailingSplashEndsTheStartWithCode1)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A null splash makes InitInstance return no frame, which the child turns into exit code 1; a
    // start that went on regardless would give 0.
    EXPECT_EXIT(
        {
            HeadlessPrompts prompts;  // writes the box to standard error
            ScopedPrompts scoped(prompts);
            StartupHooks hooks;
            hooks.startSplash = [] { return std::unique_ptr<CSplashThread>(); };
            const bool started = InitInstance(QStringList{"quellometer"}, nullptr, hooks) != nullptr;
            std::exit(started ? 0 : 1);
        },
        ::testing::ExitedWithCode(1), "Failed to create splash screen");
}

TEST(PlatformLibrariesTest, TheFrameStopsWhatItStartedAndClosesItsDialogs)
{
    std::vector<std::string> calls;
    // The four functions are start and stop of the grabber, then start and stop of the media
    // library. Each one logs its call, so the order can be compared as a list.
    const PlatformLibraries previous = SetPlatformLibraries(
        {[&] { calls.push_back("grabber"); return true; }, [&] { calls.push_back("~grabber"); },
         [&] { calls.push_back("media"); return true; }, [&] { calls.push_back("~media"); }});
    // A QPointer turns null when its object is deleted, which lets the test ask afterwards which
    // dialogs the frame destroyed.
    QPointer<QDialog> movie = new QDialog;
    QPointer<QDialog> closedOne = new QDialog;
    QPointer<QDialog> centering = new QDialog;
    {
        CMainFrame frame;
        EXPECT_EQ(calls, (std::vector<std::string>{"grabber", "media"}));
        calls.clear();
        frame.DialogIn(DialogSlot::Movie) = movie;
        frame.DialogOpen(DialogSlot::Movie) = true;
        frame.DialogIn(DialogSlot::Export) = closedOne;  // its flag is clear: not the frame's
        frame.DialogIn(DialogSlot::OpticsCenter) = centering;
        frame.DialogOpen(DialogSlot::OpticsCenter) = true;
    }
    // The libraries are stopped in the order they were started, not in reverse.
    EXPECT_EQ(calls, (std::vector<std::string>{"~grabber", "~media"}));
    EXPECT_TRUE(movie.isNull());
    EXPECT_FALSE(closedOne.isNull());
    EXPECT_FALSE(centering.isNull());  // the control panel closes this one
    // These two dialogs have no parent and outlive the frame, so the test deletes them.
    delete closedOne.data();
    delete centering.data();
    // The logging functions refer to the local list, so the earlier set is put back before that
    // list goes away.
    SetPlatformLibraries(previous);
}

TEST(AboutBox, CaptionVersionAndPictureScaledByResolution)
{
    CAboutDlg about(nullptr, 96, 96);
    EXPECT_EQ(about.windowTitle(), "About Quellometer");
    EXPECT_EQ(ControlIdOf(&about), 100);
    const auto* version = FindControl<QLabel>(&about, res::IDC_ABOUT_VERSION);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), "Software Version 9.21");
    ASSERT_NE(FindControl<QLabel>(&about, res::IDC_ABOUT_NOTICE), nullptr);
    const auto* picture = FindControl<QLabel>(&about, res::IDC_ABOUT_PICTURE);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixmap().size(), QSize(680, 529));
    about.show();
    test::SaveShot(about, "about_box");
    // The picture scales separately in each direction from its size at 96 dots per inch: 680 * 120
    // / 96 = 850, and 529 * 144 / 96 = 793.5, of which the fraction is dropped.
    CAboutDlg large(nullptr, 120, 144);
    EXPECT_EQ(FindControl<QLabel>(&large, res::IDC_ABOUT_PICTURE)->pixmap().size(),
              QSize(850, 793));
}

TEST(SplashWindow, IndexedPictureShowsItsOwnColoursAndCloseWaitsForPermission)
{
    CSplashWnd splash;
    splash.m_resourceId = res::IDB_SPLASH;
    ASSERT_TRUE(splash.CreateSplash());
    EXPECT_EQ(splash.m_bitmap.format(), QImage::Format_Indexed8);
    EXPECT_EQ(splash.size(), QSize(680, 529));
    splash.show();
    const QImage shot = splash.grab().toImage();
    for (const QPoint p : {QPoint(10, 10), QPoint(340, 200), QPoint(340, 400), QPoint(670, 520)}) {
        // The expected colour is looked up through the picture's own colour table. The mask in the
        // comparison drops the alpha byte, which may differ in a grabbed image.
        const QRgb expected = splash.m_bitmap.colorTable().at(splash.m_bitmap.pixelIndex(p));
        EXPECT_EQ(shot.pixel(p) & 0xFFFFFF, expected & 0xFFFFFF) << p.x() << "," << p.y();
    }
    // A close is refused and the window stays visible until m_closeAllowed is set.
    splash.close();
    EXPECT_TRUE(splash.isVisible());
    splash.m_closeAllowed = true;
    splash.close();
    EXPECT_FALSE(splash.isVisible());

    // An unknown resource number makes CreateSplash report failure.
    CSplashWnd missing;
    missing.m_resourceId = 12345;
    EXPECT_FALSE(missing.CreateSplash());
}

TEST(DialogFont, EveryDialogAndFormGetsSegoeUi8)
{
    CDlgOccManager manager;
    // A filter on the application object sees the events of every widget before the widget does,
    // so the dialogs need no code of their own for the font.
    qApp->installEventFilter(&manager);
    QDialog dialog;
    QFont named(QStringLiteral("MS Shell Dlg"));
    named.setPointSize(11);
    dialog.setFont(named);
    dialog.show();
    EXPECT_EQ(dialog.font().family(), "Segoe UI");
    EXPECT_EQ(dialog.font().pointSize(), 8);

    QWidget form;
    // The mark is what sets this widget apart from the plain one below, which keeps the font it
    // was given.
    MarkAsForm(&form);
    form.setFont(named);
    form.show();
    EXPECT_EQ(form.font().family(), "Segoe UI");
    QWidget plain;
    plain.setFont(named);
    plain.show();
    EXPECT_EQ(plain.font().family(), "MS Shell Dlg");
    // Without the filter, windows of later tests keep their own fonts.
    qApp->removeEventFilter(&manager);
}

TEST(ColorStatic, PaintsInItsOwnColours)
{
    CColorStatic label;
    label.setText("Zoom 10X");
    label.resize(120, 30);
    EXPECT_EQ(label.m_textColour, 0u);
    // The first colour is the background and the second the text, as the yellow corner pixel and
    // the search for blue below confirm.
    label.SetColours(RGB(255, 255, 0), RGB(0, 0, 255));
    const QImage shot = label.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(1, 1)), QColor(255, 255, 0));
    bool textPainted = false;
    for (int y = 0; y < shot.height() && !textPainted; ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c(shot.pixel(x, y));
            // Smoothed glyph edges mix both colours, so the test accepts a clearly blue pixel
            // instead of exact blue. The yellow background, with red 255 and blue 0, cannot pass.
            if (c.blue() > 150 && c.red() < 100) {
                textPainted = true;
                break;
            }
        }
    }
    EXPECT_TRUE(textPainted);
}

}  // namespace
}  // namespace qm
