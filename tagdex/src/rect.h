// SPDX-License-Identifier: MIT
// Saving, restoring and recolouring screen rectangles (under menus, dialog
// boxes and highlights). Rows and columns are clamped to the screen.
#ifndef TAGDEX_SRC_RECT_H_
#define TAGDEX_SRC_RECT_H_

#include <cstdint>
#include <vector>

#include "ui.h"

namespace tagdex {

// A saved rectangle: cells row by row, character in the low byte and
// attribute in the high byte.
using CellBuffer = std::vector<uint16_t>;

// Hides the cursor and copies the rectangle's cells into `buf` (resized to
// hold them).
void SaveRect(Ui& ui, CellBuffer& buf, int row1, int col1, int row2, int col2);
// Hides the cursor and writes the cells of `buf` back, row by row, each in its
// own colours; the current colours are left as those of the last cell. Cells
// missing from a short buffer are left alone.
void RestoreRect(Ui& ui, const CellBuffer& buf, int row1, int col1, int row2, int col2);
// Gives the rectangle the colours fg on bg, keeping its characters; then sets
// the normal colours and puts the cursor back (hidden).
void RecolorRect(Ui& ui, int row1, int col1, int row2, int col2, int fg, int bg);

}  // namespace tagdex

#endif  // TAGDEX_SRC_RECT_H_
