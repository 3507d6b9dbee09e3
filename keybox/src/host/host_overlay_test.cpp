// SPDX-License-Identifier: MIT
#include "host_overlay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace keybox::internal {
namespace {

// A file of `n` bytes seen through a mapping: byte i is i % 251.
struct MappedBytes {
  std::vector<std::uint8_t> bytes;
  FileMap map;
  explicit MappedBytes(std::size_t n) : bytes(n) {
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    map.base = bytes.data();
    map.mapped = n;
    map.length = n;
  }
};

TEST(OverlayTest, ReadsSeeWritesOverTheFileAndZerosInGaps) {
  MappedBytes file(6000);
  Overlay overlay;
  const std::vector<std::uint8_t> a(100, 0xAA), b(10, 0xBB);
  ASSERT_EQ(overlay.Write(file.map, 4050, a.data(), a.size()), 0);  // spans two pages
  ASSERT_EQ(overlay.Write(file.map, 9000, b.data(), b.size()), 0);  // past the end, a gap
  EXPECT_EQ(overlay.Length(file.map), 9010u);
  std::vector<std::uint8_t> got(9010);
  std::size_t n = 0;
  ASSERT_EQ(overlay.Read(file.map, 0, got.data(), 20000, n), 0);
  ASSERT_EQ(n, 9010u);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t want = i >= 4050 && i < 4150 ? 0xAA
                              : i >= 9000           ? 0xBB
                              : i >= 6000           ? 0
                                                    : file.bytes[i];
    ASSERT_EQ(got[i], want) << i;
  }
  // The file itself is untouched.
  EXPECT_EQ(file.bytes[4060], 4060 % 251);
}

TEST(OverlayTest, ViewsAndRanges) {
  MappedBytes file(8192);
  Overlay overlay;
  const std::uint8_t x = 7;
  ASSERT_EQ(overlay.Write(file.map, 4096 + 512, &x, 1), 0);
  // A view inside a written page is that page; inside an untouched one the
  // file's mapping; across a written page none.
  const std::uint8_t* inside = overlay.View(file.map, 4096 + 512, 512);
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(inside[0], 7);
  EXPECT_EQ(overlay.View(file.map, 512, 512), file.bytes.data() + 512);
  EXPECT_EQ(overlay.View(file.map, 4000, 200), nullptr);
  EXPECT_EQ(overlay.View(file.map, 8000, 400), nullptr);  // past the end
  ASSERT_EQ(overlay.Write(file.map, 10, &x, 1), 0);
  const std::vector<Overlay::Range> ranges = overlay.Ranges(file.map);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].offset, 10u);
  EXPECT_EQ(ranges[0].size, 1u);
  EXPECT_EQ(ranges[1].offset, 4096u + 512);
  EXPECT_EQ(overlay.writes(), 2u);
}

}  // namespace
}  // namespace keybox::internal
