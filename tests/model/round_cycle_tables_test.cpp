/*
 * Drives the round and cycle tables through their text form: a header line of column names, then a
 * line of cells for each row, up to the next keyword or the end of input. ReadBlock feeds a table
 * through its Read and ReadRow and returns the token that stopped it, and Written returns the
 * bytes that Write produces. The column list read from the header decides which fields of a row
 * are filled and later written; the other fields keep their start values. The two tables differ in
 * how they match names and in what an empty column list writes.
 */
#include "model/RoundCycleTables.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "model/Tokens.h"

namespace qm {
namespace {

// Reads one table block body (what follows its BEGIN_ keyword) as the file reader frames it.
template <typename Table>
std::string ReadBlock(Table& table, std::istream& in)
{
    // Header and rows share this string, so the keyword that ended the block is still in it
    // afterwards; it is empty when the input simply ran out.
    std::string token;
    ReadHeaderAndRows(
        in, token, [&](std::istream& s, std::string& t) { table.Read(s, t); },
        [&](std::istream& s, std::string& t) { table.ReadRow(s, t); });
    return token;
}

// Overload for text in memory. A test that must look at the stream's state afterwards calls the
// stream form itself.
template <typename Table>
std::string ReadBlock(Table& table, const std::string& body)
{
    std::istringstream in(body);
    return ReadBlock(table, in);
}

template <typename Table>
std::string Written(const Table& table)
{
    std::ostringstream out;
    table.Write(out);
    return out.str();
}

TEST(RoundTable, ColumnNames)
{
    EXPECT_EQ(RoundTable::ParseColumn("Phi"), 0);
    // Round columns match in exact case, unlike the cycle columns further down.
    EXPECT_EQ(RoundTable::ParseColumn("phi"), -1);
    EXPECT_EQ(RoundTable::ParseColumn("LinkedSetID"), 15);
    EXPECT_EQ(RoundTable::ParseColumn("Unknown"), -1);
    // Code 7 is a hole inside the range and shares its text with codes outside it. That text
    // parses to -1, so the loop below has to leave 7 out.
    EXPECT_EQ(RoundTable::ColumnName(7), "Unknown");
    EXPECT_EQ(RoundTable::ColumnName(22), "Unknown");
    EXPECT_EQ(RoundTable::ColumnName(-1), "Unknown");
    for (int code = 0; code <= 21; ++code) {
        if (code != 7) {
            EXPECT_EQ(RoundTable::ParseColumn(RoundTable::ColumnName(code)), code);
        }
    }
}

TEST(RoundTable, PhiLightZRoundTrip)
{
    RoundTable table;
    const std::string next = ReadBlock(table, "Phi\tLight\tZ\t\r\n1.5\t12.7\t-3\t\r\n"
                                              "0\t-12.9\t1e6\t\r\nBEGIN_MULTISET\r\n");
    EXPECT_EQ(next, "BEGIN_MULTISET");
    ASSERT_EQ(table.GetCount(), 2);
    EXPECT_EQ(table.columns, (std::vector<int>{0, 5, 21}));
    EXPECT_EQ(table.rows[0].phi, 1.5);
    // Light levels are whole numbers cut toward zero: 12.7 gives 12 and -12.9 gives -12, where
    // rounding down would give -13.
    EXPECT_EQ(table.rows[0].light.lightLevel, 12);
    EXPECT_EQ(table.rows[1].light.lightLevel, -12);
    EXPECT_EQ(table.rows[0].z, -3);
    // Fields without a column keep the start values of a row.
    EXPECT_EQ(table.rows[0].light.entropy, -1.0);
    EXPECT_EQ(table.rows[0].light2.lightLevel, -1);
    EXPECT_TRUE(table.rows[0].autoFocus);
    EXPECT_EQ(table.rows[0].linkedSetId, -1);
    // The carriage returns of the input are gone, each cell is followed by a tab, and 1e6 comes
    // out as 1e+06.
    EXPECT_EQ(Written(table), "Phi\tLight\tZ\t\n1.5\t12\t-3\t\n0\t-12\t1e+06\t\n");
}

TEST(RoundTable, AllColumnsWrittenBytes)
{
    RoundTable table;
    for (int code = 0; code <= 21; ++code) {
        if (code != 7) {
            table.columns.push_back(code);
        }
    }
    RoundPosition row;
    row.phi = 0.25;
    // Seven significant digits, of which the text keeps six: 12345.7.
    row.collageStepSize = 12345.67;
    row.collageImages = 3;
    row.light.entropy = 4.5;
    row.light.lightLevel = 200;
    row.autoFocus = false;
    row.cameraEMGain = -7;
    row.diskSlider = true;
    row.y = 0.1;
    table.rows.push_back(row);
    const std::string expected =
        "Phi\tTheta\tDistance\tZoom\tFocus\tLight\tLight2\tCollageImages\tCollageStepSize\t"
        "Entropy\tEntropy2\tAutoFocus\tCameraShutter\tCameraEMGain\tLinkedSetID\tDiskSlider\t"
        "PhiX\tPhiY\tX\tY\tZ\t\n"
        "0.25\t0\t0\t0\t0\t200\t-1\t3\t12345.7\t4.5\t-1\t0\t0\t-7\t-1\t1\t0\t0\t0\t0.1\t0\t\n";
    EXPECT_EQ(Written(table), expected);
    RoundTable back;
    ReadBlock(back, expected);
    // Texts are compared and not rows, because the step size comes back as 12345.7 and no longer
    // equals the value first stored.
    EXPECT_EQ(Written(back), expected);
}

TEST(RoundTable, EmptyColumnListWritesNothing)
{
    RoundTable table;
    table.rows.emplace_back();
    EXPECT_EQ(Written(table), "");
    // Columns without a name count as none at all, so not even a line end is written although the
    // table has a row.
    table.columns = {-1, 7};
    EXPECT_EQ(Written(table), "");
}

TEST(RoundTable, UnknownColumnIsSkippedOnReadAndDroppedOnWrite)
{
    RoundTable table;
    ReadBlock(table, "Phi\tBogus\tUnknown\tZ\t\n1\t2\t3\t4\t\n");
    // Unknown names stay in the list as -1, which keeps the cells lined up: 2 and 3 are passed
    // over and Z gets the 4.
    EXPECT_EQ(table.columns, (std::vector<int>{0, -1, -1, 21}));
    ASSERT_EQ(table.GetCount(), 1);
    EXPECT_EQ(table.rows[0].z, 4);
    const std::string written = Written(table);
    EXPECT_EQ(written, "Phi\tZ\t\n1\t4\t\n");
    RoundTable back;
    ReadBlock(back, written);
    EXPECT_EQ(back.rows[0].phi, 1);
    EXPECT_EQ(back.rows[0].z, 4);
}

TEST(RoundTable, ReadEmptiesTheTableFirst)
{
    RoundTable table;
    ReadBlock(table, "Phi\n1\n2\n");
    EXPECT_EQ(table.GetCount(), 2);
    // The second header names another column, so any column or row left from the first block would
    // show.
    ReadBlock(table, "Z\n5\n");
    EXPECT_EQ(table.columns, std::vector<int>{21});
    ASSERT_EQ(table.GetCount(), 1);
    EXPECT_EQ(table.rows[0].z, 5);
}

TEST(RoundTable, RowCutShortByAKeywordHandsItBack)
{
    RoundTable table;
    // The keyword stands where the Theta cell should be. The row keeps the 4 and its start values,
    // and the keyword goes back to the caller, who needs it to begin the next block.
    const std::string next = ReadBlock(table, "Phi Theta Z\n1 2 3\n4 BEGIN_ROUND\nPhi\n");
    EXPECT_EQ(next, "BEGIN_ROUND");
    ASSERT_EQ(table.GetCount(), 2);
    EXPECT_EQ(table.rows[1].phi, 4);
    EXPECT_EQ(table.rows[1].theta, 0);
    EXPECT_EQ(table.rows[1].z, 0);
}

TEST(RoundTable, RowCutShortByTheEndIsKept)
{
    RoundTable table;
    const std::string next = ReadBlock(table, "Phi Theta Z\n1 2");
    EXPECT_EQ(next, "");
    ASSERT_EQ(table.GetCount(), 1);
    EXPECT_EQ(table.rows[0].theta, 2);
    EXPECT_EQ(table.rows[0].z, 0);
}

TEST(RoundTable, HeaderOnlyLeavesNoRows)
{
    RoundTable table;
    EXPECT_EQ(ReadBlock(table, "Phi\tZ\t\r\nBEGIN_MULTISET\r\n"), "BEGIN_MULTISET");
    EXPECT_EQ(table.GetCount(), 0);
    // The column list is kept without any rows, so the header can still be written.
    EXPECT_EQ(table.columns.size(), 2u);
}

TEST(RoundTable, HostileCells)
{
    RoundTable table;
    // Each cell is a value its field cannot take as it stands. Casting a double outside the int
    // range is undefined, so 1e300 has to be caught before the conversion. LinkedSetID and the
    // light levels start at -1, so a 0 there shows that the cell was read; 0x1A gives 0 and not
    // 26.
    ReadBlock(table,
              "Phi Light Light2 CollageImages LinkedSetID AutoFocus Z\n"
              "nan 1e300 -1e300 9999999999 0x1A 1e999 inf\n");
    ASSERT_EQ(table.GetCount(), 1);
    const RoundPosition& row = table.rows[0];
    EXPECT_EQ(row.phi, 0);
    EXPECT_EQ(row.light.lightLevel, 0);
    EXPECT_EQ(row.light2.lightLevel, 0);
    EXPECT_EQ(row.collageImages, 0);
    EXPECT_EQ(row.linkedSetId, 0);
    EXPECT_TRUE(row.autoFocus);  // "1e999" has the leading integer 1
    EXPECT_EQ(row.z, 0);
}

TEST(RoundTable, OverlongHeaderFailsTheStream)
{
    RoundTable table;
    // The token is far longer than the reader accepts. The returned word is empty, as at a normal
    // end of input, so the fail state is what tells the two apart. Phi came before it and stays in
    // the list.
    std::istringstream in("Phi\t" + std::string(3000, 'x') + "\n1\n");
    const std::string next = ReadBlock(table, in);
    EXPECT_EQ(next, "");
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(table.GetCount(), 0);
    EXPECT_EQ(table.columns, std::vector<int>{0});
}

TEST(CycleTable, ColumnNames)
{
    EXPECT_EQ(CycleTable::ParseColumn("xstrainpercent"), 0);
    EXPECT_EQ(CycleTable::ParseColumn("XSTRAINPERCENT"), 0);
    EXPECT_EQ(CycleTable::ParseColumn("Preload_mN"), 10);
    EXPECT_EQ(CycleTable::ParseColumn("PRELOAD_MN"), 10);
    EXPECT_EQ(CycleTable::ParseColumn("Phi"), -1);
    EXPECT_EQ(CycleTable::ColumnName(12), "InvalidInstruction");
    EXPECT_EQ(CycleTable::ColumnName(-1), "InvalidInstruction");
    // No hole here: codes 0 to 11 each have a name that reads back.
    for (int code = 0; code < 12; ++code) {
        EXPECT_EQ(CycleTable::ParseColumn(CycleTable::ColumnName(code)), code);
    }
}

TEST(CycleTable, ReadAndWriteBytes)
{
    CycleTable table;
    const std::string body =
        "xstrainpercent\tYSTRAINPERCENT\tXZaberTravel_um\tYZaberTravel_um\tStretchDurationSec\t"
        "RecoveryDurationSec\tHoldTimeSec\tStretchedHoldTimeSec\tRecoveredHoldTimeSec\t"
        "NumCycles\tPreload_mN\tUsePreload\tjunk\t\r\n"
        "10\t0.5\t100\t200\t1.5\t2\t3\t4\t5\t7.9\t-6.99e-05\t2\tz\t\r\n";
    // The junk column and its cell z are passed over, and what is written is normalised: names in
    // one spelling, 7.9 cycles as 7, and a UsePreload of 2 as 1.
    EXPECT_EQ(ReadBlock(table, body), "");
    ASSERT_EQ(table.GetCount(), 1);
    const CycleStep& row = table.rows[0];
    EXPECT_EQ(row.xStrainPercent, 10);
    EXPECT_EQ(row.yStrainPercent, 0.5);
    EXPECT_EQ(row.numCycles, 7);
    EXPECT_EQ(row.preloadMn, -6.99e-05);
    EXPECT_TRUE(row.usePreload);
    EXPECT_EQ(Written(table),
              "XStrainPercent\tYStrainPercent\tXZaberTravel_um\tYZaberTravel_um\t"
              "StretchDurationSec\tRecoveryDurationSec\tHoldTimeSec\tStretchedHoldTimeSec\t"
              "RecoveredHoldTimeSec\tNumCycles\tPreload_mN\tUsePreload\t\n"
              "10\t0.5\t100\t200\t1.5\t2\t3\t4\t5\t7\t-6.99e-05\t1\t\n");
}

TEST(CycleTable, EmptyColumnListWritesAnEmptyHeaderLine)
{
    CycleTable table;
    // The round table writes nothing at all in this case.
    EXPECT_EQ(Written(table), "\n");
}

TEST(CycleTable, HeaderWithoutRows)
{
    CycleTable table;
    // This row must be gone although no row follows the header, so the clearing cannot wait for
    // the first row read.
    table.rows.emplace_back();
    EXPECT_EQ(ReadBlock(table, "NumCycles\nBEGIN_ROUND"), "BEGIN_ROUND");
    EXPECT_EQ(table.GetCount(), 0);
}

}  // namespace
}  // namespace qm
