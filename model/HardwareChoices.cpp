/*
 * Fills the lists with literal codes; those for lights, 24 and 25, also appear in DeviceTable in
 * NameTables.cpp.
 */
#include "model/HardwareChoices.h"

namespace qm {

HardwareChoices::HardwareChoices()
    : zoomDrives{-1, 3, 5},
      focusDrives{-1, 4, 6},
      choiceList3{-1, 0, 1, 2, 3, 4},
      choiceList4{-1, 0, 1, 2, 3, 4, 5},
      cameras{-1, 2, 3, 1, 4, 6, 5, 9, 10},
      lights{-1, 24, 25},
      optics{-1, 0, 1, 2, 3},
      loadCells{-1, 32},
      laserSensors{-1, 30}
{
}

}  // namespace qm
