/*
 * Checks the functions that build command lines for a controller and turn its text replies, hex
 * sample blocks, flash words and ID chip bytes into values. Plain function tests compare fixed
 * inputs with literal results, with rejected input showing up as an empty optional or a sentinel
 * value. The sample block tests share a fixture whose decoder state carries counter and phase
 * history from one block to the next, so the order of decode calls inside such a test matters.
 * Their input is either a hand-written hex string or the output of the simulator's encoder, which
 * one test pins to a literal. The CRC tests compare the production function with known values and
 * with a bit-by-bit reference kept here.
 */
#include "devices/gen1/tvGen1Protocol.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tests/sim/Gen1Simulator.h"

namespace qm::gen1 {
namespace {

TEST(Gen1Protocol, ErrorReplies)
{
    struct Case {
        const char* reply;
        std::optional<int> expected;
    };
    // An empty optional means the reply is not an error at all, and the match is case-sensitive,
    // so "error 12" is ordinary text. Once the word Error is present, a missing, zero, negative,
    // non-numeric or overflowing number collapses to kErrorWordError, so a caller still sees a
    // failure.
    const Case cases[] = {
        {"OK", std::nullopt},          {"12345", std::nullopt},     {"error 12", std::nullopt},
        {"Error 97", 97},              {"Error 12", 12},            {"Error 1234", 1234},
        {"Error", kErrorWordError},    {"Error ", kErrorWordError}, {"Error 0", kErrorWordError},
        {"Error x", kErrorWordError},  {"Error -3", kErrorWordError},
        {"Error 99999999999", kErrorWordError},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseErrorReply(c.reply), c.expected) << c.reply;
    }
}

TEST(Gen1Protocol, LinesAreBoundedByTheControllerBuffer)
{
    EXPECT_EQ(FormatLine("%d?R %d\r", 0, 2), std::optional<std::string>("0?R 2\r"));
    // The terminating carriage return counts towards the length: 78 letters plus \r make 79
    // characters and fit, while one more letter makes 80 and yields no line instead of a truncated
    // one.
    const std::string long78(78, 'a');
    EXPECT_TRUE(FormatLine("%s\r", long78.c_str()).has_value());  // 79 characters
    const std::string long79(79, 'a');
    EXPECT_FALSE(FormatLine("%s\r", long79.c_str()).has_value());  // 80 characters
    // "0O" with seven large values from a file passes 80 characters.
    EXPECT_FALSE(FormatLine("0O %d %d %d %d %d %d %d\r", -2000000000, -2000000000, -2000000000,
                            -2000000000, -2000000000, -2000000000, -2000000000)
                     .has_value());
}

TEST(Gen1Protocol, CheckedConversions)
{
    EXPECT_EQ(RoundToInt32(2.5), 3);
    // Halves round towards positive infinity, as floor(x + 0.5) does: -2.5 becomes -2, where
    // std::round would give -3.
    EXPECT_EQ(RoundToInt32(-2.5), -2);
    EXPECT_EQ(RoundToInt32(-1.65), -2);
    EXPECT_FALSE(RoundToInt32(3e9).has_value());
    EXPECT_FALSE(RoundToInt32(std::numeric_limits<double>::quiet_NaN()).has_value());
    EXPECT_FALSE(RoundToInt32(std::numeric_limits<double>::infinity()).has_value());
    EXPECT_EQ(TruncateToInt32(-1.9), -1);
    // The range applies to the result after truncation, so 2147483647.5 still fits, while
    // 2147483648.0 is the first positive value that does not.
    EXPECT_EQ(TruncateToInt32(2147483647.5), 2147483647);
    EXPECT_FALSE(TruncateToInt32(2147483648.0).has_value());
}

TEST(Gen1Protocol, LevelTablesAndMirrors)
{
    const int32_t rates[] = {1024000, 512000, 256000, 128000, 64000,
                             32000,   16000,  8000,   4000,   2000};
    const int32_t accelerations[] = {20, 17, 14, 11, 9, 7, 5, 3, 2, 1};
    // Levels are 1-based, hence the level - 1 index. A negative level gives the same rate as its
    // positive counterpart.
    for (int level = 1; level <= 10; ++level) {
        EXPECT_EQ(RateForLevel(level), rates[level - 1]);
        EXPECT_EQ(RateForLevel(-level), rates[level - 1]);
        EXPECT_EQ(AccelerationForLevel(level), accelerations[level - 1]);
    }
    EXPECT_EQ(RateForLevel(13), 2048000);
    EXPECT_EQ(RateForLevel(-13), 2048000);
    EXPECT_EQ(RateForLevel(0), 5000000);
    EXPECT_EQ(RateForLevel(11), 5000000);
    // The minimum int has no positive counterpart, so it must reach the default rate without being
    // negated, which would overflow.
    EXPECT_EQ(RateForLevel(std::numeric_limits<int>::min()), 5000000);
    EXPECT_EQ(AccelerationForLevel(13), 1);
    EXPECT_EQ(AccelerationForLevel(0), 1);

    // Actuators swap in pairs, 4 with 5 and 6 with 7, so mirroring one of these twice restores it;
    // number 1 maps to itself.
    EXPECT_EQ(MirrorActuator(4), 5);
    EXPECT_EQ(MirrorActuator(5), 4);
    EXPECT_EQ(MirrorActuator(6), 7);
    EXPECT_EQ(MirrorActuator(7), 6);
    EXPECT_EQ(MirrorActuator(1), 1);
}

TEST(Gen1Protocol, ReplyParsers)
{
    EXPECT_EQ(ParseTwoNumbers("1200 2300"), (std::array<long, 2>{1200, 2300}));
    EXPECT_EQ(ParseTwoNumbers("-5   7"), (std::array<long, 2>{-5, 7}));
    EXPECT_FALSE(ParseTwoNumbers("1200").has_value());
    EXPECT_FALSE(ParseTwoNumbers("").has_value());
    EXPECT_EQ(ParseNumber("371"), 371);
    EXPECT_FALSE(ParseNumber("x").has_value());

    EXPECT_EQ(ParseHex4("0021"), 0x21u);
    // Exactly four digits are read, in either case, and whatever follows is ignored; fewer than
    // four is a failure.
    EXPECT_EQ(ParseHex4("ffFF9"), 0xFFFFu);
    EXPECT_FALSE(ParseHex4("021").has_value());
    EXPECT_FALSE(ParseHex4("0G21").has_value());

    EXPECT_EQ(ParseFlashWord("01 72 00 00"), (std::array<uint8_t, 4>{0x01, 0x72, 0x00, 0x00}));
    // A byte may have one or two hex digits, but a third digit, as in 720, or a missing fourth
    // byte rejects the whole word.
    EXPECT_EQ(ParseFlashWord("a 0B ff 7"), (std::array<uint8_t, 4>{0x0A, 0x0B, 0xFF, 0x07}));
    EXPECT_FALSE(ParseFlashWord("01 72 00").has_value());
    EXPECT_FALSE(ParseFlashWord("01 720 00 00").has_value());
    EXPECT_FALSE(ParseFlashWord("01 7Z 00 00").has_value());

    EXPECT_EQ(ParseMotionState("Idle"), 0);
    EXPECT_EQ(ParseMotionState("At Target Velocity"), 1);
    // Trailing blanks are tolerated, but the state text must be complete: "Idl" gives -1, the same
    // as an unknown state.
    EXPECT_EQ(ParseMotionState("Accelerating  "), 2);
    // This spelling is the text being matched, so correcting it here would break the match.
    EXPECT_EQ(ParseMotionState("Deaccelerating"), 3);
    EXPECT_EQ(ParseMotionState("Idl"), -1);
    EXPECT_EQ(ParseMotionState("Stalled"), -1);
}

TEST(Gen1Protocol, MoveTableEntries)
{
    // Below 1500 a negative target still prints all eight digits of its 32 bits.
    EXPECT_EQ(MoveTableEntryLine(1499, 0, -1, 0x20, 100), "0C 00 FFFFFFFF 0020 0064\r");
    // From 1500 on, the fourth field widens from four to eight hex digits; the same 0x20 prints as
    // 0020 at 1499.
    EXPECT_EQ(MoveTableEntryLine(1500, 0x81, -1, 0x20, 100), "0C 81 FFFFFFFF 00000020 0064\r");
    // A duration past 32767 ms keeps its four digits.
    EXPECT_EQ(MoveTableEntryLine(1500, 1, 5, 6, static_cast<int16_t>(40000)),
              "0C 01 00000005 00000006 9C40\r");

    // Eleven bytes go to an entry and one entry is held back: 8192 / 11 is 744, leaving 743. Fewer
    // than 11 bytes therefore gives -1, not zero.
    EXPECT_EQ(MoveTableCapacityFromBytes(8192), 8192 / 11 - 1);
    EXPECT_EQ(MoveTableCapacityFromBytes(10), -1);
    EXPECT_EQ(MoveTableCapacityFromBytes(65536 + 110), 9);  // kept as 16 bits
}

class SampleBlocks : public ::testing::Test {
protected:
    // Widened from float, so the value is the nearest float to 0.165 and not the double literal.
    static constexpr double kResolution = static_cast<double>(0.165f);
    // GoogleTest builds a new fixture for each test, so history starts fresh there but persists
    // across decode calls within one test.
    SampleDecoderState state;
};

TEST_F(SampleBlocks, LongRecordFields)
{
    // The header is three four-digit fields: counter, status and bytes in use. The 22-digit record
    // that follows holds two six-digit positions, two four-digit counts and a two-digit phase
    // byte, giving 12 + 22 = 34 characters.
    const std::string reply = "FFF080000021FFFFF600006403E8FC1801";
    ASSERT_EQ(reply.size(), 34u);
    const auto block = DecodeSampleBlock(reply, 1501, kResolution, false, state);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->status, 0x8000);
    EXPECT_EQ(block->bytesInUse, 0x21u);
    ASSERT_EQ(block->samples.size(), 1u);
    const RawSample& s = block->samples[0];
    EXPECT_EQ(s.counter, 65520);
    // FFFFF6 is -10 in 24-bit two's complement; times 0.165 that is -1.65, which rounds to -2. The
    // other position is 100, or 16.5, which rounds up to 17.
    EXPECT_EQ(s.xPositionUm, -2);
    EXPECT_EQ(s.yPositionUm, 17);
    EXPECT_EQ(s.xCounts, 1000);
    EXPECT_EQ(s.yCounts, -1000);
    EXPECT_EQ(s.phase, 0);

