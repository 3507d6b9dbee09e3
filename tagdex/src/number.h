// SPDX-License-Identifier: MIT
// Numbers in texts: reading the number a text begins with, and writing one
// back in its shortest decimal form.
#ifndef TAGDEX_SRC_NUMBER_H_
#define TAGDEX_SRC_NUMBER_H_

#include <string>
#include <string_view>

namespace tagdex {

// The decimal number the text begins with (blanks before and inside it are
// skipped; optional sign, digits, optional point and fraction); 0 when there
// is none, and for a number too large to hold.
double LeadingNumber(std::string_view text);

// Shortest decimal form: leading minus for negatives, no leading zero before
// the point (.5), no trailing zeros in the fraction, no point for whole
// numbers; 0 for zero.
std::string ShortestDecimal(double value);

// A number in a message: one leading blank (or a minus sign), the digits and
// one trailing blank, so 231 is " 231 ".
std::string FormatNumber(long long value);

// Rounds to the nearest integer, ties to the even one.
double RoundHalfEven(double value);

}  // namespace tagdex

#endif  // TAGDEX_SRC_NUMBER_H_
