#include "screen.h"

#include <algorithm>

namespace tagdex {

namespace {

bool OnScreen(int row, int col) {
  return row >= 1 && row <= kRows && col >= 1 && col <= kCols;
}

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
  s.cursor_row = std::clamp(row, 1, kRows);
  s.cursor_col = std::clamp(col, 1, kCols);
  s.cursor_past_end = false;
}

void ShowCursor(Screen& s, bool visible) {
  s.cursor_visible = visible;
}

void WriteText(Screen& s, std::string_view text) {
  for (char c : text) {
    if (s.cursor_past_end) return;
    SetCell(s, s.cursor_row, s.cursor_col, MakeCell(static_cast<uint8_t>(c), s.fg, s.bg));
    if (s.cursor_col < kCols) {
      ++s.cursor_col;
    } else if (s.cursor_row < kRows) {
      ++s.cursor_row;
      s.cursor_col = 1;
    } else {
      s.cursor_past_end = true;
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
