/*
 * Runs export and import as a user would, with command-line arguments in a scratch directory, and
 * checks the exit code, the messages and the stored records. In these tests 0 means all went
 * through, 1 that a row was refused while the others were still handled, and 2 a usage or file
 * error. Comparing stored labels before and after is what shows that a refused row left nothing
 * behind.
 */
#include "label_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "batch_testing.h"
#include "label_csv.h"
#include "session_testing.h"

namespace tagdex {
namespace {

TEST(ExportImport, RoundTripsEveryByteOfEveryRecordAndKey) {
  ScratchDir dir;
  std::string odd = LabelRecord({{0, "  leading blanks, \"quotes\", commas", "5", "4", "1", "12"}});
  odd[72] = '\0';  // byte 0 in a text
  odd[73] = '\r';  // control bytes in a text
  odd[74] = '\n';
  odd[75] = static_cast<char>(0xFF);              // the blank-looking 255
  odd[76] = static_cast<char>(0x82);              // é
  odd.replace(72 + 60, 12, "5   4 12    ");       // settings not right-aligned, blank
  odd.replace(2 * 72, 60, std::string(60, 'x'));  // a full line
  // The 24-letter key fills the key length with no padding. The all-blank record differs from the
  // one for EMPTY, whose settings are zeros, and the two must not be merged on the way through
  // CSV.
  MakeLabels("labels", {{PaddedKey("SMITH"), LabelRecord({{0, "JOHN SMITH", "5", "4", "1", "12"}})},
                        {PaddedKey("ABCDEFGHIJKLMNOPQRSTUVWX"), odd},
                        {PaddedKey("O BRIEN"), std::string(720, ' ')},
                        {PaddedKey("EMPTY"), LabelRecord({})}});
  ModeRun exported = RunMode({"--export", "labels", "labels.csv"});
  ASSERT_EQ(exported.rc, 0) << exported.err;
  EXPECT_EQ(exported.err, "tagdex: exported 4 labels from LABELS.DAT to labels.csv\n");

  ModeRun imported = RunMode({"--import", "copy", "labels.csv"});
  ASSERT_EQ(imported.rc, 0) << imported.err;
  EXPECT_EQ(imported.err,
            "tagdex: imported 4 labels into COPY.DAT (4 added, 0 updated, 0 skipped, 0 refused)\n");
  KeyedRecords before = LabelsOf("labels"), after = LabelsOf("copy");
  // The loop indexes `after` by positions from `before`, so a missing label has to stop the test
  // here.
  ASSERT_EQ(after.size(), 4u);
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].first, before[i].first);
    EXPECT_EQ(after[i].second, before[i].second) << before[i].first;
  }
  // And the second export is the first, byte for byte; without a file it is
  // standard output.
  ModeRun again = RunMode({"--export", "copy"});
  // Comparing the two exports also covers the order of the rows and the quoting, which the record
  // comparison does not see.
  EXPECT_EQ(again.out, ReadFileBytes("labels.csv"));
  EXPECT_EQ(again.out.substr(0, 28), "key,L0,L0 Ofs,L0 Pit,L0 Typ,");
}

// One data row in the export layout: the key, then (column, value) pairs
// over a label whose texts are empty and settings 0.
std::string ExportRow(const std::string& key, std::vector<std::pair<int, std::string>> set) {
  std::vector<std::string> f = LabelCsvHeader();
  // Text columns are 1, 6, 11 and so on, one at the start of each group of five. In the cases
  // below column 5 is therefore L0 LFpt, 13 is L2 Pit and 16 is the text of L3.
  for (size_t i = 1; i < f.size(); ++i) f[i] = (i - 1) % 5 == 0 ? "" : "0";
  f[0] = key;
  for (auto& [col, value] : set) f[static_cast<size_t>(col)] = value;
  return CsvLine(f);
}

