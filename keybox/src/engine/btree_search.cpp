// SearchKey: descent from the root with the path stack.
#include <keybox/keybox.h>

#include <cstring>

#include "btree.h"
#include "node.h"

namespace keybox::internal {

namespace {

// LoadNode for a descent that may read blocks in place: `bytes` holds the
// cached block's bytes (the node buffer, or a view of a block the node
// buffer is to hold) and is made to hold b's. The reads, the cached block,
// the position's block and the checks are LoadNode's; a block is viewed
// instead of read when the io can view it.
inline std::int16_t SeeNode(Engine& e, std::uint16_t b, const std::uint8_t*& bytes) {
  if (b == 0 || b >= e.k.nextBlock) return Fail(e, kKeyPointerInvalid);
  e.k.posBlock = b;
  if (b != e.k.cachedBlock) {
    e.k.cachedBlock = b;
    const std::uint8_t* view =
        e.io.viewBlock != nullptr ? e.io.viewBlock(e.io.context, b) : nullptr;
    if (view != nullptr) {
      bytes = view;
    } else {
      bytes = e.node;
      if (const std::int16_t s = e.io.readBlock(e.io.context, b, e.node); s != kOk) {
        return Fail(e, s);
      }
    }
  }
  const std::uint8_t n = NodeCount(bytes);
  if (n == 0 || n > e.k.nodeCapacity) return Fail(e, kKeyPointerInvalid);
  return kOk;
}

// DescendToKey's walk; `bytes` as for SeeNode.
std::int16_t Descend(Engine& e, const std::uint8_t*& bytes) {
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
      if (const std::int16_t s = SeeNode(e, block, bytes); s != kOk) return s;
      step.block = block;
      step.count = NodeCount(bytes);
      const int below = block == e.belowBlock ? e.belowCount : 0;
      step.found = FindInNodeFrom(bytes, e.params.key, e.keyLength, below, step.index);
      step.child = step.found ? 0 : ChildAt(bytes, e.entrySize, step.index);
      e.k.posIndex = step.index;
      if (level >= e.descentLevels) e.descentLevels = level + 1;
    }
    e.pathCounts[level] = step.count;
    // The node the descent ends on is in the node buffer.
    const bool ends = step.found || step.child == 0;
    if (known && ends) {
      if (const std::int16_t s = SeeNode(e, block, bytes); s != kOk) return s;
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
  // The blocks above the one the descent stops on are scanned where the io
  // shows them; the node buffer then takes the last block loaded, as though
  // every one had been read into it. No block is written meanwhile, so the
  // views stay valid.
  const std::uint8_t* bytes = e.node;
  const std::int16_t s = Descend(e, bytes);
  if (bytes != e.node) std::memcpy(e.node, bytes, kBlockSize);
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
