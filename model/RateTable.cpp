/*
 * Searches a rate table from the front, by code or by rate.
 */
#include "model/RateTable.h"

namespace qm {

const RateEntry* FindRate(std::span<const RateEntry> table, int32_t code)
{
    for (const RateEntry& entry : table) {
        if (entry.code == code) {
            return &entry;
        }
    }
    return nullptr;
}

int32_t RateCodeOf(std::span<const RateEntry> table, double hz)
{
    for (const RateEntry& entry : table) {
        // No tolerance: 0.1 finds code 12 in kDataRateTable, 0.11 finds none.
        if (entry.hz == hz) {
            return entry.code;
        }
    }
    return -1;
}

}  // namespace qm
