/*
 * Turns the words that name table columns into a channel, a quantity id and a separator, and turns
 * those back into file names and headings. Parse tries three word tables in turn, while the
 * writing side uses kQuantities alone, so an older or alternative word comes back out in the
 * kQuantities wording. GetName is the root of the headings: GetBaseName strips its prefix,
 * GetDisplayName rewrites that result, and GetChannelName swaps the prefix for a controller's
 * channel name.
 */
#include "model/OutputColumn.h"

#include <array>

#include "model/Tokens.h"

namespace qm {

namespace {

struct Quantity {
    // The temperature name is two literals because a C straight after \xB0 would be taken as one
    // more hex digit of the escape.
    const char* name;
    // True makes GetName put the channel and separator in front; otherwise both stay out of the
    // name.
    bool perChannel;
};

// Indexed by id; 29 has no quantity.
constexpr std::array<Quantity, OutputColumnIds::Count> kQuantities = {{
    {"Cycle", false},
    {"Time_S", false},
    {"Time_mS", false},
    {"Size_um", true},
    {"Size_mm", true},
    {"Size_mL", true},
    {"Displacement_um", true},
    {"Displacement_mm", true},
    {"Displacement_mL", true},
    {"Rotation_deg", true},
    {"Force_mN", true},
    {"Force_N", true},
    {"Force_uN", true},
    {"Pressure_psi", true},
    {"Pressure_mmHg", true},
    {"Torque_Nmm", true},
    {"Torque_Nm", true},
    {"SetName", false},
    {"StressResultant", true},
    {"Strain", true},
    {"Compensation_mm", true},
    {"Compensation_um", true},
    {"Dilation_um", true},
    {"AvgDilation_um", true},
    {"MoveTableIndex", false},
    {"Status", false},
    {"Temperature_\xB0"
     "C",
     false},
    {"TipDisplacement", false},
    {"BaseDisplacement", false},
    {nullptr, false},
    {"Repeat", false},
    {"System-Time", false},
    {"MeasuredStrain_%", true},
    {"NominalStrain_%", true},
    {"Keyence_um", true},
}};

constexpr const char* kInvalidName = "InvalidOutputColumn";
constexpr std::size_t kMaxChannelName = 63;

// Older files name the axis in the quantity word; these set channel and separator too.
struct AxisLetterForm {
    // Compared after a leading digit and separator are taken off, so 1_XStrain matches too, and
    // its channel 1 is replaced by 0.
    const char* word;
    OutputColumnId id;
    int channel;
    char separator;
};

// ZForce_psi becomes Pressure_psi on channel 2 with separator Z, so GetName writes it as
// 2ZPressure_psi.
constexpr std::array<AxisLetterForm, 17> kAxisLetterForms = {{
    {"XSize_um", OutputColumnIds::Size_um, 0, 'X'},
    {"YSize_um", OutputColumnIds::Size_um, 1, 'Y'},
    {"XForce_mN", OutputColumnIds::Force_mN, 0, 'X'},
    {"YForce_mN", OutputColumnIds::Force_mN, 1, 'Y'},
    {"ZForce_psi", OutputColumnIds::Pressure_psi, 2, 'Z'},
    {"ZForce_mmHg", OutputColumnIds::Pressure_mmHg, 2, 'Z'},
    {"YForce_mmHg", OutputColumnIds::Pressure_mmHg, 1, 'Y'},
    {"XStressResultant", OutputColumnIds::StressResultant, 0, 'X'},
    {"YStressResultant", OutputColumnIds::StressResultant, 1, 'Y'},
    {"XStrain", OutputColumnIds::Strain, 0, 'X'},
    {"YStrain", OutputColumnIds::Strain, 1, 'Y'},
    {"XDisplacement_um", OutputColumnIds::Displacement_um, 0, 'X'},
    {"YDisplacement_um", OutputColumnIds::Displacement_um, 1, 'Y'},
    {"CompensationX_um", OutputColumnIds::Compensation_um, 0, 'X'},
    {"CompensationY_um", OutputColumnIds::Compensation_um, 1, 'Y'},
    {"YTorque_Nmm", OutputColumnIds::Torque_Nmm, 1, 'Y'},
    {"YRotation_deg", OutputColumnIds::Rotation_deg, 1, 'Y'},
}};

// Unlike the axis-letter forms these set the id only: 1_Force_psi keeps channel 1 and is written
// as 1_Pressure_psi.
struct ExtraWord {
    const char* word;
    OutputColumnId id;
};

constexpr std::array<ExtraWord, 4> kExtraWords = {{
    {"Temperature", OutputColumnIds::Temperature_C},
    {"System_Time", OutputColumnIds::SystemTime},
    {"Force_psi", OutputColumnIds::Pressure_psi},
    {"Force_mmHg", OutputColumnIds::Pressure_mmHg},
}};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The range tests must come first, since they guard the array index; the null name then rejects
// the gap at 29.
bool InTable(OutputColumnId id)
{
    return id >= 0 && id < OutputColumnIds::Count && kQuantities[static_cast<std::size_t>(id)].name;
}

// The name less its channel prefix (digit, and '_' when that follows).
std::string StripChannelPrefix(std::string name)
{
    if (!name.empty() && IsDigit(name[0])) {
        // Only an underscore goes with the digit: 1_Force_mN gives Force_mN, but 0XSize_um keeps
        // its axis letter as XSize_um.
        const std::size_t prefix = name.size() >= 2 && name[1] == '_' ? 2 : 1;
        name.erase(0, prefix);
    }
    return name;
}

}  // namespace

std::string OutputColumn::IdName(OutputColumnId id)
{
    return InTable(id) ? kQuantities[static_cast<std::size_t>(id)].name : kInvalidName;
}

bool OutputColumn::IsPerChannel(OutputColumnId id)
{
    return InTable(id) && kQuantities[static_cast<std::size_t>(id)].perChannel;
}

std::string OutputColumn::GetName() const
{
    if (IsPerChannel(id)) {
        return FormatChannelName(IdName(id));
    }
    return IdName(id);
}

std::string OutputColumn::FormatChannelName(std::string_view quantity) const
{
    // The channel must be 0 to 9 to read back, because Parse takes a single leading digit.
    std::string name = FormatInt(channel);
    name.push_back(separator);
    name.append(quantity);
    if (name.size() > kMaxChannelName) {
        name.resize(kMaxChannelName);
    }
    return name;
}

std::string OutputColumn::GetBaseName() const
{
    return StripChannelPrefix(GetName());
}

std::string OutputColumn::GetDisplayName() const
{
    std::string text = GetBaseName();
    // What follows the last underscore is the unit: Force_mN becomes Force (mN).
    const std::size_t underscore = text.rfind('_');
    if (underscore != std::string::npos) {
        text.replace(underscore, 1, " (");
        text.push_back(')');
    }
    // No quantity name starts with X, Y or Z, so such a letter is the separator left by
    // GetBaseName: XSize (um) becomes X Size (um).
    if (!text.empty() && (text[0] == 'X' || text[0] == 'Y' || text[0] == 'Z')) {
        text.insert(1, " ");
    }
    for (char& c : text) {
        if (c == '-') {
            c = ' ';
        }
    }
    return text;
}

std::string OutputColumn::GetChannelName(const std::vector<std::string>& channelNames) const
{
    std::string name = GetName();
    if (name.empty() || !IsDigit(name[0])) {
        return name;
    }
    // The separator goes whatever it is, so 1YForce_mN with channel names X and Y gives
    // Y_Force_mN, not Y_YForce_mN.
    name.erase(0, name.size() >= 2 ? 2 : 1);
    // A channel the controller does not have gets no channel name.
    if (channelNames.size() >= 2 && channel >= 0 &&
        static_cast<std::size_t>(channel) < channelNames.size()) {
        return channelNames[static_cast<std::size_t>(channel)] + "_" + name;
    }
    return name;
}

void OutputColumn::Parse(std::string_view text)
{
    // Clears what an earlier parse left, so a word that matches no table ends with id None.
    channel = 0;
    separator = '_';
    id = OutputColumnIds::None;
    std::string_view quantity = text;
    if (!text.empty() && IsDigit(text[0])) {
        channel = text[0] - '0';
        if (text.size() < 2) {
            return;  // a lone digit names no quantity
        }
        separator = text[1];
        quantity = text.substr(2);
    }
    for (const AxisLetterForm& form : kAxisLetterForms) {
        if (quantity == form.word) {
            id = form.id;
            channel = form.channel;
            separator = form.separator;
            return;
        }
    }
    for (std::size_t i = 0; i < kQuantities.size(); ++i) {
        // The null test skips the gap at 29, as a null pointer cannot be compared as text.
        if (kQuantities[i].name && quantity == kQuantities[i].name) {
            id = static_cast<OutputColumnId>(i);
            return;
        }
    }
    for (const ExtraWord& extra : kExtraWords) {
        if (quantity == extra.word) {
            id = extra.id;
            return;
        }
    }
}

}  // namespace qm
