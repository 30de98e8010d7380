/*
 * Checks how ControlParameters reads, writes, compares and copies the settings of a CONTROLS block
 * for types 16 and 17. Text goes in through ReadKeys, which feeds one key at a time to Read, and
 * comes out through Written, which returns the block as a string with CRLF line ends. The two are
 * also chained, so that a written block is read back and written again. Messages logged on the way
 * are collected in a global list that the fixture empties before each test, and the tests use it
 * to tell reported input from input that is accepted silently.
 */
#include "model/ControlParameters.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/MessageLog.h"
#include "platform/TextFile.h"
#include "model/AlmostEqual.h"
#include "model/Tokens.h"

namespace qm {
namespace {

// Guards g_messages in RecordMessage and Messages, so that a message logged from another thread
// cannot collide with a test reading the list.
std::mutex g_messagesMutex;
std::vector<std::string> g_messages;

void RecordMessage(std::string text, intptr_t)
{
    std::lock_guard<std::mutex> lock(g_messagesMutex);
    g_messages.push_back(std::move(text));
}

class ControlParametersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list is emptied before the callback is registered, so nothing recorded for this test
        // is wiped and nothing from the previous test is counted.
        g_messages.clear();
        MessageLog::GetInstance()->SetCallback(&RecordMessage, 0);
    }
    // The log instance ends with the test, which is why SetUp fetches it and registers the
    // callback anew each time.
    void TearDown() override { MessageLog::EndInstance(); }

    // Returns a copy made under the lock, so the caller can go through it without holding the
    // mutex.
    static std::vector<std::string> Messages()
    {
        std::lock_guard<std::mutex> lock(g_messagesMutex);
        return g_messages;
    }
};

std::string Written(const ControlParameters& c, int type, int axisCount)
{
    // CrlfOstream wraps target, and the inner scope destroys it before target is read, so the text
    // is taken only once the wrapper is finished with it.
    std::ostringstream target;
    {
        CrlfOstream out(target);
        c.Write(out, type, axisCount);
    }
    return target.str();
}

// The CONTROLS block framing: every token up to a BEGIN keyword is a key. Returns the token
// that ended the block.
std::string ReadKeys(ControlParameters& c, std::istream& in)
{
    std::string token;
    ReadToken(in, token);
    while (BlockContinues(in, token)) {
        // The key is copied because Read gets token as well and leaves the next unread token in
        // it. Without the copy, key would change while its values are being read.
        const std::string key = token;
        c.Read(in, key, token);
    }
    return token;
}

// For tests that need only the closing token. Those that check for a failed stream afterwards make
// their own istringstream and call the other overload.
std::string ReadKeys(ControlParameters& c, const std::string& text)
{
    std::istringstream in(text);
    return ReadKeys(c, in);
}

bool HasLine(const std::string& text, const std::string& line)
{
    // The CRLF put in front lets the first line match like the others, and the one after line
    // forces a match to the line's end: "Zoom\t1" is not found in a text that holds "Zoom\t1.75".
    // A last line without CRLF does not match.
    return ("\r\n" + text).find("\r\n" + line + "\r\n") != std::string::npos;
}

TEST_F(ControlParametersTest, DefaultType16Block)
{
    const ControlParameters c;
    // Pins the exact text, including order and separators: some keys are followed by a tab, while
    // RangePosLimits and RangeForceLimits use blanks. The 2 after each range key is the axis count
    // passed in, followed by three values for each axis.
    EXPECT_EQ(Written(c, 16, 2),
              "Timestamp\tSeconds\r\n"
              "SampleSizeX_um\t5000\r\n"
              "SampleSizeY_um\t5000\r\n"
              "NumTrueStrainSegments\t10\r\n"
              "NumDataAveragingPoints\t1\r\n"
              "RangePosLimits 2 0 1000 200000 0 1000 200000\r\n"
              "RangeForceLimits 2 1 -1 -1 1 -1 -1\r\n"
              "TemperatureWarnings\t1\t1\r\n"
              "ResetWarning\t1\r\n"
              "ZeroWarning\t1\r\n"
              "DimensionWarning\t0\r\n"
              "SystemCompensation\t2\r\n"
              "OutputColumns\tRepeat\tCycle\tTime_S\r\n");
}

