/*
 * Ties collection types 16 and 17 to makers that build a new engine at each call.
 */
#include "engines/Engines.h"

#include <memory>

#include "protocol/CollectionFactory.h"

namespace qm {

void RegisterEngines()
{
    RegisterCollectionMaker(16, [] { return std::make_unique<CollectTessivaneBiaxial>(); });
    RegisterCollectionMaker(17, [] { return std::make_unique<CollectTessivaneCrimble>(); });
}

}  // namespace qm
