// SPDX-License-Identifier: MIT
// Opening, resetting, describing, flushing and closing key and data files.
#include <keybox/keybox.h>

#include <algorithm>
#include <array>
#include <limits>

#include "engine_dispatch.h"
#include "fast_path.h"
#include "format.h"
#include "handles.h"
#include "host.h"
#include "host_call.h"

namespace keybox {

using namespace internal;

namespace {

constexpr std::uint8_t kBlank = 0x20;

// The length the header image gives the key file: nextBlock blocks.
std::uint64_t KeyFileLength(const KeyHandle& key) {
  return static_cast<std::uint64_t>(Get16(&key.header[kKhNextBlock])) * kBlockSize;
}

// The length the header image gives the data file: the header and the
// records before nextRecord.
std::uint64_t DataFileLength(const DataHandle& data) {
  const std::uint32_t next = Get24(&data.header[kDhNextRecord]);
  return next == 0 ? kDataHeaderSize : RecordOffset(next, RecordLengthOf(data));
}

// Whether the file's first `size` bytes already are `image`: a close then
// leaves the file, and its modification time, as they are.
bool HeaderOnFile(FileId file, const std::uint8_t* image, std::size_t size) {
  std::array<std::uint8_t, kKeyHeaderSize> bytes{};
  static_assert(kDataHeaderSize <= kKeyHeaderSize);
  std::size_t got = 0;
  return size <= bytes.size() && ReadAt(file, 0, bytes.data(), size, got) == kOk && got == size &&
         std::equal(image, image + size, bytes.data());
}

// A handle without a file reports length 0 and no keys or records.
void ClearKeyImage(KeyHandle& key) {
  key.file = 0;
  key.readOnly = false;
  key.header[kKhKeyLength] = 0;
  Put24(&key.header[kKhKeyCount], 0);
}

void ClearDataImage(DataHandle& data) {
  data.file = 0;
  data.readOnly = false;
  Put16(&data.header[kDhRecordLength], 0);
  Put24(&data.header[kDhRecordCount], 0);
  data.transfer.clear();
}

// Writes the header back, closes the file and clears the lengths and counts
// of the image, as CloseKeyFile does. The file is closed whatever the status.
// The header is written under the file's lock, after its lasting bytes were
// read again if another handle changed the file, so a close never writes
// back a header older than the file's; when the lock cannot be had nothing
// is written. Space reserved past the file's length is given back first;
// failing to do so leaves zeros the format never reads, so it changes no
// status. A header the file already holds is not written again. A read-only
// file is closed untouched: no header, no trim.
[[nodiscard]] std::int16_t CloseKeyHandle(KeyHandle& key) {
  // A transaction's file stays open until the transaction ends.
  if (HeldByTransaction(key.file)) return kTransactionOpen;
  if (key.readOnly) {
    const std::int16_t closed = CloseFile(key.file);
    ClearKeyImage(key);
    return closed;
  }
  State().currentKey = static_cast<std::int16_t>(&key - State().keys.data());
  const FileId file = key.file;
  std::int16_t written = LockCurrent(true, false);
  // Another thread closed the handle while the lock was awaited: its close
  // stands.
  if (key.file != file) return written != kOk ? written : kFileNotOpen;
  if (written == kOk) {
    // A header the file already holds is not written again.
    const bool onFile = HeaderOnFile(key.file, key.header.data(), key.header.size());
    written = FinishCall(onFile ? nullptr : &key, nullptr, kLockedKey);
    // A tail that stays is zeros the format never reads.
    static_cast<void>(TrimFile(key.file, KeyFileLength(key), kBlockSize));
    UnlockFiles(State().locked);
  }
  key.headerStale = false;
  const std::int16_t closed = CloseFile(key.file);
  ClearKeyImage(key);
  return written != kOk ? written : closed;
}

[[nodiscard]] std::int16_t CloseDataHandle(DataHandle& data) {
  if (HeldByTransaction(data.file)) return kTransactionOpen;
  if (data.readOnly) {
    const std::int16_t closed = CloseFile(data.file);
    ClearDataImage(data);
    return closed;
  }
  State().currentData = static_cast<std::int16_t>(&data - State().data.data());
  const FileId file = data.file;
  std::int16_t written = LockCurrent(false, true);
  if (data.file != file) return written != kOk ? written : kFileNotOpen;
  if (written == kOk) {
    const bool onFile = HeaderOnFile(data.file, data.header.data(), data.header.size());
    written = FinishCall(nullptr, onFile ? nullptr : &data, kLockedData);
    // A tail that stays is zeros the format never reads.
    static_cast<void>(TrimFile(data.file, DataFileLength(data), RecordLengthOf(data)));
    UnlockFiles(State().locked);
  }
  data.headerStale = false;
  const std::int16_t closed = CloseFile(data.file);
  ClearDataImage(data);
  return written != kOk ? written : closed;
}

// A key header the engine can work with (see KeyShapeSound).
bool KeyHeaderSound(const KeyHandle& key) {
  return KeyShapeSound(key.header[kKhKeyLength], key.header[kKhNodeCapacity]);
}

bool DataHeaderSound(const DataHandle& data) {
  return RecordLengthSound(RecordLengthOf(data));
}

// Reads the first `size` bytes of the file into `header`, zeros after a
// short file; `complete` tells whether the file held them all.
[[nodiscard]] std::int16_t ReadHeader(FileId file, std::uint8_t* header, std::size_t size,
                                      bool& complete) {
  std::fill(header, header + size, std::uint8_t{0});
  std::size_t got = 0;
  const std::int16_t status = ReadAt(file, 0, header, size, got);
  complete = got == size;
  return status;
}

// Whether the open file must stay read-only: the process may not write it,
// or it is shorter than the `formatLength` its header gives (blocks or
// records lost at the end), which a later write past the end would fill
// with zeros and so hide. Such a file is settled without being cut.
bool StaysReadOnly(FileId file, std::uint64_t formatLength) {
  std::uint64_t length = 0;
  if (FileIsReadOnly(file)) return true;
  if (FileLength(file, length) != 0 || length < formatLength) {
    static_cast<void>(KeepReadOnly(file));  // fails only for a file not open
    return true;
  }
  return false;
}

// An open whose handle another thread's open took while this one awaited
// its file's lock: that open stands, this one's file is closed unread, and
// the open answers kLockInForce.
std::int16_t LostHandle(FileId file, const LockedFiles& locked) {
  UnlockFiles(locked);
  static_cast<void>(CloseFile(file));
  return kLockInForce;
}

// OpenKeyFile, and with `readOnly` OpenKeyFileReadOnly.
std::int16_t OpenKeyNamed(const std::string& name, std::int16_t keyHandle, bool readOnly) {
  if (!ValidHandle(keyHandle)) return kFileNotOpen;
  if (!FileExists(name)) return kFileNotFound;
  State().currentKey = keyHandle;
  KeyHandle& key = CurrentKey();
  if (key.file != 0) {
    // Reusing an open handle closes its file first, so its header is kept.
    if (const std::int16_t status = CloseKeyHandle(key); status != kOk) return status;
  }
  FileId file = 0;
  if (const std::int16_t status = OpenFile(name, file, readOnly); status != kOk) return status;
  // Under the lock, a call a killed process left is rolled back before the
  // header is read. The handle names the file only once it is locked: while
  // the lock is awaited other threads' calls run, and see the handle closed.
  bool changed[2];
  LockedFiles locked;
  std::int16_t status = LockFiles(file, 0, changed, locked);
  if (status == kOk && key.file != 0) return LostHandle(file, locked);
  if (status == kOk) {
    key.file = file;
    key.drive = DriveNumber(name);
  }
  bool complete = false;
  if (status == kOk) status = ReadHeader(file, key.header.data(), key.header.size(), complete);
  std::fill(key.header.begin() + kKhSpare, key.header.end(), std::uint8_t{0});
  if (status == kOk) {
    const std::uint8_t signature = key.header[kKhSignature];
    if (signature == kKeySignature && complete && KeyHeaderSound(key)) {
      InvalidateFastPath(key);
      // A process killed with the file open may have left reserved space
      // past its blocks.
      key.readOnly = StaysReadOnly(file, KeyFileLength(key));
      // A reserved tail that stays is zeros the format never reads.
      static_cast<void>(SettleFile(file, KeyFileLength(key), kBlockSize));
      TakeFormatLength(file, KeyFileLength(key));
      UnlockFiles(locked);
      return ResetKeyFile(keyHandle);
    }
    status = signature == kOldKeySignature ? kFileNeedsConversion : kFileNotKeybox;
  }
  UnlockFiles(locked);
  // A refused file is closed unwritten, and the handle reports no file
  // rather than whatever the refused header held; the refusal is the
  // status, whatever the close answers.
  static_cast<void>(CloseFile(file));
  if (key.file == file || key.file == 0) ClearKeyImage(key);
  return status;
}

// OpenDataFile, and with `readOnly` OpenDataFileReadOnly.
std::int16_t OpenDataNamed(const std::string& name, std::int16_t dataHandle, bool readOnly) {
  if (!ValidHandle(dataHandle)) return kFileNotOpen;
  if (!FileExists(name)) return kFileNotFound;
  State().currentData = dataHandle;
  DataHandle& data = CurrentData();
  if (data.file != 0) {
    if (const std::int16_t status = CloseDataHandle(data); status != kOk) return status;
  }
  FileId file = 0;
  if (const std::int16_t status = OpenFile(name, file, readOnly); status != kOk) return status;
  bool changed[2];
  LockedFiles locked;
  std::int16_t status = LockFiles(file, 0, changed, locked);
  if (status == kOk && data.file != 0) return LostHandle(file, locked);
  if (status == kOk) {
    data.file = file;
    data.drive = DriveNumber(name);
  }
  bool complete = false;
  if (status == kOk) status = ReadHeader(file, data.header.data(), data.header.size(), complete);
  std::fill(data.header.begin() + kDhWorkingBytes, data.header.end(), std::uint8_t{0});
  if (status == kOk) {
    if (data.header[kDhSignature] == kDataSignature && complete && DataHeaderSound(data)) {
      data.readOnly = StaysReadOnly(file, DataFileLength(data));
      static_cast<void>(SettleFile(file, DataFileLength(data), RecordLengthOf(data)));
      TakeFormatLength(file, DataFileLength(data));
      UnlockFiles(locked);
      data.transfer.assign(RecordLengthOf(data), kBlank);
      return kOk;
    }
    status = kFileNotKeybox;
  }
  UnlockFiles(locked);
  static_cast<void>(CloseFile(file));  // the refusal is the status
  if (data.file == file || data.file == 0) ClearDataImage(data);
  return status;
}

}  // namespace

std::int16_t OpenKeyFile(const std::string& name, std::int16_t keyHandle) {
  const ApiLock lock(LibraryMutex());
  return OpenKeyNamed(name, keyHandle, false);
}

std::int16_t OpenKeyFileReadOnly(const std::string& name, std::int16_t keyHandle) {
  const ApiLock lock(LibraryMutex());
  return OpenKeyNamed(name, keyHandle, true);
}

std::int16_t OpenDataFile(const std::string& name, std::int16_t dataHandle) {
  const ApiLock lock(LibraryMutex());
  return OpenDataNamed(name, dataHandle, false);
}

std::int16_t OpenDataFileReadOnly(const std::string& name, std::int16_t dataHandle) {
  const ApiLock lock(LibraryMutex());
  return OpenDataNamed(name, dataHandle, true);
}

std::int16_t ResetKeyFile(std::int16_t keyHandle) {
  const ApiLock lock(LibraryMutex());
  if (OpenKey(keyHandle) == nullptr) return kFileNotOpen;
  State().currentKey = keyHandle;
  KeyHandle& key = CurrentKey();
  const std::int16_t status = DispatchToEngine(kFnResetKeyFile, nullptr, nullptr);
  if (status == kOk) key.lastRecord = 1;
  return status;
}

std::int16_t CloseKeyFile(std::int16_t keyHandle) {
  const ApiLock lock(LibraryMutex());
  if (OpenKey(keyHandle) == nullptr) return kFileNotOpen;
  State().currentKey = keyHandle;
  return CloseKeyHandle(CurrentKey());
}

std::int16_t CloseDataFile(std::int16_t dataHandle) {
  const ApiLock lock(LibraryMutex());
  if (OpenData(dataHandle) == nullptr) return kFileNotOpen;
  State().currentData = dataHandle;
  return CloseDataHandle(CurrentData());
}

std::int16_t FlushKeyFile(std::int16_t keyHandle, std::int16_t commit) {
  const ApiLock lock(LibraryMutex());
  if (OpenKey(keyHandle) == nullptr) return kFileNotOpen;
  State().currentKey = keyHandle;
  KeyHandle& key = CurrentKey();
  if (key.readOnly) return kOk;  // nothing of it ever changes
  if (const std::int16_t s = LockCurrent(true, false); s != kOk) return s;
  const std::int16_t written = FinishCall(&key, nullptr, kLockedKey);
  UnlockFiles(State().locked);
  if (written != kOk) return written;
  return commit == 0 ? kOk : SyncFile(key.file);
}

std::int16_t FlushDataFile(std::int16_t dataHandle, std::int16_t commit) {
  const ApiLock lock(LibraryMutex());
  if (OpenData(dataHandle) == nullptr) return kFileNotOpen;
  State().currentData = dataHandle;
  DataHandle& data = CurrentData();
  if (data.readOnly) return kOk;
  if (const std::int16_t s = LockCurrent(false, true); s != kOk) return s;
  const std::int16_t written = FinishCall(nullptr, &data, kLockedData);
  UnlockFiles(State().locked);
  if (written != kOk) return written;
  return commit == 0 ? kOk : SyncFile(data.file);
}

std::int16_t KeyFileInfo(std::int16_t keyHandle, std::int16_t& keyLength, std::int32_t& keyCount,
                         std::int16_t& fileNumber) {
  const ApiLock lock(LibraryMutex());
  if (!ValidHandle(keyHandle)) {
    // As a handle that was never opened.
    keyLength = 0;
    keyCount = -1;
    fileNumber = 0;
    return kFileNotOpen;
  }
  if (OpenKey(keyHandle) != nullptr) {
    // The counts as the file holds them now; without the lock, as this
    // handle's last call saw them (keybox.h).
    State().currentKey = keyHandle;
    if (LockCurrent(true, false) == kOk) UnlockFiles(State().locked);
  }
  const KeyHandle& key = State().keys[static_cast<std::size_t>(keyHandle)];
  keyLength = KeyLengthOf(key);
  // The null key is not counted.
  keyCount = static_cast<std::int32_t>(Get24(&key.header[kKhKeyCount])) - 1;
  fileNumber = key.file;
  return fileNumber == 0 ? kFileNotOpen : kOk;
}

std::int16_t DataFileInfo(std::int16_t dataHandle, std::int16_t& recordLength,
                          std::int32_t& recordCount, std::int16_t& fileNumber) {
  const ApiLock lock(LibraryMutex());
  if (!ValidHandle(dataHandle)) {
    recordLength = 0;
    recordCount = 0;
    fileNumber = 0;
    return kFileNotOpen;
  }
  if (OpenData(dataHandle) != nullptr) {
    State().currentData = dataHandle;
    if (LockCurrent(false, true) == kOk) UnlockFiles(State().locked);
  }
  const DataHandle& data = State().data[static_cast<std::size_t>(dataHandle)];
  recordLength = static_cast<std::int16_t>(RecordLengthOf(data));
  recordCount = static_cast<std::int32_t>(Get24(&data.header[kDhRecordCount]));
  fileNumber = data.file;
  return fileNumber == 0 ? kFileNotOpen : kOk;
}

}  // namespace keybox
