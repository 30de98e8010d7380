// Test support for the biaxial run: a recording controller whose sample reads follow a script
// (one batch per read), kind calls that also record the run's type-specific calls, and a
// fixture that prepares an engine on it, runs Run on its own thread and ticks the manual timer
// on the test's thread under the fake clock.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "engines/biaxial/QuibControlTessivane.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"
#include "tests/engines/shared/CallbackRecorder.h"
#include "tests/engines/shared/DeadlineWait.h"
#include "tests/engines/shared/EngineFixture.h"
#include "tests/engines/shared/LockedLogCapture.h"
#include "tests/engines/shared/RunThread.h"
#include "tests/engines/biaxial/biaxial_fakes.h"
#include "tests/platform/TempDir.h"

namespace qm::test {

// A sample of a move-table run.
inline SampleRecord Sample(int counter, uint16_t status, int entry, int x = 5000, int y = 4000,
                           float fx = 10.0f, float fy = 20.0f)
{
    SampleRecord s;
    s.counter = counter;
    s.status = status;
    s.entryIndex = entry;
    s.positions = {x, y, 0, 0, 0, 0};
    s.forces = {fx, fy, 0.0f, 0.0f, 0.0f, 0.0f};
    s.temperature = 36.5f;
    return s;
}

// Samples first .. first + count - 1 of one entry.
inline std::vector<SampleRecord> Samples(int first, int count, uint16_t status, int entry)
{
    std::vector<SampleRecord> out;
    for (int c = first; c < first + count; ++c) {
        out.push_back(Sample(c, status, entry));
    }
    return out;
}

class ScriptedTester : public RecordingTester {
public:
    ScriptedTester(int deviceType, CallLog& log) : RecordingTester(deviceType, log), m_log(log) {}

    // Appended to the script: the batch the next read without a batch delivers.
    void Queue(std::vector<SampleRecord> batch)
    {
        std::lock_guard lock(m_mutex);
        m_batches.push_back(std::move(batch));
    }
    int freeEntries = 1000;
    // Called at SavePositions, before it is recorded.
    std::function<void()> onSavePositions;

    int SavePositions(int n) override
    {
        if (onSavePositions) {
            onSavePositions();
        }
        return RecordingTester::SavePositions(n);
    }

