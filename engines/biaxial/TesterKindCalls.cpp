/*
 * Passes calls that only one kind of controller has to that controller's concrete class, and gives
 * a neutral answer for the other kinds. MakeTesterKindCalls uses the installed maker if there is
 * one and otherwise builds a ByDeviceType, which settles the kind once in its constructor and then
 * tests one pointer per call. That object keeps plain pointers to the controller, so the
 * controller must outlive it. The maker is shared by the whole process and is read and replaced
 * under a mutex.
 */
#include "engines/biaxial/TesterKindCalls.h"

#include <mutex>

#include "devices/Device.h"
#include "devices/gen1/tvGen1.h"
#include "devices/gen2/tvGen2.h"
#include "devices/tvVirtual.h"

namespace qm {

namespace {

// By the device type: the class of each type is known, so the casts only guard against a
// controller that reports a type it is not.
class ByDeviceType final : public TesterKindCalls {
public:
    // At most one of the three pointers is set, since each tests for a different type. When the
    // reported type and the real class disagree, the dynamic_cast gives null and the object
    // answers as for a foreign kind instead of using a wrong pointer.
    explicit ByDeviceType(tvController& controller)
        : m_type(controller.GetDeviceType()),
          m_gen2(m_type == DeviceTypes::TvGen2 ? dynamic_cast<tvGen2*>(&controller) : nullptr),
          m_gen1(m_type == DeviceTypes::TvGen1 ? dynamic_cast<tvGen1*>(&controller) : nullptr),
          m_virtual(m_type == DeviceTypes::TvVirtual ? dynamic_cast<tvVirtual*>(&controller)
                                                      : nullptr)
    {
    }

    int RestartSampling() override { return m_gen2 ? m_gen2->RestartSampling() : -1; }
    // On another kind *um is not written, so the caller must look at the result before using it.
    int GetChannelPosition(int channel, double* um) override
    {
        return m_gen2 ? m_gen2->GetChannelPosition(channel, um) : -1;
    }
    int ZeroPressureSensor() override { return m_gen2 ? m_gen2->ZeroPressureSensor() : -1; }
    bool WriteAxisInfo(const std::string& path) override
    {
        return m_gen2 != nullptr && m_gen2->WriteAxisInfo(path);
    }
    bool CamerasUnwanted() override
    {
        return m_gen2 != nullptr && m_gen2->configWords[0] == 1 && m_gen2->configWords[5] == 0;
    }
    bool TakeReReferenceRequest() override { return m_gen2 != nullptr && m_gen2->TakeNewPhase(); }
    int WriteSetting(unsigned id, int value) override
    {
        return m_gen2 ? m_gen2->WriteSetting(id, value) : -1;
    }
    int SendStrainFeedback(unsigned axis, float measured, float target, unsigned timeMs) override
    {
        return m_gen2 ? m_gen2->SendStrainFeedback(axis, measured, target, timeMs) : -1;
    }
    int CalibrateLoadCellPlanes() override
    {
        return m_gen1 ? m_gen1->CalibrateLoadCellPlanes() : -1;
    }
    int SetSimulatedSize(double xUm, double yUm) override
    {
        return m_virtual ? m_virtual->SetSimulatedSize(xUm, yUm) : -1;
    }

