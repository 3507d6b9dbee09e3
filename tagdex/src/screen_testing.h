// SPDX-License-Identifier: MIT
// Test support: a Ui on the headless backend, read back cell by cell.
#ifndef TAGDEX_SRC_SCREEN_TESTING_H_
#define TAGDEX_SRC_SCREEN_TESTING_H_

#include <string>

#include "headless.h"
#include "ui.h"

namespace tagdex {

struct TestUi {
  Headless h;
  Ui ui;
  TestUi() {
    ui.backend = MakeHeadlessBackend(h);
    SetNormal(ui);
    ClearScreen(ui.screen);
  }
  // Characters of a row stretch, as text.
  std::string Text(int row, int c1 = 1, int c2 = kCols) const {
    return RowText(ui.screen, row, c1, c2);
  }
  int Attr(int row, int col) const { return CellAttr(GetCell(ui.screen, row, col)); }
  // True when every cell of the stretch has attribute fg on bg.
  bool AllAttr(int row, int c1, int c2, int fg, int bg) const {
    for (int c = c1; c <= c2; ++c) {
      if (Attr(row, c) != (fg | (bg << 4))) return false;
    }
    return true;
  }
};

inline constexpr int kNormalAttr = 0x07;
inline constexpr int kReverseAttr = 0x70;

}  // namespace tagdex

#endif  // TAGDEX_SRC_SCREEN_TESTING_H_
