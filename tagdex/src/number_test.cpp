// SPDX-License-Identifier: MIT
#include "number.h"

#include <gtest/gtest.h>

namespace tagdex {
namespace {

TEST(Number, LeadingNumber) {
  // Blanks inside a number are skipped, so "1 2" is 12. A second point ends the number, and so
  // does a letter, which is why "1e3" gives 1.
  const std::pair<const char*, double> cases[] = {
      {"", 0},    {"   ", 0}, {"abc", 0},  {"12", 12}, {"  12", 12},   {"1 2", 12},
      {"-5", -5}, {"+5", 5},  {"-", 0},    {".5", .5}, {"1.2.3", 1.2}, {"12x", 12},
      {"--5", 0}, {"  0", 0}, {"3.00", 3}, {"1e3", 1},
  };
  for (auto [text, want] : cases) EXPECT_DOUBLE_EQ(LeadingNumber(text), want) << text;
  // 400 nines exceed the range of a double, and the infinite result is turned into 0.
  EXPECT_EQ(LeadingNumber(std::string(400, '9')), 0);  // too large to hold
}

TEST(Number, ShortestDecimal) {
  // Negative zero compares equal to 0 and so loses its sign.
  const std::pair<double, const char*> cases[] = {
      {0, "0"},     {-0.0, "0"},      {3, "3"},    {0.5, ".5"},  {-0.5, "-.5"},
      {2.5, "2.5"}, {1.234, "1.234"}, {0.1, ".1"}, {-12, "-12"}, {123456, "123456"},
  };
  for (auto [v, want] : cases) EXPECT_EQ(ShortestDecimal(v), want) << v;
}

TEST(Number, MessageNumbers) {
  EXPECT_EQ(FormatNumber(231), " 231 ");
  EXPECT_EQ(FormatNumber(0), " 0 ");
  EXPECT_EQ(FormatNumber(-1), "-1 ");
}

// Both 1.5 and 2.5 give 2, which rounding halves upwards would not.
TEST(Number, RoundsTiesToEven) {
  EXPECT_EQ(RoundHalfEven(0.5), 0);
  EXPECT_EQ(RoundHalfEven(1.5), 2);
  EXPECT_EQ(RoundHalfEven(2.5), 2);
  EXPECT_EQ(RoundHalfEven(-2.5), -2);
  EXPECT_EQ(RoundHalfEven(2.6), 3);
}

}  // namespace
}  // namespace tagdex
