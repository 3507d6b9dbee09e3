// SPDX-License-Identifier: MIT
// Keeping status-line texts within the 80 columns of row 25, and the texts of
// the library's status codes.
//
// A message that would run past column 80 is never wrapped or scrolled. The
// long part of such a message is always a name the user typed or set (a
// file name, a printer target), so that part is shortened: it keeps its last
// characters behind "...", and the fixed pieces around it, which carry the
// status code, stay whole. Only when even the fixed pieces do not fit is the
// text cut at the right edge.
#ifndef TAGDEX_APP_STATUS_TEXT_H_
#define TAGDEX_APP_STATUS_TEXT_H_

#include <string>
#include <string_view>

#include "ui.h"

namespace tagdex {

inline constexpr int kStatusWidth = 80;

// before + name + after, with the name shortened as above so that the whole
// is at most `width` characters.
std::string FitStatusText(std::string_view before, std::string_view name, std::string_view after,
                          int width = kStatusWidth);

// The first `width` characters of the text.
std::string CutStatusText(std::string_view text, int width = kStatusWidth);

// Writes a text at the cursor, cut so that it ends by column 80.
void WriteStatus(Ui& ui, std::string_view text);

// The message the status line shows for a library status code (the library's
// StatusText); empty for the codes without one and for any other number.
std::string_view StatusMessage(int code);

// A failed library call as the status line reports it: the message,
// " <ERROR:" and the code between two blanks.
std::string FailureReport(int code);

}  // namespace tagdex

#endif  // TAGDEX_APP_STATUS_TEXT_H_
