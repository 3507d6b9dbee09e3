// SPDX-License-Identifier: MIT
#include "label_pick_lists.h"

namespace tagdex {

// Keeps two constant tables, one row per bit value, and shows one of them over the form when a
// matching Alt key arrives. PickListKey is the entry point, reached through the hook that
// PickListHooks fills in.
const PickListDef& PitchListDef() {
  static const PickListDef def{
      {"     Reset      1 ", "     Normal     2 ", "     Compressed 4 ", "     Expanded   8 ",
       "     Pitch 4   16 ", "     Pitch 5   32 ", "     Pitch 6   64 "},
      29,
      46,
      30,
      35,
      42};
  return def;
}

// The rows are powers of two, so a value is the sum of the rows that apply: 6 is Bold (2) plus
// Superscript (4).
const PickListDef& TypeListDef() {
  static const PickListDef def{
      {"     Emphasized  1 ", "     Bold        2 ", "     Superscript 4 ", "     Subscript   8 ",
       "     Type 5     16 ", "     Type 6     32 ", "     Type 7     64 ", "     Type 8    128 "},
      39,
      57,
      40,
      43,
      53};
  return def;
}

void ShowPitchList(Ui& ui) {
  ShowPickList(ui, PitchListDef());
}

void ShowTypeList(Ui& ui) {
  ShowPickList(ui, TypeListDef());
}

void PickListKey(Ui& ui, Key key) {
  if (key == Extended(kScanAltP)) {
    ShowPitchList(ui);
  } else if (key == Extended(kScanAltT)) {
    ShowTypeList(ui);
  }
}

FormHooks PickListHooks() {
  FormHooks hooks;
  hooks.otherKey = PickListKey;
  return hooks;
}

}  // namespace tagdex
