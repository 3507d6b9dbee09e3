// SPDX-License-Identifier: MIT
#include "screen.h"

#include <gtest/gtest.h>

#include "cp437.h"

namespace tagdex {
namespace {

// Checks the screen model directly, without a backend: wrapping and the stop at the last cell,
// clipping of coordinates, and the packing of cells. The code page tests then check the mappings
// from bytes to Unicode and ASCII, and the way back for all 256 bytes.
TEST(Screen, WriteTextWrapsRowsButNeverScrolls) {
  Screen s;
  SetColors(s, 7, 0);
  ClearScreen(s);
  Locate(s, 1, 79);
  // The 'a' and 'b' fill columns 79 and 80, and 'c' wraps to (2, 1), leaving the cursor at (2, 2).
  WriteText(s, "abc");
  EXPECT_EQ(RowText(s, 1, 79, 80), "ab");
  EXPECT_EQ(RowText(s, 2, 1, 1), "c");
  EXPECT_EQ(s.cursorRow, 2);
  EXPECT_EQ(s.cursorCol, 2);

  Locate(s, 25, 78);
  // The 'z' lands on (25, 80), so both exclamation marks are dropped.
  WriteText(s, "xyz!!");
  EXPECT_EQ(RowText(s, 25, 78, 80), "xyz");
  EXPECT_EQ(RowText(s, 1, 79, 80), "ab");  // nothing scrolled
  EXPECT_TRUE(s.cursorPastEnd);
  Locate(s, 25, 80);
  EXPECT_FALSE(s.cursorPastEnd);
}

TEST(Screen, CellsOutsideTheScreenAreNeverTouched) {
  Screen s;
  ClearScreen(s);
  auto before = s.cells;
  // One step past each edge, then far outside, where an unchecked index would leave the array.
  for (auto [r, c] : {std::pair{0, 1}, {26, 1}, {1, 0}, {1, 81}, {-5, -5}, {1000000, 1000000}}) {
    SetCell(s, r, c, 0xffff);
    EXPECT_EQ(GetCell(s, r, c), 0);
  }
  EXPECT_EQ(s.cells, before);
  Locate(s, -3, 500);
  EXPECT_EQ(s.cursorRow, 1);
  EXPECT_EQ(s.cursorCol, 80);
  EXPECT_EQ(RowText(s, 30), "");
  // The start is clamped from -10 to 1, leaving columns 1 to 3.
  EXPECT_EQ(RowText(s, 1, -10, 3).size(), 3u);
}

TEST(Screen, CellPacksCharacterAndColours) {
  uint16_t cell = MakeCell(196, 14, 1);
  EXPECT_EQ(CellChar(cell), 196);
  // Background 1 goes in the high four bits and foreground 14 (0xe) in the low four.
  EXPECT_EQ(CellAttr(cell), 0x1e);
  EXPECT_EQ(MakeCell('A', 0x17, 0x27), MakeCell('A', 7, 7));  // colours kept to 4 bits
}

TEST(Cp437, ShowsPcCharacters) {
  EXPECT_EQ(Cp437ToUnicode(196), U'\u2500');
  EXPECT_EQ(Cp437ToUnicode(179), U'\u2502');
  EXPECT_EQ(Cp437ToUnicode(219), U'\u2588');
  EXPECT_EQ(Cp437ToUnicode(130), U'\u00e9');
  EXPECT_EQ(Cp437ToUnicode('A'), U'A');
  EXPECT_EQ(Cp437ToUnicode(0), U' ');
  EXPECT_EQ(Cp437ToAscii(196), '-');
  EXPECT_EQ(Cp437ToAscii(179), '|');
  EXPECT_EQ(Cp437ToAscii('~'), '~');
}

// The one reverse mapping: text characters only by default, every byte's
// glyph (U+2400 for byte 0) when asked.
TEST(Cp437, ReverseMappingOfTextAndOfEveryByte) {
  for (int b = 0; b < 256; ++b) {
    const uint8_t code = static_cast<uint8_t>(b);
    const bool text = (b >= 32 && b <= 126) || b >= 128;
    // Asked for every byte, the mapping must return each byte unchanged, so no two bytes may share
    // a glyph.
    EXPECT_EQ(UnicodeToCp437(Cp437ToGlyph(code), Cp437Bytes::kEvery), b) << b;
    // Byte 1 has the glyph U+263A but is not a text character, so by default it gives -1.
    EXPECT_EQ(UnicodeToCp437(Cp437ToGlyph(code)), text ? b : -1) << b;
  }
  EXPECT_EQ(Cp437ToGlyph(0), U'\u2400');
  EXPECT_EQ(Cp437ToGlyph(1), U'\u263a');
  EXPECT_EQ(Cp437ToGlyph(127), U'\u2302');
  EXPECT_EQ(UnicodeToCp437(U' '), 32);
  // Byte 0 is displayed as a blank too, yet a space must map to 32 and not to 0.
  EXPECT_EQ(UnicodeToCp437(U' ', Cp437Bytes::kEvery), 32);
  // What the page lacks, real control characters included.
  for (char32_t u : {U'\t', U'\u007f', U'\u0000', U'\u20ac', U'\U0001F600'}) {
    EXPECT_EQ(UnicodeToCp437(u), -1) << static_cast<unsigned>(u);
    EXPECT_EQ(UnicodeToCp437(u, Cp437Bytes::kEvery), -1) << static_cast<unsigned>(u);
  }
}

}  // namespace
}  // namespace tagdex
