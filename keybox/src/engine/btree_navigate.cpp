// StepNext and StepPrev: in-order steps through the tree using the path
// stack. A stack entry (block, i, 1) means the walk is inside subtree P(i) of
// that block: coming back up forwards the next key is entry i, backwards the
// previous key is entry i - 1.
#include <keybox/status.h>

#include "btree.h"
#include "node.h"

namespace keybox::internal {
namespace {

// Goes down into `child` with the position pushed as (posBlock, index, 1).
[[nodiscard]] std::int16_t EnterChild(Engine& e, std::uint16_t child, std::uint8_t index) {
  if (OnPath(e, child)) return Fail(e, kKeyPointerInvalid);
  const std::uint8_t own = e.k.posIndex;
  e.k.posIndex = index;
  e.k.posFlag = kBetween;
  if (const std::int16_t s = PushPath(e); s != kOk) {
    e.k.posIndex = own;
    return s;
  }
  return LoadNode(e, child);
}

}  // namespace

std::int16_t StepNext(Engine& e) {
  if (e.k.keyCount <= 1) {
    ClearPosition(e);
    return kEmptyFile;
  }
  std::int16_t s;
  bool descend = false;
  if (e.k.posBlock == 0) {
    e.k.posIndex = 0;
    e.k.posFlag = kBetween;
    if (s = LoadNode(e, e.k.rootBlock); s != kOk) return s;
    descend = true;
  } else if (s = LoadNode(e, e.k.posBlock); s != kOk) {
    return s;
  }
  // Every pass either pops or pushes the bounded path stack, so the loop
  // ends after at most 2 * 10 + 2 passes.
  for (;;) {
    if (descend) {
      const std::uint16_t child = ChildAt(e.node, e.entrySize, e.k.posIndex);
      if (child != 0) {
        if (s = EnterChild(e, child, e.k.posIndex); s != kOk) return s;
        e.k.posIndex = 0;
        e.k.posFlag = kBetween;
        continue;
      }
      descend = false;
    }
    const std::uint8_t n = NodeCount(e.node);
    if (e.k.posFlag == kOnEntry) {
      if (e.k.posIndex >= n) return Fail(e, kKeyPointerInvalid);
      ++e.k.posIndex;
      e.k.posFlag = kBetween;
      descend = true;
    } else if (e.k.posIndex < n) {
      e.k.posFlag = kOnEntry;
      return kOk;
    } else if (e.k.posIndex == n) {
      // The node is finished; climb to the parent.
      bool popped = false;
      if (s = PopToParent(e, popped); s != kOk) return s;
      if (!popped) return kEndOfFile;
    } else {
      return Fail(e, kKeyPointerInvalid);
    }
  }
}

std::int16_t StepPrev(Engine& e) {
  if (e.k.keyCount <= 1) {
    ClearPosition(e);
    return kEmptyFile;
  }
  if (e.k.posBlock == 0) return kTopOfFile;
  std::int16_t s = LoadNode(e, e.k.posBlock);
  if (s != kOk) return s;
  bool descend = false;
  for (;;) {
    if (descend) {
      // The child to the right of entry posIndex; P0 for kBeforeFirst.
      const std::uint8_t right = static_cast<std::uint8_t>(e.k.posIndex + 1);
      const std::uint16_t child = ChildAt(e.node, e.entrySize, right);
      if (child != 0) {
        if (s = EnterChild(e, child, right); s != kOk) return s;
        e.k.posFlag = kBetween;
        e.k.posIndex = static_cast<std::uint8_t>(NodeCount(e.node) - 1);
        continue;
      }
      descend = false;
    }
    const std::uint8_t n = NodeCount(e.node);
    if (e.k.posFlag == kOnEntry) {
      if (e.k.posIndex > n) return Fail(e, kKeyPointerInvalid);
      --e.k.posIndex;  // from 0 this gives kBeforeFirst
      e.k.posFlag = kBetween;
      descend = true;
    } else if (e.k.posIndex == kBeforeFirst) {
      // A node that starts with the null key has nothing before it.
      if (e.node[KeyOffset(e.entrySize, 0)] == 0) {
        ClearPosition(e);
        return kTopOfFile;
      }
      bool popped = false;
      if (s = PopToParent(e, popped); s != kOk) return s;
      if (!popped) {
        ClearPosition(e);
        return kTopOfFile;
      }
      --e.k.posIndex;
    } else if (e.k.posIndex < n) {
      e.k.posFlag = kOnEntry;
      return kOk;
    } else {
      return Fail(e, kKeyPointerInvalid);
    }
  }
}

}  // namespace keybox::internal
