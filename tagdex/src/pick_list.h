// SPDX-License-Identifier: MIT
// Bit pick lists: show what each bit of a value means and add up the bits
// the user switches on. They change nothing but the screen.
#ifndef TAGDEX_SRC_PICK_LIST_H_
#define TAGDEX_SRC_PICK_LIST_H_

#include <string>
#include <vector>

#include "ui.h"

namespace tagdex {

struct PickListDef {
  std::vector<std::string> items;  // item k has the bit value 2^(k-1)
  int left, right;                 // rectangle columns; rows 1 to items + 2
  int hintCol1, hintCol2;          // the hint word on row 1
  int sumCol;
};

// Opens the list with every item off; Enter flips the highlighted item and
// updates VALUE; Esc, Left or Right put the screen back and return.
void ShowPickList(Ui& ui, const PickListDef& def);

}  // namespace tagdex

#endif  // TAGDEX_SRC_PICK_LIST_H_
