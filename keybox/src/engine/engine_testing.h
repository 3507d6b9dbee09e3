// SPDX-License-Identifier: MIT
// Test double for the engine: a key file and a data file held in memory,
// reached through EngineIo callbacks that count every transfer and can be
// told to fail, plus a harness that owns the buffers and header images an
// API layer would own. For tests only.
//
// A reference model of one key file and its data file at the engine's level
// (the null key included), for differential tests: std::map keys, record
// numbers handed out newest-freed first, record contents with the chain
// link written over a freed record's first bytes, the current record and
// the position. For tests only.
#ifndef KEYBOX_SRC_ENGINE_ENGINE_TESTING_H_
#define KEYBOX_SRC_ENGINE_ENGINE_TESTING_H_

#include <keybox/keybox.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine.h"
#include "engine_state.h"
#include "format.h"
#include "node.h"

namespace keybox::internal {

using Block = std::array<std::uint8_t, kBlockSize>;

struct IoTally {
  int blockReads = 0;
  int blockWrites = 0;
  int recordReads = 0;  // record 0 included: the callback is still called
  int recordWrites = 0;
  int spaceQueries = 0;
};

struct MemoryFiles {
  std::vector<Block> blocks;       // the key file, block 0 included
  std::vector<std::uint8_t> data;  // the data file, header included
  IoTally tally;
  std::vector<std::uint16_t> blockWrites;  // block numbers in write order
  // Countdown to an injected failure per kind of call: 1 fails the next
  // call of that kind, 0 never fails. A failing call transfers nothing.
  int failBlockRead = 0;
  int failBlockWrite = 0;
  int failRecordRead = 0;
  int failRecordWrite = 0;
  int failDiskSpace = 0;
  std::int16_t failStatus = kIoError;
  // Whether blocks are viewed in place (MemViewBlock) besides being read.
  bool views = true;
  // As in the library: views end with the call's first write, free-space
  // question (which reserves growth) or failure, since the library's
  // mapping may move then. Cleared at the start of every call.
  bool viewsEnded = false;
  bool failed = false;        // an injected failure has happened
  int callsAfterFailure = 0;  // callbacks made after it
  DiskSpace keySpace{.freeClusters = 1 << 20, .bytesPerCluster = 4096, .volume = 1};
  DiskSpace dataSpace{.freeClusters = 1 << 20, .bytesPerCluster = 4096, .volume = 1};
};

// Counts the call and answers whether it is the one to fail.
inline bool Fails(MemoryFiles& f, int& countdown) {
  if (f.failed) ++f.callsAfterFailure;
  if (countdown == 0 || --countdown != 0) return false;
  f.failed = true;
  f.viewsEnded = true;
  return true;
}

inline std::int16_t MemReadBlock(void* context, std::uint16_t block, std::uint8_t* node) {
  auto& f = *static_cast<MemoryFiles*>(context);
  ++f.tally.blockReads;
  if (Fails(f, f.failBlockRead)) return f.failStatus;
  if (block >= f.blocks.size()) return kIoError;  // a short read
  std::memcpy(node, f.blocks[block].data(), kBlockSize);
  return kOk;
}

// A view counts as a block read. While a block read is set to fail, or
// when views are off, it answers null, so the engine reads the block and
// meets the failure where it would have.
inline const std::uint8_t* MemViewBlock(void* context, std::uint16_t block) {
  auto& f = *static_cast<MemoryFiles*>(context);
  if (!f.views || f.viewsEnded || f.failBlockRead != 0 || block >= f.blocks.size()) {
    return nullptr;
  }
  if (f.failed) ++f.callsAfterFailure;
  ++f.tally.blockReads;
  return f.blocks[block].data();
}

inline std::int16_t MemWriteBlock(void* context, std::uint16_t block, const std::uint8_t* node) {
  auto& f = *static_cast<MemoryFiles*>(context);
  ++f.tally.blockWrites;
  f.viewsEnded = true;
  if (Fails(f, f.failBlockWrite)) return f.failStatus;
  if (block == 0) return kIoError;  // the header block is not the engine's
  if (block >= f.blocks.size()) f.blocks.resize(block + 1, Block{});
  std::memcpy(f.blocks[block].data(), node, kBlockSize);
  f.blockWrites.push_back(block);
  return kOk;
}

inline std::int16_t MemReadRecord(void* context, std::uint16_t count, std::uint32_t record,
                                  std::uint8_t offset, std::uint16_t recordLength,
                                  std::uint8_t* transfer) {
  auto& f = *static_cast<MemoryFiles*>(context);
  ++f.tally.recordReads;
  if (Fails(f, f.failRecordRead)) return f.failStatus;
  if (record == 0) {
    std::fill(transfer, transfer + count, std::uint8_t{0});
    return kOk;
  }
  const std::uint64_t at = RecordOffset(record, recordLength) + offset;
  if (at + count > f.data.size()) return kIoError;
  std::memcpy(transfer, f.data.data() + at, count);
  return kOk;
}

inline std::int16_t MemWriteRecord(void* context, std::uint16_t count, std::uint32_t record,
                                   std::uint8_t offset, std::uint16_t recordLength,
                                   const std::uint8_t* transfer) {
  auto& f = *static_cast<MemoryFiles*>(context);
  ++f.tally.recordWrites;
  f.viewsEnded = true;
  if (Fails(f, f.failRecordWrite)) return f.failStatus;
  if (record == 0) return kIoError;
  const std::uint64_t at = RecordOffset(record, recordLength) + offset;
  if (at + count > f.data.size()) f.data.resize(at + count, 0);
  std::memcpy(f.data.data() + at, transfer, count);
  return kOk;
}

inline std::int16_t MemDiskSpace(void* context, bool dataFile, DiskSpace& out) {
  auto& f = *static_cast<MemoryFiles*>(context);
  ++f.tally.spaceQueries;
  f.viewsEnded = true;
  if (Fails(f, f.failDiskSpace)) return f.failStatus;
  out = dataFile ? f.dataSpace : f.keySpace;
  return kOk;
}

// A node image: P0, then (key, record, right child) per entry.
struct NodeEntry {
  std::string key;  // blank-padded to the key length
  std::uint32_t record = 0;
  std::uint16_t right = 0;
};

inline Block MakeNode(int keyLength, std::uint16_t p0, const std::vector<NodeEntry>& entries) {
  Block b;
  b.fill(0x20);
  const int es = keyLength + kEntryOverhead;
  b[0] = static_cast<std::uint8_t>(entries.size());
  Put16(&b[1], p0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string k = entries[i].key;
    k.resize(keyLength, ' ');
    std::uint8_t* at = &b[KeyOffset(es, static_cast<int>(i))];
    std::memcpy(at, k.data(), keyLength);
    Put24(at + keyLength, entries[i].record);
    Put16(at + keyLength + 3, entries[i].right);
  }
  return b;
}

// The headers and buffers of one key handle and one data handle, over a
// newly created key file and data file in memory.
struct EngineHarness {
  int keyLength;
  int recordLength;
  MemoryFiles files;
  EngineIo io;
  std::array<std::uint8_t, kKeyHeaderSize> keyHeader{};
  std::array<std::uint8_t, kDataHeaderSize> dataHeader{};
  Block node{};
  std::vector<std::uint8_t> transfer;
  std::string key;     // the key bytes of the last call
  std::string record;  // the record bytes of the last call

