// One column of a test's data table: a quantity and, for per-channel quantities, the channel.
// The list of them is the OutputColumns line of the CONTROLS block.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The quantity of a column; -1 names none. Names in files are in OutputColumn::IdName.
using OutputColumnId = int;

namespace OutputColumnIds {
enum : OutputColumnId {
    None = -1,
    Cycle = 0,
    Time_S = 1,
    Time_mS = 2,
    Size_um = 3,
    Size_mm = 4,
    Size_mL = 5,
    Displacement_um = 6,
    Displacement_mm = 7,
    Displacement_mL = 8,
    Rotation_deg = 9,
    Force_mN = 10,
    Force_N = 11,
    Force_uN = 12,
    Pressure_psi = 13,
    Pressure_mmHg = 14,
    Torque_Nmm = 15,
    Torque_Nm = 16,
    SetName = 17,
    StressResultant = 18,
    Strain = 19,
    Compensation_mm = 20,
    Compensation_um = 21,
    Dilation_um = 22,
    AvgDilation_um = 23,
    MoveTableIndex = 24,
    Status = 25,
    Temperature_C = 26,
    TipDisplacement = 27,
    BaseDisplacement = 28,
    // 29 is unused.
    Repeat = 30,
    SystemTime = 31,
    MeasuredStrain = 32,
    NominalStrain = 33,
    Keyence_um = 34,
    Count = 35,
};
}  // namespace OutputColumnIds

struct OutputColumn {
    int channel = 0;  // measurement channel; 0 for quantities without one
    OutputColumnId id = OutputColumnIds::None;
    char separator = '_';  // 'X', 'Y' or 'Z' for columns read from an older axis-letter form

    OutputColumn() = default;
    explicit OutputColumn(OutputColumnId columnId) : id(columnId) {}
    explicit OutputColumn(std::string_view text) { Parse(text); }

    // The quantity's name in files; "InvalidOutputColumn" for 29 and ids outside 0-34. The
    // temperature name holds the single byte 0xB0 (the degree sign of code page 1252).
    static std::string IdName(OutputColumnId id);
    // Whether the quantity exists once per channel (its name then carries the channel).
    static bool IsPerChannel(OutputColumnId id);

    // The name on the OutputColumns line: "1_Force_mN", "0XSize_um", "Cycle".
    std::string GetName() const;
    // Channel, separator and quantity with nothing between them, at most 63 characters.
    std::string FormatChannelName(std::string_view quantity) const;
    // The name without its channel prefix.
    std::string GetBaseName() const;
    // The heading on screens: "Force (mN)", "X Size (um)", "System Time".
    std::string GetDisplayName() const;
    // The heading in the data table. With two or more controller channels the column's
    // channel name and "_" lead the quantity name ("Y_Force_mN"); with fewer, or for a
    // channel the controller does not have, the quantity name stands alone.
    std::string GetChannelName(const std::vector<std::string>& channelNames) const;

    // Sets channel, id and separator from one word of an OutputColumns line. Also takes the
    // older axis-letter forms and "Temperature", "System_Time", "Force_psi", "Force_mmHg".
    // The channel is one leading digit; a word that begins with a digit but has no quantity
    // after its separator gives id -1.
    void Parse(std::string_view text);

    bool operator==(const OutputColumn&) const = default;
};

}  // namespace qm
