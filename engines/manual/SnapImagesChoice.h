// The seam between the manual-control workers and the window side's Snap Images dialog: the
// workers know nothing of windows, the window side installs the dialog at start-up.
//
// Thread rules: the installed function runs on the GUI thread (the workers reach it through
// their engine's GUI-thread call); installing is safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qm {

// What the dialog edits: where snapped images go and the number of the next one.
struct SnapImagesChoice {
    std::string folder;
    std::string stem;
    uint32_t number = 1;
};

// Shows the dialog over the choice; true on OK with the choice replaced, false on Cancel
// (choice unchanged).
using SnapImagesDialogFunction = std::function<bool(SnapImagesChoice&)>;

// Installs the dialog; returns the one installed before. With none, every snap is cancelled.
SnapImagesDialogFunction InstallSnapImagesDialog(SnapImagesDialogFunction dialog);
// The installed dialog (empty when none).
SnapImagesDialogFunction InstalledSnapImagesDialog();

// The name of a snapped image (without extension): folder + "/" + stem + "." + the number
// with at least three digits.
std::string SnapImageName(const std::string& folder, const std::string& stem, uint32_t number);

}  // namespace qm
