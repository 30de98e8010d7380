#pragma once

#include <cstdint>

namespace qm {

// The collection types the program runs; `collectionType` fields and files hold the number.
enum class CollectionType : int32_t {
    TessivaneBiaxial = 16,  // the biaxial engine
    TessivaneCrimble = 17,  // the compression engine
};
constexpr int32_t ToInt(CollectionType type)
{
    return static_cast<int32_t>(type);
}
constexpr bool operator==(int32_t code, CollectionType type)
{
    return code == ToInt(type);
}

}  // namespace qm
