// The piezo motor controller (AG-UC8): three stick-slip channels, 1 along X, 2 along Y, 3 along
// Z. Text commands end in CR LF; after each command but "MR" the driver asks "TE" for the
// controller's error code. Moves are whole steps; per channel and direction a table of four
// amplitude slots gives the distance one step covers (slot 0 has the largest steps).
//
// Units: distances in micrometres, step sizes in micrometres per step, waits on the process
// clock. Thread rules: one thread at a time (the engine or the manual-control worker).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "devices/Device.h"

namespace qm {

namespace piezo {

using StepTable = std::array<double, 4>;
using AmplitudeTable = std::array<int, 4>;

// The error code of a "TE" answer line ("TE0\r\n" -> 0, "TE-1\r\n" -> -1); false for a line
// of fewer than three characters or one without a number.
bool ParseErrorLine(const std::string& line, int& code);
// The value of a query answer: the number after the first occurrence of the command's last
// character, less the final CR LF; false when that character or the number is missing.
bool ParseQueryValue(const std::string& line, char lastCommandChar, int& value);
// The slot with the smallest steps that covers distance in at most 20 of them; 0 when none
// does. The sizes must be valid (StepSizeValid).
int ChooseSlot(const StepTable& sizes, double distanceUm);
// A step size a move may divide by: finite and above 0.
bool StepSizeValid(double sizeUm);

}  // namespace piezo

class PiezoXYZ : public Device {
public:
    PiezoXYZ();
    ~PiezoXYZ() override = default;

    void ReadConfig(std::istream& in, int id, std::string& token) override;
    void WriteConfig(std::ostream& out) override;
    int Open() override;
    int Initialize() override { return 1; }
    void ApplySettings() override;
    void Close() override;
    int ClearBuffers() override { return Device::ClearBuffers(); }
    std::string GetTypeName() override { return "PiezoXYZ"; }
    bool Detect(const std::vector<SerialPortInfo>& ports) override;

    // The command with CR LF, 2 ms, "TE"; a rejected command is sent once more. Returns the
    // second "TE"'s code (or 0 when the first was 0); -10 when no answer came.
    int SendCommand(const std::string& command);
    // The command, then its answer's number into value; -10 (value unchanged) when no usable
    // answer came even after a purge and a resend; else the "TE" code.
    int Query(const std::string& command, int& value);
    // The error code of the last command; -10 when no answer came.
    int GetError();
    // The status of axis 1 of the selected channel (0 = not moving); -10 when it did not
    // answer.
    int GetAxisStatus();

    // -1 channel outside 1-3, 0 already selected (nothing sent), 1 sent. A rejected selection
    // leaves no channel selected, so the next call sends it again.
    int SetChannel(int channel);
    // The amplitude for both directions (a and -a): -1 outside -50..50, else 1.
    int SetStepAmplitude(int amplitude);
    // The distance in slot-0 steps of its direction (channel 2: its own step size); 0 for a
    // bad channel, size or distance.
    int UmToSteps(int channel, double distanceUm);
    // Moves by distanceUm in whole steps; slot 0-3, or -1 to choose. Returns the distance
    // commanded (0.0 for no move; nothing is sent for a bad channel, slot, size or count, and
    // no move when the channel could not be selected).
    double RelativeMove(int channel, double distanceUm, int slot);
    // RelativeMove, then polls the status every 2 ms until the axis stops or the deadline
    // (base + per step) passes, which is logged. Returns the commanded distance.
    double RelativeMoveAndWait(int channel, double distanceUm, int slot);
    // speed 1-4 (codes 3 and 4 exchanged on the wire); negative jogs backwards. -10 and no jog
    // when the channel could not be selected.
    int MotorJog(int channel, int speed, bool negative);
    int MotorStopJog(int channel);
    // Amplitude 5 * level + 25 up to level 5, 5 * level above.
    int SetJogStepAmplitude(int channel, int level);

