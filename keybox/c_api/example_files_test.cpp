// SPDX-License-Identifier: MIT
// The files example.c leaves behind hold exactly the bytes it was given,
// blank-padded: no terminating NUL of a C string was stored.
#include <gtest/gtest.h>
#include <keybox/keybox.h>

#include <string>

namespace {

TEST(CExample, StoresTheCharactersBlankPadded) {
  const std::string dir = KEYBOX_C_EXAMPLE_DIR;
  ASSERT_EQ(keybox::OpenKeyFile(dir + "/people.ind", 0), keybox::kOk);
  ASSERT_EQ(keybox::OpenDataFile(dir + "/people.dat", 0), keybox::kOk);
  const struct {
    std::string key, record;
  } kStored[] = {
      {"JONES", "Ann Jones, 2 Low Street"},
      {"SMITH", "John Smith, 1 High Street"},
  };
  for (const auto& c : kStored) {
    std::string key = c.key, record;
    ASSERT_EQ(keybox::GetEqual(0, 0, key, record), keybox::kOk) << c.key;
    EXPECT_EQ(key, c.key + std::string(12 - c.key.size(), ' '));
    EXPECT_EQ(record, c.record + std::string(40 - c.record.size(), ' ')) << c.key;
  }
  std::int16_t length = 0, number = 0;
  std::int32_t count = 0;
  ASSERT_EQ(keybox::KeyFileInfo(0, length, count, number), keybox::kOk);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(keybox::CloseKeyFile(0), keybox::kOk);
  EXPECT_EQ(keybox::CloseDataFile(0), keybox::kOk);
}

}  // namespace
