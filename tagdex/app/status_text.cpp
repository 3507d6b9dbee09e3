// SPDX-License-Identifier: MIT
#include "status_text.h"

#include <keybox/keybox.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "number.h"

namespace tagdex {

namespace {

// Builds status-line texts that fit the columns left to them. FitStatusText shortens the name
// first and passes its result through CutStatusText, which also limits what WriteStatus puts on
// the screen. FailureReport adds the code to the text from StatusMessage.
constexpr std::string_view kEllipsis = "...";

}  // namespace

std::string FitStatusText(std::string_view before, std::string_view name, std::string_view after,
                          int width) {
  size_t w = static_cast<size_t>(std::max(width, 0));
  size_t fixed = before.size() + after.size();
  std::string out(before);
  if (fixed + name.size() <= w) {
    out += name;
  } else if (fixed + kEllipsis.size() < w) {
    // At least one character of the name is left here: width 80 with 35 fixed characters keeps the
    // last 42.
    size_t keep = w - fixed - kEllipsis.size();
    out += kEllipsis;
    out += name.substr(name.size() - keep);
  } else {
    out += kEllipsis;
  }
  out += after;
  return CutStatusText(out, width);
}

std::string CutStatusText(std::string_view text, int width) {
  size_t w = static_cast<size_t>(std::max(width, 0));
  return std::string(text.substr(0, std::min(text.size(), w)));
}

void WriteStatus(Ui& ui, std::string_view text) {
  int room = kCols - ui.screen.cursorCol + 1;
  if (ui.screen.cursorPastEnd) room = 0;
  WriteText(ui.screen, CutStatusText(text, room));
}

std::string_view StatusMessage(int code) {
  // Checked before the narrowing cast, which would turn 65736 into 200 and give a wrong message.
  if (code < std::numeric_limits<std::int16_t>::min() ||
      code > std::numeric_limits<std::int16_t>::max()) {
    return {};
  }
  return keybox::StatusText(static_cast<std::int16_t>(code));
}

std::string FailureReport(int code) {
  return std::string(StatusMessage(code)) + " <ERROR:" + FormatNumber(code);
}

}  // namespace tagdex
