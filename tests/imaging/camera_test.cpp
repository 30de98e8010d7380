/*
 * Checks the ring that cameras share, the polling for a new frame, and the simulated camera's
 * composed picture. The ring tests use a counter camera whose pixel values tell which grab filled
 * a slot, and a fake clock makes every stamp and deadline exact. The simulated camera gets a
 * texture file from a temporary folder and its stretch from a fake engine, and its pixels are
 * compared with geometry worked out by hand or with an OpenCV resize. Callbacks collect control
 * texts and log lines in globals, which outlive a test and so must be cleared before use.
 */
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/ImageLoader.h"
#include "imaging/VirtualCamera.h"
#include "platform/MessageLog.h"
#include "platform/ProcessClock.h"
#include "tests/imaging/TestCamera.h"

using namespace qm;
using qm::test::CounterCamera;
using qm::test::FakeTimerHost;
namespace fs = std::filesystem;

namespace {

// Texts in the order they were sent, each with its control code; a test clears the list before it
// registers CollectText.
std::vector<std::pair<std::string, int>> g_texts;
void CollectText(std::string text, int code, intptr_t userData)
{
    // Tests register the callback with 99, so this shows that the user data comes back unchanged.
    EXPECT_EQ(userData, 99);
    g_texts.emplace_back(std::move(text), code);
}

std::string g_log;
void CollectLog(std::string text, intptr_t)
{
    // Appends, so several messages form one string in which a test can count the line ends.
    g_log += text;
}

// Collects message-log text for the scope (the console copy is swallowed).
class LogCapture {
public:
    // GoogleTest allows one stdout capture at a time, so two of these scopes must not be nested.
    LogCapture()
    {
        g_log.clear();
        MessageLog::GetInstance()->SetCallback(CollectLog, 0);
        testing::internal::CaptureStdout();
    }
    // Ends the stdout capture and unhooks the callback; g_log keeps its text until the next
    // LogCapture clears it.
    ~LogCapture()
    {
        testing::internal::GetCapturedStdout();
        MessageLog::GetInstance()->SetCallback(nullptr, 0);
    }
};

// A temporary directory of its own for each test, deleted with its contents at the end of the
// scope.
class CameraFolder {
public:
    CameraFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "qm_camera_XXXXXX").string();
        // mkdtemp replaces the six X characters in place, which is why the pattern is a writable
        // string and not a literal.
        m_path = ::mkdtemp(pattern.data());
    }
    ~CameraFolder()
    {
        // With an error code remove_all reports a failed deletion there instead of throwing out of
        // the destructor.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

// Stands in for the engine that sets the stretch. The camera gets a pointer to it, so a test
// changes the fields between grabs without linking again, and the object must live as long as the
// camera reads it.
struct FakeEngine : SimulatedStretchSource {
    double GetAxisX() const override { return x; }
    double GetAxisY() const override { return y; }
    bool HasSampleRing() const override { return ring; }
    int32_t GetSampleCount() const override { return count; }
    int32_t GetNewestSampleX() const override { return sampleX; }
    int32_t GetNewestSampleY() const override { return sampleY; }
    double x = 0.0;
    double y = 0.0;
    bool ring = false;
    int32_t count = 0;
    int32_t sampleX = 0;
    int32_t sampleY = 0;
};

// A grey texture with a distinct value pattern, stored as TIFF so it reads back exactly.
std::unique_ptr<Image> WriteTexture(const std::string& path, uint32_t w, uint32_t h)
{
    std::unique_ptr<Image> t;
    CImageLoader::CreateFilledImage(t, kKindMono8, kFormatTiff, w, h, 0);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // One column adds 7 and one row adds 13, modulo 251, so a shift of a single pixel
            // changes the value. Pixel (100, 50) gives 700 + 650 = 1350, and 1350 % 251 = 95.
            t->SetPixel(static_cast<int>(x), static_cast<int>(y), (x * 7 + y * 13) % 251);
        }
    }
    CImageLoader loader;
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(loader.WriteImage(t.get(), path, 0, false, true), 0);
    return t;
}

