/*
 * Checks lookup tables, default values and byte-level helpers by plain calls, with no port, thread
 * or simulator. The tests feed in indexes, strings or bytes and compare the results with fixed
 * numbers, giving special weight to the borders: the last valid row, the first invalid one, codes
 * outside a table, a zero divisor and numbers too large for 32 bits. The tests can run in any
 * order. Only the identity test changes shared state, the static HardwareIdentity fields, and it
 * resets them before and after.
 */
#include <gtest/gtest.h>

#include "devices/ControllerRecords.h"
#include "devices/gen2/Gen2Protocol.h"

namespace qm {
namespace {

// The expected revision is in thousandths, so "4.6" in the text stands as 4600.
struct FirmwareCase {
    std::vector<std::string> strings;
    int32_t expected;
};

class FirmwareRevTest : public ::testing::TestWithParam<FirmwareCase> {};

TEST_P(FirmwareRevTest, ReadsRevisionFromThirdString)
{
    EXPECT_EQ(FirmwareRevFromStrings(GetParam().strings), GetParam().expected);
}

// Text after "REV", in either case and with or without a space, is read as a number times 1000.
// The result falls back to 1300 when the third string has no "REV", when no number follows it, or
// when there are fewer than three strings, as in the case whose "REV 4.6" sits in the second. In
// the spaced case six blanks use up six of the nine characters, which leaves "4.5" and so 4500.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareRevTest,
    ::testing::Values(FirmwareCase{{"a", "b", "Board rev4.6"}, 4600},
                      FirmwareCase{{"a", "b", "Firmware REV 4.56", "d"}, 4560},
                      FirmwareCase{{"a", "b", "REV 4.559"}, 4559},
                      FirmwareCase{{"a", "b", "Rev5.00 build 7"}, 5000},
                      // Only nine characters after "REV" are read.
                      FirmwareCase{{"a", "b", "REV      4.56"}, 4500},
                      FirmwareCase{{"a", "b", "no revision here"}, 1300},
                      FirmwareCase{{"a", "b", "REV none"}, 1300},
                      FirmwareCase{{"x", "REV 4.6"}, 1300},
                      FirmwareCase{{}, 1300}));

TEST(ModelNameTest, GroupsRowsAndErrors)
{
    // Row 7 of product type 1 is a valid row whose name happens to be "undefined", while row 8 is
    // past the end and gives an error text. Callers can therefore tell the two apart.
    EXPECT_EQ(ModelName(1, 7, 0), "undefined");
    EXPECT_EQ(ModelName(1, 8, 0), "Invalid Model String");
    EXPECT_EQ(ModelName(8, 0, 0), "Invalid Product String");
    EXPECT_EQ(ModelName(-1, 0, 0), "Invalid Product String");
    EXPECT_EQ(ModelName(0, -1, 0), "Invalid Model String");
    // Product type 6 picks its row by the variant, not the model.
    EXPECT_EQ(ModelName(6, 0, 3), ModelName(6, 200, 3));
    EXPECT_NE(ModelName(6, 0, 3), ModelName(6, 0, 2));
    EXPECT_EQ(ModelName(6, 0, 7), "Invalid Model String");

    // Number of valid rows for each product type. For type 6, for example, 7 means that variant 6
    // is the last accepted and variant 7 gives "Invalid Model String". Adding or removing a name
    // in a table means changing its count here.
    const int rows[8] = {7, 8, 4, 5, 3, 2, 7, 3};
    for (int product = 0; product < 8; ++product) {
        const int row = rows[product] - 1;
        const int model = product == 6 ? 0 : row;
        const int variant = product == 6 ? row : 0;
        EXPECT_NE(ModelName(product, model, variant), "Invalid Model String") << product;
        EXPECT_EQ(ModelName(product, product == 6 ? 0 : rows[product],
                            product == 6 ? rows[product] : 0),
                  "Invalid Model String")
            << product;
        // The last row is a placeholder for these five types; types 3, 4 and 5 end with a real
        // name.
        const bool lastUndefined =
            product == 0 || product == 1 || product == 2 || product == 6 || product == 7;
        EXPECT_EQ(ModelName(product, model, variant) == "undefined", lastUndefined) << product;
        for (int r = 0; r < rows[product]; ++r) {
            EXPECT_LE(ModelName(product, product == 6 ? 0 : r, product == 6 ? r : 0).size(), 31u);
        }
    }
}

TEST(ChannelListTest, BuiltInLists)
{
    const auto vasculon = BuiltInChannels(3);
    ASSERT_EQ(vasculon.size(), 3u);
    EXPECT_EQ(vasculon[0].name, "Stretch");
    EXPECT_EQ(vasculon[1].name, "Twist");
    EXPECT_EQ(vasculon[2].name, "Inflate");
    EXPECT_EQ(vasculon[1].flags, 0x0400);
    EXPECT_EQ(vasculon[2].unitFlags, 0x0080);
    EXPECT_EQ(vasculon[2].displayFlags, 2);  // no position display
    EXPECT_EQ(vasculon[2].index, 2);
    EXPECT_EQ(vasculon[2].motorChannel, 2);
    EXPECT_EQ(vasculon[2].sensorIndex, 2);

    const auto uniaxial = BuiltInChannels(2);
    ASSERT_EQ(uniaxial.size(), 1u);
    EXPECT_EQ(uniaxial[0].name, "Magnitude");
    EXPECT_EQ(uniaxial[0].flags, 0x0011);
    EXPECT_EQ(uniaxial[0].unitFlags, 0x0020);

    // Kinds 2 and 3 have lists of their own. Other values, negative ones included, fall back to
    // the X and Y pair instead of giving an empty list.
    for (int kind : {0, 1, 4, -7}) {
        const auto xy = BuiltInChannels(kind);
        ASSERT_EQ(xy.size(), 2u);
        EXPECT_EQ(xy[0].name, "X");
        EXPECT_EQ(xy[1].name, "Y");
        EXPECT_EQ(xy[1].index, 1);
        EXPECT_EQ(xy[1].displayFlags, 3);
        EXPECT_EQ(xy[1].flags, 0x0003);
        EXPECT_EQ(xy[1].unitFlags, 0x0004);
    }
}

TEST(RecordDefaultsTest, SampleAxisAndMotion)
{
    // A const object without an initializer compiles only if its type supplies its own defaults,
    // so the record must keep setting its members itself. The -1 and -99999 values mark fields
    // that nothing has filled yet, while forces and positions start at zero.
    const SampleRecord sample;
    EXPECT_EQ(sample.counter, -1);
    EXPECT_EQ(sample.entryIndex, -1);
    EXPECT_EQ(sample.temperature, -1.0f);
    EXPECT_EQ(sample.spare1, -99999);
    EXPECT_EQ(sample.spare2, -1);
    EXPECT_EQ(sample.link, nullptr);
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(sample.forces[c], 0.0f);
        EXPECT_EQ(sample.positions[c], 0);
    }

