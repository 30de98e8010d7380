// The biaxial engine's data table and phase-timing table, and the live chart feed.
//
// Data lines and phase-timing rows are written by the sampling tick on the timer thread; chart
// points by the tick's chart thread. They share the sample ring (read only) and nothing else:
// chartCursor and the last charted set and cycle are the chart thread's alone.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <locale>
#include <memory>
#include <optional>

#include "devices/tvController.h"
#include "devices/gen2/tvGen2.h"
#include "display/VideoWindow.h"
#include "engines/biaxial/BiaxialConstants.h"
#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "engines/shared/WholeLineFile.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"

namespace qm {

namespace {

using biaxial::kInvalidSet;
using biaxial::Wrap;

// 2^30 is the cap because a cursor below 2^30 plus this step still fits a 32-bit int, and the
// conversion from double stays in range.
constexpr int kMostChartStep = 1 << 30;

namespace Flag {
// Distinct bits of ChannelRecord::unitFlags, so one channel may carry several. The order in which
// WriteColumnValue tests them decides which one wins.
constexpr uint16_t Position = 1;
constexpr uint16_t Torque = 2;
constexpr uint16_t Image = 4;
constexpr uint16_t Derived = 8;
}  // namespace Flag

// A separator or line end inside a name would shift every later column of the line.
std::string FieldText(std::string text, char separator)
{
    // Replacement is one for one, and only the table's own separator counts: "a,b" becomes "a_b"
    // in a comma table but stays as it is in a tab table.
    for (char& c : text) {
        if (c == separator || c == '\r' || c == '\n') {
            c = '_';
        }
    }
    return text;
}

// A value that would not be finite has no place in a table: "-".
std::string Finite(double value)
{
    return std::isfinite(value) ? FormatDefault(value) : "-";
}

// Same rule as above, with the decimals chosen by the column instead of the default format.
std::string Finite(const char* format, double value)
{
    return std::isfinite(value) ? FormatC(format, value) : "-";
}

// Whole lines only: a write that fails leaves the table at its last whole line.
std::unique_ptr<std::ostream> OpenTable(const std::string& path)
{
    // The pointer returned is never null, even when the file could not be opened, so callers must
    // test the stream's own state.
    return std::make_unique<WholeLineFile>(path, LineEnds::Lf);
}

// Finds the move table entry a sample was taken under. The pointer refers into the context's own
// table, so it must not be kept beyond a change to that table. Null means no context or an index
// outside the table.
const MoveTableEntry* EntryAt(const SamplingContext* context, const SampleRecord& sample)
{
    if (context == nullptr || sample.entryIndex < 0 ||
        static_cast<size_t>(sample.entryIndex) >= context->moveTable.size()) {
        return nullptr;
    }
    return &context->moveTable[static_cast<size_t>(sample.entryIndex)];
}

// The ring position holding the counter, or -1.
int FindCounter(const std::vector<SampleRecord>& ring, int writeIndex, int32_t counter)
{
    const int n = static_cast<int>(ring.size());
    if (n == 0 || counter < 0) {
        return -1;
    }
    // While no counter has been skipped, a sample sits at its counter modulo the ring size: with
    // 1000 slots, counter 2345 is at 345. Skipped counters shift the samples, so the guess counts
    // only if the slot really holds the counter.
    const int guess = counter % n;
    if (ring[static_cast<size_t>(guess)].counter == counter) {
        return guess;
    }
    // Walks back from the newest slot. The last step, k == n, reaches writeIndex itself, so every
    // slot has been looked at before -1 is returned.
    for (int k = 1; k <= n; ++k) {
        const int slot = Wrap(writeIndex - k, n);
        if (ring[static_cast<size_t>(slot)].counter == counter) {
            return slot;
        }
    }
    return -1;
}

}  // namespace

// --- Data table ---

bool CollectTessivaneBiaxial::OpenDataFile(const std::string& testPath)
{
    // Format 1 gives a comma-separated .csv; any other value gives tab-separated text under an
    // .xls name.
    const bool commas = outputFormat == 1;
    std::unique_ptr<std::ostream> file;
    // Without a test file there is no folder to put the table in.
    if (!testPath.empty()) {
        file = OpenTable(PathWithoutExtension(testPath) + (commas ? "Data.csv" : "Data.xls"));
    }
    // Two ways to fail: a null pointer when there is no test path, or a stream in a failed state
    // when the file could not be opened.
    const bool opened = file && *file;
    if (opened) {
        dataSeparator = commas ? ',' : '\t';
        // Must come before the header: the header and every later data line take their number of
        // dilation fields from this count.
        TakeDilationColumns();
        WriteDataHeader(*file, dataSeparator);
    }
    // The header has already gone to the local stream, so dataStream is never given a table
    // without one. The old stream is dropped even when opening failed, so that lines of this test
    // cannot run on into the previous table.
    std::lock_guard lock(m_streamsMutex);
    dataStream.reset();
    if (!opened) {
        MessageLog::GetInstance()->Write("Cannot Create or Open Biaxial Test Log file.\n");
        return false;
    }
    dataStream = std::move(file);
    return true;
}

// Fixes the number of dilation fields once. A count of zero or more means it was already taken and
// is kept, because a change in mid-table would put lines out of step with their header.
void CollectTessivaneBiaxial::TakeDilationColumns()
{
    if (dilationColumns >= 0) {
        return;
    }
    // Without the window (close-after-setup deleted it): the count set-up gave the probe.
    const int count = videoWindow1 != nullptr ? videoWindow1->GetOverlays().probeColumnCount
                      : controls.bandProbeOn  ? controls.bandProbeWidth
                                              : 0;
    // A negative count would read as "not taken yet" at the next call, so it is stored as 0.
    dilationColumns = std::max(0, count);
}

void CollectTessivaneBiaxial::WriteDataHeader(std::ostream& out, char separator)
{
    std::vector<std::string> channelNames;
    if (controller != nullptr) {
        for (const ChannelRecord& channel : controller->channels) {
            channelNames.push_back(channel.name);
        }
    }
    std::string line;
    // A flag is needed rather than a test for an empty line: a first dilation column with a count
    // of 0 adds no text, yet the next column must still be preceded by a separator.
    bool first = true;
    for (const OutputColumn& column : controls.outputColumns) {
        if (!first) {
            line += separator;
        }
        first = false;
        // One configured column becomes several: base name B with a count of 3 gives B_1, B_2 and
        // B_3. A count of 0 leaves one empty field, and WriteColumnValue leaves the same one in
        // the data lines.
        if (column.id == OutputColumnIds::Dilation_um) {
            const std::string base = column.GetBaseName();
            for (int k = 1; k <= std::max(0, dilationColumns); ++k) {
                if (k > 1) {
                    line += separator;
                }
                line += base + "_" + std::to_string(k);
            }
        } else {
            line += FieldText(column.GetChannelName(channelNames), separator);
        }
    }
    out << line << '\n' << std::flush;
}

// Averages the first two forces over the slots around center. The third force is not averaged: it
// is taken from the last slot counted. An empty ring or an index outside it returns the result as
// initialised.
AveragedForces CollectTessivaneBiaxial::AverageForces(const std::vector<SampleRecord>& ring,
                                                      int center, int half)
{
    AveragedForces result;
    const int n = static_cast<int>(ring.size());
    if (n == 0 || center < 0 || center >= n) {
        return result;
    }
    // Keeps the window of 2 * half + 1 slots no larger than the ring, so no slot is counted twice.
    // With 10 slots half is at most 4, a window of 9.
    half = std::clamp(half, 0, (n - 1) / 2);
    const int64_t centerCounter = ring[static_cast<size_t>(center)].counter;
    double sumX = 0.0;
    double sumY = 0.0;
    int counted = 0;
    for (int offset = -half; offset <= half; ++offset) {
        const SampleRecord& record = ring[static_cast<size_t>(Wrap(center + offset, n))];
        // Slots not written yet hold counter -1 and no forces.
        if (record.counter < 0 || std::llabs(record.counter - centerCounter) > half) {
            // The counter distance drops slots reached across the write position. In a ring of 100
            // with the newest counter 1000 as center, the next slot holds 901, which is 99 away.
            // Near the newest sample the average therefore uses earlier samples only.
            continue;
        }
        sumX += record.forces[0];
        sumY += record.forces[1];
        result.third = record.forces[2];
        ++counted;
    }
    // Divides by the slots actually counted, not by the window width, so skipped slots do not pull
    // the mean towards zero.
    if (counted > 0) {
        result.x = sumX / counted;
        result.y = sumY / counted;
    }
    return result;
}

// Goes through the ring from "from" up to but not including "to", writing a data line for each due
// sample and a timing row at each change of set, cycle or phase. Without an open data table
// neither is written.
void CollectTessivaneBiaxial::WriteDataLines(const std::vector<SampleRecord>& ring, int from,
                                             int to)
{
    const int n = static_cast<int>(ring.size());
    if (!dataStream || n == 0) {
        return;
    }
    // The tick may pass writeIndex - 1, which is -1 at the ring's start.
    from = Wrap(from, n);
    to = Wrap(to, n);
    // Equal positions mean nothing new, so a complete turn of the ring cannot be asked for in one
    // call.
    if (from == to) {
        return;
    }
    // Integer halving makes the window odd: 5 points give half 2 and a window of 5, and 4 points
    // give the same.
    const int half = std::max(0, controls.numDataAveragingPoints / 2);
    const double rate = GetSampleRateHz();
    for (int p = from; p != to; p = (p + 1) % n) {
        const SampleRecord& cur = ring[static_cast<size_t>(p)];
        const SampleRecord& prev = ring[static_cast<size_t>(Wrap(p - 1, n))];
        if (IsSampleDue(cur, prev, nextDataDue, SampleOutput::Data)) {
            // The averaged forces get their axis direction sign here, so the column code receives
            // signed values and must not apply the sign to a force again.
            const AveragedForces avg = AverageForces(ring, p, half);
            WriteDataLine(*dataStream, cur, GetAxisDirection(0) * avg.x,
                          GetAxisDirection(1) * avg.y, GetAxisDirection(2) * avg.third, nextDataDue,
                          dataSeparator);
        }
        const int set = GetSampleSet(cur);
        const int64_t cycle = GetSampleCycle(cur);
        const int phase = GetSamplePhase(cur);
        // Checked for each sample, whether or not a data line was due. Samples without a valid set
        // leave the last values alone, so a gap inside a phase does not produce a second row for
        // it.
        if (set != kInvalidSet &&
            (set != lastTimingSet || cycle != lastTimingCycle || phase != lastTimingPhase)) {
            // Seconds since the skipped ticks, never below zero: counter 1500 with 500 skipped at
            // 100 Hz gives 10.
            const double start =
                cur.counter < skippedTicks ? 0.0 : (cur.counter - skippedTicks) / rate;
            const double data =
                nextDataDue < skippedTicks ? 0.0 : (nextDataDue - skippedTicks) / rate;
            lastTimingSet = set;
            lastTimingCycle = cycle;
            lastTimingPhase = phase;
            WritePhaseTiming(set, cycle, phase, start, data, GetSampleRepeat(cur));
        }
    }
}

void CollectTessivaneBiaxial::WriteDataLine(std::ostream& out, const SampleRecord& sample,
                                            double f0, double f1, double f2, double nextDue,
                                            char separator)
{
    const std::array<double, 3> forces{f0, f1, f2};
    bool first = true;
    for (const OutputColumn& column : controls.outputColumns) {
        if (!first) {
            // Written before each column but the first, even when the column writes nothing, so
            // empty fields keep their place.
            out << separator;
        }
        first = false;
        WriteColumnValue(out, sample, forces, nextDue, column);
    }
    out << '\n' << std::flush;
    // Comes after the flush, so that a failure to write this line already shows in the stream
    // state.
    faults.CheckTableWrite(out);
}

// Decides whether the size and displacement columns have the compliance correction taken off. The
// compensation columns show the correction either way.
bool CollectTessivaneBiaxial::IsCorrectionApplied() const
{
    if (controls.systemCompensation == 0) {
        return false;
    }
    if (controller != nullptr && controller->GetDeviceType() == DeviceTypes::TvGen2 &&
        IsTallomerFamily()) {
        const auto* gen2 = dynamic_cast<const tvGen2*>(controller);
        // On this device and family a present stiffness curve turns the subtraction off. If the
        // controller is not a tvGen2 object, the correction stays on.
        return gen2 == nullptr || gen2->curvePresent == 0;
    }
    return true;
}

// Turns the two forces into a displacement for each axis, in the um that the Compensation_um
// column prints. Both stay 0 when compensation is off or there is no controller; outside the
// Strainvex branch only the first axis is ever corrected.
std::array<double, 2> CollectTessivaneBiaxial::GetComplianceCorrection(double f0, double f1) const
{
    std::array<double, 2> comp{0.0, 0.0};
    const int setting = controls.systemCompensation;
    if (setting == 0 || controller == nullptr) {
        return comp;
    }
    const bool type66 = controller->GetDeviceType() == DeviceTypes::TvGen2;
    if (IsStrainvexProduct()) {
        // A channel reaches its axis through the index in its channel record, or through its own
        // number if it has no record. An axis that does not exist counts as full scale 0.
        auto fullScale = [this](int channel) {
            const size_t cell = static_cast<size_t>(channel) < controller->channels.size()
                                    ? controller->channels[static_cast<size_t>(channel)].index
                                    : static_cast<size_t>(channel);
            return cell < controller->axes.size() ? controller->axes[cell].fullScale : 0.0;
        };
        const double s = fullScale(0) * 10.0;
        const double u = fullScale(1) * 10.0;
        const double q = type66 && HardwareIdentity::productType.load() == 0 &&
                                 HardwareIdentity::model.load() == 4
                             ? 0.00275
                             : 0.0;
        // Setting 2 corrects both axes only when the first axis has a full scale above 2400. With
        // full scale 5000 and force 5000 the first term is 5000 * 30 / 50000 = 3, and a q of
        // 0.00275 would add 13.75.
        if (setting == 1 || (setting == 2 && s > 24000.0)) {
            comp[0] = f0 * 30.0 / s + f0 * q;
            comp[1] = f1 * 30.0 / u + f1 * q;
        }
        return comp;
    }
    const auto* gen2 = type66 ? dynamic_cast<const tvGen2*>(controller) : nullptr;
    if (gen2 != nullptr && gen2->curvePresent != 0) {
        // The curve is read relative to the force at the phase start, so the correction is 0 while
        // the force equals that starting force.
        const double startForce = gen2->GetPhaseStartPositions().forceX;
        comp[0] = controller->GetStiffnessCorrection(0, f0) -
                  controller->GetStiffnessCorrection(0, startForce);
    } else {
        comp[0] = f0 * controller->GetSystemStiffness();
    }
    return comp;
}

// The size that displacements and strains are measured from: the phase start position on a Gen2
// controller, otherwise the sample's move table entry. Channels other than 0 and 1 get 0, so their
// displacement is the position itself.
double CollectTessivaneBiaxial::GetReferenceSize(const SampleRecord& sample, int channel) const
{
    if (channel < 0 || channel > 1) {
        return 0.0;
    }
    if (IsGen2Controller()) {
        const auto* gen2 = dynamic_cast<const tvGen2*>(controller);
        if (gen2 == nullptr) {
            return 0.0;
        }
        const PhaseStartPositions start = gen2->GetPhaseStartPositions();
        return channel == 0 ? start.x : start.y;
    }
    const MoveTableEntry* entry = EntryAt(samplingContext.get(), sample);
    return entry != nullptr ? entry->ints[static_cast<size_t>(channel)] : 0.0;
}

void CollectTessivaneBiaxial::WriteColumnValue(std::ostream& out, const SampleRecord& sample,
                                               const std::array<double, 3>& forces, double nextDue,
                                               const OutputColumn& column)
{
    namespace Id = OutputColumnIds;
    const int p = column.channel;
    const bool channelValid = p >= 0 && p < 6;
    // Columns that need a channel stop here without one. The others go on with slot 0, which only
    // keeps the array reads below within bounds.
    if (OutputColumn::IsPerChannel(column.id) && !channelValid) {
        out << '-';
        return;
    }
    const size_t up = channelValid ? static_cast<size_t>(p) : 0;
    const double rate = GetSampleRateHz();
    const double pos = sample.positions[up];
    const double ref = GetReferenceSize(sample, p);
    const double dir = GetAxisDirection(p);
    uint16_t flags = 0;
    double fullScale = 0.0;
    if (controller != nullptr && up < controller->channels.size()) {
        const ChannelRecord& channel = controller->channels[up];
        flags = channel.unitFlags;
        if (channel.index < controller->axes.size()) {
            fullScale = controller->axes[channel.index].fullScale;
        }
    }
    // F[P] exists for channels 0 to 2 only.
    const bool hasForce = p <= 2;
    const double force = hasForce ? forces[up] : 0.0;
    // The sample's own force, neither averaged nor signed by the axis direction; the pressure
    // columns use it.
    const double raw = sample.forces[up];
    // Worked out from the averaged, signed forces, so the correction matches the force columns of
    // the same line.
    const std::array<double, 2> compXY = GetComplianceCorrection(forces[0], forces[1]);
    const double comp = p <= 1 ? compXY[up] : 0.0;
    const bool corrected = IsCorrectionApplied();
    const double shown = corrected ? comp : 0.0;
    // Channels with a full scale under 300 get one more decimal. Without a controller the full
    // scale is 0, which also counts as small.
    const bool small = fullScale < 300.0;
    auto forceText = [&](const char* format, double scale) {
        return hasForce ? Finite(format, force / scale) : std::string("-");
    };

    switch (column.id) {
        case Id::Cycle:
            // Cycles are counted from 0 inside the engine and from 1 in the table.
            out << std::to_string(GetSampleCycle(sample) + 1) << '-'
                << GetPhaseName(GetSamplePhase(sample));
            break;
        case Id::Time_S:
            // Time comes from the due tick, not the sample's counter: due 1250 with 1000 skipped
            // at 100 Hz prints 2.500.
            out << (nextDue < skippedTicks ? std::string("0.00")
                                           : Finite("%.3f", (nextDue - skippedTicks) / rate));
            break;
        case Id::Size_um:
            // The correction follows the axis direction: position 5000 with a correction of 3
            // gives 4997 for direction 1 and 5003 for direction -1.
            if (corrected) {
                out << Finite(pos - dir * comp);
            } else {
                out << sample.positions[up];
            }
            break;
        case Id::Size_mm:
            out << Finite(pos / 1000.0 - dir * shown / 1000.0);
            break;
        case Id::Size_mL:
            out << Finite(dir * pos / 1000.0);
            break;
        case Id::Displacement_um:
            // Position wins over Image when both bits are set. Position 5200, reference 5000,
            // direction -1 and correction 3 give -200 - 3 = -203.
            if ((flags & Flag::Position) != 0) {
                out << Finite(dir * (pos - ref) - shown);
            } else if ((flags & Flag::Image) != 0) {
                out << Finite("%.1f", imageValues[up].load());
            } else {
                out << '-';
            }
            break;
        case Id::Displacement_mm:
            out << Finite(dir * (pos - ref) / 1000.0 - shown / 1000.0);
            break;
        case Id::Displacement_mL:
            out << Finite(dir * (pos - ref) / 1000.0);
            break;
        case Id::Rotation_deg:
            if ((flags & Flag::Position) != 0) {
                out << Finite(pos - ref);
            } else if ((flags & Flag::Image) != 0) {
                out << Finite("%.1f", imageValues[up].load());
            } else {
                out << '-';
            }
            break;
        case Id::Force_mN:
            // Here a derived value replaces the measured force; in the Torque_Nmm column the
            // measured torque comes first.
            if ((flags & Flag::Derived) != 0) {
                out << Finite("%.1f", derivedValues[up].load());
            } else {
                out << forceText(small ? "%.1f" : "%.0f", 1.0);
            }
            break;
        case Id::Force_N:
            out << forceText(small ? "%.4f" : "%.3f", 1000.0);
            break;
        case Id::Pressure_psi:
            out << Finite("%.2f", raw / 1000.0);
            break;
        case Id::Pressure_mmHg:
            out << Finite("%.1f", raw / 1000.0);
            break;
        case Id::Torque_Nmm:
            if ((flags & Flag::Torque) != 0) {
                out << forceText("%.1f", 1.0);
            } else if ((flags & Flag::Derived) != 0) {
                out << Finite("%.1f", derivedValues[up].load());
            } else {
                out << '-';
            }
            break;
        case Id::Torque_Nm:
            out << ((flags & Flag::Torque) != 0 ? forceText("%.3f", 1000.0) : std::string("-"));
            break;
        case Id::SetName:
            out << FieldText(setTable.GetSetName(GetSampleSet(sample)), dataSeparator);
            break;
        case Id::StressResultant:
            // Force of one axis over the size of the other: channel 0 divides by position 1, the
            // rest by position 0. A size of 0 ends up as "-".
            out << (hasForce ? Finite(force / sample.positions[p == 0 ? 1 : 0]) : std::string("-"));
            break;
        case Id::Strain:
            // Logarithmic strain without correction: position 5500 on reference 5000 gives
            // ln(1.1), about 0.0953. A reference of 0 is not finite and prints "-".
            out << Finite(dir * std::log((pos - ref) / ref + 1.0));
            break;
        case Id::Compensation_mm:
            out << Finite(comp / 1000.0);
            break;
        case Id::Compensation_um:
            out << Finite(comp);
            break;
        case Id::Dilation_um:
            // Exactly as many values as the header names, whatever the probe measured.
            for (int k = 0; k < std::max(0, dilationColumns); ++k) {
                if (k > 0) {
                    out << dataSeparator;
                }
                // Fields beyond the measured widths are filled with "-", and widths beyond the
                // header's count are left out.
                out << (static_cast<size_t>(k) < bandWidths.size()
                            ? Finite("%.2f", bandWidths[static_cast<size_t>(k)])
                            : std::string("-"));
            }
            break;
        case Id::AvgDilation_um:
            out << Finite("%.2f", bandMean);
            break;
        case Id::MoveTableIndex:
            out << sample.entryIndex;
            break;
        case Id::Status:
            out << static_cast<unsigned>(sample.status);
            break;
        case Id::Temperature_C:
            out << Finite("%.1f", sample.temperature);
            break;
        case Id::Repeat:
            out << static_cast<unsigned>(sample.repeat);
            break;
        case Id::SystemTime: {
            // The tick's counter in ms at the controller's rate (10 ms only at 100 Hz).
            const double ms = (nextDue - skippedTicks) * 1000.0 / rate;
            // Tested before rounding, because llround has no defined result for a value that is
            // not finite.
            out << (std::isfinite(ms) ? FormatTimeStamp(static_cast<int>(std::llround(ms)))
                                      : std::string("-"));
            break;
        }
        case Id::MeasuredStrain:
            out << Finite("%.2f", imageValues[up].load());
            break;
        case Id::NominalStrain:
            // Percent of the reference with the correction taken off: position 5200, reference
            // 5000, direction 1 and correction 3 give 100 * 197 / 5000 = 3.94.
            out << Finite("%.2f", 100.0 * (dir * (pos - ref) - shown) / ref);
            break;
        default:
            // Time_mS, Force_uN, TipDisplacement, BaseDisplacement, Keyence_um: an empty field.
            break;
    }
}

// --- Phase timing ---

void CollectTessivaneBiaxial::WritePhaseTiming(int set, int64_t cycle, int phase, double start,
                                               double data, int repeat)
{
    // Opened by the first row, so a run that never reaches a valid set creates no timing file.
    if (!phaseTimingStream) {
        // A table that cannot be opened stays a failed stream: its rows are lost, the run goes on.
        phaseTimingStream = OpenTable(testFolder + "/Logs/" + testName + "_PhaseTiming.csv");
        *phaseTimingStream << "Set,SetName,Cycle,Phase,StartTime(s),DataTime(s),Repeat\n";
    }
    std::ostream& out = *phaseTimingStream;
    // Set and cycle are written counting from 1. The set is widened first so that adding 1 cannot
    // overflow an int.
    out << std::to_string(static_cast<int64_t>(set) + 1) << ','
        << FieldText(setTable.GetSetName(set), ',') << ',' << std::to_string(cycle + 1) << ','
        << GetPhaseName(phase) << ',' << FormatDefault(start) << ',' << FormatDefault(data) << ','
        << std::to_string(repeat) << '\n'
        << std::flush;
    faults.CheckTableWrite(out);
}

// --- Charts ---

int CollectTessivaneBiaxial::GetChartStep(const SampleRecord& sample) const
{
    const int set = GetSampleSet(sample);
    if (set == kInvalidSet) {
        // With no set there is no cycle duration to work from, so a fixed step is used.
        return 50;
    }
    const double rate = GetSampleRateHz();
    // Spreads about 200 points, or 40 from 500 Hz up, over a tenth of the test or one cycle,
    // whichever is shorter. Test 600 s and cycle 20 s give a step of 10 at 100 Hz and 500 at 1000
    // Hz.
    const double span = std::min(setTable.GetTestDuration() / 10.0, setTable.GetCycleDuration(set));
    const double step = std::ceil(rate * span / (rate >= 500.0 ? 40.0 : 200.0));
    // A zero duration would stop the cursor, and the tick waits for this thread.
    if (!(step >= 1.0)) {
        return 1;
    }
    // The cap is applied before the cast, since converting a double too large for int is
    // undefined.
    return step >= kMostChartStep ? kMostChartStep : static_cast<int>(step);
}

void CollectTessivaneBiaxial::FeedCharts(const std::vector<SampleRecord>& ring, int writeIndex)
{
    const int n = static_cast<int>(ring.size());
    if (n == 0) {
        return;
    }
    writeIndex = Wrap(writeIndex, n);
    const int32_t newest = ring[static_cast<size_t>(Wrap(writeIndex - 1, n))].counter;
    // Waits until a counter beyond the cursor has arrived, so the three-slot average below
    // normally has its later neighbour. The cursor may jump past the newest counter; the loop then
    // ends and later calls catch up.
    while (newest >= chartCursor + 1) {
        const int k = FindCounter(ring, writeIndex, chartCursor);
        if (k < 0) {
            // A counter the controller skipped, or one the ring no longer holds: go on from the
            // oldest sample the ring holds.
            const int32_t oldest = ring[static_cast<size_t>(writeIndex)].counter >= 0
                                       ? ring[static_cast<size_t>(writeIndex)].counter
                                       : ring[0].counter;
            // Taking at least cursor + 1 guarantees progress on every pass. Cursor 100 with 400 as
            // the oldest counter held jumps to 400; a single skipped counter moves it on by one.
            chartCursor = std::max(chartCursor + 1, oldest);
            continue;
        }
        AddChartPoint(ring, writeIndex, k, 1);
        chartCursor += GetChartStep(ring[static_cast<size_t>(k)]);
    }
    if (drawChart != nullptr && controller != nullptr) {
        // Drawing waits until all new points are in, so each axis is drawn once per call however
        // many points were added.
        for (int i = 0; i < controller->GetAxisCount(); ++i) {
            drawChart(drawGraphIndex, i, drawChartContext);
        }
    }
    // Runs through 1, 2, 3 and back to 1, one step per call, whether or not anything was drawn.
    drawGraphIndex = drawGraphIndex >= 3 ? 1 : drawGraphIndex + 1;
}

void CollectTessivaneBiaxial::AddChartPoint(const std::vector<SampleRecord>& ring,
                                            int /*writeIndex*/, int k, int half)
{
    if (k < 0 || static_cast<size_t>(k) >= ring.size()) {
        return;
    }
    const SampleRecord& sample = ring[static_cast<size_t>(k)];
    // Outside Gen2 the reference sizes come from the move table, so a sample without an entry is
    // not charted and leaves the last charted set and cycle unchanged.
    if (!IsGen2Controller() && EntryAt(samplingContext.get(), sample) == nullptr) {
        return;
    }
    const int set = GetSampleSet(sample);
    const int64_t cycle = GetSampleCycle(sample);
    for (const auto& [key, graph] : charts) {
        if (!graph || clearChart == nullptr) {
            continue;
        }
        // -1 means nothing has been charted yet, so the first point never clears a chart.
        const bool newSet = graph->clearBetweenSets && lastChartSet != -1 && set != lastChartSet;
        const bool newCycle =
            graph->clearBetweenCycles && lastChartCycle != -1 && cycle != lastChartCycle;
        if (newSet || newCycle) {
            // Clears all series of the graph before the new point is sent; clearing afterwards
            // would lose the first point of the new set or cycle.
            for (size_t s = 0; s < graph->series.size(); ++s) {
                clearChart(graph->viewNumber, static_cast<int>(s), clearChartContext);
            }
        }
    }
    const AveragedForces avg = AverageForces(ring, k, half);
    const double r0 = GetReferenceSize(sample, 0);
    const double r1 = GetReferenceSize(sample, 1);
    ChartValues v;
    // Chart time runs from counter 0: unlike the table times, it does not take off the skipped
    // ticks.
    v.t = sample.counter / static_cast<double>(GetSampleRateHz());
    v.b = GetAxisDirection(0) * avg.x / 1000.0;
    v.c = GetAxisDirection(1) * avg.y / 1000.0;
    v.d = sample.forces[2];
    v.e = GetAxisDirection(0) * (sample.positions[0] - r0);
    v.f = GetAxisDirection(1) * (sample.positions[1] - r1);
    v.g = sample.positions[2];
    v.m = sample.positions[2];
    v.h = sample.positions[0];
    v.l = sample.positions[1];
    v.o = sample.temperature;
    v.band = bandMean - bandReference;
    // Percent of the reference size, without the compliance correction: a displacement of 200 on
    // 5000 gives 4. A reference of 0 makes the value non-finite, and SendChartPoints then drops
    // the point.
    v.v = v.e / r0 * 100.0;
    v.w = v.f / r1 * 100.0;
    v.image0 = imageValues[0].load();
    v.image1 = imageValues[1].load();
    if (IsVasculonProduct()) {
        v.d /= 1000.0;
        // Replaces forces and displacements with derived and image values. The strains above were
        // worked out before this and still come from the positions.
        if (controller != nullptr && controller->IsVasculonModel1()) {
            v.b = derivedValues[0].load() / 1000.0;
            v.e = imageValues[0].load();
            v.c = derivedValues[1].load();
            v.f = imageValues[1].load();
        }
    }
    SendChartPoints(v);
    // Updated only after a point was handled, so the next call compares with the last sample that
    // got this far.
    lastChartSet = set;
    lastChartCycle = cycle;
}

namespace {

// The value of a unit for channel c (1 to 3); none where the unit has no value for it.
std::optional<double> ChartValue(GraphUnit unit, int c, const ChartValues& v)
{
    if (c < 1 || c > 3) {
        return std::nullopt;
    }
    const size_t i = static_cast<size_t>(c - 1);
    auto pick = [i](double a, double b, double d) { return std::array<double, 3>{a, b, d}[i]; };
    switch (unit) {
        case GraphUnits::FORCE_N:
        case GraphUnits::PRESSURE_MMHG:
        case GraphUnits::TORQUE_NM:
        case GraphUnits::PRESSURE_PSI:
            return pick(v.b, v.c, v.d);
        case GraphUnits::FORCE_MN:
        case GraphUnits::TORQUE_NMM:
            // The values are held in the larger unit, so 0.25 N is charted as 250 mN.
            return pick(v.b, v.c, v.d) * 1000.0;
        case GraphUnits::FORCE_UN:
            return pick(v.b, v.c, v.d) * 1000000.0;
        case GraphUnits::TIME_S:
            return v.t;
        case GraphUnits::DISPLACEMENT_UM:
        case GraphUnits::ROTATION_DEG:
            return pick(v.e, v.f, v.g);
        case GraphUnits::DISPLACEMENT_MM:
        case GraphUnits::DISPLACEMENT_ML:
            return pick(v.e, v.f, v.g) / 1000.0;
        case GraphUnits::ABSOLUTEDISPLACEMENT_UM:
            return pick(v.h, v.l, v.m);
        case GraphUnits::TEMPERATURE_C:
            return v.o;
        case GraphUnits::DEFORMATION_MM:
            // Deformation and strain units exist for channels 1 and 2 only; no value for channel 3
            // means no point rather than a zero.
            return c == 3 ? std::nullopt : std::optional<double>(v.band / 1000.0);
        case GraphUnits::DEFORMATION_UM:
            return c == 3 ? std::nullopt : std::optional<double>(v.band);
        case GraphUnits::MEASUREDSTRAIN_PERCENT:
            return c == 3 ? std::nullopt : std::optional<double>(c == 1 ? v.image0 : v.image1);
        case GraphUnits::NOMINALSTRAIN_PERCENT:
            return c == 3 ? std::nullopt : std::optional<double>(c == 1 ? v.v : v.w);
        default:
            // An unlisted unit charts as 0, so the point is still sent if the other axis has a
            // value.
            return 0.0;
    }
}

}  // namespace

void CollectTessivaneBiaxial::SendChartPoints(const ChartValues& values)
{
    if (addChartPoint == nullptr) {
        return;
    }
    for (const auto& [key, graph] : charts) {
        if (!graph) {
            continue;
        }
        for (size_t s = 0; s < graph->series.size(); ++s) {
            // A graph with a single series takes its channel from lastSeriesIndex, so index 2
            // means channel 3. With more series each one names its own channel.
            const int c =
                graph->series.size() < 2 ? graph->lastSeriesIndex + 1 : graph->series[s].number;
            const std::optional<double> x = ChartValue(graph->xUnit, c, values);
            const std::optional<double> y = ChartValue(graph->yUnit, c, values);
            // A point needs both coordinates, so a missing or non-finite one on either axis drops
            // this series' point only.
            if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) {
                continue;
            }
            addChartPoint(graph->viewNumber, static_cast<int>(s), *x, *y, addChartPointContext);
        }
    }
}

// Asks for every series of every graph to be redrawn from the points already sent; it adds none
// and leaves the chart cursor alone.
void CollectTessivaneBiaxial::DrawAllCharts()
{
    if (drawChart == nullptr) {
        return;
    }
    for (const auto& [key, graph] : charts) {
        if (!graph) {
            continue;
        }
        for (size_t s = 0; s < graph->series.size(); ++s) {
            drawChart(graph->viewNumber, static_cast<int>(s), drawChartContext);
        }
    }
}

}  // namespace qm
