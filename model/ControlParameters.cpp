/*
 * Reads, writes and compares the key lines of a protocol's control block. Read looks a key up in
 * kKeys, lets that entry's reader take its values from the stream, and then fetches the next token
 * unless the reader has already left one. Write and Differs choose a helper by collection type, so
 * a field added to a writer also needs a reader entry and a comparison. The free helpers keep no
 * state of their own and work on the record passed to them.
 */
#include "model/ControlParameters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "model/AlmostEqual.h"
#include "model/CollectionType.h"
#include "model/Tokens.h"

namespace qm {

namespace {

// Codes 0 and 1 are the single-precision values widened, as stored files expect.
constexpr std::array<double, ControlParameters::kZoomCodes> kZoomFactors = {
    static_cast<double>(0.6f), static_cast<double>(0.7f), 1, 1.25, 1.5, 1.75, 2, 2.25, 2.5,
    2.75, 3, 3.5, 4, 4.5, 5, 5.5, 6, 6.5, 7, 10, 20, 30, 40, 50, 60};

// Read appends a second newline, so the reported text ends in a blank line.
constexpr const char* kUnknownKeyMessage = "Unknown Control Parameter Name in Data File\n";

// Reads the fields in order and stops at the first that does not read.
template <typename... T>
bool ReadInOrder(std::istream& in, T&... fields)
{
    // The fold over && stops at the first failure; fields read before it keep their new values,
    // unlike in ReadAll.
    return (ReadInto(in, fields) && ...);
}

// All or nothing: the values go into a copy, and fields changes once all N have read. Values
// consumed before a failure are not put back into the stream.
template <typename T, std::size_t N>
bool ReadAll(std::istream& in, std::array<T, N>& fields)
{
    std::array<T, N> values = fields;
    for (T& value : values) {
        if (!ReadInto(in, value)) {
            return false;
        }
    }
    fields = values;
    return true;
}

// Minus a force maximum, which has no int value for INT_MIN.
int Negated(int value)
{
    // Widened before the sign changes, because negating INT_MIN as an int overflows: 2147483648
    // fits in 64 bits and is then cut to 2147483647.
    const int64_t negated = -static_cast<int64_t>(value);
    return static_cast<int>(std::min<int64_t>(negated, std::numeric_limits<int>::max()));
}

// Keeps loops over axisLimits inside the array: -1 gives 0 axes, 9 gives 6.
int ClampAxisCount(int axisCount)
{
    return std::clamp(axisCount, 0, ControlParameters::kMaxAxes);
}

// SetZoomFactor rounds both sides of its comparison with this, so that they meet as whole numbers
// and can be tested with ==.
double RoundHalfUp(double value)
{
    return std::floor(value + 0.5);
}

// Selects which half of AxisLimits the range helpers fill or write.
enum class Limits { Position, Force };

// n, then n triples (on, minimum, maximum). At most six axes are kept; the rest are read and
// dropped. The loop ends at the first value that does not read, so a huge n at the end of the
// input does not spin.
void ReadRangeLimits(std::istream& in, std::array<AxisLimits, ControlParameters::kMaxAxes>& axes,
                     Limits which)
{
    int count = 0;
    if (!ReadInto(in, count)) {
        return;
    }
    // A zero or negative count skips the loop and leaves the limits as they were.
    for (int axis = 0; axis < count; ++axis) {
        bool on = false;
        int minimum = 0;
        int maximum = 0;
        // The triple is read into locals first, so one that is cut short leaves its axis
        // unchanged, while the axes before it keep their new limits.
        if (!ReadInto(in, on) || !ReadInto(in, minimum) || !ReadInto(in, maximum)) {
            return;
        }
        // This test comes after the reads: the triple must be consumed even when it is dropped, or
        // its numbers would be taken as the next keys.
        if (axis >= ControlParameters::kMaxAxes) {
            continue;
        }
        AxisLimits& limits = axes[static_cast<std::size_t>(axis)];
        if (which == Limits::Position) {
            limits.positionLimitsOn = on;
            limits.positionMin = minimum;
            limits.positionMax = maximum;
        } else {
            limits.forceLimitsOn = on;
            limits.forceMin = minimum;
            limits.forceMax = maximum;
        }
    }
}

// Shared by SoftForceLimits and SoftForceLimits2. Axis 1 gets a symmetric range, for max1 = 500
// from -500 to 500; axis 0 keeps the minimum it had.
void SetForceMaxima(std::array<AxisLimits, ControlParameters::kMaxAxes>& axes, int max0, int max1)
{
    axes[0].forceMax = max0;
    axes[1].forceMax = max1;
    axes[1].forceMin = Negated(max1);
    axes[0].forceLimitsOn = true;
    axes[1].forceLimitsOn = true;
}

using Record = ControlParameters;

// One key's reader: reads the key's values. False when a word value met a block keyword (or
// the end), which then stays in token and is not replaced by the next token.
using KeyReader = bool (*)(Record&, std::istream&, std::string&);

// One row of the key table. The readers are lambdas without captures, which is what lets them
// convert to a plain function pointer.
struct Key {
    const char* name;
    KeyReader read;
};

// A flag key has no value: its presence sets the field. A block without the key leaves the field
// as it was.
#define QM_FLAG(keyName, field)                            \
    {keyName, [](Record& r, std::istream&, std::string&) { \
         r.field = true;                                   \
         return true;                                      \
     }}
// Returns true even when the value does not read, so Read still moves on to the next token.
#define QM_VALUE(keyName, field)                                 \
    {keyName, [](Record& r, std::istream& in, std::string&) {    \
         ReadInto(in, r.field);                                  \
         return true;                                            \
     }}
// body runs with the word already read and may use r and word. It must hold no comma outside
// parentheses, or the preprocessor takes the rest as another argument. On the early return the
// field keeps its value.
#define QM_WORD(keyName, body)                                        \
    {keyName, [](Record& r, std::istream& in, std::string& token) {   \
         std::string word;                                            \
         if (!ReadWordValue(in, token, word)) {                       \
             return false;                                            \
         }                                                            \
         body;                                                        \
         return true;                                                 \
     }}

// FindKey searches this from the top for an exact, case-sensitive name, so of two entries with one
// name the first would win. Some keys, such as Collage and Repetitions, are accepted here although
// neither writer emits them.
const Key kKeys[] = {
    {"Collage",
     [](Record& r, std::istream& in, std::string&) {
         // The result is ignored: if the step does not read, the new count stays beside the old
         // step and third value.
         ReadInOrder(in, r.collageCount, r.collageStep, r.collageValue3);
         return true;
     }},
    {"ZStack",
     [](Record& r, std::istream& in, std::string&) {
         ReadInOrder(in, r.zStackCount, r.zStackStep);
         return true;
     }},
    QM_VALUE("AvgStack", avgStack),
    QM_VALUE("RoundTime", roundTime),
    QM_VALUE("Repetitions", repetitions),
    QM_VALUE("RoundTime2", roundTime2),
    QM_VALUE("Repetitions2", repetitions2),
    QM_VALUE("RoundTime3", roundTime3),
    QM_VALUE("Repetitions3", repetitions3),
    QM_VALUE("OffsetTime", offsetTime),
    QM_VALUE("DelayTime", delayTime),
    QM_VALUE("HoldTimeSec", holdTimeSec),
    QM_VALUE("NumTrueStrainSegments", numTrueStrainSegments),
    QM_VALUE("NumDataAveragingPoints", numDataAveragingPoints),
    QM_VALUE("SystemCompensation", systemCompensation),
    QM_VALUE("CamerasUsed", camerasUsed),
    QM_VALUE("CaptureFPS", captureFps),
    QM_VALUE("SampleSizeX_um", sampleSizeXUm),
    QM_VALUE("SampleSizeY_um", sampleSizeYUm),
    QM_VALUE("PoissonRatio", poissonRatio),
    QM_VALUE("MirrorRadius_mm", mirrorRadiusMm),
    QM_VALUE("StretchTimeSec", stretchTimeSec),
    QM_VALUE("StretchMoveUm", stretchMoveUm),
    QM_VALUE("SamplingInterval_ms", samplingIntervalMs),
    QM_VALUE("ZaberUpdateIntervalMultiplier", zaberUpdateIntervalMultiplier),
    QM_VALUE("CameraCaptureIntervalMultiplier", cameraCaptureIntervalMultiplier),
    QM_WORD("Timestamp", r.timestamp = ControlParameters::ParseTimeUnits(word)),
    QM_WORD("Input", r.input = word),
    QM_WORD("Output", r.output = word),
    QM_WORD("HoldMode", r.holdMode = word != "Stress"),
    QM_FLAG("UseTimeDirectories", useTimeDirectories),
    QM_FLAG("UseTrainingRun", useTrainingRun),
    QM_FLAG("OutputFocusMatrix", outputFocusMatrix),
    QM_FLAG("DetectEmbryo", detectEmbryo),
    QM_FLAG("OutputLightMatrix", outputLightMatrix),
    QM_FLAG("OutputLightCollageParts", outputLightCollageParts),
    QM_FLAG("OutputFocusCollageParts", outputFocusCollageParts),
    QM_FLAG("AutoSampleSize", autoSampleSize),
    QM_FLAG("VerboseDataOutput", verboseDataOutput),
    QM_FLAG("ReducedImageOutput", reducedImageOutput),
    QM_FLAG("AutoOpticsCentering", autoOpticsCentering),
    QM_FLAG("SizeAdjustWithPreload", sizeAdjustWithPreload),
    QM_FLAG("DisableHeaterErrors", disableHeaterErrors),
    QM_FLAG("UseJoystick", useJoystick),
    {"UseConsole",
     [](Record& r, std::istream&, std::string&) {
         // Undoes UseJoystick, so whichever of the two keys comes later in the block decides.
         r.useJoystick = false;
         return true;
     }},
    {"UseSystemCompensation",
     [](Record& r, std::istream&, std::string&) {
         // Same as "SystemCompensation 1"; a later SystemCompensation line replaces it.
         r.systemCompensation = 1;
         return true;
     }},
    {"SoftLimits",
     [](Record& r, std::istream& in, std::string&) {
         std::array<int, 4> values = {r.axisLimits[0].positionMin, r.axisLimits[0].positionMax,
                                      r.axisLimits[1].positionMin, r.axisLimits[1].positionMax};
         // The limits change and switch on together, once all four numbers have read. "SoftLimits
         // 0 100 5 50" gives axis 0 the range 0 to 100 and axis 1 the range 5 to 50.
         if (ReadAll(in, values)) {
             r.axisLimits[0].positionMin = values[0];
             r.axisLimits[0].positionMax = values[1];
             r.axisLimits[1].positionMin = values[2];
             r.axisLimits[1].positionMax = values[3];
             r.axisLimits[0].positionLimitsOn = true;
             r.axisLimits[1].positionLimitsOn = true;
         }
         return true;
     }},
    {"SoftForceLimits",
     [](Record& r, std::istream& in, std::string& token) {
         // word max0 word max1; the words carry nothing.
         std::string word;
         // Both maxima wait in locals until the second has read, so an incomplete line changes
         // neither axis.
         int max0 = 0;
         int max1 = 0;
         if (!ReadWordValue(in, token, word)) {
             return false;
         }
         if (!ReadInto(in, max0)) {
             // True here, although the key failed, because token has not been advanced; false is
             // kept for a ReadWordValue that has already left a keyword in token.
             return true;
         }
         if (!ReadWordValue(in, token, word)) {
             return false;
         }
         if (ReadInto(in, max1)) {
             SetForceMaxima(r.axisLimits, max0, max1);
         }
         return true;
     }},
    {"SoftForceLimits2",
     [](Record& r, std::istream& in, std::string&) {
         // Has the effect of SoftForceLimits, but the two maxima follow the key directly, without
         // words between them.
         std::array<int, 2> maxima = {0, 0};
         if (ReadAll(in, maxima)) {
             SetForceMaxima(r.axisLimits, maxima[0], maxima[1]);
         }
         return true;
     }},
    {"RangePosLimits",
     [](Record& r, std::istream& in, std::string&) {
         ReadRangeLimits(in, r.axisLimits, Limits::Position);
         return true;
     }},
    {"RangeForceLimits",
     [](Record& r, std::istream& in, std::string&) {
         ReadRangeLimits(in, r.axisLimits, Limits::Force);
         return true;
     }},
    {"TemperatureWarnings",
     [](Record& r, std::istream& in, std::string&) {
         ReadInOrder(in, r.temperatureWarnings, r.temperatureToleranceC);
         return true;
     }},
    QM_VALUE("ResetWarning", resetWarning),
    QM_VALUE("ZeroWarning", zeroWarning),
    QM_VALUE("DimensionWarning", dimensionWarning),
    {"OutputColumns",
     [](Record& r, std::istream& in, std::string&) {
         std::string rest;
         // The new names replace the old list, the constructor's defaults included. A line that
         // yields no words therefore leaves the list empty; a line that cannot be read leaves it
         // alone.
         if (ReadRestOfLine(in, rest)) {
             r.outputColumns.clear();
             for (const std::string& word : SplitWords(rest)) {
                 r.outputColumns.emplace_back(std::string_view(word));
             }
         }
         return true;
     }},
    {"Beam",
     [](Record& r, std::istream& in, std::string& token) {
         std::string word;
         if (!ReadWordValue(in, token, word)) {
             return false;
         }
         // The shape word decides how many numbers follow: "Beam Rectangular 50 5 1 200" has four,
         // "Beam Circular 50 2 200" has three. An unknown word takes the three-number path and is
         // stored as Invalid, which agrees with WriteType17, where only a rectangular beam has a
         // thickness.
         const int shape = ControlParameters::ParseBeam(word);
         if (shape == BeamShape::Rectangular) {
             std::array<double, 4> values = {r.beamLengthMm, r.beamWidthMm, r.beamThicknessMm,
                                             r.beamModulusMpa};
             // The shape is stored together with its numbers, so a line that is too short leaves
             // the previous beam whole.
             if (ReadAll(in, values)) {
                 r.beamShape = shape;
                 r.beamLengthMm = values[0];
                 r.beamWidthMm = values[1];
                 r.beamThicknessMm = values[2];
                 r.beamModulusMpa = values[3];
             }
         } else {
             // Length, diameter and modulus; the thickness stays as it was.
             std::array<double, 3> values = {r.beamLengthMm, r.beamWidthMm, r.beamModulusMpa};
             if (ReadAll(in, values)) {
                 r.beamShape = shape;
                 r.beamLengthMm = values[0];
                 r.beamWidthMm = values[1];
                 r.beamModulusMpa = values[2];
             }
         }
         return true;
     }},
    {"Spring",
     [](Record& r, std::istream& in, std::string&) {
         // The key alone switches the spring on; if the six coefficients do not all read, they
         // keep their earlier values and springValue is not tried.
         r.spring = true;
         if (ReadAll(in, r.springCoefficients)) {
             ReadInto(in, r.springValue);
         }
         return true;
     }},
    {"Zoom",
     [](Record& r, std::istream& in, std::string&) {
         double factor = 0.0;
         // A factor that reads but matches no table entry clears the zoom to -1; one that does not
         // read leaves the old code in place.
         if (ReadInto(in, factor)) {
             r.SetZoomFactor(factor);
         }
         return true;
     }},
    {"HoldPhaseControl",
     [](Record& r, std::istream& in, std::string&) {
         ReadInOrder(in, r.holdPhaseControl, r.holdPhaseMaxSteps, r.holdPhaseSlowRatio);
         return true;
     }},
    {"TrackingControl",
     [](Record& r, std::istream& in, std::string&) {
         // The four numbers are replaced as a group or not at all.
         ReadAll(in, r.trackingControl);
         return true;
     }},
    {"GridOverlay",
     [](Record& r, std::istream& in, std::string&) {
         // A value that reads switches the overlay on; a failed read leaves the flag as it was.
         // ReadInto has to stand first: with gridOverlay in front, an overlay already on would
         // short-circuit the read, and the number would be left in the stream.
         r.gridOverlay = ReadInto(in, r.gridOverlaySetting) || r.gridOverlay;
         return true;
     }},
    {"ImageStrainOverlay",
     [](Record& r, std::istream& in, std::string&) {
         // The same order matters here as for GridOverlay: the read must come before the flag.
         r.imageStrainOverlay = ReadInto(in, r.imageStrainOverlaySetting) || r.imageStrainOverlay;
         return true;
     }},
};

#undef QM_FLAG
#undef QM_VALUE
#undef QM_WORD

// The result points into the static kKeys, so it stays valid and is not to be freed; null means an
// unknown name.
const Key* FindKey(const std::string& name)
{
    for (const Key& key : kKeys) {
        if (name == key.name) {
            return &key;
        }
    }
    return nullptr;
}

// Writes the key, the count, then on, minimum and maximum for each axis, in the order
// ReadRangeLimits takes them back. key must bring its own trailing space, and count must already
// be within 0 to 6, because it indexes axes unchecked.
void WriteLimitsLine(std::ostream& out, const char* key,
                     const std::array<AxisLimits, ControlParameters::kMaxAxes>& axes, int count,
                     Limits which)
{
    std::string line = key;
    line += FormatInt(count);
    for (int axis = 0; axis < count; ++axis) {
        const AxisLimits& limits = axes[static_cast<std::size_t>(axis)];
        const bool position = which == Limits::Position;
        const bool on = position ? limits.positionLimitsOn : limits.forceLimitsOn;
        int minimum = position ? limits.positionMin : limits.forceMin;
        int maximum = position ? limits.positionMax : limits.forceMax;
        // Hides the stored range behind -1 -1; the on flag is still written as it stands.
        if (!position && limits.forceRangeUnset) {
            minimum = -1;
            maximum = -1;
        }
        line += ' ';
        line += FormatFlag(on);
        line += ' ' + FormatInt(minimum) + ' ' + FormatInt(maximum);
    }
    out << line << '\n';
}

// The OutputColumns line. Names can grow on writing ("5" is written "InvalidOutputColumn"), so
// the line is cut before it passes what its reader takes back.
void WriteOutputColumns(std::ostream& out, const std::vector<OutputColumn>& columns)
{
    std::string rest;
    std::size_t written = 0;
    for (const OutputColumn& column : columns) {
        const std::string name = column.GetName();
        // The 1 is the tab in front of the name. Stopping at the first name that does not fit,
        // even if a shorter one follows, keeps the written columns an unbroken run from the start
        // of the list.
        if (rest.size() + 1 + name.size() > kMaxRestOfLine) {
            break;
        }
        rest += '\t';
        rest += name;
        ++written;
    }
    out << "OutputColumns" << rest << '\n';
    // written counts whole names, so 40 columns with 35 written are reported as 5 left out.
    if (written < columns.size()) {
        MessageLog::GetInstance()->Write(
            FormatC("OutputColumns line too long: %zu output columns left out\n",
                    columns.size() - written));
    }
}

// Lines are gathered in text, but WriteLimitsLine and WriteOutputColumns write straight to the
// stream. text must therefore be sent to out before each of those calls, or the lines would come
// out in another order.
void WriteType16(const ControlParameters& c, std::ostream& out, int axisCount)
{
    const int axes = ClampAxisCount(axisCount);
    std::string text;
    text += "Timestamp\t" + ControlParameters::TimeUnitsText(c.timestamp) + '\n';
    text += "SampleSizeX_um\t" + FormatDefault(c.sampleSizeXUm) + '\n';
    text += "SampleSizeY_um\t" + FormatDefault(c.sampleSizeYUm) + '\n';
    text += "NumTrueStrainSegments\t" + FormatInt(c.numTrueStrainSegments) + '\n';
    text += "NumDataAveragingPoints\t" + FormatInt(c.numDataAveragingPoints) + '\n';
    // The line is left out when false, since reading the bare key sets the field.
    if (c.sizeAdjustWithPreload) {
        text += "SizeAdjustWithPreload\n";
    }
    out << text;
    WriteLimitsLine(out, "RangePosLimits ", c.axisLimits, axes, Limits::Position);
    WriteLimitsLine(out, "RangeForceLimits ", c.axisLimits, axes, Limits::Force);
    // Without this the lines already sent would be written a second time.
    text.clear();
    text += std::string("TemperatureWarnings\t") + FormatFlag(c.temperatureWarnings) + '\t' +
            FormatDefault(c.temperatureToleranceC) + '\n';
    text += std::string("ResetWarning\t") + FormatFlag(c.resetWarning) + '\n';
    text += std::string("ZeroWarning\t") + FormatFlag(c.zeroWarning) + '\n';
    text += std::string("DimensionWarning\t") + FormatFlag(c.dimensionWarning) + '\n';
    text += "SystemCompensation\t" + FormatInt(c.systemCompensation) + '\n';
    // No line is written while the spring is off, because reading one turns it on; the
    // coefficients of an unused spring are thus not stored.
    if (c.spring) {
        text += "Spring";
        for (const double coefficient : c.springCoefficients) {
            text += ' ' + FormatDefault(coefficient);
        }
        text += ' ' + FormatInt(c.springValue) + '\n';
    }
    out << text;
    WriteOutputColumns(out, c.outputColumns);
    // As with Spring, reading this line would switch the overlay on, so an overlay that is off
    // gets no line and its setting is not kept.
    if (c.imageStrainOverlay) {
        out << "ImageStrainOverlay\t" << FormatUnsigned(c.imageStrainOverlaySetting) << '\n';
    }
}

// Builds all the lines in one string and sends it once, as none of them needs a helper that writes
// to the stream itself.
void WriteType17(const ControlParameters& c, std::ostream& out)
{
    std::string text = "Beam\t" + ControlParameters::BeamText(c.beamShape) + ' ' +
                       FormatDefault(c.beamLengthMm) + ' ' + FormatDefault(c.beamWidthMm);
    // The thickness goes out for this shape alone, which keeps the count of numbers equal to what
    // the Beam reader expects after each shape word.
    if (c.beamShape == BeamShape::Rectangular) {
        text += ' ' + FormatDefault(c.beamThicknessMm);
    }
    text += ' ' + FormatDefault(c.beamModulusMpa) + '\n';
    // With no zoom this writes the factor -1, which SetZoomFactor turns back into code -1 on
    // reading.
    text += "Zoom\t" + FormatDefault(c.GetZoomFactor()) + '\n';
    text += std::string("HoldPhaseControl\t") + FormatFlag(c.holdPhaseControl) + ' ' +
            FormatDefault(c.holdPhaseMaxSteps) + ' ' + FormatDefault(c.holdPhaseSlowRatio) + '\n';
    text += std::string("TemperatureWarnings\t") + FormatFlag(c.temperatureWarnings) + '\t' +
            FormatDefault(c.temperatureToleranceC) + '\n';
    text += "TrackingControl\t" + FormatInt(c.trackingControl[0]) + ' ' +
            FormatInt(c.trackingControl[1]) + ' ' + FormatInt(c.trackingControl[2]) + ' ' +
            FormatInt(c.trackingControl[3]) + '\n';
    if (c.autoOpticsCentering) {
        text += "AutoOpticsCentering\n";
    }
    if (c.gridOverlay) {
        text += "GridOverlay\t" + FormatInt(c.gridOverlaySetting) + '\n';
    }
    if (c.disableHeaterErrors) {
        text += "DisableHeaterErrors\n";
    }
    text += "CamerasUsed " + FormatInt(c.camerasUsed) + '\n';
    if (c.imageStrainOverlay) {
        text += "ImageStrainOverlay\t" + FormatUnsigned(c.imageStrainOverlaySetting) + '\n';
    }
    out << text;
}

// Order counts: the same columns in another order differ. What is compared is the name GetName
// returns, the text that WriteOutputColumns puts in the file, so columns with equal names are
// equal here.
bool ColumnNamesDiffer(const std::vector<OutputColumn>& a, const std::vector<OutputColumn>& b)
{
    if (a.size() != b.size()) {
        return true;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].GetName() != b[i].GetName()) {
            return true;
        }
    }
    return false;
}

