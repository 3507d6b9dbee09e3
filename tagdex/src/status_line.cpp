// SPDX-License-Identifier: MIT
#include "status_line.h"

#include <string>

namespace tagdex {

// Draws the status row and the Esc hint with the ordinary cursor and text calls, so both functions
// move the cursor.
void ClearStatusLine(Ui& ui) {
  Locate(ui.screen, kStatusRow, 1);
  WriteText(ui.screen, std::string(kCols, ' '));
  // Filling column 80 set cursorPastEnd; without this move, text written next would be dropped.
  Locate(ui.screen, kStatusRow, 1);
}

void ShowEscHint(Ui& ui, bool on) {
  SetReverse(ui);
  Locate(ui.screen, 1, 72);
  WriteText(ui.screen, on ? "Esc=back" : "        ");
  SetNormal(ui);
}

}  // namespace tagdex