// Makes a frame of the camera's own kind and size, which a test then passes to Grab.
std::unique_ptr<Image> Frame(VirtualCamera& camera)
{
    std::unique_ptr<Image> frame;
    camera.CreateFrameImage(frame, 0);
    return frame;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The ring

namespace {

// Gives frame 7 until its newAfter-th grab, then frame 8 (a camera whose next frame is late).
class LateFrameCamera : public CounterCamera {
public:
    explicit LateFrameCamera(int newAfter) : m_newAfter(newAfter) {}
    int GrabNumbered(Image*, uint64_t& frameNumber) override
    {
        // A failed grab returns before it is counted and leaves frameNumber as the caller set it.
        if (fail.load()) {
            return 0;
        }
        ++grabs;
        // With m_newAfter 3, grabs 1 to 3 report frame 7 and the fourth reports 8; with 0 the
        // first is already new.
        frameNumber = grabs > m_newAfter ? 8 : 7;
        return 1;
    }
    int grabs = 0;

private:
    const int m_newAfter;
};

}  // namespace

// Grabs until a frame other than the one before comes, and no longer than the deadline or a
// stop allows; a failed grab ends it with the frame before.
TEST(GrabFrameAfter, WaitsForANewFrameUpToItsDeadlineOrAStop)
{
    struct Case {
        int newAfter;
        int64_t waitMs;
        bool stopped;
        bool fails;
        int result;
        uint64_t number;
        int grabs;
    };
    // Columns follow Case: newAfter, waitMs, stopped, fails, then the expected result, frame
    // number and grab count. With polls 5 ms apart, a 20 ms wait has grabs at 0, 5, 10, 15 and 20
    // ms, hence 5. The stopped case still expects one grab, so a stop ends the waiting but does
    // not prevent the first try. The failed case counts 0 grabs because the fake returns before
    // counting.
    const Case cases[] = {
        {0, 100, false, false, 1, 8, 1},    // new at once
        {3, 100, false, false, 1, 8, 4},    // three polls of 5 ms
        {1000, 20, false, false, 1, 7, 5},  // the deadline: no new frame
        {1000, 100, true, false, 1, 7, 1},  // stopped
        {0, 100, false, true, 0, 7, 0},     // a failed grab
    };
    for (const Case& c : cases) {
        // Each case starts its own clock at 1000, since the deadline passed below is an absolute
        // time, 1000 + waitMs.
        FakeClock clock(1000);
        ScopedClockOverride useClock(clock);
        LateFrameCamera camera(c.newAfter);
        camera.fail = c.fails;
        ImageMono8 image;
        // The 7 is the number of the frame the caller already has; when no newer one comes, the
        // same number is returned with result 1, so the caller must compare numbers to know
        // whether the frame is new.
        const GrabbedFrame got =
            GrabFrameAfter(camera, &image, 7, 1000 + c.waitMs, [&] { return c.stopped; });
        EXPECT_EQ(got.result, c.result) << c.newAfter << " " << c.waitMs;
        EXPECT_EQ(got.number, c.number) << c.newAfter << " " << c.waitMs;
        EXPECT_EQ(camera.grabs, c.grabs) << c.newAfter << " " << c.waitMs;
        EXPECT_EQ(got.arrivedMs, -1);  // the camera cannot tell
    }
}

TEST(CameraRing, KeepsAnExistingRingAndCountsSlots)
{
    FakeClock clock(1000);
    ScopedClockOverride clockScope(clock);
    FakeTimerHost host;
    CounterCamera camera;
    // Before StartLive there are no slots: the newest index is -1 and the next one to fill is 0.
    EXPECT_FALSE(camera.IsRingReady());
    EXPECT_EQ(camera.GetLastIndex(), -1);
    EXPECT_EQ(camera.GetNextIndex(), 0);
    const Image* out = nullptr;
    int64_t stamp = 0;
    EXPECT_EQ(camera.GetFrameAtTime(0, out, &stamp), -7);  // no live frames yet
    // Capture answers 1 even though nothing was stored, so its result does not tell whether a
    // frame arrived; the last index does.
    EXPECT_EQ(camera.Capture(nullptr), 1);                 // nothing to capture into
    EXPECT_EQ(camera.GetLastIndex(), -1);

    EXPECT_EQ(camera.StartLive(host), 1234);
    ASSERT_EQ(camera.GetRingCount(), 30);
    EXPECT_TRUE(camera.IsRingReady());
    // Taken after the ring is built, so any frame made by the second SetBufferCount would show as
    // a higher count.
    const int made = camera.framesMade;
    camera.Capture(nullptr);
    camera.Capture(nullptr);
    const Image* slot0 = camera.GetRingImage(0);
    const int64_t stamp0 = camera.GetStamp(0);
    // Asking for the count the ring already has must be a no-op: no new frames, the same image
    // object and stamp in slot 0, and indices that still reflect the two captures.
    camera.SetBufferCount(30);
    EXPECT_EQ(camera.framesMade, made);
    EXPECT_EQ(camera.GetRingImage(0), slot0);
    EXPECT_EQ(camera.GetStamp(0), stamp0);
    EXPECT_EQ(camera.GetLastIndex(), 1);
    EXPECT_EQ(camera.GetNextIndex(), 2);

    // A different count rebuilds: fresh stamps, no newest frame.
    camera.SetBufferCount(5);
    EXPECT_EQ(camera.GetRingCount(), 5);
    EXPECT_EQ(camera.GetLastIndex(), -1);
    EXPECT_EQ(camera.GetNextIndex(), 0);
    EXPECT_EQ(camera.GetStamp(1), 0);
    // Freeing returns the ring to its state before StartLive, so a lookup by time answers -7
    // again.
    camera.FreeBuffers();
    EXPECT_EQ(camera.GetRingCount(), 0);
    EXPECT_FALSE(camera.IsRingReady());
    EXPECT_EQ(camera.GetFrameAtTime(0, out, &stamp), -7);

    EXPECT_EQ(camera.StopLive(host), 1);
    // The host saw exactly two calls, the set and then the kill, so changing or freeing the ring
    // in between did not touch the timer.
    EXPECT_EQ(host.calls, (std::vector<std::pair<int, int>>{{1234, 100}, {1234, -1}}));
}

TEST(CameraRing, CapturesStampBeforeTheGrabAndWrapsAfterThirty)
{
    FakeClock clock(5000);
    ScopedClockOverride clockScope(clock);
    FakeTimerHost host;
    CounterCamera camera;  // shutter 7: stamps are the clock + 3
    camera.StartLive(host);
    for (int i = 0; i < 30; ++i) {
        // The clock moves before each capture, so slot 0 is stamped 5010 + 3 = 5013 and slot 29 is
        // stamped 5300 + 3 = 5303.
        clock.Advance(10);
        EXPECT_EQ(camera.Capture(nullptr), 1);
        EXPECT_EQ(camera.GetStamp(i), 5000 + 10 * (i + 1) + 3);
    }
    // Thirty captures filled slots 0 to 29, so the next index has wrapped to 0 while the newest
    // stays 29.
    EXPECT_EQ(camera.GetNextIndex(), 0);
    EXPECT_EQ(camera.GetLastIndex(), 29);
    // The counter starts at 1 with the first grab, so the last slot holds value 30.
    EXPECT_EQ(camera.GetRingImage(29)->GetBuffer()[0], 30);

    // A failed grab changes nothing and logs once per run of failures.
    {
        LogCapture log;
        camera.fail = true;
        const int64_t before = camera.GetStamp(0);
        for (int i = 0; i < 3; ++i) {
            clock.Advance(10);
            // A failed grab also answers 1; the unchanged indices and stamp below are what show
            // that slot 0, next in turn, was not overwritten.
            EXPECT_EQ(camera.Capture(nullptr), 1);
        }
        EXPECT_EQ(camera.GetNextIndex(), 0);
        EXPECT_EQ(camera.GetLastIndex(), 29);
        EXPECT_EQ(camera.GetStamp(0), before);
        EXPECT_EQ(g_log, "Camera Capture Error\n");
        camera.fail = false;
        // One good capture goes into slot 0 and ends the run of failures, so the next failure is
        // logged again and the log holds two lines.
        camera.Capture(nullptr);
        EXPECT_EQ(camera.GetLastIndex(), 0);
        camera.fail = true;
        camera.Capture(nullptr);
        EXPECT_EQ(g_log, "Camera Capture Error\nCamera Capture Error\n");
        camera.fail = false;
    }
}

TEST(CameraRing, CaptureCyclesTheRingBuffersWithoutAllocating)
{
    FakeClock clock(0);
    ScopedClockOverride clockScope(clock);
    FakeTimerHost host;
    CounterCamera camera;
    camera.StartLive(host);
    // Collects buffer addresses, not image objects, because the pixel memory is what must be
    // reused.
    std::set<const uint8_t*> seen;
    for (int i = 0; i < 30; ++i) {
        seen.insert(camera.GetRingImage(i)->GetBuffer());
    }
    // 95 captures go three times round the 30 slots and five further, so each slot's buffer is
    // exchanged at least three times.
    for (int i = 0; i < 95; ++i) {
        camera.Capture(nullptr);
        for (int s = 0; s < 30; ++s) {
            seen.insert(camera.GetRingImage(s)->GetBuffer());
        }
    }
    // The 30 starting buffers are seen before the first capture and the spare turns up once it is
    // swapped into a slot. A capture that brought in new memory would push the count above 31.
    EXPECT_EQ(seen.size(), 31u);  // the ring and its one spare
}

TEST(CameraRing, NearestStampTiesGoToTheLowerSlot)
{
    FakeClock clock(100);
    ScopedClockOverride clockScope(clock);
    FakeTimerHost host;
    CounterCamera camera;
    // With no shutter, half of it adds nothing and the stamps equal the clock.
    camera.shutter = 0.0;
    camera.StartLive(host);
    for (int i = 0; i < 3; ++i) {
        camera.Capture(nullptr);  // stamps 100, 200, 300; frames 1, 2, 3
        clock.Advance(100);
    }
    struct Case {
        int64_t t;
        int64_t stamp;
        uint8_t value;
    };
    // Time 150 is 50 away from both 100 and 200, and the lower slot wins. Time 290 is 10 from 300
    // and 90 from 200. Time 1000 lies after every stamp and gets the newest frame. Time 40 is 60
    // from stamp 100 but only 40 from the 0 of an unfilled slot, so a black frame is returned with
    // result 1.
    const Case cases[] = {{150, 100, 1}, {250, 200, 2}, {290, 300, 3}, {1000, 300, 3},
                          {40, 0, 0} /* an unfilled slot (stamp 0) is nearer */};
    for (const Case& c : cases) {
        const Image* out = nullptr;
        int64_t stamp = -1;
        ASSERT_EQ(camera.GetFrameAtTime(c.t, out, &stamp), 1) << c.t;
        EXPECT_EQ(stamp, c.stamp) << c.t;
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->GetBuffer()[0], c.value) << c.t;  // unfilled slots are black
        EXPECT_NE(out, camera.GetRingImage(0));  // a copy the camera owns
    }
}

