// SPDX-License-Identifier: MIT
// Numbers as the console shows and reads them.
//
// The console form of a number is a blank in the sign position for a
// non-negative value (a minus sign otherwise), the digits, and one trailing
// blank: 1000 prints as " 1000 ", -2.5 as "-2.5 ". Up to 7 significant
// digits are shown; values of 10,000,000 and above, and below 0.0001, switch
// to the exponent form ("1.234568E+07").
//
// A typed number is read from the start of a line: blanks, an optional sign,
// digits with an optional decimal point, an optional exponent (E or D). The
// reading stops at the first character that does not fit; a line that does
// not begin with a number reads as 0.
#ifndef PACETEST_CONSOLE_NUMBER_H_
#define PACETEST_CONSOLE_NUMBER_H_

#include <string>
#include <string_view>

namespace pacetest {

std::string FormatConsoleNumber(double value);

// The value of the number at the start of `text`, 0 when there is none.
// Magnitudes beyond the range of a double read as plus or minus infinity.
double ParseConsoleNumber(std::string_view text);

// `value` rounded to the nearest integer, a tie going to the even one
// (2.5 gives 2, 3.5 gives 4, -2.5 gives -2). Infinities and NaN are returned
// unchanged.
double RoundHalfEven(double value);

}  // namespace pacetest

#endif  // PACETEST_CONSOLE_NUMBER_H_