TEST_F(ControlParametersTest, Type17Block)
{
    ControlParameters c;
    EXPECT_TRUE(HasLine(Written(c, 17, 0), "Beam\tRectangular 0 0 0 0"));
    EXPECT_TRUE(HasLine(Written(c, 17, 0), "Zoom\t-1"));
    // The four numbers are length, width, thickness and modulus. The last input line needs no
    // CRLF: reading takes a plain newline although writing produces CRLF.
    ReadKeys(c, "Beam Rectangular 10 1 0.1 200000\nZoom 1.75\n");
    EXPECT_EQ(Written(c, 17, 0),
              "Beam\tRectangular 10 1 0.1 200000\r\n"
              "Zoom\t1.75\r\n"
              "HoldPhaseControl\t0 50 1\r\n"
              "TemperatureWarnings\t1\t1\r\n"
              "TrackingControl\t5 21 3 30\r\n"
              "CamerasUsed 1\r\n");
}

TEST_F(ControlParametersTest, OptionalLines)
{
    ControlParameters c;
    c.spring = true;
    c.sizeAdjustWithPreload = true;
    c.imageStrainOverlay = true;
    // The value is above INT_MAX, so it would come out negative if it were read or written as a
    // signed 32-bit int.
    c.imageStrainOverlaySetting = 4000000000u;
    c.autoOpticsCentering = true;
    c.gridOverlay = true;
    c.gridOverlaySetting = 25;
    c.disableHeaterErrors = true;
    const std::string t16 = Written(c, 16, 2);
    EXPECT_TRUE(HasLine(t16, "Spring 0.227928 -6.99e-05 0.022426 -6.393e-05 9 230 0"));
    EXPECT_TRUE(HasLine(t16, "SizeAdjustWithPreload"));
    EXPECT_TRUE(HasLine(t16, "ImageStrainOverlay\t4000000000"));
    const std::string t17 = Written(c, 17, 0);
    EXPECT_TRUE(HasLine(t17, "AutoOpticsCentering"));
    EXPECT_TRUE(HasLine(t17, "GridOverlay\t25"));
    EXPECT_TRUE(HasLine(t17, "DisableHeaterErrors"));
    EXPECT_TRUE(HasLine(t17, "ImageStrainOverlay\t4000000000"));
    // The spring flag is still on here, yet type 17 leaves the line out: the type decides first,
    // the flag second.
    EXPECT_EQ(t17.find("Spring"), std::string::npos);
}

TEST_F(ControlParametersTest, EachTypeWritesOnlyItsLines)
{
    const ControlParameters c;
    const std::string t16 = Written(c, 16, 2);
    const std::string t17 = Written(c, 17, 0);
    for (const char* key : {"Beam", "Zoom", "TrackingControl", "CamerasUsed"}) {
        EXPECT_EQ(t16.find(key), std::string::npos) << key;
    }
    for (const char* key : {"Timestamp", "SampleSize", "OutputColumns", "RangePosLimits"}) {
        EXPECT_EQ(t17.find(key), std::string::npos) << key;
    }
    // A type other than the two known ones produces no text at all, not even shared lines such as
    // TemperatureWarnings.
    EXPECT_EQ(Written(c, 15, 2), "");
    // The axis count is held between 0 and 6, the number of axes kept: 9 writes six groups and -3
    // writes a count of 0 with no groups. The count in the line thus agrees with the groups that
    // follow it.
    EXPECT_TRUE(HasLine(Written(c, 16, 9), "RangePosLimits 6" +
                                               std::string(" 0 1000 200000") + " 0 1000 200000" +
                                               " 0 1000 200000 0 1000 200000 0 1000 200000" +
                                               " 0 1000 200000"));
    EXPECT_TRUE(HasLine(Written(c, 16, -3), "RangeForceLimits 0"));
}

