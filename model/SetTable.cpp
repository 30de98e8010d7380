/*
 * Looks up sets by index, translates their codes to text and back, and derives durations, rates
 * and labels from the stored fields. Read access by index goes through Find, and a null result
 * becomes a neutral value such as 0, false or an Invalid code, so callers get no error for a bad
 * index. Codes and texts are joined by position in the tables below, with -1 as the shared code
 * for no match; data and image rates are searched with FindRate instead. The time totals rest on
 * CycleOf and PreloadsOf, which multiply by the repetition count rather than loop over it. Results
 * are computed afresh from the sets on each call, so an edit shows in the next one.
 */
#include "model/SetTable.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "model/AlmostEqual.h"
#include "model/RateTable.h"
#include "platform/DirUtil.h"
#include "platform/Numbers.h"

namespace qm {

namespace {

// In these tables the position of an entry is the numeric value of its enum code, so the order
// must match the enums in the header. Inserting or swapping an entry would silently give stored
// codes another meaning. The Texts arrays are for output, the Keywords arrays for matching
// upper-cased input, and each pair must keep the same order.
constexpr const char* kModeTexts[] = {"Disp", "Force", "DispFromImage", "ForceFromImage"};
constexpr const char* kModeKeywords[] = {"DISP", "FORCE", "DISPFROMIMAGE", "FORCEFROMIMAGE"};
constexpr const char* kFunctionTexts[] = {"Ramp", "Strain", "Custom", "Step", "Sinusoid"};
constexpr const char* kFunctionKeywords[] = {"RAMP", "STRAIN", "CUSTOM", "STEP", "SINUSOID"};
constexpr const char* kPreloadTexts[] = {"None", "First", "Every"};
constexpr const char* kPreloadKeywords[] = {"NONE", "FIRST", "EVERY"};
// Serves both parsing and output, so units have no separate keyword table and a text written by
// UnitsText parses back to the same code.
constexpr const char* kUnitsTexts[] = {"%",    "um",  "mN",  "uN",  "mm",  "N",  "psi",
                                       "mmHg", "kPa", "MPa", "Deg", "Nmm", "Nm", "mL"};
// Runs parallel to kUnitsTexts, one factor per units code. um and mN have factor 1, so 2 mm
// becomes 2000 and 500 uN becomes 0.5.
constexpr double kUnitScales[] = {1,    1, 1,    0.001, 1000, 1000, 1000,
                                  1000, 1, 1000, 1,     1,    1000, 1000};
constexpr const char* kPhaseNames[] = {"Preload", "Compress", "Hold", "Recover", "Rest", "End"};

// Seconds a preload takes before a repetition.
constexpr double kPreloadSeconds = 2.0;

// N is deduced from the array, so the range check follows the table when an entry is added. Any
// code outside it, including Invalid (-1), gives the caller's fallback text.
template <std::size_t N>
std::string TextOf(const char* const (&texts)[N], int code, const char* invalid)
{
    if (code < 0 || static_cast<std::size_t>(code) >= N) {
        return invalid;
    }
    return texts[code];
}

// Compares the whole token with exact case; callers that accept any case upper-case it first. The
// -1 for no match equals Invalid in the enums, which lets the parsers cast the result directly.
template <std::size_t N>
int IndexOf(const char* const (&texts)[N], std::string_view token)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (token == texts[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The per-axis arrays hold three elements, so this must be checked before an axis is used as a
// subscript.
bool BadAxis(int axis)
{
    return axis < 0 || axis > 2;
}

// Doubles are compared with a tolerance, so a difference too small for AlmostEqualAsFloat does not
// count as an edit.
bool Differs(double a, double b)
{
    return !AlmostEqualAsFloat(a, b);
}

// Tells whether time must be allowed for a preload. One preloading axis is enough and the answer
// is a single yes, so X and Y both set to EVERY still cost 2 s per repetition, not 4 s.
bool PreloadBefore(const SetParameters& set, bool firstRepetition)
{
    for (int axis = 0; axis < 2; ++axis) {  // the Z preload does not take time
        const PreloadType type = set.preloadType[static_cast<std::size_t>(axis)];
        // With firstRepetition false only EVERY can match; PreloadsOf uses that to tell the two
        // types apart.
        if (type == PreloadType::EVERY || (firstRepetition && type == PreloadType::FIRST)) {
            return true;
        }
    }
    return false;
}

// Preload time is left out because it can differ between repetitions; this sum is the same for
// each one and can be multiplied by a count.
double CycleOf(const SetParameters& set)
{
    return set.stretchDuration + set.recoveryDuration + set.holdTime + set.restTime;
}

// The preloads of the repetitions first..last (inclusive) of a set, in closed form.
double PreloadsOf(const SetParameters& set, int64_t first, int64_t last)
{
    // A set with 0 repetitions arrives here as the range 0 to -1 and costs nothing.
    if (last < first) {
        return 0.0;
    }
    // EVERY on X or Y charges each repetition in the range: 0 to 4 is five repetitions, hence 10
    // s.
    if (PreloadBefore(set, false)) {
        return kPreloadSeconds * static_cast<double>(last - first + 1);
    }
    // What remains is FIRST or no preload. FIRST counts only if the range contains repetition 0,
    // so 0 to 4 gives 2 s and 3 to 4 gives 0.
    return (first <= 0 && last >= 0 && PreloadBefore(set, true)) ? kPreloadSeconds : 0.0;
}

// For example, a 20 s cycle with 3 repetitions and a FIRST preload on X lasts 2 + 20 * 3 = 62 s.
// The count is widened to 64 bits before 1 is subtracted, so the subtraction cannot overflow.
double SetDurationOf(const SetParameters& set)
{
    return PreloadsOf(set, 0, static_cast<int64_t>(set.repetitions) - 1) +
           CycleOf(set) * static_cast<double>(set.repetitions);
}

}  // namespace

SetUnits ParseUnits(std::string_view token)
{
    return static_cast<SetUnits>(IndexOf(kUnitsTexts, token));
}

std::string UnitsText(SetUnits units)
{
    return TextOf(kUnitsTexts, static_cast<int>(units), "InvalidUnits");
}

double UnitScale(SetUnits units)
{
    const int code = static_cast<int>(units);
    // An unknown code gets factor 1, which leaves the magnitude as it was stored.
    if (code < 0 || static_cast<std::size_t>(code) >= std::size(kUnitScales)) {
        return 1.0;
    }
    return kUnitScales[code];
}

double MagnitudeToMicrons(double magnitude, SetUnits units, double sampleSize)
{
    switch (units) {
        case SetUnits::Percent:
            return std::round(magnitude / 100.0 * sampleSize);
        case SetUnits::um:
            return std::round(magnitude);
        case SetUnits::mm:
            return std::round(magnitude * 1000.0);
        // Units that are no length, such as mN or Deg, cannot be turned into a distance.
        // GetMaxRate then yields a rate of 0 for them.
        default:
            return 0.0;
    }
}

// The pointer refers to an element owned by the vector. Inserting or erasing a set can invalidate
// it, so the members here use it within one call and do not store it.
const SetParameters* SetTable::Find(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= sets.size()) {
        return nullptr;
    }
    return &sets[static_cast<std::size_t>(index)];
}

// The result is a copy, so changing it leaves the table alone until it is handed to ReplaceSet. A
// default set for a bad index looks like a real one; check the index first if the difference
// matters.
SetParameters SetTable::GetSet(int index) const
{
    const SetParameters* set = Find(index);
    return set != nullptr ? *set : SetParameters();
}

// An index out of range still inserts. With three sets, -1 puts the new one in front, 1 puts it
// before the former second set, and 3 or 7 appends it.
void SetTable::InsertSet(int index, const SetParameters& set)
{
    if (index < 0) {
        sets.insert(sets.begin(), set);
    } else if (static_cast<std::size_t>(index) < sets.size()) {
        sets.insert(sets.begin() + index, set);
    } else {
        sets.push_back(set);
    }
}

void SetTable::ReplaceSet(int index, const SetParameters& set)
{
    if (Find(index) != nullptr) {
        sets[static_cast<std::size_t>(index)] = set;
    }
}

// Sets behind the erased one move down by one, so indices held elsewhere must be adjusted.
void SetTable::EraseSet(int index)
{
    if (Find(index) != nullptr) {
        sets.erase(sets.begin() + index);
    }
}

bool SetTable::SetDiffers(int index, const SetParameters& other, int axisCount) const
{
    const SetParameters* set = Find(index);
    if (set == nullptr) {
        return true;
    }
    // The upper bound keeps the subscripts inside the three-element arrays: an axisCount of 0
    // compares X only, and 5 compares X, Y and Z.
    const int axes = std::clamp(axisCount, 1, 3);  // X is always compared
    for (std::size_t a = 0; a < static_cast<std::size_t>(axes); ++a) {
        if (set->mode[a] != other.mode[a] || set->function[a] != other.function[a] ||
            set->units[a] != other.units[a] || Differs(set->magnitude[a], other.magnitude[a]) ||
            set->preloadType[a] != other.preloadType[a] ||
            Differs(set->preloadMagnitude[a], other.preloadMagnitude[a])) {
            return true;
        }
    }
    // These fields belong to the set as a whole and are compared whatever axisCount is. Codes,
    // counts, flags and strings must match exactly; only the doubles have a tolerance.
    return set->axis != other.axis || Differs(set->stretchDuration, other.stretchDuration) ||
           Differs(set->recoveryDuration, other.recoveryDuration) ||
           Differs(set->holdTime, other.holdTime) || Differs(set->restTime, other.restTime) ||
           set->repetitions != other.repetitions || set->dataFrequency != other.dataFrequency ||
           set->imageFrequency != other.imageFrequency ||
           Differs(set->tolerance, other.tolerance) || set->tolCorOver != other.tolCorOver ||
           set->sendCom != other.sendCom || set->name != other.name ||
           set->sendComText != other.sendComText;
}

ControlMode SetTable::GetMode(int index, int axis) const
{
    const SetParameters* set = Find(index);
    // The tests run left to right and stop at the first that holds, so neither a null set nor a
    // bad axis reaches the subscript. The other per-axis getters follow the same pattern.
    return set == nullptr || BadAxis(axis) ? ControlMode::Invalid
                                           : set->mode[static_cast<std::size_t>(axis)];
}

SetFunction SetTable::GetFunction(int index, int axis) const
{
    const SetParameters* set = Find(index);
    return set == nullptr || BadAxis(axis) ? SetFunction::Invalid
                                           : set->function[static_cast<std::size_t>(axis)];
}

SetUnits SetTable::GetUnits(int index, int axis) const
{
    const SetParameters* set = Find(index);
    return set == nullptr || BadAxis(axis) ? SetUnits::Invalid
                                           : set->units[static_cast<std::size_t>(axis)];
}

PreloadType SetTable::GetPreloadType(int index, int axis) const
{
    const SetParameters* set = Find(index);
    return set == nullptr || BadAxis(axis) ? PreloadType::Invalid
                                           : set->preloadType[static_cast<std::size_t>(axis)];
}

double SetTable::GetMagnitude(int index, int axis) const
{
    const SetParameters* set = Find(index);
    return set == nullptr || BadAxis(axis) ? 0.0 : set->magnitude[static_cast<std::size_t>(axis)];
}

double SetTable::GetPreloadMagnitude(int index, int axis) const
{
    const SetParameters* set = Find(index);
    return set == nullptr || BadAxis(axis) ? 0.0
                                           : set->preloadMagnitude[static_cast<std::size_t>(axis)];
}

// The fallback is -1 because 0 is a valid axis.
int32_t SetTable::GetAxis(int index) const
{
    const SetParameters* set = Find(index);
    return set == nullptr ? -1 : set->axis;
}

DataFrequency SetTable::GetDataFrequencyCode(int index) const
{
    const SetParameters* set = Find(index);
    return set == nullptr ? DataFrequency::Invalid : set->dataFrequency;
}

ImageFrequency SetTable::GetImageFrequencyCode(int index) const
{
    const SetParameters* set = Find(index);
    return set == nullptr ? ImageFrequency::Invalid : set->imageFrequency;
}

double SetTable::GetStretchDuration(int index) const
{
    const SetParameters* set = Find(index);
    return set == nullptr ? 0.0 : set->stretchDuration;
}

double SetTable::GetRecoveryDuration(int index) const
{
    const SetParameters* set = Find(index);
    return set == nullptr ? 0.0 : set->recoveryDuration;
}

double SetTable::GetHoldTime(int index) const
{
    const SetParameters* set = Find(index);
    return set == nullptr ? 0.0 : set->holdTime;
}

double SetTable::GetRestTime(int index) const
{
    const SetParameters* set = Find(index);
    return set == nullptr ? 0.0 : set->restTime;
}

double SetTable::GetTolerance(int index) const
{
    const SetParameters* set = Find(index);
    return set == nullptr ? 0.0 : set->tolerance;
}

int32_t SetTable::GetRepetitions(int index) const
{
    const SetParameters* set = Find(index);
    return set == nullptr ? 0 : set->repetitions;
}

bool SetTable::GetTolCorOver(int index) const
{
    const SetParameters* set = Find(index);
    return set != nullptr && set->tolCorOver;
}

bool SetTable::GetSendCom(int index) const
{
    const SetParameters* set = Find(index);
    return set != nullptr && set->sendCom;
}

std::string SetTable::GetSetName(int index) const
{
    const SetParameters* set = Find(index);
    return set == nullptr ? "Unknown" : set->name;
}

std::string SetTable::GetSendComText(int index) const
{
    const SetParameters* set = Find(index);
    return set == nullptr ? std::string() : set->sendComText;
}

std::string SetTable::GetDataFrequencyText(int index) const
{
    const SetParameters* set = Find(index);
    // Two fallbacks are kept apart here: "Unknown" means there is no such set, while a set whose
    // stored code is not in the rate table gives "InvalidDataFrequency".
    return set == nullptr ? "Unknown" : DataFrequencyText(set->dataFrequency);
}

std::string SetTable::GetImageFrequencyText(int index) const
{
    const SetParameters* set = Find(index);
    return set == nullptr ? "Unknown" : ImageFrequencyText(set->imageFrequency);
}

// A 0 does not say why there is no rate: the index may be bad or the code may be outside the
// table. FindUnknownRate finds the second case.
double SetTable::GetDataRateHz(int index) const
{
    const SetParameters* set = Find(index);
    return set == nullptr ? 0.0 : DataRateHz(set->dataFrequency);
}

double SetTable::GetImageRateHz(int index) const
{
    const SetParameters* set = Find(index);
    return set == nullptr ? 0.0 : ImageRateHz(set->imageFrequency);
}

ControlMode SetTable::ParseMode(std::string_view token)
{
    // Upper-casing makes "DispFromImage" match the keyword DISPFROMIMAGE at position 2, so the
    // texts from ModeText parse back to their codes.
    return static_cast<ControlMode>(IndexOf(kModeKeywords, ToUpper(token)));
}

std::string SetTable::ModeText(ControlMode mode)
{
    return TextOf(kModeTexts, static_cast<int>(mode), "InvalidMode");
}

SetFunction SetTable::ParseFunction(std::string_view token)
{
    const std::string upper = ToUpper(token);
    // The alias is handled apart from the table because a table position is a code and a second
    // entry for STRAIN would shift those after it. FunctionText gives "Strain" for both spellings.
    if (upper == "TRUE STRAIN") {
        return SetFunction::STRAIN;
    }
    return static_cast<SetFunction>(IndexOf(kFunctionKeywords, upper));
}

std::string SetTable::FunctionText(SetFunction function)
{
    return TextOf(kFunctionTexts, static_cast<int>(function), "InvalidFunction");
}

PreloadType SetTable::ParsePreloadType(std::string_view token)
{
    return static_cast<PreloadType>(IndexOf(kPreloadKeywords, ToUpper(token)));
}

std::string SetTable::PreloadTypeText(PreloadType type)
{
    return TextOf(kPreloadTexts, static_cast<int>(type), "InvalidPreloadType");
}

// Only these exact one-character tokens match; "01" or "1 " gives -1.
int32_t SetTable::ParseAxis(std::string_view token)
{
    if (token == "1") {
        return 0;
    }
    if (token == "2") {
        return 1;
    }
    if (token == "3") {
        return 2;
    }
    return -1;
}

std::string SetTable::AxisText(int32_t axis)
{
    if (axis < 0 || axis > 2) {
        return "InvalidAxis";
    }
    // Inverse of ParseAxis: code 0 becomes "1" and code 2 becomes "3". The range check above keeps
    // the sum a single digit.
    return std::string(1, static_cast<char>('1' + axis));
}

std::string SetTable::DataFrequencyText(DataFrequency code)
{
    const RateEntry* entry = FindRate(kDataRateTable, static_cast<int32_t>(code));
    return entry == nullptr ? "InvalidDataFrequency" : std::string(entry->text);
}

std::string SetTable::ImageFrequencyText(ImageFrequency code)
{
    const RateEntry* entry = FindRate(kImageRateTable, static_cast<int32_t>(code));
    return entry == nullptr ? "InvalidImageFrequency" : std::string(entry->text);
}

double SetTable::DataRateHz(DataFrequency code)
{
    const RateEntry* entry = FindRate(kDataRateTable, static_cast<int32_t>(code));
    return entry == nullptr ? 0.0 : entry->hz;
}

double SetTable::ImageRateHz(ImageFrequency code)
{
    const RateEntry* entry = FindRate(kImageRateTable, static_cast<int32_t>(code));
    return entry == nullptr ? 0.0 : entry->hz;
}

// Stops at the first offending set, so a table with several needs another call after each
// correction. The name and word are copied into the result, which therefore stays valid when the
// table changes.
std::optional<UnknownRate> SetTable::FindUnknownRate() const
{
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const SetParameters& set = sets[i];
        const bool data =
            FindRate(kDataRateTable, static_cast<int32_t>(set.dataFrequency)) == nullptr;
        const bool images =
            FindRate(kImageRateTable, static_cast<int32_t>(set.imageFrequency)) == nullptr;
        if (data || images) {
            UnknownRate unknown;
            unknown.set = static_cast<int>(i);
            unknown.setName = set.name;
            // Data takes precedence: if both rates are unknown, images is false and word is the
            // data rate's. The image rate is reported only when the data rate is known.
            unknown.images = !data;
            unknown.word = data ? set.dataFrequencyWord : set.imageFrequencyWord;
            return unknown;
        }
    }
    return std::nullopt;
}

std::string SetTable::PhaseName(SetPhase phase)
{
    return TextOf(kPhaseNames, static_cast<int>(phase), "InvalidPhase");
}

double SetTable::GetCycleDuration(int index) const
{
    const SetParameters* set = Find(index);
    return set == nullptr ? 0.0 : CycleOf(*set);
}

// Asks PreloadsOf for a range of one repetition, counted from 0. FIRST gives 2 s for repetition 0
// and 0 for repetition 1; EVERY gives 2 s for both. The repetition is not checked against the
// set's count.
double SetTable::GetPreloadTime(int index, int repetition) const
{
    const SetParameters* set = Find(index);
    return set == nullptr ? 0.0 : PreloadsOf(*set, repetition, repetition);
}

double SetTable::GetPreloadTotalTime(int index) const
{
    const SetParameters* set = Find(index);
    return set == nullptr ? 0.0 : PreloadsOf(*set, 0, static_cast<int64_t>(set->repetitions) - 1);
}

double SetTable::GetSetDuration(int index) const
{
    const SetParameters* set = Find(index);
    return set == nullptr ? 0.0 : SetDurationOf(*set);
}

// Covers one pass through the list, preloads included; GetTestDuration applies repeatAll.
double SetTable::GetTotalSetsDuration() const
{
    double total = 0.0;
    for (const SetParameters& set : sets) {
        total += SetDurationOf(set);
    }
    return total;
}

// The whole pass is multiplied, so FIRST preloads are counted again in each pass. Sets of 62 s and
// 20 s with repeatAll 3 give 82 * 3 = 246 s.
double SetTable::GetTestDuration() const
{
    return GetTotalSetsDuration() * static_cast<double>(repeatAll);
}

double SetTable::GetMaxCycleDuration() const
{
    double longest = 0.0;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const double cycle = CycleOf(sets[i]);
        // The first set supplies the starting value, so the result is the cycle of some set; 0 as
        // a fallback is left to an empty table.
        longest = i == 0 ? cycle : std::max(longest, cycle);
    }
    return longest;
}

