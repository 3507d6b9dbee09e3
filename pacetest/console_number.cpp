// SPDX-License-Identifier: MIT
#include "console_number.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pacetest {

namespace {

// Turns doubles into console text and back, and rounds with ties going to even. Parsing copies the
// characters it accepts into a string of its own and hands that to strtod, so what counts as a
// number is decided here and the conversion is done there. The functions share no state and can be
// called in any order.
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string FormatConsoleNumber(double value) {
  if (value == 0) value = 0;  // no "-0"
  char digits[64];
  std::snprintf(digits, sizeof digits, "%.7G", value);
  std::string out;
  if (!std::signbit(value)) out += ' ';
  out += digits;
  out += ' ';
  return out;
}

double ParseConsoleNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;

  // Copy the longest prefix that forms a decimal number, so that strtod
  // never sees its own extensions (hexadecimal, "inf", "nan").
  std::string number;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number += text[i++];
  bool mantissaDigits = false;
  while (i < text.size() && IsDigit(text[i])) {
    number += text[i++];
    mantissaDigits = true;
  }
  if (i < text.size() && text[i] == '.') {
    number += text[i++];
    while (i < text.size() && IsDigit(text[i])) {
      number += text[i++];
      mantissaDigits = true;
    }
  }
  if (!mantissaDigits) return 0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    std::size_t j = i + 1;
    // The letter becomes E whatever was typed, since strtod does not know D: "25D-1" is converted
    // as "25E-1".
    std::string exponent = "E";
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) exponent += text[j++];
    bool exponentDigits = false;
    while (j < text.size() && IsDigit(text[j])) {
      exponent += text[j++];
      exponentDigits = true;
    }
    // The exponent was collected apart from the number, so "1e+" drops it whole and reads as 1.
    if (exponentDigits) number += exponent;
  }
  return std::strtod(number.c_str(), nullptr);
}

double RoundHalfEven(double value) {
  if (!std::isfinite(value)) return value;
  double lower = std::floor(value);
  double fraction = value - lower;
  if (fraction < 0.5) return lower;
  if (fraction > 0.5) return lower + 1;
  // Negative ties work through floor: -2.5 has lower -3 and fraction 0.5, fmod gives -1, so the
  // result is -2.
  return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

}  // namespace pacetest
