/*
 * Builds command lines for the controller and turns its text replies and flash bytes back into
 * typed values. The reply parsers take a string view and, except for the motion-state lookup,
 * report unusable input as an empty optional. Fixed-width hex goes through HexField and
 * SignExtend, while decimal fields go through ParseLeadingInt. Only the sample-block decoder
 * carries memory from call to call, in a state object owned by the caller, so blocks of one
 * recording must be decoded in the order received. The flash and ID chip functions share one
 * little-endian word layout.
 */
#include "devices/gen1/tvGen1Protocol.h"

#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>

#include "platform/Numbers.h"

namespace qm::gen1 {

namespace {

// CR and LF do not count as blanks, which matters to ParseFlashWord: a line end directly behind a
// byte makes it reject the reply.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Accepts both letter cases. The -1 for any other character lets callers use the same call as test
// and conversion.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The unsigned value of a fixed-width hexadecimal field; nullopt on a non-hex character.
std::optional<uint32_t> HexField(std::string_view text, std::size_t offset, std::size_t length)
{
    if (offset + length > text.size()) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const int digit = HexValue(text[offset + i]);
        if (digit < 0) {
            return std::nullopt;
        }
        // Each digit shifts the earlier ones up by four bits, so "01F4" gives 500. More than eight
        // digits would push the leading ones out of the 32 bits.
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return value;
}

// Reads the low bits of value as a two's complement number of that width, which must be 1 to 32.
// With 16 bits, 0xFFFE has its sign bit set and becomes 65534 - 65536 = -2.
int32_t SignExtend(uint32_t value, int bits)
{
    const uint32_t sign = 1u << (bits - 1);
    // Shifting a 32-bit value by 32 is undefined, so the full width gets its mask as a constant.
    const uint32_t mask = (bits >= 32) ? 0xFFFFFFFFu : ((1u << bits) - 1u);
    value &= mask;
    return (value & sign) != 0 ? static_cast<int32_t>(static_cast<int64_t>(value) - (int64_t{1} << bits))
                               : static_cast<int32_t>(value);
}

// One entry for each possible byte, so an index cast to uint8_t cannot leave the table.
constexpr std::array<uint8_t, 256> kCrc8Table = {
    0x00, 0x5E, 0xBC, 0xE2, 0x61, 0x3F, 0xDD, 0x83, 0xC2, 0x9C, 0x7E, 0x20, 0xA3, 0xFD, 0x1F, 0x41,
    0x9D, 0xC3, 0x21, 0x7F, 0xFC, 0xA2, 0x40, 0x1E, 0x5F, 0x01, 0xE3, 0xBD, 0x3E, 0x60, 0x82, 0xDC,
    0x23, 0x7D, 0x9F, 0xC1, 0x42, 0x1C, 0xFE, 0xA0, 0xE1, 0xBF, 0x5D, 0x03, 0x80, 0xDE, 0x3C, 0x62,
    0xBE, 0xE0, 0x02, 0x5C, 0xDF, 0x81, 0x63, 0x3D, 0x7C, 0x22, 0xC0, 0x9E, 0x1D, 0x43, 0xA1, 0xFF,
    0x46, 0x18, 0xFA, 0xA4, 0x27, 0x79, 0x9B, 0xC5, 0x84, 0xDA, 0x38, 0x66, 0xE5, 0xBB, 0x59, 0x07,
    0xDB, 0x85, 0x67, 0x39, 0xBA, 0xE4, 0x06, 0x58, 0x19, 0x47, 0xA5, 0xFB, 0x78, 0x26, 0xC4, 0x9A,
    0x65, 0x3B, 0xD9, 0x87, 0x04, 0x5A, 0xB8, 0xE6, 0xA7, 0xF9, 0x1B, 0x45, 0xC6, 0x98, 0x7A, 0x24,
    0xF8, 0xA6, 0x44, 0x1A, 0x99, 0xC7, 0x25, 0x7B, 0x3A, 0x64, 0x86, 0xD8, 0x5B, 0x05, 0xE7, 0xB9,
    0x8C, 0xD2, 0x30, 0x6E, 0xED, 0xB3, 0x51, 0x0F, 0x4E, 0x10, 0xF2, 0xAC, 0x2F, 0x71, 0x93, 0xCD,
    0x11, 0x4F, 0xAD, 0xF3, 0x70, 0x2E, 0xCC, 0x92, 0xD3, 0x8D, 0x6F, 0x31, 0xB2, 0xEC, 0x0E, 0x50,
    0xAF, 0xF1, 0x13, 0x4D, 0xCE, 0x90, 0x72, 0x2C, 0x6D, 0x33, 0xD1, 0x8F, 0x0C, 0x52, 0xB0, 0xEE,
    0x32, 0x6C, 0x8E, 0xD0, 0x53, 0x0D, 0xEF, 0xB1, 0xF0, 0xAE, 0x4C, 0x12, 0x91, 0xCF, 0x2D, 0x73,
    0xCA, 0x94, 0x76, 0x28, 0xAB, 0xF5, 0x17, 0x49, 0x08, 0x56, 0xB4, 0xEA, 0x69, 0x37, 0xD5, 0x8B,
    0x57, 0x09, 0xEB, 0xB5, 0x36, 0x68, 0x8A, 0xD4, 0x95, 0xCB, 0x29, 0x77, 0xF4, 0xAA, 0x48, 0x16,
    0xE9, 0xB7, 0x55, 0x0B, 0x88, 0xD6, 0x34, 0x6A, 0x2B, 0x75, 0x97, 0xC9, 0x4A, 0x14, 0xF6, 0xA8,
    0x74, 0x2A, 0xC8, 0x96, 0x15, 0x4B, 0xA9, 0xF7, 0xB6, 0xE8, 0x0A, 0x54, 0xD7, 0x89, 0x6B, 0x35,
};

}  // namespace

std::optional<std::string> FormatLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line = FormatCv(format, args);
    va_end(args);
    // The limit counts the CR as well. An empty result is refused too, so a caller holding a value
    // has at least one character to send.
    if (line.empty() || line.size() > kMaxLineLength) {
        return std::nullopt;
    }
    return line;
}

