/*
 * Drives the three channels of a piezo step controller with text commands on a serial port.
 * SendCommand follows each command with "TE" to fetch the error code, while QueryValue reads a
 * number back. A move is first planned without touching the port, turning a distance into whole
 * steps and an amplitude, and is then executed: select the channel, set the amplitude, send the
 * steps. Motion commands carry no channel of their own and act on the selected one, so
 * m_selectedChannel must match the controller. Step sizes act as divisors, so both the config
 * reader and the calibration setters check them before storing.
 */
#include "devices/instruments/PiezoXYZ.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "devices/SerialCommands.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

// Shared by error codes and axis status. Being nonzero, it counts as a failure in SendCommand's
// callers and as "not stopped yet" in RelativeMoveAndWait.
constexpr int kNoAnswer = -10;
constexpr int kCommandGapMs = 2;    // between a command and its "TE", and before a resend
constexpr int kRemoteModeMs = 100;  // after "MR"
constexpr int kStatusPollMs = 2;

// The line without its final CR LF (either may be missing).
std::string WithoutLineEnd(std::string line)
{
    for (int i = 0; i < 2 && !line.empty() && (line.back() == '\n' || line.back() == '\r'); ++i) {
        line.pop_back();
    }
    return line;
}

bool ParseInt(const std::string& text, int& value)
{
    const ParseResult<long> parsed = ParseLeadingInt(text);
    if (!parsed.ok()) {
        return false;
    }
    value = static_cast<int>(parsed.value);
    return true;
}

}  // namespace

namespace piezo {

bool ParseErrorLine(const std::string& line, int& code)
{
    if (line.size() < 3) {
        return false;
    }
    // The code follows the two letters "TE".
    const std::string text = WithoutLineEnd(line);
    // "TE0\r\n" gives 0. "TE\r\n" passes the length test above, but has only two characters left
    // once the line end is gone, so it is refused here.
    return text.size() > 2 && ParseInt(text.substr(2), code);
}

bool ParseQueryValue(const std::string& line, char lastCommandChar, int& value)
{
    // The controller repeats the command before the value: for "1TS" and the line "1TS0\r\n" the
    // search finds 'S', and the rest parses as 0.
    const std::size_t at = line.find(lastCommandChar);
    if (at == std::string::npos) {
        return false;  // not an answer to this command
    }
    return ParseInt(WithoutLineEnd(line.substr(at + 1)), value);
}

// Starts at slot 3 and goes down while the move would need more than 20 steps; slot 0 is taken
// whatever the count. With sizes 1.0, 0.5, 0.2 and 0.05, a distance of 5 needs 100, then 25, then
// 10 steps, so slot 1 is chosen. The sign of the distance does not matter.
int ChooseSlot(const StepTable& sizes, double distanceUm)
{
    int slot = 3;
    while (slot > 0 && std::fabs(distanceUm / sizes[static_cast<std::size_t>(slot)]) > 20.0) {
        --slot;
    }
    return slot;
}

// Distances are divided by these sizes: zero or NaN would give no usable step count, and a
// negative size would reverse the move.
bool StepSizeValid(double sizeUm)
{
    return std::isfinite(sizeUm) && sizeUm > 0.0;
}

}  // namespace piezo

PiezoXYZ::PiezoXYZ()
{
    m_id = 0;
    m_deviceType = DeviceTypes::PiezoXYZ;
}

bool PiezoXYZ::WriteCommand(const std::string& command)
{
    return WriteCommandLine(m_port, command, true, true) == SerialStatus::Ok;
}

int PiezoXYZ::GetError()
{
    WriteCommand("TE");
    std::string line;
    m_port.ReadUntil('\n', 10, line);
    int code = 0;
    return piezo::ParseErrorLine(line, code) ? code : kNoAnswer;
}

int PiezoXYZ::SendCommand(const std::string& command)
{
    WriteCommand(command);
    SleepMs(kCommandGapMs);
    const int code = GetError();
    if (code == 0) {
        return 0;
    }
    // The command is repeated only when the controller answered with an error. Without an answer
    // it may already have been carried out, and repeating a relative move could move the axis
    // twice, so only "TE" is asked again.
    if (code != kNoAnswer) {
        SleepMs(kCommandGapMs);
        WriteCommand(command);
    }
    SleepMs(kCommandGapMs);
    return GetError();
}

