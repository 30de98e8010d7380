// Test support for the biaxial engine: a tester controller of a chosen device type that records
// the operations the engine and its worker call, and kind calls that record the type-specific
// ones, installed for a scope.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engines/biaxial/TesterKindCalls.h"
#include "platform/Numbers.h"
#include "tests/devices/TestControllers.h"

namespace qm::test {

// Calls as text ("ZeroLoadCells", "ResetActuator 5 4000", ...), in order; thread-safe.
class CallLog {
public:
    // Appends under the lock but runs onCall after the inner block has released it. A callback may
    // therefore call Count or Take on the same log; with the lock still held, that would deadlock
    // on the non-recursive mutex.
    void Add(const std::string& call)
    {
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(call);
        }
        if (onCall) {
            onCall(call);  // while the call runs (set before the calls start)
        }
    }
    std::function<void(const std::string&)> onCall;
    // Swaps the stored calls into the result, so the log is empty afterwards and a second Take
    // returns just what was added in between.
    std::vector<std::string> Take()
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        out.swap(m_calls);
        return out;
    }
    // Compares the whole text, arguments included: "ResetActuator" does not count an entry
    // "ResetActuator 5 4000". The log is left as it is.
    int Count(const std::string& call) const
    {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (const std::string& c : m_calls) {
            n += c == call ? 1 : 0;
        }
        return n;
    }

private:
    // Mutable so that the const Count can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;  // guarded by m_mutex
};

// A controller whose overrides write their name and arguments to the log and report 0, without
// moving or measuring anything. The log is held by reference and must outlive the tester.
class RecordingTester : public TestController {
public:
    explicit RecordingTester(int deviceType, CallLog& log) : m_log(log)
    {
        m_deviceType = deviceType;
        SetupChannels(0);
    }

    // The answer of IsStiffnessCalibrated. A test may change it at any point, and asking for it
    // leaves no entry in the log.
    bool stiffnessCalibrated = true;

    int ZeroLoadCells() override { return Note("ZeroLoadCells"); }
    // The size is logged rounded to a whole number, so 4000.0 and 4000.4 both give "ResetActuator
    // 5 4000" for axis 5.
    int ResetActuator(int axis, double size) override
    {
        return Note(FormatC("ResetActuator %d %.0f", axis, size));
    }
    int ResetActuators(int a, int b, int c, int d) override
    {
        return Note(FormatC("ResetActuators %d %d %d %d", a, b, c, d));
    }
    // The last argument is ignored: whatever the caller's int held before the call, it still holds
    // after it.
    int MoveToSize(double x, double y, bool protect, bool verify, int*) override
    {
        return Note(FormatC("MoveToSize %.0f %.0f %d %d", x, y, protect ? 1 : 0, verify ? 1 : 0));
    }
    int ZeroSize() override { return Note("ZeroSize"); }
    int Preload() override { return Note("Preload"); }
    // The 0 from Note becomes 0.0, so the stiffness reported on either axis is zero.
    double MeasureStiffnessX() override { return Note("MeasureStiffnessX"); }
    double MeasureStiffnessY() override { return Note("MeasureStiffnessY"); }
    // Logs just the count. The three output arrays are not written, so a caller must not expect
    // averages in them.
    int AverageReadings(double*, double*, float*, int n) override
    {
        return Note(FormatC("AverageReadings %d", n));
    }
    int FindContactZero() override { return Note("FindContactZero"); }
    int CalibrateSystemStiffness() override { return Note("CalibrateSystemStiffness"); }
    void JogAxis(int axis) override { Note(FormatC("JogAxis %d", axis)); }
    void RefreshJog() override { Note("RefreshJog"); }
    void ApplyCompensationSetting() override { Note("ApplyCompensationSetting"); }
    int SetPosition(int x, int y) override { return Note(FormatC("SetPosition %d %d", x, y)); }
    void StopAllAxes() override { Note("StopAllAxes"); }
    int SavePositions(int n) override { return Note(FormatC("SavePositions %d", n)); }
    int ResetController() override { return Note("ResetController"); }
    void CheckLoadCellCalibration() override { Note("CheckLoadCellCalibration"); }
    bool IsStiffnessCalibrated() override { return stiffnessCalibrated; }

private:
    // Returns 0 so that an override can log and give its result in a single return statement.
    int Note(const std::string& call)
    {
        m_log.Add(call);
        return 0;
    }
    CallLog& m_log;
};

