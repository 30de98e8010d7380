#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/Grabber.h"
#include "platform/ProcessClock.h"
#include "platform/media/SimulatedGrabber.h"
#include "platform/media/VideoInputs.h"

namespace qm {
namespace {

std::vector<uint8_t> ReadAll(const FrameHandlerSink& sink, int index, SampleTimes* times)
{
    std::vector<uint8_t> out;
    sink.ReadBuffer(index, [&](const uint8_t* data, size_t size, const SampleTimes& t) {
        out.assign(data, data + size);
        *times = t;
    });
    return out;
}

TEST(FrameHandlerSink, FillsInRingOrderAndReusesItsBuffers)
{
    FrameHandlerSink sink(SinkFrameType::Y800, 3);
    EXPECT_EQ(sink.GetBufferCount(), 3);
    EXPECT_EQ(sink.GetLastAcqIndex(), -1);
    EXPECT_FALSE(sink.ReadLastBuffer([](const uint8_t*, size_t, const SampleTimes&) {}));
    std::vector<const uint8_t*> seen;
    for (int i = 0; i < 7; ++i) {
        sink.Spare().assign(16, static_cast<uint8_t>(i));
        sink.Publish(SampleTimes{i * 10, i * 10 + 5, static_cast<uint64_t>(i)});
        sink.ReadLastBuffer(
            [&](const uint8_t* data, size_t, const SampleTimes&) { seen.push_back(data); });
    }
    EXPECT_EQ(sink.GetLastAcqIndex(), 0);  // 7 frames: 0 1 2 0 1 2 0
    SampleTimes t;
    EXPECT_EQ(ReadAll(sink, 0, &t), std::vector<uint8_t>(16, 6));
    EXPECT_EQ(t.start, 60);
    EXPECT_EQ(t.further, 6u);
    EXPECT_EQ(sink.GetTimes(1).start, 40);
    EXPECT_EQ(sink.GetTimes(5).start, 0);  // outside the ring
    // After warm-up the four allocations (three buffers and the spare) only circulate.
    std::sort(seen.begin(), seen.end());
    EXPECT_LE(std::unique(seen.begin(), seen.end()) - seen.begin(), 4);
    sink.Clear();
    EXPECT_EQ(sink.GetLastAcqIndex(), -1);
    EXPECT_EQ(FrameHandlerSink(SinkFrameType::RGB24, 0).GetBufferCount(), 1);
    EXPECT_EQ(FrameHandlerSink(SinkFrameType::RGB24, 1000).GetBufferCount(), 64);
}

TEST(SimulatedGrabber, FormatsRatesAndRefusals)
{
    FakeClock clock(500);
    ScopedClockOverride override(clock);
    auto ux = SimulatedGrabberDevice::Make33UX(L"DMK 33UX264", L"1", 16);
    ScopedSimulatedGrabberDevices attached({ux, SimulatedGrabberDevice::Make27AU()});
    SimulatedGrabber grabber;
    const auto devices = grabber.GetAvailableVideoCaptureDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[1].uniqueName, L"DMK 27AUJ003");
    EXPECT_FALSE(grabber.SetVideoFormat("YUY2 (2048x2048)"));  // no device open
    ASSERT_TRUE(grabber.OpenDev(devices[0]));
    EXPECT_TRUE(grabber.IsDevOpen());
    EXPECT_TRUE(grabber.GetAvailableFPS().empty());  // no format yet
    for (const char* bad : {"YUY2 (0x5)", "YUY2 (5000x10)", "YUY2 (10x10", "RGB24 (10x10)", "x"}) {
        EXPECT_FALSE(grabber.SetVideoFormat(bad)) << bad;
    }
    ASSERT_TRUE(grabber.SetVideoFormat("YUY2 (64x32)"));
    EXPECT_EQ(grabber.GetVideoFormat().width, 64);
    EXPECT_EQ(grabber.GetVideoFormat().colorFormat, "YUY2");
    ux->RefuseFormat("YUY2 (2048x2048)");
    EXPECT_FALSE(grabber.SetVideoFormat("YUY2 (2048x2048)"));
    EXPECT_EQ(grabber.GetAvailableFPS(), (std::vector<double>{3.75, 7.5, 15.0}));
    EXPECT_FALSE(grabber.SetFPS(30.0));
    EXPECT_TRUE(grabber.SetFPS(15.0));
    EXPECT_FALSE(grabber.StartLive(false));  // no sink
    auto sink = std::make_shared<FrameHandlerSink>(SinkFrameType::RGB24, 30);
    ASSERT_TRUE(grabber.SetSinkType(sink));
    EXPECT_FALSE(ux->PushFrame(1, 0, 10, 0));  // not live
    ASSERT_TRUE(grabber.StartLive(false));
    EXPECT_EQ(grabber.GetGraphStartReferenceTime(), 5000000);
    clock.Advance(3);
    EXPECT_EQ(grabber.GetCurReferenceTime(), 5030000);
    ASSERT_TRUE(ux->PushFrame(9, 0, 10, 4));
    EXPECT_FALSE(ux->PushFrameBytes(std::vector<uint8_t>(5), 0, 10, 4));  // not a frame's size
    SampleTimes t;
    EXPECT_EQ(ReadAll(*sink, 0, &t).size(), 64u * 32u * 3u);