TEST_F(ControlParametersTest, Zoom)
{
    struct Case {
        const char* text;
        int code;
        const char* written;
    };
    // A factor has to lie close to a listed one: 2.254 is 0.004 away from 2.25 and gets code 7,
    // while 1.8 is 0.05 away from 1.75 and gets -1. What is written is the listed factor, not the
    // number that was read. The values of 1e300 are beyond the range of float and must end as -1
    // too.
    const Case cases[] = {
        {"1.75", 5, "1.75"}, {"1.8", -1, "-1"},   {"0.6", 0, "0.6"},    {"0.7", 1, "0.7"},
        {"60", 24, "60"},    {"1e300", -1, "-1"}, {"-1e300", -1, "-1"}, {"-1", -1, "-1"},
        {"2.254", 7, "2.25"},
    };
    for (const Case& c : cases) {
        ControlParameters p;
        // Starts from a valid code that no case expects, so a result of -1 shows that Zoom
        // overwrote the old value instead of leaving it alone.
        p.zoomCode = 3;
        ReadKeys(p, std::string("Zoom ") + c.text);
        EXPECT_EQ(p.zoomCode, c.code) << c.text;
        EXPECT_TRUE(HasLine(Written(p, 17, 0), std::string("Zoom\t") + c.written)) << c.text;
    }
    ControlParameters p;
    p.zoomCode = 3;
    // Stream extraction does not accept "nan" as a number, so the stream fails and the old code
    // stays. That differs from a number that matches no factor, which sets the code to -1.
    std::istringstream in("Zoom nan");
    ReadKeys(p, in);
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(p.zoomCode, 3);
    // The factors have float precision: 0.6f widened to double is not equal to the double 0.6, so
    // comparing with plain 0.6 would fail.
    EXPECT_EQ(ControlParameters::ZoomFactorOf(0), static_cast<double>(0.6f));
    EXPECT_EQ(ControlParameters::ZoomFactorOf(25), -1);
    p.SetZoomFactor(std::numeric_limits<double>::infinity());
    EXPECT_EQ(p.zoomCode, -1);
}

