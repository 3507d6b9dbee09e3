// SPDX-License-Identifier: MIT
// The prompted line input of the dialog boxes and questions.
#ifndef TAGDEX_SRC_LINE_INPUT_H_
#define TAGDEX_SRC_LINE_INPUT_H_

#include <string>
#include <string_view>

#include "ui.h"

namespace tagdex {

// Reads an entry as one field: leading and trailing blanks removed; an entry
// beginning with a double quote is taken up to the closing quote, without
// the quotes. False (entry invalid) for a comma outside quotes or text after
// the closing quote.
bool ParseInputField(std::string_view line, std::string& out);

inline constexpr std::string_view kRedoFromStart = "Redo from start";
inline constexpr int kMaxInputLength = 255;

// Writes `prompt` at the cursor in the current colours and echoes what the
// user types after it, with the cursor shown; Backspace corrects, Esc
// erases the entry, Enter ends it. The entry never runs past the end of the
// row, nor past `width` cells when that is given (a dialog box's width), so
// the echo stays inside the area that the caller restores. An invalid entry
// is erased and "Redo from start" shown in its place until the next key;
// then the user types it again. Returns the field; the cursor is hidden and
// stays after the entry. With `overflowed`, it is set when a character was
// refused for want of room, so that the caller can refuse a cut entry.
std::string PromptedInput(Ui& ui, std::string_view prompt, int width = -1,
                          bool* overflowed = nullptr);

}  // namespace tagdex

#endif  // TAGDEX_SRC_LINE_INPUT_H_
