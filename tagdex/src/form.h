// SPDX-License-Identifier: MIT
// Form tables: fields described by descriptor strings ("10/01/60/a/L0:":
// row, column, length, type letter, label), their values, and showing them.
#ifndef TAGDEX_SRC_FORM_H_
#define TAGDEX_SRC_FORM_H_

#include <string>
#include <string_view>
#include <vector>

#include "ui.h"

namespace tagdex {

struct Field {
  std::string descriptor;
  std::string value;
  std::string help;  // shown on the status line while the field is edited
};

// Fields are numbered from 1: field n is form[n - 1].
using Form = std::vector<Field>;

struct FieldLayout {
  int row = 1;
  int labelCol = 1;
  int length = 0;   // cells of the input area, cut to what fits on the row
  char type = 'A';  // upper-cased type letter
  std::string label;
  int startCol = 1;  // first cell of the input area
};

// Reads a descriptor. Row and column are kept on the screen and the input
// area on its row, so a faulty descriptor cannot make the editor reach
// outside the screen or a value.
FieldLayout ParseDescriptor(std::string_view descriptor);

// Whether a typed character goes into a field of this type.
bool AcceptsChar(char type, int ch);

// The value as a field of this layout shows it: numeric types N and M in
// shortest form (M with two or more decimals), right-aligned and cut to the
// rightmost `length` characters; other types padded (or cut) on the right.
std::string FormatFieldValue(const FieldLayout& f, std::string_view value);

// Writes text at (row, col) in fg on bg with the cursor hidden; then the
// normal colours and the cursor back where it was.
void ShowAt(Ui& ui, std::string_view text, int row, int col, int fg, int bg);

// Formats the values of fields first to last, stores them back, and writes
// label and value of each in the inactive colours a on b.
void ShowFields(Ui& ui, int first, int last, Form& form, int a, int b);

}  // namespace tagdex

#endif  // TAGDEX_SRC_FORM_H_
