// SPDX-License-Identifier: MIT
#include "label_import.h"

#include <keybox/keybox.h>

#include <cctype>
#include <map>

#include "cp437.h"
#include "form.h"
#include "label_form.h"
#include "label_settings.h"
#include "status_text.h"
#include "write_transaction.h"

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

// The refusal of a column name the first row lacks, with the names it has
// and the delimiter they were split by.
std::string NoColumn(const std::vector<std::string>& header, const std::string& name,
                     char delimiter) {
  std::string names;
  for (size_t i = 0; i < header.size() && i < 12; ++i) {
    names += (i == 0 ? "'" : ", '") + header[i] + "'";
  }
  if (header.size() > 12) names += ", ...";
  return "no column '" + name + "' in the first row, which names " + names + " (split at " +
         (delimiter == '\t' ? std::string("tabs") : "'" + std::string(1, delimiter) + "'") +
         "; --delimiter sets another)";
}

// Where a row is: the line on which it starts and its key as the input has it.
std::string RowPlace(int line, std::string_view shownKey) {
  std::string place = "line " + std::to_string(line);
  if (!shownKey.empty()) place += ", key '" + std::string(shownKey) + "'";
  return place;
}

// How a message names the delimiter.
std::string DelimiterName(char d) {
  if (d == '\t') return "a tab";
  return std::string("'") + d + "'";
}

// The problems of one row, each with what to do about it.
class Problems {
 public:
  explicit Problems(const ImportPlan& plan) : plan(plan) {}
  // How a message names column `index`: as the first row names it.
  std::string Column(size_t index) const {
    if (index < plan.header.size()) return "column '" + std::string(plan.header[index]) + "'";
    return "column " + std::to_string(index + 1);
  }
  void Add(const std::string& text) { list.push_back(text); }
  bool empty() const { return list.empty(); }
  std::string Joined() const {
    std::string out;
    for (const std::string& p : list) out += (out.empty() ? "" : "; ") + p;
    return out;
  }

  // The field as code page 437 bytes; false with the problem added.
  bool Convert(std::string_view utf8, size_t index, std::string& bytes) {
    std::string bad;
    if (Utf8ToCp437(utf8, bytes, bad)) return true;
    if (bad.rfind("bytes", 0) == 0) {
      Add(Column(index) + " holds " + bad + ": read the file with --encoding");
    } else if (bad.rfind("a line break", 0) == 0) {
      Add(Column(index) + " holds " + bad +
          ", which a label line cannot hold: keep it on one line");
    } else {
      Add(Column(index) + " holds " + bad + ", which code page 437 lacks: replace it");
    }
    return false;
  }

  // A label line's text, blank-padded to 60 bytes (only when it is sound).
  void Text(std::string_view utf8, size_t index, std::string& record) {
    std::string bytes;
    if (Convert(utf8, index, bytes) && bytes.size() > static_cast<size_t>(kLabelTextBytes)) {
      Add(Column(index) + " is " + std::to_string(bytes.size()) +
          " characters, over the 60 of a label line: shorten it");
    }
    bytes.resize(kLabelTextBytes, ' ');
    record += bytes;
  }

  // A setting, right-aligned in 3 bytes; only what a numeric field of the
  // label form takes.
  void Setting(std::string_view utf8, size_t index, std::string& record) {
    std::string bytes;
    if (!Convert(utf8, index, bytes)) {
      record += "  0";
      return;
    }
    bool good = bytes.size() <= static_cast<size_t>(kLabelSettingBytes);
    for (char c : bytes) good = good && AcceptsChar('N', static_cast<unsigned char>(c));
    if (!good) {
      Add(Column(index) + " is '" + std::string(utf8) +
          "', not a number of up to 3 characters (digits, blanks, + - .)");
      record += "  0";
      return;
    }
    record += std::string(kLabelSettingBytes - bytes.size(), ' ') + bytes;
  }

 private:
  const ImportPlan& plan;
  std::vector<std::string> list;
};

}  // namespace

