// SPDX-License-Identifier: MIT
// Fast paths for steps inside the cached leaf, and the engine's walk and
// descent (btree_walk.h) on the mapped key file. Each takes a case only when the engine would take
// it without a failure, and then changes exactly the bytes the engine would: the working fields of
// the header images (position, path stack, cached block, current record), the node buffer, the
// caller's key and record, the last record.
#include "fast_path.h"

#include <keybox/keybox.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "btree_walk.h"
#include "format.h"
#include "host.h"
#include "node.h"

namespace keybox::internal {
namespace {

// A walk's next records are most likely far from each other in the data
// file; loading the one this many entries ahead hides the wait for memory
// behind the steps in between (a step costs about a tenth of a miss).
constexpr int kReadAheadEntries = 6;

// Per key length byte: the node capacity KeyShapeSound accepts with it, or
// a value no capacity byte holds for a length it refuses. A load instead of
// the division NodeCapacity makes on every call.
constexpr std::array<std::uint16_t, 256> kSoundCapacity = [] {
  std::array<std::uint16_t, 256> table{};
  for (int length = 0; length < 256; ++length) {
    const int capacity = NodeCapacity(length);
    table[static_cast<std::size_t>(length)] =
        KeyShapeSound(length, capacity) ? static_cast<std::uint16_t>(capacity) : 0x100;
  }
  return table;
}();

// A key header shape every reader of the node buffer relies on: the key
// length and node capacity KeyShapeSound accepts, a whole number of path
// stack entries, no more than the stack holds.
bool HeaderSound(const std::uint8_t* h) {
  static_assert(std::has_single_bit(kPathStackEntrySize));
  const std::uint8_t depth = h[kKhStackDepth];
  return kSoundCapacity[h[kKhKeyLength]] == h[kKhNodeCapacity] &&
         (depth & (kPathStackEntrySize - 1)) == 0 &&
         depth <= kPathStackEntries * kPathStackEntrySize;
}

// The files the current call locked, and where the current handles' files
// are among them.
const LockedFiles& Locked() {
  return State().locked;
}

// Copies `n` bytes; the short lengths of keys and small records in a few
// fixed-size moves instead of a call.
inline void CopyBytes(void* to, const void* from, std::size_t n) {
  auto* d = static_cast<std::uint8_t*>(to);
  const auto* s = static_cast<const std::uint8_t*>(from);
  if (n >= 8 && n <= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n > 16 && n <= 32) {
    std::uint8_t a[16], b[16];
    std::memcpy(a, s, 16);
    std::memcpy(b, s + n - 16, 16);
    std::memcpy(d, a, 16);
    std::memcpy(d + n - 16, b, 16);
  } else if (n >= 4 && n < 8) {
    std::uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else {
    std::memcpy(d, s, n);
  }
}

// The record bytes of the current data handle for record `record`: zeros
// for record 0, else in place in the mapping. False when the engine would
// have to read them (not mapped, outside the file, a pending fault).
// `ahead`, when not 0, is a record to start loading in the same look-up.
[[gnu::always_inline]] inline bool CopyRecord(const DataHandle& data, std::uint32_t record,
                                              std::string& out, std::uint32_t ahead = 0) {
  const std::uint16_t length = RecordLengthOf(data);
  if (record == 0) {
    // Only a mapped data file's records are answered here, this one
    // included: a file without a mapping is the engine's throughout.
    if (!Locked().Mapped(kLockedData)) return false;
    std::fill(out.begin(), out.end(), '\0');
    return true;
  }
  const std::uint64_t prefetch = ahead != 0 ? RecordOffset(ahead, length) : kNoPrefetch;
  const std::uint8_t* bytes =
      Locked().View(kLockedData, RecordOffset(record, length), length, prefetch);
  if (bytes == nullptr) return false;
  CopyBytes(out.data(), bytes, length);
  return true;
}

// The record of entry `index` + `ahead` of the node; 0 when there is no
// such entry or it has no record.
std::uint32_t RecordAhead(const std::uint8_t* node, int keyLength, int index, int ahead) {
  const int at = index + ahead;
  if (at < 0 || at >= NodeCount(node)) return 0;
  return RecordAt(node, keyLength, at);
}

// Starts loading the record of entry `index` + `ahead` of the node, if it
// has one.
void PrefetchEntry(const DataHandle& data, const std::uint8_t* node, int keyLength, int index,
                   int ahead) {
  const std::uint32_t number = RecordAhead(node, keyLength, index, ahead);
  if (number == 0) return;
  const std::uint16_t length = RecordLengthOf(data);
  PrefetchAt(data.file, RecordOffset(number, length), length);
}

// The same within the current call's locks.
void PrefetchLocked(const DataHandle& data, const std::uint8_t* node, int keyLength, int index,
                    int ahead) {
  const std::uint32_t number = RecordAhead(node, keyLength, index, ahead);
  if (number == 0) return;
  const std::uint16_t length = RecordLengthOf(data);
  Locked().Prefetch(kLockedData, RecordOffset(number, length), length);
}

int AheadOf(StepDirection direction) {
  return direction == StepDirection::kNext ? kReadAheadEntries : -kReadAheadEntries;
}

// After landing in a leaf: starts loading the records of all the entries up
// to the read-ahead distance, which the steps inside the leaf (each loading
// only the one that distance ahead) will not.
// `prefetch` is PrefetchLocked within the current call's locks, else
// PrefetchEntry.
using PrefetchOne = void (*)(const DataHandle& data, const std::uint8_t* node, int keyLength,
                             int index, int ahead);
void PrefetchRun(const DataHandle& data, const std::uint8_t* node, int keyLength, int index,
                 StepDirection direction, PrefetchOne prefetch) {
  const int unit = direction == StepDirection::kNext ? 1 : -1;
  for (int i = 1; i <= kReadAheadEntries; ++i) prefetch(data, node, keyLength, index, i * unit);
}

// Blocks remembered as sorted per key handle, by block number modulo this:
// the root and the internal nodes of a tree of a few hundred thousand keys
// and many of its leaves, in 512 bytes a handle.
constexpr std::size_t kSortedSlots = 256;

// Per key handle: blocks whose entries were seen in key order since the
// handle's file was opened and since the last write of the block. 0 (never
// a node) marks a free slot.
std::array<std::array<std::uint16_t, kSortedSlots>, kHandleCount> gSorted{};

std::array<std::uint16_t, kSortedSlots>& SortedOf(const KeyHandle& key) {
  return gSorted[static_cast<std::size_t>(&key - State().keys.data())];
}

// What a record transfer of the engine needs of the data handle.
bool DataUsable(const DataHandle& data) {
  const std::uint16_t length = RecordLengthOf(data);
  return !data.headerStale && length != 0 && length <= data.transfer.size();
}

// What every fast path needs of the key handle: the header image has a
// sound shape, holds more keys than the null key and has
// no failed header write to retry.
bool KeyUsable(const KeyHandle& key) {
  const std::uint8_t* h = key.header.data();
  return !key.headerStale && HeaderSound(h) && Get24(h + kKhKeyCount) > 1;
}

// What a fast path over the mapped blocks needs besides: a usable data
// handle, and both files mapped as the current call's locks found them.
bool FilesUsable(const KeyHandle& key, const DataHandle& data) {
  return KeyUsable(key) && DataUsable(data) && Locked().Mapped(kLockedKey) &&
         Locked().Mapped(kLockedData);
}

// The engine's working state on the key handle's header image and node
// buffer, for a walk or a descent on the mapped blocks outside an engine
// call; `probe` is the key a descent looks for. Nothing reaches the handle
// before the caller takes the outcome (TakeIntoNode, EncodeKeyWorking).
class FastEngine {
 public:
  explicit FastEngine(KeyHandle& key, std::uint8_t* probe = nullptr)
      : block_{.nodeBuffer = key.node.data(), .key = probe, .keyHeader = key.header.data()},
        e_(block_, kNoIo) {
    e_.keyInUse = true;
    e_.node = key.node.data();
    DecodeKeyHeader(key.header.data(), e_);
  }
  Engine& operator*() { return e_; }

 private:
  // The blocks come from MappedBlocks, not through callbacks.
  static constexpr EngineIo kNoIo{};
  ParameterBlock block_;
  Engine e_;
};

// The block source of the fast paths: each block not at hand is one view of
// the mapped key file as the current call's locks found it (one read, as the
// engine's load). A block that cannot be viewed ends the walk, and the
// engine answers the call. A descent searches a block seen in key order
// since it was last written by halving, any other by the engine's scan from
// entry 0, so that a damaged, unsorted node gets the scan's answer every
// time; a block not known is remembered when its slot is free and its keys
// are in order.
struct MappedBlocks {
  // A fast path is a call of its own, with no earlier descent.
  static constexpr bool kCallMemory = false;
  // SortedOf the key handle, for a descent (a walk searches no block).
  std::array<std::uint16_t, kSortedSlots>* sorted = nullptr;

  std::int16_t Get(Engine& e, std::uint16_t b, const std::uint8_t*& bytes) const {
    const std::uint8_t* view =
        Locked().View(kLockedKey, static_cast<std::uint64_t>(b) * kBlockSize, kBlockSize);
    if (view == nullptr) return Fail(e, kIoError);
    bytes = view;
    return kOk;
  }
  // `below` is 0: no removal came first.
  bool Find(Engine& e, std::uint16_t b, const std::uint8_t* bytes, int, std::uint8_t& index) const {
    std::uint16_t& slot = (*sorted)[b % kSortedSlots];
    if (slot == b) return FindInSortedNode(bytes, e.params.key, e.keyLength, index);
    const bool found = FindInNode(bytes, e.params.key, e.keyLength, index);
    // A free slot is taken; a taken one is kept, so the blocks every lookup
    // passes (the root, the upper levels), met first, stay.
    if (slot == 0 && NodeInKeyOrder(bytes, e.keyLength)) slot = b;
    return found;
  }
};

}  // namespace

namespace {

// The fast paths read the files only inside the current call's locks of
// both, which LockRead took.
[[maybe_unused]] bool InsideLocks(const KeyHandle& k, const DataHandle& d) {
  const LockedFiles& locked = State().locked;
  return locked.Held(kLockedKey) && locked.Id(kLockedKey) == k.file && locked.Held(kLockedData) &&
         locked.Id(kLockedData) == d.file;
}

}  // namespace

bool FastLeafValid(const KeyHandle& key) {
  if (!KeyUsable(key)) return false;
  const std::uint8_t* h = key.header.data();
  const std::uint16_t block = Get16(h + kKhPosBlock);
  if (block == 0 || Get16(h + kKhCachedBlock) != block || block >= Get16(h + kKhNextBlock)) {
    return false;
  }
  const std::uint8_t n = NodeCount(key.node.data());
  return n != 0 && n <= h[kKhNodeCapacity];
}

void InvalidateFastPath(KeyHandle& key) {
  Put16(&key.header[kKhCachedBlock], 0);
  SortedOf(key).fill(0);
}

void ForgetBlock(std::uint16_t block) {
  for (std::array<std::uint16_t, kSortedSlots>& sorted : gSorted) {
    std::uint16_t& slot = sorted[block % kSortedSlots];
    if (slot == block) slot = 0;
  }
}

bool FastStep(StepDirection direction, KeyHandle& k, DataHandle& d, std::string& key,
              std::string& record, std::int16_t& status) {
  KEYBOX_DCHECK(InsideLocks(k, d));
  if (!FastLeafValid(k) || !DataUsable(d)) return FastWalk(direction, k, d, key, record, status);
  std::uint8_t* h = k.header.data();
  const std::uint8_t* node = k.node.data();
  const int keyLength = h[kKhKeyLength];
  const int entrySize = keyLength + kEntryOverhead;
  const int n = NodeCount(node);
  KEYBOX_DCHECK(n <= h[kKhNodeCapacity]);
  const int at = h[kKhPosIndex];
  int to;
  if (direction == StepDirection::kNext) {
    // On entry i, the next is entry i + 1 when no subtree lies between.
    if (h[kKhPosFlag] != kOnEntry || at + 1 >= n)
      return FastWalk(direction, k, d, key, record, status);
    to = at + 1;
  } else {
    // A position between entries counts as being on entry posIndex.
    if (at < 1 || at > n) return FastWalk(direction, k, d, key, record, status);
    to = at - 1;
  }
  // The child between the two entries: left of entry `to` going forwards,
  // left of entry `at` going back.
  if (ChildAt(node, entrySize, std::max(at, to)) != 0) {
    return FastWalk(direction, k, d, key, record, status);
  }
  const std::uint32_t number = RecordAt(node, keyLength, to);
  if (!CopyRecord(d, number, record, RecordAhead(node, keyLength, to, AheadOf(direction)))) {
    return false;
  }
  CopyBytes(key.data(), KeyAt(node, keyLength, to), static_cast<std::size_t>(keyLength));
  h[kKhPosIndex] = static_cast<std::uint8_t>(to);
  h[kKhPosFlag] = kOnEntry;
  Put24(&d.header[kDhCurrentRecord], number);
  k.lastRecord = static_cast<std::int32_t>(number);
  status = kOk;
  return true;
}

bool FastWalk(StepDirection direction, KeyHandle& k, DataHandle& d, std::string& key,
              std::string& record, std::int16_t& status) {
  if (!FilesUsable(k, d)) return false;
  FastEngine engine(k);
  Engine& e = *engine;
  const std::uint8_t* bytes = e.node;
  std::int16_t s;
  std::int16_t pastEnd;
  if (direction == StepDirection::kNext) {
    s = StepNextFrom(e, MappedBlocks{}, bytes);
    pastEnd = kEndOfFile;
  } else {
    // As GetPrev: a position between entries counts as being on entry
    // posIndex. Without a position the engine answers.
    e.k.posFlag = kOnEntry;
    if (e.k.posBlock == 0) return false;
    s = StepPrevFrom(e, MappedBlocks{}, bytes);
    pastEnd = kTopOfFile;
  }
  if (s == pastEnd) {
    // The key and the record stay as they were; no current record.
    TakeIntoNode(e, bytes);
    EncodeKeyWorking(e.k, k.header.data());
    Put24(&d.header[kDhCurrentRecord], 0);
    status = s;
    return true;
  }
  if (s != kOk) return false;
  const int keyLength = e.keyLength;
  const std::uint8_t index = e.k.posIndex;
  const std::uint32_t number = RecordAt(bytes, keyLength, index);
  if (!CopyRecord(d, number, record)) return false;
  CopyBytes(key.data(), KeyAt(bytes, keyLength, index), static_cast<std::size_t>(keyLength));
  TakeIntoNode(e, bytes);
  EncodeKeyWorking(e.k, k.header.data());
  Put24(&d.header[kDhCurrentRecord], number);
  k.lastRecord = static_cast<std::int32_t>(number);
  PrefetchRun(d, k.node.data(), keyLength, index, direction, PrefetchLocked);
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
  if (NodeCount(k.node.data()) > h[kKhNodeCapacity]) return;
  PrefetchRun(CurrentData(), k.node.data(), keyLength, h[kKhPosIndex], direction, PrefetchEntry);
}

bool FastGetEqual(std::string& key, std::string& record, std::int16_t& status) {
  KeyHandle& k = CurrentKey();
  DataHandle& d = CurrentData();
  KEYBOX_DCHECK(InsideLocks(k, d));
  if (!FilesUsable(k, d)) return false;
  FastEngine engine(k, reinterpret_cast<std::uint8_t*>(key.data()));
  Engine& e = *engine;
  const std::uint8_t* bytes = e.node;
  const std::int16_t s = DescendFrom(e, MappedBlocks{&SortedOf(k)}, bytes);
  if (s != kOk && s != kKeyNotFound) return false;
  const bool found = s == kOk;
  const std::uint32_t number = found ? RecordAt(bytes, e.keyLength, e.k.posIndex) : 0;
  if (found && !CopyRecord(d, number, record)) return false;
  TakeIntoNode(e, bytes);
  EncodeKeyWorking(e.k, k.header.data());
  Put24(&d.header[kDhCurrentRecord], number);
  if (found) k.lastRecord = static_cast<std::int32_t>(number);
  status = s;
  return true;
}

}  // namespace keybox::internal
