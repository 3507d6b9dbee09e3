// SPDX-License-Identifier: MIT
#include "label_import.h"

#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "batch_testing.h"
#include "label_csv.h"
#include "session_testing.h"

namespace tagdex {
namespace {

// Runs the export and import modes against label files in a scratch directory and checks the exit
// code, the exact messages and the records left behind. Most tests write a CSV file, call RunMode
// with command-line arguments and read the result back through LabelsOf; one calls PlanImport and
// ImportRows directly, so that a second process can step in between a lookup and its write. Exit
// code 0 means every row went in or was skipped without a refusal, 1 that a row was refused, and 2
// that the run stopped on a usage or file error. Each test makes its ScratchDir before it uses
// relative file names.
TEST(ExportImport, RoundTripsEveryByteOfEveryRecordAndKey) {
  ScratchDir dir;
  // Quotes, commas and leading blanks in one text make the CSV quoting and the import's handling
  // of blanks both matter: in the export layout the text is taken untrimmed.
  std::string odd = LabelRecord({{0, "  leading blanks, \"quotes\", commas", "5", "4", "1", "12"}});
  // Byte 72 is the first of the second label line, so the odd bytes that follow all fall in the
  // text of L1.
  odd[72] = '\0';  // byte 0 in a text
  odd[73] = '\r';  // control bytes in a text
  odd[74] = '\n';
  odd[75] = static_cast<char>(0xFF);              // the blank-looking 255
  odd[76] = static_cast<char>(0x82);              // é
  // Cut in threes this is "5  ", " 4 ", "12 " and three blanks. The import puts padding in front
  // of a short setting, so "5" would come back as "  5"; the bytes match again only if the CSV
  // field keeps its trailing blanks.
  odd.replace(72 + 60, 12, "5   4 12    ");       // settings not right-aligned, blank
  // Sixty characters is the longest text the import takes; the refusal test below uses 61.
  odd.replace(2 * 72, 60, std::string(60, 'x'));  // a full line
  // The second key fills all 24 bytes and the third holds an inner blank. The record of 720 blanks
  // checks that blank settings stay blank and are not turned into 0.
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
  ASSERT_EQ(after.size(), 4u);
  // Keys and records are compared pairwise by position, so the copy must also list its labels in
  // the same order.
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].first, before[i].first);
    EXPECT_EQ(after[i].second, before[i].second) << before[i].first;
  }
  // And the second export is the first, byte for byte; without a file it is
  // standard output.
  ModeRun again = RunMode({"--export", "copy"});
  EXPECT_EQ(again.out, ReadFileBytes("labels.csv"));
  // A direct look at the start of the header: comparing two exports with each other would not
  // notice a layout that had changed in both.
  EXPECT_EQ(again.out.substr(0, 28), "key,L0,L0 Ofs,L0 Pit,L0 Typ,");
}

// One data row in the export layout: the key, then (column, value) pairs
// over a label whose texts are empty and settings 0.
std::string ExportRow(const std::string& key, std::vector<std::pair<int, std::string>> set) {
  // The header gives the row its field count of 51, one key and five fields for each of ten lines,
  // so a row made here passes the import's count check.
  std::vector<std::string> f = LabelCsvHeader();
  // Column 0 is the key and the text of line n is column 1 + 5n. Column 16 gives 15 % 5 = 0, the
  // text of L3, while column 13 gives 12 % 5 = 2, a setting of L2 (its Pit).
  for (size_t i = 1; i < f.size(); ++i) f[i] = (i - 1) % 5 == 0 ? "" : "0";
  f[0] = key;
  for (auto& [col, value] : set) f[static_cast<size_t>(col)] = value;
  return CsvLine(f);
}

