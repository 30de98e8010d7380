/*
 * Simulates the controller together with the hardware behind it: four actuators, flash memory, two
 * one-wire chips and load cells that can follow a force law. OnFrame passes each received line to
 * Answer, which locks m_mutex and dispatches on the unit digit; the reply is sent after the lock
 * is released. Actuator counts are the central state: StateLocked turns them into sizes,
 * RecordLocked turns those into a sample, and NextBlockLocked encodes the waiting samples. No
 * clock is involved, as motion and force control advance only when the host polls. The Locked
 * methods and the unit handlers rely on the caller holding the mutex.
 */
#include "tests/sim/Gen1Simulator.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>
#include <cmath>

#include "platform/Numbers.h"

namespace qm::sim {

namespace {

constexpr const char* kOk = "OK";
constexpr const char* kUnknown = "Error 98";

bool StartsWith(std::string_view text, std::string_view prefix)
{
    // substr cuts at the end of the text, so a text shorter than the prefix compares unequal
    // instead of failing.
    return text.substr(0, prefix.size()) == prefix;
}

// The numbers after a command's letters ("D 80" -> {80}).
std::vector<long> Numbers(std::string_view args)
{
    std::vector<long> values;
    while (!args.empty()) {
        const ParseResult<long> number = ParseLeadingInt(args);
        // Text after the last readable number is ignored, so "5 x" yields one value; callers check
        // the count.
        if (!number.ok()) {
            break;
        }
        values.push_back(number.value);
        args.remove_prefix(number.used);
    }
    return values;
}

// Hexadecimal numbers after a command's letters ("FB 3C 01 02 03 04").
std::vector<unsigned long> HexNumbers(std::string_view args)
{
    std::vector<unsigned long> values;
    std::size_t pos = 0;
    while (pos < args.size()) {
        while (pos < args.size() && args[pos] == ' ') {
            ++pos;
        }
        unsigned long value = 0;
        std::size_t digits = 0;
        // The cast matters because isxdigit is undefined for negative char values.
        while (pos < args.size() && std::isxdigit(static_cast<unsigned char>(args[pos])) != 0) {
            const char c = args[pos];
            // Digits sort before letters in ASCII, so one comparison tells them apart. For "3C"
            // the value goes 3, then 3 * 16 + 12 = 60.
            const unsigned digit = static_cast<unsigned>(
                c <= '9' ? c - '0' : (std::toupper(static_cast<unsigned char>(c)) - 'A' + 10));
            value = value * 16 + digit;
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 8) {
            return {};
        }
        values.push_back(value);
    }
    return values;
}

}  // namespace

std::string EncodeGen1SampleBlock(int firmware, uint16_t counterLow, uint16_t status,
                                  uint16_t bytesInUse, const std::vector<Gen1EncodedRecord>& records)
{
    // Counter 5 with zero status and no bytes in use gives "000500000000"; the records follow
    // without separators.
    std::string text = FormatC("%04X%04X%04X", counterLow, status, bytesInUse);
    for (const Gen1EncodedRecord& r : records) {
        if (firmware < 1500) {
            // Four digits for each position and reading plus two for the phase byte make 18. Masks
            // and casts cut negative values to their field width, so -1 is FFFF and cannot shift
            // the fields after it.
            text += FormatC("%04X%04X%04X%04X%02X", static_cast<unsigned>(r.xPosition) & 0xFFFFu,
                            static_cast<unsigned>(r.yPosition) & 0xFFFFu,
                            static_cast<uint16_t>(r.xCounts), static_cast<uint16_t>(r.yCounts),
                            r.phaseByte);
        } else {
            // Only the positions grow, to six digits each, which makes a record 22 digits long.
            text += FormatC("%06X%06X%04X%04X%02X", static_cast<unsigned>(r.xPosition) & 0xFFFFFFu,
                            static_cast<unsigned>(r.yPosition) & 0xFFFFFFu,
                            static_cast<uint16_t>(r.xCounts), static_cast<uint16_t>(r.yCounts),
                            r.phaseByte);
        }
    }
    return text;
}

Gen1Simulator::Gen1Simulator() : Simulator(Framing::Cr)
{
    // Besides the number, this fills the version strings that "0?R n" returns.
    SetFirmware(1501);
}

Gen1Simulator::~Gen1Simulator()
{
    // Called here because the members and the OnFrame override of this class are already gone when
    // the base destructor runs.
    Stop();
}

void Gen1Simulator::OnFrame(const ReceivedFrame& frame)
{
    // No value means no answer at all, which the host sees as a timeout; an unknown command still
    // gets an error line.
    const std::optional<std::string> reply = Answer(frame.text);
    if (reply) {
        Send(*reply + "\r");
    }
}

std::optional<std::string> Gen1Simulator::Answer(std::string_view line)
{
    std::lock_guard lock(m_mutex);
    return AnswerLocked(line);
}

std::optional<std::string> Gen1Simulator::AnswerLocked(std::string_view line)
{
    if (m_silent) {
        return std::nullopt;
    }
    if (line.empty()) {
        return kUnknown;
    }
    const char unit = line[0];
    const std::string_view command = line.substr(1);
    switch (unit) {
        case '0':
            return Controller(command);
        case '1':
            return Module(command);
        case '2':
            if (command == "i") {
                return kOk;
            }
            // Apart from "2i", unit 2 knows only the flash commands.
            return Flash(2, command);
        case '4':
        case '5':
        case '6':
        case '7':
            return Actuator(unit - '0', command);
        default:
            return kUnknown;
    }
}

// Handles unit 0. Commands that change the simulated state are matched first; the lists at the end
// accept further ones with a plain OK. The order matters, because "m 0" and "m 1" would otherwise
// match the general "m " entry and leave force control on.
std::optional<std::string> Gen1Simulator::Controller(std::string_view command)
{
    if (StartsWith(command, "?R ")) {
        const std::vector<long> n = Numbers(command.substr(3));
        if (n.size() != 1 || n[0] < 0 || n[0] >= static_cast<long>(m_versions.size())) {
            return "Error 2";
        }
        return m_versions[static_cast<std::size_t>(n[0])];
    }
    if (command == "?C") {
        return FormatC("%ld %ld", m_tableFirst, m_tableBytes);
    }
    if (command == "?M") {
        return FormatC("%04X", m_bytesInUse);
    }
    if (command == "?S") {
        // Each poll is one step of force control. A queued block suspends the stepping, so the
        // actuators stay put while scripted blocks are served.
        if (m_blocks.empty() && (m_forceControlX || m_forceControlY)) {
            StepForceControlLocked();
        }
        return NextBlockLocked();
    }
    if (command == "?P") {
        const Gen1SimState state = StateLocked();
        // floor rounds towards minus infinity, so 1999.9 is reported as 1999 and -0.5 as -1.
        return FormatC("%ld %ld", static_cast<long>(std::floor(state.sizeX)),
                       static_cast<long>(std::floor(state.sizeY)));
    }
    if (command == "?T") {
        return FormatC("%d", m_temperatureTenths);
    }
    if (StartsWith(command, "C ")) {
        return Numbers(command.substr(2)).empty() ? kUnknown : kOk;
    }
    if (StartsWith(command, "Z ")) {
        const std::vector<long> n = Numbers(command.substr(2));
        if (n.size() != 2) {
            return "Error 3";
        }
        // Redefines the present size without moving an actuator, by putting the difference into
        // the offset. With a size of 1200, "Z 1000 ..." adds -200 to the X offset, and later moves
        // count from 1000.
        const Gen1SimState state = StateLocked();
        m_offsetX += static_cast<double>(n[0]) - state.sizeX;
        m_offsetY += static_cast<double>(n[1]) - state.sizeY;
        return kOk;
    }
    if (StartsWith(command, "G ")) {
        const std::vector<long> n = Numbers(command.substr(2));
        if (n.size() != 2) {
            return "Error 3";
        }
        // Any nonzero argument turns control on for its axis; zero turns it off.
        m_forceControlX = n[0] != 0;
        m_forceControlY = n[1] != 0;
        return kOk;
    }
    if (StartsWith(command, "P ")) {
        const std::vector<long> n = Numbers(command.substr(2));
        if (n.size() != 2) {
            return "Error 3";
        }
        // Targets are in load-cell counts, since StepForceControlLocked compares them with the
        // reading.
        m_targetX = static_cast<int32_t>(n[0]);
        m_targetY = static_cast<int32_t>(n[1]);
        return kOk;
    }
    if (command == "m 0" || command == "m 1") {
        (command == "m 0" ? m_forceControlX : m_forceControlY) = false;
        return kOk;
    }
    if (command == "Q") {
        m_forceControlX = false;
        m_forceControlY = false;
        return kOk;
    }
    static constexpr std::string_view kPlain[] = {"E", "K", "S", "Q", "I"};
    for (std::string_view plain : kPlain) {
        if (command == plain) {
            return kOk;
        }
    }
    static constexpr std::string_view kWithArguments[] = {"N ", "G ", "P ", "m ", "O ", "X ", "R "};
    for (std::string_view prefix : kWithArguments) {
        if (StartsWith(command, prefix) && !Numbers(command.substr(2)).empty()) {
            return kOk;
        }
    }
    return kUnknown;
}

std::optional<std::string> Gen1Simulator::Module(std::string_view command)
{
    if (StartsWith(command, "D ")) {
        const std::vector<long> n = Numbers(command.substr(2));
        if (n.size() != 1 || n[0] < 1 || n[0] > 80) {
            return "Error 3";
        }
        // Nothing moves between these records, so without a varying force law all n are alike.
        // They reflect the actuators as they stand now, not at the time of the "0?S" that fetches
        // them.
        for (long i = 0; i < n[0]; ++i) {
            m_pending.push_back(RecordLocked());
        }
        return kOk;
    }
    if (StartsWith(command, "G ") && Numbers(command.substr(2)).size() == 2) {
        return kOk;
    }
    if (StartsWith(command, "M ")) {
        return OneWire(command.substr(2));
    }
    // Whatever is left is tried as a flash command, and Flash gives the unknown-command error if
    // it is not one.
    return Flash(1, command);
}

// Writing takes two steps: "FB" stages four bytes at an offset within a page, and "FW" copies the
// staged page to a flash address. "?F" reads one word straight from flash, so staged bytes are not
// visible until the "FW". Addresses and data are hexadecimal.
std::optional<std::string> Gen1Simulator::Flash(int device, std::string_view command)
{
    FlashMemory& flash = m_flash[static_cast<std::size_t>(device)];
    if (StartsWith(command, "?F ")) {
        const std::vector<unsigned long> n = HexNumbers(command.substr(3));
        // Reads must start on a four-byte boundary and end inside the memory.
        if (n.size() != 1 || n[0] % 4 != 0 || n[0] + 4 > kFlashBytes) {
            return "Error 4";
        }
        const uint8_t* b = &flash.bytes[n[0]];
        return FormatC("%02X %02X %02X %02X", b[0], b[1], b[2], b[3]);
    }
    if (StartsWith(command, "FB ")) {
        const std::vector<unsigned long> n = HexNumbers(command.substr(3));
        // Offset 60 is the last whole word of the 64-byte page: "FB 3C 01 02 03 04" fills bytes 60
        // to 63.
        if (n.size() != 5 || n[0] % 4 != 0 || n[0] > 60) {
            return "Error 4";
        }
        for (std::size_t i = 0; i < 4; ++i) {
            // Checked byte by byte, so the bytes ahead of a refused one are already staged.
            if (n[i + 1] > 0xFF) {
                return "Error 4";
            }
            flash.staged[n[0] + i] = static_cast<uint8_t>(n[i + 1]);
        }
        return kOk;
    }
    if (StartsWith(command, "FW ")) {
        const std::vector<unsigned long> n = HexNumbers(command.substr(3));
        if (n.size() != 1 || n[0] % 64 != 0 || n[0] + 64 > kFlashBytes) {
            return "Error 4";
        }
        // The whole staging buffer is copied and keeps its contents, so words not staged again go
        // into the next page written as well.
        std::copy(flash.staged.begin(), flash.staged.end(), flash.bytes.begin() + static_cast<std::ptrdiff_t>(n[0]));
        ++m_flashWrites;
        return kOk;
    }
    return kUnknown;
}

// Plays the chip side of a one-wire exchange as a state machine for each cell. "P" resets it and
// reports presence, "U" writes a byte that selects what is read, and "B" reads the next byte. The
// mode and read position persist between commands, so the host must send them in that order.
std::optional<std::string> Gen1Simulator::OneWire(std::string_view command)
{
    // "c P", "c U b", "c B" with c the cell.
    if (command.size() < 3 || (command[0] != '0' && command[0] != '1') || command[1] != ' ') {
        return kUnknown;
    }
    ChipState& state = m_chips[static_cast<std::size_t>(command[0] - '0')];
    const std::string_view operation = command.substr(2);
    if (operation == "P") {
        state.mode = ChipState::Mode::Idle;
        return state.chip.present ? "1" : "0";
    }
    if (!state.chip.present) {
        // Nothing on the wire answers: reads give all ones.
        return operation == "B" ? std::optional<std::string>("255") : std::optional<std::string>(kOk);
    }
    if (StartsWith(operation, "U ")) {
        const std::vector<long> n = Numbers(operation.substr(2));
        if (n.size() != 1 || n[0] < 0 || n[0] > 255) {
            return "Error 3";
        }
        // The meaning of a written byte depends on the mode. After 240, the next two bytes are an
        // address, low byte first: 16 then 1 gives 16 + 256 = 272.
        switch (state.mode) {
            case ChipState::Mode::MemoryAddressLow:
                state.next = static_cast<std::size_t>(n[0]);
                state.mode = ChipState::Mode::MemoryAddressHigh;
                break;
            case ChipState::Mode::MemoryAddressHigh:
                state.next += static_cast<std::size_t>(n[0]) << 8;
                state.mode = ChipState::Mode::Memory;
                break;
            // In the remaining modes the byte is a new command: 51 reads the ROM from its start,
            // 240 expects an address, and anything else goes idle.
            default:
                if (n[0] == 51) {
                    state.mode = ChipState::Mode::Rom;
                    state.next = 0;
                } else if (n[0] == 240) {
                    state.mode = ChipState::Mode::MemoryAddressLow;
                } else {
                    state.mode = ChipState::Mode::Idle;
                }
        }
        return kOk;
    }
    if (operation == "B") {
        // Reading in another mode or past the end gives 255, as an undriven wire would, and leaves
        // the position alone.
        uint8_t byte = 0xFF;
        if (state.mode == ChipState::Mode::Rom && state.next < state.chip.rom.size()) {
            byte = state.chip.rom[state.next++];
        } else if (state.mode == ChipState::Mode::Memory && state.next < state.chip.memory.size()) {
            byte = state.chip.memory[state.next++];
        }
        return FormatC("%u", byte);
    }
    return kUnknown;
}

// Handles units 4 to 7, stored at indexes 0 to 3. A move changes the count at once; only the "?i"
// replies make it appear to take time.
std::optional<std::string> Gen1Simulator::Actuator(int unit, std::string_view command)
{
    ActuatorState& a = m_actuators[static_cast<std::size_t>(unit - 4)];
    if (command == "S X" || command == "S" || command == "G" || command == "?B") {
        return kOk;
    }
    if (command == "P 0") {
        a.limits = false;
        return kOk;
    }
    if (command == "?i") {
        // A text set by SetMotionStateText overrides the countdown and also holds it still.
        if (!a.stateText.empty()) {
            return a.stateText;
        }
        if (a.busyPolls > 0) {
            --a.busyPolls;
            // From 3 busy polls the replies are "At Target Velocity", "Deaccelerating",
            // "Deaccelerating", then "Idle".
            return a.busyPolls > 1 ? "At Target Velocity" : "Deaccelerating";
        }
        return "Idle";
    }
    if (command == "?S") {
        return FormatC("%d", a.count);
    }
    if (command == "?H") {
        return FormatC("%d", a.home);
    }
    // Skips the letter and its blank, so "P 1 -100 200" gives {1, -100, 200} and the limits are
    // the second and third values. The length check is needed because substr throws when the start
    // lies past the end.
    const std::vector<long> n = Numbers(command.size() > 2 ? command.substr(2) : std::string_view());
    if (StartsWith(command, "P 1 ") && n.size() == 3) {
        a.limits = true;
        a.low = static_cast<int32_t>(n[1]);
        a.high = static_cast<int32_t>(n[2]);
        return kOk;
    }
    if ((StartsWith(command, "M ") || StartsWith(command, "R ")) && !n.empty()) {
        // "M" is absolute and "R" relative. The sum is made in 64 bits, so it cannot overflow
        // before MoveLocked limits it.
        const int64_t target = command[0] == 'M' ? n[0] : static_cast<int64_t>(a.count) + n[0];
        MoveLocked(unit, target);
        if (n.size() < 2) {
            a.busyPolls = m_movePolls;  // the reply comes at once; "?i" tells the motion
        }
        return kOk;
    }
    if (StartsWith(command, "H ") && !n.empty()) {
        // Homing sets the count directly, so the travel limits do not apply. With fewer than three
        // numbers the motion shows up in the "?i" polls; otherwise it counts as finished.
        a.count = a.home;
        a.busyPolls = n.size() < 3 ? m_movePolls : 0;
        return kOk;
    }
    if (StartsWith(command, "O ") && n.size() == 1) {
        // Renumbers the present position without a move, so neither limits nor busy polls are
        // involved. The sizes computed from the counts change with it.
        a.count = static_cast<int32_t>(n[0]);
        return kOk;
    }
    static constexpr std::string_view kWithArguments[] = {"a ", "v ", "d ", "I ", "y "};
    for (std::string_view prefix : kWithArguments) {
        if (StartsWith(command, prefix) && n.size() == 1) {
            return kOk;
        }
    }
    return kUnknown;
}

// Puts the actuator at the target, or at the nearest limit when limits are on. The clamped flag
// describes the latest move only, and StepForceControlLocked reads it to report a stop at a limit.
// The last clamp keeps the count within 32 bits even without limits.
void Gen1Simulator::MoveLocked(int actuator, int64_t target)
{
    ActuatorState& a = m_actuators[static_cast<std::size_t>(actuator - 4)];
    a.clamped = false;
    if (a.limits) {
        const int64_t clamped = std::clamp<int64_t>(target, a.low, a.high);
        a.clamped = clamped != target;
        target = clamped;
    }
    a.count = static_cast<int32_t>(std::clamp<int64_t>(target, INT32_MIN, INT32_MAX));
}

Gen1SimState Gen1Simulator::StateLocked() const
{
    Gen1SimState state;
    for (std::size_t i = 0; i < 4; ++i) {
        state.counts[i] = m_actuators[i].count;
    }
    const double r = m_resolution;
    // With one channel, actuator 4 stands for both sides, so its count is doubled, and Y is just
    // its offset. With two, units 4 and 5 make X and units 6 and 7 make Y: counts 100 and 150 at
    // resolution 2 give 500 plus the offset.
    if (m_oneChannel) {
        state.sizeX = 2.0 * state.counts[0] * r + m_offsetX;
        state.sizeY = m_offsetY;
    } else {
        state.sizeX = (static_cast<double>(state.counts[0]) + state.counts[1]) * r + m_offsetX;
        state.sizeY = (static_cast<double>(state.counts[2]) + state.counts[3]) * r + m_offsetY;
    }
    return state;
}

Gen1EncodedRecord Gen1Simulator::RecordLocked() const
{
    Gen1EncodedRecord record{m_samplePositionX, m_samplePositionY, m_xCounts, m_yCounts, 1};
    // Without a law the sample carries the fixed positions and readings from the setters. The law
    // runs with the mutex held, so it should work from the state it is given and not call the
    // locking methods.
    if (m_law) {
        const Gen1SimState state = StateLocked();
        const std::array<double, 2> counts = m_law(state);
        // Limited before the narrowing cast, so a force of 40000 counts saturates at 32767 instead
        // of turning negative.
        record.xCounts = static_cast<int16_t>(std::clamp(std::lround(counts[0]), -32768L, 32767L));
        record.yCounts = static_cast<int16_t>(std::clamp(std::lround(counts[1]), -32768L, 32767L));
        // The record carries the sizes in counts, which the driver scales by its resolution.
        record.xPosition = static_cast<int32_t>(std::lround(state.sizeX / m_resolution));
        record.yPosition = static_cast<int32_t>(std::lround(state.sizeY / m_resolution));
    }
    return record;
}

// Performs one control step and leaves one new sample behind. With only Y control on, nothing
// moves and the status is 0, but the sample is still added.
void Gen1Simulator::StepForceControlLocked()
{
    // X force control compresses by moving the X actuators towards each other.
    uint16_t status = 0;
    if (m_forceControlX) {
        Gen1EncodedRecord now = RecordLocked();
        // Compression lowers the reading, so the actuators keep moving while it is above the
        // target: at -300 with a target of -500 they take another step.
        if (now.xCounts > m_targetX) {
            // With one channel a single actuator is enough, because StateLocked doubles its count.
            const int moving = m_oneChannel ? 1 : 2;
            for (int i = 0; i < moving; ++i) {
                MoveLocked(4 + i, static_cast<int64_t>(m_actuators[static_cast<std::size_t>(i)].count) -
                                      m_forceStep);
                if (m_actuators[static_cast<std::size_t>(i)].clamped) {
                    status |= 0x0800;
                }
            }
            // Sampled again after the move, so reaching the target is reported in the same step.
            now = RecordLocked();
        }
        if (now.xCounts <= m_targetX) {
            status |= 0x8000;
        }
    }
    // Overwrites any value from SetStatus, which therefore lasts only while force control is not
    // stepping.
    m_status = status;
    m_pending.push_back(RecordLocked());
}

std::string Gen1Simulator::NextBlockLocked()
{
    if (!m_blocks.empty()) {
        std::string block = std::move(m_blocks.front());
        m_blocks.pop_front();
        return block;
    }
    // As many acquired records as fit one 4096-byte reply buffer.
    const std::size_t recordLength = m_firmware < 1500 ? 18 : 22;
    // This allows 226 short or 185 long records after the 12-digit header. Records beyond that
    // stay queued for the next poll, and an empty queue yields just the header.
    const std::size_t fit = (4095 - 12) / recordLength;
    const std::size_t take = std::min(fit, m_pending.size());
    const auto end = m_pending.begin() + static_cast<std::ptrdiff_t>(take);
    const std::vector<Gen1EncodedRecord> records(m_pending.begin(), end);
    m_pending.erase(m_pending.begin(), end);
    // The block is labelled with the counter of its first record; the advance wraps at 65536.
    const uint16_t first = m_sampleCounter;
    m_sampleCounter = static_cast<uint16_t>(m_sampleCounter + take);
    return EncodeGen1SampleBlock(m_firmware, first, m_status, m_bytesInUse, records);
}

void Gen1Simulator::SetOneChannel(bool oneChannel)
{
    std::lock_guard lock(m_mutex);
    m_oneChannel = oneChannel;
}

void Gen1Simulator::SetResolution(double um)
{
    std::lock_guard lock(m_mutex);
    // Must not be zero once a force law is set, since RecordLocked divides by it.
    m_resolution = um;
}

void Gen1Simulator::SetActuatorCount(int actuator, int32_t count)
{
    std::lock_guard lock(m_mutex);
    // Takes the unit number, 4 to 7, without checking it, and sets the count past any travel
    // limits.
    m_actuators[static_cast<std::size_t>(actuator - 4)].count = count;
}

int32_t Gen1Simulator::ActuatorCount(int actuator)
{
    std::lock_guard lock(m_mutex);
    return m_actuators[static_cast<std::size_t>(actuator - 4)].count;
}

void Gen1Simulator::SetHomeCount(int actuator, int32_t count)
{
    std::lock_guard lock(m_mutex);
    m_actuators[static_cast<std::size_t>(actuator - 4)].home = count;
}

void Gen1Simulator::SetMovePolls(int polls)
{
    std::lock_guard lock(m_mutex);
    // Applies to moves that start later; a countdown under way keeps its own value.
    m_movePolls = polls;
}

void Gen1Simulator::SetMotionStateText(int actuator, std::string text)
{
    std::lock_guard lock(m_mutex);
    // An empty text gives "?i" back to the busy-poll countdown.
    m_actuators[static_cast<std::size_t>(actuator - 4)].stateText = std::move(text);
}

void Gen1Simulator::SetForceLaw(Gen1ForceLaw law)
{
    std::lock_guard lock(m_mutex);
    m_law = std::move(law);
}

void Gen1Simulator::SetForceControlStep(int32_t counts)
{
    std::lock_guard lock(m_mutex);
    m_forceStep = counts;
}

Gen1SimState Gen1Simulator::State()
{
    std::lock_guard lock(m_mutex);
    return StateLocked();
}

void Gen1Simulator::SetSilent(bool silent)
{
    std::lock_guard lock(m_mutex);
    m_silent = silent;
}

void Gen1Simulator::SetFirmware(int firmware)
{
    std::lock_guard lock(m_mutex);
    m_firmware = firmware;
    // Replaces strings set earlier through SetVersionStrings. The padding keeps three digits after
    // the point, so 1005 reads "1.005".
    m_versions = {"Tallomer Embedded Controller", "Serial 0107",
                  FormatC("Firmware REV %d.%03d", firmware / 1000, firmware % 1000), "Ready"};
}

void Gen1Simulator::SetVersionStrings(std::vector<std::string> strings)
{
    std::lock_guard lock(m_mutex);
    m_versions = std::move(strings);
}

void Gen1Simulator::SetMoveTableBytes(long first, long second)
{
    std::lock_guard lock(m_mutex);
    m_tableFirst = first;
    m_tableBytes = second;
}

void Gen1Simulator::SetMoveTableBytesInUse(uint16_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_bytesInUse = bytes;
}

void Gen1Simulator::SetTemperatureTenths(int tenths)
{
    std::lock_guard lock(m_mutex);
    m_temperatureTenths = tenths;
}

void Gen1Simulator::SetSize(long x, long y)
{
    std::lock_guard lock(m_mutex);
    // Shifts the offsets just as "0Z" does, so the actuator counts stay as they are and later
    // moves still change the size.
    const Gen1SimState state = StateLocked();
    m_offsetX += static_cast<double>(x) - state.sizeX;
    m_offsetY += static_cast<double>(y) - state.sizeY;
}

void Gen1Simulator::QueueBlock(std::string hexBlock)
{
    std::lock_guard lock(m_mutex);
    m_blocks.push_back(std::move(hexBlock));
}

void Gen1Simulator::SetLoadCellCounts(int16_t x, int16_t y)
{
    std::lock_guard lock(m_mutex);
    // Used only while no force law is set; with one, RecordLocked replaces both values.
    m_xCounts = x;
    m_yCounts = y;
}

void Gen1Simulator::SetSamplePositions(int32_t x, int32_t y)
{
    std::lock_guard lock(m_mutex);
    m_samplePositionX = x;
    m_samplePositionY = y;
}

void Gen1Simulator::SetStatus(uint16_t status)
{
    std::lock_guard lock(m_mutex);
    m_status = status;
}

void Gen1Simulator::SetFlashWord(int device, int page, int word, std::array<uint8_t, 4> bytes)
{
    std::lock_guard lock(m_mutex);
    // A page has 16 words of four bytes, so page 2, word 3 starts at (2 * 16 + 3) * 4 = 140. This
    // direct write is not counted as a page write.
    const std::size_t at = static_cast<std::size_t>((page * 16 + word) * 4);
    std::copy(bytes.begin(), bytes.end(), m_flash[static_cast<std::size_t>(device)].bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

void Gen1Simulator::SetFlashInt(int device, int page, int word, int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    // Stored low byte first: 0x01020304 becomes 04 03 02 01. The lock is taken inside
    // SetFlashWord, so none is held here.
    SetFlashWord(device, page, word,
                 {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)});
}

void Gen1Simulator::SetFlashFloat(int device, int page, int word, float value)
{
    // Stores the bit pattern and not a rounded value: 1.0f is 0x3F800000, in memory 00 00 80 3F.
    SetFlashInt(device, page, word, static_cast<int32_t>(std::bit_cast<uint32_t>(value)));
}

std::array<uint8_t, 4> Gen1Simulator::FlashWord(int device, int page, int word)
{
    std::lock_guard lock(m_mutex);
    const std::size_t at = static_cast<std::size_t>((page * 16 + word) * 4);
    std::array<uint8_t, 4> bytes{};
    const auto& memory = m_flash[static_cast<std::size_t>(device)].bytes;
    std::copy(memory.begin() + static_cast<std::ptrdiff_t>(at),
              memory.begin() + static_cast<std::ptrdiff_t>(at + 4), bytes.begin());
    return bytes;
}

int32_t Gen1Simulator::FlashInt(int device, int page, int word)
{
    const std::array<uint8_t, 4> b = FlashWord(device, page, word);
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                (static_cast<uint32_t>(b[2]) << 16) |
                                (static_cast<uint32_t>(b[3]) << 24));
}

float Gen1Simulator::FlashFloat(int device, int page, int word)
{
    return std::bit_cast<float>(static_cast<uint32_t>(FlashInt(device, page, word)));
}

int Gen1Simulator::FlashPageWrites()
{
    std::lock_guard lock(m_mutex);
    // Counts the "FW" commands that succeeded, on both devices together.
    return m_flashWrites;
}

void Gen1Simulator::SetIdChip(int cell, const IdChip& chip)
{
    std::lock_guard lock(m_mutex);
    // Also resets the exchange, so a read begun on the previous chip does not continue on the new
    // one.
    m_chips[static_cast<std::size_t>(cell)] = ChipState{chip, ChipState::Mode::Idle, 0};
}

}  // namespace qm::sim
