// SPDX-License-Identifier: MIT
// The label form (ten label lines of contents, Ofs, Pit, Typ and LFpt), the
// 720-byte label record it maps onto, and the Inches display.
#ifndef TAGDEX_APP_LABEL_FORM_H_
#define TAGDEX_APP_LABEL_FORM_H_

#include <string>
#include <string_view>

#include "form.h"
#include "form_editor.h"
#include "rect.h"
#include "ui.h"

namespace tagdex {

inline constexpr int kLabelLines = 10;
inline constexpr int kLabelFields = 50;
inline constexpr int kLabelLineBytes = 72;
inline constexpr int kLabelRecordLength = kLabelLines * kLabelLineBytes;
// The length of the key each label record is stored under in the index.
inline constexpr int kLabelKeyLength = 24;

// The 50 fields with their descriptors and empty values.
Form MakeLabelForm();

// Fills the 50 values from a record (a short record gives short values, which
// showing the form pads).
void RecordToForm(Form& labelForm, std::string_view record);
// The 50 values joined in field order.
std::string FormToRecord(const Form& labelForm);

// The sum of the ten LFpt values in inches, at row 1, column 60, formatted
// "###.###", in the current colours.
void ShowInches(Ui& ui, const Form& labelForm);
// The text ShowInches writes.
std::string InchesText(const Form& labelForm);

// The form editor's hooks for the label form: row 1 shows the "Pitch" /
// "Type" hint while it runs (saved in `row1` and put back at the end), the
// Inches display follows each Enter and each number field left, Alt+P and
// Alt+T open the pick lists.
FormHooks LabelFormHooks(CellBuffer& row1);

// RunForm on the whole label form (inactive 7 on 0) with LabelFormHooks;
// returns RunForm's key.
int RunLabelForm(Ui& ui, Form& labelForm);

}  // namespace tagdex

#endif  // TAGDEX_APP_LABEL_FORM_H_
