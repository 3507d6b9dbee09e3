// SPDX-License-Identifier: MIT
// The test builds (debug, sanitizers) check the code's invariants: a broken
// one stops the program and says which, rather than going on.
#include "dcheck.h"

#include <gtest/gtest.h>

namespace keybox::internal {
namespace {

#ifdef KEYBOX_DCHECK_ON
TEST(Dcheck, ABrokenInvariantStopsTheProgramAndSaysWhich) {
  const int count = 3, capacity = 2;
  EXPECT_DEATH(KEYBOX_DCHECK(count <= capacity), "invariant failed: count <= capacity");
  KEYBOX_DCHECK(capacity <= count);  // holds: goes on
}
#else
TEST(Dcheck, ABrokenInvariantStopsTheProgramAndSaysWhich) {
  GTEST_SKIP() << "a release build: the invariants are not checked";
}
#endif

}  // namespace
}  // namespace keybox::internal