    // The next block's counter has wrapped: 65536 is added.
    const auto next = DecodeSampleBlock("000580000021FFFFF600006403E8FC1801", 1501, kResolution,
                                        false, state);
    ASSERT_TRUE(next.has_value());
    ASSERT_EQ(next->samples.size(), 1u);
    EXPECT_EQ(next->samples[0].counter, 65541);
}

TEST_F(SampleBlocks, IncompleteAndMalformedReplies)
{
    // 33 characters: the header but no whole record.
    auto block = DecodeSampleBlock("FFF080000021FFFFF600006403E8FC180", 1501, kResolution, false,
                                   state);
    ASSERT_TRUE(block.has_value());
    EXPECT_TRUE(block->samples.empty());
    // A valid header updates the counter history even when no record follows.
    EXPECT_EQ(state.lastCounterLow, 0xFFF0);

    // Rejected replies must leave the state untouched. Their counter 0005 is below the stored
    // FFF0, so a partial update would count a wrap that the next good block would count again.
    SampleDecoderState before = state;
    EXPECT_FALSE(DecodeSampleBlock("00058000002", 1501, kResolution, false, state).has_value());
    EXPECT_FALSE(DecodeSampleBlock("0005800000G1FFFFF600006403E8FC1801", 1501, kResolution,
                                   false, state)
                     .has_value());
    // The blank sits at the start of the x counts field. A lenient number parser would skip it and
    // read 3E8, so every character has to be checked as a hex digit.
    EXPECT_FALSE(DecodeSampleBlock("000580000021FFFFF6000064 3E8FC1801", 1501, kResolution,
                                   false, state)
                     .has_value());
    EXPECT_EQ(state.lastCounterLow, before.lastCounterLow);
    EXPECT_EQ(state.counterHigh, before.counterHigh);
    // A trailing partial record is not parsed, so its characters do not matter.
    EXPECT_TRUE(DecodeSampleBlock("000580000021FFFFF600006403E8FC1801zz", 1501, kResolution,
                                  false, state)
                    .has_value());
}

