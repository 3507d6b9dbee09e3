// SPDX-License-Identifier: MIT
// The power-loss harness (crash_testing.h): the recorder's hooks, its
// scans of the directory, and the crash states made from its points.
#include "crash_testing.h"

#include <dirent.h>
#include <fcntl.h>
#include <keybox/status.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host_calls.h"
#include "host_internal.h"
#include "journal.h"
#include "lock_file.h"

namespace keybox::internal {
namespace {

// The hooks are plain functions with no context argument, so they reach the active recorder
// through this pointer. It is null outside a recording, and each hook then does nothing beyond the
// host call it wraps.
CrashRecorder* gRecorder = nullptr;
// The transfer table found at construction: the recording functions pass their work on to it, and
// Stop puts it back.
HostCalls gPrevious{};

// The real write goes first, so the scan inside Point reads its bytes. A failed write takes a
// point too, as part of it may have reached the file.
std::int16_t RecordingWrite(FileId id, std::uint64_t offset, const std::uint8_t* buffer,
                            std::size_t size) {
  const std::int16_t status = gPrevious.writeAt(id, offset, buffer, size);
  if (gRecorder != nullptr) gRecorder->Point("write");
  return status;
}

// Only a successful sync may move a file's synced content forward; after a failed one its changes
// still count as unsynced.
std::int16_t RecordingSync(FileId id) {
  const std::int16_t status = gPrevious.syncFile(id);
  if (status == kOk && gRecorder != nullptr) {
    if (const OpenFileEntry* entry = Lookup(id); entry != nullptr) gRecorder->SyncedFd(entry->fd);
  }
  return status;
}

void RecordingStep() {
  if (gRecorder != nullptr) gRecorder->Point("store");
}

void RecordingSyncHook(const std::string& path) {
  if (gRecorder != nullptr) gRecorder->SyncedPath(path);
}

bool EndsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// Reads by offset up to the size fstat gave. If the file ends sooner or a read fails, the result
// is cut to the bytes obtained; false comes back only when fstat fails.
bool ReadAll(int fd, std::vector<std::uint8_t>& out) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return true;
}

void SyncPath(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return;
  static_cast<void>(fsync(fd));
  close(fd);
}

// Falls back to the spelling given when the path cannot be resolved, so comparisons with dir_
// still have a string to work on.
std::string RealDirectory(const std::string& dir) {
  char buffer[PATH_MAX];
  return realpath(dir.c_str(), buffer) != nullptr ? std::string(buffer) : dir;
}

// A sector of `bytes` (zeros past its end) equals the same of `other`.
bool SameSector(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& other,
                std::size_t at) {
  static const std::uint8_t kZeros[kSectorSize] = {};
  // Example: sizes 700 and 1300 with `at` 512 give a = 188 and b = 512. The first 188 bytes are
  // compared with each other, and the longer side's other 324 must be zeros.
  const std::size_t a = bytes.size() > at ? std::min(kSectorSize, bytes.size() - at) : 0;
  const std::size_t b = other.size() > at ? std::min(kSectorSize, other.size() - at) : 0;
  const std::size_t both = a < b ? a : b;
  if (both != 0 && std::memcmp(bytes.data() + at, other.data() + at, both) != 0) return false;
  if (a == b) return true;
  const std::uint8_t* longer = (a > b ? bytes.data() : other.data()) + at + both;
  return std::memcmp(longer, kZeros, (a > b ? a : b) - both) == 0;
}

}  // namespace

// The synced contents are compared as pointers, which is cheap. A sync therefore makes a file
// differ from its earlier snapshot even when the bytes are the same.
bool CrashFile::operator==(const CrashFile& other) const {
  return name == other.name && synced == other.synced && namedOnDisk == other.namedOnDisk &&
         present == other.present && length == other.length && sectors == other.sectors &&
         bytes == other.bytes && pastSectors == other.pastSectors && pastBytes == other.pastBytes;
}

// Each past value counts separately, and so does a changed length. Two differing sectors, one past
// value, a new name and a new length give 5; 0 means every choice yields the same state.
std::size_t CrashPoint::Unsynced() const {
  std::size_t n = 0;
  for (const CrashFile& f : files) {
    n += f.sectors.size() + f.pastSectors.size() + (f.present != f.namedOnDisk ? 1 : 0) +
         (f.length != f.synced->size() ? 1 : 0);
  }
  return n;
}

