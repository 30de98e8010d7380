/*
 * Drives the two media cameras against simulated video nodes and checks what they return, store,
 * log and write to the device. A test adds nodes by name, mode list and served frame size, then
 * takes a camera through Open, which finds the source and its mode, and Initialize, which sets the
 * mode, the decoder and the controls; only then do Grab, ReadFrame and Capture deliver pictures.
 * The fixture's pattern is the reference for decoded pixels, while its log and hand-moved clock
 * make messages and times exact. Driver codes such as kMediaOk come from the lower calls, plain 1
 * and -1 from the camera's own interface.
 */
#include "imaging/MediaCameras.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "platform/Numbers.h"
#include "tests/imaging/MediaCameraFixture.h"
#include "tests/imaging/TestCamera.h"

namespace qm {
namespace {

using test::Mode;
using test::WebcamModes;
using sim::PropertyWrite;

// Largest difference between the frame's bytes and the pattern's block at column x0.
int BlockDifference(const Image& frame, const std::vector<uint8_t>& pattern, uint32_t patternWidth,
                    uint32_t x0)
{
    // The result is the worst single byte, not an average, so one wrong pixel is enough to fail a
    // comparison. The frame must hold three bytes per pixel with no row padding, and x0 plus its
    // width must fit inside the pattern, because nothing here checks the bounds.
    int worst = 0;
    const uint8_t* p = frame.GetBuffer();
    for (uint32_t y = 0; y < frame.GetHeight(); ++y) {
        for (uint32_t x = 0; x < frame.GetWidth() * 3; ++x) {
            const int a = p[size_t{y} * frame.GetWidth() * 3 + x];
            // x already counts bytes while x0 counts pixels, so only x0 is scaled by 3. With x0 =
            // 240, the first byte compared in row 0 is pattern[720].
            const int b = pattern[(size_t{y} * patternWidth + x0) * 3 + x];
            worst = std::max(worst, std::abs(a - b));
        }
    }
    return worst;
}

// Takes the fixture as a second base, so its AddCamera, log, clock and pattern can be used
// unqualified, and GoogleTest builds a new set for each test. The fixture is also usable without
// GoogleTest's base, which is how some loops below create one per case.
class MediaCameraTest : public ::testing::Test, public test::MediaCameraFixture {};

TEST_F(MediaCameraTest, ModeTextsPadTheSizeAndNameTheSubtype)
{
    // The last mode carries a rate of 15 / 2, which must print as 7.5 fps, and a pixel format
    // without a known subtype name.
    auto node = AddCamera("Veltrana Webcam Q480k",
                          {Mode(V4L2_PIX_FMT_YUYV, 640, 480, 30), Mode(V4L2_PIX_FMT_MJPEG, 1280, 720, 10),
                           Mode(V4L2_PIX_FMT_MJPEG, 1920, 1080, 5),
                           Mode(MakeFourcc('A', 'B', 'C', 'D'), 320, 240, 15, 2)},
                          0, 0);
    LogitechWebCam cam;
    ASSERT_EQ(cam.Open(), 1);
    std::vector<std::string> texts;
    ASSERT_EQ(cam.ListNativeModes(0, texts), kMediaOk);
    // The size is padded to 13 characters and three spaces stand before the rate. The unknown
    // format contributes an empty name, so "320 x 240" is followed by 4 + 3 = 7 spaces.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "640 x 480    MFVideoFormat_YUY2   30.0 fps",
                         "1280 x 720   MFVideoFormat_MJPG   10.0 fps",
                         "1920 x 1080  MFVideoFormat_MJPG   5.0 fps",
                         "320 x 240       7.5 fps",
                     }));
    // Open has already picked the mode: index 2 is the 1920 x 1080 MJPG entry at 5 fps. Stream 1
    // is refused below, as the node offers its modes on stream 0.
    EXPECT_EQ(cam.GetModeIndex(), 2);
    EXPECT_EQ(cam.ListNativeModes(1, texts), kMediaInvalidArgument);
}