    const AxisRecord axis;
    EXPECT_EQ(axis.fullScale, 250.0);
    EXPECT_EQ(axis.calibration, 30.0);
    EXPECT_EQ(axis.factoryCalibration, 30.0);
    EXPECT_EQ(axis.excitation, 5.0);
    EXPECT_EQ(axis.scale, 10.0);
    EXPECT_EQ(axis.present, 1);
    EXPECT_EQ(axis.curveFactor, 100.0);
    EXPECT_EQ(axis.curveZero, 2070);
    // With the default gain, the default scale rule gives 250 × 0.3182 / 30.
    EXPECT_NEAR(axis.gain * 5.0, 517.7615336266499, 1e-12);
    // The two conversions must undo each other, here to within the four last-place units that the
    // macro allows.
    EXPECT_DOUBLE_EQ(axis.RawToForce(axis.ForceToRaw(123.5)), 123.5);

    const MotionSettings motion;
    EXPECT_EQ(motion.preload[0], 2);
    EXPECT_EQ(motion.preload[1], 100);
    EXPECT_EQ(motion.preload[4], 5);
    EXPECT_EQ(motion.rateLevel[5], 8);
    EXPECT_EQ(motion.accelerationLevel[5], 10);
    EXPECT_EQ(motion.gainDivisor, 100);
    EXPECT_EQ(motion.preloadTimeLimitS, 10.0f);

