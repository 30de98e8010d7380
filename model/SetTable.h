// The protocol's list of sets: one set runs a cycle of four timed phases (loading, Hold,
// Recover, Rest) a number of times, optionally after a preload, with a control mode,
// waveform, units, magnitude and preload per axis (X, Y, Z) and its data and image rates.
// The table answers every question the engines and the window side ask of the protocol, and
// reads and writes the MULTISET block of template and test files.
//
// Threads: the window side edits the table only while no test runs; the engines then read it
// from their worker and timer threads. Every const member is a pure read (no cache, no lock).
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Codes read from a file are Invalid (-1) where the keyword was not recognised.
enum class ControlMode : int32_t {
    Invalid = -1,
    DISP = 0,
    FORCE = 1,
    DISPFROMIMAGE = 2,
    FORCEFROMIMAGE = 3
};
enum class SetFunction : int32_t {
    Invalid = -1,
    RAMP = 0,
    STRAIN = 1,
    CUSTOM = 2,
    STEP = 3,
    SINUSOID = 4
};
// FIRST: before the first repetition only; EVERY: before every repetition.
enum class PreloadType : int32_t { Invalid = -1, NONE = 0, FIRST = 1, EVERY = 2 };

enum class SetUnits : int32_t {
    Invalid = -1,
    Percent = 0,  // "%"
    um = 1,
    mN = 2,
    uN = 3,
    mm = 4,
    N = 5,
    psi = 6,
    mmHg = 7,
    kPa = 8,
    MPa = 9,
    Deg = 10,
    Nmm = 11,
    Nm = 12,
    mL = 13,
};

// Data-sample rate codes; the file holds the rate in hertz as text.
enum class DataFrequency : int32_t {
    Invalid = -1,
    Hz1000 = 0,
    Hz500 = 1,
    Hz400 = 2,
    Hz100 = 3,
    Hz60 = 4,
    Hz50 = 5,
    Hz30 = 6,
    Hz25 = 7,
    Hz15 = 8,
    Hz10 = 9,
    Hz5 = 10,
    Hz1 = 11,
    Hz0_1 = 12,
    Hz0_01 = 13,
    Hz0_001 = 14,
    Hz0 = 15,
};

// Image-capture rate codes, likewise.
enum class ImageFrequency : int32_t {
    Invalid = -1,
    Hz0 = 0,
    Hz0_001 = 1,
    Hz0_01 = 2,
    Hz0_1 = 3,
    Hz1 = 4,
    Hz5 = 5,
    Hz10 = 6,
    Hz15 = 7,
    Hz25 = 8,
    Hz30 = 9,
    Hz50 = 10,
    Hz60 = 11,
};

// The phases of one repetition, in order.
enum class SetPhase : int32_t {
    Preload = 0,
    Compress = 1,
    Hold = 2,
    Recover = 3,
    Rest = 4,
    End = 5
};

// Column codes of the MULTISET header; -1 for a keyword that is none of these.
namespace SetColumn {
enum : int {
    None = -1,
    Name = 0,
    Axis = 1,
    XMode = 2,
    XFunction = 3,
    XUnits = 4,
    XMagnitude = 5,
    XPreloadType = 6,
    XPreloadMag = 7,
    YMode = 8,
    YFunction = 9,
    YUnits = 10,
    YMagnitude = 11,
    YPreloadType = 12,
    YPreloadMag = 13,
    ZMode = 14,
    ZFunction = 15,
    ZUnits = 16,
    ZMagnitude = 17,
    ZPreloadType = 18,
    ZPreloadMag = 19,
    StretchDurationSec = 20,
    RecoveryDurationSec = 21,
    HoldTimeSec = 22,
    RestTimeSec = 23,
    NumReps = 24,
    DataFreqHz = 25,
    ImageFreqHz = 26,
    Tolerance = 27,
    TolCorOver = 28,
    SendCom = 29,
    Count = 30,
};
}  // namespace SetColumn

// One set; a plain value. Axis arrays are indexed 0 X, 1 Y, 2 Z.
struct SetParameters {
    std::array<ControlMode, 3> mode{ControlMode::DISP, ControlMode::DISP, ControlMode::DISP};
    std::array<SetFunction, 3> function{SetFunction::RAMP, SetFunction::RAMP, SetFunction::RAMP};
    std::array<SetUnits, 3> units{SetUnits::Percent, SetUnits::Percent, SetUnits::Percent};
    int32_t axis = 0;  // compression tester's actuator: 0 Z compression, 1 X shear, 2 Y shear
    std::array<double, 3> magnitude{10.0, 0.0, 0.0};
    std::array<PreloadType, 3> preloadType{PreloadType::NONE, PreloadType::NONE, PreloadType::NONE};
    std::array<double, 3> preloadMagnitude{0.0, 0.0, 0.0};
    double stretchDuration = 10.0;   // seconds, loading phase
    double recoveryDuration = 10.0;  // seconds, Recover phase
    double holdTime = 0.0;           // seconds
    double restTime = 0.0;           // seconds
    int32_t repetitions = 1;
    DataFrequency dataFrequency = DataFrequency::Hz1;
    ImageFrequency imageFrequency = ImageFrequency::Hz1;
    // The file's word for a rate outside the table (its code is then Invalid), so that the
    // protocol check can name it; empty otherwise.
    std::string dataFrequencyWord;
    std::string imageFrequencyWord;
    std::string name = "Data1";  // may hold blanks
    double tolerance = 5.0;      // step tolerance: um under displacement, uN under force control
    bool tolCorOver = false;     // correct overshoot
    bool sendCom = false;
    std::string sendComText;  // one word without white space
};

