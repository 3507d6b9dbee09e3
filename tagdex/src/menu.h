// SPDX-License-Identifier: MIT
// Pull-down menus: item tables, their geometry, the selection loop and the
// frame that saves the screen under a menu and puts it back.
#ifndef TAGDEX_SRC_MENU_H_
#define TAGDEX_SRC_MENU_H_

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rect.h"
#include "ui.h"

namespace tagdex {

struct MenuDef {
  std::vector<std::string> items;  // all as wide as the first
  int left = 1;                    // left column
  int titleCol1 = 1;               // the title's columns on the menu bar
  int titleCol2 = 1;
};

struct MenuGeometry {
  int top, left, bottom, right;
};
MenuGeometry GeometryOf(const MenuDef& def);

// What ended a MenuSelect: 13 Enter on an item, 27 Esc, -1 Left or Right.
inline constexpr int kMenuArrow = -1;

// The selection loop of an open menu. `key` gets what ended it; `exitKey`
// 27, 75 or 77 when the user left the menu (it is not touched otherwise);
// `previous` and `current` are the highlighted items (0: none), kept from
// one call to the next. The highlight of item i covers row top + i, columns
// left + 1 to right - 1. `bottom` is not used.
void MenuSelect(Ui& ui, int itemCount, int top, int left, int bottom, int right, int& key,
                int& exitKey, int& previous, int& current);

// An open pull-down menu: what it saved and its selection state.
struct OpenMenu {
  const MenuDef* def = nullptr;
  MenuGeometry geo{};
  CellBuffer under;   // the menu's rectangle
  CellBuffer dialog;  // 2000 cells for the dialog boxes of its commands
  int previous = 0;
  int current = 0;
  int key = 0;
  bool close = false;  // a command sets it to close the menu after it
};

// Steps 1-6 of the frame: exit key 0, the rectangle saved, the title
// highlighted, the items drawn, nothing highlighted.
OpenMenu OpenPullDown(Ui& ui, const MenuDef& def, int& exitKey);
// MenuSelect on the open menu; returns the key that ended it.
int SelectInMenu(Ui& ui, OpenMenu& menu, int& exitKey);
// Puts the screen under the menu back: the menu disappears and its title
// returns to reverse colours.
void ClosePullDown(Ui& ui, OpenMenu& menu);

// The whole frame: open, run `command(item)` on each Enter until Esc or an
// arrow, close. The menu stays open between commands with the item run
// still highlighted.
void RunPullDown(Ui& ui, const MenuDef& def, int& exitKey,
                 const std::function<void(OpenMenu& menu, int item)>& command);

// One row of a menu table: the item's text and the command Enter on it runs,
// given the program's state and the open menu.
template <typename Context>
struct MenuItem {
  std::string_view label;
  void (*run)(Context& context, OpenMenu& menu);
};

// The MenuDef of a table: its labels, in order, at the given columns.
template <typename Context>
MenuDef MenuOf(std::span<const MenuItem<Context>> table, int left, int titleCol1, int titleCol2) {
  MenuDef def{{}, left, titleCol1, titleCol2};
  for (const MenuItem<Context>& item : table) def.items.emplace_back(item.label);
  return def;
}

// Runs the command of the open menu's highlighted item; nothing when no item
// of the table is highlighted.
template <typename Context>
void RunMenuItem(std::span<const MenuItem<Context>> table, Context& context, OpenMenu& menu) {
  if (menu.current < 1 || static_cast<size_t>(menu.current) > table.size()) return;
  const MenuItem<Context>& item = table[static_cast<size_t>(menu.current - 1)];
  if (item.run != nullptr) item.run(context, menu);
}

}  // namespace tagdex

#endif  // TAGDEX_SRC_MENU_H_
