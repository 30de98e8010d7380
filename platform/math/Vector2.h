// 2-vectors of doubles and fixed 2x2 matrices: the geometry of templates, search areas,
// deformation matrices and fitted circles.
#pragma once

#include <cmath>
#include <optional>

namespace qm::math {

struct Vector2 {
    double x = 0.0;
    double y = 0.0;

    constexpr Vector2() = default;
    constexpr Vector2(double xValue, double yValue) : x(xValue), y(yValue) {}

    constexpr Vector2& operator+=(const Vector2& other)
    {
        x += other.x;
        y += other.y;
        return *this;
    }
    constexpr Vector2& operator-=(const Vector2& other)
    {
        x -= other.x;
        y -= other.y;
        return *this;
    }
    constexpr Vector2& operator*=(double factor)
    {
        x *= factor;
        y *= factor;
        return *this;
    }
    // Division by 0 follows IEEE arithmetic (infinities); callers divide by known non-zero
    // numbers such as 2.
    constexpr Vector2& operator/=(double divisor)
    {
        x /= divisor;
        y /= divisor;
        return *this;
    }

    double Length() const { return std::hypot(x, y); }
    constexpr double SquaredLength() const { return x * x + y * y; }

    friend constexpr bool operator==(const Vector2&, const Vector2&) = default;
};

constexpr Vector2 operator+(Vector2 a, const Vector2& b)
{
    return a += b;
}
constexpr Vector2 operator-(Vector2 a, const Vector2& b)
{
    return a -= b;
}
constexpr Vector2 operator-(const Vector2& a)
{
    return {-a.x, -a.y};
}
constexpr Vector2 operator*(Vector2 a, double factor)
{
    return a *= factor;
}
constexpr Vector2 operator*(double factor, Vector2 a)
{
    return a *= factor;
}
constexpr Vector2 operator/(Vector2 a, double divisor)
{
    return a /= divisor;
}
constexpr double Dot(const Vector2& a, const Vector2& b)
{
    return a.x * b.x + a.y * b.y;
}
inline double Length(const Vector2& v)
{
    return v.Length();
}

// A 2x2 matrix of doubles, the identity when new. Elements by (row, column), both 0 or 1.
class Matrix2 {
public:
    constexpr Matrix2() = default;
    constexpr Matrix2(double m00, double m01, double m10, double m11) : m_m{m00, m01, m10, m11} {}

    constexpr double& operator()(int row, int column) { return m_m[Index(row, column)]; }
    constexpr double operator()(int row, int column) const { return m_m[Index(row, column)]; }

    constexpr Vector2 operator*(const Vector2& v) const
    {
        return {m_m[0] * v.x + m_m[1] * v.y, m_m[2] * v.x + m_m[3] * v.y};
    }
    constexpr Matrix2 operator*(const Matrix2& o) const
    {
        return {m_m[0] * o.m_m[0] + m_m[1] * o.m_m[2], m_m[0] * o.m_m[1] + m_m[1] * o.m_m[3],
                m_m[2] * o.m_m[0] + m_m[3] * o.m_m[2], m_m[2] * o.m_m[1] + m_m[3] * o.m_m[3]};
    }
    constexpr double Determinant() const { return m_m[0] * m_m[3] - m_m[1] * m_m[2]; }

    // Nothing when the matrix is singular: a determinant of 0, not finite, or negligible
    // against the size of the products that form it.
    std::optional<Matrix2> Inverse() const
    {
        const double det = Determinant();
        const double scale = std::abs(m_m[0] * m_m[3]) + std::abs(m_m[1] * m_m[2]);
        if (!std::isfinite(det) || det == 0.0 || std::abs(det) <= scale * 1e-14) {
            return std::nullopt;
        }
        return Matrix2(m_m[3] / det, -m_m[1] / det, -m_m[2] / det, m_m[0] / det);
    }
    // The x with M x = b, nothing when M is singular.
    std::optional<Vector2> Solve(const Vector2& b) const
    {
        const std::optional<Matrix2> inverse = Inverse();
        if (!inverse) {
            return std::nullopt;
        }
        return *inverse * b;
    }

    friend constexpr bool operator==(const Matrix2&, const Matrix2&) = default;

private:
    // Out-of-range indices are a programming error; they are clamped rather than read past.
    static constexpr int Index(int row, int column)
    {
        return (row != 0 ? 2 : 0) + (column != 0 ? 1 : 0);
    }
    double m_m[4] = {1.0, 0.0, 0.0, 1.0};  // row-major
};

}  // namespace qm::math
