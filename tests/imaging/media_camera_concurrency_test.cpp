#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "imaging/MediaCameras.h"
#include "tests/imaging/MediaCameraFixture.h"
#include "tests/imaging/TestCamera.h"

namespace qm {
namespace {

// The window's capture thread, an engine grabbing and the window side changing settings, all
// on one camera: the device mutex serialises the reads and the shared decode buffer.
TEST(MediaCameraConcurrency, CaptureGrabAndSettingsTakeTurns)
{
    test::MediaCameraFixture f;
    auto node = f.AddCamera("See3CAM_CU30", {test::Mode(V4L2_PIX_FMT_MJPEG, 1152, 768, 30)}, 1152,
                            768);
    const std::vector<uint8_t> other = test::EncodeBgrJpeg(std::vector<uint8_t>(1152 * 768 * 3, 77), 1152, 768);
    node->SetFrames({test::EncodeBgrJpeg(f.pattern, 1152, 768), other});
    CSee3Cam cam;
    cam.resolutionIndex = 1;
    test::CameraTextRecorder texts;
    texts.Attach(cam);
    ASSERT_EQ(cam.Open(), 1);
    ASSERT_EQ(cam.Initialize(), 1);
    test::FakeTimerHost host;
    cam.StartLive(host);

    constexpr int kRounds = 20;
    std::atomic<int> grabbed{0};
    std::thread capture([&] {
        for (int i = 0; i < kRounds; ++i) {
            cam.Capture(nullptr);
            const Image* out = nullptr;
            int64_t stamp = 0;
            cam.GetFrameAtTime(i, out, &stamp);
        }
    });
    std::thread engine([&] {
        std::unique_ptr<Image> frame;
        cam.CreateFrameImage(frame, 0);
        for (int i = 0; i < kRounds; ++i) {
            if (cam.Grab(frame.get()) == 1) {
                // Every frame is one of the two served ones, never a mix.
                const uint8_t* p = frame->GetBuffer();
                const bool flat = p[0] >= 70 && p[0] <= 84;
                const size_t last = static_cast<size_t>(frame->GetByteSize()) - 3;
                EXPECT_EQ(p[last] >= 70 && p[last] <= 84, flat);
                ++grabbed;
            }
        }
    });
    std::thread settings([&] {
        for (int i = 0; i < kRounds; ++i) {
            cam.SetShutter(1.0 + i);
            cam.SetGainValue(i);
        }
    });
    capture.join();
    engine.join();
    settings.join();
    EXPECT_EQ(grabbed.load(), kRounds);
    EXPECT_GE(cam.GetLastIndex(), 0);
}

}  // namespace
}  // namespace qm
