/*
 * Drives the camera classes against simulated grabber devices and checks both ends: the camera's
 * fields, return codes and texts, and the formats and property values that reach the device. A
 * fixture swaps in a hand-set clock and a recorder for message boxes, so times and box texts
 * compare exactly. Devices have to be attached before a camera is opened, and opened before it is
 * initialised; frames are then pushed by the test itself, so nothing here depends on a running
 * thread. Settings also make the round trip through the camera's text line, which some tests use
 * to configure a camera.
 */
#include "imaging/DMKCamera.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "platform/media/SimulatedGrabber.h"
#include "platform/UiPrompts.h"
#include "tests/imaging/MediaCameraFixture.h"
#include "tests/imaging/TestCamera.h"
#include "tests/sim/LogCapture.h"

namespace qm {
namespace {

// Format names still say 2048x2048, so a width equal to kSide shows that the size was taken from
// the device and not from the name.
constexpr int32_t kSide = 32;  // simulated frames stay small

// Member order matters: clock and prompts are built before the overrides that refer to them, and
// m_attached, declared last, is destroyed first, so devices detach while both overrides still
// stand.
class DmkCameraTest : public ::testing::Test {
protected:
    DmkCameraTest() : m_clockOverride(clock), m_prompts(prompts) {}

    // Attaches the devices and opens and initialises the camera on them.
    template <typename Cam>
    void Start(Cam& cam, std::vector<std::shared_ptr<SimulatedGrabberDevice>> devices)
    {
        Attach(std::move(devices));
        // A fatal assertion returns from Start alone. The calling test is marked failed but its
        // body goes on.
        ASSERT_EQ(cam.Open(), 1);
        ASSERT_EQ(cam.Initialize(), 1);
    }
    void Attach(std::vector<std::shared_ptr<SimulatedGrabberDevice>> devices)
    {
        // Without this reset the assignment would build the new scope first and destroy the old
        // one afterwards, and that late end would detach the new devices too.
        m_attached.reset();  // its end detaches every device
        m_attached = std::make_unique<ScopedSimulatedGrabberDevices>(std::move(devices));
    }
    // Keeps the order of the requests, so comparing the whole list checks the number and order of
    // the boxes as well as their words.
    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const PromptRequest& r : prompts.Requests()) {
            texts.push_back(r.text);
        }
        return texts;
    }

    // A start other than 0 makes a time that lacks the clock's part stand out: offsets below are
    // 10000 and a little more.
    FakeClock clock{10000};
    RecordingPrompts prompts;
    test::LogCapture log;

private:
    ScopedClockOverride m_clockOverride;
    ScopedPrompts m_prompts;
    std::unique_ptr<ScopedSimulatedGrabberDevices> m_attached;
};

std::string WriteLine(Camera& cam)
{
    std::ostringstream out;
    cam.Write(out);
    return out.str();
}

// Reads a line the way the block reader does: id and name first.
template <typename Cam>
std::string ReadLine(Cam& cam, const std::string& line)
{
    std::istringstream in(line);
    int id = 0;
    std::string name;
    in >> id >> name;
    // Read leaves here the word it stopped at, which belongs to whatever follows the camera: "5"
    // for a next line that starts with id 5.
    std::string token;
    cam.Read(in, id, token);
    return token;
}

