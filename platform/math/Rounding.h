// Rounding to whole numbers as the trackers need it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qm {

// Nearest whole number, halves away from zero, clamped to the int32 range; NaN gives 0.
inline int32_t Nint(double v)
{
    if (std::isnan(v)) {
        return 0;
    }
    return static_cast<int32_t>(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
}

}  // namespace qm