TEST_F(ControlParametersTest, KeyEffects)
{
    ControlParameters c;
    c.beamThicknessMm = 0.25;
    // One block with many keys, where each key must take exactly its own values; one too many or
    // too few would shift the keys after it. UseConsole comes after UseJoystick and switches it
    // off again.
    ReadKeys(c,
             "Beam Circular 20 0.5 1000\n"
             "UseJoystick\nUseConsole\n"
             "HoldMode Stress\n"
             "Collage 3 2.5 7\nZStack 4 0.5\nUseSystemCompensation\n"
             "Timestamp MilliSeconds\nInput in.txt\nOutput out.txt\n"
             "SamplingInterval_ms 250\nDetectEmbryo\nGridOverlay 40\nImageStrainOverlay 9\n"
             "HoldPhaseControl 1 20 0.5\nTrackingControl 1 2 3 4\nTemperatureWarnings 0 2.5\n"
             "Spring 1 2 3 4 5 6 7\nSoftLimits 10 20 30 40\n");
    EXPECT_EQ(c.beamShape, BeamShape::Circular);
    EXPECT_EQ(c.beamLengthMm, 20);
    EXPECT_EQ(c.beamWidthMm, 0.5);
    EXPECT_EQ(c.beamModulusMpa, 1000);
    // Circular takes three numbers, without a thickness, so the value set before reading survives.
    EXPECT_EQ(c.beamThicknessMm, 0.25);
    EXPECT_TRUE(HasLine(Written(c, 17, 0), "Beam\tCircular 20 0.5 1000"));
    EXPECT_FALSE(c.useJoystick);
    EXPECT_FALSE(c.holdMode);
    EXPECT_EQ(c.collageCount, 3);
    EXPECT_EQ(c.collageStep, 2.5);
    EXPECT_EQ(c.collageValue3, 7);
    EXPECT_EQ(c.zStackCount, 4);
    EXPECT_EQ(c.systemCompensation, 1);
    EXPECT_EQ(c.timestamp, TimeUnits::MilliSeconds);
    EXPECT_EQ(c.input, "in.txt");
    EXPECT_EQ(c.output, "out.txt");
    EXPECT_EQ(c.samplingIntervalMs, 250u);
    EXPECT_TRUE(c.detectEmbryo);
    EXPECT_TRUE(c.gridOverlay);
    EXPECT_EQ(c.gridOverlaySetting, 40);
    EXPECT_TRUE(c.imageStrainOverlay);
    EXPECT_EQ(c.imageStrainOverlaySetting, 9u);
    EXPECT_TRUE(c.holdPhaseControl);
    EXPECT_EQ(c.holdPhaseSlowRatio, 0.5);
    EXPECT_EQ(c.trackingControl, (std::array<int, 4>{1, 2, 3, 4}));
    EXPECT_FALSE(c.temperatureWarnings);
    EXPECT_EQ(c.temperatureToleranceC, 2.5f);
    EXPECT_TRUE(c.spring);
    EXPECT_EQ(c.springCoefficients[5], 6);
    EXPECT_EQ(c.springValue, 7);
    // SoftLimits takes a minimum and a maximum per axis, so axis 1 gets the second pair, 30 and
    // 40. It also switches the limits on, and axis 2 is left as it was.
    EXPECT_TRUE(c.axisLimits[1].positionLimitsOn);
    EXPECT_EQ(c.axisLimits[1].positionMax, 40);
    EXPECT_FALSE(c.axisLimits[2].positionLimitsOn);

    ControlParameters d;
    // Both keys stand on one line, because tokens and not line ends separate them. An unknown time
    // unit is stored as -1 and written as InvalidTimeUnits, without a message.
    ReadKeys(d, "HoldMode Strain Timestamp Fortnights");
    EXPECT_TRUE(d.holdMode);
    EXPECT_EQ(d.timestamp, -1);
    EXPECT_TRUE(HasLine(Written(d, 16, 2), "Timestamp\tInvalidTimeUnits"));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ControlParametersTest, ForceLimits)
{
    ControlParameters c;
    ReadKeys(c, "RangeForceLimits 2 0 -50 50 1 -60 60\n");
    EXPECT_FALSE(c.axisLimits[0].forceLimitsOn);
    EXPECT_EQ(c.axisLimits[1].forceMax, 60);
    // The range read from the block is kept in the fields, but as long as forceRangeUnset is true
    // the line shows -1 -1 in its place. Reading a range does not clear that flag; the code using
    // the class has to do it, as the next step shows.
    EXPECT_TRUE(HasLine(Written(c, 16, 2), "RangeForceLimits 2 0 -1 -1 1 -1 -1"));
    c.axisLimits[1].forceRangeUnset = false;
    EXPECT_TRUE(HasLine(Written(c, 16, 2), "RangeForceLimits 2 0 -1 -1 1 -60 60"));

    ControlParameters d;
    // Set to values other than the defaults, to show that the X entry changes the maximum and
    // switches the limits on but leaves the minimum alone.
    d.axisLimits[0].forceMin = -7;
    d.axisLimits[0].forceLimitsOn = false;
    ReadKeys(d, "SoftForceLimits X 100 Y -2147483648\n");
    EXPECT_EQ(d.axisLimits[0].forceMax, 100);
    EXPECT_EQ(d.axisLimits[0].forceMin, -7);
    EXPECT_TRUE(d.axisLimits[0].forceLimitsOn);
    // The Y entry sets both ends, the minimum being the negated maximum. Negating INT_MIN
    // overflows an int, hence the clamp to INT_MAX.
    EXPECT_EQ(d.axisLimits[1].forceMax, INT_MIN);
    EXPECT_EQ(d.axisLimits[1].forceMin, INT_MAX);  // minus INT_MIN, clamped
    // This form has no axis letters: the first number becomes the maximum of axis 0, and the
    // second, negated, the minimum of axis 1, so 9 gives -9.
    ReadKeys(d, "SoftForceLimits2 5 9\n");
    EXPECT_EQ(d.axisLimits[0].forceMax, 5);
    EXPECT_EQ(d.axisLimits[1].forceMin, -9);
}

