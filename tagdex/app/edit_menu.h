// SPDX-License-Identifier: MIT
// The Edit menu: look labels up by key, step through them, add, update and
// delete them. Every command works on key handle 0 and data handle 0.
#ifndef TAGDEX_APP_EDIT_MENU_H_
#define TAGDEX_APP_EDIT_MENU_H_

#include "app.h"
#include "menu.h"
#include "rect.h"

namespace tagdex {

// The Edit menu's items and place on the menu bar.
const MenuDef& EditMenuDef();

// Runs the Edit menu until Esc, Left or Right. With no data file or no index
// file selected no command runs: the menu closes and, after Enter, the main
// loop opens it again at once.
void EditMenu(App& app, int& exitKey);

void SelectKey(App& app, CellBuffer& dialogBuffer);
void AddKeyRecord(App& app, CellBuffer& dialogBuffer);
void UpdateRecordCommand(App& app);
void NextKey(App& app);
void PreviousKey(App& app);
void DeleteKeyRecord(App& app);

}  // namespace tagdex

#endif  // TAGDEX_APP_EDIT_MENU_H_