    ux->RefuseProperties(true);
    int32_t lo = 0;
    int32_t hi = 0;
    EXPECT_FALSE(grabber.GetRange(Vcd::ItemGain, Vcd::ElementValue, lo, hi));
    ux->RefuseProperties(false);
    ASSERT_TRUE(grabber.GetRange(Vcd::ItemGain, Vcd::ElementValue, lo, hi));
    EXPECT_EQ(hi, 1023);
    EXPECT_FALSE(grabber.SetRangeValue(Vcd::ItemGain, Vcd::ElementValue, 2000));
    EXPECT_TRUE(grabber.HasInterface(Vcd::ItemGain, Vcd::ElementAuto, Vcd::InterfaceSwitch));
    EXPECT_FALSE(grabber.HasInterface(Vcd::ItemGain, Vcd::ElementAuto, Vcd::InterfaceRange));
    ux->RemoveElement(Vcd::ItemPartialScan, Vcd::ElementOffsetX);
    EXPECT_FALSE(grabber.SetRangeValue(Vcd::ItemPartialScan, Vcd::ElementOffsetX, 5));
    EXPECT_TRUE(grabber.StopLive());
    EXPECT_FALSE(grabber.IsLive());
    EXPECT_TRUE(grabber.CloseDev());
    EXPECT_FALSE(grabber.CloseDev());
    EXPECT_TRUE(InitGrabberLibrary());
    ExitGrabberLibrary();
}

TEST(SimulatedGrabber, AttachedDevicesJoinTheVideoInputNames)
{
    ScopedSimulatedGrabberDevices attached(
        {SimulatedGrabberDevice::Make33UX(), SimulatedGrabberDevice::Make27AU()});
    std::vector<std::wstring> names;
    ListVideoInputDevices(names);
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], L"DMK 33UX264");
    EXPECT_EQ(names.back(), L"DMK 27AUJ003");
}

