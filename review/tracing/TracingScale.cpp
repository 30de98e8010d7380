/*
 * Picks the pixels-per-um scale by asking its sources in order, the first usable one deciding, and
 * tells whether a scale can be calculated with.
 */
#include "review/tracing/TracingScale.h"

#include <cmath>

#include "devices/Device.h"
#include "devices/board/TolvexController.h"
#include "imaging/Camera.h"
#include "protocol/Collection.h"
#include "protocol/CompressionHardware.h"

namespace qm {

TracingScale FindTracingScale(Collection& collection)
{
    const auto* hardware = dynamic_cast<const CompressionHardware*>(&collection);
    if (hardware != nullptr && hardware->GetMotionSubtype() == MotionSubtype::AllAxes) {
        const int id = collection.FindDeviceByType(DeviceTypes::TolvexController, false);
        if (id != Collection::kNone) {
            // A device of another class gives a null pointer here, and the search goes on to the
            // cameras.
            if (const auto* board = dynamic_cast<const CTolvexController*>(collection.GetDevice(id))) {
                return {board->GetParameter(collection.controls.zoomCode), true};
            }
        }
    }
    // The first camera is the one of the lowest id.
    for (const auto& [id, camera] : collection.cameras) {
        // An empty camera entry is passed over, so the next id is tried.
        if (camera) {
            return {static_cast<float>(collection.controls.GetZoomFactor() * camera->pixPerUmPerZoom),
                    true};
        }
    }
    return {};
}

bool IsUsableScale(float pixelsPerUm)
{
    // Infinity would pass the comparison alone; NaN fails both tests.
    return std::isfinite(pixelsPerUm) && pixelsPerUm > 0.0F;
}

}  // namespace qm