    // --- The biaxial run ---
    int CheckEmergencyStop(bool ignoreLatched) override
    {
        return m_gen2 ? m_gen2->CheckEmergencyStop(ignoreLatched) : 0;
    }
    // A 0 can be the parameter's value or mean another kind of controller; the result alone does
    // not tell them apart.
    int32_t ReadParameter(int id) override { return m_gen2 ? m_gen2->ReadParameter(id) : 0; }
    // Returns nothing, so a caller gets no sign from here that another kind skipped the download.
    void DownloadTestProgram(int n, const SetTable& table,
                             std::span<const double> startValues) override
    {
        if (m_gen2) {
            m_gen2->DownloadTestProgram(n, table, startValues);
        }
    }
    int SetChannelPosition(int channel, double um) override
    {
        return m_gen2 ? m_gen2->SetChannelPosition(channel, um) : -1;
    }
    int SetChannelPositionLimits(int channel, bool enable, double min, double max) override
    {
        return m_gen2 ? m_gen2->SetChannelPositionLimits(channel, enable, min, max) : -1;
    }
    int SetChannelForceLimits(int motor, int mode, double low, double high) override
    {
        return m_gen2 ? m_gen2->SetChannelForceLimits(motor, mode, low, high) : -1;
    }
    // 1.0 is neutral for a factor: scaling by it changes nothing.
    double GetOpticsZoomFactor() override { return m_gen2 ? m_gen2->opticsZoomFactor : 1.0; }
    std::array<int32_t, 2> GetFirstReferencePositions() override
    {
        if (!m_gen2) {
            return {0, 0};
        }
        // Both values are taken from one call, so they belong to the same reading of the start
        // positions.
        const PhaseStartPositions start = m_gen2->GetPhaseStartPositions();
        return {start.firstX, start.firstY};
    }
    int SendMoveTableEntry(const MoveTableEntry& entry) override
    {
        return m_gen1 ? m_gen1->SendMoveTableEntry(entry) : -1;
    }
    int BeginMoveTable(int n) override { return m_gen1 ? m_gen1->BeginMoveTable(n) : -1; }
    int ResetMoveTable() override { return m_gen1 ? m_gen1->ResetMoveTable() : -1; }
    int QuitControlMode() override { return m_gen1 ? m_gen1->QuitControlMode() : -1; }
    int SetForceTargets(double x, double y) override
    {
        return m_gen1 ? m_gen1->SetForceTargets(x, y) : -1;
    }
    int StartForceControl(bool x, bool y) override
    {
        return m_gen1 ? m_gen1->StartForceControl(x, y) : -1;
    }
    void RestartEntryCount() override
    {
        if (m_gen1) {
            // Written straight into the controller's sample state; this layer adds no lock of its
            // own.
            m_gen1->sampleState.phaseCounter = 0;
        }
    }
    int SimulateMoveTableEntry(const MoveTableEntry& entry) override
    {
        return m_virtual ? m_virtual->SimulateMoveTableEntry(entry) : -1;
    }
    int SimulateStartEntry(const MoveTableEntry& entry) override
    {
        return m_virtual ? m_virtual->SimulateStartEntry(entry) : -1;
    }

private:
    // Must stay declared before the three pointers: members are initialised in declaration order,
    // and each pointer's initialiser reads m_type.
    int m_type;
    tvGen2* m_gen2;
    tvGen1* m_gen1;
    tvVirtual* m_virtual;
};

std::mutex g_makerMutex;
TesterKindCallsMaker g_maker;  // guarded by g_makerMutex; empty: ByDeviceType

}  // namespace

std::unique_ptr<TesterKindCalls> MakeTesterKindCalls(tvController& controller)
{
    // The maker is copied under the lock and called after it is released. A maker that itself
    // calls InstallTesterKindCallsMaker would otherwise deadlock on the non-recursive mutex, and
    // the copy stays valid if another thread replaces g_maker meanwhile.
    TesterKindCallsMaker maker;
    {
        std::lock_guard lock(g_makerMutex);
        maker = g_maker;
    }
    if (maker) {
        return maker(controller);
    }
    return std::make_unique<ByDeviceType>(controller);
}

TesterKindCallsMaker InstallTesterKindCallsMaker(TesterKindCallsMaker maker)
{
    std::lock_guard lock(g_makerMutex);
    // A moved-from std::function holds an unspecified value, so g_maker can be relied on again
    // only after the next assignment; the lock covers both steps. Handing the returned maker back
    // to this function restores the earlier state, the default included.
    TesterKindCallsMaker previous = std::move(g_maker);
    g_maker = std::move(maker);
    return previous;
}

}  // namespace qm
