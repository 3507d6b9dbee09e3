// Host services on POSIX: drive mapping, existence, free space and file I/O
// (through a mapping where possible, see host_file_map.h). The transfers and
// OS questions tests watch go through the table of host_calls.h.
#include "host.h"

#include <fcntl.h>
#include <keybox/status.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "dcheck.h"
#include "format.h"
#include "host_calls.h"
#include "host_file_map.h"
#include "journal.h"
#include "lock_file.h"
#include "side_path.h"

namespace keybox::internal {
namespace {

// Environment variable that maps a drive: this prefix plus the upper-case letter.
constexpr char kDriveVariablePrefix[] = "KEYBOX_DRIVE_";
// File numbers are 16-bit and positive, so at most this many files are open.
constexpr std::size_t kMaxOpenFiles = 32767;
// Free space below which the volume of a file that reserves its growth is
// measured at every free-space question instead of once per reservation:
// far more than one insertion asks for (a record of at most 64 KiB and a
// few key blocks), so a cached figure never refuses an insertion.
constexpr std::uint64_t kRemeasureBelow = 1 << 20;
// Mode of created files before the umask: read/write for all, as creat() does.
constexpr mode_t kCreateMode = 0666;

// The lock and journal of an open file (docs/journal-and-locks.md) and
// where the current call stands with them.
struct FileSync {
  LockFile lock;
  Journal journal;     // not open: no journal possible (calls are not atomic)
  bool held = false;   // the current call holds the lock
  bool begun = false;  // the current call has begun the journal
  // While `begun`: the file's length when the journal began (stores at or
  // past it need no save) and how many of the first bytes are saved (0
  // until the header's save succeeded).
  std::uint64_t startLength = 0;
  std::uint64_t savedHeader = 0;
  bool seenAny = false;    // `seen` is valid
  std::uint64_t seen = 0;  // the generation this open last saw
};

// The first bytes of every file are its header (62 bytes for a key file, 32
// for a data file): saved before a call's first store, so that a call that
// grows a file always leaves an entry the rollback acts on.
constexpr std::size_t kSavedHeaderBytes = 64;
static_assert(kSavedHeaderBytes >= kKeyHeaderSize && kSavedHeaderBytes >= kDataHeaderSize,
              "the first save covers either file's header");

struct OpenFileEntry {
  int fd = -1;
  FileId id = 0;
  FileMap map;
  std::unique_ptr<FileSync> sync;
  // The volume's free space as last measured; valid until the next
  // reservation (which changes it) on a file that reserves its growth.
  bool spaceCached = false;
  VolumeSpace space;
  // The lengths up to which the last ReserveGrowth would reserve nothing
  // again and the last FileDiskSpace would answer the same; a store that
  // makes the file longer than the smaller (`spaceEdge`) moves SpaceEpoch.
  std::uint64_t reserveEdge = 0;
  std::uint64_t tailEdge = 0;
  std::uint64_t spaceEdge = 0;
};

// Constant-initialised, so reaching it costs no guard check.
constinit std::vector<OpenFileEntry> gOpenFiles;
// Changes whenever an entry of gOpenFiles is set up or released, or the
// table moves: a LockedFiles noted under the same value names live entries.
std::uint64_t gOpenEpoch = 1;

std::vector<OpenFileEntry>& OpenFiles() {
  return gOpenFiles;
}

OpenFileEntry* Lookup(FileId id) {
  std::vector<OpenFileEntry>& files = OpenFiles();
  if (id < 1 || static_cast<std::size_t>(id) > files.size()) return nullptr;
  OpenFileEntry& entry = files[static_cast<std::size_t>(id) - 1];
  return entry.fd < 0 ? nullptr : &entry;
}

std::int16_t Register(int fd, const std::string& path, FileId& id, bool attach,
                      bool readOnly = false) {
  ++gOpenEpoch;
  std::vector<OpenFileEntry>& files = OpenFiles();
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
    const bool mapping = Calls().mayMap(path);
    if (const int error = MapAttach(entry.map, fd, mapping, readOnly); error != 0) {
      close(fd);
      return StatusFromErrno(error);
    }
    // The lock is required, and so is the journal of a file this open may
    // write, but where JournalOptional allows going without.
    entry.sync = std::make_unique<FileSync>();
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

// The errors of an open for writing that an open for reading may not meet:
// no write permission, a read-only mount, an immutable file.
bool ReadOnlyRefusal(int error) {
  return error == EACCES || error == EROFS || error == EPERM;
}

// The errno to fail the reservation a store to `end` would make with, 0
// when none would be made.
int ReserveError(const OpenFileEntry& entry, std::uint64_t end) {
  if (!MapNeedsReserve(entry.map, end)) return 0;
  return Calls().reserveError(entry.id);
}

// Reserves growth up to `end`; a reservation changes the free space.
int Reserve(OpenFileEntry& entry, std::uint64_t end) {
  if (!MapNeedsReserve(entry.map, end)) return 0;
  const int error = MapReserve(entry.map, end, ReserveError(entry, end));
  entry.spaceCached = false;
  return error;
}

// A store into the mapping. A test that kills the process at chosen stores
// (journalStepHook) is called before the store and halfway through it, so a
// kill can tear a block mid-copy.
inline void StoreMapped(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
  if (journalStepHook == nullptr) {
    std::memcpy(to, from, size);
    return;
  }
  JournalStep();
  std::memcpy(to, from, size / 2);
  JournalStep();
  std::memcpy(to + size / 2, from + size / 2, size - size / 2);
}

// ---- The direct implementations of the table ----------------------------------

std::int64_t DirectDiskFree(const std::string& name) {
  const HostPath host = ResolveName(name);
  if (!host.known || host.path.empty()) return -1;

  std::string dir = ".";
  const std::size_t slash = host.path.find_last_of('/');
  if (slash != std::string::npos) dir = slash == 0 ? "/" : host.path.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  struct statvfs vfs;
  if (statvfs(dir.c_str(), &vfs) != 0) return -1;
  std::uint64_t clusters = vfs.f_bavail;
  std::uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(clusters, unit, &bytes) ||
      bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(bytes);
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
    // call in it while it is removed.
    const bool held = sync->held || sync->lock.Lock() <= LockStatus::kOwnerDied;
    sync->journal.Close(held && !sync->journal.pending());
    if (held) sync->lock.Unlock();
    sync->lock.Close();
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
  if (prefetch != kNoPrefetch) PrefetchMapped(map, prefetch, size);
  if (map.base != nullptr && size <= map.mapped && offset <= map.mapped - size &&
      offset + size <= map.length) {
    return map.base + offset;
  }
  return nullptr;
}

// WriteEntry's way for a store that is not a plain copy into the mapping:
// the step hook of a test, reservation, pwrite.
[[gnu::noinline]] std::int16_t WriteEntrySlow(OpenFileEntry* entry, std::uint64_t offset,
                                              const std::uint8_t* buffer, std::size_t size) {
  MoveSpaceEpoch();
  if (entry == nullptr) return kFileNotOpen;
  FileMap& map = entry->map;
  if (map.readOnly) return kReadOnly;
  if (map.base != nullptr && size <= map.mapped && offset <= map.mapped - size &&
      offset + size <= map.allocated) {
    StoreMapped(map.base + offset, buffer, size);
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

// A store into mapped pages that have their blocks is a copy; anything else
// goes to WriteEntrySlow (reservation, MapWrite's pwrite).
inline std::int16_t WriteEntry(OpenFileEntry* entry, std::uint64_t offset,
                               const std::uint8_t* buffer, std::size_t size) {
  if (entry != nullptr && journalStepHook == nullptr) [[likely]] {
    FileMap& map = entry->map;
    if (!map.readOnly && map.base != nullptr && size <= map.mapped && offset <= map.mapped - size &&
        offset + size <= map.allocated) {
      const std::uint64_t end = offset + size;
      if (end > map.length) {
        if (end > entry->spaceEdge) MoveSpaceEpoch();
        map.length = end;
      }
      std::memcpy(map.base + offset, buffer, size);
      return kOk;
    }
  }
  return WriteEntrySlow(entry, offset, buffer, size);
}

std::int16_t DirectWriteAt(FileId id, std::uint64_t offset, const std::uint8_t* buffer,
                           std::size_t size) {
  return WriteEntry(Lookup(id), offset, buffer, size);
}

std::int16_t DirectCommitFile(FileId id) {
  OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return kFileNotOpen;
  return MapSync(entry->map) == 0 ? kOk : kNoMoreHandles;
}

std::int16_t DirectFileDiskSpace(FileId id, VolumeSpace& out) {
  out = VolumeSpace{};
  OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return kFileNotOpen;
  // A file that reserves its growth keeps the figure until its next
  // reservation: what it promises beyond the reserved tail is then measured
  // again, and the reserved tail itself cannot be taken away.
  const bool caches = entry->map.canReserve && entry->map.mappable;
  if (!caches || !entry->spaceCached) {
    MoveSpaceEpoch();
    struct statvfs vfs;
    if (const int error = Calls().measureVolume(id, entry->fd, vfs); error != 0) {
      return StatusFromErrno(error);
    }
    if (entry->map.device == 0) {
      struct stat st;
      if (fstat(entry->fd, &st) != 0) return StatusFromErrno(errno);
      entry->map.device = static_cast<std::uint64_t>(st.st_dev);
    }
    entry->space.freeClusters = vfs.f_bavail;
    entry->space.bytesPerCluster = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    entry->space.volume = entry->map.device;
    // A volume nearly full is measured at every question: the figure may
    // be too small for an insertion, and space freed later must be seen by
    // the very next one rather than after the next reservation.
    const std::uint64_t unit = entry->space.bytesPerCluster;
    const bool roomy = unit != 0 && entry->space.freeClusters >= kRemeasureBelow / unit;
    entry->spaceCached = caches && roomy;
  }
  out = entry->space;
  const FileMap& map = entry->map;
  entry->tailEdge = std::numeric_limits<std::uint64_t>::max();
  if (map.extent > map.length && out.bytesPerCluster != 0) {
    const std::uint64_t tail = (map.extent - map.length) / out.bytesPerCluster;
    out.freeClusters += tail;
    // Longer than this, the tail holds one cluster fewer.
    entry->tailEdge = map.extent - tail * out.bytesPerCluster;
  }
  entry->spaceEdge = std::min(entry->reserveEdge, entry->tailEdge);
  return kOk;
}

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
    .commitFile = DirectCommitFile,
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

// The canonical form of a host path: its directory resolved by realpath, then
// the last component. Works for files that do not exist yet.
std::string CanonicalPath(const std::string& path) {
  std::string dir = ".";
  std::string base = path;
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved) == nullptr) return path;
  std::string out = resolved;
  if (out.empty() || out.back() != '/') out += '/';
  return out + base;
}

std::string CanonicalName(const std::string& name) {
  const HostPath host = ResolveName(name);
  return host.known ? CanonicalPath(host.path) : std::string();
}

bool OffsetFits(std::uint64_t offset, std::size_t size) {
  constexpr std::uint64_t kMaxOffset =
      static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  return offset <= kMaxOffset && size <= kMaxOffset - offset;
}

HostPath ResolveName(const std::string& name) {
  HostPath out;
  if (name.size() < 2 || name[1] != ':') {
    out.known = true;
    out.path = name;
    return out;
  }
  const unsigned char letter = static_cast<unsigned char>(name[0]);
  if (!std::isalpha(letter)) return out;
  out.drive = static_cast<char>(std::toupper(letter));
  const std::string variable = std::string(kDriveVariablePrefix) + out.drive;
  const char* mapped = std::getenv(variable.c_str());
  std::string dir;
  if (mapped != nullptr && mapped[0] != '\0') {
    dir = mapped;
  } else if (out.drive == kDefaultDrive) {
    dir = ".";
  } else {
    return out;
  }
  // The rest of the name is a path on the drive; a leading slash means the
  // drive's root, which is the mapped directory.
  std::string rest = name.substr(2);
  while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
  out.known = true;
  if (rest.empty()) {
    out.path = dir;
  } else if (dir.back() == '/') {
    out.path = dir + rest;
  } else {
    out.path = dir + "/" + rest;
  }
  return out;
}

std::int16_t DriveNumber(const std::string& name) {
  constexpr int kLetterBase = 64;  // 'A' - 1, so A = 1
  if (name.size() >= 2 && name[1] == ':') {
    return static_cast<std::int16_t>(std::toupper(static_cast<unsigned char>(name[0])) -
                                     kLetterBase);
  }
  return static_cast<std::int16_t>(kDefaultDrive - kLetterBase);
}

bool FileExists(const std::string& name) {
  const HostPath host = ResolveName(name);
  if (!host.known || host.path.empty()) return false;
  struct stat st;
  return stat(host.path.c_str(), &st) == 0;
}

std::int64_t DiskFree(const std::string& name) {
  return Calls().diskFree(name);
}

constinit thread_local int gLastOsError = 0;

std::int16_t StatusFromErrno(int error) {
  gLastOsError = error;
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    default:
      return kIoError;
  }
}

std::int16_t CreateFile(const std::string& name, FileId& id) {
  return Calls().createFile(name, id);
}

std::int16_t OpenFile(const std::string& name, FileId& id, bool readOnly) {
  return Calls().openFile(name, id, readOnly);
}

std::int16_t CloseFile(FileId id) {
  return Calls().closeFile(id);
}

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

std::int16_t RemoveFile(const std::string& name) {
  const HostPath host = ResolveName(name);
  if (!host.known) return kFileNotFound;
  const std::string lockPath = SidePath(host.path, kLockSuffix);
  const std::string journalPath = SidePath(host.path, kJournalSuffix);
  if (unlink(host.path.c_str()) != 0)
    return errno == ENOENT ? kFileNotFound : StatusFromErrno(errno);
  // The side files belong to the file: a journal left beside it has nothing
  // left to roll back, and its lock file nothing left to lock.
  unlink(lockPath.c_str());
  unlink(journalPath.c_str());
  return kOk;
}

namespace {

// The old bytes of [offset, offset + size) into the journal, before a store
// of the current call changes them: the header first at the call's first
// store. The part at or past the file's length at the start of the call is
// not saved (the rollback cuts it).
int SaveRegion(OpenFileEntry& entry, std::uint64_t offset, std::size_t size) {
  FileMap& map = entry.map;
  if (offset >= map.length) return 0;
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, map.length - offset));
  if (map.base != nullptr && offset + n <= map.mapped) {
    return entry.sync->journal.SaveBefore(offset, map.base + offset, n);
  }
  std::vector<std::uint8_t> old(n);
  std::size_t got = 0;
  if (const int error = MapRead(map, offset, old.data(), n, got); error != 0) return error;
  return entry.sync->journal.SaveBefore(offset, old.data(), got);
}

// True when a store of the current call to [offset, offset + size) needs no
// save: its journal holds the old bytes already (the header) or the bytes
// lie at or past the file's length when the call began. Other regions go to
// SaveOld, whose journal finds the ones this call saved before.
inline bool SaveCovered(const FileSync& sync, std::uint64_t offset, std::size_t size) {
  return sync.begun && (offset >= sync.startLength ||
                        (size <= sync.savedHeader && offset <= sync.savedHeader - size));
}

[[gnu::noinline]] std::int16_t SaveOld(OpenFileEntry& entry, std::uint64_t offset,
                                       std::size_t size) {
  FileSync& sync = *entry.sync;
  if (!sync.journal.is_open()) return kOk;
  if (!sync.begun) {
    // LockFiles rolled back whatever a dead call left before this call's
    // first store.
    KEYBOX_DCHECK(!sync.journal.pending());
    if (!sync.journal.Begin(entry.map.length)) return kIoError;
    sync.begun = true;
    sync.startLength = entry.map.length;
    sync.savedHeader = 0;
    if (const int error = SaveRegion(entry, 0, kSavedHeaderBytes); error != 0) {
      return StatusFromErrno(error);
    }
    sync.savedHeader = kSavedHeaderBytes;
    if (SaveCovered(sync, offset, size)) return kOk;
  }
  const int error = SaveRegion(entry, offset, size);
  return error == 0 ? kOk : StatusFromErrno(error);
}

// Writes a rollback's bytes back without journaling them.
class MapTarget : public RollbackTarget {
 public:
  MapTarget(OpenFileEntry& entry, std::uint64_t end) : entry_(entry), end_(end) {}
  int Write(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) override {
    return MapWrite(entry_.map, offset, bytes, length, 0);
  }
  // The file keeps its length and reserved blocks (other opens may have
  // them mapped); what the call wrote past `length` becomes zeros again.
  int SetLength(std::uint64_t length) override {
    MoveSpaceEpoch();
    const int error = MapZero(entry_.map, length, std::max(end_, entry_.map.length));
    if (error == 0 && entry_.map.length > length) entry_.map.length = length;
    return error;
  }

