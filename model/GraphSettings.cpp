/*
 * Reads, writes and fills in the settings of one chart. Read works through an entry token by token
 * in ReadEntry, whose helpers return false when the entry ends early. Write puts its fields out in
 * the order ReadEntry expects, so a change to one has to be matched in the other. SetDefaults
 * instead derives the axes from controller channels: flags give a type number, and the type number
 * gives a unit. FitTimeAxis adjusts axes that are auto and in time units.
 */
#include "model/GraphSettings.h"

#include <algorithm>
#include <limits>

#include "platform/DirUtil.h"
#include "platform/Numbers.h"
#include "model/Tokens.h"

namespace qm {

namespace {

struct UnitEntry {
    GraphUnit code;
    const char* keyword;  // upper case, as compared
    const char* name;
    const char* title;
};

// Each name, once upper-cased, has to equal the keyword of a row with the same code, or a written
// unit would not read back. That is why PRESSURE_MKPA has two rows: its name Pressure_kPa becomes
// PRESSURE_KPA, which only the second row matches. The temperature title splits its literal after
// \xB0 because C is a hex digit and would be taken into the escape.
constexpr UnitEntry kUnits[] = {
    {GraphUnits::FORCE_N, "FORCE_N", "Force_N", "Force (N)"},
    {GraphUnits::FORCE_MN, "FORCE_MN", "Force_mN", "Force (mN)"},
    {GraphUnits::TIME_S, "TIME_S", "Time_S", "Time (S)"},
    {GraphUnits::DISPLACEMENT_UM, "DISPLACEMENT_UM", "Displacement_um", "Displacement (um)"},
    {GraphUnits::DISPLACEMENT_MM, "DISPLACEMENT_MM", "Displacement_mm", "Displacement (mm)"},
    {GraphUnits::ABSOLUTEDISPLACEMENT_UM, "ABSOLUTEDISPLACEMENT_UM", "AbsoluteDisplacement_um",
     "Absolute Displacement (um)"},
    {GraphUnits::FORCE_UN, "FORCE_UN", "Force_uN", "Force (uN)"},
    {GraphUnits::TEMPERATURE_C, "TEMPERATURE_C", "Temperature_C", "Temperature (\xB0" "C)"},
    {GraphUnits::ROTATION_DEG, "ROTATION_DEG", "Rotation_Deg", "Rotation (\xB0)"},
    {GraphUnits::TORQUE_NMM, "TORQUE_NMM", "Torque_Nmm", "Torque (Nmm)"},
    {GraphUnits::PRESSURE_MMHG, "PRESSURE_MMHG", "Pressure_mmHg", "Pressure (mmHg)"},
    {GraphUnits::DEFORMATION_MM, "DEFORMATION_MM", "Deformation_mm", "Deformation (mm)"},
    {GraphUnits::DEFORMATION_UM, "DEFORMATION_UM", "Deformation_um", "Deformation (um)"},
    {GraphUnits::TORQUE_NM, "TORQUE_NM", "Torque_Nm", "Torque (Nm)"},
    {GraphUnits::PRESSURE_PSI, "PRESSURE_PSI", "Pressure_psi", "Pressure (psi)"},
    {GraphUnits::PRESSURE_MKPA, "PRESSURE_MKPA", "Pressure_kPa", "Pressure (kPa)"},
    {GraphUnits::PRESSURE_MKPA, "PRESSURE_KPA", "Pressure_kPa", "Pressure (kPa)"},
    {GraphUnits::PRESSURE_MPA, "PRESSURE_MPA", "Pressure_MPa", "Pressure (MPa)"},
    {GraphUnits::MEASUREDSTRAIN_PERCENT, "MEASUREDSTRAIN_PERCENT", "MeasuredStrain_percent",
     "Measured Strain (%)"},
    {GraphUnits::NOMINALSTRAIN_PERCENT, "NOMINALSTRAIN_PERCENT", "NominalStrain_percent",
     "Nominal Strain (%)"},
    {GraphUnits::DISPLACEMENT_ML, "DISPLACEMENT_ML", "Displacement_mL", "Displacement (mL)"},
};

// The first row with the code wins; the two PRESSURE_MKPA rows share name and title, so either
// would do. Null means the code is not in the table, and callers must test for it.
const UnitEntry* FindUnit(GraphUnit code)
{
    for (const UnitEntry& entry : kUnits) {
        if (entry.code == code) {
            return &entry;
        }
    }
    return nullptr;
}

struct FlagType {
    uint16_t flag;
    int type;
};

// The first flag present, in this order, gives the type.
constexpr FlagType kMotionTypes[] = {{0x10, 4}, {0x2, 1}, {0x400, 10}, {0x2000, 13}};
// The order decides when several bits are set: load flags 0x24 hold both 0x20 and 0x4, and 0x20 is
// listed first, so the type is 5 and the unit FORCE_N.
constexpr FlagType kForceTypes[] = {{0x20, 5},  {0x4, 2},   {0x80, 7},   {0x40, 6},
                                    {0x100, 8}, {0x200, 9}, {0x800, 11}, {0x1000, 12}};

// N is deduced from the array, so a table can grow without a length to update. With no listed bit
// set the result is -1, which AxisTypeToGraphUnit turns into Undefined.
template <std::size_t N>
int FirstFlagType(uint16_t flags, const FlagType (&table)[N])
{
    for (const FlagType& entry : table) {
        if ((flags & entry.flag) != 0) {
            return entry.type;
        }
    }
    return -1;
}

constexpr std::array<int, 3> kFirstColour = {74, 151, 204};
constexpr std::array<int, 3> kSecondColour = {204, 51, 74};

// Callers add or subtract 1 in 64 bits first, so the step itself cannot overflow; one past the
// largest int comes back as the largest int.
int ClampToInt(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

// One axis after its unit word: "Auto", "FAuto min max", "Scroll min max" or "min max".
// False when the entry ends here (a block keyword, the end, or a bad number).
bool ReadAxis(std::istream& in, std::string& token, bool& autoScale, bool& scroll, double& minimum,
              double& maximum)
{
    std::string word;
    if (!ReadWordValue(in, token, word)) {
        return false;
    }
    // Plain Auto has no numbers after it, so the range keeps the values it had.
    if (word == "Auto") {
        autoScale = true;
        return true;
    }
    if (word == "FAuto" || word == "Scroll") {
        (word == "FAuto" ? autoScale : scroll) = true;
        return ReadInto(in, minimum) && ReadInto(in, maximum);
    }
    // With no mode word, the word just read is already the minimum: of "0 10" only the 10 is still
    // to come.
    minimum = CellDouble(word);
    return ReadInto(in, maximum);
}

// "(r,g,b)": one character around each number, whatever it is.
bool ReadColour(std::istream& in, GraphSeries& series)
{
    char separator = 0;
    int red = 0;
    int green = 0;
    int blue = 0;
    if (!ReadInto(in, separator) || !ReadInto(in, red) || !ReadInto(in, separator) ||
        !ReadInto(in, green) || !ReadInto(in, separator) || !ReadInto(in, blue) ||
        !ReadInto(in, separator)) {
        return false;
    }
    // Nothing is stored until all seven reads have succeeded. Clamping comes before the colour
    // test, so (300,-5,0) becomes 255,0,0 and is then replaced as pure red.
    series.red = std::clamp(red, 0, 255);
    series.green = std::clamp(green, 0, 255);
    series.blue = std::clamp(blue, 0, 255);
    // Pure red and pure blue of older files become the chart's two house colours.
    if (series.red == 255 && series.green == 0 && series.blue == 0) {
        series.red = kFirstColour[0];
        series.green = kFirstColour[1];
        series.blue = kFirstColour[2];
    } else if (series.red == 0 && series.green == 0 && series.blue == 255) {
        series.red = kSecondColour[0];
        series.green = kSecondColour[1];
        series.blue = kSecondColour[2];
    }
    return true;
}

// Auto wins when both modes are set. It is written as FAuto because the range follows in every
// mode, and ReadAxis takes no numbers after Auto. The closing tab lets the next field be appended
// directly.
std::string AxisText(bool autoScale, bool scroll, double minimum, double maximum)
{
    std::string text;
    if (autoScale) {
        text += "FAuto\t";
    } else if (scroll) {
        text += "Scroll\t";
    }
    text += FormatDefault(minimum) + '\t' + FormatDefault(maximum) + '\t';
    return text;
}

GraphSeries MakeSeries(int number, const char* name, const std::array<int, 3>& colour)
{
    GraphSeries series;
    series.number = number;
    series.name = name;
    series.red = colour[0];
    series.green = colour[1];
    series.blue = colour[2];
    series.width = 2;
    return series;
}

}  // namespace

// Case is ignored because the word is upper-cased to match the stored keywords: Force_mN and
// FORCE_MN both give 1.
GraphUnit ParseGraphUnit(std::string_view word)
{
    const std::string upper = ToUpper(word);
    for (const UnitEntry& entry : kUnits) {
        if (upper == entry.keyword) {
            return entry.code;
        }
    }
    return GraphUnits::Undefined;
}

std::string GraphUnitColumnName(GraphUnit unit)
{
    const UnitEntry* entry = FindUnit(unit);
    return entry ? entry->name : "Undefined";
}

std::string GraphUnitTitle(GraphUnit unit)
{
    const UnitEntry* entry = FindUnit(unit);
    return entry ? entry->title : "Undefined";
}

// The kind bit is tested first, so displacement flags on a channel that does not move are ignored.
// For a moving channel, flags 0x12 give 4, as 0x10 is listed before 0x2.
int ChannelMotionAxisType(const ChannelUnits& channel)
{
    if ((channel.kindBits & ChannelUnits::kMoves) == 0) {
        return -1;
    }
    return FirstFlagType(channel.displacementFlags, kMotionTypes);
}

int ChannelForceAxisType(const ChannelUnits& channel)
{
    if ((channel.kindBits & ChannelUnits::kMeasuresLoad) == 0) {
        return -1;
    }
    return FirstFlagType(channel.loadFlags, kForceTypes);
}

// Type numbers and GraphUnit codes are separate numberings and must not be mixed: type 2 is
// FORCE_MN, whose code is 1.
GraphUnit AxisTypeToGraphUnit(int type)
{
    switch (type) {
        case 1: return GraphUnits::DISPLACEMENT_UM;
        case 2: return GraphUnits::FORCE_MN;
        case 3: return GraphUnits::FORCE_UN;
        case 4: return GraphUnits::DISPLACEMENT_MM;
        case 5: return GraphUnits::FORCE_N;
        case 6: return GraphUnits::PRESSURE_PSI;
        case 7: return GraphUnits::PRESSURE_MMHG;
        case 8: return GraphUnits::PRESSURE_MKPA;
        case 9: return GraphUnits::PRESSURE_MPA;
        case 10: return GraphUnits::ROTATION_DEG;
        case 11: return GraphUnits::TORQUE_NMM;
        case 12: return GraphUnits::TORQUE_NM;
        case 13: return GraphUnits::DISPLACEMENT_ML;
        default: return GraphUnits::Undefined;
    }
}

std::string GraphSettings::AxisLabel(const GraphSettings& settings, bool yAxis)
{
    return GraphUnitTitle(yAxis ? settings.yUnit : settings.xUnit);
}

void GraphSettings::Read(std::istream& in, int chartId, std::string& token)
{
    id = chartId;
    ReadEntry(in, token);
    // After a bad number the token is no word of the file.
    if (in.fail()) {
        token.clear();
    }
}

// Fills the fields as they arrive, Y axis before X, and stops at the first that cannot be read,
// leaving the earlier ones in place. Flags are only switched on and series only appended, so what
// the object already held is not reset.
void GraphSettings::ReadEntry(std::istream& in, std::string& token)
{
    std::string unitWord;
    if (!ReadWordValue(in, token, unitWord)) {
        return;
    }
    yUnit = ParseGraphUnit(unitWord);
    if (!ReadAxis(in, token, yAuto, yScroll, yMin, yMax)) {
        return;
    }
    if (!ReadWordValue(in, token, unitWord)) {
        return;
    }
    xUnit = ParseGraphUnit(unitWord);
    if (!ReadAxis(in, token, xAuto, xScroll, xMin, xMax)) {
        return;
    }
    ReadToken(in, token);
    // The optional words are recognised only in this order, each loading the token for the next
    // test. If ShowLegend follows ClearBetweenSets, it matches nothing further and the entry ends
    // with that token left for the caller.
    if (token == "Position") {
        if (!ReadInto(in, position[0]) || !ReadInto(in, position[1])) {
            return;
        }
        ReadToken(in, token);
    }
    if (token == "Title") {
        if (!ReadWordValue(in, token, title)) {
            return;
        }
        ReadToken(in, token);
    }
    if (token == "ShowLegend") {
        showLegend = true;
        ReadToken(in, token);
    }
    if (token == "ClearBetweenSets") {
        clearBetweenSets = true;
        ReadToken(in, token);
    }
    if (token == "ClearBetweenCycles") {
        clearBetweenCycles = true;
        ReadToken(in, token);
    }
    // A bad number fails the stream; the loop then ends whatever the token says.
    while (token == "Series" && !in.fail()) {
        // Collected in a local and appended only when complete, so a bad number leaves no
        // half-filled series behind.
        GraphSeries entry;
        if (!ReadInto(in, entry.number)) {
            return;
        }
        if (!ReadWordValue(in, token, entry.name)) {
            return;
        }
        if (!ReadColour(in, entry) || !ReadInto(in, entry.width)) {
            return;
        }
        // The last series of the entry decides: numbers 1 and then 3 leave 2 here.
        lastSeriesIndex = ClampToInt(static_cast<int64_t>(entry.number) - 1);
        series.push_back(entry);
        ReadToken(in, token);
    }
}

void GraphSettings::Write(std::ostream& out)
{
    std::string text = FormatInt(id) + '\t' + GraphUnitColumnName(yUnit) + '\t' +
                       AxisText(yAuto, yScroll, yMin, yMax) + GraphUnitColumnName(xUnit) + '\t' +
                       AxisText(xAuto, xScroll, xMin, xMax) + "Position\t" +
                       FormatInt(position[0]) + '\t' + FormatInt(position[1]);
    if (showLegend) {
        text += "\tShowLegend";
    }
    if (clearBetweenSets) {
        text += "\tClearBetweenSets";
    }
    if (clearBetweenCycles) {
        text += "\tClearBetweenCycles";
    }
    text += '\n';
    // A lone series takes its number from lastSeriesIndex: with index 2 it is written as 3,
    // whatever number it held.
    if (series.size() == 1) {
        series[0].number = ClampToInt(static_cast<int64_t>(lastSeriesIndex) + 1);
    }
    for (const GraphSeries& entry : series) {
        text += "\tSeries\t" + FormatInt(entry.number) + '\t' + entry.name + "\t(" +
                FormatInt(entry.red) + ',' + FormatInt(entry.green) + ',' +
                FormatInt(entry.blue) + ")\t" + FormatInt(entry.width) + '\n';
    }
    out << text;
}

// Chooses units by chart id and channel count, then appends one series, or two when oneSeries is
// false. Without channels it returns once the ranges are reset, leaving units and series
// untouched.
int GraphSettings::SetDefaults(const std::vector<ChannelUnits>& channels, bool oneSeries)
{
    yAuto = true;
    yMin = 0.0;
    yMax = 1.0;
    xAuto = true;
    xMin = 0.0;
    xMax = 1.0;
    const std::size_t n = channels.size();
    if (n == 0) {
        return 0;
    }
    xUnit = GraphUnits::TIME_S;
    int number = 1;
    if (id == 3) {
        // Without exactly three channels, chart 3 plots the first channel's force against its
        // motion, the one case where X is not time. With three it plots the third channel, by its
        // motion if it has one and otherwise by its load.
        if (n != 3) {
            yUnit = AxisTypeToGraphUnit(ChannelForceAxisType(channels[0]));
            xUnit = AxisTypeToGraphUnit(ChannelMotionAxisType(channels[0]));
        } else {
            int type = ChannelMotionAxisType(channels[2]);
            if (type == -1) {
                type = ChannelForceAxisType(channels[2]);
            }
            yUnit = AxisTypeToGraphUnit(type);
            number = 3;
        }
    } else if (id == 2) {
        // The second channel's motion is shown only if that channel exists and a single series is
        // wanted; otherwise the chart shows the first channel's force.
        if (n < 2 || !oneSeries) {
            yUnit = AxisTypeToGraphUnit(ChannelForceAxisType(channels[0]));
        } else {
            yUnit = AxisTypeToGraphUnit(ChannelMotionAxisType(channels[1]));
            number = 2;
        }
    } else {
        yUnit = AxisTypeToGraphUnit(ChannelMotionAxisType(channels[0]));
    }
    // Kept one below the series number because Write renumbers a lone series from it: 3 is stored
    // as 2 and written as 3 again.
    lastSeriesIndex = number - 1;
    series.push_back(MakeSeries(number, "X", kFirstColour));
    if (!oneSeries) {
        series.push_back(MakeSeries(2, "Y", kSecondColour));
    }
    return 0;
}

void GraphSettings::FitTimeAxis(double testTime, double limit)
{
    timeSpan = testTime;
    if (xAuto && xUnit == GraphUnits::TIME_S) {
        // With a limit of 60, a test of 600 ends the axis at 60 and scrolls, while a test of 45
        // ends it at 45 and stays auto. Auto has to go off when scroll comes on, because AxisText
        // lets auto win and would write FAuto.
        if (testTime > limit) {
            xAuto = false;
            xScroll = true;
            timeSpan = limit;
            xMax = limit;
        } else {
            xMax = testTime;
        }
    }
    if (yAuto && yUnit == GraphUnits::TIME_S) {
        if (limit < timeSpan) {
            yAuto = false;
            yScroll = true;
            timeSpan = limit;
            yMax = limit;
        } else {
            yMax = testTime;
        }
    }
}

}  // namespace qm
