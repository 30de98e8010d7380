// The compression engine writes only what its camera showed: a tracking point on a flat patch
// ends the run at its first sample, a frame that came before is never written as a sample or
// an image, and a camera ends the run only when no new frame came for longer than its frame
// rate explains.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engines/BothEngines.h"
#include "platform/ProcessClock.h"
#include "tests/engines/compression/CrimbleRig.h"

namespace qm {
namespace {

// The frame of these tests: a speckle field, or a plain grey one.
std::shared_ptr<Image> FrameOf(bool textured)
{
    const cv::Mat field = textured ? testimages::NoiseField(80, 80, 7)
                                   : cv::Mat(80, 80, CV_8UC1, cv::Scalar(128));
    return test::SpeckleFrame(field, 0, 0, 64, 48);
}

// A camera taking a frame every 1000 / fps ms from its first grab (the run's reference, at
// the start of sampling), each frame up to jitterMs early or late: a grab copies the newest
// and gives its number. From stopAtMs on no frame comes (it stays live).
class TimedCamera : public test::FakeCamera {
public:
    TimedCamera(std::shared_ptr<Image> frame, double fps, int jitterMs = 0)
        : m_frame(std::move(frame)), m_fps(fps), m_jitterMs(jitterMs)
    {
    }
    double GetMaxFps() override { return m_fps; }
    int Grab(Image* target) override
    {
        uint64_t number = 0;
        return GrabNumbered(target, number);
    }
    int GrabNumbered(Image* target, uint64_t& frameNumber) override
    {
        int64_t now = NowMs();
        if (m_startMs < 0) {
            m_startMs = now;
        }
        if (const int64_t stop = stopAtMs.load(); stop >= 0 && now > stop) {
            now = stop;
        }
        // The newest frame k taken by now.
        int64_t k = static_cast<int64_t>(std::floor((now - m_startMs) * m_fps / 1000.0)) + 1;
        while (k > 0 && TakenAtMs(k) > now) {
            --k;
        }
        frameNumber = static_cast<uint64_t>(k) + 1;
        if (target != nullptr) {
            target->CopyFrom(laterFrame && frameNumber > 1 ? *laterFrame : *m_frame);
        }
        return 1;
    }
    std::atomic<int64_t> stopAtMs{-1};
    std::shared_ptr<Image> laterFrame;  // what every frame after the first shows (null: the same)

private:
    double TakenAtMs(int64_t k) const
    {
        const int64_t jitter = m_jitterMs > 0 ? k * 7919 % (2 * m_jitterMs + 1) - m_jitterMs : 0;
        return static_cast<double>(m_startMs) + static_cast<double>(k) * 1000.0 / m_fps +
               static_cast<double>(jitter);
    }

    const std::shared_ptr<Image> m_frame;
    const double m_fps;
    const int m_jitterMs;
    int64_t m_startMs = -1;  // the sample thread's
};

// Camera 1 of the rig, with its reference and current images, a scale of 1 pixel per um and
// the tracking point in the frame's middle.
void UseCamera(test::CrimbleRig& r, std::unique_ptr<Camera> camera, const Image& frame)
{
    Camera& ref = *camera;
    camera->id = 1;
    camera->pixPerUmPerZoom = 1.0;
    r.engine.cameras.emplace(1, std::move(camera));
    r.engine.camera1 = &ref;
    r.engine.referenceImage1 = std::make_unique<ImageMono8>();
    r.engine.currentImage1 = std::make_unique<ImageMono8>();
    r.engine.referenceImage1->CopyFrom(frame);
    r.engine.currentImage1->CopyFrom(frame);
    r.engine.controls.zoomCode = 5;
    r.engine.referencePoint.x = r.engine.currentPoint.x = 32;
    r.engine.referencePoint.y = r.engine.currentPoint.y = 24;
}

// A rig with a data line and an image at every sample of the set.
struct FramesRig : test::CrimbleRig {
    FramesRig(int family, int subtype) : CrimbleRig(family, subtype)
    {
        SetParameters set;  // no phase until a test gives it a duration
        set.stretchDuration = 0.0;
        set.recoveryDuration = 0.0;
        set.repetitions = 1;
        set.dataFrequency = DataFrequency::Hz15;
        set.imageFrequency = ImageFrequency::Hz15;
        engine.setTable.sets = {set};
    }
    SetParameters& Set() { return engine.setTable.sets.front(); }
    int Run()
    {
        bool runFlag = true;
        EXPECT_EQ(engine.OpenDataFile(engine.dataPath), 1);
        const int result = engine.Run(&runFlag);
        runReturnedMs = NowMs();
        engine.EndTest();
        return result;
    }
    int64_t runReturnedMs = 0;
    // The data lines' times (ms).
    std::vector<int64_t> LineTimes() const
    {
        std::vector<int64_t> times;
        std::istringstream in(test::ReadBytes(dir / "T1" / "T1Data.csv"));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("Data", 0) != 0) {
                continue;
            }
            std::vector<std::string> fields;
            std::istringstream fieldsIn(line);
            for (std::string field; std::getline(fieldsIn, field, ',');) {
                fields.push_back(field);
            }
            times.push_back(std::stoll(fields.at(2)));
        }
        return times;
    }
    // The images' times (ms, from their names).
    std::vector<int64_t> ImageTimes() const
    {
        std::vector<int64_t> times;
        for (const auto& e : std::filesystem::directory_iterator(dir / "T1" / "Images")) {
            const std::string name = e.path().filename().string();  // T1.00001234.jpg
            times.push_back(std::stoll(name.substr(3, 8)));
        }
        return times;
    }
};

