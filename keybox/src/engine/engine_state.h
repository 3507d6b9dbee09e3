// SPDX-License-Identifier: MIT
// The engine's working state for one call and the services every engine
// function shares: block loading and storing through the node buffer, the
// path stack, block allocation, and whole-record and free-record handling.
//
// Every routine that can fail answers a status: 0 to go on, otherwise the
// status that ends the call. A failed callback or a damaged key file is a
// hard failure: Fail() records it so that EngineCall clears the position and
// the cached block before it copies the headers back.
#ifndef KEYBOX_SRC_ENGINE_ENGINE_STATE_H_
#define KEYBOX_SRC_ENGINE_ENGINE_STATE_H_

#include <keybox/status.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine.h"
#include "format.h"
#include "node.h"

namespace keybox::internal {

struct PathEntry {
  std::uint16_t block = 0;
  std::uint8_t index = 0;
  std::uint8_t flag = 0;
};

// The fields of the working KeyHeader the engine reads and changes, decoded:
// the lasting fields of format.h, then the working state.
struct KeyState : KeyHeaderFields {
  std::uint16_t cachedBlock = 0;
  std::uint16_t posBlock = 0;
  std::uint8_t posIndex = 0;
  std::uint8_t posFlag = 0;
  std::uint8_t stackDepth = 0;  // bytes: 4 per path stack entry
  std::array<PathEntry, kPathStackEntries> path{};
};

// The fields of the working DataHeader, decoded.
struct DataState : DataHeaderFields {
  std::uint32_t currentRecord = 0;  // 24-bit
};

// posFlag values.
inline constexpr std::uint8_t kOnEntry = 0;
inline constexpr std::uint8_t kBetween = 1;
// posIndex in the middle of a backward step: the place before entry 0.
inline constexpr std::uint8_t kBeforeFirst = 255;
// Largest entry buffer: left child, key, record, right child.
inline constexpr std::size_t kEntryBufferSize = kMaxKeyLength + kEntryWithChildrenOverhead;
// A node plus room for the one extra entry an insertion into a full node
// holds before it is split.
inline constexpr std::size_t kWorkNodeSize = kBlockSize + kMaxKeyLength + kEntryOverhead;

// A node the call's descent passed: its count and what FindInNode and the
// node's child pointer answered there for the call's key. Every fact comes
// from the block's bytes alone, so it holds until the block is written.
// Not initialised: a step is written before it is read.
struct DescentStep {
  std::uint16_t block;  // 0: nothing known
  std::uint16_t child;  // the child the descent went on to; 0 when it ended here
  std::uint8_t count;
  std::uint8_t index;
  bool found;
};

struct Engine {
  // The buffers entry, work and scratch are not cleared: every routine
  // writes the bytes of them that it reads.
  Engine(const ParameterBlock& block, const EngineIo& callbacks) : params(block), io(callbacks) {}

