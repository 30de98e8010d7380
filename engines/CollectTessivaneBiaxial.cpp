/*
 * Sets the engine's type and answers controller queries, with a direction of 1.0 while no
 * controller is attached.
 */
#include "engines/CollectTessivaneBiaxial.h"

#include "devices/ControllerRecords.h"
#include "devices/tvController.h"

namespace qm {

CollectTessivaneBiaxial::CollectTessivaneBiaxial()
{
    collectionType = 16;
}

CollectTessivaneBiaxial::~CollectTessivaneBiaxial() = default;

bool CollectTessivaneBiaxial::IsStrainvexProduct()
{
    // The qualifier is needed: the bare name would call this member again.
    return qm::IsStrainvexProduct();
}

double CollectTessivaneBiaxial::GetAxisDirection(int axis) const
{
    return controller != nullptr ? controller->GetAxisDirection(axis) : 1.0;
}

}  // namespace qm
