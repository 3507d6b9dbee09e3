// SPDX-License-Identifier: MIT
// The walks the checker and the raw reader share: the in-order walk of a
// key file's tree and the walk of a free chain. Both are bounded whatever
// the file holds: the caller's Enter refuses a block it has seen, and the
// chain walk stops at the first link it has followed before. What a block
// or link means, and what damage is reported, is the caller's.
#ifndef KEYBOX_SRC_CHECK_WALK_H_
#define KEYBOX_SRC_CHECK_WALK_H_

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "format.h"

namespace keybox::internal {

using Block = std::array<std::uint8_t, kBlockSize>;

// Walks the tree from `root` in key order with an explicit stack: entries in
// order, each child before the entry to its right. For the root and every
// nonzero child pointer it calls enter(block, from, index, depth, bytes),
// `from` being the block holding the pointer and `index` its number there
// (0 and 0 for the root, at depth 1); enter fills `bytes`
// and answers true to walk the block, which it must then have checked to
// hold 1 to NodeCapacity entries and to be unseen. For each entry it calls
// entry(block, bytes, i).
template <class Enter, class Entry>
void WalkTree(std::uint16_t root, int keyLength, Enter&& enter, Entry&& entry) {
  struct Frame {
    std::uint16_t block;
    int count;
    int step;  // 2k: descend P(k) next; 2k + 1: take entry k next
    int depth;
    std::unique_ptr<Block> bytes;
  };
  const int entrySize = keyLength + kEntryOverhead;
  std::vector<Frame> stack;
  auto push = [&](std::uint16_t block, std::uint16_t from, int index, int depth) {
    auto bytes = std::make_unique<Block>();
    if (!enter(block, from, index, depth, *bytes)) return;
    const int count = NodeCount(bytes->data());
    stack.push_back(Frame{block, count, 0, depth, std::move(bytes)});
  };
  push(root, 0, 0, 1);
  // Every block enters the stack at most once and every frame takes 2n + 1
  // steps, so the walk is bounded by the number of blocks.
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.step > 2 * f.count) {
      stack.pop_back();
      continue;
    }
    const int step = f.step++;
    if (step % 2 == 0) {
      const std::uint16_t child = ChildAt(f.bytes->data(), entrySize, step / 2);
      // `f` may dangle once push() grows the stack.
      if (child != 0) push(child, f.block, step / 2, f.depth + 1);
    } else {
      entry(f.block, *f.bytes, step / 2);
    }
  }
}

// Walks a free chain from `head` (0: empty) through links numbered below
// `limit`. For each link it calls visit(number, from), `from` being the
// number whose link named it (0 for the head); visit answers false to stop
// there. Before that, a link at or past `limit` ends the walk with
// outside(number, from), and one met before ends it with loop(number, from).
// After visit, next(number, link) reads the number's link; false ends the
// walk (the caller reports why).
template <class Visit, class Outside, class Loop, class Next>
void WalkChain(std::uint32_t head, std::uint32_t limit, Visit&& visit, Outside&& outside,
               Loop&& loop, Next&& next) {
  std::vector<bool> seen(limit, false);
  std::uint32_t number = head;
  std::uint32_t from = 0;
  // Each number joins the chain at most once, so this ends after at most
  // `limit` links.
  while (number != 0) {
    if (number >= limit) {
      outside(number, from);
      return;
    }
    if (seen[number]) {
      loop(number, from);
      return;
    }
    seen[number] = true;
    if (!visit(number, from)) return;
    std::uint32_t link = 0;
    if (!next(number, link)) return;
    from = number;
    number = link;
  }
}

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_CHECK_WALK_H_