bool PiezoXYZ::QueryValue(const std::string& command, int& value, bool& answered)
{
    answered = false;
    std::string line;
    if (!AskLineWithRetry(m_port, command, line)) {
        return false;
    }
    int parsed = 0;
    // The empty test comes first because back() on an empty string is undefined.
    if (command.empty() || !piezo::ParseQueryValue(line, command.back(), parsed)) {
        return false;
    }
    value = parsed;
    answered = true;
    return true;
}

// A nonzero return does not mean value is unset: the value is stored before the error code is
// fetched, and only kNoAnswer from a failed query leaves it untouched.
int PiezoXYZ::Query(const std::string& command, int& value)
{
    bool answered = false;
    if (!QueryValue(command, value, answered)) {
        return kNoAnswer;
    }
    return GetError();
}

int PiezoXYZ::GetAxisStatus()
{
    int status = kNoAnswer;
    bool answered = false;
    // Without an answer no "TE" is sent. An answered status is returned even when "TE" then
    // reports an error, which is only logged.
    const int code = QueryValue("1TS", status, answered) ? GetError() : kNoAnswer;
    if (code != 0) {
        Log("PiezoXYZ Error: GetAxisStatus");
    }
    // An unanswered query never reads as "stopped".
    return answered ? status : kNoAnswer;
}

// Returns -1 for a channel outside 1 to 3, 0 when it is already selected, and 1 after trying,
// whether or not that worked. Callers that must be sure compare m_selectedChannel afterwards.
int PiezoXYZ::SetChannel(int channel)
{
    if (channel < 1 || channel > 3) {
        return -1;
    }
    if (channel == m_selectedChannel) {
        return 0;
    }
    if (SendCommand(FormatC("CC%d", channel)) != 0) {
        Log("PiezoXYZ Error: SetChannel\n");
        // Not known to be selected: the next call must select it again, or a move would
        // drive whichever axis the controller still has.
        m_selectedChannel = -1;
        return 1;
    }
    m_selectedChannel = channel;
    return 1;
}

// The amplitude is set for both directions of the selected channel: 16 sends "01SU16" and
// "01SU-16". Outside -50 to 50 nothing is sent, and a command that fails is only logged.
int PiezoXYZ::SetStepAmplitude(int amplitude)
{
    if (amplitude < -50 || amplitude > 50) {
        return -1;
    }
    if (SendCommand(FormatC("0%dSU%d", 1, amplitude)) != 0) {
        Log("PiezoXYZ Error: SetStepAmplitude+\n");
    }
    if (SendCommand(FormatC("0%dSU%d", 1, -amplitude)) != 0) {
        Log("PiezoXYZ Error: SetStepAmplitude-\n");
    }
    return 1;
}

// Converts with the first slot's size on channels 1 and 3, whatever the distance, whereas PlanMove
// can choose another slot. Another channel number leaves the size at 0, which ends in 0 steps.
int PiezoXYZ::UmToSteps(int channel, double distanceUm)
{
    const bool positive = distanceUm > 0.0;
    double size = 0.0;
    if (channel == 1) {
        size = positive ? m_steps1Positive[0] : m_steps1Negative[0];
    } else if (channel == 3) {
        size = positive ? m_steps3Positive[0] : m_steps3Negative[0];
    } else if (channel == 2) {
        size = positive ? m_step2Positive : m_step2Negative;
    }
    if (!piezo::StepSizeValid(size) || !std::isfinite(distanceUm)) {
        return 0;
    }
    const double steps = std::trunc(distanceUm / size);
    // Converting a double beyond the int range is undefined, so the size is checked before the
    // cast.
    if (std::fabs(steps) > static_cast<double>(std::numeric_limits<int>::max())) {
        return 0;
    }
    return static_cast<int>(steps);
}

