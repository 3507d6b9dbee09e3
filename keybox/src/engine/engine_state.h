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
#include <cstdint>
#include <cstring>

#include "engine.h"
#include "format.h"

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

void DecodeKeyHeader(const std::uint8_t* image, KeyState& out);
void EncodeKeyHeader(const KeyState& in, std::uint8_t* image);
// EncodeKeyHeader of the working fields alone (the cached block, the
// position and the path stack), for a call that changes no lasting field.
void EncodeKeyWorking(const KeyState& in, std::uint8_t* image);
void DecodeDataHeader(const std::uint8_t* image, DataState& out);
void EncodeDataHeader(const DataState& in, std::uint8_t* image);
// EncodeDataHeader of currentRecord alone.
void EncodeDataWorking(const DataState& in, std::uint8_t* image);

// No position: posBlock 0, posIndex 1, empty path stack (posFlag kept).
void ClearPosition(Engine& e);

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
// LoadBlock for a block that must be a node of the tree: 207 for block 0, a
// block at or past nextBlock, or a count of 0 or above nodeCapacity.
[[nodiscard]] inline std::int16_t LoadNode(Engine& e, std::uint16_t b) {
  if (b == 0 || b >= e.k.nextBlock) return Fail(e, kKeyPointerInvalid);
  if (const std::int16_t s = LoadBlock(e, b); s != kOk) return s;
  const std::uint8_t n = NodeCount(e.node);
  if (n == 0 || n > e.k.nodeCapacity) return Fail(e, kKeyPointerInvalid);
  return kOk;
}
// LoadNode for a search that may read blocks in place: `bytes` points at
// the cached block's bytes (the node buffer, or a view of the block the node
// buffer is to hold: TakeIntoNode copies it there before anything else
// reads the node buffer or writes a block) and is made to point at b's. The
// reads, the cached block, the position's block and the checks are
// LoadNode's; a block is viewed instead of read when the io can view it.
[[nodiscard]] inline std::int16_t LoadNodeView(Engine& e, std::uint16_t b,
                                               const std::uint8_t*& bytes) {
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
// Ends a LoadNodeView search: the node buffer takes the bytes it points at.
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
bool PopPath(Engine& e);
// Pops the parent and loads it as a node; `popped` is false on an empty
// stack. 207 when the popped child index lies past the parent's count.
[[nodiscard]] std::int16_t PopToParent(Engine& e, bool& popped);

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