TEST_F(MediaCameraTest, WebcamTakesTheLastExternalWebcam)
{
    AddCamera("Integrated Webcam", WebcamModes(), 0, 0);
    AddCamera("Veltrana Webcam Q480k", WebcamModes(), 0, 0);
    AddCamera("Fen Lux Webcam Q71", WebcamModes(), 0, 0);
    AddCamera("HD WEBCAM INTEGRATED", WebcamModes(), 0, 0);
    LogitechWebCam cam;
    std::vector<std::string> names;
    // The result is an index into the full device list, and the names include the skipped devices
    // too. Indices 1 and 2 both qualify and the later one wins; 0 and 3 are integrated, the latter
    // spelled in capitals and with the words in the other order.
    EXPECT_EQ(cam.FindSource(names), 2);
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(names[1], "Veltrana Webcam Q480k");
}

TEST_F(MediaCameraTest, NoSourceLeavesTheCameraClosed)
{
    AddCamera("Integrated Webcam", WebcamModes(), 0, 0);
    LogitechWebCam cam;
    const Image* out = nullptr;
    int64_t stamp = 0;
    // A camera that was never opened and one whose Open failed give the same -7, so a caller need
    // not tell the two states apart.
    EXPECT_EQ(cam.GetFrameAtTime(0, out, &stamp), -7);
    EXPECT_EQ(cam.Open(), -1);
    EXPECT_EQ(log.Text(), "Error:  Camera Not Found\n    Check Connections\n");
    EXPECT_FALSE(cam.live);
    EXPECT_EQ(cam.GetFrameAtTime(0, out, &stamp), -7);
    EXPECT_EQ(cam.Initialize(), -1);
    ImageRGB8 target;
    // This is the size the webcam delivers, so the failing Grab below is due to the closed camera
    // and not to an unsuitable target.
    target.SetSize(1440, 1080);
    EXPECT_EQ(cam.Grab(&target), -1);
}

TEST_F(MediaCameraTest, WebcamNeedsTheMjpgModeAtExactlyFivePerSecond)
{
    // Each mode has the right size but misses one other condition: the first the rate, the second
    // the format, the third the exact form of the rate fraction.
    AddCamera("Veltrana Webcam Q480k",
              {Mode(V4L2_PIX_FMT_MJPEG, 1920, 1080, 30), Mode(V4L2_PIX_FMT_YUYV, 1920, 1080, 5),
               Mode(V4L2_PIX_FMT_MJPEG, 1920, 1080, 10, 2)},
              0, 0);
    LogitechWebCam cam;
    ASSERT_EQ(cam.Open(), 1);
    EXPECT_EQ(cam.GetModeIndex(), -1);  // 10 / 2 is five per second, but not 5 / 1
    // Takes out whatever Open logged, so that the comparison below sees the text of Initialize
    // alone.
    log.Take();
    EXPECT_EQ(cam.Initialize(), -1);
    EXPECT_EQ(log.Text(), "Error:  Camera Mode Not Found\n");
}

TEST_F(MediaCameraTest, ModeRefusedAndNonMjpgModeStopInitialize)
{
    // One node serves both cameras. The inner block ends the first camera's life and lifts the
    // refusal before the second one opens the node.
    auto node = AddCamera("Veltrana Webcam Q480k", WebcamModes(), 0, 0);
    {
        node->SetRefuseMode(true);
        LogitechWebCam cam;
        // Open succeeds although the node refuses modes, so a refusal first shows in Initialize,
        // with a message different from the one for a mode that was not found.
        ASSERT_EQ(cam.Open(), 1);
        log.Take();
        EXPECT_EQ(cam.Initialize(), -1);
        EXPECT_EQ(log.Text(), "Error:  Camera Mode Not Selected\n");
        node->SetRefuseMode(false);
    }
    LogitechWebCam cam;
    ASSERT_EQ(cam.Open(), 1);
    ASSERT_EQ(cam.SelectMode(0, 0), kMediaOk);  // the YUYV mode
    // Selecting a YUYV mode is allowed; it is the decoder setup that turns it down, since it finds
    // nothing to decode that format.
    EXPECT_EQ(cam.SetupDecoders(), kMediaNotFound);
    EXPECT_EQ(cam.SelectMode(0, 99), kMediaInvalidArgument);
}

