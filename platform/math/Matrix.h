// A dense rows x columns grid with checked element access: the tracker's deformation matrix
// (matrixT) and the tracing mesh's node-id grid (matrix<uint32_t>: the ids are 32-bit).
// Plain value semantics.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace qm::math {

// Thrown by matrix<T>::operator() for an index outside the grid; the only exception of the
// mathematics kit. The text is fixed: "matrixT::operator(): Index out of range!".
class matrix_error : public std::logic_error {
public:
    explicit matrix_error(const char* what) : std::logic_error(what) {}
};

template <typename T>
class matrix {
public:
    // An empty grid (0 x 0).
    matrix() = default;
    // A rows x columns grid of value-initialised elements (0 for numbers).
    matrix(std::size_t rows, std::size_t columns) : m_rows(rows), m_columns(columns)
    {
        m_data.resize(Checked(rows, columns));
    }

    // The n x n identity.
    static matrix Identity(std::size_t n)
    {
        matrix result(n, n);
        for (std::size_t i = 0; i < n; ++i) {
            result.m_data[i * n + i] = T(1);
        }
        return result;
    }

    std::size_t RowCount() const { return m_rows; }
    std::size_t ColCount() const { return m_columns; }

    // New size; every element becomes value-initialised (the old contents are not kept).
    void SetSize(std::size_t rows, std::size_t columns)
    {
        const std::size_t count = Checked(rows, columns);
        m_data.assign(count, T{});
        m_rows = rows;
        m_columns = columns;
    }

    T& operator()(std::size_t row, std::size_t column) { return m_data[Offset(row, column)]; }
    const T& operator()(std::size_t row, std::size_t column) const
    {
        return m_data[Offset(row, column)];
    }

    bool operator==(const matrix&) const = default;

private:
    std::size_t Offset(std::size_t row, std::size_t column) const
    {
        if (row >= m_rows || column >= m_columns) {
            throw matrix_error("matrixT::operator(): Index out of range!");
        }
        return row * m_columns + column;
    }
    static std::size_t Checked(std::size_t rows, std::size_t columns)
    {
        if (columns != 0 && rows > static_cast<std::size_t>(-1) / sizeof(T) / columns) {
            throw std::length_error("matrix size overflows");
        }
        return rows * columns;
    }

    std::size_t m_rows = 0;
    std::size_t m_columns = 0;
    std::vector<T> m_data;  // row-major, m_rows * m_columns elements
};

using matrixT = matrix<double>;

}  // namespace qm::math
