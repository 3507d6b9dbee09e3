// SPDX-License-Identifier: MIT
#include "printer_codes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tagdex {
namespace {

// Checks the printer code conversions against literal expected values: first the start-up table
// and its form descriptors, then the split at the backslash, then the two ways of turning a text
// into bytes. Bytes builds an expected sequence from integers, so zero bytes and values above 127
// can be written as plain numbers. Padded gives the blank-filled form of a text; some cases appear
// both bare and padded because trailing blanks can change the result.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// A code text as the printer code form keeps it once shown: 30 cells.
std::string Padded(std::string text) {
  text.resize(30, ' ');
  return text;
}

TEST(PrinterCodes, DefaultsAndDescriptors) {
  PrinterCodes codes = DefaultPrinterCodes();
  EXPECT_EQ(codes[0], "");
  EXPECT_EQ(codes[1], "27,16");
  EXPECT_EQ(codes[2], "15\\18");
  EXPECT_EQ(codes[3], "14\\19");
  EXPECT_EQ(codes[7], "27,65,n,27,50");
  EXPECT_EQ(codes[8], "27,69\\27,70");
  EXPECT_EQ(codes[9], "27,71\\27,72");
  EXPECT_EQ(codes[10], "27,83,0\\27,84");
  EXPECT_EQ(codes[11], "27,83,1\\27,84");
  // These are indexes, one below the entry numbers: index 4 is entry 5.
  for (int k : {4, 5, 6, 12, 13, 14, 15}) EXPECT_EQ(codes[k], "") << k;
  // Every descriptor: row 3 + k, column 40, 30 cells, type a, 8-character label.
  for (size_t k = 0; k < kPrinterCodeEntries.size(); ++k) {
    std::string_view d = kPrinterCodeEntries[k].descriptor;
    // Two row digits, the nine characters of "/40/30/a/" and eight label characters make 19. A
    // wrong size must stop the test, since the slices below count on these positions.
    ASSERT_EQ(d.size(), 19u) << d;
    EXPECT_EQ(std::stoi(std::string(d.substr(0, 2))), static_cast<int>(k) + 3);
    EXPECT_EQ(d.substr(2, 9), "/40/30/a/");
    EXPECT_EQ(d.back(), ':');
    EXPECT_NE(d.find(kPrinterCodeEntries[k].name), std::string_view::npos);
  }
  EXPECT_EQ(kPrinterCodeEntries[7].descriptor, "10/40/30/a/ LFn/72:");
  EXPECT_EQ(kPrinterCodeEntries[0].descriptor, "03/40/30/a/  RESET:");
}

TEST(PrinterCodes, SplitOnAndOff) {
  PrinterCodes codes;
  codes[0] = "15\\18";
  codes[1] = "27,16";
  codes[2] = Padded("27,69\\27,70");
  codes[3] = Padded("");
  codes[4] = "\\18";
  codes[5] = "1\\2\\3";
  PrinterSequences seq = SplitPrinterCodes(codes);
  EXPECT_EQ(seq.on[0], "15");
  EXPECT_EQ(seq.off[0], "18");
  EXPECT_EQ(seq.on[1], "27,16");
  EXPECT_EQ(seq.off[1], "");
  EXPECT_EQ(seq.on[2], "27,69");
  // The on part and the backslash take 6 of the 30 cells, so the off part is "27,70" and 19
  // blanks.
  EXPECT_EQ(seq.off[2], Padded("27,70").substr(0, 30 - 6));  // trailing blanks kept
  EXPECT_EQ(seq.on[3], "");
  EXPECT_EQ(seq.off[3], "");
  EXPECT_EQ(seq.on[4], "");
  EXPECT_EQ(seq.off[4], "18");
  EXPECT_EQ(seq.on[5], "1");
  EXPECT_EQ(seq.off[5], "2\\3");
}

struct CodeCase {
  std::string text;
  std::string bytes;
  std::string badPiece;
};

// Rounding comes before the range check: 255.4 becomes 255 and fits, while 255.5 goes to the even
// 256 and is refused. By the same rule 1.5 and 2.5 both give 2. A number ends at the first
// character that cannot continue it, which is why "1e3" gives 1.
TEST(PrinterCodes, CodeToBytesCases) {
  const std::vector<CodeCase> cases = {
      {"", "", ""},
      {Padded(""), Bytes({0}), ""},  // a piece of blanks holds no number
      {"27,16", Bytes({27, 16}), ""},
      {Padded("27,16"), Bytes({27, 16}), ""},
      {"27, 69", Bytes({27, 69}), ""},
      {"27,,65", Bytes({27, 65}), ""},
      {",27,", Bytes({27}), ""},
      {"n", Bytes({0}), ""},
      {"27,x,3", Bytes({27, 0, 3}), ""},
      {"+5,-0.4,1.5,2.5,0.5", Bytes({5, 0, 2, 2, 0}), ""},
      {"255,255.4", Bytes({255, 255}), ""},
      {"1e3", Bytes({1}), ""},
      {"15\\18", Bytes({15}), ""},  // the whole text of NORMAL, as typed
      {Padded("15\\").substr(3), Bytes({0}), ""},
      // Values that are not one byte give nothing and are named.
      {"27,300,65", Bytes({27, 65}), "300"},
      {"-1", "", "-1"},
      {"255.5", "", "255.5"},
      {" 256 ,-7", "", "256"},
      {std::string(400, '9'), "", std::string(400, '9')},
  };
  for (const CodeCase& c : cases) {
    CodeBytes out = CodeToBytes(c.text);
    EXPECT_EQ(out.bytes, c.bytes) << "'" << c.text << "'";
    EXPECT_EQ(out.badPiece, c.badPiece) << "'" << c.text << "'";
    EXPECT_EQ(out.ok(), c.badPiece.empty());
    // The letter n is no placeholder to CodeToBytes; it is a piece without a number and gives 0.
    EXPECT_FALSE(out.badPlaceholder);
  }
}

struct LineSpacingCase {
  std::string text;
  double n;
  std::string bytes;
  bool ok;
};

// An empty piece gives 0 here where CodeToBytes drops it: "27,,65" yields 27, 0, 65. Trailing
// blanks matter too: "27,65," ends after 65, but in a padded text the blanks after the last comma
// form one more piece and one more 0.
TEST(PrinterCodes, LineSpacingBytesCases) {
  const std::vector<LineSpacingCase> cases = {
      {"27,65,n,27,50", 12, Bytes({27, 65, 12, 27, 50}), true},
      {Padded("27,65,n,27,50"), 12, Bytes({27, 65, 12, 27, 50}), true},
      {Padded("27,51,n"), 36, Bytes({27, 51, 36}), true},
      {"n,27,50", 7, Bytes({7, 27, 50}), true},
      {"27,,65", 9, Bytes({27, 0, 65}), true},
      {Padded("27,65,,"), 9, Bytes({27, 65, 0, 0}), true},
      {"27,65,", 9, Bytes({27, 65}), true},
      {"", 12, "", true},
      {Padded(""), 12, "", true},
      {",27,65,n", 12, "", true},
      {"27, n", 12, Bytes({27, 0}), true},  // the first n does not start a piece
      {"27,65,n,n", 5, Bytes({27, 65, 5, 0}), true},
      {"27,65,n,27,50", 0, Bytes({27, 65, 0, 27, 50}), true},
      {"27,65,n,27,50", 255, Bytes({27, 65, 255, 27, 50}), true},
      // An LFpt value that is not one byte is refused only where it is used.
      {"27,65,n,27,50", 256, Bytes({27, 65, 27, 50}), false},
      {"27,65,n,27,50", -1, Bytes({27, 65, 27, 50}), false},
      {"27,65,27,50", 300, Bytes({27, 65, 27, 50}), true},
      {"27,999,n", 1, Bytes({27, 1}), false},
  };
  for (const LineSpacingCase& c : cases) {
    CodeBytes out = LineSpacingBytes(c.text, c.n);
    EXPECT_EQ(out.bytes, c.bytes) << "'" << c.text << "' n=" << c.n;
    EXPECT_EQ(out.ok(), c.ok) << "'" << c.text << "' n=" << c.n;
  }
  // The table shows only that a fault was found; these two tell a bad LFpt value from a bad piece.
  EXPECT_TRUE(LineSpacingBytes("27,65,n", 256).badPlaceholder);
  EXPECT_EQ(LineSpacingBytes("27,999,n", 1).badPiece, "999");
}

}  // namespace
}  // namespace tagdex
