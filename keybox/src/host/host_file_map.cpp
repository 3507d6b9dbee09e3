// SPDX-License-Identifier: MIT
// Mapped file access with reserved growth, and the pread/pwrite fallback.
#include "host_file_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "size_limit.h"

namespace keybox::internal {

constinit std::uint64_t gSpaceEpoch = 1;
namespace {

// Growth is reserved in steps of an eighth of the file, at least this much
// and at most kMaxReserveStep, so a growing file reserves O(log n) times.
constexpr std::uint64_t kMinReserveStep = 64 * 1024;
constexpr std::uint64_t kMaxReserveStep = 16 * 1024 * 1024;
// Reservations end on a page boundary.
constexpr std::uint64_t kReserveUnit = 4096;
static_assert(kMaxReserveJump >= 2 * kMaxReserveStep, "a step of growth is never a jump");
// TrimZeroTail reads at most this many tail bytes; a longer tail with data
// in it is not one this library reserved, and is left alone.
constexpr std::uint64_t kMaxTrimScan = 64 * 1024 * 1024;
constexpr std::size_t kScanChunk = 64 * 1024;

bool SpaceError(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) {
  return (value + unit - 1) / unit * unit;
}

// Open-file-description locks on the file's bytes below kOpenLockEnd: the
// lock file's fallback byte lock lies past it, and the two must not conflict.
int Lock(int fd, short type, bool wait) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_len = static_cast<off_t>(kOpenLockEnd);
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int PreadAll(int fd, std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
             std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

int PwriteAll(int fd, std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress and no error: give up rather than spin
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Maps or remaps [0, size) of the file; on failure the old mapping stays.
void Remap(FileMap& map, std::uint64_t size) {
  // A file larger than the address space stays on pread/pwrite past what is mapped.
  if (!map.mappable || size == 0 || size > std::numeric_limits<std::size_t>::max()) return;
  void* at = map.base == nullptr
                 ? mmap(nullptr, size, map.readOnly ? PROT_READ : PROT_READ | PROT_WRITE,
                        MAP_SHARED, map.fd, 0)
                 : mremap(map.base, map.mapped, size, MREMAP_MAYMOVE);
  if (at == MAP_FAILED) return;
  map.base = static_cast<std::uint8_t*>(at);
  map.mapped = size;
}

// Makes the pages of [from, to) present and writable in one go, so the
// stores that fill a reservation take no page fault each. Best effort: a
// kernel without MADV_POPULATE_WRITE takes the faults instead.
void Prefault(FileMap& map, std::uint64_t from, std::uint64_t to) {
  static const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  if (map.base == nullptr || to > map.mapped || page == 0) return;
  const std::uint64_t start = from / page * page;
  if (start < to) madvise(map.base + start, to - start, MADV_POPULATE_WRITE);
}

// Shrinks the mapping to `size` bytes after the file was cut to that size.
void Unmap(FileMap& map, std::uint64_t size) {
  if (map.base == nullptr || map.mapped <= size) return;
  if (size == 0) {
    munmap(map.base, map.mapped);
    map.base = nullptr;
    map.mapped = 0;
    return;
  }
  void* at = mremap(map.base, map.mapped, size, 0);
  if (at == MAP_FAILED) {
    // Cannot shrink in place: give the mapping up rather than keep pages
    // past the end of the file.
    munmap(map.base, map.mapped);
    map.base = nullptr;
    map.mapped = 0;
    map.mappable = false;
    return;
  }
  map.mapped = size;
}

// The end of the last nonzero byte in [from, to), `from` when there is none;
// false when the scan failed or would read more than kMaxTrimScan.
bool LastNonZeroEnd(int fd, std::uint64_t from, std::uint64_t to, std::uint64_t& end) {
  end = from;
  std::vector<std::uint8_t> chunk(kScanChunk);
  std::uint64_t scanned = 0;
  std::uint64_t pos = from;
  while (pos < to) {
    // Skip holes (reserved blocks never written read as holes on most file
    // systems); where the file system cannot tell, everything is data.
    off_t data = lseek(fd, static_cast<off_t>(pos), SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;
      data = static_cast<off_t>(pos);
    }
    off_t hole = lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = static_cast<off_t>(to);
    const std::uint64_t stop = std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), to);
    for (std::uint64_t at = static_cast<std::uint64_t>(data); at < stop;) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, stop - at));
      if ((scanned += want) > kMaxTrimScan) return false;
      std::size_t got = 0;
      if (PreadAll(fd, at, chunk.data(), want, got) != 0) return false;
      for (std::size_t i = got; i > 0; --i) {
        if (chunk[i - 1] != 0) {
          end = at + i;
          break;
        }
      }
      if (got < want) return false;  // the file ended early: someone else is cutting it
      at += got;
    }
    pos = std::max(stop, pos + 1);
  }
  return true;
}