    // Calibration results (step sizes per slot, positive and negative direction). Sizes that
    // are not finite and above 0 are refused and logged; the table keeps its previous values.
    bool SetChannel1StepSizes(const piezo::StepTable& positive, const piezo::StepTable& negative);
    bool SetChannel3StepSizes(const piezo::StepTable& positive, const piezo::StepTable& negative);
    void SetSecondTable(bool present) { m_secondTable = present; }
    bool GetSecondTable() const { return m_secondTable; }

    const piezo::StepTable& Channel3PositiveSteps() const { return m_steps3Positive; }
    const piezo::StepTable& Channel3NegativeSteps() const { return m_steps3Negative; }
    const piezo::StepTable& Channel1PositiveSteps() const { return m_steps1Positive; }
    const piezo::StepTable& Channel1NegativeSteps() const { return m_steps1Negative; }
    const piezo::AmplitudeTable& Channel3PositiveAmplitudes() const { return m_amp3Positive; }
    const piezo::AmplitudeTable& Channel3NegativeAmplitudes() const { return m_amp3Negative; }
    const piezo::AmplitudeTable& Channel1PositiveAmplitudes() const { return m_amp1Positive; }
    const piezo::AmplitudeTable& Channel1NegativeAmplitudes() const { return m_amp1Negative; }
    double Channel2PositiveStep() const { return m_step2Positive; }
    double Channel2NegativeStep() const { return m_step2Negative; }

    int GetSelectedChannel() const { return m_selectedChannel; }
    bool GetRs232() const { return m_rs232; }
    void SetRs232(bool on) { m_rs232 = on; }
    int GetStepAmplitude() const { return m_stepAmplitude; }
    void SetStepAmplitudeSetting(int amplitude) { m_stepAmplitude = amplitude; }

    // The deadline of RelativeMoveAndWait: baseMs + perStepMs * |steps| (tests shorten it).
    void SetMoveWaitAllowance(int baseMs, int perStepMs);

private:
    struct MovePlan {
        int steps = 0;
        int amplitude = 0;
        double commandedUm = 0.0;
    };
    // The checked plan of a move; false when nothing may be sent.
    bool PlanMove(int channel, double distanceUm, int slot, MovePlan& plan) const;
    double ExecuteMove(int channel, const MovePlan& plan);
    bool WriteCommand(const std::string& command);
    bool QueryValue(const std::string& command, int& value, bool& answered);
    void ReadPairs(const std::vector<std::string>& words, std::size_t& next,
                   piezo::StepTable& positive, piezo::StepTable& negative,
                   const char* tableName);
    bool TakeStepSize(const std::string& word, double& size, const char* tableName);

    bool m_secondTable = false;
    int m_selectedChannel = -1;
    bool m_rs232 = false;
    double m_ignoredX[2] = {0.6, 0.4};  // read after "Xumperstep", never used or written
    double m_step2Positive = 0.41;
    double m_step2Negative = 0.51;
    double m_ignoredZ[2] = {0.43, 0.5};  // read in place of the "Zumperstep" table
    piezo::AmplitudeTable m_amp3Positive = {50, 44, 38, 33};
    piezo::AmplitudeTable m_amp3Negative = {50, 40, 30, 20};
    piezo::AmplitudeTable m_amp1Positive = {50, 40, 30, 20};
    piezo::AmplitudeTable m_amp1Negative = {50, 40, 30, 20};
    piezo::StepTable m_steps3Positive = {0.35, 0.25, 0.15, 0.08};
    piezo::StepTable m_steps3Negative = {0.7, 0.45, 0.3, 0.15};
    piezo::StepTable m_steps1Positive = {0.55, 0.35, 0.15, 0.08};
    piezo::StepTable m_steps1Negative = {0.7, 0.37, 0.28, 0.1};
    int m_stepAmplitude = 50;
    int m_waitBaseMs = 2000;
    int m_waitPerStepMs = 5;
};

}  // namespace qm
