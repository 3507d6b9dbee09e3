// SPDX-License-Identifier: MIT
// FindInNode and FindInNodeFrom against the plain linear scan they must
// match: every key length, sorted and unsorted nodes, keys that differ only
// past their first 8 bytes, keys that share all but one byte, bytes above
// 127, and a full node whose last entry ends at the block's end.
#include "node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace keybox::internal {
namespace {

// The first entry whose key is not below `key`, by memcmp over the whole key.
int ReferenceIndex(const std::uint8_t* node, const std::uint8_t* key, int keyLength, bool& found) {
  const int entrySize = keyLength + kEntryOverhead;
  for (int i = 0; i < node[0]; ++i) {
    const int c = std::memcmp(node + KeyOffset(entrySize, i), key, keyLength);
    if (c >= 0) {
      found = c == 0;
      return i;
    }
  }
  found = false;
  return node[0];
}

// Bytes drawn from a few values, so keys often share long prefixes.
std::uint8_t Draw(std::mt19937& rng) {
  constexpr std::array<std::uint8_t, 5> kBytes = {0x00, 0x41, 0x7F, 0x80, 0xFF};
  return kBytes[rng() % kBytes.size()];
}

void CheckNode(const std::uint8_t* node, int keyLength, std::mt19937& rng) {
  const int entrySize = keyLength + kEntryOverhead;
  std::vector<std::uint8_t> key(static_cast<std::size_t>(keyLength));
  for (int probe = 0; probe < 40; ++probe) {
    if (node[0] > 0 && probe % 2 == 0) {
      // An entry's key, perhaps changed in one byte.
      const int i = static_cast<int>(rng() % node[0]);
      std::memcpy(key.data(), node + KeyOffset(entrySize, i), key.size());
      if (probe % 4 == 0) key[rng() % key.size()] = Draw(rng);
    } else {
      for (std::uint8_t& b : key) b = Draw(rng);
    }
    bool expectedFound = false;
    const int expected = ReferenceIndex(node, key.data(), keyLength, expectedFound);
    std::uint8_t index = 77;
    const bool found = FindInNode(node, key.data(), keyLength, index);
    ASSERT_EQ(found, expectedFound) << "key length " << keyLength;
    ASSERT_EQ(index, expected) << "key length " << keyLength;
    // Entries before the answer are below the key: a scan from any of them
    // answers the same.
    const int below = static_cast<int>(rng() % (expected + 1));
    index = 77;
    ASSERT_EQ(FindInNodeFrom(node, key.data(), keyLength, below, index), expectedFound);
    ASSERT_EQ(index, expected) << "key length " << keyLength << " from " << below;
  }
}

TEST(FindInNodeTest, MatchesTheLinearScanOnAnyNode) {
  std::mt19937 rng(8);
  for (int keyLength = kMinKeyLength; keyLength <= kMaxKeyLength; ++keyLength) {
    const int entrySize = keyLength + kEntryOverhead;
    const int capacity = NodeCapacity(keyLength);
    for (int round = 0; round < 30; ++round) {
      // Exactly the block, so a read past it is caught by the sanitizer.
      std::vector<std::uint8_t> node(kBlockSize);
      for (std::uint8_t& b : node) b = static_cast<std::uint8_t>(rng());
      const int n = round == 0 ? capacity : static_cast<int>(rng() % (capacity + 1));
      node[0] = static_cast<std::uint8_t>(n);
      std::vector<std::uint8_t> base(static_cast<std::size_t>(keyLength));
      for (std::uint8_t& b : base) b = Draw(rng);
      for (int i = 0; i < n; ++i) {
        std::uint8_t* k = node.data() + KeyOffset(entrySize, i);
        if (round % 5 == 1) {
          // One key but for a byte anywhere: the words past the first 8
          // bytes decide.
          std::memcpy(k, base.data(), base.size());
          k[rng() % base.size()] = Draw(rng);
        } else {
          for (int j = 0; j < keyLength; ++j) k[j] = Draw(rng);
        }
      }
      if (round % 3 == 0) {
        // Sorted, as a sound node is.
        std::vector<std::vector<std::uint8_t>> keys;
        for (int i = 0; i < n; ++i) {
          const std::uint8_t* k = node.data() + KeyOffset(entrySize, i);
          keys.emplace_back(k, k + keyLength);
        }
        std::sort(keys.begin(), keys.end());
        for (int i = 0; i < n; ++i) {
          std::memcpy(node.data() + KeyOffset(entrySize, i), keys[i].data(), keyLength);
        }
      }
      CheckNode(node.data(), keyLength, rng);
    }
  }
}

TEST(FindInNodeTest, UnsortedNodeAnswersTheFirstEntryNotBelowTheKey) {
  // Keys of 10 bytes equal in their first 8: only the last two decide.
  constexpr int kLength = 10;
  constexpr int kEntrySize = kLength + kEntryOverhead;
  std::array<std::uint8_t, kBlockSize> node{};
  const char* keys[] = {"ABCDEFGH05", "ABCDEFGH09", "ABCDEFGH02", "ABCDEFGH07"};
  node[0] = 4;
  for (int i = 0; i < 4; ++i) std::memcpy(node.data() + KeyOffset(kEntrySize, i), keys[i], kLength);
  std::uint8_t index = 0;
  auto key = [](const char* text) { return reinterpret_cast<const std::uint8_t*>(text); };
  EXPECT_FALSE(FindInNode(node.data(), key("ABCDEFGH06"), kLength, index));
  EXPECT_EQ(index, 1);
  // Entry 3 holds the key, but entry 1 (09) is the first not below it.
  EXPECT_FALSE(FindInNode(node.data(), key("ABCDEFGH07"), kLength, index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(FindInNode(node.data(), key("ABCDEFGH02"), kLength, index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(FindInNode(node.data(), key("ABCDEFGH09"), kLength, index));
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(FindInNode(node.data(), key("ABCDEFGH05"), kLength, index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(FindInNode(node.data(), key("ABCDEFGH10"), kLength, index));
  EXPECT_EQ(index, 4);
  EXPECT_FALSE(FindInNode(node.data(), key("ABCDEFGA99"), kLength, index));
  EXPECT_EQ(index, 0);
}

}  // namespace
}  // namespace keybox::internal
