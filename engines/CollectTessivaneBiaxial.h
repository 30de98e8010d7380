// The biaxial engine. Its run operations are not built yet: each returns -1 (Reserved and
// Abort do nothing), so a loaded installation cannot run. The move-table generator is built
// (BiaxialMoveTable.cpp).
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "devices/ControllerRecords.h"
#include "model/SetTable.h"
#include "protocol/Collection.h"

namespace qm {

class tvController;

// The run state shared by the engine, its timer callback and their workers; made by Prepare.
struct SamplingContext {
    // The move table streamed to a first-generation or simulated controller. Built in batches
    // by BuildMoveTable; entries already fed to the controller are never removed.
    std::vector<MoveTableEntry> moveTable;
};

// Collection type 16: the biaxial tester.
class CollectTessivaneBiaxial : public Collection {
public:
    CollectTessivaneBiaxial();
    ~CollectTessivaneBiaxial() override;

    int Initialize() override { return -1; }
    int Prepare() override { return -1; }
    int Start() override { return -1; }
    int Run(const bool* /*runFlag*/) override { return -1; }
    int Finish() override { return -1; }
    void Reserved() override {}
    void Abort() override {}

    // The connected controller's product type is 0.
    static bool IsStrainvexProduct();

    // The controller's direction multiplier of the axis (1.0 or -1.0); 1.0 without one.
    double GetAxisDirection(int axis) const;

    // --- Move table (first-generation and simulated controllers) ---
    // Appends the entries from the cursors to the end of the protocol, or up to and including
    // the next preload entry, to samplingContext->moveTable, marks the end of the batch (64)
    // and appends the batch to <test folder>/Logs/<test name>_MoveTable.log. Starts from
    // initialSizes[0] and [1]. 1, or -1 when the protocol holds something a move table cannot
    // express, a displacement axis starts at a size <= 0, a value does not fit its entry field,
    // or there is no sampling context; a failed build leaves table, cursors and log as they
    // were.
    int BuildMoveTable();
    // part 0: the cycle's preload entry (7 when one was appended, 1 when the cycle has none);
    // part 1: its stretch, hold, recover and rest entries (1, or -1 as above). x and y are the
    // running sizes in um, carried to the next cycle; the recover forces (mN) are the targets
    // of force-controlled axes in the recover phase.
    int GenerateCycleEntries(int set, int cycle, int part, double& x, double& y,
                             double xRecoverForce, double yRecoverForce, SamplingContext& context);
    // The number of entries a phase of durationMs is cut into (0 for durationMs <= 0): each
    // lasts at most 30000 ms and at least 250 ms unless it is the only one.
    int GetSegmentCount(SetFunction xFunction, SetFunction yFunction, int durationMs,
                        SetPhase phase) const;
    // A magnitude in um on a size in um as the percentage the function's target formula takes;
    // other functions return the magnitude. 0 when the size is <= 0 (an axis the controller
    // does not have); NaN when a STRAIN magnitude shrinks the size to 0 or below.
    static double StrainPercent(double sizeUm, double magnitudeUm, SetFunction function);

    // --- Engine state the move table uses ---
    tvController* controller = nullptr;  // not owned; found by Initialize
    // Channel sizes (um) read at the start of the run, and the positions a preload reached;
    // the move table starts from [0] (X) and [1] (Y).
    std::array<double, 6> initialSizes{};
    // Where generation stands; pausedAtPreload: the last batch ended with a preload entry,
    // so the next one starts with that cycle's phases.
    int setCursor = 0;
    int cycleCursor = 0;
    bool pausedAtPreload = false;
    std::unique_ptr<SamplingContext> samplingContext;  // owned; made by Prepare
};

}  // namespace qm
