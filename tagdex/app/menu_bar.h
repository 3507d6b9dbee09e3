// SPDX-License-Identifier: MIT
// The menu bar's ring of pull-down menus: File, Edit and Print, opened with
// Alt+F, Alt+E and Alt+P; Left and Right in an open menu move to its
// neighbour, File and Print being neighbours too.
#ifndef TAGDEX_APP_MENU_BAR_H_
#define TAGDEX_APP_MENU_BAR_H_

#include "app.h"
#include "menu.h"

namespace tagdex {

struct MenuBarEntry {
  int scan;                             // of the Alt+letter that opens the menu
  const MenuDef& (*def)();              // its items and place
  void (*run)(App& app, int& exitKey);  // runs it until it is left
  int left;                             // the scan codes of its neighbours
  int right;
};

// The entry opened by the extended key with scan code `scan`; null for any
// other scan code.
const MenuBarEntry* MenuBarEntryOf(int scan);

// The scan code of the menu that Left or Right (`exitKey`) leads to from
// `entry`; 0 for any other exit key.
int NeighbourOf(const MenuBarEntry& entry, int exitKey);

}  // namespace tagdex

#endif  // TAGDEX_APP_MENU_BAR_H_