TEST_F(DmkCameraTest, CamerasLineIsWrittenExactlyAndReadBack)
{
    DMK33UXCamera cam;
    EXPECT_EQ(WriteLine(cam),
              "1\tDMKCamera\tUSB\t10\t10\tCameraIndex 255\tPixPerUmPerZoom\t0.305\tMaxfps\t15\t"
              "Resolution 2048x2048\n");
    // With autoShutter set, the word Auto takes the place of the shutter number; the gain column
    // keeps its 10.
    cam.SetROI(true, 0, 512, 2048, 1024);
    cam.autoShutter = true;
    EXPECT_EQ(WriteLine(cam),
              "1\tDMKCamera\tUSB\tAuto\t10\tCameraIndex 255\tPixPerUmPerZoom\t0.305\tMaxfps\t15\t"
              "Resolution 2048x2048 ROI 0 512 2048 1024\n");

    DMK33UXCamera read;
    // Mixed-case "fireWIRE" and "auto" are accepted on reading but come out below as "Firewire"
    // and "Auto", so a line may change its spelling on the first round trip.
    EXPECT_EQ(ReadLine(read, "4\tDMKCamera\tfireWIRE\t12.5\tauto\tCameraIndex 0\tPixPerUmPerZoom\t"
                             "0.5\tMaxfps\t30\tResolution 1024x1024 ROI 1 2 3 4\n5\tVirtualCamera"),
              "5");
    EXPECT_EQ(read.id, 4);
    EXPECT_TRUE(read.IsFireWire());
    EXPECT_EQ(read.shutter, 12.5);
    EXPECT_FALSE(read.autoShutter);
    EXPECT_TRUE(read.autoGain);
    EXPECT_EQ(read.GetDeviceIndex(), 0);
    EXPECT_EQ(read.resolutionIndex, 1);
    EXPECT_DOUBLE_EQ(read.GetMaxFps(), 30.0);
    EXPECT_EQ(WriteLine(read),
              "4\tDMKCamera\tFirewire\t12.5\tAuto\tCameraIndex 0\tPixPerUmPerZoom\t0.5\tMaxfps\t30\t"
              "Resolution 1024x1024 ROI 1 2 3 4\n");

    // A 27AU line comes back as a 33UX with an unknown resolution.
    DMK27AUCamera au;
    DMK33UXCamera back;
    // The appended word stands in for the next block: getting it back proves that Read consumed
    // the whole camera line and nothing after it.
    EXPECT_EQ(ReadLine(back, WriteLine(au) + "BEGIN_DISPLAYS"), "BEGIN_DISPLAYS");
    EXPECT_EQ(back.GetTypeCode(), 5);
    EXPECT_EQ(back.resolutionIndex, 255);
    EXPECT_NE(WriteLine(back).find("\tResolution undefined\n"), std::string::npos);

    DMK33UXCamera bare;
    // With the optional parts left out, the device index, scale and frame rate keep their
    // defaults, but the resolution becomes 255, unlike a fresh camera's 2048x2048.
    EXPECT_EQ(ReadLine(bare, "2 DMKCamera USB 8 20 next"), "next");
    EXPECT_EQ(bare.resolutionIndex, 255);
    // An undefined resolution still yields a usable format name, the full-size one.
    EXPECT_EQ(bare.GetVideoFormat(bare.resolutionIndex), "YUY2 (2048x2048)");
    EXPECT_EQ(WriteLine(bare),
              "2\tDMKCamera\tUSB\t8\t20\tCameraIndex 255\tPixPerUmPerZoom\t0.305\tMaxfps\t15\t"
              "Resolution undefined\n");
    DMK33UXCamera outOfRange;
    // 300 does not fit the index. The result is 255, the value of a camera with no device chosen,
    // and not 44, which a bare cut to eight bits would give.
    ReadLine(outOfRange, "2 DMKCamera USB 8 20 CameraIndex 300 x");
    EXPECT_EQ(outOfRange.GetDeviceIndex(), 255);
}

TEST_F(DmkCameraTest, ModelTables)
{
    // No device is attached here: names, formats and conversions have to work on a camera that was
    // never opened.
    DMK33UXCamera ux;
    DMK27AUCamera au;
    EXPECT_EQ(ux.GetName(), "DMK33UXCamera");
    EXPECT_EQ(au.GetName(), "DMK27AUCamera");
    EXPECT_EQ(au.GetTypeCode(), 10);
    EXPECT_EQ(ux.IndexToResolution(1), "1024x1024");
    EXPECT_EQ(au.IndexToResolution(0), "1536x1536");
    EXPECT_EQ(au.IndexToResolution(7), "undefined");
    EXPECT_EQ(ux.GetVideoFormat(1), "YUY2 (1024x1024) [Skipping 2x]");
    EXPECT_EQ(au.GetVideoFormat(1), "RGB24 (1024x1024)");
    EXPECT_EQ(au.GetVideoFormat(0), "RGB24 (1536x1536)");
    EXPECT_EQ(ux.FormatVideoFormat(2048, 1024), "YUY2 (2048x1024)");
    EXPECT_EQ(au.FormatVideoFormat(64, 32), "RGB24 (64x32)");
    // The 33UX counts exposure as a power of two in seconds: 2^-6 s is 1/64 s, or 15.625 ms. The
    // 27AU counts tenths of a millisecond, so 100 is 10 ms.
    EXPECT_DOUBLE_EQ(ux.ExposureFromDevice(-6), 15.625);
    EXPECT_DOUBLE_EQ(au.ExposureFromDevice(100), 10.0);
    EXPECT_DOUBLE_EQ(au.ExposureToDevice(10), 100.0);
    EXPECT_EQ(ux.GetResolutionList(),
              (std::vector<std::string>{"2048x2048 24 bit color", "1024x1024 24 bit color"}));
    EXPECT_EQ(au.GetResolutionList(), std::vector<std::string>{"1280x960 24 bit color"});
    EXPECT_EQ(ux.GetHintText(1), "");
    EXPECT_EQ(ux.GetHintText(2), "Recommended Maximum Shutter = 10 mS ");
    EXPECT_EQ(ux.GetHintText(3), "Gain (0-100) ");
    EXPECT_EQ(ux.SetOption(1), -1);
    EXPECT_EQ(ux.SetFocus(5), 0);
    const Image* out = nullptr;
    int64_t stamp = 0;
    // -7 is the answer while the camera is not live; a failed start gives it too.
    EXPECT_EQ(ux.GetFrameAtTime(0, out, &stamp), -7);
}

