// The test program of the second-generation controller: the register writes and instructions
// that its interpreter runs for a protocol's set table, as a list of frames. Pure: no port.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "model/SetTable.h"

namespace qm::gen2 {

// The frames in the order they are sent: two command frames (0x1C '3', '0'), then program
// frames (0x1D). n is the controller's channel count; startValues are the channels' present
// positions (um); directions[a] is the axis direction of axis a (n of them); forceToRaw turns
// a force of axis a (mN) into a raw load reading.
std::vector<std::string> BuildTestProgram(int n, const SetTable& table,
                                          std::span<const double> startValues,
                                          std::span<const double> directions,
                                          const std::function<double(int, double)>& forceToRaw);

// The first register of set k's block: 10 + k (5 + 3 n).
constexpr int SetRegisterBase(int k, int n)
{
    return 10 + k * (5 + 3 * n);
}

}  // namespace qm::gen2
