/*
 * Checks the raw-to-BGR converters and the camera name filter directly, then drives one
 * V4l2Grabber through a whole session on simulated nodes. The session order matters: list, open,
 * choose format and rate, write controls, attach a sink, start, read, stop, close. Each step uses
 * state left by the one before, so ASSERT guards those that later lines depend on.
 */
#include "platform/media/V4l2Grabber.h"

#include <linux/videodev2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/sim/FakeVideoDevice.h"

namespace qm {
namespace {

TEST(V4l2Grabber, ConvertsYuyvAndGreyToBottomUpBgr)
{
    // Two rows of two pixels: black and white on the top row, mid grey below.
    const uint8_t yuyv[] = {16, 128, 235, 128, 126, 128, 126, 128};
    uint8_t bgr[12] = {};
    // Output starts with the bottom row, so grey precedes black and white. Studio-range luma
    // 16..235 is stretched to 0..255: (126 - 16) * 255 / 219 is about 128.
    YuyvToBgrBottomUp(yuyv, 2, 2, bgr);
    const uint8_t expected[] = {128, 128, 128, 128, 128, 128, 0, 0, 0, 255, 255, 255};
    for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR(bgr[i], expected[i], 1) << i;
    }
    const uint8_t red[] = {81, 90, 81, 240};  // studio-range red
    uint8_t one[6] = {};
    YuyvToBgrBottomUp(red, 2, 1, one);
    EXPECT_LE(one[0], 2);
    EXPECT_LE(one[1], 2);
    // Bytes are in B, G, R order, so red lands at index 2.
    EXPECT_GE(one[2], 253);
    const uint8_t grey[] = {1, 2, 3, 4};
    uint8_t g[12] = {};
    GreyToBgrBottomUp(grey, 2, 2, g);
    EXPECT_EQ(g[0], 3);
    EXPECT_EQ(g[5], 4);
    // A row of two pixels takes 6 bytes with no padding, so the top row starts at index 6.
    EXPECT_EQ(g[6], 1);
}

TEST(V4l2Grabber, VendorNodesOnly)
{
    // Lower case is accepted, and so is a model code that follows other text.
    for (const char* name : {"DMK 33UX264", "dfk 27aup031", "TIS UVC Device", "xx 27AU"}) {
        EXPECT_TRUE(IsVendorCameraName(name)) << name;
    }
    for (const char* name : {"Fen Lux Webcam Q71", "See3CAM_CU30", "Integrated Camera"}) {
        EXPECT_FALSE(IsVendorCameraName(name)) << name;
    }
}

TEST(V4l2Grabber, FormatsRatesFramesAndControlsOverANode)
{
    sim::FakeVideoSystem system;
    ScopedVideoDevices devices(system);
    system.AddNode("Fen Lux Webcam Q71");
    auto node = system.AddNode("DMK 33UX264");
    // Two YUYV entries differ just in rate, which yields the 15 and 30 list below.
    node->SetModes({{V4L2_PIX_FMT_YUYV, 4, 2, 15, 1}, {V4L2_PIX_FMT_YUYV, 4, 2, 30, 1},
                    {V4L2_PIX_FMT_GREY, 4, 2, 15, 1}});
    node->SetFrames({std::vector<uint8_t>{16, 128, 16, 128, 16, 128, 16, 128,        // black row
                                          235, 128, 235, 128, 235, 128, 235, 128}});  // white row
    node->SetRange(CameraControlProperty::Exposure, {-13, -2, 1, -6});
    node->SetRange(ProcAmpProperty::Gain, {0, 100, 1, 10});

    V4l2Grabber grabber;
    const auto items = grabber.GetAvailableVideoCaptureDevices();
    // The webcam node is filtered out, leaving one of two.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].uniqueName, L"DMK 33UX264");
    ASSERT_TRUE(grabber.OpenDev(items[0]));
    EXPECT_FALSE(grabber.SetVideoFormat("YUY2 (8x8)"));
    EXPECT_FALSE(grabber.SetVideoFormat("RGB32 (4x2)"));
    // The bracketed suffix is accepted although the node's mode has no such part.
    ASSERT_TRUE(grabber.SetVideoFormat("YUY2 (4x2) [Skipping 2x]"));
    EXPECT_EQ(grabber.GetVideoFormat().colorFormat, "YUY2");
    EXPECT_EQ(grabber.GetVideoFormat().bitsPerPixel, 16);
    EXPECT_EQ(grabber.GetAvailableFPS(), (std::vector<double>{15.0, 30.0}));
    EXPECT_FALSE(grabber.SetFPS(7.5));
    ASSERT_TRUE(grabber.SetFPS(30.0));
    EXPECT_EQ(node->ModesSet().back(), (VideoMode{V4L2_PIX_FMT_YUYV, 4, 2, 30, 1}));

    int32_t lo = 0;
    int32_t hi = 0;
    ASSERT_TRUE(grabber.GetRange(Vcd::ItemExposure, Vcd::ElementValue, lo, hi));
    EXPECT_EQ(lo, -13);
    EXPECT_TRUE(grabber.SetRangeValue(Vcd::ItemExposure, Vcd::ElementValue, -6));
    EXPECT_TRUE(grabber.SetSwitch(Vcd::ItemGain, Vcd::ElementAuto, true));
    // The first field separates camera controls (true) from picture controls (false). Switching
    // gain to auto still writes a value, the 10 from its range.
    EXPECT_EQ(node->Writes(), (std::vector<sim::PropertyWrite>{{true, 4, -6, kPropertyFlagManual},
                                                               {false, 9, 10, kPropertyFlagAuto}}));
    EXPECT_FALSE(grabber.SetRangeValue(Vcd::ItemPartialScan, Vcd::ElementOffsetX, 5));
    EXPECT_FALSE(grabber.HasInterface(Vcd::ItemExposure, Vcd::ElementValue,
                                      Vcd::InterfaceAbsoluteValue));

    auto sink = std::make_shared<FrameHandlerSink>(SinkFrameType::RGB24, 30);
    ASSERT_TRUE(grabber.SetSinkType(sink));
    ASSERT_TRUE(grabber.StartLive(false));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The index stays negative until a frame arrives; the deadline keeps a stalled stream from
    // hanging the test.
    while (sink->GetLastAcqIndex() < 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(sink->ReadLastBuffer([&](const uint8_t* d, size_t n, const SampleTimes&) {
        bytes.assign(d, d + n);
    }));
    ASSERT_EQ(bytes.size(), 4u * 2u * 3u);
    EXPECT_EQ(bytes[0], 255);  // the white bottom row comes first
    // Byte 12 begins the second output row (4 pixels * 3 bytes), the black one.
    EXPECT_EQ(bytes[12], 0);
    EXPECT_TRUE(grabber.StopLive());
    EXPECT_FALSE(node->Streaming());
    EXPECT_TRUE(grabber.CloseDev());
}

}  // namespace
}  // namespace qm
