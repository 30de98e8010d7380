// "Beside the executable": the folder of /proc/self/exe, overridable by tests.
#pragma once

#include <filesystem>

namespace qm {

std::filesystem::path ExecutableDir();
void SetExecutableDirOverride(const std::filesystem::path& folder);  // empty restores

}  // namespace qm
