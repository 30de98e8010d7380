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
    // Each buffer carries when the sink published it, on the process clock: what a reader
    // held up on its way still knows of its copy.
    FakeClock clock(1000);
    ScopedClockOverride override(clock);
    std::vector<const uint8_t*> seen;
    for (int i = 0; i < 7; ++i) {
        sink.Spare().assign(16, static_cast<uint8_t>(i));
        SampleTimes times{i * 10, i * 10 + 5, static_cast<uint64_t>(i)};
        times.publishedMs = 5;  // the sink's own stamp, not the grabber's
        EXPECT_EQ(sink.Publish(times), 1000 + i);
        clock.Advance(1);
        int64_t published = -1;
        sink.ReadLastBuffer([&](const uint8_t* data, size_t, const SampleTimes& t) {
            seen.push_back(data);
            published = t.publishedMs;
        });
        EXPECT_EQ(published, 1000 + i);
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
    ux->SetPictureShift([&asked](int64_t) {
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
    ux->SetPictureShift([&](int64_t) {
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

// The optics' blur: a Gaussian of the given width that keeps the light; none at 0.
TEST(SimulatedGrabber, BlurSpreadsAPointAsAGaussianAndKeepsItsLight)
{
    constexpr int kSide = 21;
    std::vector<uint8_t> point(kSide * kSide, 0);
    point[10 * kSide + 10] = 255;
    EXPECT_EQ(BlurPicture(point, kSide, kSide, 0.0), point);
    EXPECT_EQ(BlurPicture(point, kSide, kSide - 1, 1.5), point);  // the size does not match
    const std::vector<uint8_t> blurred = BlurPicture(point, kSide, kSide, 1.5);
    ASSERT_EQ(blurred.size(), point.size());
    auto at = [&](int x, int y) { return static_cast<double>(blurred[y * kSide + x]); };
    // 255 / (2 pi sigma^2) at the centre; exp(-d^2 / (2 sigma^2)) of it d pixels away.
    EXPECT_NEAR(at(10, 10), 255.0 / (2.0 * M_PI * 1.5 * 1.5), 0.6);
    for (const int d : {1, 2, 3}) {
        const double expected = at(10, 10) * std::exp(-d * d / (2.0 * 1.5 * 1.5));
        EXPECT_NEAR(at(10 + d, 10), expected, 0.6) << d;
        EXPECT_NEAR(at(10, 10 - d), expected, 0.6) << d;
    }
    double light = 0.0;
    for (const uint8_t v : blurred) {
        light += v;
    }
    EXPECT_NEAR(light, 255.0, 12.0);  // each pixel rounded
    // The edge repeats beyond the picture: a flat picture stays flat to its corners.
    EXPECT_EQ(BlurPicture(std::vector<uint8_t>(64, 77), 8, 8, 2.0), std::vector<uint8_t>(64, 77));
}

// Sensor noise: of the standard deviation asked, new in every frame, the same on a pixel's
// three bytes, clipped at the grey scale's ends.
TEST(SimulatedGrabber, SensorNoiseHasItsDeviationAndIsNewEachFrame)
{
    constexpr int kSide = 256;
    const std::vector<int16_t> table = MakeSensorNoiseTable(16.0);
    uint64_t random = 1;
    std::vector<uint8_t> first(kSide * kSide, 128);
    std::vector<uint8_t> second = first;
    AddSensorNoise(table, kSide, kSide, 1, random, first);
    AddSensorNoise(table, kSide, kSide, 1, random, second);
    double sum = 0.0;
    double squares = 0.0;
    double products = 0.0;
    for (size_t i = 0; i < first.size(); ++i) {
        const double a = first[i] - 128.0;
        const double b = second[i] - 128.0;
        sum += a;
        squares += a * a;
        products += a * b;
    }
    const double n = static_cast<double>(first.size());
    EXPECT_NEAR(sum / n, 0.0, 0.3);
    EXPECT_NEAR(std::sqrt(squares / n), 16.0, 0.4);
    EXPECT_NEAR(products / squares, 0.0, 0.05);  // the frames' noise is not the same
    // No frame's noise is another's moved: the second frame against the first, every shift
    // up to the tracker's search of +-3 x +-30 pixels.
    double worst = 0.0;
    for (int dy = -30; dy <= 30; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
            double cross = 0.0;
            for (int y = 40; y < kSide - 40; ++y) {
                for (int x = 8; x < kSide - 8; ++x) {
                    cross += (first[y * kSide + x] - 128.0) *
                             (second[(y + dy) * kSide + x + dx] - 128.0);
                }
            }
            worst = std::max(worst, std::fabs(cross) / ((kSide - 80) * (kSide - 16)));
        }
    }
    EXPECT_LT(worst / (16.0 * 16.0), 0.05);
    std::vector<uint8_t> rgb(4 * 3, 250);
    AddSensorNoise(MakeSensorNoiseTable(40.0), 2, 2, 3, random, rgb);
    for (size_t pixel = 0; pixel < 4; ++pixel) {
        EXPECT_EQ(rgb[3 * pixel], rgb[3 * pixel + 1]);
        EXPECT_EQ(rgb[3 * pixel], rgb[3 * pixel + 2]);
    }
    // A frame wider than a stretch of the table, and a table too short: no read past either.
    std::vector<uint8_t> wide(5000, 10);
    AddSensorNoise(table, 5000, 1, 1, random, wide);
    std::vector<uint8_t> untouched(16, 10);
    AddSensorNoise(std::vector<int16_t>(8, 100), 4, 4, 1, random, untouched);
    EXPECT_EQ(untouched, std::vector<uint8_t>(16, 10));
}

TEST(SimulatedGrabber, FrameStampReadsBackItsValueAndNothingElse)
{
    constexpr int kSide = 96;
    for (const uint32_t value : {0u, 1u, 0x80000000u, 123456789u, 0xFFFFFFFFu}) {
        std::vector<uint8_t> frame(kSide * kSide, 128);
        DrawFrameStamp(value, kSide, kSide, 1, RowOrder::TopDown, frame);
        uint32_t read = 0;
        ASSERT_TRUE(ReadFrameStamp(frame.data(), kSide, kSide, kSide, read)) << value;
        EXPECT_EQ(read, value);
        // Only the corner: 64 x 40 pixels.
        EXPECT_EQ(frame[40 * kSide], 128);
        EXPECT_EQ(frame[64], 128);
        // Three bytes a pixel, bottom-up rows: the stamp is in the picture's top-left corner.
        std::vector<uint8_t> rgb(kSide * kSide * 3, 128);
        DrawFrameStamp(value, kSide, kSide, 3, RowOrder::BottomUp, rgb);
        std::vector<uint8_t> grey(kSide * kSide);
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                grey[y * kSide + x] = rgb[((kSide - 1 - y) * kSide + x) * 3 + 1];
            }
        }
        ASSERT_TRUE(ReadFrameStamp(grey.data(), kSide, kSide, kSide, read)) << value;
        EXPECT_EQ(read, value);
    }
    // A picture without a stamp, a bit that flipped, a picture smaller than the stamp.
    uint32_t read = 7;
    std::vector<uint8_t> plain(kSide * kSide, 128);
    EXPECT_FALSE(ReadFrameStamp(plain.data(), kSide, kSide, kSide, read));
    std::vector<uint8_t> dark(kSide * kSide, 0);
    EXPECT_FALSE(ReadFrameStamp(dark.data(), kSide, kSide, kSide, read));  // its check is ~0
    std::vector<uint8_t> flipped(kSide * kSide, 128);
    DrawFrameStamp(123456789u, kSide, kSide, 1, RowOrder::TopDown, flipped);
    for (int y = 8; y < 16; ++y) {
        std::fill_n(flipped.begin() + y * kSide + 56, 8, flipped[y * kSide + 56] ^ 0xFF);
    }
    EXPECT_FALSE(ReadFrameStamp(flipped.data(), kSide, kSide, kSide, read));
    std::vector<uint8_t> small(63 * 40, 128);
    DrawFrameStamp(5u, 63, 40, 1, RowOrder::TopDown, small);
    EXPECT_EQ(small, std::vector<uint8_t>(63 * 40, 128));
    EXPECT_FALSE(ReadFrameStamp(small.data(), 63, 40, 63, read));
    EXPECT_EQ(read, 7u);
}

// Live frames with everything a camera adds: blurred, noisy, stamped with the time the scene
// was asked for, which their sample times count from the stream's start; each told as it
// reaches the sink, its delay after its scene.
TEST(SimulatedGrabber, FreeRunningFramesCarryNoiseBlurAndTheirScenesTime)
{
    constexpr int kSide = 128;
    auto ux = SimulatedGrabberDevice::Make33UX(L"DFK 33UX (simulated)", L"1", kSide);
    std::vector<uint8_t> picture(kSide * kSide, 60);
    std::fill(picture.begin() + kSide * kSide / 2, picture.end(), 200);  // an edge at row 64
    ux->SetFramePicture("YUY2 (2048x2048)", picture);
    ux->SetBlur(2.0);
    ux->SetSensorNoise(8.0);
    ux->SetFrameStamp(true);
    std::mutex askedMutex;
    std::vector<int64_t> sceneMs;
    ux->SetPictureShift([&](int64_t at) {
        std::lock_guard lock(askedMutex);
        sceneMs.push_back(at);
        return 0.0;
    });
    std::vector<std::pair<int64_t, int64_t>> delivered;  // scene, delivery
    ux->SetFrameDelivered([&](int64_t scene, int64_t at) {
        std::lock_guard lock(askedMutex);
        delivered.emplace_back(scene, at);
    });
    ux->SetFrameDelay(30);
    ux->SetFreeRunning(true);
    ScopedSimulatedGrabberDevices attached({ux});
    SimulatedGrabber grabber;
    const std::shared_ptr<FrameHandlerSink> sink = StartFullFrames(grabber, 30);
    ASSERT_TRUE(sink);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sink->GetLastAcqIndex() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(sink->GetLastAcqIndex(), 2);
    EXPECT_TRUE(grabber.StopLive());
    const int64_t graphStartMs = grabber.GetGraphStartReferenceTime() / 10000;
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i <= 2; ++i) {
        SampleTimes times;
        frames.push_back(ReadAll(*sink, i, &times));
        ASSERT_EQ(frames.back().size(), picture.size());
        uint32_t stamp = 0;
        ASSERT_TRUE(ReadFrameStamp(frames.back().data(), kSide, kSide, kSide, stamp)) << i;
        std::lock_guard lock(askedMutex);
        ASSERT_LT(static_cast<size_t>(i), sceneMs.size());
        EXPECT_EQ(stamp, static_cast<uint32_t>(sceneMs[i])) << i;
        EXPECT_EQ(times.start, (sceneMs[i] - graphStartMs) * 10000) << i;
        ASSERT_LT(static_cast<size_t>(i), delivered.size());
        EXPECT_EQ(delivered[i].first, sceneMs[i]) << i;
        EXPECT_GE(delivered[i].second, sceneMs[i] + 30) << i;
    }
    // Below the stamp, the noise differs from frame to frame around the blurred edge: the
    // column's mean climbs over a few rows, not at one.
    double rowMean[kSide] = {};
    int differ = 0;
    for (int y = 48; y < 80; ++y) {
        for (int x = 70; x < kSide; ++x) {
            rowMean[y] += frames[2][y * kSide + x] / double(kSide - 70);
            differ += frames[1][y * kSide + x] != frames[2][y * kSide + x] ? 1 : 0;
        }
    }
    EXPECT_GT(differ, 32 * (kSide - 70) / 2);
    EXPECT_NEAR(rowMean[50], 60.0, 3.0);
    EXPECT_NEAR(rowMean[78], 200.0, 3.0);
    EXPECT_GT(rowMean[63], 75.0);   // sharp, row 63 would read 60
    EXPECT_LT(rowMean[64], 185.0);  // and row 64 200
}

}  // namespace
}  // namespace qm