TEST_F(DmkCameraTest, DeviceSearchByModel)
{
    // The other model comes first in the list, so index 1 for the 33UX shows a match by model and
    // not by position.
    Attach({SimulatedGrabberDevice::Make27AU(L"DMK 27AUJ003", L"1", kSide),
            SimulatedGrabberDevice::Make33UX(L"DMK 33UX264", L"2", kSide)});
    DMK33UXCamera ux;
    EXPECT_EQ(ux.Open(), 1);
    EXPECT_EQ(ux.GetDeviceIndex(), 1);
    DMK27AUCamera au;
    EXPECT_EQ(au.Open(), 1);
    EXPECT_EQ(au.GetDeviceIndex(), 0);

    // An index from the line opens that device without a search.
    auto first = SimulatedGrabberDevice::Make33UX(L"DMK 33UX264 A", L"3", kSide);
    auto second = SimulatedGrabberDevice::Make33UX(L"DMK 33UX264 B", L"4", kSide);
    Attach({first, second});
    DMK33UXCamera fixed;
    // Both devices match the model, so a search could settle on the first; the preset index has to
    // win even after FindDevice has run.
    fixed.SetDeviceIndex(1);
    EXPECT_EQ(fixed.FindDevice(), 2);
    EXPECT_EQ(fixed.Open(), 1);
    ASSERT_EQ(fixed.Initialize(), 1);
    // An empty format means the first device was left alone.
    EXPECT_EQ(first->CurrentFormat(), "");
    EXPECT_EQ(second->CurrentFormat(), "YUY2 (2048x2048)");
    EXPECT_EQ(fixed.GetWidth(), kSide);
    EXPECT_TRUE(fixed.IsBottomUp());
    EXPECT_EQ(fixed.GetBytesPerPixel(), 3);

    Attach({SimulatedGrabberDevice::Make27AU(L"DMK 27AUJ003", L"1", kSide)});
    DMK33UXCamera none;
    EXPECT_EQ(none.Open(), -1);
    EXPECT_EQ(none.GetDeviceIndex(), 255);
    Attach({});
    EXPECT_EQ(none.FindDevice(), -1);
}

