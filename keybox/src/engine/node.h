// Layout of a B-tree node within its 512-byte block, and the in-node search.
//
//   offset 0                  count n (0 to nodeCapacity)
//   offset 1                  child pointer P0
//   offset 3 + i * (kl + 5)   key of entry i (kl bytes), its record number
//                             (3 bytes) and the child pointer P(i + 1)
//
// The child pointer to the left of entry i, P(i), sits just before the
// entry, at offset 1 + i * (kl + 5). Bytes past the last entry are not
// significant. docs/format.md has the full table.
#ifndef KEYBOX_SRC_ENGINE_NODE_H_
#define KEYBOX_SRC_ENGINE_NODE_H_

#include <cstddef>
#include <cstdint>

#include "format.h"

namespace keybox::internal {

// Bytes of an entry besides its key: record number (3) and right child (2).
inline constexpr int kEntryOverhead = 5;
inline constexpr std::size_t kRecordNumberSize = 3;
inline constexpr std::size_t kChildSize = 2;
// An entry with the child pointers on both sides of it, as the bytes from
// P(i) to P(i + 1) of a node: kl plus this many bytes.
inline constexpr int kEntryWithChildrenOverhead = 2 * kChildSize + kRecordNumberSize;

inline constexpr std::size_t ChildOffset(int entrySize, int i) {
  return 1 + static_cast<std::size_t>(i) * entrySize;
}
inline constexpr std::size_t KeyOffset(int entrySize, int i) {
  return 3 + static_cast<std::size_t>(i) * entrySize;
}

inline std::uint8_t NodeCount(const std::uint8_t* node) {
  return node[0];
}
inline std::uint16_t ChildAt(const std::uint8_t* node, int entrySize, int i) {
  return Get16(node + ChildOffset(entrySize, i));
}
inline void SetChild(std::uint8_t* node, int entrySize, int i, std::uint16_t child) {
  Put16(node + ChildOffset(entrySize, i), child);
}
inline std::uint32_t RecordAt(const std::uint8_t* node, int keyLength, int i) {
  return Get24(node + KeyOffset(keyLength + kEntryOverhead, i) + keyLength);
}

// Searches the node's n entries for `key` with a linear scan from the
// first. Found: true, `index` on the equal entry. Not found: false, `index`
// on the first greater entry, n when there is none. Keys compare as
// unsigned bytes over all keyLength bytes. The node's count must not exceed
// NodeCapacity(keyLength) (LoadNode checks it), so that every entry lies
// inside the block; the entries need not be in order.
bool FindInNode(const std::uint8_t* node, const std::uint8_t* key, int keyLength,
                std::uint8_t& index);

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_ENGINE_NODE_H_