// Returns at the first difference. Sizes are compared with a relative tolerance in single
// precision, so 5000 and 5000.001 are equal (the limit is about 0.005), while counts, codes and
// flags must match exactly.
bool DiffersType16(const ControlParameters& a, const ControlParameters& b, int axisCount)
{
    if (a.timestamp != b.timestamp || !AlmostEqualAsFloat(a.sampleSizeXUm, b.sampleSizeXUm) ||
        !AlmostEqualAsFloat(a.sampleSizeYUm, b.sampleSizeYUm) ||
        a.numTrueStrainSegments != b.numTrueStrainSegments ||
        a.numDataAveragingPoints != b.numDataAveragingPoints ||
        a.sizeAdjustWithPreload != b.sizeAdjustWithPreload) {
        return true;
    }
    // Axes from axisCount on are not written for this type, so a change in them does not count.
    for (int axis = 0; axis < ClampAxisCount(axisCount); ++axis) {
        const AxisLimits& x = a.axisLimits[static_cast<std::size_t>(axis)];
        const AxisLimits& y = b.axisLimits[static_cast<std::size_t>(axis)];
        if (x.positionLimitsOn != y.positionLimitsOn || x.positionMin != y.positionMin ||
            x.positionMax != y.positionMax || x.forceRangeUnset != y.forceRangeUnset) {
            return true;
        }
        // Both forceRangeUnset flags are known to be equal by now, so testing x is enough. While
        // they are set, both records write -1 -1 and their stored ranges make no difference.
        if (!x.forceRangeUnset && (x.forceMin != y.forceMin || x.forceMax != y.forceMax)) {
            return true;
        }
    }
    if (a.temperatureWarnings != b.temperatureWarnings ||
        !AlmostEqual(a.temperatureToleranceC, b.temperatureToleranceC) ||
        a.resetWarning != b.resetWarning || a.zeroWarning != b.zeroWarning ||
        a.dimensionWarning != b.dimensionWarning || a.systemCompensation != b.systemCompensation) {
        return true;
    }
    if (a.spring) {
        for (std::size_t i = 0; i < 4; ++i) {
            if (!AlmostEqualAsFloat(a.springCoefficients[i], b.springCoefficients[i])) {
                return true;
            }
        }
    }
    return ColumnNamesDiffer(a.outputColumns, b.outputColumns) ||
           a.imageStrainOverlay != b.imageStrainOverlay ||
           a.imageStrainOverlaySetting != b.imageStrainOverlaySetting;
}

