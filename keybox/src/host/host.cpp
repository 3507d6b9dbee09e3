// Host services on POSIX: drive mapping, existence, free space and file I/O
// (through a mapping where possible, see host_file_map.h), with the counters
// and fault seam of host_testing.h.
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
#include <map>
#include <vector>

#include "host_file_map.h"
#include "host_testing.h"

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
  std::string canonical;  // key of counters and faults
  FileMap map;
  IoCounts* counts = nullptr;  // this file's counters while countsEpoch is current
  std::uint64_t countsEpoch = 0;
  // The volume's free space as last measured; valid until the next
  // reservation (which changes it) on a file that reserves its growth.
  bool spaceCached = false;
  VolumeSpace space;
};

struct ArmedFault {
  HostFault fault;
  std::string canonical;  // empty: any file
  int seen = 0;
};

struct SpaceOverride {
  std::string canonical;  // empty: every file
  std::uint64_t freeClusters = 0;
  std::uint64_t bytesPerCluster = 0;
  std::uint64_t volume = 0;
};

struct FaultHit {
  int error = 0;  // 0: no fault
  bool shortTransfer = false;
};

std::vector<OpenFileEntry>& OpenFiles() {
  static std::vector<OpenFileEntry> files;
  return files;
}
std::map<std::string, IoCounts>& Counters() {
  static std::map<std::string, IoCounts> counters;
  return counters;
}
// Bumped whenever Counters() is cleared, so cached pointers into it are
// looked up again.
std::uint64_t& CountersEpoch() {
  static std::uint64_t epoch = 1;
  return epoch;
}
std::vector<ArmedFault>& Faults() {
  static std::vector<ArmedFault> faults;
  return faults;
}
std::vector<SpaceOverride>& SpaceOverrides() {
  static std::vector<SpaceOverride> overrides;
  return overrides;
}
// The latest override that applies to the file, or null.
const SpaceOverride* FindOverride(const std::string& canonical) {
  const std::vector<SpaceOverride>& all = SpaceOverrides();
  if (all.empty()) return nullptr;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->canonical.empty() || it->canonical == canonical) return &*it;
  }
  return nullptr;
}
int& FiredCount() {
  static int fired = 0;
  return fired;
}

// The canonical form of a host path: its directory resolved by realpath, then
// the last component. Works for files that do not exist yet.
std::string Canonical(const std::string& path) {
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
  return host.known ? Canonical(host.path) : std::string();
}

FaultHit CheckArmedFaults(HostOp op, const std::string& canonical) {
  FaultHit hit;
  for (ArmedFault& armed : Faults()) {
    if (armed.fault.op != op) continue;
    if (!armed.canonical.empty() && armed.canonical != canonical) continue;
    ++armed.seen;
    const bool fires =
        armed.seen == armed.fault.nth || (armed.fault.sticky && armed.seen > armed.fault.nth);
    if (fires && hit.error == 0) {
      hit.error = armed.fault.error != 0 ? armed.fault.error : EIO;
      hit.shortTransfer = armed.fault.shortTransfer;
      ++FiredCount();
    }
  }
  return hit;
}

// Every transfer asks; with no fault armed the answer costs one test.
inline FaultHit CheckFault(HostOp op, const std::string& canonical) {
  if (Faults().empty()) return FaultHit{};
  return CheckArmedFaults(op, canonical);
}

OpenFileEntry* Lookup(FileId id) {
  std::vector<OpenFileEntry>& files = OpenFiles();
  if (id < 1 || static_cast<std::size_t>(id) > files.size()) return nullptr;
  OpenFileEntry& entry = files[static_cast<std::size_t>(id) - 1];
  return entry.fd < 0 ? nullptr : &entry;
}

std::int16_t Register(int fd, const std::string& canonical, FileId& id, bool attach) {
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
  entry.canonical = canonical;
  entry.map.fd = fd;
  if (attach) {
    // Mapping is what a file system without mmap, or an injected fault,
    // takes away; the file then works through pread and pwrite.
    const bool mapping = CheckFault(HostOp::kMap, canonical).error == 0;
    if (const int error = MapAttach(entry.map, fd, mapping); error != 0) {
      close(fd);
      return StatusFromErrno(error);
    }
  }
  entry.fd = fd;
  id = static_cast<FileId>(slot + 1);
  return kOk;
}

