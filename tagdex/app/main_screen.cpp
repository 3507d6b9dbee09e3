// SPDX-License-Identifier: MIT
#include "main_screen.h"

#include <string>

#include "label_form.h"

namespace tagdex {

// Clears the screen in the normal colours, paints the reverse bars on rows 1 and 25, then returns
// to normal for the Contents rule and the label fields.
void DrawMainScreen(Ui& ui, Form& labelForm) {
  Screen& s = ui.screen;
  SetNormal(ui);
  ClearScreen(s);
  SetReverse(ui);
  std::string bar = "  File    Edit     Print  ";
  bar.resize(kCols, ' ');
  Locate(s, 1, 1);
  WriteText(s, bar);
  Locate(s, 1, 53);
  WriteText(s, "Inches:");
  ShowInches(ui, labelForm);

  const std::string title = "use <Alt><first letter>    TAGDEX  Mail Label Generator ";
  // Half the spare columns go on each side: (80 - 56) / 2 = 12. A title of odd length would leave
  // the last column unpainted.
  const std::string pad((kCols - title.size()) / 2, ' ');
  Locate(s, 25, 1);
  WriteText(s, pad + title + pad);

  SetNormal(ui);
  const std::string line((60 - 10) / 2, static_cast<char>(kContentsRule));
  Locate(s, 9, 4);
  WriteText(s, line + " Contents " + line);
  for (auto [col, head] : {std::pair{65, "Ofs"}, {69, "Pit"}, {73, "Typ"}, {77, "LFpt"}}) {
    Locate(s, 9, col);
    WriteText(s, head);
  }
  ShowFields(ui, 1, kLabelFields, labelForm, 7, 0);
}

}  // namespace tagdex
