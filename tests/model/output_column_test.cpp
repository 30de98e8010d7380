/*
 * Checks how an output column, made of a channel number, a quantity id and a separator character,
 * is parsed from a heading word and spelled back. Parse accepts several spellings for one id, and
 * GetName writes a single one, which has to parse to an equal column again. The base, display and
 * data table texts are derived from the same three fields. A word that names no quantity gives id
 * -1, and its channel and separator may still have been read.
 */
#include "model/OutputColumn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

namespace Ids = OutputColumnIds;

TEST(OutputColumn, Constructors)
{
    const OutputColumn none;
    EXPECT_EQ(none.channel, 0);
    // The id of an unset column is -1 because 0 is a real quantity, Cycle.
    EXPECT_EQ(none.id, -1);
    EXPECT_EQ(none.separator, '_');
    const OutputColumn repeat(Ids::Repeat);
    EXPECT_EQ(repeat.id, 30);
    EXPECT_EQ(repeat.channel, 0);
    const OutputColumn parsed(std::string_view("1_Force_mN"));
    EXPECT_EQ(parsed.id, Ids::Force_mN);
    EXPECT_EQ(parsed.channel, 1);
}

TEST(OutputColumn, NamesOfIds)
{
    EXPECT_EQ(OutputColumn::IdName(0), "Cycle");
    EXPECT_EQ(OutputColumn::IdName(17), "SetName");
    EXPECT_EQ(OutputColumn::IdName(28), "BaseDisplacement");
    // Id 29 is a hole between 28 and Repeat at 30, so a bounds check alone does not tell whether
    // an id has a name.
    EXPECT_EQ(OutputColumn::IdName(29), "InvalidOutputColumn");
    EXPECT_EQ(OutputColumn::IdName(31), "System-Time");
    EXPECT_EQ(OutputColumn::IdName(34), "Keyence_um");
    EXPECT_EQ(OutputColumn::IdName(35), "InvalidOutputColumn");
    EXPECT_EQ(OutputColumn::IdName(-1), "InvalidOutputColumn");
    // The lowest int is written as a subtraction because 2147483648 does not fit an int, so
    // negating that literal would not have type int.
    EXPECT_EQ(OutputColumn::IdName(-2147483647 - 1), "InvalidOutputColumn");
    // The degree sign stays the one byte 0xB0 of code page 1252.
    const std::string temperature = OutputColumn(Ids::Temperature_C).GetName();
    ASSERT_GE(temperature.size(), 3u);
    // The literal is split before the C: a hex escape takes in every hex digit that follows, and C
    // is one.
    EXPECT_EQ(temperature, std::string("Temperature_\xB0") + "C");
    // Counted from the end: underscore, degree byte, C. Without the cast, 0xB0 would compare as
    // -80 where char is signed.
    EXPECT_EQ(static_cast<unsigned char>(temperature[temperature.size() - 3]), 0x5F);
    EXPECT_EQ(static_cast<unsigned char>(temperature[temperature.size() - 2]), 0xB0);
    EXPECT_EQ(static_cast<unsigned char>(temperature[temperature.size() - 1]), 0x43);
}

struct ParseCase {
    const char* word;
    int channel;
    OutputColumnId id;
    char separator;
    const char* written;
};

TEST(OutputColumn, Parse)
{
    // An axis letter stands for a channel and is kept as the separator: YSize_um gives channel 1
    // and is written 1YSize_um, and the Y inside CompensationY_um moves to the front in the same
    // way. Force in psi or mmHg becomes a pressure id, so ZForce_psi is written 2ZPressure_psi.
    const ParseCase cases[] = {
        {"Temperature", 0, Ids::Temperature_C, '_', "Temperature_\xB0" "C"},
        {"Temperature_\xB0" "C", 0, Ids::Temperature_C, '_', "Temperature_\xB0" "C"},
        {"Force_psi", 0, Ids::Pressure_psi, '_', "0_Pressure_psi"},
        {"Force_mmHg", 0, Ids::Pressure_mmHg, '_', "0_Pressure_mmHg"},
        {"System_Time", 0, Ids::SystemTime, '_', "System-Time"},
        {"System-Time", 0, Ids::SystemTime, '_', "System-Time"},
        {"3_Strain", 3, Ids::Strain, '_', "3_Strain"},
        {"0XSize_um", 0, Ids::Size_um, 'X', "0XSize_um"},
        {"YSize_um", 1, Ids::Size_um, 'Y', "1YSize_um"},
        {"ZForce_psi", 2, Ids::Pressure_psi, 'Z', "2ZPressure_psi"},
        {"CompensationY_um", 1, Ids::Compensation_um, 'Y', "1YCompensation_um"},
        {"Cycle", 0, Ids::Cycle, '_', "Cycle"},
        {"cycle", 0, -1, '_', "InvalidOutputColumn"},
        {"InvalidOutputColumn", 0, -1, '_', "InvalidOutputColumn"},
        {"", 0, -1, '_', "InvalidOutputColumn"},
        // A lone digit has no quantity word; nothing past the word is read.
        {"5", 5, -1, '_', "InvalidOutputColumn"},
        {"5_", 5, -1, '_', "InvalidOutputColumn"},
        // One digit of channel: the second character is the separator.
        {"12_Force_mN", 1, -1, '2', "InvalidOutputColumn"},
    };
    for (const ParseCase& c : cases) {
        OutputColumn column;
        // No case expects channel 7 or separator Q, so a field that Parse left untouched would
        // show.
        column.channel = 7;
        column.separator = 'Q';
        column.Parse(c.word);
        EXPECT_EQ(column.channel, c.channel) << c.word;
        EXPECT_EQ(column.id, c.id) << c.word;
        EXPECT_EQ(column.separator, c.separator) << c.word;
        EXPECT_EQ(column.GetName(), c.written) << c.word;
    }
}