// Kind calls that record into a log; channel positions come from a table.
class RecordingKindCalls : public TesterKindCalls {
public:
    explicit RecordingKindCalls(CallLog& log, std::vector<double> positions, bool noCameras)
        : m_log(log), m_positions(std::move(positions)), m_noCameras(noCameras)
    {
    }
    int RestartSampling() override { return Note("RestartSampling"); }
    // Leaves no log entry. A channel outside the table also returns 0 but leaves *um untouched:
    // with positions {1500.0}, channel 0 writes 1500.0 and channel 1 writes nothing.
    int GetChannelPosition(int channel, double* um) override
    {
        if (channel >= 0 && static_cast<size_t>(channel) < m_positions.size()) {
            *um = m_positions[static_cast<size_t>(channel)];
        }
        return 0;
    }
    int ZeroPressureSensor() override { return Note("ZeroPressureSensor"); }
    bool WriteAxisInfo(const std::string& path) override
    {
        Note("WriteAxisInfo " + path);
        return true;
    }
    bool CamerasUnwanted() override { return m_noCameras; }
    bool TakeReReferenceRequest() override
    {
        Note("TakeReReferenceRequest");
        // Reads and clears the flag in one atomic step, so one request yields true once, even if
        // two threads ask together.
        return reReference.exchange(false);
    }
    int WriteSetting(unsigned id, int value) override
    {
        return Note(FormatC("WriteSetting %u %d", id, value));
    }
    // Both floats are logged with two decimals; expected texts must be written the same way, such
    // as "0.50" for 0.5.
    int SendStrainFeedback(unsigned axis, float measured, float target, unsigned timeMs) override
    {
        return Note(FormatC("SendStrainFeedback %u %.2f %.2f %u", axis, measured, target, timeMs));
    }
    // Shared by every object the scope's maker makes.
    static inline std::atomic<bool> reReference{false};
    int CalibrateLoadCellPlanes() override { return Note("CalibrateLoadCellPlanes"); }
    int SetSimulatedSize(double x, double y) override
    {
        return Note(FormatC("SetSimulatedSize %.0f %.0f", x, y));
    }

private:
    int Note(const std::string& call)
    {
        m_log.Add(call);
        return 0;
    }
    CallLog& m_log;
    std::vector<double> m_positions;
    bool m_noCameras;
};

// Installs RecordingKindCalls for every controller while in scope.
class ScopedRecordingKindCalls {
public:
    explicit ScopedRecordingKindCalls(CallLog& log, std::vector<double> positions = {},
                                      bool noCameras = false)
    {
        // Keeps the maker that was installed before. The lambda holds the log by reference but its
        // own copy of the positions, so the log must outlive the scope and the objects made in it.
        m_previous = InstallTesterKindCallsMaker(
            [&log, positions, noCameras](tvController&) -> std::unique_ptr<TesterKindCalls> {
                return std::make_unique<RecordingKindCalls>(log, positions, noCameras);
            });
    }
    // Puts the earlier maker back. Nested scopes must end in reverse order, or an inner scope's
    // maker would be reinstated after its end.
    ~ScopedRecordingKindCalls() { InstallTesterKindCallsMaker(std::move(m_previous)); }
    // A copy would restore the saved maker a second time.
    ScopedRecordingKindCalls(const ScopedRecordingKindCalls&) = delete;
    ScopedRecordingKindCalls& operator=(const ScopedRecordingKindCalls&) = delete;

private:
    TesterKindCallsMaker m_previous;
};

}  // namespace qm::test