bool PiezoXYZ::PlanMove(int channel, double distanceUm, int slot, MovePlan& plan) const
{
    if (channel < 1 || channel > 3 || slot < -1 || slot > 3 || !std::isfinite(distanceUm)) {
        return false;
    }
    const bool positive = distanceUm > 0.0;
    double size = 0.0;
    // Channel 2 has one step size per direction and the configured amplitude, so slot has no
    // effect on it. On the other channels -1 asks for an automatic choice.
    if (channel == 2) {
        size = positive ? m_step2Positive : m_step2Negative;
        plan.amplitude = m_stepAmplitude;
    } else {
        const piezo::StepTable& sizes = channel == 1
                                            ? (positive ? m_steps1Positive : m_steps1Negative)
                                            : (positive ? m_steps3Positive : m_steps3Negative);
        const piezo::AmplitudeTable& amplitudes =
            channel == 1 ? (positive ? m_amp1Positive : m_amp1Negative)
                         : (positive ? m_amp3Positive : m_amp3Negative);
        const int chosen = slot == -1 ? piezo::ChooseSlot(sizes, distanceUm) : slot;
        size = sizes[static_cast<std::size_t>(chosen)];
        plan.amplitude = amplitudes[static_cast<std::size_t>(chosen)];
    }
    if (!piezo::StepSizeValid(size)) {
        return false;
    }
    // Truncation never overshoots the request: 10 with a size of 0.3 gives 33 steps and a
    // commandedUm of about 9.9; -10 gives -33 steps. A distance shorter than one step plans 0
    // steps.
    const double steps = std::trunc(distanceUm / size);
    if (!std::isfinite(steps) ||
        std::fabs(steps) > static_cast<double>(std::numeric_limits<int>::max())) {
        return false;
    }
    plan.steps = static_cast<int>(steps);
    plan.commandedUm = plan.steps * size;
    return true;
}

double PiezoXYZ::ExecuteMove(int channel, const MovePlan& plan)
{
    SetChannel(channel);
    // SetChannel returns 1 on failure too, so the member tells whether the selection worked.
    if (m_selectedChannel != channel) {
        // The controller still drives whichever axis it had: moving now would move that one.
        Log("PiezoXYZ Error: RelativeMove\n");
        return 0.0;
    }
    SetStepAmplitude(plan.amplitude);
    // Tested after the amplitude was sent, so a plan of zero steps still changes the amplitude.
    if (plan.steps == 0) {
        return 0.0;
    }
    if (SendCommand(FormatC("0%dPR%d", 1, plan.steps)) != 0) {
        Log("PiezoXYZ Error: RelativeMove\n");
    }
    // This is the planned distance, not a measured one, and an error reported for the move does
    // not change it.
    return plan.commandedUm;
}

double PiezoXYZ::RelativeMove(int channel, double distanceUm, int slot)
{
    MovePlan plan;
    if (!PlanMove(channel, distanceUm, slot, plan)) {
        Log("PiezoXYZ Error: RelativeMove\n");
        return 0.0;
    }
    return ExecuteMove(channel, plan);
}

double PiezoXYZ::RelativeMoveAndWait(int channel, double distanceUm, int slot)
{
    MovePlan plan;
    if (!PlanMove(channel, distanceUm, slot, plan)) {
        Log("PiezoXYZ Error: RelativeMove\n");
        return 0.0;
    }
    const double commanded = ExecuteMove(channel, plan);
    // With a base of 1000 ms and 5 ms per step, 200 steps allow 2000 ms, counted from the end of
    // ExecuteMove. Widening to 64 bits first keeps the product and the absolute value from
    // overflowing.
    const int64_t deadline =
        NowMs() + m_waitBaseMs +
        static_cast<int64_t>(m_waitPerStepMs) * std::abs(static_cast<int64_t>(plan.steps));
    // Status 0 means stopped. An unanswered query returns kNoAnswer, so polling goes on until the
    // deadline and not forever.
    while (GetAxisStatus() != 0) {
        if (WaitCutShortByClosing("the wait for the move's end")) {
            // The move may still be running when the wait is cut short, so the axis is told to
            // stop before leaving the loop.
            MotorStopJog(channel);
            break;
        }
        if (NowMs() >= deadline) {
            Log("PiezoXYZ Error: RelativeMoveAndWait\n");
            break;
        }
        SleepMs(kStatusPollMs);
    }
    return commanded;
}

int PiezoXYZ::MotorJog(int channel, int speed, bool negative)
{
    SetChannel(channel);
    if (m_selectedChannel != channel) {
        Log("PiezoXYZ Error: MotorJog\n");
        return kNoAnswer;
    }
    // Speeds 3 and 4 trade places on the wire: speed 3 sends "01JA4" and speed 4 sends "01JA3",
    // while other speeds pass unchanged.
    const int code = speed == 3 ? 4 : (speed == 4 ? 3 : speed);
    const int result =
        SendCommand(negative ? FormatC("0%dJA-%d", 1, code) : FormatC("0%dJA%d", 1, code));
    if (result != 0) {
        Log("PiezoXYZ Error: MotorJog\n");
    }
    return result;
}

