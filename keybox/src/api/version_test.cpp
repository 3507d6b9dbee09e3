// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <keybox/keybox.h>

// Pins the reported version to 420 with status kOk.
TEST(Version, Is420) {
  std::int16_t v = 0;
  EXPECT_EQ(keybox::GetVersion(v), keybox::kOk);
  EXPECT_EQ(v, 420);
}
