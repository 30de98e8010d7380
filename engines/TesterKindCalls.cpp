/*
 * Gives callers one interface for operations that only some controller classes have. The
 * controller's type is looked at once, when the object is built; after that each call goes to the
 * matching class or returns -1 or false without touching the device. An installed maker replaces
 * this choice altogether. The built-in object keeps raw pointers to the controller, so it must not
 * outlive it.
 */
#include "engines/TesterKindCalls.h"

#include <mutex>

#include "devices/Device.h"
#include "devices/tvGen1.h"
#include "devices/tvGen2.h"
#include "devices/tvVirtual.h"

namespace qm {

namespace {

// By the device type: the class of each type is known, so the casts only guard against a
// controller that reports a type it is not.
class ByDeviceType final : public TesterKindCalls {
public:
    // At most one of the three pointers is set, since each needs a different type; when the cast
    // fails too, all stay null and every call gives its fallback.
    explicit ByDeviceType(tvController& controller)
        : m_type(controller.GetDeviceType()),
          m_gen2(m_type == DeviceTypes::TvGen2 ? dynamic_cast<tvGen2*>(&controller) : nullptr),
          m_gen1(m_type == DeviceTypes::TvGen1 ? dynamic_cast<tvGen1*>(&controller) : nullptr),
          m_virtual(m_type == DeviceTypes::TvVirtual ? dynamic_cast<tvVirtual*>(&controller)
                                                      : nullptr)
    {
    }

    int RestartSampling() override { return m_gen2 ? m_gen2->RestartSampling() : -1; }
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

private:
    // Must stay declared before the pointers: members are initialised in declaration order, and
    // the pointers' initialisers read it.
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
    // Copied under the lock but called after its release, so a maker may itself use
    // InstallTesterKindCallsMaker without locking the same mutex twice.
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

// Hands back the replaced maker so that the caller can install it again later; an empty one
// restores the choice by type.
TesterKindCallsMaker InstallTesterKindCallsMaker(TesterKindCallsMaker maker)
{
    std::lock_guard lock(g_makerMutex);
    TesterKindCallsMaker previous = std::move(g_maker);
    g_maker = std::move(maker);
    return previous;
}

}  // namespace qm