// The counterpart of DiffersType16 for the other collection type, with the same split: a tolerance
// for measured values, exact comparison for codes and flags.
bool DiffersType17(const ControlParameters& a, const ControlParameters& b)
{
    if (a.beamShape != b.beamShape || !AlmostEqualAsFloat(a.beamLengthMm, b.beamLengthMm) ||
        !AlmostEqualAsFloat(a.beamModulusMpa, b.beamModulusMpa) ||
        !AlmostEqualAsFloat(a.beamWidthMm, b.beamWidthMm)) {
        return true;
    }
    // A beam of another shape is written without its thickness, so a leftover value must not count
    // as a change. Looking at a's shape is enough, as unequal shapes have returned above.
    if (a.beamShape == BeamShape::Rectangular &&
        !AlmostEqualAsFloat(a.beamThicknessMm, b.beamThicknessMm)) {
        return true;
    }
    // The zoom is compared by code, so factors that were set as 1.25 and 1.251 are equal: both
    // round to 125 and give code 3.
    return a.zoomCode != b.zoomCode || a.holdPhaseControl != b.holdPhaseControl ||
           !AlmostEqualAsFloat(a.holdPhaseMaxSteps, b.holdPhaseMaxSteps) ||
           !AlmostEqualAsFloat(a.holdPhaseSlowRatio, b.holdPhaseSlowRatio) ||
           a.temperatureWarnings != b.temperatureWarnings ||
           !AlmostEqual(a.temperatureToleranceC, b.temperatureToleranceC) ||
           a.trackingControl != b.trackingControl ||
           a.autoOpticsCentering != b.autoOpticsCentering || a.gridOverlay != b.gridOverlay ||
           a.gridOverlaySetting != b.gridOverlaySetting ||
           a.disableHeaterErrors != b.disableHeaterErrors || a.camerasUsed != b.camerasUsed ||
           a.imageStrainOverlay != b.imageStrainOverlay ||
           a.imageStrainOverlaySetting != b.imageStrainOverlaySetting ||
           !AlmostEqualAsFloat(a.temperatureSetPoint, b.temperatureSetPoint);
}

}  // namespace