DiskState MakeDiskState(const CrashPoint& point, CrashChoice choice, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  // How much of what was not synced lands: a share drawn per state, so
  // states near "nothing" and near "everything" both come up.
  const double share = uniform(rng);
  // Settles a yes-or-no fact about the disk. When both sides agree there is nothing to choose, and
  // no random number is drawn.
  const auto pick = [&](bool synced, bool current) {
    if (synced == current) return synced;
    switch (choice) {
      case CrashChoice::kSyncedOnly:
        return synced;
      case CrashChoice::kEverything:
        return current;
      case CrashChoice::kRandom:
        break;
    }
    return uniform(rng) < 0.5 ? synced : current;
  };
  DiskState state;
  for (const CrashFile& f : point.files) {
    // A file whose name did not land is left out whatever its content, and WriteDiskState then
    // removes it from the directory.
    if (!pick(f.namedOnDisk, f.present)) continue;
    const std::vector<std::uint8_t>& base = *f.synced;
    // With 1024 bytes synced and 1536 now, the file gets either length. At 1024, sector 2 is cut
    // below; at 1536 it is zeros unless one of its values is picked.
    const bool currentLength =
        base.size() == f.length || pick(false, true) || choice == CrashChoice::kEverything;
    const std::size_t length = static_cast<std::size_t>(currentLength ? f.length : base.size());
    std::vector<std::uint8_t> bytes(base.begin(), base.begin() + std::min(base.size(), length));
    bytes.resize(length, 0);
    // Each sector's values besides the synced one: its latest first.
    std::map<std::uint32_t, std::vector<const std::uint8_t*>> values;
    for (std::size_t i = 0; i < f.sectors.size(); ++i) {
      values[f.sectors[i]].push_back(f.bytes.data() + i * kSectorSize);
    }
    // Only random states draw on past values. In kEverything a sector that has nothing but past
    // values gets no entry here, so its synced content stands.
    if (choice == CrashChoice::kRandom) {
      for (std::size_t i = 0; i < f.pastSectors.size(); ++i) {
        values[f.pastSectors[i]].push_back(f.pastBytes.data() + i * kSectorSize);
      }
    }
    for (const auto& [sector, candidates] : values) {
      const std::size_t at = std::size_t{sector} * kSectorSize;
      if (at >= length) continue;
      const std::uint8_t* value = nullptr;
      if (choice == CrashChoice::kEverything) {
        value = candidates[0];
      } else if (choice == CrashChoice::kRandom && uniform(rng) < share) {
        // The coin is tossed per sector, so a share of 0.25 changes about a quarter of the
        // candidate sectors, each to one of its values with equal chance.
        value = candidates[rng() % candidates.size()];
      }
      // A sector that holds its synced value now but held others had no
      // latest value of its own: those are its only candidates.
      if (value == nullptr) continue;
      // The last sector may be partial: for length 700 only 188 bytes are copied at 512.
      std::memcpy(bytes.data() + at, value, std::min(kSectorSize, length - at));
    }
    state[f.name] = std::move(bytes);
  }
  return state;
}

// Names are gathered before anything is unlinked, so the directory does not change under readdir.
// Lock files go as well, since no recorded state contains them. After a false return the directory
// may hold only part of the state.
bool WriteDiskState(const DiskState& state, const std::string& dir) {
  if (DIR* d = opendir(dir.c_str()); d != nullptr) {
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    for (const std::string& name : names) {
      if (state.count(name) == 0) unlink((dir + "/" + name).c_str());
    }
  }
  for (const auto& [name, bytes] : state) {
    const std::string path = dir + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
    if (done != bytes.size()) return false;
  }
  return true;
}

// The first scan supplies the names to sync and the content then taken as synced, so the files
// must not change during construction. Hooks go in last, which keeps these initial syncs from
// being recorded as points.
CrashRecorder::CrashRecorder(const std::string& dir) : dir_(RealDirectory(dir)) {
  Scan();
  for (auto& [name, track] : tracks_) {
    SyncPath(dir_ + "/" + name, O_RDONLY);
    track.synced = std::make_shared<const std::vector<std::uint8_t>>(track.current);
    track.namedOnDisk = track.present;
  }
  SyncPath(dir_, O_RDONLY | O_DIRECTORY);
  gPrevious = Calls();
  HostCalls recording = gPrevious;
  recording.writeAt = RecordingWrite;
  recording.syncFile = RecordingSync;
  InstallHostCalls(recording);
  journalStepHook = RecordingStep;
  syncHook = RecordingSyncHook;
  gRecorder = this;
  active_ = true;
}

CrashRecorder::~CrashRecorder() {
  Stop();
}

// May be called repeatedly: the destructor calls it again, and active_ keeps a second call from
// reinstalling an old table over a newer one.
void CrashRecorder::Stop() {
  if (!active_) return;
  active_ = false;
  gRecorder = nullptr;
  journalStepHook = nullptr;
  syncHook = nullptr;
  InstallHostCalls(gPrevious);
}

// Tracks are never erased. A removed file only loses `present`, keeping its last content and
// durable name, so a crash state can still bring it back.
void CrashRecorder::Scan() {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir_.c_str()); d != nullptr) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == ".." || EndsWith(name, kLockSuffix)) continue;
      names.push_back(name);
    }
    closedir(d);
  }
  for (auto& [name, track] : tracks_) track.present = false;
  // One shared empty content for all new files, so the pointer comparison in CrashFile treats them
  // as equal.
  static const auto kNothing = std::make_shared<const std::vector<std::uint8_t>>();
  for (const std::string& name : names) {
    const int fd = open((dir_ + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      continue;
    }
    Track& track = tracks_[name];
    if (track.synced == nullptr || track.inode != st.st_ino) {
      // A new file under the name: nothing of it is on stable storage.
      track.synced = kNothing;
      track.inode = st.st_ino;
    }
    ReadAll(fd, track.current);
    close(fd);
    track.present = true;
  }
}

