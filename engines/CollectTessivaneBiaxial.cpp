#include "engines/CollectTessivaneBiaxial.h"

#include "devices/ControllerRecords.h"

namespace qm {

CollectTessivaneBiaxial::CollectTessivaneBiaxial()
{
    collectionType = 16;
}

CollectTessivaneBiaxial::~CollectTessivaneBiaxial() = default;

bool CollectTessivaneBiaxial::IsStrainvexProduct()
{
    return qm::IsStrainvexProduct();
}

}  // namespace qm