  EngineHarness(int kl, int rl) : keyLength(kl), recordLength(rl) {
    io = EngineIo{.context = &files,
                  .readBlock = MemReadBlock,
                  .viewBlock = MemViewBlock,
                  .writeBlock = MemWriteBlock,
                  .readRecordBytes = MemReadRecord,
                  .writeRecordBytes = MemWriteRecord,
                  .diskSpace = MemDiskSpace};
    keyHeader[kKhSignature] = kKeySignature;
    Put16(&keyHeader[kKhRootBlock], 1);
    Put24(&keyHeader[kKhKeyCount], 1);
    Put16(&keyHeader[kKhNextBlock], 2);
    keyHeader[kKhKeyLength] = static_cast<std::uint8_t>(kl);
    keyHeader[kKhNodeCapacity] = static_cast<std::uint8_t>(NodeCapacity(kl));
    Put16(&keyHeader[kKhCachedBlock], 0);  // as after an open
    keyHeader[kKhPosIndex] = 1;
    files.blocks.resize(2);
    files.blocks[0].fill(0x20);
    files.blocks[1] = MakeNode(kl, 0, {NodeEntry{std::string(kl, '\0'), 0, 0}});
    dataHeader[kDhSignature] = kDataSignature;
    Put16(&dataHeader[kDhRecordLength], static_cast<std::uint16_t>(rl));
    Put24(&dataHeader[kDhNextRecord], 1);
    files.data.assign(kDataHeaderSize, 0);
    transfer.assign(rl, 0x20);
    SyncHeaders();
  }
  EngineHarness(const EngineHarness&) = delete;
  EngineHarness& operator=(const EngineHarness&) = delete;

