// The written bytes of the model's tables: CRLF line ends, and the same bytes and values under
// a decimal-comma process locale.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/TextFile.h"
#include "model/RoundCycleTables.h"
#include "model/Tokens.h"
#include "tests/platform/TestLocale.h"

namespace qm {
namespace {

// Works for a table whose Write takes just the stream. The inner block ends the CRLF stream before
// the string is read, so its text must be in target by then.
template <typename Table>
std::string WrittenCrlf(const Table& table)
{
    std::ostringstream target;
    {
        CrlfOstream out(target);
        table.Write(out);
    }
    return target.str();
}

// Connects ReadHeaderAndRows to a table: the first callback takes the header, the second a row.
// Both get the same token, which carries the word read ahead from one step to the next.
template <typename Table>
void ReadTable(Table& table, const std::string& body)
{
    std::istringstream in(body);
    std::string token;
    ReadHeaderAndRows(
        in, token, [&](std::istream& s, std::string& t) { table.Read(s, t); },
        [&](std::istream& s, std::string& t) { table.ReadRow(s, t); });
}

RoundTable SampleRound()
{
    RoundTable table;
    // The columns are written in this order, and fields without a column here do not appear in the
    // text.
    table.columns = {RoundColumns::Phi, RoundColumns::Light, RoundColumns::Entropy,
                     RoundColumns::AutoFocus, RoundColumns::Z};
    RoundPosition row;
    // Seven significant digits, one more than the text keeps: the written cell is 12345.7.
    row.phi = 12345.67;
    row.light.lightLevel = 200000;
    row.light.entropy = -6.99e-05;
    row.autoFocus = false;
    row.z = 0.5;
    table.rows.push_back(row);
    return table;
}

CycleTable SampleCycle()
{
    CycleTable table;
    table.columns = {CycleColumns::XStrainPercent, CycleColumns::NumCycles,
                     CycleColumns::UsePreload};
    CycleStep row;
    // A million needs seven digits, so it is written as 1e+06, while 200000 in the other sample
    // stays plain.
    row.xStrainPercent = 1e6;
    row.numCycles = 3;
    row.usePreload = true;
    table.rows.push_back(row);
    return table;
}

// The last cell is followed by a tab too, in the header and in the row.
const char* const kRoundBytes =
    "Phi\tLight\tEntropy\tAutoFocus\tZ\t\r\n12345.7\t200000\t-6.99e-05\t0\t0.5\t\r\n";
const char* const kCycleBytes = "XStrainPercent\tNumCycles\tUsePreload\t\r\n1e+06\t3\t1\t\r\n";

TEST(ModelText, CrlfLineEnds)
{
    std::ostringstream target;
    {
        CrlfOstream out(target);
        out << "a\tb\n";
    }
    EXPECT_EQ(target.str(), std::string("\x61\x09\x62\x0D\x0A"));
    EXPECT_EQ(WrittenCrlf(SampleRound()), kRoundBytes);
    EXPECT_EQ(WrittenCrlf(SampleCycle()), kCycleBytes);
}

class ModelCommaLocale : public test::CommaLocaleTest {};

TEST_F(ModelCommaLocale, BytesAndValuesDoNotChange)
{
    EXPECT_EQ(WrittenCrlf(SampleRound()), kRoundBytes);
    EXPECT_EQ(WrittenCrlf(SampleCycle()), kCycleBytes);

    RoundTable round;
    ReadTable(round, kRoundBytes);
    ASSERT_EQ(round.GetCount(), 1);
    // Compared with the rounded value, since the lost digit cannot come back from the text.
    EXPECT_EQ(round.rows[0].phi, 12345.7);
    EXPECT_EQ(round.rows[0].light.lightLevel, 200000);
    EXPECT_EQ(round.rows[0].light.entropy, -6.99e-05);
    EXPECT_EQ(round.rows[0].z, 0.5);

    // Stream number reads take the classic locale whatever the stream was made with.
    std::istringstream in("2.5 1,5 200000");
    double value = 0;
    EXPECT_EQ(ReadValue(in, value), ReadResult::Ok);
    EXPECT_EQ(value, 2.5);
    EXPECT_EQ(ReadValue(in, value), ReadResult::Ok);
    // A comma does not belong to a number, so reading "1,5" stops after the 1 without an error and
    // leaves ",5" in the stream for the next read.
    EXPECT_EQ(value, 1.0);
    std::string token;
    ReadToken(in, token);
    EXPECT_EQ(token, ",5");
    int count = 0;
    EXPECT_EQ(ReadValue(in, count), ReadResult::Ok);
    EXPECT_EQ(count, 200000);
}

}  // namespace
}  // namespace qm
