// A simulator of the first-generation tester controller behind its ASCII protocol, served over
// a pty pair: one CR-terminated reply per CR-terminated line, dispatched on the unit digit. It
// never sends an LF. Scripted answers (Simulator::Script / ScriptNext with "...\r") take
// precedence over the model; every line is recorded by the base with its stamps.
//
// The state setters may be called from the test thread while the simulator thread answers.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/sim/PtyHarness.h"

namespace qm::sim {

// What a force law sees: the actuator counts (4..7) and the sizes the controller computes.
struct Gen1SimState {
    std::array<int32_t, 4> counts{};
    double sizeX = 0.0;  // um
    double sizeY = 0.0;
};
// Load-cell readings (counts, X and Y) of a state.
using Gen1ForceLaw = std::function<std::array<double, 2>(const Gen1SimState&)>;

// One sample record in the controller's block layout: 16-bit positions below firmware 1500,
// 24-bit from 1500; the load-cell readings and the phase byte as sent.
struct Gen1EncodedRecord {
    int32_t xPosition = 0;
    int32_t yPosition = 0;
    int16_t xCounts = 0;
    int16_t yCounts = 0;
    uint8_t phaseByte = 1;
};
std::string EncodeGen1SampleBlock(int firmware, uint16_t counterLow, uint16_t status,
                                  uint16_t bytesInUse, const std::vector<Gen1EncodedRecord>& records);

class Gen1Simulator : public Simulator {
public:
    Gen1Simulator();
    ~Gen1Simulator() override;

    // The model's answer to one line (without CR); nullopt stays silent. OnFrame calls it;
    // tests may call it directly.
    std::optional<std::string> Answer(std::string_view line);

    // Every line stays unanswered (a controller that does not respond).
    void SetSilent(bool silent);

    // Sets the firmware number and the third version string that carries it ("REV 1.501").
    void SetFirmware(int firmware);
    void SetVersionStrings(std::vector<std::string> strings);
    // "0?C": two numbers, the second the table size in bytes; "0?M": bytes in use.
    void SetMoveTableBytes(long first, long second);
    void SetMoveTableBytesInUse(uint16_t bytes);
    // "0?T" in tenths of a degree.
    void SetTemperatureTenths(int tenths);
    // Makes the present size x, y as "0?P" reports it (as "0Z" does).
    void SetSize(long x, long y);
    // Blocks that "0?S" returns before any acquired samples.
    void QueueBlock(std::string hexBlock);
    // What acquired samples ("1D n") carry.
    void SetLoadCellCounts(int16_t x, int16_t y);
    void SetSamplePositions(int32_t x, int32_t y);
    void SetStatus(uint16_t status);

    // --- actuators (4..7) ---
    // One channel: X = 2 * c4 * r + offset; two: X = (c4 + c5) * r + offset, Y likewise with
    // c6 and c7; "0Z" sets the offsets. r is the resolution the controller was given.
    void SetOneChannel(bool oneChannel);
    void SetResolution(double um);
    void SetActuatorCount(int actuator, int32_t count);
    int32_t ActuatorCount(int actuator);
    // The count an actuator stands at after homing ("H").
    void SetHomeCount(int actuator, int32_t count);
    // "?i" answers a motion state for this many polls after a move before "Idle".
    void SetMovePolls(int polls);
    // A fixed "?i" answer for an actuator (empty: the model's states).
    void SetMotionStateText(int actuator, std::string text);
    // The readings of acquired samples follow the law (default: SetLoadCellCounts).
    void SetForceLaw(Gen1ForceLaw law);
    // Under force control ("0G 1 ..") each "0?S" moves the X actuators by this many counts
    // towards the target ("0P") and reports one record; status 0x8000 once it is reached,
    // 0x0800 when a limit ("P 1 lo hi") stops the move.
    void SetForceControlStep(int32_t counts);
    Gen1SimState State();

    // --- flash of the load-cell module (device 1) and the heater (device 2) ---
    // "?F" reads a word, "FB" stages one word of a page, "FW" commits the staged page.
    void SetFlashWord(int device, int page, int word, std::array<uint8_t, 4> bytes);
    void SetFlashInt(int device, int page, int word, int32_t value);
    void SetFlashFloat(int device, int page, int word, float value);
    std::array<uint8_t, 4> FlashWord(int device, int page, int word);
    int32_t FlashInt(int device, int page, int word);
    float FlashFloat(int device, int page, int word);
    // How many pages "FW" has committed.
    int FlashPageWrites();

    // --- 1-Wire ID chips of the load cells (cell 0 X, 1 Y) ---
    struct IdChip {
        bool present = false;
        std::array<uint8_t, 8> rom{};
        std::array<uint8_t, 128> memory{};
    };
    void SetIdChip(int cell, const IdChip& chip);

protected:
    void OnFrame(const ReceivedFrame& frame) override;

private:
    std::optional<std::string> AnswerLocked(std::string_view line);
    std::optional<std::string> Controller(std::string_view command);
    std::optional<std::string> Module(std::string_view command);
    std::optional<std::string> Actuator(int unit, std::string_view command);
    std::optional<std::string> Flash(int device, std::string_view command);
    std::optional<std::string> OneWire(std::string_view command);
    std::string NextBlockLocked();
    Gen1SimState StateLocked() const;
    Gen1EncodedRecord RecordLocked() const;
    void StepForceControlLocked();
    void MoveLocked(int actuator, int64_t target);

    std::mutex m_mutex;
    // Everything below is guarded by m_mutex.
    bool m_silent = false;
    int m_firmware = 1501;
    std::vector<std::string> m_versions;
    long m_tableFirst = 0;
    long m_tableBytes = 0;
    uint16_t m_bytesInUse = 0;
    int m_temperatureTenths = 370;
    std::deque<std::string> m_blocks;
    std::vector<Gen1EncodedRecord> m_pending;  // acquired, not yet read
    uint16_t m_sampleCounter = 0;
    uint16_t m_status = 0;
    int16_t m_xCounts = 0;
    int16_t m_yCounts = 0;
    int32_t m_samplePositionX = 0;
    int32_t m_samplePositionY = 0;

    struct ActuatorState {
        int32_t count = 0;
        int32_t home = 0;
        bool limits = false;
        int32_t low = 0;
        int32_t high = 0;
        int busyPolls = 0;
        std::string stateText;
        bool clamped = false;
    };
    std::array<ActuatorState, 4> m_actuators{};
    bool m_oneChannel = false;
    double m_resolution = static_cast<double>(0.165f);
    double m_offsetX = 0.0;
    double m_offsetY = 0.0;
    int m_movePolls = 0;
    Gen1ForceLaw m_law;
    bool m_forceControlX = false;
    bool m_forceControlY = false;
    int32_t m_targetX = 0;
    int32_t m_targetY = 0;
    int32_t m_forceStep = 20;

    static constexpr std::size_t kFlashBytes = 1024;  // addresses "%03X"
    struct FlashMemory {
        std::array<uint8_t, kFlashBytes> bytes{};
        std::array<uint8_t, 64> staged{};
    };
    std::array<FlashMemory, 3> m_flash{};  // by device address 1 and 2
    int m_flashWrites = 0;

    struct ChipState {
        IdChip chip;
        enum class Mode { Idle, Rom, MemoryAddressLow, MemoryAddressHigh, Memory } mode = Mode::Idle;
        std::size_t next = 0;  // the next byte a "B" read returns
    };
    std::array<ChipState, 2> m_chips{};
};

}  // namespace qm::sim
