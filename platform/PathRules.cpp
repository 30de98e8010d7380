/*
 * Checks that a name is a single path component and that a folder lies directly inside the data
 * folder. IsDirectChildOf splits off the last component, tests it with IsSinglePathComponent and
 * compares the resolved parent with the resolved data folder.
 */
#include "platform/PathRules.h"

#include <system_error>

namespace qm {

namespace fs = std::filesystem;

bool IsSinglePathComponent(std::string_view name)
{
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    // The explicit length 3 keeps the NUL in the search set; a view made from the bare literal
    // would end before it.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool IsDirectChildOf(const fs::path& dataFolder, const fs::path& folder)
{
    if (dataFolder.empty() || folder.empty()) {
        return false;
    }
    std::error_code ec;
    const fs::path child = fs::absolute(folder, ec).lexically_normal();
    if (ec) {
        return false;
    }
    // "data/x/" normalises to "data/x/" with an empty file name; drop the trailing separator.
    const fs::path trimmed = child.has_filename() ? child : child.parent_path();
    const std::string name = trimmed.filename().string();
    if (!IsSinglePathComponent(name)) {
        return false;
    }
    const fs::path parent = fs::weakly_canonical(trimmed.parent_path(), ec);
    if (ec) {
        return false;
    }
    const fs::path data = fs::weakly_canonical(dataFolder, ec);
    if (ec) {
        return false;
    }
    // Removes a trailing separator, so that "data/" and "data" compare equal.
    auto strip = [](const fs::path& p) { return p.has_filename() ? p : p.parent_path(); };
    return strip(parent) == strip(data);
}

}  // namespace qm