TEST_F(SampleBlocks, ShortRecordsScaleBy66Percent)
{
    // Positions FFFF (-1 -> 0) and 0064 (100 -> 66).
    const std::string reply = sim::EncodeGen1SampleBlock(1499, 1, 0, 0, {{-1, 100, 7, -7, 1}});
    ASSERT_EQ(reply.size(), 30u);
    // Pins the simulator's encoder to a literal, so that a matching mistake in encoder and decoder
    // cannot go unnoticed. Short records use four-digit positions, making 18 digits after the
    // 12-digit header.
    EXPECT_EQ(reply, "000100000000FFFF00640007FFF901");
    const auto block = DecodeSampleBlock(reply, 1499, kResolution, false, state);
    ASSERT_TRUE(block.has_value());
    ASSERT_EQ(block->samples.size(), 1u);
    // The integer scaling truncates towards zero: -1 * 66 / 100 is 0, not -1.
    EXPECT_EQ(block->samples[0].xPositionUm, 0);
    EXPECT_EQ(block->samples[0].yPositionUm, 66);
    EXPECT_EQ(block->samples[0].xCounts, 7);
    EXPECT_EQ(block->samples[0].yCounts, -7);
    // Firmware 1500 has long records but still scales by 66/100.
    const auto at1500 =
        DecodeSampleBlock(sim::EncodeGen1SampleBlock(1500, 2, 0, 0, {{-1000, 1000, 0, 0, 1}}), 1500,
                          kResolution, false, state);
    ASSERT_TRUE(at1500.has_value());
    // The resolution argument has no effect here; with 0.165 the result would have been -165.
    EXPECT_EQ(at1500->samples[0].xPositionUm, -660);
    EXPECT_EQ(at1500->samples[0].yPositionUm, 660);
}

