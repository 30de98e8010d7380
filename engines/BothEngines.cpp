/*
 * Ties both engine classes to code that knows only Collection: makers keyed by collection type
 * create them, and RunEndOf casts back to the concrete class to read how a run ended.
 */
#include "engines/BothEngines.h"

#include <memory>

#include "protocol/CollectionFactory.h"

namespace qm {

void RegisterEngines()
{
    RegisterCollectionMaker(ToInt(CollectionType::TessivaneBiaxial),
                            [] { return std::make_unique<CollectTessivaneBiaxial>(); });
    RegisterCollectionMaker(ToInt(CollectionType::TessivaneCrimble),
                            [] { return std::make_unique<CollectTessivaneCrimble>(); });
}

RunEnd RunEndOf(const Collection& collection, int runResult)
{
    RunEnd end;
    end.stopped = runResult == -1;
    // A collection of neither class keeps an empty fault and is judged by runResult alone.
    if (const auto* crimble = dynamic_cast<const CollectTessivaneCrimble*>(&collection)) {
        end.fault = crimble->runtime.Fault();
        end.stopped = end.stopped || crimble->abortFlag.load();
    } else if (const auto* biaxial = dynamic_cast<const CollectTessivaneBiaxial*>(&collection)) {
        end.fault = biaxial->runtime.Fault();
        // Its Run returns 1 after a Stop: the stop request tells.
        end.stopped = end.stopped || biaxial->abortFlag.load() || biaxial->StopRequested();
    }
    // A fault counts as a stop whatever Run returned.
    end.stopped = end.stopped || !end.fault.empty();
    return end;
}

}  // namespace qm
