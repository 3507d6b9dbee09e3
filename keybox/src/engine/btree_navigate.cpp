// StepNext and StepPrev: the in-order steps of btree_walk.h, every block read
// into the node buffer.
#include <keybox/keybox.h>

#include "btree.h"
#include "btree_walk.h"
#include "node.h"

namespace keybox::internal {

std::int16_t StepNext(Engine& e) {
  const std::uint8_t* bytes = e.node;
  return StepNextFrom(e, ReadIntoNode{}, bytes);
}

std::int16_t StepPrev(Engine& e) {
  const std::uint8_t* bytes = e.node;
  return StepPrevFrom(e, ReadIntoNode{}, bytes);
}

std::size_t RecordsAhead(const std::uint8_t* keyHeader, const std::uint8_t* node,
                         std::uint32_t* records, std::size_t max) {
  const KeyHeaderFields fields = ReadKeyHeader(keyHeader);
  const std::uint16_t block = Get16(keyHeader + kKhPosBlock);
  // Only a node buffer that holds the position's block, and only counts
  // that keep every entry inside it.
  if (block == 0 || Get16(keyHeader + kKhCachedBlock) != block) return 0;
  const int keyLength = fields.keyLength;
  if (keyLength < kMinKeyLength || keyLength > kMaxKeyLength) return 0;
  const int count = NodeCount(node);
  if (count > NodeCapacity(keyLength)) return 0;
  const int entrySize = keyLength + kEntryOverhead;
  std::size_t n = 0;
  for (int i = keyHeader[kKhPosIndex] + 1; n < max && i < count; ++i) {
    // A child left of entry i holds the keys that come first: not a leaf.
    if (ChildAt(node, entrySize, i) != 0) break;
    records[n++] = RecordAt(node, keyLength, i);
  }
  return n;
}

}  // namespace keybox::internal