// True when each of the first `extent` bytes of the file has its block:
// there is no hole for fallocate to fill, and one that fills none still
// moves the file's modification time. The block count guards against a
// file system whose SEEK_HOLE knows no holes and answers the end of file.
bool WhollyAllocated(int fd, const struct stat& st, std::uint64_t extent) {
  constexpr std::uint64_t kStatBlock = 512;  // the unit of st_blocks
  if (static_cast<std::uint64_t>(st.st_blocks) * kStatBlock < extent) return false;
  const off_t hole = lseek(fd, 0, SEEK_HOLE);
  return hole >= 0 && static_cast<std::uint64_t>(hole) >= extent;
}

}  // namespace

int MapAttach(FileMap& map, int fd, bool allowMapping, bool readOnly) {
  MoveSpaceEpoch();
  map = FileMap{};
  map.fd = fd;
  map.readOnly = readOnly;
  if (readOnly) {
    // A descriptor open for reading can hold only the shared lock; it tells
    // other opens that this one exists (and maps the file).
    map.locked = Lock(fd, F_RDLCK, false) == 0;
  } else if (Lock(fd, F_WRLCK, false) == 0) {
    map.sole = map.locked = true;
  } else if (errno == EAGAIN || errno == EACCES) {
    // Another open exists. When it is settling or trimming the file right
    // now (it holds the exclusive lock), the length may change under this
    // open: it then stays on pread/pwrite, which no change of length harms.
    map.locked = Lock(fd, F_RDLCK, false) == 0;
    if (!map.locked) allowMapping = false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    MapDetach(map);
    return error;
  }
  map.length = map.extent = static_cast<std::uint64_t>(st.st_size);
  map.device = static_cast<std::uint64_t>(st.st_dev);
  if (!allowMapping || !S_ISREG(st.st_mode)) return 0;
  map.mappable = true;
  if (readOnly) {
    // Nothing is stored through the mapping, so no block need exist for it.
    Remap(map, map.extent);
    if (map.extent != 0 && map.base == nullptr) map.mappable = false;
    return 0;
  }
  // Holes in the content would fault on a full disk: give them blocks. A
  // file system without fallocate keeps its stores on pwrite.
  if (map.extent == 0 || WhollyAllocated(fd, st, map.extent) ||
      fallocate(fd, 0, 0, static_cast<off_t>(map.extent)) == 0) {
    map.allocated = map.extent;
    // Without the lock no close can tell whether a reserved tail is safe to
    // cut, so a file that cannot be locked grows with pwrite instead.
    map.canReserve = map.locked;
  }
  Remap(map, map.extent);
  if (map.extent != 0 && map.base == nullptr) map.mappable = false;
  return 0;
}

void MapMakeReadOnly(FileMap& map) {
  MoveSpaceEpoch();
  map.readOnly = true;
  map.canReserve = false;
  if (map.base != nullptr && mprotect(map.base, map.mapped, PROT_READ) != 0) {
    munmap(map.base, map.mapped);
    map.base = nullptr;
    map.mapped = 0;
    map.mappable = false;
  }
}

void MapDetach(FileMap& map) {
  MoveSpaceEpoch();
  if (map.base != nullptr) munmap(map.base, map.mapped);
  if (map.locked) Lock(map.fd, F_UNLCK, false);
  const int fd = map.fd;
  map = FileMap{};
  map.fd = fd;
}

void MapShare(FileMap& map) {
  if (!map.sole) return;
  map.locked = Lock(map.fd, F_RDLCK, false) == 0;
  map.sole = false;
}

int MapRead(FileMap& map, std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
            std::size_t& got) {
  got = 0;
  std::size_t want = size;
  if (map.extent > map.length) {
    // Past `length` lies only the reserved tail: the end of the file.
    want = offset >= map.length
               ? 0
               : static_cast<std::size_t>(std::min<std::uint64_t>(size, map.length - offset));
  }
  if (want == 0) return 0;
  if (map.base != nullptr && offset + want <= map.mapped && offset + want <= map.length) {
    std::memcpy(buffer, map.base + offset, want);
    got = want;
    return 0;
  }
  return PreadAll(map.fd, offset, buffer, want, got);
}

