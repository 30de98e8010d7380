/*
 * Answers controller command lines from scripted replies or from a small set of stored values.
 * Handle logs the line, picks a reply under m_mutex and then wakes WaitForLines. A reply comes
 * from the any-line queue first, then from the queue for that exact line, and last from the
 * built-in handlers for units 0 and 1. Samples flow from "1D n" into m_pending and leave as hex
 * blocks through "0?S". The private handlers expect the mutex to be held already, so they must not
 * call the public methods, which lock it.
 */
#include "tests/sim/Gen1ControllerModel.h"

#include <chrono>

#include "platform/Numbers.h"
#include "platform/ProcessClock.h"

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
        // Stops at the first thing that is not a number and keeps what came before it, so callers
        // check how many values they got.
        if (!number.ok()) {
            break;
        }
        values.push_back(number.value);
        args.remove_prefix(number.used);
    }
    return values;
}

}  // namespace

// The header is 12 hex digits, and each record adds 18 below firmware 1500 or 22 from there on.
// NextBlockLocked sizes its reply by these lengths, so the two must change together.
std::string EncodeGen1SampleBlock(int firmware, uint16_t counterLow, uint16_t status,
                                  uint16_t bytesInUse, const std::vector<Gen1EncodedRecord>& records)
{
    std::string text = FormatC("%04X%04X%04X", counterLow, status, bytesInUse);
    for (const Gen1EncodedRecord& r : records) {
        if (firmware < 1500) {
            // The mask keeps a negative position to its four digits: -2 goes out as FFFE. The
            // uint16_t casts do the same for the readings, which would otherwise be sign-extended
            // to eight digits.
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

Gen1ControllerModel::Gen1ControllerModel()
{
    SetFirmware(1501);
}

std::optional<std::string> Gen1ControllerModel::Handle(std::string_view line)
{
    std::optional<std::string> reply;
    {
        std::lock_guard lock(m_mutex);
        // Logged before a reply is chosen, so lines that get no answer are recorded as well.
        m_lines.push_back({NowMs(), std::string(line)});
        reply = HandleLocked(line);
    }
    m_lineArrived.notify_all();
    return reply;
}

std::optional<std::string> Gen1ControllerModel::HandleLocked(std::string_view line)
{
    if (m_silent) {
        return std::nullopt;
    }
    if (!m_nextReplies.empty()) {
        std::string reply = std::move(m_nextReplies.front());
        m_nextReplies.pop_front();
        return reply;
    }
    // The lookup uses the whole line, unit digit included. A used-up queue stays in the map, hence
    // the check for empty, after which the built-in answer applies. A scripted reply replaces the
    // handler's effects too: a scripted "1D 5" acquires nothing.
    const auto scripted = m_scripted.find(std::string(line));
    if (scripted != m_scripted.end() && !scripted->second.empty()) {
        std::string reply = std::move(scripted->second.front());
        scripted->second.pop_front();
        return reply;
    }
    if (line.empty()) {
        return kUnknown;
    }
    const char unit = line[0];
    const std::string_view command = line.substr(1);
    switch (unit) {
        case '0':
            return HandleController(command);
        case '1':
            return HandleModule(command);
        default:
            return kUnknown;
    }
}

std::optional<std::string> Gen1ControllerModel::HandleController(std::string_view command)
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
        // The unit digit was cut off before dispatch and is put back, so the entry reads as it was
        // sent.
        m_moveTable.push_back("0" + std::string(command));
        return kOk;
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
        // At least one number must follow: "N 5" gives OK, while "N x" falls through to Error 98.
        if (StartsWith(command, prefix) && !Numbers(command.substr(2)).empty()) {
            return kOk;
        }
    }
    return kUnknown;
}

std::optional<std::string> Gen1ControllerModel::HandleModule(std::string_view command)
{
    if (StartsWith(command, "D ")) {
        const std::vector<long> n = Numbers(command.substr(2));
        if (n.size() != 1 || n[0] < 1 || n[0] > 80) {
            return "Error 3";
        }
        // Each record takes the counts set at this moment, so a later SetLoadCellCounts does not
        // change samples still waiting.
        for (long i = 0; i < n[0]; ++i) {
            m_pending.push_back({0, 0, m_xCounts, m_yCounts, 1});
        }
        return kOk;
    }
    if (StartsWith(command, "G ") && Numbers(command.substr(2)).size() == 2) {
        return kOk;
    }
    return kUnknown;
}

std::string Gen1ControllerModel::NextBlockLocked()
{
    // A queued block goes out as given, without touching the pending samples or the sample
    // counter.
    if (!m_blocks.empty()) {
        std::string block = std::move(m_blocks.front());
        m_blocks.pop_front();
        return block;
    }
    // As many acquired records as fit one 4096-character reply.
    const std::size_t recordLength = m_firmware < 1500 ? 18 : 22;
    // With the 12-digit header this gives 4083 / 18 = 226 records or 4083 / 22 = 185; the rest
    // wait for the next call. With nothing pending the reply is the header alone.
    const std::size_t fit = (4095 - 12) / recordLength;
    const std::size_t take = std::min(fit, m_pending.size());
    std::vector<Gen1EncodedRecord> records(m_pending.begin(), m_pending.begin() + static_cast<long>(take));
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(take));
    // The header carries the counter of the block's first record. The counter then advances by the
    // records sent and wraps at 16 bits: 65530 plus 10 gives 4.
    const uint16_t first = m_sampleCounter;
    m_sampleCounter = static_cast<uint16_t>(m_sampleCounter + take);
    return EncodeGen1SampleBlock(m_firmware, first, m_status, m_bytesInUse, records);
}

