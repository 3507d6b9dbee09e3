// SPDX-License-Identifier: MIT
// How printing reads a label line: its text without the blanks around it,
// and its Ofs, Pit, Typ and LFpt settings as the numbers they begin with.
// Both the printer's bytes (label_bytes.h) and the drawn labels
// (label_pdf.h) read a line this way; code pieces, key texts and column
// names are trimmed the same way.
#ifndef TAGDEX_APP_LABEL_SETTINGS_H_
#define TAGDEX_APP_LABEL_SETTINGS_H_

#include <string_view>

namespace tagdex {

// The text without its leading and trailing blanks; empty when all blank.
std::string_view TrimBlanks(std::string_view text);

// A setting's value: the number it begins with, rounded to the nearest
// integer, ties to even; 0 when it does not begin with a number.
double SettingValue(std::string_view text);

// The low 8 bits of a whole number in two's complement, so -1 gives 255; 0
// for a value that is not finite.
unsigned LowBits(double v);

}  // namespace tagdex

#endif  // TAGDEX_APP_LABEL_SETTINGS_H_