std::optional<int32_t> RoundToInt32(double value)
{
    // Halves go upwards: 2.5 becomes 3 and -2.5 becomes -2. NaN and infinities pass through floor
    // unchanged and are rejected by TruncateToInt32.
    return TruncateToInt32(std::floor(value + 0.5));
}

std::optional<int32_t> TruncateToInt32(double value)
{
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    const double truncated = std::trunc(value);
    // The range test runs on the truncated value, so 2147483647.9 still converts to 2147483647.
    // Both limits are exactly representable as doubles, which makes the comparison exact.
    if (truncated < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
        truncated > static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<int32_t>(truncated);
}

int MirrorActuator(int actuator)
{
    switch (actuator) {
        case kActuatorXMinus:
            return kActuatorXPlus;
        case kActuatorXPlus:
            return kActuatorXMinus;
        case kActuatorYMinus:
            return kActuatorYPlus;
        case kActuatorYPlus:
            return kActuatorYMinus;
        default:
            return actuator;
    }
}

int32_t RateForLevel(int level)
{
    static constexpr int32_t kRates[] = {1024000, 512000, 256000, 128000, 64000,
                                         32000,   16000,  8000,   4000,   2000};
    // Widening before abs keeps the most negative int defined, since its absolute value does not
    // fit an int.
    const int64_t absolute = std::abs(static_cast<int64_t>(level));
    if (absolute >= 1 && absolute <= 10) {
        return kRates[absolute - 1];
    }
    if (absolute == 13) {
        return 2048000;
    }
    // Reached by level 0, 11, 12 and everything above 13; these are not treated as errors.
    return 5000000;
}

int32_t AccelerationForLevel(int level)
{
    static constexpr int32_t kAccelerations[] = {20, 17, 14, 11, 9, 7, 5, 3, 2, 1};
    const int64_t absolute = std::abs(static_cast<int64_t>(level));
    if (absolute >= 1 && absolute <= 10) {
        return kAccelerations[absolute - 1];
    }
    // Levels outside 1 to 10, including 0 and 13, get the same value as level 10.
    return 1;
}

std::optional<int> ParseErrorReply(std::string_view reply)
{
    if (reply.substr(0, 5) != "Error") {
        return std::nullopt;
    }
    // The number starts at index 6, so a reply of six characters or fewer has none. This also
    // keeps the substr below within the reply.
    if (reply.size() <= 6) {
        return kErrorWordError;
    }
    const ParseResult<long> number = ParseLeadingInt(reply.substr(6));
    // A zero or missing number (or a negative one, which callers would read as a refusal that
    // was already reported) still has to fail the transaction.
    if (!number.ok() || number.value <= 0) {
        return kErrorWordError;
    }
    return static_cast<int>(number.value);
}

std::optional<std::array<long, 2>> ParseTwoNumbers(std::string_view reply)
{
    const ParseResult<long> first = ParseLeadingInt(reply);
    if (!first.ok()) {
        return std::nullopt;
    }
    // The second parse resumes where the first stopped. Text after the second number is not
    // examined.
    const ParseResult<long> second = ParseLeadingInt(reply.substr(first.used));
    if (!second.ok()) {
        return std::nullopt;
    }
    return std::array<long, 2>{first.value, second.value};
}

std::optional<long> ParseNumber(std::string_view reply)
{
    const ParseResult<long> number = ParseLeadingInt(reply);
    if (!number.ok()) {
        return std::nullopt;
    }
    return number.value;
}

std::optional<uint32_t> ParseHex4(std::string_view reply)
{
    // Characters after the fourth are ignored, so a line end or further text does no harm.
    return HexField(reply, 0, 4);
}

// Reads blank-separated bytes from left to right, so "1 A0 ff 07" gives 01, A0, FF, 07. Once the
// fourth byte and its delimiter are accepted, the rest of the reply is not looked at.
std::optional<std::array<uint8_t, 4>> ParseFlashWord(std::string_view reply)
{
    std::array<uint8_t, 4> bytes{};
    std::size_t pos = 0;
    for (std::size_t found = 0; found < bytes.size(); ++found) {
        while (pos < reply.size() && IsBlank(reply[pos])) {
            ++pos;
        }
        std::size_t digits = 0;
        unsigned value = 0;
        // The run is consumed to its end even past two digits, so that "123" is rejected as a
        // whole instead of being split into two bytes.
        while (pos < reply.size() && HexValue(reply[pos]) >= 0) {
            value = (value << 4) | static_cast<unsigned>(HexValue(reply[pos]));
            ++pos;
            ++digits;
        }
        // A byte is one or two digits followed by a blank or the end.
        if (digits == 0 || digits > 2 || (pos < reply.size() && !IsBlank(reply[pos]))) {
            return std::nullopt;
        }
        bytes[found] = static_cast<uint8_t>(value);
    }
    return bytes;
}

int ParseMotionState(std::string_view reply)
{
    static constexpr std::string_view kStates[] = {"Idle", "At Target Velocity", "Accelerating",
                                                   "Deaccelerating"};
    for (int i = 0; i < 4; ++i) {
        // substr shortens itself to the reply, so a truncated reply compares unequal rather than
        // reading past the end. The array position is the returned state, so the order of kStates
        // must not change.
        if (reply.substr(0, kStates[i].size()) == kStates[i]) {
            return i;
        }
    }
    return -1;
}

std::string MoveTableEntryLine(int firmware, uint8_t flags, int32_t xTarget, int32_t yTarget,
                               int16_t durationMs)
{
    // Going through uint16_t keeps a negative duration at four digits: -1 prints FFFF, where a
    // sign-extended int would print FFFFFFFF.
    const unsigned duration = static_cast<uint16_t>(durationMs);
    if (firmware < kFirmwareLongForm) {
        return FormatC("0C %02X %04X %04X %04X\r", flags, static_cast<unsigned>(xTarget),
                       static_cast<unsigned>(yTarget), duration);
    }
    // No length check is needed here: even with eight-digit targets the line is 29 characters
    // including CR.
    return FormatC("0C %02X %08X %08X %04X\r", flags, static_cast<unsigned>(xTarget),
                   static_cast<unsigned>(yTarget), duration);
}

// 1024 bytes give 93 - 1 = 92 entries. Fewer than 11 bytes give -1, so callers must expect a
// negative result.
int32_t MoveTableCapacityFromBytes(long tableBytes)
{
    const uint16_t bytes = static_cast<uint16_t>(tableBytes);
    return static_cast<int32_t>(bytes / 11) - 1;
}

std::size_t SampleRecordLength(int firmware)
{
    // The short record is four fields of 4 digits plus a 2-digit phase byte. The long one widens
    // the two positions to 6 digits each.
    return firmware < kFirmwareLongForm ? 18 : 22;
}

std::optional<DecodedBlock> DecodeSampleBlock(std::string_view reply, int firmware,
                                              double resolutionUm, bool renumber,
                                              SampleDecoderState& state)
{
    if (reply.size() < kBlockHeaderLength) {
        return std::nullopt;
    }
    const std::size_t recordLength = SampleRecordLength(firmware);
    // Integer division drops an incomplete record at the end, and the hex check below stops before
    // it. A reply with only a header gives no samples but still advances the counter state.
    const std::size_t count = (reply.size() - kBlockHeaderLength) / recordLength;
    const std::size_t parsedEnd = kBlockHeaderLength + count * recordLength;
    // Checking every digit that will be read first means the HexField results below can be
    // dereferenced without a test, and that a bad reply is refused before any decoding.
    for (std::size_t i = 0; i < parsedEnd; ++i) {
        if (HexValue(reply[i]) < 0) {
            return std::nullopt;
        }
    }

    DecodedBlock block;
    const int32_t counterLow = static_cast<int32_t>(*HexField(reply, 0, 4));
    block.status = static_cast<uint16_t>(*HexField(reply, 4, 4));
    block.bytesInUse = *HexField(reply, 8, 4);

    // Work happens on a copy that is stored back only at the end, so the caller's state changes in
    // one step.
    SampleDecoderState next = state;
    // A counter lower than the previous block's means the 16 bits wrapped: after 0xFFF0, a value
    // of 0x0010 becomes 0x10010. Only one wrap between two blocks can be noticed. The initial -1
    // keeps the first block from counting as a wrap.
    if (counterLow < next.lastCounterLow) {
        next.counterHigh += 0x10000;
    }
    next.lastCounterLow = counterLow;
    const int32_t firstCounter = counterLow + next.counterHigh;

    const bool longRecords = recordLength == 22;
    block.samples.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kBlockHeaderLength + i * recordLength;
        RawSample sample;
        // The header counter belongs to the first record; later records count up from it by one.
        sample.counter = firstCounter + static_cast<int32_t>(i);
        sample.status = block.status;
        uint8_t phaseByte = 0;
        if (!longRecords) {
            const int32_t x = SignExtend(*HexField(reply, at, 4), 16);
            const int32_t y = SignExtend(*HexField(reply, at + 4, 4), 16);
            // Multiplying before dividing keeps the precision, and the division truncates towards
            // zero: -5 gives -330 / 100 = -3.
            sample.xPositionUm = x * 66 / 100;
            sample.yPositionUm = y * 66 / 100;
            sample.xCounts = static_cast<int16_t>(SignExtend(*HexField(reply, at + 8, 4), 16));
            sample.yCounts = static_cast<int16_t>(SignExtend(*HexField(reply, at + 12, 4), 16));
            phaseByte = static_cast<uint8_t>(*HexField(reply, at + 16, 2));
        } else {
            const int32_t x = SignExtend(*HexField(reply, at, 6), 24);
            const int32_t y = SignExtend(*HexField(reply, at + 6, 6), 24);
            // Exactly this firmware has the long record but still the fixed 66/100 scale; only
            // later ones use resolutionUm. A 24-bit value times 66 still fits an int32.
            if (firmware == kFirmwareLongForm) {
                sample.xPositionUm = x * 66 / 100;
                sample.yPositionUm = y * 66 / 100;
            } else {
                // |x| < 2^23 and the resolution is at most a few um, so this stays in range.
                sample.xPositionUm = RoundToInt32(x * resolutionUm).value_or(0);
                sample.yPositionUm = RoundToInt32(y * resolutionUm).value_or(0);
            }
            sample.xCounts = static_cast<int16_t>(SignExtend(*HexField(reply, at + 12, 4), 16));
            sample.yCounts = static_cast<int16_t>(SignExtend(*HexField(reply, at + 16, 4), 16));
            phaseByte = static_cast<uint8_t>(*HexField(reply, at + 20, 2));
        }

        int32_t index = 0;
        int32_t key = 0;
        if (longRecords) {
            // Bit 7 is masked off and the phase byte counts from one, so byte 0 gives index -1. No
            // wrap offset is applied to long records.
            index = (phaseByte & 0x7F) - 1;
            key = index;
        } else if (firmware < kFirmwareTemperature) {
            // The 8-bit phase byte's own wrap is not compensated on this firmware.
            index = phaseByte - 1;
            key = index + next.phaseWrapOffset;
        } else {
            index = (phaseByte & 0x7F) - 1;
            // A falling index counts as a wrap only when bit 7 is set. Byte 0xFF gives index 126;
            // a following 0x80 gives -1, raises the offset to 128 and yields key 127, which
            // continues the sequence.
            if ((phaseByte & 0x80) != 0 && index < next.lastRawPhase) {
                next.phaseWrapOffset += 128;
            }
            key = index + next.phaseWrapOffset;
        }
        // Must follow the wrap test above, which needs the previous record's index.
        next.lastRawPhase = index;
        sample.phase = index;
        if (renumber) {
            // Numbers phases by change of key, not by its value: from a fresh state the keys 3, 3,
            // 4 give 0, 0, 1. A leading key of -1 equals the initial lastPhaseKey, so such samples
            // keep phase -1. The count carries on across blocks.
            if (key != next.lastPhaseKey) {
                ++next.phaseCounter;
                next.lastPhaseKey = key;
            }
            sample.phase = next.phaseCounter;
        }
        block.samples.push_back(sample);
    }
    state = next;
    return block;
}