    MoveTableEntry entry;
    entry.flags = 64;
    // 2 to the power 40 does not fit in 32 bits, so narrowing this field would make the copy check
    // fail.
    entry.value = 1LL << 40;
    entry.ints = {3, 4};
    entry.flagBytes = {1, 2, 3};
    entry.setName = "Set 1";
    const MoveTableEntry copy = entry;
    EXPECT_EQ(copy.value, entry.value);
    EXPECT_EQ(copy.ints, entry.ints);
    EXPECT_EQ(copy.flagBytes, entry.flagBytes);
    EXPECT_EQ(copy.setName, "Set 1");
}

TEST(MotionSettingsTest, RescalesGainsToDivisor100)
{
    MotionSettings motion;
    // Only elements 1 and 2 are expected to be rescaled, by gain × 100 / divisor: 50 × 100 / 50 =
    // 100. Element 0 has to stay at 2, and the divisor becomes 100 so that it matches the new
    // gains.
    motion.preload = {2, 50, 50, 3, 5};
    motion.gainDivisor = 50;
    EXPECT_TRUE(motion.RescaleGains());
    EXPECT_EQ(motion.preload[1], 100);
    EXPECT_EQ(motion.preload[2], 100);
    EXPECT_EQ(motion.preload[0], 2);
    EXPECT_EQ(motion.gainDivisor, 100);

    motion.preload = {2, 33, 1, 3, 5};
    motion.gainDivisor = 200;
    EXPECT_TRUE(motion.RescaleGains());
    EXPECT_EQ(motion.preload[1], 17);  // 16.5 rounds away from zero
    EXPECT_EQ(motion.preload[2], 1);   // 0.5 likewise

    motion.preload = {2, 50, 50, 3, 5};
    // A zero divisor cannot be scaled from. The call reports false and leaves the gains alone, yet
    // still sets the divisor to 100.
    motion.gainDivisor = 0;
    EXPECT_FALSE(motion.RescaleGains());
    EXPECT_EQ(motion.preload[1], 50);
    EXPECT_EQ(motion.gainDivisor, 100);

    // 2000000000 × 100 / 1 is far above the 32-bit limit, so the product has to be formed in a
    // wider type and clamped before it is stored.
    motion.preload = {2, 2000000000, 50, 3, 5};
    motion.gainDivisor = 1;
    EXPECT_TRUE(motion.RescaleGains());
    EXPECT_EQ(motion.preload[1], 2147483647);  // saturates, no overflow
}

TEST(IdentityTest, PredicatesFollowProductType)
{
    // The identity fields are static and shared by the whole test program, so values left by
    // another test would spoil the checks of the defaults.
    HardwareIdentity::Reset();
    EXPECT_EQ(HardwareIdentity::productType, -1);
    EXPECT_EQ(HardwareIdentity::model, 255);
    EXPECT_EQ(HardwareIdentity::variant, 255);
    EXPECT_EQ(HardwareIdentity::reserved, -1);
    EXPECT_FALSE(IsStrainvexProduct());
    EXPECT_FALSE(IsTallomerFamily());

    HardwareIdentity::productType = 6;
    EXPECT_TRUE(IsTallomerPlusProduct());
    EXPECT_TRUE(IsTallomerFamily());
    EXPECT_FALSE(IsTallomerProduct());
    HardwareIdentity::productType = 1;
    EXPECT_TRUE(IsTallomerProduct());
    EXPECT_TRUE(IsTallomerFamily());
    HardwareIdentity::productType = 5;
    EXPECT_TRUE(IsVasculonProduct());
    HardwareIdentity::productType = 0;
    EXPECT_TRUE(IsStrainvexProduct());
    HardwareIdentity::Reset();
}