    int ReadSamples(std::span<SampleRecord> ring, int& writeIndex, int* count, int mode) override
    {
        m_log.Add(FormatC("ReadSamples %d", mode));
        if (count != nullptr) {
            *count = freeEntries;
        }
        std::vector<SampleRecord> batch;
        {
            std::lock_guard lock(m_mutex);
            if (!m_batches.empty()) {
                batch = std::move(m_batches.front());
                m_batches.pop_front();
            }
        }
        for (const SampleRecord& s : batch) {
            ring[static_cast<size_t>(writeIndex)] = s;
            writeIndex = (writeIndex + 1) % static_cast<int>(ring.size());
        }
        return 0;
    }
    int SetMotionParameters(bool preload) override
    {
        m_log.Add(FormatC("SetMotionParameters %d", preload ? 1 : 0));
        return 0;
    }
    int SetAxisLimits(int axis, bool on, int* min, int* max) override
    {
        m_log.Add(FormatC("SetAxisLimits %d %d %d %d", axis, on ? 1 : 0, min ? *min : -1,
                          max ? *max : -1));
        return 0;
    }
    int StorePositions(bool valid, int a, int b, int c, int d) override
    {
        m_log.Add(FormatC("StorePositions %d %d %d %d %d", valid ? 1 : 0, a, b, c, d));
        return 0;
    }
    void StartMoveTable(bool start) override
    {
        m_log.Add(FormatC("StartMoveTable %d", start ? 1 : 0));
    }
    // Called at SetExternalSyncPulse (Run's configuration), after it is recorded.
    std::function<void()> onSyncPulse;
    int SetExternalSyncPulse() override
    {
        m_log.Add("SetExternalSyncPulse");
        if (onSyncPulse) {
            onSyncPulse();
        }
        return 0;
    }
    int GetMoveTableSpace(int* entries) override
    {
        *entries = freeEntries;
        return 0;
    }
    int GetPosition(int* x, int* y) override
    {
        m_log.Add("GetPosition");
        return TestController::GetPosition(x, y);
    }

private:
    CallLog& m_log;
    std::mutex m_mutex;
    std::deque<std::vector<SampleRecord>> m_batches;  // guarded by m_mutex
};

// The run's kind calls recorded too; parameters, the emergency stop and the first references
// are scripted.
class RunKindCalls : public RecordingKindCalls {
public:
    struct Script {
        int emergencyStop = 0;
        std::map<int, int32_t> parameters;
        std::array<int32_t, 2> firstReferences{0, 0};
        double zoom = 1.0;
    };
    RunKindCalls(CallLog& log, std::vector<double> positions, const Script& script)
        : RecordingKindCalls(log, std::move(positions), false), m_log(log), m_script(script)
    {
    }
    int CheckEmergencyStop(bool ignoreLatched) override
    {
        m_log.Add(FormatC("CheckEmergencyStop %d", ignoreLatched ? 1 : 0));
        return m_script.emergencyStop;
    }
    int32_t ReadParameter(int id) override
    {
        m_log.Add(FormatC("ReadParameter %d", id));
        const auto it = m_script.parameters.find(id);
        return it != m_script.parameters.end() ? it->second : 0;
    }
    void DownloadTestProgram(int n, const SetTable&, std::span<const double> start) override
    {
        std::string text = FormatC("DownloadTestProgram %d", n);
        for (double v : start) {
            text += FormatC(" %.0f", v);
        }
        m_log.Add(text);
    }
    int SetChannelPosition(int channel, double um) override
    {
        return Note(FormatC("SetChannelPosition %d %.0f", channel, um));
    }
    int SetChannelPositionLimits(int channel, bool enable, double min, double max) override
    {
        return Note(
            FormatC("SetChannelPositionLimits %d %d %.0f %.0f", channel, enable ? 1 : 0, min, max));
    }
    int SetChannelForceLimits(int motor, int mode, double low, double high) override
    {
        return Note(FormatC("SetChannelForceLimits %d %d %.0f %.0f", motor, mode, low, high));
    }
    double GetOpticsZoomFactor() override { return m_script.zoom; }
    std::array<int32_t, 2> GetFirstReferencePositions() override
    {
        return m_script.firstReferences;
    }
    int SendMoveTableEntry(const MoveTableEntry& e) override
    {
        return Note(FormatC("SendMoveTableEntry %d %d %d", e.flags, e.xTarget, e.yTarget));
    }
    int BeginMoveTable(int n) override { return Note(FormatC("BeginMoveTable %d", n)); }
    int ResetMoveTable() override { return Note("ResetMoveTable"); }
    int QuitControlMode() override { return Note("QuitControlMode"); }
    int SetForceTargets(double x, double y) override
    {
        return Note(FormatC("SetForceTargets %.0f %.0f", x, y));
    }
    int StartForceControl(bool x, bool y) override
    {
        return Note(FormatC("StartForceControl %d %d", x ? 1 : 0, y ? 1 : 0));
    }
    void RestartEntryCount() override { Note("RestartEntryCount"); }
    int SimulateMoveTableEntry(const MoveTableEntry& e) override
    {
        return Note(FormatC("SimulateMoveTableEntry %d %d %d", e.flags, e.xTarget, e.yTarget));
    }
    int SimulateStartEntry(const MoveTableEntry& e) override
    {
        return Note(FormatC("SimulateStartEntry %d %d %d", e.flags, e.xTarget, e.yTarget));
    }

private:
    int Note(const std::string& call)
    {
        m_log.Add(call);
        return 0;
    }
    CallLog& m_log;
    Script m_script;
};

class ScopedRunKindCalls {
public:
    explicit ScopedRunKindCalls(CallLog& log, std::vector<double> positions = {},
                                RunKindCalls::Script script = {})
    {
        m_previous = InstallTesterKindCallsMaker(
            [&log, positions, script](tvController&) -> std::unique_ptr<TesterKindCalls> {
                return std::make_unique<RunKindCalls>(log, positions, script);
            });
    }
    ~ScopedRunKindCalls() { InstallTesterKindCallsMaker(std::move(m_previous)); }
    ScopedRunKindCalls(const ScopedRunKindCalls&) = delete;
    ScopedRunKindCalls& operator=(const ScopedRunKindCalls&) = delete;

private:
    TesterKindCallsMaker m_previous;
};

// X and Y DISP RAMP 10 %, stretch and recover 1 s, no hold or rest, data at 100 Hz, no images.
inline SetParameters RunSet(int repetitions = 1)
{
    SetParameters set;
    set.name = "Warm";
    set.magnitude = {10.0, 10.0, 0.0};
    set.stretchDuration = 1.0;
    set.recoveryDuration = 1.0;
    set.holdTime = 0.0;
    set.restTime = 0.0;
    set.repetitions = repetitions;
    set.dataFrequency = DataFrequency::Hz100;
    set.imageFrequency = ImageFrequency::Hz0;
    return set;
}

// An engine prepared on a controller added to its device map (the real biaxial worker ends at
// its first tick), then Run on its own thread while the test ticks.
class BiaxialRunFixture : public ::testing::Test {
protected:
    // Virtual time: the fake clock and manual timers that the test ticks; else the real clock
    // and timer.
    explicit BiaxialRunFixture(bool virtualTime = true)
    {
        if (virtualTime) {
            clock.emplace(1000);
            useClock.emplace(*clock);
            timers.emplace();
        }
    }
    ~BiaxialRunFixture() override
    {
        StopRun();
        engine.reset();
        HardwareIdentity::Reset();
    }