TEST_F(SampleBlocks, RenumberingCountsPhaseChanges)
{
    // Renumbering continues from the stored counter: the first record counts as a change and gets
    // 5, the repeated byte keeps 5, and the new byte moves on to 6.
    state.phaseCounter = 4;
    const auto block = DecodeSampleBlock(
        sim::EncodeGen1SampleBlock(1501, 0, 0, 0, {{0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 2}}),
        1501, kResolution, true, state);
    ASSERT_TRUE(block.has_value());
    ASSERT_EQ(block->samples.size(), 3u);
    EXPECT_EQ(block->samples[0].phase, 5);
    EXPECT_EQ(block->samples[1].phase, 5);
    EXPECT_EQ(block->samples[2].phase, 6);
    EXPECT_EQ(block->samples[0].counter, 0);
    EXPECT_EQ(block->samples[2].counter, 2);
    // Without renumbering the phase is the index.
    const auto plain = DecodeSampleBlock(sim::EncodeGen1SampleBlock(1501, 3, 0, 0, {{0, 0, 0, 0, 0x83}}),
                                         1501, kResolution, false, state);
    // Bit 7 is dropped before the one is subtracted: 0x83 becomes 3, then index 2.
    EXPECT_EQ(plain->samples[0].phase, 2);
}

TEST_F(SampleBlocks, SevenBitPhaseWrapBetween1300And1499)
{
    // Index 126 (byte 0x7F), then a byte with bit 7 set and a smaller index: a wrap of 128.
    const auto block = DecodeSampleBlock(
        sim::EncodeGen1SampleBlock(1400, 0, 0, 0, {{0, 0, 0, 0, 0x7F}, {0, 0, 0, 0, 0x81}, {0, 0, 0, 0, 0x81}}),
        1400, kResolution, true, state);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->samples[0].phase, 0);
    // Byte 0x81 loses bit 7 and gives index 0, which is below 126, so the offset grows by 128. The
    // key becomes 0 + 128, differs from 126, and the phase advances by one.
    EXPECT_EQ(block->samples[1].phase, 1);
    // The same raw index again is not smaller than the last one, so neither the offset nor the
    // phase moves.
    EXPECT_EQ(block->samples[2].phase, 1);
    EXPECT_EQ(state.phaseWrapOffset, 128);
    EXPECT_EQ(state.lastRawPhase, 0);
    EXPECT_EQ(state.lastPhaseKey, 128);
    // Below 1300 the byte is the index plus one, with no compensation.
    SampleDecoderState old;
    const auto early = DecodeSampleBlock(sim::EncodeGen1SampleBlock(1200, 0, 0, 0, {{0, 0, 0, 0, 0x85}}),
                                         1200, kResolution, false, old);
    // Bit 7 stays part of the value here: 0x85 - 1 is 0x84.
    EXPECT_EQ(early->samples[0].phase, 0x84);
    EXPECT_EQ(old.phaseWrapOffset, 0);
}