int PiezoXYZ::MotorStopJog(int channel)
{
    SetChannel(channel);
    // Unlike MotorJog, the stop is sent even when the channel could not be selected.
    const int result = SendCommand("01JA0");
    if (result != 0) {
        Log("PiezoXYZ Error: MotorStopJog\n");
    }
    return result;
}

// Levels 1 to 5 give amplitudes 30 to 50 in steps of 5, and levels 6 to 10 run through 30 to 50
// again. Level 11 gives 55, which SetStepAmplitude refuses.
int PiezoXYZ::SetJogStepAmplitude(int channel, int level)
{
    SetChannel(channel);
    return SetStepAmplitude(level <= 5 ? 5 * level + 25 : 5 * level);
}

void PiezoXYZ::SetMoveWaitAllowance(int baseMs, int perStepMs)
{
    m_waitBaseMs = baseMs;
    m_waitPerStepMs = perStepMs;
}

int PiezoXYZ::Open()
{
    const int baud = m_rs232 ? 115200 : 921600;
    if (m_port.Open(m_portName, {.baud = baud}) != SerialStatus::Ok) {
        ShowMessage(
            "Piezo AG-UC8 Controller Not Detected\nPlease ensure that the device is "
            "connected\n\nPlease exit and restart this software\n",
            "Error", PromptIcon::Error);
        return 1;
    }
    WriteCommand("MR");
    // The controller gets time to change mode before the first query reaches it.
    SleepMs(kRemoteModeMs);
    GetAxisStatus();
    // Starts a jog and stops it at once, so the axis the controller has selected may move briefly
    // while the device opens.
    SendCommand("01JA3");
    SendCommand("01JA0");
    return 1;
}

// The amplitude belongs to the selected channel, so each one is selected in turn. The port must be
// open by then, and channel 3 is normally the one left selected.
void PiezoXYZ::ApplySettings()
{
    for (int channel = 1; channel <= 3; ++channel) {
        SetChannel(channel);
        SetStepAmplitude(m_stepAmplitude);
    }
}

void PiezoXYZ::Close()
{
    m_port.CloseSerialPort();
}

bool PiezoXYZ::Detect(const std::vector<SerialPortInfo>& ports)
{
    if (!m_autoDetectCOM) {
        return false;
    }
    for (const SerialPortInfo& port : ports) {
        const std::string& id = port.hardwareId;
        // All three parts must occur in the same hardware id, since the bus name alone would also
        // match other USB serial adapters.
        if (id.find("FTDIBUS") != std::string::npos && id.find("VID_104D") != std::string::npos &&
            id.find("PID_3000") != std::string::npos) {
            m_portName = port.portName;
            Log(FormatC("Piezo AG-UC8 Controller\n\tDetected on %s\n", m_portName.c_str()));
            return true;
        }
    }
    return false;
}

bool PiezoXYZ::TakeStepSize(const std::string& word, double& size, const char* tableName)
{
    const ParseResult<double> parsed = ParseLeadingDouble(word);
    if (!parsed.ok() || !piezo::StepSizeValid(parsed.value)) {
        Log(FormatC("PiezoXYZ Error: step size \"%s\" in %s refused, %s kept\n", word.c_str(),
                    tableName, FormatDefault(size).c_str()));
        return false;
    }
    size = parsed.value;
    return true;
}

// Words alternate by direction within a slot: "1 2 3 4" sets positive[0], negative[0], positive[1]
// and negative[1], and the slots left over keep their sizes. A refused word is still used up, so
// the following sizes stay in their places.
void PiezoXYZ::ReadPairs(const std::vector<std::string>& words, std::size_t& next,
                         piezo::StepTable& positive, piezo::StepTable& negative,
                         const char* tableName)
{
    for (std::size_t slot = 0; slot < 4; ++slot) {
        for (piezo::StepTable* table : {&positive, &negative}) {
            if (next >= words.size()) {
                return;
            }
            TakeStepSize(words[next++], (*table)[slot], tableName);
        }
    }
}

