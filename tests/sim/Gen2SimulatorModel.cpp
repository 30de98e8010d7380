// The controller model of the second-generation simulator: parameters, settings, motor
// registers, heater values and the sample stream behind the command handlers.
#include <cstring>

#include "tests/sim/Gen2Simulator.h"

namespace qm::sim {

namespace {

// Builds the canonical lookup key from split arguments, so {"0","1"} gives "0,1" and an empty list
// gives "". Setters and handlers both key through it, which is what lets a scripted value be found
// again.
std::string Joined(const std::vector<std::string>& parts)
{
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        joined += (i == 0 ? "" : ",") + parts[i];
    }
    return joined;
}

// Reads the leading integer, so "2.5" gives 2. Text without a number, or one out of range, makes
// std::stoi throw and comes back as 0.
int ToInt(const std::string& text)
{
    try {
        return std::stoi(text);
    } catch (...) {
        return 0;
    }
}

double ToDouble(const std::string& text)
{
    try {
        return std::stod(text);
    } catch (...) {
        return 0.0;
    }
}

// Writes the low byte first, whatever the host's byte order. There is no bounds check: the caller
// must size the string to hold offset + width bytes.
void PutLe(std::string& bytes, std::size_t offset, uint32_t value, int width)
{
    for (int b = 0; b < width; ++b) {
        bytes[offset + static_cast<std::size_t>(b)] = static_cast<char>((value >> (8 * b)) & 0xFF);
    }
}

std::string Int32Bytes(int32_t value)
{
    std::string bytes(4, '\0');
    PutLe(bytes, 0, static_cast<uint32_t>(value), 4);
    return bytes;
}

// Copies the bit pattern instead of converting the number, so 1.0f (0x3F800000) becomes the bytes
// 00 00 80 3F.
std::string FloatBytes(float value)
{
    uint32_t raw = 0;
    std::memcpy(&raw, &value, sizeof raw);
    std::string bytes(4, '\0');
    PutLe(bytes, 0, raw, 4);
    return bytes;
}

// Heater parameters that travel as integers: 6 always, 10 and 11 when read as stored values.
bool HeaterIsInt(int id, bool stored)
{
    return id == 6 || (stored && (id == 10 || id == 11));
}

}  // namespace

// Lays out one record with no padding: counter, all positions, all raw values, the optional
// temperature word, then status, phase word and repetition. sampleSize must be at least 14 + 6 *
// channels, plus 2 with the temperature word; bytes beyond that stay zero.
std::string EncodeGen2Sample(const Gen2SimSample& sample, int channels, bool temperatureWord,
                             std::size_t sampleSize)
{
    std::string bytes(sampleSize, '\0');
    const std::size_t n = static_cast<std::size_t>(channels);
    PutLe(bytes, 0, static_cast<uint32_t>(sample.counter), 4);
    for (std::size_t c = 0; c < n; ++c) {
        PutLe(bytes, 4 + 4 * c, static_cast<uint32_t>(sample.positions[c]), 4);
        PutLe(bytes, 4 + 4 * n + 2 * c, static_cast<uint16_t>(sample.raw[c]), 2);
    }
    // With 3 channels the tail starts at 4 + 18 = 22. A temperature word moves it to 24, so status
    // is at 24, the phase word at 28 and repetition at 32, and the record needs 34 bytes.
    std::size_t t = 4 + 6 * n;
    if (temperatureWord) {
        PutLe(bytes, t, static_cast<uint16_t>(sample.temperatureHundredths), 2);
        t += 2;
    }
    PutLe(bytes, t, sample.rawStatus, 4);
    // Phase 1, set 2 and cycle 3 pack to 0x00030201, which goes out as the bytes 01 02 03 00.
    PutLe(bytes, t + 4,
          static_cast<uint32_t>(sample.phase) | (static_cast<uint32_t>(sample.set) << 8) |
              (static_cast<uint32_t>(sample.cycle) << 16),
          4);
    PutLe(bytes, t + 8, sample.repetition, 2);
    return bytes;
}