// The other members start from the initialisers in the class; the column list is the one that has
// to be filled here.
ControlParameters::ControlParameters()
{
    SetDefaultOutputColumns();
}

void ControlParameters::SetDefaultOutputColumns()
{
    // Makes the call repeatable: without it a second call would append the three columns again.
    outputColumns.clear();
    outputColumns.emplace_back(OutputColumnIds::Repeat);
    outputColumns.emplace_back(OutputColumnIds::Cycle);
    outputColumns.emplace_back(OutputColumnIds::Time_S);
}

double ControlParameters::ZoomFactorOf(int code)
{
    // Must come before the cast, which would turn the usual "no zoom" code -1 into a huge index.
    // Code 3 gives 1.25; code 25 is one past the table and gives -1.
    if (code < 0 || code >= kZoomCodes) {
        return -1.0;
    }
    return kZoomFactors[static_cast<std::size_t>(code)];
}

double ControlParameters::GetZoomFactor() const
{
    return ZoomFactorOf(zoomCode);
}

void ControlParameters::SetZoomFactor(double factor)
{
    // Set first, so that the early return and a search without a match both leave "no zoom" and
    // not the previous code.
    zoomCode = -1;
    // Far outside the table nothing can match; the comparison stays in double throughout.
    if (!std::isfinite(factor) || factor < 0.0 || factor > 1e6) {
        return;
    }
    // Comparing whole hundredths lets 0.7 find code 1, whose table value is the float 0.7 widened,
    // about 0.69999999: both become 70. A plain == on the doubles would miss it.
    const double wanted = RoundHalfUp(factor * 100.0);
    for (int code = 0; code < kZoomCodes; ++code) {
        // No two table entries share their hundredths, so the first match is the only one.
        if (RoundHalfUp(kZoomFactors[static_cast<std::size_t>(code)] * 100.0) == wanted) {
            zoomCode = code;
            return;
        }
    }
}