TEST(CameraFrames, SharedFrameImageReportsAndMaps)
{
    CounterCamera colour(kKindRGB8, 32, 24);
    g_texts.clear();
    colour.SetControlTextCallback(CollectText, 99);
    // Fractions on both values show where they are cut: the frame's settings hold 9 and 12, while
    // the shutter text keeps "9.9".
    colour.shutter = 9.9;
    colour.gain = 12.7;
    std::unique_ptr<Image> frame;
    EXPECT_EQ(colour.CreateFrameImage(frame, 3), 1);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->GetKind(), kKindRGB8);
    // The cast is valid only because the kind was asserted just before.
    EXPECT_TRUE(static_cast<ImageRGB8&>(*frame).IsBGR());
    EXPECT_EQ(frame->GetWidth(), 32u);
    EXPECT_EQ(frame->GetHeight(), 24u);
    EXPECT_EQ(frame->GetFileFormat(), kFormatJpeg);
    EXPECT_EQ(frame->GetSignificantBits(), 8);
    EXPECT_TRUE(frame->HasBuffer());
    EXPECT_EQ(frame->Settings().cameraCode, CameraTypes::DMK33UX);
    EXPECT_EQ(frame->Settings().shutter, 9);
    EXPECT_EQ(frame->Settings().gain, 12);
    EXPECT_NE(frame->GetDistortion(), nullptr);
    // Making a frame reports the shutter (43) first and the gain (42) second; the text "gain" is
    // the one that CounterCamera's own ReportGain sends.
    EXPECT_EQ(g_texts, (std::vector<std::pair<std::string, int>>{{"9.9", 43}, {"gain", 42}}));

    double xs = 5.0, ys = 6.0;
    // Without a calibration the call returns false and must leave the caller's two values as they
    // were.
    EXPECT_FALSE(colour.GetCalibration(0, &xs, &ys));
    EXPECT_EQ(xs, 5.0);
    EXPECT_EQ(ys, 6.0);
    // The list has a single entry, the camera's mode text.
    EXPECT_EQ(colour.GetResolutionList(), std::vector<std::string>{"counter"});

    // Copies of ring slots reuse the target's buffer.
    FakeTimerHost host;
    colour.StartLive(host);
    colour.Capture(nullptr);
    std::unique_ptr<Image> copy;
    int64_t stamp = -1;
    ASSERT_TRUE(colour.CopyRingFrame(0, copy, &stamp));
    // The second copy has the same kind and size, so it must land in this same memory. The byte
    // comparison then shows that the content did change to slot 1's.
    const uint8_t* buffer = copy->GetBuffer();
    colour.Capture(nullptr);
    ASSERT_TRUE(colour.CopyRingFrame(1, copy, &stamp));
    EXPECT_EQ(copy->GetBuffer(), buffer);
    EXPECT_EQ(copy->GetBuffer()[5], colour.GetRingImage(1)->GetBuffer()[5]);
    EXPECT_TRUE(static_cast<ImageRGB8&>(*copy).IsBGR());
    // Valid slots are 0 to 29, so index 30 is refused.
    EXPECT_FALSE(colour.CopyRingFrame(30, copy, &stamp));
}

