// Test-program download and stiffness compensation of tvGen2: the program frames of a set
// table, the frame-deflection correction from the controller's curve, and the measured system
// stiffness of a frame without a curve.
#include <algorithm>
#include <cmath>
#include <vector>

#include "devices/gen2/Gen2Program.h"
#include "devices/gen2/Gen2Protocol.h"
#include "devices/gen2/tvGen2.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "platform/math/Fits.h"

namespace qm {

namespace {

// Leaves room for a full run: from a zero start to 0.95 of capacity in steps of 0.005 takes about
// 190 points.
constexpr std::size_t kMaxCalibrationPoints = 200;
constexpr int kStartRecords = 40;
// Records fetched in each pass of the calibration loop; only the newest is evaluated.
constexpr int kPassRecords = 5;
// Tested against the mapped status, where MapStatus sets it for raw 0x0020 and also as part of the
// group for raw 0x0080.
constexpr uint16_t kAtLimit = 0x0800;

}  // namespace

// --- Test program ---

void tvGen2::DownloadTestProgram(int n, const SetTable& table, std::span<const double> startValues)
{
    std::vector<double> directions;
    for (int a = 0; a < std::max(n, 0); ++a) {
        directions.push_back(GetAxisDirection(a));
    }
    // All frames are built before the first is sent. Forces are turned into raw readings through
    // the callback, since that conversion belongs to the device's axes.
    const std::vector<std::string> frames = gen2::BuildTestProgram(
        n, table, startValues, directions,
        [this](int axis, double force) { return ForceToRaw(axis, force); });
    {
        // The start values stand in as phase start until the decoder records a real one. The lock
        // is the decoder's own and is released before the frames go out.
        std::lock_guard lock(m_decoderMutex);
        if (!startValues.empty()) {
            m_phaseStart.x = gen2::SaturateToInt32(startValues[0]);
        }
        if (startValues.size() > 1) {
            m_phaseStart.y = gen2::SaturateToInt32(startValues[1]);
        }
    }
    // Results are not checked: a failed frame sets the error word, which refuses the rest.
    for (const std::string& frame : frames) {
        SendCommand(frame);
    }
}

// --- Curve and stored stiffness ---

double tvGen2::GetStiffnessCorrection(int axis, double force)
{
    // Without a valid curve the correction is zero, so callers can apply it unconditionally.
    if (!curve.IsValid()) {
        return 0.0;
    }
    // The curve is looked up by the raw 16-bit reading, not by force. Saturating first keeps the
    // conversion from double defined; a negative reading then keeps its low 16 bits, so -100 is
    // looked up as 65436.
    const int32_t raw = gen2::SaturateToInt32(ForceToRaw(axis, force));
    return curve.Evaluate(static_cast<uint16_t>(raw));
}

// Only the Tallomer family without a curve needs a measured value. That value counts only for the
// cell it was measured with, so a different serial number on axis 0 makes a new calibration
// necessary.
bool tvGen2::IsStiffnessCalibrated()
{
    return curvePresent != 0 || !IsTallomerFamily() ||
           (stiffnessSerial == axes[0].serialNumber && systemStiffness != 0.0f);
}

void tvGen2::ApplyCompensationSetting()
{
    // Without a source the engine has not chosen yet: leave the controller as it is.
    if (curvePresent && compensationSource != nullptr) {
        // The source is a pointer, so the value it holds at this moment is sent.
        WriteSetting(gen2::Setting::Compensation, *compensationSource);
    }
}

// Entry 0 holds the serial number and entry 1 the value. If the serial number cannot be written,
// the value is not sent.
int tvGen2::WriteStiffnessRecord(int serial, float value)
{
    const int result = WriteStiffnessRecordInt(0, serial);
    if (result != 0) {
        return result;
    }
    return WriteStiffnessRecordFloat(1, value);
}

// --- System stiffness calibration ---

int tvGen2::CalibrationStart(double* mean, double* start)
{
    const int size = SampleSize();
    // An unknown size also takes the averaging path below, which then reports the failure.
    // Otherwise one query supplies both the mean force of channel 0 and the position of its newest
    // record.
    if (size > 0 && static_cast<long long>(kStartRecords) * size <=
                        static_cast<long long>(gen2::kMaxSampleQueryBytes)) {
        // Larger than the forty records, so the index does not wrap and equals the number decoded.
        std::vector<SampleRecord> ring(100);
        int writeIndex = 0;
        const int result = QuerySamples(kStartRecords, ring, writeIndex, 'R');
        if (result != 0) {
            return result;
        }
        if (writeIndex == 0) {
            return -1;
        }
        double sum = 0.0;
        for (int i = 0; i < writeIndex; ++i) {
            sum += ring[static_cast<std::size_t>(i)].forces[0];
        }
        *mean = sum / writeIndex;
        *start = ring[static_cast<std::size_t>(writeIndex - 1)].positions[0];
        return 0;
    }
    // Forty records do not fit one query: average in queries that fit, and read the position.
    const int result = AverageChannelForce(0, mean, kStartRecords);
    if (result != 0) {
        return result;
    }
    return GetChannelPosition(0, start);
}

// Presses axis 4 toward -0.95 of capacity with compensation off, collects force and position on
// the way and fits a line through them. It returns 0 even when no slope was found; the stored
// value then stays and the closing steps still run.
int tvGen2::CalibrateSystemStiffness()
{
    // The full scale is in hundredths of a newton: 500 gives 5000 mN.
    const double capacity = axes[0].fullScale * 1000.0 / 100.0;  // mN
    const MotionSettings saved = motion;
    // The early returns go through here, so the caller's motion settings come back when the run
    // fails.
    auto restore = [this, &saved](int status) {
        motion = saved;
        return status;
    };

    motion.accelerationLevel[0] = 10;
    motion.rateLevel[0] = 1;
    motion.preload[1] = 40;
    motion.preload[4] = 2;
    motion.forceControlX = 1;
    motion.forceControlY = 0;
    motion.preloadForceY = 0.0;
    motion.preload[3] = gen2::SaturateToInt32(capacity * 0.005);
    // The target is negative, as are the thresholds below. For 5000 mN it is just under 4750 in
    // size because of the float constant, and truncation makes it -4749 when the preload starts.
    motion.preloadForceX = capacity * static_cast<double>(-0.95f);

    SetAxisLimits(4, false, nullptr, nullptr);
    SetAxisLimits(5, false, nullptr, nullptr);
    // Must be read before the next line sets it to 0: the deflection has to be measured
    // uncorrected, and this value is written back at the end.
    const int32_t compensation = ReadParameter(gen2::Param::CompensationValue);
    WriteSetting(gen2::Setting::Compensation, 0);
    SetMotionParameters(false);

    // For 5000 mN the points are 25 mN apart and the first lies 12.5 mN beyond the starting mean.
    const double step = -capacity / 200.0;
    const double offset = -capacity * 0.0025;
    SleepMs(400);

    double mean = 0.0;
    double start = 0.0;
    int result = CalibrationStart(&mean, &start);
    if (result != 0) {
        return restore(result);
    }
    // Collection never starts at a positive force: a mean of -10 with offset -12.5 gives -22.5,
    // while a mean of 20 gives 0.
    double threshold = mean + offset <= 0.0 ? mean + offset : 0.0;

    // The controller stops at the raw reading of -0.95 F itself.
    const double limitMs = static_cast<double>(motion.preloadTimeLimitS) * 1000.0;
    const int64_t startMs = NowMs();
    StartPreload(0, gen2::SaturateToInt32(limitMs),
                 gen2::SaturateToInt32(ForceToRaw(0, std::trunc(motion.preloadForceX))));
    SleepMs(50);

    // The controller ends the preload within its time limit; the margin only guards against
    // one that never reports the end.
    const int64_t deadline =
        startMs + static_cast<int64_t>(std::max(limitMs, 0.0)) + MoveTimeoutMs();
    std::vector<double> positions;
    std::vector<double> forces;
    std::vector<SampleRecord> ring(100);
    bool cutShort = false;
    // The end is tested only at the top, so the pass that detects the stop still records its
    // point.
    for (bool last = false; !last;) {
        int writeIndex = 0;
        result = QuerySamples(kPassRecords, ring, writeIndex, 'R');
        if (result != 0) {
            break;
        }
        // The index names the next free slot, so the newest record is one before it: after five
        // records that is slot 4.
        const SampleRecord& entry = ring[writeIndex == 0 ? ring.size() - 1
                                                         : static_cast<std::size_t>(writeIndex - 1)];
        const double f = entry.forces[0];
        int32_t moving = 0;
        result = IsMoving(&moving);
        if (result != 0) {
            break;
        }
        last = moving == 0;
        // Stops on the controller's limit bit or on a force beyond the target, whichever this pass
        // sees first. The status belongs to the block just decoded by QuerySamples.
        if ((LastSampleStatus() & kAtLimit) || std::fabs(f) > std::fabs(motion.preloadForceX)) {
            StopAxis(4);
            last = true;
        }
        // Each point moves the threshold by one step, which spreads the points over the force
        // range instead of over time. From a zero mean at 5000 mN they are taken below -12.5,
        // -37.5, -62.5 and so on. After a jump across several steps, the following passes each add
        // a point until the threshold catches up.
        if (f < threshold && positions.size() < kMaxCalibrationPoints) {
            positions.push_back(entry.positions[0]);
            forces.push_back(f);
            threshold += step;
        }
        if (std::fabs(f) > capacity) {
            StopAxis(4);
            last = true;
        }
        SetControlText(FormatC(axes[0].fullScale >= 300.0 ? "%.0f" : "%.1f",
                               f * axisDirections[0]),
                       47);
        SetControlText(FormatC("%d", entry.positions[0]), 50);
        // Running past the deadline is not an error: result stays 0 and the points gathered so far
        // go into the fit.
        if (!last && NowMs() >= deadline) {
            MessageLog::GetInstance()->Write(
                "System stiffness calibration did not end before its deadline; stopped\n");
            StopAxis(4);
            last = true;
        }
        // The flag remembers that the closing was already noticed, so the check after the loop
        // does not repeat it.
        if ((cutShort = CutShortByClosing("the system stiffness calibration"))) {
            result = -1;
            break;
        }
        SleepMs(50);
    }
    if (result != 0) {
        // A closing program can also make a query fail; that case returns -1 instead of the
        // query's own code.
        if (!cutShort && CutShortByClosing("the system stiffness calibration")) {
            result = -1;
        }
        return restore(result);
    }

    // Force over position: the slope a is mN per um, the frame yields 1 / a um per mN.
    const std::optional<math::HeightLine> line = math::ApprHeightLine2(positions, forces);
    const double slope = line ? line->slope : 0.0;
    const double stiffness = slope != 0.0 ? 1.0 / slope : 0.0;
    // The second test catches a value that is finite as a double but becomes infinite as the float
    // that is stored.
    if (!line || slope == 0.0 || !std::isfinite(stiffness) ||
        !std::isfinite(static_cast<float>(stiffness))) {
        MessageLog::Printf(
            "System Stiffness Compensation\n\tnot measured: %zu points give no slope; the "
            "stored value is kept\n",
            positions.size());
    } else {
        // A slope of 2.5 mN per um is stored as 0.4 um per mN and logged as 400 um per N.
        MessageLog::Printf("System Stiffness Compensation\n\tum/N = %.3f\n", 1000.0 / slope);
        const float value = static_cast<float>(stiffness);
        WriteStiffnessRecord(axes[0].serialNumber, value);
        // Serial number and value are set together, because IsStiffnessCalibrated accepts the
        // value only with the matching cell.
        stiffnessSerial = axes[0].serialNumber;
        systemStiffness = value;
    }

    // The return to the starting position runs while motion still holds the calibration's
    // settings; the caller's are restored after it.
    MoveChannelToSize(0, start, 4);
    motion = saved;
    WriteSetting(gen2::Setting::Compensation, compensation);
    // Only kind 0 channels on motors below 6 get their present counter stored, and this happens
    // before Initialize so that the registers already hold the current position when it runs.
    for (const ChannelRecord& channel : channels) {
        if (channel.kind != 0 || channel.motorChannel >= 6) {
            continue;
        }
        const int motor = channel.motorChannel;
        WriteMotorRegister(motor, gen2::MotorRegister::StoredValid, 1);
        int32_t counter = 0;
        if (ReadPositionCounter(motor, &counter) == 0) {
            WriteMotorRegister(motor, gen2::MotorRegister::StoredPosition, counter);
        }
    }
    Initialize();
    return 0;
}

}  // namespace qm
