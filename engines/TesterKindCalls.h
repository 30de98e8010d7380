// The calls that only one kind of tester controller has (second generation, type 66; first
// generation, 67; simulated, 68), for the biaxial engine and its manual-control worker. The
// shared operations are tvController's own; these go through one object chosen by the
// controller's device type, so tests can record them on any controller.
//
// Threads: as the controller's own operations.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace qm {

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
};

using TesterKindCallsMaker = std::function<std::unique_ptr<TesterKindCalls>(tvController&)>;

// The calls for this controller, from the maker in force (by default by its device type).
std::unique_ptr<TesterKindCalls> MakeTesterKindCalls(tvController& controller);
// Installs a maker (tests); an empty one restores the default. Returns the previous one.
TesterKindCallsMaker InstallTesterKindCallsMaker(TesterKindCallsMaker maker);

}  // namespace qm
