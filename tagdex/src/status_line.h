// SPDX-License-Identifier: MIT
// The status line on row 25 and the Esc indicator on the menu bar.
#ifndef TAGDEX_SRC_STATUS_LINE_H_
#define TAGDEX_SRC_STATUS_LINE_H_

#include "ui.h"

namespace tagdex {

inline constexpr int kStatusRow = 25;

// 80 blanks on row 25 in the current colours; cursor to (25, 1).
void ClearStatusLine(Ui& ui);
// "Esc=back" (on) or 8 blanks (off) at row 1, column 72 in reverse colours;
// then the normal colours.
void ShowEscHint(Ui& ui, bool on);

}  // namespace tagdex

#endif  // TAGDEX_SRC_STATUS_LINE_H_