// A row's look at its key and its write are one write transaction: another
// process that deletes JONES and adds KING, which takes JONES's freed
// record, between the row's lookup and its update waits for the row's end,
// so the row rewrites JONES and never KING's record.
TEST(Import, ARowsLookupAndWriteAreOne) {
  // The steps are: the parent looks up JONES, wakes the child from the beforeWrite callback, waits
  // a moment, then updates and commits. The child's delete and add have to land after that commit.
  ScratchDir dir;
  MakeLabels("labels",
             {{PaddedKey("ADAMS"), LabelRecord({{0, "ZOE ADAMS", "0", "2", "0", "12"}})},
              {PaddedKey("JONES"), LabelRecord({{0, "MARY JONES", "0", "2", "0", "12"}})}});
  // The parent writes to go to start the child, and the child writes to done to report how its
  // work went.
  int go[2], done[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(done), 0);
  // The fork comes before the parent opens the files on handle 0, so the child does not inherit
  // those open files and opens the pair itself on handle 1.
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // Without this close the child would hold a write end of its own pipe, and its read below
    // could not see end of file if the parent went away.
    close(go[1]);
    char word = 0;
    // Blocks until the callback sends its byte, by which time the parent's lookup of JONES is
    // done.
    static_cast<void>(read(go[0], &word, 1));
    keybox::SetLockTimeout(60000);  // far longer than the row takes
    std::string jones = "JONES", king = "KING", record = "KING";
    // The chain stops at the first call that fails, so the single result covers opening, deleting,
    // adding and closing. The delete must come before the add for KING to find a freed record to
    // take.
    const bool ok = keybox::OpenDataFile("LABELS.DAT", 1) == keybox::kOk &&
                    keybox::OpenKeyFile("LABELS.IND", 1) == keybox::kOk &&
                    keybox::DeleteRecord(1, 1, jones) == keybox::kOk &&
                    keybox::AddRecord(1, 1, king, record) == keybox::kOk &&
                    keybox::CloseKeyFile(1) == keybox::kOk &&
                    keybox::CloseDataFile(1) == keybox::kOk;
    word = ok ? 'd' : 'x';
    static_cast<void>(write(done[1], &word, 1));
    // Leaves without running exit handlers or flushing stdio buffers copied from the parent, and
    // keeps the child from carrying on into the rest of the test.
    _exit(0);
  }
  // With the parent's copy of done[1] closed, the read further down returns 0 if the child ends
  // without reporting, instead of blocking for good.
  close(go[0]);
  close(done[1]);
  ASSERT_EQ(keybox::OpenDataFile("LABELS.DAT", 0), keybox::kOk);
  ASSERT_EQ(keybox::OpenKeyFile("LABELS.IND", 0), keybox::kOk);
  ImportPlan plan;
  std::string why;
  // The header equals the export layout and no columns are named, so the plan takes the key from
  // column 0 and each line's settings from the row itself.
  ASSERT_TRUE(PlanImport(LabelCsvHeader(), ImportOptions{}, plan, why)) << why;
  const std::vector<CsvRow> rows =
      ParseCsv(CsvLine(LabelCsvHeader()) + ExportRow("JONES", {{1, "ANN JONES"}}));
  // The other process starts between the row's lookup and its write; the
  // row goes on once it has finished or has had ample time to.
  ImportReport report = ImportRows(plan, rows, true, [&] {
    const char word = 'g';
    EXPECT_EQ(write(go[1], &word, 1), 1);
    pollfd p{done[0], POLLIN, 0};
    // While the row's transaction holds the child back, nothing arrives and the poll ends after
    // 500 ms. Its result is ignored because the records checked at the end decide the test.
    static_cast<void>(poll(&p, 1, 500));
  });
  EXPECT_EQ(report.updated, 1);
  EXPECT_EQ(keybox::CloseKeyFile(0), keybox::kOk);
  EXPECT_EQ(keybox::CloseDataFile(0), keybox::kOk);
  char word = 0;
  // This read waits for the child to finish, so the files are inspected only after its delete and
  // add. A 'd' means that each of its library calls returned kOk.
  EXPECT_EQ(read(done[0], &word, 1), 1);
  EXPECT_EQ(word, 'd');
  int exitStatus = -1;
  ASSERT_EQ(waitpid(other, &exitStatus, 0), other);
  close(go[1]);
  close(done[0]);
  KeyedRecords labels = LabelsOf("labels");
  // JONES was updated first and deleted afterwards, so ADAMS and KING remain. An update made after
  // the child's work would have put ANN JONES into the record that KING's key leads to.
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].first, PaddedKey("ADAMS"));
  EXPECT_EQ(labels[1].first, PaddedKey("KING"));
  std::string king = "KING";
  // The child added just the four bytes "KING"; the record reads back filled with blanks to 720.
  king.resize(kLabelRecordLength, ' ');
  EXPECT_EQ(labels[1].second, king);
}

