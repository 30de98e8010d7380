// A run whose instrument, camera or disk fails mid-run, on both engines: the failed reading is
// never written as a measurement, the run ends through its abort path with the lines written
// so far, the log and the run's end name the instrument and the test time, and the end is no
// success.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engines/BothEngines.h"
#include "platform/ProcessClock.h"
#include "tests/engines/compression/CrimbleRig.h"
#include "tests/engines/biaxial/biaxial_run_fakes.h"
#include "tests/platform/ScopedFileSizeLimit.h"

namespace qm {
namespace {

constexpr double kFailed = std::numeric_limits<double>::quiet_NaN();

enum class Fault { SensorSilent, PositionLost, MoveUnconfirmed, HeaterSilent, FramesStop };

struct FaultCase {
    const char* name;
    int family;
    int subtype;
    Fault fault;
    const char* instrument;
};

class CrimbleFaults : public ::testing::TestWithParam<FaultCase> {};

// The data lines of the table (the header and phase-timing lines left out).
std::vector<std::string> DataLines(const std::string& table)
{
    std::vector<std::string> lines;
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Data", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST_P(CrimbleFaults, TheRunEndsAtTheFirstFailedReadWithTheLinesReadBefore)
{
    const FaultCase& c = GetParam();
    test::CrimbleRig r(c.family, c.subtype);
    SetParameters set;
    set.holdTime = 10.0;  // 50 samples at 5 Hz
    set.repetitions = 1;
    set.dataFrequency = DataFrequency::Hz5;
    r.engine.setTable.sets = {set};
    if (c.fault == Fault::HeaterSilent) {
        r.engine.temperatureDevice = &r.heater;
    }
    if (c.subtype == 1) {
        r.engine.contactSensorZ = nullptr;
        r.actuator.positions = {-1.0};
    }
    test::ScriptedCamera* camera = nullptr;
    if (c.fault == Fault::FramesStop) {
        camera =
            &r.AddCamera1({test::SpeckleFrame(testimages::NoiseField(80, 80, 1), 0, 0, 64, 48)});
        r.engine.controls.zoomCode = 5;
        camera->pixPerUmPerZoom = 1.0;
        // The tracking point in the frame's middle: the template wholly inside the picture.
        r.engine.referencePoint.x = r.engine.currentPoint.x = 32;
        r.engine.referencePoint.y = r.engine.currentPoint.y = 24;
    }
    ASSERT_EQ(r.engine.OpenDataFile(r.engine.dataPath), 1);

    constexpr int kFaultSample = 12;
    int samples = 0;
    int64_t faultAtMs = -1;
    const auto atSample = [&] {
        if (++samples != kFaultSample) {
            return;
        }
        faultAtMs = NowMs();
        switch (c.fault) {
            case Fault::SensorSilent:
                r.sensorZ.values = {kFailed};
                break;
            case Fault::PositionLost:
                r.actuator.positions = {kFailed};
                break;
            case Fault::MoveUnconfirmed:
                r.actuator.moveConfirmed = false;
                break;
            case Fault::HeaterSilent:
                r.heater.reading = kFailed;
                break;
            case Fault::FramesStop:
                camera->frozen = true;
                break;
        }
    };
    r.sensorZ.onRead = atSample;
    r.actuator.onRead = atSample;
    if (c.subtype == 1 && c.fault != Fault::PositionLost) {
        r.actuator.onMove = [&](int, double um) {
            atSample();
            return um;
        };
    }

    bool runFlag = true;
    const int result = r.engine.Run(&runFlag);
    r.engine.EndTest();
    EXPECT_EQ(result, -1);
    ASSERT_GE(faultAtMs, 0) << "the fault was never injected";

    // One line names the instrument, and the run's end carries it: no success. The samples
    // of a stopped camera are each logged as not written until its stall limit has passed.
    EXPECT_EQ(r.log.Count(std::string("The ") + c.instrument + " gave no reading at test time"), 1);
    if (c.fault == Fault::FramesStop) {
        EXPECT_GE(r.log.Count("gave no new frame at test time"), 3);
    } else {
        EXPECT_EQ(r.log.Count("gave no new frame at test time"), 0);
    }
    EXPECT_EQ(r.log.Count("ABORTING TEST\n"), 1);
    const RunEnd end = RunEndOf(r.engine, result);
    EXPECT_TRUE(end.stopped);
    EXPECT_NE(end.fault.find(c.instrument), std::string::npos) << end.fault;

    // Every line is whole and was measured before the fault: none after it.
    const std::string table = test::ReadBytes(r.dir / "T1" / "T1Data.csv");
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table.substr(table.size() - 2), "\r\n");
    const std::vector<std::string> lines = DataLines(table);
    EXPECT_FALSE(lines.empty());
    const int64_t faultTestMs = faultAtMs - static_cast<int64_t>(r.engine.samplingStartMs);
    for (const std::string& line : lines) {
        std::vector<std::string> fields;
        std::istringstream fieldsIn(line);
        for (std::string field; std::getline(fieldsIn, field, ',');) {
            fields.push_back(field);
        }
        ASSERT_GE(fields.size(), 3u) << line;
        EXPECT_LE(std::stoll(fields[2]), faultTestMs + 1000) << line;
    }
    EXPECT_LT(lines.size(), 50u);
}

INSTANTIATE_TEST_SUITE_P(
    Instruments, CrimbleFaults,
    ::testing::Values(
        FaultCase{"ContactSensorSilent", 1, 2, Fault::SensorSilent, "contact sensor"},
        FaultCase{"ControllerPositionLost", 0, 1, Fault::PositionLost, "tester controller"},
        FaultCase{"BoardMoveUnconfirmed", 1, 1, Fault::MoveUnconfirmed, "board controller"},
        FaultCase{"HeaterSilent", 1, 2, Fault::HeaterSilent, "temperature controller"},
        FaultCase{"CameraFramesStop", 1, 2, Fault::FramesStop, "camera 1"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// The end box's choice: a run is stopped when Run returned -1, or when a Stop or an abort was
// asked for whatever Run returned (the biaxial run returns 1 after a Stop).
TEST(RunEnd, AStopOrAnAbortIsAStoppedRun)
{
    test::CrimbleRig r;
    EXPECT_FALSE(RunEndOf(r.engine, 1).stopped);
    EXPECT_TRUE(RunEndOf(r.engine, -1).stopped);
    r.engine.abortFlag.store(true);
    EXPECT_TRUE(RunEndOf(r.engine, 1).stopped);

    CollectTessivaneBiaxial biaxial;
    EXPECT_FALSE(RunEndOf(biaxial, 1).stopped);
    biaxial.Abort();  // the operator's Stop
    const RunEnd end = RunEndOf(biaxial, 1);
    EXPECT_TRUE(end.stopped);
    EXPECT_TRUE(end.fault.empty());
}

// --- The biaxial engine on its scripted tester and camera ---

constexpr uint16_t kRunning = 0x80;  // the controller runs its move table

enum class BiaxialFault {
    ControllerSilent,
    ControllerGarbage,
    FramesStop,
    FramesStale,
    CameraUnplugged,
    ImageWriteFails,
    DiskFull,
    DiskFullForEveryFile
};

struct BiaxialFaultCase {
    const char* name;
    BiaxialFault fault;
    const char* named;  // what the fault line names
    // How long after the fault the controller's lines (measured, whatever the camera does) may
    // go on: for the camera rows its stall limit (a second without a new frame) and the
    // captures' lag behind the samples.
    double lineSlackS = 0.1;
};

// A tester whose sample reads fail from a chosen tick on, as a silent controller's do: the
// exchange fails and the error word is set.
class FailingTester : public test::ScriptedTester {
public:
    using ScriptedTester::ScriptedTester;
    std::atomic<bool> silent{false};
    int ReadSamples(std::span<SampleRecord> ring, int& writeIndex, int* count, int mode) override
    {
        if (silent.load()) {
            errorWord.store(2);
            return 1;
        }
        return ScriptedTester::ReadSamples(ring, writeIndex, count, mode);
    }
};

// Frames stamped at the time asked for (or, with a period, the newest frame of a camera taking
// one every periodMs) until the fault; then none comes (-2), the newest is handed out again (an
// old stamp), or the camera is no longer live (-7).
class FaultCamera : public test::FakeCamera {
public:
    explicit FaultCamera(int64_t periodMs = 0) : m_periodMs(periodMs)
    {
        CImageLoader::CreateFilledImage(m_frame, 0, 1, 8, 8, 40);
        SetBufferCount(2);
        Capture(nullptr);  // a frame in the ring: captures come from it by time
    }
    std::atomic<int> after{1};  // 1 healthy, -2, -7, or 0 for a stale stamp
    // A frame of a time the clock has not reached is not taken yet: the newest taken is handed
    // out instead, as a camera that gives its nearest frame does.
    std::atomic<bool> takenByNow{false};
    double GetMaxFps() override
    {
        return m_periodMs > 0 ? 1000.0 / static_cast<double>(m_periodMs) : 15.0;
    }
    int GetFrameAtTime(int64_t clockMs, const Image*& out, int64_t* stamp) override
    {
        const int mode = after.load();
        if (mode < 0) {
            return mode;
        }
        out = m_frame.get();
        if (mode == 1) {
            const int64_t at = takenByNow.load() ? std::min(clockMs, NowMs()) : clockMs;
            m_lastStamp = m_periodMs > 0 ? at / m_periodMs * m_periodMs : at;
        }
        *stamp = m_lastStamp;
        return 1;
    }

private:
    const int64_t m_periodMs;
    std::unique_ptr<Image> m_frame;
    int64_t m_lastStamp = 0;
};

class BiaxialFaults : public test::BiaxialRunFixture,
                      public ::testing::WithParamInterface<BiaxialFaultCase> {
protected:
    // The scripted tester and camera on a 10 s stretch with images at 10 Hz and data lines at
    // 100 Hz, prepared and running (false with a failure when it did not prepare).
    bool StartWith(std::unique_ptr<FaultCamera> camera)
    {
        tester = &Install<FailingTester>(DeviceTypes::TvGen1, calls);
        tester->positionX = 5000;
        tester->positionY = 5000;
        camera->id = 1;
        engine->cameras.emplace(1, std::move(camera));
        SetParameters set = test::RunSet();
        set.stretchDuration = 10.0;
        set.imageFrequency = ImageFrequency::Hz10;
        set.dataFrequency = DataFrequency::Hz100;
        engine->setTable.sets = {set};
        if (!Prepare()) {
            ADD_FAILURE() << "not prepared";
            return false;
        }
        StartRun();
        return true;
    }
    FailingTester* tester = nullptr;

    // The image times (ms) in the Images folder, from their names (T.000001.230.jpg).
    std::multiset<int64_t> ImageTimes() const
    {
        std::multiset<int64_t> times;
        if (std::filesystem::exists(dir / "Images")) {
            for (const auto& e : std::filesystem::directory_iterator(dir / "Images")) {
                const std::string name = e.path().filename().string();
                times.insert(std::stoll(name.substr(2, 6)) * 1000 + std::stoll(name.substr(9, 3)));
            }
        }
        return times;
    }
    // The test times (ms) of the capture log's rows; every row is whole.
    std::multiset<int64_t> CaptureLogTimes() const
    {
        const std::string text = test::ReadBytes(dir / "Logs" / "T_ImageCapture.log");
        std::multiset<int64_t> times;
        EXPECT_EQ(text.rfind("TestTime(mS)\tImageTime\t\n", 0), 0u) << text;
        EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
        std::istringstream in(text);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            const std::size_t tab = line.find('\t');
            EXPECT_TRUE(tab != std::string::npos && tab > 0 && tab + 1 < line.size()) << line;
            times.insert(std::stoll(line.substr(0, tab)));
        }
        return times;
    }
};

// The last field of a data line is its time in s.
double LineSeconds(const std::string& line)
{
    return std::stod(line.substr(line.rfind(',') + 1));
}

TEST_P(BiaxialFaults, TheRunEndsAtTheFaultWithTheLinesReadBefore)
{
    const BiaxialFaultCase& c = GetParam();
    std::optional<test::ScopedFileSizeLimit> fileLimit;
    test::ScopedRunKindCalls kinds(calls);
    auto camera = std::make_unique<FaultCamera>();
    FaultCamera& frames = *camera;
    ASSERT_TRUE(StartWith(std::move(camera)));
    FailingTester& controller = *tester;

    // 2 s of samples (five a tick at 100 Hz, 50 ms ticks in virtual time), then the fault.
    constexpr int kPerTick = 5;
    int counter = 0;
    int tick = 0;
    for (; tick < 40; ++tick) {
        controller.Queue(test::Samples(counter, kPerTick, kRunning, 0));
        counter += kPerTick;
        ASSERT_TRUE(Tick());
        ASSERT_EQ(runResult.load(), 0) << tick;
    }
    const double faultSeconds = counter / 100.0;
    switch (c.fault) {
        case BiaxialFault::ControllerSilent:
            controller.silent = true;
            break;
        case BiaxialFault::ControllerGarbage: {
            // A garbled reply: counters that go back and a force that is no number.
            std::vector<SampleRecord> garbage = test::Samples(3, kPerTick, kRunning, 0);
            garbage[2].forces[0] = std::numeric_limits<float>::quiet_NaN();
            controller.Queue(garbage);
            break;
        }
        case BiaxialFault::FramesStop:
            frames.after = -2;
            break;
        case BiaxialFault::FramesStale:
            frames.after = 0;
            break;
        case BiaxialFault::CameraUnplugged:
            frames.after = -7;
            break;
        case BiaxialFault::ImageWriteFails:
            std::filesystem::remove_all(dir / "Images");
            break;
        case BiaxialFault::DiskFull:
            // The disk is full a few bytes on: the next data lines do not fit.
            fileLimit.emplace(std::filesystem::file_size(dir / "TData.csv") + 40);
            break;
        case BiaxialFault::DiskFullForEveryFile:
            // No file grows past the capture log as it stands: no table line, row or image
            // more, and the log must keep what it holds.
            fileLimit.emplace(std::filesystem::file_size(dir / "Logs" / "T_ImageCapture.log"));
            break;
    }
    // The run ends within a few seconds of test time (at most 100 ticks).
    for (int more = 0; more < 100 && runResult.load() == 0; ++more, ++tick) {
        if (c.fault != BiaxialFault::ControllerGarbage || more > 0) {
            controller.Queue(test::Samples(counter, kPerTick, kRunning, 0));
            counter += kPerTick;
        }
        if (!Tick()) {
            break;
        }
    }
    EXPECT_EQ(JoinRun(), 1);  // the biaxial run's result after an abort
    fileLimit.reset();
    const double endSeconds = counter / 100.0;
    EXPECT_LE(endSeconds - faultSeconds, 5.0);

    // One line names what failed, and the run's end carries it: no success.
    const std::string logText = log.Text();
    EXPECT_EQ(log.Count("test aborted\n"), 1) << logText;
    EXPECT_EQ(log.Count("ABORTING TEST\n"), 1) << logText;
    EXPECT_NE(logText.find(c.named), std::string::npos) << logText;
    EXPECT_NE(logText.find(" at test time "), std::string::npos) << logText;
    const RunEnd end = RunEndOf(*engine, 1);
    EXPECT_TRUE(end.stopped);
    EXPECT_NE(end.fault.find(c.named), std::string::npos) << end.fault;
    EXPECT_EQ(prompts.Requests().size(), 0u);  // no end-of-test boxes of a finished run

    // Every line is whole and its sample was read before the fault; no image after it.
    const std::string table = DataTable();
    {
        ASSERT_FALSE(table.empty());
        EXPECT_EQ(table.back(), '\n');
        std::istringstream in(table);
        std::string line;
        std::getline(in, line);  // the header
        int lines = 0;
        for (; std::getline(in, line); ++lines) {
            EXPECT_LE(LineSeconds(line), faultSeconds + c.lineSlackS) << line;
        }
        EXPECT_GT(lines, 10);
    }
    const std::multiset<int64_t> images = ImageTimes();
    for (const int64_t ms : images) {
        EXPECT_LE(static_cast<double>(ms) / 1000.0, faultSeconds + 0.1) << ms;
    }
    // The capture log keeps a whole row for every image saved, and none for an image that is
    // not on disk (its write failed, or it was never written). The images folder removed at
    // the fault took the images saved before with it: their rows stay, and no later one.
    const std::multiset<int64_t> rows = CaptureLogTimes();
    if (c.fault == BiaxialFault::ImageWriteFails) {
        EXPECT_TRUE(images.empty());
        EXPECT_GT(rows.size(), 5u);
        for (const int64_t ms : rows) {
            EXPECT_LE(static_cast<double>(ms) / 1000.0, faultSeconds) << ms;
        }
    } else {
        EXPECT_GT(images.size(), 5u);
        EXPECT_EQ(rows, images);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BiaxialFaults,
    ::testing::Values(
        BiaxialFaultCase{"ControllerSilent", BiaxialFault::ControllerSilent, "tester controller"},
        BiaxialFaultCase{"ControllerGarbage", BiaxialFault::ControllerGarbage, "tester controller"},
        BiaxialFaultCase{"FramesStop", BiaxialFault::FramesStop, "camera 1", 1.5},
        BiaxialFaultCase{"FramesStale", BiaxialFault::FramesStale, "camera 1", 1.5},
        BiaxialFaultCase{"CameraUnplugged", BiaxialFault::CameraUnplugged, "camera 1", 1.5},
        BiaxialFaultCase{"ImageWriteFails", BiaxialFault::ImageWriteFails, "Images/T."},
        BiaxialFaultCase{"DiskFull", BiaxialFault::DiskFull, "TData.csv"},
        // Whichever write comes first (a line, a row or an image) names its file.
        BiaxialFaultCase{"DiskFullForEveryFile", BiaxialFault::DiskFullForEveryFile, "Writing "}),
    [](const ::testing::TestParamInfo<BiaxialFaultCase>& info) { return info.param.name; });

// A camera at a quarter of the image rate: each image it has no new frame for is skipped and
// logged once, and the run goes on to its end.
TEST_F(BiaxialFaults, ACameraSlowerThanTheImagesWritesFewerAndTheRunCompletes)
{
    test::ScopedRunKindCalls kinds(calls);
    ASSERT_TRUE(StartWith(std::make_unique<FaultCamera>(400)));  // 2.5 frames a second
    FailingTester& controller = *tester;
    int counter = 0;
    for (int tick = 0; tick < 80; ++tick) {  // 4 s
        controller.Queue(test::Samples(counter, 5, kRunning, 0));
        counter += 5;
        ASSERT_TRUE(Tick());
        ASSERT_EQ(runResult.load(), 0) << tick;
        if (tick == 40) {
            // The rows of the images saved so far are on disk while the run goes on.
            EXPECT_EQ(CaptureLogTimes(), ImageTimes());
        }
    }
    controller.Queue({test::Sample(counter, 0, 1)});  // the controller is done
    ASSERT_TRUE(Tick());
    EXPECT_EQ(JoinRun(), 1);
    EXPECT_FALSE(RunEndOf(*engine, 1).stopped);
    EXPECT_EQ(log.Count("gave no reading"), 0) << log.Text();

    // About 10 of the 40 due images, one per frame; the others each logged once.
    const std::multiset<int64_t> images = ImageTimes();
    EXPECT_GE(images.size(), 8u);
    EXPECT_LE(images.size(), 12u);
    const int skipped = log.Count("The camera 1 gave no new frame at test time");
    EXPECT_GE(skipped, 26);
    EXPECT_EQ(log.Count("is not written\n"), skipped);
    EXPECT_EQ(CaptureLogTimes(), images);
}

// A camera that gives its nearest frame has none yet of the last sample's time when the run
// ends at once after it: the end waits for that frame, and the last image is written.
TEST_F(BiaxialFaults, TheLastImagesWaitForTheirFrames)
{
    test::ScopedRunKindCalls kinds(calls);
    // A fast camera: at the end its newest frame lies more than two periods before the time
    // asked for the last image.
    auto camera = std::make_unique<FaultCamera>(5);
    camera->takenByNow = true;
    ASSERT_TRUE(StartWith(std::move(camera)));
    FailingTester& controller = *tester;
    int counter = 0;
    for (int tick = 0; tick < 19; ++tick) {  // 0.95 s: the image at 900 ms is left to the end
        controller.Queue(test::Samples(counter, 5, kRunning, 0));
        counter += 5;
        ASSERT_TRUE(Tick());
    }
    controller.Queue({test::Sample(counter, 0, 1)});  // the controller is done at once
    ASSERT_TRUE(Tick(0));
    EXPECT_EQ(JoinRun(), 1);
    EXPECT_FALSE(RunEndOf(*engine, 1).stopped);
    EXPECT_EQ(log.Count("gave no new frame"), 0) << log.Text();
    const std::multiset<int64_t> images = ImageTimes();
    ASSERT_FALSE(images.empty());
    EXPECT_EQ(images.size(), 10u) << log.Text();  // 0, 100, ..., 900 ms
    EXPECT_EQ(*images.rbegin(), 900);
}

}  // namespace
}  // namespace qm