size_t LabelKeyLength(std::string_view typed) {
  return TrimBlanks(typed).size();
}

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
  plan.header = header;
  plan.cutKeys = options.cutKeys;
  plan.delimiter = options.delimiter;
  if (options.keyColumn.empty() && options.lineColumns.empty()) {
    std::vector<std::string> want = LabelCsvHeader();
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
    plan.exportLayout = true;
    return true;
  }
  if (options.keyColumn.empty() || options.lineColumns.empty()) {
    error = "--key and --lines go together";
    return false;
  }
  if (options.lineColumns.size() > static_cast<size_t>(kLabelLines)) {
    error = "--lines names more than ten columns";
    return false;
  }
  if (!FindColumn(header, options.keyColumn, plan.keyIndex)) {
    error = NoColumn(header, options.keyColumn, options.delimiter);
    return false;
  }
  for (const std::string& name : options.lineColumns) {
    size_t index = 0;
    if (!FindColumn(header, name, index)) {
      error = NoColumn(header, name, options.delimiter);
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
  Problems problems(plan);
  const auto field = [&](size_t index) -> std::string_view {
    return index < row.fields.size() ? std::string_view(row.fields[index]) : std::string_view();
  };
  // A row whose quoting is broken, or whose fields do not match the columns
  // before the key's, has no trustworthy key to show.
  const bool aligned = row.fields.size() == plan.header.size() || plan.keyIndex == 0;
  if (row.error.empty() && aligned) {
    out.shownKey = std::string(TrimBlanks(field(plan.keyIndex)));
  }
  if (!row.error.empty()) {
    problems.Add(row.error == "a quoted field is not closed"
                     ? row.error + ": close its quote (\"), or double a quote inside it"
                     : row.error + ": quote the whole field and double the quotes inside it");
  } else if (row.fields.size() != plan.header.size()) {
    problems.Add(
        "has " + std::to_string(row.fields.size()) + " fields where the first row names " +
        std::to_string(plan.header.size()) +
        (row.fields.size() > plan.header.size()
             ? ": put a field that holds " + DelimiterName(plan.delimiter) + " in double quotes"
             : ": give the row every column, empty ones too"));
  }
  if (problems.empty()) {
    std::string key;
    if (problems.Convert(field(plan.keyIndex), plan.keyIndex, key)) {
      size_t length = LabelKeyLength(key);
      if (length == 0) {
        problems.Add(problems.Column(plan.keyIndex) + " is empty: give the label a key");
      } else if (length > static_cast<size_t>(kLabelKeyLength) && !plan.cutKeys) {
        problems.Add("the key is " + std::to_string(length) +
                     " characters, over the 24 of a key: shorten it, or give --cut-keys to "
                     "cut keys to 24");
      }
      out.key = MakeLabelKey(key);
      // The library refuses such keys (223); say which character it is.
      auto first = static_cast<unsigned char>(out.key[0]);
      if (length > 0 && (first == 0 || first == 255)) {
        problems.Add("the key starts with " + DescribeChar(Cp437ToGlyph(first)) +
                     ", which no key may start with: remove it");
      }
    }
    if (plan.exportLayout) {
      for (size_t i = 0; i < kLabelLines; ++i) {
        size_t at = 1 + i * (1 + kSettingsPerLine);
        problems.Text(field(at), at, out.record);
        for (size_t j = 0; j < kSettingsPerLine; ++j) {
          problems.Setting(field(at + 1 + j), at + 1 + j, out.record);
        }
      }
    } else {
      for (size_t i = 0; i < kLabelLines; ++i) {
        // An address line loses the blanks around it; printing drops them anyway.
        if (i < plan.lineIndexes.size()) {
          problems.Text(TrimBlanks(field(plan.lineIndexes[i])), plan.lineIndexes[i], out.record);
        } else {
          out.record += std::string(kLabelTextBytes, ' ');
        }
        out.record += plan.settings.substr(i * 12, 12);
      }
    }
  }
  if (!problems.empty()) {
    out.key.clear();
    out.record.clear();
    out.refusal = RowPlace(row.line, out.shownKey) + ": " + problems.Joined() + "; not imported";
  }
  return out;
}

ImportReport ImportRows(const ImportPlan& plan, const std::vector<CsvRow>& rows, bool replace,
                        const std::function<void()>& beforeWrite) {
  ImportReport report;
  std::map<std::string, int> seen;  // key -> the line of the row that had it first
  for (size_t r = 1; r < rows.size(); ++r) {
    LabelRow label = RowToLabel(plan, rows[r]);
    if (!label.refusal.empty()) {
      ++report.refused;
      report.messages.push_back(label.refusal);
      continue;
    }
    std::string where = RowPlace(rows[r].line, label.shownKey);
    auto [first, isNew] = seen.emplace(label.key, rows[r].line);
    if (!isNew) {
      ++report.refused;
      report.messages.push_back(
          where + ": the key of line " + std::to_string(first->second) + " again" +
          (TrimBlanks(label.key) != label.shownKey
               ? " (both make '" + Cp437ToUtf8(TrimTrailingBlanks(label.key)) + "')"
               : std::string()) +
          ": give one of them another key; not imported");
      continue;
    }
    // The lookup and the write in one write transaction: UpdateRecord
    // rewrites the record the lookup found, which no other session may free
    // and give to another label in between.
    WriteTransaction transaction;
    std::string key = label.key, found;
    std::int16_t status = transaction.Begun();
    if (status == keybox::kOk) status = keybox::GetEqual(0, 0, key, found);
    if (status == keybox::kOk) {
      if (!replace) {
        ++report.skipped;
        report.messages.push_back(where + ": exists, skipped (--replace updates it)");
        continue;
      }
      if (beforeWrite) beforeWrite();
      status = keybox::UpdateRecord(0, label.record);
      if (status == keybox::kOk) status = transaction.Commit();
      if (status == keybox::kOk) {
        ++report.updated;
        continue;
      }
    } else if (status == keybox::kKeyNotFound || status == keybox::kEmptyFile) {
      key = label.key;
      if (beforeWrite) beforeWrite();
      status = keybox::AddRecord(0, 0, key, label.record);
      if (status == keybox::kOk) status = transaction.Commit();
      if (status == keybox::kOk) {
        ++report.added;
        continue;
      }
    }
    transaction.Abort();
    ++report.refused;
    report.messages.push_back(where + ": not written: " + FailureReport(status));
  }
  return report;
}

}  // namespace tagdex