// Adds up earlier sets, then earlier cycles of this set, then earlier phases of this cycle. Say
// set 0 runs three 20 s cycles and set 1 has loading 5, hold 2, recovery 5 and rest 1, a 13 s
// cycle. Recover of cycle 2 in set 1 then starts at 60 + 26 + 7 = 93 s.
double SetTable::GetPhaseStartTime(int setIndex, int cycle, SetPhase phase) const
{
    const SetParameters* set = Find(setIndex);
    if (set == nullptr) {
        return 0.0;
    }
    double start = 0.0;
    for (int i = 0; i < setIndex; ++i) {
        const SetParameters& before = sets[static_cast<std::size_t>(i)];
        start += CycleOf(before) * static_cast<double>(before.repetitions);
    }
    // cycle counts from 0 and is not checked against the set's repetitions.
    start += static_cast<double>(cycle) * CycleOf(*set);
    switch (phase) {
        case SetPhase::Hold:
            start += set->stretchDuration;
            break;
        case SetPhase::Recover:
            // The offsets follow the running order, loading, Hold, Recover, Rest, and must change
            // together with it.
            start += set->stretchDuration + set->holdTime;
            break;
        case SetPhase::Rest:
            start += set->stretchDuration + set->holdTime + set->recoveryDuration;
            break;
        default:  // Compress, Preload, End and anything else start with the cycle
            break;
    }
    return start;
}

