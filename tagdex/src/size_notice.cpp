// SPDX-License-Identifier: MIT
#include "size_notice.h"

#include <sstream>

#include "screen.h"

namespace tagdex {

// Decides whether the fixed-size screen fits a terminal and, if not, builds the text to show
// instead. The notice is split into words and packed greedily into lines of the given width, then
// cut to the given height.
bool TerminalFits(int cols, int rows) {
  return cols >= kCols && rows >= kRows;
}

std::vector<std::string> TooSmallNotice(int cols, int rows) {
  std::vector<std::string> lines;
  if (cols <= 0 || rows <= 0) return lines;
  std::string text = "TAGDEX needs a terminal of at least " + std::to_string(kCols) +
                     " columns and " + std::to_string(kRows) + " rows; this one has " +
                     std::to_string(cols) + " columns and " + std::to_string(rows) +
                     " rows. Please make it larger; until then keys are ignored.";
  std::istringstream words(text);
  std::string word, line;
  const size_t width = static_cast<size_t>(cols);
  while (words >> word) {
    // At width 5, "terminal" becomes the line "termi", and "minal" loses nothing but its start:
    // "nal" goes on as an ordinary word.
    while (word.size() > width) {  // a word wider than the terminal
      if (!line.empty()) {
        lines.push_back(line);
        line.clear();
      }
      lines.push_back(word.substr(0, width));
      word.erase(0, width);
    }
    if (line.empty()) {
      line = word;
    } else if (line.size() + 1 + word.size() <= width) {
      // The 1 in the test above counts this joining space.
      line += " " + word;
    } else {
      lines.push_back(line);
      line = word;
    }
  }
  if (!line.empty()) lines.push_back(line);
  // On a very low terminal the end of the notice is lost, and its start is kept.
  if (lines.size() > static_cast<size_t>(rows)) lines.resize(static_cast<size_t>(rows));
  return lines;
}

}  // namespace tagdex
