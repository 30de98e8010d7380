// The biaxial engine's sample identity, due-sample rule, capture queue, capture from a scripted
// camera, image names, capture log and strain-tracking worker.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devices/tvVirtual.h"
#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "imaging/ImageLoader.h"
#include "platform/ProcessClock.h"
#include "tests/engines/shared/EngineFixture.h"
#include "tests/engines/shared/LockedLogCapture.h"
#include "tests/engines/biaxial/biaxial_fakes.h"
#include "tests/platform/TempDir.h"
#include "tests/protocol/ProtocolFakes.h"
#include "tests/tracking/TrackingTestImages.h"

namespace qm {
namespace {

// The Part's own rule: due only at the counter floor(next + 0.5).
bool ReferenceDue(int counter, bool phaseChanged, double rate, double f, double& nextDue)
{
    const double next = rate / f + nextDue;
    if (counter == std::floor(next + 0.5)) {
        nextDue = next;
        return true;
    }
    if (phaseChanged) {
        nextDue = counter;
        return true;
    }
    return counter == 0;
}

// Counters 0..last (less the skipped one) with a phase change at phaseChange: the due ones.
template <class Rule>
std::vector<int> DueCounters(Rule rule, double f, int last, int phaseChange, int skipped = -1)
{
    std::vector<int> due;
    double nextDue = 0.0;
    for (int c = 0; c <= last; ++c) {
        if (c == skipped) {
            continue;
        }
        if (rule(c, c == phaseChange, 100.0, f, nextDue)) {
            due.push_back(c);
        }
    }
    return due;
}

TEST(BiaxialDueRule, KeepsThePartsLinesWhereItWorksAndNeverSticks)
{
    const auto fixed = &CollectTessivaneBiaxial::IsDueAtRate;
    EXPECT_EQ(DueCounters(fixed, 1.0, 1100, 1050),
              (std::vector<int>{0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1050}));
    const std::vector<int> three = DueCounters(fixed, 3.0, 200, -1);
    EXPECT_EQ(three, (std::vector<int>{0, 33, 67, 100, 133, 167, 200}));
    for (double f : {1.0, 3.0, 6.0, 7.0}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(DueCounters(fixed, f, 3000, 1234), DueCounters(ReferenceDue, f, 3000, 1234));
    }
    for (double f : {400.0, 1000.0}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(DueCounters(fixed, f, 300, -1).size(), 301u);  // every sample
        EXPECT_LT(DueCounters(ReferenceDue, f, 300, -1).size(), 5u);  // the Part's rule sticks
    }
    // A counter skipped just before a due one: the lines go on.
    const std::vector<int> skipped = DueCounters(fixed, 1.0, 350, -1, 100);
    EXPECT_EQ(skipped, (std::vector<int>{0, 101, 201, 301}));
}

// An 8 x 8 frame per answer from a list; every asked time and every grab is noted.
class ScriptedCamera : public test::FakeCamera {
public:
    ScriptedCamera()
    {
        CImageLoader::CreateFilledImage(m_frame, 0, 1, 8, 8, 40);
        SetBufferCount(2);
    }
    void FillRing() { Capture(nullptr); }
    int GetFrameAtTime(int64_t clockMs, const Image*& out, int64_t* stamp) override
    {
        asked.push_back(clockMs);
        int result = 1;
        if (!results.empty()) {
            result = results.front();
            results.pop_front();
        }
        if (result >= 0) {
            out = m_frame.get();
            const int64_t at = stopAtMs >= 0 ? std::min(clockMs, stopAtMs) : clockMs;
            *stamp = stampPeriodMs > 0 ? at / stampPeriodMs * stampPeriodMs : at + 5;
        }
        return result;
    }
    int Grab(Image* target) override
    {
        ++grabs;
        return FakeCamera::Grab(target);
    }
    std::deque<int> results;
    std::vector<int64_t> asked;
    int grabs = 0;
    // 0: each frame stamped just after the time asked for; else the newest frame of a camera
    // taking one every stampPeriodMs.
    int64_t stampPeriodMs = 0;
    // From this clock time on no frame is taken: the newest is handed out for later times, as
    // a camera that gives its nearest frame does.
    int64_t stopAtMs = -1;

private:
    std::unique_ptr<Image> m_frame;
};

class BiaxialCapture : public ::testing::Test {
protected:
    BiaxialCapture()
    {
        controller = std::make_unique<test::RecordingTester>(DeviceTypes::TvGen1, calls);
        engine.controller = controller.get();
        engine.testFolder = dir.Path().string();
        engine.testName = "T1";
        std::filesystem::create_directory(dir / "Logs");
        engine.samplingContext = std::make_unique<SamplingContext>();
        SamplingContext& c = Context();
        c.engine = &engine;
        c.camera = &camera;
        c.controller = controller.get();
        c.imagePrefix = (dir / "img").string();
        c.imageTimeUnit = 3;
        c.samples.resize(1000);
        // Entry 0: set 0 stretch, 1: set 0 recover, 2: set 1 stretch.
        for (auto [set, phase] : {std::pair{0, 1}, std::pair{0, 3}, std::pair{1, 1}}) {
            MoveTableEntry e;
            e.instructionIndex = static_cast<uint16_t>(set);
            e.phase = phase;
            c.moveTable.push_back(e);
        }
    }
    SamplingContext& Context() { return *engine.samplingContext; }
    // Samples with counters [from, to) on the entry.
    void AddSamples(int from, int to, int entry)
    {
        SamplingContext& c = Context();
        const int n = static_cast<int>(c.samples.size());
        for (int counter = from; counter < to; ++counter) {
            SampleRecord& s = c.samples[static_cast<size_t>(c.writeIndex)];
            s = SampleRecord{};
            s.counter = counter;
            s.entryIndex = entry;
            c.writeIndex = (c.writeIndex + 1) % n;
        }
    }
    std::vector<float> Pending()
    {
        std::lock_guard lock(Context().pendingMutex);
        return Context().pendingCaptures;
    }
    void SetPending(std::vector<float> counters)
    {
        std::lock_guard lock(Context().pendingMutex);
        Context().pendingCaptures = std::move(counters);
    }
    int Capture() { return engine.CaptureImages(callback, Context()); }
    int ImageFiles() const
    {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
            n += e.is_regular_file() ? 1 : 0;
        }
        return n;
    }
    SetParameters Set(DataFrequency data, ImageFrequency images)
    {
        SetParameters set;
        set.dataFrequency = data;
        set.imageFrequency = images;
        return set;
    }