  const ParameterBlock& params;
  const EngineIo& io;
  bool keyInUse = false;
  bool dataInUse = false;
  bool failed = false;  // a hard failure ended the call
  KeyState k{};
  DataState d{};
  int keyLength = 0;             // k.keyLength as an int
  int entrySize = 0;             // keyLength + 5
  std::uint8_t* node = nullptr;  // the node buffer, kBlockSize bytes
  std::array<std::uint8_t, kEntryBufferSize> entry;
  std::array<std::uint8_t, kWorkNodeSize> work;
  // The nodes of the descents of this call by level, root first, so that a
  // search again for the same key (after a removal or a split) reads and
  // scans only the blocks written since (the call's key does not change
  // before its last search). descentLevels: how many levels hold a step.
  std::array<DescentStep, kPathStackEntries + 1> descent;
  int descentLevels = 0;
  // A block whose first belowCount entries are known to be below the call's
  // key (a removal took the key out of it): a search there scans from
  // entry belowCount. 0: none. Forgotten when the block is written.
  std::uint16_t belowBlock = 0;
  int belowCount = 0;
  // Free blocks an insertion will take, read and checked before it changes
  // anything: the chain links that follow them, in order. An insertion
  // splits at most every node of its path (11) and adds a root.
  std::array<std::uint16_t, kPathStackEntries + 2> plannedLinks{};
  int plannedCount = 0;
  int plannedUsed = 0;
  std::array<std::uint8_t, kBlockSize> scratch;
};

// Records a hard failure and passes its status on.
[[nodiscard]] std::int16_t Fail(Engine& e, std::int16_t status);

// On a little-endian host a PathEntry's bytes are those of a path stack
// entry in the key header, so the stack is copied whole.
inline constexpr std::size_t kPathStackBytes = kPathStackEntries * kPathStackEntrySize;
inline constexpr bool kPathEntryIsImage =
    std::endian::native == std::endian::little && sizeof(PathEntry) == kPathStackEntrySize &&
    offsetof(PathEntry, block) == 0 && offsetof(PathEntry, index) == 2 &&
    offsetof(PathEntry, flag) == 3 && std::is_trivially_copyable_v<PathEntry>;

// The header image's fields into working state and back. Inline: the fast
// paths decode and encode the working fields on every call.
inline void DecodeKeyHeader(const std::uint8_t* image, KeyState& out) {
  static_cast<KeyHeaderFields&>(out) = ReadKeyHeader(image);
  out.cachedBlock = Get16(image + kKhCachedBlock);
  out.posBlock = Get16(image + kKhPosBlock);
  out.posIndex = image[kKhPosIndex];
  out.posFlag = image[kKhPosFlag];
  out.stackDepth = image[kKhStackDepth];
  if constexpr (kPathEntryIsImage) {
    std::memcpy(out.path.data(), image + kKhPathStack, kPathStackBytes);
  } else {
    for (std::size_t i = 0; i < kPathStackEntries; ++i) {
      const std::uint8_t* p = image + kKhPathStack + i * kPathStackEntrySize;
      out.path[i] = PathEntry{Get16(p), p[2], p[3]};
    }
  }
}
// DecodeKeyHeader into e.k, with the key length and entry size it gives.
inline void DecodeKeyHeader(const std::uint8_t* image, Engine& e) {
  DecodeKeyHeader(image, e.k);
  e.keyLength = e.k.keyLength;
  e.entrySize = e.keyLength + kEntryOverhead;
}
void EncodeKeyHeader(const KeyState& in, std::uint8_t* image);
// EncodeKeyHeader of the working fields alone (the cached block, the
// position and the path stack), for a call that changes no lasting field.
inline void EncodeKeyWorking(const KeyState& in, std::uint8_t* image) {
  Put16(image + kKhCachedBlock, in.cachedBlock);
  Put16(image + kKhPosBlock, in.posBlock);
  image[kKhPosIndex] = in.posIndex;
  image[kKhPosFlag] = in.posFlag;
  image[kKhStackDepth] = in.stackDepth;
  if constexpr (kPathEntryIsImage) {
    std::memcpy(image + kKhPathStack, in.path.data(), kPathStackBytes);
  } else {
    for (std::size_t i = 0; i < kPathStackEntries; ++i) {
      std::uint8_t* p = image + kKhPathStack + i * kPathStackEntrySize;
      Put16(p, in.path[i].block);
      p[2] = in.path[i].index;
      p[3] = in.path[i].flag;
    }
  }
}
void DecodeDataHeader(const std::uint8_t* image, DataState& out);
void EncodeDataHeader(const DataState& in, std::uint8_t* image);
// EncodeDataHeader of currentRecord alone.
void EncodeDataWorking(const DataState& in, std::uint8_t* image);

// No position: posBlock 0, posIndex 1, empty path stack (posFlag kept).
void ClearPosition(KeyState& k);
inline void ClearPosition(Engine& e) {
  ClearPosition(e.k);
}

// Makes b the position's block and reads it unless the node buffer holds it.
[[nodiscard]] inline std::int16_t LoadBlock(Engine& e, std::uint16_t b) {
  e.k.posBlock = b;
  if (b == e.k.cachedBlock) return kOk;
  e.k.cachedBlock = b;
  if (const std::int16_t s = e.io.readBlock(e.io.context, b, e.node); s != kOk) return Fail(e, s);
  return kOk;
}
// Makes b the position's and the cached block and writes the node buffer.
[[nodiscard]] std::int16_t StoreBlock(Engine& e, std::uint16_t b);
// Writes the kBlockSize bytes at `bytes` as block b, leaving the position
// alone, and forgets what the descents learnt of b; when `bytes` are not the
// node buffer's, a node buffer standing for b no longer does (cachedBlock 0).
// Every block write of the engine goes through here.
[[nodiscard]] std::int16_t WriteBlockBytes(Engine& e, std::uint16_t b, const std::uint8_t* bytes);

// How the walks and the descent obtain a block the node buffer does not
// hold. A block source has
//   std::int16_t Get(Engine& e, std::uint16_t b, const std::uint8_t*& bytes) const;
// which makes `bytes` point at block b's kBlockSize bytes (0), or answers
// the status that ends the walk, and
//   bool Find(Engine& e, std::uint16_t b, const std::uint8_t* bytes, int below,
//             std::uint8_t& index) const;
// the in-node search for the call's key (FindInNodeFrom's answer), and
//   static constexpr bool kCallMemory;
// whether a descent takes and keeps what the call's earlier descents learnt
// (Engine::descent, belowBlock): true for the engine's calls.
//
// ReadIntoNode reads every block into the node buffer.
struct ReadIntoNode {
  static constexpr bool kCallMemory = true;
  std::int16_t Get(Engine& e, std::uint16_t b, const std::uint8_t*& bytes) const {
    bytes = e.node;
    if (const std::int16_t s = e.io.readBlock(e.io.context, b, e.node); s != kOk) {
      return Fail(e, s);
    }
    return kOk;
  }
  bool Find(Engine& e, std::uint16_t, const std::uint8_t* bytes, int below,
            std::uint8_t& index) const {
    return FindInNodeFrom(bytes, e.params.key, e.keyLength, below, index);
  }
};
// ViewOrRead reads a block in place where the io can view it (viewBlock),
// else into the node buffer; the walk's bytes then point at the view, and
// TakeIntoNode copies the last block into the node buffer before anything
// else reads the node buffer or writes a block.
struct ViewOrRead : ReadIntoNode {
  std::int16_t Get(Engine& e, std::uint16_t b, const std::uint8_t*& bytes) const {
    if (e.io.viewBlock != nullptr) {
      if (const std::uint8_t* view = e.io.viewBlock(e.io.context, b); view != nullptr) {
        bytes = view;
        return kOk;
      }
    }
    return ReadIntoNode::Get(e, b, bytes);
  }
};

// LoadBlock for a block that must be a node of the tree, its bytes from
// `blocks`: `bytes` points at the cached block's bytes and is made to point
// at b's. 207 for block 0, a block at or past nextBlock, or a count of 0 or
// above nodeCapacity.
template <class Blocks>
[[nodiscard]] [[gnu::always_inline]] inline std::int16_t LoadNodeFrom(Engine& e, const Blocks& blocks,
                                                        std::uint16_t b,
                                                        const std::uint8_t*& bytes) {
  if (b == 0 || b >= e.k.nextBlock) return Fail(e, kKeyPointerInvalid);
  e.k.posBlock = b;
  if (b != e.k.cachedBlock) {
    e.k.cachedBlock = b;
    if (const std::int16_t s = blocks.Get(e, b, bytes); s != kOk) return s;
  }
  const std::uint8_t n = NodeCount(bytes);
  if (n == 0 || n > e.k.nodeCapacity) return Fail(e, kKeyPointerInvalid);
  return kOk;
}
// LoadNodeFrom reading into the node buffer.
[[nodiscard]] inline std::int16_t LoadNode(Engine& e, std::uint16_t b) {
  const std::uint8_t* bytes = e.node;
  return LoadNodeFrom(e, ReadIntoNode{}, b, bytes);
}
// LoadNodeFrom viewing where it can (ViewOrRead).
inline std::int16_t LoadNodeView(Engine& e, std::uint16_t b, const std::uint8_t*& bytes) {
  return LoadNodeFrom(e, ViewOrRead{}, b, bytes);
}
// Ends a walk on viewed blocks: the node buffer takes the bytes it points at.
inline void TakeIntoNode(Engine& e, const std::uint8_t* bytes) {
  if (bytes != e.node) std::memcpy(e.node, bytes, kBlockSize);
}
// True when b is posBlock or one of the blocks on the path stack: a child
// pointer to such a block would lead back up the path.
inline bool OnPath(const Engine& e, std::uint16_t b) {
  if (b == e.k.posBlock) return true;
  for (std::size_t i = 0; i < e.k.stackDepth / kPathStackEntrySize; ++i) {
    if (e.k.path[i].block == b) return true;
  }
  return false;
}

// Pushes the position; 210 when the stack is full, and nothing is pushed.
[[nodiscard]] inline std::int16_t PushPath(Engine& e) {
  const std::size_t top = e.k.stackDepth / kPathStackEntrySize;
  if (top >= kPathStackEntries) return kStackOverflow;
  e.k.path[top] = PathEntry{e.k.posBlock, e.k.posIndex, e.k.posFlag};
  e.k.stackDepth = static_cast<std::uint8_t>(e.k.stackDepth + kPathStackEntrySize);
  return kOk;
}
// Pops the top entry into the position; false on an empty stack.
inline bool PopPath(Engine& e) {
  if (e.k.stackDepth == 0) return false;
  e.k.stackDepth = static_cast<std::uint8_t>(e.k.stackDepth - kPathStackEntrySize);
  const PathEntry& top = e.k.path[e.k.stackDepth / kPathStackEntrySize];
  e.k.posBlock = top.block;
  e.k.posIndex = top.index;
  e.k.posFlag = top.flag;
  return true;
}
// Pops the parent and loads it as a node from `blocks`; `popped` is false
// on an empty stack. 207 when the popped child index lies past the parent's
// count.
template <class Blocks>
[[nodiscard]] inline std::int16_t PopToParentFrom(Engine& e, const Blocks& blocks, bool& popped,
                                    const std::uint8_t*& bytes) {
  popped = PopPath(e);
  if (!popped) return kOk;
  const std::uint8_t index = e.k.posIndex;
  if (const std::int16_t s = LoadNodeFrom(e, blocks, e.k.posBlock, bytes); s != kOk) return s;
  if (index > NodeCount(bytes)) return Fail(e, kKeyPointerInvalid);
  return kOk;
}
// PopToParentFrom reading into the node buffer.
[[nodiscard]] inline std::int16_t PopToParent(Engine& e, bool& popped) {
  const std::uint8_t* bytes = e.node;
  return PopToParentFrom(e, ReadIntoNode{}, popped, bytes);
}

// Reads and checks the first `needed` blocks of the free block chain (fewer
// when it is shorter) and makes sure nextBlock can supply the rest, so that
// the AllocBlock calls of an insertion cannot fail halfway. 207 for a damaged
// chain, 205 when block numbers run out.
[[nodiscard]] std::int16_t PlanBlocks(Engine& e, int needed);
// A new zero-filled node in the node buffer, its number in posBlock; a block
// from the free chain must have been planned by PlanBlocks.
[[nodiscard]] std::int16_t AllocBlock(Engine& e);
// Puts the block in the node buffer (posBlock) on the free block chain.
[[nodiscard]] std::int16_t FreeBlock(Engine& e);

// The record of entry posIndex becomes currentRecord and is read into the
// data bytes.
[[nodiscard]] std::int16_t ReadCurrentRecord(Engine& e);
// Writes the data bytes as record currentRecord.
[[nodiscard]] std::int16_t WriteWholeRecord(Engine& e);
// Takes the head of the free record chain, or nextRecord, as currentRecord.
[[nodiscard]] std::int16_t AllocRecord(Engine& e);
// Puts currentRecord at the head of the free record chain.
[[nodiscard]] std::int16_t FreeRecord(Engine& e);

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_ENGINE_ENGINE_STATE_H_
