// SPDX-License-Identifier: MIT
// The counting, faulting wrapper of the host calls (host_testing.h): a table
// installed before main that counts each call against its file, fails the
// calls an armed fault names and passes everything else on to the direct
// implementations.
#include "host_testing.h"

#include <keybox/keybox.h>

#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host.h"
#include "host_call.h"
#include "host_calls.h"

namespace keybox::internal {
namespace {

// Calls come in through kCountedCalls, and a successful create or open notes the new id with its
// canonical path, so later calls on that id can be charged to a file. Counters, faults and
// free-space overrides all live in one Seam and are matched on that canonical path. Where a name
// or id does not resolve to one, the call goes on uncounted and uses up no fault. The functions
// after the table arm, read and clear this state; arming or clearing faults or overrides also
// moves the space epoch, so no free-space answer remembered from before is reused.
struct ArmedFault {
  HostFault fault;
  std::string canonical;  // empty: any file
  // Matches since this fault was armed, so `nth` is relative to InjectFault and not to the start
  // of the test.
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

struct Seam {
  std::map<std::string, IoCounts> counters;
  std::vector<ArmedFault> faults;
  std::vector<SpaceOverride> overrides;
  // Counts failed calls, not armed faults: a sticky fault adds one for each call it fails, and two
  // faults due on the same call add one together.
  int fired = 0;
  std::map<FileId, std::string> files;  // canonical path of each open file
  std::function<void(const std::string&)> openHook;
};

// Built on first use, so a host call made during static initialization finds it ready whatever the
// initialization order.
Seam& TheSeam() {
  static Seam seam;
  return seam;
}

const HostCalls& Direct() {
  return DirectHostCalls();
}

// The canonical path of an open file; null for an id the wrapper did not open.
const std::string* FileOf(FileId id) {
  const auto it = TheSeam().files.find(id);
  return it == TheSeam().files.end() ? nullptr : &it->second;
}

// Asking has a side effect: each matching fault advances its own count, even when an earlier one
// has already decided this call. Call it once per host call, or the nth match comes too soon. When
// several are due, the one armed first supplies the error.
FaultHit CheckFault(HostOp op, const std::string& canonical) {
  FaultHit hit;
  for (ArmedFault& armed : TheSeam().faults) {
    if (armed.fault.op != op) continue;
    if (!armed.canonical.empty() && armed.canonical != canonical) continue;
    ++armed.seen;
    // With nth 3 the third match fires; a sticky fault also fires on the fourth and later, while a
    // one-shot fault stays in the list but is past its turn.
    const bool fires =
        armed.seen == armed.fault.nth || (armed.fault.sticky && armed.seen > armed.fault.nth);
    if (fires && hit.error == 0) {
      // Zero means "no fault" in a FaultHit, so a fault armed with error 0 is turned into EIO.
      hit.error = armed.fault.error != 0 ? armed.fault.error : EIO;
      hit.shortTransfer = armed.fault.shortTransfer;
      ++TheSeam().fired;
    }
  }
  return hit;
}

// The latest override that applies to the file, or null.
const SpaceOverride* FindOverride(const std::string& canonical) {
  const std::vector<SpaceOverride>& all = TheSeam().overrides;
  // Searched from the back, so a later override for every file beats an earlier one for this file
  // alone. The pointer returned lasts only until the list changes.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->canonical.empty() || it->canonical == canonical) return &*it;
  }
  return nullptr;
}

std::int16_t CountedCreate(const std::string& name, FileId& id) {
  id = 0;
  const HostPath host = ResolveName(name);
  if (!host.known) return Direct().createFile(name, id);
  const std::string canonical = CanonicalPath(host.path);
  const FaultHit hit = CheckFault(HostOp::kCreate, canonical);
  // Decided before the direct call, so a failed create leaves any existing file and its counters
  // as they were.
  if (hit.error != 0) return StatusFromErrno(hit.error);
  const std::int16_t status = Direct().createFile(name, id);
  if (status == kOk) {
    TheSeam().counters[canonical] = IoCounts{};
    TheSeam().files[id] = canonical;
  }
  return status;
}

std::int16_t CountedOpen(const std::string& name, FileId& id, bool readOnly) {
  id = 0;
  const HostPath host = ResolveName(name);
  if (!host.known) return Direct().openFile(name, id, readOnly);
  const std::string canonical = CanonicalPath(host.path);
  const FaultHit hit = CheckFault(HostOp::kOpen, canonical);
  if (hit.error != 0) return StatusFromErrno(hit.error);
  const std::int16_t status = Direct().openFile(name, id, readOnly);
  if (status == kOk) {
    TheSeam().files[id] = canonical;
    // The id is already registered here, so host calls on it are counted even while the hook runs.
    if (TheSeam().openHook) TheSeam().openHook(canonical);
  }
  return status;
}

std::int16_t CountedClose(FileId id) {
  // Forgotten whatever the direct close answers; later calls on this id are passed on uncounted.
  TheSeam().files.erase(id);
  return Direct().closeFile(id);
}

std::int16_t CountedRead(FileId id, std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                         std::size_t& got) {
  got = 0;
  const std::string* file = FileOf(id);
  if (file == nullptr || !OffsetFits(offset, size)) {
    return Direct().readAt(id, offset, buffer, size, got);
  }
  IoCounts& counts = TheSeam().counters[*file];
  // Counted before the fault is checked, so a read made to fail still counts.
  ++(offset == 0 ? counts.headerReads : counts.reads);
  const FaultHit hit = CheckFault(HostOp::kRead, *file);
  if (hit.error == 0) return Direct().readAt(id, offset, buffer, size, got);
  if (!hit.shortTransfer) return StatusFromErrno(hit.error);
  // Half the bytes: the file then seems to end.
  return Direct().readAt(id, offset, buffer, size / 2, got);
}

// A view is a read that cannot fail: with a read fault armed for the file
// it answers null without counting, so the caller's ReadExactAt meets the
// fault exactly where a read would have.
const std::uint8_t* CountedView(FileId id, std::uint64_t offset, std::size_t size,
                                std::uint64_t prefetch) {
  const std::string* file = FileOf(id);
  if (file == nullptr) return Direct().viewAt(id, offset, size, prefetch);
  // Only looks at the faults, without advancing `seen`. With the third read armed, views are
  // refused from the start, the reads made instead count one, two, and the third fails. A one-shot
  // fault that has fired still refuses views until ClearFaults.
  for (const ArmedFault& armed : TheSeam().faults) {
    if (armed.fault.op == HostOp::kRead && (armed.canonical.empty() || armed.canonical == *file)) {
      return nullptr;
    }
  }
  const std::uint8_t* bytes = Direct().viewAt(id, offset, size, prefetch);
  // A null view is not counted, since a caller that then reads is counted by CountedRead; counting
  // both would double the transfer.
  if (bytes != nullptr) {
    IoCounts& counts = TheSeam().counters[*file];
    ++(offset == 0 ? counts.headerReads : counts.reads);
  }
  return bytes;
}

// A view LockedFiles::View answers in place: counted as CountedView counts
// one, refused as it refuses one.
bool WatchView(FileId id, std::uint64_t offset) {
  const std::string* file = FileOf(id);
  // True lets the view stand, uncounted, for a file the wrapper does not know.
  if (file == nullptr) return true;
  for (const ArmedFault& armed : TheSeam().faults) {
    if (armed.fault.op == HostOp::kRead && (armed.canonical.empty() || armed.canonical == *file)) {
      return false;
    }
  }
  IoCounts& counts = TheSeam().counters[*file];
  ++(offset == 0 ? counts.headerReads : counts.reads);
  return true;
}

std::int16_t CountedWrite(FileId id, std::uint64_t offset, const std::uint8_t* buffer,
                          std::size_t size) {
  const std::string* file = FileOf(id);
  if (file == nullptr || !OffsetFits(offset, size)) {
    return Direct().writeAt(id, offset, buffer, size);
  }
  IoCounts& counts = TheSeam().counters[*file];
  ++(offset == 0 ? counts.headerWrites : counts.writes);
  const FaultHit hit = CheckFault(HostOp::kWrite, *file);
  if (hit.error == 0) return Direct().writeAt(id, offset, buffer, size);
  if (!hit.shortTransfer) return StatusFromErrno(hit.error);
  // Half the bytes land; the rest then fails with the chosen error.
  if (size / 2 > 0) {
    // A real failure of this half is returned in place of the armed error. A one-byte write halves
    // to zero and skips the store.
    const std::int16_t status = Direct().writeAt(id, offset, buffer, size / 2);
    if (status != kOk) return status;
  }
  return StatusFromErrno(hit.error);
}

std::int16_t CountedCommit(FileId id) {
  const std::string* file = FileOf(id);
  if (file == nullptr) return Direct().syncFile(id);
  ++TheSeam().counters[*file].commits;
  if (CheckFault(HostOp::kCommit, *file).error != 0) return kNoMoreHandles;
  return Direct().syncFile(id);
}

std::int16_t CountedFileDiskSpace(FileId id, VolumeSpace& out) {
  out = VolumeSpace{};
  // An armed fault counts every question: none may be answered from memory.
  if (!TheSeam().faults.empty()) MoveSpaceEpoch();
  const std::string* file = FileOf(id);
  if (file == nullptr) return Direct().fileDiskSpace(id, out);
  const FaultHit hit = CheckFault(HostOp::kStatvfs, *file);
  if (hit.error != 0) return StatusFromErrno(hit.error);
  // The real query runs even under an override: its failure is passed on, and its volume number
  // stays when the override gives none.
  const std::int16_t status = Direct().fileDiskSpace(id, out);
  if (status != kOk) return status;
  if (const SpaceOverride* o = FindOverride(*file); o != nullptr) {
    out.freeClusters = o->freeClusters;
    out.bytesPerCluster = o->bytesPerCluster;
    if (o->volume != 0) out.volume = o->volume;
  }
  return kOk;
}

std::int64_t CountedDiskFree(const std::string& name) {
  const std::string canonical = CanonicalName(name);
  if (canonical.empty()) return Direct().diskFree(name);
  if (CheckFault(HostOp::kStatvfs, canonical).error != 0) return -1;
  const std::int64_t free = Direct().diskFree(name);
  const SpaceOverride* o = FindOverride(canonical);
  // A real failure wins over the override.
  if (free < 0 || o == nullptr) return free;
  std::uint64_t bytes = 0;
  // Saturates in two cases: 2^40 clusters of 2^30 bytes overflow 64 bits, while 2^33 of 2^30 give
  // 2^63, which fits unsigned but is one more than the signed result can hold.
  if (__builtin_mul_overflow(o->freeClusters, o->bytesPerCluster, &bytes) ||
      bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(bytes);
}

// Takes a host path, not a library name, so no drive prefix is resolved.
bool CountedMayMap(const std::string& path) {
  return CheckFault(HostOp::kMap, CanonicalPath(path)).error == 0;
}

// Answers a raw errno, not a status; 0 lets the reservation go ahead.
int CountedReserveError(FileId id) {
  const std::string* file = FileOf(id);
  return file == nullptr ? 0 : CheckFault(HostOp::kReserve, *file).error;
}

// Only counts: kStatvfs faults act in CountedFileDiskSpace and CountedDiskFree, not here.
int CountedMeasureVolume(FileId id, int fd, struct statvfs& out) {
  if (const std::string* file = FileOf(id); file != nullptr) {
    ++TheSeam().counters[*file].volumeQueries;
  }
  return Direct().measureVolume(id, fd, out);
}

// Being constexpr, the table is complete before the dynamic initializer of kInstalled hands it
// over.
constexpr HostCalls kCountedCalls = {
    .createFile = CountedCreate,
    .openFile = CountedOpen,
    .closeFile = CountedClose,
    .readAt = CountedRead,
    .writeAt = CountedWrite,
    .syncFile = CountedCommit,
    .fileDiskSpace = CountedFileDiskSpace,
    .diskFree = CountedDiskFree,
    .viewAt = CountedView,
    .mayMap = CountedMayMap,
    .reserveError = CountedReserveError,
    .measureVolume = CountedMeasureVolume,
};

// Installed before main, so every file a test opens is known to the wrapper.
[[maybe_unused]] const bool kInstalled = [] {
  InstallHostCalls(kCountedCalls);
  // Views answered in place do not go through the table's viewAt, so they need this separate hook.
  gViewWatch = WatchView;
  return true;
}();

}  // namespace

// Looks up with find, so asking about an untouched file adds no entry.
IoCounts CountsFor(const std::string& name) {
  const auto it = TheSeam().counters.find(CanonicalName(name));
  return it == TheSeam().counters.end() ? IoCounts{} : it->second;
}

// Open files stay registered, so their next transfer starts a new count from zero.
void ResetCounts() {
  TheSeam().counters.clear();
}

void InjectFault(const HostFault& fault) {
  ArmedFault armed;
  armed.fault = fault;
  if (!fault.name.empty()) {
    // Resolved once, when the fault is armed; calls are then compared with this stored path.
    armed.canonical = CanonicalName(fault.name);
    // A name on an unknown drive matches no file rather than every file.
    if (armed.canonical.empty()) armed.canonical = "?" + fault.name;
  }
  TheSeam().faults.push_back(armed);
  MoveSpaceEpoch();
}

// Leaves `shortTransfer` and `sticky` at false; a fault that needs either goes through
// InjectFault.
void FailNth(HostOp op, int nth, int error, const std::string& name) {
  HostFault fault;
  fault.op = op;
  fault.nth = nth;
  fault.error = error;
  fault.name = name;
  InjectFault(fault);
}

// There is one hook, and a new one replaces it. Neither ClearFaults nor ScopedHostFaults removes
// it, so a test must pass an empty function when done.
void SetOpenHook(std::function<void(const std::string& canonical)> hook) {
  TheSeam().openHook = std::move(hook);
}

void ClearFaults() {
  TheSeam().faults.clear();
  TheSeam().fired = 0;
  MoveSpaceEpoch();
}

void OverrideFreeSpace(const std::string& name, std::uint64_t freeClusters,
                       std::uint64_t bytesPerCluster, std::uint64_t volume) {
  SpaceOverride o;
  if (!name.empty()) {
    o.canonical = CanonicalName(name);
    // As in InjectFault, an empty path would stand for every file, so an unresolved name gets one
    // that should match none.
    if (o.canonical.empty()) o.canonical = "?" + name;
  }
  o.freeClusters = freeClusters;
  o.bytesPerCluster = bytesPerCluster;
  o.volume = volume;
  // Added behind earlier overrides, which stay in the list but lose to it wherever both apply.
  TheSeam().overrides.push_back(o);
  MoveSpaceEpoch();
}

void ClearFreeSpaceOverrides() {
  TheSeam().overrides.clear();
  MoveSpaceEpoch();
}

int FaultsFired() {
  return TheSeam().fired;
}

}  // namespace keybox::internal