    FakeClock clock;
    ScopedClockOverride useClock{clock};
    test::ProfileFolder profiles;
    test::LockedLogCapture log;
    test::TempDir dir;
    test::CallLog calls;
    std::unique_ptr<test::RecordingTester> controller;
    ScriptedCamera camera;
    CollectTessivaneBiaxial engine;
    CMMTVTimerCallback callback{nullptr};
};

TEST_F(BiaxialCapture, SampleIdentityFromTheMoveTableOrTheSample)
{
    Context().moveTable[2].value = 7;
    Context().moveTable[2].flagBytes[2] = 1;
    Context().moveTable[2].setName = "go";
    SampleRecord s;
    s.entryIndex = 2;
    std::string text;
    EXPECT_EQ(engine.GetSampleCycle(s), 7);
    EXPECT_EQ(engine.GetSamplePhase(s), 1);
    EXPECT_EQ(engine.GetSampleSet(s), 1);
    EXPECT_EQ(engine.GetSampleRepeat(s), 1);
    EXPECT_TRUE(engine.GetSampleSendCom(s, &text));
    EXPECT_EQ(text, "go");
    for (int bad : {-1, 3}) {
        s.entryIndex = bad;
        EXPECT_EQ(engine.GetSampleCycle(s), int64_t{4294967296});
        EXPECT_EQ(engine.GetSamplePhase(s), 5);
        EXPECT_EQ(engine.GetSampleSet(s), 65535);
        EXPECT_FALSE(engine.GetSampleSendCom(s, &text));
        EXPECT_EQ(text, "");
    }
    test::RecordingTester gen2(DeviceTypes::TvGen2, calls);
    engine.controller = &gen2;
    SetParameters withCom;
    withCom.sendCom = true;
    withCom.sendComText = "mark";
    engine.setTable.sets = {SetParameters{}, withCom};
    s.entryIndex = -1;
    s.cycle = 12;
    s.phase = 2;
    s.set = 1;
    s.repeat = 4;
    EXPECT_EQ(engine.GetSampleCycle(s), 12);
    EXPECT_EQ(engine.GetSamplePhase(s), 2);
    EXPECT_EQ(engine.GetSampleSet(s), 1);
    EXPECT_EQ(engine.GetSampleRepeat(s), 4);
    EXPECT_TRUE(engine.GetSampleSendCom(s, &text));
    EXPECT_EQ(text, "mark");
    engine.controller = controller.get();
}

TEST_F(BiaxialCapture, OutputAfterARatedSetOnlyAtTheFirstSampleAndNeverForNoSet)
{
    engine.setTable.sets = {Set(DataFrequency::Hz1, ImageFrequency::Hz1),
                            Set(DataFrequency::Hz0, ImageFrequency::Hz0)};
    SampleRecord rated;
    rated.counter = 149;
    rated.entryIndex = 0;
    SampleRecord first = rated;
    first.counter = 150;
    first.entryIndex = 2;
    SampleRecord second = first;
    second.counter = 151;
    double next = 100.0;
    EXPECT_TRUE(engine.IsSampleDue(first, rated, next, SampleOutput::Data));
    EXPECT_EQ(next, 150.0);
    EXPECT_FALSE(engine.IsSampleDue(second, first, next, SampleOutput::Data));
    SampleRecord none = first;
    none.entryIndex = -1;
    none.counter = 200;
    EXPECT_FALSE(engine.IsSampleDue(none, rated, next, SampleOutput::Images));
}

TEST_F(BiaxialCapture, QueueExaminesEverySampleOnceAndStopsAtMost)
{
    engine.setTable.sets = {Set(DataFrequency::Hz1, ImageFrequency::Hz1)};
    AddSamples(0, 50, 0);
    AddSamples(50, 60, 1);  // the phase changes at 50
    EXPECT_EQ(Context().QueueDueCaptures(0, 4), 2);
    EXPECT_EQ(Pending(), (std::vector<float>{0.0f, 50.0f}));
    AddSamples(60, 70, 1);
    EXPECT_EQ(Context().QueueDueCaptures(0, 4), 2);  // 50 is not queued again
    EXPECT_EQ(Pending(), (std::vector<float>{0.0f, 50.0f}));

    SetPending({});
    AddSamples(70, 600, 1);
    EXPECT_EQ(Context().QueueDueCaptures(8, 4), 4);
    EXPECT_EQ(Pending(), (std::vector<float>{150.0f, 250.0f, 350.0f, 450.0f}));
    SetPending({});
    EXPECT_EQ(Context().QueueDueCaptures(8, 4), 1);
    EXPECT_EQ(Pending(), (std::vector<float>{550.0f}));
    Context().camera = nullptr;
    EXPECT_EQ(Context().QueueDueCaptures(0, 4), -1);
}

TEST_F(BiaxialCapture, ThreeFramesAreSavedWithTheirTimes)
{
    camera.FillRing();
    engine.skippedTicks = 2;
    Context().captureOffsetMs = 3;
    SetPending({2.0f, 102.0f, 202.0f});
    EXPECT_EQ(Capture(), 3);
    EXPECT_TRUE(Pending().empty());
    EXPECT_EQ(camera.asked, (std::vector<int64_t>{70, 1070, 2070}));
    EXPECT_EQ(ImageFiles(), 3);
    EXPECT_TRUE(std::filesystem::exists(dir / "img.001000.jpg"));
    ASSERT_EQ(Context().captures.size(), 3u);
    EXPECT_EQ(Context().captures[1].counter, 102);
    EXPECT_EQ(Context().captures[1].testMs, 1000);
    EXPECT_EQ(Context().captures[1].frameMs, 1008);  // stamp - 67
    EXPECT_EQ(Context().imageRingPos, 3);

    // The first two go to savers, the last is written here; a saver that cannot start is
    // logged and its image written here too.
    WorkerSlot::FailNextStarts(3);
    SetPending({302.0f, 402.0f, 502.0f});
    EXPECT_EQ(Capture(), 3);
    WorkerSlot::FailNextStarts(0);
    EXPECT_EQ(log.Count("CreateThread Failed\n"), 2);
    EXPECT_EQ(ImageFiles(), 6);
    EXPECT_TRUE(std::filesystem::exists(dir / "img.003000.jpg"));
}

TEST_F(BiaxialCapture, AFrameNotYetTakenIsAskedAgainUntilItComesOrTheCameraStalls)
{
    camera.FillRing();
    // Capture 100 asks for the frame at 1067 ms; the camera takes it late.
    camera.results = {-2, -2, -2, -2, -2, -2, 1};
    SetPending({100.0f});
    clock.Set(1100);
    for (int call = 1; call <= 6; ++call) {
        EXPECT_EQ(Capture(), 0);
        EXPECT_EQ(Pending().size(), 1u);
    }
    EXPECT_EQ(Capture(), 1);
    EXPECT_EQ(ImageFiles(), 1);

    // A frame that has not come for longer than the stall limit (a second at 15 frames a
    // second): the camera stopped, the run ends, the capture is not written.
    camera.results = {-2, -2, -2};
    SetPending({200.0f, 300.0f});
    clock.Set(2500);
    EXPECT_EQ(Capture(), 0);
    EXPECT_EQ(log.Count("gave no reading"), 0);
    clock.Set(3100);
    EXPECT_EQ(Capture(), 0);
    EXPECT_EQ(log.Count("The camera 1 gave no reading at test time"), 1);
    EXPECT_EQ(ImageFiles(), 1);
    EXPECT_EQ(camera.asked.size(), 9u);  // 300 is never asked for
}

TEST_F(BiaxialCapture, AFrameServedBeforeIsSkippedAndLoggedOnceWhileNewFramesCome)
{
    camera.FillRing();
    engine.faults.SetCameraFrameRate(2.5);  // a stall limit of 1.6 s
    camera.stampPeriodMs = 400;             // a frame every 400 ms: a quarter of the images
    std::vector<float> due;
    for (int c = 0; c <= 200; c += 10) {  // an image every 100 ms for 2 s
        due.push_back(static_cast<float>(c));
    }
    SetPending(due);
    clock.Set(2500);
    EXPECT_EQ(Capture(), 21);
    // Frames at 0, 400, ..., 2000 ms: one image each, the other captures skipped.
    std::set<int64_t> stamps;
    for (const CaptureRecord& row : Context().captures) {
        EXPECT_TRUE(stamps.insert(row.frameMs).second) << row.frameMs;
    }
    EXPECT_EQ(ImageFiles(), 6);
    EXPECT_EQ(Context().captures.size(), 6u);
    EXPECT_EQ(log.Count("The camera 1 gave no new frame at test time"), 15);
    EXPECT_EQ(log.Count("gave no reading"), 0);
}

// A camera that hands out its nearest frame and stopped: its newest frame is no image of a
// later time, though it was never served. Until that time is reached its frame may still
// come; then the image is skipped, and past the stall limit the run ends.
TEST_F(BiaxialCapture, TheNewestFrameOfAStoppedCameraIsNoImageOfALaterTime)
{
    camera.FillRing();
    // Frames 67 ms apart, near a time within 134 ms, a stall limit of a second.
    engine.faults.SetCameraFrameRate(15.0);
    camera.stampPeriodMs = 67;
    camera.stopAtMs = 800;  // its last frame at 737 ms
    SetPending({0.0f, 50.0f});  // 67 and 567 ms, each with a frame of its own
    clock.Set(600);
    EXPECT_EQ(Capture(), 2);
    ASSERT_EQ(Context().captures.size(), 2u);
    EXPECT_EQ(log.Count("gave no new frame"), 0);

    SetPending({100.0f});  // 1067 ms, the newest frame 330 ms before it
    clock.Set(1050);
    EXPECT_EQ(Capture(), 0);  // its time not reached: its frame may still come
    clock.Set(1100);
    EXPECT_EQ(Capture(), 1);
    EXPECT_EQ(log.Count("The camera 1 gave no new frame at test time"), 1);
    EXPECT_EQ(log.Count("gave no reading"), 0);
    EXPECT_EQ(ImageFiles(), 2);
    EXPECT_EQ(Context().captures.size(), 2u);

    SetPending({200.0f});  // 2067 ms: no new frame for more than a second
    clock.Set(2200);
    EXPECT_EQ(Capture(), 0);
    EXPECT_EQ(log.Count("The camera 1 gave no reading at test time"), 1);
    EXPECT_EQ(ImageFiles(), 2);
}

TEST_F(BiaxialCapture, ACameraNotLiveLosesTheCaptureAndAnEmptyRingGrabsOnce)
{
    camera.FillRing();
    camera.results = {-7, -1};
    SetPending({100.0f, 200.0f});
    EXPECT_EQ(Capture(), 2);
    EXPECT_EQ(log.Count("No Camera -- missed capture\n"), 1);
    EXPECT_EQ(ImageFiles(), 0);
    EXPECT_TRUE(Context().captures.empty());

    ScriptedCamera fresh;  // no frame in its ring
    std::unique_ptr<Image> image;
    fresh.CreateFrameImage(image, 0);
    Context().camera = &fresh;
    Context().cameraImage = image.get();
    SetPending({100.0f});
    clock.Set(1500);
    EXPECT_EQ(Capture(), 0);
    EXPECT_EQ(fresh.grabs, 1);
    EXPECT_TRUE(fresh.asked.empty());
    EXPECT_EQ(Pending().size(), 1u);
    EXPECT_EQ(ImageFiles(), 1);
    EXPECT_TRUE(std::filesystem::exists(dir / "img.001500.tif") ||
                std::filesystem::exists(dir / "img.001500.jpg"));
}

TEST_F(BiaxialCapture, ImageNames)
{
    SamplingContext& c = Context();
    c.imagePrefix = "p";
    struct Case {
        int unit;
        int64_t ms;
        const char* name;
    };
    for (const Case& k : {Case{0, 12345, "p.000012.345"}, Case{3, 12345, "p.012345"},
                          Case{1, 90000, "p.000002"}, Case{4, 12345, "p.000123"},
                          Case{2, 12345, "p.000012"}, Case{3, 1000000, "p.1000000"},
                          Case{0, -20, "p.000000.000"}}) {
        c.imageTimeUnit = k.unit;
        EXPECT_EQ(c.MakeImageName(k.ms), k.name) << k.unit << " " << k.ms;
    }
}

TEST_F(BiaxialCapture, CaptureLogKeepsEveryRowPastTheRingWrap)
{
    engine.setTable.sets = {Set(DataFrequency::Hz1, ImageFrequency::Hz1)};
    camera.FillRing();
    engine.imageQuality = 10;
    auto rows = [](int count) {
        std::string text = "TestTime(mS)\tImageTime\t\n";
        for (int s = 0; s < count; ++s) {
            text += std::to_string(s * 1000) + "\t" + std::to_string(s * 1000 + 5) + "\n";
        }
        return text;
    };
    const std::string prefix = (dir / "Logs" / "T1").string();
    ASSERT_EQ(engine.OpenImageCaptureLog(prefix), 1);
    for (int from = 0; from < 70000; from += 100) {
        AddSamples(from, from + 100, 0);
        while (Context().QueueDueCaptures(0, 10) > 0) {
            ASSERT_GT(Capture(), 0);
        }
        if (from == 35000) {
            // Each row is on disk as its image is served, before the log is closed.
            EXPECT_EQ(test::ReadBytes(prefix + "_ImageCapture.log"), rows(351));
        }
    }
    engine.CloseImageCaptureLog();
    EXPECT_EQ(test::ReadBytes(prefix + "_ImageCapture.log"), rows(700));

    engine.testFolder = (dir / "missing").string();
    EXPECT_EQ(engine.OpenImageCaptureLog((dir / "missing" / "T1").string()), -1);
    EXPECT_EQ(log.Count("Cannot Create or Open Image Log file.\n"), 1);
}

// An image whose write fails, between two that are written in the same call: the log keeps
// the rows of the images on disk, in their order, and none for the one that is not.
TEST_F(BiaxialCapture, CaptureLogRowsAreTheImagesOnDisk)
{
    camera.FillRing();
    const std::string prefix = (dir / "Logs" / "T1").string();
    ASSERT_EQ(engine.OpenImageCaptureLog(prefix), 1);
    std::filesystem::create_directory(dir / "img.001000.jpg");  // no file can be written there
    SetPending({0.0f, 100.0f, 200.0f});
    EXPECT_EQ(Capture(), 3);
    engine.CloseImageCaptureLog();
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "img.000000.jpg"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "img.002000.jpg"));
    EXPECT_EQ(log.Count("Writing "), 1) << log.Text();
    EXPECT_EQ(test::ReadBytes(prefix + "_ImageCapture.log"),
              "TestTime(mS)\tImageTime\t\n0\t5\n2000\t2005\n");
    ASSERT_EQ(Context().captures.size(), 2u);
    EXPECT_EQ(Context().captures[1].testMs, 2000);
}

