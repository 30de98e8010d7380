/*
 * Reduces a dense square system to upper triangular form on its own copies of the inputs, then
 * substitutes back from the last row. Finite checks and a pivot threshold come first, because
 * elimination divides by each pivot. Unusable input, a negligible pivot or a non-finite result
 * gives nullopt.
 */
#include "platform/math/LinearSolve.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace qm::math {

std::optional<std::vector<double>> SolveLinearSystem(matrixT a, std::vector<double> b)
{
    const std::size_t n = a.RowCount();
    if (a.ColCount() != n || b.size() != n) {
        return std::nullopt;
    }
    double largest = 0.0;
    for (std::size_t r = 0; r < n; ++r) {
        if (!std::isfinite(b[r])) {
            return std::nullopt;
        }
        for (std::size_t c = 0; c < n; ++c) {
            if (!std::isfinite(a(r, c))) {
                return std::nullopt;
            }
            largest = std::max(largest, std::abs(a(r, c)));
        }
    }
    // Scaled by the largest entry, so multiplying A by a constant does not change the verdict:
    // largest 4 and n = 2 give 8e-13.
    const double tiny = largest * 1e-13 * static_cast<double>(n);

    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < n; ++r) {
            if (std::abs(a(r, col)) > std::abs(a(pivot, col))) {
                pivot = r;
            }
        }
        // The negated test also rejects a NaN pivot and, with tiny at 0, an all-zero matrix.
        if (!(std::abs(a(pivot, col)) > tiny)) {
            return std::nullopt;
        }
        if (pivot != col) {
            // Columns left of col are already eliminated, so the swap can start here.
            for (std::size_t c = col; c < n; ++c) {
                std::swap(a(pivot, c), a(col, c));
            }
            std::swap(b[pivot], b[col]);
        }
        for (std::size_t r = col + 1; r < n; ++r) {
            const double factor = a(r, col) / a(col, col);
            if (factor == 0.0) {
                continue;
            }
            for (std::size_t c = col; c < n; ++c) {
                a(r, c) -= factor * a(col, c);
            }
            b[r] -= factor * b[col];
        }
    }
    std::vector<double> x(n, 0.0);
    for (std::size_t i = n; i-- > 0;) {
        double sum = b[i];
        for (std::size_t c = i + 1; c < n; ++c) {
            sum -= a(i, c) * x[c];
        }
        x[i] = sum / a(i, i);
    }
    // Finite input can still overflow during elimination.
    for (double value : x) {
        if (!std::isfinite(value)) {
            return std::nullopt;
        }
    }
    return x;
}

}  // namespace qm::math
