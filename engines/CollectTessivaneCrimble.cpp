#include "engines/CollectTessivaneCrimble.h"

#include "devices/ControllerRecords.h"
#include "devices/Device.h"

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

}  // namespace qm
