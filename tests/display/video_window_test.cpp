// Display windows offscreen, on the simulated camera.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "imaging/VirtualCamera.h"
#include "display/DisplayGeometry.h"
#include "display/DisplayWidget.h"
#include "display/ImageRenderer.h"
#include "display/ImageWindow.h"
#include "display/OwnedWindow.h"
#include "display/VideoWindow.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "tests/display/WaitFor.h"
#include "tests/imaging/TestCamera.h"
#include "tests/platform/ProfileFixture.h"

namespace qm {
namespace {

using test::WaitFor;

std::mutex g_reportsMutex;
std::vector<std::pair<int, std::string>> g_reports;

void RecordText(std::string text, int code, intptr_t)
{
    std::lock_guard lock(g_reportsMutex);
    g_reports.emplace_back(code, std::move(text));
}

std::vector<std::pair<int, std::string>> TakeReports()
{
    std::lock_guard lock(g_reportsMutex);
    return std::exchange(g_reports, {});
}

std::unique_ptr<Image> FilledFrame(int kind, uint32_t w, uint32_t h, uint32_t v)
{
    std::unique_ptr<Image> image;
    CImageLoader::CreateFilledImage(image, kind, kFormatJpeg, w, h, v);
    return image;
}

// The frame the platform draws around a top-level window (Qt's offscreen platform reports one,
// 2 pixels on every side); none has been drawn before the window exists.
FrameMargins PlatformFrame(const QWidget& widget)
{
    const QRect outer = widget.frameGeometry();
    const QRect inner = widget.geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(),
            outer.right() - inner.right(), outer.bottom() - inner.bottom()};
}

// The same, measured on a window of the display windows' kind shown for it.
FrameMargins MeasuredPlatformFrame()
{
    QWidget probe(nullptr, Qt::Dialog);
    probe.resize(50, 50);
    probe.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&probe));
    return PlatformFrame(probe);
}

class VideoWindowTest : public test::ProfileFixture {
protected:
    void SetUp() override
    {
        test::ProfileFixture::SetUp();
        TakeReports();
        // No texture: frames of grey 200 with the grip hooks, no log line per frame.
        m_camera.SetTexturePath(Dir() / "none.jpg");
        m_camera.SetControlTextCallback(&RecordText, 7);
    }

    QWidget* WaitForWidget(Display& display)
    {
        EXPECT_TRUE(WaitFor([&] { return display.GetWidget() != nullptr; }));
        return display.GetWidget();
    }

    VirtualCamera m_camera;
};

TEST_F(VideoWindowTest, CapturesOnThePeriodAndPaintsTheNewestFrameWithTheCaption)
{
    FakeClock clock(1000);
    ScopedClockOverride useClock(clock);
    VideoWindow window;
    window.title = "Live";
    window.AttachCamera(&m_camera);
    EXPECT_EQ(window.GetOverlays().caption, "1280x960 ");
    EXPECT_TRUE(window.GetOverlays().captionShown);
    EXPECT_EQ(window.Open(), 1);
    EXPECT_TRUE(window.ThreadStarted());
    ASSERT_TRUE(WaitFor([&] { return m_camera.GetLastIndex() >= 3; }));
    window.Close();
    for (int slot = 0; slot <= 3; ++slot) {
        const int64_t stamp = m_camera.GetStamp(slot);
        EXPECT_GT(stamp, 1000);
        EXPECT_EQ((stamp - 1000) % 67, 0) << stamp;
    }

    QWidget* widget = WaitForWidget(window);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->windowTitle(), QStringLiteral("Live"));
    // The frame takes the stored 640 x 480; the picture area is what the frame leaves.
    EXPECT_TRUE(WaitFor([&] { return widget->frameGeometry().size() == QSize(640, 480); }));
    const FrameAllowance frame = PlatformFrame(*widget).Allowance();
    EXPECT_EQ(widget->size(), QSize(640 - frame.across, 480 - frame.down));
    EXPECT_TRUE(widget->isWindow());

    // The window shows exactly what the renderer makes of the newest frame and the overlays.
    std::unique_ptr<Image> newest;
    ASSERT_TRUE(m_camera.CopyRingFrame(m_camera.GetLastIndex(), newest, nullptr));
    const QImage shown = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage expected(widget->size(), QImage::Format_RGB32);
    {
        QPainter painter(&expected);
        const OverlaySettings overlays = window.GetOverlays();
        CImageRenderer renderer;
        renderer.DrawImage(newest.get(), painter, true, expected.width(), expected.height(), 0,
                           &overlays);
    }
    if (const char* dir = std::getenv("QM_SHOT_DIR")) {
        shown.save(QString::fromUtf8(dir) + "/video_window.png");
    }
    ASSERT_EQ(shown.size(), expected.size());
    EXPECT_TRUE(shown == expected);
    EXPECT_EQ(shown.pixelColor(50, 50), QColor(200, 200, 200));
    // Behind the caption's blank.
    EXPECT_EQ(shown.pixelColor(shown.width() - 3, shown.height() - 6), QColor(Qt::black));
}

