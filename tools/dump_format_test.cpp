// SPDX-License-Identifier: MIT
#include "dump_format.h"

#include <gtest/gtest.h>

#include <random>

namespace keybox::tools {
namespace {

// Tests the dump text format from both sides: escaping and unescaping of single fields, then whole
// dumps through ReadLine. Tables of cases fix the exact text and the refusals, while the random
// test checks that arbitrary bytes survive the round trip. The reader tests share Feed, which
// passes a text line by line to a DumpReader and collects the kinds; the formatter test runs its
// own loop so that it can compare each entry before the next line overwrites it.
TEST(EscapeField, EscapesWhatIsNotPrintable) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The row with a zero byte gives its length explicitly, since a std::string built from a plain
  // literal would stop at that byte.
  const Case cases[] = {
      {"ABC", "ABC"},
      {"", ""},
      {"a b", "a b"},
      {"ab ", "ab\\x20"},
      {"   ", "  \\x20"},
      {" ", "\\x20"},
      {"a\\b", "a\\\\b"},
      {"\\x41", "\\\\x41"},
      {std::string("\0\1", 2), "\\x00\\x01"},
      {"\t\n\r", "\\x09\\x0a\\x0d"},
      {"\x7f\x80\xff", "\\x7f\\x80\\xff"},
      {"~!#", "~!#"},
  };
  // Each row is checked in both directions, so every text here must be exactly what EscapeField
  // writes, lower-case hex included.
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeField(c.bytes), c.text) << c.text;
    std::string back, error;
    ASSERT_TRUE(UnescapeField(c.text, back, error)) << c.text << ": " << error;
    EXPECT_EQ(back, c.bytes) << c.text;
  }
}