 private:
  OpenFileEntry& entry_;
  std::uint64_t end_;
};

// Rolls back the journal of a call that did not end; `end` bounds what the
// call may have written past its starting length.
std::int16_t RollBack(OpenFileEntry& entry, std::uint64_t end) {
  MapTarget target(entry, end);
  const RollbackResult result = entry.sync->journal.Rollback(target);
  return result.error == 0 ? kOk : StatusFromErrno(result.error);
}

// Transfers call the table's entry; the comparison lets the compiler inline
// the direct implementation, so production pays no call through a pointer.
[[gnu::always_inline]] inline std::int16_t Read(FileId id, std::uint64_t offset,
                                                std::uint8_t* buffer, std::size_t size,
                                                std::size_t& got) {
  const auto read = gCalls.readAt;
  if (read == DirectReadAt) return DirectReadAt(id, offset, buffer, size, got);
  return read(id, offset, buffer, size, got);
}

}  // namespace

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
    const FileSync* sync = entry->sync.get();
    if (sync != nullptr && sync->held && !SaveCovered(*sync, offset, size)) {
      if (const std::int16_t status = SaveOld(*entry, offset, size); status != kOk) return status;
    }
  }
  const auto write = gCalls.writeAt;
  if (write == DirectWriteAt) return WriteEntry(entry, offset, buffer, size);
  return write(id, offset, buffer, size);
}

