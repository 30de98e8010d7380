// Simulator of the second-generation tester controller's framed protocol, on the pty harness.
//
// Input is cut into frames by Gen2FrameLength: command frames (0x1C), program frames (0x1D),
// raw frames (0x1E) and plain text commands. Each frame is answered from a handler table keyed
// by frame kind and opcode (or the text command's name); per key, scripted answers are used
// first, in order. An answer is an acknowledgement ("...\r"), a text line ("...\r"), exact
// bytes without CR, or nothing, and may be delayed, sent in pieces or held back until the
// test releases it. The simulator never sends a line feed or a stray byte of its own.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/sim/PtyHarness.h"

namespace qm::sim {

// A command frame's first byte, as text to build expected frames from.
inline const std::string kFrame(1, '\x1C');

enum class Gen2FrameKind { Command, Program, Raw, Text };

// One frame as the controller sees it.
struct Gen2Frame {
    Gen2FrameKind kind = Gen2FrameKind::Text;
    char opcode = 0;    // command and program frames; 0x03 for the raw block request
    std::string name;   // text commands: the text before '(' (or all of it)
    std::string args;   // the text between '(' and the final ')', empty without arguments
    std::string bytes;  // the frame exactly as received
    int64_t realUs = 0;
};

// The length of the first complete frame at the start of pending; 0 while it is incomplete.
std::size_t Gen2FrameLength(std::string_view pending);
// Splits one complete frame into its parts.
Gen2Frame ParseGen2Frame(std::string_view bytes);
// The arguments of a frame split at commas, blanks trimmed ("30, 2, 1" -> "30", "2", "1").
std::vector<std::string> SplitArgs(std::string_view args);

// The table key of a frame: kind plus opcode, or the text command's name.
struct Gen2Key {
    Gen2FrameKind kind = Gen2FrameKind::Text;
    char opcode = 0;
    std::string name;
    bool operator<(const Gen2Key& other) const;
    static Gen2Key Command(char opcode) { return {Gen2FrameKind::Command, opcode, {}}; }
    static Gen2Key Program(char opcode) { return {Gen2FrameKind::Program, opcode, {}}; }
    static Gen2Key Raw(char opcode) { return {Gen2FrameKind::Raw, opcode, {}}; }
    static Gen2Key Text(std::string name) { return {Gen2FrameKind::Text, 0, std::move(name)}; }
    static Gen2Key Of(const Gen2Frame& frame);
};

struct Gen2Answer {
    enum class Form { None, Ack, Line, Bytes };
    Form form = Form::None;
    std::string payload;  // Line: the text without CR; Bytes: the exact bytes
    int delayMs = 0;      // before the first byte
    // Sent in pieces of these sizes (the rest in a last piece), pieceGapMs apart.
    std::vector<std::size_t> pieces;
    int pieceGapMs = 0;
    bool hold = false;  // kept back until ReleaseHeld

    static Gen2Answer None() { return {}; }
    static Gen2Answer Ack() { return {Form::Ack, {}, 0, {}, 0, false}; }
    static Gen2Answer Line(std::string text)
    {
        return {Form::Line, std::move(text), 0, {}, 0, false};
    }
    static Gen2Answer Bytes(std::string bytes)
    {
        return {Form::Bytes, std::move(bytes), 0, {}, 0, false};
    }
    Gen2Answer& Delayed(int ms)
    {
        delayMs = ms;
        return *this;
    }
    Gen2Answer& InPieces(std::vector<std::size_t> sizes, int gapMs)
    {
        pieces = std::move(sizes);
        pieceGapMs = gapMs;
        return *this;
    }
    Gen2Answer& Held()
    {
        hold = true;
        return *this;
    }
    // The bytes on the wire.
    std::string WireBytes() const;
};

// One sample record as the controller encodes it.
struct Gen2SimSample {
    int32_t counter = 0;
    std::array<int32_t, 6> positions{};  // position counts
    std::array<int16_t, 6> raw{};        // raw load readings
    int16_t temperatureHundredths = 0;   // only encoded with a temperature word
    uint32_t rawStatus = 0;
    uint8_t phase = 0;
    uint8_t set = 0;
    uint16_t cycle = 0;
    uint16_t repetition = 0;
};
// The record's bytes: n channels, with or without the temperature word, zero-padded to
// sampleSize (which must hold the record).
std::string EncodeGen2Sample(const Gen2SimSample& sample, int channels, bool temperatureWord,
                             std::size_t sampleSize);

class Gen2Simulator : public Simulator {
public:
    using Handler = std::function<Gen2Answer(const Gen2Frame&)>;

    Gen2Simulator();
    ~Gen2Simulator() override;

