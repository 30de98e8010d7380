// Which collection type makes which engine. The engines register their makers at start-up (and
// tests register fakes); nothing registers itself by a static initialiser, which a static
// library would drop. Without a maker for a type, no collection is made.
#pragma once

#include <functional>
#include <memory>

#include "protocol/MakerRows.h"

namespace qm {

class Collection;

using CollectionMaker = std::function<std::unique_ptr<Collection>()>;

// Replaces the maker of a type (an empty maker removes it); returns the previous one.
// Any thread; the makers are called outside the registry's lock.
CollectionMaker RegisterCollectionMaker(int collectionType, CollectionMaker maker);
// The new collection, or null without a maker (or when the maker makes none).
std::unique_ptr<Collection> MakeCollection(int collectionType);

// Registers a maker for one scope and restores the previous one (tests).
using ScopedCollectionMaker = ScopedRow<CollectionMaker, &RegisterCollectionMaker>;

}  // namespace qm
