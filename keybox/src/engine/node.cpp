// In-node search.
#include "node.h"

#include <bit>
#include <cstring>

namespace keybox::internal {
namespace {

// Keys shorter than this are compared with memcmp alone: the 8-byte load
// below needs at least 3 key bytes plus the 5 bytes after every key.
constexpr int kMinLoadKeyLength = 3;

// Eight bytes as a number whose order is theirs as unsigned bytes.
inline std::uint64_t LoadOrdered64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

bool FindByMemcmp(const std::uint8_t* node, const std::uint8_t* key, int keyLength,
                  std::uint8_t& index) {
  const int entrySize = keyLength + kEntryOverhead;
  const int n = NodeCount(node);
  for (int i = 0; i < n; ++i) {
    // memcmp compares as unsigned bytes, which is the key order.
    const int c = std::memcmp(node + KeyOffset(entrySize, i), key, keyLength);
    if (c >= 0) {
      index = static_cast<std::uint8_t>(i);
      return c == 0;
    }
  }
  index = static_cast<std::uint8_t>(n);
  return false;
}

}  // namespace

bool FindInNode(const std::uint8_t* node, const std::uint8_t* key, int keyLength,
                std::uint8_t& index) {
  if (keyLength < kMinLoadKeyLength) return FindByMemcmp(node, key, keyLength, index);
  // The same scan, entry by entry, but the first (up to) 8 key bytes of an
  // entry are compared as one number and memcmp only looks at the rest of
  // an entry whose first bytes equal the key's. An 8-byte load from the
  // start of an entry's key stays inside its key, record number and right
  // child, so inside the block.
  const int entrySize = keyLength + kEntryOverhead;
  const int n = NodeCount(node);
  const int head = keyLength < 8 ? keyLength : 8;
  const std::uint64_t mask = ~std::uint64_t{0} << (8 * (8 - head));
  std::uint8_t first[8] = {};
  std::memcpy(first, key, static_cast<std::size_t>(head));
  const std::uint64_t want = LoadOrdered64(first);
  const std::uint8_t* entry = node + KeyOffset(entrySize, 0);
  for (int i = 0; i < n; ++i, entry += entrySize) {
    const std::uint64_t have = LoadOrdered64(entry) & mask;
    if (have < want) continue;
    const int c = have > want ? 1 : std::memcmp(entry + head, key + head, keyLength - head);
    if (c >= 0) {
      index = static_cast<std::uint8_t>(i);
      return c == 0;
    }
  }
  index = static_cast<std::uint8_t>(n);
  return false;
}

}  // namespace keybox::internal