class BiaxialTracking : public BiaxialCapture {
protected:
    // One X group (strain axis 0): reference gauge 100, current points 110 apart.
    void OneGroup(double referenceGauge)
    {
        TrackingGroup group;
        group.axis = 0;
        group.axisNumber = 0;
        PointPair pair;
        pair.lowReference = {100.0f, 50.0f, -1.0};
        pair.highReference = {200.0f, 50.0f, -1.0};
        pair.lowCurrent = {95.0f, 50.0f, -1.0};
        pair.highCurrent = {205.0f, 50.0f, -1.0};
        group.pairs = {pair};
        group.referenceGauge = referenceGauge;
        engine.strainTracker.SetGroups({group});
    }
    void Track(int phase, int32_t captureTime = -1)
    {
        SampleRecord sample;
        sample.phase = static_cast<uint8_t>(phase);
        sample.entryIndex = 0;
        ASSERT_TRUE(engine.LaunchTracking(sample, 2500, captureTime));
        engine.JoinTracking();
        EXPECT_FALSE(engine.trackingBusy.load());
    }
    test::ScopedRecordingKindCalls kinds{calls};
};

TEST_F(BiaxialTracking, AGaugeTenPercentLongerIsTenPercentStrainAndABusyTrackerSkips)
{
    OneGroup(100.0);
    Track(1, 2400);
    EXPECT_NEAR(engine.imageValues[0].load(), 10.0, 1e-9);
    EXPECT_TRUE(calls.Take().empty());  // not a second-generation controller
    const std::string rows = test::ReadBytes(dir / "Logs" / "T1_TrackingPoints.csv");
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2);

    engine.trackingBusy = true;
    SampleRecord sample;
    EXPECT_FALSE(engine.LaunchTracking(sample, 2550, -1));
    engine.trackingBusy = false;
}