int MapReserve(FileMap& map, std::uint64_t end, int fault) {
  if (!MapNeedsReserve(map, end)) return 0;
  MoveSpaceEpoch();
  const std::uint64_t limit = FileSizeLimit();
  if (end > limit) return EFBIG;
  const std::uint64_t step = std::clamp(map.extent / 8, kMinReserveStep, kMaxReserveStep);
  std::uint64_t target =
      std::min(RoundUp(std::max(end, map.extent + step), kReserveUnit), std::max(end, limit));
  int error = fault;
  if (error == 0 && fallocate(map.fd, 0, static_cast<off_t>(map.extent),
                              static_cast<off_t>(target - map.extent)) != 0) {
    error = errno;
    if (SpaceError(error)) {
      // Not room for a whole step: try for exactly what is needed.
      target = end;
      error = fallocate(map.fd, 0, static_cast<off_t>(map.extent),
                        static_cast<off_t>(target - map.extent)) == 0
                  ? 0
                  : errno;
    }
  }
  if (error != 0) {
    // A failed fallocate may still have made the file longer.
    struct stat st;
    if (fstat(map.fd, &st) == 0) {
      map.extent = std::max(map.extent, static_cast<std::uint64_t>(st.st_size));
    }
    if (SpaceError(error)) return error;
    // No fallocate here, or it fails for another reason: stores past the
    // allocated part go to pwrite, which reports its own failures.
    map.canReserve = false;
    return 0;
  }
  if (map.allocated == map.extent) map.allocated = target;
  const std::uint64_t from = map.extent;
  map.extent = target;
  Remap(map, target);
  Prefault(map, from, target);
  return 0;
}

int MapWrite(FileMap& map, std::uint64_t offset, const std::uint8_t* buffer, std::size_t size,
             int reserveFault) {
  if (map.readOnly) return EBADF;  // the host layer answers kReadOnly before this
  MoveSpaceEpoch();
  const std::uint64_t end = offset + size;
  if (MapNeedsReserve(map, end)) {
    if (const int error = MapReserve(map, end, reserveFault); error != 0) return error;
  }
  if (map.base != nullptr && end <= map.allocated && end <= map.mapped) {
    MapStore(map.base + offset, buffer, size);
  } else if (const int error = end > map.extent && end > FileSizeLimit()
                                   ? EFBIG
                                   : PwriteAll(map.fd, offset, buffer, size);
             error != 0) {
    // Part of it may have landed: the file may be longer now.
    struct stat st;
    if (fstat(map.fd, &st) == 0) {
      const auto now = static_cast<std::uint64_t>(st.st_size);
      if (now > map.extent) map.extent = now;
      if (now > map.length) map.length = now;
    }
    return error;
  }
  map.length = std::max(map.length, end);
  map.extent = std::max(map.extent, end);
  return 0;
}

void MapRefresh(FileMap& map) {
  MoveSpaceEpoch();
  struct stat st;
  if (fstat(map.fd, &st) != 0) return;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size <= map.extent) return;
  // Another open grew the file: by reservation, so the blocks exist; a
  // fallocate over the new part makes sure of it before it is mapped.
  if (map.mappable && map.allocated == map.extent &&
      fallocate(map.fd, 0, static_cast<off_t>(map.extent), static_cast<off_t>(size - map.extent)) ==
          0) {
    map.allocated = size;
  }
  map.extent = size;
  Remap(map, size);
}

int MapZero(FileMap& map, std::uint64_t from, std::uint64_t to) {
  MoveSpaceEpoch();
  if (from >= to) return 0;
  const std::uint64_t mappedEnd = std::min({to, map.mapped, map.allocated});
  if (map.base != nullptr && from < mappedEnd) {
    std::memset(map.base + from, 0, mappedEnd - from);
    from = mappedEnd;
  }
  static const std::vector<std::uint8_t> zeros(kScanChunk, 0);
  if (to > map.extent && to > FileSizeLimit()) return EFBIG;
  while (from < to) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, to - from));
    if (const int error = PwriteAll(map.fd, from, zeros.data(), n); error != 0) return error;
    from += n;
  }
  return 0;
}

// One fsync: on Linux the pages stored through a shared mapping are the
// file's page cache, marked dirty at their first store after each
// write-back, so fsync writes them as it writes pwrite's; an msync(MS_SYNC)
// before it would only flush the disk's cache once more.
int MapSync(FileMap& map) {
  return fsync(map.fd) == 0 ? 0 : errno;
}

int TrimZeroTail(FileMap& map, std::uint64_t formatLength, std::uint64_t unit) {
  MoveSpaceEpoch();
  if (map.readOnly || map.extent <= formatLength || unit == 0) return 0;
  const bool upgraded = !map.sole && map.locked && Lock(map.fd, F_WRLCK, false) == 0;
  if (!map.sole && !upgraded) return 0;  // another open may have reserved and mapped it
  int status = 0;
  std::uint64_t end = 0;
  if (LastNonZeroEnd(map.fd, formatLength, map.extent, end)) {
    const std::uint64_t keep =
        std::min(map.extent, formatLength + RoundUp(end - formatLength, unit));
    if (keep < map.extent) {
      Unmap(map, keep);
      if (ftruncate(map.fd, static_cast<off_t>(keep)) == 0) {
        map.extent = keep;
        map.allocated = std::min(map.allocated, keep);
        map.length = std::min(map.length, keep);
      } else {
        status = errno;
      }
    }
  }
  if (upgraded) map.locked = Lock(map.fd, F_RDLCK, false) == 0;
  return status;
}

}  // namespace keybox::internal