struct TrackerCase {
    const char* name;
    int family;
    int subtype;
    bool coarseToFine;
};

// Both searches, on the controller's velocity loop and on the stage's position steps.
const TrackerCase kTrackerCases[] = {{"ControllerCoarseToFine", 0, 2, true},
                                     {"ControllerParallel", 0, 2, false},
                                     {"StageCoarseToFine", 1, 2, true},
                                     {"StageParallel", 1, 2, false}};

class CrimbleFlatPatch : public ::testing::TestWithParam<TrackerCase> {};

TEST_P(CrimbleFlatPatch, EndsTheRunAtTheFirstSampleBeforeTheBaseMoves)
{
    const TrackerCase& c = GetParam();
    FramesRig r(c.family, c.subtype);
    r.Set().stretchDuration = 3.0;
    r.Set().magnitude[2] = 30.0;
    r.engine.controls.coarseToFineTracking = c.coarseToFine;
    const std::shared_ptr<Image> grey = FrameOf(false);
    UseCamera(r, std::make_unique<TimedCamera>(grey, 15.0), *grey);

    EXPECT_EQ(r.Run(), -1);
    const std::string log = r.log.Text();
    // Read from the two frames after the reference's, at 15 a second.
    EXPECT_EQ(r.log.Count("ERROR - Tip Tracking Failure at test time 0."), 1) << log;
    EXPECT_EQ(r.log.Count("The tracking point shows no texture the tracker can follow.\n"), 1);
    EXPECT_EQ(r.log.Count("ABORTING TEST\n"), 1);
    const RunEnd end = RunEndOf(r.engine, -1);
    EXPECT_TRUE(end.stopped);
    EXPECT_NE(end.fault.find("Tip Tracking Failure"), std::string::npos) << end.fault;

    // Nothing measured was written, and the base was never moved.
    EXPECT_TRUE(r.LineTimes().empty());
    EXPECT_TRUE(r.ImageTimes().empty());
    EXPECT_TRUE(r.actuator.requests.empty());
    EXPECT_TRUE(r.actuator.jogs.empty());
    // No deflection was measured, so there is no advice on the wire either.
    EXPECT_EQ(r.log.Count("We recommend"), 0) << log;
}

INSTANTIATE_TEST_SUITE_P(Trackers, CrimbleFlatPatch, ::testing::ValuesIn(kTrackerCases),
                         [](const auto& info) { return info.param.name; });

// The tip the camera loses while the run follows it: its frames, the words that say why, and
// what the run had seen until then.
struct LostTipCase {
    const char* name;
    int fieldHeight;  // a speckle field 120 wide
    int frameHeight;  // frames 64 wide, cut from its middle
    double stepPx;    // the speckle's move down each frame
    int jumpFrame;    // from this frame on it stands jumpPx further down (-1: never)
    double jumpPx;
    const char* words;
    size_t lines;      // the samples that saw the tip
    double lastSeenY;  // where the last of them saw it
    double noise = 0.0;  // the sensor noise of every picture (grey levels)
};

// The picture of the frame as a camera with sensor noise (and blur) of the seed makes it.
std::shared_ptr<Image> AsCameraSees(const Image& frame, double noise, double blur, uint64_t seed)
{
    const cv::Mat clean = testimages::ToMat8(dynamic_cast<const ImageMono8&>(frame));
    std::shared_ptr<Image> picture =
        testimages::Cut(testimages::AsCameraSees(clean, noise, blur, seed), 0, 0, clean.cols,
                        clean.rows);
    picture->SetFileFormat(kFormatJpeg);
    return picture;
}

// Up out of the picture, 5 pixels a frame: the tracker follows the speckle until its
// template reaches the picture's top edge. Or down 2 pixels a frame, then 50 pixels between
// two frames, past the 30 the search reaches, well inside the picture: the search still
// answers its best location inside the area, on other texture. The reference is frame 0 with
// the point at row 60, the run reads the tip at rest on two more pictures of it, and sample i
// tracks frame i + 1 after that.
const LostTipCase kLostTipCases[] = {
    // At row 20 (sample 7) the 21-row half of the template leaves the picture.
    {"AtThePicturesEdge", 240, 120, -5.0, -1, 0.0,
     "The tip has reached the edge of the camera's picture,\n", 7, 25.0},
    // Samples 0 to 4 see the point at rows 62 to 70, sample 5 its speckle at row 122.
    {"PastTheSearchArea", 400, 200, 2.0, 6, 50.0,
     "The tracker lost the tip's speckle: where it searched,\n", 5, 70.0},
    // The same on pictures with heavy sensor noise: the best of the other texture is no tip.
    {"PastTheSearchAreaNoisy", 400, 200, 2.0, 6, 50.0,
     "The tracker lost the tip's speckle: where it searched,\n", 5, 70.0, 16.0}};

