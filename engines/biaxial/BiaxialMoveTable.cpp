// The biaxial engine's move table: the protocol's sets turned into timed X and Y moves for the
// controllers that run a queue of moves (first generation and simulated).
//
// The fields of MoveTableEntry as this generator fills them: flags, xTarget, yTarget,
// durationMs (ms; the segment rule keeps every value <= 30001 and a preload lasts 2000, so
// the signed 16 bits hold them), phase, value (the cycle within the set), instructionIndex (the
// set), ints (the start X and Y of the cycle, rounded), flagBytes[0] and [1] (a preload entry:
// X and Y are preloaded), flagBytes[2] and setName (the set's send-COM flag and text).
//
// Every number is checked before it is converted into an entry field: a value that is not
// finite or does not fit makes the build fail instead of sending a wrapped target or duration
// to the actuators.

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <optional>
#include <string>

#include "devices/tvController.h"
#include "devices/gen1/tvGen1Protocol.h"
#include "engines/biaxial/BiaxialConstants.h"
#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"

namespace qm {
namespace {

using biaxial::kInvalidSet;
using biaxial::kPreloadEntry;

// Entry flags.
constexpr uint8_t kXDisplacement = 1;
constexpr uint8_t kYDisplacement = 2;
constexpr uint8_t kLastSegment = 12;
constexpr uint8_t kBatchEnd = 64;

constexpr int kPreloadDurationMs = 2000;
constexpr int kMaxSegmentMs = 30000;
constexpr int kMinSegmentMs = 250;
// GenerateCycleEntries' result when it appended a preload entry.
constexpr int kPreloadAppended = 7;

// Seconds as whole milliseconds, floor(s x 1000 + 0.5).
std::optional<int32_t> ToMs(double seconds)
{
    return gen1::RoundToInt32(seconds * 1000.0);
}

bool IsPreloaded(PreloadType type, int cycle)
{
    return type == PreloadType::EVERY || (type == PreloadType::FIRST && cycle == 0);
}

// Segments a stretch or recover needs for the function's shape.
int ShapeSegments(SetFunction function, int trueStrainSegments)
{
    switch (function) {
        case SetFunction::STRAIN:
            // A STRAIN phase needs at least one segment, whatever the controls say.
            return std::max(trueStrainSegments, 1);
        case SetFunction::RAMP:
            return 1;
        case SetFunction::STEP:
            return 2;
        default:
            return 10;
    }
}

// One axis of the cycle under construction.
struct AxisPlan {
    int axis = 0;
    bool displacement = false;
    SetFunction function = SetFunction::RAMP;
    double magnitude = 0.0;     // % for a displacement axis, mN for a force axis
    double recoverForce = 0.0;  // mN
    double* size = nullptr;     // running size (um)
    int32_t target = 0;         // last target written
};

}  // namespace

double CollectTessivaneBiaxial::StrainPercent(double sizeUm, double magnitudeUm,
                                              SetFunction function)
{
    const bool relative = function == SetFunction::RAMP || function == SetFunction::SINUSOID ||
                          function == SetFunction::STRAIN;
    if (!relative) {
        return magnitudeUm;
    }
    // A size of 0 or less is an axis the controller does not have (a one-channel controller
    // reports Y as 0): its targets stay 0 whatever the percentage.
    if (!(sizeUm > 0.0)) {
        return 0.0;
    }
    const double ratio = (sizeUm + magnitudeUm) / sizeUm;
    if (function == SetFunction::STRAIN) {
        // Shrinking to 0 or below has no logarithmic strain; the caller refuses NaN.
        return ratio > 0.0 ? std::log(ratio) * 100.0 : std::numeric_limits<double>::quiet_NaN();
    }
    return (ratio - 1.0) * 100.0;
}

int CollectTessivaneBiaxial::GetSegmentCount(SetFunction xFunction, SetFunction yFunction,
                                             int durationMs, SetPhase phase) const
{
    if (durationMs <= 0) {
        return 0;
    }
    int n = 1;
    if (phase == SetPhase::Compress || phase == SetPhase::Recover) {
        n = std::max(ShapeSegments(xFunction, controls.numTrueStrainSegments),
                     ShapeSegments(yFunction, controls.numTrueStrainSegments));
    }
    // n stays below durationMs / 30000 while doubling, so it cannot overflow.
    while (durationMs / n > kMaxSegmentMs) {
        n *= 2;
    }
    // Stepping n down while segments are shorter than 250 ms ends at the largest n with
    // durationMs / n >= 250, or 1.
    if (durationMs / n < kMinSegmentMs) {
        n = std::max(1, durationMs / kMinSegmentMs);
    }
    return n;
}

int CollectTessivaneBiaxial::GenerateCycleEntries(int set, int cycle, int part, double& x,
                                                  double& y, double xRecoverForce,
                                                  double yRecoverForce, SamplingContext& context)
{
    if (set < 0 || set >= kInvalidSet || cycle < 0) {
        return -1;
    }
    const SetTable& sets = setTable;
    const std::optional<int32_t> x0 = gen1::RoundToInt32(x);
    const std::optional<int32_t> y0 = gen1::RoundToInt32(y);
    if (!x0 || !y0) {
        return -1;
    }
    MoveTableEntry entry;
    entry.value = cycle;
    entry.instructionIndex = static_cast<uint16_t>(set);
    entry.ints = {*x0, *y0};
    entry.phase = static_cast<int32_t>(SetPhase::End);

    if (part == 0) {
        const bool preloadX = IsPreloaded(sets.GetXPreloadType(set), cycle);
        const bool preloadY = IsPreloaded(sets.GetYPreloadType(set), cycle);
        if (!preloadX && !preloadY) {
            return 1;
        }
        const auto targetX =
            gen1::TruncateToInt32(sets.GetXPreloadMagnitude(set) * GetAxisDirection(0));
        const auto targetY =
            gen1::TruncateToInt32(sets.GetYPreloadMagnitude(set) * GetAxisDirection(1));
        if (!targetX || !targetY) {
            return -1;
        }
        entry.flags = kPreloadEntry;
        entry.phase = static_cast<int32_t>(SetPhase::Preload);
        entry.xTarget = *targetX;
        entry.yTarget = *targetY;
        entry.durationMs = kPreloadDurationMs;
        entry.flagBytes[0] = preloadX ? 1 : 0;
        entry.flagBytes[1] = preloadY ? 1 : 0;
        context.moveTable.push_back(entry);
        return kPreloadAppended;
    }
    if (part != 1) {
        return -1;
    }

    const int channels = controller != nullptr ? controller->GetAxisCount() : 2;
    std::array<AxisPlan, 2> axes;
    double* sizes[2] = {&x, &y};
    const double recoverForces[2] = {xRecoverForce, yRecoverForce};
    for (int a = 0; a < 2; ++a) {
        AxisPlan& plan = axes[a];
        plan.axis = a;
        plan.displacement = sets.GetMode(set, a) == ControlMode::DISP;
        plan.function = sets.GetFunction(set, a);
        plan.recoverForce = recoverForces[a];
        plan.size = sizes[a];
        // Percentages of a size the controller never reported would drive the specimen to 0.
        if (plan.displacement && a < channels && !(*plan.size > 0.0)) {
            return -1;
        }
        double magnitude = sets.GetMagnitude(set, a) * GetAxisDirection(a);
        const SetUnits units = sets.GetUnits(set, a);
        if (units == SetUnits::mm || units == SetUnits::N) {
            magnitude *= 1000.0;
        }
        if (units == SetUnits::um || units == SetUnits::mm) {
            magnitude = StrainPercent(*plan.size, magnitude, plan.function);
        }
        if (!std::isfinite(magnitude)) {
            return -1;
        }
        plan.magnitude = magnitude;
        plan.target = plan.displacement ? (a == 0 ? *x0 : *y0) : 0;
    }

    const auto stretchMs = ToMs(sets.GetStretchDuration(set));
    const auto holdMs = ToMs(sets.GetHoldTime(set));
    const auto recoverMs = ToMs(sets.GetRecoveryDuration(set));
    const auto restMs = ToMs(sets.GetRestTime(set));
    if (!stretchMs || !holdMs || !recoverMs || !restMs) {
        return -1;
    }

    const uint8_t base = static_cast<uint8_t>((axes[0].displacement ? kXDisplacement : 0) |
                                              (axes[1].displacement ? kYDisplacement : 0));
    entry.flagBytes[2] = sets.GetSendCom(set) ? 1 : 0;
    entry.setName = sets.GetSendComText(set);

    // Segments of a phase with their rounded duration; nullopt when it does not fit.
    const auto segments = [&](int durationMs, SetPhase phase) -> std::optional<int> {
        const int n = GetSegmentCount(axes[0].function, axes[1].function, durationMs, phase);
        if (n > 0) {
            const double ms = std::floor(static_cast<double>(durationMs) / n + 0.5);
            if (ms > std::numeric_limits<int16_t>::max()) {
                return std::nullopt;
            }
            entry.durationMs = static_cast<int16_t>(ms);
        }
        return n;
    };
    const auto append = [&](SetPhase phase) {
        entry.xTarget = axes[0].target;
        entry.yTarget = axes[1].target;
        entry.phase = static_cast<int32_t>(phase);
        context.moveTable.push_back(entry);
    };
    // Hold and rest: n entries at the targets of the phase before.
    const auto appendHeld = [&](int n, SetPhase phase) {
        entry.flags = base;
        for (int i = 0; i < n; ++i) {
            append(phase);
        }
    };
    // Stretch and recover: size(plan, q) is a displacement axis's size at fraction q of the
    // phase (NaN for a function it cannot take); a force axis must step to its force. The last
    // segment is marked, and the unrounded sizes it reached carry on. False when an axis cannot
    // take the phase or a target does not fit.
    const auto appendShaped = [&](int n, SetPhase phase, const auto& size) {
        double last[2] = {x, y};
        for (int i = 0; i < n; ++i) {
            const double q = static_cast<double>(i + 1) / n;
            entry.flags = static_cast<uint8_t>(i == n - 1 ? base + kLastSegment : base);
            for (AxisPlan& plan : axes) {
                std::optional<int32_t> value;
                if (plan.displacement) {
                    last[plan.axis] = size(plan, q);
                    value = gen1::RoundToInt32(last[plan.axis]);
                } else if (plan.function == SetFunction::STEP && controller != nullptr) {
                    const double force =
                        phase == SetPhase::Recover ? plan.recoverForce : plan.magnitude;
                    value = gen1::RoundToInt32(controller->ForceToRaw(plan.axis, force));
                }
                if (!value) {
                    return false;
                }
                plan.target = *value;
            }
            append(phase);
        }
        for (const AxisPlan& plan : axes) {
            if (plan.displacement) {
                *plan.size = last[plan.axis];
            }
        }
        return true;
    };
    constexpr double kPi = std::numbers::pi;
    constexpr double kNoShape = std::numeric_limits<double>::quiet_NaN();

    // Stretch: the fraction of the size added at q.
    const auto stretch = [&](const AxisPlan& plan, double q) {
        const double k = plan.magnitude / 100.0;
        double f = kNoShape;
        switch (plan.function) {
            case SetFunction::RAMP:
                f = q * k;
                break;
            case SetFunction::STRAIN:
                f = std::exp(q * k) - 1.0;
                break;
            case SetFunction::SINUSOID:
                f = (0.5 - 0.5 * std::cos(q * kPi)) * k;
                break;
            default:
                break;
        }
        return *plan.size + f * *plan.size;
    };
    std::optional<int> n = segments(*stretchMs, SetPhase::Compress);
    if (!n || !appendShaped(*n, SetPhase::Compress, stretch)) {
        return -1;
    }
    n = segments(*holdMs, SetPhase::Hold);
    if (!n) {
        return -1;
    }
    appendHeld(*n, SetPhase::Hold);

    // Recover from the size after the stretch; without a stretch, from the size the stretch
    // would have reached, so that the full magnitude is recovered.
    const auto recover = [&](const AxisPlan& plan, double q) {
        const double k = plan.magnitude / 100.0;
        const double x1 = *plan.size;
        double r = x1;
        if (*stretchMs == 0) {
            r = plan.function == SetFunction::STRAIN ? x1 * std::exp(k) : x1 * (1.0 + k);
        }
        switch (plan.function) {
            case SetFunction::RAMP:
                return x1 - (r - r / (1.0 + k)) * q;
            case SetFunction::SINUSOID:
                return x1 - (1.0 - (0.5 * std::cos(q * kPi) + 0.5)) * (r - r / (1.0 + k));
            case SetFunction::STRAIN:
                return x1 - r + r / std::exp(q * k);
            default:
                return kNoShape;
        }
    };
    n = segments(*recoverMs, SetPhase::Recover);
    if (!n || !appendShaped(*n, SetPhase::Recover, recover)) {
        return -1;
    }
    n = segments(*restMs, SetPhase::Rest);
    if (!n) {
        return -1;
    }
    appendHeld(*n, SetPhase::Rest);
    return 1;
}

int CollectTessivaneBiaxial::BuildMoveTable()
{
    if (!samplingContext) {
        return -1;
    }
    std::vector<MoveTableEntry>& table = samplingContext->moveTable;
    const std::size_t batchStart = table.size();
    const int startSet = setCursor;
    const int startCycle = cycleCursor;
    const bool startPaused = pausedAtPreload;
    // A failed build leaves no half batch for the tick to feed and can be retried.
    const auto fail = [&] {
        table.resize(batchStart);
        setCursor = startSet;
        cycleCursor = startCycle;
        pausedAtPreload = startPaused;
        return -1;
    };

    double x = initialSizes[0];
    double y = initialSizes[1];
    bool paused = false;
    while (!paused && setCursor < setTable.GetSetCount()) {
        while (cycleCursor < setTable.GetRepetitions(setCursor)) {
            if (!pausedAtPreload) {
                const int result = GenerateCycleEntries(setCursor, cycleCursor, 0, x, y, 0.0, 0.0,
                                                        *samplingContext);
                if (result == -1) {
                    return fail();
                }
                if (result == kPreloadAppended) {
                    pausedAtPreload = true;
                    paused = true;
                    break;
                }
            }
            const int result =
                GenerateCycleEntries(setCursor, cycleCursor, 1, x, y, 0.0, 0.0, *samplingContext);
            pausedAtPreload = false;
            if (result == -1) {
                return fail();
            }
            ++cycleCursor;
        }
        if (!paused) {
            ++setCursor;
            cycleCursor = 0;
        }
    }

    // The mark is set rather than added, so that marking an entry twice (a batch that added
    // nothing after a preload) cannot carry into the preload bit.
    if (!table.empty()) {
        table.back().flags |= kBatchEnd;
        if (paused && table.size() > 1) {
            table[table.size() - 2].flags |= kBatchEnd;
        }
    }

    std::string text;
    for (std::size_t i = batchStart; i < table.size(); ++i) {
        const MoveTableEntry& e = table[i];
        if (e.flagBytes[0] != 0 || e.flagBytes[1] != 0) {
            text += FormatC("Preload\t%d\t%d\n", e.xTarget, e.yTarget);
        } else {
            text += FormatC("%d\t%d\t%d\t%d\n", e.flags, e.xTarget, e.yTarget, e.durationMs);
        }
    }
    const std::filesystem::path path =
        std::filesystem::path(testFolder) / "Logs" / (testName + "_MoveTable.log");
    std::ofstream log(path, std::ios::binary | std::ios::app);
    log.write(text.data(), static_cast<std::streamsize>(text.size()));
    log.flush();
    if (!log) {
        // The table itself is sound; the run goes on without its record.
        MessageLog::Printf("Cannot write the move table log %s\n", path.string().c_str());
    }
    return 1;
}

}  // namespace qm