TEST_F(DmkCameraTest, InitializeFailuresShowTheirBoxes)
{
    Attach({});
    DMK33UXCamera noDevice;
    noDevice.Open();
    EXPECT_EQ(noDevice.Initialize(), -1);

    auto ux = SimulatedGrabberDevice::Make33UX(L"DMK 33UX264", L"2", kSide);
    Attach({ux});
    DMK33UXCamera beyond;
    // Index 3 with one device attached: a preset index that does not exist gets a box of its own,
    // different from the one for no camera at all.
    beyond.SetDeviceIndex(3);
    beyond.Open();
    EXPECT_EQ(beyond.Initialize(), -1);

    // Rates of zero or below do not count as rates, so this list is as good as empty.
    ux->SetFps({0.0, -5.0});
    DMK33UXCamera noRates;
    noRates.Open();
    EXPECT_EQ(noRates.Initialize(), -1);

    ux->SetFps({15.0});
    ux->RefuseFps(true);
    DMK33UXCamera refused;
    refused.Open();
    EXPECT_EQ(refused.Initialize(), -1);
    EXPECT_FALSE(refused.live);

    // One box for each of the four failures so far, in order. The list is compared before the next
    // case, which reports through the log.
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"No Camera Detected\nCheck Connections...",
                                                    "Specified Camera Not Detected\nCheck Connections...",
                                                    "No FrameRates Detected\n",
                                                    "Error Setting Frame Rate\n"}));
    for (const PromptRequest& r : prompts.Requests()) {
        EXPECT_EQ(r.caption, "");
        EXPECT_EQ(r.buttons, PromptButtons::Ok);
    }

    ux->RefuseFps(false);
    ux->RefuseStartLive(true);
    DMK33UXCamera notLive;
    notLive.Open();
    // Drops what earlier cameras and Open logged, so the text below comes from Initialize alone.
    log.Take();
    EXPECT_EQ(notLive.Initialize(), -1);
    EXPECT_EQ(log.Text(), "ERROR: DMKCamera startLive Failed\n");
    EXPECT_FALSE(notLive.live);
    const Image* out = nullptr;
    int64_t stamp = 0;
    EXPECT_EQ(notLive.GetFrameAtTime(0, out, &stamp), -7);
}

TEST_F(DmkCameraTest, ClockOffsetFromTheReferenceTimes)
{
    auto ux = SimulatedGrabberDevice::Make33UX(L"DMK 33UX264", L"2", kSide);
    DMK33UXCamera cam;
    log.Take();
    Start(cam, {ux});
    EXPECT_NE(log.Text().find("DMKCamera startLive (0)\n"), std::string::npos);
    // The reference time is 0 at the start, as the logged number shows, and then 7 is added in its
    // place.
    EXPECT_EQ(cam.GetClockOffset(), 10000 + 7);

    struct Case {
        int64_t b;
        int64_t added;
    };
    // A reference time b below 100 is added to the current clock: 40 gives 10040 + 40 = 10080 and
    // 99 gives 10198. From 100 on, 7 is added instead: 10100 + 7 = 10107.
    for (const Case& c : {Case{40, 40}, Case{100, 7}, Case{99, 99}}) {
        // The graph started when the camera went live (clock 10000).
        clock.Set(10000 + c.b);
        log.Take();
        cam.StartClockOffset();
        EXPECT_EQ(cam.GetClockOffset(), 10000 + c.b + c.added) << c.b;
        EXPECT_EQ(log.Text(), FormatC("DMKCamera startLive (%d)\n", static_cast<int>(c.b)));
    }
}

