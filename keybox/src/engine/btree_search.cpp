// SearchKey: descent from the root with the path stack.
#include <keybox/status.h>

#include "btree.h"
#include "node.h"

namespace keybox::internal {

namespace {

// DescendToKey's walk; `bytes` as for LoadNodeView.
[[nodiscard]] std::int16_t Descend(Engine& e, const std::uint8_t*& bytes) {
  e.k.stackDepth = 0;
  e.k.posFlag = kOnEntry;
  std::uint16_t block = e.k.rootBlock;
  for (int level = 0;; ++level) {
    // The path stack holds at most kPathStackEntries ancestors, so `level`
    // stays below the size of `descent`.
    DescentStep& step = e.descent[level];
    const bool known = level < e.descentLevels && step.block == block && block != 0;
    if (known) {
      // The block is as an earlier descent of this call found it: the same
      // answer, without reading or scanning it. LoadNode passed on it then,
      // and nextBlock never goes down.
      e.k.posBlock = block;
      e.k.posIndex = step.index;
    } else {
      if (const std::int16_t s = LoadNodeView(e, block, bytes); s != kOk) return s;
      step.block = block;
      step.count = NodeCount(bytes);
      const int below = block == e.belowBlock ? e.belowCount : 0;
      step.found = FindInNodeFrom(bytes, e.params.key, e.keyLength, below, step.index);
      step.child = step.found ? 0 : ChildAt(bytes, e.entrySize, step.index);
      e.k.posIndex = step.index;
      if (level >= e.descentLevels) e.descentLevels = level + 1;
    }
    // The node the descent ends on is in the node buffer.
    const bool ends = step.found || step.child == 0;
    if (known && ends) {
      if (const std::int16_t s = LoadNodeView(e, block, bytes); s != kOk) return s;
    }
    if (step.found) {
      e.k.posFlag = kOnEntry;
      return kOk;
    }
    e.k.posFlag = kBetween;
    const std::uint16_t child = step.child;
    if (child == 0) return kKeyNotFound;
    if (OnPath(e, child)) return Fail(e, kKeyPointerInvalid);
    if (const std::int16_t s = PushPath(e); s != kOk) return s;
    block = child;
  }
}

}  // namespace

std::int16_t DescendToKey(Engine& e) {
  return DescendToKeyFrom(e, e.node);
}

std::int16_t DescendToKeyFrom(Engine& e, const std::uint8_t* bytes) {
  // The blocks above the one the descent stops on are scanned where the io
  // shows them; the node buffer then takes the last block loaded, as though
  // every one had been read into it. No block is written meanwhile, so the
  // views stay valid.
  const std::int16_t s = Descend(e, bytes);
  TakeIntoNode(e, bytes);
  return s;
}

std::int16_t SearchKey(Engine& e) {
  if (e.k.keyCount <= 1) {
    ClearPosition(e);
    return kEmptyFile;
  }
  return DescendToKey(e);
}

}  // namespace keybox::internal
