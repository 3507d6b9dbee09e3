// SPDX-License-Identifier: MIT
// Direct record reads and the calls that report a handle's state; none uses
// the engine.
#include <keybox/keybox.h>

#include <vector>

#include "engine_dispatch.h"
#include "format.h"
#include "handles.h"
#include "host.h"

namespace keybox {

using namespace internal;

namespace {

// Reads record `recordNumber` of the open data file.
[[nodiscard]] std::int16_t ReadRecord(const DataHandle& handle, std::int32_t recordNumber,
                                      std::string& record) {
  const DataHandle* data = &handle;
  const std::uint16_t recordLength = RecordLengthOf(*data);
  std::vector<std::uint8_t> bytes(recordLength, 0);
  std::size_t got = 0;
  const std::uint64_t offset = RecordOffset(static_cast<std::uint32_t>(recordNumber), recordLength);
  if (const std::int16_t status = ReadAt(data->file, offset, bytes.data(), bytes.size(), got);
      status != kOk) {
    return status;
  }
  // Past the end of the file there is no such record; a record cut short by
  // the end of the file is damage.
  if (got == 0) return kInvalidRecordNumber;
  if (got < bytes.size()) return kIoError;
  record.assign(bytes.begin(), bytes.end());
  return kOk;
}

}  // namespace

std::int16_t GetRecord(std::int16_t dataHandle, std::int32_t recordNumber, std::string& record) {
  const ApiLock lock(LibraryMutex());
  if (recordNumber < 1) return kInvalidRecordNumber;
  const DataHandle* data = OpenData(dataHandle);
  if (data == nullptr) {
    record.clear();
    return kFileNotOpen;
  }
  State().currentData = dataHandle;
  if (const std::int16_t status = LockCurrent(false, true); status != kOk) return status;
  const std::int16_t status = ReadRecord(*data, recordNumber, record);
  UnlockFiles(State().locked);
  return status;
}

std::int16_t GetRecordNumber(std::int16_t keyHandle, std::int32_t& recordNumber) {
  const ApiLock lock(LibraryMutex());
  if (!ValidHandle(keyHandle)) return kFileNotOpen;
  // Comes from the handle in memory, so no file lock is needed.
  recordNumber = State().keys[static_cast<std::size_t>(keyHandle)].lastRecord;
  return kOk;
}

std::int16_t GetKeyPath(std::int16_t keyHandle, std::int16_t& block, std::int16_t& index,
                        std::int16_t& flag, std::int16_t& depth,
                        std::array<std::array<std::int16_t, 3>, 10>& path) {
  const ApiLock lock(LibraryMutex());
  if (!ValidHandle(keyHandle)) return kFileNotOpen;
  const auto& header = State().keys[static_cast<std::size_t>(keyHandle)].header;
  // The outputs are signed 16-bit values: block 40000 is reported as -25536.
  block = static_cast<std::int16_t>(Get16(&header[kKhPosBlock]));
  index = header[kKhPosIndex];
  flag = header[kKhPosFlag];
  depth = header[kKhStackDepth];
  // Copies every stack entry whatever the depth, so callers need `depth` to tell which ones count.
  for (std::size_t i = 0; i < kPathStackEntries; ++i) {
    const std::uint8_t* entry = &header[kKhPathStack + i * kPathStackEntrySize];
    path[i][0] = static_cast<std::int16_t>(Get16(entry));
    path[i][1] = entry[2];
    path[i][2] = entry[3];
  }
  return kOk;
}

}  // namespace keybox
