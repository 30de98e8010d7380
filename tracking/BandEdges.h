// The records of the band measurement: the top end of one probe column, and the two edges
// found along it. Pixel coordinates of the image measured.
#pragma once

#include <cstdint>

namespace qm {

struct BandColumn {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const BandColumn&, const BandColumn&) = default;
};

// The column twice and the rows of its two edges: (x0, y0) where the band begins (the profile
// falls most), (x1, y1) where it ends (the profile rises most).
struct BandEdgePair {
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;
    friend bool operator==(const BandEdgePair&, const BandEdgePair&) = default;
};

}  // namespace qm
