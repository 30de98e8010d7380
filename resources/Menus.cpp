/*
 * Keeps the three menus and the key bindings as flat constant tables and returns them as spans.
 * Nesting is given by level alone: an entry belongs to the nearest entry before it with a lower
 * level, so the order of the rows is the structure of the menu. The tables have static storage, so
 * a span stays valid for the whole run.
 */
#include "resources/Menus.h"

#include <iterator>

#include "resources/Resource.h"

namespace qm::res {
namespace {

// It has level 1, so it can divide the entries of a top-level popup but not those of a submenu.
constexpr MenuEntry kSeparator{1, 0, ""};

// The macro ends without a comma and leaves the File popup open: the level 1 rows written after it
// in each table still belong to File.
#define QM_FILE_COMMANDS                                                   \
    {0, 0, "&File"}, {1, ID_FILE_NEW, "&Collect New\tCtrl+N"},            \
        {1, ID_FILE_OPEN, "&Review Protocol\tCtrl+R"},                    \
        {1, ID_ANALYZE, "&Analyze And Review Images\tCtrl+A"}

constexpr MenuEntry kMainMenu[] = {
    QM_FILE_COMMANDS,
    kSeparator,
    {1, ID_FILE_PRINT_SETUP, "P&rint Setup..."},
    kSeparator,
    {1, ID_APP_EXIT, "E&xit"},
    {0, 0, "&Help"},
    {1, ID_APP_ABOUT, "&About Quellometer..."},
};

// Calibration has id 0 like a separator; only its text marks it as a popup, and the level 2 rows
// after it are its entries.
constexpr MenuEntry kTestMenu[] = {
    QM_FILE_COMMANDS,
    {1, ID_SAVE_AS_TEMPLATE, "Save As Template"},
    kSeparator,
    {1, ID_FILE_PRINT_SETUP, "P&rint Setup..."},
    kSeparator,
    {1, ID_APP_EXIT, "E&xit"},
    {0, 0, "&Test"},
    {1, ID_EXECUTE, "Execute"},
    {1, ID_STOP, "Stop"},
    {1, ID_SKIP_PHASE, "Skip to Next Phase"},
    kSeparator,
    {1, ID_SNAP_IMAGE, "Snap Image"},
    {0, 0, "&Settings"},
    {1, ID_SETTINGS_EQUIPMENT, "Equipment"},
    {1, ID_SETTINGS_GRAPHS, "Graphs"},
    {1, ID_SETTINGS_DATA_OUTPUT, "Data Output"},
    {1, ID_SETTINGS_ADVANCED, "Advanced"},
    kSeparator,
    {1, ID_HARDWARE_OPTIONS, "Hardware Options"},
    {0, 0, "T&ools"},
    {1, 0, "Calibration"},
    {2, ID_PIEZO_CALIBRATION, "Piezo Calibration"},
    {2, ID_OPTICS_ZOOM_CALIBRATION, "Optics Zoom Calibration"},
    {2, ID_OPTICS_CENTER_CALIBRATION, "Optics Center Calibration"},
    {1, ID_RESET_ALL_ACTUATORS, "Reset All Acutators (to Center)"},
    {1, ID_FACTORY_FLASH, "Program Factory Flash Settings"},
    {0, 0, "&Help"},
    {1, ID_APP_ABOUT, "&About Quellometer..."},
};

constexpr MenuEntry kReviewMenu[] = {
    QM_FILE_COMMANDS,
    kSeparator,
    {1, ID_FILE_PRINT_SETUP, "P&rint Setup..."},
    kSeparator,
    {1, ID_APP_EXIT, "E&xit"},
    {0, 0, "&Edit"},
    {1, ID_EDIT_COPY, "&Copy\tCtrl+C"},
    {0, 0, "&Settings"},
    {1, ID_SETTINGS_TEST_DATA, "Test Data"},
    {0, 0, "E&xport"},
    {1, ID_EXPORT_TRACING, "Tracing Results"},
    {1, ID_EXPORT_IMAGE, "Current Image"},
    {1, ID_EXPORT_MOVIE, "Movie"},
    {0, 0, "&Help"},
    {1, ID_APP_ABOUT, "&About Quellometer..."},
};

#undef QM_FILE_COMMANDS

// Ctrl+O and Ctrl+R both open Review Protocol (the menu text shows Ctrl+R).
constexpr Accelerator kAccelerators[] = {
    {"Ctrl+N", ID_FILE_NEW},   {"Ctrl+O", ID_FILE_OPEN},        {"Ctrl+R", ID_FILE_OPEN},
    {"Ctrl+A", ID_ANALYZE},    {"Ctrl+C", ID_EDIT_COPY},        {"Ctrl+Ins", ID_EDIT_COPY},
};

}  // namespace

// The span takes its length from the array, so a row can be added to a table without changing a
// count here.
std::span<const MenuEntry> MenuTable(int menuId)
{
    switch (menuId) {
    case IDR_MAINFRAME:
        return kMainMenu;
    case IDR_TESTMENU:
        return kTestMenu;
    case IDR_REVIEWMENU:
        return kReviewMenu;
    default:
        return {};
    }
}

// An id may occur more than once: the six rows bind four commands, so a reader must collect all
// the keys of an id.
std::span<const Accelerator> Accelerators()
{
    return kAccelerators;
}

}  // namespace qm::res
