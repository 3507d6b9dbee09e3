// SPDX-License-Identifier: MIT
// The PC code page 437: the Unicode character shown for each byte of a cell.
#ifndef TAGDEX_SRC_CP437_H_
#define TAGDEX_SRC_CP437_H_

#include <cstdint>

namespace tagdex {

// Code 0 shows as a blank; 1-31 and 127 as the PC's glyphs for them.
char32_t Cp437ToUnicode(uint8_t code);

// The character that stands for byte 0 where every byte needs a character
// of its own (the screen shows byte 0 as a blank): U+2400 SYMBOL FOR NULL.
inline constexpr char32_t kCp437NullGlyph = 0x2400;

// As Cp437ToUnicode, with byte 0 as kCp437NullGlyph: a different character
// for each of the 256 bytes.
char32_t Cp437ToGlyph(uint8_t code);

// The bytes UnicodeToCp437 answers with.
enum class Cp437Bytes {
  kText,   // the printable ASCII characters (32-126) and the upper half (128-255)
  kEvery,  // every byte, 1-31 and 127 by their glyphs and 0 by kCp437NullGlyph
};

// The code of Unicode character `u` in the page among `bytes` (the inverse
// of Cp437ToGlyph there); -1 when the page has no such character there.
int UnicodeToCp437(char32_t u, Cp437Bytes bytes = Cp437Bytes::kText);

// A plain ASCII stand-in for terminals that cannot show Unicode.
char Cp437ToAscii(uint8_t code);

}  // namespace tagdex

#endif  // TAGDEX_SRC_CP437_H_
