// Free space and growth: the free space of an open file's volume (cached
// per file while the file reserves its growth), the reservation of growth
// ahead of a call's stores, and the trim of a reserved tail at open and
// close.
#include <keybox/status.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "host.h"
#include "host_calls.h"
#include "host_internal.h"

namespace keybox::internal {
namespace {

// Free space below which the volume of a file that reserves its growth is
// measured at every free-space question instead of once per reservation:
// far more than one insertion asks for (a record of at most 64 KiB and a
// few key blocks), so a cached figure never refuses an insertion.
constexpr std::uint64_t kRemeasureBelow = 1 << 20;

}  // namespace

int Reserve(OpenFileEntry& entry, std::uint64_t end) {
  if (!MapNeedsReserve(entry.map, end)) return 0;
  const int error = MapReserve(entry.map, end, ReserveError(entry, end));
  entry.spaceCached = false;
  return error;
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
    if (const int error = AskMeasureVolume(id, entry->fd, vfs); error != 0) {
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
  if (map.extent > map.length && out.bytesPerCluster != 0) {
    out.freeClusters += (map.extent - map.length) / out.bytesPerCluster;
  }
  return kOk;
}

std::int16_t FileDiskSpace(FileId id, VolumeSpace& out) {
#if KEYBOX_TEST_SEAMS
  return Calls().fileDiskSpace(id, out);
#else
  return DirectFileDiskSpace(id, out);
#endif
}

std::int16_t ReserveGrowth(FileId id, std::uint64_t bytes) {
  OpenFileEntry* entry = Lookup(id);
  if (entry == nullptr) return kFileNotOpen;
  if (entry->map.readOnly) return kReadOnly;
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

}  // namespace keybox::internal
