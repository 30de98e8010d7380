// Approximate equality of protocol values, used by the unsaved-changes tests of the control
// block and the set table and by the window side.
#pragma once

namespace qm {

// True when |a - b|, taken in single precision, is at most max(|a|, |b|) x 1e-6, the product
// and the comparison in double precision. False when either is NaN.
bool AlmostEqual(float a, float b);

// A double narrowed to float; values beyond the float range saturate at +-FLT_MAX (a plain
// conversion of such a value is undefined), NaN stays NaN.
float NarrowToFloat(double value);

// AlmostEqual of both values rounded to single precision.
inline bool AlmostEqualAsFloat(double a, double b)
{
    return AlmostEqual(NarrowToFloat(a), NarrowToFloat(b));
}

}  // namespace qm
