// SPDX-License-Identifier: MIT
// The label manager's main screen: menu bar, Inches display, title on the
// status line, Contents rule and column heads, and the label form.
#ifndef TAGDEX_APP_MAIN_SCREEN_H_
#define TAGDEX_APP_MAIN_SCREEN_H_

#include "form.h"
#include "ui.h"

namespace tagdex {

inline constexpr int kContentsRule = 196;  // horizontal line of the code page

void DrawMainScreen(Ui& ui, Form& labelForm);

}  // namespace tagdex

#endif  // TAGDEX_APP_MAIN_SCREEN_H_