// Adds the phase's own length to its start, so the 5 s Recover that starts at 93 s ends at 98 s.
// Preload and End have no length here, and their end equals their start.
double SetTable::GetPhaseEndTime(int setIndex, int cycle, SetPhase phase) const
{
    const SetParameters* set = Find(setIndex);
    if (set == nullptr) {
        return 0.0;
    }
    double length = 0.0;
    switch (phase) {
        case SetPhase::Compress:
            length = set->stretchDuration;
            break;
        case SetPhase::Hold:
            length = set->holdTime;
            break;
        case SetPhase::Recover:
            length = set->recoveryDuration;
            break;
        case SetPhase::Rest:
            length = set->restTime;
            break;
        default:
            break;
    }
    return GetPhaseStartTime(setIndex, cycle, phase) + length;
}

double SetTable::GetRemainingTime(int setIndex, int cycle) const
{
    const SetParameters* set = Find(setIndex);
    if (set == nullptr) {
        return 0.0;
    }
    const int64_t last = static_cast<int64_t>(set->repetitions) - 1;
    double remaining = 0.0;
    // A cycle beyond the last repetition leaves nothing of this set, and only the later sets
    // count.
    if (cycle <= last) {
        // The current cycle counts in full, with its preload. With five repetitions of 20 s, EVERY
        // on X and cycle 2, three repetitions remain: 6 + 60 = 66 s. A FIRST preload is included
        // only when cycle is 0.
        remaining =
            PreloadsOf(*set, cycle, last) + CycleOf(*set) * static_cast<double>(last - cycle + 1);
    }
    // Later sets have not begun, so their full durations count, FIRST preloads included.
    for (std::size_t i = static_cast<std::size_t>(setIndex) + 1; i < sets.size(); ++i) {
        remaining += SetDurationOf(sets[i]);
    }
    return remaining;
}