TEST_F(VideoWindowTest, LastCapturedAndLiveSwitchTitleAndSource)
{
    VideoWindow window;
    window.title = "Live";
    window.AttachCamera(&m_camera);
    window.Open();
    QWidget* widget = WaitForWidget(window);
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(WaitFor([&] { return m_camera.GetLastIndex() >= 0; }));

    // Only while showing the last captured frame does ShowImage change the picture.
    const uint16_t framePixel = window.CopyFrameImage()->GetPixel(5, 5);
    auto engineImage = FilledFrame(kKindMono8, 1280, 960, framePixel ^ 0xFFu);
    window.ShowImage(engineImage.get());
    EXPECT_EQ(window.CopyFrameImage()->GetPixel(5, 5), framePixel);

    window.ShowLastCaptured();
    EXPECT_TRUE(window.IsShowingCaptured());
    ASSERT_TRUE(WaitFor([&] { return widget->windowTitle() == "Last Captured"; }));
    EXPECT_EQ(window.WindowTitle(), "Last Captured");
    engineImage = FilledFrame(kKindMono8, 1280, 960, 30);
    window.ShowImage(engineImage.get());
    engineImage.reset();  // the engine frees its own image; the window keeps its copy
    EXPECT_EQ(widget->grab().toImage().pixelColor(50, 50), QColor(30, 30, 30));

    const int before = m_camera.GetLastIndex();
    window.ResumeLive();
    EXPECT_FALSE(window.IsShowingCaptured());
    ASSERT_TRUE(WaitFor([&] { return widget->windowTitle() == "Live"; }));
    ASSERT_TRUE(WaitFor([&] { return m_camera.GetLastIndex() != before; }));
    EXPECT_EQ(widget->grab().toImage().pixelColor(50, 50), QColor(200, 200, 200));
    // Nothing changes the title again once live.
    window.ResumeLive();
    EXPECT_EQ(window.WindowTitle(), "Live");
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
    int paints = 0;
};

TEST_F(VideoWindowTest, EachCaptureAsksForARepaint)
{
    VideoWindow window;
    window.AttachCamera(&m_camera);  // asks for a repaint before any widget exists
    window.Open();
    QWidget* widget = WaitForWidget(window);
    ASSERT_NE(widget, nullptr);
    PaintCounter counter;
    widget->installEventFilter(&counter);
    EXPECT_TRUE(WaitFor([&] { return counter.paints >= 3; }));
    widget->removeEventFilter(&counter);
}

TEST_F(VideoWindowTest, DeletingALiveWindowJoinsItsThreadAndLeavesNoWidget)
{
    auto window = std::make_unique<VideoWindow>();
    window->AttachCamera(&m_camera);
    window->Open();
    QPointer<QWidget> widget = WaitForWidget(*window);
    ASSERT_TRUE(WaitFor([&] { return m_camera.GetLastIndex() >= 1; }));
    window.reset();
    // Off the screen at once, before any event is handled: a dialog's loop that runs next
    // would otherwise show it until the dialog closes.
    EXPECT_TRUE(widget.isNull() || widget->isHidden());
    const int last = m_camera.GetLastIndex();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_TRUE(widget.isNull());
    EXPECT_EQ(m_camera.GetLastIndex(), last);  // no capture after the join
}

