// Gaussian elimination with partial pivoting for small dense systems.
#pragma once

#include <optional>
#include <vector>

#include "platform/math/Matrix.h"

namespace qm::math {

// The x with A x = b for a square A with b.size() == rows. Nothing when the sizes do not fit,
// an entry is not finite, or A is singular (a pivot of 0 or negligible against A's largest
// entry).
std::optional<std::vector<double>> SolveLinearSystem(matrixT a, std::vector<double> b);

}  // namespace qm::math