    // The answer to every frame of a key (replaces an earlier handler).
    void SetHandler(const Gen2Key& key, Handler handler);
    // One answer for the next frame of a key; queued answers go before the handler.
    void ScriptAnswer(const Gen2Key& key, Gen2Answer answer);
    // The answer to frames that no handler and no script knows (default: silent).
    void SetDefaultAnswer(Gen2Answer answer);
    // Sends every held answer now, in the order they were held.
    void ReleaseHeld();
    std::size_t HeldCount() const;
    // Waits until at least count answers are held (the frame is answered after it is
    // recorded, so waiting for the frame alone is not enough); false at the deadline.
    bool WaitForHeld(std::size_t count, int timeoutMs) const;

    // Frames received so far, parsed.
    std::vector<Gen2Frame> Gen2Frames() const;

    // --- The controller model: state behind the handlers of 'c', 'w', 'C', 'D', 'A', 'r',
    // 'z', 's', ';', '<' and ':'. Every other frame is acknowledged. ---
    void InstallControllerModel();
    // 'c' replies by argument list, written without blanks ("7", "60,0", "30,2,1").
    void SetParameter(const std::string& args, const std::string& reply);
    void SetParameter(const std::string& args, int32_t value);
    // Each 'w' frame's arguments, in order.
    std::vector<std::string> SettingsLog() const;
    void SetMotorRegister(int motor, int k, int32_t value);
    int32_t MotorRegister(int motor, int k) const;
    void SetLegacyRegister(int motor, int k, int32_t value);
    // Heater values: 's' writes both the stored and the running value.
    void SetHeaterValue(int id, double value);    // running ('r')
    void SetHeaterSetting(int id, double value);  // stored ('z')
    double HeaterSetting(int id) const;
    // The sample stream: records are queued encoded; ':'(N, k) consumes the next k unread,
    // ':'(R, k) gives the newest k without consuming them.
    void QueueSample(const std::string& record);
    void SetSamplesPerQuery(int count);
    std::size_t UnreadSamples() const;
    // Exact-bytes replies of the block commands ('x', 'y', 'T', 'Q', 'E', 'G', which 'H' also
    // writes, and the raw 0x03 request) by opcode and argument list (written without blanks).
    void SetBlock(char opcode, const std::string& args, const std::string& bytes);
    // Text-line replies of 'b', 'd' and 'U', and of text commands ("QueryRev") by name.
    void SetTextReply(char opcode, const std::string& args, const std::string& reply);
    void SetTextCommandReply(const std::string& name, const std::string& args,
                             const std::string& reply);
    // The EEPROM: "SetEepromDataFloat" and "SetEepromDataInt32" store the value's 4 bytes,
    // "GetEepromDataFloat" returns them (any bit pattern, a NaN too); "UpdateFromEeprom" and
    // "Jogging" are acknowledged (with the motor model, "UpdateFromEeprom" also takes up the
    // stored motor gains).
    void SetEepromFloat(int id, float value);
    float EepromFloat(int id) const;
    // Motor position counters: 'X' sets, 'V' reads.
    void SetCounter(int motor, int32_t counts);
    int32_t Counter(int motor) const;

protected:
    void OnFrame(const ReceivedFrame& frame) override;
    std::size_t FrameLength(const std::string& pending) override;

    // Sends an answer as it asks (delay, pieces, hold).
    void Deliver(const Gen2Answer& answer);

private:
    struct ModelState {
        std::map<std::string, std::string> parameters;
        std::vector<std::string> settingsLog;
        std::map<std::pair<int, int>, int32_t> motorRegisters;
        std::map<std::pair<int, int>, int32_t> legacyRegisters;
        std::map<int, double> heaterRunning;
        std::map<int, double> heaterStored;
        std::vector<std::string> samples;
        std::size_t nextSample = 0;
        int samplesPerQuery = 36;
        std::map<std::string, std::string> blocks;       // opcode + args
        std::map<std::string, std::string> textReplies;  // opcode or name + "(" + args
        std::map<int, int32_t> counters;
        std::map<int, uint32_t> eeprom;  // by id, the stored bytes
    };
    Gen2Answer AnswerModel(const Gen2Frame& frame);

    mutable std::mutex m_modelMutex;
    ModelState m_model;  // guarded by m_modelMutex

    mutable std::mutex m_tableMutex;
    std::map<Gen2Key, Handler> m_handlers;               // guarded by m_tableMutex
    std::map<Gen2Key, std::deque<Gen2Answer>> m_script;  // guarded by m_tableMutex
    Gen2Answer m_default;                                // guarded by m_tableMutex
    std::vector<Gen2Answer> m_held;                      // guarded by m_tableMutex
    mutable std::condition_variable m_heldChanged;

public:
    // --- Silence: from the first frame the predicate accepts, no frame is answered (frames
    // are still recorded). GoSilent() silences at once. ---
    void GoSilentWhen(std::function<bool(const Gen2Frame&)> from);
    void GoSilent();

