// Host services on POSIX: drive mapping, existence, free space and file I/O
// (through a mapping where possible, see host_file_map.h). The transfers and
// OS questions tests watch go through the table of host_calls.h.
#include "host.h"

#include <fcntl.h>
#include <keybox/keybox.h>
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
#include <vector>

#include "host_calls.h"
#include "host_file_map.h"

namespace keybox::internal {
namespace {

// Environment variable that maps a drive: this prefix plus the upper-case letter.
constexpr char kDriveVariablePrefix[] = "KEYBOX_DRIVE_";
// File numbers are 16-bit and positive, so at most this many files are open.
constexpr std::size_t kMaxOpenFiles = 32767;
// Mode of created files before the umask: read/write for all, as creat() does.
constexpr mode_t kCreateMode = 0666;

struct OpenFileEntry {
  int fd = -1;
  FileId id = 0;
  FileMap map;
  // The volume's free space as last measured; valid until the next
  // reservation (which changes it) on a file that reserves its growth.
  bool spaceCached = false;
  VolumeSpace space;
};

// Constant-initialised, so a lookup on every transfer costs no
// initialisation guard.
constinit std::vector<OpenFileEntry> gOpenFiles;

std::vector<OpenFileEntry>& OpenFiles() {
  return gOpenFiles;
}

OpenFileEntry* Lookup(FileId id) {
  std::vector<OpenFileEntry>& files = OpenFiles();
  if (id < 1 || static_cast<std::size_t>(id) > files.size()) return nullptr;
  OpenFileEntry& entry = files[static_cast<std::size_t>(id) - 1];
  return entry.fd < 0 ? nullptr : &entry;
}

std::int16_t Register(int fd, const std::string& path, FileId& id, bool attach) {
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
  entry.map.fd = fd;
  if (attach) {
    // Mapping is what a file system without mmap, or an injected fault,
    // takes away; the file then works through pread and pwrite.
    const bool mapping = Calls().mayMap(path);
    if (const int error = MapAttach(entry.map, fd, mapping); error != 0) {
      close(fd);
      return StatusFromErrno(error);
    }
  }
  entry.fd = fd;
  entry.id = static_cast<FileId>(slot + 1);
  id = entry.id;
  return kOk;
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

std::int16_t DirectOpenFile(const std::string& name, FileId& id) {
  id = 0;
  const HostPath host = ResolveName(name);
  if (!host.known) return kFileNotFound;
  const int fd = open(host.path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? kFileNotFound : StatusFromErrno(errno);
  return Register(fd, host.path, id, true);
}

std::int16_t DirectCloseFile(FileId id) {
  OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return kFileNotOpen;
  const int fd = entry->fd;
  MapDetach(entry->map);
  *entry = OpenFileEntry{};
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

// A store into mapped pages that have their blocks is a copy; anything else
// goes to MapWrite (reservation, pwrite).
std::int16_t DirectWriteAt(FileId id, std::uint64_t offset, const std::uint8_t* buffer,
                           std::size_t size) {
  OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return kFileNotOpen;
  FileMap& map = entry->map;
  if (map.base != nullptr && size <= map.mapped && offset <= map.mapped - size &&
      offset + size <= map.allocated) {
    std::memcpy(map.base + offset, buffer, size);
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
    entry->spaceCached = caches;
  }
  out = entry->space;
  if (entry->map.extent > entry->map.length && out.bytesPerCluster != 0) {
    out.freeClusters += (entry->map.extent - entry->map.length) / out.bytesPerCluster;
  }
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

std::int16_t DosVersion() {
  return kHostDosVersion;
}

std::string CurrentDrive() {
  return std::string(1, kDefaultDrive);
}

std::int64_t DiskFree(const std::string& name) {
  return Calls().diskFree(name);
}

std::int16_t StatusFromErrno(int error) {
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

std::int16_t OpenFile(const std::string& name, FileId& id) {
  return Calls().openFile(name, id);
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
  if (unlink(host.path.c_str()) == 0) return kOk;
  return errno == ENOENT ? kFileNotFound : StatusFromErrno(errno);
}

namespace {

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
  const auto write = gCalls.writeAt;
  if (write == DirectWriteAt) return DirectWriteAt(id, offset, buffer, size);
  return write(id, offset, buffer, size);
}

const std::uint8_t* ViewAt(FileId id, std::uint64_t offset, std::size_t size,
                           std::uint64_t prefetch) {
  const auto view = gCalls.viewAt;
  if (view == DirectViewAt) return DirectViewAt(id, offset, size, prefetch);
  return view(id, offset, size, prefetch);
}

std::int16_t CommitFile(FileId id) {
  return Calls().commitFile(id);
}

std::int16_t FileDiskSpace(FileId id, VolumeSpace& out) {
  return Calls().fileDiskSpace(id, out);
}

std::int16_t ReserveGrowth(FileId id, std::uint64_t bytes) {
  OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return kFileNotOpen;
  std::uint64_t end = 0;
  if (__builtin_add_overflow(entry->map.length, bytes, &end)) return kDiskFull;
  const int error = Reserve(*entry, end);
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

bool FileIsMapped(FileId id) {
  const OpenFileEntry* entry = Lookup(id);
  return entry != nullptr && entry->map.base != nullptr;
}

void PrefetchAt(FileId id, std::uint64_t offset, std::size_t size) {
  const OpenFileEntry* entry = Lookup(id);
  if (entry != nullptr) PrefetchMapped(entry->map, offset, size);
}

}  // namespace keybox::internal