TEST_F(MediaCameraTest, WebcamDeliversTheCentralColumnsInBgr)
{
    auto node = AddCamera("Veltrana Webcam Q480k", WebcamModes(), 1920, 1080);
    LogitechWebCam cam;
    ASSERT_EQ(cam.Open(), 1);
    log.Take();
    ASSERT_EQ(cam.Initialize(), 1);
    EXPECT_EQ(log.Text(), "Logitech Camera Initialized.\n");
    EXPECT_EQ(node->ModesSet(), (std::vector<VideoMode>{Mode(V4L2_PIX_FMT_MJPEG, 1920, 1080, 5)}));
    // The frame is cropped, not scaled: 1440 of the 1920 source columns are kept, so (1920 - 1440)
    // / 2 = 240 columns drop off on each side. That 240 is the x0 used in the comparisons below,
    // and the height stays whole.
    EXPECT_EQ(cam.GetWidth(), 1440);
    EXPECT_EQ(cam.GetHeight(), 1080);
    EXPECT_EQ(cam.GetSourceWidth(), 1920);
    EXPECT_DOUBLE_EQ(cam.GetMaxFps(), 5.0);
    EXPECT_EQ(cam.GetModeText(), "1440x1080 24 bit color");
    EXPECT_DOUBLE_EQ(cam.GetAspectRatio(), 1440.0 / 1080.0);

    // PrepareSamples already read one frame into the own image.
    ASSERT_NE(cam.GetOwnImage(), nullptr);
    // JPEG is lossy, so the bytes cannot match exactly; 12 is the largest error per byte that is
    // accepted.
    EXPECT_LE(BlockDifference(*cam.GetOwnImage(), pattern, 1920, 240), 12);

    std::unique_ptr<Image> frame;
    // The camera chooses kind, size and channel order of the image, and the caller owns it through
    // the unique_ptr. Grab relies on a target that fits, so this is the way to get one.
    cam.CreateFrameImage(frame, 0);
    ASSERT_EQ(frame->GetKind(), kKindRGB8);
    EXPECT_TRUE(static_cast<ImageRGB8&>(*frame).IsBGR());
    ASSERT_EQ(cam.Grab(frame.get()), 1);
    EXPECT_EQ(frame->GetWidth(), 1440u);
    EXPECT_LE(BlockDifference(*frame, pattern, 1920, 240), 12);
    EXPECT_GT(BlockDifference(*frame, pattern, 1920, 232), 12);  // the offset matters
}

TEST_F(MediaCameraTest, DamagedOrFailedReadsLeaveTheTargetAndReportFailure)
{
    auto node = AddCamera("Veltrana Webcam Q480k", WebcamModes(), 1920, 1080);
    LogitechWebCam cam;
    ASSERT_EQ(cam.Open(), 1);
    ASSERT_EQ(cam.Initialize(), 1);
    std::unique_ptr<Image> frame;
    cam.CreateFrameImage(frame, 0);
    // A marker value over the whole buffer, so that any byte written by a failed read shows up in
    // the all_of check below.
    frame->Fill(0x11);
    const std::vector<uint8_t> good = test::EncodeBgrJpeg(pattern, 1920, 1080);
    // The first third of a valid JPEG starts like a good picture and fails only while decoding.
    // The 64 x 48 one decodes well but has the wrong size. Neither may leave partial output in the
    // target.
    std::vector<uint8_t> damaged(good.begin(), good.begin() + static_cast<long>(good.size() / 3));
    std::vector<uint8_t> otherSize = test::EncodeBgrJpeg(test::PatternBgr(64, 48), 64, 48);
    node->SetFrames({damaged, otherSize});
    EXPECT_EQ(cam.ReadFrame(frame.get()), kMediaFail);
    EXPECT_EQ(cam.ReadFrame(frame.get()), kMediaFail);
    // Here the device read itself fails, before any decoding. Grab turns the failure into -1,
    // where ReadFrame hands out kMediaFail.
    node->FailNextReads(1);
    EXPECT_EQ(cam.Grab(frame.get()), -1);
    const uint8_t* p = frame->GetBuffer();
    EXPECT_TRUE(std::all_of(p, p + frame->GetByteSize(), [](uint8_t b) { return b == 0x11; }));

    // A target of another kind or size is refused, not overrun.
    node->SetFrames({good});
    // The grey image has the right size but the wrong kind, the next one the right kind but a
    // larger size. Room enough is therefore not sufficient: the size has to match. The last read
    // shows that the refusals leave the camera usable.
    ImageMono8 grey;
    grey.SetSize(1440, 1080);
    EXPECT_EQ(cam.ReadFrame(&grey), kMediaFail);
    ImageRGB8 large;
    large.SetSize(1920, 1200);
    EXPECT_EQ(cam.ReadFrame(&large), kMediaFail);
    EXPECT_EQ(cam.ReadFrame(frame.get()), kMediaOk);
}