TEST_F(BiaxialTracking, TheSecondGenerationIsReReferencedAndFedBack)
{
    test::RecordingTester gen2(DeviceTypes::TvGen2, calls);
    engine.controller = &gen2;
    OneGroup(100.0);
    engine.derivedValues[0] = 4.5;
    test::RecordingKindCalls::reReference = false;
    Track(1);
    EXPECT_EQ(calls.Take(), (std::vector<std::string>{"TakeReReferenceRequest",
                                                      "SendStrainFeedback 0 10.00 4.50 2500"}));
    test::RecordingKindCalls::reReference = true;
    Track(1);
    EXPECT_EQ(calls.Take(), (std::vector<std::string>{"TakeReReferenceRequest", "WriteSetting 3 0",
                                                      "SendStrainFeedback 0 0.00 4.50 2500"}));
    Track(0);  // a preload: no feedback
    EXPECT_EQ(calls.Take(), (std::vector<std::string>{"TakeReReferenceRequest"}));
    OneGroup(0.0);
    Track(1);
    EXPECT_EQ(engine.imageValues[0].load(), 0.0);
    EXPECT_EQ(calls.Take(), (std::vector<std::string>{"TakeReReferenceRequest"}));
    engine.controller = controller.get();
}

TEST_F(BiaxialTracking, TheSimulatedControllerGetsNoneOfTheSecondGenerationsCalls)
{
    tvVirtual simulated;
    engine.controller = &simulated;
    OneGroup(100.0);
    test::RecordingKindCalls::reReference = true;
    Track(1);
    EXPECT_NEAR(engine.imageValues[0].load(), 10.0, 1e-9);
    EXPECT_TRUE(calls.Take().empty());
    test::RecordingKindCalls::reReference = false;
    engine.controller = controller.get();
}

