// Fast paths for steps inside the cached leaf and for lookups in the mapped
// key file. Each takes a case only when the engine would take it without a
// failure, and then changes exactly the bytes the engine would: the working
// fields of the header images (position, path stack, cached block, current
// record), the node buffer, the caller's key and record, the last record.
#include "fast_path.h"

#include <keybox/keybox.h>

#include <algorithm>
#include <array>
#include <bit>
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

// Keys shorter than this are compared with memcmp alone: an 8-byte load at
// a key needs at least 3 key bytes plus the 5 bytes after every key to stay
// inside the entry.
constexpr int kMinLoadKeyLength = 3;

// Eight bytes as a number whose order is theirs as unsigned bytes.
std::uint64_t LoadOrdered64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// The order of an entry's key against the probe: the first (up to) eight
// bytes as one number, the rest with memcmp.
class KeyOrder {
 public:
  KeyOrder(const std::uint8_t* probe, int keyLength)
      : probe_(probe), keyLength_(keyLength), head_(keyLength < 8 ? keyLength : 8) {
    if (keyLength_ < kMinLoadKeyLength) return;
    mask_ = ~std::uint64_t{0} << (8 * (8 - head_));
    std::uint8_t first[8] = {};
    std::memcpy(first, probe, static_cast<std::size_t>(head_));
    want_ = LoadOrdered64(first);
  }
  // Below, equal or above zero as the entry's key is below, equal to or
  // above the probe.
  int Compare(const std::uint8_t* entryKey) const {
    if (keyLength_ < kMinLoadKeyLength) {
      return std::memcmp(entryKey, probe_, static_cast<std::size_t>(keyLength_));
    }
    const std::uint64_t have = LoadOrdered64(entryKey) & mask_;
    if (have != want_) return have < want_ ? -1 : 1;
    // The first eight bytes were the whole key.
    if (keyLength_ == head_) return 0;
    return std::memcmp(entryKey + head_, probe_ + head_,
                       static_cast<std::size_t>(keyLength_ - head_));
  }

 private:
  const std::uint8_t* probe_;
  int keyLength_;
  int head_;
  std::uint64_t mask_ = 0;
  std::uint64_t want_ = 0;
};

