// SPDX-License-Identifier: MIT
// The pitch and type pick lists of the label form: what each bit of a Pit or
// Typ value means, shown over the form on Alt+P and Alt+T.
#ifndef TAGDEX_APP_LABEL_PICK_LISTS_H_
#define TAGDEX_APP_LABEL_PICK_LISTS_H_

#include "form_editor.h"
#include "key.h"
#include "pick_list.h"
#include "ui.h"

namespace tagdex {

const PickListDef& PitchListDef();
const PickListDef& TypeListDef();

void ShowPitchList(Ui& ui);
void ShowTypeList(Ui& ui);

// The form editor's hook for the keys it ignores: Alt+P opens the pitch list,
// Alt+T the type list; any other key does nothing.
void PickListKey(Ui& ui, Key key);

// Form hooks with just that key hook.
FormHooks PickListHooks();

}  // namespace tagdex

#endif  // TAGDEX_APP_LABEL_PICK_LISTS_H_
