// SPDX-License-Identifier: MIT
#include "form_editor.h"

#include <algorithm>
#include <string>

#include "rect.h"

namespace tagdex {

namespace {

struct EditState {
  Ui& ui;
  Form& form;
  int first, last, a, b;
  const FormHooks& hooks;
  int current = 0;
  FieldLayout f;   // layout of the current field
  int cursor = 1;  // cursor column
  bool atEnd = false;
  bool done = false;

  Field& field() { return form[static_cast<size_t>(current - 1)]; }
  int k() const { return cursor - f.startCol; }  // characters left of the cursor
  int LastCell() const { return f.startCol + f.length - 1; }
};

// Makes `n` the current field with the cursor at its start. A value not yet
// shown is brought to the field's length first, so every edit below stays
// inside it.
void MakeCurrent(EditState& st, int n) {
  st.current = n;
  st.f = ParseDescriptor(st.field().descriptor);
  st.field().value.resize(static_cast<size_t>(st.f.length), ' ');
  st.cursor = st.f.startCol;
  st.atEnd = false;
}

void ShowActive(EditState& st, const std::string& text, int col) {
  ShowAt(st.ui, text, st.f.row, col, st.b, st.a);
}

void RepaintInactive(EditState& st, const FieldLayout& f) {
  if (f.length > 0) {
    RecolorRect(st.ui, f.row, f.startCol, f.row, f.startCol + f.length - 1, st.a, st.b);
  }
}

void MoveRight(EditState& st) {
  if (st.cursor < st.LastCell()) {
    ++st.cursor;
    st.atEnd = false;
  } else {
    st.atEnd = true;
  }
}

void DeleteAtCursor(EditState& st) {
  std::string& v = st.field().value;
  size_t k = static_cast<size_t>(st.k());
  if (k < v.size()) {
    v.erase(k, 1);
    v.push_back(' ');
  }
  ShowActive(st, v, st.f.startCol);
  st.atEnd = false;
}

void InsertBlank(EditState& st) {
  std::string& v = st.field().value;
  size_t k = static_cast<size_t>(st.k());
  if (k < v.size()) {
    v.insert(k, 1, ' ');
    v.pop_back();
  }
  ShowActive(st, v, st.f.startCol);
  st.atEnd = false;
}

void BlankToEnd(EditState& st) {
  std::string& v = st.field().value;
  size_t k = static_cast<size_t>(st.k());
  if (k < v.size()) {
    ShowActive(st, std::string(v.size() - k, ' '), st.cursor);
    std::fill(v.begin() + static_cast<std::ptrdiff_t>(k), v.end(), ' ');
  }
  st.atEnd = false;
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

// A number field (N, M or D): its value is cut at the cursor on leaving.
bool IsNumberField(const FieldLayout& f) {
  return f.type == 'N' || f.type == 'M' || f.type == 'D';
}

// Stores and shows the value of the field being left as Enter does: a
// number field is cut at the cursor, unless the cursor is on its start or
// at its end, and formatted, so that what is shown is what is kept.
void LeaveField(EditState& st) {
  if (!st.atEnd && st.cursor > st.f.startCol && IsNumberField(st.f)) {
    st.field().value.resize(static_cast<size_t>(st.k()));
  }
  ShowFields(st.ui, st.current, st.current, st.form, st.a, st.b);
  if (st.hooks.entered) st.hooks.entered(st.ui, st.form);
}

// Going to another field; a number field left stores what it shows.
void GoTo(EditState& st, int n) {
  if (IsNumberField(st.f)) LeaveField(st);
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
  } else if (c == kBackspace) {
    if (st.cursor > st.f.startCol) {
      --st.cursor;
      DeleteAtCursor(st);
    }
  } else if (x && c == kScanRight) {
    MoveRight(st);
  } else if (x && c == kScanLeft) {
    if (st.cursor > st.f.startCol) {
      --st.cursor;
      st.atEnd = false;
    }
  } else if (x && c == kScanEnd) {
    st.cursor = std::max(st.LastCell(), st.f.startCol);
    st.atEnd = true;
  } else if (x && c == kScanHome) {
    st.cursor = st.f.startCol;
    st.atEnd = false;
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
    if (IsNumberField(st.f)) LeaveField(st);
    RepaintInactive(st, st.f);
    st.done = true;
  } else if (st.hooks.otherKey) {
    st.hooks.otherKey(st.ui, key);
  }
}

}  // namespace

int EditForm(Ui& ui, int first, int last, Form& form, int a, int b, const FormHooks& hooks) {
  first = std::max(first, 1);
  last = std::min(last, static_cast<int>(form.size()));
  if (first > last) return kEsc;

  if (hooks.begin) hooks.begin(ui);

  EditState st{ui, form, first, last, a, b, hooks, 0, FieldLayout{}, 1, false, false};
  MakeCurrent(st, first);
  Key key;
  while (!st.done) {
    ShowActive(st, st.field().value, st.f.startCol);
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
  if (hooks.end) hooks.end(ui);
  SetNormal(ui);
  return key.code;
}

int RunForm(Ui& ui, int first, int last, Form& form, int a, int b, const FormHooks& hooks) {
  int row = ui.screen.cursorRow, col = ui.screen.cursorCol;
  ShowFields(ui, first, last, form, a, b);
  int key = EditForm(ui, first, last, form, a, b, hooks);
  Locate(ui.screen, row, col);
  return key;
}

}  // namespace tagdex