class CrimbleLostTip
    : public ::testing::TestWithParam<std::tuple<LostTipCase, TrackerCase>> {};

// That sample ends the run, with no line or image from it and no jog after it, whichever
// search runs; the samples that saw the tip are written, each where it was.
TEST_P(CrimbleLostTip, EndsTheRunAtTheFirstSampleThatLostTheTip)
{
    const auto& [motion, c] = GetParam();
    FramesRig r(c.family, c.subtype);
    r.Set().stretchDuration = 3.0;
    r.Set().magnitude[2] = 30.0;
    r.engine.controls.coarseToFineTracking = c.coarseToFine;
    const cv::Mat field = testimages::NoiseField(120, motion.fieldHeight, 7);
    auto camera = std::make_unique<test::ScriptedCamera>();
    camera->journal = &r.journal;
    for (int k = 0; k < 40; ++k) {
        const double jump = motion.jumpFrame >= 0 && k >= motion.jumpFrame ? motion.jumpPx : 0.0;
        camera->frames.push_back(
            test::SpeckleFrame(field, 0, motion.stepPx * k + jump, 64, motion.frameHeight));
    }
    // At rest: the two pictures after the reference.
    camera->frames.insert(camera->frames.begin() + 1, 2, camera->frames.front());
    if (motion.noise > 0.0) {
        for (size_t k = 0; k < camera->frames.size(); ++k) {
            camera->frames[k] = AsCameraSees(*camera->frames[k], motion.noise, 0.0, k + 1);
        }
    }
    const std::shared_ptr<Image> first = camera->frames.front();
    UseCamera(r, std::move(camera), *first);
    r.engine.referencePoint.y = r.engine.currentPoint.y = 60;
    r.clock.Set(10000);  // the test's clock, not the process's, times the words

    EXPECT_EQ(r.Run(), -1);
    const std::string log = r.log.Text();
    EXPECT_EQ(r.log.Count("ERROR - Tip Tracking Failure at test time"), 1) << log;
    EXPECT_EQ(r.log.Count(motion.words), 1) << log;
    EXPECT_EQ(r.log.Count("ABORTING TEST\n"), 1);
    const RunEnd end = RunEndOf(r.engine, -1);
    EXPECT_TRUE(end.stopped);
    EXPECT_NE(end.fault.find(motion.words), std::string::npos) << end.fault;
    const std::vector<int64_t> lines = r.LineTimes();
    EXPECT_EQ(lines.size(), motion.lines) << log;
    EXPECT_EQ(r.ImageTimes().size(), motion.lines);
    EXPECT_NEAR(r.engine.currentPoint.y, motion.lastSeenY, motion.noise > 0.0 ? 1.0 : 0.0);
    // The words give the test time of the sample that lost the tip, on the lines' clock: the
    // sample after the last line's, as far after it as the lines are apart.
    const std::string lead = "Tip Tracking Failure at test time ";
    const std::size_t at = log.find(lead);
    ASSERT_NE(at, std::string::npos);
    ASSERT_GE(lines.size(), 2u);
    const double lostMs = std::stod(log.substr(at + lead.size())) * 1000.0;
    const auto last = static_cast<double>(lines.back());
    const auto period = static_cast<double>(lines.back() - lines[lines.size() - 2]);
    EXPECT_NEAR(lostMs, last + period, 1.0) << ::testing::PrintToString(lines) << log;
    if (c.family == 0) {
        // One jog per sample that saw the tip; after the frame that did not, the stage is
        // stopped and jogged no more.
        EXPECT_EQ(r.actuator.jogs.size(), motion.lines);
        const std::vector<std::string> entries = r.journal.Entries();
        std::size_t lastGrab = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            lastGrab = entries[i] == "grab 1" ? i : lastGrab;
        }
        bool stopped = false;
        for (std::size_t i = lastGrab; i < entries.size(); ++i) {
            EXPECT_NE(entries[i].rfind("base jog", 0), 0u) << entries[i];
            stopped = stopped || entries[i] == "base stop 3";
        }
        EXPECT_TRUE(stopped);
        // The stage is stopped once (each of its three axes), when the fault is seen and not
        // after the abort's wait: the run returns at least that wait later, and its end does
        // not stop the stage again.
        ASSERT_EQ(r.actuator.stopsAtMs.size(), 3u);
        EXPECT_GE(r.runReturnedMs - r.actuator.stopsAtMs.back(), 200);
    }
}