// Speckle pictures for the tracker: the reference, the specimen stretched 2 pixels to the
// right at the high point, and a picture of other texture where the points' speckle was.
class BiaxialTrackingPictures : public BiaxialTracking {
protected:
    BiaxialTrackingPictures()
    {
        engine.strainTracker.searchParams.templateShape.axis1 = {8, 0};
        engine.strainTracker.searchParams.templateShape.axis2 = {0, 8};
        engine.strainTracker.searchParams.searchArea.axis1 = {6, 0};
        engine.strainTracker.searchParams.searchArea.axis2 = {0, 6};
        TrackingGroup group;
        group.axis = 0;
        group.axisNumber = 0;
        PointPair pair;
        pair.lowReference = pair.lowCurrent = {100.0f, 120.0f, -1.0};
        pair.highReference = pair.highCurrent = {200.0f, 120.0f, -1.0};
        group.pairs = {pair};
        group.referenceGauge = 100.0;
        engine.strainTracker.SetGroups({group});
        engine.strainTracker.referenceImage = m_reference.get();
    }
    void Show(ImageMono8& picture) { engine.strainTracker.currentImage = &picture; }
    size_t Rows() const
    {
        const std::string rows = test::ReadBytes(dir / "Logs" / "T1_TrackingPoints.csv");
        return static_cast<size_t>(std::count(rows.begin(), rows.end(), '\n'));
    }

