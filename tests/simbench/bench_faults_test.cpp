// The bench's instruments, camera and disk failing mid-run, through the whole program: the run
// ends soon after through its abort path with whole lines read before the fault, the log names
// what failed and when, and the end-of-test box is no success. And a Stop or a close while the
// run waits on a controller that stopped answering.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "devices/gen2/Gen2Protocol.h"
#include "devices/Serial.h"
#include "platform/ProcessClock.h"
#include "platform/media/SimulatedGrabber.h"
#include "resources/Resource.h"
#include "tests/platform/ScopedFileSizeLimit.h"
#include "tests/simbench/BenchProgramFixture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The controller's long reads shortened (its 20 s would make each row wait that long); the
// bound on the run's end is this plus 2 s, or 5 s where that is more.
constexpr int kControllerReadMs = 2000;
const SerialTimeoutSettings kFaultRunTimeouts{500, 20, kControllerReadMs, 5000};

int64_t MsSince(Clock::time_point from)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

class BenchFaultProgram : public benchtest::BenchProgramFixture {
protected:
    // The test folder of the first test.
    fs::path TestFolder() const { return folder / "Data" / simbench::kFirstTestName; }
    fs::path DataTable() const
    {
        return TestFolder() / (std::string(simbench::kFirstTestName) + "Data.csv");
    }
    std::string Log() const
    {
        return test::ReadBytes(TestFolder() / "Logs" /
                               (std::string(simbench::kFirstTestName) + ".log"));
    }
    // The times (ms) of the table's data lines.
    std::vector<int64_t> LineTimes() const
    {
        std::vector<int64_t> times;
        for (const std::string& line : benchtest::Lines(test::ReadBytes(DataTable()))) {
            const std::vector<std::string> fields = benchtest::Fields(line);
            if (fields.size() >= 3 && fields[0] == "Data1") {
                times.push_back(std::stoll(fields[2]));
            }
        }
        return times;
    }
    // Collect New, the tracking point, Execute, and the run until its table has a line at least
    // ms into the ramp; the engine, or null with a failure.
    CollectTessivaneCrimble* RunInto(CCrimblerQuibDoc*& document, int64_t ms)
    {
        document = CollectNew();
        if (document == nullptr) {
            ADD_FAILURE() << "no document";
            return nullptr;
        }
        CollectTessivaneCrimble* engine = ReadyToExecute(*document);
        if (engine == nullptr) {
            return nullptr;
        }
        EXPECT_TRUE(RunDocCommand(*document, res::ID_EXECUTE));
        const bool into = benchtest::WaitFor(
            [&] {
                const std::vector<int64_t> times = LineTimes();
                return !times.empty() && times.back() >= ms;
            },
            30000);
        if (!into) {
            ADD_FAILURE() << "the run never reached " << ms << " ms";
            return nullptr;
        }
        return engine;
    }
};

enum class BenchFault {
    ControllerSilent,
    ControllerGarbage,
    SensorSilent,
    SensorGarbage,
    FramesStop,
    CameraUnplugged,
    DiskFull,
    ImageWriteFails,
};

struct BenchFaultRow {
    const char* name;
    BenchFault fault;
    const char* named;  // in the log line and the end box: the instrument or the file
    // How long after the fault lines and images may still be timed: a sample under way (15 Hz)
    // was read before it (a camera's last frame too: no later sample shows it again); a lost
    // image folder shows at the next image (1 Hz), the lines before it are measured.
    int lineSlackMs = 200;
};

class BenchFaults : public BenchFaultProgram, public ::testing::WithParamInterface<BenchFaultRow> {
protected:
    ScopedSerialTimeouts timeouts{kFaultRunTimeouts};
};

// A garbled reply: neither an acknowledgement nor a number.
constexpr const char* kGarbage = "#\x01~?";

