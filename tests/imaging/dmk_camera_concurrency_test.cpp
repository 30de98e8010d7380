#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "imaging/DMKCamera.h"
#include "platform/ProcessClock.h"
#include "platform/media/SimulatedGrabber.h"
#include "tests/imaging/TestCamera.h"

namespace qm {
namespace {

// A 33UX of side x side frames that its grabber's thread fills at 200 frames a second.
std::shared_ptr<SimulatedGrabberDevice> FreeRunningDevice(int32_t side)
{
    auto ux = SimulatedGrabberDevice::Make33UX(L"DMK 33UX264", L"2", side);
    ux->SetFps({200.0});
    ux->SetFreeRunning(true);
    return ux;
}

// The grabber's own thread fills the sink while the window captures and an engine grabs and
// asks for frames by time: a reader never sees a buffer being written.
TEST(DmkCameraConcurrency, GrabberCaptureAndEngineThreads)
{
    auto ux = FreeRunningDevice(48);
    ScopedSimulatedGrabberDevices attached({ux});
    DMK33UXCamera cam;
    ASSERT_EQ(cam.Open(), 1);
    ASSERT_EQ(cam.Initialize(), 1);
    test::FakeTimerHost host;
    cam.StartLive(host);

    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::atomic<int> grabs{0};
    auto uniform = [&](const Image& image) {
        if (!test::IsUniform(image)) {
            ++mixed;
        }
    };
    std::thread capture([&] {
        while (!stop) {
            cam.Capture(nullptr);
        }
    });
    std::thread engine([&] {
        std::unique_ptr<Image> frame;
        cam.CreateFrameImage(frame, 0);
        while (!stop) {
            if (cam.Grab(frame.get()) == 1) {
                uniform(*frame);
                ++grabs;
            }
            const Image* out = nullptr;
            int64_t stamp = 0;
            if (cam.GetFrameAtTime(NowMs() - 20, out, &stamp) == 1) {
                uniform(*out);
            }
            cam.GetMsToNextFrame();
        }
    });
    std::thread settings([&] {
        for (int i = 0; i < 50 && !stop; ++i) {
            cam.SetGainPercent(i);
            cam.SetShutter(5 + i);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (grabs < 50 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    capture.join();
    engine.join();
    settings.join();
    cam.Close();
    EXPECT_GE(grabs.load(), 50);
    EXPECT_EQ(mixed.load(), 0);
}

// The grabber's thread stops filling the sink while the grabber still reports live: every grab
// still copies a frame, but its number no longer advances, so the engine sees no new frame.
TEST(DmkCameraConcurrency, AGrabberThatStopsDeliveringRepeatsItsFrameNumber)
{
    auto ux = FreeRunningDevice(16);
    ScopedSimulatedGrabberDevices attached({ux});
    DMK33UXCamera cam;
    ASSERT_EQ(cam.Open(), 1);
    ASSERT_EQ(cam.Initialize(), 1);
    std::unique_ptr<Image> frame;
    cam.CreateFrameImage(frame, 0);

    // Waits until a grab gives a number other than last (10 s at most); that number.
    auto nextNumber = [&](uint64_t last) {
        uint64_t number = last;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (number == last && std::chrono::steady_clock::now() < deadline) {
            if (cam.GrabNumbered(frame.get(), number) != 1) {
                number = last;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return number;
    };
    const uint64_t first = nextNumber(0);
    ASSERT_NE(first, 0u);
    const uint64_t second = nextNumber(first);
    EXPECT_GT(second, first);  // frames come: numbers advance

    ux->SetFreeRunning(false);
    // A frame that was being filled may still come: the number settles within a few periods.
    uint64_t settled = second;
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(cam.GrabNumbered(frame.get(), settled), 1);
    }
    uint64_t again = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(cam.GrabNumbered(frame.get(), again), 1);  // live, with the old frame
    EXPECT_EQ(again, settled);

    ux->SetFreeRunning(true);
    EXPECT_GT(nextNumber(again), again);
    cam.Close();
}

}  // namespace
}  // namespace qm