// Routes the listed opcodes and text commands to AnswerModel. InstallMotorModel registers b, d, U,
// V, X, c, ':' and ';' as well, so a change to one of those may need to be made in both models.
void Gen2Simulator::InstallControllerModel()
{
    for (char opcode : std::string("cwCDArzs;<:xyTQEGHbdUVX")) {
        SetHandler(Gen2Key::Command(opcode),
                   [this](const Gen2Frame& frame) { return AnswerModel(frame); });
    }
    SetHandler(Gen2Key::Raw('\x03'), [this](const Gen2Frame& frame) { return AnswerModel(frame); });
    for (const char* name :
         {"QueryRev", "GetEepromDataFloat", "SetEepromDataFloat", "SetEepromDataInt32"}) {
        SetHandler(Gen2Key::Text(name), [this](const Gen2Frame& frame) { return AnswerModel(frame); });
    }
    SetHandler(Gen2Key::Command('v'), [](const Gen2Frame&) { return Gen2Answer::None(); });
    SetDefaultAnswer(Gen2Answer::Ack());
}

// Chooses by frame kind first (text name, raw byte, then opcode) and holds the model lock for the
// whole answer. A caller must not hold that lock already; AnswerMotion leaves its locked scope
// before it calls here.
Gen2Answer Gen2Simulator::AnswerModel(const Gen2Frame& frame)
{
    const std::vector<std::string> args = SplitArgs(frame.args);
    // A missing argument reads as 0, the same as a malformed one, so the cases below need no count
    // check for integers.
    auto arg = [&args](std::size_t i) { return i < args.size() ? ToInt(args[i]) : 0; };
    std::lock_guard lock(m_modelMutex);
    if (frame.kind == Gen2FrameKind::Text) {
        if (frame.name == "SetEepromDataFloat" || frame.name == "SetEepromDataInt32") {
            const double value = args.size() > 1 ? ToDouble(args[1]) : 0.0;
            // EEPROM cells are raw 32-bit words with no type tag. The integer form stores the
            // int32 bits and the float form replaces them with the float's bits, so the reader has
            // to know which kind a cell holds.
            uint32_t bits = static_cast<uint32_t>(static_cast<int32_t>(value));
            if (frame.name == "SetEepromDataFloat") {
                const float single = static_cast<float>(value);
                std::memcpy(&bits, &single, sizeof bits);
            }
            m_model.eeprom[arg(0)] = bits;
            return Gen2Answer::Ack();
        }
        // The key keeps the opening bracket but no closing one, for example "QueryRev(" without
        // arguments. SetTextCommandReply builds the same form, and the two must change together.
        auto found = m_model.textReplies.find(frame.name + "(" + Joined(args));
        // A written EEPROM cell wins over a scripted reply, and without either the answer is 1.0.
        // A scripted "2.5" is converted to a float and sent as the bytes 00 00 20 40, not as text.
        if (frame.name == "GetEepromDataFloat" && m_model.eeprom.count(arg(0)) != 0) {
            std::string bytes(4, '\0');
            PutLe(bytes, 0, m_model.eeprom[arg(0)], 4);
            return Gen2Answer::Bytes(bytes);
        }
        if (frame.name == "GetEepromDataFloat") {
            const float value = found == m_model.textReplies.end()
                                    ? 1.0f
                                    : static_cast<float>(ToDouble(found->second));
            return Gen2Answer::Bytes(FloatBytes(value));
        }
        return Gen2Answer::Line(found == m_model.textReplies.end() ? "" : found->second);
    }
    if (frame.kind == Gen2FrameKind::Raw) {
        // Raw frames are looked up by the opcode byte alone and their arguments are ignored, so
        // the matching SetBlock call must pass empty arguments.
        auto found = m_model.blocks.find(std::string(1, frame.opcode));
        return found == m_model.blocks.end() ? Gen2Answer::None() : Gen2Answer::Bytes(found->second);
    }
    switch (frame.opcode) {
        case 'x':
        case 'y':
        case 'T':
        case 'Q':
        case 'E':
        case 'G': {
            // Block keys have no bracket, for example "x0,1", unlike the text reply keys. An
            // unknown block gives no answer at all instead of an empty one.
            auto found = m_model.blocks.find(std::string(1, frame.opcode) + Joined(args));
            return found == m_model.blocks.end() ? Gen2Answer::None()
                                                 : Gen2Answer::Bytes(found->second);
        }
        case 'b':
        case 'd':
        case 'U': {
            auto found = m_model.textReplies.find(std::string(1, frame.opcode) + "(" + Joined(args));
            const char* fallback = frame.opcode == 'b' ? "16" : frame.opcode == 'd' ? "2.5" : "0";
            return Gen2Answer::Line(found == m_model.textReplies.end() ? fallback : found->second);
        }
        // The key made here, such as "G0", is the one case 'G' builds for a single argument, so a
        // write also replaces a block set through SetBlock.
        case 'H':
            // The stiffness record: 'G' reads back what 'H' wrote (0 int32, 1 float32).
            m_model.blocks["G" + std::to_string(arg(0))] =
                arg(0) == 0 ? Int32Bytes(arg(1))
                            : FloatBytes(static_cast<float>(args.size() > 1 ? ToDouble(args[1]) : 0.0));
            return Gen2Answer::Ack();
        case 'X':
            m_model.counters[arg(0)] = arg(1);
            return Gen2Answer::Ack();
        case 'V':
            return Gen2Answer::Line(std::to_string(m_model.counters[arg(0)]));
        case 'c': {
            auto found = m_model.parameters.find(Joined(args));
            return Gen2Answer::Line(found == m_model.parameters.end() ? "0" : found->second);
        }
        case 'w':
            // Settings are only logged, in order of arrival. They do not change the parameters
            // that 'c' reads.
            m_model.settingsLog.push_back(Joined(args));
            return Gen2Answer::Ack();
        case 'C':
            return Gen2Answer::Bytes(Int32Bytes(m_model.motorRegisters[{arg(0), arg(1)}]));
        case 'D':
            m_model.motorRegisters[{arg(0), arg(1)}] = arg(2);
            return Gen2Answer::Ack();
        case 'A':
            return Gen2Answer::Bytes(Int32Bytes(m_model.legacyRegisters[{arg(0), arg(1)}]));
        case 'r':
        case 'z': {
            // Here 'z' reads the stored value and 'r' the running one, and the encoding depends on
            // which. Id 10 is a float32 through 'r' but an int32 through 'z'.
            const bool stored = frame.opcode == 'z';
            const int id = arg(1);
            const double value = stored ? m_model.heaterStored[id] : m_model.heaterRunning[id];
            return Gen2Answer::Bytes(HeaterIsInt(id, stored)
                                         ? Int32Bytes(static_cast<int32_t>(value))
                                         : FloatBytes(static_cast<float>(value)));
        }
        case 's': {
            const int id = arg(1);
            const double value = args.size() > 2 ? ToDouble(args[2]) : 0.0;
            // The command updates both maps, whereas SetHeaterSetting and SetHeaterValue each
            // touch one, which lets a test make the stored and running values differ.
            m_model.heaterStored[id] = value;
            m_model.heaterRunning[id] = value;
            return Gen2Answer::Ack();
        }
        case ';':
            return Gen2Answer::Line(
                std::to_string(m_model.samples.size() - m_model.nextSample));
        case '<':
            return Gen2Answer::Line(std::to_string(m_model.samplesPerQuery));
        // "R" returns the newest k records and leaves the read position alone; other calls read on
        // from it. With 5 records and nextSample at 2, k = 2 gives indexes 3 and 4 for "R", but 2
        // and 3 otherwise, moving nextSample to 4.
        case ':': {
            // A negative count is raised to 0 before the cast, since as an unsigned size it would
            // become huge.
            const std::size_t k = static_cast<std::size_t>(std::max(arg(1), 0));
            std::string bytes;
            if (!args.empty() && args[0] == "R") {
                const std::size_t count = std::min(k, m_model.samples.size());
                for (std::size_t i = m_model.samples.size() - count; i < m_model.samples.size();
                     ++i) {
                    bytes += m_model.samples[i];
                }
            } else {
                for (std::size_t i = 0; i < k && m_model.nextSample < m_model.samples.size(); ++i) {
                    bytes += m_model.samples[m_model.nextSample++];
                }
            }
            return Gen2Answer::Bytes(bytes);
        }
        default:
            return Gen2Answer::Ack();
    }
}