TEST_F(MediaCameraTest, See3FullFramesAndModelsFromTheName)
{
    struct Case {
        const char* name;
        int model;
    };
    // A name holding both CU30 and 50 gives 2, so CU30 takes precedence, and a name with none of
    // the known endings gives 2 as well.
    for (const Case& c : {Case{"See3CAM_CU30", 2}, Case{"See3CAM_130", 1}, Case{"See3CAM_50", 0},
                          Case{"See3CAM_CU30_50", 2}, Case{"See3CAM_X", 2}}) {
        // A fixture for each case limits the device list to these two names, so that index 1 is
        // the camera under test.
        test::MediaCameraFixture f;
        f.AddCamera("see3cam lower", WebcamModes(), 0, 0);
        f.AddCamera(c.name, WebcamModes(), 0, 0);
        CSee3Cam cam;
        std::vector<std::string> names;
        EXPECT_EQ(cam.FindSource(names), 1) << c.name;
        EXPECT_EQ(cam.GetModel(), c.model) << c.name;
    }

    auto node = AddCamera("See3CAM_CU30",
                          {Mode(V4L2_PIX_FMT_MJPEG, 1152, 768, 60), Mode(V4L2_PIX_FMT_MJPEG, 2048, 1536, 30),
                           Mode(V4L2_PIX_FMT_MJPEG, 2048, 1536, 15)},
                          2048, 1536);
    CSee3Cam cam;
    ASSERT_EQ(cam.Open(), 1);
    ASSERT_EQ(cam.Initialize(), 1);
    EXPECT_EQ(node->ModesSet().back(), Mode(V4L2_PIX_FMT_MJPEG, 2048, 1536, 15));  // later wins
    EXPECT_EQ(cam.GetWidth(), 2048);
    EXPECT_DOUBLE_EQ(cam.GetMaxFps(), 15.0);
    std::unique_ptr<Image> frame;
    cam.CreateFrameImage(frame, 0);
    ASSERT_EQ(cam.Grab(frame.get()), 1);
    // This camera delivers the full source width, so the comparison starts at column 0 instead of
    // a crop offset.
    EXPECT_LE(BlockDifference(*frame, pattern, 2048, 0), 12);

    CSee3Cam small;
    // Set before Open, with the small mode then selected by hand. Initialize must end on 1152 x
    // 768 and not go back to the 2048 x 1536 mode that the first camera took from the same node.
    small.resolutionIndex = 1;
    ASSERT_EQ(small.Open(), 1);
    ASSERT_EQ(small.SelectMode(0, 0), kMediaOk);
    EXPECT_EQ(small.Initialize(), 1);
    EXPECT_EQ(node->ModesSet().back(), Mode(V4L2_PIX_FMT_MJPEG, 1152, 768, 60));
}

