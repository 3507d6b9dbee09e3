// SPDX-License-Identifier: MIT
// The printer code table: sixteen code texts (seven pitch bits, the line
// feed, eight type style bits), their defaults, and the conversion of code
// texts into the bytes sent to the printer.
//
// A code text is a comma-separated list of decimal byte values; an optional
// backslash splits it into an on part (sent before a line's text) and an off
// part (sent after it). In the line feed entry the piece "n" stands for the
// line's LFpt value.
//
// A value that cannot be one byte (below 0 or above 255 after rounding) is
// never wrapped into one: the conversion leaves it out and names it, and the
// caller refuses to print the label (see label_bytes.h).
#ifndef TAGDEX_APP_PRINTER_CODES_H_
#define TAGDEX_APP_PRINTER_CODES_H_

#include <array>
#include <string>
#include <string_view>

namespace tagdex {

inline constexpr int kPrinterCodeCount = 16;
inline constexpr int kLineFeedEntry = 8;  // LFn/72, numbered from 1
inline constexpr int kNormalEntry = 2;    // also sent in front of a left margin

struct PrinterCodeEntry {
  std::string_view descriptor;   // field descriptor of the printer code form
  std::string_view name;         // the entry's label without blanks and colon
  std::string_view defaultText;  // code text at start-up
};

// Entry k (1 to 16) is element k - 1.
extern const std::array<PrinterCodeEntry, kPrinterCodeCount> kPrinterCodeEntries;

// The sixteen code texts, entry k at index k - 1.
using PrinterCodes = std::array<std::string, kPrinterCodeCount>;

// The table as it is at every start.
PrinterCodes DefaultPrinterCodes();

// The on and off sequences of every entry, entry k at index k - 1.
struct PrinterSequences {
  std::array<std::string, kPrinterCodeCount> on;
  std::array<std::string, kPrinterCodeCount> off;
};

// An empty or all-blank text gives two empty sequences; otherwise the on
// sequence is the text before the first backslash and the off sequence the
// text after it (trailing blanks included), or the whole text and nothing.
PrinterSequences SplitPrinterCodes(const PrinterCodes& codes);

// Converted bytes, and the first piece that could not be one byte.
struct CodeBytes {
  std::string bytes;
  std::string badPiece;         // trimmed text of the piece; empty when all fit
  bool badPlaceholder = false;  // the LFpt value for "n" was not 0 to 255
  bool ok() const { return badPiece.empty() && !badPlaceholder; }
};

// The value of one piece: its leading blanks skipped, the decimal number that
// starts there (optional sign, digits, optional point and fraction) rounded
// to the nearest integer, ties to even; 0 when it does not start with a
// number. Infinite for a number too long to hold.
double CodePieceValue(std::string_view piece);

// Pieces between commas, left to right; an empty piece gives nothing, every
// other piece one byte of its value.
CodeBytes CodeToBytes(std::string_view text);

// The line feed entry's text with the piece that starts at the first "n"
// replaced by the byte `n` (a line's rounded LFpt value). An empty or blank
// text, or one beginning with a comma, gives nothing; here an empty or blank
// piece gives the byte 0. A comma at the very end starts no further piece.
CodeBytes LineSpacingBytes(std::string_view text, double n);

// The line feed entry converted once: the bytes of the pieces before and
// after the placeholder piece, each side with its first bad piece.
struct LineSpacingTemplate {
  CodeBytes before;
  bool hasPlaceholder = false;
  CodeBytes after;
};

// The template of a line feed entry's text, by the rules of LineSpacingBytes.
LineSpacingTemplate CompileLineSpacing(std::string_view text);

// What LineSpacingBytes gives for the template's text and `n`: the bytes of
// every piece that fits, and the first fault in text order.
CodeBytes LineSpacingBytes(const LineSpacingTemplate& spacing, double n);

// The on and off bytes of one entry, and the first piece (on part first) that
// is not a byte; empty when every piece is one.
struct EntryBytes {
  std::string on;
  std::string off;
  std::string badPiece;
};

// The code table as printing reads it, converted once when the table is set
// up or edited, so that a label's bytes need no code text: entry k at index
// k - 1, the line spacing template, and the whole NORMAL text (on and off
// part as typed, nothing when blank) that goes in front of a left margin.
struct CompiledPrinterCodes {
  std::array<EntryBytes, kPrinterCodeCount> entries;
  LineSpacingTemplate spacing;
  CodeBytes normalWhole;
};

// Converts the sixteen code texts; a piece that is not a byte is kept as the
// entry's refusal, raised only when a label uses the entry.
CompiledPrinterCodes CompilePrinterCodes(const PrinterCodes& codes);

}  // namespace tagdex

#endif  // TAGDEX_APP_PRINTER_CODES_H_
