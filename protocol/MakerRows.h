// The small mechanics shared by the factory registries: replacing one row of a code-to-maker
// map, and a scope that replaces a row and puts the previous maker back (tests).
#pragma once

#include <map>
#include <utility>

namespace qm {

// Replaces the maker under code (an empty maker removes the row); returns the previous one.
template <typename Maker>
Maker ReplaceRow(std::map<int, Maker>& rows, int code, Maker maker)
{
    Maker previous;
    auto it = rows.find(code);
    if (it != rows.end()) {
        previous = std::move(it->second);
        rows.erase(it);
    }
    if (maker) {
        rows.emplace(code, std::move(maker));
    }
    return previous;
}

template <typename Maker, Maker (*Set)(int, Maker)>
class ScopedRow {
public:
    ScopedRow(int code, Maker maker) : m_code(code), m_previous(Set(code, std::move(maker))) {}
    ~ScopedRow() { Set(m_code, std::move(m_previous)); }
    ScopedRow(const ScopedRow&) = delete;
    ScopedRow& operator=(const ScopedRow&) = delete;

private:
    int m_code;
    Maker m_previous;
};

}  // namespace qm
