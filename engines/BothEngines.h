// The two test engines and their registration with the collection factory.
#pragma once

#include <string>

#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "engines/compression/CollectTessivaneCrimble.h"

namespace qm {

// Registers both engines with the collection factory (called once at start-up and by tests).
void RegisterEngines();

// How a run ended, for the end-of-test box. Stopped: Run returned -1, or a Stop or an abort
// was asked for (the engine's abort flag, the biaxial engine's stop request; a run ended by
// a failed read or write is aborted too). Fault: the log line of the failure that ended it,
// empty when none.
struct RunEnd {
    bool stopped = false;
    std::string fault;
};
RunEnd RunEndOf(const Collection& collection, int runResult);

}  // namespace qm
