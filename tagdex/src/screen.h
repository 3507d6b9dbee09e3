// SPDX-License-Identifier: MIT
// The 80x25 text screen a program draws on: cells of character code
// (low byte) and attribute (high byte: foreground in the low 4 bits,
// background in the high 4 bits), a cursor and the current colours. Every
// screen routine works on this model; a backend shows it on a terminal.
#ifndef TAGDEX_SRC_SCREEN_H_
#define TAGDEX_SRC_SCREEN_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tagdex {

inline constexpr int kRows = 25;
inline constexpr int kCols = 80;

struct Screen {
  std::array<uint16_t, kRows * kCols> cells{};  // row-major, (1,1) first
  int cursorRow = 1;
  int cursorCol = 1;
  bool cursorVisible = false;
  // Set after a write filled the last cell of the screen: the cursor cannot
  // advance without scrolling, so further text is dropped until it moves.
  bool cursorPastEnd = false;
  int fg = 7;
  int bg = 0;
};

inline uint16_t MakeCell(uint8_t ch, int fg, int bg) {
  return static_cast<uint16_t>(ch | (((fg & 15) | ((bg & 15) << 4)) << 8));
}
inline uint8_t CellChar(uint16_t cell) {
  return static_cast<uint8_t>(cell & 0xff);
}
inline int CellAttr(uint16_t cell) {
  return cell >> 8;
}

// Cells outside rows 1-25 or columns 1-80 read as 0 and ignore writes.
uint16_t GetCell(const Screen& s, int row, int col);
void SetCell(Screen& s, int row, int col, uint16_t cell);

void SetColors(Screen& s, int fg, int bg);
// Moves the cursor, clamped to the screen.
void Locate(Screen& s, int row, int col);
void ShowCursor(Screen& s, bool visible);
// Writes bytes at the cursor in the current colours and advances the cursor,
// moving to the next row after column 80. The screen never scrolls: text
// beyond the last cell is dropped.
void WriteText(Screen& s, std::string_view text);
// Fills the screen with blanks in the current colours; cursor to (1,1).
void ClearScreen(Screen& s);

// The character codes of row `row`, columns c1 to c2 (clamped to the row).
std::string RowText(const Screen& s, int row, int c1 = 1, int c2 = kCols);

}  // namespace tagdex

#endif  // TAGDEX_SRC_SCREEN_H_
