// The motor model of the second-generation simulator: counters, moves, homing, jogs, the
// force and position windows, the preload and a force law that feeds the sample records.
// Motion runs on the process clock, so a test's fake clock drives it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "devices/gen2/Gen2Protocol.h"
#include "platform/ProcessClock.h"
#include "tests/sim/Gen2Simulator.h"

namespace qm::sim {

namespace {

// A missing argument or text that is no number gives 0, because strtod reports failure that way
// and does not throw.
double ArgNumber(const std::vector<std::string>& args, std::size_t i)
{
    return i < args.size() ? std::strtod(args[i].c_str(), nullptr) : 0.0;
}

// Goes through double, so a decimal field is accepted and cut toward zero: "2.9" gives 2.
int ArgInt(const std::vector<std::string>& args, std::size_t i)
{
    return static_cast<int>(ArgNumber(args, i));
}

// The %g format drops trailing zeros and keeps six significant digits, so 2.5 prints as "2.5" and
// 2.0 as "2".
std::string Number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

constexpr uint32_t kRawLimitBit = 0x0020;  // an actuator reached its limit

}  // namespace

// The silence state has a mutex of its own, apart from the one that guards the model and the
// motors.
void Gen2Simulator::GoSilentWhen(std::function<bool(const Gen2Frame&)> from)
{
    std::lock_guard lock(m_silenceMutex);
    m_silentFrom = std::move(from);
}

void Gen2Simulator::GoSilent()
{
    std::lock_guard lock(m_silenceMutex);
    m_silent = true;
}

// Sends the motion opcodes to AnswerMotion; the doubled backslash in the string is a single
// opcode. AnswerMotion hands 'c' on to AnswerModel, and also ':' and ';' while live samples are
// off.
void Gen2Simulator::InstallMotorModel()
{
    for (char opcode : std::string("bdUVX[\\YZ@]`c:;")) {
        SetHandler(Gen2Key::Command(opcode),
                   [this](const Gen2Frame& frame) { return AnswerMotion(frame); });
    }
    for (const char* name : {"Jogging", "UpdateFromEeprom"}) {
        SetHandler(Gen2Key::Text(name),
                   [this](const Gen2Frame& frame) { return AnswerMotion(frame); });
    }
}

// Counters run at 256 counts per full step whatever the microstep setting, so one count is stepUm
// / 256 um. The microsteps value only scales the positions in 'U' and '['.
void Gen2Simulator::SetMotor(int motor, int microsteps, double stepUm)
{
    std::lock_guard lock(m_modelMutex);
    SimMotor& m = m_motion.motors[motor];
    m.microsteps = microsteps;
    m.stepUm = stepUm;
}

// Does not stop the motor. A jog carries on from the new value, but a timed move computes its
// counter from its start and target and overwrites it at the next step.
void Gen2Simulator::SetMotorCounter(int motor, int32_t counts)
{
    std::lock_guard lock(m_modelMutex);
    m_motion.motors[motor].counter = counts;
}

// Brings the motors up to the present first, which is why this getter is not const. An unknown
// motor reads as 0 and is not created.
int32_t Gen2Simulator::MotorCounter(int motor)
{
    std::lock_guard lock(m_modelMutex);
    AdvanceMotors(NowMs());
    auto found = m_motion.motors.find(motor);
    return found == m_motion.motors.end()
               ? 0
               : static_cast<int32_t>(std::lround(found->second.counter));
}

void Gen2Simulator::SetHomeCount(int motor, int32_t counts)
{
    std::lock_guard lock(m_modelMutex);
    m_motion.motors[motor].homeCount = counts;
}

// Each move takes this time whatever its distance. It is read at every step, so a change also
// affects a move under way; 0 or less makes moves finish at once.
void Gen2Simulator::SetMoveTimeMs(int ms)
{
    std::lock_guard lock(m_modelMutex);
    m_motion.moveTimeMs = ms;
}

// Added to the target of '[' moves only, so that they end off target by this many counts. Homing
// ignores it.
void Gen2Simulator::SetMoveOffset(int32_t counts)
{
    std::lock_guard lock(m_modelMutex);
    m_motion.moveOffset = counts;
}

// Scales jogs given by speed code, while SetSpeedFactor scales those given in um/s. Either is
// applied when the jog starts, so a change leaves a running jog as it is.
void Gen2Simulator::SetJogRate(double countsPerMsPerSpeed)
{
    std::lock_guard lock(m_modelMutex);
    m_motion.jogRate = countsPerMsPerSpeed;
}

void Gen2Simulator::SetSpeedFactor(double factor)
{
    std::lock_guard lock(m_modelMutex);
    m_motion.speedFactor = factor;
}

void Gen2Simulator::SetPreloadRate(double countsPerMs)
{
    std::lock_guard lock(m_modelMutex);
    m_motion.preloadRate = countsPerMs;
}

void Gen2Simulator::SetForceLaw(int channel, const ForceLaw& law)
{
    std::lock_guard lock(m_modelMutex);
    m_motion.laws[channel] = law;
}

int32_t Gen2Simulator::RawLoad(int channel)
{
    std::lock_guard lock(m_modelMutex);
    AdvanceMotors(NowMs());
    return static_cast<int32_t>(std::lround(RawOf(channel)));
}

// A sampleSize above 0 makes ':' and ';' answer with live records; 0 leaves them to the queued
// stream. The size must fit the layout of EncodeGen2Sample: 2 channels with temperature need 4 +
// 12 + 2 + 10 = 28 bytes.
void Gen2Simulator::SetLiveSamples(int channels, bool temperatureWord, std::size_t sampleSize)
{
    std::lock_guard lock(m_modelMutex);
    m_motion.liveChannels = channels;
    m_motion.liveTemperature = temperatureWord;
    m_motion.liveSampleSize = sampleSize;
}

// Needs no AdvanceMotors call, since motion never alters a window: a trip stops the motor but
// leaves the window set.
Gen2Simulator::Window Gen2Simulator::ForceWindowOf(int motor) const
{
    std::lock_guard lock(m_modelMutex);
    auto found = m_motion.motors.find(motor);
    return found == m_motion.motors.end() ? Window{} : found->second.force;
}

Gen2Simulator::Window Gen2Simulator::PositionWindowOf(int motor) const
{
    std::lock_guard lock(m_modelMutex);
    auto found = m_motion.motors.find(motor);
    return found == m_motion.motors.end() ? Window{} : found->second.position;
}

// Turns motor position into a raw reading, with contact below contactCounts and pressing giving a
// negative force. With contact at 1000, counter 744 and stepUm 2, travel is 2 um; slope 10 gives
// -20 mN, and scale 0.5 with zeroRaw 100 gives 60. The caller must hold the model lock.
double Gen2Simulator::RawOf(int channel) const
{
    auto law = m_motion.laws.find(channel);
    if (law == m_motion.laws.end()) {
        return 0.0;
    }
    auto motor = m_motion.motors.find(law->second.motor);
    // The force stays 0 without contact or without a motor for the law, so the reading is then
    // zeroRaw.
    double force = 0.0;
    if (motor != m_motion.motors.end() && motor->second.counter < law->second.contactCounts) {
        const double travelUm =
            (law->second.contactCounts - motor->second.counter) * motor->second.stepUm / 256.0;
        force = -law->second.slopeMnPerUm * travelUm;
    }
    const double raw = law->second.zeroRaw + force / law->second.scaleMnPerCount;
    // Keeps the value within int16, since LiveSample casts it to that type.
    return std::clamp(raw, -32768.0, 32767.0);
}

// Leaves the counter where it is and keeps the windows and gains. Callers that need to know
// whether a preload was running must look before this call.
void Gen2Simulator::StopMotor(SimMotor& motor)
{
    motor.moving = false;
    motor.jogCountsPerMs = 0.0;
    motor.preloading = false;
}

// Converts um/s to counts per ms. With stepUm 2.56 a count is 0.01 um, so 100 um/s at gain 1 and
// factor 1 is 0.1 um/ms, or 10 counts per ms. Any nonzero direction counts up and uses gain 1, and
// zero counts down with gain 0. A step size that is not positive, or a speed that is not finite,
// gives rate 0.
void Gen2Simulator::JogAtSpeed(SimMotor& motor, int direction, double speedUmPerS)
{
    motor.moving = false;
    const double umPerCount = motor.stepUm / 256.0;
    const double gain = motor.gains[direction != 0 ? 1 : 0];
    motor.jogCountsPerMs = umPerCount > 0.0 && std::isfinite(speedUmPerS)
                               ? (direction != 0 ? 1.0 : -1.0) * speedUmPerS * gain *
                                     m_motion.speedFactor / 1000.0 / umPerCount
                               : 0.0;
}

// Covers only motors that already exist, and a missing cell leaves its gain alone. JogAtSpeed
// reads the gain when a jog starts, so a running jog keeps its old rate.
void Gen2Simulator::LoadGainsFromEeprom()
{
    for (auto& [index, motor] : m_motion.motors) {
        for (int direction = 0; direction < 2; ++direction) {
            auto found = m_model.eeprom.find(gen2::Eeprom::MotorGain(index, direction));
            if (found == m_model.eeprom.end()) {
                continue;
            }
            float value = 0.0f;
            std::memcpy(&value, &found->second, sizeof value);
            // A gain that is no positive number leaves the one in use.
            if (std::isfinite(value) && value > 0.0f) {
                motor.gains[static_cast<std::size_t>(direction)] = value;
            }
        }
    }
}

// Brings each motor from its updatedMs to nowMs; the caller must hold the model lock. Calling it
// again with the same time changes nothing. Every reader or command that depends on the current
// position has to call it first, as nothing moves the motors in between.
void Gen2Simulator::AdvanceMotors(int64_t nowMs)
{
    // Channels by motor, for the force windows and the preload.
    auto channelOf = [this](int motor) {
        for (const auto& [channel, law] : m_motion.laws) {
            if (law.motor == motor) {
                return channel;
            }
        }
        // No force law names this motor. The callers then use a raw reading of 0.
        return -1;
    };
    for (auto& [index, motor] : m_motion.motors) {
        const int64_t from = std::max(motor.updatedMs, int64_t{0});
        // In steps of at most 1 ms so that windows and the preload stop where they trip.
        for (int64_t t = from; t < nowMs; ++t) {
            const int64_t next = t + 1;
            // One kind of motion acts per step: a timed move comes before a jog, and a jog before
            // a preload.
            if (motor.moving) {
                const int duration = m_motion.moveTimeMs;
                // The move is linear in time. From 0 to 400 counts in 4 ms, started at 100, the
                // step ending at 101 has fraction 0.25 and counter 100. The check for a duration
                // of 0 or less avoids dividing by zero.
                const double fraction =
                    duration <= 0
                        ? 1.0
                        : std::min(1.0, static_cast<double>(next - motor.startMs) / duration);
                motor.counter = motor.from + (motor.to - motor.from) * fraction;
                if (fraction >= 1.0) {
                    motor.moving = false;
                }
            } else if (motor.jogCountsPerMs != 0.0) {
                motor.counter += motor.jogCountsPerMs;
            } else if (motor.preloading) {
                const int channel = channelOf(index);
                const double raw = channel >= 0 ? RawOf(channel) : 0.0;
                // Past its end time the preload stops without another step, whether or not the
                // target was reached.
                if (next > motor.preloadEndMs) {
                    motor.preloading = false;
                } else {
                    // Steps toward the target and stops once the difference changes sign or
                    // reaches 0 from above. With a target of 60 and steps worth 20 raw counts, a
                    // reading of 100 goes to 80, still above, and then to 60, where it ends. A raw
                    // value above the target lowers the counter, which presses harder.
                    const double before = raw - motor.preloadRaw;
                    motor.counter += (before > 0 ? -1.0 : 1.0) * m_motion.preloadRate;
                    const double after = (channel >= 0 ? RawOf(channel) : 0.0) - motor.preloadRaw;
                    if (before == 0.0 || (before > 0) != (after > 0)) {
                        motor.preloading = false;
                    }
                }
            } else {
                // An idle motor cannot change in the remaining milliseconds, so a long idle time
                // costs nothing. This also means the windows below act only on a motor that was in
                // motion in this step.
                break;
            }
            // The position window is in counts. The counter is set back to the edge it passed
            // before the motor stops, and std::clamp requires low not to exceed high.
            if (motor.position.mode != 0) {
                const double clamped =
                    std::clamp(motor.counter, static_cast<double>(motor.position.low),
                               static_cast<double>(motor.position.high));
                if (clamped != motor.counter) {
                    motor.counter = clamped;
                    // Must come before StopMotor, which clears the preloading flag. Moves and jogs
                    // that hit the window do not set the limit bit.
                    if (motor.preloading) {
                        m_motion.rawStatus |= kRawLimitBit;
                    }
                    StopMotor(motor);
                }
            }
            if (motor.force.mode != 0) {
                const int channel = channelOf(index);
                const double raw = channel >= 0 ? RawOf(channel) : 0.0;
                // The force window is in raw counts and its limits are still allowed values. The
                // counter is not pulled back, so it stays where the limit was passed.
                if (raw < motor.force.low || raw > motor.force.high) {
                    StopMotor(motor);
                    // Assigned as one character: g++ 12 reads the inlined copy of a
                    // literal here as an overlapping copy of absurd size (-Wrestrict).
                    m_model.parameters["3"].assign(1, '6');
                }
            }
        }
        // Set for idle motors too, so that a later jog or move does not replay the time spent
        // standing still.
        motor.updatedMs = nowMs;
    }
}

// Encodes the state as it stands, so the caller must hold the lock and have advanced the motors.
// Only the sample counter changes, going up by one per record.
std::string Gen2Simulator::LiveSample()
{
    Gen2SimSample sample;
    sample.counter = m_motion.sampleCounter++;
    for (int c = 0; c < m_motion.liveChannels && c < 6; ++c) {
        auto law = m_motion.laws.find(c);
        // A channel without a force law reports the motor that has the channel's own number.
        const int motorIndex = law == m_motion.laws.end() ? c : law->second.motor;
        auto motor = m_motion.motors.find(motorIndex);
        sample.positions[static_cast<std::size_t>(c)] =
            motor == m_motion.motors.end()
                ? 0
                : static_cast<int32_t>(std::lround(motor->second.counter));
        sample.raw[static_cast<std::size_t>(c)] = static_cast<int16_t>(std::lround(RawOf(c)));
    }
    sample.rawStatus = m_motion.rawStatus;
    return EncodeGen2Sample(sample, m_motion.liveChannels, m_motion.liveTemperature,
                            m_motion.liveSampleSize);
}

// Answers motion commands under the lock in an inner scope. That scope has to end before the final
// AnswerModel call, which locks the same mutex.
Gen2Answer Gen2Simulator::AnswerMotion(const Gen2Frame& frame)
{
    const std::vector<std::string> args = SplitArgs(frame.args);
    {
        std::lock_guard lock(m_modelMutex);
        const int64_t now = NowMs();
        // Motion up to now must be settled under the old state before the command changes it;
        // otherwise a new jog or window would apply to time already past.
        AdvanceMotors(now);
        // While parameter "20" is nonzero, new moves, homing, jogs and preloads are acknowledged
        // but not started. Motion already under way goes on, and stop commands still work.
        auto pressed = [this] {
            auto found = m_model.parameters.find("20");
            return found != m_model.parameters.end() && std::atoi(found->second.c_str()) != 0;
        };
        const int m = ArgInt(args, 0);
        auto motorAt = [this, now](int index) -> SimMotor& {
            SimMotor& motor = m_motion.motors[index];
            // A new motor starts its clock at the present. Left at 0, its first motion would be
            // stepped from time 0.
            if (motor.updatedMs == 0) {
                motor.updatedMs = now;
            }
            return motor;
        };
        auto startMove = [&](SimMotor& motor, double to) {
            motor.from = motor.counter;
            motor.to = to;
            motor.startMs = now;
            motor.moving = true;
            motor.jogCountsPerMs = 0.0;
            if (m_motion.moveTimeMs <= 0) {
                motor.counter = to;
                motor.moving = false;
            }
        };
        if (frame.kind == Gen2FrameKind::Text && frame.name == "UpdateFromEeprom") {
            LoadGainsFromEeprom();
            return Gen2Answer::Ack();
        }
        if (frame.kind == Gen2FrameKind::Text) {
            // "Jogging(m,2,dir,speed)" jogs motor m at um/s, "Jogging(m,0,0,0.0)" stops it;
            // the jog-code form of five fields is only acknowledged.
            if (args.size() == 4) {
                // Any second field other than 2 counts as speed 0, and speed 0 is let through even
                // while pressed() holds, so a stop is never refused.
                const double speed = ArgInt(args, 1) == 2 ? ArgNumber(args, 3) : 0.0;
                if (speed == 0.0 || !pressed()) {
                    JogAtSpeed(motorAt(m), ArgInt(args, 2), speed);
                }
            }
            return Gen2Answer::Ack();
        }
        switch (frame.opcode) {
            case 'b':
                return Gen2Answer::Line(std::to_string(motorAt(m).microsteps));
            case 'd':
                return Gen2Answer::Line(Number(motorAt(m).stepUm));
            case 'U': {
                const SimMotor& motor = motorAt(m);
                // Counts per microstep: 16 microsteps give 256 / 16 = 16, so counter 1600 reads as
                // 100. A setting above 256 would divide to 0, which std::max raises to 1.
                const int divisor = motor.microsteps > 0 ? 256 / motor.microsteps : 1;
                return Gen2Answer::Line(std::to_string(
                    static_cast<int32_t>(std::lround(motor.counter)) / std::max(divisor, 1)));
            }
            case 'V':
                return Gen2Answer::Line(
                    std::to_string(static_cast<int32_t>(std::lround(motorAt(m).counter))));
            case 'X':
                motorAt(m).counter = ArgInt(args, 1);
                return Gen2Answer::Ack();
            case '[': {
                if (pressed()) {
                    return Gen2Answer::Ack();
                }
                // Numbers from 100 up address a channel's motor and give the target in counts;
                // lower ones address the motor itself in microsteps. At 16 microsteps a target of
                // 100 for motor 0 means 1600 counts, the same place as 1600 for number 100 if
                // channel 0 uses that motor.
                if (m >= 100) {
                    auto law = m_motion.laws.find(m - 100);
                    SimMotor& motor =
                        motorAt(law == m_motion.laws.end() ? m - 100 : law->second.motor);
                    startMove(motor, ArgInt(args, 2) + m_motion.moveOffset);
                } else {
                    SimMotor& motor = motorAt(m);
                    const int divisor = motor.microsteps > 0 ? 256 / motor.microsteps : 1;
                    startMove(motor, static_cast<double>(ArgInt(args, 2)) * std::max(divisor, 1) +
                                         m_motion.moveOffset);
                }
                return Gen2Answer::Ack();
            }
            case 'Y':
                if (!pressed()) {
                    SimMotor& motor = motorAt(m);
                    // Homing is an ordinary timed move to homeCount and does not reset the counter
                    // to 0.
                    startMove(motor, motor.homeCount);
                }
                return Gen2Answer::Ack();
            case 'Z': {
                // Two forms: "(m,0,dir,speed)" with a decimal point in the speed jogs at um/s;
                // "(m,dir,code,mirror)" at a speed code. Speed 0 of either stops the motor.
                SimMotor& motor = motorAt(m);
                // The decimal point decides: "1,0,1,50.0" jogs up at 50 um/s, while "1,0,1,50" is
                // read as direction 0 with speed code 1. The size check comes first so that
                // args[3] exists.
                const bool atSpeed = args.size() == 4 && ArgInt(args, 1) == 0 &&
                                     args[3].find('.') != std::string::npos;
                const double speed = atSpeed ? ArgNumber(args, 3) : ArgNumber(args, 2);
                if (speed != 0.0 && pressed()) {
                    return Gen2Answer::Ack();
                }
                if (atSpeed) {
                    JogAtSpeed(motor, ArgInt(args, 2), speed);
                } else {
                    motor.moving = false;
                    // A speed code is scaled by the jog rate alone; the gains, step size and speed
                    // factor play no part.
                    motor.jogCountsPerMs =
                        (ArgInt(args, 1) != 0 ? 1.0 : -1.0) * speed * m_motion.jogRate;
                }
                return Gen2Answer::Ack();
            }
            case '@':
                for (auto& [index, motor] : m_motion.motors) {
                    StopMotor(motor);
                }
                return Gen2Answer::Ack();
            case ']': {
                SimMotor& motor = motorAt(m);
                // A second argument of 1 selects the force window and any other the position
                // window. Mode 0 switches the window off and zeroes its limits.
                Window& window = ArgInt(args, 1) == 1 ? motor.force : motor.position;
                window.mode = ArgInt(args, 2);
                window.low = window.mode == 0 ? 0 : ArgInt(args, 3);
                window.high = window.mode == 0 ? 0 : ArgInt(args, 4);
                return Gen2Answer::Ack();
            }
            case '`': {
                if (pressed()) {
                    return Gen2Answer::Ack();
                }
                // The first argument is a channel, mapped to its motor through the force law, or
                // taken as the motor number if there is none.
                auto law = m_motion.laws.find(m);
                SimMotor& motor = motorAt(law == m_motion.laws.end() ? m : law->second.motor);
                motor.moving = false;
                motor.jogCountsPerMs = 0.0;
                motor.preloading = true;
                motor.preloadRaw = ArgInt(args, 2);
                motor.preloadEndMs = now + ArgInt(args, 1);
                // Cleared at the start so that the bit tells about this preload only; once set, it
                // stays until the next one.
                m_motion.rawStatus &= ~kRawLimitBit;
                return Gen2Answer::Ack();
            }
            case '\\': {
                bool busy = false;
                for (const auto& [index, motor] : m_motion.motors) {
                    busy = busy || motor.moving || motor.jogCountsPerMs != 0.0 || motor.preloading;
                }
                return Gen2Answer::Line(busy ? "1" : "0");
            }
            case ':':
                if (m_motion.liveSampleSize > 0) {
                    const int k = std::max(ArgInt(args, 1), 0);
                    std::string bytes;
                    // The motors are not advanced between records, so all records of one answer
                    // show the same positions and differ in their counter.
                    for (int i = 0; i < k; ++i) {
                        bytes += LiveSample();
                    }
                    return Gen2Answer::Bytes(bytes);
                }
                break;
            case ';':
                if (m_motion.liveSampleSize > 0) {
                    // Live records are made on request, so there is always one to report and a
                    // reader that waits for unread samples goes on.
                    return Gen2Answer::Line("1");
                }
                break;
            default:
                break;
        }
    }
    return AnswerModel(frame);  // 'c' and the queued sample stream
}

}  // namespace qm::sim
