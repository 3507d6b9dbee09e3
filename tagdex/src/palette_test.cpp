// SPDX-License-Identifier: MIT
#include "palette.h"

#include <gtest/gtest.h>

namespace tagdex {
namespace {

TEST(Palette, DosColoursOnAnsiTerminals) {
  const int want[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int c = 0; c < 16; ++c) EXPECT_EQ(DosToAnsiColor(c), want[c]) << c;
  EXPECT_EQ(DosToAnsiColor(0x17), 7);  // only the low 4 bits count
}

}  // namespace
}  // namespace tagdex