// Each refusal names the line, the key, the column as the first row names
// it, the character and its code, and what to do.
TEST(Import, RefusesBadRowsWholeWithTheirLineNumbers) {
  struct Case {
    const char* what;
    std::string row;
    std::string message;
  };
  const Case cases[] = {
      {"text over 60", ExportRow("A", {{1, std::string(61, 'x')}}),
       "line 2, key 'A': column 'L0' is 61 characters, over the 60 of a label line: shorten it"},
      {"outside CP437", ExportRow("A", {{16, "10 \xE2\x82\xAC"}}),
       "line 2, key 'A': column 'L3' holds '\xE2\x82\xAC' (U+20AC), which code page 437 lacks: "
       "replace it"},
      {"bad number", ExportRow("A", {{13, "abc"}}),
       "line 2, key 'A': column 'L2 Pit' is 'abc', not a number of up to 3 characters (digits, "
       "blanks, + - .)"},
      {"number too long", ExportRow("A", {{5, "1234"}}),
       "line 2, key 'A': column 'L0 LFpt' is '1234', not a number of up to 3 characters "
       "(digits, blanks, + - .)"},
      {"missing key", ExportRow("", {{1, "TEXT"}}),
       "line 2: column 'key' is empty: give the label a key"},
      {"blank key", ExportRow("   ", {}), "line 2: column 'key' is empty: give the label a key"},
      {"key outside CP437", ExportRow("\xE2\x82\xAC", {}),
       "line 2, key '\xE2\x82\xAC': column 'key' holds '\xE2\x82\xAC' (U+20AC), which code page "
       "437 lacks: replace it"},
      {"null key", ExportRow("\xE2\x90\x80X", {}),
       "line 2, key '\xE2\x90\x80X': the key starts with '\xE2\x90\x80' (U+2400), which no key "
       "may start with: remove it"},
      {"short row", "A,TEXT,0\r\n",
       "line 2, key 'A': has 3 fields where the first row names 51: give the row every column, "
       "empty ones too"},
      {"quote left open", "\"A,TEXT\r\n",
       "line 2: a quoted field is not closed: close its quote (\"), or double a quote inside it"},
      {"text after a closing quote", "\"A\"B,TEXT\r\n",
       "line 2: text after a closing quote: quote the whole field and double the quotes inside "
       "it"},
      {"every problem of the row, in column order",
       ExportRow("a", {{1, std::string(61, 'x')}, {13, "abc"}, {16, "\xC3\xB8"}}),
       "line 2, key 'a': column 'L0' is 61 characters, over the 60 of a label line: shorten it; "
       "column 'L2 Pit' is 'abc', not a number of up to 3 characters (digits, blanks, + - .); "
       "column 'L3' holds '\xC3\xB8' (U+00F8), which code page 437 lacks: replace it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // A label that is already there gives the last check something to compare: a refused row must
    // neither add a label nor disturb this one.
    std::string smith = LabelRecord({{0, "JOHN SMITH", "5", "4", "1", "12"}});
    MakeLabels("labels", {{PaddedKey("SMITH"), smith}});
    WriteText("in.csv", CsvLine(LabelCsvHeader()) + c.row);
    ModeRun r = RunMode({"--import", "labels", "in.csv"});
    // The input could be read and its header was accepted, so a refused row gives 1, not the 2 of
    // a usage or file error.
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "tagdex: in.csv: " + c.message +
                         "; not imported\ntagdex: imported 0 labels into LABELS.DAT (0 added, 0 "
                         "updated, 0 skipped, 1 refused)\n");
    // The whole content is compared, which also catches a row written in part, for example with
    // its bad column set to a default.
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
  // The key column is asked for as "id" while the header has "Id": column names match in any
  // letter case.
  ModeRun r =
      RunMode({"--import", "labels", "people.csv", "--key", "id", "--lines", "Name,Street,Town"});
  // Two labels went in, yet the one refused row is enough for exit code 1.
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err,
            "tagdex: people.csv: line 3, key 'doe': column 'Name' holds a line break (U+000D), "
            "which a label line cannot hold: keep it on one line; not imported\n"
            "tagdex: imported 2 labels into LABELS.DAT (2 added, 0 updated, 0 skipped, 1 "
            "refused)\n");
  KeyedRecords labels = LabelsOf("labels");
  ASSERT_EQ(labels.size(), 2u);
  // ADAMS is the last row of the input but comes first here, as labels are listed in key order.
  EXPECT_EQ(labels[0].first, PaddedKey("ADAMS"));
  // The ë becomes the single byte 0x89 of code page 437, and the blanks around "3 Mill Lane" are
  // trimmed. Without a style label each line that has a column gets the settings 0, 2, 0 and 12.
  EXPECT_EQ(labels[0].second, LabelRecord({{0, "Zo\x89 Adams", "0", "2", "0", "12"},
                                           {1, "3 Mill Lane", "0", "2", "0", "12"},
                                           {2, "Bath", "0", "2", "0", "12"}}));

  // A style label's settings; an existing key is skipped, or replaced.
  std::string style = LabelRecord({{0, "", "5", "4", "1", "10"}, {1, "", "5", "2", "0", "14"}});
  // The style label lives in the same files as the labels being imported. SMITH is there
  // beforehand with an empty record, so its row meets an existing key in both passes.
  MakeLabels("styled", {{PaddedKey("STYLE"), style}, {PaddedKey("SMITH"), LabelRecord({})}});
  // The order matters: the pass without --replace skips SMITH but adds ADAMS, so the second pass
  // finds both keys and reports 2 updated and 0 added.
  for (bool replace : {false, true}) {
    std::vector<std::string> args = {"--import", "styled",    "people.csv", "--key", "Id",
                                     "--lines",  "Name,Town", "--style",    "style"};
    if (replace) args.push_back("--replace");
    r = RunMode(args);
    // The doe row still has a line break in its name and is refused in both passes, hence 1 each
    // time.
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find(replace ? "(0 added, 2 updated, 0 skipped, 1 refused)"
                                 : "line 2, key 'smith': exists, skipped (--replace updates it)"),
              std::string::npos)
        << r.err;
  }
  labels = LabelsOf("styled");
  // ADAMS, SMITH and STYLE: the style label lends its settings and stays a label of its own.
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[1].first, PaddedKey("SMITH"));
  // Name and Town become L0 and L1, and each takes the settings of the same line of the style
  // label: 5, 4, 1, 10 for the first and 5, 2, 0, 14 for the second. The style's own texts are not
  // carried over.
  EXPECT_EQ(labels[1].second, LabelRecord({{0, "Smith, John", "5", "4", "1", "10"},
                                           {1, "London", "5", "2", "0", "14"}}));
}

