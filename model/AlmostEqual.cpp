/*
 * Compares floats with a tolerance that scales with their size, and narrows doubles to float
 * without overflow.
 */
#include "model/AlmostEqual.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace qm {

bool AlmostEqual(float a, float b)
{
    if (a == b) {
        return true;  // also equal infinities, whose difference is NaN
    }
    const float difference = std::fabs(a - b);
    const double larger =
        std::max(std::fabs(static_cast<double>(a)), std::fabs(static_cast<double>(b)));
    // Zero matches only zero: for 0 and 0.001 the limit is 1e-9, far below the difference.
    return static_cast<double>(difference) <= larger * 1e-6;
}

float NarrowToFloat(double value)
{
    if (std::isnan(value)) {
        return static_cast<float>(value);
    }
    return static_cast<float>(
        std::clamp(value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

}  // namespace qm