// The reverse of BeamText: "InvalidBeam" matches neither word, so an invalid shape is still
// invalid after it has been written and read.
int ControlParameters::ParseBeam(std::string_view word)
{
    if (word == "Rectangular") {
        return BeamShape::Rectangular;
    }
    if (word == "Circular") {
        return BeamShape::Circular;
    }
    return BeamShape::Invalid;
}

std::string ControlParameters::BeamText(int code)
{
    switch (code) {
        case BeamShape::Rectangular: return "Rectangular";
        case BeamShape::Circular: return "Circular";
        default: return "InvalidBeam";
    }
}

// An unrecognised word still reaches the record: the Timestamp key stores the returned Invalid and
// does not keep the earlier unit.
int ControlParameters::ParseTimeUnits(std::string_view word)
{
    if (word == "Seconds") {
        return TimeUnits::Seconds;
    }
    if (word == "Minutes") {
        return TimeUnits::Minutes;
    }
    if (word == "MilliSeconds") {
        return TimeUnits::MilliSeconds;
    }
    if (word == "DeciSeconds") {
        return TimeUnits::DeciSeconds;
    }
    return TimeUnits::Invalid;
}

// ParseTimeUnits knows no "InvalidTimeUnits", so that text reads back as Invalid, whatever
// unlisted code it was written for.
std::string ControlParameters::TimeUnitsText(int code)
{
    switch (code) {
        case TimeUnits::Seconds: return "Seconds";
        case TimeUnits::Minutes: return "Minutes";
        case TimeUnits::MilliSeconds: return "MilliSeconds";
        case TimeUnits::DeciSeconds: return "DeciSeconds";
        default: return "InvalidTimeUnits";
    }
}