    template <class T, class... Args>
    T& Install(Args&&... args)
    {
        engine = std::make_unique<CollectTessivaneBiaxial>();
        auto device = std::make_unique<T>(std::forward<Args>(args)...);
        device->SetId(1);
        T& ref = *device;
        engine->devices.emplace(1, std::move(device));
        callbacks.Install(*engine);
        std::filesystem::create_directories(dir / "Logs");
        std::filesystem::create_directories(dir / "Images");
        engine->testFolder = dir.Path().string();
        engine->testName = "T";
        engine->dataPath = (dir / "T.tst").string();
        engine->SetWallClock([] { return int64_t{0}; });
        engine->setTable.sets = {RunSet()};
        engine->controls.systemCompensation = 0;
        engine->manualControlMaker = [](CollectTessivaneBiaxial& owner) {
            owner.controller->pendingCommand = 12;
            return std::unique_ptr<CQuibControl>(std::make_unique<CQuibControlTessivane>(
                0, 0, nullptr, owner.controller, owner.camera1, &owner.controls.sampleSizeXUm,
                &owner.controls.sampleSizeYUm, owner.controlTextCallback,
                owner.controlTextContext));
        };
        return ref;
    }
    // Initialize and Prepare; true when both succeeded.
    bool Prepare() { return engine->Initialize() == 1 && engine->Prepare() == 1; }
    // Run on its own thread; waits until it started the timer or returned.
    void StartRun()
    {
        runResult = 0;
        runner = RunThread([this] { runResult = engine->Run(nullptr); },
                           [this] {
                               if (runResult.load() == 0 && engine) {
                                   engine->RequestShutdown();
                               }
                           });
        if (timers) {
            EXPECT_TRUE(WaitUntil([this] {
                return runResult.load() != 0 ||
                       (timers->Last() != nullptr && timers->Last()->Running());
            }));
        }
    }
    // One tick; whether OnTimer ran.
    bool Tick(int64_t advanceMs = 50)
    {
        clock->Advance(advanceMs);
        ManualTimer* timer = timers->Last();
        return timer != nullptr && timer->TickOnce();
    }
    // The run's result once it returned (0 when it did not within the deadline).
    int JoinRun(int timeoutMs = 10000)
    {
        if (runner.Joinable()) {
            EXPECT_TRUE(WaitUntil([this] { return runResult.load() != 0; }, timeoutMs));
            runner.StopAndJoin();
        }
        return runResult.load();
    }
    void StopRun() { runner.StopAndJoin(); }
    // The calls recorded since the last take, of those named (prefix match).
    static std::vector<std::string> Only(const std::vector<std::string>& calls,
                                         std::initializer_list<const char*> prefixes)
    {
        std::vector<std::string> out;
        for (const std::string& c : calls) {
            for (const char* p : prefixes) {
                if (c.rfind(p, 0) == 0) {
                    out.push_back(c);
                    break;
                }
            }
        }
        return out;
    }
    std::string DataTable() const { return ReadText(dir / "TData.csv"); }
    static std::string ReadText(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    std::optional<FakeClock> clock;
    std::optional<ScopedClockOverride> useClock;
    ProfileFolder profiles;
    RecordingPrompts prompts;
    ScopedPrompts usePrompts{prompts};
    LockedLogCapture log;
    CallbackRecorder callbacks;
    CallLog calls;
    std::optional<ScopedManualTimers> timers;
    TempDir dir;
    std::atomic<int> runResult{0};
    std::unique_ptr<CollectTessivaneBiaxial> engine;
    // Declared after the engine: gone (the run stopped and joined) before it.
    RunThread runner;
};

}  // namespace qm::test
