// A live video window deleted while an engine thread reads frames and overlays.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "imaging/VirtualCamera.h"
#include "display/VideoWindow.h"
#include "platform/ProcessClock.h"
#include "tests/display/WaitFor.h"
#include "tests/platform/ProfileFixture.h"

namespace qm {
namespace {

using test::WaitFor;

class VideoWindowConcurrency : public test::ProfileFixture {};

TEST_F(VideoWindowConcurrency, DeleteWhileEnginesReadFramesAndOverlays)
{
    VirtualCamera camera;
    camera.SetTexturePath(Dir() / "none.jpg");
    auto window = std::make_unique<VideoWindow>();
    window->mouseOverlays = true;
    // A small client keeps Qt's own image conversions on this thread (larger ones go to its
    // thread pool, which the thread sanitizer cannot see into).
    window->width = 8 + 64;
    window->height = 34 + 48;
    window->AttachCamera(&camera);
    window->Open();

    std::atomic<bool> stopFrames{false};
    std::atomic<bool> stopOverlays{false};
    std::atomic<int> framesRead{0};
    std::atomic<int> overlayCalls{0};
    VideoWindow* shared = window.get();
    std::thread frames([&] {
        while (!stopFrames.load()) {
            const Image* frame = nullptr;
            int64_t stamp = 0;
            if (camera.GetFrameAtTime(NowMs(), frame, &stamp) == 1 && frame != nullptr) {
                volatile uint16_t v = frame->GetPixel(10, 10);
                (void)v;
                ++framesRead;
            }
        }
    });
    std::thread overlays([&] {
        int32_t i = 0;
        while (!stopOverlays.load()) {
            shared->SetTrackingPoint(i % 1280, i % 960);
            int32_t tx = 0;
            int32_t ty = 0;
            shared->GetTrackingPoint(tx, ty);
            shared->ToggleOverlay();
            const OverlaySettings o = shared->GetOverlays();
            (void)o;
            shared->ReportMeasurements();
            ++i;
            ++overlayCalls;
        }
    });

    ASSERT_TRUE(WaitFor([&] { return window->GetWidget() != nullptr; }));
    QPointer<QWidget> widget = window->GetWidget();
    int clicks = 0;
    ASSERT_TRUE(WaitFor([&] {
        // The GUI thread edits the overlays (right click: tracking point) and paints.
        ++clicks;
        QTest::mouseClick(widget, Qt::RightButton, {}, QPoint(clicks % 64, clicks % 48));
        widget->repaint();
        return camera.GetLastIndex() >= 4 && framesRead.load() > 0 && overlayCalls.load() > 10;
    }));

    // Engines stop using the window before the collection deletes it; frame reads go on.
    stopOverlays = true;
    overlays.join();
    window.reset();
    const int last = camera.GetLastIndex();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_TRUE(widget.isNull());
    stopFrames = true;
    frames.join();
    EXPECT_EQ(camera.GetLastIndex(), last);
}

}  // namespace
}  // namespace qm