// Percent has factor 1, so a percentage comes back as a percentage and is not related to the
// sample size.
double SetTable::GetScaledMagnitude(int index, int axis) const
{
    const SetParameters* set = Find(index);
    if (set == nullptr || BadAxis(axis)) {
        return 0.0;
    }
    const auto a = static_cast<std::size_t>(axis);
    return set->magnitude[a] * UnitScale(set->units[a]);
}

double SetTable::GetZMagnitudeMicrons(int index, double sampleSize) const
{
    const SetParameters* set = Find(index);
    if (set == nullptr) {
        return 0.0;
    }
    if (set->units[2] == SetUnits::Percent) {
        return sampleSize / 100.0 * set->magnitude[2];
    }
    return set->magnitude[2];
}

// Takes the faster of loading and recovery. With 10 % of a 5000 um sample the distance is 500 um;
// as a sinusoid it counts as 800, so 5 s of loading and 10 s of recovery give 160 and 80, and 160
// um/s is returned.
double SetTable::GetMaxRate(int index, int axis, double sampleSize) const
{
    const SetParameters* set = Find(index);
    if (set == nullptr || BadAxis(axis)) {
        return 0.0;
    }
    const auto a = static_cast<std::size_t>(axis);
    double microns = MagnitudeToMicrons(set->magnitude[a], set->units[a], sampleSize);
    // The exact ratio is pi / 2, about 1.571; the factor is rounded up, so the result lies
    // slightly above the true peak.
    if (set->function[a] == SetFunction::SINUSOID) {
        microns *= 1.6;  // a sine's peak speed over a ramp of the same amplitude and time
    }
    // A duration that is not above 0 has no rate of its own.
    const double onRecovery = set->recoveryDuration > 0.0 ? microns / set->recoveryDuration : 0.0;
    const double onStretch = set->stretchDuration > 0.0 ? microns / set->stretchDuration : 0.0;
    // If neither duration is above 0, both rates are 0 and so is the result.
    return std::max(onRecovery, onStretch);
}