    // --- The motor model, installed after the controller model. Per motor: microsteps ('b'),
    // step ('d'), the counter in counts ('V', 'X'), the actual position in microsteps ('U'),
    // homing ('Y') to a home count and moves ('[') over a set time on the process clock with
    // '\' non-zero meanwhile, jogs ('Z' in both forms, "Jogging") until speed 0, the stop ('@'),
    // the force and position windows (']'), the preload (0x60). A force window that the simulated
    // raw load leaves stops the motor and sets parameter 3 to 6; a position window clamps the
    // motor. While parameter 20 (the pressed e-stop) is non-zero no motor starts. ---
    void InstallMotorModel();
    void SetMotor(int motor, int microsteps, double stepUm);
    void SetMotorCounter(int motor, int32_t counts);
    int32_t MotorCounter(int motor);  // at the present time
    void SetHomeCount(int motor, int32_t counts);
    void SetMoveTimeMs(int ms);                   // '[' and 'Y' (default 0: at once)
    void SetMoveOffset(int32_t counts);           // '[' moves end this far from their target
    void SetJogRate(double countsPerMsPerSpeed);  // speed-code jogs: code × rate counts per ms
    // Jogs at a speed ('Z' with a decimal speed, "Jogging(m,2,dir,speed)") move the motor at
    // speed × gain × factor um/s: a stage whose true speed differs from the commanded one
    // (default 1). The gain of the motor and direction is 1 until "UpdateFromEeprom" takes up
    // the EEPROM's motor gain (a positive number) in its place, as the controller corrects a
    // jog's speed by its stored gain.
    void SetSpeedFactor(double factor);
    void SetPreloadRate(double countsPerMs);  // the preload's approach speed
    // The force law of a channel: below the contact counter the load grows with the travel
    // past it, force = -slope × (contact - counter) um (compression negative), encoded as a
    // raw reading zero + force / scale and returned in the sample records.
    struct ForceLaw {
        int motor = 0;
        int32_t contactCounts = 0;
        double slopeMnPerUm = 0.0;
        double zeroRaw = 0.0;
        double scaleMnPerCount = 1.0;
    };
    void SetForceLaw(int channel, const ForceLaw& law);
    int32_t RawLoad(int channel);  // at the present time
    // Samples from the model: ':' queries answer with records made from the present state
    // (the queued samples are then not used).
    void SetLiveSamples(int channels, bool temperatureWord, std::size_t sampleSize);
    // The armed windows of a motor: mode (0 off) and bounds.
    struct Window {
        int mode = 0;
        int32_t low = 0;
        int32_t high = 0;
    };
    Window ForceWindowOf(int motor) const;
    Window PositionWindowOf(int motor) const;

private:
    struct SimMotor {
        int microsteps = 16;
        double stepUm = 2.0;
        double counter = 0.0;  // counts
        int32_t homeCount = 0;
        bool moving = false;
        double from = 0.0;
        double to = 0.0;
        int64_t startMs = 0;
        double jogCountsPerMs = 0.0;  // signed; 0 while not jogging
        bool preloading = false;
        int32_t preloadRaw = 0;
        int64_t preloadEndMs = 0;
        int64_t updatedMs = 0;
        std::array<double, 2> gains{1.0, 1.0};  // by direction (0 down, 1 up)
        Window force;
        Window position;
    };
    struct MotionState {
        std::map<int, SimMotor> motors;
        std::map<int, ForceLaw> laws;  // by channel
        int moveTimeMs = 0;
        int32_t moveOffset = 0;
        double jogRate = 1.0;
        double speedFactor = 1.0;
        double preloadRate = 1.0;
        uint32_t rawStatus = 0;
        int liveChannels = 0;
        bool liveTemperature = false;
        std::size_t liveSampleSize = 0;
        int32_t sampleCounter = 0;
    };
    Gen2Answer AnswerMotion(const Gen2Frame& frame);
    void AdvanceMotors(int64_t nowMs);  // requires m_modelMutex
    double RawOf(int channel) const;    // requires m_modelMutex
    void StopMotor(SimMotor& motor);    // requires m_modelMutex
    // Jogs at um/s (direction 1 counts up), speed factor applied; 0 stops. Requires
    // m_modelMutex.
    void JogAtSpeed(SimMotor& motor, int direction, double speedUmPerS);
    void LoadGainsFromEeprom();  // requires m_modelMutex
    std::string LiveSample();    // requires m_modelMutex
    MotionState m_motion;        // guarded by m_modelMutex

    std::mutex m_silenceMutex;
    std::function<bool(const Gen2Frame&)> m_silentFrom;  // guarded by m_silenceMutex
    bool m_silent = false;                               // guarded by m_silenceMutex
};

}  // namespace qm::sim
