// tvGen1: the stiffness measurements, the system stiffness compensation and the system
// calibration of the force planes.
#include <algorithm>
#include <cmath>
#include <vector>

#include "devices/gen1/tvGen1.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "platform/math/Fits.h"

namespace qm {

namespace {

constexpr int kRampPollMs = 50;
constexpr int kMaxRampPoints = 15;

}  // namespace

// Makes five runs of eleven sizes along the axis from the present position, fits force against
// displacement in each run and averages the slopes. A positive referenceStiffness is needed and
// used up: it is -1.0 afterwards, on success and on failure, so it must be set again before the
// next call.
double tvGen1::MeasureStiffness(int axis)
{
    const double k = referenceStiffness;
    if (!(k > 0.0)) {
        return -1.0;
    }
    const AxisRecord& cell = axes[axis == 0 ? 0 : 1];
    // fullScale * 10 is the full load that CalibrateSystemStiffness computes in mN. Half the
    // travel this load gives at stiffness k, at most 30000 um, is split into ten steps. With
    // fullScale 100 and k 10 the travel is 50 um and the step 5 um.
    const double step = std::min(cell.fullScale * 10.0 / k * 0.5, 30000.0) / 10.0;
    for (int actuator = gen1::kActuatorXMinus; actuator <= gen1::kActuatorYPlus; ++actuator) {
        Command("%dv %d\r", actuator, 10000);
    }
    // The force planes are switched off for the measurement and are not switched on again here.
    compensationOn = 0;
    int x0 = 0;
    int y0 = 0;
    GetPosition(&x0, &y0);

    double slopeSum = 0.0;
    bool failed = false;
    for (int run = 0; run < 5 && !failed; ++run) {
        std::vector<double> displacements;
        std::vector<double> forces;
        for (int i = 0; i <= 10 && !failed; ++i) {
            const double d = i * step;
            const int moved = axis == 0 ? MoveToSize(x0 + d, y0, false, false, nullptr)
                                        : MoveToSize(x0, y0 + d, false, false, nullptr);
            SleepMs(gen1::kSettleMs);
            double fx = 0.0;
            double fy = 0.0;
            // A failed move skips the reading, since || stops at the first true operand. The break
            // leaves only the point loop, so the move back below still runs.
            if (moved != 0 || ReadForces(&fx, &fy, 20) != 0) {
                failed = true;
                break;
            }
            displacements.push_back(d);
            forces.push_back(axis == 0 ? fx : fy);
        }
        // Each run ends at the starting size, after a failure too, so that the next run begins
        // from the same x0 and y0.
        MoveToSize(x0, y0, false, false, nullptr);
        // No spread of displacements, no slope: the run counts as 0.
        const std::optional<math::HeightLine> line = math::ApprHeightLine2(displacements, forces);
        // The sum is divided by 5 whatever the runs gave: four slopes of 2.0 and one run without a
        // slope average to 1.6.
        slopeSum += line ? line->slope : 0.0;
    }
    referenceStiffness = -1.0;
    if (failed) {
        MessageLog::GetInstance()->Write("Stiffness measurement failed\n");
        return -1.0;
    }
    // k still holds the reference value although the member was reset above. A slope sum of 10, a
    // calibration of 2.0 and k = 4.0 give 10 / 5 * 2.0 / 4.0 = 1.0.
    return slopeSum / 5.0 * cell.calibration / k;
}

// Loads the X axis under force control, collects position and force on the way, and stores the
// inverse slope as systemStiffness. It returns 0 even when no slope was found; that outcome shows
// only in the log and in the unchanged record.
int tvGen1::CalibrateSystemStiffness()
{
    // The ramp overwrites several motion fields, so the whole struct is kept and put back at the
    // end.
    const MotionSettings saved = motion;
    // A full scale of 500 gives 5000 mN.
    const double fullLoad = axes[0].fullScale * 1000.0 / 100.0;  // L, mN

    motion.accelerationLevel.fill(10);
    motion.rateLevel.fill(1);
    motion.preload[1] = 40;
    motion.preload[4] = 2;
    motion.forceControlX = 1;
    motion.forceControlY = 0;
    motion.preloadForceY = 0.0;
    // One hundredth of the full load as a whole number, 50 for 5000 mN; a value that does not fit
    // an int32 becomes 0.
    motion.preload[3] = gen1::TruncateToInt32(fullLoad / 100.0).value_or(0);
    // The target has a negative sign and lies a tenth short of full load, about -4500 mN for 5000,
    // so the abort at full load below stays beyond it.
    motion.preloadForceX = fullLoad * static_cast<double>(-0.9f);

    SetAxisLimits(gen1::kActuatorXMinus, false, nullptr, nullptr);
    SetAxisLimits(gen1::kActuatorXPlus, false, nullptr, nullptr);
    SetMotionParameters(false);
    StartForceRun(true, false);

    // Points are taken as |f| passes L/10, 2L/10, ... (at most 15 of them).
    std::vector<double> positions;
    std::vector<double> forces;
    std::vector<SampleRecord> ring(100);
    const int64_t start = NowMs();
    const double limitMs = static_cast<double>(motion.preloadTimeLimitS) * 1000.0;
    for (bool done = false; !done;) {
        const SampleRecord& newest = ReadNewestSample(ring);
        const double f = newest.forces[0];
        const double p = newest.positions[0];
        const int next = static_cast<int>(forces.size()) + 1;
        // One reading gives at most one point. With L = 5000 the first point needs more than 500
        // mN and the second more than 1000; a jump from 400 to 1600 gives one point at 1600, and
        // the second comes from the next reading. Only the comparison uses |f|, the fit gets the
        // signed force.
        if (next <= kMaxRampPoints && std::fabs(f) > next * fullLoad / 10.0) {
            positions.push_back(p);
            forces.push_back(f);
        }
        const bool stopped = (newest.status & (gen1::kStatusPreloadReached |
                                               gen1::kStatusLimitReached)) != 0;
        // The ramp runs without position limits: its time limit ends it too.
        const bool timeUp = static_cast<double>(NowMs() - start) > limitMs;
        // Three things end the ramp: a status bit, a force above full load, or the preload time
        // limit, which is still the caller's setting because the block above leaves it alone.
        if (stopped || std::fabs(f) > fullLoad || timeUp) {
            SendCommand("0m 0\r");
            StopAxis(gen1::kActuatorXMinus);
            if (timeUp && !stopped) {
                MessageLog::GetInstance()->Write(
                    "\nAllowable Time Exceeded\nStiffness ramp ended early\n");
            }
            done = true;
        }
        SetControlText(ForceText(0, f), 47);
        SetControlText(FormatC("%d", newest.positions[0]), 50);
        if (!done) {
            SleepMs(kRampPollMs);
        }
    }
    QuitControlMode();
    int writeIndex = 0;
    // The records read here do not enter the fit, which uses only the points collected in the
    // loop.
    ReadSamples(ring, writeIndex, nullptr, 0);

    const std::optional<math::HeightLine> line = math::ApprHeightLine2(positions, forces);
    // One point has no slope, and a zero or extremely small slope has no finite inverse.
    if (line && positions.size() >= 2 && line->slope != 0.0 && std::isfinite(1.0 / line->slope)) {
        const double slope = line->slope;  // mN per um
        MessageLog::Printf("System Stiffness Compensation\n\tum/N = %.3f\n", 1000.0 / slope);
        // Stored in um per mN: a slope of 20 mN per um gives 0.05, logged as 50.000 um/N.
        systemStiffness = static_cast<float>(1.0 / slope);
        // The serial ties the record to this X load cell; with another cell GetStiffnessCorrection
        // returns 0.
        stiffnessSerial = axes[0].serialNumber;
        WriteStiffnessRecord(stiffnessSerial, systemStiffness);
    } else {
        // No slope to invert: the previous record stays in use.
        MessageLog::Printf("System Stiffness Compensation failed: %zu points, no slope\n",
                           positions.size());
    }

    // Restored before the reset and Initialize, so that both run with the caller's settings and
    // not with those of the ramp.
    motion = saved;
    ResetController();
    Initialize();
    contactDone = 1;
    return 0;
}

// Measures both forces at 16 sizes, fits a plane a * x + b * y + c to each, keeps the slopes as
// plane coefficients and moves the constants into the zero offsets. Slopes in use change only
// after both fits succeeded; the failure exits put compensationOn back.
int tvGen1::CalibrateLoadCellPlanes()
{
    MessageLog::GetInstance()->Write("\nPerforming System Calibration\n");
    const float previousA1 = planeA1;
    const float previousB1 = planeB1;
    const float previousA2 = planeA2;
    const float previousB2 = planeB2;
    // Taken before the tare at the first grid point, so the log compares with the offsets from
    // before the calibration.
    const double previousC1 = axes[0].zeroOffset;
    const double previousC2 = axes[1].zeroOffset;
    const uint8_t previousCompensation = compensationOn;
    compensationOn = 0;

    std::vector<double> xs;
    std::vector<double> ys;
    std::vector<double> forcesX;
    std::vector<double> forcesY;
    for (int g = 0; g < 4; ++g) {
        // Four evenly spaced sizes including both ends: 0 to 1000 um gives 0, 333.3, 666.7 and
        // 1000.
        const double x = calibrationGridXFrom + g * (calibrationGridXTo - calibrationGridXFrom) / 3.0;
        for (int h = 0; h < 4; ++h) {
            const double y =
                calibrationGridYFrom + h * (calibrationGridYTo - calibrationGridYFrom) / 3.0;
            int result = MoveToSize(x, y, false, false, nullptr);
            // The tare happens once, at the first point, so all 16 readings share one zero. A tare
            // at each point would remove the very slopes being measured.
            if (result == 0 && g == 0 && h == 0) {
                result = ZeroLoadCells();
            }
            double fx = 0.0;
            double fy = 0.0;
            if (result == 0) {
                SleepMs(gen1::kSettleMs);
                result = ReadForces(&fx, &fy, 10);
            }
            if (result != 0) {
                MessageLog::GetInstance()->Write("System Calibration failed\n");
                compensationOn = previousCompensation;
                return result;
            }
            xs.push_back(x);
            ys.push_back(y);
            forcesX.push_back(fx);
            forcesY.push_back(fy);
        }
    }
    MoveToSize(calibrationGridXFrom, calibrationGridYTo, false, false, nullptr);

    const std::optional<math::HeightPlane> planeX = math::FitHeightPlane(xs, ys, forcesX);
    const std::optional<math::HeightPlane> planeY = math::FitHeightPlane(xs, ys, forcesY);
    if (!planeX || !planeY) {
        MessageLog::GetInstance()->Write("System Calibration failed: the grid spans no plane\n");
        compensationOn = previousCompensation;
        return -1;
    }
    // The constant is the plane's force at size 0, 0. It is added because the readings were taken
    // with the present offset applied: offset 120 and c = -15 give 105.
    axes[0].zeroOffset += planeX->c;
    axes[1].zeroOffset += planeY->c;
    WriteLoadCellZeros(axes[0].zeroOffset, axes[1].zeroOffset);
    planeA1 = static_cast<float>(planeX->a);
    planeB1 = static_cast<float>(planeX->b);
    planeA2 = static_cast<float>(planeY->a);
    planeB2 = static_cast<float>(planeY->b);
    // A failed store does not undo the calibration: the new planes stay in memory and are used.
    if (WritePlaneCoefficients() != 0) {
        MessageLog::GetInstance()->Write(
            "System Calibration: the plane coefficients could not be stored in the controller\n");
    }

    MessageLog::GetInstance()->Write("Calibration Parameters (Previous)\n");
    MessageLog::Printf("  A1 = %.3f\t(%.3f)\n  B1 = %.3f\t(%.3f)\n  C1 = %.0f\t(%.0f)\n"
                       "  A2 = %.3f\t(%.3f)\n  B2 = %.3f\t(%.3f)\n  C2 = %.0f\t(%.0f)\n",
                       static_cast<double>(planeA1), static_cast<double>(previousA1),
                       static_cast<double>(planeB1), static_cast<double>(previousB1),
                       axes[0].zeroOffset, previousC1, static_cast<double>(planeA2),
                       static_cast<double>(previousA2), static_cast<double>(planeB2),
                       static_cast<double>(previousB2), axes[1].zeroOffset, previousC2);
    // Switched on last, when offsets and slopes already belong together.
    compensationOn = 1;
    return 0;
}

}  // namespace qm
