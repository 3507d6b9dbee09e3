// SPDX-License-Identifier: MIT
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
    MoveSpaceEpoch();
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
  // Up to this length the same question finds the growth inside the
  // allocated or reserved part and reserves nothing.
  const std::uint64_t room = std::max(entry->map.allocated, entry->map.extent);
  entry->reserveEdge = room >= bytes ? room - bytes : 0;
  entry->spaceEdge = std::min(entry->reserveEdge, entry->tailEdge);
  return error == 0 ? kOk : StatusFromErrno(error);
}

namespace {

// The answers of the last insertion whose reservation and both questions
// had no effect: `epoch` (0: none; the epoch starts at 1) is SpaceEpoch
// then, and the files and growth are what they were asked about.
struct SpaceMemory {
  std::uint64_t epoch = 0;
  FileId dataFile = 0;
  FileId keyFile = 0;
  std::uint64_t dataBytes = 0;
  std::uint64_t keyBytes = 0;
  unsigned answered = 0;  // bit 0: `data`, bit 1: `key`, given since the reservation
  VolumeSpace data;
  VolumeSpace key;
};

constinit SpaceMemory gSpaceMemory;

// AskFreeSpace's questions that the host answers by asking: the
// reservation at the first question, then the file's free space,
// remembered when nothing moved the epoch since the reservation began.
[[gnu::noinline]] std::int16_t AskAgain(FileId dataFile, std::uint64_t dataBytes, FileId keyFile,
                                        std::uint64_t keyBytes, bool dataQuestion,
                                        GrowthQuestions& growth, VolumeSpace& out) {
  SpaceMemory& memory = gSpaceMemory;
  if (!growth.reserved) {
    growth.reserved = true;
    memory.epoch = 0;
    memory.answered = 0;
    growth.epoch = SpaceEpoch();
    std::int16_t reserved = ReserveGrowth(dataFile, dataBytes);
    if (reserved != kDiskFull) reserved = ReserveGrowth(keyFile, keyBytes);
    // A file that is not open has nothing to reserve.
    growth.reservation = reserved == kDiskFull ? kDiskFull : kOk;
  }
  const std::int16_t status = FileDiskSpace(dataQuestion ? dataFile : keyFile, out);
  if (status != kOk) return status;
  if (growth.reservation == kDiskFull) out.freeClusters = 0;
  if (growth.reservation == kOk && !growth.remembered && growth.epoch == SpaceEpoch()) {
    (dataQuestion ? memory.data : memory.key) = out;
    memory.answered |= dataQuestion ? 1u : 2u;
    if (memory.answered == 3u) {
      memory.epoch = growth.epoch;
      memory.dataFile = dataFile;
      memory.keyFile = keyFile;
      memory.dataBytes = dataBytes;
      memory.keyBytes = keyBytes;
    }
  }
  return kOk;
}

}  // namespace

std::int16_t AskFreeSpace(FileId dataFile, std::uint64_t dataBytes, FileId keyFile,
                          std::uint64_t keyBytes, bool dataQuestion, GrowthQuestions& growth,
                          VolumeSpace& out) {
  const SpaceMemory& memory = gSpaceMemory;
  if (memory.epoch == SpaceEpoch()) {
    if (!growth.reserved) {
      if (memory.dataFile == dataFile && memory.keyFile == keyFile &&
          memory.dataBytes == dataBytes && memory.keyBytes == keyBytes) {
        growth.reserved = true;
        growth.reservation = kOk;
        growth.remembered = true;
        out = dataQuestion ? memory.data : memory.key;
        return kOk;
      }
    } else if (growth.remembered) {
      out = dataQuestion ? memory.data : memory.key;
      return kOk;
    }
  }
  return AskAgain(dataFile, dataBytes, keyFile, keyBytes, dataQuestion, growth, out);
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
