// SPDX-License-Identifier: MIT
// ReadBlock, WriteBlock, ReadRecordBytes and WriteRecordBytes, plus the
// free-space query, acting on the current handles.
#include "handle_io.h"

#include <keybox/keybox.h>

#include <algorithm>
#include <cstring>

#include "fast_path.h"
#include "format.h"
#include "handles.h"
#include "host.h"

namespace keybox::internal {
namespace {

// The most one insertion adds to a key file: a split at every level the
// path stack can hold and a new root.
constexpr std::uint64_t kKeyGrowth = (kPathStackEntries + 1) * kBlockSize;

IoCall& CallOf(void* context) {
  return *static_cast<IoCall*>(context);
}

// Remembers the first failure of the call and passes the status on.
[[nodiscard]] std::int16_t Note(IoCall& call, std::int16_t status) {
  if (status != kOk && call.failure == kOk) call.failure = status;
  return status;
}

// As Note, for a write: a successful one is counted.
[[nodiscard]] std::int16_t NoteWrite(IoCall& call, std::int16_t status) {
  if (status == kOk) ++call.writes;
  return Note(call, status);
}

// Record transfers stay inside the record and inside the transfer buffer.
bool RecordRangeValid(std::uint16_t count, std::uint8_t offset, std::uint16_t recordLength) {
  const std::size_t end = static_cast<std::size_t>(offset) + count;
  return end <= recordLength && count <= CurrentData().transfer.size();
}

[[nodiscard]] std::int16_t ReadBlock(void* context, std::uint16_t block, std::uint8_t* node) {
  IoCall& call = CallOf(context);
  if (call.failure != kOk) return call.failure;
  const std::uint64_t offset = static_cast<std::uint64_t>(block) * kBlockSize;
  KeyHandle& key = CurrentKey();
  return Note(call, ReadExactAt(key.file, offset, node, kBlockSize));
}

// Key file blocks are viewed in place while the key file's mapping is as
// the call's lock found it: before any write or reservation of the call
// (either may grow a file and move its mapping) and before any failure.
// Under the test seam a view counts as a read, and a read fault armed for
// the file makes it answer null, so the block is read and meets the fault.
const std::uint8_t* ViewBlock(void* context, std::uint16_t block) {
  const IoCall& call = CallOf(context);
  if (call.failure != kOk || call.writes != 0 || call.reservation != IoCall::kNotReserved) {
    return nullptr;
  }
  const LockedFiles& locked = State().locked;
  if (!locked.Mapped(kLockedKey) || locked.Id(kLockedKey) != CurrentKey().file) return nullptr;
  return locked.View(kLockedKey, static_cast<std::uint64_t>(block) * kBlockSize, kBlockSize);
}

[[nodiscard]] std::int16_t WriteBlock(void* context, std::uint16_t block,
                                      const std::uint8_t* node) {
  IoCall& call = CallOf(context);
  if (call.failure != kOk) return call.failure;
  // Block 0 is the header block; only the API layer writes it.
  if (block == 0) return Note(call, kIoError);
  const std::uint64_t offset = static_cast<std::uint64_t>(block) * kBlockSize;
  ForgetBlock(block);
  return NoteWrite(call, WriteAt(CurrentKey().file, offset, node, kBlockSize));
}

[[nodiscard]] std::int16_t ReadRecordBytes(void* context, std::uint16_t count, std::uint32_t record,
                                           std::uint8_t offset, std::uint16_t recordLength,
                                           std::uint8_t* transfer) {
  IoCall& call = CallOf(context);
  CurrentKey().lastRecord = static_cast<std::int32_t>(record);
  if (call.failure != kOk) return call.failure;
  if (!RecordRangeValid(count, offset, recordLength)) return Note(call, kIoError);
  // Record 0 is the null key's record: zeros, and the file is not read.
  if (record == 0) {
    std::fill(transfer, transfer + count, std::uint8_t{0});
    return kOk;
  }
  const std::uint64_t at = RecordOffset(record, recordLength) + offset;
  const std::int16_t status = ReadExactAt(CurrentData().file, at, transfer, count);
  if (status != kOk) call.recordUnread = true;
  return Note(call, status);
}

[[nodiscard]] std::int16_t WriteRecordBytes(void* context, std::uint16_t count,
                                            std::uint32_t record, std::uint8_t offset,
                                            std::uint16_t recordLength,
                                            const std::uint8_t* transfer) {
  IoCall& call = CallOf(context);
  CurrentKey().lastRecord = static_cast<std::int32_t>(record);
  if (call.failure != kOk) return call.failure;
  // Record 0 names no record: writing it would land on the header.
  if (record == 0 || !RecordRangeValid(count, offset, recordLength)) return Note(call, kIoError);
  const std::uint64_t at = RecordOffset(record, recordLength) + offset;
  return NoteWrite(call, WriteAt(CurrentData().file, at, transfer, count));
}

// The engine asks for the free space of both files before an insertion
// changes anything; the first question reserves the growth of one insertion
// in both files, so a full disk is met here, as a volume without the space,
// and never by a store halfway through the insertion. The host answers a
// question that changes nothing from the previous insertion's answers.
[[nodiscard]] std::int16_t DiskSpaceOf(void* context, bool dataFile, DiskSpace& out) {
  IoCall& call = CallOf(context);
  if (call.failure != kOk) return call.failure;
  const DataHandle& data = CurrentData();
  VolumeSpace space;
  const std::int16_t status = AskFreeSpace(data.file, RecordLengthOf(data), CurrentKey().file,
                                           kKeyGrowth, dataFile, call.growth, space);
  if (call.growth.reserved) call.reservation = call.growth.reservation;
  out = DiskSpace{space.freeClusters, space.bytesPerCluster, space.volume};
  return status == kOk ? kOk : Note(call, status);
}

}  // namespace

EngineIo HandleIo(IoCall& call) {
  return EngineIo{
      .context = &call,
      .readBlock = ReadBlock,
      .viewBlock = ViewBlock,
      .writeBlock = WriteBlock,
      .readRecordBytes = ReadRecordBytes,
      .writeRecordBytes = WriteRecordBytes,
      .diskSpace = DiskSpaceOf,
  };
}

}  // namespace keybox::internal