int FlashByteAddress(int page, int word)
{
    // Page 2, word 3 gives (32 + 3) * 4 = 140. Neither argument is range checked.
    return (page * kFlashWordsPerPage + word) * 4;
}

int32_t FlashWordInt(const std::array<uint8_t, 4>& bytes)
{
    // The lowest byte comes first: 78 56 34 12 reads as 0x12345678. Shifts make this independent
    // of the host's byte order, and the casts to uint32_t keep a high top byte from being shifted
    // into the sign of an int.
    const uint32_t value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                           (static_cast<uint32_t>(bytes[2]) << 16) |
                           (static_cast<uint32_t>(bytes[3]) << 24);
    return static_cast<int32_t>(value);
}

float FlashWordFloat(const std::array<uint8_t, 4>& bytes)
{
    // Reinterprets the 32 bits as a float without numeric conversion, so FlashFloatWord restores
    // the same four bytes.
    return std::bit_cast<float>(static_cast<uint32_t>(FlashWordInt(bytes)));
}

std::array<uint8_t, 4> FlashIntWord(int32_t value)
{
    // Exact inverse of FlashWordInt: the byte order here and there must change together.
    const uint32_t v = static_cast<uint32_t>(value);
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

std::array<uint8_t, 4> FlashFloatWord(float value)
{
    return FlashIntWord(static_cast<int32_t>(std::bit_cast<uint32_t>(value)));
}

uint8_t Crc8(uint8_t byte, uint8_t crc)
{
    return kCrc8Table[static_cast<uint8_t>(crc ^ byte)];
}

uint8_t Crc8(const uint8_t* data, std::size_t length)
{
    uint8_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // Each result feeds the next step, so the outcome depends on byte order as well as
        // content. An empty run returns 0.
        crc = Crc8(data[i], crc);
    }
    return crc;
}

bool IsIdChipBlockValid(const std::array<uint8_t, kIdChipBlockLength>& block)
{
    const uint8_t crc = Crc8(block.data(), kIdChipBlockLength - 1);
    // ~ promotes crc to int, so without the cast the result would be negative and never equal the
    // stored byte. Storing the complement also rejects a block of 128 zero bytes: its CRC is 0,
    // but byte 127 would have to be 0xFF.
    return static_cast<uint8_t>(~crc) == block[kIdChipBlockLength - 1];
}

// Does not verify the checksum, so call IsIdChipBlockValid first. Only bytes 0 to 11 are read,
// though the CRC covers the bytes up to 126.
IdChipData ParseIdChipBlock(const std::array<uint8_t, kIdChipBlockLength>& block)
{
    IdChipData data;
    data.serial = FlashWordInt({block[0], block[1], block[2], block[3]});
    data.sensitivity = FlashWordFloat({block[4], block[5], block[6], block[7]});
    data.fullScale = FlashWordFloat({block[8], block[9], block[10], block[11]});
    return data;
}

}  // namespace qm::gen1
