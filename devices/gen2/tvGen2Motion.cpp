// Motion and positions of tvGen2: moves, moves to a specimen size, homing, the reference
// positions that define size zero, the force and position windows that protect the load
// cells, manual jogging with its safe-load limit, the force-controlled preload and the
// contact search that defines the size origin.
//
// Units: a position count is 1/256 of a full step (counters, references, stored positions,
// channel targets); motor targets ('[' m) and actual positions ('U') are microsteps.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "devices/gen2/Gen2Protocol.h"
#include "devices/gen2/tvGen2.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "platform/ProfileStore.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

constexpr int kCountsPerStep = 256;
constexpr int kPollMs = 100;
constexpr int kPreloadPollMs = 50;
// SetChannelPosition loads this count into a motor's position counter when the reference would
// otherwise become negative.
constexpr int32_t kRecentredCount = 11680000;
constexpr double kSafeLoadMn = 200000.0;  // jog window beyond the safe-load speed
constexpr int kSafeLoadSpeed = 7;         // speeds above it are limited to the safe load
constexpr int kAxisX = 4;

const char* const kMoveAbortedOne =
    "Move to Specified Size Aborted to protect Load Cell\n\nPlease Ensure that Motor is free to "
    "move without Interference\nActuator can be Jogged to Unload Force\n";
const char* const kMoveAbortedMany =
    "Move to Specified Size Aborted to protect Load Cells\n\nPlease Ensure that Motors are free "
    "to move without Interference\nActuators can be Jogged to Unload Force\n";
const char* const kResetAborted =
    "Reset Actuator Aborted to protect Load Cell\n\nPlease Ensure that Motor is free to move "
    "without Interference\nActuator can be Jogged to Unload Force\n";
const char* const kSafeLoadReached =
    "Safe load limit reached for Jogging.\nJogging to higher loads is only permitted at jog "
    "speeds < 6.\n";
const char* const kJogAbortedOne =
    "Jogging Aborted to protect Load Cell\n\nPlease Ensure that Motor is free to move without "
    "Interference\nActuator can be Jogged to Unload Force\n";
const char* const kJogAbortedMany =
    "Jogging Aborted to protect Load Cells\n\nPlease Ensure that Motors are free to move "
    "without Interference\nActuators can be Jogged to Unload Force\n";
const char* const kBeyondRange =
    "Actuators have jogged beyond Maximum Actuator Range\n\nActuators Must Be Reset Now\n";

// Callers write the HighLoad settings of the controller for axes in these two states.
bool IsHighLoadState(int32_t state)
{
    return state == 3 || state == 4;
}

// floor(value + 0.5) as int32, saturated.
int32_t RoundHalfUp(double value)
{
    // Halves go upward also below zero: -2.5 becomes -2, where std::round would give -3.
    return gen2::SaturateToInt32(std::floor(value + 0.5));
}

// Position counts of a size: floor(size / step × 256 + 0.5); the step is positive.
int32_t SizeToCounts(double sizeUm, double step)
{
    // A size of 1000 µm at 2.5 µm per step is 400 steps, or 102400 counts.
    return RoundHalfUp(sizeUm / step * kCountsPerStep);
}

// Bounds the steps of FindContactZero, approach and back-off counted together.
int ContactStepLimit()
{
    return AppProfile().GetInt("Tessivane", "ContactSearchStepLimit", 100000);
}

}  // namespace

// --- Helpers ---

int64_t tvGen2::MoveTimeoutMs()
{
    // Widened before the multiplication, so a large number of seconds cannot overflow int.
    return static_cast<int64_t>(AppProfile().GetInt("Tessivane", "MoveTimeoutS", 600)) * 1000;
}

// Gives the number of position counts in one microstep: 16 microsteps per step give 16, 256 give
// 1. Counts are divided by it before they go out as motor targets.
int tvGen2::MicrostepDivisor(int motor, int* divisor)
{
    int32_t microsteps = 0;
    const int result = ReadMicrosteps(motor, &microsteps);
    if (result != 0) {
        return result;
    }
    // Zero would divide by zero here, and a number above 256 would give divisor 0, by which the
    // callers then divide.
    if (microsteps <= 0 || microsteps > kCountsPerStep) {
        MessageLog::Printf("Motor %d microstep count %d is not usable; no move sent\n", motor,
                           microsteps);
        return -1;
    }
    *divisor = kCountsPerStep / microsteps;
    return 0;
}

int tvGen2::AxisStep(int axis, double* um)
{
    return ReadStepSize(GetMotorChannel(axis), um);
}

// The references are kept by motor, while axes 4 to 7 stand for motors 0, 2, 1 and 3. Another axis
// gives 0.
int32_t tvGen2::AxisReference(int axis) const
{
    static constexpr int motorOfAxis[4] = {0, 2, 1, 3};
    if (axis >= 4 && axis <= 7) {
        return referencePositions[static_cast<std::size_t>(motorOfAxis[axis - 4])];
    }
    return 0;
}

// Returns true after telling the user, and the caller then sends no move. The limit applies to one
// product model; minimumSize is in micrometres, is set by ResetActuators, and is shown in
// millimetres.
bool tvGen2::RefuseBelowMinimumSize(double size)
{
    if (!(IsTallomerProduct() && HardwareIdentity::model == 0) || !(size < minimumSize)) {
        return false;
    }
    ShowErrorBox(
        FormatC("Specified Size is Beyond Maximum Actuator Range\nWith This "
                "Configuration Minimum Specified Size = %.1f mm\n",
                minimumSize / 1000.0));
    return true;
}

// --- Single moves ---

int tvGen2::MoveAxisTo(int axis, int target)
{
    // Uses the member moveMode, so callers set it before they come here. The target is in
    // microsteps.
    return MoveMotorTo(GetMotorChannel(axis), moveMode, target);
}

int tvGen2::MoveAxisRelative(int axis, int delta)
{
    int32_t actual = 0;
    const int result = ReadActualPosition(GetMotorChannel(axis), &actual);
    if (result != 0) {
        return result;
    }
    // Added as doubles and then saturated, because the int sum could overflow near the ends of the
    // range.
    return MoveAxisTo(axis, gen2::SaturateToInt32(static_cast<double>(actual) + delta));
}

