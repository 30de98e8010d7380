// The piezo motor controller without a port: reply parsers, slot choice, DEVICES line.
#include "devices/instruments/PiezoXYZ.h"

#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/UiPrompts.h"
#include "tests/devices/SerialFixture.h"

namespace qm {
namespace {

// The code field counts only when ok is true; the 0 in the refused rows is a filler that is never
// compared.
struct ErrorLineCase {
    std::string line;
    bool ok;
    int code;
};

TEST(PiezoParsers, ErrorLines)
{
    // A row passes only with a number right after "TE"; a bare "\n" ends a line as well as "\r\n"
    // does. The last row holds digits, but 99999999999 does not fit a 32-bit int and must be
    // refused rather than wrapped.
    const ErrorLineCase cases[] = {
        {"TE0\r\n", true, 0},  {"TE-1\r\n", true, -1}, {"TE12\r\n", true, 12},
        {"TE6\n", true, 6},    {"TE", false, 0},       {"", false, 0},
        {"TE\r\n", false, 0},  {"TEx\r\n", false, 0},  {"\r\n\n", false, 0},
        {"TE99999999999\r\n", false, 0},
    };
    for (const ErrorLineCase& c : cases) {
        // No accepted row expects 1234, so a parser that returns true without storing the code
        // fails the comparison below.
        int code = 1234;
        EXPECT_EQ(piezo::ParseErrorLine(c.line, code), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(code, c.code) << c.line;
        }
    }
}

TEST(PiezoParsers, QueryValues)
{
    int value = 77;
    // The letter names the query whose answer is wanted, and the number is what follows it. The
    // "xx1TS-3" case below shows that characters ahead of the answer are tolerated and that a sign
    // is read.
    EXPECT_TRUE(piezo::ParseQueryValue("1TS0\r\n", 'S', value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(piezo::ParseQueryValue("1TS1\r\n", 'S', value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(piezo::ParseQueryValue("xx1TS-3\r\n", 'S', value));
    EXPECT_EQ(value, -3);
    // Set again to a value none of the replies carry, so the last check proves that a refused
    // reply leaves the caller's variable alone.
    value = 77;
    EXPECT_FALSE(piezo::ParseQueryValue("TE0\r\n", 'S', value));  // another command's answer
    EXPECT_FALSE(piezo::ParseQueryValue("1TS\r\n", 'S', value));  // no number
    EXPECT_EQ(value, 77);
}

TEST(PiezoSlots, SmallestStepsWithinTwentySteps)
{
    // Slot 0 holds the largest step and slot 3 the smallest, so a higher slot means a finer but
    // slower move.
    const piezo::StepTable z = {0.35, 0.25, 0.15, 0.08};
    EXPECT_EQ(piezo::ChooseSlot(z, 2.0), 2);    // 25 steps of 0.08, 13.3 of 0.15
    EXPECT_EQ(piezo::ChooseSlot(z, 1.2), 3);    // 15 steps
    EXPECT_EQ(piezo::ChooseSlot(z, 100.0), 0);  // nothing covers it: the largest steps
    // Only the size of the distance matters: 4.0 / 0.15 is 26.7 steps, too many, while 4.0 / 0.25
    // is 16, so slot 1 is taken.
    EXPECT_EQ(piezo::ChooseSlot(z, -4.0), 1);
    // No distance needs no steps, so the finest slot already qualifies.
    EXPECT_EQ(piezo::ChooseSlot(z, 0.0), 3);
}

TEST(PiezoSteps, UmToStepsUsesSlotZeroOfTheDirection)
{
    test::MessageLogCapture log;
    PiezoXYZ piezo;
    // The quotient is cut toward zero, not rounded: 2.0 / 0.35 is 5.71 and gives 5. The negative
    // direction has its own table, so 2.0 / 0.7 is 2.86 and gives -2. The sign of the distance
    // picks the table and is put back on the count.
    EXPECT_EQ(piezo.UmToSteps(3, 2.0), 5);     // 2.0 / 0.35
    EXPECT_EQ(piezo.UmToSteps(3, -2.0), -2);   // 2.0 / 0.7
    EXPECT_EQ(piezo.UmToSteps(2, 1.0), 2);     // 1.0 / 0.41
    EXPECT_EQ(piezo.UmToSteps(1, -1.0), -1);   // 1.0 / 0.7
    // A channel without a step table gives 0 steps, not an error.
    EXPECT_EQ(piezo.UmToSteps(4, 10.0), 0);
    // Converting a double that is out of range, or NaN, to an integer is undefined in C++, so both
    // must be caught before the conversion; 0 steps means no move.
    EXPECT_EQ(piezo.UmToSteps(3, 1e300), 0);   // beyond any step count
    EXPECT_EQ(piezo.UmToSteps(3, std::nan("")), 0);
}

TEST(PiezoDevice, Defaults)
{
    PiezoXYZ piezo;
    EXPECT_EQ(piezo.GetId(), 0);
    EXPECT_EQ(piezo.GetDeviceType(), 39);
    EXPECT_EQ(piezo.GetTypeName(), "PiezoXYZ");
    EXPECT_EQ(piezo.GetSelectedChannel(), -1);
    EXPECT_FALSE(piezo.GetAutoDetectCOM());
    EXPECT_FALSE(piezo.GetRs232());
    EXPECT_FALSE(piezo.GetSecondTable());
    EXPECT_EQ(piezo.GetStepAmplitude(), 50);
    // The parentheses around the braced table are needed: the macro would otherwise split its
    // arguments at the commas inside the braces.
    EXPECT_EQ(piezo.Channel3PositiveAmplitudes(), (piezo::AmplitudeTable{50, 44, 38, 33}));
    EXPECT_EQ(piezo.Channel1NegativeSteps(), (piezo::StepTable{0.7, 0.37, 0.28, 0.1}));
    EXPECT_DOUBLE_EQ(piezo.Channel2PositiveStep(), 0.41);
    EXPECT_DOUBLE_EQ(piezo.Channel2NegativeStep(), 0.51);
}

// Returns the whole line with its final newline, so the tests can compare the format character by
// character.
std::string Written(PiezoXYZ& piezo)
{
    std::ostringstream out;
    piezo.WriteConfig(out);
    return out.str();
}

TEST(PiezoConfig, WritesTheDevicesLine)
{
    PiezoXYZ piezo;
    piezo.SetId(3);
    piezo.SetPortName("COM5");
    piezo.SetAutoDetectCOM(true);
    // The numbers run in pairs, the positive step then the negative one, from slot 0 to slot 3:
    // 0.35 0.7 is slot 0 of channel 3. The two blanks after StepAmplitude belong to the format.
    const std::string plain =
        "3\tPiezoXYZ\tZumperstep 0.35 0.7 0.25 0.45 0.15 0.3 0.08 0.15\tCOM5\tAutoDetectCOM"
        "\tStepAmplitude  50\n";
    EXPECT_EQ(Written(piezo), plain);

    // The channel 1 table is written only with this flag on. It goes between the channel 3 table
    // and the port, while RS232 is a bare word at the end.
    piezo.SetSecondTable(true);
    piezo.SetRs232(true);
    EXPECT_EQ(Written(piezo),
              "3\tPiezoXYZ\tZumperstep 0.35 0.7 0.25 0.45 0.15 0.3 0.08 0.15"
              "\tXumperstep2 0.55 0.7 0.35 0.37 0.15 0.28 0.08 0.1\tCOM5\tAutoDetectCOM"
              "\tStepAmplitude  50\tRS232\n");
}

TEST(PiezoConfig, ReadsBackWhatItWrote)
{
    PiezoXYZ original;
    original.SetId(8);
    original.SetPortName("/dev/ttyUSB3");
    original.SetStepAmplitudeSetting(35);
    // These sizes differ from the defaults; with the defaults, a reader that skipped the tables
    // would still pass.
    ASSERT_TRUE(original.SetChannel1StepSizes({0.6, 0.4, 0.2, 0.09}, {0.8, 0.5, 0.25, 0.12}));
    ASSERT_TRUE(original.SetChannel3StepSizes({0.3, 0.2, 0.1, 0.05}, {0.65, 0.4, 0.2, 0.1}));
    original.SetSecondTable(true);
    const std::string line = Written(original);

    // ReadConfig starts after the type name, so the id and the 8 letters of "PiezoXYZ" are cut
    // off. The added "9" begins the next device's line: the reader has to go one word past its own
    // line to find the end, and hands that word back in token.
    std::istringstream in(line.substr(line.find("PiezoXYZ") + 8) + "9\tKeyenceGT\n");
    PiezoXYZ copy;
    std::string token;
    copy.ReadConfig(in, 8, token);
    EXPECT_EQ(token, "9");
    EXPECT_EQ(copy.GetPortName(), "/dev/ttyUSB3");
    EXPECT_EQ(copy.GetStepAmplitude(), 35);
    EXPECT_TRUE(copy.GetSecondTable());
    EXPECT_EQ(copy.Channel1PositiveSteps(), original.Channel1PositiveSteps());
    EXPECT_EQ(copy.Channel1NegativeSteps(), original.Channel1NegativeSteps());
    EXPECT_EQ(copy.Channel3PositiveSteps(), original.Channel3PositiveSteps());
    EXPECT_EQ(copy.Channel3NegativeSteps(), original.Channel3NegativeSteps());
    // Comparing the text also covers what has no check above, such as the id passed to ReadConfig.
    EXPECT_EQ(Written(copy), line);
}

TEST(PiezoConfig, IgnoredPairsAndTheEmptyPort)
{
    // "Xumperstep" carries a pair without effect; the port follows it.
    std::istringstream x("\tZumperstep 0.35 0.7 0.25 0.45 0.15 0.3 0.08 0.15\tXumperstep 0.6 0.4"
                         "\tCOM7\tRS232\r\nEND_DEVICES\n");
    PiezoXYZ a;
    std::string token;
    a.ReadConfig(x, 1, token);
    EXPECT_EQ(a.GetPortName(), "COM7");
    // The carriage return before the newline must not stick to the last keyword, or RS232 would go
    // unrecognised.
    EXPECT_TRUE(a.GetRs232());
    // Only "Xumperstep2" turns the second table on; the shorter word does not.
    EXPECT_FALSE(a.GetSecondTable());
    EXPECT_EQ(token, "END_DEVICES");

    // A line written with an empty port keeps its keywords.
    std::istringstream empty("\tZumperstep 0.35 0.7 0.25 0.45 0.15 0.3 0.08 0.15\t\tAutoDetectCOM"
                             "\tStepAmplitude  40\n4\tX\n");
    PiezoXYZ b;
    // Two tabs in a row mark the empty port. A reader that merely skipped white space would take
    // AutoDetectCOM as the port name.
    b.ReadConfig(empty, 2, token);
    EXPECT_EQ(b.GetPortName(), "");
    EXPECT_TRUE(b.GetAutoDetectCOM());
    EXPECT_EQ(b.GetStepAmplitude(), 40);
    EXPECT_EQ(token, "4");

    // In place of the table: a pair without effect, then the port.
    std::istringstream old("\t0.43 0.5\tCOM2\n");
    PiezoXYZ c;
    c.ReadConfig(old, 3, token);
    EXPECT_EQ(c.GetPortName(), "COM2");
    EXPECT_EQ(c.Channel3PositiveSteps(), PiezoXYZ().Channel3PositiveSteps());
}

TEST(PiezoConfig, BadStepSizesKeepTheDefaultsAndAreLogged)
{
    test::MessageLogCapture log;
    // Zero, a negative, NaN and infinity are each refused, and the valid sizes between them do not
    // rescue the table: it is taken whole or not at all, in both directions.
    std::istringstream in("\tZumperstep 0 0.7 -0.25 0.45 nan 0.3 0.08 inf\tCOM5\n");
    PiezoXYZ piezo;
    std::string token;
    piezo.ReadConfig(in, 1, token);
    EXPECT_EQ(piezo.Channel3PositiveSteps(), PiezoXYZ().Channel3PositiveSteps());
    EXPECT_EQ(piezo.Channel3NegativeSteps(), PiezoXYZ().Channel3NegativeSteps());
    // The refused numbers are still consumed, so the port after them is found in its place.
    EXPECT_EQ(piezo.GetPortName(), "COM5");
    EXPECT_TRUE(log.InFile("PiezoXYZ Error: step size \"0\" in Zumperstep refused"));
    EXPECT_TRUE(log.InFile("\"inf\""));

    // One zero among eight sizes refuses the call, and nothing is stored. Step sizes are divisors
    // when a distance becomes steps, so a zero must never get in.
    EXPECT_FALSE(piezo.SetChannel1StepSizes({0.5, 0.0, 0.2, 0.1}, {0.5, 0.4, 0.2, 0.1}));
    EXPECT_EQ(piezo.Channel1PositiveSteps(), PiezoXYZ().Channel1PositiveSteps());
}

TEST(PiezoDetect, FirstControllerAdapterWins)
{
    test::MessageLogCapture log;
    // p0 has another vendor and product id. p1 has the ids of p2 but sits under "USB" instead of
    // "FTDIBUS\COMPORT". p2 and p3 both match, so the order of the list decides.
    const std::vector<SerialPortInfo> ports = {
        {"p0", "USB Serial", "FTDIBUS\\COMPORT&VID_0403&PID_6001", "/dev/ttyUSB0"},
        {"p1", "Board", "USB\\VID_104D&PID_3000&REV_0100", "/dev/ttyACM0"},
        {"p2", "AG-UC8", "FTDIBUS\\COMPORT&VID_104D&PID_3000", "/dev/ttyUSB1"},
        {"p3", "AG-UC8", "FTDIBUS\\COMPORT&VID_104D&PID_3000", "/dev/ttyUSB2"},
    };
    PiezoXYZ piezo;
    piezo.SetPortName("COM5");
    EXPECT_FALSE(piezo.Detect(ports));  // auto-detection off: silent, port kept
    EXPECT_EQ(piezo.GetPortName(), "COM5");
    EXPECT_FALSE(log.InFile("Detected"));
    piezo.SetAutoDetectCOM(true);
    EXPECT_TRUE(piezo.Detect(ports));
    EXPECT_EQ(piezo.GetPortName(), "/dev/ttyUSB1");
    EXPECT_TRUE(log.InCallback("Piezo AG-UC8 Controller\n\tDetected on /dev/ttyUSB1\n"));
    // Auto-detection is still on here, so this false comes from the list having no match.
    EXPECT_FALSE(piezo.Detect({ports[0], ports[1]}));
}

TEST(PiezoOpen, AMissingControllerShowsTheBox)
{
    test::MessageLogCapture log;
    RecordingPrompts prompts;
    // Sends the message box to the recorder, so the test can read it and needs no user to close
    // it.
    ScopedPrompts scoped(prompts);
    PiezoXYZ piezo;
    // A path in the log directory that names no device makes the open fail without any hardware.
    piezo.SetPortName((log.Dir() / "missing").string());
    // The result is 1 although the open failed; the box is what reports the failure.
    EXPECT_EQ(piezo.Open(), 1);
    const auto requests = prompts.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].text,
              "Piezo AG-UC8 Controller Not Detected\nPlease ensure that the device is connected"
              "\n\nPlease exit and restart this software\n");
    EXPECT_EQ(requests[0].caption, "Error");
    EXPECT_EQ(requests[0].icon, PromptIcon::Error);
}

}  // namespace
}  // namespace qm
