// tvGen1: move table, sample blocks, averaging, temperature and force-control parameters.
#include <algorithm>
#include <cmath>

#include "devices/gen1/tvGen1.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"

namespace qm {

namespace {

constexpr int kSampleReplyBuffer = 4096;
constexpr int kBlockSamples = 80;  // the module acquires at most this many per "1D"
// 5000 / 65536: counts to the bridge output (mV) of the module's converter.
constexpr double kCountsToMillivolts = 0.0762939453125;
// Multiplying by this turns a load in grams into millinewtons, the unit used in the force messages
// further down.
constexpr double kStandardGravity = 9.80665;

}  // namespace

// --- conversions ---------------------------------------------------------------------------

double tvGen1::CountsToForce(int cell, double counts)
{
    // Cell 0 uses the first axis record; any other number falls to the second, so the index can't
    // leave the array.
    const AxisRecord& axis = axes[cell == 0 ? 0 : 1];
    // The bridge output in mV at full load: sensitivity times excitation voltage. Both conversions
    // divide by it.
    const double bridge = axis.calibration * axis.excitation;
    // A load cell without a usable sensitivity gives no force rather than a division by zero.
    if (!(bridge > 0.0) || !std::isfinite(bridge)) {
        // The zero offset is left out here, so an uncalibrated cell reads exactly 0.0 and not
        // minus its offset.
        return 0.0;
    }
    // With a full scale of 100 and a bridge value of 10, one count is 0.0763 * 100 / 10 * 9.80665
    // = 7.48 mN, so 100 counts give about 748 mN before the zero offset is taken off.
    return counts * kCountsToMillivolts * axis.fullScale / bridge * kStandardGravity -
           axis.zeroOffset;
}

// The inverse of CountsToForce: the zero offset is added back first, then the sum is divided by
// the force of one count. Change both together, or targets and readings drift apart.
double tvGen1::ForceToRaw(int axis, double force)
{
    const AxisRecord& record = axes[axis == 0 ? 0 : 1];
    const double bridge = record.calibration * record.excitation;
    const double perCount = record.fullScale * kCountsToMillivolts / bridge * kStandardGravity;
    // The division above may already have given infinity or NaN. Floating point allows that, and
    // this test catches it, along with a full scale of 0, before perCount is used as a divisor.
    if (!(bridge > 0.0) || !std::isfinite(perCount) || perCount == 0.0) {
        return 0.0;
    }
    return (force + record.zeroOffset) / perCount;
}

std::optional<int32_t> tvGen1::ForceDeltaToRaw(double thresholdMn)
{
    // A threshold is a difference between forces, not a force. Taking the offset off here cancels
    // the one ForceToRaw adds, so just thresholdMn is converted. With two channels the counts of
    // both cells are summed: at 7.48 mN per count on each, 748 mN becomes about 200.
    double counts = ForceToRaw(0, thresholdMn - axes[0].zeroOffset);
    if (!IsOneChannel()) {
        counts += ForceToRaw(1, thresholdMn - axes[1].zeroOffset);
    }
    return gen1::RoundToInt32(counts);
}

int tvGen1::GetAxisResolution(int, double* um)
{
    double resolution = 0.0;
    // Micrometres per position count; the axis argument plays no part. A one-channel module with
    // 40 threads per inch gives 1.98 / 40 = 0.0495 um, while two-channel modules have a fixed
    // value.
    if (IsOneChannel()) {
        // A threads-per-inch setting of 0 or less counts as 1.
        resolution = static_cast<double>(1.98f) / std::max(threadsPerInch, 1);
    } else {
        resolution = static_cast<double>(0.165f);
    }
    if (um != nullptr) {
        *um = resolution;
    }
    return 0;
}

// --- single commands -----------------------------------------------------------------------

int tvGen1::GetPosition(int* x, int* y)
{
    std::string reply;
    const int result = Query("0?P\r", reply, gen1::kQueryBuffer);
    if (result != 0) {
        return result;
    }
    const auto numbers = gen1::ParseTwoNumbers(reply);
    // Both outputs stay as the caller set them when the query or the parsing fails.
    // SetForceTargets depends on that, since it ignores the result and presets its variables to 0.
    if (!numbers) {
        return -1;
    }
    if (x != nullptr) {
        *x = static_cast<int>((*numbers)[0]);
    }
    if (y != nullptr) {
        *y = static_cast<int>((*numbers)[1]);
    }
    return 0;
}

// Takes an actuator number from the kActuatorXMinus to kActuatorYPlus range, not the 0 or 1 axis
// index of the force conversions.
int tvGen1::StopAxis(int axis)
{
    return Command("%dS X\r", axis);
}

void tvGen1::StartMoveTable(bool start)
{
    SendCommand(start ? "0K\r" : "0S\r");
}

int tvGen1::SendMoveTableEntry(MoveTableEntry entry)
{
    return SendCommand(gen1::MoveTableEntryLine(firmwareRev, entry.flags, entry.xTarget,
                                                entry.yTarget, entry.durationMs));
}

int tvGen1::ResetMoveTable()
{
    const int result = SendCommand("0E\r");
    // DecodeSampleBlock carries this phase state from block to block. A fresh table starts its
    // phases anew, so the old offset must go, even when the command itself failed. The -1 stands
    // for no phase seen yet.
    sampleState.phaseWrapOffset = 0;
    sampleState.lastRawPhase = -1;
    return result;
}

int tvGen1::BeginMoveTable(int n)
{
    // The count is cut to 16 bits before it is sent: 70000 would go out as 4464, and -1 as 65535.
    const int result = Command("0N %d\r", static_cast<int>(static_cast<uint16_t>(n)));
    // The sample counter is extended past its low part by the decoder, so its memory restarts
    // together with the table.
    sampleState.counterHigh = 0;
    sampleState.lastCounterLow = -1;
    return result;
}

int tvGen1::QuitControlMode()
{
    return SendCommand("0Q\r");
}

int tvGen1::StartForceControl(bool x, bool y)
{
    return Command("0G %d %d\r", x ? 1 : 0, y ? 1 : 0);
}

int tvGen1::StopForceControl(bool x, bool y)
{
    // The second stop is sent even when the first one fails, so an error on X doesn't leave Y
    // without its command. The results are added up, and 0 is the value for two successes.
    int result = 0;
    if (x) {
        result += SendCommand("0m 0\r");
    }
    if (y) {
        result += SendCommand("0m 1\r");
    }
    return result;
}

int tvGen1::SetForceTargets(double x, double y)
{
    if (compensationOn != 0) {
        int sizeX = 0;
        int sizeY = 0;
        GetPosition(&sizeX, &sizeY);
        x += planeA1 * sizeX + planeB1 * sizeY;
        y += planeA2 * sizeX + planeB2 * sizeY;
    }
    // Both targets are converted before anything is sent, because one command carries the pair; a
    // single value out of range keeps both back. An axis without a usable calibration converts to
    // 0 counts.
    const std::optional<int32_t> countsX = gen1::RoundToInt32(ForceToRaw(0, x));
    const std::optional<int32_t> countsY = gen1::RoundToInt32(ForceToRaw(1, y));
    if (!countsX || !countsY) {
        MessageLog::Printf("tvGen1: force targets %g, %g mN are out of range; not sent\n", x, y);
        return -1;
    }
    return Command("0P %d %d\r", *countsX, *countsY);
}

void tvGen1::StopAllAxes()
{
    if (IsOneChannel()) {
        StopForceControl(true, false);
        StopAxis(gen1::kActuatorXMinus);
        return;
    }
    // Force control ends before the actuators are stopped, so no stop arrives while its axis is
    // still being regulated. Results are ignored here, and a failed command doesn't end the
    // sequence.
    StopForceControl(true, true);
    for (int actuator = gen1::kActuatorXMinus; actuator <= gen1::kActuatorYPlus; ++actuator) {
        StopAxis(actuator);
    }
}

int tvGen1::SetMotionParameters(bool)
{
    // Converted before the first command goes out, so a threshold out of range leaves the module
    // with all its earlier parameters and not with half a new set.
    const std::optional<int32_t> threshold = ForceDeltaToRaw(motion.preload[3]);
    if (!threshold) {
        MessageLog::Printf("tvGen1: force threshold %d mN is out of range; motion parameters "
                           "not sent\n",
                           motion.preload[3]);
        return -1;
    }
    // Level 0 of the acceleration and rate arrays is applied to every actuator in the range. The
    // results of these commands are dropped; the caller sees just that of the final "0O".
    const int32_t acceleration = gen1::AccelerationForLevel(motion.accelerationLevel[0]);
    for (int actuator = gen1::kActuatorXMinus; actuator <= gen1::kActuatorYPlus; ++actuator) {
        Command("%da %d\r", actuator, acceleration);
    }
    const int32_t rate = gen1::RateForLevel(motion.rateLevel[0]);
    for (int actuator = gen1::kActuatorXMinus; actuator <= gen1::kActuatorYPlus; ++actuator) {
        Command("%dv %d\r", actuator, rate);
    }
    // Of the preload values, just the fourth is replaced by its converted counts; the others go
    // out as stored. The gain divisor fills the last two places.
    return Command("0O %d %d %d %d %d %d %d\r", motion.preload[0], motion.preload[1],
                   motion.preload[2], *threshold, motion.preload[4], motion.gainDivisor,
                   motion.gainDivisor);
}

// --- move table --------------------------------------------------------------------------

int tvGen1::UpdateMoveTableCapacity()
{
    std::string reply;
    int result = Query("0?C\r", reply, gen1::kQueryBuffer);
    if (result == 0) {
        // Two numbers are needed, though just the second, the table size in bytes, is used. A
        // reply that can't be parsed counts as a failure with result 1.
        const auto numbers = gen1::ParseTwoNumbers(reply);
        if (numbers) {
            moveTableCapacity = gen1::MoveTableCapacityFromBytes((*numbers)[1]);
            return 0;
        }
        result = 1;
    }
    // The capacity stays unknown, so the next GetMoveTableSpace asks again.
    MessageLog::GetInstance()->Write("Error Initializing Embedded Controller\n");
    return result;
}

int tvGen1::GetMoveTableSpace(int* entries)
{
    // The capacity is asked for on first use and kept afterwards; 0 or less means it isn't known.
    if (moveTableCapacity <= 0) {
        UpdateMoveTableCapacity();
    }
    std::string reply;
    const int result = Query("0?M\r", reply, gen1::kQueryBuffer);
    if (result != 0) {
        return 1;
    }
    // The reply is a hexadecimal byte count and a table entry takes 11 bytes. 006E is 110 bytes,
    // or 10 entries, which leaves 390 free in a table of 400.
    const std::optional<uint32_t> used = gen1::ParseHex4(reply);
    if (!used) {
        return 1;
    }
    if (entries != nullptr) {
        *entries = moveTableCapacity - static_cast<int>(*used / 11);
    }
    return 0;
}

// --- temperature and samples -----------------------------------------------------------------

int tvGen1::GetTemperature(float* degC)
{
    if (degC != nullptr) {
        *degC = -1.0f;
    }
    // Older firmware has no temperature query. The result is still 0 and the value stays -1, so a
    // caller must look at the value to know whether anything was measured.
    if (firmwareRev < gen1::kFirmwareTemperature) {
        return 0;
    }
    std::string reply;
    const int result = Query("0?T\r", reply, gen1::kQueryBuffer);
    if (result != 0) {
        return 1;
    }
    const std::optional<long> tenths = gen1::ParseNumber(reply);
    if (!tenths) {
        return 1;
    }
    // The module reports tenths of a degree: 235 becomes 23.5. The stored sampledTemperature
    // changes on a good reading alone and otherwise keeps the last one.
    const float value = static_cast<float>(*tenths) / 10.0f;
    sampledTemperature = value;
    if (degC != nullptr) {
        *degC = value;
    }
    return 0;
}

int tvGen1::ReadSamples(std::span<SampleRecord> ring, int& writeIndex, int* count, int mode)
{
    std::size_t written = 0;
    return ReadSampleBlock(ring, writeIndex, count, mode != 0, written);
}

// Fetches one block, decodes it and appends its samples to the ring from writeIndex on. The count
// in written may exceed the ring size when a block wraps over itself. The result is the query's
// error, kBlockTooShort for an undecodable reply, or else that of the temperature query.
int tvGen1::ReadSampleBlock(std::span<SampleRecord> ring, int& writeIndex, int* count,
                            bool renumber, std::size_t& written)
{
    written = 0;
    std::string reply;
    const int result = Query("0?S\r", reply, kSampleReplyBuffer);
    if (result != 0) {
        return result;
    }
    double resolution = 0.0;
    GetAxisResolution(0, &resolution);
    const std::optional<gen1::DecodedBlock> block =
        gen1::DecodeSampleBlock(reply, firmwareRev, resolution, renumber, sampleState);
    if (!block) {
        return gen1::kBlockTooShort;
    }
    // A temperature that was not read is no measurement: the samples are still stored (their
    // positions and forces were read), and the failure is the result.
    float temperature = -1.0f;
    // Read once per block, after the samples, so all records of a block share one temperature.
    const int temperatureResult = GetTemperature(&temperature);
    if (count != nullptr) {
        *count = moveTableCapacity - static_cast<int>(block->bytesInUse / 11);
    }
    // An empty ring is allowed for callers that want just the free entry count; going on would
    // take a remainder by zero below.
    if (ring.empty()) {
        return temperatureResult;
    }
    // An index left over from a larger ring, or a negative one, restarts at the front.
    if (writeIndex < 0 || static_cast<std::size_t>(writeIndex) >= ring.size()) {
        writeIndex = 0;
    }
    for (const gen1::RawSample& sample : block->samples) {
        SampleRecord& record = ring[static_cast<std::size_t>(writeIndex)];
        record.counter = sample.counter;
        record.status = sample.status;
        record.temperature = temperature;
        record.positions[0] = sample.xPositionUm;
        record.positions[1] = sample.yPositionUm;
        double forceX = CountsToForce(0, sample.xCounts);
        double forceY = CountsToForce(1, sample.yCounts);
        if (compensationOn != 0) {
            forceX -= planeA1 * sample.xPositionUm + planeB1 * sample.yPositionUm;
            forceY -= planeA2 * sample.xPositionUm + planeB2 * sample.yPositionUm;
        }
        record.forces[0] = static_cast<float>(forceX);
        record.forces[1] = static_cast<float>(forceY);
        // The engines read the sample's move-table phase from the entry index.
        record.entryIndex = sample.phase;
        record.link = nullptr;
        // The index ends one past the newest record, which ReadNewestSample relies on.
        writeIndex = (writeIndex + 1) % static_cast<int>(ring.size());
        ++written;
    }
    return temperatureResult;
}

// --- averaging -------------------------------------------------------------------------------

std::string tvGen1::ForceText(int cell, double force)
{
    const std::size_t i = cell == 0 ? 0 : 1;
    // Cells of 300 and more are shown without decimals. The direction factor is applied to the
    // shown text alone; callers of ReadForces and AverageReadings receive the force without it.
    return FormatC(axes[i].fullScale >= 300.0 ? "%.0f" : "%.1f", force * axisDirections[i]);
}

void tvGen1::ShowForces(double x, double y)
{
    SetControlText(ForceText(0, x), 47);
    SetControlText(ForceText(1, y), 48);
}

void tvGen1::StartForceRun(bool x, bool y)
{
    // Targets go first, so that force control starts with the new values. The "0S" between them is
    // the command StartMoveTable(false) sends.
    SetForceTargets(motion.preloadForceX, motion.preloadForceY);
    SendCommand("0S\r");
    StartForceControl(x, y);
}

const SampleRecord& tvGen1::ReadNewestSample(std::vector<SampleRecord>& ring)
{
    int writeIndex = 0;
    int free = 0;
    ReadSamples(ring, writeIndex, &free, 0);
    // Index 0 means that the ring has just wrapped, or that nothing was stored; in both cases the
    // last element is returned, in the second as the caller left it. The ring must not be empty
    // and must outlive the returned reference.
    return ring[writeIndex == 0 ? ring.size() - 1 : static_cast<std::size_t>(writeIndex - 1)];
}

int tvGen1::AverageSamples(int n, double& x, double& y, double& temperature)
{
    if (n < 1) {
        return -1;
    }
    // Ten records more than asked for leave room for blocks that bring a few extra samples.
    std::vector<SampleRecord> ring(static_cast<std::size_t>(n) + 10);
    int writeIndex = 0;
    std::size_t received = 0;
    // Large requests are split: 200 samples are acquired as 80, 80 and 40.
    for (int remaining = n; remaining > 0; remaining -= kBlockSamples) {
        const int m = std::min(remaining, kBlockSamples);
        int result = Command("%dD %d\r", gen1::kLoadCellModule, m);
        if (result != 0) {
            return result;
        }
        // Ten milliseconds for each requested sample plus ten to spare, 810 ms for a full block,
        // so that the acquisition can finish before the block is fetched.
        SleepMs((m + 1) * 10);
        int free = 0;
        std::size_t written = 0;
        result = ReadSampleBlock(ring, writeIndex, &free, false, written);
        // A failed temperature query ends the averaging too, although that block's samples were
        // stored. The three outputs are then left unchanged.
        if (result != 0) {
            return result;
        }
        received += written;
    }
    // Records past the ring's size have overwritten the first ones; those are lost.
    const std::size_t used = std::min(received, ring.size());
    if (used == 0) {
        // Nothing arrived: no average to show or store.
        return gen1::kBlockTooShort;
    }
    double sumX = 0.0;
    double sumY = 0.0;
    double sumT = 0.0;
    // The order of the records doesn't matter for a mean, so a wrapped ring needs no special
    // start. On firmware without a temperature query each record holds -1, and so does the mean.
    for (std::size_t i = 0; i < used; ++i) {
        sumX += ring[i].forces[0];
        sumY += ring[i].forces[1];
        sumT += ring[i].temperature;
    }
    x = sumX / static_cast<double>(used);
    y = sumY / static_cast<double>(used);
    temperature = sumT / static_cast<double>(used);
    return 0;
}

int tvGen1::ReadForces(double* x, double* y, int n)
{
    double forceX = 0.0;
    double forceY = 0.0;
    double temperature = 0.0;
    const int result = AverageSamples(n, forceX, forceY, temperature);
    if (result != 0) {
        return result;
    }
    // Shows the forces but leaves averageForces alone; AverageReadings is the variant that also
    // stores them and shows the temperature.
    ShowForces(forceX, forceY);
    if (x != nullptr) {
        *x = forceX;
    }
    if (y != nullptr) {
        *y = forceY;
    }
    return 0;
}

int tvGen1::AverageReadings(double* fx, double* fy, float* temp, int n)
{
    double forceX = 0.0;
    double forceY = 0.0;
    double temperature = 0.0;
    const int result = AverageSamples(n, forceX, forceY, temperature);
    if (result != 0) {
        return result;
    }
    ShowForces(forceX, forceY);
    SetControlText(FormatC("%.1f", temperature), 44);
    averageForces = {forceX, forceY};
    if (fx != nullptr) {
        *fx = forceX;
    }
    if (fy != nullptr) {
        *fy = forceY;
    }
    if (temp != nullptr) {
        *temp = static_cast<float>(temperature);
    }
    return 0;
}

int32_t tvGen1::ZeroReference(int actuator) const
{
    // Actuator numbers don't start at the array's first index, so the lowest one is subtracted. A
    // number outside the range gives 0, which can't be told from a stored 0.
    if (actuator >= gen1::kActuatorXMinus && actuator <= gen1::kActuatorYPlus) {
        return zeroReferences[static_cast<std::size_t>(actuator - gen1::kActuatorXMinus)];
    }
    return 0;
}

}  // namespace qm