TEST_P(BenchFaults, TheRunEndsSoonAfterWithTheLinesTakenBefore)
{
    const BenchFaultRow& row = GetParam();
    CCrimblerQuibDoc* document = nullptr;
    CollectTessivaneCrimble* engine = RunInto(document, 1200);
    ASSERT_NE(engine, nullptr);
    sim::Gen2Simulator* controller = bench->Installation().Controller();
    ASSERT_NE(controller, nullptr);
    sim::GtSimulator& sensor = bench->Installation().ContactSensor();
    std::optional<test::ScopedFileSizeLimit> fileLimit;
    switch (row.fault) {
        case BenchFault::ControllerSilent:
            controller->GoSilent();
            break;
        case BenchFault::ControllerGarbage:
            controller->ScriptPrefix("", sim::Reply{std::string(kGarbage) + "\r"});
            break;
        case BenchFault::SensorSilent:
            sensor.SetSilent(true);
            break;
        case BenchFault::SensorGarbage:
            sensor.ScriptPrefix("M0", sim::Reply{std::string("M0,") + kGarbage + "\r\n"});
            break;
        case BenchFault::FramesStop:
            bench->Camera()->SetFreeRunning(false);
            break;
        case BenchFault::CameraUnplugged:
            bench->Camera()->Unplug();
            break;
        case BenchFault::DiskFull: {
            // The disk is full a few lines on. The limit holds for every file of the process:
            // the log (appended to) must stay below it, the table reaches it first.
            const std::uintmax_t table = fs::file_size(DataTable());
            ASSERT_LT(Log().size(), table);
            fileLimit.emplace(table + 150);
            break;
        }
        case BenchFault::ImageWriteFails:
            fs::remove_all(TestFolder() / "Images");
            break;
    }
    const int64_t faultTestMs = NowMs() - static_cast<int64_t>(engine->samplingStartMs);
    const Clock::time_point faultAt = Clock::now();

    const bool ended = benchtest::WaitFor([&] { return EndBox().has_value(); }, 30000);
    const int64_t endedMs = MsSince(faultAt);
    fileLimit.reset();
    std::printf("[ figures  ] %s: the run ended %lld ms after the fault\n", row.name,
                static_cast<long long>(endedMs));
    ASSERT_TRUE(ended) << "no end of test";
    EXPECT_LT(endedMs, std::max(5000, kControllerReadMs + 2000));

    // The end box: headed as a fault, with what failed, not the success.
    const PromptRequest box = *EndBox();
    EXPECT_EQ(box.text.rfind("Test Stopped by a Fault.\n", 0), 0u) << box.text;
    EXPECT_EQ(box.icon, PromptIcon::Warning);
    EXPECT_EQ(box.text.find("Successfully Completed"), std::string::npos) << box.text;
    EXPECT_NE(box.text.find(row.named), std::string::npos) << box.text;

    // One log line names what failed and the test time.
    const std::string log = Log();
    int faultLines = 0;
    for (std::size_t at = log.find(" at test time "); at != std::string::npos;
         at = log.find(" at test time ", at + 1)) {
        const std::size_t from = log.rfind('\n', at) + 1;
        const std::string line = log.substr(from, log.find('\n', at) - from);
        if (line.find("test aborted") != std::string::npos) {
            ++faultLines;
            EXPECT_NE(line.find(row.named), std::string::npos) << line;
        }
    }
    EXPECT_EQ(faultLines, 1) << log;
    int aborting = 0;
    for (std::size_t at = log.find("ABORTING TEST"); at != std::string::npos;
         at = log.find("ABORTING TEST", at + 1)) {
        ++aborting;
    }
    EXPECT_EQ(aborting, 1) << log;

    // Every line whole, none timed after the fault; the images likewise.
    const std::string table = test::ReadBytes(DataTable());
    ASSERT_GE(table.size(), 2u);
    EXPECT_EQ(table.substr(table.size() - 2), "\r\n");
    const std::vector<int64_t> times = LineTimes();
    ASSERT_FALSE(times.empty());
    const int64_t lastMs = faultTestMs + row.lineSlackMs;
    for (const int64_t time : times) {
        EXPECT_LE(time, lastMs) << "fault at " << faultTestMs << " ms";
    }
    std::printf("[ figures  ] %s: fault at %lld ms, last line at %lld ms\n", row.name,
                static_cast<long long>(faultTestMs), static_cast<long long>(times.back()));
    int images = 0;
    if (fs::exists(TestFolder() / "Images")) {
        for (const auto& entry : fs::directory_iterator(TestFolder() / "Images")) {
            const std::string name = entry.path().filename().string();
            const int64_t ms = benchtest::ImageTimeMs(name, simbench::kFirstTestName);
            ASSERT_GE(ms, 0) << name;
            EXPECT_LE(ms, lastMs) << name << ", fault at " << faultTestMs << " ms";
            ++images;
        }
    }
    if (row.fault != BenchFault::ImageWriteFails) {
        EXPECT_GE(images, 2);  // 0 and 1000 ms
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bench, BenchFaults,
    ::testing::Values(
        BenchFaultRow{"ControllerSilent", BenchFault::ControllerSilent, "tester controller"},
        BenchFaultRow{"ControllerGarbage", BenchFault::ControllerGarbage, "tester controller"},
        BenchFaultRow{"SensorSilent", BenchFault::SensorSilent, "contact sensor"},
        BenchFaultRow{"SensorGarbage", BenchFault::SensorGarbage, "contact sensor"},
        BenchFaultRow{"FramesStop", BenchFault::FramesStop, "camera 1"},
        BenchFaultRow{"CameraUnplugged", BenchFault::CameraUnplugged, "camera 1"},
        BenchFaultRow{"DiskFull", BenchFault::DiskFull, "Bench001Data.csv"},
        BenchFaultRow{"ImageWriteFails", BenchFault::ImageWriteFails, "Images/Bench001.", 1300}),
    [](const ::testing::TestParamInfo<BenchFaultRow>& info) { return info.param.name; });

// --- A Stop or a close while the run waits on a silent controller (its own 20 s read) ---

class BenchBlockedRead : public BenchFaultProgram {
protected:
    // The run on its way into the ramp, then the controller silent and a frame of the run
    // sent to it: the run waits in that frame's read. The controller, or null.
    sim::Gen2Simulator* BlockTheRun(CCrimblerQuibDoc*& document)
    {
        if (RunInto(document, 1200) == nullptr) {
            return nullptr;
        }
        sim::Gen2Simulator* controller = bench->Installation().Controller();
        controller->GoSilent();
        controller->ClearReceived();
        if (!controller->WaitForFrames(1, 5000)) {
            ADD_FAILURE() << "the run sent nothing more";
            return nullptr;
        }
        return controller;
    }
    // The velocity loop's stop: the Z motor's jog at speed 0.
    bool StopSent(const sim::Gen2Simulator& controller)
    {
        const std::string stop =
            "Jogging(" + std::to_string(bench->Installation().ZMotor()) + ",0,0,0.0)";
        const std::vector<std::string> texts = controller.FrameTexts();
        return std::find(texts.begin(), texts.end(), stop) != texts.end();
    }
};

TEST_F(BenchBlockedRead, StopEndsTheRunWithinTwoSecondsAndTheStopStillGoesOut)
{
    CCrimblerQuibDoc* document = nullptr;
    sim::Gen2Simulator* controller = BlockTheRun(document);
    ASSERT_NE(controller, nullptr);
    const Clock::time_point stopAt = Clock::now();
    EXPECT_TRUE(document->OnCommand(res::ID_STOP));
    const bool ended = benchtest::WaitFor([&] { return EndBox().has_value(); }, 30000);
    const int64_t endedMs = MsSince(stopAt);
    std::printf("[ figures  ] the run ended %lld ms after the Stop\n",
                static_cast<long long>(endedMs));
    ASSERT_TRUE(ended);
    EXPECT_LT(endedMs, 2000);
    EXPECT_TRUE(benchtest::WaitFor([&] { return StopSent(*controller); }, 2000));
    // A Stop is no fault of the controller: the stopped text alone.
    const PromptRequest box = *EndBox();
    EXPECT_EQ(box.text.rfind("Test has been Successfully Stopped.\n", 0), 0u) << box.text;
    EXPECT_EQ(box.text.find(" at test time "), std::string::npos) << box.text;
}

TEST_F(BenchBlockedRead, ClosingTheDocumentReturnsWithinTwoSeconds)
{
    CCrimblerQuibDoc* document = nullptr;
    sim::Gen2Simulator* controller = BlockTheRun(document);
    ASSERT_NE(controller, nullptr);
    const Clock::time_point closeAt = Clock::now();
    CloseAllDocuments();
    const int64_t closedMs = MsSince(closeAt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::printf("[ figures  ] the close returned after %lld ms\n",
                static_cast<long long>(closedMs));
    EXPECT_LT(closedMs, 2000);
    EXPECT_TRUE(OpenDocuments().empty());
    EXPECT_TRUE(StopSent(*controller));
    EXPECT_TRUE(controller->WaitForFrame(std::string("\x1C") + "v(0)", 2000));
}

}  // namespace
}  // namespace qm