TEST(OutputColumn, NameReadsBackAsTheSameColumn)
{
    std::vector<OutputColumn> columns;
    for (OutputColumnId id = 0; id < Ids::Count; ++id) {
        // This id is written as InvalidOutputColumn, which reads back as -1 and not as 29.
        if (id == 29) {
            continue;
        }
        // These names carry no digit, so only channel 0 can come back from the text.
        if (!OutputColumn::IsPerChannel(id)) {
            columns.emplace_back(id);
            continue;
        }
        // Nine is the highest channel that survives the trip: of 10_Force_mN the 1 would be read
        // as the channel and the 0 as the separator.
        for (int channel = 0; channel <= 9; ++channel) {
            OutputColumn column(id);
            column.channel = channel;
            columns.push_back(column);
        }
    }
    // Words with an axis letter, where the trip has to keep the letter in the separator as well as
    // the channel.
    for (const char* legacy :
         {"XSize_um", "YSize_um", "XForce_mN", "YForce_mN", "ZForce_psi", "ZForce_mmHg",
          "YForce_mmHg", "XStressResultant", "YStressResultant", "XStrain", "YStrain",
          "XDisplacement_um", "YDisplacement_um", "CompensationX_um", "CompensationY_um",
          "YTorque_Nmm", "YRotation_deg"}) {
        const OutputColumn column{std::string_view(legacy)};
        // A word that failed to parse could pass the comparison below, since InvalidOutputColumn
        // also reads back as id -1.
        EXPECT_NE(column.id, -1) << legacy;
        columns.push_back(column);
    }
    for (const OutputColumn& column : columns) {
        // The view points into the temporary string from GetName, which lives until this
        // declaration ends, long enough for the constructor to parse it.
        const OutputColumn back{std::string_view(column.GetName())};
        EXPECT_EQ(back, column) << column.GetName();
    }
}

TEST(OutputColumn, BaseAndDisplayNames)
{
    struct Case {
        const char* word;
        const char* base;
        const char* display;
    };
    // The base name drops the channel digit but keeps the axis letter. The display name also sets
    // the letter apart and puts the unit in brackets: 0XSize_um gives XSize_um and then X Size
    // (um).
    const Case cases[] = {
        {"1_Force_mN", "Force_mN", "Force (mN)"},
        {"System-Time", "System-Time", "System Time"},
        {"0XSize_um", "XSize_um", "X Size (um)"},
        {"MeasuredStrain_%", "MeasuredStrain_%", "MeasuredStrain (%)"},
        {"3_Strain", "Strain", "Strain"},
        {"Repeat", "Repeat", "Repeat"},
        {"Time_S", "Time_S", "Time (S)"},
        {"ZForce_mmHg", "ZPressure_mmHg", "Z Pressure (mmHg)"},
        {"Temperature", "Temperature_\xB0" "C", "Temperature (\xB0" "C)"},
    };
    for (const Case& c : cases) {
        const OutputColumn column{std::string_view(c.word)};
        EXPECT_EQ(column.GetBaseName(), c.base) << c.word;
        EXPECT_EQ(column.GetDisplayName(), c.display) << c.word;
    }
}

TEST(OutputColumn, DataTableHeadings)
{
    const std::vector<std::string> xy = {"X", "Y"};
    const std::vector<std::string> one = {"X"};
    struct Case {
        const char* word;
        const std::vector<std::string>* channels;
        const char* heading;
    };
    // The channel number indexes the list, so channel 1 of X and Y puts Y in front. With a single
    // channel the prefix is dropped, and a separator letter is not repeated beside the channel's
    // name.
    const Case cases[] = {
        {"1_Force_mN", &xy, "Y_Force_mN"},
        {"0_Force_mN", &one, "Force_mN"},
        {"0_Force_mN", &xy, "X_Force_mN"},
        {"9_Force_mN", &xy, "Force_mN"},  // no such channel
        {"0XSize_um", &xy, "X_Size_um"},
        {"Time_S", &xy, "Time_S"},
        {"Cycle", &one, "Cycle"},
    };
    for (const Case& c : cases) {
        const OutputColumn column{std::string_view(c.word)};
        EXPECT_EQ(column.GetChannelName(*c.channels), c.heading) << c.word;
    }
    // With an empty list even a low channel has no entry, and the plain name is the answer.
    EXPECT_EQ(OutputColumn(std::string_view("1_Force_mN")).GetChannelName({}), "Force_mN");
}

TEST(OutputColumn, ChannelNameIsBounded)
{
    OutputColumn column(Ids::Force_mN);
    column.channel = 3;
    EXPECT_EQ(column.FormatChannelName("Force_mN"), "3_Force_mN");
    // Prefix and name would take 102 characters together; the result stops at 63.
    EXPECT_EQ(column.FormatChannelName(std::string(100, 'a')).size(), 63u);
    column.channel = -2147483647 - 1;
    // The number is written whole, sign included. GetName does not hold the channel to the one
    // digit that Parse reads, so this text would not read back.
    EXPECT_EQ(column.GetName(), "-2147483648_Force_mN");
}

}  // namespace
}  // namespace qm