    cv::Mat m_field = testimages::NoiseField(400, 320, 5, 1.5);
    std::unique_ptr<ImageMono8> m_reference = testimages::Cut(m_field, 40, 40, 320, 240);
    // Columns from 150 on moved 2 pixels right: the high point follows, the low one stays.
    std::unique_ptr<ImageMono8> m_stretched = [this] {
        cv::Mat scene = m_field(cv::Rect(40, 40, 320, 240)).clone();
        m_field(cv::Rect(40 + 150, 40, 168, 240)).copyTo(scene(cv::Rect(152, 0, 168, 240)));
        return testimages::Cut(scene, 0, 0, 320, 240);
    }();
    std::unique_ptr<ImageMono8> m_other =
        testimages::Cut(testimages::NoiseField(400, 320, 9, 1.5), 40, 40, 320, 240);
};

TEST_F(BiaxialTrackingPictures, ARefusedFrameGivesNoStrainNoFeedbackAndNoRow)
{
    test::RecordingTester gen2(DeviceTypes::TvGen2, calls);
    engine.controller = &gen2;
    test::RecordingKindCalls::reReference = false;
    Show(*m_stretched);
    Track(1, 2400);
    EXPECT_NEAR(engine.imageValues[0].load(), 2.0, 0.05);
    const std::vector<std::string> fed = calls.Take();
    ASSERT_EQ(fed.size(), 2u);
    EXPECT_EQ(fed[1].rfind("SendStrainFeedback 0 2.0", 0), 0u) << fed[1];
    EXPECT_EQ(Rows(), 2u);

    Show(*m_other);
    Track(1, 2450);
    EXPECT_TRUE(engine.strainTracker.trackingFailure);
    EXPECT_NEAR(engine.imageValues[0].load(), 2.0, 0.05);  // the last measured frame's
    EXPECT_EQ(calls.Take(), (std::vector<std::string>{"TakeReReferenceRequest"}));
    EXPECT_EQ(Rows(), 2u);
    engine.controller = controller.get();
}

