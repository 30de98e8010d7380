/*
 * Keeps one table of maker functions by collection type behind a mutex; a lookup copies the maker
 * out under the lock and runs it after the release.
 */
#include "protocol/CollectionFactory.h"

#include <map>
#include <mutex>

#include "protocol/Collection.h"

namespace qm {

namespace {

std::mutex g_mutex;
std::map<int, CollectionMaker> g_makers;  // guarded by g_mutex

}  // namespace

CollectionMaker RegisterCollectionMaker(int collectionType, CollectionMaker maker)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return ReplaceRow(g_makers, collectionType, std::move(maker));
}

std::unique_ptr<Collection> MakeCollection(int collectionType)
{
    CollectionMaker maker;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_makers.find(collectionType);
        if (it == g_makers.end()) {
            return nullptr;
        }
        // The copy stays usable if another thread replaces the row before the call.
        maker = it->second;
    }
    return maker();
}

}  // namespace qm
