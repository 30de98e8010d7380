/*
 * Computes the samples of each move-table entry in full as it arrives, then releases them by
 * elapsed clock time. Entries append to one store, and each starts from the position or force the
 * previous one left, so they must arrive in table order. StartMoveTable(true) or a start entry
 * stamps the clock, and ReadSamples copies out whatever has fallen due since. Declaring a size
 * empties the store and stops the stream. One mutex guards this state; DrawNoise and the functions
 * ending in Locked expect it to be held already.
 */
#include "devices/tvVirtual.h"

#include <algorithm>

#include "platform/MessageLog.h"
#include "platform/ProcessClock.h"

namespace qm {

tvVirtual::tvVirtual()
{
    m_deviceType = DeviceTypes::TvVirtual;
    m_id = 0;
    m_autoDetectCOM = true;
    sampleRateCode = 0;  // 100 samples per second, the rate samples are computed at
    // The X and Y list, so the file writers see two axes and keep a demo template's protocol.
    SetupChannels(0);
}

tvVirtual::~tvVirtual() = default;

void tvVirtual::SetNoiseSource(std::function<int()> draw)
{
    std::lock_guard lock(m_mutex);
    m_draw = std::move(draw);
}

// Removes an injected source as well, because DrawNoise prefers it to the generator. The same seed
// gives the same noise again.
void tvVirtual::SeedNoise(uint32_t seed)
{
    std::lock_guard lock(m_mutex);
    m_draw = nullptr;
    m_noise = Noise15(seed);
}

// Scales a draw to 0..10, so noise only adds to a force: a draw of 16384 gives about 5.0. An
// injected source is clamped to the generator's range and runs with m_mutex held, so it must not
// call back into this object.
double tvVirtual::DrawNoise()
{
    const int r = m_draw ? std::clamp(m_draw(), 0, 32767) : m_noise.Next();
    return r * 10.0 / 32767.0;
}

void tvVirtual::AppendLocked(uint16_t status, double forceX, double forceY, int32_t x, int32_t y)
{
    SampleRecord sample;
    sample.counter = m_sampleCounter++;
    sample.status = status;
    sample.forces[0] = static_cast<float>(forceX);
    sample.forces[1] = static_cast<float>(forceY);
    sample.positions[0] = x;
    sample.positions[1] = y;
    // The biaxial engine reads the move-table entry of a sample from here.
    sample.entryIndex = m_entryCounter;
    m_samples.push_back(sample);
}

int tvVirtual::SimulateMoveTableEntry(MoveTableEntry entry)
{
    std::lock_guard lock(m_mutex);
    // 100 samples per second, fraction cut: 250 ms gives 25 samples and 15 ms gives 1. Below 10 ms
    // n is 0 and the loop is skipped, so the division by n is not reached.
    const int n = static_cast<int>(entry.durationMs / 1000.0 * 100.0);
    const double xs = m_lastPositionX;
    const double ys = m_lastPositionY;
    for (int k = 0; k < n; ++k) {
        // k runs from 0 to n - 1, so the target itself is left to the next entry. From 5000 to
        // 5100 in 10 samples gives 5000, 5010, up to 5090.
        const int32_t x = static_cast<int32_t>(k * (entry.xTarget - xs) / n + xs);
        const int32_t y = static_cast<int32_t>(k * (entry.yTarget - ys) / n + ys);
        // Separate statements fix the order, X before Y, so a seeded sequence repeats exactly; the
        // evaluation order of function arguments is unspecified.
        const double noiseX = DrawNoise();
        const double noiseY = DrawNoise();
        AppendLocked(0x80, (x - m_setSizeX) + noiseX, (y - m_setSizeY) + noiseY, x, y);
    }
    // Takes the target, not the last sample, so the next entry continues without a gap, even after
    // an entry too short for a sample.
    m_lastPositionX = entry.xTarget;
    m_lastPositionY = entry.yTarget;
    // Such an entry gets one more sample exactly at its target, with status 0 instead of 0x80.
    if (entry.flags >= 64) {
        const int32_t x = entry.xTarget;
        const int32_t y = entry.yTarget;
        const double noiseX = DrawNoise();
        const double noiseY = DrawNoise();
        AppendLocked(0, (x - m_setSizeX) + noiseX, (y - m_setSizeY) + noiseY, x, y);
    }
    // A later start entry ramps from these forces, noise included. The store is still empty when
    // the first entry was too short to give a sample.
    if (!m_samples.empty()) {
        m_lastForceX = m_samples.back().forces[0];
        m_lastForceY = m_samples.back().forces[1];
    }
    // Advanced only after the entry's samples are stored, so they all carry its own index,
    // starting at 0.
    ++m_entryCounter;
    return 0;
}

// Ramps each force from its last value to the target in 100 steps, without noise, then appends a
// closing sample with status 0x8000. From 0 to 500 the step is 5: the loop ends at 495 and the
// closing sample holds 500.
int tvVirtual::SimulateStartEntry(MoveTableEntry entry)
{
    std::lock_guard lock(m_mutex);
    // A table that opens with a preload is started with StartMoveTable(false), which does not
    // start the stream; the preload would then wait for ever.
    if (!m_started) {
        StartLocked();
    }
    const double dx = (entry.xTarget - m_lastForceX) / 100.0;
    const double dy = (entry.yTarget - m_lastForceY) / 100.0;
    int32_t x = static_cast<int32_t>(m_lastPositionX);
    int32_t y = static_cast<int32_t>(m_lastPositionY);
    for (int i = 0; i < 100; ++i) {
        x = static_cast<int32_t>(i * 0.1 + m_lastPositionX);
        y = static_cast<int32_t>(i * 0.1 + m_lastPositionY);
        AppendLocked(0x80, i * dx + m_lastForceX, i * dy + m_lastForceY, x, y);
    }
    m_lastPositionX = x;
    m_lastPositionY = y;
    AppendLocked(0x8000, 100 * dx + m_lastForceX, 100 * dy + m_lastForceY,
                 static_cast<int32_t>(m_lastPositionX + 10.0),
                 static_cast<int32_t>(m_lastPositionY + 10.0));
    ++m_entryCounter;
    return 0;
}

// Restarts the clock but keeps the samples already handed out behind the run base. After 300
// samples, index 300 falls due 10 ms after the restart.
void tvVirtual::StartLocked()
{
    m_started = true;
    m_startClockMs = NowMs();
    m_runBase = m_nextToHandOut;
}

// The hand-out index and the run base point into m_samples, so they must return to 0 together with
// the clear.
void tvVirtual::EndStreamLocked()
{
    m_samples.clear();
    m_nextToHandOut = 0;
    m_entryCounter = 0;
    m_sampleCounter = 0;
    m_started = false;
    m_runBase = 0;
}

void tvVirtual::DeclareSize(double x, double y)
{
    std::lock_guard lock(m_mutex);
    // Called only between runs (the engine's prepare step, a manual size move): what a
    // previous, perhaps aborted, run left behind must not leak into the next one.
    EndStreamLocked();
    m_setSizeX = x;
    m_setSizeY = y;
    m_lastPositionX = x;
    m_lastPositionY = y;
}

// The display is updated after DeclareSize has released the mutex. GetPosition takes the same
// mutex, which one thread cannot lock twice.
int tvVirtual::SetSimulatedSize(double x, double y)
{
    DeclareSize(x, y);
    UpdatePositionDisplay();
    return 0;
}

int tvVirtual::SetPosition(int x, int y)
{
    DeclareSize(x, y);
    return 0;
}

// The move is immediate, so there is nothing to miss; misses is written only when verify is set.
// Like any declared size, it ends the current stream.
int tvVirtual::MoveToSize(double x, double y, bool protect, bool verify, int* misses)
{
    (void)protect;
    if (verify && misses != nullptr) {
        *misses = 0;
    }
    return SetSimulatedSize(x, y);
}

void tvVirtual::StartMoveTable(bool start)
{
    if (!start) {
        return;
    }
    std::lock_guard lock(m_mutex);
    StartLocked();
}

// Copies the samples due since the last call into the ring. With a run base of 0, 40 samples
// stored and 255 ms elapsed, indexes up to 24 are due. The free table space is reported even
// before the stream starts.
int tvVirtual::ReadSamples(std::span<SampleRecord> ring, int& writeIndex, int* count, int mode)
{
    (void)mode;
    if (count != nullptr) {
        *count = kMoveTableSpace;
    }
    std::lock_guard lock(m_mutex);
    if (!m_started || ring.empty()) {
        return 0;
    }
    const int64_t elapsed = std::max<int64_t>(0, (NowMs() - m_startClockMs) / kSamplePeriodMs);
    // Capped at the store size: when the clock is ahead of the entries, samples added later are
    // due at once.
    const int64_t due = std::min<int64_t>(static_cast<int64_t>(m_samples.size()),
                                          static_cast<int64_t>(m_runBase) + elapsed);
    // An index outside the ring restarts at its beginning.
    if (writeIndex < 0 || writeIndex >= static_cast<int>(ring.size())) {
        writeIndex = 0;
    }
    // The index wraps at the end of the ring, so the caller must read before the backlog exceeds
    // the ring's size.
    for (int64_t i = m_nextToHandOut; i < due; ++i) {
        const SampleRecord& sample = m_samples[static_cast<std::size_t>(i)];
        SampleRecord& entry = ring[static_cast<std::size_t>(writeIndex)];
        entry.counter = sample.counter;
        entry.status = sample.status;
        entry.forces[0] = sample.forces[0];
        entry.forces[1] = sample.forces[1];
        entry.positions[0] = sample.positions[0];
        entry.positions[1] = sample.positions[1];
        entry.entryIndex = sample.entryIndex;
        writeIndex = (writeIndex + 1) % static_cast<int>(ring.size());
    }
    // Does not step back if the clock reads earlier than before, so no sample is handed out twice.
    m_nextToHandOut = static_cast<int32_t>(std::max<int64_t>(due, m_nextToHandOut));
    return 0;
}

int tvVirtual::GetAxisResolution(int axis, double* um)
{
    (void)axis;
    *um = channels.size() == 1 ? 2.64 : 2.5;
    return 0;
}

// Reports the declared set size, cut to whole units, not the position of the sample being
// streamed.
int tvVirtual::GetPosition(int* x, int* y)
{
    std::lock_guard lock(m_mutex);
    *x = static_cast<int>(m_setSizeX);
    *y = static_cast<int>(m_setSizeY);
    return 0;
}

int tvVirtual::GetMoveTableSpace(int* entries)
{
    *entries = kMoveTableSpace;
    return 0;
}

int tvVirtual::GetTemperature(float* degC)
{
    *degC = 20.1f;
    return 0;
}

// Words other than Logging are passed over, and a line without it leaves m_logging unchanged.
void tvVirtual::ReadConfig(std::istream& in, int id, std::string& token)
{
    m_id = id;
    EntryLine entry(in, token);
    for (const std::string& word : entry.RestOfLine()) {
        if (word == "Logging") {
            m_logging = true;
        }
    }
    entry.Next();
}

void tvVirtual::WriteConfig(std::ostream& out)
{
    WriteDevicesLineStart(out, m_id, GetTypeName());
    if (m_logging) {
        out << "\tLogging";
    }
    out << "\n";
}

// Returns 1 whether or not the log file opens; the port's start clock is set only when it does.
int tvVirtual::Open()
{
    if (m_logging && OpenLogFile() == 1) {
        m_port.SetStartClock(NowMs());
    }
    MessageLog::GetInstance()->Write("Strainvex Demo\nWith Simulated Data\n");
    errorWord = 0;
    return 1;
}

void tvVirtual::Close()
{
    if (m_logging) {
        m_log.flush();
    }
}

bool tvVirtual::Detect(const std::vector<SerialPortInfo>& ports)
{
    (void)ports;
    return false;
}

std::size_t tvVirtual::SimulatedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_samples.size();
}

}  // namespace qm