// Frames with the numbers the camera gave them: a number given again is the same frame again.
class NumberedCamera : public test::FakeCamera {
public:
    int Grab(Image* target) override
    {
        uint64_t number = 0;
        return GrabNumbered(target, number);
    }
    int GrabNumbered(Image* target, uint64_t& number) override
    {
        const size_t i = std::min(m_next++, frames.size() - 1);
        target->CopyFrom(*frames[i]);
        number = numbers[i];
        return 1;
    }
    std::vector<std::shared_ptr<Image>> frames;
    std::vector<uint64_t> numbers;

private:
    size_t m_next = 0;
};

// After a re-reference the points' first readings come from a frame other than the
// reference's: the reference's own frame, grabbed again, would score 1 on sensor noise too and
// make every later noisy reading look lost.
TEST_F(BiaxialTrackingPictures, TheFirstReadingAfterAReReferenceIsOfALaterFrame)
{
    test::RecordingTester gen2(DeviceTypes::TvGen2, calls);
    engine.controller = &gen2;
    const cv::Mat scene = m_field(cv::Rect(40, 40, 320, 240));
    auto noisy = [&scene](uint64_t seed) -> std::shared_ptr<Image> {
        return testimages::Cut(testimages::AsCameraSees(scene, 8.0, 0.0, seed), 0, 0, 320, 240);
    };
    NumberedCamera numbered;
    numbered.frames = {noisy(1), noisy(1), noisy(2)};
    numbered.numbers = {7, 7, 8};
    engine.camera1 = &numbered;
    test::RecordingKindCalls::reReference = true;
    Track(1);
    test::RecordingKindCalls::reReference = false;
    const PointPair pair = engine.strainTracker.GetGroups()[0].pairs[0];
    EXPECT_LT(pair.lowReference.value, 0.99);  // of frame 8 against frame 7
    EXPECT_EQ(pair.lowReference.value, pair.lowCurrent.value);
    EXPECT_FALSE(engine.strainTracker.trackingFailure);
    engine.camera1 = nullptr;
    engine.controller = controller.get();
}

}  // namespace
}  // namespace qm
