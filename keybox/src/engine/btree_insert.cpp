// SPDX-License-Identifier: MIT
// InsertKey (AddRecord and PutKey): insertion at a leaf, node splits on the
// way back up and a new root when the root splits; CheckDiskSpace before
// anything changes.
#include <keybox/status.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "btree.h"
#include "dcheck.h"
#include "node.h"

namespace keybox::internal {
namespace {

// Key file clusters an insertion asks for at least: a split leaf and its
// parent. A deeper split on small clusters asks for the clusters of all its
// new blocks, so a file that reserves nothing (pread/pwrite) cannot meet a
// full disk halfway through the insertion.
constexpr std::uint64_t kKeyClustersNeeded = 2;

// Splits one insertion can make: every node of the path, the leaf included.
constexpr std::size_t kMaxSplits = kPathStackEntries + 1;

// Clusters `bytes` occupy on a volume, rounded up.
std::uint64_t ClustersFor(std::uint64_t bytes, std::uint64_t bytesPerCluster) {
  return bytes / bytesPerCluster + (bytes % bytesPerCluster != 0 ? 1 : 0);
}

// Blocks the insertion will allocate: one per full node from the insertion
// point up (each of them splits), and one more for a new root when the
// root is among them. The descent's steps hold the counts of the path.
int BlocksNeeded(const Engine& e) {
  const int levels = e.k.stackDepth / kPathStackEntrySize + 1;
  int needed = 0;
  for (int level = levels - 1; level >= 0 && e.descent[level].count >= e.k.nodeCapacity; --level) {
    ++needed;
  }
  return needed == levels ? needed + 1 : needed;
}

// Copies the node in the node buffer into the work node with the entry
// buffer inserted at index i; answers the new count.
int InsertIntoWork(Engine& e, int i) {
  const int n = NodeCount(e.node);
  KEYBOX_DCHECK(n <= e.k.nodeCapacity && i <= n);
  const std::size_t at = ChildOffset(e.entrySize, i);
  std::memcpy(e.work.data(), e.node, kBlockSize);
  // Everything from P(i) to the end of the block moves up one entry; the
  // work node has room for the entry pushed past the block's end.
  std::memmove(e.work.data() + at + e.entrySize, e.work.data() + at, kBlockSize - at);
  std::memcpy(e.work.data() + at, e.entry.data(), e.keyLength + kEntryWithChildrenOverhead);
  return n + 1;
}

// Inserts the entry buffer at index i of the node in the node buffer, which
// has room for it; answers the new count. The bytes are those
// InsertIntoWork gives, without copying the node twice.
int InsertInNode(Engine& e, int i) {
  const int n = NodeCount(e.node);
  KEYBOX_DCHECK(n < e.k.nodeCapacity && i <= n);
  const std::size_t at = ChildOffset(e.entrySize, i);
  // With n below the capacity the entry and its right child end inside the
  // block: 3 + (n + 1) * entrySize <= 512.
  std::memmove(e.node + at + e.entrySize, e.node + at, kBlockSize - at - e.entrySize);
  std::memcpy(e.node + at, e.entry.data(), e.keyLength + kEntryWithChildrenOverhead);
  e.node[0] = static_cast<std::uint8_t>(n + 1);
  return n + 1;
}

}  // namespace

std::int16_t CheckDiskSpace(Engine& e, int blocksNeeded) {
  DiskSpace data;
  DiskSpace key;
  if (const std::int16_t s = e.io.diskSpace(e.io.context, true, data); s != kOk) {
    return Fail(e, s);
  }
  if (const std::int16_t s = e.io.diskSpace(e.io.context, false, key); s != kOk) {
    return Fail(e, s);
  }
  // A volume that reports no cluster size cannot be measured; treat it as full.
  if (data.bytesPerCluster == 0 || key.bytesPerCluster == 0) return kDiskFull;
  const std::uint64_t recordClusters = ClustersFor(e.d.recordLength, data.bytesPerCluster);
  // Blocks of 512 bytes written one after another past the end take at
  // most this many new clusters (the first may share the last one).
  const std::uint64_t blockBytes = static_cast<std::uint64_t>(blocksNeeded) * kBlockSize;
  const std::uint64_t keyClusters =
      std::max(kKeyClustersNeeded, ClustersFor(blockBytes, key.bytesPerCluster));
  if (data.volume == key.volume) {
    if (data.freeClusters < recordClusters + keyClusters) return kDiskFull;
  } else {
    if (data.freeClusters < recordClusters) return kDiskFull;
    if (key.freeClusters < keyClusters) return kDiskFull;
  }
  return kOk;
}

std::int16_t InsertKey(Engine& e, bool addRecord) {
  bool split = false;
  std::int16_t s;
  if (e.k.keyCount <= 1) {
    e.k.rootBlock = 1;
    s = DescendToKey(e);
  } else {
    s = SearchKey(e);
  }
  if (s == kOk) {
    e.d.currentRecord = 0;
    return kKeyExists;
  }
  if (s != kKeyNotFound) return s;

  const int needed = BlocksNeeded(e);
  s = CheckDiskSpace(e, needed);
  if (s == kOk) {
    s = PlanBlocks(e, needed);
  } else if (s == kDiskFull && !e.failed && addRecord && e.d.freeRecordHead != 0) {
    // A full volume refuses only growth: an AddRecord that takes its record
    // from the free record chain and its blocks (if it splits) from the free
    // block chain grows neither file, and goes ahead.
    s = PlanBlocks(e, needed);
    if (s == kOk && e.plannedCount < needed) s = kDiskFull;
  }
  if (s != kOk) {
    if (s == kDiskFull) e.d.currentRecord = 0;
    return s;
  }

  // The entry buffer: no children, the key, the record number below.
  Put16(e.entry.data(), 0);
  std::memcpy(e.entry.data() + kChildSize, e.params.key, e.keyLength);
  Put16(e.entry.data() + kChildSize + e.keyLength + kRecordNumberSize, 0);
  if (addRecord) {
    if (s = AllocRecord(e); s != kOk) return s;
    e.d.recordCount = (e.d.recordCount + 1) & k24BitMask;
    if (s = WriteWholeRecord(e); s != kOk) return s;
  }
  Put24(e.entry.data() + kChildSize + e.keyLength, e.d.currentRecord);

  // Entry buffer offsets of the children on either side of the entry.
  const std::size_t leftAt = 0;
  const std::size_t rightAt = kChildSize + e.keyLength + kRecordNumberSize;
  // A left half overwrites the full node, which until the node above takes
  // the median is the only copy of the median and of the entries that moved
  // right. So the right halves are written on the way up, then the node that
  // takes the last median, then the left halves from the top down; until
  // then they wait here.
  std::array<std::array<std::uint8_t, kBlockSize>, kMaxSplits> leftImages;
  std::array<std::uint16_t, kMaxSplits> leftBlocks;
  std::size_t lefts = 0;
  bool newRoot = false;
  int i = e.k.posIndex;
  int count;
  bool inPlace = false;
  for (;;) {
    if (NodeCount(e.node) < e.k.nodeCapacity) {
      count = InsertInNode(e, i);
      inPlace = true;
      break;
    }
    count = InsertIntoWork(e, i);
    // Split at the middle: entries 0 .. m-1 stay, entry m goes up, the rest
    // move to a new block on the right.
    split = true;
    const int m = count / 2;
    const std::uint16_t splitBlock = e.k.posBlock;
    std::memcpy(e.entry.data() + kChildSize, e.work.data() + KeyOffset(e.entrySize, m),
                e.keyLength + kRecordNumberSize);
    Put16(e.entry.data() + leftAt, splitBlock);

    // Each split pops a path entry, so the path bounds them.
    if (lefts == kMaxSplits) return Fail(e, kKeyPointerInvalid);
    e.work[0] = static_cast<std::uint8_t>(m);
    std::memcpy(leftImages[lefts].data(), e.work.data(), kBlockSize);
    leftBlocks[lefts++] = splitBlock;

    if (s = AllocBlock(e); s != kOk) return s;
    const std::uint16_t right = e.k.posBlock;
    Put16(e.entry.data() + rightAt, right);
    const std::size_t from = ChildOffset(e.entrySize, m + 1);
    const std::size_t to = KeyOffset(e.entrySize, count);
    std::memcpy(e.node + 1, e.work.data() + from, to - from);
    e.node[0] = static_cast<std::uint8_t>(count - m - 1);
    if (s = StoreBlock(e, right); s != kOk) return s;

    bool popped = false;
    if (s = PopToParent(e, popped); s != kOk) return s;
    if (popped) {
      i = e.k.posIndex;
      continue;
    }
    // The root has split: a new root over the two halves.
    if (s = AllocBlock(e); s != kOk) return s;
    newRoot = true;
    i = 0;
  }
  if (!inPlace) {
    e.work[0] = static_cast<std::uint8_t>(count);
    std::memcpy(e.node, e.work.data(), kBlockSize);
  }
  if (s = StoreBlock(e, e.k.posBlock); s != kOk) return s;
  if (newRoot) e.k.rootBlock = e.k.posBlock;
  // The node buffer keeps the node just stored.
  while (lefts > 0) {
    --lefts;
    if (s = WriteBlockBytes(e, leftBlocks[lefts], leftImages[lefts].data()); s != kOk) return s;
  }
  e.k.keyCount = (e.k.keyCount + 1) & k24BitMask;

  if (split) return SearchKey(e);
  e.k.posFlag = kOnEntry;
  e.k.posIndex = static_cast<std::uint8_t>(i);
  return kOk;
}

}  // namespace keybox::internal
