// SPDX-License-Identifier: MIT
// The Print menu: print the label the form holds, edit the printer codes.
#ifndef TAGDEX_APP_PRINT_MENU_H_
#define TAGDEX_APP_PRINT_MENU_H_

#include <string>

#include "app.h"
#include "menu.h"

namespace tagdex {

// The Print menu's items and place on the menu bar.
const MenuDef& PrintMenuDef();

// Runs the Print menu until Esc, Left or Right.
void PrintMenu(App& app, int& exitKey);

// Sends the label form's label to the printer channel. Empty on success;
// otherwise the status-line text saying why the label was not printed or
// not finished.
std::string PrintLabel(App& app);

// The printer code form on rows 3 to 18, edited in place; the key that
// ended the editing.
int EditPrinterCodes(App& app);

}  // namespace tagdex

#endif  // TAGDEX_APP_PRINT_MENU_H_
