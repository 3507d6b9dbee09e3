// SPDX-License-Identifier: MIT
#include "pick_list.h"

#include "menu.h"
#include "number.h"
#include "rect.h"

namespace tagdex {

namespace {

constexpr int kTop = 1;

// `k` counts from 1, so item 1 is on row 2. Both texts are four cells wide, so each fully covers
// the other; the caller sets the colours.
void WriteFlag(Ui& ui, const PickListDef& def, int k, bool on) {
  Locate(ui.screen, kTop + k, def.left);
  WriteText(ui.screen, on ? "  ON" : " OFF");
}

// The VALUE line, rewritten whole so that no digit of an earlier sum stays.
void WriteValue(Ui& ui, const PickListDef& def, int bottom, const std::vector<bool>& on) {
  long sum = 0;
  for (size_t k = 0; k < on.size(); ++k) {
    // The index counts from 0 here: with the first and third items on, the sum is 1 + 4 = 5.
    if (on[k]) sum += 1L << k;
  }
  std::string line = "VALUE:     ";
  line.resize(static_cast<size_t>(def.right - def.left + 1), ' ');
  Locate(ui.screen, bottom, def.left);
  WriteText(ui.screen, line);
  Locate(ui.screen, bottom, def.sumCol);
  WriteText(ui.screen, FormatNumber(sum));
}

}  // namespace

void ShowPickList(Ui& ui, const PickListDef& def) {
  const int items = static_cast<int>(def.items.size());
  // The VALUE line follows the last item, so eight items put it on row 10.
  const int bottom = kTop + items + 1;
  std::vector<bool> on(def.items.size(), false);

  CellBuffer under;
  // Saved before the hint is recoloured, so that the final restore also resets the hint.
  SaveRect(ui, under, kTop, def.left, bottom, def.right);
  RecolorRect(ui, 1, def.hintCol1, 1, def.hintCol2, ui.normalFg, ui.normalBg);
  SetReverse(ui);
  for (int k = 1; k <= items; ++k) {
    Locate(ui.screen, kTop + k, def.left);
    WriteText(ui.screen, def.items[static_cast<size_t>(k - 1)]);
    WriteFlag(ui, def, k, false);
  }
  WriteValue(ui, def, bottom, on);
  SetNormal(ui);

  // The highlight bar runs from column left + 5 to right - 1: MenuSelect
  // highlights from its left column + 1.
  int previous = 0, current = 0, key = 0, exitKey = 0;
  for (;;) {
    // Passing left + 4 keeps the bar off the four flag cells. The selection variables live outside
    // the loop, so the flipped item stays highlighted.
    MenuSelect(ui, items, kTop, def.left + 4, bottom, def.right, key, exitKey, previous, current);
    if (key == kEsc || key == kMenuArrow) break;
    if (current < 1 || current > items) continue;
    size_t k = static_cast<size_t>(current - 1);
    on[k] = !on[k];
    // The highlighting in MenuSelect leaves the normal colours set, so reverse is needed again for
    // the flag and the sum.
    SetReverse(ui);
    WriteFlag(ui, def, current, on[k]);
    WriteValue(ui, def, bottom, on);
    SetNormal(ui);
  }
  RestoreRect(ui, under, kTop, def.left, bottom, def.right);
}

}  // namespace tagdex