IoCounts& FindCounts(OpenFileEntry& entry) {
  entry.counts = &Counters()[entry.canonical];
  entry.countsEpoch = CountersEpoch();
  return *entry.counts;
}

inline IoCounts& CountsOf(OpenFileEntry& entry) {
  return entry.countsEpoch == CountersEpoch() ? *entry.counts : FindCounts(entry);
}

// The errno an injected fault gives the reservation a store to `end` would
// make, 0 when none would be made or none is armed.
int ReserveFault(OpenFileEntry& entry, std::uint64_t end) {
  if (!MapNeedsReserve(entry.map, end)) return 0;
  return CheckFault(HostOp::kReserve, entry.canonical).error;
}

// Reserves growth up to `end`; a reservation changes the free space.
int Reserve(OpenFileEntry& entry, std::uint64_t end) {
  if (!MapNeedsReserve(entry.map, end)) return 0;
  const int error = MapReserve(entry.map, end, ReserveFault(entry, end));
  entry.spaceCached = false;
  return error;
}

bool OffsetFits(std::uint64_t offset, std::size_t size) {
  constexpr std::uint64_t kMaxOffset =
      static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  return offset <= kMaxOffset && size <= kMaxOffset - offset;
}

}  // namespace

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
  const HostPath host = ResolveName(name);
  if (!host.known || host.path.empty()) return -1;
  const std::string canonical = Canonical(host.path);
  if (CheckFault(HostOp::kStatvfs, canonical).error != 0) return -1;
  std::string dir = ".";
  const std::size_t slash = host.path.find_last_of('/');
  if (slash != std::string::npos) dir = slash == 0 ? "/" : host.path.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  struct statvfs vfs;
  if (statvfs(dir.c_str(), &vfs) != 0) return -1;
  std::uint64_t clusters = vfs.f_bavail;
  std::uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  if (const SpaceOverride* o = FindOverride(canonical); o != nullptr) {
    clusters = o->freeClusters;
    unit = o->bytesPerCluster;
  }
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(clusters, unit, &bytes) ||
      bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(bytes);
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
  id = 0;
  const HostPath host = ResolveName(name);
  if (!host.known) return kDriveNotFound;
  const std::string canonical = Canonical(host.path);
  const FaultHit hit = CheckFault(HostOp::kCreate, canonical);
  if (hit.error != 0) return StatusFromErrno(hit.error);
  const int fd = open(host.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kCreateMode);
  if (fd < 0) return errno == EEXIST ? kFileExists : StatusFromErrno(errno);
  Counters()[canonical] = IoCounts{};
  return Register(fd, canonical, id, false);
}