// Splitting and rejoining the arguments gives the same key that 'c' looks up. Parameter "20" also
// matters to the motor model, where a nonzero value holds back new motion.
void Gen2Simulator::SetParameter(const std::string& args, const std::string& reply)
{
    std::lock_guard lock(m_modelMutex);
    m_model.parameters[Joined(SplitArgs(args))] = reply;
}

void Gen2Simulator::SetParameter(const std::string& args, int32_t value)
{
    SetParameter(args, std::to_string(value));
}

std::vector<std::string> Gen2Simulator::SettingsLog() const
{
    std::lock_guard lock(m_modelMutex);
    return m_model.settingsLog;
}

void Gen2Simulator::SetMotorRegister(int motor, int k, int32_t value)
{
    std::lock_guard lock(m_modelMutex);
    m_model.motorRegisters[{motor, k}] = value;
}

int32_t Gen2Simulator::MotorRegister(int motor, int k) const
{
    std::lock_guard lock(m_modelMutex);
    auto found = m_model.motorRegisters.find({motor, k});
    return found == m_model.motorRegisters.end() ? 0 : found->second;
}

void Gen2Simulator::SetLegacyRegister(int motor, int k, int32_t value)
{
    std::lock_guard lock(m_modelMutex);
    m_model.legacyRegisters[{motor, k}] = value;
}

