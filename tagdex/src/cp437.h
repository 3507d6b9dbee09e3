// The PC code page 437: the Unicode character shown for each byte of a cell.
#ifndef TAGDEX_SRC_CP437_H_
#define TAGDEX_SRC_CP437_H_

#include <cstdint>

namespace tagdex {

// Code 0 shows as a blank; 1-31 and 127 as the PC's glyphs for them.
char32_t Cp437ToUnicode(uint8_t code);

// The code of Unicode character `u` in the page, for the printable ASCII
// characters (32-126) and the upper half (128-255); -1 when the page has no
// such character there.
int UnicodeToCp437(char32_t u);

// A plain ASCII stand-in for terminals that cannot show Unicode.
char Cp437ToAscii(uint8_t code);

}  // namespace tagdex

#endif  // TAGDEX_SRC_CP437_H_
