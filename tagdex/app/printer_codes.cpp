// SPDX-License-Identifier: MIT
#include "printer_codes.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "label_settings.h"

namespace tagdex {

// Holds the printer code entries with their default texts and turns such texts, numbers split by
// commas, into bytes. CompilePrinterCodes splits each entry at a backslash into an on and an off
// sequence and converts both; the line feed entry is also compiled into a template that
// LineSpacingBytes fills with a number. A piece outside 0 to 255 adds no byte and is recorded as
// badPiece, while the pieces after it are still converted. Entries are found by their place in the
// table, so its order must match the entry numbers used elsewhere.
const std::array<PrinterCodeEntry, kPrinterCodeCount> kPrinterCodeEntries = {{
    {"03/40/30/a/  RESET:", "RESET", ""},
    {"04/40/30/a/ NORMAL:", "NORMAL", "27,16"},
    {"05/40/30/a/ COMPRE:", "COMPRE", "15\\18"},
    {"06/40/30/a/ EXPAND:", "EXPAND", "14\\19"},
    {"07/40/30/a/ PITCH4:", "PITCH4", ""},
    {"08/40/30/a/ PITCH5:", "PITCH5", ""},
    {"09/40/30/a/ PITCH6:", "PITCH6", ""},
    {"10/40/30/a/ LFn/72:", "LFn/72", "27,65,n,27,50"},
    {"11/40/30/a/ EMPHAS:", "EMPHAS", "27,69\\27,70"},
    {"12/40/30/a/   BOLD:", "BOLD", "27,71\\27,72"},
    {"13/40/30/a/  SUPER:", "SUPER", "27,83,0\\27,84"},
    {"14/40/30/a/    SUB:", "SUB", "27,83,1\\27,84"},
    {"15/40/30/a/  TYPE5:", "TYPE5", ""},
    {"16/40/30/a/  TYPE6:", "TYPE6", ""},
    {"17/40/30/a/  TYPE7:", "TYPE7", ""},
    {"18/40/30/a/  TYPE8:", "TYPE8", ""},
}};

PrinterCodes DefaultPrinterCodes() {
  PrinterCodes codes;
  for (size_t k = 0; k < codes.size(); ++k)
    codes[k] = std::string(kPrinterCodeEntries[k].defaultText);
  return codes;
}

namespace {

bool AllBlank(std::string_view text) {
  return text.find_first_not_of(' ') == std::string_view::npos;
}

// Must be asked before a cast to unsigned char, which is undefined for a double out of range.
bool FitsByte(double v) {
  return v >= 0 && v <= 255;
}

// Appends the byte of one non-placeholder piece, or records it as bad.
void AddPiece(CodeBytes& out, std::string_view piece) {
  double v = CodePieceValue(piece);
  if (FitsByte(v)) {
    out.bytes.push_back(static_cast<char>(static_cast<unsigned char>(v)));
  } else if (out.ok()) {
    // Only the first bad piece is kept. It has at least one digit, as pieces without any count as
    // 0, so the trimmed text is not empty.
    out.badPiece = std::string(TrimBlanks(piece));
  }
}

}  // namespace

PrinterSequences SplitPrinterCodes(const PrinterCodes& codes) {
  PrinterSequences seq;
  for (size_t k = 0; k < codes.size(); ++k) {
    const std::string& text = codes[k];
    if (AllBlank(text)) continue;
    size_t slash = text.find('\\');
    if (slash == std::string::npos) {
      seq.on[k] = text;
    } else {
      // The first backslash splits: 15\18 gives on 15 and off 18.
      seq.on[k] = text.substr(0, slash);
      seq.off[k] = text.substr(slash + 1);
    }
  }
  return seq;
}

// Reads the number a piece starts with, after blanks and a sign, and ignores what follows: 27x
// gives 27, 1e3 gives 1. Without digits the value is 0.
double CodePieceValue(std::string_view piece) {
  size_t i = piece.find_first_not_of(' ');
  if (i == std::string_view::npos) return 0;
  std::string num;
  if (piece[i] == '-' || piece[i] == '+') num.push_back(piece[i++]);
  bool digits = false;
  bool point = false;
  for (; i < piece.size(); ++i) {
    char c = piece[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    num.push_back(c);
  }
  if (!digits) return 0;
  // strtod gives HUGE_VAL for a number too long for a double.
  double v = std::strtod(num.c_str(), nullptr);
  // In the default rounding mode halves go to the even number: 2.5 gives 2, 3.5 gives 4.
  return std::nearbyint(v);
}

CodeBytes CodeToBytes(std::string_view text) {
  CodeBytes out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    size_t end = comma == std::string_view::npos ? text.size() : comma;
    std::string_view piece = text.substr(start, end - start);
    // An empty piece adds nothing but a blank one adds a zero byte: "27,,16" gives two bytes, "27,
    // ,16" three.
    if (!piece.empty()) AddPiece(out, piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

LineSpacingTemplate CompileLineSpacing(std::string_view text) {
  LineSpacingTemplate spacing;
  // AllBlank is also true for an empty text, so it must come first to keep front() valid.
  if (AllBlank(text) || text.front() == ',') return spacing;
  size_t placeholder = text.find('n');
  size_t start = 0;
  while (start < text.size()) {
    size_t comma = text.find(',', start);
    size_t end = comma == std::string_view::npos ? text.size() : comma;
    // The first n in the text counts, and only at the very start of a piece. 27,65,n,27,50 puts
    // 27,65 before the placeholder and 27,50 after it.
    if (start == placeholder) {
      spacing.hasPlaceholder = true;
    } else {
      AddPiece(spacing.hasPlaceholder ? spacing.after : spacing.before,
               text.substr(start, end - start));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return spacing;
}

// Joins the parts, so n = 12 in the default gives 27,65,12,27,50. The first problem from left to
// right is the one reported.
CodeBytes LineSpacingBytes(const LineSpacingTemplate& spacing, double n) {
  CodeBytes out;
  out.bytes = spacing.before.bytes;
  out.badPiece = spacing.before.badPiece;
  if (spacing.hasPlaceholder) {
    if (FitsByte(n)) {
      out.bytes.push_back(static_cast<char>(static_cast<unsigned char>(n)));
    } else if (out.ok()) {
      out.badPlaceholder = true;
    }
  }
  out.bytes += spacing.after.bytes;
  if (out.ok()) out.badPiece = spacing.after.badPiece;
  return out;
}

CodeBytes LineSpacingBytes(std::string_view text, double n) {
  return LineSpacingBytes(CompileLineSpacing(text), n);
}

CompiledPrinterCodes CompilePrinterCodes(const PrinterCodes& codes) {
  CompiledPrinterCodes compiled;
  const PrinterSequences seq = SplitPrinterCodes(codes);
  for (size_t k = 0; k < codes.size(); ++k) {
    CodeBytes on = CodeToBytes(seq.on[k]);
    CodeBytes off = CodeToBytes(seq.off[k]);
    // When both sequences have a bad piece, the one from the on sequence is kept.
    compiled.entries[k] = EntryBytes{std::move(on.bytes), std::move(off.bytes),
                                     on.ok() ? std::move(off.badPiece) : std::move(on.badPiece)};
  }
  compiled.spacing = CompileLineSpacing(codes[kLineFeedEntry - 1]);
  const std::string& normal = codes[kNormalEntry - 1];
  // Converted without the split: 27,16\18 gives 27 and 16, as reading a piece stops at the
  // backslash.
  if (!AllBlank(normal)) compiled.normalWhole = CodeToBytes(normal);
  return compiled;
}

}  // namespace tagdex
