// SPDX-License-Identifier: MIT
// Engine calls with header write-through and I/O failure handling.
#include "engine_dispatch.h"

#include <keybox/keybox.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "fast_path.h"
#include "format.h"
#include "handle_io.h"
#include "handles.h"
#include "host.h"
#include "host_call.h"

namespace keybox::internal {
namespace {

// Bytes 0 to 11 of both headers are their lasting part; from byte 12 on they
// hold working state (cached block, position, current record) that every
// open resets.
constexpr std::size_t kKeyHeaderLasting = kKhCachedBlock;
constexpr std::size_t kDataHeaderLasting = kDhWorkingBytes;

// Unused fields are cleared rather than left from the previous call, so the
// block never refers to a caller's string that may no longer exist. Each
// field is written once.
void FillBlock(std::int16_t function, const EngineFields& f, std::string* keyBytes,
               std::string* recordBytes, const EngineIo& io) {
  KeyHandle& key = CurrentKey();
  DataHandle& data = CurrentData();
  ParameterBlock& block = State().block;
  block.function = function;
  block.nodeBuffer = f.node ? key.node.data() : nullptr;
  block.transferBuffer = f.transfer ? data.transfer.data() : nullptr;
  block.key = f.key && keyBytes != nullptr ? Bytes(*keyBytes) : nullptr;
  block.data = f.record && recordBytes != nullptr ? Bytes(*recordBytes) : nullptr;
  block.keyHeader = f.keyHeader ? key.header.data() : nullptr;
  block.dataHeader = f.dataHeader ? data.header.data() : nullptr;
  block.keyDrive = f.keyDrive ? key.drive : std::int16_t{0};
  block.dataDrive = f.dataDrive ? data.drive : std::int16_t{0};
  block.io = &io;
}

// True when the lasting parts of two header images differ (a fixed-size
// compare the compiler does in two loads).
template <std::size_t kLasting, std::size_t kSize>
bool LastingChanged(const std::array<std::uint8_t, kSize>& before,
                    const std::array<std::uint8_t, kSize>& after) {
  static_assert(kLasting <= kSize);
  return std::memcmp(before.data(), after.data(), kLasting) != 0;
}

}  // namespace

std::int16_t WriteKeyHeader(const KeyHandle& handle) {
  return WriteAt(handle.file, 0, handle.header.data(), handle.header.size());
}

std::int16_t WriteDataHeader(const DataHandle& handle) {
  return WriteAt(handle.file, 0, handle.header.data(), handle.header.size());
}

namespace {

// Reads the lasting bytes of the file's key header into the image (the
// working bytes stay the handle's own) and finds the position again in the
// tree as it now is.
[[nodiscard]] std::int16_t RefreshKey(KeyHandle& key) {
  std::array<std::uint8_t, kKeyHeaderLasting> lasting;
  if (const std::int16_t s = ReadExactAt(key.file, 0, lasting.data(), lasting.size()); s != kOk) {
    return s;
  }
  std::copy(lasting.begin(), lasting.end(), key.header.begin());
  NoteFormatLength(key.file,
                   static_cast<std::uint64_t>(Get16(&key.header[kKhNextBlock])) * kBlockSize);
  ++key.changes;
  IoCall call;
  const EngineIo io = HandleIo(call);
  ParameterBlock block;
  block.keyHeader = key.header.data();
  block.nodeBuffer = key.node.data();
  block.io = &io;
  // A position between keys is found again from the key the call that left
  // it sought, while that position stands. Not a failure of this call: a
  // read that fails or a tree found damaged while the position is sought
  // leaves the position cleared (the next step starts from the first key)
  // and no block cached, and the call itself then reads what it needs and
  // answers for it.
  std::uint8_t* const at = key.header.data() + kKhPosBlock;
  key.anchored = key.anchored && std::equal(key.anchorAt.begin(), key.anchorAt.end(), at);
  static_cast<void>(EngineReposition(block, key.anchored ? key.anchor.data() : nullptr));
  if (key.anchored) std::copy(at, at + key.anchorAt.size(), key.anchorAt.begin());
  return kOk;
}

[[nodiscard]] std::int16_t RefreshData(DataHandle& data) {
  std::array<std::uint8_t, kDataHeaderLasting> lasting;
  if (const std::int16_t s = ReadExactAt(data.file, 0, lasting.data(), lasting.size()); s != kOk) {
    return s;
  }
  std::copy(lasting.begin(), lasting.end(), data.header.begin());
  const std::uint32_t next = Get24(&data.header[kDhNextRecord]);
  NoteFormatLength(data.file,
                   next == 0 ? kDataHeaderSize : RecordOffset(next, RecordLengthOf(data)));
  return kOk;
}

}  // namespace

std::int16_t RefreshLocked(KeyHandle& key, DataHandle& data, FileId keyFile, FileId dataFile,
                           const bool changed[2]) {
  std::int16_t status = kOk;
  if (changed[0] && keyFile != 0) {
    status = RefreshKey(key);
    // Another open changed the file or a dead holder's call was rolled
    // back: the cached leaf and the blocks known to be sorted may be stale.
    InvalidateFastPath(key);
  }
  if (changed[1] && dataFile != 0 && status == kOk) status = RefreshData(data);
  if (status != kOk) UnlockFiles(State().locked);
  return status;
}

namespace {

// True when the lasting bytes of two header images differ.
template <std::size_t kSize, std::size_t kLasting>
inline bool LastingDiffers(const std::array<std::uint8_t, kSize>& before,
                           const std::array<std::uint8_t, kSize>& after) {
  // Two overlapping 8-byte loads a side: no call to memcmp.
  static_assert(kLasting >= 8 && kLasting <= 16 && kLasting <= kSize);
  std::uint64_t b0, b1, a0, a1;
  std::memcpy(&b0, before.data(), 8);
  std::memcpy(&b1, before.data() + kLasting - 8, 8);
  std::memcpy(&a0, after.data(), 8);
  std::memcpy(&a1, after.data() + kLasting - 8, 8);
  return ((b0 ^ a0) | (b1 ^ a1)) != 0;
}

}  // namespace

std::int16_t LockCurrent(bool useKey, bool useData) {
  KeyHandle& key = CurrentKey();
  DataHandle& data = CurrentData();
  return LockHandles(key, data, useKey ? key.file : 0, useData ? data.file : 0);
}

std::int16_t FinishCall(KeyHandle* key, DataHandle* data, int keptFirst) {
  const LockedFiles& locked = State().locked;
  std::int16_t written = kOk;
  if (data != nullptr) {
    written = WriteDataHeader(*data);
    data->headerStale = written != kOk;
  }
  if (written == kOk && key != nullptr) {
    written = WriteKeyHeader(*key);
    key->headerStale = written != kOk;
  }
  if (written == kOk || !CallJournaled(locked)) {
    // Without journals a failed header write keeps what landed; the header
    // stays stale and is written again by the next call or the close.
    KeepCall(locked, keptFirst);
    return written;
  }
  // The whole call is undone, its header writes with it: the files hold
  // the headers they held before, so none is stale. The header's failure
  // is the status.
  AbortFailedCall(locked);
  if (key != nullptr) key->headerStale = false;
  if (data != nullptr) data->headerStale = false;
  return written;
}

namespace {

// DispatchToEngine's engine call, once the locks of `keyFile` and
// `dataFile` (0: the call has no such file) are held.
[[nodiscard]] [[gnu::noinline]] std::int16_t DispatchLocked(
    std::int16_t function, const EngineFields& fields, std::string* keyBytes,
    std::string* recordBytes, EngineEntry entry, FileId keyFile, FileId dataFile) {
  Library& lib = State();
  KeyHandle& key = CurrentKey();
  DataHandle& data = CurrentData();
  const bool keyed = keyFile != 0;
  const bool dataed = dataFile != 0;
  IoCall call;
  const EngineIo io = HandleIo(call);
  FillBlock(function, fields, keyBytes, recordBytes, io);
  const std::array<std::uint8_t, kKeyHeaderSize> keyBefore = key.header;
  const std::array<std::uint8_t, kDataHeaderSize> dataBefore = data.header;

  std::int16_t status = entry(lib.block);
  lib.block.io = nullptr;  // `io` and `call` end with this call

  if (const std::int16_t failure = call.failure; failure != kOk) {
    // Without journals, a call that failed before any of its writes landed
    // left the files as they were, so the images go back to what the files'
    // headers hold and a full disk costs no record number. Once a write has
    // landed, the engine's images describe the files better: it changes a
    // count only after the write it describes and takes a block or record
    // off its chain before writing into it, so going back could put a block
    // or record that now holds live bytes back on a free chain. Those images
    // reach the files with the next call's write-through or the close;
    // nothing more is written in this call. With journals the call is
    // undone and the images go back with it. Either way the node buffer may
    // hold a block that never reached the file and the position may name
    // blocks the call changed, so both are dropped, with the current record.
    //
    // A record that could not be read in a call that wrote nothing is the
    // exception: the key file is as it was and the engine kept the position
    // on that record's key, so the next step moves past the damaged record
    // instead of starting again from the top.
    const bool atomic = CallJournaled(lib.locked);
    const bool keepEngineImages = call.writes != 0 && !atomic;
    const bool keepPosition = call.writes == 0 && call.recordUnread;
    if (atomic) AbortFailedCall(lib.locked);
    if (keyed) {
      if (keepPosition) {
        std::copy(keyBefore.begin(), keyBefore.begin() + kKeyHeaderLasting, key.header.begin());
      } else if (!keepEngineImages) {
        key.header = keyBefore;
      } else if (LastingChanged<kKeyHeaderLasting>(keyBefore, key.header)) {
        key.headerStale = true;
      }
      // The node buffer may hold a block that never reached the file, or
      // one the rollback rewrote.
      InvalidateFastPath(key);
      if (!keepPosition) ClearKeyPosition(key.header.data());
    }
    if (dataed) {
      if (!keepEngineImages) {
        data.header = dataBefore;
      } else if (LastingChanged<kDataHeaderLasting>(dataBefore, data.header)) {
        data.headerStale = true;
      }
      Put24(&data.header[kDhCurrentRecord], 0);
    }
    UnlockFiles(lib.locked);
    return status != kOk ? status : failure;
  }

  // The data header goes first, so a record's allocation is on disk before
  // the key header that counts the key pointing at it. A header whose last
  // write failed is written again even if this call did not change it.
  DataHandle* const dataHeader =
      dataed && (data.headerStale ||
                 LastingDiffers<kDataHeaderSize, kDataHeaderLasting>(dataBefore, data.header))
          ? &data
          : nullptr;
  KeyHandle* const keyHeader =
      keyed && (key.headerStale ||
                LastingDiffers<kKeyHeaderSize, kKeyHeaderLasting>(keyBefore, key.header))
          ? &key
          : nullptr;
  if (call.writes == 0 && dataHeader == nullptr && keyHeader == nullptr) {
    // Nothing written: nothing to keep.
    UnlockFiles(lib.locked);
    return status;
  }
  // A deletion keeps its key file first: a kill between the two commits
  // leaves a live record no key names, never a key naming a freed record.
  // An insertion keeps its data file first, for the same reason.
  const std::int16_t written =
      FinishCall(keyHeader, dataHeader, function == kFnDeleteRecord ? kLockedKey : kLockedData);
  if (written != kOk && CallJournaled(lib.locked)) {
    // Undone: the images go back with the files, and the node buffer may
    // hold a block as the call changed it, which the rollback rewrote.
    if (keyed) {
      key.header = keyBefore;
      InvalidateFastPath(key);
    }
    if (dataed) data.header = dataBefore;
  }
  UnlockFiles(lib.locked);
  return written != kOk ? written : status;
}

// The files engine function `function` may change, as LockFiles names them.
std::uint8_t ChangesOf(std::int16_t function) {
  switch (function) {
    case kFnAddRecord:
    case kFnDeleteRecord:
      return kChangesFirst | kChangesSecond;
    case kFnPutKey:
    case kFnDeleteKey:
      return kChangesFirst;
    case kFnUpdateRecord:
      return kChangesSecond;
    default:
      return 0;
  }
}

}  // namespace

std::int16_t EngineRead(std::int16_t function, std::string& key, std::string& record) {
  return DispatchLocked(function, FieldsOf(function), &key, &record, EngineCall, CurrentKey().file,
                        CurrentData().file);
}

std::int16_t DispatchToEngine(std::int16_t function, std::string* keyBytes,
                              std::string* recordBytes, EngineEntry entry) {
  const EngineFields fields = FieldsOf(function);
  KeyHandle& key = CurrentKey();
  DataHandle& data = CurrentData();
  const FileId keyFile = fields.keyHeader ? key.file : 0;
  const FileId dataFile = fields.dataHeader ? data.file : 0;
  if (const std::int16_t s = LockHandles(key, data, keyFile, dataFile, ChangesOf(function));
      s != kOk) {
    return s;
  }
  return DispatchLocked(function, fields, keyBytes, recordBytes, entry, keyFile, dataFile);
}

}  // namespace keybox::internal
