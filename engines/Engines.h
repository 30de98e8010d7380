// The two test engines and their registration with the collection factory.
#pragma once

#include "engines/CollectTessivaneBiaxial.h"
#include "engines/CollectTessivaneCrimble.h"

namespace qm {

// Registers both engines with the collection factory (called once at start-up and by tests).
void RegisterEngines();

}  // namespace qm
