// SPDX-License-Identifier: MIT
#include "console_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pacetest {
namespace {

// Pins down formatting, parsing and rounding of console numbers, mostly with tables of an input
// and its exact expected result. The table loops stream the input into the failure message, so a
// failing row can be told from its neighbours. The rows concentrate on the edges: signed zero, the
// switch to the exponent form, text that stops being a number halfway, and ties on both sides of
// zero.
TEST(FormatConsoleNumber, SignPositionDigitsTrailingBlank) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0, " 0 "},
      {-0.0, " 0 "},
      {1, " 1 "},
      {1000, " 1000 "},
      {-1, "-1 "},
      {2.5, " 2.5 "},
      {-2.5, "-2.5 "},
      {230, " 230 "},
      {99999, " 99999 "},
      {0.0123, " 0.0123 "},
      {1234567, " 1234567 "},
      {9999999, " 9999999 "},
      {12345678, " 1.234568E+07 "},
      {1.0 / 3, " 0.3333333 "},
      {0.00001234, " 1.234E-05 "},
      {static_cast<float>(0.1), " 0.1 "},  // single-precision noise stays hidden
      {static_cast<float>(3.5), " 3.5 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatConsoleNumber(c.value), c.text) << c.value;
  }
}

// The letters come from the capital G conversion; the sign position is filled as for finite
// values, with a blank or the minus sign.
TEST(FormatConsoleNumber, NonFiniteValuesStillPrint) {
  EXPECT_EQ(FormatConsoleNumber(std::numeric_limits<double>::infinity()), " INF ");
  EXPECT_EQ(FormatConsoleNumber(-std::numeric_limits<double>::infinity()), "-INF ");
}

TEST(ParseConsoleNumber, ReadsTheNumberAtTheStartOfTheLine) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {
      {"", 0},
      {"1000", 1000},
      {"  42", 42},
      {"\t7", 7},
      {"+3", 3},
      {"-12", -12},
      {"2.5", 2.5},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"25D-1", 2.5},
      {"1e", 1},  // an exponent without digits is not part of the
                  // number
      {"1e+", 1},
      {"12abc", 12},  // reading stops at the first character that does not fit
      {"3 4", 3},
      {"1,000", 1},
      {"abc", 0},  // not a number: 0
      {"-", 0},
      {".", 0},
      {"+.", 0},
      {"inf", 0},  // no extensions of the C library
      {"nan", 0},
      {"0x10", 0},
      {"1,2", 1},
  };
  // Zero is reached in two ways: "0x10" reads the digit 0 and stops at the x, while "abc" and "+."
  // have no digit at all.
  for (const Case& c : cases) {
    EXPECT_EQ(ParseConsoleNumber(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(ParseConsoleNumber, HugeExponentsGiveInfinityNotACrash) {
  EXPECT_EQ(ParseConsoleNumber("1e999999999999999999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(ParseConsoleNumber("-1e400"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(ParseConsoleNumber("1e-999999"), 0);
  // Overflow from digits alone, with no exponent; the text is also far longer than a small fixed
  // buffer would hold.
  EXPECT_EQ(ParseConsoleNumber(std::string(5000, '9')), std::numeric_limits<double>::infinity());
}

TEST(RoundHalfEven, TiesGoToTheEvenInteger) {
  struct Case {
    double value;
    double rounded;
  };
  const Case cases[] = {
      {0, 0},           {0.4, 0},          {0.5, 0},           {0.6, 1},     {1.5, 2},
      {2.5, 2},         {3.5, 4},          {4.5, 4},           {2.4999, 2},  {2.5001, 3},
      {-0.5, 0},        {-1.5, -2},        {-2.5, -2},         {-3.5, -4},   {-2.6, -3},
      {99999.4, 99999}, {99999.5, 100000}, {100000.5, 100000}, {1e20, 1e20},
  };
  // For -0.5 the floor is -1 and odd, so the tie goes up to 0.
  for (const Case& c : cases) {
    EXPECT_EQ(RoundHalfEven(c.value), c.rounded) << c.value;
  }
  EXPECT_TRUE(std::isinf(RoundHalfEven(std::numeric_limits<double>::infinity())));
  // NaN compares unequal even to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(RoundHalfEven(std::nan(""))));
}

}  // namespace
}  // namespace pacetest