// Free-running frames show the picture of the current format, expanded for a colour sink; a
// format without a picture of its size keeps the frame-number fill.
TEST(SimulatedGrabber, FreeRunningFramesShowTheFormatsPicture)
{
    auto ux = SimulatedGrabberDevice::Make33UX(L"DFK 33UX (simulated)", L"1", 4);
    std::vector<uint8_t> picture(16);
    for (size_t i = 0; i < picture.size(); ++i) {
        picture[i] = static_cast<uint8_t>(10 * i + 5);
    }
    ux->SetFramePicture("YUY2 (2048x2048)", picture);  // 4 x 4 at side 4
    ux->SetFramePicture("YUY2 (1024x1024) [Skipping 2x]", std::vector<uint8_t>(3, 7));  // not 2 x 2
    ux->SetFreeRunning(true);
    ScopedSimulatedGrabberDevices attached({ux});
    struct Case {
        const char* format;
        SinkFrameType type;
        std::vector<uint8_t> expected;  // empty: the frame-number fill
    };
    // RGB24 rows go bottom-up.
    std::vector<uint8_t> rgb;
    for (size_t row = 4; row-- > 0;) {
        for (size_t x = 0; x < 4; ++x) {
            rgb.insert(rgb.end(), 3, picture[row * 4 + x]);
        }
    }
    for (const Case& c : {Case{"YUY2 (2048x2048)", SinkFrameType::Y800, picture},
                          Case{"YUY2 (2048x2048)", SinkFrameType::RGB24, rgb},
                          Case{"YUY2 (1024x1024) [Skipping 2x]", SinkFrameType::Y800, {}},
                          Case{"YUY2 (4x2)", SinkFrameType::Y800, {}}}) {
        SimulatedGrabber grabber;
        ASSERT_TRUE(grabber.OpenDev(grabber.GetAvailableVideoCaptureDevices().at(0)));
        ASSERT_TRUE(grabber.SetVideoFormat(c.format)) << c.format;
        ASSERT_TRUE(grabber.SetFPS(15.0));
        auto sink = std::make_shared<FrameHandlerSink>(c.type, 3);
        ASSERT_TRUE(grabber.SetSinkType(sink));
        ASSERT_TRUE(grabber.StartLive(false));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (sink->GetLastAcqIndex() < 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(sink->GetLastAcqIndex(), 0) << c.format;
        SampleTimes times;
        const std::vector<uint8_t> frame = ReadAll(*sink, sink->GetLastAcqIndex(), &times);
        EXPECT_TRUE(grabber.StopLive());
        if (c.expected.empty()) {
            const auto fill = static_cast<uint8_t>(times.further & 0xFF);
            EXPECT_EQ(frame, std::vector<uint8_t>(frame.size(), fill)) << c.format;
            EXPECT_FALSE(frame.empty());
        } else {
            EXPECT_EQ(frame, c.expected) << c.format;
        }
    }
}

TEST(SimulatedGrabber, ShiftedPictureMovesDownWithSubPixelRows)
{
    // One column of rows 0, 100, 200, 40 (two pixels wide).
    const std::vector<uint8_t> picture = {0, 0, 100, 100, 200, 200, 40, 40};
    struct Case {
        double shift;
        std::vector<uint8_t> column;  // the first pixel of each row
    };
    for (const Case& c :
         {Case{0.0, {0, 100, 200, 40}}, Case{1.0, {0, 0, 100, 200}}, Case{0.5, {0, 50, 150, 120}},
          Case{0.25, {0, 75, 175, 80}}, Case{-1.25, {125, 160, 40, 40}}, Case{99.0, {0, 0, 0, 0}},
          Case{-99.0, {40, 40, 40, 40}}, Case{std::nan(""), {0, 100, 200, 40}}}) {
        std::vector<uint8_t> out;
        DrawShiftedPicture(picture, 2, 4, c.shift, 1, RowOrder::TopDown, out);
        ASSERT_EQ(out.size(), 8u);
        std::vector<uint8_t> column;
        for (size_t y = 0; y < 4; ++y) {
            column.push_back(out[2 * y]);
            EXPECT_EQ(out[2 * y + 1], out[2 * y]);
        }
        EXPECT_EQ(column, c.column) << c.shift;
    }
    // Three bytes a pixel repeat the grey, bottom-up rows come last row first; a picture of the
    // wrong size leaves the bytes alone.
    std::vector<uint8_t> rgb;
    DrawShiftedPicture(picture, 2, 4, 1.0, 3, RowOrder::BottomUp, rgb);
    EXPECT_EQ(rgb.size(), 24u);
    EXPECT_EQ(std::vector<uint8_t>(rgb.begin(), rgb.begin() + 6), std::vector<uint8_t>(6, 200));
    EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + 18, rgb.end()), std::vector<uint8_t>(6, 0));
    std::vector<uint8_t> wrong;
    DrawShiftedPicture({1, 2, 3}, 2, 4, 0.0, 1, RowOrder::TopDown, wrong);
    EXPECT_EQ(wrong.size(), 8u);
}

// The first attached device live in its full-size format at 15 frames a second, into a grey
// sink of that many buffers; null (with a failure) when a step is refused.
std::shared_ptr<FrameHandlerSink> StartFullFrames(SimulatedGrabber& grabber, int buffers)
{
    auto sink = std::make_shared<FrameHandlerSink>(SinkFrameType::Y800, buffers);
    const bool live = grabber.OpenDev(grabber.GetAvailableVideoCaptureDevices().at(0)) &&
                      grabber.SetVideoFormat("YUY2 (2048x2048)") && grabber.SetFPS(15.0) &&
                      grabber.SetSinkType(sink) && grabber.StartLive(false);
    EXPECT_TRUE(live);
    return live ? sink : nullptr;
}

