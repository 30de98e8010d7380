#pragma once

// The data and image rates of a set: each code with its rate in hertz and the text a
// template holds for it. The one table the template reader and writer, the engines and the
// set editor use.
#include <cstdint>
#include <span>
#include <string_view>

namespace qm {

struct RateEntry {
    int32_t code;
    double hz;
    std::string_view text;
};

inline constexpr RateEntry kDataRateTable[] = {
    {0, 1000, "1000"}, {1, 500, "500"},    {2, 400, "400"},      {3, 100, "100"},
    {4, 60, "60"},     {5, 50, "50"},      {6, 30, "30"},        {7, 25, "25"},
    {8, 15, "15"},     {9, 10, "10"},      {10, 5, "5"},         {11, 1, "1"},
    {12, 0.1, "0.1"},  {13, 0.01, "0.01"}, {14, 0.001, "0.001"}, {15, 0, "0"},
};

inline constexpr RateEntry kImageRateTable[] = {
    {0, 0, "0"},   {1, 0.001, "0.001"}, {2, 0.01, "0.01"}, {3, 0.1, "0.1"},
    {4, 1, "1"},   {5, 5, "5"},         {6, 10, "10"},     {7, 15, "15"},
    {8, 25, "25"}, {9, 30, "30"},       {10, 50, "50"},    {11, 60, "60"},
};

// The entry of a code; nullptr for a code outside the table.
const RateEntry* FindRate(std::span<const RateEntry> table, int32_t code);

// The code whose rate equals hz exactly; -1 when none does.
int32_t RateCodeOf(std::span<const RateEntry> table, double hz);

}  // namespace qm
