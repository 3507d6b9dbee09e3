// SPDX-License-Identifier: MIT
#include "menu.h"

namespace tagdex {

// Row 1 is the menu bar, which belongs to the rectangle so that the title is saved with the items.
// Three items of width 10 at column 5 give rows 1 to 4 and columns 5 to 14.
MenuGeometry GeometryOf(const MenuDef& def) {
  int width = def.items.empty() ? 0 : static_cast<int>(def.items.front().size());
  int count = static_cast<int>(def.items.size());
  return MenuGeometry{1, def.left, 1 + count, def.left + width - 1};
}

void MenuSelect(Ui& ui, int itemCount, int top, int left, int /*bottom*/, int right, int& key,
                int& exitKey, int& previous, int& current) {
  for (;;) {
    Key k = ReadKey(ui);
    key = k.code;
    bool enter = false;
    // The extended flag is needed because the plain codes 80 and 72 are the letters 'P' and 'H'.
    if (k.code == kScanDown && k.extended && itemCount > 0) {
      previous = current;
      // Down wraps from the last item to the first, and from no highlight (0) it goes to item 1.
      current = current + 1 > itemCount ? 1 : current + 1;
    } else if (k.code == kScanUp && k.extended && itemCount > 0) {
      previous = current;
      current = current - 1 < 1 ? itemCount : current - 1;
    } else if (k.code == kScanRight || k.code == kScanLeft) {
      exitKey = k.code;
      current = 0;
      key = kMenuArrow;
    } else if (k.code == kEnter) {
      // Enter with nothing highlighted is ignored and the loop reads on.
      enter = current != 0;
    } else if (k.code == kEsc) {
      current = 0;
      exitKey = kEsc;
    }
    if (current != previous) {
      if (previous != 0) RecolorRect(ui, top + previous, left + 1, top + previous, right - 1, 0, 7);
      RecolorRect(ui, top + current, left + 1, top + current, right - 1, 7, 0);
      previous = current;
    }
    if (enter || key == kEsc || key == kMenuArrow) return;
  }
}

OpenMenu OpenPullDown(Ui& ui, const MenuDef& def, int& exitKey) {
  exitKey = 0;
  OpenMenu m;
  // Only the address is kept, so `def` must outlive the returned menu.
  m.def = &def;
  m.geo = GeometryOf(def);
  m.dialog.assign(kRows * kCols, 0);
  // Must come before the title is recoloured, or closing the menu would put back the highlighted
  // title.
  SaveRect(ui, m.under, m.geo.top, m.geo.left, m.geo.bottom, m.geo.right);
  RecolorRect(ui, 1, def.titleCol1, 1, def.titleCol2, ui.normalFg, ui.normalBg);
  // RecolorRect ends in the normal colours, so reverse has to be set after it.
  SetReverse(ui);
  for (size_t i = 0; i < def.items.size(); ++i) {
    Locate(ui.screen, 2 + static_cast<int>(i), def.left);
    WriteText(ui.screen, def.items[i]);
  }
  return m;
}

int SelectInMenu(Ui& ui, OpenMenu& m, int& exitKey) {
  MenuSelect(ui, static_cast<int>(m.def->items.size()), m.geo.top, m.geo.left, m.geo.bottom,
             m.geo.right, m.key, exitKey, m.previous, m.current);
  return m.key;
}

void ClosePullDown(Ui& ui, OpenMenu& m) {
  RestoreRect(ui, m.under, m.geo.top, m.geo.left, m.geo.bottom, m.geo.right);
}

void RunPullDown(Ui& ui, const MenuDef& def, int& exitKey,
                 const std::function<void(OpenMenu& menu, int item)>& command) {
  OpenMenu m = OpenPullDown(ui, def, exitKey);
  for (;;) {
    int key = SelectInMenu(ui, m, exitKey);
    if (key == kEsc || key == kMenuArrow) break;
    // `m.current` is at least 1 here, since MenuSelect returns for Enter only with an item
    // highlighted.
    if (command) command(m, m.current);
    if (m.close) break;
  }
  ClosePullDown(ui, m);
}

}  // namespace tagdex