TEST_F(ControlParametersTest, RangeCounts)
{
    ControlParameters c;
    std::string next = ReadKeys(c, "RangePosLimits -5 ResetWarning 0");
    EXPECT_EQ(next, "");
    EXPECT_FALSE(c.resetWarning);  // a negative count reads nothing, the next key reads on

    // Eight axes: six are kept, the rest are read and dropped.
    ControlParameters d;
    std::string eight = "RangePosLimits 8";
    for (int axis = 0; axis < 8; ++axis) {
        // Each group is flag, minimum and maximum, so axis 5 reads "1 5 105". Had groups 6 and 7
        // been left in the stream, their numbers would be taken for keys and ZeroWarning would not
        // follow cleanly.
        eight += " 1 " + std::to_string(axis) + " " + std::to_string(100 + axis);
    }
    ReadKeys(d, eight + "\nZeroWarning 0\n");
    EXPECT_EQ(d.axisLimits[5].positionMin, 5);
    EXPECT_TRUE(d.axisLimits[5].positionLimitsOn);
    EXPECT_FALSE(d.zeroWarning);

    // A huge count at the end of the input ends at the first value that is not there.
    ControlParameters e;
    // The count promises two billion axes, but the input ends after the first flag. The loop must
    // stop on the failed stream rather than run through the count, and the minimum of axis 0 keeps
    // its default of 1000.
    std::istringstream in("RangePosLimits 2000000000 1");
    ReadKeys(e, in);
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(e.axisLimits[0].positionMin, 1000);
}

TEST_F(ControlParametersTest, UnknownKeysAreReportedInTurn)
{
    ControlParameters c;
    const ControlParameters before = c;
    // Keys are case-sensitive, so this one is unknown. Nothing tells the reader that 5000 was
    // meant as its value, so that token is tried as a key as well, which makes two messages.
    ReadKeys(c, "samplesizex_um 5000\n");
    const std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 2u);
    for (const std::string& m : messages) {
        EXPECT_EQ(m, "Unknown Control Parameter Name in Data File\n\n");
    }
    EXPECT_FALSE(c.Differs(before, 16, 2));
    EXPECT_FALSE(c.Differs(before, 17, 0));
}

