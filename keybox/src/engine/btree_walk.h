// SPDX-License-Identifier: MIT
// The B-tree's in-order steps and its descent from the root, on the engine's
// working state, with the blocks from a block source (engine_state.h): the
// engine's calls read them (ReadIntoNode) or view them where the io can
// (ViewOrRead); the API's fast paths view the mapped key file. Whatever the
// source, the loads, their order and the checks are these.
//
// `bytes` points at the bytes of the cached block (e.node, or a view of the
// block the node buffer is to hold) and follows each load; the walk ends
// with it on the position's block, which TakeIntoNode puts into the node
// buffer.
//
// The path stack: an entry (block, i, kBetween) means the walk is inside
// subtree P(i) of that block: coming back up forwards the next key is entry
// i, backwards the previous key is entry i - 1.
#ifndef KEYBOX_SRC_ENGINE_BTREE_WALK_H_
#define KEYBOX_SRC_ENGINE_BTREE_WALK_H_

#include <keybox/status.h>

#include <cstdint>

#include "engine_state.h"
#include "format.h"

namespace keybox::internal {

// Goes down into `child` with the position pushed as (posBlock, index,
// kBetween).
template <class Blocks>
inline std::int16_t EnterChild(Engine& e, const Blocks& blocks, std::uint16_t child,
                               std::uint8_t index, const std::uint8_t*& bytes) {
  if (OnPath(e, child)) return Fail(e, kKeyPointerInvalid);
  const std::uint8_t own = e.k.posIndex;
  e.k.posIndex = index;
  e.k.posFlag = kBetween;
  if (const std::int16_t s = PushPath(e); s != kOk) {
    e.k.posIndex = own;
    return s;
  }
  return LoadNodeFrom(e, blocks, child, bytes);
}

// Moves the position to the next key: 0 (on it), 202, 204 or 210, or the
// status of a failed load.
template <class Blocks>
std::int16_t StepNextFrom(Engine& e, const Blocks& blocks, const std::uint8_t*& bytes) {
  if (e.k.keyCount <= 1) {
    ClearPosition(e);
    return kEmptyFile;
  }
  std::int16_t s;
  bool descend = false;
  if (e.k.posBlock == 0) {
    e.k.posIndex = 0;
    e.k.posFlag = kBetween;
    if (s = LoadNodeFrom(e, blocks, e.k.rootBlock, bytes); s != kOk) return s;
    descend = true;
  } else if (s = LoadNodeFrom(e, blocks, e.k.posBlock, bytes); s != kOk) {
    return s;
  }
  // Every pass either pops or pushes the bounded path stack, so the loop
  // ends after at most 2 * 10 + 2 passes.
  for (;;) {
    if (descend) {
      const std::uint16_t child = ChildAt(bytes, e.entrySize, e.k.posIndex);
      if (child != 0) {
        if (s = EnterChild(e, blocks, child, e.k.posIndex, bytes); s != kOk) return s;
        e.k.posIndex = 0;
        e.k.posFlag = kBetween;
        continue;
      }
      descend = false;
    }
    const std::uint8_t n = NodeCount(bytes);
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
      if (s = PopToParentFrom(e, blocks, popped, bytes); s != kOk) return s;
      if (!popped) return kEndOfFile;
    } else {
      return Fail(e, kKeyPointerInvalid);
    }
  }
}

