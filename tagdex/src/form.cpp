// SPDX-License-Identifier: MIT
#include "form.h"

#include <algorithm>
#include <cctype>

#include "number.h"

namespace tagdex {

namespace {

// The decimal number starting at `pos`, up to the first non-digit.
int NumberAt(std::string_view s, size_t pos) {
  // Stopping once v reaches 10000 keeps a long run of digits from overflowing: the result is at
  // most 99999. No digit at `pos`, or a `pos` past the end, gives 0.
  int v = 0;
  for (size_t i = pos; i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 10000; ++i) {
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool IsNumericType(char type) {
  return type == 'N' || type == 'M';
}

}  // namespace

// Reads fixed positions: row at 0, label column at 3, length at 6, type at 9, label from 11. The
// characters between are not checked, so "10,01,60,A,L0:" gives row 10, label column 1, length 60
// and a value starting in column 4. A short descriptor falls back to the clamped minimums, type A
// and no label.
FieldLayout ParseDescriptor(std::string_view d) {
  FieldLayout f;
  f.row = std::clamp(NumberAt(d, 0), 1, kRows);
  f.labelCol = std::clamp(NumberAt(d, 3), 1, kCols);
  f.length = std::clamp(NumberAt(d, 6), 0, kCols);
  f.type = d.size() > 9 ? static_cast<char>(std::toupper(static_cast<unsigned char>(d[9]))) : 'A';
  f.label = d.size() > 11 ? std::string(d.substr(11)) : std::string();
  f.startCol = std::min(f.labelCol + static_cast<int>(f.label.size()), kCols + 1);
  // Cuts the value at the right edge; a label that reaches the edge leaves length 0.
  f.length = std::min(f.length, kCols + 1 - f.startCol);
  return f;
}

bool AcceptsChar(char type, int ch) {
  if (ch < 32 || ch == 127 || ch > 255) return false;
  std::string_view allowed;
  switch (type) {
    case 'L':
      allowed = "TFYNtfyn";
      break;
    case 'N':
    case 'M':
      allowed = "0123456789.-+ ";
      break;
    case 'D':
      allowed = "0123456789 ";
      break;
    default:
      return true;
  }
  return allowed.find(static_cast<char>(ch)) != std::string_view::npos;
}

// The result is exactly f.length characters: text is cut or padded on the right, numbers are
// right-aligned.
std::string FormatFieldValue(const FieldLayout& f, std::string_view value) {
  const size_t len = static_cast<size_t>(f.length);
  if (!IsNumericType(f.type)) {
    std::string out(value.substr(0, len));
    out.resize(len, ' ');
    return out;
  }
  size_t b = value.find_first_not_of(' ');
  std::string_view v = b == std::string_view::npos ? std::string_view() : value.substr(b);
  if (f.type == 'M') {
    size_t e = v.find_last_not_of(' ');
    v = e == std::string_view::npos ? std::string_view() : v.substr(0, e + 1);
  }
  // Only the first word counts as the number: "12 5" is read from "12".
  std::string_view word = v.substr(0, v.find(' '));
  std::string text = ShortestDecimal(LeadingNumber(word));
  if (f.type == 'M') {
    size_t point = text.find('.');
    if (point == std::string::npos) {
      // Type M shows at least two decimals: 5 becomes 5.00 and 2.5 becomes 2.50.
      text += ".00";
    } else if (text.size() - point == 2) {
      text += "0";
    }
  }
  if (text.size() > len) return text.substr(text.size() - len);
  return std::string(len - text.size(), ' ') + text;
}

void ShowAt(Ui& ui, std::string_view text, int row, int col, int fg, int bg) {
  Screen& s = ui.screen;
  int r = s.cursorRow, c = s.cursorCol;
  bool pastEnd = s.cursorPastEnd;
  SetColors(s, fg, bg);
  ShowCursor(s, false);
  Locate(s, row, col);
  WriteText(s, text);
  SetNormal(ui);
  Locate(s, r, c);
  // Restored after Locate, which is given only the row and column.
  s.cursorPastEnd = pastEnd;
}

// Fields count from 1, and an empty range draws nothing. The formatted value is also stored back
// in the form.
void ShowFields(Ui& ui, int first, int last, Form& form, int a, int b) {
  first = std::max(first, 1);
  last = std::min(last, static_cast<int>(form.size()));
  for (int n = first; n <= last; ++n) {
    Field& field = form[static_cast<size_t>(n - 1)];
    FieldLayout f = ParseDescriptor(field.descriptor);
    field.value = FormatFieldValue(f, field.value);
    ShowAt(ui, f.label + field.value, f.row, f.labelCol, a, b);
  }
}

}  // namespace tagdex
