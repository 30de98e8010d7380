// Test support: recording fakes of the manual-control worker's device operations (the
// product-layer controller, the board controller and the piezo stage), a contact sensor that
// answers from a function, and a camera that records its grabs. Every call lands in one
// journal as "<device> <what>".
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engines/compression/CompressionRoles.h"
#include "engines/compression/ManualControlDevices.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "tests/engines/compression/FakeRoles.h"
#include "tests/protocol/ProtocolFakes.h"

namespace qm::test {

// Joins the four entries with %g, which drops trailing zeros and keeps six significant digits:
// {0.7, 0.45, 0.3, 0.15} reads "0.7 0.45 0.3 0.15" in the journal.
inline std::string Table(const piezo::StepTable& t)
{
    return FormatC("%g %g %g %g", t[0], t[1], t[2], t[3]);
}

// Holds the journal by reference, so the journal has to outlive the fake. The hooks run in the
// calling thread, inside the call that triggers them.
class FakeProduct : public ProductAxisControl {
public:
    explicit FakeProduct(RoleJournal& journal) : m_journal(journal) {}
    void StartAxisJog(int axis, int speed, uint8_t direction) override
    {
        Note(FormatC("jog %d %d %d", axis, speed, direction));
    }
    int ExpireAxisEnable(int axis) override
    {
        Note(FormatC("expire %d", axis));
        return 0;
    }
    int JogAtSpeed(int channel, uint8_t direction, float speed) override
    {
        Note(FormatC("jog at %d %d %g", channel, direction, static_cast<double>(speed)));
        // The entry is noted before the hook runs, so a hook that looks into the journal finds
        // this command already there. The test for an empty hook is needed because calling an
        // empty std::function throws.
        if (onJog) {
            onJog(channel, direction);
        }
        return 1;
    }
    int StopJogging(int channel) override
    {
        Note(FormatC("stop %d", channel));
        if (onStop) {
            onStop(channel);
        }
        return 1;
    }
    int ScaleAxisGain(int channel, uint8_t direction, float factor) override
    {
        // Four fixed decimals keep float noise out of the comparison: a factor of 1.25 is noted as
        // "1.2500".
        Note(FormatC("scale %d %d %.4f", channel, direction, static_cast<double>(factor)));
        return 1;
    }
    int SetAxisEepromFlag(int channel) override
    {
        Note(FormatC("eeprom %d", channel));
        return 1;
    }

    // Hooks with which a test plays the moving axis: onJog starts its simulated motion, onStop
    // ends it. Both are optional.
    std::function<void(int channel, uint8_t direction)> onJog;
    std::function<void(int channel)> onStop;

private:
    void Note(const std::string& what) { m_journal.Add("product " + what); }
    RoleJournal& m_journal;
};

class FakeBoard : public BoardAxisControl {
public:
    explicit FakeBoard(RoleJournal& journal) : m_journal(journal) {}
    int StartJog(int axis, int speed, bool negative) override
    {
        Note(FormatC("start %d %d %d", axis, speed, negative ? 1 : 0));
        return 1;
    }
    int StopJog(int axis) override
    {
        // The stop entry carries the clock, so a test can check how far apart repeated stops are.
        Note(FormatC("stop %d at %lld", axis, static_cast<long long>(NowMs())));
        return 1;
    }
    int ReadAxisStatus(int axis) override
    {
        Note(FormatC("status %d", axis));
        // Taken after Note, so the two locks are not nested. The mutex is private and guards just
        // these methods: a test that fills statuses or reads uploaded directly must do so while no
        // other thread is calling the board.
        std::lock_guard lock(m_mutex);
        // Has to come before front(), which is undefined on an empty vector. With {1, 1, 0} the
        // first three calls answer 1, 1, 0 and each later one 0.
        if (statuses.empty()) {
            return 0;
        }
        const int status = statuses.front();
        statuses.erase(statuses.begin());
        return status;
    }
    int DisableIdleAxes() override
    {
        Note("idle");
        return 0;
    }
    double ReadPosition(int axis) override
    {
        Note(FormatC("position %d", axis));
        return 0.0;
    }
    int MoveBetweenPresets(int fromRow, int toRow) override
    {
        Note(FormatC("presets %d %d", fromRow, toRow));
        return 1;
    }
    int ExerciseAxes() override
    {
        Note("exercise");
        return 1;
    }
    int UploadPiezoCalibration(const TolvexPiezoCalibration& table) override
    {
        Note("upload");
        std::lock_guard lock(m_mutex);
        uploaded.push_back(table);
        return 1;
    }

