// The sample stream of tvGen2: fetching sample blocks, decoding them into the ring and the
// averaging operations of the live views and calibrations.
#include <algorithm>
#include <cmath>
#include <limits>

#include "devices/gen2/Gen2Protocol.h"
#include "devices/gen2/tvGen2.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"

namespace qm {

namespace {

constexpr uint16_t kPhaseActive = 0x0080;  // status bit that marks a running phase
// Bounds the channels decoded from one record and the index into the force and position arrays, so
// channels from the seventh on are ignored.
constexpr int kMaxChannels = 6;


}  // namespace

// Each known raw bit adds its mapped bits by OR, and raw bits outside the table are dropped. Raw
// 0x0011 gives 0x0080 | 0x0020 = 0x00A0. Raw 0x0080 sets a whole group, 0x197F, which includes
// 0x0800 but not kPhaseActive.
uint16_t MapStatus(uint32_t rawStatus)
{
    static constexpr std::pair<uint32_t, uint16_t> table[] = {
        {0x0001, 0x0080}, {0x0004, 0x8000}, {0x0008, 0x0040}, {0x0010, 0x0020}, {0x0020, 0x0800},
        {0x0040, 0x0100}, {0x0080, 0x197F}, {0x0400, 0x0200}, {0x0800, 0x2000}};
    uint16_t status = 0;
    for (const auto& [raw, bits] : table) {
        if (rawStatus & raw) {
            status |= bits;
        }
    }
    return status;
}

// Zero in the cache means the size is not known yet. A reply outside 1 to 65535 returns 0 and is
// not cached, so the next call asks the controller again; callers must treat 0 as a failure.
int tvGen2::SampleSize()
{
    const uint16_t cached = m_sampleSize;
    if (cached != 0) {
        return cached;
    }
    const int32_t size = ReadParameter(gen2::Param::SampleSize);
    if (size <= 0 || size > 0xFFFF) {
        return 0;
    }
    m_sampleSize = static_cast<uint16_t>(size);
    return size;
}

// The -1 values cannot occur in a record, so the first record of the new program is compared with
// nothing from the old one: it counts neither as a step out of phase 0 nor as a wrapped cycle. The
// lock ends before the program is started, so ParseSamples is not held up by those calls.
void tvGen2::StartMoveTable(bool start)
{
    (void)start;
    {
        std::lock_guard lock(m_decoderMutex);
        m_lastPhase = -1;
        m_lastSet = -1;
        m_lastCycleWord = -1;
    }
    StartProgram();
    ExecuteMotors();
}

// Returns -1 when no sample is ready as well as when a read fails. On a failure part of the way
// through, the records of the earlier queries stay in the ring and writeIndex already counts them.
int tvGen2::ReadSamples(std::span<SampleRecord> ring, int& writeIndex, int* count, int mode)
{
    (void)count;
    (void)mode;
    int32_t ready = 0;
    if (ReadSamplesReady(&ready) != 0 || ready <= 0) {
        return -1;
    }
    // Zero means the controller has not been asked yet. Its answer is capped at 65535 to fit the
    // 16-bit cache and is kept for later calls.
    int perQuery = m_samplesPerQuery;
    if (perQuery == 0) {
        int32_t reply = 0;
        if (ReadMaxSamplesPerQuery(&reply) != 0 || reply <= 0) {
            return -1;
        }
        perQuery = std::min<int32_t>(reply, 0xFFFF);
        m_samplesPerQuery = static_cast<uint16_t>(perQuery);
    }
    const int size = SampleSize();
    if (size <= 0) {
        return -1;
    }
    // The ready count can exceed what one query may carry (at 1000 and 2000 Hz): fetch it all
    // in queries within both limits, so no sample is left behind.
    const int perQueryBytes = std::max(1, static_cast<int>(gen2::kMaxSampleQueryBytes) / size);
    int remaining = ready;
    while (remaining > 0) {
        // With 250 samples ready, 100 allowed per query and room for 64 in the buffer, the queries
        // carry 64, 64, 64 and 58.
        const int k = std::min({perQuery, remaining, perQueryBytes});
        const int result = QuerySamples(k, ring, writeIndex, 'N');
        if (result != 0) {
            return result;
        }
        remaining -= k;
    }
    return 0;
}

// The reply has no length of its own to rely on: the caller's k times the sample size is the exact
// number of bytes awaited. Nothing is decoded and writeIndex does not move unless the whole
// transaction succeeded.
int tvGen2::QuerySamples(int k, std::span<SampleRecord> ring, int& writeIndex, char letter)
{
    if (k <= 0) {
        return -1;
    }
    const int size = SampleSize();
    if (size <= 0) {
        return -1;
    }
    // Multiplied in 64 bits because a large k with a sample size of up to 65535 could overflow an
    // int and slip under the limit.
    const long long length = static_cast<long long>(k) * size;
    if (length > static_cast<long long>(gen2::kMaxSampleQueryBytes)) {
        MessageLog::GetInstance()->Write("Error: QuerySamplesR2 - buffer size invalid\n");
        return -1;
    }
    std::array<uint8_t, gen2::kMaxSampleQueryBytes> buffer{};
    const int result = QueryBinary(gen2::CommandFrameF(':', "(%c,%d)", letter, k), buffer,
                                   static_cast<std::size_t>(length));
    if (result != 0) {
        return result;
    }
    return ParseSamples(std::span<const uint8_t>(buffer.data(), static_cast<std::size_t>(length)),
                        ring, writeIndex);
}

// The value -1 marks a scale not read yet. One scale serves the whole device, so the first motor
// that is read successfully settles it; after a failure the mark stays and the next call tries
// again.
bool tvGen2::EnsurePressureScale(int motor)
{
    if (m_pressureScale != -1.0f) {
        return true;
    }
    int32_t data = 0;
    double fullScale = 0.0;
    if (ReadPressureScale(motor, &data, &fullScale) != 0) {
        return false;
    }
    m_pressureScale = static_cast<float>(fullScale);
    return true;
}

// Channels of kind 0 use the calibration of their axis. For kind 5 a raw 4095 is full scale: with
// a scale of 200, raw 2048 gives about 100.02. Any other channel is logged and reads as 0.
double tvGen2::ConvertForce(int channel, int raw)
{
    if (channel < 0 || channel >= static_cast<int>(channels.size())) {
        MessageLog::GetInstance()->Write("Axis Force Not Defined\n");
        return 0.0;
    }
    const ChannelRecord& record = channels[static_cast<std::size_t>(channel)];
    if (record.kind == 0 && record.index < axes.size()) {
        return axes[record.index].RawToForce(raw);
    }
    if (record.kind == 5) {
        EnsurePressureScale(record.motorChannel);
        return static_cast<double>(m_pressureScale.load()) * raw / 4095.0;
    }
    MessageLog::GetInstance()->Write("Axis Force Not Defined\n");
    return 0.0;
}

// Kind 5 passes its counts through unconverted. Kind 0 goes from channel index to axis, to motor
// and then to micrometres, and an index of 3 or more has no position here even where ConvertForce
// knows its force.
int32_t tvGen2::ConvertPosition(int channel, int32_t counts)
{
    if (channel >= 0 && channel < static_cast<int>(channels.size())) {
        const ChannelRecord& record = channels[static_cast<std::size_t>(channel)];
        if (record.kind == 5) {
            return counts;
        }
        // The order is not ascending: index 1 belongs to axis 6 and index 2 to axis 5.
        static constexpr int axisOfIndex[3] = {4, 6, 5};
        if (record.kind == 0 && record.index < 3) {
            return CountsToMicrons(GetMotorChannel(axisOfIndex[record.index]), counts);
        }
    }
    MessageLog::GetInstance()->Write("Axis Position Not Defined\n");
    return 0;
}

int tvGen2::ParseSamples(std::span<const uint8_t> bytes, std::span<SampleRecord> ring,
                         int& writeIndex)
{
    const int n = std::min(static_cast<int>(channels.size()), kMaxChannels);
    const bool hasTemperature = temperatureChannels >= 1;
    // A record holds a 4-byte counter, n positions of 4 bytes, n forces of 2 bytes, an optional
    // 2-byte temperature, then status, program word and repetition (4 + 4 + 2 bytes). Two channels
    // with temperature put the status at 4 + 12 + 2 = 18, so the record needs at least 28 bytes. A
    // longer record is accepted and its tail skipped.
    const std::size_t statusOffset = 4 + 6 * static_cast<std::size_t>(n) + (hasTemperature ? 2 : 0);
    const std::size_t size = static_cast<std::size_t>(SampleSize());
    if (size == 0) {
        return -1;
    }
    if (size < statusOffset + 10) {
        MessageLog::Printf("Sample size %zu cannot hold a record of %d channels; not decoded\n",
                           size, n);
        return -1;
    }
    if (ring.empty() || writeIndex < 0 || writeIndex >= static_cast<int>(ring.size())) {
        MessageLog::Printf("Sample ring index %d outside a ring of %zu\n", writeIndex,
                           ring.size());
        return -1;
    }
    // Kept outside the decoder lock: reading the scale is a transaction.
    for (int c = 0; c < n; ++c) {
        if (channels[static_cast<std::size_t>(c)].kind == 5) {
            EnsurePressureScale(channels[static_cast<std::size_t>(c)].motorChannel);
        }
    }

    // Held for the whole block, so GetPhaseStartPositions and LastSampleStatus see the state
    // between blocks and not halfway through a record.
    std::lock_guard lock(m_decoderMutex);
    const std::size_t ringSize = ring.size();
    // Stops at the last complete record; leftover bytes shorter than one record are ignored.
    for (std::size_t offset = 0; offset + size <= bytes.size(); offset += size) {
        const std::span<const uint8_t> record = bytes.subspan(offset, size);
        const std::size_t i = static_cast<std::size_t>(writeIndex);
        SampleRecord& entry = ring[i];
        for (int c = 0; c < n; ++c) {
            const std::size_t uc = static_cast<std::size_t>(c);
            const int32_t position = gen2::ReadI32(record, 4 + 4 * uc);
            // The forces follow all the positions. With two channels, channel 1 has its position
            // at byte 8 and its force at byte 14.
            const int16_t raw = gen2::ReadI16(record, 4 + 4 * static_cast<std::size_t>(n) + 2 * uc);
            entry.forces[uc] = static_cast<float>(ConvertForce(c, raw));
            entry.positions[uc] = ConvertPosition(c, position);
        }
        entry.counter = gen2::ReadI32(record, 0);
        const uint16_t status = MapStatus(gen2::ReadU32(record, statusOffset));
        entry.status = status;
        // The temperature comes in hundredths and sits just before the status: 2512 becomes 25.12.
        entry.temperature =
            hasTemperature
                ? static_cast<float>(gen2::ReadI16(record, statusOffset - 2) / 100.0)
                : 0.0f;
        // The forces of channels 0 and 1 also go into the previous entry: the engines read
        // them from there, one sample behind the positions.
        SampleRecord& previous = ring[i == 0 ? ringSize - 1 : i - 1];
        previous.forces[0] = entry.forces[0];
        previous.forces[1] = entry.forces[1];
        entry.link = nullptr;

        // The low byte is the phase, the next byte the set and the upper half the cycle:
        // 0x00050203 is phase 3, set 2, cycle 5.
        const uint32_t program = gen2::ReadU32(record, statusOffset + 4);
        const int32_t phase = static_cast<int32_t>(program & 0xFF);
        const int32_t set = static_cast<int32_t>((program >> 8) & 0xFF);
        const int32_t cycleWord = static_cast<int32_t>(program >> 16);
        const int32_t repetition = gen2::ReadU16(record, statusOffset + 8);
        // The cycle has only 16 bits. If it falls while set and repetition stay the same, it has
        // wrapped: after 65535 a 0 becomes cycle 65536. A fall together with a new set or
        // repetition is a real restart and adds nothing. The limit keeps the sum of word and
        // extension within int32_t.
        if (cycleWord < m_lastCycleWord && set == m_lastSet && repetition == m_lastRepetition &&
            m_cycleExtension <= std::numeric_limits<int32_t>::max() - 2 * 65536) {
            m_cycleExtension += 65536;
        }
        entry.phase = static_cast<uint8_t>(phase);
        entry.set = static_cast<uint8_t>(set);
        entry.cycle = cycleWord + m_cycleExtension;
        entry.repeat = static_cast<uint16_t>(repetition);
        entry.entryIndex = 1;

        // A rising edge of the status bit records where the phase began; while the bit stays set,
        // later samples leave the start alone.
        if (!(m_lastStatus & kPhaseActive) && (status & kPhaseActive)) {
            m_phaseStart.forceX = entry.forces[0];
            m_phaseStart.x = entry.positions[0];
            m_phaseStart.y = entry.positions[1];
        }
        // Leaving phase 0 also raises newPhaseFlag and records the start again, whatever the
        // status bit says. The first positions are filled only while they hold 0x7FFFFFFF, the
        // mark for not set, so later phases do not move them.
        if (m_lastPhase == 0 && phase != 0) {
            newPhaseFlag = 1;
            m_phaseStart.forceX = entry.forces[0];
            m_phaseStart.x = entry.positions[0];
            m_phaseStart.y = entry.positions[1];
            if (m_phaseStart.firstX == 0x7FFFFFFF) {
                m_phaseStart.firstX = m_phaseStart.x;
            }
            if (m_phaseStart.firstY == 0x7FFFFFFF) {
                m_phaseStart.firstY = m_phaseStart.y;
            }
        }
        // Stored only after the comparisons above, and kept between calls, so an edge or a wrap
        // that falls between two blocks is still noticed.
        m_lastPhase = phase;
        m_lastSet = set;
        m_lastCycleWord = cycleWord;
        m_lastStatus = status;
        m_lastRepetition = repetition;
        writeIndex = static_cast<int>((i + 1) % ringSize);
    }
    return 0;
}

// Returns a copy made under the decoder lock, so force and positions belong to the same phase
// start.
PhaseStartPositions tvGen2::GetPhaseStartPositions() const
{
    std::lock_guard lock(m_decoderMutex);
    return m_phaseStart;
}

// Gives the mapped status, not the controller's raw bits, of the record decoded last, whichever
// caller fetched it.
uint16_t tvGen2::LastSampleStatus() const
{
    std::lock_guard lock(m_decoderMutex);
    return static_cast<uint16_t>(m_lastStatus);
}

// Expects n of at least 1, which its callers check. The result is cleared first, so it holds no
// values of an earlier run after a failure.
int tvGen2::CollectAverages(int n, SampleAverages& averages)
{
    averages = SampleAverages{};
    const int size = SampleSize();
    if (size <= 0) {
        return -1;
    }
    // Stays one record below what the buffer holds: if 40 fit, 39 are asked for at a time.
    const int perQuery = static_cast<int>(gen2::kMaxSampleQueryBytes) / size - 1;
    if (perQuery < 1) {
        return -1;
    }
    // The ten spare slots keep the index from wrapping to 0, which is why writeIndex can later
    // serve as the number of records. They also take the force that the first record writes into
    // its predecessor, the last slot.
    std::vector<SampleRecord> ring(static_cast<std::size_t>(n) + 10);
    int writeIndex = 0;
    int remaining = n;
    while (remaining > 0) {
        const int k = std::min(perQuery, remaining);
        // The wait grows with the query: 20 samples wait 210 ms.
        SleepMs((k + 1) * 10);
        const int result = QuerySamples(k, ring, writeIndex, 'R');
        if (result != 0) {
            return result;
        }
        remaining -= k;
    }
    const int filled = writeIndex;
    // Also guards the divisions below against a count of zero.
    if (filled == 0) {
        return -1;
    }
    const int channelCount = std::min(static_cast<int>(channels.size()), kMaxChannels);
    for (int e = 0; e < filled; ++e) {
        const SampleRecord& entry = ring[static_cast<std::size_t>(e)];
        for (int c = 0; c < channelCount; ++c) {
            averages.forces[static_cast<std::size_t>(c)] +=
                entry.forces[static_cast<std::size_t>(c)];
        }
        averages.temperature += entry.temperature;
    }
    for (double& force : averages.forces) {
        force /= filled;
    }
    averages.temperature /= filled;
    // Not an average: this is the position in the first record of the run.
    averages.firstPosition0 = ring[0].positions[0];
    return 0;
}

namespace {

// "%.1f" for a load cell below 3 N (300 hundredths), else whole millinewtons.
std::string ForceText(double force, double fullScale)
{
    return FormatC(fullScale < 300.0 ? "%.1f" : "%.0f", force);
}

}  // namespace

// The axis direction is applied only to the displayed text; the averages handed to callers keep
// their own sign.
void tvGen2::ShowAverageForces(double fx, double fy)
{
    const std::string xText = ForceText(fx * axisDirections[0], axes[0].fullScale);
    SetControlText(xText, 47);
    if (IsVasculonModel0()) {
        SetControlText(xText, 72);
    }
    SetControlText(ForceText(fy * axisDirections[1], axes[1].fullScale), 48);
}

// Both pointers must be valid, unlike in AverageReadings. On failure neither they nor the display
// change.
int tvGen2::AverageForces(double* fx, double* fy, int n)
{
    if (n < 1) {
        return -1;
    }
    SampleAverages averages;
    const int result = CollectAverages(n, averages);
    if (result != 0) {
        return result;
    }
    *fx = averages.forces[0];
    *fy = averages.forces[1];
    ShowAverageForces(*fx, *fy);
    return 0;
}

// Each output may be null and is then skipped. The display and averageForces are updated in any
// case once the samples were collected.
int tvGen2::AverageReadings(double* fx, double* fy, float* temp, int n)
{
    if (n < 1) {
        return -1;
    }
    SampleAverages averages;
    const int result = CollectAverages(n, averages);
    if (result != 0) {
        return result;
    }
    const double x = averages.forces[0];
    const double y = averages.forces[1];
    if (fx != nullptr) {
        *fx = x;
    }
    if (fy != nullptr) {
        *fy = y;
    }
    if (temp != nullptr) {
        *temp = static_cast<float>(averages.temperature);
    }
    averageForces = {x, y};
    ShowAverageForces(x, y);
    SetControlText(FormatC("%.1f", averages.temperature), 44);
    SetControlText(FormatC("%d", averages.firstPosition0), 50);
    if (IsVasculonProduct()) {
        SetControlText(FormatC("%.1f", averages.forces[2]), 74);
    }
    return 0;
}

// Leaves the display alone. A channel below kMaxChannels that the device does not have yields 0,
// because nothing was added to its sum.
int tvGen2::AverageChannelForce(int channel, double* force, int n)
{
    if (n < 1 || channel < 0 || channel >= kMaxChannels) {
        return -1;
    }
    SampleAverages averages;
    const int result = CollectAverages(n, averages);
    if (result != 0) {
        return result;
    }
    *force = averages.forces[static_cast<std::size_t>(channel)];
    return 0;
}

// --- Counts and micrometres ---

int tvGen2::GetMotorChannel(int axis) const
{
    // An axis outside the map falls back to motor 0.
    if (axis < 0 || axis >= static_cast<int>(axisMap.size())) {
        return 0;
    }
    return axisMap[static_cast<std::size_t>(axis)];
}

// A number within the channel table is translated to its motor; any other is taken as a motor
// number itself. With two channels, 4 means motor block 4.
bool tvGen2::IsChannelHomeable(int channel)
{
    int motor = channel;
    if (channel >= 0 && channel < static_cast<int>(channels.size())) {
        motor = channels[static_cast<std::size_t>(channel)].motorChannel;
    }
    return motor >= 0 && motor < static_cast<int>(motorBlocks.size()) &&
           motorBlocks[static_cast<std::size_t>(motor)].homeable != 0;
}

// In a pair only the primary block names its partner, so a secondary motor is found by searching
// for the block that points to it. Without a match the number comes back unchanged.
int tvGen2::GetPrimaryMotor(int channel) const
{
    if (channel < 0 || channel >= static_cast<int>(motorBlocks.size()) ||
        motorBlocks[static_cast<std::size_t>(channel)].primary) {
        return channel;
    }
    for (std::size_t m = 0; m < motorBlocks.size(); ++m) {
        if (motorBlocks[m].paired && motorBlocks[m].pairedMotor == channel) {
            return static_cast<int>(m);
        }
    }
    return channel;
}

// Zero stands for an unknown motor; MicronsToCounts tests for it before dividing.
double tvGen2::GetMotorStep(int motor) const
{
    if (motor < 0 || motor >= static_cast<int>(motorBlocks.size())) {
        return 0.0;
    }
    return motorBlocks[static_cast<std::size_t>(motor)].stepSize;
}

// The reference is the counter value at which the size is zero.
int32_t tvGen2::ReferenceOf(int motor) const
{
    return motor >= 0 && motor < static_cast<int>(referencePositions.size())
               ? referencePositions[static_cast<std::size_t>(motor)]
               : 0;
}

// The step is micrometres per 256 counts. With reference 1000 and step 2.5, 1512 counts give 512 *
// 2.5 / 256 = 5 um. Halves round upward, so -2.5 becomes -2. The subtraction is done in double
// because the difference of two counters can exceed int32_t.
int32_t tvGen2::CountsToMicrons(int motor, int32_t counts) const
{
    const int32_t reference = ReferenceOf(motor);
    const double step = GetMotorStep(motor);
    return gen2::SaturateToInt32(
        std::floor((static_cast<double>(counts) - reference) * step / 256.0 + 0.5));
}

// The inverse of CountsToMicrons, but for the primary motor of a pair: 5 um with reference 1000
// and step 2.5 gives 1000 + 1280 / 2.5 = 1512 counts.
int32_t tvGen2::MicronsToCounts(int channel, double um) const
{
    const int motor = GetPrimaryMotor(channel);
    const int32_t reference = ReferenceOf(motor);
    const double step = GetMotorStep(motor);
    if (!(step > 0.0)) {
        return reference;  // no step known: stay where size zero is
    }
    return gen2::SaturateToInt32(std::round(reference + um * 256.0 / step));
}

// Reads the counters live and does not round. The output is written only when every read needed
// has succeeded.
int tvGen2::GetChannelPosition(int channel, double* um)
{
    auto positionOf = [this](int motor, double* value) {
        int32_t counter = 0;
        const int result = ReadPositionCounter(motor, &counter);
        if (result == 0) {
            *value = (static_cast<double>(counter) - ReferenceOf(motor)) * GetMotorStep(motor) /
                     256.0;
        }
        return result;
    };
    const int motor = GetPrimaryMotor(channel);
    double value = 0.0;
    int result = positionOf(motor, &value);
    if (result != 0) {
        return result;
    }
    if (motor >= 0 && motor < static_cast<int>(motorBlocks.size()) &&
        motorBlocks[static_cast<std::size_t>(motor)].paired) {
        double paired = 0.0;
        result = positionOf(motorBlocks[static_cast<std::size_t>(motor)].pairedMotor, &paired);
        if (result != 0) {
            return result;
        }
        // A paired axis lies midway between its motors: 1000 um and 1004 um give 1002 um.
        value = (value + paired) / 2.0;
    }
    *um = value;
    return 0;
}

}  // namespace qm