TEST_F(VideoWindowTest, WindowDeletedBeforeItsWidgetWasMade)
{
    // The widget is made by a queued call; a display gone by then makes none. Widgets of
    // earlier tests may still wait for their deferred deletion, so only new ones count.
    const auto displays = [] {
        std::set<QWidget*> found;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (dynamic_cast<CDisplayWidget*>(w) != nullptr) {
                found.insert(w);
            }
        }
        return found;
    };
    const std::set<QWidget*> before = displays();
    auto window = std::make_unique<VideoWindow>();
    window->Open();
    window.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(displays(), before);
}

TEST_F(VideoWindowTest, MouseAndKeysEditTheOverlaysAndReport)
{
    VideoWindow window;
    // Outer size: a picture area of 640 x 480 inside the platform's frame.
    const FrameAllowance frame = MeasuredPlatformFrame().Allowance();
    std::string token;
    std::istringstream line("1\tLive\t" + FormatInt(640 + frame.across) + "\t" +
                            FormatInt(480 + frame.down) + "\t0\t0\tWithMouseOverlays\n");
    window.Read(line, 1, token);
    window.AttachCamera(&m_camera);
    window.Open();
    QWidget* widget = WaitForWidget(window);
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(WaitFor([&] { return widget->size() == QSize(640, 480); }));
    TakeReports();

    QTest::mouseClick(widget, Qt::RightButton, {}, QPoint(100, 50));
    int32_t tx = -1;
    int32_t ty = -1;
    EXPECT_TRUE(window.GetTrackingPoint(tx, ty));  // the tracking overlay is off
    EXPECT_EQ(tx, -1);
    window.ToggleOverlay();
    EXPECT_FALSE(window.GetTrackingPoint(tx, ty));
    EXPECT_EQ(tx, 200);
    EXPECT_EQ(ty, 100);

    window.EditOverlays([](OverlaySettings& o) { o.marker1Selected = true; });
    QTest::keyClick(widget, Qt::Key_Right);
    QTest::keyClick(widget, Qt::Key_Down);
    const OverlaySettings o = window.GetOverlays();
    EXPECT_EQ(o.marker1X, 501);
    EXPECT_EQ(o.marker1Y, 201);
    const auto reports = TakeReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].first, 79);
    EXPECT_EQ(reports[1].second, FormatC("%.1f", o.GetPointDistance()));

    // Without the mouse flag the window ignores input.
    window.mouseOverlays = false;
    QTest::keyClick(widget, Qt::Key_Right);
    EXPECT_EQ(window.GetOverlays().marker1X, 501);
    EXPECT_TRUE(TakeReports().empty());
}

// Colour frames of grey 200 with a dark horizontal band: rows 60..99 left of column 165,
// rows 60..119 from there on.
class BandCamera : public test::CounterCamera {
public:
    static constexpr int kSplitColumn = 165;

    BandCamera() : CounterCamera(kKindRGB8, 320, 240) {}
    int Grab(Image* target) override
    {
        std::lock_guard<std::mutex> device(DeviceMutex());
        if (target == nullptr || !target->HasBuffer() || target->GetKind() != kKindRGB8) {
            return 0;
        }
        for (uint32_t y = 0; y < target->GetHeight(); ++y) {
            uint8_t* row = target->GetBuffer() + y * target->GetRowBytes();
            for (uint32_t x = 0; x < target->GetWidth(); ++x) {
                const uint32_t bandEnd = x < kSplitColumn ? 100 : 120;
                const uint8_t v = y >= 60 && y < bandEnd ? 20 : 200;
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
            }
        }
        return 1;
    }
};

