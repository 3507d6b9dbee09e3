// SPDX-License-Identifier: MIT
// The bytes a printed label sends to the printer: for each label line with
// text, the left margin, the pitch and type codes its Pit and Typ bits
// select, the line spacing code with its LFpt value, the text, the off codes
// and a line end.
//
// A label that would need a byte the user did not ask for is refused whole:
// a code piece or an LFpt value outside 0 to 255, or a negative Ofs (no
// margin can be made of it). The refusal names the line and the value, and
// nothing of the label is sent.
#ifndef TAGDEX_APP_LABEL_BYTES_H_
#define TAGDEX_APP_LABEL_BYTES_H_

#include <array>
#include <string>

#include "form.h"
#include "printer_codes.h"

namespace tagdex {

// One label line as the label form holds it: contents, Ofs, Pit, Typ, LFpt.
struct LabelLine {
  std::string text;
  std::string ofs;
  std::string pit;
  std::string typ;
  std::string lfpt;
};

using LabelLines = std::array<LabelLine, 10>;

// The ten lines of the label form (fields 5i+1 to 5i+5 for line i).
LabelLines LabelLinesOf(const Form& labelForm);

// The sixteen code texts of the printer code form.
PrinterCodes PrinterCodesOf(const Form& codeForm);

struct LabelBytes {
  std::string bytes;
  std::string refusal;  // why the label is not printed; empty when it is
  bool ok() const { return refusal.empty(); }
};

// The whole byte stream of a label, or the refusal (and no bytes). Reads only
// the compiled table.
LabelBytes LabelByteStream(const LabelLines& lines, const CompiledPrinterCodes& codes);

// The same for code texts, compiled first (for a table used once).
LabelBytes LabelByteStream(const LabelLines& lines, const PrinterCodes& codes);

// How far the printed lines move the paper, in points: the LFpt values of
// the lines with text (blank lines send nothing).
double LabelFeed(const LabelLines& lines);

// The printed lines that print on top of the printed line before them,
// because that one's LFpt is 0: "L1 prints over L0, L2 over L1 (LFpt 0)";
// empty when none does.
std::string OverprintReport(const LabelLines& lines);

// Line ends that move the paper `points` (whole points, at most 255 a line)
// with no text, each after the line spacing code for its distance; false
// when the line spacing code has no place for the distance.
bool PaperFeedBytes(const CompiledPrinterCodes& codes, long points, std::string& bytes);

}  // namespace tagdex

#endif  // TAGDEX_APP_LABEL_BYTES_H_