    // The answers of ReadAxisStatus, front first; 0 once used up.
    std::vector<int> statuses;
    // One copy per upload, in call order, so a test can check both how often and what was sent.
    std::vector<TolvexPiezoCalibration> uploaded;

private:
    void Note(const std::string& what) { m_journal.Add("board " + what); }
    RoleJournal& m_journal;
    std::mutex m_mutex;
};

// Moves as commanded times a factor (whole um); the position of each channel is kept so a
// sensor can follow it.
class FakeStage : public PiezoStageControl {
public:
    explicit FakeStage(RoleJournal& journal) : m_journal(journal)
    {
        // Start values for the calibration tests. The up amplitudes differ from the down ones from
        // the second slot on (44 against 40), so a mix-up of the two directions shows in the
        // journal.
        tables.up = {0.35, 0.25, 0.15, 0.08};
        tables.down = {0.7, 0.45, 0.3, 0.15};
        tables.left = {0.55, 0.35, 0.15, 0.08};
        tables.right = {0.7, 0.37, 0.28, 0.1};
        tables.upAmplitudes = {50, 44, 38, 33};
        tables.downAmplitudes = {50, 40, 30, 20};
        tables.leftAmplitudes = {50, 40, 30, 20};
        tables.rightAmplitudes = {50, 40, 30, 20};
    }
    int MotorJog(int channel, int speed, bool negative) override
    {
        Note(FormatC("jog %d %d %d", channel, speed, negative ? 1 : 0));
        return 0;
    }
    int MotorStopJog(int channel) override
    {
        Note(FormatC("stop %d", channel));
        return 0;
    }
    int SetJogStepAmplitude(int channel, int level) override
    {
        Note(FormatC("jog amplitude %d %d", channel, level));
        return 0;
    }
    int SetChannel(int channel) override
    {
        Note(FormatC("channel %d", channel));
        return 1;
    }
    int SetStepAmplitude(int amplitude) override
    {
        Note(FormatC("amplitude %d", amplitude));
        return 1;
    }
    double RelativeMoveAndWait(int channel, double distanceUm, int slot) override
    {
        Note(FormatC("move %d %g %d", channel, distanceUm, slot));
        const double moved = distanceUm * moveFactor;
        // Adds the commanded distance, not the reported one. With moveFactor 0 a move of 1000
        // returns 0 while the position still grows by 1000, so the sensor sees travel that the
        // stage denies. The index is unchecked: channel must be 0 to 3.
        position[static_cast<size_t>(channel)] += distanceUm;  // the real travel
        return moved;
    }
    PiezoTables Tables() override { return tables; }
    bool SetChannel3StepSizes(const piezo::StepTable& up, const piezo::StepTable& down) override
    {
        // Both directions are noted and replaced together, so the next Tables() call returns the
        // new pair. The amplitudes stay as they were.
        Note("z sizes " + Table(up) + " / " + Table(down));
        tables.up = up;
        tables.down = down;
        return true;
    }
    bool SetChannel1StepSizes(const piezo::StepTable& left,
                              const piezo::StepTable& right) override
    {
        Note("x sizes " + Table(left) + " / " + Table(right));
        tables.left = left;
        tables.right = right;
        return true;
    }
    void SetSecondTable(bool present) override
    {
        Note(present ? "x table on" : "x table off");
    }

    // Public, so that a test can copy the tables before a calibration and compare them afterwards.
    PiezoTables tables;
    // What the stage reports as moved, per um it really travelled (0: reports no move).
    double moveFactor = 1.0;
    std::array<double, 4> position{};  // by channel

private:
    void Note(const std::string& what) { m_journal.Add("piezo " + what); }
    RoleJournal& m_journal;
};

// The three fakes; the engine's maker hands out a view of them.
struct FakeManualDevices {
    // Must stay the first member: the three fakes below bind a reference to it in their
    // initialisers, and members are built in the order of declaration.
    RoleJournal journal;
    FakeProduct product{journal};
    FakeBoard board{journal};
    FakeStage stage{journal};

    // A maker for the engine; the pointers are null where the flag is false.
    ManualDevicesMaker Maker(bool withProduct, bool withBoard, bool withStage)
    {
        // The lambda keeps this pointer and the view gets raw pointers to the members, so this
        // struct must outlive every view and the engine that holds the maker. The Collection
        // argument is not used.
        return [this, withProduct, withBoard, withStage](Collection&) {
            auto view = std::make_unique<ManualControlDevices>();
            view->product = withProduct ? &product : nullptr;
            view->board = withBoard ? &board : nullptr;
            view->piezo = withStage ? &stage : nullptr;
            return view;
        };
    }
    // Entries that begin with the prefix.
    std::vector<std::string> Entries(const std::string& prefix = "") const
    {
        std::vector<std::string> out;
        for (const std::string& entry : journal.Entries()) {
            // rfind with start position 0 can match at the very beginning and nowhere else, which
            // makes it a "starts with" test without a scan of the whole entry. An empty prefix
            // matches every entry.
            if (entry.rfind(prefix, 0) == 0) {
                out.push_back(entry);
            }
        }
        return out;
    }
};

// Counts the read before asking the function, so the function can act on a chosen read, for
// example when reads is 100. Without a function the sensor answers 0.0, which tests use as a dead
// sensor.
class FunctionSensor : public ContactSensor {
public:
    double ReadValue() override
    {
        ++reads;
        return value ? value() : 0.0;
    }
    std::function<double()> value;
    int reads = 0;
};

// The simulated camera, recording the clock of every grab and the gain steps.
class GrabClockCamera : public FakeCamera {
public:
    int Grab(Image* target) override
    {
        // Noted before the base class grabs, so the list holds the time at which each grab began,
        // however long it takes.
        grabTimes.push_back(NowMs());
        return FakeCamera::Grab(target);
    }
    // Gain and shutter steps are recorded and not passed on to FakeCamera, so nothing but the two
    // lists changes.
    void StepGain(double delta) override { gainSteps.push_back(delta); }
    void StepShutter(double delta) override { shutterSteps.push_back(delta); }
    std::vector<int64_t> grabTimes;
    std::vector<double> gainSteps;
    std::vector<double> shutterSteps;
};

}  // namespace qm::test