  // The header images as the files hold them after a close.
  void SyncHeaders() {
    std::memcpy(files.blocks[0].data(), keyHeader.data(), kKeyHeaderSize);
    std::memcpy(files.data.data(), dataHeader.data(), kDataHeaderSize);
  }

  std::int16_t Call(std::int16_t function) {
    key.resize(keyLength, ' ');
    record.resize(recordLength, ' ');
    ParameterBlock block{.function = function,
                         .nodeBuffer = node.data(),
                         .transferBuffer = transfer.data(),
                         .key = reinterpret_cast<std::uint8_t*>(key.data()),
                         .data = reinterpret_cast<std::uint8_t*>(record.data()),
                         .keyHeader = keyHeader.data(),
                         .dataHeader = dataHeader.data(),
                         .keyDrive = 3,
                         .dataDrive = 3,
                         .io = &io};
    files.viewsEnded = false;
    const std::int16_t status = EngineCall(block);
    SyncHeaders();
    return status;
  }

  std::int16_t Reset() { return Call(kFnResetKeyFile); }
  std::int16_t Add(const std::string& k, const std::string& r = "") {
    key = k;
    record = r.empty() ? "rec " + k : r;
    return Call(kFnAddRecord);
  }
  std::int16_t Put(const std::string& k) {
    key = k;
    return Call(kFnPutKey);
  }
  std::int16_t Find(const std::string& k) {
    key = k;
    return Call(kFnGetEqual);
  }
  std::int16_t Next() { return Call(kFnGetNext); }
  std::int16_t Prev() { return Call(kFnGetPrev); }
  std::int16_t Update(const std::string& r) {
    record = r;
    return Call(kFnUpdateRecord);
  }
  std::int16_t DeleteKey(const std::string& k) {
    key = k;
    return Call(kFnDeleteKey);
  }
  std::int16_t DeleteRecord(const std::string& k) {
    key = k;
    return Call(kFnDeleteRecord);
  }

  KeyState Key() const {
    KeyState k;
    DecodeKeyHeader(keyHeader.data(), k);
    return k;
  }
  DataState Data() const {
    DataState d;
    DecodeDataHeader(dataHeader.data(), d);
    return d;
  }
  // The key of the last call without its blank padding.
  std::string Trimmed() const { return key.substr(0, key.find_last_not_of(' ') + 1); }
  std::vector<std::uint8_t> KeyImage() const {
    std::vector<std::uint8_t> out;
    for (const Block& b : files.blocks) out.insert(out.end(), b.begin(), b.end());
    return out;
  }
  // Replaces a block of the key file, invalidating the node buffer.
  void SetBlock(std::uint16_t n, const Block& b) {
    if (n >= files.blocks.size()) files.blocks.resize(n + 1, Block{});
    files.blocks[n] = b;
    Put16(&keyHeader[kKhCachedBlock], 0);
  }
  void ResetTally() {
    files.tally = IoTally{};
    files.blockWrites.clear();
  }
};

}  // namespace keybox::internal

namespace keybox::internal {

// How many times the usual number of calls a randomized test makes: the
// environment variable KEYBOX_SOAK, 1 when unset.
inline int SoakFactor() {
  const char* soak = std::getenv("KEYBOX_SOAK");
  const int factor = soak != nullptr ? std::atoi(soak) : 1;
  return factor > 0 ? factor : 1;
}

// The seed of a randomized test: KEYBOX_SEED when set (to vary soak runs),
// else the test's own fixed seed.
inline std::uint32_t TestSeed(std::uint32_t fixed) {
  const char* seed = std::getenv("KEYBOX_SEED");
  return seed != nullptr ? static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10)) + fixed
                         : fixed;
}

struct ModelResult {
  std::int16_t status = 0;
  std::string key;           // the key delivered by a successful step
  std::uint32_t record = 0;  // the record number the entry names
};

// The data file: contents of records ever written and the free chain.
struct RecordModel {
  int recordLength = 0;
  std::map<std::uint32_t, std::string> content;
  std::vector<std::uint32_t> freeChain;  // back() is the head
  std::set<std::uint32_t> freed;
  std::uint32_t nextRecord = 1;
  std::uint32_t current = 0;

