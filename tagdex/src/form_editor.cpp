#include "form_editor.h"

#include <algorithm>
#include <string>

#include "label_form.h"
#include "pick_list.h"
#include "rect.h"

namespace tagdex {

namespace {

struct EditState {
  Ui& ui;
  Form& form;
  int first, last, a, b;
  bool label_mode;
  int current = 0;
  FieldLayout f;   // layout of the current field
  int cursor = 1;  // cursor column
  bool at_end = false;
  bool done = false;

  Field& field() { return form[static_cast<size_t>(current - 1)]; }
  int k() const { return cursor - f.start_col; }  // characters left of the cursor
  int last_cell() const { return f.start_col + f.length - 1; }
};

// Makes `n` the current field with the cursor at its start. A value not yet
// shown is brought to the field's length first, so every edit below stays
// inside it.
void MakeCurrent(EditState& st, int n) {
  st.current = n;
  st.f = ParseDescriptor(st.field().descriptor);
  st.field().value.resize(static_cast<size_t>(st.f.length), ' ');
  st.cursor = st.f.start_col;
  st.at_end = false;
}

void ShowActive(EditState& st, const std::string& text, int col) {
  ShowAt(st.ui, text, st.f.row, col, st.b, st.a);
}

void RepaintInactive(EditState& st, const FieldLayout& f) {
  if (f.length > 0) {
    RecolorRect(st.ui, f.row, f.start_col, f.row, f.start_col + f.length - 1, st.a, st.b);
  }
}

void MoveRight(EditState& st) {
  if (st.cursor < st.last_cell()) {
    ++st.cursor;
    st.at_end = false;
  } else {
    st.at_end = true;
  }
}

void DeleteAtCursor(EditState& st) {
  std::string& v = st.field().value;
  size_t k = static_cast<size_t>(st.k());
  if (k < v.size()) {
    v.erase(k, 1);
    v.push_back(' ');
  }
  ShowActive(st, v, st.f.start_col);
  st.at_end = false;
}

void InsertBlank(EditState& st) {
  std::string& v = st.field().value;
  size_t k = static_cast<size_t>(st.k());
  if (k < v.size()) {
    v.insert(k, 1, ' ');
    v.pop_back();
  }
  ShowActive(st, v, st.f.start_col);
  st.at_end = false;
}

void BlankToEnd(EditState& st) {
  std::string& v = st.field().value;
  size_t k = static_cast<size_t>(st.k());
  if (k < v.size()) {
    ShowActive(st, std::string(v.size() - k, ' '), st.cursor);
    std::fill(v.begin() + static_cast<std::ptrdiff_t>(k), v.end(), ' ');
  }
  st.at_end = false;
  ShowFields(st.ui, st.current, st.current, st.form, st.a, st.b);
}

void TypeChar(EditState& st, int ch) {
  if (st.f.length == 0 || !AcceptsChar(st.f.type, ch)) {
    Beep(st.ui);
    return;
  }
  if ((st.f.type == 'U' || st.f.type == 'L') && ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
  st.field().value[static_cast<size_t>(st.k())] = static_cast<char>(ch);
  ShowActive(st, std::string(1, static_cast<char>(ch)), st.cursor);
  MoveRight(st);
}

// Stores and shows the value of the field being left as Enter does: a
// number field is cut at the cursor, unless the cursor is on its start or
// at its end, and formatted, so that what is shown is what is kept.
void LeaveField(EditState& st) {
  char t = st.f.type;
  if (!st.at_end && st.cursor > st.f.start_col && (t == 'N' || t == 'M' || t == 'D')) {
    st.field().value.resize(static_cast<size_t>(st.k()));
  }
  ShowFields(st.ui, st.current, st.current, st.form, st.a, st.b);
  if (st.label_mode) {
    SetReverse(st.ui);
    ShowInches(st.ui, st.form);
    SetNormal(st.ui);
  }
}

// Going to another field; a number field left stores what it shows.
void GoTo(EditState& st, int n) {
  char t = st.f.type;
  if (t == 'N' || t == 'M' || t == 'D') LeaveField(st);
  RepaintInactive(st, st.f);
  MakeCurrent(st, n);
}

void PressEnter(EditState& st) {
  LeaveField(st);
  FieldLayout left = st.f;
  if (st.current < st.last) {
    MakeCurrent(st, st.current + 1);
  } else {
    st.done = true;
  }
  RepaintInactive(st, left);
}

// Acts on one key by the key table; other keys are ignored without a sound.
void Act(EditState& st, Key key) {
  const int c = key.code;
  const bool x = key.extended;
  const int next = st.current < st.last ? st.current + 1 : st.first;
  const int prev = st.current > st.first ? st.current - 1 : st.last;
  if (!x && IsTypedChar(c)) {
    TypeChar(st, c);
  } else if (!x && c == kEnter) {
    PressEnter(st);
  } else if (x && c == kScanAltP) {
    ShowPitchList(st.ui);
  } else if (x && c == kScanAltT) {
    ShowTypeList(st.ui);
  } else if (c == kBackspace) {
    if (st.cursor > st.f.start_col) {
      --st.cursor;
      DeleteAtCursor(st);
    }
  } else if (x && c == kScanRight) {
    MoveRight(st);
  } else if (x && c == kScanLeft) {
    if (st.cursor > st.f.start_col) {
      --st.cursor;
      st.at_end = false;
    }
  } else if (x && c == kScanEnd) {
    st.cursor = std::max(st.last_cell(), st.f.start_col);
    st.at_end = true;
  } else if (x && c == kScanHome) {
    st.cursor = st.f.start_col;
    st.at_end = false;
  } else if (c == kTab || (x && c == kScanDown)) {
    GoTo(st, next);
  } else if (x && (c == kScanShiftTab || c == kScanUp)) {
    GoTo(st, prev);
  } else if (x && c == kScanDel) {
    DeleteAtCursor(st);
  } else if (x && c == kScanIns) {
    InsertBlank(st);
  } else if (x && c == kScanPgUp) {
    GoTo(st, st.first);
  } else if (x && c == kScanPgDn) {
    GoTo(st, st.last);
  } else if (!x && c == kCtrlY) {
    BlankToEnd(st);
  } else if (c == kEsc) {
    char t = st.f.type;
    if (t == 'N' || t == 'M' || t == 'D') LeaveField(st);
    RepaintInactive(st, st.f);
    st.done = true;
  }
}

}  // namespace

int EditForm(Ui& ui, int first, int last, Form& form, int a, int b, bool label_mode) {
  first = std::max(first, 1);
  last = std::min(last, static_cast<int>(form.size()));
  if (first > last) return kEsc;

  CellBuffer row1;
  if (label_mode) {
    SaveRect(ui, row1, 1, 1, 1, kCols);
    SetReverse(ui);
    Locate(ui.screen, 1, 1);
    WriteText(ui.screen, std::string(50, ' '));
    Locate(ui.screen, 1, 30);
    WriteText(ui.screen, "Pitch");
    Locate(ui.screen, 1, 40);
    WriteText(ui.screen, "Type");
    SetNormal(ui);
  }

  EditState st{ui, form, first, last, a, b, label_mode, 0, FieldLayout{}, 1, false, false};
  MakeCurrent(st, first);
  Key key;
  while (!st.done) {
    ShowActive(st, st.field().value, st.f.start_col);
    if (!st.field().help.empty()) {
      std::string help = st.field().help;
      help.resize(kCols, ' ');
      ShowAt(ui, help, 25, 1, b, a);
    }
    Locate(ui.screen, st.f.row, std::min(st.cursor, kCols));
    ShowCursor(ui.screen, true);
    key = ReadKey(ui);
    Act(st, key);
  }

  ShowCursor(ui.screen, false);
  if (label_mode) RestoreRect(ui, row1, 1, 1, 1, kCols);
  SetNormal(ui);
  return key.code;
}

int RunForm(Ui& ui, int first, int last, Form& form, int a, int b, bool label_mode) {
  int row = ui.screen.cursor_row, col = ui.screen.cursor_col;
  ShowFields(ui, first, last, form, a, b);
  int key = EditForm(ui, first, last, form, a, b, label_mode);
  Locate(ui.screen, row, col);
  return key;
}

}  // namespace tagdex
