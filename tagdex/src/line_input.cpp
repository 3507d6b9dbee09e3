// SPDX-License-Identifier: MIT
#include "line_input.h"

#include <algorithm>

namespace tagdex {

namespace {

// Strips blanks only, not tabs. The result is a view into `s`, so it must not outlive the text
// behind it.
std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// Writes `text` at (row, col), cut at the end of the row.
void WriteAt(Screen& s, int row, int col, std::string_view text) {
  // A full entry can put the next column at kCols + 1; returning here also keeps the length below
  // from going negative.
  if (col > kCols) return;
  Locate(s, row, col);
  WriteText(s, text.substr(0, static_cast<size_t>(kCols - col + 1)));
}

}  // namespace

bool ParseInputField(std::string_view line, std::string& out) {
  std::string_view t = Trim(line);
  if (!t.empty() && t.front() == '"') {
    size_t close = t.find('"', 1);
    // Without a closing quote the rest of the trimmed line is the field, so a comma in it is
    // accepted.
    if (close == std::string_view::npos) {
      out.assign(t.substr(1));
      return true;
    }
    if (!Trim(t.substr(close + 1)).empty()) return false;
    out.assign(t.substr(1, close - 1));
    return true;
  }
  // A quote that is not the first character has no special meaning: say "hi" is kept whole, quotes
  // included.
  if (t.find(',') != std::string_view::npos) return false;
  out.assign(t);
  return true;
}

std::string PromptedInput(Ui& ui, std::string_view prompt, int width, bool* overflowed) {
  if (overflowed != nullptr) *overflowed = false;
  Screen& s = ui.screen;
  WriteText(s, prompt);
  // A prompt that ends in the last cell leaves no column after it, so the entry takes over that
  // cell and room becomes 1.
  if (s.cursorPastEnd) Locate(s, s.cursorRow, kCols);
  const int row = s.cursorRow;
  const int col = s.cursorCol;
  // After "? " written at column 75 the entry starts at column 77, which leaves 80 - 77 + 1 = 4
  // cells.
  int room = kCols - col + 1;
  if (width >= 0) room = std::min(room, std::max(width, 1));
  room = std::min(room, kMaxInputLength);

  std::string typed;
  size_t redoShown = 0;  // cells of a "Redo from start" now shown
  for (;;) {
    Locate(s, row, std::min(col + static_cast<int>(typed.size()), kCols));
    ShowCursor(s, true);
    Key k = ReadKey(ui);
    if (redoShown != 0 && !(k == Plain(kEnter))) {
      // The whole message is blanked before the key is echoed; otherwise its tail would stay
      // behind a shorter entry.
      WriteAt(s, row, col, std::string(redoShown, ' '));
      redoShown = 0;
    }
    if (!k.extended && IsTypedChar(k.code)) {
      if (static_cast<int>(typed.size()) < room) {
        WriteAt(s, row, col + static_cast<int>(typed.size()), std::string(1, char(k.code)));
        typed.push_back(static_cast<char>(k.code));
      } else {
        Beep(ui);
        if (overflowed != nullptr) *overflowed = true;
      }
    } else if (k.code == kBackspace) {
      if (!typed.empty()) {
        // The character is removed first, so that the new length is the offset of the cell to
        // blank.
        typed.pop_back();
        if (overflowed != nullptr) *overflowed = false;  // the entry is being corrected
        WriteAt(s, row, col + static_cast<int>(typed.size()), " ");
      }
    } else if (k.code == kEsc) {
      WriteAt(s, row, col, std::string(typed.size(), ' '));
      typed.clear();
      if (overflowed != nullptr) *overflowed = false;
    } else if (k == Plain(kEnter)) {
      std::string field;
      if (ParseInputField(typed, field)) {
        ShowCursor(s, false);
        Locate(s, row, std::min(col + static_cast<int>(typed.size()), kCols));
        return field;
      }
      WriteAt(s, row, col, std::string(typed.size(), ' '));
      typed.clear();
      if (overflowed != nullptr) *overflowed = false;
      // The message is cut to the entry's room, so it too stays inside the area the caller
      // restores.
      std::string_view msg = kRedoFromStart.substr(0, static_cast<size_t>(room));
      WriteAt(s, row, col, msg);
      redoShown = msg.size();
    }
  }
}

}  // namespace tagdex
