// The label form (ten label lines of contents, Ofs, Pit, Typ and LFpt), the
// 720-byte label record it maps onto, and the Inches display.
#pragma once

#include <string>
#include <string_view>

#include "form.h"
#include "ui.h"

namespace tagdex {

inline constexpr int kLabelLines = 10;
inline constexpr int kLabelFields = 50;
inline constexpr int kLabelLineBytes = 72;
inline constexpr int kLabelRecordLength = kLabelLines * kLabelLineBytes;

// The 50 fields with their descriptors and empty values.
Form MakeLabelForm();

// Fills the 50 values from a record (a short record gives short values, which
// showing the form pads).
void RecordToForm(Form& label_form, std::string_view record);
// The 50 values joined in field order.
std::string FormToRecord(const Form& label_form);

// The sum of the ten LFpt values in inches, at row 1, column 60, formatted
// "###.###", in the current colours.
void ShowInches(Ui& ui, const Form& label_form);
// The text ShowInches writes.
std::string InchesText(const Form& label_form);

}  // namespace tagdex
