// SPDX-License-Identifier: MIT
#include "label_bytes.h"

#include <algorithm>

#include "label_settings.h"
#include "status_text.h"

namespace tagdex {

namespace {

constexpr size_t kPitchBits = 7;
constexpr size_t kTypeBits = 8;
constexpr double kMaxOfs = 32767;  // the largest 16-bit margin

std::string LineName(size_t i) {
  return "L" + std::to_string(i);
}

std::string CodeRefusal(size_t line, size_t entry, std::string_view badPiece) {
  std::string before = "Label not printed: " + LineName(line) + " " +
                       std::string(kPrinterCodeEntries[entry].name) + " code ";
  return FitStatusText(before, badPiece, " is not 0 to 255");
}

std::string SettingRefusal(size_t line, std::string_view setting, std::string_view value,
                           std::string_view why) {
  return FitStatusText("Label not printed: " + LineName(line) + " " + std::string(setting) + " ",
                       TrimBlanks(value), why);
}

// Appends the on and off bytes of a printer code entry (0-based); the
// refusal when one of its pieces is not a byte.
std::string TakeEntry(const CompiledPrinterCodes& codes, size_t line, size_t entry, std::string& on,
                      std::string& off) {
  const EntryBytes& e = codes.entries[entry];
  if (!e.badPiece.empty()) return CodeRefusal(line, entry, e.badPiece);
  on += e.on;
  off += e.off;
  return {};
}

// Appends the bytes of label line i; the refusal when it cannot be printed.
std::string AppendLine(size_t i, const LabelLine& line, const CompiledPrinterCodes& codes,
                       std::string& bytes) {
  std::string_view text = TrimBlanks(line.text);
  if (text.empty()) return {};
  double ofs = SettingValue(line.ofs);
  double lf = SettingValue(line.lfpt);
  unsigned pit = LowBits(SettingValue(line.pit));
  unsigned typ = LowBits(SettingValue(line.typ));
  if (ofs < 0) return SettingRefusal(i, "Ofs", line.ofs, " is negative");
  if (ofs > kMaxOfs) return SettingRefusal(i, "Ofs", line.ofs, " is too large");

  // The pitch and type lists in increasing bit order. Joining the bytes of
  // each entry gives what converting the comma-joined list gives, and lets a
  // refusal name the entry.
  std::string pitchOn, pitchOff, typeOn, typeOff, why;
  for (size_t k = 0; k < kPitchBits && why.empty(); ++k) {
    if (pit & (1u << k)) why = TakeEntry(codes, i, k, pitchOn, pitchOff);
  }
  for (size_t k = 0; k < kTypeBits && why.empty(); ++k) {
    if (typ & (1u << k)) why = TakeEntry(codes, i, kLineFeedEntry + k, typeOn, typeOff);
  }
  if (!why.empty()) return why;
  CodeBytes spacing = LineSpacingBytes(codes.spacing, lf);
  if (spacing.badPlaceholder) return SettingRefusal(i, "LFpt", line.lfpt, " is not 0 to 255");
  if (!spacing.ok()) return CodeRefusal(i, kLineFeedEntry - 1, spacing.badPiece);

  if (ofs != 0) {
    // The whole NORMAL text, on and off part as typed, then the margin. A
    // blanked entry sends nothing here either (not a byte 0 for its blanks).
    const CodeBytes& normal = codes.normalWhole;
    if (!normal.ok()) return CodeRefusal(i, kNormalEntry - 1, normal.badPiece);
    bytes += normal.bytes;
    bytes.append(static_cast<size_t>(ofs), ' ');
  }
  bytes += pitchOn;
  bytes += typeOn;
  bytes += spacing.bytes;
  bytes += text;
  bytes += pitchOff;
  bytes += typeOff;
  bytes += "\r\n";
  return {};
}

}  // namespace

LabelLines LabelLinesOf(const Form& labelForm) {
  LabelLines lines;
  for (size_t i = 0; i < lines.size() && 5 * i + 4 < labelForm.size(); ++i) {
    lines[i] =
        LabelLine{labelForm[5 * i].value, labelForm[5 * i + 1].value, labelForm[5 * i + 2].value,
                  labelForm[5 * i + 3].value, labelForm[5 * i + 4].value};
  }
  return lines;
}

PrinterCodes PrinterCodesOf(const Form& codeForm) {
  PrinterCodes codes;
  for (size_t k = 0; k < codes.size() && k < codeForm.size(); ++k) codes[k] = codeForm[k].value;
  return codes;
}

LabelBytes LabelByteStream(const LabelLines& lines, const CompiledPrinterCodes& codes) {
  LabelBytes out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out.refusal = AppendLine(i, lines[i], codes, out.bytes);
    if (!out.ok()) {
      out.bytes.clear();
      break;
    }
  }
  return out;
}

LabelBytes LabelByteStream(const LabelLines& lines, const PrinterCodes& codes) {
  return LabelByteStream(lines, CompilePrinterCodes(codes));
}

double LabelFeed(const LabelLines& lines) {
  double feed = 0;
  for (const LabelLine& line : lines) {
    if (!TrimBlanks(line.text).empty()) feed += SettingValue(line.lfpt);
  }
  return feed;
}

std::string OverprintReport(const LabelLines& lines) {
  std::string report;
  int before = -1;  // the printed line before, when its LFpt is 0
  int previous = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (TrimBlanks(lines[i].text).empty()) continue;
    if (previous >= 0 && before == previous) {
      report += report.empty() ? LineName(i) + " prints over " : ", " + LineName(i) + " over ";
      report += LineName(static_cast<size_t>(previous));
    }
    previous = static_cast<int>(i);
    before = SettingValue(lines[i].lfpt) == 0 ? previous : -1;
  }
  return report.empty() ? report : report + " (LFpt 0)";
}

bool PaperFeedBytes(const CompiledPrinterCodes& codes, long points, std::string& bytes) {
  constexpr long kMostPerLine = 255;
  if (points > 0 && !codes.spacing.hasPlaceholder) return false;
  while (points > 0) {
    long n = std::min(points, kMostPerLine);
    CodeBytes spacing = LineSpacingBytes(codes.spacing, static_cast<double>(n));
    if (!spacing.ok()) return false;
    bytes += spacing.bytes;
    bytes += "\r\n";
    points -= n;
  }
  return true;
}

}  // namespace tagdex