// A wait loop calls this after each query; true means that the motors have been told to stop and
// the caller should give up.
bool tvGen2::CutShortByClosing(const char* what)
{
    if (!WaitCutShortByClosing(what)) {
        return false;
    }
    StopForClosing();
    return true;
}

// Polls until the controller reports no motion. Returns 1 at the end of the motion and -1 on
// closing, on a failed query or on time-out. A time-out ends the waiting without stopping the
// motors.
int tvGen2::WaitWhileMoving()
{
    const int64_t deadline = NowMs() + MoveTimeoutMs();
    for (;;) {
        int32_t moving = 0;
        // The close cancels the query too: its failure is then the close's.
        const int queried = IsMoving(&moving);
        if (CutShortByClosing("the wait for the motion's end")) {
            return -1;
        }
        if (queried != 0) {
            return -1;
        }
        // Tested before the deadline, so a motion seen to have ended counts as ended even when
        // time is up.
        if (moving == 0) {
            return 1;
        }
        if (NowMs() >= deadline) {
            Log("Motion did not end before the move time-out; stopped waiting\n");
            return -1;
        }
        SleepMs(kPollMs);
    }
}

int tvGen2::StopAxis(int axis)
{
    (void)axis;  // the stop command halts every motor
    return StopMotion();
}

void tvGen2::StopAllAxes()
{
    StopMotion();
    SleepMs(200);
}

int tvGen2::GetMoveTableSpace(int* entries)
{
    *entries = 0;
    return 0;
}

int tvGen2::GetAxisResolution(int axis, double* um)
{
    // tvGen2's own axis map, also for a product layer with a map of its own.
    return ReadStepSize(tvGen2::GetMotorChannel(axis), um);
}

// --- Windows ---

tvGen2::ForceWindow tvGen2::ComputeForceWindow(int channel, int speed) const
{
    // The force records are looked up by the channel's primary motor; without a usable motor the
    // default window is returned.
    const int motor = GetPrimaryMotor(channel);
    ForceWindow window;
    if (motor < 0 || motor >= static_cast<int>(axes.size())) {
        return window;
    }
    const AxisRecord& axis = axes[static_cast<std::size_t>(motor)];
    const double c = axis.fullScale * 10.0;
    window.high = c;
    window.low = -c;
    bool safeLoad = false;
    // Fast jogs of large cells are held to 200 N. Full scale 50000 is 500000 mN: speed 8 gives
    // ±200000 and kind 2, speed 7 gives ±500000 and kind 1.
    if (speed > kSafeLoadSpeed && c > kSafeLoadMn) {
        window.high = kSafeLoadMn;
        window.low = -kSafeLoadMn;
        safeLoad = true;
    }
    // Pressure sensors replace the window set above with an asymmetric one: at 10000 it runs from
    // -500 to 9500.
    if (IsPressureSensorType(axis.sensorType)) {
        window.high = 0.95 * c;
        window.low = -0.05 * c;
    }
    // JogChannel keeps the kind and uses 2 to choose the safe-load message.
    window.kind = axis.sensorType == 0 ? 0 : (safeLoad ? 2 : 1);
    return window;
}

// Translates a force window into raw units and sends it as window type 1; type 0 is the position
// window. Mode 0 removes it, and the limits are then ignored.
int tvGen2::SetChannelForceLimits(int motor, int mode, double low, double high)
{
    if (mode == 0) {
        return SetWindow(motor, 1, 0, 0, 0);
    }
    int32_t rawLow = RoundHalfUp(ForceToRaw(motor, low));
    const int32_t rawHigh = RoundHalfUp(ForceToRaw(motor, high));
    if (motor >= 0 && motor < static_cast<int>(axes.size()) &&
        IsPressureSensorType(axes[static_cast<std::size_t>(motor)].sensorType)) {
        // The lower limit given by the caller is not used for pressure sensors.
        rawLow = 0;
    }
    // With a negative polarity the lower force has the higher raw value, so the two are put in
    // order again.
    return SetWindow(motor, 1, mode, std::min(rawLow, rawHigh), std::max(rawLow, rawHigh));
}

// Limits are micrometres from the axis's reference. The pointers may be null when disabling; when
// enabling, null gives -1.
int tvGen2::SetAxisLimits(int axis, bool enable, int* min, int* max)
{
    const int motor = GetMotorChannel(axis);
    if (!enable) {
        return SetWindow(motor, 0, 0, 0, 0);
    }
    if (min == nullptr || max == nullptr) {
        return -1;
    }
    double step = 0.0;
    const int result = AxisStep(axis, &step);
    if (result != 0) {
        return result;
    }
    const double reference = AxisReference(axis);
    auto bound = [&](int um) {
        // At 2.5 µm per step and reference 5000, a bound of 1000 µm becomes 102400 + 5000 = 107400
        // counts. Results at or below zero are raised to 1, so the window stays in positive
        // counts.
        const int32_t counts = RoundHalfUp(um / (step / kCountsPerStep) + reference);
        return counts <= 0 ? 1 : counts;
    };
    return SetWindow(motor, 0, 1, bound(*min), bound(*max));
}

// Like SetAxisLimits but by channel: it uses the primary motor and its reference, and does not
// raise low bounds to 1.
int tvGen2::SetChannelPositionLimits(int channel, bool enable, double min, double max)
{
    const int motor = GetPrimaryMotor(channel);
    if (!enable) {
        return SetWindow(motor, 0, 0, 0, 0);
    }
    double step = 0.0;
    const int result = ReadStepSize(motor, &step);
    if (result != 0) {
        return result;
    }
    const double reference = ReferenceOf(motor);
    auto bound = [&](double um) { return RoundHalfUp(um / (step / kCountsPerStep) + reference); };
    return SetWindow(motor, 0, 1, bound(min), bound(max));
}

// --- Positions ---

