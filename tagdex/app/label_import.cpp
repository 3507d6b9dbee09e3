/*
 * Turns parsed CSV rows into label records and writes them to the open label files. PlanImport
 * reads the header row once and fixes which column feeds which label line; RowToLabel then builds
 * a complete key and record or a refusal, and ImportRows touches the files only after that.
 * Records are built by appending, so each of the ten lines must add exactly 60 text bytes and 12
 * setting bytes for the later offsets to hold.
 */
#include "label_import.h"

#include <keybox/keybox.h>

#include <cctype>

#include "form.h"
#include "label_form.h"
#include "label_settings.h"
#include "status_text.h"

namespace tagdex {

namespace {

constexpr size_t kSettingsPerLine = kLabelSettingNames.size();
// With four settings this is 1 + 10 * (1 + 4) = 51, the key and five columns per line.
constexpr size_t kExportColumns = 1 + kLabelLines * (1 + kSettingsPerLine);

// Settings of an address line: no margin, Normal pitch, no type style, a
// line feed of 12/72 inch (six lines per inch); lines without an address
// line read 0 like those of an empty label.
constexpr std::string_view kUsedLineSettings = "  0  2  0 12";
constexpr std::string_view kUnusedLineSettings = "  0  0  0  0";

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast matters for UTF-8 header names: tolower is undefined for a negative char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The column whose name is `name` (blanks around names ignored, letters in
// any case); false when there is none.
bool FindColumn(const std::vector<std::string>& header, std::string_view name, size_t& index) {
  std::string want = Lower(TrimBlanks(name));
  for (size_t i = 0; i < header.size(); ++i) {
    // When two columns carry the same name, the first one is taken.
    if (Lower(TrimBlanks(header[i])) == want) {
      index = i;
      return true;
    }
  }
  return false;
}

std::string LineName(size_t i) {
  return "L" + std::to_string(i);
}

// The field as code page 437 bytes; false with the refusal set.
bool Convert(std::string_view utf8, const std::string& where, std::string& bytes,
             std::string& why) {
  std::string bad;
  if (Utf8ToCp437(utf8, bytes, bad)) return true;
  // `bad` is either a code point or a phrase about the bytes. The code page remark fits the first
  // alone, so the "U+" prefix decides.
  why =
      where + " holds " + bad + (bad.rfind("U+", 0) == 0 ? ", which is not in code page 437" : "");
  return false;
}

// A label line's text, blank-padded to 60 bytes.
bool TextField(std::string_view utf8, size_t line, std::string& record, std::string& why) {
  std::string bytes;
  if (!Convert(utf8, LineName(line), bytes, why)) return false;
  // The limit is checked after the conversion, so it counts label characters: an accented letter
  // that takes two bytes in UTF-8 counts once.
  if (bytes.size() > static_cast<size_t>(kLabelTextBytes)) {
    why = LineName(line) + " is over 60 characters";
    return false;
  }
  bytes.resize(kLabelTextBytes, ' ');
  record += bytes;
  return true;
}

// A setting, right-aligned in 3 bytes; only what a numeric field of the
// label form takes.
bool SettingField(std::string_view utf8, size_t line, size_t j, std::string& record,
                  std::string& why) {
  std::string where = LineName(line) + " " + std::string(kLabelSettingNames[j]);
  std::string bytes;
  if (!Convert(utf8, where, bytes, why)) return false;
  bool good = bytes.size() <= static_cast<size_t>(kLabelSettingBytes);
  // An empty setting passes, since there is no character to reject, and is stored as three blanks.
  // That is how a blank setting survives an export and import.
  for (char c : bytes) good = good && AcceptsChar('N', static_cast<unsigned char>(c));
  if (!good) {
    why = where + " '" + std::string(utf8) + "' is not a number of up to 3 characters";
    return false;
  }
  // "5" becomes "  5", and "4 " becomes " 4 ".
  record += std::string(kLabelSettingBytes - bytes.size(), ' ') + bytes;
  return true;
}

}  // namespace

std::string MakeLabelKey(std::string_view typed) {
  std::string key(TrimBlanks(typed));
  for (char& c : key) {
    // Letters a to z are the ones changed; bytes above 127, accented letters among them, keep
    // their value in the key.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Cuts a longer key as well as padding a shorter one, so two long keys with the same first 24
  // characters become the same key.
  key.resize(kLabelKeyLength, ' ');
  return key;
}

bool PlanImport(const std::vector<std::string>& header, const ImportOptions& options,
                ImportPlan& plan, std::string& error) {
  plan = ImportPlan{};
  if (options.keyColumn.empty() && options.lineColumns.empty()) {
    std::vector<std::string> want = LabelCsvHeader();
    // Checked first so that the loop can index both headers; it also picks the general message
    // over naming a single column.
    if (header.size() != want.size()) {
      error =
          "the first row is not the tagdex layout (key,L0,L0 Ofs,...); name the key and "
          "line columns with --key and --lines";
      return false;
    }
    for (size_t i = 0; i < want.size(); ++i) {
      if (Lower(TrimBlanks(header[i])) != Lower(want[i])) {
        error = "column " + std::to_string(i + 1) + " is '" + header[i] +
                "', the tagdex layout has '" + want[i] +
                "'; name the key and line columns with --key and --lines";
        return false;
      }
    }
    // keyIndex keeps its 0, as the key is the first column of this layout.
    plan.exportLayout = true;
    return true;
  }
  // Exactly one of the two was given here, the case of neither having been dealt with above.
  if (options.keyColumn.empty() || options.lineColumns.empty()) {
    error = "--key and --lines go together";
    return false;
  }
  if (options.lineColumns.size() > static_cast<size_t>(kLabelLines)) {
    error = "--lines names more than ten columns";
    return false;
  }
  if (!FindColumn(header, options.keyColumn, plan.keyIndex)) {
    error = "no column '" + options.keyColumn + "' in the first row";
    return false;
  }
  // The order of the names, not of the columns, decides the label line, and a column may be named
  // more than once.
  for (const std::string& name : options.lineColumns) {
    size_t index = 0;
    if (!FindColumn(header, name, index)) {
      error = "no column '" + name + "' in the first row";
      return false;
    }
    plan.lineIndexes.push_back(index);
  }
  for (size_t i = 0; i < kLabelLines; ++i) {
    if (options.hasStyle) {
      size_t at = i * kLabelLineBytes + kLabelTextBytes;
      std::string s = options.styleRecord.size() >= at + 12 ? options.styleRecord.substr(at, 12)
                                                            : std::string(kUnusedLineSettings);
      plan.settings += s;
    } else {
      plan.settings += i < plan.lineIndexes.size() ? kUsedLineSettings : kUnusedLineSettings;
    }
  }
  return true;
}

LabelRow RowToLabel(const ImportPlan& plan, const CsvRow& row) {
  LabelRow out;
  std::string why;
  // Drops whatever was built so far, so a refused row carries no half-made key or record. Callers
  // tell the two outcomes apart by `refusal` being empty or not.
  const auto refuse = [&](const std::string& text) {
    out.key.clear();
    out.record.clear();
    out.refusal = "line " + std::to_string(row.line) + ": " + text;
    return out;
  };
  if (!row.error.empty()) return refuse(row.error);
  const auto field = [&](size_t index) -> std::string_view {
    // A row with fewer fields than the header reads as empty there. In an address list that leaves
    // a blank line, or "no key" if the key is what is missing.
    return index < row.fields.size() ? std::string_view(row.fields[index]) : std::string_view();
  };
  // The layout is strict about the count, so a row cut short is refused instead of being filled
  // with blanks.
  if (plan.exportLayout && row.fields.size() != kExportColumns) {
    return refuse("has " + std::to_string(row.fields.size()) + " fields, the layout has " +
                  std::to_string(kExportColumns));
  }
  std::string key;
  if (!Convert(field(plan.keyIndex), "the key", key, why)) return refuse(why);
  out.key = MakeLabelKey(key);
  // The key is already padded to 24, so a blank one is seen by trimming it again.
  if (TrimTrailingBlanks(out.key).empty()) return refuse("no key");

  if (plan.exportLayout) {
    for (size_t i = 0; i < kLabelLines; ++i) {
      size_t at = 1 + i * (1 + kSettingsPerLine);
      if (!TextField(field(at), i, out.record, why)) return refuse(why);
      for (size_t j = 0; j < kSettingsPerLine; ++j) {
        if (!SettingField(field(at + 1 + j), i, j, out.record, why)) return refuse(why);
      }
    }
    return out;
  }
  for (size_t i = 0; i < kLabelLines; ++i) {
    // An address line loses the blanks around it; printing drops them anyway.
    std::string_view text;
    if (i < plan.lineIndexes.size()) {
      text = TrimBlanks(field(plan.lineIndexes[i]));
    }
    // A line without a column passes an empty text and still adds its 60 blanks.
    if (!TextField(text, i, out.record, why)) return refuse(why);
    out.record += plan.settings.substr(i * 12, 12);
  }
  return out;
}

ImportReport ImportRows(const ImportPlan& plan, const std::vector<CsvRow>& rows, bool replace) {
  ImportReport report;
  // Row 0 is the header that PlanImport has read.
  for (size_t r = 1; r < rows.size(); ++r) {
    LabelRow label = RowToLabel(plan, rows[r]);
    if (!label.refusal.empty()) {
      ++report.refused;
      report.messages.push_back(label.refusal);
      continue;
    }
    std::string where = "line " + std::to_string(rows[r].line) + ": '" +
                        Cp437ToUtf8(TrimTrailingBlanks(label.key)) + "'";
    std::string key = label.key, found;
    // Rows are looked up one at a time after the earlier ones were written, so a key that occurs
    // twice in the input finds its own first row and is skipped, or updated when replacing.
    std::int16_t status = keybox::GetEqual(0, 0, key, found);
    if (status == keybox::kOk) {
      if (!replace) {
        ++report.skipped;
        report.messages.push_back(where + " exists, skipped");
        continue;
      }
      // The call takes no key and relies on the lookup just above having found the record, so no
      // other file call may come between the two.
      status = keybox::UpdateRecord(0, label.record);
      if (status == keybox::kOk) {
        ++report.updated;
        continue;
      }
    } else if (status == keybox::kKeyNotFound || status == keybox::kEmptyFile) {
      // The lookup was handed `key` itself, so it is set again before the add.
      key = label.key;
      status = keybox::AddRecord(0, 0, key, label.record);
      if (status == keybox::kOk) {
        ++report.added;
        continue;
      }
    }
    // Failed lookups, updates and adds all end here. The loop goes on to the next row, and rows
    // already written stay written.
    ++report.refused;
    report.messages.push_back(where + " not written: " + FailureReport(status));
  }
  return report;
}

}  // namespace tagdex
