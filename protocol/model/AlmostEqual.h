// Approximate equality of protocol values, for the unsaved-changes tests of the protocol form.
#pragma once

namespace qm {

// True when |a - b| (the difference taken in single precision) is at most 1e-6 times the
// larger of |a| and |b| (the product and the comparison in double). Callers round doubles to
// float first. Equal infinities compare equal; a NaN equals nothing.
bool AlmostEqual(float a, float b);

}  // namespace qm