TEST(SimulatedGrabber, FreeRunningFramesAskTheSceneForTheirShift)
{
    auto ux = SimulatedGrabberDevice::Make33UX(L"DFK 33UX (simulated)", L"1", 4);
    std::vector<uint8_t> picture(16);
    for (size_t i = 0; i < picture.size(); ++i) {
        picture[i] = static_cast<uint8_t>(10 * (i / 4) + 5);  // rows 5, 15, 25, 35
    }
    ux->SetFramePicture("YUY2 (2048x2048)", picture);
    std::atomic<int> asked{0};
    ux->SetPictureShift([&asked] {
        asked.fetch_add(1);
        return 1.5;
    });
    ux->SetFreeRunning(true);
    ScopedSimulatedGrabberDevices attached({ux});
    SimulatedGrabber grabber;
    const std::shared_ptr<FrameHandlerSink> sink = StartFullFrames(grabber, 3);
    ASSERT_TRUE(sink);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sink->GetLastAcqIndex() < 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(sink->GetLastAcqIndex(), 0);
    SampleTimes times;
    const std::vector<uint8_t> frame = ReadAll(*sink, sink->GetLastAcqIndex(), &times);
    EXPECT_TRUE(grabber.StopLive());
    EXPECT_GE(asked.load(), 1);
    // Row y shows half of row y - 1 and half of row y - 2 (the first row where none is).
    ASSERT_EQ(frame.size(), 16u);
    EXPECT_EQ(std::vector<uint8_t>({frame[0], frame[4], frame[8], frame[12]}),
              std::vector<uint8_t>({5, 5, 10, 20}));
}

// A camera whose frames arrive later than a frame period still takes its scenes on the grid:
// each frame arrives its delay after its scene, in the order the scenes were taken.
TEST(SimulatedGrabber, FramesOlderThanAPeriodArriveInTheirScenesOrder)
{
    constexpr int kSide = 64;
    constexpr int kDelayMs = 250;  // almost four periods at 15 frames a second
    auto ux = SimulatedGrabberDevice::Make33UX(L"DFK 33UX (simulated)", L"1", kSide);
    std::vector<uint8_t> picture(kSide * kSide);
    for (size_t i = 0; i < picture.size(); ++i) {
        picture[i] = static_cast<uint8_t>(i / kSide);  // each row its number
    }
    ux->SetFramePicture("YUY2 (2048x2048)", picture);
    // Scene k shows the picture k rows down, so the last row of its frame reads 63 - k.
    std::mutex askedMutex;
    std::vector<int64_t> askedAtMs;
    ux->SetPictureShift([&] {
        std::lock_guard lock(askedMutex);
        askedAtMs.push_back(NowMs());
        return static_cast<double>(askedAtMs.size() - 1);
    });
    ux->SetFrameDelay(kDelayMs);
    ux->SetFreeRunning(true);
    ScopedSimulatedGrabberDevices attached({ux});
    SimulatedGrabber grabber;
    const std::shared_ptr<FrameHandlerSink> sink = StartFullFrames(grabber, 30);
    ASSERT_TRUE(sink);
    struct Arrival {
        int64_t atMs;
        int scene;
    };
    std::vector<Arrival> arrivals;
    uint64_t lastFrame = UINT64_MAX;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (arrivals.size() < 8 && std::chrono::steady_clock::now() < deadline) {
        SampleTimes times;
        const int last = sink->GetLastAcqIndex();
        const std::vector<uint8_t> frame = last >= 0 ? ReadAll(*sink, last, &times)
                                                     : std::vector<uint8_t>();
        if (!frame.empty() && times.further != lastFrame) {
            lastFrame = times.further;
            ASSERT_EQ(frame.size(), picture.size());
            arrivals.push_back({NowMs(), kSide - 1 - frame.back()});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(grabber.StopLive());
    ASSERT_EQ(arrivals.size(), 8u);
    std::lock_guard lock(askedMutex);
    for (size_t i = 0; i < arrivals.size(); ++i) {
        const Arrival& a = arrivals[i];
        ASSERT_GE(a.scene, 0);
        ASSERT_LT(static_cast<size_t>(a.scene), askedAtMs.size());
        EXPECT_GE(a.atMs - askedAtMs[a.scene], kDelayMs) << "scene " << a.scene;
        if (i > 0) {
            EXPECT_GT(a.scene, arrivals[i - 1].scene);
        }
    }
    // While the first frame was on its way the camera took the next scenes.
    const int64_t firstArrival = arrivals.front().atMs;
    EXPECT_GE(std::count_if(askedAtMs.begin(), askedAtMs.end(),
                            [&](int64_t t) { return t <= firstArrival; }),
              3);
}

}  // namespace
}  // namespace qm
