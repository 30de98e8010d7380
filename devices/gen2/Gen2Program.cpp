/*
 * Turns a table of test sets into the ordered list of command frames that make up a controller
 * program; nothing is sent from here. Each set first loads its registers with times, pass count,
 * units, targets and preloads, and then adds move, hold and end-of-step frames that refer to those
 * registers by number. Repeat frames state how many frames they cover, so adding or removing a
 * frame inside a loop means correcting its length as well.
 */
#include "devices/gen2/Gen2Program.h"

#include <algorithm>
#include <cmath>

#include "devices/gen2/Gen2Protocol.h"

namespace qm::gen2 {

namespace {

int Milliseconds(double seconds)
{
    // Rounds to the nearest millisecond, so 1.2346 s becomes 1235. A time that rounds to 0 makes
    // the builder leave out that hold or rest.
    return SaturateToInt32(std::floor(seconds * 1000.0 + 0.5));
}

int Code(auto value)
{
    return static_cast<int>(value);
}

}  // namespace

std::vector<std::string> BuildTestProgram(int n, const SetTable& table,
                                          std::span<const double> startValues,
                                          std::span<const double> directions,
                                          const std::function<double(int, double)>& forceToRaw)
{
    std::vector<std::string> frames;
    frames.push_back(CommandFrame('3'));
    frames.push_back(CommandFrame('0'));
    // Register 9 holds the repeat count of the whole program; the repeat frame at the end names
    // the same register.
    frames.push_back(ProgramFrameF('0', "(%d,%d)", 9, table.repeatAll));
    for (std::size_t j = 0; j < startValues.size(); ++j) {
        frames.push_back(ProgramFrameF('3', "(%d,%.1f)", static_cast<int>(j), startValues[j]));
    }
    // The set table has three axes; a controller with more channels has nothing to run there.
    const int axes = std::max(0, n);
    // An axis without a given direction counts as positive.
    auto direction = [&](int a) {
        return a < static_cast<int>(directions.size()) ? directions[static_cast<std::size_t>(a)]
                                                       : 1.0;
    };
    int counter = 0;  // frames from the first begin-set frame on
    auto emit = [&](std::string frame) {
        frames.push_back(std::move(frame));
        ++counter;
    };
    for (int k = 0; k < table.GetSetCount(); ++k) {
        // Layout from b on: stretch, hold, recovery and rest time, pass count, then three
        // registers per axis for units, target and preload. Axis 1 therefore uses b + 8 to b + 10.
        const int b = SetRegisterBase(k, axes);
        const int stretch = Milliseconds(table.GetStretchDuration(k));
        const int hold = Milliseconds(table.GetHoldTime(k));
        const int recovery = Milliseconds(table.GetRecoveryDuration(k));
        const int rest = Milliseconds(table.GetRestTime(k));
        bool every = false;
        bool anyPreload = false;
        for (int a = 0; a < axes; ++a) {
            every = every || table.GetPreloadType(k, a) == PreloadType::EVERY;
            anyPreload = anyPreload || table.GetPreloadType(k, a) != PreloadType::NONE;
        }
        // When a preload is repeated every time, the loop holds the complete cycle. Otherwise the
        // first stretch stands before the loop and the last recovery after it, so 3 repetitions
        // need 2 passes.
        const int passes = every ? table.GetRepetitions(k) : table.GetRepetitions(k) - 1;

        emit(ProgramFrameF('2', "(%d)", k));
        emit(ProgramFrameF('0', "(%d,%d)", b, stretch));
        emit(ProgramFrameF('0', "(%d,%d)", b + 1, hold));
        emit(ProgramFrameF('0', "(%d,%d)", b + 2, recovery));
        emit(ProgramFrameF('0', "(%d,%d)", b + 3, rest));
        emit(ProgramFrameF('0', "(%d,%d)", b + 4, passes));
        for (int a = 0; a < axes; ++a) {
            const int r = b + 5 + 3 * a;
            emit(ProgramFrameF('0', "(%d,%d)", r, Code(table.GetUnits(k, a))));
            // Force targets are converted to raw units; other modes send the magnitude as it
            // stands, with three decimals. The direction is applied before the conversion, so
            // forceToRaw receives a signed force.
            if (table.GetMode(k, a) == ControlMode::FORCE) {
                emit(ProgramFrameF('1', "(%d,%.1f)", r + 1,
                                   forceToRaw(a, direction(a) * table.GetScaledMagnitude(k, a))));
            } else {
                emit(ProgramFrameF('1', "(%d,%.3f)", r + 1,
                                   direction(a) * table.GetMagnitude(k, a)));
            }
            emit(ProgramFrameF('1', "(%d,%.1f)", r + 2,
                               forceToRaw(a, direction(a) * table.GetPreloadMagnitude(k, a))));
        }
        // Without axes the set's registers are still written, but there is nothing to move.
        if (axes == 0) {
            continue;
        }
        auto perAxis = [&](auto frameOf) {
            for (int a = 0; a < axes; ++a) {
                emit(frameOf(a));
            }
        };
        auto move = [&](int timeRegister, int phase) {
            perAxis([&](int a) {
                return ProgramFrameF('4', "(%d,%d,%d,%d,%d,%d,%d)", a, Code(table.GetMode(k, a)),
                                     Code(table.GetFunction(k, a)), b + 5 + 3 * a, b + 6 + 3 * a,
                                     timeRegister, phase);
            });
        };
        auto holdAxes = [&](int timeRegister, int phase) {
            perAxis([&](int a) {
                return ProgramFrameF('6', "(%d,%d,%d,%d)", a, Code(table.GetMode(k, a)),
                                     timeRegister, phase);
            });
        };
        auto endOfStep = [&] { perAxis([](int a) { return ProgramFrameF('5', "(%d)", a); }); };

        if (anyPreload) {
            perAxis([&](int a) {
                return ProgramFrameF('7', "(%d,%d,%d)", a, b + 7 + 3 * a,
                                     Code(table.GetPreloadType(k, a)));
            });
            endOfStep();
        }
        move(b, 1);
        if (hold != 0) {
            holdAxes(b + 1, 2);
        }
        if (passes > 0) {
            move(b + 2, 3);
            if (rest != 0) {
                holdAxes(b + 3, 4);
            }
            // A pass contains as many end-of-step groups as moves and holds: four with hold and
            // rest, two with neither.
            endOfStep();
            if (hold != 0) {
                endOfStep();
            }
            if (every) {
                endOfStep();
            } else {
                move(b, 1);
                if (hold != 0) {
                    holdAxes(b + 1, 2);
                }
                endOfStep();
            }
            if (rest != 0) {
                endOfStep();
            }
            // Must equal the number of frames emitted for one pass. A full pass has 8 frames per
            // axis, or 10 with the repeated preload and its end of step. A missing hold or rest
            // removes two per axis, its hold frame and its end of step: 2 axes without hold give
            // 16 - 4 = 12.
            const int length = (every ? 10 * axes : 8 * axes) - (hold == 0 ? 2 * axes : 0) -
                               (rest == 0 ? 2 * axes : 0);
            emit(ProgramFrameF('9', "(%d,%d)", b + 4, length));
        }
        // The last recovery, which the loop leaves out. Its ends of step also cover the stretch
        // and hold queued before it.
        if (!every) {
            move(b + 2, 3);
            if (rest != 0) {
                holdAxes(b + 3, 4);
            }
            endOfStep();
            endOfStep();
            if (hold != 0) {
                endOfStep();
            }
            if (rest != 0) {
                endOfStep();
            }
        }
    }
    frames.push_back(ProgramFrame('R'));
    // The added 1 accounts for the 'R' frame, which was pushed without passing through the
    // counter.
    frames.push_back(ProgramFrameF('9', "(%d,%d)", 9, counter + 1));
    frames.push_back(ProgramFrame(':'));
    return frames;
}

}  // namespace qm::gen2
