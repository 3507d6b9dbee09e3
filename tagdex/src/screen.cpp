// SPDX-License-Identifier: MIT
#include "screen.h"

#include <algorithm>

namespace tagdex {

namespace {

// Implements the operations on the Screen model as plain functions over its cell array, cursor and
// current colours. Cell access goes through a bounds check before the index is computed, so
// coordinates off the screen do no harm. Text is written at the cursor, which Locate places and
// WriteText advances.
bool OnScreen(int row, int col) {
  return row >= 1 && row <= kRows && col >= 1 && col <= kCols;
}

// Cell (2, 1) is index 80. Nothing is checked here, so callers test OnScreen first.
size_t Index(int row, int col) {
  return static_cast<size_t>((row - 1) * kCols + (col - 1));
}

}  // namespace

uint16_t GetCell(const Screen& s, int row, int col) {
  return OnScreen(row, col) ? s.cells[Index(row, col)] : 0;
}

void SetCell(Screen& s, int row, int col, uint16_t cell) {
  if (OnScreen(row, col)) s.cells[Index(row, col)] = cell;
}

void SetColors(Screen& s, int fg, int bg) {
  s.fg = fg & 15;
  s.bg = bg & 15;
}

void Locate(Screen& s, int row, int col) {
  s.cursorRow = std::clamp(row, 1, kRows);
  s.cursorCol = std::clamp(col, 1, kCols);
  // Cleared even when the position stays the same, which lets writing resume at (25, 80).
  s.cursorPastEnd = false;
}

void ShowCursor(Screen& s, bool visible) {
  s.cursorVisible = visible;
}

void WriteText(Screen& s, std::string_view text) {
  for (char c : text) {
    if (s.cursorPastEnd) return;
    SetCell(s, s.cursorRow, s.cursorCol, MakeCell(static_cast<uint8_t>(c), s.fg, s.bg));
    if (s.cursorCol < kCols) {
      ++s.cursorCol;
    } else if (s.cursorRow < kRows) {
      ++s.cursorRow;
      s.cursorCol = 1;
    } else {
      // The cursor stays on (25, 80); the flag alone tells a filled last cell from one still to be
      // written.
      s.cursorPastEnd = true;
    }
  }
}

void ClearScreen(Screen& s) {
  s.cells.fill(MakeCell(' ', s.fg, s.bg));
  Locate(s, 1, 1);
}

std::string RowText(const Screen& s, int row, int c1, int c2) {
  std::string out;
  if (row < 1 || row > kRows) return out;
  c1 = std::max(c1, 1);
  c2 = std::min(c2, kCols);
  for (int c = c1; c <= c2; ++c) out.push_back(static_cast<char>(CellChar(GetCell(s, row, c))));
  return out;
}

}  // namespace tagdex
