// The calls that only one kind of tester controller has (second generation, type 66; first
// generation, 67; simulated, 68), for the biaxial engine and its manual-control worker. The
// shared operations are tvController's own; these go through one object chosen by the
// controller's device type, so tests can record them on any controller.
//
// Threads: as the controller's own operations.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "devices/ControllerRecords.h"

namespace qm {

class SetTable;
class tvController;

class TesterKindCalls {
public:
    virtual ~TesterKindCalls() = default;

    // Second generation. On another kind: -1 (false), nothing done.
    virtual int RestartSampling() = 0;
    virtual int GetChannelPosition(int channel, double* um) = 0;
    virtual int ZeroPressureSensor() = 0;
    virtual bool WriteAxisInfo(const std::string& path) = 0;
    // Connect-time configuration words 0 and 5 read 1 and 0.
    virtual bool CamerasUnwanted() = 0;
    // Reads and clears the controller's re-reference request (false on another kind).
    virtual bool TakeReReferenceRequest() = 0;
    virtual int WriteSetting(unsigned id, int value) = 0;
    virtual int SendStrainFeedback(unsigned axis, float measured, float target,
                                   unsigned timeMs) = 0;
    // First generation.
    virtual int CalibrateLoadCellPlanes() = 0;
    // Simulated controller: the simulated X and Y size in um.
    virtual int SetSimulatedSize(double xUm, double yUm) = 0;

    // --- The biaxial run and its sampling tick. Not pure: on another kind (and in fakes that
    // do not record them) -1, 0 or nothing, and nothing is done. ---
    // Second generation.
    virtual int CheckEmergencyStop(bool /*ignoreLatched*/) { return 0; }
    virtual int32_t ReadParameter(int /*id*/) { return 0; }
    virtual void DownloadTestProgram(int /*n*/, const SetTable& /*table*/,
                                     std::span<const double> /*startValues*/)
    {
    }
    virtual int SetChannelPosition(int /*channel*/, double /*um*/) { return -1; }
    virtual int SetChannelPositionLimits(int /*channel*/, bool /*enable*/, double /*min*/,
                                         double /*max*/)
    {
        return -1;
    }
    virtual int SetChannelForceLimits(int /*motor*/, int /*mode*/, double /*low*/,
                                      double /*high*/)
    {
        return -1;
    }
    virtual double GetOpticsZoomFactor() { return 1.0; }
    // The first reference positions of channels 0 and 1 (um; 2147483647 until the controller
    // started its program).
    virtual std::array<int32_t, 2> GetFirstReferencePositions() { return {0, 0}; }
    // First generation.
    virtual int SendMoveTableEntry(const MoveTableEntry& /*entry*/) { return -1; }
    virtual int BeginMoveTable(int /*n*/) { return -1; }
    virtual int ResetMoveTable() { return -1; }
    virtual int QuitControlMode() { return -1; }
    virtual int SetForceTargets(double /*x*/, double /*y*/) { return -1; }
    virtual int StartForceControl(bool /*x*/, bool /*y*/) { return -1; }
    // The executed-entry count that numbers the samples' move-table index starts again at 0.
    virtual void RestartEntryCount() {}
    // Simulated controller.
    virtual int SimulateMoveTableEntry(const MoveTableEntry& /*entry*/) { return -1; }
    virtual int SimulateStartEntry(const MoveTableEntry& /*entry*/) { return -1; }
};

using TesterKindCallsMaker = std::function<std::unique_ptr<TesterKindCalls>(tvController&)>;

// The calls for this controller, from the maker in force (by default by its device type).
std::unique_ptr<TesterKindCalls> MakeTesterKindCalls(tvController& controller);
// Installs a maker (tests); an empty one restores the default. Returns the previous one.
TesterKindCallsMaker InstallTesterKindCallsMaker(TesterKindCallsMaker maker);

}  // namespace qm
