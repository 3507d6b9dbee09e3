// SPDX-License-Identifier: MIT
// Creating key files and data files with their initial contents.
#include <keybox/keybox.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "format.h"
#include "handles.h"
#include "host.h"

namespace keybox {

using namespace internal;

namespace {

constexpr std::uint8_t kBlank = 0x20;
// A new key file is the header block and the root block.
constexpr std::size_t kNewKeyFileSize = 2 * kBlockSize;
constexpr std::uint16_t kInitialRoot = 1;
constexpr std::uint32_t kInitialKeyCount = 1;   // the null key
constexpr std::uint16_t kInitialNextBlock = 2;  // blocks 0 and 1 exist
constexpr std::uint32_t kInitialNextRecord = 1;
// Line ends around the banner of the header block.
constexpr std::size_t kBannerLineEnd1 = kBannerOffset - 2;
constexpr std::size_t kBannerLineEnd2 = kBlockSize - 2;

// The header block and the root block holding the null key alone.
std::array<std::uint8_t, kNewKeyFileSize> NewKeyFile(int keyLength) {
  std::array<std::uint8_t, kNewKeyFileSize> file;
  file.fill(kBlank);
  std::uint8_t* header = file.data();
  std::fill(header, header + kKeyHeaderSize, std::uint8_t{0});
  header[kKhSignature] = kKeySignature;
  Put16(&header[kKhRootBlock], kInitialRoot);
  Put24(&header[kKhKeyCount], kInitialKeyCount);
  Put16(&header[kKhNextBlock], kInitialNextBlock);
  header[kKhKeyLength] = static_cast<std::uint8_t>(keyLength);
  header[kKhNodeCapacity] = static_cast<std::uint8_t>(NodeCapacity(keyLength));
  Put16(&header[kKhCachedBlock], kInitialRoot);
  header[kBannerLineEnd1] = '\r';
  header[kBannerLineEnd1 + 1] = '\n';
  std::memcpy(&header[kBannerOffset], kBanner, sizeof kBanner - 1);
  header[kBannerLineEnd2] = '\r';
  header[kBannerLineEnd2 + 1] = '\n';

  // Root: one entry, no children, the null key (zeros) with record 0.
  std::uint8_t* root = file.data() + kBlockSize;
  root[0] = 1;
  const std::size_t entryBytes = static_cast<std::size_t>(keyLength) + kEntryWithChildrenOverhead;
  std::fill(root + 1, root + 1 + entryBytes, std::uint8_t{0});
  return file;
}

std::array<std::uint8_t, kDataHeaderSize> NewDataFile(int recordLength) {
  std::array<std::uint8_t, kDataHeaderSize> header{};
  header[kDhSignature] = kDataSignature;
  Put16(&header[kDhRecordLength], static_cast<std::uint16_t>(recordLength));
  Put24(&header[kDhNextRecord], kInitialNextRecord);
  return header;
}

// Free space check of creation: 226 for a drive that does not exist (or a
// directory that does not), 205 for less than `needed` bytes.
[[nodiscard]] std::int16_t CheckFree(const std::string& name, std::int64_t needed) {
  const std::int64_t free = DiskFree(name);
  if (free < 0) return kDriveNotFound;
  return free < needed ? kDiskFull : kOk;
}

// Creates the file with `bytes` as its whole content. A file that could not
// be written completely is removed again, so no half-made file is left to
// be refused as existing or opened as damaged.
[[nodiscard]] std::int16_t WriteNewFile(const std::string& name, const std::uint8_t* bytes,
                                        std::size_t size) {
  FileId file = 0;
  if (const std::int16_t status = CreateFile(name, file); status != kOk) return status;
  const std::int16_t written = WriteAt(file, 0, bytes, size);
  const std::int16_t closed = CloseFile(file);
  const std::int16_t status = written != kOk ? written : closed;
  // A file that could not be written is removed; if even that fails, the
  // failure of the write is still the status.
  if (status != kOk) static_cast<void>(RemoveFile(name));
  return status;
}

}  // namespace

std::int16_t CreateKeyFile(const std::string& name, std::int16_t keyLength) {
  const ApiLock lock(LibraryMutex());
  if (FileExists(name)) return kFileExists;
  if (keyLength < kMinKeyLength || keyLength > kMaxKeyLength) return kKeyLengthInvalid;
  if (const std::int16_t status = CheckFree(name, kNewKeyFileSize); status != kOk) return status;
  const auto bytes = NewKeyFile(keyLength);
  return WriteNewFile(name, bytes.data(), bytes.size());
}

std::int16_t CreateDataFile(const std::string& name, std::int16_t recordLength) {
  const ApiLock lock(LibraryMutex());
  if (FileExists(name)) return kFileExists;
  if (recordLength < kMinRecordLength) return kRecordLengthInvalid;
  const std::int64_t needed = static_cast<std::int64_t>(recordLength) + kDataHeaderSize;
  if (const std::int16_t status = CheckFree(name, needed); status != kOk) return status;
  const auto bytes = NewDataFile(recordLength);
  return WriteNewFile(name, bytes.data(), bytes.size());
}

}  // namespace keybox
