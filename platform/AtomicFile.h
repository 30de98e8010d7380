// Rewriting a file so that it is either wholly old or wholly new: write a temporary file in the
// same folder, flush, fsync, rename over the target.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

namespace qm {

struct RewriteResult {
    bool ok = false;
    std::string error;  // with the errno text when a system call failed
};

// The callback writes the new contents and returns false to abandon the rewrite. An existing
// target keeps its permission bits. On any failure the target is untouched and no temporary
// file is left.
RewriteResult RewriteFile(const std::filesystem::path& target,
                          const std::function<bool(std::ostream&)>& write);

}  // namespace qm
