#include "tests/sim/Gen1Simulator.h"

#include <algorithm>

#include "platform/Numbers.h"

namespace qm::sim {

namespace {

constexpr const char* kOk = "OK";
constexpr const char* kUnknown = "Error 98";

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The numbers after a command's letters ("D 80" -> {80}).
std::vector<long> Numbers(std::string_view args)
{
    std::vector<long> values;
    while (!args.empty()) {
        const ParseResult<long> number = ParseLeadingInt(args);
        if (!number.ok()) {
            break;
        }
        values.push_back(number.value);
        args.remove_prefix(number.used);
    }
    return values;
}

}  // namespace

std::string EncodeGen1SampleBlock(int firmware, uint16_t counterLow, uint16_t status,
                                  uint16_t bytesInUse, const std::vector<Gen1EncodedRecord>& records)
{
    std::string text = FormatC("%04X%04X%04X", counterLow, status, bytesInUse);
    for (const Gen1EncodedRecord& r : records) {
        if (firmware < 1500) {
            text += FormatC("%04X%04X%04X%04X%02X", static_cast<unsigned>(r.xPosition) & 0xFFFFu,
                            static_cast<unsigned>(r.yPosition) & 0xFFFFu,
                            static_cast<uint16_t>(r.xCounts), static_cast<uint16_t>(r.yCounts),
                            r.phaseByte);
        } else {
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
    SetFirmware(1501);
}

Gen1Simulator::~Gen1Simulator()
{
    Stop();
}

void Gen1Simulator::OnFrame(const ReceivedFrame& frame)
{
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
        case '4':
        case '5':
        case '6':
        case '7':
            return Actuator(unit - '0', command);
        default:
            return kUnknown;
    }
}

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
        return NextBlockLocked();
    }
    if (command == "?P") {
        return FormatC("%ld %ld", m_sizeX, m_sizeY);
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
        m_sizeX = n[0];
        m_sizeY = n[1];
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
        for (long i = 0; i < n[0]; ++i) {
            m_pending.push_back({m_samplePositionX, m_samplePositionY, m_xCounts, m_yCounts, 1});
        }
        return kOk;
    }
    if (StartsWith(command, "G ") && Numbers(command.substr(2)).size() == 2) {
        return kOk;
    }
    return kUnknown;
}

std::optional<std::string> Gen1Simulator::Actuator(int, std::string_view command)
{
    if (command == "S X" || command == "S" || command == "G" || command == "?B" ||
        command == "P 0") {
        return kOk;
    }
    if (command == "?i") {
        return "Idle";
    }
    if (command == "?S" || command == "?H") {
        return "0";
    }
    static constexpr std::string_view kWithArguments[] = {"a ", "v ", "d ", "I ", "y ", "P ", "M ",
                                                          "R ", "O ", "H "};
    for (std::string_view prefix : kWithArguments) {
        if (StartsWith(command, prefix) && !Numbers(command.substr(2)).empty()) {
            return kOk;
        }
    }
    return kUnknown;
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
    const std::size_t fit = (4095 - 12) / recordLength;
    const std::size_t take = std::min(fit, m_pending.size());
    const auto end = m_pending.begin() + static_cast<std::ptrdiff_t>(take);
    const std::vector<Gen1EncodedRecord> records(m_pending.begin(), end);
    m_pending.erase(m_pending.begin(), end);
    const uint16_t first = m_sampleCounter;
    m_sampleCounter = static_cast<uint16_t>(m_sampleCounter + take);
    return EncodeGen1SampleBlock(m_firmware, first, m_status, m_bytesInUse, records);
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
    m_sizeX = x;
    m_sizeY = y;
}

void Gen1Simulator::QueueBlock(std::string hexBlock)
{
    std::lock_guard lock(m_mutex);
    m_blocks.push_back(std::move(hexBlock));
}

void Gen1Simulator::SetLoadCellCounts(int16_t x, int16_t y)
{
    std::lock_guard lock(m_mutex);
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

}  // namespace qm::sim