TEST_F(MediaCameraTest, ShutterChoosesTheExposureStep)
{
    auto webNode = AddCamera("Veltrana Webcam Q480k", WebcamModes(), 0, 0);
    auto see3Node = AddCamera("See3CAM_130", WebcamModes(), 0, 0);
    // The first three numbers are minimum, maximum and step. This range is wide enough to leave
    // every step in the table below unclamped.
    webNode->SetRange(CameraControlProperty::Exposure, {-13, -1, 1, -6});
    see3Node->SetRange(CameraControlProperty::Exposure, {-13, -1, 1, -6});
    LogitechWebCam web;
    CSee3Cam see3;
    ASSERT_EQ(web.Open(), 1);
    ASSERT_EQ(see3.Open(), 1);

    struct Case {
        double ms;
        int webStep;
        int see3Step;
        double shutter;
    };
    // Each row gives the requested time, the step expected from each camera and the shutter the
    // webcam then stores. The stored value is the nominal time of the step, not the request: 5.0
    // ms gives step -8 and 4.0. The limits between steps are single precision, so 1.6 still gives
    // -10 while 1.6000001 gives -9. The cameras part only at 50 ms, where See3 stops at -5.
    const Case cases[] = {
        {0.05, -13, -13, static_cast<double>(0.1f)}, {0.149, -13, -13, static_cast<double>(0.1f)},
        {0.15, -13, -13, static_cast<double>(0.1f)},  // below 0.15f, single precision
        {0.1500001, -12, -12, static_cast<double>(0.2f)}, {0.5, -11, -11, 0.5},
        {1.6, -10, -10, 1.0}, {1.6000001, -9, -9, 2.0},
        {1.0, -10, -10, 1.0}, {2.0, -9, -9, 2.0}, {5.0, -8, -8, 4.0}, {10.0, -7, -7, 8.0},
        {15.0, -6, -6, 15.0}, {25.0, -5, -5, 30.0}, {50.0, -4, -5, 30.0},
    };
    for (const Case& c : cases) {
        web.SetShutter(c.ms);
        see3.SetShutter(c.ms);
        EXPECT_EQ(web.GetExposureStep(), c.webStep) << c.ms;
        EXPECT_EQ(see3.GetExposureStep(), c.see3Step) << c.ms;
        // The comparison is exact, which is why the table widens 0.1f and 0.2f to double; the
        // plain double 0.1 is a different number.
        EXPECT_EQ(web.shutter, c.shutter) << c.ms;
    }
    const std::vector<PropertyWrite> webWrites = webNode->Writes();
    // The leading true marks a camera control and 4 is the exposure property. The webcam writes
    // its step with the automatic flag, See3 with the manual one.
    EXPECT_EQ(webWrites.back(), (PropertyWrite{true, 4, -4, kPropertyFlagAuto}));
    EXPECT_EQ(see3Node->Writes().back(), (PropertyWrite{true, 4, -5, kPropertyFlagManual}));

    // The step is clamped to the range; a refused set keeps step and shutter.
    webNode->SetRange(CameraControlProperty::Exposure, {-9, -5, 1, -6});
    // 0.1 ms asks for step -13, which the new minimum raises to -9. The stored shutter follows the
    // clamped step and becomes 2.0, not 0.1.
    web.SetShutter(0.1);
    EXPECT_EQ(web.GetExposureStep(), -9);
    EXPECT_EQ(web.shutter, 2.0);
    webNode->RefuseSet(true);
    // 10 ms would be step -7, inside the range, so only the refusal can explain the unchanged
    // values.
    web.SetShutter(10.0);
    EXPECT_EQ(web.GetExposureStep(), -9);
    EXPECT_EQ(web.shutter, 2.0);
}