// Moves the position to the previous key: 0 (on it), 203, 204 or 210, or
// the status of a failed load.
template <class Blocks>
std::int16_t StepPrevFrom(Engine& e, const Blocks& blocks, const std::uint8_t*& bytes) {
  if (e.k.keyCount <= 1) {
    ClearPosition(e);
    return kEmptyFile;
  }
  if (e.k.posBlock == 0) return kTopOfFile;
  std::int16_t s = LoadNodeFrom(e, blocks, e.k.posBlock, bytes);
  if (s != kOk) return s;
  bool descend = false;
  for (;;) {
    if (descend) {
      // The child to the right of entry posIndex; P0 for kBeforeFirst.
      const std::uint8_t right = static_cast<std::uint8_t>(e.k.posIndex + 1);
      const std::uint16_t child = ChildAt(bytes, e.entrySize, right);
      if (child != 0) {
        if (s = EnterChild(e, blocks, child, right, bytes); s != kOk) return s;
        e.k.posFlag = kBetween;
        e.k.posIndex = static_cast<std::uint8_t>(NodeCount(bytes) - 1);
        continue;
      }
      descend = false;
    }
    const std::uint8_t n = NodeCount(bytes);
    if (e.k.posFlag == kOnEntry) {
      if (e.k.posIndex > n) return Fail(e, kKeyPointerInvalid);
      --e.k.posIndex;  // from 0 this gives kBeforeFirst
      e.k.posFlag = kBetween;
      descend = true;
    } else if (e.k.posIndex == kBeforeFirst) {
      // A node that starts with the null key has nothing before it.
      if (bytes[KeyOffset(e.entrySize, 0)] == 0) {
        ClearPosition(e);
        return kTopOfFile;
      }
      bool popped = false;
      if (s = PopToParentFrom(e, blocks, popped, bytes); s != kOk) return s;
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

// Descends from rootBlock to the call's key (e.params.key), recording the
// ancestors on the path stack: 0 (on the key), 200 (between, at its
// insertion point), 207, 210, or the status of a failed load. With a block
// source whose kCallMemory is true, a block an earlier descent of the same
// engine call passed (e.descent) and not written since gives the same answer
// again without being read or searched, and a block a removal took the key
// out of (e.belowBlock) is searched from the entries known to be below it.
template <class Blocks>
std::int16_t DescendFrom(Engine& e, const Blocks& blocks, const std::uint8_t*& bytes) {
  e.k.stackDepth = 0;
  e.k.posFlag = kOnEntry;
  std::uint16_t block = e.k.rootBlock;
  for (int level = 0;; ++level) {
    bool found;
    std::uint16_t child;
    // The path stack holds at most kPathStackEntries ancestors, so `level`
    // stays below the size of `descent`.
    bool known = false;
    if constexpr (Blocks::kCallMemory) {
      const DescentStep& step = e.descent[level];
      known = level < e.descentLevels && step.block == block && block != 0;
    }
    if (known) {
      // The block is as an earlier descent of this call found it: the same
      // answer, without reading or scanning it. LoadNode passed on it then,
      // and nextBlock never goes down.
      const DescentStep& step = e.descent[level];
      e.k.posBlock = block;
      e.k.posIndex = step.index;
      found = step.found;
      child = step.child;
      // The node the descent ends on is in the node buffer.
      if (found || child == 0) {
        if (const std::int16_t s = LoadNodeFrom(e, blocks, block, bytes); s != kOk) return s;
      }
    } else {
      if (const std::int16_t s = LoadNodeFrom(e, blocks, block, bytes); s != kOk) return s;
      int below = 0;
      if constexpr (Blocks::kCallMemory) below = block == e.belowBlock ? e.belowCount : 0;
      found = blocks.Find(e, block, bytes, below, e.k.posIndex);
      child = found ? 0 : ChildAt(bytes, e.entrySize, e.k.posIndex);
      if constexpr (Blocks::kCallMemory) {
        e.descent[level] = DescentStep{block, child, NodeCount(bytes), e.k.posIndex, found};
        if (level >= e.descentLevels) e.descentLevels = level + 1;
      }
    }
    if (found) {
      e.k.posFlag = kOnEntry;
      return kOk;
    }
    e.k.posFlag = kBetween;
    if (child == 0) return kKeyNotFound;
    if (OnPath(e, child)) return Fail(e, kKeyPointerInvalid);
    if (const std::int16_t s = PushPath(e); s != kOk) return s;
    block = child;
  }
}

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_ENGINE_BTREE_WALK_H_