INSTANTIATE_TEST_SUITE_P(Trackers, CrimbleLostTip,
                         ::testing::Combine(::testing::ValuesIn(kLostTipCases),
                                            ::testing::ValuesIn(kTrackerCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name;
                         });

// The tip's speckle fades into other texture, 2 % a frame, while the tip stays: each frame
// matches the one before nearly as well as that one matched its own, but the run weighs every
// reading against its first, and ends while the picture still shows half of the speckle.
TEST(CrimbleTracking, ASlowLossIsWeighedAgainstTheFirstReading)
{
    FramesRig r(1, 2);
    r.Set().stretchDuration = 12.0;
    r.Set().magnitude[2] = 30.0;
    const cv::Mat field = testimages::NoiseField(120, 400, 7);
    const cv::Mat speckle =
        testimages::ToMat8(dynamic_cast<ImageMono8&>(*test::SpeckleFrame(field, 0, 0, 64, 200)));
    const cv::Mat other = testimages::ToMat8(dynamic_cast<ImageMono8&>(
        *test::SpeckleFrame(testimages::NoiseField(120, 400, 99), 0, 0, 64, 200)));
    auto camera = std::make_unique<test::ScriptedCamera>();
    for (int k = 0; k < 60; ++k) {
        const double share = std::clamp((k - 2) * 0.02, 0.0, 1.0);  // the reference, two at rest
        cv::Mat blend;
        cv::addWeighted(speckle, 1.0 - share, other, share, 0.0, blend);
        std::shared_ptr<Image> frame = testimages::Cut(blend, 0, 0, blend.cols, blend.rows);
        frame->SetFileFormat(kFormatJpeg);
        camera->frames.push_back(frame);
    }
    const std::shared_ptr<Image> first = camera->frames.front();
    UseCamera(r, std::move(camera), *first);
    r.engine.referencePoint.y = r.engine.currentPoint.y = 100;

    EXPECT_EQ(r.Run(), -1);
    EXPECT_EQ(r.log.Count("The tracker lost the tip's speckle: where it searched,\n"), 1)
        << r.log.Text();
    // Weighed against the last reading, it would follow the fade until 64 % of the picture is
    // other texture; against the first, it stops at about half.
    EXPECT_LE(r.LineTimes().size(), 26u);
    EXPECT_NEAR(r.engine.tipFirstValue, 1.0, 1e-6);  // the pictures at rest are the reference's
    EXPECT_NEAR(r.engine.currentPoint.y, 100.0, 1.0);
}

// A healthy run whose camera gives one very noisy frame (the correlation falls from 1 to 0.73)
// and one out of focus: the tip in them stands out clearly, and the run completes.
class CrimbleNoisyRun : public ::testing::TestWithParam<TrackerCase> {};

TEST_P(CrimbleNoisyRun, ABurstOfNoiseOrBlurDoesNotEndIt)
{
    const TrackerCase& c = GetParam();
    FramesRig r(c.family, c.subtype);
    r.Set().stretchDuration = 3.0;
    r.Set().magnitude[2] = 30.0;
    r.engine.controls.coarseToFineTracking = c.coarseToFine;
    const cv::Mat field = testimages::NoiseField(120, 400, 7, 1.5);
    auto camera = std::make_unique<test::ScriptedCamera>();
    for (int k = 0; k < 40; ++k) {
        const double noise = k == 8 ? 28.0 : 0.0;
        const double blur = k == 12 ? 2.0 : 0.0;
        const auto frame = test::SpeckleFrame(field, 0, std::max(k - 1, 0), 64, 200);
        camera->frames.push_back(AsCameraSees(*frame, noise, blur, k + 1));
    }
    const std::shared_ptr<Image> first = camera->frames.front();
    UseCamera(r, std::move(camera), *first);
    r.engine.referencePoint.y = r.engine.currentPoint.y = 60;

    EXPECT_EQ(r.Run(), 1);
    EXPECT_EQ(r.log.Count("Tip Tracking Failure"), 0) << r.log.Text();
    EXPECT_GE(r.LineTimes().size(), 14u);
}

INSTANTIATE_TEST_SUITE_P(Trackers, CrimbleNoisyRun, ::testing::ValuesIn(kTrackerCases),
                         [](const auto& info) { return info.param.name; });

// The run's first reading, at rest on the picture after the reference, shows other texture
// than the speckle the point was placed on: the run ends before the base moves, with the
// placement's words.
class CrimbleFirstReading : public ::testing::TestWithParam<TrackerCase> {};

TEST_P(CrimbleFirstReading, OnOtherTextureEndsTheRunBeforeTheBaseMoves)
{
    const TrackerCase& c = GetParam();
    FramesRig r(c.family, c.subtype);
    r.Set().stretchDuration = 3.0;
    r.Set().magnitude[2] = 30.0;
    r.engine.controls.coarseToFineTracking = c.coarseToFine;
    auto camera = std::make_unique<test::ScriptedCamera>();
    const auto reference = test::SpeckleFrame(testimages::NoiseField(120, 400, 7), 0, 0, 64, 200);
    const auto other = test::SpeckleFrame(testimages::NoiseField(120, 400, 99), 0, 0, 64, 200);
    camera->frames = {AsCameraSees(*reference, 8.0, 0.0, 1), AsCameraSees(*other, 8.0, 0.0, 2)};
    const std::shared_ptr<Image> first = camera->frames.front();
    UseCamera(r, std::move(camera), *first);
    r.engine.referencePoint.y = r.engine.currentPoint.y = 100;

    EXPECT_EQ(r.Run(), -1);
    const std::string log = r.log.Text();
    EXPECT_EQ(r.log.Count("ERROR - Tip Tracking Failure at test time 0.0"), 1) << log;
    EXPECT_EQ(r.log.Count("The tracking point's speckle does not stand out in the picture:\n"),
              1)
        << log;
    EXPECT_TRUE(r.LineTimes().empty());
    EXPECT_TRUE(r.actuator.requests.empty());
    EXPECT_TRUE(r.actuator.jogs.empty());
}

INSTANTIATE_TEST_SUITE_P(Trackers, CrimbleFirstReading, ::testing::ValuesIn(kTrackerCases),
                         [](const auto& info) { return info.param.name; });

// The tip moved between the reference and the run's first reading: the frames after the
// reference's show it 6 pixels further down. The reading at rest is of those frames, not of the
// reference's own, so the run ends before the base moves.
TEST_P(CrimbleFirstReading, OfTheFramesAfterTheReferencesOwn)
{
    const TrackerCase& c = GetParam();
    FramesRig r(c.family, c.subtype);
    r.Set().stretchDuration = 3.0;
    r.Set().magnitude[2] = 30.0;
    r.engine.controls.coarseToFineTracking = c.coarseToFine;
    const cv::Mat field = testimages::NoiseField(120, 400, 7);
    const std::shared_ptr<Image> reference = test::SpeckleFrame(field, 0, 0, 64, 200);
    auto camera = std::make_unique<TimedCamera>(reference, 15.0);
    camera->laterFrame = test::SpeckleFrame(field, 0, 6, 64, 200);
    UseCamera(r, std::move(camera), *reference);
    r.engine.referencePoint.y = r.engine.currentPoint.y = 100;

    EXPECT_EQ(r.Run(), -1);
    const std::string log = r.log.Text();
    EXPECT_EQ(r.log.Count("The tracking point's speckle does not stand out in the picture:\n"),
              1)
        << log;
    EXPECT_TRUE(r.LineTimes().empty());
    EXPECT_TRUE(r.actuator.jogs.empty());
}

// Held up twice for 0.6 s while a sample of a hold measures (the whole program stopped, as a
// busy or swapping machine does): the two samples measured late are not written, the slots
// that passed meanwhile are left out and logged, and every line written has its own slot's
// time; the run completes.
class CrimbleHeldUp : public ::testing::TestWithParam<TrackerCase> {};

TEST_P(CrimbleHeldUp, WritesNoLineOffItsTime)
{
    const TrackerCase& c = GetParam();
    FramesRig r(c.family, c.subtype);
    r.Set().holdTime = 4.0;
    const std::shared_ptr<Image> speckle = FrameOf(true);
    UseCamera(r, std::make_unique<TimedCamera>(speckle, 30.0), *speckle);
    int reads = 0;
    std::vector<int64_t> heldSlots;
    auto onRead = [&] {
        if (++reads == 5 || reads == 13) {
            heldSlots.push_back(r.engine.sampleTimeMs);
            r.clock.Advance(600);
        }
    };
    r.sensorZ.onRead = onRead;
    r.actuator.onRead = onRead;

    EXPECT_EQ(r.Run(), 1) << r.log.Text();
    ASSERT_EQ(heldSlots.size(), 2u);
    EXPECT_EQ(r.log.Count("after its time; it is not written\n"), 2) << r.log.Text();
    EXPECT_EQ(r.log.Count("Sampling held up: the samples from test time "), 2);
    const std::vector<int64_t> lines = r.LineTimes();
    ASSERT_GT(lines.size(), 8u);
    const double rate = r.engine.samplingRateHz;
    for (size_t i = 0; i < lines.size(); ++i) {
        const double slot = std::round(lines[i] * rate / 1000.0);
        EXPECT_EQ(lines[i], static_cast<int64_t>(std::floor(slot * 1000.0 / rate + 0.5)))
            << "off the grid: " << lines[i];
        EXPECT_TRUE(i == 0 || lines[i] > lines[i - 1]) << lines[i];
        for (const int64_t held : heldSlots) {
            EXPECT_NE(lines[i], held);
            // Nothing was measured while the program was held up.
            EXPECT_FALSE(lines[i] > held && lines[i] < held + 600) << lines[i];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Trackers, CrimbleHeldUp, ::testing::ValuesIn(kTrackerCases),
                         [](const auto& info) { return info.param.name; });

// A step phase and the final sample have no schedule of their own that leaves out a sample
// measured late: the sample is still not written. Held up at one read of a step-only protocol:
// a sample of the step, or the last read, the final sample's.
TEST(CrimbleHeldUp, AStepSampleOrTheFinalSampleMeasuredLateIsNotWritten)
{
    auto run = [](int heldRead, int& reads, int64_t& heldTimeMs, std::vector<int64_t>& lines,
                  std::string& log) {
        FramesRig r(1, 2);
        r.Set().stretchDuration = 1.0;
        r.Set().function[2] = SetFunction::STEP;
        r.Set().magnitude[2] = 30.0;
        r.Set().tolerance = 0.0;
        const std::shared_ptr<Image> speckle = FrameOf(true);
        UseCamera(r, std::make_unique<TimedCamera>(speckle, 30.0), *speckle);
        reads = 0;
        auto onRead = [&] {
            if (++reads == heldRead) {
                heldTimeMs = r.engine.sampleTimeMs;
                r.clock.Advance(600);
            }
        };
        r.sensorZ.onRead = onRead;
        r.actuator.onRead = onRead;
        EXPECT_EQ(r.Run(), 1) << r.log.Text();
        lines = r.LineTimes();
        log = r.log.Text();
    };
    int total = 0;
    int64_t held = -1;
    std::vector<int64_t> lines;
    std::string log;
    run(-1, total, held, lines, log);
    ASSERT_GE(total, 4);
    const std::size_t allLines = lines.size();
    EXPECT_EQ(log.find("it is not written"), std::string::npos) << log;
    // The step's samples share their test times (a tenth of a second): the lines are counted,
    // not looked up; an image of the same time has the same file name, so images are not.
    for (const int heldRead : {3, total}) {
        SCOPED_TRACE(heldRead);
        int reads = 0;
        run(heldRead, reads, held, lines, log);
        ASSERT_EQ(reads, total);
        EXPECT_NE(log.find(FormatC("The sample at test time %.3f s was measured", held / 1000.0)),
                  std::string::npos)
            << log;
        EXPECT_EQ(lines.size(), allLines - 1) << log;
    }
}

// A camera whose grab takes copyMs to copy its frame (a large frame on a busy machine); with
// tellsArrival, it says the frame it copied reached the program arrivedFromAskMs after the grab
// was asked for (a grab held up while a newer frame came, or one that found an old frame).
class SlowCopyCamera : public test::ScriptedCamera {
public:
    SlowCopyCamera(FakeClock& clock, int64_t copyMs, bool tellsArrival, int64_t arrivedFromAskMs)
        : m_clock(clock), m_copyMs(copyMs), m_tellsArrival(tellsArrival),
          m_arrivedFromAskMs(arrivedFromAskMs)
    {
    }
    int GrabNumbered(Image* target, uint64_t& frameNumber) override
    {
        const int result = ScriptedCamera::GrabNumbered(target, frameNumber);
        m_clock.Advance(m_copyMs);
        return result;
    }
    int GrabNumberedArrived(Image* target, uint64_t& frameNumber, int64_t& arrivedMs) override
    {
        const int64_t askedMs = NowMs();
        const int result = GrabNumbered(target, frameNumber);
        arrivedMs = m_tellsArrival ? askedMs + m_arrivedFromAskMs : -1;
        return result;
    }

private:
    FakeClock& m_clock;
    const int64_t m_copyMs;
    const bool m_tellsArrival;
    const int64_t m_arrivedFromAskMs;
};

// A sample's frame is its own when it reached the program within half a period after the
// sample's time and no more than a period before it, however long the copy took; a camera
// that cannot tell when its frame came counts from when the grab was asked for. Outside that,
// the newest frame may be nearer another sample's time, and the sample is not written.
TEST(CrimbleSampleTime, TheFrameCountsFromWhenItReachedTheProgram)
{
    struct Case {
        int64_t startLateMs;  // the sample begins this long after its time (15 Hz: 67 ms)
        int64_t copyMs;
        bool tellsArrival;
        int64_t arrivedFromAskMs;
        const char* logged;  // the words for a sample not written; empty: written
    };
    const Case cases[] = {
        {0, 40, false, 0, ""},
        {30, 20, false, 0, ""},
        {40, 0, false, 0, "came 0.040 s after"},
        {0, 40, true, -30, ""},
        {40, 0, true, -30, ""},                  // asked late for a frame that came on time
        {0, 40, true, 40, "came 0.040 s after"},  // held up while a newer frame came
        {0, 0, true, -80, "came 0.080 s before"},
    };
    for (const Case& c : cases) {
        test::CrimbleRig r(1, 2);
        const std::shared_ptr<Image> speckle = FrameOf(true);
        auto camera =
            std::make_unique<SlowCopyCamera>(r.clock, c.copyMs, c.tellsArrival, c.arrivedFromAskMs);
        camera->frames = {speckle};
        UseCamera(r, std::move(camera), *speckle);
        r.clock.Set(10000);  // the process clock never reads below 0
        r.engine.samplingRateHz = 15.0;
        r.engine.tipFirstValue = 1.0;
        r.engine.sampleTimeMs = 200;
        r.engine.samplingStartMs = static_cast<double>(NowMs() - 200 - c.startLateMs);
        const bool written = std::string(c.logged).empty();
        EXPECT_TRUE(r.engine.MeasureSample(0, false, false));
        EXPECT_EQ(r.engine.SampleWritable(), written)
            << c.startLateMs << " " << c.copyMs << " " << c.arrivedFromAskMs;
        EXPECT_EQ(r.log.Count("it is not written\n"), written ? 0 : 1) << r.log.Text();
        if (!written) {
            EXPECT_EQ(r.log.Count(std::string("The sample at test time 0.200 s has a frame that ") +
                                  c.logged + " its time; it is not written\n"),
                      1)
                << r.log.Text();
        }
    }
}

// A tip seen at first and then gone from the picture (the speckle moved away and left the
// plain field behind) was lost, not placed on no texture: the words say so.
TEST(CrimbleTracking, ATipLostAfterItWasSeenIsNamedAsLeavingTheView)
{
    FramesRig r(1, 2);
    r.Set().stretchDuration = 3.0;
    r.Set().magnitude[2] = 30.0;
    const std::shared_ptr<Image> speckle = FrameOf(true);
    auto camera = std::make_unique<test::ScriptedCamera>();
    camera->frames = {speckle, speckle, speckle, speckle, speckle, speckle, FrameOf(false)};
    UseCamera(r, std::move(camera), *speckle);

    EXPECT_EQ(r.Run(), -1);
    EXPECT_EQ(r.log.Count("The tip has left the tracker's view:\n"), 1) << r.log.Text();
    EXPECT_EQ(r.log.Count("shows no texture the tracker can follow"), 0);
    EXPECT_EQ(r.LineTimes().size(), 3u);
}

// A tracking point whose template touches the picture's edge before anything moved was placed
// there: the words name the placement, not a tip that reached the edge or the zoom.
TEST(CrimbleTracking, APointPlacedAtThePicturesEdgeIsNamedAsAPlacement)
{
    FramesRig r(0, 2);
    r.Set().stretchDuration = 3.0;
    r.Set().magnitude[2] = 30.0;
    const std::shared_ptr<Image> speckle = FrameOf(true);
    UseCamera(r, std::make_unique<TimedCamera>(speckle, 15.0), *speckle);
    r.engine.referencePoint.x = r.engine.currentPoint.x = 6;  // the template from column 1

    EXPECT_EQ(r.Run(), -1);
    const std::string log = r.log.Text();
    EXPECT_EQ(r.log.Count("ERROR - Tip Tracking Failure at test time "), 1) << log;
    EXPECT_EQ(r.log.Count("The tracking point lies too near the picture's edge:\n"), 1) << log;
    EXPECT_EQ(r.log.Count("reached the edge"), 0) << log;
    EXPECT_EQ(r.log.Count("Zoom"), 0) << log;
    EXPECT_TRUE(r.LineTimes().empty());
    EXPECT_TRUE(r.actuator.jogs.empty());
}

// A tip that correlates poorly all along is still a tip: no floor of the correlation turns its
// readings into a failure. Every picture, the reference's too, has heavy sensor noise; the tip
// is read at rest on two pictures and then moved 4 pixels down, well inside the picture.
TEST(CrimbleTracking, ALowButSteadyCorrelationIsAReading)
{
    test::CrimbleRig r(1, 2);
    const cv::Mat field = testimages::NoiseField(120, 200, 7);
    auto noisy = [&field](double dy, uint64_t seed) {
        const cv::Mat clean = testimages::ToMat8(
            *dynamic_cast<ImageMono8*>(test::SpeckleFrame(field, 0, dy, 64, 160).get()));
        std::shared_ptr<Image> frame =
            testimages::Cut(testimages::AsCameraSees(clean, 24.0, 0.0, seed), 0, 0, 64, 160);
        return frame;
    };
    test::ScriptedCamera& camera = r.AddCamera1({noisy(0, 2), noisy(0, 4), noisy(4, 3)});
    camera.pixPerUmPerZoom = 1.0;
    r.engine.referenceImage1->CopyFrom(*noisy(0, 1));
    r.engine.pixelsPerMicron = 1.0;
    r.engine.referencePoint.x = r.engine.currentPoint.x = 32;
    r.engine.referencePoint.y = r.engine.currentPoint.y = 80;
    ASSERT_TRUE(r.engine.ReadTipAtRest(0, 0));
    EXPECT_LT(r.engine.tipFirstValue, 0.75);
    EXPECT_TRUE(r.engine.MeasureSample(0, false, false));
    ASSERT_EQ(r.engine.pointHistory.size(), 2u);
    EXPECT_DOUBLE_EQ(r.engine.currentPoint.y, 84.0);
    EXPECT_EQ(r.log.Count("Tip Tracking Failure"), 0);
}

struct RateCase {
    const char* name;
    double cameraFps;
    int jitterMs;
    // Bounds of the data lines of a 2 s hold at 15 Hz (31 samples with the final one).
    size_t leastLines;
    size_t mostLines;
};

class CrimbleCameraRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(CrimbleCameraRate, EveryWrittenSampleHasAFrameOfItsOwnAndTheRunCompletes)
{
    const RateCase& c = GetParam();
    FramesRig r(0, 2);
    r.Set().holdTime = 2.0;
    const std::shared_ptr<Image> speckle = FrameOf(true);
    UseCamera(r, std::make_unique<TimedCamera>(speckle, c.cameraFps, c.jitterMs), *speckle);

    EXPECT_EQ(r.Run(), 1);
    EXPECT_FALSE(RunEndOf(r.engine, 1).stopped);
    EXPECT_EQ(r.log.Count("gave no reading"), 0);
    const std::vector<int64_t> lines = r.LineTimes();
    EXPECT_GE(lines.size(), c.leastLines);
    EXPECT_LE(lines.size(), c.mostLines);
    // The frames the camera took in the run: no two lines or images share one.
    const auto frames =
        static_cast<size_t>(std::floor((lines.back() + 34) * c.cameraFps / 1000.0)) + 1;
    EXPECT_LE(lines.size(), frames);
    EXPECT_EQ(r.ImageTimes().size(), lines.size());
    // Each sample left out is logged once, with its time.
    EXPECT_EQ(static_cast<size_t>(r.log.Count("The camera 1 gave no new frame at test time")),
              31 - lines.size());
    // The lines written are on the sampling grid.
    for (const int64_t t : lines) {
        const double n = std::round(static_cast<double>(t) * 15.0 / 1000.0);
        EXPECT_EQ(t, static_cast<int64_t>(std::floor(n * 1000.0 / 15.0 + 0.5))) << t;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, CrimbleCameraRate,
    ::testing::Values(
        // As fast as the samples, each frame a little early or late: a sample that finds the
        // last frame again waits for the next, which is due any moment; no line is lost.
        RateCase{"AsFastAsTheSamples", 15.0, 3, 31, 31},
        // Half as fast: every other sample has no frame of its own.
        RateCase{"HalfTheSamples", 7.5, 0, 14, 17}),
    [](const auto& info) { return info.param.name; });

// A Stop while the sample waits on the controller: the read ends at once, cut short, and the
// run takes its abort path; it returns only after the Stop's own steps, so the log says the
// test was aborted before the run's end says it finished.
TEST(CrimbleStop, ARunEndedByACutReadReturnsAfterTheStopsSteps)
{
    FramesRig r(0, 2);
    // Real time: the Stop's pause is what the run would otherwise outrun.
    ScopedClockOverride realClock{RealClock()};
    r.Set().holdTime = 5.0;
    const std::shared_ptr<Image> speckle = FrameOf(true);
    UseCamera(r, std::make_unique<TimedCamera>(speckle, 15.0), *speckle);
    r.engine.motionSubtype = 1;  // the base from the controller's position: a read per sample
    r.engine.contactSensorZ = nullptr;
    r.actuator.positions = {-1.0};
    int reads = 0;
    std::thread stop;
    r.actuator.onRead = [&] {
        if (++reads != 5) {
            return;
        }
        stop = std::thread([&] { r.engine.Abort(); });
        // The controller's read waits until the Stop cuts it short, and then has no reply.
        while (!r.engine.runtime.Cancel().Cancelled()) {
            SleepMs(1);
        }
        r.actuator.positions = {std::nan("")};
    };

    bool runFlag = true;
    ASSERT_EQ(r.engine.OpenDataFile(r.engine.dataPath), 1);
    EXPECT_EQ(r.engine.Run(&runFlag), -1);
    EXPECT_EQ(r.log.Count("ABORTING TEST\n"), 1) << r.log.Text();
    stop.join();
    r.engine.EndTest();
    const std::string log = r.log.Text();
    EXPECT_LT(log.find("ABORTING TEST\n"), log.find("FINISHED TEST\n")) << log;
    EXPECT_EQ(r.log.Count("gave no reading"), 0) << log;  // a cut read is no fault
}

TEST(CrimbleCameraStop, NoSampleOrImageAfterTheStopAndTheRunEndsPastTheStallLimit)
{
    FramesRig r(0, 2);
    r.Set().holdTime = 5.0;
    const std::shared_ptr<Image> speckle = FrameOf(true);
    auto owned = std::make_unique<TimedCamera>(speckle, 15.0);
    TimedCamera& camera = *owned;
    UseCamera(r, std::move(owned), *speckle);
    int samples = 0;
    int64_t stopTestMs = -1;
    r.actuator.onRead = [&] {
        if (++samples == 15) {
            stopTestMs = NowMs() - static_cast<int64_t>(r.engine.samplingStartMs);
            camera.stopAtMs = NowMs();
        }
    };
    r.engine.motionSubtype = 1;  // the base from the controller's position: a read per sample
    r.engine.contactSensorZ = nullptr;
    r.actuator.positions = {-1.0};

    EXPECT_EQ(r.Run(), -1);
    ASSERT_GE(stopTestMs, 0);
    EXPECT_EQ(r.log.Count("The camera 1 gave no reading at test time"), 1) << r.log.Text();
    EXPECT_GE(r.log.Count("The camera 1 gave no new frame at test time"), 10);
    const RunEnd end = RunEndOf(r.engine, -1);
    EXPECT_TRUE(end.stopped);
    EXPECT_NE(end.fault.find("camera 1"), std::string::npos) << end.fault;
    // The last frame came at the stop: a sample grabbed then may still show it, none after.
    const std::vector<int64_t> lines = r.LineTimes();
    EXPECT_GE(lines.size(), 10u);
    for (const int64_t t : lines) {
        EXPECT_LE(t, stopTestMs + 67) << t;
    }
    for (const int64_t t : r.ImageTimes()) {
        EXPECT_LE(t, stopTestMs + 67) << t;
    }
}

}  // namespace
}  // namespace qm