TEST_F(MediaCameraTest, FocusAndGainTexts)
{
    auto node = AddCamera("Veltrana Webcam Q480k", WebcamModes(), 0, 0);
    LogitechWebCam cam;
    test::CameraTextRecorder texts;
    texts.Attach(cam);
    ASSERT_EQ(cam.Open(), 1);

    // Focus is a percentage: 150 is cut to 100 before it is stored, shown as text and scaled, and
    // 100 becomes the device maximum of 250.
    EXPECT_EQ(cam.SetFocus(150), 1);
    EXPECT_EQ(cam.focus, 100.0);
    EXPECT_EQ(texts.TextsWithCode(78), std::vector<std::string>{"100"});
    EXPECT_EQ(node->Writes().back(), (PropertyWrite{true, 6, 250, kPropertyFlagManual}));
    // 37 percent of 250 is 92.5, which goes down to 90, a multiple of the step 5. With a step of
    // 1, as below, it becomes 92.
    cam.SetFocusValue(37);
    EXPECT_EQ(node->Writes().back(), (PropertyWrite{true, 6, 90, kPropertyFlagManual}));
    node->SetRange(CameraControlProperty::Focus, {0, 250, 0, 0});  // no step: counts as 1
    cam.SetFocusValue(37);
    EXPECT_EQ(node->Writes().back(), (PropertyWrite{true, 6, 92, kPropertyFlagManual}));

    CSee3Cam see3;
    EXPECT_EQ(see3.SetFocus(50), -1);
    EXPECT_EQ(see3.focus, 0.0);

    // A refused gain still returns 1 and still sends the text "77", but the gain field keeps its
    // 128. The return value therefore does not tell whether the device took the value.
    node->RefuseSet(true);
    EXPECT_EQ(cam.SetGainValue(77), 1);
    EXPECT_EQ(cam.gain, 128.0);
    node->RefuseSet(false);
    EXPECT_EQ(cam.SetGain(64), 1);
    EXPECT_EQ(cam.gain, 64.0);
    EXPECT_EQ(texts.TextsWithCode(42), (std::vector<std::string>{"77", "64"}));
    // The text is rounded to a whole number while the returned value keeps its fraction.
    cam.gain = 63.5;
    EXPECT_EQ(cam.ReportGain(), 63.5);
    EXPECT_EQ(texts.TextsWithCode(42).back(), "64");
    EXPECT_EQ(cam.ReportShutter(), 15.0);
    EXPECT_EQ(texts.TextsWithCode(43).back(), "15.0");
}

TEST_F(MediaCameraTest, InitializeWritesTheControlsOfEachCamera)
{
    auto webNode = AddCamera("Veltrana Webcam Q480k", WebcamModes(), 1920, 1080);
    LogitechWebCam web;
    web.gain = 50.0;
    ASSERT_EQ(web.Open(), 1);
    ASSERT_EQ(web.Initialize(), 1);
    // The vector comparison checks the order of the writes as well as their values. The gain of 50
    // set above is not what reaches the device: 10 is written, and the field holds 10 afterwards.
    EXPECT_EQ(webNode->Writes(), (std::vector<PropertyWrite>{
                                     {true, 6, 225, 2},   // focus 90 at step 5
                                     {true, 4, -6, 1},    // 15 ms, automatic as the webcam asks
                                     {false, 9, 10, 2},   // gain
                                     {false, 1, 128, 2},  // contrast
                                     {false, 0, 128, 2},  // brightness
                                     {false, 7, 3500, 2}, // white balance
                                 }));
    EXPECT_EQ(web.shutter, 15.0);
    EXPECT_EQ(web.gain, 10.0);

    const std::vector<VideoMode> see3Modes{Mode(V4L2_PIX_FMT_MJPEG, 1920, 1080, 60),
                                           Mode(V4L2_PIX_FMT_MJPEG, 2048, 1536, 30)};
    struct Case {
        const char* name;
        std::vector<PropertyWrite> writes;
        const char* log;
    };
    // 10 ms becomes step -7 and a gain of 3.9 is cut to 3. The first two models differ in
    // properties 3, 5 and 7. The third gets no control writes at all, yet Initialize still
    // succeeds and logs the same text.
    const Case cases[] = {
        {"See3CAM_130",
         {{true, 4, -7, 2}, {false, 9, 3, 2}, {false, 3, 8, 2}, {false, 1, 20, 2},
          {false, 4, 50, 2}, {false, 5, 405, 2}, {false, 7, 5550, 2}},
         "See3 Camera Initialized.\n"},
        {"See3CAM_CU30",
         {{true, 4, -7, 2}, {false, 9, 3, 2}, {false, 3, 16, 2}, {false, 1, 20, 2},
          {false, 4, 50, 2}, {false, 5, 400, 2}, {false, 7, 4500, 2}},
         "See3 Camera Initialized.\n"},
        {"See3CAM_50", {}, "See3 Camera Initialized.\n"},
    };
    for (const Case& c : cases) {
        test::MediaCameraFixture f;
        auto node = f.AddCamera(c.name, see3Modes, 1920, 1080);
        CSee3Cam see3;
        see3.shutter = 10.0;
        see3.gain = 3.9;
        ASSERT_EQ(see3.Open(), 1);
        f.log.Take();
        ASSERT_EQ(see3.Initialize(), 1) << c.name;
        EXPECT_EQ(node->Writes(), c.writes) << c.name;
        EXPECT_EQ(f.log.Text(), c.log);
    }
}

