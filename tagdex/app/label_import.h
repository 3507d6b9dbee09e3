// SPDX-License-Identifier: MIT
// Importing labels from CSV text into the open label files.
//
// Two kinds of input: the export layout (label_csv.h), recognised by its
// header row, and any address list whose first row names its columns, with
// a key column and up to ten columns that become label lines L0, L1, ...
// Their settings come from a style label or from defaults that print one
// line per address line.
//
// Each row is all or nothing: a row with a text over 60 characters, a
// character outside code page 437, a bad number, a missing key, a key over
// 24 characters (unless keys may be cut), more or fewer fields than the
// first row names, or the key of an earlier row of the same input is
// refused, with the line on which it starts, its key, every problem found
// in it (each naming the column as the first row names it) and what to do;
// nothing of it is written. A key that exists is skipped (updated when
// replacing).
#ifndef TAGDEX_APP_LABEL_IMPORT_H_
#define TAGDEX_APP_LABEL_IMPORT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "label_csv.h"

namespace tagdex {

struct ImportOptions {
  bool replace = false;                  // update labels whose key exists
  std::string keyColumn;                 // address list: the key's column
  std::vector<std::string> lineColumns;  // address list: columns of L0, L1, ...
  std::string styleRecord;               // address list: settings from this record
  bool hasStyle = false;
  bool cutKeys = false;  // cut keys over 24 characters instead of refusing their rows
  char delimiter = ',';  // the one the rows are split by, named in messages
};

// How the rows of one input become labels; made from its header row.
struct ImportPlan {
  bool exportLayout = false;
  bool cutKeys = false;
  char delimiter = ',';
  std::vector<std::string> header;  // the column names as the first row gives them
  size_t keyIndex = 0;
  std::vector<size_t> lineIndexes;  // address list: column of each line used
  std::string settings;             // address list: 12 setting bytes per line
};

// The plan for an input with this header row. False, with `error` set, when
// a named column is missing, more than ten lines are named, or the header
// is not the export layout and no columns were named.
bool PlanImport(const std::vector<std::string>& header, const ImportOptions& options,
                ImportPlan& plan, std::string& error);

// A row made into a label: the key as the Edit menu makes it (blanks around
// it removed, a to z upper-cased, padded to 24; cut to 24 only when the plan
// allows it) and the 720-byte record; or the refusal, naming the line, the
// key as the input has it and every problem ("line 7, key 'smith': column
// 'Town' is 64 characters, over the 60 of a label line: shorten it; not
// imported").
struct LabelRow {
  std::string key;
  std::string record;
  std::string refusal;
  std::string shownKey;  // the key as the input has it (UTF-8, blanks around it removed)
};
LabelRow RowToLabel(const ImportPlan& plan, const CsvRow& row);

// The key the Edit menu makes of a typed text (code page 437 bytes).
std::string MakeLabelKey(std::string_view typed);

// The length of that key before it is padded or cut to 24.
size_t LabelKeyLength(std::string_view typed);

struct ImportReport {
  int added = 0;
  int updated = 0;
  int skipped = 0;
  int refused = 0;
  std::vector<std::string> messages;  // one per skipped or refused row
};

// Adds the rows after the header to the files open on key handle 0 and data
// handle 0. A row whose key an earlier row of `rows` made is refused as a
// duplicate, whether the earlier one was added, updated or skipped. Each
// row's lookup and write are one write transaction. `beforeWrite`, when
// given, runs between a row's lookup and its write (tests put another
// process's work there).
ImportReport ImportRows(const ImportPlan& plan, const std::vector<CsvRow>& rows, bool replace,
                        const std::function<void()>& beforeWrite = {});

}  // namespace tagdex

#endif  // TAGDEX_APP_LABEL_IMPORT_H_
