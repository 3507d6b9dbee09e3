// SPDX-License-Identifier: MIT
#include "size_notice.h"

#include <gtest/gtest.h>

namespace tagdex {
namespace {

// Checks the size limits on both sides of 80 and 25, then the wording of the notice and that it
// stays within the terminal, down to sizes of zero and less.
TEST(SizeNotice, NamesBothSizesAndFitsTheTerminal) {
  EXPECT_TRUE(TerminalFits(80, 25));
  EXPECT_TRUE(TerminalFits(200, 60));
  EXPECT_FALSE(TerminalFits(79, 25));
  EXPECT_FALSE(TerminalFits(80, 24));

  auto lines = TooSmallNotice(60, 20);
  std::string all;
  for (const std::string& l : lines) {
    EXPECT_LE(l.size(), 60u);
    // Joining the lines with spaces undoes the wrapping, so phrases split across lines are found.
    all += l + " ";
  }
  EXPECT_NE(all.find("at least 80 columns and 25 rows"), std::string::npos) << all;
  EXPECT_NE(all.find("has 60 columns and 20 rows"), std::string::npos) << all;
  EXPECT_NE(all.find("until then keys are ignored"), std::string::npos) << all;

  for (auto [c, r] : {std::pair{1, 1}, {5, 3}, {3, 100}, {0, 0}, {-1, 5}}) {
    auto small = TooSmallNotice(c, r);
    EXPECT_LE(small.size(), static_cast<size_t>(r > 0 ? r : 0));
    // For -1 columns the cast gives a huge limit, but the notice is empty and the loop never runs.
    for (const std::string& l : small) EXPECT_LE(l.size(), static_cast<size_t>(c));
  }
}

}  // namespace
}  // namespace tagdex