TEST(CameraTypes, NamesOfTheCodes)
{
    // Codes 5 and 10 share a line name but have different class names, so the two lookups cannot
    // replace each other. Codes with no camera, here 8 and -1, give empty strings.
    const struct {
        int code;
        const char* line;
        const char* name;
    } table[] = {{5, "DMKCamera", "DMK33UXCamera"}, {6, "LogitechWebCam", "WebCam"},
                 {7, "VirtualCamera", "VirtualCamera"}, {8, "", ""},
                 {9, "See3Cam", "See3Cam"},           {10, "DMKCamera", "DMK27AUCamera"},
                 {-1, "", ""}};
    for (const auto& t : table) {
        EXPECT_EQ(CameraLineName(t.code), t.line) << t.code;
        EXPECT_EQ(CameraClassName(t.code), t.name) << t.code;
    }
}

// ---------------------------------------------------------------------------------------------
// The simulated camera

TEST(VirtualCamera, AnswersAsItsTableSays)
{
    VirtualCamera camera;
    EXPECT_EQ(camera.GetTypeCode(), 7);
    EXPECT_EQ(camera.id, 1);
    EXPECT_EQ(camera.shutter, 10.0);
    EXPECT_EQ(camera.gain, 20.0);
    EXPECT_EQ(camera.GetModeText(), "1280x960 8 bit grayscale");
    EXPECT_EQ(camera.GetResolutionList(), std::vector<std::string>{"1280x960 8 bit grayscale"});
    // The setters do not change the camera: SetShutter answers -1, while SetOption and SetGain
    // answer 1, so a result of 1 does not mean that a value was taken.
    EXPECT_EQ(camera.SetShutter(5.0), -1);
    EXPECT_EQ(camera.shutter, 10.0);
    EXPECT_EQ(camera.SetOption(3), 1);
    EXPECT_EQ(camera.SetGain(3), 1);
    EXPECT_EQ(camera.gain, 20.0);
    camera.StepShutter(5.0);
    camera.StepGain(5.0);
    camera.Reserved();
    EXPECT_EQ(camera.shutter, 10.0);
    EXPECT_EQ(camera.gain, 20.0);
    EXPECT_DOUBLE_EQ(camera.GetAspectRatio(), 4.0 / 3.0);
    EXPECT_EQ(camera.GetMaxFps(), 15.0);
    EXPECT_EQ(camera.GetName(), "VirtualCamera");
    EXPECT_EQ(camera.GetWidth(), 1280);
    EXPECT_EQ(camera.GetHeight(), 960);
    // GetShutter answers 0 although the shutter field holds 10. Half of GetShutter is what would
    // delay a stamp, so this camera's stamps are the plain clock.
    EXPECT_EQ(camera.GetShutter(), 0.0);
    EXPECT_EQ(camera.GetFocus(), 0.0);
    EXPECT_EQ(camera.SetFocus(3), 0);
    EXPECT_FALSE(camera.GetStatusFlag());
    EXPECT_EQ(camera.GetMsToNextFrame(), 0);
    for (int kind : {0, 1, 2, 3, 4}) {
        EXPECT_EQ(camera.GetHintText(kind), "");
    }

    // No callback: the fields alone.
    EXPECT_EQ(camera.ReportShutter(), 10.0);
    g_texts.clear();
    camera.SetControlTextCallback(CollectText, 99);
    EXPECT_EQ(camera.ReportShutter(), 10.0);
    EXPECT_EQ(camera.ReportGain(), 20.0);
    // The shutter text is "0.0", as GetShutter answers, while ReportShutter returned the field's
    // 10.0; for the gain, text and result agree.
    EXPECT_EQ(g_texts, (std::vector<std::pair<std::string, int>>{{"0.0", 43}, {"20.0", 42}}));

    // The CAMERAS entry.
    std::ostringstream out;
    camera.id = 3;
    camera.Write(out);
    EXPECT_EQ(out.str(), "3\tVirtualCamera\n");
    std::istringstream in("  4 BEGIN_X");
    std::string token;
    // The number in the stream is read into token and does not become the id, which comes from the
    // argument: the stream says 4 and the id is 2.
    camera.Read(in, 2, token);
    EXPECT_EQ(camera.id, 2);
    EXPECT_EQ(token, "4");

    FakeTimerHost host;
    EXPECT_EQ(camera.StartLive(host), 5678);
    EXPECT_EQ(camera.StopLive(host), 1);
    // The period matches the 15 frames a second of GetMaxFps: 1000 / 15 = 66.7, rounded up to 67
    // ms.
    EXPECT_EQ(host.calls, (std::vector<std::pair<int, int>>{{5678, 67}, {5678, -1}}));
    // Stopping kills the timer but keeps the 30 slots.
    EXPECT_EQ(camera.GetRingCount(), 30);
}