  std::uint32_t Alloc() {
    if (freeChain.empty()) return nextRecord++;
    const std::uint32_t r = freeChain.back();
    freeChain.pop_back();
    freed.erase(r);
    return r;
  }
  void Free(std::uint32_t r) {
    std::string& bytes = content[r];
    const std::uint32_t head = freeChain.empty() ? 0 : freeChain.back();
    std::uint8_t link[3];
    Put24(link, head);
    bytes.replace(0, 3, reinterpret_cast<const char*>(link), 3);
    freeChain.push_back(r);
    freed.insert(r);
  }
  bool IsFree(std::uint32_t r) const { return freed.count(r) != 0; }
  std::uint32_t Live() const { return nextRecord - 1 - static_cast<std::uint32_t>(freed.size()); }
  // The bytes a read of record r delivers.
  std::string Read(std::uint32_t r) const {
    if (r == 0) return std::string(recordLength, '\0');
    const auto it = content.find(r);
    return it == content.end() ? std::string() : it->second;
  }
};

// One key file: its keys (the null key included) and the position.
struct KeyModel {
  enum class Where { kNone, kAnchor, kEnd };
  int keyLength = 0;
  std::map<std::string, std::uint32_t> keys;
  Where where = Where::kNone;
  std::string anchor;  // on this key, or between where it would be

  explicit KeyModel(int kl) : keyLength(kl) { keys[std::string(kl, '\0')] = 0; }

  bool Empty() const { return keys.size() <= 1; }
  void At(const std::string& key) {
    where = Where::kAnchor;
    anchor = key;
  }
  void Clear() { where = Where::kNone; }

  ModelResult Insert(RecordModel& data, const std::string& key, const std::string* record) {
    At(key);
    if (keys.count(key) != 0) {
      data.current = 0;
      return {kKeyExists, "", 0};
    }
    if (record != nullptr) {
      data.current = data.Alloc();
      data.content[data.current] = *record;
    }
    keys[key] = data.current;
    return {kOk, "", data.current};
  }

  ModelResult Find(RecordModel& data, const std::string& key) {
    if (Empty()) {
      Clear();
      data.current = 0;
      return {kEmptyFile, "", 0};
    }
    At(key);
    const auto it = keys.find(key);
    if (it == keys.end()) {
      data.current = 0;
      return {kKeyNotFound, "", 0};
    }
    data.current = it->second;
    return {kOk, "", it->second};
  }

  ModelResult Next(RecordModel& data) {
    if (Empty()) {
      Clear();
      data.current = 0;
      return {kEmptyFile, "", 0};
    }
    auto it = keys.begin();
    if (where == Where::kEnd) {
      it = keys.end();
    } else if (where == Where::kAnchor) {
      it = keys.upper_bound(anchor);
    }
    if (it == keys.end()) {
      where = Where::kEnd;
      data.current = 0;
      return {kEndOfFile, "", 0};
    }
    At(it->first);
    data.current = it->second;
    return {kOk, it->first, it->second};
  }

  ModelResult Prev(RecordModel& data) {
    if (Empty()) {
      Clear();
      data.current = 0;
      return {kEmptyFile, "", 0};
    }
    if (where == Where::kNone) {
      data.current = 0;
      return {kTopOfFile, "", 0};
    }
    auto it = where == Where::kEnd ? keys.end() : keys.lower_bound(anchor);
    if (it == keys.begin()) {
      Clear();
      data.current = 0;
      return {kTopOfFile, "", 0};
    }
    --it;
    At(it->first);
    data.current = it->second;
    return {kOk, it->first, it->second};
  }

  // DeleteKey; with `data`, DeleteRecord. The caller must not free a record
  // that is free already.
  ModelResult Remove(RecordModel* data, const std::string& key) {
    if (Empty()) return {kEmptyFile, "", 0};
    const auto it = keys.find(key);
    At(key);
    if (it == keys.end()) return {kKeyNotFound, "", 0};
    const std::uint32_t record = it->second;
    keys.erase(it);
    if (Empty()) Clear();
    if (data != nullptr) {
      if (record != 0) data->Free(record);
      data->current = 0;
    }
    return {kOk, "", record};
  }
};

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_ENGINE_ENGINE_TESTING_H_