// Usage errors say what is wrong and where help is; file errors name the
// path as the user gave it and the cause. Both exit 2.
TEST(Import, UsageAndFileErrorsExit2) {
  ScratchDir dir;
  // This header is not the export layout, so importing the file needs both --key and --lines; the
  // first cases leave out one or both.
  WriteText("people.csv", "Name,Id\r\nJohn,j\r\n");
  std::filesystem::create_directory("adir");
  const std::string tryHelp = "\nTry 'tagdex --help'.\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Messages about an option that is unknown, misplaced or lacking its arguments end with the help
  // hint. Those about the input's header name the file instead, and those about paths quote the
  // path as typed. In the last case the label files are missing too, but the unknown sheet is what
  // gets reported.
  const Case cases[] = {
      {{"--import", "labels", "people.csv"},
       "people.csv: the first row is not the tagdex layout (key,L0,L0 Ofs,...); name the key "
       "and line columns with --key and --lines\n"},
      {{"--import", "labels", "people.csv", "--key", "Id"},
       "people.csv: --key and --lines go together\n"},
      {{"--import", "labels", "people.csv", "--key", "X", "--lines", "Name"},
       "people.csv: no column 'X' in the first row, which names 'Name', 'Id' (split at ','; "
       "--delimiter sets another)\n"},
      {{"--import", "labels", "missing.csv"},
       "cannot read 'missing.csv': No such file or directory\n"},
      {{"--import", "labels", "no/such/people.csv"}, "no directory 'no/such'\n"},
      {{"--import", "labels", "adir"}, "cannot read 'adir': Is a directory\n"},
      {{"--import", "no/such/labels", "people.csv", "--key", "Id", "--lines", "Name"},
       "no directory 'no/such'\n"},
      {{"--import", "people.csv/labels", "people.csv", "--key", "Id", "--lines", "Name"},
       "'people.csv' is not a directory\n"},
      {{"--import", "labels"}, "--import takes NAME and FILE.csv" + tryHelp},
      {{"--import", "labels", "people.csv", "--sheet", "a4-3x7"},
       "--sheet does not go with --import" + tryHelp},
      {{"--export", "labels", "--cut-keys"}, "--cut-keys does not go with --export" + tryHelp},
      {{"--import", "labels", "people.csv", "--bogus"}, "unknown option --bogus" + tryHelp},
      {{"--export", "nothing"},
       "no label files for 'nothing' (no NOTHING.DAT, no NOTHING.IND); --import makes them\n"},
      {{"--export", "/no/such/dir/labels"}, "no directory '/no/such/dir'\n"},
      {{"--pdf", "nothing", "x.pdf", "--sheet", "a5"},
       "--sheet: no sheet 'a5': tagdex --sheets WORD lists the sheets whose name or "
       "description holds WORD\n"},
  };
  // The cases share one ScratchDir, so the checks after the loop notice a file left behind by an
  // earlier case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
    ModeRun r = RunMode(c.args);
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.err, "tagdex: " + c.message);
  }
  // Nothing was made by any of them.
  EXPECT_FALSE(std::filesystem::exists("LABELS.DAT"));
  EXPECT_FALSE(std::filesystem::exists("NOTHING.DAT"));
  EXPECT_FALSE(std::filesystem::exists("x.pdf"));
}