TEST(VirtualCamera, FrameImagesAndTheirSettingsLine)
{
    CameraFolder dir;
    VirtualCamera camera;
    g_texts.clear();
    camera.SetControlTextCallback(CollectText, 99);
    auto frame = Frame(camera);
    // Unlike the shared frame image of the colour test, this camera's frame sends no shutter or
    // gain text even with a callback set.
    EXPECT_TRUE(g_texts.empty());
    ASSERT_EQ(frame->GetKind(), kKindMono8);
    EXPECT_EQ(frame->GetWidth(), 1280u);
    EXPECT_EQ(frame->GetHeight(), 960u);
    EXPECT_EQ(frame->GetFileFormat(), kFormatJpeg);
    EXPECT_EQ(frame->GetDistortion(), nullptr);
    EXPECT_EQ(frame->Settings().cameraCode, 7);

    camera.SetTexturePath(dir / "none.tif");
    {
        LogCapture log;
        // A missing texture does not stop the camera: Open still answers 1, one log line names the
        // path, and the grab below succeeds without a texture.
        EXPECT_EQ(camera.Open(), 1);
        EXPECT_NE(g_log.find(dir / "none.tif"), std::string::npos) << g_log;
        EXPECT_EQ(std::count(g_log.begin(), g_log.end(), '\n'), 1);
    }
    EXPECT_FALSE(camera.HasTexture());
    EXPECT_EQ(camera.Grab(frame.get()), 1);

    // Saved as TIFF so that the settings line can be read back from the image description tag; the
    // name is given without an extension and the file becomes frame.tif.
    frame->SetFileFormat(kFormatTiff);
    CImageLoader loader;
    ASSERT_EQ(loader.WriteImage(frame.get(), dir / "frame", 0, true, true), 0);
    TIFF* tif = TIFFOpen((dir / "frame.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    char* description = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description), 1);
    // Copied before TIFFClose, because the string belongs to the TIFF handle and is freed with it.
    const std::string line = description;
    TIFFClose(tif);
    // The line holds 0 for shutter and gain, not the camera's fields of 10 and 20.
    EXPECT_NE(line.find("SHUTTER 0"), std::string::npos) << line;
    EXPECT_NE(line.find("GAIN 0"), std::string::npos) << line;
    EXPECT_NE(line.find("XSCALE 1000.000000 YSCALE 1000.000000"), std::string::npos) << line;
    EXPECT_NE(line.find("CAMERA ? LIGHT ? -1 -1 TEMP 0.000000"), std::string::npos) << line;
}

TEST(VirtualCamera, ComposesTheTextureFramedByHooks)
{
    CameraFolder dir;
    auto texture = WriteTexture(dir / "texture.tif", 640, 480);
    VirtualCamera camera;
    camera.SetTexturePath(dir / "texture.tif");
    camera.Open();
    ASSERT_TRUE(camera.HasTexture());
    FakeEngine engine;
    // The axis values are 7.5 per texture pixel: 7.5 * 640 = 4800 and 7.5 * 480 = 3600, so both
    // factors are 1.0 and the texture appears at its own size.
    engine.x = 4800;
    engine.y = 3600;
    camera.SetEngineLink(&engine);
    double fx = 0, fy = 0;
    camera.GetStretchFactors(fx, fy);
    EXPECT_DOUBLE_EQ(fx, 1.0);
    EXPECT_DOUBLE_EQ(fy, 1.0);
    auto frame = Frame(camera);
    ASSERT_EQ(camera.Grab(frame.get()), 1);

    // Expected hook cover, from the geometry: bars and the boxes of their discs.
    std::vector<std::array<int, 4>> bars;  // x0, x1, y0, y1
    std::vector<std::array<int, 4>> discs;
    // The 640 x 480 texture is centred, so it spans columns 320 to 960 and rows 240 to 720. Side
    // bars reach 30 pixels into it, to 350 and from 930, and end in a disc of radius 15: 350 - 15
    // = 335, 350 + 15 = 365. The five rows start 40 below the top edge and step by 92.5, rounded:
    // 280, 372.5 to 373, 465, 557.5 to 558, 650.
    for (int y : {280, 373, 465, 558, 650}) {
        bars.push_back({0, 350, y, y + 30});
        bars.push_back({930, 1279, y, y + 30});
        discs.push_back({335, 365, y, y + 30});
        discs.push_back({915, 945, y, y + 30});
    }
    // The same layout for the top and bottom bars: they start 40 right of the texture's left edge,
    // at 360, step by 132.5, and reach 30 pixels into it, to row 270 and from row 690.
    for (int x : {360, 493, 625, 758, 890}) {
        bars.push_back({x, x + 30, 0, 270});
        bars.push_back({x, x + 30, 690, 959});
        discs.push_back({x, x + 30, 255, 285});
        discs.push_back({x, x + 30, 675, 705});
    }
    auto inside = [](const std::vector<std::array<int, 4>>& boxes, int x, int y) {
        for (const auto& b : boxes) {
            // The upper bounds are exclusive, so a bar given as 930 to 1279 leaves column 1279
            // uncovered.
            if (x >= b[0] && x < b[1] && y >= b[2] && y < b[3]) {
                return true;
            }
        }
        return false;
    };
    int checkedTexture = 0;
    for (int y = 0; y < 960; ++y) {
        for (int x = 0; x < 1280; ++x) {
            const uint16_t v = frame->GetPixel(x, y);
            // Bars are tested before discs because a disc's box overlaps the end of its bar; those
            // shared pixels are surely 50, and only the rest of the box is skipped.
            if (inside(bars, x, y)) {
                ASSERT_EQ(v, 50) << x << "," << y;
            } else if (inside(discs, x, y)) {
                continue;  // partly the disc, partly what lies below
            } else if (x >= 320 && x < 960 && y >= 240 && y < 720) {
                ASSERT_EQ(v, texture->GetPixel(x - 320, y - 240)) << x << "," << y;
                ++checkedTexture;
            } else {
                ASSERT_EQ(v, 200) << x << "," << y;
            }
        }
    }
    // Guards against a loop that skips too much: the texture has 307200 pixels and the hook boxes
    // cover at most 27000 of them, so over 250000 must have been compared.
    EXPECT_GT(checkedTexture, 250000);
    // The right and bottom bars stop one pixel short of the frame, so the last column and row stay
    // background.
    for (int y = 0; y < 960; ++y) {
        ASSERT_EQ(frame->GetPixel(1279, y), 200);
    }
    for (int x = 0; x < 1280; ++x) {
        ASSERT_EQ(frame->GetPixel(x, 959), 200);
    }
    // A disc centre is drawn.
    EXPECT_EQ(frame->GetPixel(350, 295), 50);
}

TEST(VirtualCamera, StretchFactorsOfEveryKindNeverThrow)
{
    CameraFolder dir;
    auto texture = WriteTexture(dir / "texture.tif", 640, 480);
    VirtualCamera camera;
    camera.SetTexturePath(dir / "texture.tif");
    camera.Open();
    FakeEngine engine;
    camera.SetEngineLink(&engine);
    auto frame = Frame(camera);
    // Zero, tiny, huge, negative, NaN and infinite factors must all still give a successful grab;
    // what the frame shows is checked below for 3, 1e6 and 0.
    for (double f : {0.0, 1e-4, 1.0, 3.0, 1e6, -2.0, double{NAN}, double{INFINITY}}) {
        engine.x = f * 7.5 * 640;
        engine.y = f * 7.5 * 480;
        ASSERT_EQ(camera.Grab(frame.get()), 1) << f;
    }

    // Three times larger than the texture: the frame shows the copy's middle part, and every
    // hook lies outside the frame.
    engine.x = 3 * 7.5 * 640;
    engine.y = 3 * 7.5 * 480;
    ASSERT_EQ(camera.Grab(frame.get()), 1);
    // This Mat uses the texture's own pixels without a copy, and with no step given it takes rows
    // as 640 packed bytes, so texture must outlive it.
    cv::Mat source(480, 640, CV_8UC1, texture->GetBuffer());
    cv::Mat big;
    cv::resize(source, big, cv::Size(1920, 1440), 0, 0, cv::INTER_LINEAR);
    for (int y = 0; y < 960; y += 7) {
        for (int x = 0; x < 1280; x += 5) {
            // The copy is 1920 x 1440 and centred, so the frame starts (1920 - 1280) / 2 = 320
            // columns and (1440 - 960) / 2 = 240 rows into it.
            ASSERT_EQ(frame->GetPixel(x, y), big.at<uint8_t>(y + 240, x + 320)) << x << "," << y;
        }
    }

    // A huge factor is capped at eight frame sides (16 times this texture): the frame still
    // shows the middle of the capped copy.
    engine.x = 1e6 * 7.5 * 640;
    engine.y = 1e6 * 7.5 * 480;
    ASSERT_EQ(camera.Grab(frame.get()), 1);
    cv::Mat capped;
    // Eight frame sides are 10240 x 7680, so the frame starts (10240 - 1280) / 2 = 4480 columns
    // and (7680 - 960) / 2 = 3360 rows into the copy.
    cv::resize(source, capped, cv::Size(8 * 1280, 8 * 960), 0, 0, cv::INTER_LINEAR);
    for (int y = 0; y < 960; y += 13) {
        for (int x = 0; x < 1280; x += 11) {
            ASSERT_EQ(frame->GetPixel(x, y), capped.at<uint8_t>(y + 3360, x + 4480))
                << x << "," << y;
        }
    }

    // Zero: no texture; the hooks are those of a 0 x 0 copy centred at (640, 480).
    engine.x = 0;
    engine.y = 0;
    ASSERT_EQ(camera.Grab(frame.get()), 1);
    EXPECT_EQ(frame->GetPixel(0, 0), 200);
    EXPECT_EQ(frame->GetPixel(100, 100), 200);
    EXPECT_EQ(frame->GetPixel(10, 465), 50);   // the left bar [0, 670) at row 480 - 15
    EXPECT_EQ(frame->GetPixel(640, 100), 50);  // the top bar at column 625

    // Hooks beyond the frame are left out; a frame of another kind is refused.
    std::unique_ptr<Image> colour;
    CImageLoader::CreateFilledImage(colour, kKindRGB8, kFormatJpeg, 1280, 960, 0);
    // The size is right and the kind alone differs, so the refusal comes from the kind; a null
    // target is refused in the same way.
    EXPECT_EQ(camera.Grab(colour.get()), 0);
    EXPECT_EQ(camera.Grab(nullptr), 0);
}

TEST(VirtualCamera, FactorsFromTheEngineLink)
{
    CameraFolder dir;
    WriteTexture(dir / "texture.tif", 640, 480);
    VirtualCamera camera;
    camera.SetTexturePath(dir / "texture.tif");
    camera.Open();
    double fx = 0, fy = 0;
    // Here the factor is exactly 1.0; the change to 1.0001 further down appears once samples are
    // used.
    camera.GetStretchFactors(fx, fy);  // no engine: 1.0
    EXPECT_EQ(fx, 1.0);
    EXPECT_EQ(fy, 1.0);

    FakeEngine engine;
    engine.x = 9600;
    engine.y = 1800;
    engine.ring = true;
    engine.count = 1;  // one sample: still the axis values
    engine.sampleX = 4800;
    engine.sampleY = 3600;
    camera.SetEngineLink(&engine);
    camera.GetStretchFactors(fx, fy);
    // 9600 / (7.5 * 640) = 2.0 and 1800 / (7.5 * 480) = 0.5, both from the axis fields; the sample
    // values would have given 1 for each.
    EXPECT_DOUBLE_EQ(fx, 2.0);
    EXPECT_DOUBLE_EQ(fy, 0.5);
    engine.count = 2;  // the newest sample, and exactly 1.0 becomes 1.0001
    camera.GetStretchFactors(fx, fy);
    EXPECT_DOUBLE_EQ(fx, 1.0001);
    EXPECT_DOUBLE_EQ(fy, 1.0001);
    // A sample factor other than 1.0 passes through unchanged: 9600 / 4800 = 2.0.
    engine.sampleX = 9600;
    camera.GetStretchFactors(fx, fy);
    EXPECT_DOUBLE_EQ(fx, 2.0);
}

TEST(VirtualCamera, ColourTextureIsReadAsGrey)
{
    CameraFolder dir;
    std::unique_ptr<Image> colour;
    CImageLoader::CreateFilledImage(colour, kKindRGB8, kFormatTiff, 400, 300, 0);
    // Each pixel gets three different bytes, so that mixing up the channels would change the grey
    // value.
    for (int i = 0; i < 400 * 300; ++i) {
        colour->GetBuffer()[i * 3] = 90;
        colour->GetBuffer()[i * 3 + 1] = 160;
        colour->GetBuffer()[i * 3 + 2] = 30;
    }
    CImageLoader loader;
    ASSERT_EQ(loader.WriteImage(colour.get(), dir / "texture", 0, false, true), 0);
    VirtualCamera camera;
    camera.SetTexturePath(dir / "texture.tif");
    camera.Open();
    ASSERT_TRUE(camera.HasTexture());
    auto frame = Frame(camera);
    ASSERT_EQ(camera.Grab(frame.get()), 1);  // no engine: the texture at its own size
    // The weights are 30, 59 and 11 percent for bytes 0, 1 and 2: (2700 + 9440 + 330) / 100 = 124
    // after integer division. With the outer channels swapped it would be 113. The frame's centre
    // lies inside the texture and clear of the hooks.
    EXPECT_EQ(frame->GetPixel(640, 480), (30 * 90 + 59 * 160 + 11 * 30) / 100);
}

TEST(VirtualCamera, CaptureStampsTheClock)
{
    FakeClock clock(777);
    ScopedClockOverride clockScope(clock);
    VirtualCamera camera;
    camera.SetTexturePath("/nonexistent/texture.tif");
    {
        // Catches the message about the missing texture, which this test does not need: captures
        // are stamped without one.
        LogCapture log;
        camera.Open();
    }
    FakeTimerHost host;
    camera.StartLive(host);
    camera.Capture(nullptr);
    clock.Advance(67);
    camera.Capture(nullptr);
    EXPECT_EQ(camera.GetStamp(0), 777);
    // 777 + 67 = 844, with nothing added for the shutter.
    EXPECT_EQ(camera.GetStamp(1), 844);
    const Image* out = nullptr;
    int64_t stamp = 0;
    EXPECT_EQ(camera.GetFrameAtTime(810, out, &stamp), 1);  // 33 and 34 away: the earlier
    EXPECT_EQ(stamp, 777);
}
