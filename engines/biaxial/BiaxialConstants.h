// Values and small helpers the biaxial engine's files share.
#pragma once

#include <cstdint>

namespace qm::biaxial {

constexpr int kInvalidSet = 65535;      // a set index read as "no set"
constexpr uint8_t kPreloadEntry = 128;  // the move-table entry flag of a preload step
constexpr int kMostFedPerTick = 3;      // move-table entries fed to the controller per tick
constexpr int64_t kFrameDelayMs = 67;   // the camera stamps a frame this long after its sample

// position modulo n, never negative (ring positions).
inline int Wrap(int position, int n)
{
    return ((position % n) + n) % n;
}

}  // namespace qm::biaxial