TEST(Import, RefusesBadRowsWholeWithTheirLineNumbers) {
  struct Case {
    const char* what;
    std::string row;
    std::string message;
  };
  // All but the null key are refused while the row is being converted. That one becomes a key
  // starting with byte 0, passes the blank test, and is turned down when it is written, so its
  // message carries a file error.
  const Case cases[] = {
      {"text over 60", ExportRow("A", {{1, std::string(61, 'x')}}),
       "line 2: L0 is over 60 characters"},
      {"outside CP437", ExportRow("A", {{16, "10 \xE2\x82\xAC"}}),
       "line 2: L3 holds U+20AC, which is not in code page 437"},
      {"bad number", ExportRow("A", {{13, "abc"}}),
       "line 2: L2 Pit 'abc' is not a number of up to 3 characters"},
      {"number too long", ExportRow("A", {{5, "1234"}}),
       "line 2: L0 LFpt '1234' is not a number of up to 3 characters"},
      {"missing key", ExportRow("", {{1, "TEXT"}}), "line 2: no key"},
      {"blank key", ExportRow("   ", {}), "line 2: no key"},
      {"key outside CP437", ExportRow("\xE2\x82\xAC", {}),
       "line 2: the key holds U+20AC, which is not in code page 437"},
      {"null key", ExportRow("\xE2\x90\x80X", {}),
       "line 2: '\xE2\x90\x80X' not written: Invalid null key assignment <ERROR: 223 "},
      {"short row", "A,TEXT,0\r\n", "line 2: has 3 fields, the layout has 51"},
      {"not UTF-8", ExportRow("A", {{1, "\xFF"}}), "line 2: L0 holds bytes that are not UTF-8"},
      {"quote left open", "\"A,TEXT\r\n", "line 2: a quoted field is not closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory per case, so each one starts with SMITH as the single label.
    ScratchDir dir;
    std::string smith = LabelRecord({{0, "JOHN SMITH", "5", "4", "1", "12"}});
    MakeLabels("labels", {{PaddedKey("SMITH"), smith}});
    WriteText("in.csv", CsvLine(LabelCsvHeader()) + c.row);
    ModeRun r = RunMode({"--import", "labels", "in.csv"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "tagdex: in.csv: " + c.message +
                         "\ntagdex: imported 0 labels into LABELS.DAT (0 added, 0 updated, 0 "
                         "skipped, 1 refused)\n");
    // Not just the count but the whole content is compared: the refused row added nothing and left
    // the existing label alone.
    EXPECT_EQ(LabelsOf("labels"), (KeyedRecords{{PaddedKey("SMITH"), smith}}));
  }
}

TEST(Import, AddressListWithDefaultsStyleSkipAndReplace) {
  ScratchDir dir;
  WriteText("people.csv",
            "\xEF\xBB\xBFName,Street,Town,Id\r\n"
            "\"Smith, John\",1 High Street,London,smith\r\n"
            "\"Doe\r\nJane\",2 Low Road,Paris,doe\r\n"  // a line break in a name
            "Zo\xC3\xAB Adams,  3 Mill Lane  ,Bath,adams\r\n");
  // The option says "id" while the header has "Id"; names match in any case.
  ModeRun r =
      RunMode({"--import", "labels", "people.csv", "--key", "id", "--lines", "Name,Street,Town"});
  // One refused row is enough for exit code 1, though the other two labels were added.
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err,
            "tagdex: people.csv: line 3: L0 holds U+000D, which is not in code page 437\n"
            "tagdex: imported 2 labels into LABELS.DAT (2 added, 0 updated, 0 skipped, 1 "
            "refused)\n");
  KeyedRecords labels = LabelsOf("labels");
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].first, PaddedKey("ADAMS"));
  // The name holds 0x89, the code page byte for the e with two dots. Lines with an address get the
  // default settings 0, 2, 0 and 12, and the other seven stay as in an empty label.
  EXPECT_EQ(labels[0].second, LabelRecord({{0, "Zo\x89 Adams", "0", "2", "0", "12"},
                                           {1, "3 Mill Lane", "0", "2", "0", "12"},
                                           {2, "Bath", "0", "2", "0", "12"}}));

  // A style label's settings; an existing key is skipped, or replaced.
  std::string style = LabelRecord({{0, "", "5", "4", "1", "10"}, {1, "", "5", "2", "0", "14"}});
  MakeLabels("styled", {{PaddedKey("STYLE"), style}, {PaddedKey("SMITH"), LabelRecord({})}});
  // The rounds build on each other. The first adds ADAMS and skips SMITH, which exists; the second
  // finds both and updates them, giving 0 added and 2 updated. The name with a line break is
  // refused both times.
  for (bool replace : {false, true}) {
    std::vector<std::string> args = {"--import", "styled",    "people.csv", "--key", "Id",
                                     "--lines",  "Name,Town", "--style",    "style"};
    if (replace) args.push_back("--replace");
    r = RunMode(args);
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find(replace ? "(0 added, 2 updated, 0 skipped, 1 refused)"
                                 : "line 2: 'SMITH' exists, skipped"),
              std::string::npos)
        << r.err;
  }
  labels = LabelsOf("styled");
  // ADAMS, SMITH and STYLE, in key order, so SMITH is at index 1.
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[1].first, PaddedKey("SMITH"));
  EXPECT_EQ(labels[1].second, LabelRecord({{0, "Smith, John", "5", "4", "1", "10"},
                                           {1, "London", "5", "2", "0", "14"}}));
}

TEST(Import, UsageAndFileErrorsExit2) {
  ScratchDir dir;
  WriteText("people.csv", "Name,Id\r\nJohn,j\r\n");
  // The cases cover a header that does not fit, options that do not go together, missing files and
  // a sheet option given to an import.
  const std::vector<std::vector<std::string>> cases = {
      {"--import", "labels", "people.csv"},                                   // not the layout
      {"--import", "labels", "people.csv", "--key", "Id"},                    // no --lines
      {"--import", "labels", "people.csv", "--key", "X", "--lines", "Name"},  // no column X
      {"--import", "labels", "missing.csv"},
      {"--import", "labels"},
      {"--import", "labels", "people.csv", "--sheet", "a4-3x7"},
      {"--export", "nothing"},
      {"--pdf", "nothing", "x.pdf", "--sheet", "a5"},
  };
  for (const auto& args : cases) {
    ModeRun r = RunMode(args);
    EXPECT_EQ(r.rc, 2) << args[2];
    // Each of these errors is reported in exactly one line, with no import summary after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
}  // namespace tagdex