// The first of the node's n entries not below the probe, by halving: the
// linear scan's answer when the keys are in order.
bool SearchSorted(const std::uint8_t* node, const KeyOrder& order, int keyLength, int n,
                  std::uint8_t& index) {
  int low = 0;
  int high = n;
  while (low < high) {
    const int mid = (low + high) / 2;
    if (order.Compare(KeyAt(node, keyLength, mid)) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  index = static_cast<std::uint8_t>(low);
  return low < n && order.Compare(KeyAt(node, keyLength, low)) == 0;
}

// True when the node's n keys never go down.
bool InKeyOrder(const std::uint8_t* node, int keyLength, int n) {
  for (int i = 1; i < n; ++i) {
    if (std::memcmp(KeyAt(node, keyLength, i - 1), KeyAt(node, keyLength, i),
                    static_cast<std::size_t>(keyLength)) > 0) {
      return false;
    }
  }
  return true;
}

// The in-node search of the engine (FindInNode, a scan from entry 0), by
// halving in a block known to be in key order. A block not known is
// scanned, and remembered (when its slot is free) if its keys are in order,
// so a damaged node gets the scan's answer every time. `sorted` is the key
// handle's record of such blocks (SortedOf).
bool FindEntry(std::array<std::uint16_t, kSortedSlots>& sorted, std::uint16_t block,
               const std::uint8_t* node, const std::uint8_t* probe, const KeyOrder& order,
               int keyLength, std::uint8_t& index) {
  std::uint16_t& slot = sorted[block % kSortedSlots];
  const int n = NodeCount(node);
  if (slot == block) return SearchSorted(node, order, keyLength, n, index);
  const bool found = FindInNode(node, probe, keyLength, index);
  // A free slot is taken; a taken one is kept, so the blocks every lookup
  // passes (the root, the upper levels), met first, stay.
  if (slot == 0 && InKeyOrder(node, keyLength, n)) slot = block;
  return found;
}

// What a record transfer of the engine needs of the data handle.
bool DataUsable(const DataHandle& data) {
  const std::uint16_t length = RecordLengthOf(data);
  return !data.headerStale && length != 0 && length <= data.transfer.size();
}

// What every fast path needs of the key handle: the fast paths are on, the
// header image has a sound shape, holds more keys than the null key and has
// no failed header write to retry.
bool KeyUsable(const KeyHandle& key) {
  const std::uint8_t* h = key.header.data();
  return gEnabled && !key.headerStale && HeaderSound(h) && Get24(h + kKhKeyCount) > 1;
}

// What a fast path over the mapped blocks needs besides: a usable data
// handle, and both files mapped as the current call's locks found them.
bool FilesUsable(const KeyHandle& key, const DataHandle& data) {
  return KeyUsable(key) && DataUsable(data) && Locked().Mapped(kLockedKey) &&
         Locked().Mapped(kLockedData);
}

// The engine's walk from the position to the next or previous entry
// (StepNext, StepPrev) on the mapped blocks, for a step that leaves the
// cached leaf: the same loads, in the same order, with the same checks, on
// a copy of the position; each block not already at hand is one view (one
// read, as the engine's LoadBlock). Any case that ends in a status other
// than 0 answers false, so the engine answers it.
class Walk {
 public:
  explicit Walk(const KeyHandle& key)
      : nextBlock_(Get16(key.header.data() + kKhNextBlock)),
        capacity_(key.header[kKhNodeCapacity]),
        entrySize_(key.header[kKhKeyLength] + kEntryOverhead),
        cachedBlock_(Get16(key.header.data() + kKhCachedBlock)),
        node_(key.node.data()) {
    const std::uint8_t* h = key.header.data();
    posBlock_ = Get16(h + kKhPosBlock);
    posIndex_ = h[kKhPosIndex];
    posFlag_ = h[kKhPosFlag];
    depth_ = h[kKhStackDepth] / kPathStackEntrySize;
    std::memcpy(path_.data(), h + kKhPathStack, path_.size());
  }

  // Where a walk ends: on an entry, past either end of the keys, or in a
  // case it leaves to the engine.
  enum Outcome { kLanded, kPastEnd, kDeclined };

  Outcome Next(std::uint16_t root) {
    bool descend = false;
    if (posBlock_ == 0) {
      posIndex_ = 0;
      posFlag_ = kBetween;
      if (!Load(root)) return kDeclined;
      descend = true;
    } else if (!Load(posBlock_)) {
      return kDeclined;
    }
    for (;;) {
      if (descend) {
        const std::uint16_t child = ChildAt(node_, entrySize_, posIndex_);
        if (child != 0) {
          if (!Enter(child, posIndex_)) return kDeclined;
          posIndex_ = 0;
          posFlag_ = kBetween;
          continue;
        }
        descend = false;
      }
      const std::uint8_t n = NodeCount(node_);
      if (posFlag_ == kOnEntry) {
        if (posIndex_ >= n) return kDeclined;
        ++posIndex_;
        posFlag_ = kBetween;
        descend = true;
      } else if (posIndex_ < n) {
        posFlag_ = kOnEntry;
        return kLanded;
      } else if (posIndex_ == n) {
        // The node is finished; past the last key at the root.
        if (depth_ == 0) return kPastEnd;
        if (!Pop()) return kDeclined;
      } else {
        return kDeclined;
      }
    }
  }

  Outcome Prev() {
    posFlag_ = kOnEntry;
    if (posBlock_ == 0 || !Load(posBlock_)) return kDeclined;
    bool descend = false;
    for (;;) {
      if (descend) {
        const std::uint8_t right = static_cast<std::uint8_t>(posIndex_ + 1);
        const std::uint16_t child = ChildAt(node_, entrySize_, right);
        if (child != 0) {
          if (!Enter(child, right)) return kDeclined;
          posFlag_ = kBetween;
          posIndex_ = static_cast<std::uint8_t>(NodeCount(node_) - 1);
          continue;
        }
        descend = false;
      }
      const std::uint8_t n = NodeCount(node_);
      if (posFlag_ == kOnEntry) {
        if (posIndex_ > n) return kDeclined;
        --posIndex_;  // from 0 this gives kBeforeFirst
        posFlag_ = kBetween;
        descend = true;
      } else if (posIndex_ == kBeforeFirst) {
        // A node that starts with the null key has nothing before it.
        if (node_[KeyOffset(entrySize_, 0)] == 0 || depth_ == 0) {
          ClearPosition();
          return kPastEnd;
        }
        if (!Pop()) return kDeclined;
        --posIndex_;
      } else if (posIndex_ < n) {
        posFlag_ = kOnEntry;
        return kLanded;
      } else {
        return kDeclined;
      }
    }
  }

  // Makes the walk's outcome the handle's: the position, the path stack,
  // the cached block and the node buffer holding it.
  void Commit(KeyHandle& key) const {
    std::uint8_t* h = key.header.data();
    if (node_ != key.node.data()) std::memcpy(key.node.data(), node_, kBlockSize);
    Put16(h + kKhCachedBlock, cachedBlock_);
    Put16(h + kKhPosBlock, posBlock_);
    h[kKhPosIndex] = posIndex_;
    h[kKhPosFlag] = posFlag_;
    h[kKhStackDepth] = static_cast<std::uint8_t>(depth_ * kPathStackEntrySize);
    std::memcpy(h + kKhPathStack, path_.data(), path_.size());
  }

  const std::uint8_t* node() const { return node_; }
  std::uint8_t index() const { return posIndex_; }

 private:
  static constexpr std::uint8_t kBeforeFirst = 255;

  // The engine's ClearPosition: no position, the flag kept.
  void ClearPosition() {
    posBlock_ = 0;
    posIndex_ = 1;
    depth_ = 0;
  }

  // LoadNode: the block must be a node of the tree.
  bool Load(std::uint16_t b) {
    if (b == 0 || b >= nextBlock_) return false;
    posBlock_ = b;
    if (b != cachedBlock_) {
      const std::uint8_t* bytes =
          Locked().View(kLockedKey, static_cast<std::uint64_t>(b) * kBlockSize, kBlockSize);
      if (bytes == nullptr) return false;
      node_ = bytes;
      cachedBlock_ = b;
    }
    const std::uint8_t n = NodeCount(node_);
    return n != 0 && n <= capacity_;
  }

  bool OnPath(std::uint16_t b) const {
    if (b == posBlock_) return true;
    for (std::size_t i = 0; i < depth_; ++i) {
      if (Get16(&path_[i * kPathStackEntrySize]) == b) return true;
    }
    return false;
  }

  // EnterChild: pushes (posBlock, index, between) and loads the child.
  bool Enter(std::uint16_t child, std::uint8_t index) {
    if (OnPath(child) || depth_ == kPathStackEntries) return false;
    std::uint8_t* top = &path_[depth_ * kPathStackEntrySize];
    Put16(top, posBlock_);
    top[2] = index;
    top[3] = kBetween;
    ++depth_;
    return Load(child);
  }

  // PopToParent with an entry on the stack; false on an empty stack too.
  bool Pop() {
    if (depth_ == 0) return false;
    --depth_;
    const std::uint8_t* top = &path_[depth_ * kPathStackEntrySize];
    posBlock_ = Get16(top);
    posIndex_ = top[2];
    posFlag_ = top[3];
    const std::uint8_t index = posIndex_;
    return Load(posBlock_) && index <= NodeCount(node_);
  }

  std::uint16_t nextBlock_;
  std::uint8_t capacity_;
  int entrySize_;
  std::uint16_t cachedBlock_;
  const std::uint8_t* node_;
  std::uint16_t posBlock_ = 0;
  std::uint8_t posIndex_ = 0;
  std::uint8_t posFlag_ = 0;
  std::size_t depth_ = 0;
  std::array<std::uint8_t, kPathStackEntries * kPathStackEntrySize> path_{};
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

void SetFastPathEnabled(bool on) {
  gEnabled = on;
}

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
  Walk walk(k);
  const Walk::Outcome outcome =
      direction == StepDirection::kNext ? walk.Next(Get16(&k.header[kKhRootBlock])) : walk.Prev();
  if (outcome == Walk::kDeclined) return false;
  if (outcome == Walk::kPastEnd) {
    // The key and the record stay as they were; no current record.
    walk.Commit(k);
    Put24(&d.header[kDhCurrentRecord], 0);
    status = direction == StepDirection::kNext ? kEndOfFile : kTopOfFile;
    return true;
  }
  const int keyLength = k.header[kKhKeyLength];
  const std::uint32_t number = RecordAt(walk.node(), keyLength, walk.index());
  if (!CopyRecord(d, number, record)) return false;
  CopyBytes(key.data(), KeyAt(walk.node(), keyLength, walk.index()),
            static_cast<std::size_t>(keyLength));
  walk.Commit(k);
  Put24(&d.header[kDhCurrentRecord], number);
  k.lastRecord = static_cast<std::int32_t>(number);
  PrefetchRun(d, k.node.data(), keyLength, walk.index(), direction, PrefetchLocked);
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
  std::uint8_t* h = k.header.data();
  const int keyLength = h[kKhKeyLength];
  const int entrySize = keyLength + kEntryOverhead;
  const std::uint8_t capacity = h[kKhNodeCapacity];
  const std::uint16_t nextBlock = Get16(h + kKhNextBlock);
  const auto* probe = reinterpret_cast<const std::uint8_t*>(key.data());
  const KeyOrder order(probe, keyLength);

  // The descent of the engine, with its checks; any of them failing sends
  // the call to the engine, which answers it. Nothing changes until the end.
  // Entries [0, depth) of the path are set before they are read.
  std::array<std::uint16_t, kPathStackEntries> pathBlocks;
  std::array<std::uint8_t, kPathStackEntries> pathIndexes;
  std::size_t depth = 0;
  std::array<std::uint16_t, kSortedSlots>& sorted = SortedOf(k);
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
      node = Locked().View(kLockedKey, static_cast<std::uint64_t>(block) * kBlockSize, kBlockSize);
      if (node == nullptr) return false;
    }
    const std::uint8_t n = NodeCount(node);
    if (n == 0 || n > capacity) return false;
    found = FindEntry(sorted, block, node, probe, order, keyLength, index);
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
