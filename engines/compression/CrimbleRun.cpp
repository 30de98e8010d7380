// The compression run: the walk over sets, cycles and phases, the phase executors, the
// velocity loop of family 0, the pacing on the sampling grid and stopping the motion.
#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

#include "display/VideoWindow.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "imaging/Camera.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"

namespace qm {

namespace {

// At 15 Hz slot k is due round(k * 1000 / 15) ms after the sampling start: 67, 133, 200 and so on;
// at the board's 5 Hz the slots are 200 ms apart.
constexpr double kFamily0RateHz = 15.0;
constexpr double kBoardRateHz = 5.0;
constexpr double kFirstVelocityGain = 2.0;
constexpr double kIntegralWeight = 0.025;
// Divides a force error in uN together with the stiffness: 40 uN on a 0.1 mN/um beam becomes 40 /
// (0.1 * 400) = 1, which PiCommand then weighs like a displacement error.
constexpr double kForceErrorScale = 400.0;
// A slot exactly 30 ms late is still used; from 31 ms on it is left out.
constexpr int64_t kDropLateMs = 30;
// The two overrun limits only decide whether a phase logs that it took too long; they end nothing.
constexpr int64_t kVelocityOverrunMs = 500;
constexpr int64_t kRampOverrunMs = 150;
constexpr int kStepIterations = 20;
constexpr double kStepMaxUm = 100.0;
constexpr int64_t kStepSettleMs = 100;
constexpr int64_t kFirstTemperatureReadMs = 500;

bool HoldOrRest(int phase)
{
    return phase == static_cast<int>(SetPhase::Hold) || phase == static_cast<int>(SetPhase::Rest);
}

// The samples of a phase; false (logged) for a count that does not fit an int.
bool SampleCount(double duration, double rateHz, int& n)
{
    // Truncated, so a part sample at the end is dropped: 0.05 s at 15 Hz gives 0.75, hence 0
    // samples and a phase whose loop does not run. A negative duration likewise leads to no
    // samples.
    const double count = std::trunc(duration * rateHz);
    // Tested before the cast, because converting a double outside the range of int is undefined.
    // Callers answer false with -5, which Run treats as a phase left early, not as the end of the
    // run.
    if (!std::isfinite(count) || count > INT_MAX || count < INT_MIN) {
        Log(FormatC("Phase of %g s cannot be sampled; it is skipped\n", duration));
        return false;
    }
    n = static_cast<int>(count);
    return true;
}

}  // namespace

// --- Quantities ---

double CollectTessivaneCrimble::Waveform(double tStart, double tEnd, double from, double to,
                                         double t, SetFunction function)
{
    // From 0 to 10 over 2 s, at t = 0.5 s RAMP gives 2.5 and SINUSOID, a half cosine with flat
    // ends, gives 5 - cos(pi/4) * 5 = 1.46. Any other function is at its end value from the start.
    // tEnd must differ from tStart; the velocity phase ensures this, since it only gets here with
    // at least one sample.
    switch (function) {
    case SetFunction::RAMP:
        return from + (t - tStart) / (tEnd - tStart) * (to - from);
    case SetFunction::SINUSOID:
        return (from + to) / 2.0 -
               std::cos((t - tStart) * std::numbers::pi / (tEnd - tStart)) * (to - from) / 2.0;
    default:
        return to;
    }
}

// The measured value in the unit the set's targets use: um for displacement, uN for force, which
// is stored in mN. Axis 1 is X and any other axis number is read as Z.
double CollectTessivaneCrimble::MeasuredControlValue(ControlMode mode, int axis) const
{
    if (mode == ControlMode::DISP) {
        return axis == 1 ? tipDisplacementX : tipDisplacementZ;
    }
    return (axis == 1 ? forceX : forceZ) * 1000.0;
}

// Measured minus target, expressed in um; under force control the beam's stiffness turns the force
// error into a deflection. With 0.3 mN measured, a target of 200 uN and 0.05 mN/um the result is
// (0.3 - 0.2) / 0.05 = 2 um. The sign is the reverse of the error in PiCommand, which negates its
// result to match.
double CollectTessivaneCrimble::BaseError(ControlMode mode, int axis, double target) const
{
    if (mode == ControlMode::DISP) {
        return (axis == 1 ? tipDisplacementX : tipDisplacementZ) - target;
    }
    return ((axis == 1 ? forceX : forceZ) - target / 1000.0) / beamStiffness.mnPerUm;
}

// Scales the error up to the base move that removes it, taking ratio as the share of a base move
// that reaches the tip and 1 - ratio as the share that bends the beam. At ratio 0.5 an error of 2
// um asks for 4 um in either mode. The ratio must not be 0 under displacement control or 1 under
// force control.
double CollectTessivaneCrimble::RatioCorrection(ControlMode mode, int axis, double target) const
{
    if (mode == ControlMode::DISP) {
        return BaseError(mode, axis, target) / ratio;
    }
    return BaseError(mode, axis, target) / (1.0 - ratio);
}

double CollectTessivaneCrimble::PiCommand(double vLead, double target, double measured, int phase,
                                          ControlMode mode, int i)
{
    // The first sample has no error history yet, so the lead velocity is used as it is and the
    // ring and integral stay at zero.
    if (i == 0) {
        return vLead;
    }
    // Worked case: displacement control, moving phase, target 10 and measured 9 at sample 1. Then
    // e = 1, the integral becomes 1 and the command is -(5 * 1 + 0.025 * 1) = -5.025. The integral
    // is a plain sum over samples, not multiplied by the sample time, so its effect depends on the
    // sampling rate.
    double e = target - measured;
    if (mode == ControlMode::FORCE) {
        e /= beamStiffness.mnPerUm * kForceErrorScale;
    }
    double kp = 3.0;
    if (mode == ControlMode::DISP) {
        kp = HoldOrRest(phase) ? 2.5 : 5.0;
    }
    // The ring's sum enters the command with weight 0; it is kept as the loop keeps it.
    errorSum += e - errorRing[errorIndex];
    errorRing[errorIndex] = e;
    errorIndex = (errorIndex + 1) % 3;
    errorIntegral += e;
    double result = -(kp * e + kIntegralWeight * errorIntegral);
    // Here the setting bounds a velocity, while ExecuteHoldPhase applies the same setting to the
    // steps of one move. The absolute value keeps the lower bound below the upper one, which
    // std::clamp requires.
    if (controls.holdPhaseControl && HoldOrRest(phase)) {
        const double limit = std::fabs(controls.holdPhaseMaxSteps);
        result = std::clamp(result, -limit, limit);
    }
    return result;
}

// Keeps velocityGain as the mean of the last three gains, each raised to at least 1 so that the
// lead term can divide by it. Pushing 2, 4 and 0.5 into an empty ring gives 2, then 3, then (2 + 4
// + 1) / 3 = 2.33; a following 3 replaces the 2. Callers must pass finite values: std::max lets a
// NaN through and the running sum would keep it.
void CollectTessivaneCrimble::PushGain(double x)
{
    const double slot = std::max(x, 1.0);
    gainSum += slot - gainRing[gainIndex];
    gainRing[gainIndex] = slot;
    gainIndex = (gainIndex + 1) % 3;
    gainFull = gainFull || gainIndex == 0;
    // Until the ring has wrapped, gainIndex is the number of entries. It cannot be 0 here, because
    // the wrap to 0 has just set gainFull.
    velocityGain = gainSum / (gainFull ? 3 : gainIndex);
}

// The sum must be cleared together with the ring, as PushGain updates it by differences only.
// velocityGain itself is kept, and the caller pushes it back in as the first entry.
void CollectTessivaneCrimble::ClearGainRing()
{
    gainRing = {};
    gainIndex = 0;
    gainFull = false;
    gainSum = 0.0;
}

// --- Pacing ---

int CollectTessivaneCrimble::NextSlotOnTime(int& gridCount, bool sleep)
{
    // Moves gridCount to the next slot that can still be met and returns how many slots that took,
    // at least 1. Example at 15 Hz: from slot 3, at 310 ms after the start, slot 4 (267 ms) is 43
    // ms late and dropped; slot 5 is due at 333 ms, so the call sleeps 23 ms and returns 2.
    const int firstSlot = gridCount + 1;
    const auto start = static_cast<int64_t>(samplingStartMs);
    int moved = 0;
    int64_t due = 0;
    for (;;) {
        ++gridCount;
        ++moved;
        // Computed from the slot number each time rather than by adding a period, so the rounding
        // to whole milliseconds does not add up over a long run.
        due = static_cast<int64_t>(std::floor(gridCount * 1000.0 / samplingRateHz + 0.5));
        if (NowMs() - (start + due) > kDropLateMs) {
            continue;
        }
        if (sleep && start + due > NowMs()) {
            SleepUntilMs(start + due);
        }
        // Held up during the sleep itself (a stopped or swapping machine wakes late): the slot
        // has passed as surely as one that had passed before it.
        if (NowMs() - (start + due) <= kDropLateMs) {
            break;
        }
    }
    // Samples carry the slot's nominal time, not the moment of waking.
    sampleTimeMs = static_cast<int>(due);
    if (moved > 1) {
        const int lastLeftOut = gridCount - 1;
        auto slotSeconds = [this](int slot) {
            return std::floor(slot * 1000.0 / samplingRateHz + 0.5) / 1000.0;
        };
        Log(FormatC("Sampling held up: the samples from test time %.3f s to %.3f s are left "
                    "out\n",
                    slotSeconds(firstSlot), slotSeconds(lastLeftOut)));
    }
    return moved;
}

// The caller's counter is the grid position itself, so it must be the run's sampleCount and not a
// counter local to a phase.
int CollectTessivaneCrimble::WaitNextSampleExact(int* counter)
{
    return NextSlotOnTime(*counter, true);
}

// Advances the run's grid and adds the same number of slots to the phase's own counter, which may
// start at 0.
int CollectTessivaneCrimble::WaitNextSample(bool sleep, int* counter)
{
    const int moved = NextSlotOnTime(sampleCount, sleep);
    *counter += moved;
    return moved;
}

// --- Phase executors ---

int CollectTessivaneCrimble::PendingStop()
{
    // An abort stays set, so every later check sees it too. A skip is taken by the exchange and
    // therefore ends one phase only; with an abort pending it is not consumed.
    if (abortFlag.load()) {
        return -2;
    }
    return skipFlag.exchange(false) ? -5 : 0;
}

// Runs a phase as a closed velocity loop: measure, write the outputs, compute a command, jog, join
// the sample's threads, wait for the next slot. Returns 1 when done, -5 when skipped or not
// countable, and -2 when the run must end. On the -2 paths the base may still be moving; Run's
// abort path stops it.
int CollectTessivaneCrimble::ExecuteVelocityPhase(int axis, ControlMode mode, int set, int cycle,
                                                  double from, double to, double duration,
                                                  int phase, const PhaseRates& rates,
                                                  SetFunction function, bool overshoot)
{
    int n = 0;
    if (!SampleCount(duration, samplingRateHz, n)) {
        return -5;
    }
    const double dt = 1.0 / samplingRateHz;
    const int64_t start = NowMs();
    errorIntegral = 0.0;
    errorRing = {};
    errorSum = 0.0;
    errorIndex = 0;
    // Run clears this flag, so the first velocity phase starts from no previous command and the
    // default gain. Later phases keep lastCommand and pull the learned gain halfway back to 2, for
    // example from 4 to 3, before it seeds the emptied ring.
    if (!velocityFirstPhaseDone) {
        lastCommand = 0.0;
        velocityGain = kFirstVelocityGain;
        velocityFirstPhaseDone = true;
    } else {
        velocityGain = (velocityGain + 2.0) / 2.0;
        ClearGainRing();
    }
    PushGain(velocityGain);
    OutputSchedule data(rates.dataHz, rates.previousDataHz, samplingRateHz);
    OutputSchedule images(rates.imageHz, rates.previousImageHz, samplingRateHz);
    const int channel = axis == 1 ? 1 : 3;
    const bool holding = HoldOrRest(phase);
    // Read once, so the whole phase works with one device even if the pointer changes. With no
    // device the phase still measures and writes but sends nothing.
    BaseActuator* motion = motionDevice.load();
    bool nonFiniteLogged = false;
    // A slot left out after a hold-up moves i on with it: the waveform keeps to the clock.
    for (int i = 0; i < n; i += WaitNextSampleExact(&sampleCount)) {
        if (const int stop = PendingStop(); stop != 0) {
            JoinSampleThreads();
            return stop;
        }
        // The hold target is the value after this sample's tip and before its force.
        const double forceBefore = (axis == 1 ? forceX : forceZ) * 1000.0;
        if (!MeasureSample(axis, i == 0, false)) {
            JoinSampleThreads();
            return -2;  // a failed read: the run ends through its abort path
        }
        // Run passes the nominal end of the last move as the hold target. Without overshoot the
        // first three samples replace it with what was actually reached, so the loop holds there
        // instead of going on to close the remaining gap.
        if (i < 3 && holding && !overshoot) {
            from = to = mode == ControlMode::DISP ? MeasuredControlValue(mode, axis) : forceBefore;
        }
        SampleOutputs due;
        // A sample without a new frame is not written: what was due waits for the next one.
        due.dataLine = SampleWritable() && data.Due(i);
        due.chartFeed = i % 2 == 0;
        due.images = SampleWritable() && images.Due(i);
        WriteSampleOutputs(set, cycle, phase, due);

        double targetNext = to;
        double targetNow = to;
        if (!holding) {
            // The command made at slot i acts until slot i + 1, so it aims at the waveform one
            // slot ahead. At the last sample that is t = duration, the end value of the phase.
            targetNext = Waveform(0.0, duration, from, to, (i + 1.0) / n * duration, function);
            targetNow = Waveform(0.0, duration, from, to, static_cast<double>(i) / n * duration,
                                 function);
        }
        // Velocity that would close the base error within one sample, less what the last command
        // should still bring about. With the tip at 8 um, the next target 10, a last command of
        // -30 um/s, gain 2 and 15 Hz, the target shifts to 9 and the result is (8 - 9) * 15 = -15
        // um/s. Only sample 0 uses it, through PiCommand.
        const double vLead =
            BaseError(mode, axis, targetNext + lastCommand * dt / velocityGain) / dt;
        // The measured value cancels out, which leaves the waveform's own slope with its sign
        // reversed: a ramp from 0 to 30 um in 2 s gives -15 um/s.
        const double vWave =
            (BaseError(mode, axis, targetNext) - BaseError(mode, axis, targetNow)) / dt;
        double command =
            PiCommand(vLead, targetNext, MeasuredControlValue(mode, axis), phase, mode, i);
        // A command that is no number would reach the actuator and, through the gain, every
        // later phase: send 0 instead.
        if (!std::isfinite(command)) {
            if (!nonFiniteLogged) {
                Log("Velocity command is not a number; 0 sent\n");
                nonFiniteLogged = true;
            }
            command = 0.0;
        }
        lastCommand = command;
        // The gain is the command divided by the waveform's slope, for example -30 / -15 = 2.
        // Where the target stands still, as in a STEP set, the slope is 0 and nothing is learned.
        if (!holding && vWave != 0.0 && std::isfinite(command / vWave)) {
            PushGain(command / vWave);
        }
        if (!frameMissing) {
            deflectionMeasured = true;
            maxDeflection =
                std::max(maxDeflection, std::fabs(tipDisplacementZ - baseDisplacementZ));
            if (contactSensorX != nullptr) {
                maxDeflection =
                    std::max(maxDeflection, std::fabs(tipDisplacementX - baseDisplacementX));
            }
        }
        // The jog goes out before the join, so it does not wait for the table writes of this
        // sample.
        if (motion != nullptr && !JogUnlessHalted(*motion, channel, command, false)) {
            JoinSampleThreads();
            return -2;  // a fault stopped the base: the run ends through its abort path
        }
        JoinSampleThreads();
        // A jog the controller did not acknowledge: its later samples would follow no
        // command (and its next exchange fails too), so the run ends here.
        if (motion != nullptr && !motion->LastMoveConfirmed()) {
            ReadFailed("tester controller");
            return -2;
        }
    }
    // A velocity jog goes on after the loop ends, so the phase closes with a command of 0. This is
    // also all that a phase with no samples sends.
    if (motion != nullptr) {
        if (!JogUnlessHalted(*motion, channel, 0.0, true)) {
            return -2;
        }
        if (!motion->LastMoveConfirmed()) {
            ReadFailed("tester controller");
            return -2;
        }
    }
    if (static_cast<double>(NowMs() - start) > duration * 1000.0 + kVelocityOverrunMs) {
        Log("ERROR: Target Motion Not Achieved\n   in specified Duration\n");
    }
    return 1;
}

// Reaches the target without a waveform: each sample measures what is left and moves an equal
// share of it. Here i counts moves, not slots, so a hold-up makes the phase longer instead of
// leaving out moves, and the check at the end can then log it.
int CollectTessivaneCrimble::ExecuteRampPhase(int axis, ControlMode mode, int set, int cycle,
                                              double target, double duration, int phase,
                                              const PhaseRates& rates)
{
    int n = 0;
    if (!SampleCount(duration, samplingRateHz, n)) {
        return -5;
    }
    const int64_t start = NowMs();
    ratio = previousRatio =
        mode == ControlMode::DISP ? initialRatioDisplacement : initialRatioForce;
    OutputSchedule data(rates.dataHz, rates.previousDataHz, samplingRateHz);
    OutputSchedule images(rates.imageHz, rates.previousImageHz, samplingRateHz);
    int ticks = 0;
    for (int i = 0; i < n; ++i) {
        if (const int stop = PendingStop(); stop != 0) {
            JoinSampleThreads();
            return stop;
        }
        if (!MeasureSample(axis, i == 0, true)) {
            JoinSampleThreads();
            return -2;  // a failed read: the run ends through its abort path
        }
        SampleOutputs due;
        due.dataLine = SampleWritable() && data.Due(i);
        due.chartFeed = true;
        due.images = SampleWritable() && images.Due(i);
        WriteSampleOutputs(set, cycle, phase, due);
        double step = RatioCorrection(mode, axis, target);
        // With n = 5 the correction is divided by 4, 3, 2 and 1. The last sample would divide by
        // 0, so it moves the whole remaining correction instead.
        if (i < n - 1) {
            step /= n - 1 - i;
        }
        MoveBase(axis, step);
        JoinSampleThreads();
        WaitNextSample(true, &ticks);
    }
    if (static_cast<double>(NowMs() - start) > duration * 1000.0 + kRampOverrunMs) {
        Log("ERROR:  Maximum Ramp Speed Exceeded\n   Target Not Achieved\n   in specified "
            "Duration\n");
    }
    return 1;
}

// Repeats move, settle, measure until the error is within tolerance, the target is crossed or 20
// moves are made. It runs outside the sampling grid and has no duration; missing the tolerance is
// not reported and still returns 1.
int CollectTessivaneCrimble::ExecuteStepPhase(int axis, ControlMode mode, int set, int cycle,
                                              double target, int phase, double tolerance,
                                              bool overshoot)
{
    if (const int stop = PendingStop(); stop != 0) {
        return stop;
    }
    ratio = previousRatio =
        mode == ControlMode::DISP ? initialRatioDisplacement : initialRatioForce;
    SampleOutputs all;
    all.dataLine = all.images = all.chartFeed = true;
    if (!MeasureSample(axis, true, true)) {
        JoinSampleThreads();
        return -2;  // a failed read: the run ends through its abort path
    }
    WriteSampleOutputs(set, cycle, phase, all);
    // The direction in the controlled quantity itself (uN under force control).
    auto directionOf = [&] { return target - MeasuredControlValue(mode, axis) <= 0.0 ? 1 : -1; };
    // 1 when the measured value is at or above the target, -1 when below. A change of sign in the
    // loop means that the target was crossed.
    const int direction = directionOf();
    double error = std::fabs(MeasuredControlValue(mode, axis) - target);
    int newDirection = direction;
    for (int iteration = 0;
         error > tolerance && iteration < kStepIterations && newDirection == direction;
         ++iteration) {
        if (const int stop = PendingStop(); stop != 0) {
            JoinSampleThreads();
            return stop;
        }
        MoveBase(axis, std::min(RatioCorrection(mode, axis, target), kStepMaxUm));
        SleepMs(kStepSettleMs);
        const double elapsed = static_cast<double>(NowMs()) - samplingStartMs;
        // Times are rounded to 100 ms, the length of the settling pause: 1234 ms is written as
        // 1200 and 1250 as 1300.
        sampleTimeMs = static_cast<int>(std::floor(elapsed / 100.0 + 0.5) * 100.0);
        if (!MeasureSample(axis, false, true)) {
            JoinSampleThreads();
            return -2;  // a failed read: the run ends through its abort path
        }
        // With overshoot allowed newDirection stays as it was, so crossing the target does not end
        // the loop and later moves may go back.
        if (!overshoot) {
            newDirection = directionOf();
        }
        WriteSampleOutputs(set, cycle, phase, all);
        error = std::fabs(MeasuredControlValue(mode, axis) - target);
    }
    int ticks = 0;
    JoinSampleThreads();
    // The loop above did not advance sampleCount. This wait passes over the slots it used up, so
    // the next phase starts on the grid again.
    WaitNextSample(true, &ticks);
    return 1;
}

// Keeps correcting towards the nominal target until its slots have passed. The counter advances by
// slots, so after a hold-up there are fewer corrections but the hold does not get longer. The 2
// for an empty duration means nothing was done; Run goes on as after 1.
int CollectTessivaneCrimble::ExecuteHoldPhase(int axis, ControlMode mode, int set, int cycle,
                                              double target, double duration, int phase,
                                              const PhaseRates& rates)
{
    if (duration <= 0.0) {
        return 2;
    }
    int n = 0;
    if (!SampleCount(duration, samplingRateHz, n)) {
        return -5;
    }
    const double gain = controls.holdPhaseSlowRatio;
    ratio = previousRatio = 0.5;
    OutputSchedule data(rates.dataHz, rates.previousDataHz, samplingRateHz);
    OutputSchedule images(rates.imageHz, rates.previousImageHz, samplingRateHz);
    const int channel = axis == 1 ? 1 : 3;
    BaseActuator* motion = motionDevice.load();
    int slots = 0;
    while (slots < n) {
        if (const int stop = PendingStop(); stop != 0) {
            JoinSampleThreads();
            return stop;
        }
        if (!MeasureSample(axis, slots == 0, false)) {
            JoinSampleThreads();
            return -2;  // a failed read: the run ends through its abort path
        }
        SampleOutputs due;
        due.dataLine = SampleWritable() && data.Due(slots);
        due.chartFeed = true;
        due.images = SampleWritable() && images.Due(slots);
        WriteSampleOutputs(set, cycle, phase, due);
        double correction = RatioCorrection(mode, axis, target) * gain;
        // The limit counts actuator steps, so the move is scaled by the step ratio: 4 um that make
        // 80 steps under a limit of 20 become 1 um. A limit of 0 forbids the move altogether.
        // Where UmToSteps gives 0, a limit above 0 does not bind.
        if (controls.holdPhaseControl) {
            const double limit = std::fabs(controls.holdPhaseMaxSteps);
            const int steps = motion != nullptr ? motion->UmToSteps(channel, correction) : 0;
            if (limit == 0.0) {
                correction = 0.0;
            } else if (std::abs(steps) > limit) {
                correction = correction * limit / std::abs(steps);
            }
        }
        MoveBase(axis, correction);
        JoinSampleThreads();
        WaitNextSample(true, &slots);
    }
    return 1;
}

// --- The run ---

void CollectTessivaneCrimble::StopMotion()
{
    // Stops the axes the way each family drives them; families other than these two get no
    // command. A null device is passed over. It takes no lock, so HaltMotion can call it while
    // holding m_motionMutex.
    BaseActuator* motion = motionDevice.load();
    if (hardwareFamily == HardwareFamily::BoardController) {
        if (controllerDevice != nullptr) {
            controllerDevice->EnableAxis(0, false);
        }
    } else if (hardwareFamily == HardwareFamily::ProductController) {
        for (int axis = 1; axis <= 3 && motion != nullptr; ++axis) {
            if (motionSubtype == MotionSubtype::AllAxes) {
                motion->EnableAxis(axis, false);
            } else {
                motion->StopJogging(axis);
            }
        }
        for (int axis = 4; axis <= 6 && controllerDevice != nullptr; ++axis) {
            controllerDevice->EnableAxis(axis, false);
        }
    }
}

// Sets the flag and stops the base under the mutex that JogUnlessHalted takes. A jog is therefore
// either sent before the stop or refused after it; without this a late jog could start the base
// again.
void CollectTessivaneCrimble::HaltMotion()
{
    std::lock_guard lock(m_motionMutex);
    m_motionHalted = true;
    StopMotion();
}

void CollectTessivaneCrimble::ClearMotionHalt()
{
    std::lock_guard lock(m_motionMutex);
    m_motionHalted = false;
}

// The answer can be out of date as soon as the lock is released, so JogUnlessHalted tests the flag
// under its own lock instead of calling this.
bool CollectTessivaneCrimble::MotionHalted()
{
    std::lock_guard lock(m_motionMutex);
    return m_motionHalted;
}

// True means only that the jog was sent; whether the controller confirmed it is asked afterwards
// with LastMoveConfirmed. The last flag reaches the device only in the AllAxes form.
bool CollectTessivaneCrimble::JogUnlessHalted(BaseActuator& motion, int channel, double velocity,
                                              bool last)
{
    std::lock_guard lock(m_motionMutex);
    if (m_motionHalted) {
        return false;
    }
    if (motionSubtype == MotionSubtype::AllAxes) {
        motion.JogByCode(channel, velocity, last);
    } else {
        motion.JogSigned(channel, velocity);
    }
    return true;
}

// Checks the scales, resets the run's state, reads the tip at rest and then walks sets, cycles and
// the four phases of each cycle. Returns 1 after a full run or when runFlag is null or not set,
// and -1 when the run was refused or aborted. *runFlag is cleared only at the normal end.
int CollectTessivaneCrimble::Run(bool* runFlag)
{
    const ActivityGuard::Token token = runtime.Activity().Enter();
    if (!token) {
        return -1;
    }
    runtime.MarkRunBegun();
    // Lives until Run returns, so its destructor also covers the early returns below.
    const RunStopScope stopScope(runtime);
    runningFlag = true;
    samplingRateHz =
        hardwareFamily == HardwareFamily::ProductController ? kFamily0RateHz : kBoardRateHz;
    sampleCount = 0;
    imageTimeUnit = TimeUnits::MilliSeconds;
    // Scales that flip or blow up every tip or force are refused before anything moves.
    if (camera1 != nullptr) {
        pixelsPerMicron = controls.GetZoomFactor() * camera1->pixPerUmPerZoom;
        if (!std::isfinite(pixelsPerMicron) || pixelsPerMicron <= 0.0) {
            Log(FormatC("Pixels per micron %g is not valid (zoom factor %g, camera scale %g); "
                        "test not run\n",
                        pixelsPerMicron, controls.GetZoomFactor(), camera1->pixPerUmPerZoom));
            return -1;
        }
    }
    // Every force the run writes is the beam's stiffness times the tip's deflection, whatever
    // the sets control.
    if (!UpdateBeamStiffness()) {
        const SettingFault& fault = *beamStiffness.fault;
        Log(FormatC("Beam stiffness %g mN/um is not valid (%s is %s); test not run\n",
                    beamStiffness.mnPerUm, fault.name.c_str(), fault.value.c_str()));
        return -1;
    }
    ratio = 0.5;
    if (setTable.GetSetCount() > 0 && setTable.GetZFunction(0) == SetFunction::STEP) {
        ratio = setTable.GetZMode(0) == ControlMode::DISP ? initialRatioDisplacement
                                                          : initialRatioForce;
    }
    BaseActuator* motion = motionDevice.load();
    if (((hardwareFamily == HardwareFamily::ProductController ||
          hardwareFamily == HardwareFamily::BoardController) &&
         motion != nullptr) ||
        temperatureDevice != nullptr) {
        // The period is cut to whole milliseconds: 66 at 15 Hz, 200 at 5 Hz.
        StartTimer(static_cast<int>(1000.0 / samplingRateHz));
    }
    runStartMs = static_cast<double>(NowMs());
    auto resumeLive = [this] {
        if (hardwareFamily == HardwareFamily::ProductController) {
            for (VideoWindow* window : {videoWindow1, videoWindow2}) {
                if (window != nullptr) {
                    window->ResumeLive();
                }
            }
        }
    };
    if (runFlag == nullptr || !*runFlag) {
        resumeLive();
        return 1;
    }
    // Checked before the video windows leave the live picture, so this return has nothing to
    // resume.
    if (abortFlag.load()) {
        return -1;
    }
    if (hardwareFamily == HardwareFamily::ProductController) {
        if (videoWindow1 != nullptr) {
            videoWindow1->ToggleMarkers();
            videoWindow1->ShowLastCaptured();
        }
        if (videoWindow2 != nullptr) {
            videoWindow2->ShowLastCaptured();
        }
    }

    // From here on the state of an earlier run is dropped, including a halt that would refuse
    // every jog. The carries must start at 0, because the first set measures its travel from them.
    ClearMotionHalt();
    commandedBaseDisplacement = 0.0;
    tipDisplacementZ = tipDisplacementX = 0.0;
    forceZ = forceX = 0.0;
    referencePoint = currentPoint;
    baseRemainder = 0.0;
    velocityFirstPhaseDone = false;
    maxDeflection = 0.0;
    deflectionMeasured = false;
    tipSeen = false;
    tipFirstValue = -1.0;
    tipFirstRepeat = -1.0;
    runBaseTaken = false;
    displacementCarryX = forceCarryX = displacementCarryZ = forceCarryZ = 0.0;
    uint64_t referenceFrame = 0;
    if (camera1 != nullptr && referenceImage1) {
        camera1->GrabNumbered(referenceImage1.get(), referenceFrame);
    }
    sampleTimeMs = 0;
    if ((hardwareFamily == HardwareFamily::ProductController ||
         hardwareFamily == HardwareFamily::BoardController) &&
        motion != nullptr) {
        if (temperatureDevice != nullptr) {
            // Read once directly, so a temperature is stored before the first data line is
            // written; the next read is due 500 ms later.
            temperature.store(temperatureDevice->ReadTemperature(true));
        }
        nextTemperatureReadMs = static_cast<double>(NowMs() + kFirstTemperatureReadMs);
        if (hardwareFamily == HardwareFamily::ProductController &&
            motionSubtype == MotionSubtype::AllAxes) {
            motion->ClearAxisW();
            contactZeroZ = 0.0;
        }
    }
    samplingStartMs = static_cast<double>(NowMs());
    faults.StartClock(static_cast<int64_t>(samplingStartMs));
    faults.SetCameraFrameRate(camera1 != nullptr ? camera1->GetMaxFps() : 0.0);
    lastNewFrameMs = static_cast<int64_t>(samplingStartMs);  // the stall limit counts from here

    auto status = [this](int phase, int cycle, int set) {
        if (controlTextCallback != nullptr) {
            controlTextCallback(FormatC("%d %d %d", phase, cycle, set), ToInt(StatusId::Progress),
                                controlTextContext);
        }
    };
    // The common way out once the run has begun. HaltMotion may already have stopped the base, in
    // which case the stop is not sent twice.
    auto aborted = [&] {
        if (!MotionHalted()) {
            StopMotion();
        }
        EndOfTestAdvice();
        resumeLive();
        // A Stop cut a read short: the run ends after the Stop's own steps, as at a sample.
        WaitForAbortUnderWay();
        return -1;
    };
    const int sets = setTable.GetSetCount();
    // The tip at rest, read before the base moves; the clock starts again after it.
    if (!ReadTipAtRest(sets > 0 ? setTable.GetAxis(0) : 0, referenceFrame)) {
        return aborted();
    }
    // The grid counts from this moment. If the clock were not restarted, a rest reading of 300 ms
    // at 15 Hz would make slots 1 to 4, due at 67 to 267 ms, too late and lose them.
    samplingStartMs = static_cast<double>(NowMs());
    faults.StartClock(static_cast<int64_t>(samplingStartMs));
    lastNewFrameMs = static_cast<int64_t>(samplingStartMs);
    int lastAxis = 0;
    int lastCycle = 0;
    for (int s = 0; s < sets; ++s) {
        const int axis = setTable.GetAxis(s);
        const ControlMode mode = setTable.GetZMode(s);
        const SetFunction function = setTable.GetZFunction(s);
        const bool disp = mode == ControlMode::DISP;
        const double start = axis == 1 ? (disp ? displacementCarryX : forceCarryX)
                                       : (disp ? displacementCarryZ : forceCarryZ);
        // The magnitude is an absolute position, so a set moves only the difference from where the
        // last one ended: a carry of 10 and a magnitude of 60 give a delta of 50, compressing to
        // 60 and recovering to 10. Without a recovery phase current climbs by delta in each
        // further cycle.
        const double delta = setTable.GetZMagnitudeMicrons(s, sampleSizeUm) - start;
        double current = start;
        PhaseRates rates;
        rates.dataHz = setTable.GetDataRateHz(s);
        rates.imageHz = setTable.GetImageRateHz(s);
        if (s > 0) {
            rates.previousDataHz = setTable.GetDataRateHz(s - 1);
            rates.previousImageHz = setTable.GetImageRateHz(s - 1);
        }
        const double tolerance = setTable.GetTolerance(s);
        const bool overshoot = setTable.GetTolCorOver(s);
        // Compress and Recover: the executor of the family and function.
        auto moving = [&](double target, double duration, int phase) {
            // The lambda captures by reference, so current and lastCycle are the values at the
            // time of the call. In this family one executor serves all functions, and the waveform
            // tells them apart.
            if (hardwareFamily == HardwareFamily::ProductController) {
                return ExecuteVelocityPhase(axis, mode, s, lastCycle, current, target, duration,
                                            phase, rates, function, overshoot);
            }
            if (function == SetFunction::STEP) {
                return ExecuteStepPhase(axis, mode, s, lastCycle, target, phase, tolerance,
                                        overshoot);
            }
            if (function == SetFunction::RAMP) {
                return ExecuteRampPhase(axis, mode, s, lastCycle, target, duration, phase, rates);
            }
            return 1;
        };
        // A hold in the velocity family is a phase whose start and end are both current; the other
        // families have an executor of their own for it.
        auto holding = [&](double duration, int phase) {
            if (hardwareFamily == HardwareFamily::ProductController) {
                return ExecuteVelocityPhase(axis, mode, s, lastCycle, current, current, duration,
                                            phase, rates, function, overshoot);
            }
            return ExecuteHoldPhase(axis, mode, s, lastCycle, current, duration, phase, rates);
        };
        // Called before Compress and Recover but not before Hold and Rest, so a hold continues
        // with the histories and the remainder of the move before it.
        auto clearHistories = [this] {
            pointHistory.clear();
            baseMoveHistory.clear();
            baseRemainder = 0.0;
        };
        lastAxis = axis;
        for (int c = 0; c < setTable.GetRepetitions(s); ++c) {
            lastCycle = c;
            status(1, c, s);
            clearHistories();
            const double stretch = setTable.GetStretchDuration(s);
            if (stretch > 0.0) {
                const double target = current + delta;
                const int result = moving(target, stretch, 1);
                // The nominal position moves on even when the phase was skipped with -5. The hold
                // and the recovery are planned from the target, not from where the tip stopped.
                current = target;
                if (result == -2) {
                    return aborted();
                }
            }
            status(2, c, s);
            if (holding(setTable.GetHoldTime(s), 2) == -2) {
                return aborted();
            }
            status(3, c, s);
            clearHistories();
            const double recovery = setTable.GetRecoveryDuration(s);
            if (recovery > 0.0) {
                const double target = current - delta;
                const int result = moving(target, recovery, 3);
                current = target;
                if (result == -2) {
                    return aborted();
                }
            }
            status(4, c, s);
            if (holding(setTable.GetRestTime(s), 4) == -2) {
                return aborted();
            }
        }
        // The last set's curves are left on the charts after the run.
        if (s != sets - 1 && clearChart != nullptr) {
            for (const auto& [key, graph] : charts) {
                if (graph && graph->clearBetweenSets) {
                    for (size_t i = 0; i < graph->series.size(); ++i) {
                        clearChart(graph->id, static_cast<int>(i), clearChartContext);
                    }
                }
            }
        }
        // The Z quantities are carried whichever axis the set moved.
        double& displacementCarry = axis == 1 ? displacementCarryX : displacementCarryZ;
        double& forceCarry = axis == 1 ? forceCarryX : forceCarryZ;
        // The controlled quantity carries its nominal end value, so targets of later sets do not
        // pick up control errors. The other quantity has no target and carries the measured value,
        // with force turned from mN into uN.
        if (disp) {
            displacementCarry = current;
            forceCarry = forceZ * 1000.0;
        } else {
            displacementCarry = tipDisplacementZ;
            forceCarry = current;
        }
    }
    // With an empty table the final sample is still taken, as set 0, cycle 0 and axis 0.
    if (FinalSample(lastAxis, std::max(sets - 1, 0), lastCycle,
                    static_cast<int>(SetPhase::End)) == -2) {
        return aborted();
    }
    StopMotion();
    EndOfTestAdvice();
    // The document's own flag: its next Execute then skips Initialize.
    *runFlag = false;
    resumeLive();
    return 1;
}

}  // namespace qm
