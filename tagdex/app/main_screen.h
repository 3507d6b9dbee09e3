// The label manager's main screen: menu bar, Inches display, title on the
// status line, Contents rule and column heads, and the label form.
#pragma once

#include "form.h"
#include "ui.h"

namespace tagdex {

inline constexpr int kContentsRule = 196;  // horizontal line of the code page

void DrawMainScreen(Ui& ui, Form& label_form);

}  // namespace tagdex
