// The piezo step calibration of the compression engine: the contact sensors are the
// reference for how far the base actuator really moves.
#include <cmath>
#include <cstdlib>
#include <string>

#include "engines/compression/CollectTessivaneCrimble.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "platform/ProfileStore.h"

namespace qm {

namespace {

constexpr int kPasses = 5;
constexpr float kJogSpeed = 100.0f;       // commanded in each family-0 pass
constexpr double kSensorChangeUm = 500.0;  // what the sensor must see in a family-0 pass
constexpr int kDefaultTimeoutMs = 20000;
constexpr int64_t kSensorPollMs = 5;
constexpr int64_t kSettleMs = 200;
constexpr double kXMoveUm = 1000.0;
constexpr int kSlots = 4;

// A finite value above 0 may be stored.
bool Storable(double value)
{
    return std::isfinite(value) && value > 0.0;
}

// One family-0 pass over one channel and direction.
struct GainPass {
    ProductAxisControl& product;
    ContactSensor& sensor;
    int channel;
    int64_t timeoutMs;
    const EngineRuntime& runtime;
};

// Names of the two directions of a channel: direction 1 first, then 0.
struct DirectionNames {
    const char* one;
    const char* zero;
};

// False when the engine began to shut down during a pass (the jog is stopped then).
bool RunGainPasses(const GainPass& pass, DirectionNames names)
{
    for (int round = 1; round <= kPasses; ++round) {
        for (const uint8_t direction : {uint8_t{1}, uint8_t{0}}) {
            const char* name = direction == 1 ? names.one : names.zero;
            const double r0 = pass.sensor.ReadValue();
            pass.product.JogAtSpeed(pass.channel, direction, kJogSpeed);
            const int64_t t0 = NowMs();
            // A stalled axis or a dead sensor never shows the change: the time limit ends it.
            bool seen = false;
            for (;;) {
                seen = std::fabs(pass.sensor.ReadValue() - r0) >= kSensorChangeUm;
                if (seen || NowMs() - t0 >= pass.timeoutMs || pass.runtime.ShutdownRequested()) {
                    break;
                }
                SleepMs(kSensorPollMs);
            }
            pass.product.StopJogging(pass.channel);
            if (pass.runtime.ShutdownRequested()) {
                return false;
            }
            if (!seen) {
                Log(FormatC("\t%s Factor unchanged: channel %d (%s) saw no change of %.0f um "
                            "within %lld ms; jog stopped\n",
                            name, pass.channel, name, kSensorChangeUm,
                            static_cast<long long>(pass.timeoutMs)));
                continue;
            }
            const int64_t t1 = NowMs();
            const double r1 = pass.sensor.ReadValue();
            // The commanded speed over the measured speed (um/s); no time or no move gives no
            // speed to divide by.
            const double measured =
                t1 > t0 ? std::fabs((r1 - r0) * 1000.0 / static_cast<double>(t1 - t0)) : 0.0;
            const double factor = measured > 0.0 ? static_cast<double>(kJogSpeed) / measured : 0.0;
            if (!Storable(factor)) {
                Log(FormatC("\t%s Factor unchanged: measured speed %g um/s over %lld ms\n", name,
                            measured, static_cast<long long>(t1 - t0)));
                continue;
            }
            pass.product.ScaleAxisGain(pass.channel, direction, static_cast<float>(factor));
            if (round == kPasses) {
                Log(FormatC("\t%s Factor = %.3f\n", name, factor));
            }
        }
        pass.product.SetAxisEepromFlag(pass.channel);
    }
    return true;
}

// The new step size of one slot and direction: old * seen / moved, stored only when finite and
// above 0; logged either way with the letter of the direction.
void RescaleStep(double& size, double seenUm, double movedUm, char letter)
{
    const double old = size;
    if (movedUm == 0.0 || !std::isfinite(movedUm)) {
        Log(FormatC("%c StepSize unchanged: the stage moved %g um   (Previous %.3f)\n", letter,
                    movedUm, old));
        return;
    }
    const double scaled = old * seenUm / movedUm;
    if (!Storable(scaled)) {
        Log(FormatC("%c StepSize unchanged: the sensor saw %.3f um of %.3f um, giving %.3f   "
                    "(Previous %.3f)\n",
                    letter, seenUm, movedUm, scaled, old));
        return;
    }
    Log(FormatC("%c StepSize = %.3f   (Previous %.3f)\n", letter, scaled, old));
    size = scaled;
}

}  // namespace

ManualControlDevices& CollectTessivaneCrimble::ManualDevices()
{
    if (!manualDevices && manualDevicesMaker) {
        manualDevices = manualDevicesMaker(*this);
    }
    if (!manualDevices) {
        manualDevices = std::make_unique<ManualControlDevices>();
    }
    return *manualDevices;
}

void CollectTessivaneCrimble::CalibratePiezo()
{
    if (contactSensorZ == nullptr || motionDevice.load() == nullptr ||
        motionSubtype == MotionSubtype::AllAxes) {
        return;
    }
    ManualControlDevices& devices = ManualDevices();
    Log("\nCalibrating Piezo Up/Down\n");

    if (hardwareFamily == HardwareFamily::ProductController) {
        if (devices.product == nullptr) {
            return;
        }
        const int64_t timeoutMs =
            AppProfile().GetInt("Tessivane", "PiezoCalibrationTimeoutMs", kDefaultTimeoutMs);
        if (!RunGainPasses(GainPass{*devices.product, *contactSensorZ, 3, timeoutMs, runtime},
                           {"Up", "Down"})) {
            return;
        }
        if (contactSensorX != nullptr) {
            Log("\nCalibrating Piezo LeftRight\n");
            RunGainPasses(GainPass{*devices.product, *contactSensorX, 1, timeoutMs, runtime},
                          {"Left", "Right"});
        }
        return;
    }

    PiezoStageControl* stage = devices.piezo;
    if (stage == nullptr) {
        return;
    }
    PiezoTables tables = stage->Tables();
    stage->SetChannel(3);
    for (int slot = 0; slot < kSlots; ++slot) {
        const auto j = static_cast<size_t>(slot);
        const double lengthUm = 1000.0 - 200.0 * slot;
        stage->SetStepAmplitude(tables.upAmplitudes[j]);
        const double r0 = contactSensorZ->ReadValue();
        double moved = stage->RelativeMoveAndWait(3, lengthUm, slot);
        SleepMs(kSettleMs);
        const double r1 = contactSensorZ->ReadValue();
        RescaleStep(tables.up[j], r1 - r0, moved, 'U');
        stage->SetChannel3StepSizes(tables.up, tables.down);

        stage->SetStepAmplitude(tables.downAmplitudes[j]);
        moved = stage->RelativeMoveAndWait(3, -lengthUm, slot);
        SleepMs(kSettleMs);
        const double r2 = contactSensorZ->ReadValue();
        RescaleStep(tables.down[j], r2 - r1, moved, 'D');
        stage->SetChannel3StepSizes(tables.up, tables.down);
    }

    if (contactSensorX == nullptr) {
        return;
    }
    Log("\nCalibrating Piezo X\n");
    stage->SetChannel(1);
    stage->SetSecondTable(true);
    for (int slot = 0; slot < kSlots; ++slot) {
        const auto j = static_cast<size_t>(slot);
        // The X sensor counts in the opposite sense of the stage's X moves.
        stage->SetStepAmplitude(tables.leftAmplitudes[j]);
        const double r0 = contactSensorX->ReadValue();
        double moved = stage->RelativeMoveAndWait(1, kXMoveUm, -1);
        SleepMs(kSettleMs);
        const double r1 = contactSensorX->ReadValue();
        RescaleStep(tables.left[j], r0 - r1, moved, 'L');
        stage->SetChannel1StepSizes(tables.left, tables.right);

        stage->SetStepAmplitude(tables.rightAmplitudes[j]);
        moved = stage->RelativeMoveAndWait(1, -kXMoveUm, -1);
        SleepMs(kSettleMs);
        const double r2 = contactSensorX->ReadValue();
        RescaleStep(tables.right[j], r1 - r2, moved, 'R');
        stage->SetChannel1StepSizes(tables.left, tables.right);
    }
}

}  // namespace qm
