// A model of the first-generation tester controller behind its ASCII protocol: one reply line
// per command line, dispatched on the unit digit. It holds no port; Gen1Simulator serves it over
// a pty pair. Every member is safe to call from the test thread while the simulator thread
// handles lines.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::sim {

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

struct Gen1Line {
    int64_t stampMs = 0;  // process clock (virtual under a fake clock)
    std::string text;     // without its CR
};

class Gen1ControllerModel {
public:
    Gen1ControllerModel();

    // The reply to one command line (without CR); nullopt stays silent.
    std::optional<std::string> Handle(std::string_view line);

    // --- scripting ---
    // Replies for an exact command line (without CR), used in order before the model answers.
    void ScriptReplies(const std::string& command, std::vector<std::string> replies);
    // Replies for whatever line comes next, used before the per-command scripts.
    void ScriptNext(std::vector<std::string> replies);
    void SetSilent(bool silent);

    // Sets the firmware number and the third version string that carries it ("REV 1.501").
    void SetFirmware(int firmware);
    void SetVersionStrings(std::vector<std::string> strings);
    // "0?C": two numbers, the second the table size in bytes; "0?M": bytes in use.
    void SetMoveTableBytes(long first, long second);
    void SetMoveTableBytesInUse(uint16_t bytes);
    // "0?T" in tenths of a degree.
    void SetTemperatureTenths(int tenths);
    // "0?P" when no actuator law is active.
    void SetSize(long x, long y);
    // Blocks returned by "0?S" before any acquired samples.
    void QueueBlock(std::string hexBlock);
    // Load-cell counts that acquired samples ("1D n") carry.
    void SetLoadCellCounts(int16_t x, int16_t y);
    void SetStatus(uint16_t status);

    // --- what was received ---
    std::vector<Gen1Line> Lines() const;
    std::vector<std::string> LineTexts() const;
    std::size_t LineCount() const;
    void ClearLines();
    // Waits (real time) until at least count lines have arrived.
    bool WaitForLines(std::size_t count, int timeoutMs) const;
    // The move-table entries received ("0C ..." lines, as sent).
    std::vector<std::string> MoveTableLines() const;

private:
    std::optional<std::string> HandleLocked(std::string_view line);
    std::optional<std::string> HandleController(std::string_view command);
    std::optional<std::string> HandleModule(std::string_view command);
    std::string NextBlockLocked();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_lineArrived;
    // Everything below is guarded by m_mutex.
    std::vector<Gen1Line> m_lines;
    std::deque<std::string> m_nextReplies;
    std::map<std::string, std::deque<std::string>> m_scripted;
    bool m_silent = false;

    int m_firmware = 1501;
    std::vector<std::string> m_versions;
    long m_tableFirst = 0;
    long m_tableBytes = 0;
    uint16_t m_bytesInUse = 0;
    int m_temperatureTenths = 370;
    long m_sizeX = 0;
    long m_sizeY = 0;
    std::deque<std::string> m_blocks;
    std::vector<Gen1EncodedRecord> m_pending;  // acquired, not yet read
    uint16_t m_sampleCounter = 0;
    uint16_t m_status = 0;
    int16_t m_xCounts = 0;
    int16_t m_yCounts = 0;
    std::vector<std::string> m_moveTable;
};

}  // namespace qm::sim
