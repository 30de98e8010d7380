// Approximate equality of protocol values, for the unsaved-changes tests of the protocol form.
#pragma once

namespace qm {

// True when |a - b| (the difference taken in single precision) is at most 1e-6 times the
// larger of |a| and |b| (the product and the comparison in double). Callers round doubles to
// float first. Equal infinities compare equal; a NaN equals nothing.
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