// A bad axis gives 0 for each set and so 0 overall, the same as an empty table.
double SetTable::GetMaxRateAllSets(int axis, double sampleSize) const
{
    double largest = 0.0;
    for (int i = 0; i < GetSetCount(); ++i) {
        const double rate = GetMaxRate(i, axis, sampleSize);
        largest = i == 0 ? rate : std::max(largest, rate);
    }
    return largest;
}

std::string SetTable::GetToleranceLabel(int index) const
{
    const SetParameters* set = Find(index);
    if (set == nullptr) {
        return "Unknown";
    }
    // The label follows the Z function. A step shows its tolerance, even if tolCorOver is set;
    // that flag decides the label only for the other functions.
    if (set->function[2] == SetFunction::STEP) {
        return set->mode[2] == ControlMode::DISP ? FormatC("Tol. %.1f (um)", set->tolerance)
                                                 : FormatC("Tol. %.1f (uN)", set->tolerance);
    }
    return set->tolCorOver ? "Cor. Overshoot" : "";
}

std::string SetTable::GetZMagnitudeLabel(int index) const
{
    const SetParameters* set = Find(index);
    if (set == nullptr) {
        return "Unknown";
    }
    // The named strings keep the characters behind c_str() alive during the formatting. The units
    // are passed as an argument, not as part of the format, so "%" is printed as it stands.
    const std::string function = FunctionText(set->function[2]);
    const std::string units = UnitsText(set->units[2]);
    const double magnitude = set->magnitude[2];
    // Smaller magnitudes get more decimals so that they do not vanish in rounding: 0.05 shows as
    // 0.050, 0.5 as 0.50 and 12.34 as 12.3.
    if (magnitude < 0.1) {
        return FormatC("%s %.3f (%s)", function.c_str(), magnitude, units.c_str());
    }
    if (magnitude < 1.0) {
        return FormatC("%s %.2f (%s)", function.c_str(), magnitude, units.c_str());
    }
    return FormatC("%s %.1f (%s)", function.c_str(), magnitude, units.c_str());
}

// GetMode returns Invalid for a bad index or axis, which never equals DISPFROMIMAGE, so no check
// is needed here.
bool SetTable::SetUsesImageDisplacement(int index, int axis) const
{
    return GetMode(index, axis) == ControlMode::DISPFROMIMAGE;
}

bool SetTable::UsesImageDisplacementOnAxis(int axis) const
{
    for (int i = 0; i < GetSetCount(); ++i) {
        if (SetUsesImageDisplacement(i, axis)) {
            return true;
        }
    }
    return false;
}

bool SetTable::UsesImageDisplacement(int axisCount) const
{
    // The limit of 3 keeps to the existing axes. An axisCount of 0 or less looks at none and gives
    // false, unlike SetDiffers, which always includes X.
    for (int axis = 0; axis < std::min(axisCount, 3); ++axis) {
        if (UsesImageDisplacementOnAxis(axis)) {
            return true;
        }
    }
    return false;
}

}  // namespace qm