TEST_F(VideoWindowTest, ButtonUpMeasuresTheBandAlongTheProbeAndReportsItsWidth)
{
    BandCamera camera;
    camera.SetControlTextCallback(&RecordText, 7);
    VideoWindow window;
    // A picture area of 320 x 240 inside the platform's frame: client and image pixels
    // coincide.
    const FrameAllowance frame = MeasuredPlatformFrame().Allowance();
    window.width = 320 + frame.across;
    window.height = 240 + frame.down;
    window.mouseOverlays = true;
    window.AttachCamera(&camera);
    window.EditOverlays([](OverlaySettings& o) {
        o.selectionShown = true;
        o.probeColumnsShown = true;
        o.probeEdgesShown = true;
        o.probeColumnCount = 3;
    });
    window.Open();
    QWidget* widget = WaitForWidget(window);
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(WaitFor([&] { return widget->size() == QSize(320, 240); }));
    ASSERT_TRUE(WaitFor([&] { return camera.GetLastIndex() >= 0; }));
    TakeReports();

    // Selection (40, 30)-(240, 150): columns at 90, 140 and 190 from row 30 down to row 150.
    QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(40, 30));
    QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(240, 150));

    const OverlaySettings o = window.GetOverlays();
    ASSERT_TRUE(o.bandProbe.built);
    const std::vector<BandEdgePair> edges = o.bandProbe.GetEdges();
    ASSERT_EQ(edges.size(), 3u);
    const int expected[3][3] = {{90, 60, 100}, {140, 60, 100}, {190, 60, 120}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(edges[i].x0, expected[i][0]) << i;
        EXPECT_EQ(edges[i].x1, expected[i][0]) << i;
        EXPECT_EQ(edges[i].y0, expected[i][1]) << i;
        EXPECT_EQ(edges[i].y1, expected[i][2]) << i;
    }
    EXPECT_EQ(window.GetBandWidths(), (std::vector<double>{40.0, 40.0, 60.0}));
    EXPECT_NEAR(window.GetMeanBandWidth(), 140.0 / 3.0, 1e-9);
    const auto reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 77);
    EXPECT_EQ(reports[0].second, "46.7");

    // A selection too narrow for a probe: no band, no code 77.
    QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(40, 30));
    QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(55, 150));
    EXPECT_FALSE(window.GetOverlays().bandProbe.built);
    EXPECT_TRUE(TakeReports().empty());
}

// A camera whose live display cannot be started on the window's capture thread.
class NoLiveCamera : public test::CounterCamera {
public:
    int StartLive(TimerHost&) override { return 0; }
};

