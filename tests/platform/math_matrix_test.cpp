/*
 * Checks the small vector and matrix types, the resizable grid and the linear solver with numbers
 * that can be followed by hand. Operations that may have no answer, such as an inverse or a
 * solution, hand back a result that may be empty, while a grid index out of range throws. The
 * solver takes its coefficients in the same grid type that the grid tests exercise.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/math/LinearSolve.h"
#include "platform/math/Matrix.h"
#include "platform/math/Vector2.h"

namespace qm::math {
namespace {

TEST(MathVector2, ArithmeticAndLength)
{
    const Vector2 a(3, 4);
    const Vector2 b(1, -2);
    EXPECT_EQ(a + b, Vector2(4, 2));
    EXPECT_EQ(a - b, Vector2(2, 6));
    EXPECT_EQ(a * 2.0, Vector2(6, 8));
    EXPECT_EQ(0.5 * a, Vector2(1.5, 2));
    EXPECT_EQ(a / 2.0, Vector2(1.5, 2));
    EXPECT_DOUBLE_EQ(a.Length(), 5.0);
    // (-6, 8) / 2 is (-3, 4), whose length is 5 again; this uses the free function, the line
    // before it the member.
    EXPECT_DOUBLE_EQ(Length(Vector2(-6, 8) / 2.0), 5.0);
    EXPECT_EQ(Vector2(), Vector2(0, 0));
}

TEST(MathMatrix2, IdentityProductAndInverse)
{
    const Matrix2 identity;
    EXPECT_EQ(identity(0, 0), 1.0);
    EXPECT_EQ(identity(0, 1), 0.0);
    EXPECT_EQ(identity(1, 0), 0.0);
    EXPECT_EQ(identity(1, 1), 1.0);

    const Matrix2 m(2, 1, 1, 3);  // rows (2 1) (1 3)
    // 2 * 1 + 1 * 2 = 4 and 1 * 1 + 3 * 2 = 7. Solve is given this (4, 7) further down and must
    // lead back to (1, 2).
    EXPECT_EQ(m * Vector2(1, 2), Vector2(4, 7));
    EXPECT_DOUBLE_EQ(m.Determinant(), 5.0);
    const auto inverse = m.Inverse();
    ASSERT_TRUE(inverse);
    const Matrix2 product = m * *inverse;
    EXPECT_NEAR(product(0, 0), 1, 1e-15);
    EXPECT_NEAR(product(0, 1), 0, 1e-15);
    EXPECT_NEAR(product(1, 0), 0, 1e-15);
    EXPECT_NEAR(product(1, 1), 1, 1e-15);
    const auto x = m.Solve({4, 7});
    ASSERT_TRUE(x);
    EXPECT_NEAR(x->x, 1, 1e-15);
    EXPECT_NEAR(x->y, 2, 1e-15);

    // The second row is twice the first, so the determinant is 1 * 4 - 2 * 2 = 0 and neither an
    // inverse nor a solution is given.
    EXPECT_FALSE(Matrix2(1, 2, 2, 4).Inverse());
    EXPECT_FALSE(Matrix2(1, 2, 2, 4).Solve({1, 1}));
    EXPECT_FALSE(Matrix2(0, 0, 0, 0).Inverse());
}

TEST(MathGrid, StoresEveryCell)
{
    matrix<unsigned long> grid(3, 4);
    EXPECT_EQ(grid.RowCount(), 3u);
    EXPECT_EQ(grid.ColCount(), 4u);
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            EXPECT_EQ(grid(r, c), 0ul);
            // 100 * r + c differs from cell to cell, 203 at (2, 3), so swapped or overlapping
            // indices show when the values are read back.
            grid(r, c) = 100 * r + c;
        }
    }
    const matrix<unsigned long>& view = grid;
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            EXPECT_EQ(view(r, c), 100 * r + c);
        }
    }
    matrix<unsigned long> copy = grid;
    copy(0, 0) = 77;
    EXPECT_EQ(grid(0, 0), 0ul);  // value semantics: the copy is independent

    grid.SetSize(2, 5);
    EXPECT_EQ(grid.RowCount(), 2u);
    EXPECT_EQ(grid.ColCount(), 5u);
    // Column 4 did not exist before the resize and must read as zero.
    EXPECT_EQ(grid(1, 4), 0ul);
}

TEST(MathGrid, IndexOutsideThrowsWithFixedText)
{
    matrix<unsigned long> grid(3, 4);
    const std::string text = "matrixT::operator(): Index out of range!";
    // One past the last row, then one past the last column. In a flat row-by-row store (0, 4)
    // would land on cell (1, 0), so each index needs its own check.
    for (const auto& [r, c] : std::vector<std::pair<std::size_t, std::size_t>>{{3, 0}, {0, 4}}) {
        try {
            (void)grid(r, c);
            ADD_FAILURE() << "no throw for " << r << "," << c;
        } catch (const matrix_error& e) {
            EXPECT_EQ(e.what(), text);
        }
    }
    const matrixT empty;
    EXPECT_THROW((void)empty(0, 0), matrix_error);
}

TEST(MathGrid, IdentityDeformationMatrix)
{
    const matrixT m = matrixT::Identity(2);
    EXPECT_EQ(m(0, 0), 1.0);
    EXPECT_EQ(m(1, 0), 0.0);
    EXPECT_EQ(m(0, 1), 0.0);
    EXPECT_EQ(m(1, 1), 1.0);
}

TEST(MathLinearSolve, SolvesAndReportsSingular)
{
    matrixT a(3, 3);
    // With x = (1, -2, 3) the rows give -4 + 3 = -1, 1 - 2 + 3 = 2 and 2 - 2 - 3 = -3, the right
    // side used below.
    const double values[3][3] = {{0, 2, 1}, {1, 1, 1}, {2, 1, -1}};  // needs a row swap
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            a(r, c) = values[r][c];
        }
    }
    // Answer (1, -2, 3).
    const auto x = SolveLinearSystem(a, {-1, 2, -3});
    ASSERT_TRUE(x);
    EXPECT_NEAR((*x)[0], 1, 1e-12);
    EXPECT_NEAR((*x)[1], -2, 1e-12);
    EXPECT_NEAR((*x)[2], 3, 1e-12);

    matrixT singular = a;
    for (std::size_t c = 0; c < 3; ++c) {
        // The last row becomes the sum of the other two. The right side 1, 2, 3 agrees with that,
        // so solutions exist but not a single one, and the solver still reports none.
        singular(2, c) = singular(0, c) + singular(1, c);
    }
    EXPECT_FALSE(SolveLinearSystem(singular, {1, 2, 3}));
    // The matrix is the solvable one, so the short right side alone causes the refusal; the next
    // case has a matrix that is not square.
    EXPECT_FALSE(SolveLinearSystem(a, {1, 2}));
    EXPECT_FALSE(SolveLinearSystem(matrixT(2, 3), {1, 2}));
}

}  // namespace
}  // namespace qm::math