TEST_F(MediaCameraTest, CamerasLinesWriteAndReadBack)
{
    LogitechWebCam web;
    std::ostringstream out;
    web.Write(out);
    EXPECT_EQ(out.str(), "1\tLogitechWebCam\tFocus 90\n");

    struct Case {
        std::string line;
        bool see3;
        std::string written;
    };
    // A line holds either a focus or the scale and rate pair, and the pair replaces the focus when
    // both are read. The pair counts only in the order PixPerUmPerZoom, Maxfps; reversed, the
    // defaults remain. See3 reads past a focus but never writes one.
    const Case cases[] = {
        {"3 Focus 45.5 next", false, "3\tLogitechWebCam\tFocus 45.5\n"},
        {"2 PixPerUmPerZoom 0.468 Maxfps 5 BEGIN_X", false,
         "2\tLogitechWebCam\tPixPerUmPerZoom 0.468\tMaxfps 5\n"},
        {"1 Focus 20 PixPerUmPerZoom 0.5 Maxfps 7.5 4", false,
         "1\tLogitechWebCam\tPixPerUmPerZoom 0.5\tMaxfps 7.5\n"},
        {"1 Maxfps 7.5 PixPerUmPerZoom 0.5 4", false, "1\tLogitechWebCam\tFocus 90\n"},
        {"1 next", true, "1\tSee3Cam\n"},
        {"4 PixPerUmPerZoom 0.25 Maxfps 30 BEGIN_X", true,
         "4\tSee3Cam\tPixPerUmPerZoom 0.25\tMaxfps 30\n"},
        {"1 Focus 45 2", true, "1\tSee3Cam\n"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.line);
        int id = 0;
        in >> id;
        std::string token;
        std::unique_ptr<MediaCamera> cam;
        if (c.see3) {
            cam = std::make_unique<CSee3Cam>();
        } else {
            cam = std::make_unique<LogitechWebCam>();
        }
        // The id has to be taken from the stream before this call. Read leaves the first word it
        // does not use in token, so that the caller can go on from there.
        cam->Read(in, id, token);
        std::ostringstream written;
        cam->Write(written);
        EXPECT_EQ(written.str(), c.written) << c.line;
        // The written line reads back to the same fields.
        std::istringstream again(written.str() + " next");
        int id2 = 0;
        std::string name;
        // Write puts the class name after the id, which the input lines above lack, so both are
        // consumed before Read sees the fields.
        again >> id2 >> name;
        std::unique_ptr<MediaCamera> back;
        if (c.see3) {
            back = std::make_unique<CSee3Cam>();
        } else {
            back = std::make_unique<LogitechWebCam>();
        }
        std::string token2;
        back->Read(again, id2, token2);
        std::ostringstream rewritten;
        back->Write(rewritten);
        EXPECT_EQ(rewritten.str(), c.written);
        EXPECT_EQ(token2, "next");
    }
    std::istringstream rest("2 PixPerUmPerZoom 0.468 Maxfps 5 BEGIN_X");
    int id = 0;
    rest >> id;
    std::string token;
    LogitechWebCam read;
    read.Read(rest, id, token);
    EXPECT_EQ(token, "BEGIN_X");
    EXPECT_DOUBLE_EQ(read.GetMaxFps(), 5.0);
    EXPECT_TRUE(read.HasPixelScale());
}

