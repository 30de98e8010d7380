// Execute's check of the settings a compression run divides by or scales with (the beam, the
// zoom and the main camera's optics factor), after the test sequence's own check and before the
// test file is rewritten or any table opened. GUI thread.
#pragma once

#include <string>

namespace qm {

class Collection;

// The box's text naming the setting that would make every force or tip displacement of the
// run meaningless, with where to correct it; empty when none would (and for a collection that
// is not a compression test).
std::string RunSettingsRefusal(Collection* collection);

}  // namespace qm