// Relies on the caller having just scanned, because `current` becomes the synced content. Points
// taken earlier keep their own pointer to the old content. The seen values are dropped, since a
// completed sync has replaced them on disk.
void CrashRecorder::SyncedName(const std::string& name) {
  const auto it = tracks_.find(name);
  if (it == tracks_.end() || !it->second.present) return;
  it->second.synced = std::make_shared<const std::vector<std::uint8_t>>(it->second.current);
  it->second.seen.clear();
}

// A descriptor carries no name, so the file is found by inode among the tracks a fresh scan marks
// present.
void CrashRecorder::SyncedFd(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return;
  Scan();
  for (const auto& [name, track] : tracks_) {
    if (track.present && track.inode == st.st_ino) {
      SyncedName(name);
      break;
    }
  }
  ++syncs_;
  Point("sync");
}

void CrashRecorder::SyncedPath(const std::string& path) {
  Scan();
  if (RealDirectory(path) == dir_) {
    // Syncing the directory makes creations and removals durable but no file content; the other
    // branch does the reverse, for a file directly in the directory.
    for (auto& [name, track] : tracks_) track.namedOnDisk = track.present;
  } else {
    const std::string canonical = CanonicalPath(path);
    const std::size_t slash = canonical.rfind('/');
    if (slash != std::string::npos && canonical.substr(0, slash) == dir_) {
      SyncedName(canonical.substr(slash + 1));
    }
  }
  ++syncs_;
  Point("sync");
}

void CrashRecorder::Point(const char* where) {
  // Guards against a hook firing while a point is being taken, which would change the tracks in
  // mid-walk.
  if (inPoint_) return;
  inPoint_ = true;
  ++serial_;
  Scan();
  CrashPoint point;
  point.serial = serial_;
  point.where = where;
  point.tag = tag_;
  for (auto& [name, track] : tracks_) {
    // A name neither present nor durable cannot appear in any crash state.
    if (!track.present && !track.namedOnDisk) continue;
    CrashFile f;
    f.name = name;
    f.synced = track.synced;
    f.namedOnDisk = track.namedOnDisk;
    f.present = track.present;
    f.length = track.current.size();
    const std::vector<std::uint8_t>& now = track.current;
    // Stops at the current size, so a file that shrank shows it through `length` alone. Growth by
    // zeros lists no sector either, as SameSector pads the synced side.
    for (std::size_t at = 0; at < now.size(); at += kSectorSize) {
      if (SameSector(now, *track.synced, at)) continue;
      const std::uint32_t sector = static_cast<std::uint32_t>(at / kSectorSize);
      f.sectors.push_back(sector);
      const std::size_t n = std::min(kSectorSize, now.size() - at);
      std::vector<std::uint8_t> value(now.begin() + static_cast<std::ptrdiff_t>(at),
                                      now.begin() + static_cast<std::ptrdiff_t>(at + n));
      value.resize(kSectorSize, 0);
      f.bytes.insert(f.bytes.end(), value.begin(), value.end());
      std::vector<std::vector<std::uint8_t>>& values = track.seen[sector];
      // A value is added only when it differs from the last one, so repeated points do not push
      // out real history. With a limit of four, values A, B, C, D, E leave B to E.
      if (values.empty() || values.back() != value) values.push_back(std::move(value));
      if (values.size() > kPastValues + 1) values.erase(values.begin());
    }
    // The earlier values: every one seen but the sector's latest.
    std::size_t i = 0;
    // Both sequences ascend, so one index walks them together. For differing sectors 2 and 5 and
    // seen sectors 2, 3 and 5, the index rests on 5 while 3 is handled; 3 is back to its synced
    // value, so all its values count as past.
    for (const auto& [sector, values] : track.seen) {
      while (i < f.sectors.size() && f.sectors[i] < sector) ++i;
      const bool differs = i < f.sectors.size() && f.sectors[i] == sector;
      for (const std::vector<std::uint8_t>& value : values) {
        if (differs && value == values.back()) continue;
        f.pastSectors.push_back(sector);
        f.pastBytes.insert(f.pastBytes.end(), value.begin(), value.end());
      }
    }
    point.files.push_back(std::move(f));
  }
  // Only the newest point is compared, and `where` and `serial` are ignored. A changed tag keeps a
  // point even when the files are the same, so each stage of the workload has its own.
  const bool same =
      !points_.empty() && points_.back().tag == point.tag && points_.back().files == point.files;
  if (!same) points_.push_back(std::move(point));
  inPoint_ = false;
}

}  // namespace keybox::internal
