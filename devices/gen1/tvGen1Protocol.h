// The first-generation controller's ASCII wire protocol: line formats, reply parsers, the
// sample-block decoder, the level tables, the flash word layout and the 1-Wire checksums.
// Everything here is pure (no port, no log) so it is tested without a controller; tvGen1 wraps
// it with its one transaction function.
//
// A command line is the unit digit, the command letters and blank-separated arguments, ended by
// CR. The controller's line buffer is 80 bytes with its NUL, so a line (CR included) holds at
// most 79 characters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::gen1 {

constexpr std::size_t kMaxLineLength = 79;
constexpr int kQueryBuffer = 1024;  // room for one query's reply
constexpr int kSettleMs = 100;      // a pause for the controller to settle after a command

// Firmware gates (firmware number times 1000).
constexpr int kFirmwareTemperature = 1300;  // "0?T", the heater set point, the 7-bit phase
constexpr int kFirmwareIdChips = 1400;      // load-cell ID chips
constexpr int kFirmwareLongForm = 1500;     // long move-table entries, 22-character records
constexpr int kFirmwareOneChannel = 1501;   // a one-channel controller needs at least this
constexpr int kFirmwareResolution = 1600;   // "0R", "I" and "y" commands
constexpr int kFirmwareSyncPulse = 1700;    // "0X"

// Unit digits.
constexpr int kController = 0;
constexpr int kLoadCellModule = 1;
constexpr int kHeater = 2;
constexpr int kActuatorXMinus = 4;
constexpr int kActuatorXPlus = 5;
constexpr int kActuatorYMinus = 6;
constexpr int kActuatorYPlus = 7;

// Sample-block status bits the driver acts on.
constexpr uint16_t kStatusPreloadReached = 0x8000;
constexpr uint16_t kStatusLimitReached = 0x0800;

// printf-style line in the classic locale; nullopt when it is longer than kMaxLineLength.
std::optional<std::string> FormatLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A double rounded to the nearest integer (floor(v + 0.5)); nullopt when it is not finite or
// does not fit an int32, so that no out-of-range conversion happens.
std::optional<int32_t> RoundToInt32(double value);
// The same for a truncating conversion (C's (int)v).
std::optional<int32_t> TruncateToInt32(double value);

// The partner of an actuator on its axis: 4 <-> 5, 6 <-> 7; any other digit maps to itself.
int MirrorActuator(int actuator);

// Rate and acceleration values of a jog or motion level (its absolute value is looked up).
int32_t RateForLevel(int level);
int32_t AccelerationForLevel(int level);

// --- replies -------------------------------------------------------------------------------

// The error number of an error reply ("Error n", the number from the seventh character on);
// nullopt for a reply that does not begin with "Error". A missing or zero number is error 1024:
// an error reply must never read as success.
std::optional<int> ParseErrorReply(std::string_view reply);
constexpr int kErrorWordError = 1024;
constexpr int kErrorRetry = 97;

// Two blank-separated decimal numbers ("0?P", "0?C").
std::optional<std::array<long, 2>> ParseTwoNumbers(std::string_view reply);
// One leading decimal number ("?S", "?H", "0?T", "1M c P", "1M c B").
std::optional<long> ParseNumber(std::string_view reply);
// The first four characters as a hexadecimal number ("0?M"); nullopt when shorter or not hex.
std::optional<uint32_t> ParseHex4(std::string_view reply);
// Four blank-separated hexadecimal bytes ("?F"); nullopt when fewer than four are found.
std::optional<std::array<uint8_t, 4>> ParseFlashWord(std::string_view reply);

// Motion states of "?i", matched on their leading characters: 0 "Idle", 1 "At Target Velocity",
// 2 "Accelerating", 3 "Deaccelerating", -1 anything else.
int ParseMotionState(std::string_view reply);

// --- move table ----------------------------------------------------------------------------

// "0C %02X %04X %04X %04X" below firmware 1500 (a negative target prints eight digits),
// "0C %02X %08X %08X %04X" from 1500; the duration is sent as its 16 bits.
std::string MoveTableEntryLine(int firmware, uint8_t flags, int32_t xTarget, int32_t yTarget,
                               int16_t durationMs);

// Entries from "0?C": floor(table bytes / 11) - 1, with the byte count taken as 16 bits.
int32_t MoveTableCapacityFromBytes(long tableBytes);

// --- sample blocks -------------------------------------------------------------------------

// One decoded record before force conversion.
struct RawSample {
    int32_t counter = 0;
    uint16_t status = 0;
    int32_t xPositionUm = 0;
    int32_t yPositionUm = 0;
    int16_t xCounts = 0;
    int16_t yCounts = 0;
    int32_t phase = 0;  // the phase index, or the running phase number when renumbering
};

// The decoder's running state: the controller's 16-bit counter extended past its wrap, and the
// phase index with its 7-bit wrap and the running phase number.
struct SampleDecoderState {
    int32_t phaseCounter = -1;
    int32_t lastPhaseKey = -1;
    int32_t phaseWrapOffset = 0;
    int32_t lastRawPhase = -1;
    int32_t counterHigh = 0;
    int32_t lastCounterLow = -1;
};

struct DecodedBlock {
    uint16_t status = 0;
    uint32_t bytesInUse = 0;
    std::vector<RawSample> samples;
};

constexpr std::size_t kBlockHeaderLength = 12;
constexpr int kBlockTooShort = 500;

// Record length of the firmware: 18 characters below 1500, 22 from 1500.
std::size_t SampleRecordLength(int firmware);

// Decodes one "0?S" reply and advances the state. Nullopt (state unchanged) when the reply is
// shorter than its header or a digit of the header or of a complete record is not hexadecimal.
// resolutionUm converts the 24-bit positions above firmware 1500.
std::optional<DecodedBlock> DecodeSampleBlock(std::string_view reply, int firmware,
                                              double resolutionUm, bool renumber,
                                              SampleDecoderState& state);

// --- flash words and 1-Wire ----------------------------------------------------------------

constexpr int kFlashWordsPerPage = 16;
constexpr int kFlashPageBytes = 64;
using FlashPage = std::array<uint8_t, kFlashPageBytes>;

// Byte address of word w of page p: (p * 16 + w) * 4.
int FlashByteAddress(int page, int word);
int32_t FlashWordInt(const std::array<uint8_t, 4>& bytes);
float FlashWordFloat(const std::array<uint8_t, 4>& bytes);
std::array<uint8_t, 4> FlashIntWord(int32_t value);
std::array<uint8_t, 4> FlashFloatWord(float value);

// Dallas/Maxim 1-Wire CRC-8 of one byte onto a running value (table driven), and of a run.
uint8_t Crc8(uint8_t byte, uint8_t crc);
uint8_t Crc8(const uint8_t* data, std::size_t length);

// The ID chip's 128-byte memory block: serial (int32), sensitivity and full scale (float32),
// valid when byte 127 is the complement of the CRC-8 of bytes 0..126.
struct IdChipData {
    int32_t serial = 0;
    float sensitivity = 0.0f;
    float fullScale = 0.0f;
};
constexpr std::size_t kIdChipBlockLength = 128;
bool IsIdChipBlockValid(const std::array<uint8_t, kIdChipBlockLength>& block);
IdChipData ParseIdChipBlock(const std::array<uint8_t, kIdChipBlockLength>& block);

}  // namespace qm::gen1
