// SPDX-License-Identifier: MIT
#include "menu_bar.h"

#include "edit_menu.h"
#include "file_menu.h"
#include "key.h"
#include "print_menu.h"

namespace tagdex {

namespace {

// Links the menus into a ring by scan code: a neighbour's code, looked up again, gives the next
// entry to run. Left from File gives Print, and Right from Print gives File.
constexpr MenuBarEntry kMenuBar[] = {
    {kScanAltF, FileMenuDef, FileMenu, kScanAltP, kScanAltE},
    {kScanAltE, EditMenuDef, EditMenu, kScanAltF, kScanAltP},
    {kScanAltP, PrintMenuDef, PrintMenu, kScanAltE, kScanAltF},
};

}  // namespace

const MenuBarEntry* MenuBarEntryOf(int scan) {
  for (const MenuBarEntry& entry : kMenuBar) {
    if (entry.scan == scan) return &entry;
  }
  return nullptr;
}

int NeighbourOf(const MenuBarEntry& entry, int exitKey) {
  if (exitKey == kScanLeft) return entry.left;
  if (exitKey == kScanRight) return entry.right;
  // Esc ends here too.
  return 0;
}

}  // namespace tagdex