int tvGen2::GetPosition(int* x, int* y)
{
    // The counters are kept in axis order, the references in motor order; this is why c[1] is
    // paired with ref[2] and c[2] with ref[1] further down.
    std::array<int32_t, 4> c{};  // counters of axes 4..7
    for (int i = 0; i < 4; ++i) {
        const int result =
            ReadPositionCounter(GetMotorChannel(4 + i), &c[static_cast<std::size_t>(i)]);
        if (result != 0) {
            return result;
        }
    }
    if (channels.size() == 1) {
        *x = CountsToMicrons(GetMotorChannel(4), c[0]);
        *y = 0;
        return 0;
    }
    double s4 = 0.0;
    int result = AxisStep(4, &s4);
    if (result != 0) {
        return result;
    }
    const auto& ref = referencePositions;
    // Counts back to micrometres: 102400 counts at 2.5 µm per step are 1000 µm.
    auto size = [](double counts, double step) { return counts * step / kCountsPerStep; };
    if (IsVasculonProduct()) {
        *x = gen2::SaturateToInt32(size(c[0] - ref[0], s4) / 2 + size(c[3] - ref[3], s4) / 2);
        *y = gen2::SaturateToInt32(size(c[2], s4));  // the twist counter, without reference
        return 0;
    }
    // With two channels a size is the mean of the two actuators of that direction, each taken from
    // its own reference: 1000 µm and 1200 µm give 1100. Axes 6 and 7 share the step size of axis
    // 6.
    double s6 = 0.0;
    result = AxisStep(6, &s6);
    if (result != 0) {
        return result;
    }
    *x = gen2::SaturateToInt32(size(c[1] - ref[2], s4) / 2 + size(c[0] - ref[0], s4) / 2);
    *y = gen2::SaturateToInt32(size(c[2] - ref[1], s6) / 2 + size(c[3] - ref[3], s6) / 2);
    return 0;
}

