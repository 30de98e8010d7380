#include "platform/ExecutableDir.h"

#include <mutex>
#include <system_error>

namespace qm {

namespace {

std::mutex g_mutex;
std::filesystem::path g_override;  // guarded by g_mutex

}  // namespace

std::filesystem::path ExecutableDir()
{
    {
        std::lock_guard lock(g_mutex);
        if (!g_override.empty()) {
            return g_override;
        }
    }
    // The link is read each time: it is cheap, and a cached copy would need its own guard.
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::filesystem::current_path(ec);
    }
    return exe.parent_path();
}

void SetExecutableDirOverride(const std::filesystem::path& folder)
{
    std::lock_guard lock(g_mutex);
    g_override = folder;
}

}  // namespace qm
