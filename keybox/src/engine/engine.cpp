// SPDX-License-Identifier: MIT
// EngineCall: the function table, the header copy-in and copy-back, and the
// engine functions as thin shells over the B-tree operations.
#include "engine.h"

#include <keybox/status.h>

#include <array>
#include <cstring>

#include "btree.h"
#include "engine_state.h"
#include "node.h"

namespace keybox::internal {
namespace {

[[nodiscard]] std::int16_t ResetKeyFileFn(Engine& e) {
  ClearPosition(e);
  return kOk;
}

[[nodiscard]] std::int16_t GetEqualFn(Engine& e) {
  std::int16_t s = SearchKey(e);
  if (s == kOk) s = ReadCurrentRecord(e);
  if (s != kOk) e.d.currentRecord = 0;
  return s;
}

// The key and record of the entry at the position after a successful step.
[[nodiscard]] std::int16_t DeliverEntry(Engine& e) {
  std::memcpy(e.params.key, e.node + KeyOffset(e.entrySize, e.k.posIndex), e.keyLength);
  return ReadCurrentRecord(e);
}

[[nodiscard]] std::int16_t GetNextFn(Engine& e) {
  std::int16_t s = StepNext(e);
  if (s == kOk) s = DeliverEntry(e);
  if (s != kOk) e.d.currentRecord = 0;
  return s;
}

[[nodiscard]] std::int16_t GetPrevFn(Engine& e) {
  // A position between entries counts as being on entry posIndex.
  e.k.posFlag = kOnEntry;
  std::int16_t s = StepPrev(e);
  if (s == kOk) s = DeliverEntry(e);
  if (s == kTopOfFile) ClearPosition(e);
  if (s != kOk) e.d.currentRecord = 0;
  return s;
}

[[nodiscard]] std::int16_t AddRecordFn(Engine& e) {
  return InsertKey(e, true);
}

[[nodiscard]] std::int16_t PutKeyFn(Engine& e) {
  return InsertKey(e, false);
}

[[nodiscard]] std::int16_t UpdateRecordFn(Engine& e) {
  // A current record at or past nextRecord can only come from a damaged key
  // entry; writing it would grow the data file past its records.
  if (e.d.currentRecord == 0 || e.d.currentRecord >= e.d.nextRecord) return kDataPointerInvalid;
  return WriteWholeRecord(e);
}

[[nodiscard]] std::int16_t DeleteRecordFn(Engine& e) {
  std::int16_t s = RemoveKey(e);
  if (s != kOk) return s;
  const std::uint32_t record = e.d.currentRecord;
  // The freed record's first bytes now hold the chain link; with no current
  // record an UpdateRecord cannot overwrite it.
  e.d.currentRecord = 0;
  // Record 0 names no record (a key added by PutKey without a current
  // record): there is nothing to free.
  if (record == 0) return kOk;
  if (record >= e.d.nextRecord) return kDataPointerInvalid;
  e.d.currentRecord = record;
  s = FreeRecord(e);
  e.d.currentRecord = 0;
  return s;
}

[[nodiscard]] std::int16_t DeleteKeyFn(Engine& e) {
  return RemoveKey(e);
}

using FunctionBody = std::int16_t (*)(Engine&);

// Indexed by the function number; null: not implemented.
constexpr std::array<FunctionBody, 12> kFunctions = {{
    ResetKeyFileFn,
    GetEqualFn,
    GetNextFn,
    GetPrevFn,
    AddRecordFn,
    PutKeyFn,
    UpdateRecordFn,
    nullptr,
    DeleteRecordFn,
    DeleteKeyFn,
    nullptr,
    nullptr,
}};

// Whether the function can change the lasting fields of the key header,
// and those of the data header; the others change only the working fields
// (the cached block, the position, the path stack, the current record).
// `function` is a number of kFunctions.
constexpr unsigned Bit(std::int16_t function) {
  return 1u << function;
}
constexpr unsigned kKeyFileChangers =
    Bit(kFnAddRecord) | Bit(kFnPutKey) | Bit(kFnDeleteRecord) | Bit(kFnDeleteKey);
constexpr unsigned kDataFileChangers = Bit(kFnAddRecord) | Bit(kFnDeleteRecord);
bool ChangesKeyFile(std::int16_t function) {
  return (kKeyFileChangers & Bit(function)) != 0;
}
bool ChangesDataFile(std::int16_t function) {
  return (kDataFileChangers & Bit(function)) != 0;
}

// The key header fields that every B-tree function relies on for staying
// inside its buffers.
bool KeyHeaderUsable(const KeyState& k) {
  return KeyShapeSound(k.keyLength, k.nodeCapacity) && k.stackDepth % kPathStackEntrySize == 0 &&
         k.stackDepth <= kPathStackEntries * kPathStackEntrySize;
}

}  // namespace

EngineFields FieldsOf(std::int16_t function) {
  switch (function) {
    case kFnResetKeyFile:
      return {false, false, false, false, true, false, false, false};
    case kFnGetEqual:
    case kFnGetNext:
    case kFnGetPrev:
    case kFnAddRecord:
      return {true, true, true, true, true, true, true, true};
    case kFnPutKey:
      return {true, false, true, false, true, true, true, true};
    case kFnUpdateRecord:
      return {false, true, false, true, false, true, false, true};
    case kFnDeleteRecord:
      return {true, true, true, false, true, true, true, true};
    case kFnDeleteKey:
      return {true, false, true, false, true, false, true, false};
    default:
      return {false, false, false, false, false, false, false, false};
  }
}

std::int16_t EngineCall(const ParameterBlock& block) {
  if (block.function < 0 || static_cast<std::size_t>(block.function) >= kFunctions.size()) {
    return kFunctionNotImplemented;
  }
  const FunctionBody run = kFunctions[static_cast<std::size_t>(block.function)];
  if (run == nullptr) return kFunctionNotImplemented;
  const EngineFields fields = FieldsOf(block.function);
  if (block.io == nullptr) return kIoError;  // no way to reach the files

  Engine e(block, *block.io);
  e.keyInUse = fields.keyHeader;
  e.dataInUse = fields.dataHeader;
  e.node = block.nodeBuffer;
  if (e.keyInUse) DecodeKeyHeader(block.keyHeader, e);
  if (e.dataInUse) DecodeDataHeader(block.dataHeader, e.d);

  std::int16_t status;
  if (e.keyInUse && block.function != kFnResetKeyFile && !KeyHeaderUsable(e.k)) {
    status = Fail(e, kKeyPointerInvalid);
  } else {
    status = run(e);
  }

  if (e.failed) {
    // The node buffer may hold a block that was only half read or never
    // written, and the position may name blocks that are not what it says.
    e.k.cachedBlock = 0;
    ClearPosition(e);
    e.d.currentRecord = 0;
  }
  // The encoders write every field they decoded and nothing else, so the
  // header bytes outside those fields stay as they were; the lasting fields
  // only when the function can have changed them.
  if (e.keyInUse) {
    if (ChangesKeyFile(block.function)) {
      EncodeKeyHeader(e.k, block.keyHeader);
    } else {
      EncodeKeyWorking(e.k, block.keyHeader);
    }
  }
  if (e.dataInUse) {
    if (ChangesDataFile(block.function)) {
      EncodeDataHeader(e.d, block.dataHeader);
    } else {
      EncodeDataWorking(e.d, block.dataHeader);
    }
  }
  return status;
}

void ClearKeyPosition(std::uint8_t* keyHeader) {
  KeyState k;
  DecodeKeyHeader(keyHeader, k);
  ClearPosition(k);
  EncodeKeyWorking(k, keyHeader);
}

std::int16_t EngineReposition(const ParameterBlock& block, const std::uint8_t* anchor) {
  if (block.io == nullptr || block.keyHeader == nullptr || block.nodeBuffer == nullptr) {
    return kIoError;
  }
  std::array<std::uint8_t, kMaxKeyLength> key{};
  ParameterBlock search = block;
  search.key = key.data();
  Engine e(search, *block.io);
  e.keyInUse = true;
  e.node = block.nodeBuffer;
  DecodeKeyHeader(block.keyHeader, e);
  bool have = false;
  bool before = false;  // the position is before the key found
  bool after = false;   // the position is after the key found
  if (anchor != nullptr && KeyHeaderUsable(e.k)) {
    std::memcpy(key.data(), anchor, static_cast<std::size_t>(e.keyLength));
    have = true;
  } else if (KeyHeaderUsable(e.k) && e.k.posBlock != 0 && e.k.cachedBlock == e.k.posBlock) {
    const std::uint8_t n = NodeCount(e.node);
    std::uint8_t at = e.k.posIndex;
    const bool end = e.k.posFlag != kOnEntry && at == n && n > 0 && n <= e.k.nodeCapacity;
    if (e.k.posFlag == kOnEntry && at < n) {
      have = true;
    } else if (e.k.posFlag != kOnEntry && at < n) {
      have = before = true;
    } else if (end && e.k.stackDepth == 0) {
      // Past the root's last entry: a walk that reached the end. The search
      // for a key after every key leaves the position there again.
      std::memset(key.data(), kLastKeyByte, static_cast<std::size_t>(e.keyLength));
      have = true;
    } else if (end && ChildAt(e.node, e.entrySize, n) == 0) {
      // Past a leaf's last entry: after that key, so that a GetPrev answers
      // it and a GetNext the key that follows it.
      at = static_cast<std::uint8_t>(n - 1);
      have = after = true;
    }
    if (have && n <= e.k.nodeCapacity) {
      if (at < n) std::memcpy(key.data(), e.node + KeyOffset(e.entrySize, at), e.keyLength);
    } else {
      have = false;
    }
  }
  e.k.cachedBlock = 0;
  std::int16_t status = kOk;
  if (!have) {
    ClearPosition(e);
  } else {
    status = SearchKey(e);
    if (status == kOk && before) e.k.posFlag = kBetween;
    if (status == kOk && after) {
      // Before the key that follows it; at the end, where the step stops.
      status = StepNext(e);
      if (status == kOk) e.k.posFlag = kBetween;
      if (status == kEndOfFile) status = kOk;
    }
    if (status == kKeyNotFound || status == kEmptyFile) status = kOk;
    if (status != kOk || e.failed) {
      e.k.cachedBlock = 0;
      ClearPosition(e);
    }
  }
  EncodeKeyWorking(e.k, block.keyHeader);
  return status;
}

}  // namespace keybox::internal