// Takes the references in the order of axes 4 to 7 and files them by motor, so b and c change
// places. With one channel the four members share a. The members are set before the registers, and
// the first failed register write is returned.
int tvGen2::SetReferences(int a, int b, int c, int d)
{
    referencePositions[0] = a;
    if (channels.size() == 1) {
        referencePositions[1] = a;
        referencePositions[2] = a;
        referencePositions[3] = a;
    } else {
        referencePositions[1] = c;
        referencePositions[2] = b;
        referencePositions[3] = d;
    }
    const std::pair<int, int> writes[] = {{0, a}, {2, b}, {1, c}, {3, d}};
    for (const auto& [motor, value] : writes) {
        const int result = WriteMotorRegister(motor, gen2::MotorRegister::Reference, value);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// Makes the present counters the references, so distances measured from them start at zero. The
// four counters are read before a reference changes; a failed read leaves the old set whole.
int tvGen2::ZeroSize()
{
    std::array<int32_t, 4> c{};
    for (int i = 0; i < 4; ++i) {
        const int result =
            ReadPositionCounter(GetMotorChannel(4 + i), &c[static_cast<std::size_t>(i)]);
        if (result != 0) {
            return result;
        }
    }
    const int result = SetReferences(c[0], c[1], c[2], c[3]);
    if (result != 0) {
        return result;
    }
    positionsChanged = 1;
    ShowChannelPosition(0);
    ShowChannelPosition(1);
    return 0;
}

// Declares the present position to be the given size by moving the reference, not the motor. With
// 2 mm, 2.5 µm per step and counter 300000 the reference becomes 300000 - 204800 = 95200. A
// failure returns silently, before the display is updated.
void tvGen2::SetSize(double mm)
{
    double step = 0.0;
    if (AxisStep(4, &step) != 0) {
        return;
    }
    int32_t counter = 0;
    if (ReadPositionCounter(GetMotorChannel(4), &counter) != 0) {
        return;
    }
    const int32_t r =
        gen2::SaturateToInt32(static_cast<double>(counter) - SizeToCounts(mm * 1000.0, step));
    if (SetReferences(r, r, r, r) != 0) {
        return;
    }
    positionsChanged = 1;
    ShowChannelPosition(0);
}

// Declares the channel's present position to be the given one by recomputing the reference of its
// motor and, if there is one, of the paired motor. Returns -1 when either motor has no place in
// the reference table.
int tvGen2::SetChannelPosition(int channel, double um)
{
    const int motor = GetPrimaryMotor(channel);
    if (motor < 0 || motor >= static_cast<int>(referencePositions.size())) {
        MessageLog::Printf("Channel %d has no motor channel; position not set\n", channel);
        return -1;
    }
    const bool paired = motor < static_cast<int>(motorBlocks.size()) &&
                        motorBlocks[static_cast<std::size_t>(motor)].paired;
    const int pairedMotor = paired ? motorBlocks[static_cast<std::size_t>(motor)].pairedMotor : -1;
    if (paired && (pairedMotor < 0 || pairedMotor >= static_cast<int>(referencePositions.size()))) {
        MessageLog::Printf("Motor %d is outside the six motor channels; skipped\n", pairedMotor);
        return -1;
    }
    // Sets the reference of one motor; negative tells that it went below zero.
    auto place = [&](int m, int32_t* reference) {
        double step = 0.0;
        int result = ReadStepSize(m, &step);
        if (result != 0) {
            return result;
        }
        int32_t counter = 0;
        result = ReadPositionCounter(m, &counter);
        if (result != 0) {
            return result;
        }
        *reference = gen2::SaturateToInt32(static_cast<double>(counter) -
                                           std::round(um / step * kCountsPerStep));
        result = WriteMotorRegister(m, gen2::MotorRegister::Reference, *reference);
        // The member follows the register only after a successful write, so the two stay in step.
        if (result == 0) {
            referencePositions[static_cast<std::size_t>(m)] = *reference;
        }
        return result;
    };
    // Two passes at most. At 2.5 µm per step, 1000 µm and counter 50000 give reference -52400; the
    // counters are then set to kRecentredCount and the second pass gives 11680000 - 102400 =
    // 11577600. The second result is accepted as it is, which rules out an endless loop.
    for (int pass = 0; pass < 2; ++pass) {
        int32_t reference = 0;
        int32_t pairedReference = 0;
        int result = place(motor, &reference);
        if (result == 0 && paired) {
            result = place(pairedMotor, &pairedReference);
        }
        if (result != 0) {
            return result;
        }
        if (pass == 1 || (reference >= 0 && pairedReference >= 0)) {
            break;
        }
        // Size zero would lie below the counters' range: move both into the middle.
        SetPositionCounter(static_cast<unsigned>(motor), kRecentredCount);
        if (paired) {
            SetPositionCounter(static_cast<unsigned>(pairedMotor), kRecentredCount);
        }
    }
    positionsChanged = 1;
    ShowChannelPosition(channel);
    return 0;
}

// The display is optional: without a control for the motor, a callback or a readable position it
// does nothing and still returns 0, so callers need not check it.
int tvGen2::ShowChannelPosition(int channel)
{
    const int motor = GetPrimaryMotor(channel);
    if (motor < 0 || motor >= static_cast<int>(channels.size()) ||
        !(channels[static_cast<std::size_t>(motor)].displayFlags & 1)) {
        return 0;
    }
    // Indexed by motor; motors above 2 have no control.
    static constexpr int controlOf[3] = {50, 51, 75};
    if (motor > 2 || GetControlTextCallback() == nullptr) {
        return 0;
    }
    double um = 0.0;
    if (GetChannelPosition(motor, &um) != 0) {
        return 0;
    }
    SetControlText(FormatC("%d", gen2::SaturateToInt32(std::round(um))), controlOf[motor]);
    return 0;
}

int tvGen2::ShowChannelPositions()
{
    for (std::size_t c = 0; c < channels.size(); ++c) {
        ShowChannelPosition(static_cast<int>(c));
    }
    return 0;
}

// Shows the position and stores the counter of the motor and of its paired motor. Call it after
// the motor has come to rest, as JogMotor and MoveChannelToSize do, because the counter is read
// once. The first failure ends the sequence and is returned.
int tvGen2::StoreJogEndPosition(int motor)
{
    if (motor < 0 || motor >= 6) {
        MessageLog::Printf("Motor %d is outside the six motor channels; skipped\n", motor);
        return -1;
    }
    ShowChannelPosition(motor);
    int result = WriteMotorRegister(motor, gen2::MotorRegister::StoredValid, 1);
    int32_t counter = 0;
    if (result == 0) {
        result = ReadPositionCounter(motor, &counter);
    }
    if (result == 0) {
        result = WriteMotorRegister(motor, gen2::MotorRegister::StoredPosition, counter);
    }
    if (result == 0 && motor < static_cast<int>(motorBlocks.size()) &&
        motorBlocks[static_cast<std::size_t>(motor)].paired) {
        const int paired = motorBlocks[static_cast<std::size_t>(motor)].pairedMotor;
        result = ReadPositionCounter(paired, &counter);
        if (result == 0) {
            result = WriteMotorRegister(paired, gen2::MotorRegister::StoredPosition, counter);
        }
    }
    return result;
}

// --- Moves to a size ---

int tvGen2::VerifyAxisPosition(int axis, int32_t want, int divisor, const char* format, int* misses)
{
    int32_t counter = 0;
    const int result = ReadPositionCounter(GetMotorChannel(axis), &counter);
    if (result != 0) {
        return result;
    }
    // The target went out in whole microsteps, so compare there: a move that ended on the
    // target microstep is no miss even when the counts below a microstep differ.
    const int32_t got = counter / divisor;
    const int32_t wanted = want / divisor;
    // With divisor 16, counts 102400 and 102405 are both microstep 6400 and agree. A difference is
    // logged, counted and kept as error 1024, but 0 is still returned; a non-zero result means
    // that the counter could not be read.
    if (got != wanted) {
        if (misses != nullptr) {
            ++*misses;
        }
        MessageLog::Printf(format, got, wanted);
        StoreError(1024);
    }
    return 0;
}

// Moves the single actuator to x micrometres from its reference. Refusal of a size below the
// minimum comes before the stored positions are invalidated, so a refused move leaves them valid.
int tvGen2::MoveToSizeOneChannel(double x, bool verify, int* misses)
{
    double step = 0.0;
    int result = AxisStep(4, &step);
    if (result != 0) {
        return result;
    }
    if (RefuseBelowMinimumSize(x)) {
        return -1;
    }
    StorePositions(false, 0, 0, 0, 0);
    // Cells below 5000 mN, that is 5 N, move with mode 8, others with mode 9. MoveAxisTo picks the
    // mode up from this member.
    moveMode = axes[0].fullScale * 10.0 < 5000.0 ? 8 : 9;
    const int32_t t = SizeToCounts(x, step);
    int divisor = 1;
    result = MicrostepDivisor(GetMotorChannel(4), &divisor);
    if (result != 0) {
        return result;
    }
    const int32_t want = gen2::SaturateToInt32(static_cast<double>(referencePositions[0]) + t);
    // The target is worked out in counts and sent in microsteps: 107400 with divisor 16 goes out
    // as 6712, and the rest is dropped.
    result = MoveAxisTo(4, want / divisor);
    if (result != 0) {
        return result;
    }
    // The result of the wait is not used; with verify, the position check below tells where the
    // move ended.
    WaitWhileMoving();
    if (verify) {
        return VerifyAxisPosition(4, want, divisor, "X- Pos = %d, Want = %d\n", misses);
    }
    return 0;
}

// Drives the four actuators, axes 4 and 5 to x and axes 6 and 7 to y. The caller, MoveToSize, has
// already set the force window of channel 0, so channel 1 is the one added here.
int tvGen2::MoveToSizeTwoChannels(double x, double y, bool protect, bool verify, int* misses)
{
    if (protect) {
        const double c = axes[1].fullScale * 10.0;
        SetChannelForceLimits(GetPrimaryMotor(1), 2, -c, c);
    }
    StorePositions(false, 0, 0, 0, 0);
    int divisor = 1;
    int result = MicrostepDivisor(GetMotorChannel(4), &divisor);
    if (result != 0) {
        return result;
    }
    // One mode serves both directions, so the weaker load cell decides.
    const int mode = axes[0].fullScale * 10.0 < 5000.0 || axes[1].fullScale * 10.0 < 5000.0 ? 8 : 9;
    struct Target {
        int axis;
        double size;
        int32_t want;
        const char* format;
    };
    Target targets[4] = {{4, x, 0, "X- Pos = %d, Want = %d\n"},
                         {5, x, 0, "X+ Pos = %d, Want = %d\n"},
                         {6, y, 0, "Y- Pos = %d, Want = %d\n"},
                         {7, y, 0, "Y+ Pos = %d, Want = %d\n"}};
    // The four moves are started one after another without waiting, so the actuators travel
    // together. The divisor read for axis 4 is used for each of them, the step size is read per
    // axis.
    for (Target& target : targets) {
        double step = 0.0;
        result = AxisStep(target.axis, &step);
        if (result != 0) {
            return result;
        }
        const int32_t t = SizeToCounts(target.size, step);
        target.want = gen2::SaturateToInt32(static_cast<double>(AxisReference(target.axis)) + t);
        moveMode = mode;
        result = MoveAxisTo(target.axis, target.want / divisor);
        if (result != 0) {
            return result;
        }
    }
    for (int i = 0; i < 4; ++i) {
        WaitWhileMoving();
    }
    if (verify) {
        // A missed position does not end this loop, so misses can reach 4; a failed read does.
        for (const Target& target : targets) {
            result = VerifyAxisPosition(target.axis, target.want, divisor, target.format, misses);
            if (result != 0) {
                return result;
            }
        }
    }
    return 0;
}

// Sizes are in micrometres. Returns 1 when the emergency stop check refuses the move, the error of
// a failed step, or 0. A move that ran into load cell protection also gives 0 and is reported to
// the user in a message box. The misses are counted only with verify.
int tvGen2::MoveToSize(double x, double y, bool protect, bool verify, int* misses)
{
    if (CheckEmergencyStop(false) != 0) {
        return 1;
    }
    // Cleared once here, because the position checks further down add to it.
    if (verify && misses != nullptr) {
        *misses = 0;
    }
    if (IsHighLoadState(axisStates[0])) {
        WriteSetting(gen2::Setting::HighLoad0, 1);
    }
    if (IsHighLoadState(axisStates[1])) {
        WriteSetting(gen2::Setting::HighLoad0 + 1, 1);
    }
    if (protect) {
        const double c = axes[0].fullScale * 10.0;
        // The window spans the full scale of the cell in both directions, in millinewtons.
        SetChannelForceLimits(GetPrimaryMotor(0), 2, -c, c);
    }
    const int result = channels.size() <= 1 ? MoveToSizeOneChannel(x, verify, misses)
                                            : MoveToSizeTwoChannels(x, y, protect, verify, misses);
    if (result != 0) {
        return result;
    }
    ShowChannelPosition(0);
    if (channels.size() > 1) {
        ShowChannelPosition(1);
    }
    // The moves marked the stored positions invalid; this stores the new ones and marks them valid
    // again.
    SavePositions(0);
    if (ReadParameter(gen2::Param::RunState) == gen2::Param::RunStateLoadCellProtected) {
        ShowErrorBox(channels.size() <= 1 ? kMoveAbortedOne : kMoveAbortedMany);
    }
    if (protect) {
        SetChannelForceLimits(GetPrimaryMotor(0), 0, 0.0, 0.0);
        if (channels.size() == 2) {
            SetChannelForceLimits(GetPrimaryMotor(1), 0, 0.0, 0.0);
        }
    }
    CheckEmergencyStop(false);
    return 0;
}

// Moves one channel with its own mode and force window. Returns 1 when the emergency stop check
// refuses, -1 for a refused size, a missing motor or a run that ended in load cell protection, and
// otherwise the first error or 0.
int tvGen2::MoveChannelToSize(int channel, double size, int mode)
{
    if (CheckEmergencyStop(false) != 0) {
        return 1;
    }
    const int motor = GetPrimaryMotor(channel);
    if (motor < 0 || motor >= 6) {
        MessageLog::Printf("Channel %d has no motor channel; no move sent\n", channel);
        return -1;
    }
    const AxisRecord& axis = axes[static_cast<std::size_t>(motor)];
    // Small cells of type 1 override the caller's mode: full scale 50 is 500 mN and gives 5, full
    // scale 300 is 3000 mN and gives 6.
    if (axis.sensorType == 1 && axis.fullScale * 10.0 < 5000.0) {
        mode = axis.fullScale * 10.0 < 1000.0 ? 5 : 6;
    }
    double step = 0.0;
    int result = ReadStepSize(motor, &step);
    if (result != 0) {
        return result;
    }
    // Written as a negated comparison so that NaN is refused along with zero and negative steps.
    if (!(GetMotorStep(motor) > 0.0)) {
        MessageLog::Printf("Motor %d has no usable step size; no move sent\n", motor);
        return -1;
    }
    if (RefuseBelowMinimumSize(size)) {
        return -1;
    }
    if (channel >= 0 && channel < static_cast<int>(axisStates.size()) &&
        IsHighLoadState(axisStates[static_cast<std::size_t>(channel)])) {
        WriteSetting(gen2::Setting::HighLoad0 + static_cast<unsigned>(channel), 1);
    }
    // Marked invalid for the time of the move; StoreJogEndPosition marks it valid again at the
    // end.
    WriteMotorRegister(motor, gen2::MotorRegister::StoredValid, 0);
    // The mode takes the place of the jog speed, so modes above 7 also get the 200 N limit on
    // large cells.
    const ForceWindow window = ComputeForceWindow(channel, mode);
    SetChannelForceLimits(motor, 2, window.low, window.high);
    result = MoveChannelTo(channel, mode, MicronsToCounts(channel, size));
    if (result != 0) {
        return result;
    }
    WaitWhileMoving();
    StoreJogEndPosition(motor);
    // Read before the window is removed, and returned after the clean-up has been done.
    const int outcome =
        ReadParameter(gen2::Param::RunState) == gen2::Param::RunStateLoadCellProtected ? -1 : 0;
    SetChannelForceLimits(motor, 0, 0.0, 0.0);
    CheckEmergencyStop(false);
    return outcome;
}

// Sends one axis to half the given size from its reference: 2000 µm at 2.5 µm per step are 102400
// counts. It neither waits nor checks the end position; that is up to the caller.
int tvGen2::MoveAxisToSize(int axis, double size)
{
    moveMode = 9;
    int divisor = 1;
    int result = MicrostepDivisor(GetMotorChannel(axis), &divisor);
    if (result != 0) {
        return result;
    }
    double step = 0.0;
    result = AxisStep(axis, &step);
    if (result != 0) {
        return result;
    }
    const int32_t t = SizeToCounts(size * 0.5, step);
    return MoveAxisTo(
        axis, gen2::SaturateToInt32((static_cast<double>(t) + AxisReference(axis)) / divisor));
}

// A failed homing is returned and no move is sent.
int tvGen2::ResetActuator(int axis, double size)
{
    const int result = HomeMotor(GetMotorChannel(axis));
    if (result != 0) {
        return result;
    }
    return MoveAxisToSize(axis, size);
}

int tvGen2::ResetActuators(int, int, int, int)
{
    // The four arguments are not used; which motors are homed follows from the channel table.
    if (CheckEmergencyStop(true) == 1) {
        return -1;
    }
    // The motors of the actuator channels (kind 0) with their homeable and paired flags.
    struct Actuator {
        int motor;
        bool homeable;
        int paired;  // -1 without a paired motor
        bool pairedHomeable;
    };
    // The list is built before anything moves, and the later loops for windows, homing and storing
    // work from it.
    std::vector<Actuator> actuators;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const ChannelRecord& channel = channels[i];
        if (channel.kind != 0) {
            continue;
        }
        Actuator actuator{channel.motorChannel, IsChannelHomeable(static_cast<int>(i)), -1, false};
        if (actuator.motor < static_cast<int>(motorBlocks.size())) {
            const MotorBlock& block = motorBlocks[static_cast<std::size_t>(actuator.motor)];
            if (block.paired) {
                actuator.paired = block.pairedMotor;
                actuator.pairedHomeable = block.pairedMotor < motorBlocks.size() &&
                                          motorBlocks[block.pairedMotor].homeable != 0;
            }
        }
        if (i < axisStates.size() && IsHighLoadState(axisStates[i])) {
            WriteSetting(gen2::Setting::HighLoad0 + static_cast<unsigned>(actuator.motor), 1);
        }
        actuators.push_back(actuator);
    }
    const double c = axes[0].fullScale * 10.0;
    // The windows are set in a loop of their own, so no homeable channel motor starts before these
    // are in place. They use the full scale of axis 0.
    for (const Actuator& actuator : actuators) {
        if (actuator.homeable) {
            SetChannelForceLimits(actuator.motor, 2, -c, c);
        }
    }
    for (const Actuator& actuator : actuators) {
        if (actuator.homeable) {
            const int result = HomeMotor(actuator.motor);
            if (result != 0) {
                return result;
            }
        }
        if (actuator.paired >= 0 && actuator.pairedHomeable) {
            const int result = HomeMotor(actuator.paired);
            if (result != 0) {
                return result;
            }
        }
    }
    // One wait covers the motors homed above.
    WaitWhileMoving();
    if (ReadParameter(gen2::Param::RunState) == gen2::Param::RunStateLoadCellProtected) {
        ShowErrorBox(kResetAborted);
    }
    int32_t counter = 0;
    // Non-homeable actuators are included: their window is cleared and their present position
    // stored as well.
    for (const Actuator& actuator : actuators) {
        SetChannelForceLimits(actuator.motor, 0, 0.0, 0.0);
        WriteMotorRegister(actuator.motor, gen2::MotorRegister::StoredValid, 1);
        const int result = ReadPositionCounter(actuator.motor, &counter);
        if (result != 0) {
            return result;
        }
        WriteMotorRegister(actuator.motor, gen2::MotorRegister::StoredPosition, counter);
    }
    if (IsTallomerProduct() && HardwareIdentity::model == 0 && !actuators.empty()) {
        // The counter still holds the value of the last actuator in the list; the test for an
        // empty list keeps the initial 0 from being taken as the travel end.
        travelEnd = counter;
        double step = 0.0;
        if (AxisStep(4, &step) == 0) {
            // Travel end 107400 and reference 5000 at 2.5 µm per step give 1000 µm, from which
            // travelGap is taken. RefuseBelowMinimumSize, Preload and CheckRangeAndStorePositions
            // use the result, so it is out of date once the reference changes.
            minimumSize =
                (static_cast<double>(travelEnd) - referencePositions[0]) * step / kCountsPerStep -
                travelGap;
        }
        WriteMotorRegister(0, gen2::MotorRegister::TravelEnd, travelEnd);
    }
    ShowChannelPositions();
    CheckEmergencyStop(false);
    return 0;
}

// --- Jogging ---

void tvGen2::Jog(int axis, int speed, int direction, int mirror)
{
    JogChannel(GetMotorChannel(axis), speed, direction, mirror);
}

void tvGen2::JogAxis(int axis)
{
    Jog(axis, jogSpeed, jogDirection, jogMirror);
}

void tvGen2::RefreshJog()
{
    // Any jogChannel other than 0 jogs channel 1.
    JogChannel(jogChannel != 0 ? 1 : 0, jogSpeed, jogDirection, jogMirror);
}

// Sets the force window that fits the jog, sends the jog and reports a load cell protection that
// was already active on entry. The window goes out before the motor command, so the motor does not
// start without it.
int tvGen2::JogChannel(int channel, int speed, int direction, int mirror)
{
    int windowDirection = direction;
    if (channel >= 0 && channel < static_cast<int>(axes.size()) &&
        axes[static_cast<std::size_t>(channel)].polarity != -1) {
        // The window mode below is 3 or 4 and depends on the direction in raw units. Polarity 1
        // with direction 0 gives 1 and so mode 4; polarity -1 keeps the direction as it is.
        windowDirection = direction == 0 ? 1 : 0;
    }
    // Command 24 is left pending; another one is dropped when a jog starts or stops.
    if (pendingCommand != 24) {
        pendingCommand = 0;
    }
    const int32_t state = ReadParameter(gen2::Param::RunState);
    const ForceWindow window = ComputeForceWindow(channel, speed);
    const int motor = GetPrimaryMotor(channel);
    if (speed == 0) {
        SetChannelForceLimits(motor, 0, 0.0, 0.0);
    } else {
        // Remembered from the last moving jog and left alone at speed 0, so the message after a
        // stop still names the limit that applied.
        m_jogWindowKind = window.kind;
        SetChannelForceLimits(motor, 3 + windowDirection, window.low, window.high);
    }
    // A mirrored jog is addressed to the channel's primary motor, a plain one uses the channel
    // number as the motor number.
    const int result = JogMotor(mirror ? motor : channel, speed, direction, mirror);
    if (state == gen2::Param::RunStateLoadCellProtected) {
        ShowErrorBox(m_jogWindowKind == 2   ? kSafeLoadReached
                     : channels.size() <= 1 ? kJogAbortedOne
                                            : kJogAbortedMany);
    }
    return result;
}

// Returns 1 for a new speed, 0 for the same one and -1 for an unknown motor. The direction is not
// compared: the same speed in another direction counts as no change.
int tvGen2::CheckJogChange(int motor, int speed)
{
    if (motor < 0 || motor >= static_cast<int>(channelJogSpeed.size())) {
        MessageLog::Printf("Motor %d is outside the motor channels; no jog sent\n", motor);
        return -1;
    }
    return speed == channelJogSpeed[static_cast<std::size_t>(motor)] ? 0 : 1;
}

// Does not check the motor number; JogMotor has passed it through CheckJogChange before. At speed
// 0 the last direction is kept.
void tvGen2::RecordJog(int motor, int speed, int direction)
{
    const std::size_t m = static_cast<std::size_t>(motor);
    channelJogSpeed[m] = speed;
    if (speed != 0) {
        channelJogDirection[m] = static_cast<uint8_t>(direction);
    }
    channelJogging[m] = speed != 0 ? 1 : 0;
}

int tvGen2::JogMotor(int motor, int speed, int direction, int mirror)
{
    // Repeated calls with the same speed end here, so a jog that is refreshed again and again
    // sends its command once.
    if (const int check = CheckJogChange(motor, speed); check <= 0) {
        return check;
    }
    const std::size_t m = static_cast<std::size_t>(motor);
    if (m < axisStates.size() && IsHighLoadState(axisStates[m]) && speed > 0) {
        // The high-load switch of axis 0 serves every motor here.
        WriteSetting(gen2::Setting::HighLoad0, speed > kSafeLoadSpeed ? 1 : 0);
    }
    const int result = SendJogCommand(motor, direction, speed, mirror);
    RecordJog(motor, speed, direction);
    // The counter still runs while the motor slows down, so the position is stored after the wait.
    if (speed == 0) {
        WaitWhileMoving();
        StoreJogEndPosition(motor);
    }
    return result;
}

// --- Preload and the stored positions after it ---

int tvGen2::CheckRangeAndStorePositions()
{
    // Returns the first read error, -1 when the position is below the minimum size, or the result
    // of storing. In the first two cases nothing is stored, and the positions stay invalid as
    // Preload marked them at its start.
    std::array<int32_t, 4> c{};
    const int counted = channels.size() <= 1 ? 1 : 4;
    for (int i = 0; i < counted; ++i) {
        const int result =
            ReadPositionCounter(GetMotorChannel(4 + i), &c[static_cast<std::size_t>(i)]);
        if (result != 0) {
            return result;
        }
    }
    double s4 = 0.0;
    int result = AxisStep(4, &s4);
    if (result != 0) {
        return result;
    }
    const auto& ref = referencePositions;
    int32_t x = 0;
    int32_t y = 0;
    if (counted == 1) {
        x = RoundHalfUp((static_cast<double>(c[0]) - ref[0]) * s4 / kCountsPerStep);
        if (IsTallomerProduct() && HardwareIdentity::model == 0 && x < minimumSize) {
            ShowErrorBox(kBeyondRange);
            return -1;
        }
        y = x;
        // One actuator stands for four, so its counter is stored for each motor.
        c[1] = c[2] = c[3] = c[0];
    } else {
        // y with the Y actuators' own step (only shown; nothing stored depends on it).
        double s6 = 0.0;
        result = AxisStep(6, &s6);
        if (result != 0) {
            return result;
        }
        // 512 is twice 256 and takes the mean of the two actuators: 102400 counts each at 2.5 µm
        // per step contribute 500 µm apiece, together 1000.
        x = gen2::SaturateToInt32((static_cast<double>(c[1]) - ref[2]) * s4 / 512 +
                                  (static_cast<double>(c[0]) - ref[0]) * s4 / 512);
        y = gen2::SaturateToInt32((static_cast<double>(c[3]) - ref[3]) * s6 / 512 +
                                  (static_cast<double>(c[2]) - ref[1]) * s6 / 512);
    }
    if (GetControlTextCallback() != nullptr) {
        SetControlText(FormatC("%d", x), 50);
        SetControlText(FormatC("%d", y), 51);
    }
    // The counters are in the order of axes 4 to 7, as StorePositions expects.
    return StorePositions(true, c[0], c[1], c[2], c[3]);
}

// Brings the force-controlled axes to their preload within a position window around the present
// size. It sets the limits, sends slowed parameters, starts the controller's preload, waits for
// its end, then removes the limits and stores the new positions. A missed preload is logged and
// still gives 0; non-zero means a failed call or closing.
int tvGen2::Preload()
{
    StorePositions(false, 0, 0, 0, 0);
    int x = 0;
    int y = 0;
    int result = GetPosition(&x, &y);
    if (result != 0) {
        return result;
    }
    int xLow = x - motion.preloadRangeX;
    int xHigh = x + motion.preloadRangeX;
    int yLow = y - motion.preloadRangeY;
    int yHigh = y + motion.preloadRangeY;
    bool strokeLimit = false;
    // The lower limit is moved up to the shortest size the actuator can reach; the flag merely
    // selects the message shown later.
    if (IsTallomerProduct() && HardwareIdentity::model == 0 && xLow < minimumSize) {
        xLow = gen2::SaturateToInt32(minimumSize);
        strokeLimit = true;
    }
    if (channels.size() >= 2) {
        SetAxisLimits(4, true, &xLow, &xHigh);
        SetAxisLimits(5, true, &xLow, &xHigh);
        SetAxisLimits(6, true, &yLow, &yHigh);
        SetAxisLimits(7, true, &yLow, &yHigh);
    } else {
        // With one channel, axis 4 alone gets a window, and limits left on the others are removed.
        SetAxisLimits(4, true, &xLow, &xHigh);
        for (int axis = 5; axis <= 7; ++axis) {
            SetAxisLimits(axis, false, nullptr, nullptr);
        }
    }

    const int32_t firstRateLevel = motion.rateLevel[0];
    for (unsigned a = 0; a < 2; ++a) {
        if (IsHighLoadState(axisStates[a])) {
            WriteSetting(gen2::Setting::HighLoad0 + a, 0);
            // In a high-load state the preload runs at level 7 or below: 9 is sent as 7, 5 stays
            // 5. The original level is put back after sending, so the setting itself is not
            // changed.
            motion.rateLevel[0] = std::min(motion.rateLevel[0], 7);
        }
    }
    SetMotionParameters(true);
    motion.rateLevel[0] = firstRateLevel;

    const int64_t startMs = NowMs();
    const double limitMs = static_cast<double>(motion.preloadTimeLimitS) * 1000.0;
    const int timeMs = gen2::SaturateToInt32(limitMs);
    if (motion.forceControlX) {
        StartPreload(0, timeMs,
                     gen2::SaturateToInt32(ForceToRaw(0, std::trunc(motion.preloadForceX))));
    }
    if (motion.forceControlY) {
        StartPreload(1, timeMs, gen2::SaturateToInt32(ForceToRaw(1, motion.preloadForceY)));
    }

    // The controller ends the preload itself within the time limit; the margin only guards
    // against a controller that never reports the end.
    const int64_t deadline =
        startMs + static_cast<int64_t>(std::max(limitMs, 0.0)) + MoveTimeoutMs();
    int32_t moving = 0;
    result = IsMoving(&moving);
    while (result == 0 && moving != 0) {
        double fx = 0.0;
        double fy = 0.0;
        result = AverageForces(&fx, &fy, 5);
        if (result == 0) {
            result = IsMoving(&moving);
        }
        // Checked before the result is used, since closing can make the queries fail.
        if (CutShortByClosing("the preload")) {
            return -1;
        }
        if (result == 0 && moving != 0 && NowMs() >= deadline) {
            Log("Preload did not end before its deadline; stopped\n");
            StopMotion();
            // Leaves with result 0, so the limits are still removed and the positions stored
            // below.
            break;
        }
        SleepMs(kPreloadPollMs);
    }
    if (result != 0) {
        return CutShortByClosing("the preload") ? -1 : result;
    }

    if (LastSampleStatus() & 0x0800) {
        Log(strokeLimit ? "\nActuators Reached Maximum Stroke Limit\nPreload Not Achieved...\n\n"
                        : "\nActuators Reached Range Limit\nPreload Not Achieved...\n\n");
    }
    // Uses the elapsed time of this program, including the last poll, not a report from the
    // controller.
    if (static_cast<double>(NowMs() - startMs) > limitMs) {
        Log("\nAllowable Time Exceeded\nPreload Not Achieved...\n\n");
    }
    for (int axis = 4; axis <= 7; ++axis) {
        SetAxisLimits(axis, false, nullptr, nullptr);
    }
    CheckRangeAndStorePositions();
    // Sends the normal parameters again, now with the rate level that was restored above.
    SetMotionParameters(false);
    CheckEmergencyStop(false);
    return 0;
}

// --- The contact search ---

int tvGen2::FindContactZero()
{
    // Presses axis 4 forward until the force falls to the threshold, backs off in small steps
    // until it is reached from the other side, and sets the references so that this point reads as
    // the contact gap. The mode is set first because MoveAxisRelative uses it.
    moveMode = 9;
    double r = 0.0;
    int result = GetAxisResolution(kAxisX, &r);
    if (result != 0) {
        return result;
    }
    const double f = axes[0].fullScale * 10.0;
    double threshold = f < 2000.0 ? -500.0 : -1000.0;
    double gapMm = contactGap;
    // The larger bound is tested first, since such cells also exceed the second one. Stiffer
    // thresholds come with a smaller gap: -50000 is five times -10000, and 2.596 mm is five times
    // 0.5192 mm.
    if (f > 1200000.0) {
        threshold = -50000.0;
        gapMm = contactGap - 2.596;
    } else if (f > 400000.0) {
        threshold = -10000.0;
        gapMm = contactGap - 0.5192;
    }

    const int limit = ContactStepLimit();
    int steps = 0;
    double fx = 0.0;
    double fy = 0.0;
    // One step of the search: move, settle, measure; false to end the search.
    auto step = [&](int delta) {
        // The count runs through both loops, so the limit ends a search in which the force does
        // not respond.
        if (++steps > limit) {
            StopMotion();
            MessageLog::Printf("Contact not found within %d steps; search stopped\n", limit);
            result = -1;
            return false;
        }
        result = MoveAxisRelative(kAxisX, delta);
        if (result != 0) {
            return false;
        }
        // The pause lets the move take effect before the force is averaged.
        SleepMs(kPollMs);
        result = AverageForces(&fx, &fy, 20);
        return result == 0;
    };
    // Measured before the first move: if the force is already at or below the threshold, the
    // approach is skipped.
    result = AverageForces(&fx, &fy, 20);
    if (result != 0) {
        return result;
    }
    // Negative, towards contact: a resolution of 2.5 gives -20.
    const int approach = static_cast<int>(-100.0 / r * 0.5);
    while (fx > threshold) {
        if (!step(approach)) {
            return result;
        }
    }
    // At a resolution of 2.5 the formula gives 1, which is raised to 2; without a minimum it could
    // round down to 0 and the axis would not move.
    const int backOff = std::max(static_cast<int>(5.0 / r * 0.5), 2);
    while (fx < threshold) {
        if (!step(backOff)) {
            return result;
        }
    }

    int32_t counter = 0;
    result = ReadPositionCounter(GetMotorChannel(kAxisX), &counter);
    if (result != 0) {
        return result;
    }
    double s = 0.0;
    result = AxisStep(kAxisX, &s);
    if (result != 0) {
        return result;
    }
    // Puts size zero one gap away from the contact point: 1 mm at 2.5 µm per step is 102400 counts
    // below the counter.
    const int32_t reference =
        gen2::SaturateToInt32(static_cast<double>(counter) - SizeToCounts(gapMm * 1000.0, s));
    result = WriteMotorRegister(0, gen2::MotorRegister::Reference, reference);
    if (result != 0) {
        return result;
    }
    // Gives the four motors the same reference and updates the members that the size calculations
    // use.
    result = SetReferences(reference, reference, reference, reference);
    if (result != 0) {
        return result;
    }
    positionsChanged = 1;
    ShowChannelPosition(0);
    return 0;
}

}  // namespace qm
