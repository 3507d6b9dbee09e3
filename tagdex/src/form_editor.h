// SPDX-License-Identifier: MIT
// The form editor: edits a range of fields of a form table in place.
#ifndef TAGDEX_SRC_FORM_EDITOR_H_
#define TAGDEX_SRC_FORM_EDITOR_H_

#include <functional>

#include "form.h"
#include "key.h"
#include "ui.h"

namespace tagdex {

// What a program adds to the editor; every hook is optional.
struct FormHooks {
  // Runs before the first field is edited, and after the last key with the
  // cursor hidden (before the normal colours are set again).
  std::function<void(Ui& ui)> begin;
  std::function<void(Ui& ui)> end;
  // Runs after the value of the field being left has been stored and shown:
  // after Enter, and after any key that leaves a number field.
  std::function<void(Ui& ui, const Form& form)> entered;
  // Runs for each key the editor itself ignores.
  std::function<void(Ui& ui, Key key)> otherKey;
};

// Edits fields first to last: inactive fields fg a on bg b, the edited one
// b on a. Returns 13 after Enter on the last field, 27 after Esc; the edited
// values stay in the form.
int EditForm(Ui& ui, int first, int last, Form& form, int a, int b, const FormHooks& hooks = {});

// ShowFields then EditForm on the same range, with the cursor put back where
// it was; returns EditForm's key.
int RunForm(Ui& ui, int first, int last, Form& form, int a, int b, const FormHooks& hooks = {});

}  // namespace tagdex

#endif  // TAGDEX_SRC_FORM_EDITOR_H_