// Changes the running value only, so 'r' sees it and 'z' does not.
void Gen2Simulator::SetHeaterValue(int id, double value)
{
    std::lock_guard lock(m_modelMutex);
    m_model.heaterRunning[id] = value;
}

void Gen2Simulator::SetHeaterSetting(int id, double value)
{
    std::lock_guard lock(m_modelMutex);
    m_model.heaterStored[id] = value;
}

double Gen2Simulator::HeaterSetting(int id) const
{
    std::lock_guard lock(m_modelMutex);
    auto found = m_model.heaterStored.find(id);
    return found == m_model.heaterStored.end() ? 0.0 : found->second;
}

void Gen2Simulator::QueueSample(const std::string& record)
{
    std::lock_guard lock(m_modelMutex);
    m_model.samples.push_back(record);
}

// This number is only reported by '<'; ':' goes by the count in its own arguments.
void Gen2Simulator::SetSamplesPerQuery(int count)
{
    std::lock_guard lock(m_modelMutex);
    m_model.samplesPerQuery = count;
}

void Gen2Simulator::SetBlock(char opcode, const std::string& args, const std::string& bytes)
{
    std::lock_guard lock(m_modelMutex);
    m_model.blocks[std::string(1, opcode) + Joined(SplitArgs(args))] = bytes;
}

// Serves b, d and U when AnswerModel handles them. AnswerMotion answers those opcodes from the
// motor's own state and does not look here.
void Gen2Simulator::SetTextReply(char opcode, const std::string& args, const std::string& reply)
{
    std::lock_guard lock(m_modelMutex);
    m_model.textReplies[std::string(1, opcode) + "(" + Joined(SplitArgs(args))] = reply;
}

void Gen2Simulator::SetTextCommandReply(const std::string& name, const std::string& args,
                                        const std::string& reply)
{
    std::lock_guard lock(m_modelMutex);
    m_model.textReplies[name + "(" + Joined(SplitArgs(args))] = reply;
}

// This counter belongs to the X and V cases of AnswerModel. It is separate from the moving counter
// that SetMotorCounter sets.
void Gen2Simulator::SetCounter(int motor, int32_t counts)
{
    std::lock_guard lock(m_modelMutex);
    m_model.counters[motor] = counts;
}

int32_t Gen2Simulator::Counter(int motor) const
{
    std::lock_guard lock(m_modelMutex);
    auto found = m_model.counters.find(motor);
    return found == m_model.counters.end() ? 0 : found->second;
}

// Gives the same figure as ';'. The unsigned subtraction relies on nextSample never passing the
// end, which ':' ensures by checking before each advance.
std::size_t Gen2Simulator::UnreadSamples() const
{
    std::lock_guard lock(m_modelMutex);
    return m_model.samples.size() - m_model.nextSample;
}

}  // namespace qm::sim

namespace qm::sim {

// Stores the float's bits as SetEepromDataFloat does. A motor gain written this way takes effect
// only after an UpdateFromEeprom command.
void Gen2Simulator::SetEepromFloat(int id, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    std::lock_guard lock(m_modelMutex);
    m_model.eeprom[id] = bits;
}

// An unwritten cell reads as 0.0 here, while the GetEepromDataFloat command falls back to a
// scripted reply or 1.0.
float Gen2Simulator::EepromFloat(int id) const
{
    std::lock_guard lock(m_modelMutex);
    auto found = m_model.eeprom.find(id);
    float value = 0.0f;
    if (found != m_model.eeprom.end()) {
        std::memcpy(&value, &found->second, sizeof value);
    }
    return value;
}

}  // namespace qm::sim