TEST_F(MediaCameraTest, GrabMetersTheFrameRateAndFailuresKeepTheRing)
{
    auto node = AddCamera("Veltrana Webcam Q480k", WebcamModes(), 1920, 1080);
    LogitechWebCam cam;
    test::CameraTextRecorder texts;
    texts.Attach(cam);
    ASSERT_EQ(cam.Open(), 1);
    ASSERT_EQ(cam.Initialize(), 1);
    std::unique_ptr<Image> frame;
    cam.CreateFrameImage(frame, 0);
    // The clock moves only between grabs, so 15 grabs span 14 gaps of 7 ms, or 98 ms. The rate
    // divides all 15 frames by that span, 15000 / 98 = 153.06, and is sent once for the batch.
    for (int i = 0; i < 15; ++i) {
        if (i > 0) {
            clock.Advance(7);
        }
        ASSERT_EQ(cam.Grab(frame.get()), 1);
    }
    // 15 grabs over 98 ms.
    EXPECT_EQ(texts.TextsWithCode(64), std::vector<std::string>{FormatC("%.1f fps", 15000.0 / 98)});
    EXPECT_EQ(texts.TextsWithCode(64).back(), "153.1 fps");

    // Fifteen failing reads in no time: no rate, no division by zero.
    node->FailNextReads(15);
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(cam.Grab(frame.get()), -1);
    }
    EXPECT_EQ(texts.TextsWithCode(64).size(), 1u);

    // Capture: a failed read keeps both indices and the stamps.
    test::FakeTimerHost host;
    EXPECT_EQ(cam.StartLive(host), MediaCamera::kTimerId);
    // The recorder keeps pairs of timer id and interval; StopLive adds the same id with -1 at the
    // end.
    EXPECT_EQ(host.calls, (std::vector<std::pair<int, int>>{{3456, 66}}));
    clock.Set(5000);
    EXPECT_EQ(cam.Capture(nullptr), 1);
    EXPECT_EQ(cam.GetLastIndex(), 0);
    EXPECT_EQ(cam.GetStamp(0), 5002);
    node->FailNextReads(1);
    log.Take();
    clock.Set(6000);
    // Capture returns 1 for a failed read too; the failure shows only in the log text and in the
    // indices that do not move.
    EXPECT_EQ(cam.Capture(nullptr), 1);
    EXPECT_EQ(cam.GetLastIndex(), 0);
    EXPECT_EQ(cam.GetNextIndex(), 1);
    EXPECT_EQ(cam.GetStamp(1), 0);
    EXPECT_EQ(log.Text(), "Camera Capture Error\n");
    const Image* out = nullptr;
    int64_t stamp = 0;
    // The failed capture at 6000 left no entry behind, so the frame stamped 5002 is still the one
    // found.
    EXPECT_EQ(cam.GetFrameAtTime(5003, out, &stamp), 1);
    EXPECT_EQ(stamp, 5002);
    EXPECT_EQ(cam.StopLive(host), 1);
    EXPECT_EQ(host.calls.back(), (std::pair<int, int>{3456, -1}));
}

TEST_F(MediaCameraTest, SharedBodiesAndTexts)
{
    // Neither camera is opened and no node is added, so the names, hints and defaults below must
    // not depend on a device.
    LogitechWebCam web;
    CSee3Cam see3;
    EXPECT_EQ(web.GetName(), "WebCam");
    EXPECT_EQ(see3.GetName(), "See3Cam");
    EXPECT_EQ(web.GetTypeCode(), 6);
    EXPECT_EQ(see3.GetTypeCode(), 9);
    // The times listed are the nominal shutters of the exposure steps, so this text has to change
    // together with that table. The trailing space is part of the text.
    EXPECT_EQ(web.GetHintText(1), "Shutter can be .1,.2,.5,1,2,4,8,15,30 mS ");
    EXPECT_EQ(web.GetHintText(2), "Recommended Maximum Shutter = 15 mS ");
    EXPECT_EQ(see3.GetHintText(3), "Gain (1-100) ");
    EXPECT_EQ(see3.GetHintText(0), "");
    EXPECT_EQ(web.SetOption(3), -1);
    EXPECT_EQ(web.GetMsToNextFrame(), 0);
    EXPECT_EQ(web.gain, 128.0);
    EXPECT_EQ(web.focus, 90.0);
    EXPECT_EQ(see3.gain, 1.0);
    EXPECT_DOUBLE_EQ(see3.GetMaxFps(), 50.0);
    EXPECT_EQ(see3.pixPerUmPerZoom, 0.468);
    EXPECT_EQ(see3.GetResolutionList(), std::vector<std::string>{"1440x1080 24 bit color"});
}

}  // namespace
}  // namespace qm
