// Rewriting a file so that it is either wholly old or wholly new: write a temporary file in the
// same folder, flush, fsync, rename over the target.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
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

// The same rewrite for a writer that needs to seek: the caller writes the descriptor as it
// likes, then Commit flushes it to disk and renames it over the target. Destroyed without a
// successful Commit, it closes and removes the temporary file and leaves the target untouched.
class PendingRewrite {
public:
    // Null with the reason in result.error when no temporary file could be made.
    static std::unique_ptr<PendingRewrite> Begin(const std::filesystem::path& target,
                                                 RewriteResult& result);
    ~PendingRewrite();
    PendingRewrite(const PendingRewrite&) = delete;
    PendingRewrite& operator=(const PendingRewrite&) = delete;

    int Descriptor() const { return m_fd; }
    const std::filesystem::path& TemporaryPath() const { return m_temporary; }
    const std::filesystem::path& Target() const { return m_target; }

    // fsync, close, rename over the target, fsync the folder. Once only.
    RewriteResult Commit();

private:
    PendingRewrite() = default;

    int m_fd = -1;
    std::filesystem::path m_target;
    std::filesystem::path m_folder;
    std::filesystem::path m_temporary;
};

}  // namespace qm
