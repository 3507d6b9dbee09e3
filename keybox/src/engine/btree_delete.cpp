// SPDX-License-Identifier: MIT
// RemoveKey (DeleteKey and DeleteRecord): successor replacement, removal
// from a node, freeing of emptied nodes and merging of underfull siblings up
// the tree. Entries are never moved between siblings.
#include <keybox/status.h>

#include <array>
#include <cstring>

#include "btree.h"
#include "node.h"

namespace keybox::internal {
namespace {

using BlockImage = std::array<std::uint8_t, kBlockSize>;

// Puts block b on the free block chain: writes `image`, the block's last
// bytes, with the chain link over its first two. The node buffer is left
// alone; should it stand for b, it no longer does.
[[nodiscard]] std::int16_t FreeFromImage(Engine& e, std::uint16_t b, BlockImage& image) {
  Put16(image.data(), e.k.freeBlockHead);
  if (const std::int16_t s = WriteBlockBytes(e, b, image.data()); s != kOk) return s;
  e.k.freeBlockHead = b;
  return kOk;
}

// Takes entry i out of the node in the node buffer; P(i) becomes `keep`.
void TakeOutEntry(Engine& e, int i, std::uint16_t keep) {
  SetChild(e.node, e.entrySize, i, keep);
  const std::size_t from = KeyOffset(e.entrySize, i + 1);
  std::memmove(e.node + KeyOffset(e.entrySize, i), e.node + from, kBlockSize - from);
  e.node[0] = static_cast<std::uint8_t>(e.node[0] - 1);
}

// Whether the children P(k) and P(k + 1) of the parent held in the work node
// fit into one node with the separator. 207 when they are the same block,
// the parent itself or one of its ancestors.
[[nodiscard]] std::int16_t CanMerge(Engine& e, std::uint16_t parent, int k, bool& yes) {
  yes = false;
  const std::uint16_t right = ChildAt(e.work.data(), e.entrySize, k + 1);
  if (right == 0) return kOk;
  const std::uint16_t left = ChildAt(e.work.data(), e.entrySize, k);
  if (left == 0) return kOk;
  if (left == right || left == parent || right == parent) return Fail(e, kKeyPointerInvalid);
  e.k.posBlock = parent;  // OnPath then covers the parent and its ancestors
  if (OnPath(e, left) || OnPath(e, right)) return Fail(e, kKeyPointerInvalid);
  std::int16_t s = LoadNode(e, right);
  if (s != kOk) return s;
  const int rightCount = NodeCount(e.node);
  if (s = LoadNode(e, left); s != kOk) return s;
  const int leftCount = NodeCount(e.node);
  yes = leftCount + rightCount + 1 <= e.k.nodeCapacity;
  return kOk;
}

// Merges P(k) and P(k + 1) of the parent held in the work node, with entry k
// between them, into the block of P(k), and leaves the parent in the node
// buffer. P(k + 1) is freed only once the parent no longer points at it, so
// its block and bytes go to `sibling` and `siblingImage`.
[[nodiscard]] std::int16_t MergeChildren(Engine& e, std::uint16_t parent, int k,
                                         std::uint16_t& sibling, BlockImage& siblingImage) {
  const std::uint16_t left = ChildAt(e.work.data(), e.entrySize, k);
  const std::uint16_t right = ChildAt(e.work.data(), e.entrySize, k + 1);
  std::int16_t s = LoadNode(e, left);
  if (s != kOk) return s;
  const int leftCount = NodeCount(e.node);
  if (leftCount + 1 > e.k.nodeCapacity) return Fail(e, kKeyPointerInvalid);
  std::memcpy(e.node + KeyOffset(e.entrySize, leftCount), e.work.data() + KeyOffset(e.entrySize, k),
              e.keyLength + kRecordNumberSize);
  std::memcpy(e.work.data(), e.node, kBlockSize);

  if (s = LoadNode(e, right); s != kOk) return s;
  const int rightCount = NodeCount(e.node);
  // CanMerge measured these blocks; check again so that no count can make
  // the merged node overflow its block.
  if (leftCount + rightCount + 1 > e.k.nodeCapacity) return Fail(e, kKeyPointerInvalid);
  std::memcpy(e.work.data() + ChildOffset(e.entrySize, leftCount + 1), e.node + 1,
              kChildSize + static_cast<std::size_t>(rightCount) * e.entrySize);
  e.work[0] = static_cast<std::uint8_t>(leftCount + rightCount + 1);
  std::memcpy(siblingImage.data(), e.node, kBlockSize);
  sibling = right;

  std::memcpy(e.node, e.work.data(), kBlockSize);
  if (s = StoreBlock(e, left); s != kOk) return s;
  if (s = LoadNode(e, parent); s != kOk) return s;
  SetChild(e.node, e.entrySize, k, left);
  return kOk;
}

// Finds the entry of the key: first in the position's block, else by a
// search from the root.
// The position's block is looked at in place; it goes into the node buffer
// when it holds the key (the removal changes it), else the search from the
// root goes on from it as though it had been read.
[[nodiscard]] std::int16_t FindEntry(Engine& e) {
  const std::uint8_t* bytes = e.node;
  if (e.k.posBlock != 0) {
    if (const std::int16_t s = LoadNodeView(e, e.k.posBlock, bytes); s != kOk) {
      TakeIntoNode(e, bytes);
      return s;
    }
    std::uint8_t index = 0;
    if (FindInNode(bytes, e.params.key, e.keyLength, index)) {
      TakeIntoNode(e, bytes);
      e.k.posIndex = index;
      e.k.posFlag = kOnEntry;
      return kOk;
    }
  }
  // RemoveKey has answered an empty file: SearchKey is the descent.
  return DescendToKeyFrom(e, bytes);
}

}  // namespace

std::int16_t RemoveKey(Engine& e) {
  if (e.k.keyCount <= 1) return kEmptyFile;
  std::int16_t s = FindEntry(e);
  if (s != kOk) return s;

  const std::uint32_t record = RecordAt(e.node, e.keyLength, e.k.posIndex);
  int i = e.k.posIndex;
  std::uint16_t left = ChildAt(e.node, e.entrySize, i);
  std::uint16_t right = ChildAt(e.node, e.entrySize, i + 1);
  // Without a successor the entry comes out of the node where the scan from
  // entry 0 found it, so the entries before it stay below the key.
  bool scanned = true;
  if (left != 0 && right != 0) {
    scanned = false;
    // Replace the entry by its in-order successor, the first entry of the
    // leftmost node of subtree P(i + 1), and remove that one instead.
    const std::uint16_t holder = e.k.posBlock;
    std::memcpy(e.work.data(), e.node, kBlockSize);
    e.k.posFlag = kOnEntry;
    if (s = StepNext(e); s != kOk) return s;
    std::memcpy(e.work.data() + KeyOffset(e.entrySize, i), e.node + KeyOffset(e.entrySize, 0),
                e.keyLength + kRecordNumberSize);
    // The changed holder is written from the work node, so the successor's
    // node stays in the node buffer and the position.
    if (s = WriteBlockBytes(e, holder, e.work.data()); s != kOk) return s;
    i = 0;
    left = 0;
    right = ChildAt(e.node, e.entrySize, 1);
  }

  bool counted = false;
  auto countRemoval = [&] {
    if (counted) return;
    counted = true;
    e.k.keyCount = (e.k.keyCount - 1) & k24BitMask;
    if (e.dataInUse) e.d.currentRecord = record;
  };
  // Blocks are freed only after the node that pointed at them is written,
  // so until then their entries are still in the tree. A merged-away
  // sibling waits here for its parent to be written.
  std::uint16_t sibling = 0;
  BlockImage siblingImage;
  auto freeSibling = [&]() -> std::int16_t {
    if (sibling == 0) return kOk;
    const std::uint16_t b = sibling;
    sibling = 0;
    return FreeFromImage(e, b, siblingImage);
  };
  std::uint16_t keep = left != 0 ? left : right;
  bool first = true;
  for (;;) {
    // A child that is this node or one of its ancestors would make a cycle.
    if (keep != 0 && OnPath(e, keep)) return Fail(e, kKeyPointerInvalid);
    TakeOutEntry(e, i, keep);
    if (NodeCount(e.node) == 0) {
      // The emptied node is replaced by its only child, possibly none.
      const std::uint16_t only = ChildAt(e.node, e.entrySize, 0);
      if (only != 0 && OnPath(e, only)) return Fail(e, kKeyPointerInvalid);
      if (e.k.stackDepth == 0) {
        // The root: the key header names the new one. The freed root stays
        // in the node buffer.
        e.k.rootBlock = only;
        countRemoval();
        if (s = freeSibling(); s != kOk) return s;
        if (s = FreeBlock(e); s != kOk) return s;
        break;
      }
      // The node is freed once its parent no longer points at it; its bytes
      // wait here while the parent takes the node buffer.
      const std::uint16_t emptied = e.k.posBlock;
      BlockImage emptiedImage;
      std::memcpy(emptiedImage.data(), e.node, kBlockSize);
      bool popped = false;
      if (s = PopToParent(e, popped); s != kOk) return s;
      SetChild(e.node, e.entrySize, e.k.posIndex, only);
      if (s = StoreBlock(e, e.k.posBlock); s != kOk) return s;
      countRemoval();
      if (s = freeSibling(); s != kOk) return s;
      if (s = FreeFromImage(e, emptied, emptiedImage); s != kOk) return s;
      break;
    }
    if (s = StoreBlock(e, e.k.posBlock); s != kOk) return s;
    if (first && scanned) {
      e.belowBlock = e.k.posBlock;
      e.belowCount = i;
    }
    first = false;
    countRemoval();
    if (s = freeSibling(); s != kOk) return s;
    // Half the capacity is full enough; a fuller node is not merged.
    if (NodeCount(e.node) >= e.k.nodeCapacity / 2) break;
    bool popped = false;
    if (s = PopToParent(e, popped); s != kOk) return s;
    if (!popped) break;  // an underfull root is allowed
    const std::uint16_t parent = e.k.posBlock;
    const int j = e.k.posIndex;
    const int parentCount = NodeCount(e.node);
    std::memcpy(e.work.data(), e.node, kBlockSize);
    bool yes = false;
    int k = -1;
    if (j > 0) {
      if (s = CanMerge(e, parent, j - 1, yes); s != kOk) return s;
      if (yes) k = j - 1;
    }
    if (k < 0 && j < parentCount) {
      if (s = CanMerge(e, parent, j, yes); s != kOk) return s;
      if (yes) k = j;
    }
    if (k < 0) break;  // no sibling fits: the node stays underfull
    if (s = MergeChildren(e, parent, k, sibling, siblingImage); s != kOk) return s;
    // Take the separator out of the parent, keeping the merged node.
    i = k;
    keep = ChildAt(e.node, e.entrySize, k);
  }

  // The position ends between, where the key was; only a hard failure of
  // this search changes the outcome.
  s = SearchKey(e);
  if (e.failed) return s;
  return kOk;
}

}  // namespace keybox::internal