// Where the output of a mode cannot go, the mode says so before it reads a
// label, in the user's own path and words.
TEST(BatchModes, OutputThatCannotBeWrittenIsNamedAsGiven) {
  ScratchDir dir;
  MakeLabels("labels", {{PaddedKey("A"), LabelRecord({{0, "A", "0", "2", "0", "12"}})}});
  // Creates "out" as well as "out/adir", so the output path exists but is a directory, a different
  // error from a missing parent.
  std::filesystem::create_directories("out/adir");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Left non-const because the permission cases are appended only when the user running the test
  // can be denied.
  std::vector<Case> cases = {
      {{"--export", "labels", "/x/y/out.csv"}, "no directory '/x/y'"},
      {{"--export", "labels", "out/adir"}, "cannot write 'out/adir': Is a directory"},
      {{"--pdf", "labels", "x/y/out.pdf"}, "no directory 'x/y'"},
      {{"--pdf", "labels", "out/adir"}, "cannot write 'out/adir': Is a directory"},
  };
  if (geteuid() != 0) {  // root may write anywhere
    std::filesystem::create_directory("locked");
    // Read and execute without write lets a process enter and list the directory but not create a
    // file in it.
    std::filesystem::permissions(
        "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    cases.push_back({{"--export", "labels", "locked/out.csv"},
                     "cannot write 'locked/out.csv': Permission denied"});
    cases.push_back({{"--pdf", "labels", "locked/out.pdf"},
                     "cannot write 'locked/out.pdf': Permission denied"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2]);
    ModeRun r = RunMode(c.args);
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.err, "tagdex: " + c.message + "\n");
  }
  // The condition is repeated because "locked" exists only in that case, and setting permissions
  // on a missing path would throw.
  if (geteuid() != 0) {
    // Gives the owner write access back before the scratch directory goes out of scope; without
    // it, nothing inside "locked" could be deleted.
    std::filesystem::permissions("locked", std::filesystem::perms::owner_all);
  }
}

// An address list row with more (or fewer) fields than the first row names
// is refused: the fields cannot be matched to the columns, and dropping the
// extras would import a shifted row. Rows are named by the line they start
// on.
TEST(Import, RowWithMoreOrFewerFieldsThanTheHeaderIsRefused) {
  ScratchDir dir;
  WriteText("people.csv",
            "Id,Name,Town,Note\r\n"
            "smith,John Smith,London,\"two\r\nlines\"\r\n"  // lines 2 and 3
            "doe,Doe, Jane,Paris,\r\n"                      // an unquoted comma in the name
            "roe,Ann Roe,\r\n");
  ModeRun r = RunMode({"--import", "labels", "people.csv", "--key", "Id", "--lines", "Name,Town"});
  EXPECT_EQ(r.rc, 1);
  // Both messages can show a key although the field counts are off, because Id is the first column
  // and nothing before it can have shifted.
  EXPECT_EQ(r.err,
            "tagdex: people.csv: line 4, key 'doe': has 5 fields where the first row names 4: "
            "put a field that holds ',' in double quotes; not imported\n"
            "tagdex: people.csv: line 5, key 'roe': has 3 fields where the first row names 4: "
            "give the row every column, empty ones too; not imported\n"
            "tagdex: imported 1 label into LABELS.DAT (1 added, 0 updated, 0 skipped, 2 "
            "refused)\n");
  KeyedRecords labels = LabelsOf("labels");
  // A refused row does not stop the import: smith is stored although both rows after it are turned
  // down.
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0].first, PaddedKey("SMITH"));
}

