// Fast paths for steps inside the cached leaf and for lookups in the mapped
// key file. Each takes a case only when the engine would take it without a
// failure, and then changes exactly the bytes the engine would: the working
// fields of the header images (position, path stack, cached block, current
// record), the node buffer, the caller's key and record, the last record.
#include "fast_path.h"

#include <keybox/keybox.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "format.h"
#include "host.h"
#include "node.h"

namespace keybox::internal {
namespace {

// posFlag values of the key header, as the engine uses them.
constexpr std::uint8_t kOnEntry = 0;
constexpr std::uint8_t kBetween = 1;

// A walk's next records are most likely far from each other in the data
// file; loading the one this many entries ahead hides the wait for memory
// behind the steps in between (a step costs about a tenth of a miss).
constexpr int kReadAheadEntries = 6;

bool gEnabled = true;

// A key header shape every reader of the node buffer relies on.
bool HeaderSound(const std::uint8_t* h) {
  const std::uint8_t depth = h[kKhStackDepth];
  return KeyShapeSound(h[kKhKeyLength], h[kKhNodeCapacity]) && depth % kPathStackEntrySize == 0 &&
         depth <= kPathStackEntries * kPathStackEntrySize;
}

// The record bytes of the current data handle for record `record`: zeros
// for record 0, else in place in the mapping. False when the engine would
// have to read them (not mapped, outside the file, a pending fault).
bool CopyRecord(const DataHandle& data, std::uint32_t record, std::string& out) {
  const std::uint16_t length = RecordLengthOf(data);
  if (record == 0) {
    std::fill(out.begin(), out.end(), '\0');
    return true;
  }
  const std::uint8_t* bytes = ViewAt(data.file, RecordOffset(record, length), length);
  if (bytes == nullptr) return false;
  std::memcpy(out.data(), bytes, length);
  return true;
}

// What a record transfer of the engine needs of the data handle.
bool DataUsable(const DataHandle& data) {
  const std::uint16_t length = RecordLengthOf(data);
  return !data.headerStale && length != 0 && length <= data.transfer.size();
}

}  // namespace

void SetFastPathEnabled(bool on) {
  gEnabled = on;
}

bool FastLeafValid(const KeyHandle& key) {
  const std::uint8_t* h = key.header.data();
  if (!gEnabled || key.headerStale || !HeaderSound(h) || Get24(h + kKhKeyCount) <= 1) {
    return false;
  }
  const std::uint16_t block = Get16(h + kKhPosBlock);
  if (block == 0 || Get16(h + kKhCachedBlock) != block || block >= Get16(h + kKhNextBlock)) {
    return false;
  }
  const std::uint8_t n = NodeCount(key.node.data());
  return n != 0 && n <= h[kKhNodeCapacity];
}

void InvalidateFastPath(KeyHandle& key) {
  Put16(&key.header[kKhCachedBlock], 0);
}

bool FastStep(StepDirection direction, std::string& key, std::string& record,
              std::int16_t& status) {
  KeyHandle& k = CurrentKey();
  DataHandle& d = CurrentData();
  if (!FastLeafValid(k) || !DataUsable(d)) return false;
  std::uint8_t* h = k.header.data();
  const std::uint8_t* node = k.node.data();
  const int keyLength = h[kKhKeyLength];
  const int entrySize = keyLength + kEntryOverhead;
  const int n = NodeCount(node);
  const int at = h[kKhPosIndex];
  int to;
  if (direction == StepDirection::kNext) {
    // On entry i, the next is entry i + 1 when no subtree lies between.
    if (h[kKhPosFlag] != kOnEntry || at + 1 >= n) return false;
    to = at + 1;
  } else {
    // A position between entries counts as being on entry posIndex.
    if (at < 1 || at > n) return false;
    to = at - 1;
  }
  // The child between the two entries: left of entry `to` going forwards,
  // left of entry `at` going back.
  if (ChildAt(node, entrySize, std::max(at, to)) != 0) return false;
  const std::uint32_t number = RecordAt(node, keyLength, to);
  if (!CopyRecord(d, number, record)) return false;
  std::memcpy(key.data(), KeyAt(node, keyLength, to), static_cast<std::size_t>(keyLength));
  h[kKhPosIndex] = static_cast<std::uint8_t>(to);
  h[kKhPosFlag] = kOnEntry;
  Put24(&d.header[kDhCurrentRecord], number);
  k.lastRecord = static_cast<std::int32_t>(number);
  status = kOk;
  return true;
}

void ReadAhead(StepDirection direction) {
  const KeyHandle& k = CurrentKey();
  const std::uint8_t* h = k.header.data();
  const std::uint16_t block = Get16(h + kKhPosBlock);
  if (block == 0 || Get16(h + kKhCachedBlock) != block) return;
  const int keyLength = h[kKhKeyLength];
  if (!KeyShapeSound(keyLength, h[kKhNodeCapacity])) return;
  const std::uint8_t* node = k.node.data();
  const int n = NodeCount(node);
  if (n > h[kKhNodeCapacity]) return;
  const int ahead = direction == StepDirection::kNext ? h[kKhPosIndex] + kReadAheadEntries
                                                      : h[kKhPosIndex] - kReadAheadEntries;
  if (ahead < 0 || ahead >= n) return;
  const std::uint32_t number = RecordAt(node, keyLength, ahead);
  if (number == 0) return;
  const DataHandle& d = CurrentData();
  const std::uint16_t length = RecordLengthOf(d);
  PrefetchAt(d.file, RecordOffset(number, length), length);
}

bool FastGetEqual(std::string& key, std::string& record, std::int16_t& status) {
  KeyHandle& k = CurrentKey();
  DataHandle& d = CurrentData();
  std::uint8_t* h = k.header.data();
  if (!gEnabled || k.headerStale || !HeaderSound(h) || Get24(h + kKhKeyCount) <= 1 ||
      !DataUsable(d) || !FileIsMapped(k.file) || !FileIsMapped(d.file)) {
    return false;
  }
  const int keyLength = h[kKhKeyLength];
  const int entrySize = keyLength + kEntryOverhead;
  const std::uint8_t capacity = h[kKhNodeCapacity];
  const std::uint16_t nextBlock = Get16(h + kKhNextBlock);
  const auto* probe = reinterpret_cast<const std::uint8_t*>(key.data());

  // The descent of the engine, with its checks; any of them failing sends
  // the call to the engine, which answers it. Nothing changes until the end.
  std::array<std::uint16_t, kPathStackEntries> pathBlocks{};
  std::array<std::uint8_t, kPathStackEntries> pathIndexes{};
  std::size_t depth = 0;
  std::uint16_t block = Get16(h + kKhRootBlock);
  const std::uint8_t* node = nullptr;
  std::uint8_t index = 0;
  bool found = false;
  for (;;) {
    if (block == 0 || block >= nextBlock) return false;
    // Only the first block can be the cached one: every later block differs
    // from the ones before it.
    if (depth == 0 && block == Get16(h + kKhCachedBlock)) {
      node = k.node.data();
    } else {
      node = ViewAt(k.file, static_cast<std::uint64_t>(block) * kBlockSize, kBlockSize);
      if (node == nullptr) return false;
    }
    const std::uint8_t n = NodeCount(node);
    if (n == 0 || n > capacity) return false;
    found = FindInNode(node, probe, keyLength, index);
    if (found) break;
    const std::uint16_t child = ChildAt(node, entrySize, index);
    if (child == 0) break;
    // A child leading back up the path, or a path deeper than the stack.
    if (child == block || depth == kPathStackEntries) return false;
    for (std::size_t i = 0; i < depth; ++i) {
      if (pathBlocks[i] == child) return false;
    }
    pathBlocks[depth] = block;
    pathIndexes[depth] = index;
    ++depth;
    block = child;
  }
  const std::uint32_t number = found ? RecordAt(node, keyLength, index) : 0;
  if (found && !CopyRecord(d, number, record)) return false;

  if (node != k.node.data()) std::memcpy(k.node.data(), node, kBlockSize);
  Put16(h + kKhCachedBlock, block);
  Put16(h + kKhPosBlock, block);
  h[kKhPosIndex] = index;
  h[kKhPosFlag] = found ? kOnEntry : kBetween;
  h[kKhStackDepth] = static_cast<std::uint8_t>(depth * kPathStackEntrySize);
  for (std::size_t i = 0; i < depth; ++i) {
    std::uint8_t* entry = h + kKhPathStack + i * kPathStackEntrySize;
    Put16(entry, pathBlocks[i]);
    entry[2] = pathIndexes[i];
    entry[3] = kBetween;
  }
  Put24(&d.header[kDhCurrentRecord], number);
  if (found) k.lastRecord = static_cast<std::int32_t>(number);
  status = found ? kOk : kKeyNotFound;
  return true;
}

}  // namespace keybox::internal