// Each row must return false and also leave a reason, as ReadEntryLine builds its own message from
// that text.
TEST(UnescapeField, RefusesMalformedText) {
  const std::string cases[] = {
      "\\",        // lone backslash
      "ab\\",      // backslash at the end
      "\\x4",      // one hex digit
      "\\x4g",     // not hex
      "\\n",       // not one of ours
      "a\tb",      // raw control byte
      "a\x7f",     // raw DEL
      "\xc3\xa9",  // raw bytes above 0x7E
  };
  for (const std::string& text : cases) {
    std::string bytes, error;
    EXPECT_FALSE(UnescapeField(text, bytes, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// EscapeField writes lower-case digits only, so the round-trip tests never reach the upper-case
// branch of HexValue.
TEST(UnescapeField, AcceptsUpperCaseHex) {
  std::string bytes, error;
  ASSERT_TRUE(UnescapeField("\\xAB\\xcd", bytes, error));
  EXPECT_EQ(bytes, "\xab\xcd");
}

TEST(EscapeField, RoundTripsRandomBytes) {
  // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 79, which takes in the empty field.
    std::string bytes(random() % 80, '\0');
    for (char& c : bytes) c = static_cast<char>(random() % 256);
    const std::string text = EscapeField(bytes);
    for (char c : text) {
      // Where char is signed, a byte above 0x7F is negative here and fails the lower bound instead
      // of the upper one.
      ASSERT_TRUE(c >= 0x20 && c <= 0x7E);
    }
    ASSERT_TRUE(text.empty() || text.back() != ' ');
    std::string back, error;
    ASSERT_TRUE(UnescapeField(text, back, error)) << error;
    ASSERT_EQ(back, bytes);
  }
}

// Feeds the lines of `text` and returns the kinds seen.
std::vector<LineKind> Feed(DumpReader& reader, const std::string& text) {
  std::vector<LineKind> kinds;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Lets a last line without a newline through; start then moves past the end and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    kinds.push_back(ReadLine(reader, std::string_view(text).substr(start, end - start)));
    // Nothing is fed after a refusal, so kinds.back() is the error when there was one. Callers
    // must pass a text that isn't empty before using back().
    if (kinds.back() == LineKind::kError) break;
    start = end + 1;
  }
  return kinds;
}

// The entries suit the header {4, 3}: each key has four bytes and each record three, except under
// record 0. They cover control bytes, a backslash, a zero byte, fields ending in blanks, and the
// record number 0xFFFFFF.
TEST(DumpReader, ReadsWhatTheFormatterWrites) {
  const DumpEntry entries[] = {
      {1, "KEY1", "rec"},
      {7, std::string("\x01\\ \xff", 4), std::string("a\0b", 3)},
      {0, "ZZZ ", ""},
      {0xFFFFFF, "last", "   "},
  };
  std::string text = FormatHeader({4, 3});
  for (const DumpEntry& e : entries) text += FormatEntry(e);
  // Must equal the number of entries above, or the reader refuses the end line.
  text += FormatEnd(4);
  DumpReader reader;
  std::size_t next = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    // Needs no npos check, because FormatEnd closes the text with a newline.
    const std::size_t end = text.find('\n', start);
    const LineKind kind = ReadLine(reader, std::string_view(text).substr(start, end - start));
    ASSERT_NE(kind, LineKind::kError) << reader.error;
    if (kind == LineKind::kEntry) {
      ASSERT_LT(next, std::size(entries));
      EXPECT_EQ(reader.entry.record, entries[next].record);
      EXPECT_EQ(reader.entry.key, entries[next].key);
      EXPECT_EQ(reader.entry.data, entries[next].data);
      ++next;
    }
    start = end + 1;
  }
  EXPECT_EQ(next, std::size(entries));
  EXPECT_TRUE(reader.ended);
  EXPECT_EQ(reader.header.keyLength, 4);
  EXPECT_EQ(reader.header.recordLength, 3);
}

TEST(DumpReader, AcceptsCommentsBlankLinesAndCrLf) {
  DumpReader reader;
  // Without the removal of "\r", "xyz\r" would be refused as a raw control byte. The blank line
  // comes after the third header line, where it is allowed.
  const auto kinds = Feed(reader,
                          "keybox-dump 1\r\n# made by hand\nkey-length 2\nrecord-length 3\n\n"
                          "# a comment\n1\tAB\txyz\r\nend 1\r\n");
  ASSERT_EQ(kinds.back(), LineKind::kEnd) << reader.error;
  EXPECT_EQ(reader.entries, 1u);
}

TEST(DumpReader, ReadsAndWritesTheSharedRecordMark) {
  DumpEntry entry;
  entry.record = 5;
  entry.key = "AB";
  entry.data = "xyz";
  entry.shared = true;
  EXPECT_EQ(FormatEntry(entry), "=5\tAB\txyz\n");
  DumpReader reader;
  const auto kinds = Feed(reader, "keybox-dump 1\nkey-length 2\nrecord-length 3\n=5\tAB\txyz\n");
  ASSERT_EQ(kinds.back(), LineKind::kEntry) << reader.error;
  EXPECT_EQ(reader.entry.record, 5u);
  EXPECT_TRUE(reader.entry.shared);
  // Continues with the same reader, whose header is already complete, and shows that the mark of
  // the previous entry does not linger.
  EXPECT_EQ(Feed(reader, "5\tAC\txyz\n").back(), LineKind::kEntry);
  EXPECT_FALSE(reader.entry.shared);
}

TEST(DumpReader, RefusesMalformedDumps) {
  struct Case {
    const char* text;
    const char* why;
  };
  const std::string head = "keybox-dump 1\nkey-length 2\nrecord-length 3\n";
  const Case cases[] = {
      {"keybox-dump 2\n", "unknown version"},
      {"key-length 2\n", "no magic line"},
      {"keybox-dump 1\nkey-length 0\n", "key length 0"},
      {"keybox-dump 1\nkey-length 65\n", "key length 65"},
      {"keybox-dump 1\nkey-length x\n", "key length not a number"},
      {"keybox-dump 1\nrecord-length 3\n", "record length first"},
      {"keybox-dump 1\nkey-length 2\nrecord-length 2\n", "record length 2"},
      {"keybox-dump 1\nkey-length 2\nrecord-length 32768\n", "record length too big"},
      {"keybox-dump 1\nkey-length 99999999999\n", "huge number"},
  };
  // A new reader for each row keeps the header progress of one case out of the next.
  for (const Case& c : cases) {
    DumpReader reader;
    EXPECT_EQ(Feed(reader, c.text).back(), LineKind::kError) << c.why;
  }
  // These rows follow a valid header with 2-byte keys and 3-byte records, so the refusal comes
  // from the row itself. In the last row two good lines precede the bad one.
  const Case entryCases[] = {
      {"1\tAB\n", "two fields"},
      {"1\tAB\txyz\textra\n", "four fields"},
      {"x\tAB\txyz\n", "record number not a number"},
      {"-1\tAB\txyz\n", "negative record number"},
      {"16777216\tAB\txyz\n", "record number past 24 bits"},
      {"1\tA\txyz\n", "short key"},
      {"1\tABC\txyz\n", "long key"},
      {"1\tAB\txy\n", "short record"},
      {"1\tAB\txyzw\n", "long record"},
      {"0\tAB\txyz\n", "record number 0 with a record"},
      {"1\tAB\t\n", "record missing"},
      {"1\tA\\q\txyz\n", "bad escape"},
      {"=0\tAB\t\n", "record number 0 marked shared"},
      {"=\tAB\txyz\n", "shared mark without a number"},
      {"==1\tAB\txyz\n", "shared mark twice"},
      {"end 2\n", "end count wrong"},
      {"end x\n", "end count not a number"},
      {"1\tAB\txyz\nend 1\n1\tAB\txyz\n", "line after end"},
  };
  for (const Case& c : entryCases) {
    DumpReader reader;
    const auto kinds = Feed(reader, head + c.text);
    EXPECT_EQ(kinds.back(), LineKind::kError) << c.why;
    EXPECT_FALSE(reader.error.empty()) << c.why;
  }
}

}  // namespace
}  // namespace keybox::tools
