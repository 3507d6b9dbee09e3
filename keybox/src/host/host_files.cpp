// SPDX-License-Identifier: MIT
// The table of open files and their I/O: opening, creating and closing,
// reads, views and stores (through a mapping where possible, see
// host_file_map.h, else pread/pwrite), fsync, and the plain opens of the
// checker and the tools. In a test build the transfers go through the table
// of host_calls.h, where tests count and fail them.
#include <fcntl.h>
#include <keybox/status.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>

#include "host.h"
#include "host_call.h"
#include "host_calls.h"
#include "host_internal.h"

namespace keybox::internal {

constinit std::vector<OpenFileEntry> gOpenFiles;
constinit std::uint64_t gOpenEpoch = 1;

namespace {

// File numbers are 16-bit and positive, so at most this many files are open.
constexpr std::size_t kMaxOpenFiles = 32767;
// Mode of created files before the umask: read/write for all, as creat() does.
constexpr mode_t kCreateMode = 0666;

// The errors of an open for writing that an open for reading may not meet:
// no write permission, a read-only mount, an immutable file.
bool ReadOnlyRefusal(int error) {
  return error == EACCES || error == EROFS || error == EPERM;
}

// Starts loading the `size` mapped bytes at `offset` into the CPU's caches
// when they are inside the file.
void PrefetchMapped(const FileMap& map, std::uint64_t offset, std::size_t size) {
  if (map.base == nullptr || size == 0) return;
  const std::uint64_t end = std::min(map.length, map.mapped);
  if (size > end || offset > end - size) return;
  constexpr std::size_t kCacheLine = 64;
  const std::uint8_t* bytes = map.base + offset;
  for (std::size_t at = 0; at < size; at += kCacheLine) __builtin_prefetch(bytes + at);
  __builtin_prefetch(bytes + size - 1);
}

const std::uint8_t* DirectViewAt(FileId id, std::uint64_t offset, std::size_t size,
                                 std::uint64_t prefetch) {
  const OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return nullptr;
  const FileMap& map = entry->map;
  if (entry->overlay != nullptr) [[unlikely]]
    return entry->overlay->View(map, offset, size);
  if (prefetch != kNoPrefetch) PrefetchMapped(map, prefetch, size);
  if (map.base != nullptr && size <= map.mapped && offset <= map.mapped - size &&
      offset + size <= map.length) {
    return map.base + offset;
  }
  return nullptr;
}

}  // namespace

std::int16_t Register(int fd, const std::string& path, FileId& id, bool attach, bool readOnly) {
  ++gOpenEpoch;
  std::vector<OpenFileEntry>& files = gOpenFiles;
  std::size_t slot = 0;
  while (slot < files.size() && files[slot].fd >= 0) ++slot;
  if (slot == files.size()) {
    if (files.size() >= kMaxOpenFiles) {
      close(fd);
      return kNoMoreHandles;
    }
    files.emplace_back();
  }
  OpenFileEntry& entry = files[slot];
  entry = OpenFileEntry{};
  MoveSpaceEpoch();
  entry.map.fd = fd;
  if (attach) {
    // Mapping is what a file system without mmap, or an injected fault,
    // takes away; the file then works through pread and pwrite.
    const bool mapping = AskMayMap(path);
    if (const int error = MapAttach(entry.map, fd, mapping, readOnly); error != 0) {
      close(fd);
      return StatusFromErrno(error);
    }
    // The lock is required, and so is the journal of a file this open may
    // write, but where JournalOptional allows going without.
    entry.sync = std::make_shared<FileSync>();
    entry.sync->path = path;
    int error = entry.sync->lock.Open(path);
    if (error == 0) {
      // A read-only open takes part in the journal as any open does where it
      // may (it never writes an entry): holding the journal open keeps the
      // writers' closes from removing it, and its mapping shows a call a
      // writer leaves in it later. Where it may not, it opens an existing
      // journal for reading.
      error = entry.sync->journal.Open(path, fd, false);
      if (error != 0 && readOnly) error = entry.sync->journal.Open(path, fd, true);
      if (error != 0 && JournalOptional(error, readOnly)) error = 0;
    }
    if (error != 0) {
      entry.sync.reset();
      MapDetach(entry.map);
      close(fd);
      return error == EAGAIN ? kLockInForce : kGeneralLockFailure;
    }
  }
  entry.fd = fd;
  entry.id = static_cast<FileId>(slot + 1);
  id = entry.id;
  return kOk;
}

std::int16_t DirectCreateFile(const std::string& name, FileId& id) {
  id = 0;
  const HostPath host = ResolveName(name);
  if (!host.known) return kDriveNotFound;
  const int fd = open(host.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kCreateMode);
  if (fd < 0) return errno == EEXIST ? kFileExists : StatusFromErrno(errno);
  return Register(fd, host.path, id, false);
}

std::int16_t DirectOpenFile(const std::string& name, FileId& id, bool readOnly) {
  id = 0;
  const HostPath host = ResolveName(name);
  if (!host.known) return kFileNotFound;
  int fd = readOnly ? -1 : open(host.path.c_str(), O_RDWR | O_CLOEXEC);
  if (readOnly || (fd < 0 && ReadOnlyRefusal(errno))) {
    // Asked for, or the process may read the file but not write it.
    fd = open(host.path.c_str(), O_RDONLY | O_CLOEXEC);
    readOnly = true;
  }
  if (fd < 0) return errno == ENOENT ? kFileNotFound : StatusFromErrno(errno);
  return Register(fd, host.path, id, true, readOnly);
}

std::int16_t DirectCloseFile(FileId id) {
  OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return kFileNotOpen;
  ++gOpenEpoch;
  if (FileSync* sync = entry->sync.get(); sync != nullptr) {
    // The journal goes under the lock, so no other open can be starting a
    // call in it while it is removed. The lock is taken only when free (or
    // its holder died): a close never waits, since it runs under the
    // library's lock and would keep every other thread's calls waiting.
    // Without the lock the journal stays (the next open removes or rolls it
    // back).
    const bool held =
        sync->held || sync->lock.Lock(std::chrono::nanoseconds(0)) <= LockStatus::kOwnerDied;
    sync->journal.Close(held && !sync->journal.pending());
    if (held) sync->lock.Unlock();
    // The lock file goes with the last reference: a call of another thread
    // waiting for this file's lock may still hold one.
    entry->sync.reset();
  }
  const int fd = entry->fd;
  MapDetach(entry->map);
  *entry = OpenFileEntry{};
  MoveSpaceEpoch();
  // The descriptor is released even when close reports an error.
  return close(fd) == 0 ? kOk : StatusFromErrno(errno);
}

// With the bytes mapped and inside the file a read is a copy; anything else
// goes to MapRead (pread, the end of the file).
std::int16_t DirectReadAt(FileId id, std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                          std::size_t& got) {
  got = 0;
  OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return kFileNotOpen;
  const FileMap& map = entry->map;
  if (entry->overlay != nullptr) [[unlikely]] {
    const int error = entry->overlay->Read(entry->map, offset, buffer, size, got);
    return error == 0 ? kOk : StatusFromErrno(error);
  }
  if (map.base != nullptr && size <= map.mapped && offset <= map.mapped - size &&
      offset + size <= map.length) {
    std::memcpy(buffer, map.base + offset, size);
    got = size;
    return kOk;
  }
  if (!OffsetFits(offset, size)) return kIoError;
  const int error = MapRead(entry->map, offset, buffer, size, got);
  return error == 0 ? kOk : StatusFromErrno(error);
}

[[gnu::noinline]] std::int16_t WriteEntrySlow(OpenFileEntry* entry, std::uint64_t offset,
                                              const std::uint8_t* buffer, std::size_t size) {
  MoveSpaceEpoch();
  if (entry == nullptr) return kFileNotOpen;
  FileMap& map = entry->map;
  if (map.readOnly) return kReadOnly;
  if (map.base != nullptr && size <= map.mapped && offset <= map.mapped - size &&
      offset + size <= map.allocated) {
    MapStore(map.base + offset, buffer, size);
    map.length = std::max<std::uint64_t>(map.length, offset + size);
    return kOk;
  }
  if (!OffsetFits(offset, size)) return kDiskFull;  // beyond the largest file the host allows
  if (size == 0) return kOk;
  // A reservation or a store that gives the file new blocks itself (a hole
  // filled by pwrite) changes the free space: measure it again next time.
  const std::uint64_t end = offset + size;
  const int error = MapWrite(entry->map, offset, buffer, size, ReserveError(*entry, end));
  entry->spaceCached = false;
  return error == 0 ? kOk : StatusFromErrno(error);
}

std::int16_t DirectWriteAt(FileId id, std::uint64_t offset, const std::uint8_t* buffer,
                           std::size_t size) {
  return WriteEntry(Lookup(id), offset, buffer, size);
}

std::int16_t DirectSyncFile(FileId id) {
  OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return kFileNotOpen;
  return MapSync(entry->map) == 0 ? kOk : kNoMoreHandles;
}

namespace {

// Reads go to the direct implementation, inlined; in a test build through
// the seam's table.
[[gnu::always_inline]] inline std::int16_t Read(FileId id, std::uint64_t offset,
                                                std::uint8_t* buffer, std::size_t size,
                                                std::size_t& got) {
#if KEYBOX_TEST_SEAMS
  return Calls().readAt(id, offset, buffer, size, got);
#else
  return DirectReadAt(id, offset, buffer, size, got);
#endif
}

}  // namespace

std::int16_t CreateFile(const std::string& name, FileId& id) {
#if KEYBOX_TEST_SEAMS
  return Calls().createFile(name, id);
#else
  return DirectCreateFile(name, id);
#endif
}

std::int16_t OpenFile(const std::string& name, FileId& id, bool readOnly) {
#if KEYBOX_TEST_SEAMS
  return Calls().openFile(name, id, readOnly);
#else
  return DirectOpenFile(name, id, readOnly);
#endif
}

std::int16_t CloseFile(FileId id) {
#if KEYBOX_TEST_SEAMS
  return Calls().closeFile(id);
#else
  return DirectCloseFile(id);
#endif
}

std::int16_t ReadAt(FileId id, std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                    std::size_t& got) {
  return Read(id, offset, buffer, size, got);
}

std::int16_t ReadExactAt(FileId id, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  std::size_t got = 0;
  const std::int16_t status = Read(id, offset, buffer, size, got);
  if (status != kOk) return status;
  return got == size ? kOk : kIoError;
}

std::int16_t WriteAt(FileId id, std::uint64_t offset, const std::uint8_t* buffer,
                     std::size_t size) {
  OpenFileEntry* entry = Lookup(id);
  if (entry != nullptr) {
    // Save, then store: the journal holds the old bytes before any of the
    // new ones land. A write transaction's stores (whose journal never
    // begins before the commit) stay in its overlay instead.
    FileSync* sync = entry->sync.get();
    if (sync != nullptr && sync->held && !SaveCovered(*sync, offset, size)) {
      if (const std::int16_t status = SaveOld(*entry, offset, size); status != kOk) {
        if (status == kStoreInOverlay) return OverlayStore(*entry, offset, buffer, size);
        return status;
      }
    }
  }
  return StoreTo(id, entry, offset, buffer, size);
}

std::int16_t StoreTo(FileId id, OpenFileEntry* entry, std::uint64_t offset,
                     const std::uint8_t* buffer, std::size_t size) {
#if KEYBOX_TEST_SEAMS
  static_cast<void>(entry);
  return Calls().writeAt(id, offset, buffer, size);
#else
  static_cast<void>(id);
  return WriteEntry(entry, offset, buffer, size);
#endif
}

std::int16_t SyncMainFile(FileId id) {
#if KEYBOX_TEST_SEAMS
  return Calls().syncFile(id);
#else
  return DirectSyncFile(id);
#endif
}

const std::uint8_t* ViewAt(FileId id, std::uint64_t offset, std::size_t size,
                           std::uint64_t prefetch) {
#if KEYBOX_TEST_SEAMS
  return Calls().viewAt(id, offset, size, prefetch);
#else
  return DirectViewAt(id, offset, size, prefetch);
#endif
}

std::int16_t SyncFile(FileId id) {
  const std::int16_t status = SyncMainFile(id);
  if (status != kOk) return status;
  // The journal after the main file: a journal on disk never describes a
  // main file older than the one on disk.
  const OpenFileEntry* entry = Lookup(id);
  if (entry != nullptr && entry->sync != nullptr && entry->sync->journal.is_open() &&
      entry->sync->journal.Sync() != 0) {
    return kNoMoreHandles;
  }
  return kOk;
}

#if KEYBOX_TEST_SEAMS
namespace {

bool DirectMayMap(const std::string&) {
  return true;
}

int DirectReserveError(FileId) {
  return 0;
}

int DirectMeasureVolume(FileId, int fd, struct statvfs& out) {
  return fstatvfs(fd, &out) == 0 ? 0 : errno;
}

constexpr HostCalls kDirectCalls = {
    .createFile = DirectCreateFile,
    .openFile = DirectOpenFile,
    .closeFile = DirectCloseFile,
    .readAt = DirectReadAt,
    .writeAt = DirectWriteAt,
    .syncFile = DirectSyncFile,
    .fileDiskSpace = DirectFileDiskSpace,
    .diskFree = DirectDiskFree,
    .viewAt = DirectViewAt,
    .mayMap = DirectMayMap,
    .reserveError = DirectReserveError,
    .measureVolume = DirectMeasureVolume,
};

constinit HostCalls gCalls = kDirectCalls;

}  // namespace

const HostCalls& Calls() {
  return gCalls;
}

const HostCalls& DirectHostCalls() {
  return kDirectCalls;
}

void InstallHostCalls(const HostCalls& calls) {
  gCalls = calls;
  MoveSpaceEpoch();
}

bool AskMayMap(const std::string& canonical) {
  return gCalls.mayMap(canonical);
}

int AskReserveError(FileId id) {
  return gCalls.reserveError(id);
}

int AskMeasureVolume(FileId id, int fd, struct statvfs& out) {
  return gCalls.measureVolume(id, fd, out);
}
#else
bool AskMayMap(const std::string&) {
  return true;
}
int AskReserveError(FileId) {
  return 0;
}
int AskMeasureVolume(FileId, int fd, struct statvfs& out) {
  return fstatvfs(fd, &out) == 0 ? 0 : errno;
}
#endif

int OpenForReading(const std::string& path, FileId& id) {
  id = 0;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const std::int16_t status = Register(fd, path, id, false);
  return status == kOk ? 0 : EMFILE;
}

int OpenForRepair(const std::string& path, FileId& id) {
  id = 0;
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno;
  const std::int16_t status = Register(fd, path, id, false);
  return status == kOk ? 0 : EMFILE;
}

int SetFileLength(FileId id, std::uint64_t length) {
  const OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return EBADF;
  if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return EFBIG;
  return ftruncate(entry->fd, static_cast<off_t>(length)) == 0 ? 0 : errno;
}

int FileLength(FileId id, std::uint64_t& length) {
  length = 0;
  const OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return EBADF;
  struct stat info {};
  if (fstat(entry->fd, &info) != 0) return errno;
  length = static_cast<std::uint64_t>(info.st_size);
  return 0;
}

std::size_t InspectAt(FileId id, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  const OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr || !OffsetFits(offset, size)) return 0;
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(entry->fd, buffer + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void NoteFormatLength(FileId id, std::uint64_t formatLength) {
  OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return;
  FileMap& map = entry->map;
  if (formatLength > map.length) {
    map.length = std::min(formatLength, map.extent);
    MoveSpaceEpoch();
  }
}

void TakeFormatLength(FileId id, std::uint64_t formatLength) {
  OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr || entry->map.readOnly) return;
  FileMap& map = entry->map;
  map.length = std::min(formatLength, map.extent);
  MoveSpaceEpoch();
}

std::int16_t KeepReadOnly(FileId id) {
  OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return kFileNotOpen;
  MapMakeReadOnly(entry->map);
  return kOk;
}

bool FileIsReadOnly(FileId id) {
  const OpenFileEntry* entry = Lookup(id);
  return entry != nullptr && entry->map.readOnly;
}

bool FileIsMapped(FileId id) {
  const OpenFileEntry* entry = Lookup(id);
  return entry != nullptr && entry->map.base != nullptr;
}

void PrefetchAt(FileId id, std::uint64_t offset, std::size_t size) {
  const OpenFileEntry* entry = Lookup(id);
  if (entry != nullptr) PrefetchMapped(entry->map, offset, size);
}

}  // namespace keybox::internal
