/*
 * Checks the multi-set table in both directions: what Write puts into a block, what ReadBlock
 * makes of good, odd and broken blocks, and the labels and times computed from the sets. Columns
 * drive both ways: the header read from a block fixes which field a cell goes to, and the
 * collection type with the axis count gives the default columns for writing. ReadBlock starts from
 * the block's keyword and leaves behind the word it stopped at, so most reading tests check that
 * token together with the table. The round-trip tests compare two written texts, which catches a
 * loss on either side.
 */
#include <clocale>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/TextFile.h"
#include "model/SetTable.h"
#include "model/Tokens.h"

namespace qm {
namespace {

// The collection type picks the columns: 16 has a group for each axis in use and the send-COM
// column, 17 has a single Z group, an axis number and the tolerances.
constexpr int kBiaxial = 16;
constexpr int kCompression = 17;

// The block as a file holds it: "\r\n" line ends.
std::string WrittenBytes(SetTable& table, int collectionType, int axisCount)
{
    std::ostringstream bytes;
    {
        CrlfOstream out(bytes);
        table.Write(out, collectionType, axisCount);
        out.flush();
    }
    return bytes.str();
}

// Reads a block body (what follows "BEGIN_MULTISET") and returns the token left behind.
std::string ReadBody(SetTable& table, std::istream& in)
{
    // ReadBlock is entered with the opening keyword as the current token, as if the caller had
    // just read it.
    std::string token = "BEGIN_MULTISET";
    table.ReadBlock(in, token);
    return token;
}

std::string ReadBody(SetTable& table, const std::string& body)
{
    std::istringstream in(body);
    return ReadBody(table, in);
}

const std::string kType17Header =
    "Name\tAxis\tZMode\tZFunction\tZUnits\tZMagnitude\tZPreloadType\tZPreloadMag\t"
    "StretchDurationSec\tRecoveryDurationSec\tHoldTimeSec\tRestTimeSec\tNumReps\tDataFreqHz\t"
    "ImageFreqHz\tTolerance\tTolCorOver\t\r\n";
// The axis cell counts from 1 while the table counts from 0, so the default axis 0 is written as
// 1.
const std::string kType17DefaultRow =
    "Data1\t1\tDisp\tRamp\t%\t0\tNone\t0\t10\t10\t0\t0\t1\t1\t1\t5\t0\t\r\n";

TEST(MultiSet, GoldenBytesOfTheCompressionTester)
{
    SetTable table;
    table.InsertSet(0, SetParameters());
    EXPECT_EQ(WrittenBytes(table, kCompression, 0), kType17Header + kType17DefaultRow);
    // The table had no columns before the call, so Write itself has put the 17 defaults into it.
    // That is why the helpers take the table by non-const reference.
    EXPECT_EQ(table.columns.size(), 17u);
}

TEST(MultiSet, GoldenBytesOfTheBiaxialTesterWithTwoAxes)
{
    SetTable table;
    table.InsertSet(0, SetParameters());
    const std::string header =
        "Name\tXMode\tXFunction\tXUnits\tXMagnitude\tXPreloadType\tXPreloadMag\t"
        "YMode\tYFunction\tYUnits\tYMagnitude\tYPreloadType\tYPreloadMag\t"
        "StretchDurationSec\tRecoveryDurationSec\tHoldTimeSec\tRestTimeSec\tNumReps\t"
        "DataFreqHz\tImageFreqHz\tSendCOM\t\r\n";
    // Send-COM has one header word but two cells, the flag and the text, so 21 columns give 22
    // cells. The text gets a leading underscore, which keeps an empty text visible as "_" and the
    // row complete.
    const std::string row =
        "Data1\tDisp\tRamp\t%\t10\tNone\t0\tDisp\tRamp\t%\t0\tNone\t0\t10\t10\t0\t0\t1\t1\t1\t0\t_"
        "\t\r\n";
    EXPECT_EQ(WrittenBytes(table, kBiaxial, 2), header + row);
    EXPECT_EQ(table.columns.size(), 21u);
}

TEST(MultiSet, DefaultColumns)
{
    SetTable table;
    table.SetDefaultColumns(kBiaxial, 3);
    // An axis adds six columns to nine shared ones: 9 + 6 * 3 = 27, and 15 for one axis. ZMode is
    // at index 13, after the name and the two groups for X and Y.
    EXPECT_EQ(table.columns.size(), 27u);
    EXPECT_EQ(table.columns[13], SetColumn::ZMode);
    table.SetDefaultColumns(kBiaxial, 1);
    EXPECT_EQ(table.columns.size(), 15u);
    EXPECT_EQ(table.columns.back(), SetColumn::SendCom);
    table.SetDefaultColumns(3, 2);
    // A type without default columns clears the list instead of keeping the one from the call
    // before.
    EXPECT_TRUE(table.columns.empty());
    EXPECT_EQ(SetTable::ColumnKeywordText(30), "InvalidInstruction");
    EXPECT_EQ(SetTable::ColumnKeywordText(-1), "InvalidInstruction");
    // Case does not matter, but the whole word must match: "Names" is not taken for Name.
    EXPECT_EQ(SetTable::ParseColumnKeyword("sendCom"), SetColumn::SendCom);
    EXPECT_EQ(SetTable::ParseColumnKeyword("Names"), SetColumn::None);
}

TEST(MultiSet, RepeatAllLineOnlyAboveOne)
{
    SetTable table;
    table.InsertSet(0, SetParameters());
    table.repeatAll = 3;
    const std::string three = WrittenBytes(table, kCompression, 0);
    EXPECT_EQ(three, "RepeatAll\t3\r\n" + kType17Header + kType17DefaultRow);
    table.repeatAll = 1;
    EXPECT_EQ(WrittenBytes(table, kCompression, 0), kType17Header + kType17DefaultRow);

    SetTable read;
    EXPECT_EQ(ReadBody(read, three), "");
    EXPECT_EQ(read.repeatAll, 3);
    ASSERT_EQ(read.GetSetCount(), 1);
    // A block without the RepeatAll line means 1, so the 3 from the block before must not survive.
    ReadBody(read, kType17Header + kType17DefaultRow);
    EXPECT_EQ(read.repeatAll, 1);
}

TEST(MultiSet, RateParsers)
{
    struct Case {
        const char* token;
        DataFrequency data;
        ImageFrequency image;
    };
    // The number at the start of the token counts, so "60Hz" is 60. Text without a number and a
    // value out of range such as 1e999 give Hz0, while a proper number that has no code, like 7,
    // gives Invalid. The parsers do not accept the same rates: 2.5 and 1e3 have a data code but no
    // image code.
    const std::vector<Case> cases = {
        {"60", DataFrequency::Hz60, ImageFrequency::Hz60},
        {"2.5", DataFrequency::Hz5, ImageFrequency::Invalid},
        {"10", DataFrequency::Hz10, ImageFrequency::Hz10},
        {"5", DataFrequency::Hz5, ImageFrequency::Hz5},
        {"0.001", DataFrequency::Hz0_001, ImageFrequency::Hz0_001},
        {"1e3", DataFrequency::Hz1000, ImageFrequency::Invalid},
        {"60Hz", DataFrequency::Hz60, ImageFrequency::Hz60},
        {"InvalidDataFrequency", DataFrequency::Hz0, ImageFrequency::Hz0},
        {"nan", DataFrequency::Hz0, ImageFrequency::Hz0},
        {"7", DataFrequency::Invalid, ImageFrequency::Invalid},
        {"1e999", DataFrequency::Hz0, ImageFrequency::Hz0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SetTable::ParseDataFrequency(c.token), c.data) << c.token;
        EXPECT_EQ(SetTable::ParseImageFrequency(c.token), c.image) << c.token;
    }
}

// Writes, reads back and writes again: the second write must equal the first.
std::string RoundTrip(SetTable& table, SetTable& read, int collectionType, int axisCount)
{
    const std::string first = WrittenBytes(table, collectionType, axisCount);
    EXPECT_EQ(ReadBody(read, first), "");
    // The texts are compared rather than the sets, because digits lost in the first write would
    // make the sets differ although the format is stable.
    EXPECT_EQ(WrittenBytes(read, collectionType, axisCount), first);
    return first;
}

TEST(MultiSet, RoundTrips)
{
    SetTable table;
    SetParameters set;
    // Two blanks in a row would vanish if cells were simply split at white space. Each one is
    // written as "[_]", so the name stays one cell and both come back.
    set.name = "two  blanks";
    set.sendCom = true;
    table.InsertSet(0, set);
    set.name = "x";
    set.sendComText = "abc";
    set.magnitude = {0.5, -6.99e-05, 1e6};
    // Close to the int limit of 2147483647, and it must come back exactly, which a float format
    // with six digits would not manage.
    set.repetitions = 2000000000;
    table.InsertSet(1, set);
    SetTable read;
    const std::string bytes = RoundTrip(table, read, kBiaxial, 3);
    EXPECT_NE(bytes.find("two[_][_]blanks\t"), std::string::npos);
    // The first set has the flag on and no text, so its row ends in "1" and a bare "_".
    EXPECT_NE(bytes.find("\t1\t_\t\r\n"), std::string::npos);
    ASSERT_EQ(read.GetSetCount(), 2);
    EXPECT_EQ(read.GetSetName(0), "two  blanks");
    EXPECT_EQ(read.GetSendComText(0), "");
    EXPECT_TRUE(read.GetSendCom(0));
    EXPECT_EQ(read.GetSendComText(1), "abc");
    EXPECT_EQ(read.GetRepetitions(1), 2000000000);
    EXPECT_EQ(read.GetYMagnitude(1), -6.99e-05);
    EXPECT_FALSE(table.SetDiffers(1, read.GetSet(1), 3));
}

TEST(MultiSet, RoundTripUnderADecimalCommaLocale)
{
    // Copied into a string because a later setlocale call may overwrite the text the pointer
    // refers to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // Tested before the C++ locale is built, since the std::locale constructor throws if the name
    // is unknown.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "de_DE.UTF-8 locale not installed (scripts/setup installs it)";
    }
    const std::locale savedGlobal = std::locale::global(std::locale("de_DE.UTF-8"));
    SetTable table;
    SetParameters set;
    // Index 2 is Z, the one axis whose columns are written for this type.
    set.magnitude[2] = 12345.67;
    set.tolerance = 2.5;
    set.dataFrequency = DataFrequency::Hz0_1;
    table.InsertSet(0, set);
    SetTable read;
    const std::string bytes = RoundTrip(table, read, kCompression, 0);
    // Both locales are put back before the checks. The C locale comes last because setting a named
    // global C++ locale also changes the C one.
    std::locale::global(savedGlobal);
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_NE(bytes.find("\t12345.7\t"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("\t0.1\t1\t2.5\t"), std::string::npos) << bytes;
    EXPECT_EQ(read.GetTolerance(0), 2.5);
}

TEST(MultiSet, LowerCaseHeaderReadsTheSame)
{
    SetTable table;
    const std::string body =
        "name\taxis\tzmode\tzfunction\tzunits\tzmagnitude\tZPRELOADTYPE\tZPreloadMag\t"
        "stretchdurationsec\trecoverydurationsec\tholdtimesec\trestTimeSec\tnumreps\t"
        "datafreqhz\timagefreqhz\ttolerance\ttolcorover\t\n"
        "Data1\t1\tDisp\tRamp\t%\t0\tNone\t0\t10\t10\t0\t0\t1\t1\t1\t5\t0\t\n";
    EXPECT_EQ(ReadBody(table, body), "");
    ASSERT_EQ(table.GetSetCount(), 1);
    // The columns are stored as codes, not as the words read, so the usual spelling and the CRLF
    // line ends return on writing.
    EXPECT_EQ(WrittenBytes(table, kCompression, 0), kType17Header + kType17DefaultRow);
}

TEST(MultiSet, TwoColumnHeaderGivesDefaultsElsewhere)
{
    SetTable table;
    EXPECT_EQ(ReadBody(table, "Name ZMagnitude\nfirst 4.5\nsecond 7\nBEGIN_ROUND\n"),
              "BEGIN_ROUND");
    ASSERT_EQ(table.GetSetCount(), 2);
    // Fields without a column in the header must equal those of a fresh SetParameters, so changing
    // just the name and the Z magnitude gives the expected set.
    SetParameters expected;
    expected.name = "second";
    expected.magnitude[2] = 7;
    EXPECT_FALSE(table.SetDiffers(1, expected, 3));
    EXPECT_EQ(table.GetZMagnitude(0), 4.5);
}

TEST(MultiSet, UnknownHeaderKeywordIsSkippedWithItsCells)
{
    SetTable table;
    EXPECT_EQ(ReadBody(table, "Name Colour ZUnits Extra\r\nA red mN 5\r\nB blue um 6\r\n"), "");
    ASSERT_EQ(table.GetSetCount(), 2);
    // An unknown word keeps its place as -1, so that the cell below it is read and dropped.
    // Without that place "red" would be taken as the unit of set A.
    EXPECT_EQ(table.columns, (std::vector<int>{SetColumn::Name, -1, SetColumn::ZUnits, -1}));
    EXPECT_EQ(table.GetSetName(1), "B");
    EXPECT_EQ(table.GetZUnits(0), SetUnits::mN);
    EXPECT_EQ(table.GetZUnits(1), SetUnits::um);
}

TEST(MultiSet, TwoSetFixture)
{
    const std::string body =
        kType17Header + "Data1\t1\tDisp\tRamp\t%\t10\tNone\t0\t10\t10\t0\t0\t1\t1\t1\t5\t0\t\r\n" +
        "Slow[_]ramp\t1\tForce\tStep\tmN\t0.5\tFirst\t1\t20\t20\t5\t0\t3\t60\t5\t2.5\t1\t\r\n";
    SetTable table;
    EXPECT_EQ(ReadBody(table, body), "");
    ASSERT_EQ(table.GetSetCount(), 2);
    EXPECT_EQ(table.GetSetName(1), "Slow ramp");
    EXPECT_EQ(table.GetAxis(1), 0);
    EXPECT_EQ(table.GetZMode(1), ControlMode::FORCE);
    EXPECT_EQ(table.GetZFunction(1), SetFunction::STEP);
    EXPECT_EQ(table.GetZUnits(1), SetUnits::mN);
    EXPECT_EQ(table.GetZMagnitude(1), 0.5);
    EXPECT_EQ(table.GetZPreloadType(1), PreloadType::FIRST);
    EXPECT_EQ(table.GetZPreloadMagnitude(1), 1.0);
    EXPECT_EQ(table.GetStretchDuration(1), 20.0);
    EXPECT_EQ(table.GetRecoveryDuration(1), 20.0);
    EXPECT_EQ(table.GetHoldTime(1), 5.0);
    EXPECT_EQ(table.GetRestTime(1), 0.0);
    EXPECT_EQ(table.GetRepetitions(1), 3);
    EXPECT_EQ(table.GetDataFrequencyCode(1), DataFrequency::Hz60);
    EXPECT_EQ(table.GetImageFrequencyCode(1), ImageFrequency::Hz5);
    EXPECT_EQ(table.GetTolerance(1), 2.5);
    EXPECT_TRUE(table.GetTolCorOver(1));

    EXPECT_EQ(table.GetZMagnitudeLabel(1), "Step 0.50 (mN)");
    // The tolerance is shown in uN although the set itself is in mN. The displacement set gets an
    // empty label.
    EXPECT_EQ(table.GetToleranceLabel(1), "Tol. 2.5 (uN)");
    EXPECT_EQ(table.GetZMagnitudeLabel(0), "Ramp 10.0 (%)");
    EXPECT_EQ(table.GetToleranceLabel(0), "");

    EXPECT_EQ(table.GetSetDuration(0), 20.0);
    // One repetition takes 20 + 20 + 5 + 0 = 45 seconds, and three of them 135. With the 20
    // seconds of the first set the total is 155.
    EXPECT_EQ(table.GetSetDuration(1), 135.0);
    EXPECT_EQ(table.GetTotalSetsDuration(), 155.0);
    // Sets and repetitions count from 0. The first set takes 20 seconds and repetition 0 of the
    // second set 45, then stretch, hold and recovery of repetition 1 take another 45, so its rest
    // starts at 110.
    EXPECT_EQ(table.GetPhaseStartTime(1, 1, SetPhase::Rest), 110.0);
    EXPECT_EQ(table.GetMaxRate(0, 2, 1000), 10.0);

    SetTable again;
    RoundTrip(table, again, kCompression, 0);
}

TEST(MultiSet, NamesTheFormatCannotCarryShiftNoCell)
{
    // Written as they are, these names would break a row: a leading BEGIN looks like the keyword
    // of another block, an empty name gives no cell, and a tab or line end splits one cell into
    // two.
    const std::vector<std::string> names = {"BEGIN x", "", "a\tb", "BEGIN_ROUND", "l\r\nf"};
    SetTable table;
    for (const std::string& name : names) {
        EXPECT_FALSE(SetTable::IsWritableName(name)) << name;
        SetParameters set;
        set.name = name;
        set.sendComText = "two words";
        // A value other than the default of 1, so a row whose cells moved by one place is noticed
        // when it is read back.
        set.repetitions = 7;
        table.InsertSet(table.GetSetCount(), set);
    }
    EXPECT_TRUE(SetTable::IsWritableName("two  blanks"));
    // The test for BEGIN respects case, unlike the header keywords.
    EXPECT_TRUE(SetTable::IsWritableName("Begin x"));
    EXPECT_FALSE(SetTable::IsWritableSendComText("two words"));
    EXPECT_TRUE(SetTable::IsWritableSendComText(""));
    EXPECT_TRUE(SetTable::IsWritableSendComText("G1_X5"));

    const std::string bytes = WrittenBytes(table, kBiaxial, 2);
    // The keyword added at the end must come back as the token, which shows that the last row took
    // its own cells and nothing more.
    std::istringstream in(bytes + "BEGIN_ROUND\r\n");
    SetTable read;
    EXPECT_EQ(ReadBody(read, in), "BEGIN_ROUND");
    ASSERT_EQ(read.GetSetCount(), static_cast<int>(names.size()));
    for (int i = 0; i < read.GetSetCount(); ++i) {
        EXPECT_EQ(read.GetRepetitions(i), 7) << i;
        // Blanks in the send-COM text become plain underscores, and reading does not turn them
        // back, so the original text is lost.
        EXPECT_EQ(read.GetSendComText(i), "two_words") << i;
    }
    // A blank is put before a name that starts with BEGIN, and an empty name becomes a single
    // blank. The cell then starts with "[_]" and can be neither mistaken nor skipped.
    EXPECT_EQ(read.GetSetName(0), " BEGIN x");
    EXPECT_EQ(read.GetSetName(1), " ");
    EXPECT_EQ(read.GetSetName(2), "a b");
}

TEST(MultiSet, RepeatAllCount)
{
    struct Case {
        const char* body;
        bool ok;
        int repeatAll;
        int sets;
        const char* tokenLeft;
    };
    // The count must be plain digits that fit an int, so 0 and 2147483647 pass while -1, +3 and
    // 2147483648 do not. After a bad count the token still reads "RepeatAll" and the count is back
    // at 1.
    const std::vector<Case> cases = {
        {"RepeatAll 2147483647 Name\nA\n", true, 2147483647, 1, ""},
        {"RepeatAll 0 Name\nA\n", true, 0, 1, ""},
        {"RepeatAll 4\nBEGIN_ROUND\nPhi\n", true, 4, 0, "BEGIN_ROUND"},
        {"RepeatAll 4", true, 4, 0, ""},
        {"RepeatAll -1 Name\nA\n", false, 1, 0, "RepeatAll"},
        {"RepeatAll +3 Name\nA\n", false, 1, 0, "RepeatAll"},
        {"RepeatAll 2147483648 Name\nA\n", false, 1, 0, "RepeatAll"},
        {"RepeatAll 99999999999999999999 Name\nA\n", false, 1, 0, "RepeatAll"},
        {"RepeatAll abc Name\nA\n", false, 1, 0, "RepeatAll"},
    };
    for (const Case& c : cases) {
        SetTable table;
        // A set left from before shows that the old content goes even when the count is bad or no
        // header follows.
        table.InsertSet(0, SetParameters());
        std::istringstream in(c.body);
        const std::string left = ReadBody(table, in);
        EXPECT_EQ(LastRead(in) != ReadResult::BadValue, c.ok) << c.body;
        EXPECT_EQ(table.repeatAll, c.repeatAll) << c.body;
        EXPECT_EQ(table.GetSetCount(), c.sets) << c.body;
        EXPECT_EQ(left, c.tokenLeft) << c.body;
    }
}

TEST(MultiSet, BlockFollowedByTheNextKeywordLeavesTheTable)
{
    SetTable table;
    table.InsertSet(0, SetParameters());
    table.repeatAll = 5;
    // A keyword straight after the opening word means the block is empty, and the table keeps its
    // sets and count. That differs from "RepeatAll 4" followed by a keyword, which does clear the
    // sets.
    EXPECT_EQ(ReadBody(table, "\nBEGIN_ROUND\n"), "BEGIN_ROUND");
    EXPECT_EQ(table.GetSetCount(), 1);
    EXPECT_EQ(table.repeatAll, 5);
}

TEST(MultiSet, HostileCells)
{
    SetTable table;
    // A bad cell does not stop the row. Values that are not finite or do not fit, such as nan,
    // 1e999 and 3000000000, become 0. Text after a number is ignored, so "12abc" gives 12. An
    // unknown mode word is kept as the invalid code.
    const std::string body =
        "Name ZMagnitude StretchDurationSec Tolerance NumReps ZMode DataFreqHz\n"
        "A nan inf 1e999 3000000000 Pressure 0x10\n"
        "B -0x1A 1e-400 12abc -2147483648 DISP 2.50\n";
    EXPECT_EQ(ReadBody(table, body), "");
    ASSERT_EQ(table.GetSetCount(), 2);
    EXPECT_EQ(table.GetZMagnitude(0), 0.0);
    EXPECT_EQ(table.GetStretchDuration(0), 0.0);
    EXPECT_EQ(table.GetTolerance(0), 0.0);
    EXPECT_EQ(table.GetRepetitions(0), 0);
    EXPECT_EQ(table.GetZMode(0), ControlMode::Invalid);
    EXPECT_EQ(table.GetDataFrequencyCode(0), DataFrequency::Hz0);  // "0x10" reads as 0
    // Reading stops at the x, so only the zero counts. Minus zero equals zero in a comparison, so
    // the sign is not checked here.
    EXPECT_EQ(table.GetZMagnitude(1), -0.0);
    EXPECT_EQ(table.GetTolerance(1), 12.0);
    EXPECT_EQ(table.GetRepetitions(1), -2147483648);
    EXPECT_EQ(table.GetDataFrequencyCode(1), DataFrequency::Hz5);
    // An invalid code is written as its invalid text and reads back the same.
    SetTable again;
    const std::string bytes = RoundTrip(table, again, kCompression, 0);
    EXPECT_NE(bytes.find("\tInvalidMode\t"), std::string::npos);
}

TEST(MultiSet, RowsCutShort)
{
    struct Case {
        const char* body;
        const char* tokenLeft;
        int reps;
        bool sendCom;
    };
    // The last row ends early: at the end of the input, or at the next block's keyword, also
    // between the send-COM flag and its text.
    const std::vector<Case> cases = {
        {"Name NumReps SendCOM\nA 3 1 _a\nB 4 1", "", 4, true},
        {"Name NumReps SendCOM\nA 3 1 _a\nB 4 1\nBEGIN_ROUND\n", "BEGIN_ROUND", 4, true},
        {"Name NumReps SendCOM\nA 3 1 _a\nB 4\nBEGIN_ROUND\n", "BEGIN_ROUND", 4, false},
        {"Name NumReps SendCOM\nA 3 1 _a\nB", "", 1, false},
    };
    for (const Case& c : cases) {
        SetTable table;
        EXPECT_EQ(ReadBody(table, c.body), c.tokenLeft) << c.body;
        // A row counts as soon as its name is read. Cells that are missing keep their defaults, so
        // the row with just "B" has 1 repetition and no send-COM.
        ASSERT_EQ(table.GetSetCount(), 2) << c.body;
        // The complete row before it must not be touched by the short one.
        EXPECT_EQ(table.GetSendComText(0), "a") << c.body;
        EXPECT_EQ(table.GetSetName(1), "B") << c.body;
        EXPECT_EQ(table.GetRepetitions(1), c.reps) << c.body;
        EXPECT_EQ(table.GetSendCom(1), c.sendCom) << c.body;
        EXPECT_EQ(table.GetSendComText(1), "") << c.body;
    }
}

TEST(MultiSet, OverlongHeaderFailsTheStream)
{
    SetTable table;
    // An unknown header word is normally skipped, but 3000 characters are more than the reader
    // accepts for one token, so the read fails and row A is not taken.
    std::istringstream in("Name\t" + std::string(3000, 'x') + "\nA\n");
    ReadBody(table, in);
    EXPECT_EQ(LastRead(in), ReadResult::BadValue);
    EXPECT_EQ(table.GetSetCount(), 0);
}

}  // namespace
}  // namespace qm