TEST_F(DmkCameraTest, FrameAtTimeSearchesTheSinkBuffers)
{
    auto ux = SimulatedGrabberDevice::Make33UX(L"DMK 33UX264", L"2", kSide);
    DMK33UXCamera cam;
    Start(cam, {ux});
    const int64_t offset = cam.GetClockOffset();
    // The camera looks half a frame period later than the time asked for, so requests subtract it
    // to aim at an exact stream time.
    const int64_t half = 33;  // 1000 / 15 / 2
    auto push = [&](int i) {
        // Sink times count 100 ns units: frame 2 starts at 2000000, which is 200 ms, and lasts
        // 660000, or 66 ms. Its bytes are 2 and its number 5002, so either one identifies it.
        const int64_t s = int64_t{i} * 100 * 10000;
        ASSERT_TRUE(ux->PushFrame(static_cast<uint8_t>(i), s, s + 660000, 5000 + i));
    };
    for (int i = 0; i < 5; ++i) {
        push(i);
    }
    const Image* out = nullptr;
    int64_t stamp = 0;
    // Stream time 250 lies in [200, 300): the third frame.
    ASSERT_EQ(cam.GetFrameAtTime(offset + 250 - half, out, &stamp), 1);
    // The stamp is the frame's own start moved to the program's clock, not the time asked for.
    EXPECT_EQ(stamp, offset + 200);
    EXPECT_EQ(out->GetBuffer()[0], 2);
    EXPECT_EQ(cam.lastBufferIndex, 2);
    // The further value is the frame number, not the sensor height.
    EXPECT_EQ(cam.GetFrameNumber(), 5002u);
    EXPECT_EQ(out->Settings().yFull, 0);

    // Rising times resume after the last buffer returned.
    ASSERT_EQ(cam.GetFrameAtTime(offset + 310 - half, out, &stamp), 1);
    EXPECT_EQ(stamp, offset + 300);
    EXPECT_EQ(cam.lastBufferIndex, 3);

    // Beyond the newest frame: not arrived, nothing changes.
    EXPECT_EQ(cam.GetFrameAtTime(offset + 900, out, &stamp), -2);
    EXPECT_EQ(cam.lastBufferIndex, 3);
    EXPECT_EQ(stamp, offset + 300);
    EXPECT_EQ(cam.overloadCount, 0);

    // Older than every buffer once the ring has wrapped: overwritten, logged once, counted.
    for (int i = 5; i < 40; ++i) {
        // These 40 frames exceed the 30 buffers that the resolution test reads from GetRingCount,
        // so the early frames are overwritten.
        push(i);
    }
    log.Take();
    EXPECT_EQ(cam.GetFrameAtTime(offset + 100, out, &stamp), -1);
    EXPECT_EQ(cam.GetFrameAtTime(offset + 200, out, &stamp), -1);
    EXPECT_EQ(cam.overloadCount, 2);
    EXPECT_EQ(log.Text(), "Image buffer overloaded\n\tsome images have not been saved.\n");
    // Falling behind does not block later searches: stream time 3950 finds the newest frame, which
    // starts at 3900.
    ASSERT_EQ(cam.GetFrameAtTime(offset + 3950 - half, out, &stamp), 1);
    EXPECT_EQ(out->GetBuffer()[0], 39);

    EXPECT_GE(cam.GetMsToNextFrame(), 0);
    // One period at 15 frames a second is 66.7 ms, so 67 is the longest wait.
    EXPECT_LE(cam.GetMsToNextFrame(), 67);
}

TEST_F(DmkCameraTest, GainAndShutterThroughTheProperties)
{
    auto ux = SimulatedGrabberDevice::Make33UX(L"DMK 33UX264", L"2", kSide);
    DMK33UXCamera cam;
    test::CameraTextRecorder texts;
    texts.Attach(cam);
    Start(cam, {ux});
    // Initialisation sends texts of its own; clearing them leaves those of the calls below.
    texts.Clear();

    cam.SetGainPercent(150);
    EXPECT_EQ(cam.gain, 100.0);
    cam.SetGainPercent(10);
    cam.StepGain(-20);
    EXPECT_EQ(cam.gain, 0.0);
    cam.SetGainPercent(50);
    int32_t value = 0;
    ASSERT_TRUE(ux->RangeValue(Vcd::ItemGain, Vcd::ElementValue, value));
    // Half of the range 0 to 1023 is 511.5, rounded up to 512.
    EXPECT_EQ(value, 512);
    // The texts carry the clamped values: 150 shows as 100.0, and 10 less 20 as 0.0.
    EXPECT_EQ(texts.TextsWithCode(42),
              (std::vector<std::string>{"100.0", "10.0", "0.0", "50.0"}));

    cam.SetShutter(10);
    ASSERT_TRUE(ux->RangeValue(Vcd::ItemExposure, Vcd::ElementValue, value));
    EXPECT_EQ(value, -6);  // trunc of -6.64
    // The device gets a whole power of two, yet the field keeps the value that was asked for.
    EXPECT_EQ(cam.shutter, 10.0);
    EXPECT_EQ(texts.TextsWithCode(43).back(), "10.0");
    cam.SetShutter(0);  // log of 0: the range minimum
    ASSERT_TRUE(ux->RangeValue(Vcd::ItemExposure, Vcd::ElementValue, value));
    EXPECT_EQ(value, -13);

    // Automatic values are read back from the device.
    cam.SetAutoGain(true);
    bool on = false;
    ASSERT_TRUE(ux->SwitchValue(Vcd::ItemGain, Vcd::ElementAuto, on));
    EXPECT_TRUE(on);
    ux->SetRange(Vcd::ItemGain, Vcd::ElementValue, 0, 1023, 256);
    // 256 of 1023 is 25.02 percent, reported as 25.
    EXPECT_EQ(cam.ReportGain(), 25.0);
    ux->SetRange(Vcd::ItemGain, Vcd::ElementValue, 7, 7, 7);  // no width: the field is kept
    EXPECT_EQ(cam.ReportGain(), 25.0);
    cam.SetAutoShutter(true);
    ux->SetRange(Vcd::ItemExposure, Vcd::ElementValue, -13, -2, -5);
    // 2^-5 s is 31.25 ms.
    EXPECT_EQ(cam.GetShutter(), 31.25);

    // A refused call leaves the field and the camera running.
    ux->RefuseProperties(true);
    cam.SetGainPercent(70);
    EXPECT_EQ(cam.gain, 25.0);
    // Back to manual, so that SetShutter has a value to set and the refusal is what keeps the
    // field at 31.25.
    cam.autoShutter = false;
    cam.SetShutter(3);
    EXPECT_EQ(cam.shutter, 31.25);
    ux->RefuseProperties(false);

    auto au = SimulatedGrabberDevice::Make27AU(L"DMK 27AUJ003", L"1", kSide);
    DMK27AUCamera cam27;
    // Start replaces the attached devices, so the first camera has lost its device and is not used
    // from here on.
    Start(cam27, {au});
    cam27.SetShutter(10);
    ASSERT_TRUE(au->RangeValue(Vcd::ItemExposure, Vcd::ElementValue, value));
    EXPECT_EQ(value, 100);
}

