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

namespace tagdex {

// A page of label cells, in points (1/72 inch).
struct SheetLayout {
  std::string_view name;
  double pageWidth = 0;
  double pageHeight = 0;
  int columns = 1;
  int rows = 0;     // 0: a continuous strip, labels one after another
  double left = 0;  // first cell's left edge
  double top = 0;   // first cell's top edge
  double cellWidth = 0;
  double cellHeight = 0;  // unused for a strip
  double columnStep = 0;  // left edge to left edge
  double rowStep = 0;     // top edge to top edge
};

// The sheet named "continuous", "a4-3x7" or "letter-3x10"; null otherwise.
const SheetLayout* FindSheet(std::string_view name);

// The font the labels are drawn in.
inline constexpr const char* kLabelFontFamily = "DejaVu Sans Mono";

// Space between a cell's edges and the printer's first column and line.
inline constexpr double kCellInset = 7.2;  // 0.1 inch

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
                         const std::vector<PdfLabel>& labels);

}  // namespace tagdex

#endif  // TAGDEX_APP_LABEL_PDF_H_