TEST(Gen1Protocol, FlashWords)
{
    EXPECT_EQ(FlashByteAddress(0, 0), 0x000);
    EXPECT_EQ(FlashByteAddress(1, 0), 0x040);
    // The first argument steps by 64 bytes and the second by 4: 3 * 64 + 2 * 4 = 200, or 0xC8.
    EXPECT_EQ(FlashByteAddress(3, 2), 0x0C8);
    EXPECT_EQ(FlashByteAddress(6, 0), 0x180);
    // Words are stored least significant byte first, for integers and floats alike.
    EXPECT_EQ(FlashIntWord(0x12345678), (std::array<uint8_t, 4>{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(FlashWordInt({0xFF, 0xFF, 0xFF, 0xFF}), -1);
    EXPECT_EQ(FlashFloatWord(1.0f), (std::array<uint8_t, 4>{0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(FlashWordFloat(FlashFloatWord(-20.0f)), -20.0f);
}

// Slow reference for the table-driven Crc8. Bits are taken lowest first, so the register shifts
// right and uses 0x8C, the bit-reversed form of polynomial 0x31, starting from zero.
uint8_t BitwiseCrc8(const std::string& data)
{
    uint8_t crc = 0;
    for (unsigned char byte : data) {
        for (int bit = 0; bit < 8; ++bit) {
            const bool mix = ((crc ^ byte) & 1) != 0;
            crc >>= 1;
            if (mix) {
                crc ^= 0x8C;
            }
            byte >>= 1;
        }
    }
    return crc;
}

TEST(Gen1Protocol, Crc8)
{
    const std::string check = "123456789";
    EXPECT_EQ(Crc8(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xA1);
    const uint8_t rom[] = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(Crc8(rom, sizeof rom), 0xA2);
    // The table agrees with the bit-serial definition for every single byte.
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        // One table step from a zero CRC must equal the reference run over a one-byte string.
        // Covering all 256 values exercises the whole table.
        EXPECT_EQ(Crc8(static_cast<uint8_t>(b), 0), BitwiseCrc8(one)) << b;
    }
}

TEST(Gen1Protocol, IdChipBlock)
{
    std::array<uint8_t, kIdChipBlockLength> block{};
    const auto serial = FlashIntWord(4711);
    const auto sensitivity = FlashFloatWord(29.5f);
    const auto fullScale = FlashFloatWord(250.0f);
    // Serial, sensitivity and full scale occupy bytes 0-3, 4-7 and 8-11, in the same byte order as
    // flash words.
    for (int i = 0; i < 4; ++i) {
        block[i] = serial[i];
        block[4 + i] = sensitivity[i];
        block[8 + i] = fullScale[i];
    }
    // A non-zero byte outside the three parsed fields, still covered by the checksum.
    block[20] = 0x5A;
    // The last byte holds the complement of the CRC over the 127 bytes before it, so it must be
    // written after all the others.
    block[127] = static_cast<uint8_t>(~Crc8(block.data(), 127));
    EXPECT_TRUE(IsIdChipBlockValid(block));
    const IdChipData data = ParseIdChipBlock(block);
    EXPECT_EQ(data.serial, 4711);
    EXPECT_EQ(data.sensitivity, 29.5f);
    EXPECT_EQ(data.fullScale, 250.0f);
    // A byte never equals its own complement, so storing the plain CRC is certain to fail the
    // check.
    block[127] = Crc8(block.data(), 127);  // not complemented
    EXPECT_FALSE(IsIdChipBlockValid(block));
}

}  // namespace
}  // namespace qm::gen1