TEST_F(VideoWindowTest, ALiveDisplayThatCannotStartIsReportedOnStandardOutput)
{
    NoLiveCamera camera;
    VideoWindow window;
    window.AttachCamera(&camera);
    testing::internal::CaptureStdout();
    EXPECT_EQ(window.Open(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CreateThread failed.\n");
    EXPECT_EQ(camera.GetLastIndex(), -1);

    // A camera that starts says nothing.
    VideoWindow live;
    live.AttachCamera(&m_camera);
    testing::internal::CaptureStdout();
    live.Open();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(VideoWindowTest, FixedAspectAppliesOnOpenAndWhileResizing)
{
    VideoWindow window;
    window.fixedAspectRatio = true;
    window.AttachCamera(&m_camera);
    window.Open();
    // Before a window exists its frame is the allowance of an overlapped window.
    EXPECT_EQ(window.width, 602);
    EXPECT_EQ(window.height, 480);
    QWidget* widget = WaitForWidget(window);
    ASSERT_NE(widget, nullptr);
    // Then the frame the platform draws: the 640 x 480 of the file, fitted to 4:3 inside it.
    const FrameMargins frame = PlatformFrame(*widget);
    ASSERT_FALSE(frame.None()) << "the platform reports no frame";
    int32_t w = 640;
    int32_t h = 480;
    ApplyAspectRule(w, h, 4.0 / 3.0, frame.Allowance());
    EXPECT_EQ(widget->frameGeometry(), QRect(200, 200, w, h));
    EXPECT_EQ(window.width, w);
    EXPECT_EQ(window.height, h);

    // A width-only change is an edge drag: the height follows.
    widget->resize(640, 446);
    EXPECT_TRUE(WaitFor([&] { return widget->size() == QSize(640, 480); }, 3000))
        << widget->width() << "x" << widget->height();

    // SetWindowRect: the rectangle is the frame's, shortened to the picture's shape inside it.
    window.SetWindowRect(10, 20, 658, 534);
    w = 648;
    h = 514;
    ApplyAspectRule(w, h, 4.0 / 3.0, frame.Allowance());
    EXPECT_EQ(h, 487);  // (648 - 4) x 3/4 + 4
    EXPECT_EQ(window.width, w);
    EXPECT_EQ(window.height, h);
    EXPECT_EQ(window.x, 10);
    EXPECT_TRUE(WaitFor([&] { return widget->frameGeometry() == QRect(10, 20, w, h); }, 3000))
        << widget->frameGeometry().x() << "," << widget->frameGeometry().y() << " "
        << widget->frameGeometry().width() << "x" << widget->frameGeometry().height();
    const QSize client = widget->size();
    EXPECT_NEAR(static_cast<double>(client.width()) / client.height(), 4.0 / 3.0, 0.01);
}

// A maximized window keeps the size the window manager gave it, whatever the picture's shape,
// and a place asked for meanwhile waits until it is restored.
TEST_F(VideoWindowTest, AMaximizedWindowKeepsItsSizeAndTakesItsPlaceWhenRestored)
{
    VideoWindow window;
    window.fixedAspectRatio = true;
    window.AttachCamera(&m_camera);
    window.Open();
    QWidget* widget = WaitForWidget(window);
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(WaitFor([&] { return widget->isVisible(); }));
    widget->setWindowState(Qt::WindowMaximized);
    ASSERT_TRUE(WaitFor([&] { return widget->isMaximized(); }));
    // The platform's maximized size is the screen's, not of the picture's shape.
    const QRect screen = widget->screen()->availableGeometry();
    ASSERT_FALSE(std::abs(static_cast<double>(screen.width()) / screen.height() - 4.0 / 3.0) <
                 0.001);
    EXPECT_TRUE(WaitFor([&] { return widget->frameGeometry() == screen; }, 3000));
    window.SetWindowRect(10, 20, 658, 534);
    EXPECT_FALSE(WaitFor([&] { return widget->frameGeometry() != screen; }, 300))
        << widget->width() << "x" << widget->height();
    EXPECT_TRUE(widget->isMaximized());

    widget->setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(WaitFor([&] { return widget->frameGeometry().topLeft() == QPoint(10, 20); }, 3000))
        << widget->frameGeometry().x() << "," << widget->frameGeometry().y();
    const QSize client = widget->size();
    EXPECT_NEAR(static_cast<double>(client.width()) / client.height(), 4.0 / 3.0, 0.01);
}

// Maximized, the picture keeps its shape, centred on the background, and the mouse reads the
// picture where it is painted.
TEST_F(VideoWindowTest, AMaximizedWindowShowsThePictureInItsShape)
{
    test::CounterCamera tall(kKindMono8, 100, 200);
    VideoWindow window;
    window.fixedAspectRatio = true;
    window.mouseOverlays = true;
    window.AttachCamera(&tall);
    window.ToggleOverlay();
    window.Open();
    QWidget* widget = WaitForWidget(window);
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(WaitFor([&] { return widget->isVisible() && tall.GetLastIndex() >= 0; }));
    widget->setWindowState(Qt::WindowMaximized);
    ASSERT_TRUE(WaitFor([&] {
        return widget->isMaximized() &&
               widget->frameGeometry() == widget->screen()->availableGeometry();
    }));
    const int w = widget->height() / 2;  // the picture's width at the window's height
    const int left = (widget->width() - w) / 2;
    ASSERT_GT(left, 100);
    const QImage shown = widget->grab().toImage();
    EXPECT_EQ(shown.pixelColor(left / 2, widget->height() / 2), CDisplayWidget::BackgroundColour());
    EXPECT_NE(shown.pixelColor(left + w / 2, widget->height() / 2),
              CDisplayWidget::BackgroundColour());

    QTest::mouseClick(widget, Qt::RightButton, {}, QPoint(left + w / 4, widget->height() / 2));
    int32_t tx = -1;
    int32_t ty = -1;
    EXPECT_FALSE(window.GetTrackingPoint(tx, ty));
    EXPECT_NEAR(tx, 25, 1);
    EXPECT_NEAR(ty, 100, 1);
    window.Close();
}

// A window that may not close refuses each close with one box of its words and stays; the
// run's end (live again) brings a minimized window back, once its owner is back.
TEST_F(VideoWindowTest, AnUnclosableWindowSaysWhyAndComesBackWhenLiveResumes)
{
    QWidget owner;
    owner.resize(300, 200);
    owner.show();
    VideoWindow window;
    window.title = "Live";
    window.parentWindow = &owner;
    window.closable = false;
    window.closeRefusal = "It stays with its test.";
    window.AttachCamera(&m_camera);
    window.Open();
    QWidget* widget = WaitForWidget(window);
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(WaitFor([&] { return widget->isVisible(); }));
    EXPECT_TRUE(KeptAboveTheProgram(widget));
    EXPECT_FALSE(widget->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(widget->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    for (int i = 0; i < 2; ++i) {
        QCloseEvent fromTheWindowManager;
        QApplication::sendEvent(widget, &fromTheWindowManager);
        EXPECT_FALSE(fromTheWindowManager.isAccepted());
    }
    const QList<QMessageBox*> boxes = widget->findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    QPointer<QMessageBox> box = boxes.front();
    ASSERT_TRUE(WaitFor([&] { return box->isVisible(); }));
    EXPECT_EQ(box->text(), QStringLiteral("It stays with its test."));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Live"));
    // Not modal: a box the program asks meanwhile stays in front of it.
    EXPECT_FALSE(box->isModal());
    box->accept();
    EXPECT_TRUE(WaitFor([&] { return box.isNull(); }));
    EXPECT_TRUE(widget->isVisible());

    window.ShowLastCaptured();
    widget->setWindowState(Qt::WindowMinimized);
    owner.setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(WaitFor([&] { return widget->isMinimized() && owner.isMinimized(); }));
    window.ResumeLive();
    ASSERT_TRUE(WaitFor([&] { return widget->windowTitle() == "Live"; }));
    // Not alone on the screen while its owner is down.
    EXPECT_FALSE(WaitFor([&] { return !widget->isMinimized(); }, 200));
    owner.setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(WaitFor([&] { return !widget->isMinimized(); }));
    EXPECT_TRUE(widget->isVisible());
}

TEST_F(VideoWindowTest, SetWindowRectNeedsAWindow)
{
    VideoWindow window;
    window.SetWindowRect(0, 0, 100, 100);
    EXPECT_EQ(window.width, 640);
    EXPECT_EQ(window.height, 480);
}

TEST_F(VideoWindowTest, ImageWindowPaintsItsOwnCopy)
{
    ImageWindow first;
    ImageWindow second;
    auto a = FilledFrame(kKindMono8, 400, 300, 40);
    first.ShowImage(a.get());
    a.reset();
    first.Open();
    // The start-up width keeps the image's aspect: 4/3 x (480 - 34) + 8.
    EXPECT_EQ(first.width, 602);
    second.fixedAspectRatio = false;
    second.Open();
    auto b = FilledFrame(kKindMono8, 400, 300, 90);
    second.ShowImage(b.get());
    b.reset();

    QWidget* w1 = WaitForWidget(first);
    QWidget* w2 = WaitForWidget(second);
    ASSERT_NE(w1, nullptr);
    ASSERT_NE(w2, nullptr);
    // The frames stand where the file puts them: the fixed one as wide as the image's shape
    // needs inside the frame the platform draws.
    ASSERT_TRUE(WaitFor([&] { return !PlatformFrame(*w1).None(); }));
    const FrameAllowance frame = PlatformFrame(*w1).Allowance();
    const QRect fixed(100, 100, WidthForAspect(4.0 / 3.0, 480, frame), 480);
    EXPECT_TRUE(WaitFor([&] { return w1->frameGeometry() == fixed; }));
    EXPECT_TRUE(WaitFor([&] { return w2->frameGeometry() == QRect(100, 100, 640, 480); }));
    // Each window paints its own image, not the one shown last.
    EXPECT_EQ(w1->grab().toImage().pixelColor(50, 50), QColor(40, 40, 40));
    EXPECT_EQ(w2->grab().toImage().pixelColor(50, 50), QColor(90, 90, 90));

    first.ToggleOverlay();
    EXPECT_TRUE(first.GetOverlays().trackingOverlay);
}

TEST_F(VideoWindowTest, WithoutAnImageTheWindowShowsItsBackground)
{
    ImageWindow window;
    window.Open();
    QWidget* widget = WaitForWidget(window);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->grab().toImage().pixelColor(10, 10), CDisplayWidget::BackgroundColour());
}

}  // namespace
}  // namespace qm
