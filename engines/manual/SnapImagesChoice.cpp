/*
 * Keeps one process-wide dialog function behind a mutex and hands out copies of it, so a caller
 * runs its copy with the lock released; also builds the names of snapped images.
 */
#include "engines/manual/SnapImagesChoice.h"

#include <mutex>
#include <utility>

#include "platform/Numbers.h"

namespace qm {

namespace {

std::mutex& DialogMutex()
{
    static std::mutex mutex;
    return mutex;
}

SnapImagesDialogFunction& Dialog()
{
    static SnapImagesDialogFunction dialog;  // guarded by DialogMutex()
    return dialog;
}

}  // namespace

SnapImagesDialogFunction InstallSnapImagesDialog(SnapImagesDialogFunction dialog)
{
    std::lock_guard lock(DialogMutex());
    return std::exchange(Dialog(), std::move(dialog));
}

SnapImagesDialogFunction InstalledSnapImagesDialog()
{
    std::lock_guard lock(DialogMutex());
    return Dialog();
}

std::string SnapImageName(const std::string& folder, const std::string& stem, uint32_t number)
{
    // Pads with zeros but does not cut: number 7 gives "dir/a.007", 1234 gives "dir/a.1234".
    return folder + "/" + stem + "." + FormatC("%03u", static_cast<unsigned>(number));
}

}  // namespace qm