std::int16_t OpenFile(const std::string& name, FileId& id) {
  id = 0;
  const HostPath host = ResolveName(name);
  if (!host.known) return kFileNotFound;
  const std::string canonical = Canonical(host.path);
  const FaultHit hit = CheckFault(HostOp::kOpen, canonical);
  if (hit.error != 0) return StatusFromErrno(hit.error);
  const int fd = open(host.path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? kFileNotFound : StatusFromErrno(errno);
  return Register(fd, canonical, id, true);
}

int OpenForReading(const std::string& path, FileId& id) {
  id = 0;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const std::int16_t status = Register(fd, Canonical(path), id, false);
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

std::int16_t CloseFile(FileId id) {
  OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return kFileNotOpen;
  const int fd = entry->fd;
  MapDetach(entry->map);
  *entry = OpenFileEntry{};
  // The descriptor is released even when close reports an error.
  return close(fd) == 0 ? kOk : StatusFromErrno(errno);
}

std::int16_t RemoveFile(const std::string& name) {
  const HostPath host = ResolveName(name);
  if (!host.known) return kFileNotFound;
  if (unlink(host.path.c_str()) == 0) return kOk;
  return errno == ENOENT ? kFileNotFound : StatusFromErrno(errno);
}

namespace {

// ReadAt's work, inlined into ReadExactAt too: block and record reads take
// that path, and with the bytes mapped they cost a copy and a few tests.
// The whole of a read: counting, faults, the end of the file, pread.
[[gnu::noinline]] std::int16_t ReadSlow(FileId id, std::uint64_t offset, std::uint8_t* buffer,
                                        std::size_t size, std::size_t& got) {
  got = 0;
  OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return kFileNotOpen;
  if (!OffsetFits(offset, size)) return kIoError;
  IoCounts& counts = CountsOf(*entry);
  ++(offset == 0 ? counts.headerReads : counts.reads);
  const FaultHit hit = CheckFault(HostOp::kRead, entry->canonical);
  std::size_t want = size;
  if (hit.error != 0) {
    if (!hit.shortTransfer) return StatusFromErrno(hit.error);
    want = size / 2;  // then the file seems to end
  }
  const FileMap& map = entry->map;
  if (map.base != nullptr && want <= map.mapped && offset <= map.mapped - want &&
      offset + want <= map.length) {
    // All of it mapped and inside the file (perhaps halved by a fault).
    std::memcpy(buffer, map.base + offset, want);
    got = want;
    return kOk;
  }
  const int error = MapRead(entry->map, offset, buffer, want, got);
  return error == 0 ? kOk : StatusFromErrno(error);
}

// A transfer of bytes that are all mapped (and, for a store, have their
// blocks), with no fault armed and the counters found: a copy and a count.
// Everything else takes the whole path.
inline OpenFileEntry* FastEntry(FileId id) {
  OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr || !Faults().empty() || entry->countsEpoch != CountersEpoch()) {
    return nullptr;
  }
  return entry->map.base != nullptr ? entry : nullptr;
}

[[gnu::always_inline]] inline std::int16_t Read(FileId id, std::uint64_t offset,
                                                std::uint8_t* buffer, std::size_t size,
                                                std::size_t& got) {
  if (OpenFileEntry* entry = FastEntry(id); entry != nullptr) {
    const FileMap& map = entry->map;
    if (size <= map.mapped && offset <= map.mapped - size && offset + size <= map.length) {
      ++(offset == 0 ? entry->counts->headerReads : entry->counts->reads);
      std::memcpy(buffer, map.base + offset, size);
      got = size;
      return kOk;
    }
  }
  return ReadSlow(id, offset, buffer, size, got);
}

[[gnu::noinline]] std::int16_t WriteSlow(FileId id, std::uint64_t offset,
                                         const std::uint8_t* buffer, std::size_t size);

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
  if (OpenFileEntry* entry = FastEntry(id); entry != nullptr) {
    FileMap& map = entry->map;
    if (size <= map.mapped && offset <= map.mapped - size && offset + size <= map.allocated) {
      ++(offset == 0 ? entry->counts->headerWrites : entry->counts->writes);
      std::memcpy(map.base + offset, buffer, size);
      map.length = std::max<std::uint64_t>(map.length, offset + size);
      return kOk;
    }
  }
  return WriteSlow(id, offset, buffer, size);
}

namespace {

// The whole of a write: counting, faults, reservation, pwrite.
[[gnu::noinline]] std::int16_t WriteSlow(FileId id, std::uint64_t offset,
                                         const std::uint8_t* buffer, std::size_t size) {
  OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return kFileNotOpen;
  if (!OffsetFits(offset, size)) return kDiskFull;  // beyond the largest file the host allows
  IoCounts& counts = CountsOf(*entry);
  ++(offset == 0 ? counts.headerWrites : counts.writes);
  const FaultHit hit = CheckFault(HostOp::kWrite, entry->canonical);
  std::size_t want = size;
  if (hit.error != 0) {
    if (!hit.shortTransfer) return StatusFromErrno(hit.error);
    want = size / 2;  // the rest then fails with the chosen error
  }
  FileMap& map = entry->map;
  if (want > 0 && map.base != nullptr && want <= map.mapped && offset <= map.mapped - want &&
      offset + want <= map.allocated) {
    // A store into mapped pages that have their blocks (perhaps halved).
    std::memcpy(map.base + offset, buffer, want);
    map.length = std::max<std::uint64_t>(map.length, offset + want);
  } else if (want > 0) {
    // A reservation or a store that gives the file new blocks itself (a hole
    // filled by pwrite) changes the free space: measure it again next time.
    const std::uint64_t end = offset + want;
    const int error = MapWrite(entry->map, offset, buffer, want, ReserveFault(*entry, end));
    entry->spaceCached = false;
    if (error != 0) return StatusFromErrno(error);
  }
  if (want < size) return StatusFromErrno(hit.error);
  return kOk;
}

}  // namespace

std::int16_t CommitFile(FileId id) {
  OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return kFileNotOpen;
  ++CountsOf(*entry).commits;
  if (CheckFault(HostOp::kCommit, entry->canonical).error != 0) return kNoMoreHandles;
  return MapSync(entry->map) == 0 ? kOk : kNoMoreHandles;
}

std::int16_t FileDiskSpace(FileId id, VolumeSpace& out) {
  out = VolumeSpace{};
  OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return kFileNotOpen;
  const FaultHit hit = CheckFault(HostOp::kStatvfs, entry->canonical);
  if (hit.error != 0) return StatusFromErrno(hit.error);
  // A file that reserves its growth keeps the figure until its next
  // reservation: what it promises beyond the reserved tail is then measured
  // again, and the reserved tail itself cannot be taken away.
  const bool caches = entry->map.canReserve && entry->map.mappable;
  if (!caches || !entry->spaceCached) {
    struct statvfs vfs;
    ++CountsOf(*entry).volumeQueries;
    if (fstatvfs(entry->fd, &vfs) != 0) return StatusFromErrno(errno);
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
  if (const SpaceOverride* o = FindOverride(entry->canonical); o != nullptr) {
    out.freeClusters = o->freeClusters;
    out.bytesPerCluster = o->bytesPerCluster;
    if (o->volume != 0) out.volume = o->volume;
  }
  return kOk;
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
  if (entry == nullptr || entry->map.base == nullptr || size == 0) return;
  const FileMap& map = entry->map;
  const std::uint64_t end = std::min(map.length, map.mapped);
  if (size > end || offset > end - size) return;
  constexpr std::size_t kCacheLine = 64;
  const std::uint8_t* bytes = map.base + offset;
  for (std::size_t at = 0; at < size; at += kCacheLine) __builtin_prefetch(bytes + at);
  __builtin_prefetch(bytes + size - 1);
}

// ---- Test seam ---------------------------------------------------------------

IoCounts CountsFor(const std::string& name) {
  const std::string canonical = CanonicalName(name);
  const auto it = Counters().find(canonical);
  return it == Counters().end() ? IoCounts{} : it->second;
}

void ResetCounts() {
  Counters().clear();
  ++CountersEpoch();
}

void InjectFault(const HostFault& fault) {
  ArmedFault armed;
  armed.fault = fault;
  if (!fault.name.empty()) {
    armed.canonical = CanonicalName(fault.name);
    // A name on an unknown drive matches no file rather than every file.
    if (armed.canonical.empty()) armed.canonical = "?" + fault.name;
  }
  Faults().push_back(armed);
}

void FailNth(HostOp op, int nth, int error, const std::string& name) {
  HostFault fault;
  fault.op = op;
  fault.nth = nth;
  fault.error = error;
  fault.name = name;
  InjectFault(fault);
}

void ClearFaults() {
  Faults().clear();
  FiredCount() = 0;
}

void OverrideFreeSpace(const std::string& name, std::uint64_t freeClusters,
                       std::uint64_t bytesPerCluster, std::uint64_t volume) {
  SpaceOverride o;
  if (!name.empty()) {
    o.canonical = CanonicalName(name);
    if (o.canonical.empty()) o.canonical = "?" + name;
  }
  o.freeClusters = freeClusters;
  o.bytesPerCluster = bytesPerCluster;
  o.volume = volume;
  SpaceOverrides().push_back(o);
}

void ClearFreeSpaceOverrides() {
  SpaceOverrides().clear();
}

int FaultsFired() {
  return FiredCount();
}

}  // namespace keybox::internal
