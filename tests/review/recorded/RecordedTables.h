// Test support: the first lines of the recorded tables as the compression run writes them
// (one axis, no temperature), without their line ends.
#pragma once

#include <string>

namespace qm::test {

inline const std::string kDataTableHeader =
    "Set Name,Cycle,Time(ms),Force(uN),Tip Displacement(um),Base Displacement(um),"
    "Current Size (um)";
inline const std::string kPhaseTimingHeader = "Set,SetName,Cycle,Phase,StartTime(s)";
inline const std::string kTrackingPointHeader = "Time (mS),XPixel,YPixel";

}  // namespace qm::test