TEST(NameTablesTest, SensorTypesAndRates)
{
    EXPECT_EQ(SensorTypeName(0), "Tension-Compress. LoadCell");
    EXPECT_EQ(SensorTypeName(3), "Torsion Load Cell");
    EXPECT_EQ(SensorTypeName(4), "Pressure Sensor");
    EXPECT_EQ(SensorTypeName(6), "Shear LoadCell");
    EXPECT_EQ(SensorTypeName(7), "undefined");
    EXPECT_EQ(SensorTypeName(8), "undefined");
    EXPECT_EQ(SensorTypeName(-1), "undefined");
    EXPECT_TRUE(IsPressureSensorType(4));
    // Type 7 has no name of its own but still counts as a pressure sensor.
    EXPECT_TRUE(IsPressureSensorType(7));
    EXPECT_FALSE(IsPressureSensorType(5));

    // Codes 0 to 3 have their own rates; code 4 and values outside the table give 2000.
    const std::pair<int, int> rates[] = {{0, 100}, {1, 400}, {2, 500}, {3, 1000}, {4, 2000},
                                         {-1, 2000}, {99, 2000}};
    for (auto [code, hz] : rates) {
        EXPECT_EQ(SampleRateHz(code), hz) << code;
    }
}

TEST(Gen2ProtocolTest, FramesAndReplies)
{
    // The literal is split because a hex escape takes in as many hex digits as follow: "\x1Ca"
    // would be read as one escape. The same holds for 'c', but not for ';' or 'R' below.
    EXPECT_EQ(gen2::CommandFrameF('a', "(%d)", 0), std::string("\x1C" "a(0)"));
    EXPECT_EQ(gen2::CommandFrameF('c', "(1000, %u, %u)", 2u, 3u),
              std::string("\x1C" "c(1000, 2, 3)"));
    EXPECT_EQ(gen2::CommandFrame(';'), std::string("\x1C;"));
    EXPECT_EQ(gen2::ProgramFrame('R'), std::string("\x1DR"));
    EXPECT_EQ(gen2::TextCommandF("QueryRev(%d)", 2), "QueryRev(2)");
    // The explicit length of 5 carries the NUL into the view; the bytes sent end before it.
    EXPECT_EQ(gen2::WireBytes(std::string_view("ab\0cd", 5)), "ab");

    EXPECT_EQ(gen2::ParseIntReply("3712"), 3712);
    EXPECT_EQ(gen2::ParseIntReply("abc"), 0);
    EXPECT_EQ(gen2::ParseIntReply(" -12x"), -12);
    // Too large a number stops at the 32-bit maximum instead of wrapping, and text without a
    // leading number gives 0.
    EXPECT_EQ(gen2::ParseIntReply("99999999999"), 2147483647);
    EXPECT_DOUBLE_EQ(gen2::ParseFloatReply("1.25e2"), 125.0);
    EXPECT_DOUBLE_EQ(gen2::ParseFloatReply(""), 0.0);

    // Values are little-endian: FE FF at offset 2 is 0xFFFE, or -2 as a signed word, and 00 00 80
    // 3F at offset 4 is 0x3F800000, the float 1.0.
    const uint8_t bytes[] = {0x21, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x80, 0x3F};
    EXPECT_EQ(gen2::ReadU16(bytes, 0), 0x0021);
    EXPECT_EQ(gen2::ReadI16(bytes, 2), -2);
    EXPECT_EQ(gen2::ReadI32(bytes, 0), static_cast<int32_t>(0xFFFE0021u));
    EXPECT_EQ(gen2::ReadF32(bytes, 4), 1.0f);
    EXPECT_EQ(gen2::ReadI8(bytes, 2), -2);
}

}  // namespace
}  // namespace qm
