// SPDX-License-Identifier: MIT
#include "label_csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tagdex {
namespace {

using Fields = std::vector<std::string>;

// Checks the CSV reader and writer, the code page 437 conversion and the label export layout
// against literal text and bytes. The ParseCsv cases sit in a table whose `lines`, `rows` and
// `errors` run in step, with one entry for each expected row. Other tests send output back through
// the opposite function, so that a loss in either direction shows, or compare messages and single
// fields with fixed strings.
struct ParseCase {
  const char* what;
  std::string text;
  std::vector<int> lines;
  std::vector<Fields> rows;
  std::vector<std::string> errors;  // per row
};

TEST(ParseCsv, Table) {
  const ParseCase cases[] = {
      {"plain rows, LF", "a,b\nc,d\n", {1, 2}, {{"a", "b"}, {"c", "d"}}, {"", ""}},
      {"CRLF and no final line end", "a,b\r\nc,d", {1, 2}, {{"a", "b"}, {"c", "d"}}, {"", ""}},
      {"byte order mark skipped", "\xEF\xBB\xBFkey,L0\r\n", {1}, {{"key", "L0"}}, {""}},
      {"quoted comma, quote, CRLF inside",
       "\"a,b\",\"say \"\"hi\"\"\",\"x\r\ny\"\r\nnext\r\n",
       {1, 3},
       {{"a,b", "say \"hi\"", "x\r\ny"}, {"next"}},
       {"", ""}},
      {"empty fields and trailing comma", ",x,\n", {1}, {{"", "x", ""}}, {""}},
      {"empty lines left out, lines still counted",
       "a\n\n\r\nb\n",
       {1, 4},
       {{"a"}, {"b"}},
       {"", ""}},
      {"quote inside an unquoted field kept", "ab\"c,d\n", {1}, {{"ab\"c", "d"}}, {""}},
      {"text after a closing quote",
       "\"a\"b,c\nok\n",
       {1, 2},
       {{"a"}, {"ok"}},
       {"text after a closing quote", ""}},
      {"quote left open",
       "ok\n\"abc\n,d",
       {1, 2},
       {{"ok"}, {"abc\n,d"}},
       {"", "a quoted field is not closed"}},
      {"lone CR ends a row", "a\rb\r", {1, 2}, {{"a"}, {"b"}}, {"", ""}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CsvRow> rows = ParseCsv(c.text);
    // Stops the case on a wrong row count, since the loop below uses the same index for the
    // results and the expected lists.
    ASSERT_EQ(rows.size(), c.rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].line, c.lines[i]) << i;
      EXPECT_EQ(rows[i].error, c.errors[i]) << i;
      // Fields of a row with an error count as incomplete and are not compared; their entries in
      // the table only keep the lists in step.
      if (c.errors[i].empty()) {
        EXPECT_EQ(rows[i].fields, c.rows[i]) << i;
      }
    }
  }
}

TEST(CsvLine, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(CsvLine({"plain", "a,b", "say \"hi\"", " lead", "x\ny", ""}),
            "plain,\"a,b\",\"say \"\"hi\"\"\",\" lead\",\"x\ny\",\r\n");
  // The LF sits inside quotes, so the text reads back as one row, and the empty last field
  // survives as a trailing comma.
  std::vector<CsvRow> back = ParseCsv(CsvLine({"a,b", "say \"hi\"", " lead", "x\ny", ""}));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].fields, (Fields{"a,b", "say \"hi\"", " lead", "x\ny", ""}));
}

TEST(Cp437, EveryByteRoundTripsThroughUtf8) {
  std::string all;
  // Built byte by byte because the string starts with byte 0, at which a C string would end.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string utf8 = Cp437ToUtf8(all);
  EXPECT_EQ(utf8.substr(0, 3), "\xE2\x90\x80");   // byte 0 as U+2400
  EXPECT_EQ(utf8.find('\n'), std::string::npos);  // control bytes are glyphs
  std::string back, bad;
  ASSERT_TRUE(Utf8ToCp437(utf8, back, bad)) << bad;
  EXPECT_EQ(back, all);
  EXPECT_EQ(Cp437ToUtf8("\x82t\xE9"), "\xC3\xA9t\xCE\x98");  // é t Θ
}

TEST(Cp437, RefusesWhatTheCodePageLacks) {
  // Only the first bad character is reported: "two\r\nlines" names the CR (U+000D), not the LF
  // after it.
  const std::pair<std::string, std::string> cases[] = {
      {"price \xE2\x82\xAC", "'\xE2\x82\xAC' (U+20AC)"},  // euro sign
      {"tab\there", "a control character (U+0009)"},      // a real control character
      {"two\r\nlines", "a line break (U+000D)"},
      {"\xC3", "bytes that are not UTF-8"},          // cut short
      {"\xC0\xAF", "bytes that are not UTF-8"},      // overlong
      {"\xED\xA0\x80", "bytes that are not UTF-8"},  // surrogate
  };
  for (const auto& [text, why] : cases) {
    std::string bytes, bad;
    EXPECT_FALSE(Utf8ToCp437(text, bytes, bad)) << text;
    EXPECT_EQ(bad, why) << text;
  }
}

TEST(LabelToCsvFields, KeepsEveryByteInAReversibleForm) {
  // Ten lines of 72 bytes, each 60 of text and four settings of 3.
  std::string record(720, ' ');
  record.replace(0, 12, "  JOHN SMITH");
  record.replace(60, 12, "  5  4  1 12");
  // Cut into threes this is "5  ", " 4 ", "12 " and three blanks; without leading blanks the
  // fields are "5  ", "4 ", "12 " and an empty one.
  record.replace(72 + 60, 12, "5   4 12    ");  // settings not right-aligned
  record[144] = '\0';
  std::vector<std::string> f = LabelToCsvFields("SMITH                   ", record);
  ASSERT_EQ(f.size(), 51u);
  EXPECT_EQ(LabelCsvHeader().size(), 51u);
  EXPECT_EQ(LabelCsvHeader()[50], "L9 LFpt");
  EXPECT_EQ(f[0], "SMITH");
  EXPECT_EQ(f[1], "  JOHN SMITH");
  EXPECT_EQ((Fields{f[2], f[3], f[4], f[5]}), (Fields{"5", "4", "1", "12"}));
  EXPECT_EQ((Fields{f[7], f[8], f[9], f[10]}), (Fields{"5  ", "4 ", "12 ", ""}));
  EXPECT_EQ(f[11], "\xE2\x90\x80");
}

}  // namespace
}  // namespace tagdex
