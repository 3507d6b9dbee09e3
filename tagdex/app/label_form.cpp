// SPDX-License-Identifier: MIT
#include "label_form.h"

#include <algorithm>
#include <cstdio>

#include "label_pick_lists.h"
#include "number.h"

namespace tagdex {

namespace {

// Builds the fifty-field label form, cuts a label record into it and joins it back, and shows a
// running inches total while the form is edited. Both directions share one layout: label line i
// owns fields 5i to 5i + 4, a 60-byte text followed by four 3-byte settings. Piece gives an empty
// view past the record's end, where substr alone would throw.
std::string_view Piece(std::string_view record, size_t pos, size_t len) {
  return pos < record.size() ? record.substr(pos, len) : std::string_view();
}

}  // namespace

Form MakeLabelForm() {
  Form form;
  form.reserve(kLabelFields);
  for (int i = 0; i < kLabelLines; ++i) {
    std::string row = std::to_string(10 + i);
    form.push_back(Field{row + "/01/60/a/L" + std::to_string(i) + ":", "", ""});
    for (const char* col : {"65", "69", "73", "77"}) {
      form.push_back(Field{row + "/" + col + "/03/n/", "", ""});
    }
  }
  return form;
}

void RecordToForm(Form& labelForm, std::string_view record) {
  if (labelForm.size() < kLabelFields) return;
  for (size_t i = 0; i < kLabelLines; ++i) {
    size_t line = i * kLabelLineBytes;
    // For i = 1 the line starts at byte 72: its text is bytes 72 to 131 and its settings start at
    // 132, 135, 138 and 141.
    labelForm[5 * i].value = std::string(Piece(record, line, 60));
    for (size_t j = 0; j < 4; ++j) {
      labelForm[5 * i + 1 + j].value = std::string(Piece(record, line + 60 + 3 * j, 3));
    }
  }
}

std::string FormToRecord(const Form& labelForm) {
  std::string record;
  record.reserve(kLabelRecordLength);
  // Values are joined unpadded, so the offsets RecordToForm cuts at hold only while each value has
  // its full width.
  for (const Field& f : labelForm) record += f.value;
  return record;
}

std::string InchesText(const Form& labelForm) {
  // A 16-bit running total of points, rounded after each addition.
  double total = 0;
  for (size_t i = 0; i < kLabelLines && 5 * i + 4 < labelForm.size(); ++i) {
    total = RoundHalfEven(total + LeadingNumber(labelForm[5 * i + 4].value));
    total = std::clamp(total, -32768.0, 32767.0);
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%7.3f", total / 72);
  return buf;
}

void ShowInches(Ui& ui, const Form& labelForm) {
  Locate(ui.screen, 1, 60);
  WriteText(ui.screen, InchesText(labelForm));
}

FormHooks LabelFormHooks(CellBuffer& row1) {
  FormHooks hooks = PickListHooks();
  // The hooks refer to row1, so it must outlive the editor run; RunLabelForm keeps it on its stack
  // until RunForm returns.
  hooks.begin = [&row1](Ui& u) {
    SaveRect(u, row1, 1, 1, 1, kCols);
    SetReverse(u);
    Locate(u.screen, 1, 1);
    WriteText(u.screen, std::string(50, ' '));
    Locate(u.screen, 1, 30);
    WriteText(u.screen, "Pitch");
    Locate(u.screen, 1, 40);
    WriteText(u.screen, "Type");
    SetNormal(u);
  };
  hooks.end = [&row1](Ui& u) { RestoreRect(u, row1, 1, 1, 1, kCols); };
  hooks.entered = [](Ui& u, const Form& form) {
    SetReverse(u);
    ShowInches(u, form);
    SetNormal(u);
  };
  return hooks;
}

int RunLabelForm(Ui& ui, Form& labelForm) {
  CellBuffer row1;
  return RunForm(ui, 1, kLabelFields, labelForm, 7, 0, LabelFormHooks(row1));
}

}  // namespace tagdex