TEST_F(ControlParametersTest, WordValuesHandBackABlockKeyword)
{
    // Each key here expects a word but meets the keyword that opens the next block. The keyword
    // must be handed back as the closing token, or the caller would miss that block, and the
    // setting must keep its old value. In the last case the X limit of 5 is already read, yet it
    // is not applied because the Y part is missing.
    for (const char* key : {"Timestamp", "Input", "Output", "HoldMode", "Beam",
                            "SoftForceLimits", "SoftForceLimits X 5"}) {
        ControlParameters c;
        c.input = "kept";
        std::istringstream in(std::string(key) + "\nBEGIN_MULTISET\nName\n");
        EXPECT_EQ(ReadKeys(c, in), "BEGIN_MULTISET") << key;
        EXPECT_EQ(c.timestamp, TimeUnits::Seconds);
        EXPECT_EQ(c.input, "kept");
        EXPECT_TRUE(c.holdMode);
        EXPECT_EQ(c.axisLimits[0].forceMax, -1);
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ControlParametersTest, OutputColumnsLine)
{
    ControlParameters c;
    // The columns end with the line, not with a count, so ZeroWarning on the next line is a key
    // again. The digit before the underscore is the channel. Force_psi is accepted on reading but
    // written as 0_Pressure_psi, and the unknown name 5 still takes a place, as
    // InvalidOutputColumn.
    ReadKeys(c, "OutputColumns\tTime_S\t1_Force_mN\tForce_psi\t5\r\nZeroWarning 0\r\n");
    ASSERT_EQ(c.outputColumns.size(), 4u);
    EXPECT_EQ(c.outputColumns[1].id, OutputColumnIds::Force_mN);
    EXPECT_EQ(c.outputColumns[1].channel, 1);
    EXPECT_FALSE(c.zeroWarning);
    EXPECT_TRUE(HasLine(Written(c, 16, 2),
                        "OutputColumns\tTime_S\t1_Force_mN\t0_Pressure_psi\tInvalidOutputColumn"));

    // Too long to read: the stream fails and the columns stay as they were.
    ControlParameters d;
    std::istringstream in("OutputColumns\t" + std::string(3000, 'x') + "\n");
    ReadKeys(d, in);
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(d.outputColumns.size(), 3u);
}

TEST_F(ControlParametersTest, OutputColumnsLineStaysReadable)
{
    ControlParameters c;
    std::string line = "OutputColumns";
    // A short unknown name grows when written: " 5" is 2 characters, a tab and InvalidOutputColumn
    // are 20. A line that was short enough to read could thus become too long to read back.
    for (int i = 0; i < 400; ++i) {
        line += " 5";
    }
    ReadKeys(c, line + "\n");
    ASSERT_EQ(c.outputColumns.size(), 400u);
    const std::string written = Written(c, 16, 2);
    const std::size_t start = written.find("OutputColumns");
    const std::size_t end = written.find("\r\n", start);
    // 13 is the length of "OutputColumns", so rest is what the reader gets after the key,
    // including the leading tab. At 20 characters a column, 102 columns fill 2040 characters, and
    // whole columns are dropped rather than a name being cut.
    const std::string rest = written.substr(start + 13, end - start - 13);
    EXPECT_LE(rest.size(), kMaxRestOfLine);
    const std::size_t kept = rest.size() / (1 + std::string("InvalidOutputColumn").size());
    EXPECT_EQ(kept, 102u);
    const std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    // 400 columns less the 102 written leaves 298, which a single message reports for the whole
    // line.
    EXPECT_NE(messages[0].find("298"), std::string::npos) << messages[0];

    ControlParameters back;
    ReadKeys(back, written);
    EXPECT_EQ(back.outputColumns.size(), kept);
}

TEST_F(ControlParametersTest, AlmostEqualAsFloat)
{
    // Values are narrowed to float before they are compared. Beyond its range they saturate at
    // FLT_MAX with their sign kept, so 1e300 equals 1e301 but not -1e300. NaN equals nothing, not
    // even itself.
    EXPECT_TRUE(AlmostEqualAsFloat(1e300, 1e300));
    EXPECT_TRUE(AlmostEqualAsFloat(1e300, 1e301));  // both beyond float: saturated alike
    EXPECT_FALSE(AlmostEqualAsFloat(1e300, -1e300));
    EXPECT_FALSE(AlmostEqualAsFloat(std::nan(""), std::nan("")));
    EXPECT_EQ(NarrowToFloat(-1e300), -FLT_MAX);
}

// One field change at a time; whether each type notices it.
TEST_F(ControlParametersTest, Differs)
{
    using Change = void (*)(ControlParameters&);
    // The lambdas capture nothing and so convert to the plain function pointer in change. The two
    // flags say whether Differs has to notice the change for type 16 with two axes and for type
    // 17.
    struct Case {
        const char* name;
        Change change;
        bool type16;
        bool type17;
    };
    // Not every change counts. Adding 1e-4 to 5000 is lost in float, whose step there is about
    // 0.0005. Axis 2 lies outside the two axes compared. A spring coefficient matters only while
    // the spring is on, and a force range only once it is no longer marked unset, whereas the
    // strain overlay setting counts even with the overlay off.
    const Case cases[] = {
        {"timestamp", [](ControlParameters& c) { c.timestamp = 1; }, true, false},
        {"sample size tiny", [](ControlParameters& c) { c.sampleSizeXUm += 1e-4; }, false, false},
        {"sample size", [](ControlParameters& c) { c.sampleSizeYUm += 1; }, true, false},
        {"segments", [](ControlParameters& c) { c.numTrueStrainSegments = 3; }, true, false},
        {"averaging", [](ControlParameters& c) { c.numDataAveragingPoints = 3; }, true, false},
        {"size adjust", [](ControlParameters& c) { c.sizeAdjustWithPreload = true; }, true, false},
        {"pos on axis 1", [](ControlParameters& c) { c.axisLimits[1].positionLimitsOn = true; },
         true, false},
        {"pos axis 2", [](ControlParameters& c) { c.axisLimits[2].positionMax = 5; }, false,
         false},
        {"force on", [](ControlParameters& c) { c.axisLimits[0].forceLimitsOn = false; }, false,
         false},
        {"force range while unset", [](ControlParameters& c) { c.axisLimits[0].forceMax = 9; },
         false, false},
        {"force range unset flag",
         [](ControlParameters& c) { c.axisLimits[0].forceRangeUnset = false; }, true, false},
        {"temperature warnings", [](ControlParameters& c) { c.temperatureWarnings = false; },
         true, true},
        {"tolerance", [](ControlParameters& c) { c.temperatureToleranceC = 1.5f; }, true, true},
        {"reset warning", [](ControlParameters& c) { c.resetWarning = false; }, true, false},
        {"compensation", [](ControlParameters& c) { c.systemCompensation = 0; }, true, false},
        {"spring coefficient while off",
         [](ControlParameters& c) { c.springCoefficients[0] = 1; }, false, false},
        {"columns", [](ControlParameters& c) { c.outputColumns.pop_back(); }, true, false},
        {"column name", [](ControlParameters& c) { c.outputColumns[0].channel = 1; }, false,
         false},
        {"column id", [](ControlParameters& c) { c.outputColumns[0].id = 2; }, true, false},
        {"strain overlay", [](ControlParameters& c) { c.imageStrainOverlay = true; }, true, true},
        {"strain overlay setting",
         [](ControlParameters& c) { c.imageStrainOverlaySetting = 1; }, true, true},
        {"beam shape", [](ControlParameters& c) { c.beamShape = BeamShape::Circular; }, false,
         true},
        {"beam length", [](ControlParameters& c) { c.beamLengthMm = 1; }, false, true},
        {"beam thickness", [](ControlParameters& c) { c.beamThicknessMm = 1; }, false, true},
        {"zoom", [](ControlParameters& c) { c.zoomCode = 2; }, false, true},
        {"hold phase", [](ControlParameters& c) { c.holdPhaseControl = true; }, false, true},
        {"hold phase ratio", [](ControlParameters& c) { c.holdPhaseSlowRatio = 2; }, false,
         true},
        {"tracking", [](ControlParameters& c) { c.trackingControl[3] = 31; }, false, true},
        {"optics centering", [](ControlParameters& c) { c.autoOpticsCentering = true; }, false,
         true},
        {"grid setting", [](ControlParameters& c) { c.gridOverlaySetting = 1; }, false, true},
        {"heater errors", [](ControlParameters& c) { c.disableHeaterErrors = true; }, false,
         true},
        {"cameras", [](ControlParameters& c) { c.camerasUsed = 2; }, false, true},
        {"set point", [](ControlParameters& c) { c.temperatureSetPoint = 20; }, false, true},
        {"capture fps", [](ControlParameters& c) { c.captureFps = 1; }, false, false},
        {"input", [](ControlParameters& c) { c.input = "x"; }, false, false},
    };
    for (const Case& c : cases) {
        const ControlParameters original;
        ControlParameters changed;
        c.change(changed);
        EXPECT_EQ(changed.Differs(original, 16, 2), c.type16) << c.name;
        EXPECT_EQ(changed.Differs(original, 17, 0), c.type17) << c.name;
        // An unknown type writes nothing, so no change can make a difference to it.
        EXPECT_FALSE(changed.Differs(original, 15, 2)) << c.name;
    }
}

TEST_F(ControlParametersTest, DiffersSpringAndCircularBeam)
{
    ControlParameters on;
    on.spring = true;
    ControlParameters other = on;
    // With the spring on, the coefficients at 4 and 5 differ from their defaults of 9 and 230 and
    // still do not count, although the Spring line contains them. The one at 3 does count.
    other.springCoefficients[4] = 1;
    other.springCoefficients[5] = 2;
    EXPECT_FALSE(on.Differs(other, 16, 2));
    other.springCoefficients[3] = 1;
    EXPECT_TRUE(on.Differs(other, 16, 2));

    ControlParameters circular;
    circular.beamShape = BeamShape::Circular;
    ControlParameters thick = circular;
    // A circular beam has no thickness in its line, so a change there is ignored, while the width
    // still counts. For a rectangular beam the thickness counts, as the table in Differs shows.
    thick.beamThicknessMm = 3;
    EXPECT_FALSE(circular.Differs(thick, 17, 0));
    thick.beamWidthMm = 3;
    EXPECT_TRUE(circular.Differs(thick, 17, 0));
}

TEST_F(ControlParametersTest, WrittenBlocksReadBackAndRewriteIdentically)
{
    ControlParameters c;
    c.timestamp = TimeUnits::DeciSeconds;
    c.sampleSizeXUm = 1234.56;
    c.numTrueStrainSegments = 7;
    c.sizeAdjustWithPreload = true;
    // The last true keeps the force range marked unset, so the line holds -1 -1 and the 1 and 2 do
    // not come back. The block still counts as unchanged, because Differs skips an unset range.
    c.axisLimits[1] = {true, -5, 5, false, 1, 2, true};
    c.temperatureToleranceC = 0.1f;
    c.spring = true;
    c.springCoefficients = {1.5, -2e-7, 3, 4, 5, 6};
    c.springValue = -3;
    // Columns can be made from an id or from a name, and a name may carry a channel, as in
    // 2_Force_uN. Both kinds have to survive the round trip.
    c.outputColumns = {OutputColumn(OutputColumnIds::Temperature_C),
                       OutputColumn(std::string_view("YSize_um")),
                       OutputColumn(std::string_view("2_Force_uN"))};
    c.imageStrainOverlay = true;
    c.imageStrainOverlaySetting = 12;
    c.beamLengthMm = 10;
    c.beamWidthMm = 1;
    c.beamThicknessMm = 0.1;
    c.beamModulusMpa = 200000;
    c.zoomCode = 0;
    c.holdPhaseControl = true;
    c.holdPhaseMaxSteps = 12.5;
    c.trackingControl = {6, 7, 8, 9};
    c.autoOpticsCentering = true;
    c.gridOverlay = true;
    c.gridOverlaySetting = 33;
    c.disableHeaterErrors = true;
    c.camerasUsed = 2;
    for (const int type : {16, 17}) {
        for (const bool circular : {false, true}) {
            c.beamShape = circular ? BeamShape::Circular : BeamShape::Rectangular;
            const std::string first = Written(c, type, 3);
            ControlParameters back;
            std::istringstream in(first);
            // An empty closing token means that the input ran out without a block keyword, so
            // every line written was also consumed.
            EXPECT_EQ(ReadKeys(back, in), "");
            EXPECT_FALSE(c.Differs(back, type, 3)) << first;
            // Asked in both directions, because a comparison that looks only at its own flags
            // could answer differently when the sides are swapped.
            EXPECT_FALSE(back.Differs(c, type, 3)) << first;
            EXPECT_EQ(Written(back, type, 3), first);
        }
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ControlParametersTest, CopyIsWhole)
{
    ControlParameters c;
    c.input = "a";
    // A new object starts with three columns, so the assignment has to replace the target's list,
    // not add to it.
    c.outputColumns.clear();
    c.axisLimits[5].forceMax = 8;
    ControlParameters copy;
    copy = c;
    EXPECT_EQ(copy.input, "a");
    EXPECT_TRUE(copy.outputColumns.empty());
    EXPECT_EQ(copy.axisLimits[5].forceMax, 8);
    // Changing the source after the copy shows that the two objects do not share the string.
    c.input = "b";
    EXPECT_EQ(copy.input, "a");
}

}  // namespace
}  // namespace qm