const std::uint8_t* ViewAt(FileId id, std::uint64_t offset, std::size_t size,
                           std::uint64_t prefetch) {
  const auto view = gCalls.viewAt;
  if (view == DirectViewAt) return DirectViewAt(id, offset, size, prefetch);
  return view(id, offset, size, prefetch);
}

std::int16_t CommitFile(FileId id) {
  const std::int16_t status = Calls().commitFile(id);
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

namespace {

// The entry of an open file that has a lock (every OpenFile), else null.
inline OpenFileEntry* Synced(FileId id) {
  OpenFileEntry* entry = Lookup(id);
  return entry != nullptr && entry->sync != nullptr ? entry : nullptr;
}

// LockPair when a lock is held by another or the files are one: waits in
// LockAll's order.
[[gnu::noinline]] LockStatus LockPairWaiting(LockFile* a, LockFile* b) {
  LockFile* locks[2] = {a, b};
  if (LocksBefore(*b, *a)) std::swap(locks[0], locks[1]);
  return LockAll(locks, 2);
}

// Settle's work for a file another open changed, or whose journal a dead
// holder left with entries.
[[gnu::noinline]] std::int16_t SettleChanged(OpenFileEntry& entry, bool moved, bool first,
                                             bool& changed) {
  if (moved) MapRefresh(entry.map);
  // The open learnt the file's length before it held the lock; another
  // open may have committed growth since. Everything up to the end of the
  // file as it is now counts, so this open reads what was committed and its
  // first call journals, and a rollback keeps, every byte of it.
  if (first) entry.map.length = std::max(entry.map.length, entry.map.extent);
  changed = moved;
  if (entry.sync->journal.pending()) {
    // A holder died mid-call. A read-only open writes nothing, so it leaves
    // the rollback to a writer and reads nothing half made meanwhile.
    changed = true;
    if (entry.map.readOnly) return kIoError;
    // Whatever the dead holder wrote lies within the file's extent as it is
    // now.
    return RollBack(entry, entry.map.extent);
  }
  return kOk;
}

// The file's state once its lock is held: a dead holder's journal rolled
// back, a file another open changed refreshed. Answers the rollback's
// status; `changed` tells whether the header must be read again. Unchanged
// and with an empty journal, that is a load of the generation and of the
// journal's count. The fallback lock has no generation: always changed.
inline std::int16_t Settle(OpenFileEntry& entry, bool& changed) {
  FileSync& sync = *entry.sync;
  sync.held = true;
  sync.begun = false;
  const std::uint64_t* word = sync.lock.GenerationWord();
  const std::uint64_t generation = word == nullptr ? 0 : __atomic_load_n(word, __ATOMIC_ACQUIRE);
  const bool first = !sync.seenAny;
  const bool moved = word == nullptr || first || generation != sync.seen;
  sync.seen = generation;
  sync.seenAny = true;
  if (moved || sync.journal.pending()) [[unlikely]]
    return SettleChanged(entry, moved, first, changed);
  return kOk;
}

// Takes the locks of one or two files (either may be null). While both are
// free that is a compare-and-swap each, in any order: a try never waits, so
// only LockAll, which may wait, needs the files' order. One file opened
// twice fails the second try (the word is this thread's) and goes to
// LockAll, which skips repeats.
inline LockStatus LockPair(LockFile* a, LockFile* b, const LockFile::ThreadIdentity& self) {
  if (a == nullptr || b == nullptr) {
    LockFile* one = a != nullptr ? a : b;
    return one->TryLockFree(self) ? LockStatus::kOk : one->Lock();
  }
  if (a->TryLockFree(self)) [[likely]] {
    if (b->TryLockFree(self)) [[likely]]
      return LockStatus::kOk;
    a->Unlock(self);
  }
  return LockPairWaiting(a, b);
}

}  // namespace

namespace {

// Settle for the common case, a file unchanged since this open last held
// it with an empty journal: the same stores, and false (nothing done) for
// any other case.
inline bool SettleUnchanged(FileSync& sync) {
  const std::uint64_t* word = sync.lock.GenerationWord();
  if (word == nullptr || !sync.seenAny || __atomic_load_n(word, __ATOMIC_ACQUIRE) != sync.seen ||
      sync.journal.pending()) {
    return false;
  }
  sync.held = true;
  sync.begun = false;
  return true;
}

}  // namespace

[[gnu::always_inline]] inline void LockedFiles::NoteMap(File& f, const FileMap* map, bool direct) {
  f.base = map != nullptr ? map->base : nullptr;
  f.mappedSize = f.base != nullptr ? std::min(map->mapped, map->length) : 0;
  f.viewSize = direct ? f.mappedSize : 0;
}

[[gnu::always_inline]] inline void LockedFiles::Note(FileId first, FileId second, void* a, void* b,
                                                     std::uint32_t tid) {
  // Where views may skip the seam, they skip ViewAt.
  const bool direct = gCalls.viewAt == DirectViewAt;
  const auto note = [direct](File& f, FileId id, void* locked) {
    f.id = id;
    f.entry = locked;
    if (locked != nullptr) {
      FileSync& sync = *static_cast<OpenFileEntry*>(locked)->sync;
      f.held = &sync.held;
      f.begun = &sync.begun;
      f.word = sync.lock.LockWord();
    } else {
      f.held = &LockedFiles::notHeld_;
      f.begun = nullptr;
      f.word = nullptr;
    }
    // One file locked twice is viewed through its first entry.
    const OpenFileEntry* viewed =
        locked != nullptr ? static_cast<const OpenFileEntry*>(locked) : Lookup(id);
    NoteMap(f, viewed != nullptr ? &viewed->map : nullptr, direct);
  };
  note(files_[0], first, a);
  note(files_[1], second, b);
  tid_ = tid;
  epoch_ = gOpenEpoch;
}

// LockFiles for every case: a lock held by another, one file or none, a
// file that changed.
[[gnu::noinline]] std::int16_t LockFilesSlow(FileId first, FileId second, bool changed[2],
                                             LockedFiles& locked) {
  changed[0] = changed[1] = false;
  OpenFileEntry* const entries[2] = {Synced(first), second != first ? Synced(second) : nullptr};
  locked.tid_ = 0;
  if (entries[0] != nullptr || entries[1] != nullptr) [[likely]] {
    const LockFile::ThreadIdentity& self = LockFile::CurrentThread();
    const LockStatus taken =
        LockPair(entries[0] != nullptr ? &entries[0]->sync->lock : nullptr,
                 entries[1] != nullptr ? &entries[1]->sync->lock : nullptr, self);
    if (taken == LockStatus::kLockBusy) [[unlikely]]
      return kLockInForce;
    if (taken == LockStatus::kLockFailure) [[unlikely]]
      return kGeneralLockFailure;
    std::int16_t status = entries[0] != nullptr ? Settle(*entries[0], changed[0]) : kOk;
    if (entries[1] != nullptr) {
      const std::int16_t s = Settle(*entries[1], changed[1]);
      if (status == kOk) status = s;
    }
    if (status != kOk) [[unlikely]] {
      UnlockFiles(first, second);
      return status;
    }
    locked.tid_ = self.tid;
  }
  locked.Note(first, second, entries[0], entries[1], locked.tid_);
  return kOk;
}

[[gnu::always_inline]] inline void LockedFiles::NoteMaps(std::uint32_t tid) {
  const bool direct = gCalls.viewAt == DirectViewAt;
  for (File& f : files_) NoteMap(f, &static_cast<const OpenFileEntry*>(f.entry)->map, direct);
  tid_ = tid;
}

std::int16_t LockFiles(FileId first, FileId second, bool changed[2], LockedFiles& locked) {
  // Two files, both free and unchanged: a compare-and-swap and two loads
  // each.
  // The entries the previous call on the same two files locked, while no
  // file has been opened or closed since: the record keeps them and their
  // flags and lock words, and only the mappings are noted again (a call's
  // writes may have grown or moved them).
  const LockedFiles::File& was0 = locked.files_[0];
  const LockedFiles::File& was1 = locked.files_[1];
  const bool reused = locked.epoch_ == gOpenEpoch && was0.id == first && was1.id == second &&
                      was0.entry != nullptr && was1.entry != nullptr;
  OpenFileEntry* a;
  OpenFileEntry* b;
  if (reused) [[likely]] {
    a = static_cast<OpenFileEntry*>(was0.entry);
    b = static_cast<OpenFileEntry*>(was1.entry);
  } else {
    a = Synced(first);
    b = second != first ? Synced(second) : nullptr;
  }
  if (a != nullptr && b != nullptr) [[likely]] {
    const LockFile::ThreadIdentity self = LockFile::CurrentThread();
    FileSync& sa = *a->sync;
    FileSync& sb = *b->sync;
    if (sa.lock.TryLockFree(self)) [[likely]] {
      if (sb.lock.TryLockFree(self)) [[likely]] {
        changed[0] = changed[1] = false;
        std::int16_t status = kOk;
        if (!SettleUnchanged(sa)) [[unlikely]]
          status = Settle(*a, changed[0]);
        if (!SettleUnchanged(sb)) [[unlikely]] {
          const std::int16_t s = Settle(*b, changed[1]);
          if (status == kOk) status = s;
        }
        if (status != kOk) [[unlikely]] {
          UnlockFiles(first, second);
          return status;
        }
        if (reused) [[likely]] {
          locked.NoteMaps(self.tid);
        } else {
          locked.Note(first, second, a, b, self.tid);
        }
        return kOk;
      }
      sa.lock.Unlock(self);
    }
  }
  return LockFilesSlow(first, second, changed, locked);
}

std::int16_t LockFiles(FileId first, FileId second, bool changed[2]) {
  LockedFiles locked;
  return LockFiles(first, second, changed, locked);
}

namespace {

// UnlockFile of an entry LockFiles noted (null: none).
inline void UnlockNoted(void* noted, const LockFile::ThreadIdentity& self) {
  if (noted == nullptr) return;
  FileSync& sync = *static_cast<OpenFileEntry*>(noted)->sync;
  if (!sync.held) return;
  sync.held = false;
  sync.begun = false;
  sync.lock.Unlock(self);
}

}  // namespace

static_assert(LockedFiles::kWaiters == LockFile::kLockWaiters);

void UnlockFilesSlow(const LockedFiles& locked, int i) {
  const LockFile::ThreadIdentity self{locked.tid_, 0};
  UnlockNoted(locked.files_[i].entry, self);
}

void LockedFiles::WakeLockWaiter(std::uint32_t* word) {
  LockFile::WakeWaiterAt(word);
}

namespace {

// Ends the current call on the file of `entry` (null: none) when it holds
// the lock and began the journal: the generation moves, the journal empties.
[[gnu::always_inline]] inline void CommitEntry(const OpenFileEntry* entry) {
  if (entry == nullptr || entry->sync == nullptr || !entry->sync->held || !entry->sync->begun) {
    return;
  }
  FileSync& sync = *entry->sync;
  const std::uint64_t generation = sync.lock.BumpGenerationTo();
  sync.journal.Commit();
  sync.seen = generation;
  sync.begun = false;
}

}  // namespace

void CommitFiles(FileId first, FileId second) {
  CommitEntry(Lookup(first));
  CommitEntry(Lookup(second));
}

void CommitFiles(const LockedFiles& locked, int first) {
  // A file locked twice is noted once; its second commit would find it done.
  CommitEntry(static_cast<const OpenFileEntry*>(locked.files_[first].entry));
  CommitEntry(static_cast<const OpenFileEntry*>(locked.files_[1 - first].entry));
}

std::int16_t AbortFiles(FileId first, FileId second) {
  std::int16_t status = kOk;
  for (const FileId id : {first, second}) {
    OpenFileEntry* entry = Lookup(id);
    if (entry == nullptr || entry->sync == nullptr || !entry->sync->held || !entry->sync->begun) {
      continue;
    }
    const std::int16_t s = RollBack(*entry, entry->map.length);
    if (status == kOk) status = s;
    entry->sync->begun = false;
  }
  return status;
}

namespace {

inline void UnlockFile(FileId id) {
  OpenFileEntry* entry = Synced(id);
  if (entry == nullptr || !entry->sync->held) return;
  entry->sync->held = false;
  entry->sync->begun = false;
  entry->sync->lock.Unlock();
}

}  // namespace

void UnlockFiles(FileId first, FileId second) {
  // Locks may be given back in any order.
  UnlockFile(first);
  UnlockFile(second);
}

bool FileJournaled(FileId id) {
  const OpenFileEntry* entry = Lookup(id);
  return entry != nullptr && entry->sync != nullptr && entry->sync->journal.is_open();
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

std::int16_t FileDiskSpace(FileId id, VolumeSpace& out) {
  return Calls().fileDiskSpace(id, out);
}

std::int16_t ReserveGrowth(FileId id, std::uint64_t bytes) {
  OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return kFileNotOpen;
  if (entry->map.readOnly) return kReadOnly;
  std::uint64_t end = 0;
  if (__builtin_add_overflow(entry->map.length, bytes, &end)) return kDiskFull;
  const int error = Reserve(*entry, end);
  // Up to this length the same question finds the growth inside the
  // allocated or reserved part and reserves nothing.
  const std::uint64_t room = std::max(entry->map.allocated, entry->map.extent);
  entry->reserveEdge = room >= bytes ? room - bytes : 0;
  entry->spaceEdge = std::min(entry->reserveEdge, entry->tailEdge);
  return error == 0 ? kOk : StatusFromErrno(error);
}

std::int16_t TrimFile(FileId id, std::uint64_t formatLength, std::uint64_t unit) {
  OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return kFileNotOpen;
  const int error = TrimZeroTail(entry->map, formatLength, unit);
  return error == 0 ? kOk : StatusFromErrno(error);
}

std::int16_t SettleFile(FileId id, std::uint64_t formatLength, std::uint64_t unit) {
  OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return kFileNotOpen;
  const int error = TrimZeroTail(entry->map, formatLength, unit);
  MapShare(entry->map);
  return error == 0 ? kOk : StatusFromErrno(error);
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
