// The equipment codes the window side offers for an installation, one list per kind of
// equipment, each led by -1 for "none". Built once; never changed.
#pragma once

#include <vector>

namespace qm {

class HardwareChoices {
public:
    HardwareChoices();

    std::vector<int> zoomDrives;    // device codes
    std::vector<int> focusDrives;   // device codes
    std::vector<int> choiceList3;   // what these two select is not settled
    std::vector<int> choiceList4;
    std::vector<int> cameras;       // camera codes
    std::vector<int> lights;        // device codes
    std::vector<int> optics;        // optics codes
    std::vector<int> loadCells;     // device codes
    std::vector<int> laserSensors;  // device codes (laser displacement sensor)
};

}  // namespace qm