// Units texts are matched with exact case.
SetUnits ParseUnits(std::string_view token);
std::string UnitsText(SetUnits units);
// The factor from the units to the base unit of the axis; 1 for an unknown code.
double UnitScale(SetUnits units);
// Whole micrometres (halves away from zero) of a magnitude in "%" of sampleSize, "um" or
// "mm"; 0 for any other units.
double MagnitudeToMicrons(double magnitude, SetUnits units, double sampleSize);

// A set whose data or image rate is none of the table's: the engines would read it as 0 and
// record no line or image of the set.
struct UnknownRate {
    int set = -1;  // index in the set table
    std::string setName;
    bool images = false;  // the image rate, else the data rate
    std::string word;     // as the file gave it
};

class SetTable {
public:
    std::vector<SetParameters> sets;
    std::vector<int> columns;  // SetColumn codes in MULTISET header order
    int32_t repeatAll = 1;     // passes through the whole list

    // Editing. A bad index (negative, or not below the count) changes nothing.
    int GetSetCount() const { return static_cast<int>(sets.size()); }
    SetParameters GetSet(int index) const;                // a default set for a bad index
    void InsertSet(int index, const SetParameters& set);  // < 0 front, >= count appends
    void ReplaceSet(int index, const SetParameters& set);
    void EraseSet(int index);
    // False only when the stored set equals the given one in every field that counts: X
    // always, Y from axisCount 2, Z from 3, and every field after them; doubles compared in
    // single precision with AlmostEqual. True for a bad index.
    bool SetDiffers(int index, const SetParameters& set, int axisCount) const;

    // Per-field accessors; axis 0 X, 1 Y, 2 Z. A bad index or axis gives Invalid codes,
    // 0 values, false flags, "Unknown" names and rate texts, an empty send-COM text.
    ControlMode GetMode(int index, int axis) const;
    SetFunction GetFunction(int index, int axis) const;
    SetUnits GetUnits(int index, int axis) const;
    PreloadType GetPreloadType(int index, int axis) const;
    double GetMagnitude(int index, int axis) const;
    double GetPreloadMagnitude(int index, int axis) const;

    ControlMode GetXMode(int index) const { return GetMode(index, 0); }
    ControlMode GetYMode(int index) const { return GetMode(index, 1); }
    ControlMode GetZMode(int index) const { return GetMode(index, 2); }
    SetFunction GetXFunction(int index) const { return GetFunction(index, 0); }
    SetFunction GetYFunction(int index) const { return GetFunction(index, 1); }
    SetFunction GetZFunction(int index) const { return GetFunction(index, 2); }
    SetUnits GetXUnits(int index) const { return GetUnits(index, 0); }
    SetUnits GetYUnits(int index) const { return GetUnits(index, 1); }
    SetUnits GetZUnits(int index) const { return GetUnits(index, 2); }
    PreloadType GetXPreloadType(int index) const { return GetPreloadType(index, 0); }
    PreloadType GetYPreloadType(int index) const { return GetPreloadType(index, 1); }
    PreloadType GetZPreloadType(int index) const { return GetPreloadType(index, 2); }
    double GetXMagnitude(int index) const { return GetMagnitude(index, 0); }
    double GetYMagnitude(int index) const { return GetMagnitude(index, 1); }
    double GetZMagnitude(int index) const { return GetMagnitude(index, 2); }
    double GetXPreloadMagnitude(int index) const { return GetPreloadMagnitude(index, 0); }
    double GetYPreloadMagnitude(int index) const { return GetPreloadMagnitude(index, 1); }
    double GetZPreloadMagnitude(int index) const { return GetPreloadMagnitude(index, 2); }

    int32_t GetAxis(int index) const;  // -1 for a bad index
    DataFrequency GetDataFrequencyCode(int index) const;
    ImageFrequency GetImageFrequencyCode(int index) const;
    double GetStretchDuration(int index) const;
    double GetRecoveryDuration(int index) const;
    double GetHoldTime(int index) const;
    double GetRestTime(int index) const;
    double GetTolerance(int index) const;
    int32_t GetRepetitions(int index) const;
    bool GetTolCorOver(int index) const;
    bool GetSendCom(int index) const;
    std::string GetSetName(int index) const;
    std::string GetSendComText(int index) const;
    std::string GetDataFrequencyText(int index) const;
    std::string GetImageFrequencyText(int index) const;
    // The set's rates in hertz; 0 for a bad index or a code outside the table.
    double GetDataRateHz(int index) const;
    double GetImageRateHz(int index) const;