// A key over 24 characters refuses its row unless --cut-keys; two rows that
// make the same key (by case, by cutting) are a duplicate: the second is
// refused, never taken as an update of the first, with or without
// --replace.
TEST(Import, LongKeysAndDuplicateKeysAreRefused) {
  // Both keys are 26 letters and 4 more characters, 30 in all, and differ only after the first 24,
  // so cutting makes them equal.
  const std::string longA = "abcdefghijklmnopqrstuvwxyz-one";
  const std::string longB = "abcdefghijklmnopqrstuvwxyz-two";
  // The duplicate rule must not depend on --replace: the second row of a pair would otherwise look
  // like an update of the label the first one just added.
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "--replace" : "without --replace");
    ScratchDir dir;
    WriteText("people.csv", "Id,Name\r\n" + longA + ",First\r\n" + longB +
                                ",Second\r\n"
                                "smith,John\r\n"
                                "SMITH ,Johnny\r\n");
    std::vector<std::string> args = {"--import", "labels",  "people.csv", "--key",
                                     "Id",       "--lines", "Name"};
    if (replace) args.push_back("--replace");
    ModeRun r = RunMode(args);
    EXPECT_EQ(r.rc, 1);
    // Without cutting, the long keys are refused for their length and never reach the duplicate
    // check. The SMITH message has no "both make" part, since the key as shown already equals the
    // key that is stored.
    EXPECT_EQ(r.err,
              "tagdex: people.csv: line 2, key '" + longA +
                  "': the key is 30 characters, over the 24 of a key: shorten it, or give "
                  "--cut-keys to cut keys to 24; not imported\n"
                  "tagdex: people.csv: line 3, key '" +
                  longB +
                  "': the key is 30 characters, over the 24 of a key: shorten it, or give "
                  "--cut-keys to cut keys to 24; not imported\n"
                  "tagdex: people.csv: line 5, key 'SMITH': the key of line 4 again: give one of "
                  "them another key; not imported\n"
                  "tagdex: imported 1 label into LABELS.DAT (1 added, 0 updated, 0 skipped, 3 "
                  "refused)\n");

    // The second run works on the files the first one left, so SMITH exists by now and is skipped
    // or updated, while the first long key is added.
    args.push_back("--cut-keys");
    r = RunMode(args);
    EXPECT_EQ(r.rc, 1);
    // Here the stored key differs from the one shown, being upper-cased and cut to 24, so the
    // message spells it out to explain why two different-looking keys clash.
    EXPECT_NE(r.err.find("tagdex: people.csv: line 3, key '" + longB +
                         "': the key of line 2 again (both make 'ABCDEFGHIJKLMNOPQRSTUVWX'): give "
                         "one of them another key; not imported\n"),
              std::string::npos)
        << r.err;
    // The first of each pair is what the file holds.
    KeyedRecords labels = LabelsOf("labels");
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0].first, "ABCDEFGHIJKLMNOPQRSTUVWX");
    EXPECT_EQ(labels[0].second.substr(0, 6), "First ");
    EXPECT_EQ(labels[1].first, PaddedKey("SMITH"));
    // The blank after "John" is what tells this record from one holding "Johnny".
    EXPECT_EQ(labels[1].second.substr(0, 5), "John ");
  }
}