void Gen1ControllerModel::ScriptReplies(const std::string& command, std::vector<std::string> replies)
{
    std::lock_guard lock(m_mutex);
    auto& queue = m_scripted[command];
    for (std::string& reply : replies) {
        queue.push_back(std::move(reply));
    }
}

void Gen1ControllerModel::ScriptNext(std::vector<std::string> replies)
{
    std::lock_guard lock(m_mutex);
    for (std::string& reply : replies) {
        m_nextReplies.push_back(std::move(reply));
    }
}

void Gen1ControllerModel::SetSilent(bool silent)
{
    std::lock_guard lock(m_mutex);
    m_silent = silent;
}

// Replaces the whole list of version strings, so SetVersionStrings has to come after this call to
// last. 1501 gives "1.501", and the zero padding turns 1005 into "1.005".
void Gen1ControllerModel::SetFirmware(int firmware)
{
    std::lock_guard lock(m_mutex);
    m_firmware = firmware;
    m_versions = {"Tallomer Embedded Controller", "Serial 0107",
                  FormatC("Firmware REV %d.%03d", firmware / 1000, firmware % 1000), "Ready"};
}

void Gen1ControllerModel::SetVersionStrings(std::vector<std::string> strings)
{
    std::lock_guard lock(m_mutex);
    m_versions = std::move(strings);
}

void Gen1ControllerModel::SetMoveTableBytes(long first, long second)
{
    std::lock_guard lock(m_mutex);
    m_tableFirst = first;
    m_tableBytes = second;
}

void Gen1ControllerModel::SetMoveTableBytesInUse(uint16_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_bytesInUse = bytes;
}

void Gen1ControllerModel::SetTemperatureTenths(int tenths)
{
    std::lock_guard lock(m_mutex);
    m_temperatureTenths = tenths;
}

void Gen1ControllerModel::SetSize(long x, long y)
{
    std::lock_guard lock(m_mutex);
    m_sizeX = x;
    m_sizeY = y;
}

void Gen1ControllerModel::QueueBlock(std::string hexBlock)
{
    std::lock_guard lock(m_mutex);
    m_blocks.push_back(std::move(hexBlock));
}

void Gen1ControllerModel::SetLoadCellCounts(int16_t x, int16_t y)
{
    std::lock_guard lock(m_mutex);
    m_xCounts = x;
    m_yCounts = y;
}

void Gen1ControllerModel::SetStatus(uint16_t status)
{
    std::lock_guard lock(m_mutex);
    m_status = status;
}

std::vector<Gen1Line> Gen1ControllerModel::Lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<std::string> Gen1ControllerModel::LineTexts() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    texts.reserve(m_lines.size());
    for (const Gen1Line& line : m_lines) {
        texts.push_back(line.text);
    }
    return texts;
}

std::size_t Gen1ControllerModel::LineCount() const
{
    std::lock_guard lock(m_mutex);
    return m_lines.size();
}

void Gen1ControllerModel::ClearLines()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

bool Gen1ControllerModel::WaitForLines(std::size_t count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    // The condition is tested before any waiting, so lines already logged satisfy it immediately;
    // false means the timeout passed first. ClearLines restarts the count.
    return m_lineArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_lines.size() >= count; });
}

std::vector<std::string> Gen1ControllerModel::MoveTableLines() const
{
    std::lock_guard lock(m_mutex);
    // ClearLines does not empty this list.
    return m_moveTable;
}

}  // namespace qm::sim
