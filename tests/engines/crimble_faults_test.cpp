// A run whose instrument, camera or disk fails mid-run, on both engines: the failed reading is
// never written as a measurement, the run ends through its abort path with the lines written
// so far, the log and the run's end name the instrument and the test time, and the end is no
// success.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <deque>
#include <filesystem>
#include <optional>

#include "engines/Engines.h"
#include "platform/ProcessClock.h"
#include "tests/engines/CrimbleRig.h"
#include "tests/engines/biaxial_run_fakes.h"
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

    // One line names the instrument, and the run's end carries it: no success. Missing
    // frames are each logged first, a few of them.
    EXPECT_EQ(r.log.Count(std::string("The ") + c.instrument + " gave no reading at test time"), 1);
    EXPECT_EQ(r.log.Count("gave no new frame at test time"),
              c.fault == Fault::FramesStop ? RunFaults::kMissingFramesTolerated : 0);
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
    DiskFull
};

struct BiaxialFaultCase {
    const char* name;
    BiaxialFault fault;
    const char* named;  // what the fault line names
    // How long after the fault the controller's lines (measured, whatever the camera does) may
    // go on: the few missing frames tolerated and the retries of a frame not yet there.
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

// Frames stamped at the time asked for until the fault; then none comes (-2), the newest is
// handed out again (an old stamp), or the camera is no longer live (-7).
class FaultCamera : public test::FakeCamera {
public:
    FaultCamera()
    {
        CImageLoader::CreateFilledImage(m_frame, 0, 1, 8, 8, 40);
        SetBufferCount(2);
        Capture(nullptr);  // a frame in the ring: captures come from it by time
    }
    std::atomic<int> after{1};  // 1 healthy, -2, -7, or 0 for a stale stamp
    int GetFrameAtTime(int64_t clockMs, const Image*& out, int64_t* stamp) override
    {
        const int mode = after.load();
        if (mode < 0) {
            return mode;
        }
        out = m_frame.get();
        if (mode == 1) {
            m_lastStamp = clockMs;
        }
        *stamp = m_lastStamp;
        return 1;
    }

private:
    std::unique_ptr<Image> m_frame;
    int64_t m_lastStamp = 0;
};

class BiaxialFaults : public test::BiaxialRunFixture,
                      public ::testing::WithParamInterface<BiaxialFaultCase> {};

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
    auto& controller = Install<FailingTester>(DeviceTypes::TvGen1, calls);
    controller.positionX = 5000;
    controller.positionY = 5000;
    auto camera = std::make_unique<FaultCamera>();
    camera->id = 1;
    FaultCamera& frames = *camera;
    engine->cameras.emplace(1, std::move(camera));
    SetParameters set = test::RunSet();
    set.stretchDuration = 10.0;
    set.imageFrequency = ImageFrequency::Hz10;
    set.dataFrequency = DataFrequency::Hz100;
    engine->setTable.sets = {set};
    ASSERT_TRUE(Prepare());
    StartRun();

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
    int images = 0;
    if (std::filesystem::exists(dir / "Images")) {
        for (const auto& e : std::filesystem::directory_iterator(dir / "Images")) {
            const std::string name = e.path().filename().string();  // T.000001.230.jpg
            const double seconds =
                std::stod(name.substr(2, 6)) + std::stod(name.substr(9, 3)) / 1000.0;
            EXPECT_LE(seconds, faultSeconds + 0.1) << name;
            ++images;
        }
    }
    if (c.fault != BiaxialFault::ImageWriteFails) {
        EXPECT_GT(images, 5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BiaxialFaults,
    ::testing::Values(
        BiaxialFaultCase{"ControllerSilent", BiaxialFault::ControllerSilent, "tester controller"},
        BiaxialFaultCase{"ControllerGarbage", BiaxialFault::ControllerGarbage, "tester controller"},
        BiaxialFaultCase{"FramesStop", BiaxialFault::FramesStop, "camera 1", 1.0},
        BiaxialFaultCase{"FramesStale", BiaxialFault::FramesStale, "camera 1", 1.0},
        BiaxialFaultCase{"CameraUnplugged", BiaxialFault::CameraUnplugged, "camera 1", 1.0},
        BiaxialFaultCase{"ImageWriteFails", BiaxialFault::ImageWriteFails, "Images/T."},
        BiaxialFaultCase{"DiskFull", BiaxialFault::DiskFull, "TData.csv"}),
    [](const ::testing::TestParamInfo<BiaxialFaultCase>& info) { return info.param.name; });

}  // namespace
}  // namespace qm