    // Keyword parsers (Invalid or -1 for anything else) and texts ("Invalid..." for a code
    // outside the table). Modes, functions and preload types match in any case.
    static ControlMode ParseMode(std::string_view token);
    static std::string ModeText(ControlMode mode);
    static SetFunction ParseFunction(std::string_view token);  // "TRUE STRAIN" is STRAIN
    static std::string FunctionText(SetFunction function);
    static PreloadType ParsePreloadType(std::string_view token);
    static std::string PreloadTypeText(PreloadType type);
    static int32_t ParseAxis(std::string_view token);  // "1", "2", "3" give 0, 1, 2
    static std::string AxisText(int32_t axis);
    // The token's leading decimal number compared exactly with each rate; a token that is no
    // number is 0 Hz. 2.5 reads as 5 Hz for data.
    static DataFrequency ParseDataFrequency(std::string_view token);
    static std::string DataFrequencyText(DataFrequency code);
    static ImageFrequency ParseImageFrequency(std::string_view token);
    static std::string ImageFrequencyText(ImageFrequency code);
    static double DataRateHz(DataFrequency code);    // 0 outside the table
    static double ImageRateHz(ImageFrequency code);  // 0 outside the table
    // The first set, in order, whose data or image rate (data first) is outside the table;
    // none when every rate is one of the table's.
    std::optional<UnknownRate> FindUnknownRate() const;
    static std::string PhaseName(SetPhase phase);

    // Time totals in seconds (closed forms, whatever the repetition counts).
    double GetCycleDuration(int index) const;
    double GetPreloadTime(int index, int repetition) const;
    double GetPreloadTotalTime(int index) const;
    double GetSetDuration(int index) const;
    double GetTotalSetsDuration() const;
    double GetTestDuration() const;  // the sets' total times repeatAll
    double GetMaxCycleDuration() const;
    // From the start of the test; preloads of earlier sets are not counted.
    double GetPhaseStartTime(int set, int cycle, SetPhase phase) const;
    double GetPhaseEndTime(int set, int cycle, SetPhase phase) const;
    // From the start of that cycle to the end of one pass through the sets.
    double GetRemainingTime(int set, int cycle) const;

    // Magnitudes and rates.
    double GetScaledMagnitude(int index, int axis) const;
    double GetXScaledMagnitude(int index) const { return GetScaledMagnitude(index, 0); }
    double GetYScaledMagnitude(int index) const { return GetScaledMagnitude(index, 1); }
    double GetZScaledMagnitude(int index) const { return GetScaledMagnitude(index, 2); }
    double GetZMagnitudeMicrons(int index, double sampleSize) const;  // not rounded
    double GetMaxRate(int index, int axis, double sampleSize) const;  // um/s
    double GetMaxRateAllSets(int axis, double sampleSize) const;

    // Protocol-form labels.
    std::string GetToleranceLabel(int index) const;
    std::string GetZMagnitudeLabel(int index) const;

    // Whether a set, any set on an axis, or any set on one of the first axisCount axes runs
    // under DISPFROMIMAGE (image tracking must then run).
    bool SetUsesImageDisplacement(int index, int axis) const;
    bool UsesImageDisplacementOnAxis(int axis) const;
    bool UsesImageDisplacement(int axisCount) const;

    // --- MULTISET block ---
    // Keywords are matched after upper-casing; -1 for any other.
    static int ParseColumnKeyword(std::string_view keyword);
    // "InvalidInstruction" for a code outside 0-29.
    static std::string ColumnKeywordText(int code);
    // The column list of a collection type: 16 biaxial (X, Y from axisCount 2, Z from 3, the
    // timing and rate columns, SENDCOM), 17 compression; empty for any other type.
    void SetDefaultColumns(int collectionType, int axisCount);

    // What the format carries back exactly: names not empty, without tab, CR or LF, and not
    // beginning with "BEGIN"; send-COM texts without white space. The set editor refuses
    // anything else; the writer still writes it so that no cell shifts.
    static bool IsWritableName(std::string_view name);
    static bool IsWritableSendComText(std::string_view text);

    // Sets the default columns, then writes the optional "RepeatAll\t<n>" line (n > 1), the
    // header line and one line per set, each cell followed by a tab. Lines end in "\n"; the
    // file stream below turns them into "\r\n".
    void Write(std::ostream& out, int collectionType, int axisCount);
    // Called with the block's first token: empties the table, reads the optional count and the
    // header line, leaves the first token after the header. A bad count fails the stream.
    void ReadHeader(std::istream& in, std::string& token);
    // Called with a row's first token: appends one set, leaves the first token after it. A
    // row cut short by the end of the input or a token beginning with BEGIN is appended with
    // the cells read so far.
    void ReadRow(std::istream& in, std::string& token);
    // The whole block, entered with "BEGIN_MULTISET" as the token: header and rows as the
    // file framing reads them. Leaves the token that ends the block.
    void ReadBlock(std::istream& in, std::string& token);

private:
    const SetParameters* Find(int index) const;
};

}  // namespace qm