TEST_F(DmkCameraTest, FireWireShutterThroughTheAbsoluteValue)
{
    auto ux = SimulatedGrabberDevice::Make33UX(L"DMK 33UX264", L"2", kSide);
    DMK33UXCamera cam;
    // The connection type comes from the line, so it is read before the camera starts.
    ReadLine(cam, "1 DMKCamera Firewire 10 10 x");
    Start(cam, {ux});
    cam.SetShutter(1000);  // clamped to 250 ms
    EXPECT_EQ(cam.shutter, 250.0);
    double seconds = 0.0;
    ASSERT_TRUE(ux->AbsoluteValue(Vcd::ItemExposure, Vcd::ElementValue, seconds));
    // The absolute property is in seconds, the field in milliseconds: 250 ms is 0.25.
    EXPECT_DOUBLE_EQ(seconds, 0.25);
    ux->SetAbsolute(Vcd::ItemExposure, Vcd::ElementValue, 1, 100, 5, "ms");
    log.Take();
    cam.SetShutter(10);
    EXPECT_EQ(log.Text(), "Error setting camera shutter\n");
}

TEST_F(DmkCameraTest, GrabCopiesColourBottomUpAndNeedsALiveGrabber)
{
    auto au = SimulatedGrabberDevice::Make27AU(L"DMK 27AUJ003", L"1", 4);
    DMK27AUCamera cam;
    Start(cam, {au});
    std::unique_ptr<Image> frame;
    cam.CreateFrameImage(frame, 0);
    ASSERT_EQ(frame->GetKind(), kKindRGB8);
    ASSERT_EQ(frame->GetWidth(), 4u);
    EXPECT_EQ(cam.Grab(frame.get()), -1);  // no frame yet
    std::vector<uint8_t> bytes(4 * 4 * 3);
    for (size_t row = 0; row < 4; ++row) {
        // Device row r holds 10 + r in its 12 bytes, so a single byte tells which row landed
        // where.
        std::fill(bytes.begin() + static_cast<long>(row * 12), bytes.begin() + static_cast<long>(row * 12 + 12),
                  static_cast<uint8_t>(10 + row));
    }
    ASSERT_TRUE(au->PushFrameBytes(bytes, 0, 660000, 1));
    ASSERT_EQ(cam.Grab(frame.get()), 1);
    EXPECT_EQ(frame->GetBuffer()[0], 13);        // image row 0 is the buffer's last row
    EXPECT_EQ(frame->GetBuffer()[3 * 12], 10);
    cam.Close();
    EXPECT_EQ(cam.Grab(frame.get()), -1);

    test::FakeTimerHost host;
    EXPECT_EQ(cam.StartLive(host), 1234);
    EXPECT_EQ(cam.StopLive(host), 1);
    // The host sees 100 for the timer on start and -1 on stop, even though the camera has been
    // closed.
    EXPECT_EQ(host.calls, (std::vector<std::pair<int, int>>{{1234, 100}, {1234, -1}}));
}

