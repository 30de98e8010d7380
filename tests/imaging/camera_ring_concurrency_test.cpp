// The frame ring under load: the capture thread fills and swaps slots at full rate while an
// engine thread takes frames by time and another grabs and copies the newest slot. No reader
// may ever see a frame that is partly one grab and partly another.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "imaging/ImageLoader.h"
#include "platform/ProcessClock.h"
#include "tests/imaging/TestCamera.h"

using namespace qm;
using qm::test::CounterCamera;
using qm::test::FakeTimerHost;
using qm::test::IsUniform;

TEST(CameraRingConcurrency, ReadersNeverSeeAMixedFrame)
{
    CounterCamera camera(kKindMono8, 160, 120);
    FakeTimerHost host;
    camera.StartLive(host);
    constexpr int kCaptures = 1500;
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::atomic<int> framesRead{0};

    int captures = 0;
    // Runs until both readers have had plenty of frames, with a deadline.
    std::thread capture([&] {
        const int64_t deadline = NowMs() + 20000;
        while ((captures < kCaptures || framesRead < 400) && NowMs() < deadline) {
            camera.Capture(nullptr);
            ++captures;
        }
        done = true;
    });
    std::thread byTime([&] {
        while (!done) {
            const Image* out = nullptr;
            int64_t stamp = 0;
            if (camera.GetFrameAtTime(NowMs(), out, &stamp) == 1) {
                if (!IsUniform(*out)) {
                    ++mixed;
                }
                ++framesRead;
            }
        }
    });
    std::thread grabber([&] {
        std::unique_ptr<Image> own;
        camera.CreateFrameImage(own, 0);
        std::unique_ptr<Image> copy;
        while (!done) {
            if (camera.Grab(own.get()) == 1 && !IsUniform(*own)) {
                ++mixed;
            }
            const int last = camera.GetLastIndex();
            int64_t stamp = 0;
            if (last >= 0 && camera.CopyRingFrame(last, copy, &stamp)) {
                if (!IsUniform(*copy)) {
                    ++mixed;
                }
                ++framesRead;
            }
        }
    });
    capture.join();
    byTime.join();
    grabber.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GE(framesRead.load(), 400);
    EXPECT_GE(camera.counter.load(), captures);
    EXPECT_EQ(camera.GetLastIndex(), (captures - 1) % Camera::kRingSize);
}
