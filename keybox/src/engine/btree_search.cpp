// SearchKey: descent from the root with the path stack.
#include <keybox/keybox.h>

#include "btree.h"
#include "node.h"

namespace keybox::internal {

std::int16_t DescendToKey(Engine& e) {
  e.k.stackDepth = 0;
  e.k.posFlag = kOnEntry;
  std::uint16_t block = e.k.rootBlock;
  for (;;) {
    if (const std::int16_t s = LoadNode(e, block); s != kOk) return s;
    e.pathCounts[e.k.stackDepth / kPathStackEntrySize] = NodeCount(e.node);
    if (FindInNode(e.node, e.params.key, e.keyLength, e.k.posIndex)) {
      e.k.posFlag = kOnEntry;
      return kOk;
    }
    e.k.posFlag = kBetween;
    const std::uint16_t child = ChildAt(e.node, e.entrySize, e.k.posIndex);
    if (child == 0) return kKeyNotFound;
    if (OnPath(e, child)) return Fail(e, kKeyPointerInvalid);
    if (const std::int16_t s = PushPath(e); s != kOk) return s;
    block = child;
  }
}

std::int16_t SearchKey(Engine& e) {
  if (e.k.keyCount <= 1) {
    ClearPosition(e);
    return kEmptyFile;
  }
  return DescendToKey(e);
}

}  // namespace keybox::internal
