// The base moves of the compression run since the deformation ratio's reference point, with
// their sum kept as they are appended. The sum is always the left-to-right sum of the moves
// held (the same additions in the same order), so it equals a direct loop over them bit for
// bit; appending costs one addition, and only dropping old moves sums the rest again.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace qm {

class BaseMoveHistory {
public:
    BaseMoveHistory() = default;
    BaseMoveHistory(std::initializer_list<double> moves) : m_moves(moves) { Resum(); }
    BaseMoveHistory& operator=(std::initializer_list<double> moves)
    {
        m_moves = moves;
        Resum();
        return *this;
    }

    void push_back(double um)
    {
        m_moves.push_back(um);
        m_sumUm += um;
    }
    void clear()
    {
        m_moves.clear();
        m_sumUm = 0.0;
    }
    // Drops the count oldest moves (all of them when fewer are held).
    void DropOldest(std::size_t count)
    {
        if (count == 0) {
            return;
        }
        const std::size_t n = count < m_moves.size() ? count : m_moves.size();
        m_moves.erase(m_moves.begin(), m_moves.begin() + static_cast<std::ptrdiff_t>(n));
        Resum();
    }

    double SumUm() const { return m_sumUm; }
    std::size_t size() const { return m_moves.size(); }
    bool empty() const { return m_moves.empty(); }
    const std::vector<double>& Moves() const { return m_moves; }
    bool operator==(const std::vector<double>& moves) const { return m_moves == moves; }

private:
    void Resum()
    {
        m_sumUm = 0.0;
        for (const double um : m_moves) {
            m_sumUm += um;
        }
    }

    std::vector<double> m_moves;
    double m_sumUm = 0.0;  // left-to-right sum of m_moves
};

}  // namespace qm