// A grab says when its frame reached the program (the sink's stamp), not when it was asked
// for: an engine measures a frame held up on its way at the moment it shows.
TEST_F(DmkCameraTest, AGrabGivesTheMomentItsFrameArrived)
{
    auto ux = SimulatedGrabberDevice::Make33UX(L"DMK 33UX264", L"2", kSide);
    DMK33UXCamera cam;
    Start(cam, {ux});
    std::unique_ptr<Image> frame;
    cam.CreateFrameImage(frame, 0);
    clock.Set(20000);
    ASSERT_TRUE(ux->PushFrame(1, 0, 660000, 1));
    clock.Set(20040);
    // The frame is already in the sink, so no waiting is needed, which matters with a clock that
    // moves only when set.
    GrabbedFrame got = GrabFrameAfter(cam, frame.get(), 0, NowMs() + 100, [] { return false; });
    ASSERT_EQ(got.result, 1);
    EXPECT_EQ(got.number, 1u);
    EXPECT_EQ(got.askedAtMs, 20040);
    EXPECT_EQ(got.arrivedMs, 20000);

    // The same frame again: the same number and the same moment.
    clock.Set(20070);
    uint64_t number = 0;
    int64_t arrivedMs = 0;
    ASSERT_EQ(cam.GrabNumberedArrived(frame.get(), number, arrivedMs), 1);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(arrivedMs, 20000);

    ASSERT_TRUE(ux->PushFrame(2, 660000, 1320000, 2));
    clock.Set(20090);
    ASSERT_EQ(cam.GrabNumberedArrived(frame.get(), number, arrivedMs), 1);
    EXPECT_EQ(number, 2u);
    // Pushed while the clock stood at 20070 and grabbed at 20090: the later moment must not leak
    // into the stamp.
    EXPECT_EQ(arrivedMs, 20070);
}

TEST_F(DmkCameraTest, ResolutionAndRegionChangeTheFormat)
{
    auto ux = SimulatedGrabberDevice::Make33UX(L"DMK 33UX264", L"2", kSide);
    DMK33UXCamera cam;
    Start(cam, {ux});
    test::FakeTimerHost host;
    cam.StartLive(host);
    cam.SetResolutionIndex(1);
    EXPECT_EQ(ux->CurrentFormat(), "YUY2 (1024x1024) [Skipping 2x]");
    // The skipping format halves the side, 32 to 16, and the camera has to take up the new size.
    EXPECT_EQ(cam.GetWidth(), kSide / 2);
    EXPECT_EQ(cam.GetRingCount(), 30);
    // The last host call is a start and not a stop, so the change does not leave the live view
    // halted.
    EXPECT_EQ(host.calls.back(), (std::pair<int, int>{1234, 100}));

    cam.ApplyROI(true, 8, 4, 16, 8);
    EXPECT_EQ(ux->CurrentFormat(), "YUY2 (16x8)");
    int32_t x = 0;
    int32_t y = 0;
    ASSERT_TRUE(ux->RangeValue(Vcd::ItemPartialScan, Vcd::ElementOffsetX, x));
    ASSERT_TRUE(ux->RangeValue(Vcd::ItemPartialScan, Vcd::ElementOffsetY, y));
    // The horizontal offset is shifted by 200 for the device, 8 + 200 = 208, while the vertical
    // one passes unchanged.
    EXPECT_EQ(x, 208);
    EXPECT_EQ(y, 4);
    bool centre = true;
    ASSERT_TRUE(ux->SwitchValue(Vcd::ItemPartialScan, Vcd::ElementAutoCenter, centre));
    // Automatic centring would place the region itself, so it has to be off for the offsets to
    // count.
    EXPECT_FALSE(centre);
    EXPECT_EQ(cam.GetWidth(), 16);
    EXPECT_EQ(cam.GetHeight(), 8);
    EXPECT_TRUE(cam.GetGrabber()->IsLive());
    bool on = false;
    int rx = 0, ry = 0, rw = 0, rh = 0;
    cam.GetROI(&on, &rx, &ry, &rw, &rh);
    EXPECT_TRUE(on);
    EXPECT_EQ(rw, 16);
}

}  // namespace
}  // namespace qm
