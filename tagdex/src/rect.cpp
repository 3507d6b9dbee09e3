// SPDX-License-Identifier: MIT
#include "rect.h"

#include <algorithm>

namespace tagdex {

namespace {

// Both corners are inclusive, so a single cell has equal rows and equal columns and is not empty.
struct Bounds {
  int row1, col1, row2, col2;
  bool empty() const { return row1 > row2 || col1 > col2; }
};

// The part of the rectangle that lies on the screen. Saving and restoring clip
// alike, so with the same coordinates they agree cell for cell.
Bounds Clip(int row1, int col1, int row2, int col2) {
  return Bounds{std::max(row1, 1), std::max(col1, 1), std::min(row2, kRows), std::min(col2, kCols)};
}

}  // namespace

void SaveRect(Ui& ui, CellBuffer& buf, int row1, int col1, int row2, int col2) {
  ShowCursor(ui.screen, false);
  Bounds b = Clip(row1, col1, row2, col2);
  // Cleared before the empty check, so a rectangle wholly off the screen leaves no old cells in
  // `buf`.
  buf.clear();
  if (b.empty()) return;
  // Rows 0 to 3 and columns 75 to 90 clip to rows 1 to 3 and columns 75 to 80, which is 18 cells.
  buf.reserve(static_cast<size_t>((b.row2 - b.row1 + 1) * (b.col2 - b.col1 + 1)));
  for (int r = b.row1; r <= b.row2; ++r) {
    for (int c = b.col1; c <= b.col2; ++c) buf.push_back(GetCell(ui.screen, r, c));
  }
}

void RestoreRect(Ui& ui, const CellBuffer& buf, int row1, int col1, int row2, int col2) {
  Screen& s = ui.screen;
  ShowCursor(s, false);
  Bounds b = Clip(row1, col1, row2, col2);
  if (b.empty()) return;
  size_t k = 0;
  for (int r = b.row1; r <= b.row2; ++r) {
    Locate(s, r, b.col1);
    for (int c = b.col1; c <= b.col2; ++c, ++k) {
      if (k >= buf.size()) return;
      uint16_t cell = buf[k];
      // The low four bits of the attribute are the foreground and the rest the background: 0x70 is
      // 0 on 7.
      SetColors(s, CellAttr(cell) & 15, CellAttr(cell) >> 4);
      SetCell(s, r, c, cell);
    }
    Locate(s, r + 1, 1);
  }
}

void RecolorRect(Ui& ui, int row1, int col1, int row2, int col2, int fg, int bg) {
  Screen& s = ui.screen;
  int row = s.cursorRow, col = s.cursorCol;
  // Kept separately because Locate takes only a row and a column and cannot express this state.
  bool pastEnd = s.cursorPastEnd;
  SetColors(s, fg, bg);
  ShowCursor(s, false);
  Bounds b = Clip(row1, col1, row2, col2);
  if (!b.empty()) {
    for (int r = b.row1; r <= b.row2; ++r) {
      for (int c = b.col1; c <= b.col2; ++c) {
        SetCell(s, r, c, MakeCell(CellChar(GetCell(s, r, c)), s.fg, s.bg));
      }
    }
  }
  // Runs for an empty rectangle too, so callers that go on writing in other colours must set them
  // after this call.
  SetNormal(ui);
  Locate(s, row, col);
  s.cursorPastEnd = pastEnd;
}

}  // namespace tagdex
