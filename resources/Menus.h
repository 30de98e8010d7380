// The program's menus and accelerators as tables; the window side builds QMenus from them.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace qm::res {

// One entry of a menu: a popup (id 0, with its entries after it one level deeper), a command,
// or a separator (id 0, empty text). Texts carry '&' mnemonics and "\t" shortcut hints.
struct MenuEntry {
    int level = 0;  // 0 top-level popup, 1 its entries, 2 a submenu's entries
    int id = 0;
    const char* text = "";
};

// Menu 128, 129 or 147; empty for any other id.
std::span<const MenuEntry> MenuTable(int menuId);

// The key sequences bound to a command (accelerator table 128), in Qt's portable text form.
struct Accelerator {
    const char* keys;
    int id;
};
std::span<const Accelerator> Accelerators();

}  // namespace qm::res
