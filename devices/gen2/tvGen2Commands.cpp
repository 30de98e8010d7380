// The command table of tvGen2: one operation per controller command, with its exact format,
// its reply form and its failure value, and the small operations built on one command.
#include <cmath>
#include <limits>

#include "devices/gen2/Gen2Protocol.h"
#include "devices/gen2/tvGen2.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProfileStore.h"

namespace qm {

using gen2::CommandFrame;
using gen2::CommandFrameF;
using gen2::TextCommandF;

namespace {

// Reply limit for the text queries that return a number, passed to QueryText by QueryInt,
// QueryDouble and ReadTemperatureChecked.
constexpr int kTextReplySize = 1024;
constexpr int kRevReplySize = 512;

// Both ends of the range count. WriteSetting uses this to decide which values to remember in
// lastHighLoadValue.
bool IsHighLoadSetting(unsigned id)
{
    return id >= gen2::Setting::HighLoad0 && id <= gen2::Setting::HighLoadLast;
}

}  // namespace

// --- Reply forms ---

int tvGen2::QueryInt(std::string_view command, int32_t* value)
{
    // The output is written only when the query returns 0. Callers rely on this by presetting the
    // value they want to see after a failure, such as 0 in ReadParameter or 255 in
    // ReadSensorConstantInt.
    std::string reply;
    const int result = QueryText(command, reply, kTextReplySize);
    if (result == 0) {
        *value = gen2::ParseIntReply(reply);
    }
    return result;
}

int tvGen2::QueryDouble(std::string_view command, double* value)
{
    // Keeps the same contract as QueryInt for decimal text: on failure the caller's preset value
    // survives, which is how ReadSensorConstant returns NaN.
    std::string reply;
    const int result = QueryText(command, reply, kTextReplySize);
    if (result == 0) {
        *value = gen2::ParseFloatReply(reply);
    }
    return result;
}

int tvGen2::QueryInt32Bytes(std::string_view command, int32_t* value)
{
    // The reply here is four raw bytes, not digits, so a command must be paired with the helper
    // that matches its reply form. The output is again left alone on failure.
    std::array<uint8_t, 4> bytes{};
    const int result = QueryBinary(command, bytes, bytes.size());
    if (result == 0) {
        *value = gen2::ReadI32(bytes, 0);
    }
    return result;
}

int tvGen2::QueryFloatBytes(std::string_view command, float* value)
{
    // Uses the same four bytes as QueryInt32Bytes but reads them as a float. Nothing in the reply
    // says which type it is, so the choice rests with the caller.
    std::array<uint8_t, 4> bytes{};
    const int result = QueryBinary(command, bytes, bytes.size());
    if (result == 0) {
        *value = gen2::ReadF32(bytes, 0);
    }
    return result;
}

// --- Parameters and settings ---

int32_t tvGen2::ReadParameter(int id)
{
    // A failed query and a parameter that really is 0 look the same to the caller. Use this only
    // where 0 is an acceptable answer to a lost reply.
    int32_t value = 0;
    QueryInt(CommandFrameF('c', "(%d)", id), &value);
    return value;
}

int32_t tvGen2::ReadParameter2(int id, int sub)
{
    int32_t value = 0;
    QueryInt(CommandFrameF('c', "(%d,%d)", id, sub), &value);
    return value;
}

int32_t tvGen2::ReadSensorConstantInt(unsigned i)
{
    // The failure value is 255, not 0 as in ReadParameter.
    int32_t value = 255;
    QueryInt(CommandFrameF('c', "(1001, %u)", i), &value);
    return value;
}

double tvGen2::ReadSensorConstant(unsigned i, unsigned j)
{
    // NaN marks a failed read. It compares unequal to everything, itself included, so callers have
    // to test for it with isnan or isfinite.
    double value = std::numeric_limits<double>::quiet_NaN();
    QueryDouble(CommandFrameF('c', "(1000, %u, %u)", i, j), &value);
    return value;
}

int tvGen2::ReadPressureScale(int motor, int32_t* data, double* fullScale)
{
    // Two queries fill the two outputs. If the second one fails, data already holds its new value
    // while fullScale is unchanged, so use the pair only when the result is 0.
    const int result = QueryInt(CommandFrameF('c', "(30, %d, 1)", motor), data);
    if (result != 0) {
        return result;
    }
    return QueryDouble(CommandFrameF('c', "(30, %d, 2)", motor), fullScale);
}

int tvGen2::WriteSetting(unsigned id, int value)
{
    // The value is remembered before it is sent, so lastHighLoadValue holds the last value
    // requested even when SendCommand reports a failure.
    if (IsHighLoadSetting(id)) {
        lastHighLoadValue = value;
    }
    return SendCommand(CommandFrameF('w', "(%u,%d)", id, value));
}

int tvGen2::WriteSettingPair(unsigned id, int a, int b)
{
    return SendCommand(CommandFrameF('w', "(%u,%d,%d)", id, a, b));
}

int tvGen2::EnableAxis(unsigned motor, int on)
{
    return SendCommand(CommandFrameF('w', "(40,%u,%d)", motor, on));
}

int tvGen2::SendStrainFeedback(unsigned axis, float measured, float target, unsigned value)
{
    // Both forces go out with two decimals, so a measured 1.236 is sent as 1.24.
    return SendCommand(CommandFrameF('w', "(1,%u,%.2f,%.2f,%u)", axis,
                                     static_cast<double>(measured), static_cast<double>(target),
                                     value));
}

// --- Motors ---

int tvGen2::ReadMicrosteps(int motor, int32_t* microsteps)
{
    // A local takes the reply so that the caller's microsteps keeps its value on failure. The cast
    // to 16 bits makes the result non-negative: a reply of -1 becomes 65535.
    int32_t value = 0;
    const int result = QueryInt(CommandFrameF('b', "(%d)", motor), &value);
    if (result == 0) {
        *microsteps = static_cast<uint16_t>(value);  // a 16-bit count
    }
    return result;
}

int tvGen2::ReadStepSize(int motor, double* um)
{
    // Motor numbers outside stepSizes are still queried, but each time anew, because they have no
    // cache entry.
    const bool cacheable = motor >= 0 && motor < static_cast<int>(stepSizes.size());
    // An entry that is not above 0 counts as not yet read. Once a usable value is stored, later
    // calls answer from here without any traffic.
    if (cacheable && stepSizes[static_cast<std::size_t>(motor)] > 0.0) {
        *um = stepSizes[static_cast<std::size_t>(motor)];
        return 0;
    }
    double value = 0.0;
    const int result = QueryDouble(CommandFrameF('d', "(%d)", motor), &value);
    if (result != 0) {
        return result;
    }
    // Rejects NaN, infinity, zero and negative sizes before they reach the cache or the caller. A
    // bad reply is therefore asked for again at the next call.
    if (!std::isfinite(value) || value <= 0.0) {
        MessageLog::Printf("Motor %d step size %g is not usable\n", motor, value);
        return -1;
    }
    if (cacheable) {
        stepSizes[static_cast<std::size_t>(motor)] = value;
    }
    *um = value;
    return 0;
}

int tvGen2::ReadPositionCounter(int motor, int32_t* counts)
{
    return QueryInt(CommandFrameF('V', "(%d)", motor), counts);
}

int tvGen2::ReadActualPosition(int motor, int32_t* counts)
{
    return QueryInt(CommandFrameF('U', "(%d)", motor), counts);
}

int tvGen2::SetPositionCounter(unsigned motor, int counts)
{
    return SendCommand(CommandFrameF('X', "(%u,%d)", motor, counts));
}

int tvGen2::WriteMotorValueW(unsigned motor, int value)
{
    return SendCommand(CommandFrameF('W', "(%u,%d)", motor, value));
}

int tvGen2::ReadMotorRegister(int motor, int k, int32_t* value)
{
    // Registers answer in binary, unlike the position counters above, which answer in text. The
    // value is untouched on failure, so callers preset it.
    return QueryInt32Bytes(CommandFrameF('C', "(%d,%d)", motor, k), value);
}

int tvGen2::WriteMotorRegister(int motor, int k, int value)
{
    return SendCommand(CommandFrameF('D', "(%d,%d,%d)", motor, k, value));
}

int tvGen2::ReadLegacyRegister(int motor, int k, int32_t* value)
{
    return QueryInt32Bytes(CommandFrameF('A', "(%d,%d)", motor, k), value);
}

int tvGen2::HomeMotor(int motor)
{
    int32_t microsteps = 0;
    // The last argument of the command below is scaled by the microstep count, so a motor whose
    // count cannot be read is not sent the command at all.
    const int result = ReadMicrosteps(motor, &microsteps);
    if (result != 0) {
        return result;
    }
    // With 16 microsteps the last argument is 16 * 91250 = 1460000.
    return SendCommand(CommandFrameF('Y', "(%d,%d,%d)", motor, 2, microsteps * 91250));
}

int tvGen2::MoveMotorTo(int motor, int mode, int target)
{
    return SendCommand(CommandFrameF('[', "(%d,%d,%d)", motor, mode, target));
}

int tvGen2::MoveChannelTo(int channel, int mode, int targetCounts)
{
    // Shares the '[' command with MoveMotorTo. The added 100 keeps channel numbers apart from
    // motor numbers: channel 2 is sent as 102.
    return SendCommand(CommandFrameF('[', "(%d,%d,%d)", 100 + channel, mode, targetCounts));
}

int tvGen2::SetWindow(int motor, int kind, int mode, int min, int max)
{
    // Mode 0 uses a short form with no limits, so min and max are ignored. Initialize sends it for
    // kinds 0 and 1 of all six motors.
    if (mode == 0) {
        return SendCommand(CommandFrameF(']', "(%d,%d,%d)", motor, kind, 0));
    }
    return SendCommand(CommandFrameF(']', "(%d,%d,%d,%d,%d)", motor, kind, mode, min, max));
}

int tvGen2::SendJogCommand(int motor, int direction, int speed, int mirror)
{
    return SendCommand(CommandFrameF('Z', "(%d,%d,%d,%d)", motor, direction, speed, mirror));
}

int tvGen2::SendJogAtSpeed(int motor, int direction, double speed)
{
    // This is not SendJogCommand with a finer speed: a fixed 0 takes the second place, the
    // direction moves to the third, and the speed follows with one decimal.
    return SendCommand(CommandFrameF('Z', "(%d,0,%d,%.1f)", motor, direction, speed));
}

int tvGen2::SendMotionParameters(int channel, int threshold, int rateLevel, int preload,
                                 int accelerationLevel)
{
    // The constants 5 and 1 sit between the arguments, in the third and sixth places. Keep them
    // there, or the later values shift to the wrong positions.
    return SendCommand(CommandFrameF('_', "(%d,%d,%d,%d,%d,%d,%d)", channel, threshold, 5,
                                     rateLevel, preload, 1, accelerationLevel));
}

int tvGen2::StartPreload(int axis, int timeMs, int raw)
{
    // Every axis other than 0 is sent as 1.
    return SendCommand(CommandFrameF('`', "(%d,%d,%d)", axis == 0 ? 0 : 1, timeMs, raw));
}

int tvGen2::IsMoving(int32_t* moving)
{
    // The return value is the status of the query, not the answer. Read moving only when the
    // result is 0.
    return QueryInt(CommandFrame('\\'), moving);
}

int tvGen2::StopMotion()
{
    return SendCommand(CommandFrame('@'));
}

int tvGen2::StartProgram()
{
    return SendCommand(CommandFrameF('1', "(%d)", 0));
}

// --- Heater ---

int tvGen2::QueryHeater(std::string_view command, bool isInt, double* value)
{
    // The reply carries no type, so isInt must be right for the id: the integer 1 read as a float
    // would come out near 1.4e-45, with no error. Both types fit in a double without loss.
    if (isInt) {
        int32_t raw = 0;
        const int result = QueryInt32Bytes(command, &raw);
        if (result == 0) {
            *value = raw;
        }
        return result;
    }
    float raw = 0.0f;
    const int result = QueryFloatBytes(command, &raw);
    if (result == 0) {
        *value = raw;
    }
    return result;
}

int tvGen2::ReadHeaterValue(int channel, int id, double* value)
{
    // Only Integer6 is read as an integer here, while ReadHeaterSetting treats three ids that way.
    return QueryHeater(CommandFrameF('r', "(%d,%d)", channel, id), id == gen2::Heater::Integer6,
                       value);
}

int tvGen2::ReadHeaterSetting(int channel, int id, double* value)
{
    // These ids must match the integer table in GetHeaterSettings. An id missing from this list
    // would have its bytes read as a float.
    const bool isInt = id == gen2::Heater::Integer6 || id == gen2::Heater::Integer10 ||
                       id == gen2::Heater::FactorsFromRom;
    return QueryHeater(CommandFrameF('z', "(%d,%d)", channel, id), isInt, value);
}

int tvGen2::WriteHeaterSetting(int channel, int id, double value)
{
    if (id == gen2::Heater::Integer6) {
        // An unsigned parameter: a negative or fractional value has no meaning, clamp it.
        const double clamped = std::fmin(std::fmax(value, 0.0), 4294967295.0);
        return SendCommand(CommandFrameF('s', "(%d,%d,%u)", channel, id,
                                         static_cast<unsigned>(std::isfinite(clamped) ? clamped
                                                                                      : 0.0)));
    }
    // %f gives six decimals, so a magnitude below 0.0000005 goes out as zero.
    return SendCommand(CommandFrameF('s', "(%d,%d,%f)", channel, id, value));
}

// --- Load-cell and stiffness records, ID chips ---

int tvGen2::ReadLoadCellRecordInt(int channel, int k, int32_t* value)
{
    // Sends the same frame as ReadLoadCellRecordFloat. The type of field k is not in the reply, so
    // the caller must know it and pick the matching function.
    return QueryInt32Bytes(CommandFrameF('E', "(%d,%d)", channel, k), value);
}

int tvGen2::ReadLoadCellRecordFloat(int channel, int k, float* value)
{
    return QueryFloatBytes(CommandFrameF('E', "(%d,%d)", channel, k), value);
}

int tvGen2::WriteLoadCellRecordInt(int channel, int k, int value)
{
    return SendCommand(CommandFrameF('F', "(%d,%d,%d)", channel, k, value));
}

int tvGen2::WriteLoadCellRecordFloat(int channel, int k, double value)
{
    return SendCommand(CommandFrameF('F', "(%d,%d,%f)", channel, k, value));
}

int tvGen2::ReadStiffnessRecordInt(int k, int32_t* value)
{
    return QueryInt32Bytes(CommandFrameF('G', "(%d)", k), value);
}

int tvGen2::ReadStiffnessRecordFloat(int k, float* value)
{
    return QueryFloatBytes(CommandFrameF('G', "(%d)", k), value);
}

int tvGen2::WriteStiffnessRecordInt(int k, int value)
{
    return SendCommand(CommandFrameF('H', "(%d,%d)", k, value));
}

int tvGen2::WriteStiffnessRecordFloat(int k, double value)
{
    return SendCommand(CommandFrameF('H', "(%d,%f)", k, value));
}

int tvGen2::ReadIdChipRecord(int channel, std::span<uint8_t, 36> record)
{
    // ID chips are addressed from 200 upwards, so channel 1 is asked for as 201. The fixed-extent
    // span makes the 36-byte length part of the signature.
    return QueryBinary(CommandFrameF('T', "(%d)", 200 + channel), record, record.size());
}

int tvGen2::ReadIdBlock(std::span<uint8_t, 96> block)
{
    // The second argument repeats the length of the block. The number sent, the span's extent and
    // the expected reply size have to change together.
    return QueryBinary(CommandFrameF('Q', "(%d,%d)", 5376, 96), block, block.size());
}

int tvGen2::ReadCalibrationHistory(std::span<uint8_t, 160> history)
{
    return QueryBinary(CommandFrameF('Q', "(%d,%d)", 5472, 160), history, history.size());
}

// --- Samples, close, text commands ---

int tvGen2::ReadSamplesReady(int32_t* ready)
{
    // Treated like the count in ReadMicrosteps: read into a local, cut to 16 bits, and stored only
    // on success.
    int32_t value = 0;
    const int result = QueryInt(CommandFrame(';'), &value);
    if (result == 0) {
        *ready = static_cast<uint16_t>(value);  // a 16-bit count
    }
    return result;
}

int tvGen2::ReadMaxSamplesPerQuery(int32_t* count)
{
    return QueryInt(CommandFrame('<'), count);
}

int tvGen2::SendCloseCommand(unsigned code)
{
    // Goes through SendUnlocked, where the other commands here use SendCommand. Close has already
    // cleared connected by the time it calls this.
    return SendUnlocked(CommandFrameF('v', "(%u)", code));
}

int tvGen2::ExecuteMotors()
{
    // Commands known by a word instead of a letter bypass CommandFrame. Fixed ones are passed as
    // literals, and those with arguments are built by TextCommandF.
    return SendCommand("ExecuteMotors");
}

int tvGen2::RestartSampling()
{
    return SendCommand("RestartSampling");
}

int tvGen2::ResetController()
{
    return SendCommand("ResetAll");
}

int tvGen2::QueryRevString(int n, std::string& text)
{
    std::string reply;
    // Uses the smaller limit of the revision strings. The text goes through a local, so the
    // caller's string is replaced only on success.
    const int result = QueryText(TextCommandF("QueryRev(%d)", n), reply, kRevReplySize);
    if (result == 0) {
        text = reply;
    }
    return result;
}

int tvGen2::ReadEepromFloat(int id, float* value)
{
    // The request is a text command, but its answer is four raw bytes, hence the binary helper.
    return QueryFloatBytes(TextCommandF("GetEepromDataFloat(%d)", id), value);
}

int tvGen2::WriteEepromFloat(int id, double value)
{
    return SendCommand(TextCommandF("SetEepromDataFloat(%d,%f)", id, value));
}

int tvGen2::WriteEepromFloat4(int id, double value)
{
    // The same command as WriteEepromFloat with four decimals instead of six, so 0.12346 is stored
    // as 0.1235.
    return SendCommand(TextCommandF("SetEepromDataFloat(%d,%.4f)", id, value));
}

int tvGen2::WriteEepromInt32(int id, int value)
{
    return SendCommand(TextCommandF("SetEepromDataInt32(%d,%d)", id, value));
}

int tvGen2::UpdateFromEeprom()
{
    return SendCommand("UpdateFromEeprom(0)");
}

int tvGen2::SetExternalSyncPulse()
{
    // Any negative divisor selects the two-argument form. Otherwise the divisor is the third
    // argument: 4 sends SetExternalSyncPulse(0,1,4).
    if (syncPulseDivisor < 0) {
        return SendCommand("SetExternalSyncPulse(0,0)");
    }
    return SendCommand(TextCommandF("SetExternalSyncPulse(0,1,%d)", syncPulseDivisor));
}

// --- Operations built on one command ---

int tvGen2::ReadTemperatureChecked(float* degC)
{
    // The raw text is fetched here instead of through QueryInt, which returns a number without
    // saying whether the reply contained one.
    std::string reply;
    const int result = QueryText(CommandFrameF('a', "(%d)", 0), reply, kTextReplySize);
    if (result != 0) {
        return result;
    }
    // A reply that is no number is no reading (GetTemperature would take it as 0).
    const ParseResult<long> hundredths = ParseLeadingInt(reply);
    // On either failure degC and sampledTemperature keep their earlier values. A reply of 2350
    // passes and becomes 23.5 degrees.
    if (!hundredths.ok()) {
        return -1;
    }
    *degC = static_cast<float>(static_cast<double>(hundredths.value) / 100.0);
    sampledTemperature = *degC;
    return 0;
}

int tvGen2::GetTemperature(float* degC)
{
    *degC = -1.0f;
    // The output was preset to -1, which a reply of -100 would also give, so callers must go by
    // the status. sampledTemperature changes only after a successful query.
    int32_t hundredths = 0;
    const int result = QueryInt(CommandFrameF('a', "(%d)", 0), &hundredths);
    if (result != 0) {
        return result;
    }
    *degC = static_cast<float>(hundredths / 100.0);
    sampledTemperature = *degC;
    return 0;
}

int tvGen2::SyncTemperatureSetPoint()
{
    double running = 0.0;
    // Returns -1 when the running set point cannot be read, 0 when it already matches and 1 when a
    // new one was sent.
    if (ReadHeaterValue(0, gen2::Heater::SetPoint, &running) != 0) {
        return -1;
    }
    // The running value normally arrives as a float while the wanted one is a double, so exact
    // equality would fail for a value like 37.1. The tolerance also spares a write for differences
    // below 0.01.
    if (std::fabs(running - temperatureSetPoint) < 0.01) {
        return 0;
    }
    // The status of this write is not passed on: a result of 1 says that the write was issued, not
    // that it succeeded.
    WriteHeaterSetting(0, gen2::Heater::SetPoint, temperatureSetPoint);
    return 1;
}

int tvGen2::SetOpticsZoomFactor(float factor)
{
    // The member changes even if the EEPROM write fails; only the returned status tells that the
    // stored factor may differ.
    opticsZoomFactor = factor;
    return WriteEepromFloat(gen2::Eeprom::OpticsZoomFactor, factor);
}

int tvGen2::GetHeaterSettings(double* c3, double* c2, double* c1, double* c0, double* gain2,
                              double* gain3, double* gain4, int* int6, int* int10, int* fromRom)
{
    namespace H = gen2::Heater;
    // Pairs each id with its destination so that one loop serves them all. None of the pointers
    // may be null, because a successful read writes through it.
    const std::pair<int, double*> floats[] = {{H::C3, c3},    {H::C2, c2},    {H::C1, c1},
                                              {H::C0, c0},    {H::Gain2, gain2},
                                              {H::Gain3, gain3}, {H::Gain4, gain4}};
    int status = 0;
    for (const auto& [id, out] : floats) {
        const int result = ReadHeaterSetting(0, id, out);
        // Keeps the first non-zero result and goes on reading: results 0, -1, -2 return -1. After
        // a failure some outputs are therefore new and others unchanged.
        status = status != 0 ? status : result;
    }
    const std::pair<int, int*> ints[] = {{H::Integer6, int6}, {H::Integer10, int10},
                                         {H::FactorsFromRom, fromRom}};
    for (const auto& [id, out] : ints) {
        // Integers pass through a double because ReadHeaterSetting delivers one. The current value
        // is read here first, so the caller must pass initialised integers.
        double value = *out;
        const int result = ReadHeaterSetting(0, id, &value);
        if (result == 0) {
            *out = static_cast<int>(value);
        }
        status = status != 0 ? status : result;
    }
    return status;
}

int tvGen2::SetHeaterPid(float gain2, float gain3, float gain4)
{
    int status = 0;
    const std::pair<int, float> writes[] = {
        {gen2::Heater::Gain2, gain2}, {gen2::Heater::Gain3, gain3}, {gen2::Heater::Gain4, gain4}};
    // All three writes are tried even after one fails, so a non-zero status can mean that only
    // some gains were changed.
    for (const auto& [id, value] : writes) {
        const int result = WriteHeaterSetting(0, id, value);
        status = status != 0 ? status : result;
    }
    return status;
}

int tvGen2::SetHeaterSettings(float c3, float c2, float c1, float c0, float gain2, float gain3,
                              float gain4)
{
    namespace H = gen2::Heater;
    // The writes go out in the order of this table, which is not the order of the parameters: C0
    // and C1, then the gains, then C2 and C3.
    const std::pair<int, float> writes[] = {{H::C0, c0},       {H::C1, c1},       {H::Gain2, gain2},
                                            {H::Gain3, gain3}, {H::Gain4, gain4}, {H::C2, c2},
                                            {H::C3, c3}};
    int status = 0;
    for (const auto& [id, value] : writes) {
        const int result = WriteHeaterSetting(0, id, value);
        status = status != 0 ? status : result;
    }
    return status;
}

bool tvGen2::SensorRomGuard(int32_t& guard)
{
    const std::string text = AppProfile().GetString("Tessivane", "SensorRomGuard", "");
    // Text that does not parse as a number returns false and leaves guard as it was.
    const ParseResult<long> number = ParseLeadingInt(text);
    if (!number.ok()) {
        return false;
    }
    guard = static_cast<int32_t>(number.value);
    return true;
}

int tvGen2::ProgramSensorRom(int a, float b, float c, int d, uint8_t e, float f, float g,
                             int8_t h, float l)
{
    // Nothing is sent to the controller unless a guard number is configured. The message names the
    // section and key to set.
    int32_t guard = 0;
    if (!SensorRomGuard(guard)) {
        MessageLog::Printf(
            "Thermistor SROM not programmed: no guard number configured "
            "([Tessivane] SensorRomGuard)\n");
        return -1;
    }
    // The order on the wire differs from the parameter list: d comes before b, and h before g. The
    // 8-bit arguments are widened to match %u and %d.
    const std::string command =
        CommandFrameF('m', "(%d,%d,%e,%e,%u,%e,%d,%e,%e)", a, d, static_cast<double>(b),
                      static_cast<double>(c), static_cast<unsigned>(e), static_cast<double>(f),
                      static_cast<int>(h), static_cast<double>(g), static_cast<double>(l));
    int32_t reply = 0;
    // The controller's own number is the result of this call, so it is queried instead of sent
    // with SendCommand. A failed query returns -1.
    if (QueryInt(command, &reply) != 0) {
        return -1;
    }
    return reply;
}

}  // namespace qm
