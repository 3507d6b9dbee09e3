// Engine calls with header write-through and I/O failure handling.
#include "engine_dispatch.h"

#include <keybox/keybox.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "format.h"
#include "handle_io.h"
#include "handles.h"
#include "host.h"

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

std::int16_t DispatchToEngine(std::int16_t function, std::string* keyBytes,
                              std::string* recordBytes, EngineEntry entry) {
  Library& lib = State();
  KeyHandle& key = CurrentKey();
  DataHandle& data = CurrentData();
  const EngineFields fields = FieldsOf(function);
  IoCall call;
  const EngineIo io = HandleIo(call);
  FillBlock(function, fields, keyBytes, recordBytes, io);
  const bool keyed = fields.keyHeader && key.file != 0;
  const bool dataed = fields.dataHeader && data.file != 0;
  const std::array<std::uint8_t, kKeyHeaderSize> keyBefore = key.header;
  const std::array<std::uint8_t, kDataHeaderSize> dataBefore = data.header;

  std::int16_t status = entry(lib.block);
  lib.block.io = nullptr;  // `io` and `call` end with this call

  if (const std::int16_t failure = call.failure; failure != kOk) {
    // A call that failed before any of its writes landed left the files as
    // they were, so the images go back to what the files' headers hold and
    // a full disk costs no record number. Once a write has landed, the
    // engine's images describe the files better: it changes a count only
    // after the write it describes and takes a block or record off its
    // chain before writing into it, so going back could put a block or
    // record that now holds live bytes back on a free chain. Those images
    // reach the files with the next call's write-through or the close;
    // nothing more is written in this call. Either way the node buffer may
    // hold a block that never reached the file and the position may name
    // blocks the call changed, so both are dropped, with the current record.
    const bool keepEngineImages = call.writes != 0;
    if (keyed) {
      if (!keepEngineImages) {
        key.header = keyBefore;
      } else if (LastingChanged<kKeyHeaderLasting>(keyBefore, key.header)) {
        key.headerStale = true;
      }
      Put16(&key.header[kKhCachedBlock], 0);
      Put16(&key.header[kKhPosBlock], 0);
      key.header[kKhPosIndex] = 1;
      key.header[kKhStackDepth] = 0;
    }
    if (dataed) {
      if (!keepEngineImages) {
        data.header = dataBefore;
      } else if (LastingChanged<kDataHeaderLasting>(dataBefore, data.header)) {
        data.headerStale = true;
      }
      Put24(&data.header[kDhCurrentRecord], 0);
    }
    return status != kOk ? status : failure;
  }

  // The data header goes first, so a record's allocation is on disk before
  // the key header that counts the key pointing at it. A header whose last
  // write failed is written again even if this call did not change it.
  if (dataed && (data.headerStale || LastingChanged<kDataHeaderLasting>(dataBefore, data.header))) {
    const std::int16_t s = WriteDataHeader(data);
    data.headerStale = s != kOk;
    if (s != kOk) return s;
  }
  if (keyed && (key.headerStale || LastingChanged<kKeyHeaderLasting>(keyBefore, key.header))) {
    const std::int16_t s = WriteKeyHeader(key);
    key.headerStale = s != kOk;
    if (s != kOk) return s;
  }
  return status;
}

}  // namespace keybox::internal
