// Rules for paths built from what the operator types, and for folders the program deletes.
#pragma once

#include <filesystem>
#include <string_view>

namespace qm {

// A test or template name typed by the operator: exactly one path component, so it cannot
// climb out of the folder it is put in. Not empty, not "." or "..", no '/', '\\' or NUL.
bool IsSinglePathComponent(std::string_view name);

// Whether a folder may be deleted as part of the data folder: it must be a direct child of
// it. Both are compared after resolving "." and ".." and the data folder's links; the child's
// own last component is not followed (deleting a link removes the link only).
bool IsDirectChildOf(const std::filesystem::path& dataFolder, const std::filesystem::path& folder);

}  // namespace qm
