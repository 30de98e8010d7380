#include "engines/biaxial/CollectTessivaneBiaxial.h"

#include "devices/ControllerRecords.h"
#include "devices/tvController.h"
#include "display/Display.h"
#include "display/UiCall.h"

namespace qm {

CollectTessivaneBiaxial::CollectTessivaneBiaxial()
{
    collectionType = ToInt(CollectionType::TessivaneBiaxial);
}

CollectTessivaneBiaxial::~CollectTessivaneBiaxial()
{
    RequestShutdown();
    // Initialize, Prepare, Run and every manual-control loop have returned after this.
    runtime.Activity().WaitIdle();
    // No tick can start a tracking worker after this.
    StopTimer();
    JoinTracking();
    // The camera's capture thread and the windows' paints still read the engine: cut that
    // before anything goes (after the worker, which may still change the display map).
    UnlinkDisplays();
    Finish();
    std::lock_guard lock(m_workerMutex);
    manualControl.reset();
    timer.reset();
    timerCallback.reset();
    samplingContext.reset();
}

void CollectTessivaneBiaxial::RequestShutdown()
{
    abortFlag.store(true);
    if (tvController* bound = m_boundController.load()) {
        bound->pendingCommand.store(12);
    }
    {
        std::lock_guard lock(m_workerMutex);
        if (manualControl) {
            manualControl->RequestStop();
        }
    }
    runtime.RequestShutdown();
    endOfSampling.Set();
}

void CollectTessivaneBiaxial::UnlinkDisplays()
{
    for (const auto& [id, camera] : cameras) {
        if (auto* simulated = dynamic_cast<VirtualCamera*>(camera.get())) {
            simulated->SetEngineLink(nullptr);
        }
    }
    // Paints run on the GUI thread and read the tracker after the display's mutex is
    // released, so the pointers are cleared there, between two paints.
    std::function<bool()> clear = [this] {
        for (const auto& [id, display] : displays) {
            if (display) {
                display->EditOverlays([](OverlaySettings& o) { o.pointPairs = nullptr; });
            }
        }
        return true;
    };
    UiCallResult how = UiCallResult::Ran;
    RunOnUi<bool>(nullptr, clear, false, &how);
    if (how != UiCallResult::Ran) {
        clear();
    }
}

bool CollectTessivaneBiaxial::IsStrainvexProduct()
{
    return qm::IsStrainvexProduct();
}

bool CollectTessivaneBiaxial::IsVasculonProduct()
{
    return qm::IsVasculonProduct();
}

bool CollectTessivaneBiaxial::IsTallomerFamily()
{
    return qm::IsTallomerFamily();
}

bool CollectTessivaneBiaxial::IsGen2Controller() const
{
    return controller != nullptr && controller->GetDeviceType() == DeviceTypes::TvGen2;
}

double CollectTessivaneBiaxial::GetAxisDirection(int axis) const
{
    return controller != nullptr ? controller->GetAxisDirection(axis) : 1.0;
}

std::string CollectTessivaneBiaxial::GetPhaseName(int phase) const
{
    switch (phase) {
    case 0:
        return "Preload";
    case 1:
        return GetAxisDirection(0) < 0.0 ? "Compress" : "Stretch";
    case 2:
        return "Hold";
    case 3:
        return "Recover";
    case 4:
        return "Rest";
    case 5:
        return "End";
    default:
        return "InvalidPhase";
    }
}

void CollectTessivaneBiaxial::PublishInitialSizes()
{
    m_linkX.store(initialSizes[0]);
    m_linkY.store(initialSizes[1]);
}

void CollectTessivaneBiaxial::PublishSampleRing(bool exists)
{
    m_linkRing.store(exists);
}

void CollectTessivaneBiaxial::PublishNewestSample(int32_t count, int32_t x, int32_t y)
{
    m_linkNewestX.store(x);
    m_linkNewestY.store(y);
    m_linkCount.store(count);
}

}  // namespace qm
