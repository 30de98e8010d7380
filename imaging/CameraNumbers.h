// Conversions of camera settings, which come from files and devices.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qm {

// Truncation toward zero into the int32 range; 0 for a value that is not finite.
inline int32_t TruncSetting(double value)
{
    if (!std::isfinite(value)) {
        return 0;
    }
    return static_cast<int32_t>(std::clamp(std::trunc(value), double{INT32_MIN}, double{INT32_MAX}));
}

}  // namespace qm