// On return token holds the next word to handle, so a caller can go through a block by passing
// each token back as the key. key is used for the lookup alone, before token changes, so both may
// be the same string.
void ControlParameters::Read(std::istream& in, const std::string& key, std::string& token)
{
    const Key* known = FindKey(key);
    if (!known) {
        // The values that followed are then taken as keys in turn, each reported.
        MessageLog::GetInstance()->Write(std::string(kUnknownKeyMessage) + "\n");
        ReadToken(in, token);
        return;
    }
    // After false, token already holds the block keyword that stood where a value was expected, or
    // marks the end. Reading again would swallow that keyword, and the caller would miss the start
    // of the next block.
    if (known->read(*this, in, token)) {
        ReadToken(in, token);
    }
}

// axisCount matters for the biaxial type alone. The int is compared with the enum through the
// operator in CollectionType.h, so a number from a file needs no cast first.
void ControlParameters::Write(std::ostream& out, int collectionType, int axisCount) const
{
    if (collectionType == CollectionType::TessivaneBiaxial) {
        WriteType16(*this, out, axisCount);
    } else if (collectionType == CollectionType::TessivaneCrimble) {
        WriteType17(*this, out);
    }
}

bool ControlParameters::Differs(const ControlParameters& other, int collectionType,
                                int axisCount) const
{
    if (collectionType == CollectionType::TessivaneBiaxial) {
        return DiffersType16(*this, other, axisCount);
    }
    if (collectionType == CollectionType::TessivaneCrimble) {
        return DiffersType17(*this, other);
    }
    // Write puts out nothing for other types, so there is nothing that could differ.
    return false;
}

}  // namespace qm
