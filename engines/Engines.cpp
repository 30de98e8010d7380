#include "engines/Engines.h"

#include <memory>

#include "devices/ControllerRecords.h"
#include "devices/Device.h"
#include "protocol/CollectionFactory.h"

namespace qm {

CollectTessivaneCrimble::CollectTessivaneCrimble()
{
    collectionType = 17;
}

CollectTessivaneCrimble::~CollectTessivaneCrimble() = default;

void CollectTessivaneCrimble::DetectHardwareFamily()
{
    if (FindDeviceByType(DeviceTypes::Quellometer, false) != kNone) {
        hardwareFamily = 0;
        motionSubtype = HardwareIdentity::model.load() == 0 ? 1 : 2;
        return;
    }
    hardwareFamily = 1;
    const bool piezo = FindDeviceByType(DeviceTypes::PiezoXYZ, false) != kNone;
    if (FindDeviceByType(DeviceTypes::TolvexController, false) != kNone) {
        motionSubtype = piezo ? 2 : 1;
    } else if (piezo) {
        hardwareFamily = 2;
        motionSubtype = 0;
    }
}

CollectTessivaneBiaxial::CollectTessivaneBiaxial()
{
    collectionType = 16;
}

CollectTessivaneBiaxial::~CollectTessivaneBiaxial() = default;

bool CollectTessivaneBiaxial::IsStrainvexProduct()
{
    return qm::IsStrainvexProduct();
}

void RegisterEngines()
{
    RegisterCollectionMaker(16, [] { return std::make_unique<CollectTessivaneBiaxial>(); });
    RegisterCollectionMaker(17, [] { return std::make_unique<CollectTessivaneCrimble>(); });
}

}  // namespace qm
