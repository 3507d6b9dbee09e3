// SPDX-License-Identifier: MIT
// Working headers, block loading and storing, the path stack and the free
// block chain.
#include "engine_state.h"

#include <keybox/status.h>

#include <cstring>

#include "node.h"

namespace keybox::internal {
std::int16_t Fail(Engine& e, std::int16_t status) {
  e.failed = true;
  return status;
}

void EncodeKeyHeader(const KeyState& in, std::uint8_t* image) {
  Put16(image + kKhRootBlock, in.rootBlock);
  Put24(image + kKhKeyCount, in.keyCount & k24BitMask);
  Put16(image + kKhFreeBlockHead, in.freeBlockHead);
  Put16(image + kKhNextBlock, in.nextBlock);
  image[kKhKeyLength] = in.keyLength;
  image[kKhNodeCapacity] = in.nodeCapacity;
  EncodeKeyWorking(in, image);
}

void DecodeDataHeader(const std::uint8_t* image, DataState& out) {
  static_cast<DataHeaderFields&>(out) = ReadDataHeader(image);
  out.currentRecord = Get24(image + kDhCurrentRecord);
}

void EncodeDataHeader(const DataState& in, std::uint8_t* image) {
  Put16(image + kDhRecordLength, in.recordLength);
  Put24(image + kDhRecordCount, in.recordCount & k24BitMask);
  Put24(image + kDhFreeRecordHead, in.freeRecordHead & k24BitMask);
  Put24(image + kDhNextRecord, in.nextRecord & k24BitMask);
  EncodeDataWorking(in, image);
}

void EncodeDataWorking(const DataState& in, std::uint8_t* image) {
  Put24(image + kDhCurrentRecord, in.currentRecord & k24BitMask);
}

void ClearPosition(KeyState& k) {
  k.posBlock = 0;
  k.posIndex = 1;
  k.stackDepth = 0;
}

std::int16_t StoreBlock(Engine& e, std::uint16_t b) {
  e.k.posBlock = b;
  e.k.cachedBlock = b;
  return WriteBlockBytes(e, b, e.node);
}

std::int16_t WriteBlockBytes(Engine& e, std::uint16_t b, const std::uint8_t* bytes) {
  // Bytes other than the node buffer's: should it stand for b, it no longer does.
  if (bytes != e.node && b == e.k.cachedBlock) e.k.cachedBlock = 0;
  if (b == e.belowBlock) e.belowBlock = 0;
  for (int level = 0; level < e.descentLevels; ++level) {
    if (e.descent[level].block == b) e.descent[level].block = 0;
  }
  if (const std::int16_t s = e.io.writeBlock(e.io.context, b, bytes); s != kOk) return Fail(e, s);
  return kOk;
}

std::int16_t PlanBlocks(Engine& e, int needed) {
  e.plannedCount = 0;
  e.plannedUsed = 0;
  std::uint16_t head = e.k.freeBlockHead;
  while (e.plannedCount < needed && head != 0) {
    // A head past the file's end or one that is a node this insertion
    // changes can only come from a damaged chain.
    if (head >= e.k.nextBlock || OnPath(e, head)) return Fail(e, kKeyPointerInvalid);
    if (const std::int16_t s = e.io.readBlock(e.io.context, head, e.scratch.data()); s != kOk) {
      return Fail(e, s);
    }
    const std::uint16_t link = Get16(e.scratch.data());
    // The heads read so far are freeBlockHead and the links before this one;
    // a link back to any of them is a cycle.
    if (link >= e.k.nextBlock || link == e.k.freeBlockHead) return Fail(e, kKeyPointerInvalid);
    for (int i = 0; i < e.plannedCount; ++i) {
      if (e.plannedLinks[i] == link) return Fail(e, kKeyPointerInvalid);
    }
    e.plannedLinks[e.plannedCount++] = link;
    head = link;
  }
  // Block numbers are 16-bit: nextBlock must never wrap round to the header
  // block.
  const int fresh = needed - e.plannedCount;
  if (static_cast<int>(e.k.nextBlock) + fresh > kMaxNextBlock) return kDiskFull;
  return kOk;
}

std::int16_t AllocBlock(Engine& e) {
  if (e.k.freeBlockHead != 0) {
    if (e.plannedUsed >= e.plannedCount) return Fail(e, kKeyPointerInvalid);
    e.k.posBlock = e.k.freeBlockHead;
    e.k.freeBlockHead = e.plannedLinks[e.plannedUsed++];
  } else {
    if (e.k.nextBlock >= kMaxNextBlock) return Fail(e, kDiskFull);
    e.k.posBlock = e.k.nextBlock;
    e.k.nextBlock = static_cast<std::uint16_t>(e.k.nextBlock + 1);
  }
  std::memset(e.node, 0, kBlockSize);
  // The buffer no longer holds the block as it is on disk until it is stored.
  e.k.cachedBlock = 0;
  e.k.posIndex = 0;
  return kOk;
}

std::int16_t FreeBlock(Engine& e) {
  Put16(e.node, e.k.freeBlockHead);
  if (const std::int16_t s = StoreBlock(e, e.k.posBlock); s != kOk) return s;
  e.k.freeBlockHead = e.k.posBlock;
  return kOk;
}

}  // namespace keybox::internal