// Builds UTF-16 bytes with their byte order mark, FE FF for big-endian and FF FE for
// little-endian. Each input character becomes one two-byte unit, which is enough because the
// values used stay below 0x100: '@' gives 00 E9 in big-endian order and E9 00 in little-endian.
std::string Utf16(const std::string& ascii, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    // The test texts are ASCII but for one character, written as U+00E9.
    const char32_t u = c == '@' ? 0xE9 : static_cast<unsigned char>(c);
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    // The braces build a string of exactly two bytes, so the zero high byte is kept; appended as C
    // text it would end the string.
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

// The same address list saved as a spreadsheet saves it: in every accepted
// delimiter and encoding it imports the same labels.
TEST(Import, EveryDelimiterAndEncoding) {
  // The delimiter d and the bytes e that stand for é are the two things that vary. The same two
  // labels must result whatever they are.
  const auto list = [](char d, const std::string& e) {
    // A quoted name holds the delimiter (a comma when that is a tab, which
    // no label line may hold).
    const char inName = d == '\t' ? ',' : d;
    // With a semicolon the name field reads "Smith; J" in quotes, so a split that ignored the
    // quotes would give the row one field too many.
    return std::string("Id") + d + "Name" + d + "Town\r\n" + "smith" + d + "\"Smith" + inName +
           " J\"" + d + "Cr" + e + "pes\r\n" + "doe" + d + "Jane Doe" + d + "Paris\r\n";
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> options;
    char delimiter;
  };
  // No case passes --delimiter, so it has to be found from the input itself. The UTF-16 cases need
  // no --encoding either, as their byte order mark identifies them, while the single-byte
  // encodings are named explicitly: é is 0xE9 in Windows-1252 and Latin-1 but 0x82 in code page
  // 437.
  const Case cases[] = {
      {"UTF-8, commas", list(',', "\xC3\xA9"), {}, ','},
      {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + list(',', "\xC3\xA9"), {}, ','},
      {"semicolons", list(';', "\xC3\xA9"), {}, ';'},
      {"tabs", list('\t', "\xC3\xA9"), {}, '\t'},
      {"UTF-16 little-endian", Utf16(list(';', "@"), false), {}, ';'},
      {"UTF-16 big-endian", Utf16(list('\t', "@"), true), {}, '\t'},
      {"Windows-1252", list(',', "\xE9"), {"--encoding", "cp1252"}, ','},
      {"Latin-1", list(';', "\xE9"), {"--encoding", "latin-1"}, ';'},
      {"code page 437", list(',', "\x82"), {"--encoding", "CP437"}, ','},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteText("people.csv", c.bytes);
    std::vector<std::string> args = {"--import", "labels",  "people.csv", "--key",
                                     "Id",       "--lines", "Name,Town"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ModeRun r = RunMode(args);
    ASSERT_EQ(r.rc, 0) << r.err;
    KeyedRecords labels = LabelsOf("labels");
    ASSERT_EQ(labels.size(), 2u);
    // DOE sorts before SMITH, which puts the label with the special characters at index 1.
    EXPECT_EQ(labels[1].first, PaddedKey("SMITH"));
    // Whatever the input encoding, é is stored as the code page 437 byte 0x82. The delimiter
    // inside the quoted name is stored as plain text.
    EXPECT_EQ(
        labels[1].second,
        LabelRecord({{0, std::string("Smith") + (c.delimiter == '\t' ? ',' : c.delimiter) + " J",
                      "0", "2", "0", "12"},
                     {1, "Cr\x82pes", "0", "2", "0", "12"}}));
  }
  // --delimiter over what the first row suggests: names holding semicolons.
  ScratchDir dir;
  // The first row has two semicolons and one comma. Split at semicolons its first column would be
  // "Id,Name", and neither column named below would be found.
  WriteText("people.csv", "Id,Name;first;last\r\nsmith,John;Smith\r\n");
  ModeRun r = RunMode({"--import", "labels", "people.csv", "--key", "Id", "--lines",
                       "Name;first;last", "--delimiter", ","});
  ASSERT_EQ(r.rc, 0) << r.err;
  // The semicolon stays in the text, and the blank after it shows that the name ends there.
  EXPECT_EQ(LabelsOf("labels")[0].second.substr(0, 11), "John;Smith ");
}

// Input that is not in the encoding read is a file error: nothing written,
// the line and the byte named, and the option that reads it.
TEST(Import, BytesNotInTheEncodingStopTheImport) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> options;
    std::string message;
  };
  const Case cases[] = {
      {"Windows-1252 read as UTF-8",
       "Id,Name\r\nsmith,John\r\nroe,\"Ann\r\nRo\xE9\"\r\n",
       {},
       "tagdex: people.csv: line 4 is not UTF-8 (byte 0xE9); for a file saved as Windows-1252, "
       "Latin-1 or code page 437 give --encoding cp1252, latin-1 or cp437\n"},
      {"UTF-16 without its byte order mark",
       std::string("I\0d\0,\0N\0", 8),
       {},
       "tagdex: people.csv: line 1 holds a NUL byte: a UTF-16 file needs its byte order mark; "
       "save it as UTF-8 or as UTF-16 with one\n"},
      {"UTF-16 cut short",
       "\xFF\xFEI\0d\0,",
       {},
       "tagdex: people.csv: ends in half a UTF-16 character\n"},
      {"a byte order mark with --encoding",
       "\xEF\xBB\xBFId,Name\r\n",
       {"--encoding", "cp1252"},
       "tagdex: people.csv: starts with the byte order mark of UTF-8: read it without "
       "--encoding\n"},
      {"an unknown encoding",
       "Id,Name\r\n",
       {"--encoding", "ebcdic"},
       "tagdex: --encoding is utf-8, cp1252, latin-1 or cp437, not 'ebcdic'\nTry 'tagdex "
       "--help'.\n"},
      {"an unknown delimiter",
       "Id,Name\r\n",
       {"--delimiter", "|"},
       "tagdex: --delimiter is ',', ';' or tab, not '|'\nTry 'tagdex --help'.\n"},
      {"a column the sniffed delimiter does not give",
       "Id|Name\r\nsmith|John\r\n",
       {},
       "tagdex: people.csv: no column 'Id' in the first row, which names 'Id|Name' (split at "
       "','; --delimiter sets another)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteText("people.csv", c.bytes);
    std::vector<std::string> args = {"--import", "labels",  "people.csv", "--key",
                                     "Id",       "--lines", "Name"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ModeRun r = RunMode(args);
    // These errors concern the input as a whole, so the run stops with 2 instead of refusing
    // single rows with 1.
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.err, c.message);
    // Some of these inputs start with a sound smith row, yet no label files appear: the whole
    // input is decoded and its header checked before the files are made.
    EXPECT_FALSE(std::filesystem::exists("LABELS.DAT"));
    EXPECT_FALSE(std::filesystem::exists("LABELS.IND"));
  }
}

// A data file without its index (or an index without its data file) is
// refused: a new empty index would hide every label the data file holds.
// --new-index makes one on purpose and says what it costs.
TEST(Import, RefusesAPairOfWhichOneFileIsMissing) {
  const std::string csv = "Id,Name\r\nnew,New Label\r\n";
  const std::vector<std::string> import = {"--import", "labels",  "people.csv", "--key",
                                           "Id",       "--lines", "Name"};
  // Returns a copy of the basic import arguments with the extra ones appended, so the shared list
  // stays as it is for the later runs.
  const auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = import;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  const std::string old = LabelRecord({{0, "OLD", "0", "2", "0", "12"}});
  {
    SCOPED_TRACE("no index");
    ScratchDir dir;
    WriteText("people.csv", csv);
    // Two labels go in so that the count in the --new-index message below can be checked.
    MakeLabels("labels", {{PaddedKey("A"), old}, {PaddedKey("B"), old}});
    std::filesystem::remove("LABELS.IND");
    // The bytes are kept because, without an index, the labels cannot be read back through
    // LabelsOf to show that nothing changed.
    const std::string before = ReadFileBytes("LABELS.DAT");
    ModeRun r = RunMode(import);
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.err,
              "tagdex: LABELS.DAT is there but its index LABELS.IND is missing, so its labels "
              "cannot be reached; nothing imported. Restore LABELS.IND from a backup, or give "
              "--new-index to start an empty index for LABELS.DAT (the labels already in it then "
              "stay unreachable)\n");
    // The refused run must not leave an empty index behind, or the next import would find a
    // complete pair and go ahead.
    EXPECT_FALSE(std::filesystem::exists("LABELS.IND"));
    EXPECT_EQ(ReadFileBytes("LABELS.DAT"), before);
    // The modes that read say so too.
    r = RunMode({"--export", "labels"});
    EXPECT_EQ(r.rc, 2);
    // The advice stops at restoring the backup: --new-index belongs to importing, so an export
    // does not suggest it.
    EXPECT_EQ(r.err,
              "tagdex: LABELS.DAT is there but its index LABELS.IND is missing, so its labels "
              "cannot be reached. Restore LABELS.IND from a backup\n");

    // Works on the same files, still without an index. Only the key index starts afresh; the two
    // old records remain in the data file and are counted in the message.
    r = RunMode(with({"--new-index"}));
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err,
              "tagdex: started a new, empty index LABELS.IND for LABELS.DAT; the 2 labels already "
              "in it stay unreachable\n"
              "tagdex: imported 1 label into LABELS.DAT (1 added, 0 updated, 0 skipped, 0 "
              "refused)\n");
    KeyedRecords labels = LabelsOf("labels");
    // LabelsOf reports the new label alone, because A and B have no key in the new index.
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].first, PaddedKey("NEW"));
    // Now that both are there, --new-index would drop a working index.
    r = RunMode(with({"--new-index"}));
    // The option is refused once an index exists, so a command repeated with --new-index still in
    // it cannot empty the index the first run made.
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.err,
              "tagdex: --new-index: LABELS.IND exists; leave --new-index out to import into it\n");
  }
  {
    SCOPED_TRACE("no data file");
    // A second block with its own ScratchDir, so that nothing from the missing-index case is
    // present.
    ScratchDir dir;
    WriteText("people.csv", csv);
    MakeLabels("labels", {{PaddedKey("A"), old}});
    std::filesystem::remove("LABELS.DAT");
    const std::string before = ReadFileBytes("LABELS.IND");
    // Both forms must fail alike: --new-index replaces a lost index and cannot stand in for lost
    // label data.
    for (const auto& args : {import, with({"--new-index"})}) {
      ModeRun r = RunMode(args);
      EXPECT_EQ(r.rc, 2);
      EXPECT_EQ(r.err,
                "tagdex: LABELS.IND is there but its data file LABELS.DAT is missing; nothing "
                "imported. Restore LABELS.DAT from a backup, or remove LABELS.IND to start new "
                "label files\n");
      EXPECT_FALSE(std::filesystem::exists("LABELS.DAT"));
      // The index is left byte for byte as it was, so it still fits the data file if that is
      // restored from a backup.
      EXPECT_EQ(ReadFileBytes("LABELS.IND"), before);
    }
  }
}

}  // namespace
}  // namespace tagdex
