// The form editor: edits a range of fields of a form table in place.
#pragma once

#include "form.h"
#include "ui.h"

namespace tagdex {

// Edits fields first to last: inactive fields fg a on bg b, the edited one
// b on a. With label_mode, row 1 shows the "Pitch" / "Type" hint (restored at
// the end) and the Inches display follows each Enter. Returns 13 after Enter
// on the last field, 27 after Esc; the edited values stay in the form.
int EditForm(Ui& ui, int first, int last, Form& form, int a, int b, bool label_mode);

// ShowFields then EditForm on the same range, with the cursor put back where
// it was; returns EditForm's key.
int RunForm(Ui& ui, int first, int last, Form& form, int a, int b, bool label_mode);

}  // namespace tagdex
