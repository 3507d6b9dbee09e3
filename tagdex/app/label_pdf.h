// SPDX-License-Identifier: MIT
// Labels drawn as the printer would print them, into a PDF file (cairo).
//
// Each label line that the printer prints is drawn in a monospaced font
// ("DejaVu Sans Mono"): the line's pitch sets the character width (Normal
// 10 per inch, Compressed 17.16, Expanded twice the width), Emphasized and
// Bold draw bold, Superscript and Subscript small and raised or lowered,
// Ofs blanks of margin at the line's pitch come first, and each line moves
// the next one LFpt/72 inch down. Lines the printer skips (no text) are
// skipped. Labels go on a sheet of cells, or one after another on a strip.
#ifndef TAGDEX_APP_LABEL_PDF_H_
#define TAGDEX_APP_LABEL_PDF_H_

#include <string>
#include <string_view>
#include <vector>

#include "label_bytes.h"
#include "label_sheets.h"

namespace tagdex {

// The font the labels are drawn in.
inline constexpr const char* kLabelFontFamily = "DejaVu Sans Mono";

// Space between a cell's edges and the printer's first column and line.
inline constexpr double kCellInset = 7.2;  // 0.1 inch

// The inner margin of every label by default: text that would cross it is
// cut there and reported.
inline constexpr double kDefaultMargin = 1.5 * 72 / 25.4;  // 1.5 mm

struct PdfOptions {
  // Inside every label; text starts at kCellInset or at the margin,
  // whichever is further in.
  double margin = kDefaultMargin;
  int skip = 0;      // label positions of the first sheet left empty
  double pitch = 0;  // on the strip: top to top of labels; 0 for none
};

// A label to draw: its key (for reports) and its lines as the label form
// shows them.
struct PdfLabel {
  std::string key;
  LabelLines lines;
};

struct PdfResult {
  int pages = 0;
  std::vector<std::string> cut;  // "'KEY' is cut at its cell (...)"
  std::string error;             // the file could not be written
};

// Writes the labels in order to the PDF file `path` (created or replaced).
PdfResult WriteLabelsPdf(const std::string& path, const SheetLayout& sheet,
                         const std::vector<PdfLabel>& labels, const PdfOptions& options = {});

}  // namespace tagdex

#endif  // TAGDEX_APP_LABEL_PDF_H_
