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
    CollectionMaker previous;
    auto it = g_makers.find(collectionType);
    if (it != g_makers.end()) {
        previous = std::move(it->second);
        g_makers.erase(it);
    }
    if (maker) {
        g_makers.emplace(collectionType, std::move(maker));
    }
    return previous;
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
        maker = it->second;
    }
    return maker();
}

}  // namespace qm