void PiezoXYZ::ReadConfig(std::istream& in, int id, std::string& token)
{
    m_id = id;
    // The whole entry is on its line: reading it as one line keeps a short or damaged entry
    // from taking words of the next one.
    EntryLine entry(in, token);
    const std::vector<std::string> words = entry.RestOfLine();
    std::size_t next = 0;
    // A word that is no number is used up without changing the target, which keeps the later words
    // in position.
    const auto number = [&](double& target) {
        if (next < words.size()) {
            const ParseResult<double> parsed = ParseLeadingDouble(words[next++]);
            if (parsed.ok()) {
                target = parsed.value;
            }
        }
    };
    if (next < words.size() && words[next] == "Zumperstep") {
        ++next;
        ReadPairs(words, next, m_steps3Positive, m_steps3Negative, "Zumperstep");
    } else if (next < words.size()) {
        number(m_ignoredZ[0]);
        number(m_ignoredZ[1]);
    }
    if (next < words.size() && words[next] == "Xumperstep") {
        ++next;
        number(m_ignoredX[0]);
        number(m_ignoredX[1]);
    } else if (next < words.size() && words[next] == "Xumperstep2") {
        ++next;
        ReadPairs(words, next, m_steps1Positive, m_steps1Negative, "Xumperstep2");
        // Remembered so that WriteConfig writes the channel 1 table back.
        m_secondTable = true;
    }
    // A line written with an empty port has a keyword in the port's place.
    m_portName.clear();
    if (next < words.size() &&
        IsPortWord(words[next], {"AutoDetectCOM", "StepAmplitude", "RS232"})) {
        m_portName = words[next++];
    }
    // From here the keywords may come in any order, and unknown words are skipped.
    for (; next < words.size(); ++next) {
        if (words[next] == "AutoDetectCOM") {
            m_autoDetectCOM = true;
        } else if (words[next] == "RS232") {
            m_rs232 = true;
        } else if (words[next] == "StepAmplitude" && next + 1 < words.size()) {
            int amplitude = 0;
            // The following word is skipped only if it was a number, so in "StepAmplitude RS232"
            // the second word still counts as a keyword.
            if (ParseInt(words[next + 1], amplitude)) {
                m_stepAmplitude = amplitude;
                ++next;
            }
        }
    }
    entry.Next();
}

void PiezoXYZ::WriteConfig(std::ostream& out)
{
    WriteDevicesLineStart(out, m_id, GetTypeName());
    const auto pairs = [&out](const piezo::StepTable& positive, const piezo::StepTable& negative) {
        for (std::size_t slot = 0; slot < 4; ++slot) {
            out << ' ' << FormatDefault(positive[slot]) << ' ' << FormatDefault(negative[slot]);
        }
    };
    out << "\tZumperstep";
    pairs(m_steps3Positive, m_steps3Negative);
    if (m_secondTable) {
        out << "\tXumperstep2";
        pairs(m_steps1Positive, m_steps1Negative);
    }
    out << '\t' << m_portName;
    if (m_autoDetectCOM) {
        out << "\tAutoDetectCOM";
    }
    out << "\tStepAmplitude  " << std::to_string(m_stepAmplitude);
    if (m_rs232) {
        out << "\tRS232";
    }
    out << "\n";
}

namespace {

bool TableValid(const piezo::StepTable& table)
{
    for (double size : table) {
        if (!piezo::StepSizeValid(size)) {
            return false;
        }
    }
    return true;
}

// Calibrated sizes replace a table only when every one of them can be divided by.
bool ReplaceTables(const piezo::StepTable& positive, const piezo::StepTable& negative,
                   piezo::StepTable& positiveTarget, piezo::StepTable& negativeTarget, int channel)
{
    // Both directions are checked before either is copied, so a refusal cannot leave one new table
    // beside one old one.
    if (!TableValid(positive) || !TableValid(negative)) {
        Log(FormatC("PiezoXYZ Error: channel %d step sizes refused, previous table kept\n",
                    channel));
        return false;
    }
    positiveTarget = positive;
    negativeTarget = negative;
    return true;
}

}  // namespace

bool PiezoXYZ::SetChannel1StepSizes(const piezo::StepTable& positive,
                                    const piezo::StepTable& negative)
{
    return ReplaceTables(positive, negative, m_steps1Positive, m_steps1Negative, 1);
}

bool PiezoXYZ::SetChannel3StepSizes(const piezo::StepTable& positive,
                                    const piezo::StepTable& negative)
{
    return ReplaceTables(positive, negative, m_steps3Positive, m_steps3Negative, 3);
}

}  // namespace qm
