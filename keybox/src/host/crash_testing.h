// SPDX-License-Identifier: MIT
// The power-loss harness of the tests: what a disk could hold if the power
// failed at any moment of a workload, as a crash-simulating file system
// would tell it.
//
// A CrashRecorder watches the files of one directory (every regular file
// but the lock files, whose words name threads that do not outlive a
// reboot): the main files, their journals, commit records. Each file's
// content as at its last sync is kept (the host's SyncFile through the
// transfer table, and every msync and fsync the sync layer reports through
// syncHook), and so is the set of names as at the last fsync of the
// directory. At every crash point (every store the journal step hook sees,
// every host WriteAt, every sync) the recorder reads every file as it is
// then (the page cache, which the shared mappings write into) and keeps the
// 512-byte sectors that differ from the synced content.
//
// A crash state made from a point is the synced content of each file plus
// any subset of the sectors that differ (in whatever order the disk wrote
// them, what is left is a subset), each sector with its value at the point
// or one it held at an earlier point since the sync (a page the kernel wrote
// back before a later store to it), with the synced or the current length,
// and every name whose creation or removal was not made durable present or
// absent. Sectors past a chosen length are cut; a chosen length past the
// synced content is zeros where no sector was chosen.
//
// Example:
//   CrashRecorder recorder(dir.path);
//   ... the workload; recorder.Mark(n) says what it has done ...
//   recorder.Stop();
//   for (const CrashPoint& p : recorder.points()) {
//     WriteDiskState(MakeDiskState(p, CrashChoice::kRandom, rng), dir.path);
//     ... open, check, compare with the states p.tag allows ...
//   }
#ifndef KEYBOX_SRC_HOST_CRASH_TESTING_H_
#define KEYBOX_SRC_HOST_CRASH_TESTING_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace keybox::internal {

inline constexpr std::size_t kSectorSize = 512;
// The earlier values of a sector a crash state may hold, besides its latest.
inline constexpr std::size_t kPastValues = 3;

// One file of the directory as a crash point found it.
struct CrashFile {
  std::string name;  // in the recorder's directory
  // Its content on stable storage: as at its last sync (empty when never
  // synced since it was created).
  std::shared_ptr<const std::vector<std::uint8_t>> synced;
  bool namedOnDisk = false;  // its name was there at the last sync of the directory
  bool present = false;      // it exists at the crash point
  std::uint64_t length = 0;  // its length then (the last one seen, once removed)
  // The sectors whose content then differs from the synced content: their
  // numbers, and in `bytes` their content then, kSectorSize bytes each
  // (zeros past `length`).
  std::vector<std::uint32_t> sectors;
  std::vector<std::uint8_t> bytes;
  // Other values the sectors held at earlier points since the sync (the
  // kernel may have written one back before the later store): a sector's
  // number for each, and in `pastBytes` the values, kSectorSize bytes each.
  // At most kPastValues per sector, the latest.
  std::vector<std::uint32_t> pastSectors;
  std::vector<std::uint8_t> pastBytes;

  bool operator==(const CrashFile& other) const;
};

struct CrashPoint {
  std::uint64_t serial = 0;  // crash points seen before it, duplicates included
  const char* where = "";    // "store", "write", "sync" or a test's own
  int tag = 0;               // CrashRecorder::Mark's value when it was taken
  std::vector<CrashFile> files;

  // Sectors not synced, and names whose presence is not durable.
  std::size_t Unsynced() const;
};

// File name -> content.
using DiskState = std::map<std::string, std::vector<std::uint8_t>>;

enum class CrashChoice {
  kSyncedOnly,  // nothing that was not synced
  kEverything,  // every unsynced sector and name change landed
  kRandom,      // a random subset, lengths and names chosen at random
};

// A disk state a power loss at `point` may leave.
DiskState MakeDiskState(const CrashPoint& point, CrashChoice choice, std::mt19937_64& rng);

// Writes the state's files into `dir` and removes every other file there.
// A file that exists is written over in place, so it keeps its inode and
// birth time, which a journal names its main file by, as the disk after a
// power loss keeps them. False when a file cannot be written.
bool WriteDiskState(const DiskState& state, const std::string& dir);

class CrashRecorder {
 public:
  // Starts recording the files of `dir`: fsyncs them and the directory,
  // takes that as what is on stable storage, and installs the hooks (the
  // host's transfer table, journalStepHook, syncHook). One at a time.
  explicit CrashRecorder(const std::string& dir);
  ~CrashRecorder();
  CrashRecorder(const CrashRecorder&) = delete;
  CrashRecorder& operator=(const CrashRecorder&) = delete;

  // Takes the hooks away again; the points stay.
  void Stop();
  // The tag of the crash points from now on: what the workload has done.
  void Mark(int tag) { tag_ = tag; }
  // Takes a crash point now.
  void Point(const char* where);

  // Every point that differs from the one before it (a point that changed
  // nothing, a read's, is kept once).
  const std::vector<CrashPoint>& points() const { return points_; }
  std::uint64_t seen() const { return serial_; }  // points taken, duplicates included
  std::uint64_t syncs() const { return syncs_; }  // file and directory syncs recorded

  // Hook entries (public for the hooks' plain functions).
  void SyncedFd(int fd);
  void SyncedPath(const std::string& path);

 private:
  struct Track {
    std::shared_ptr<const std::vector<std::uint8_t>> synced;
    std::vector<std::uint8_t> current;
    // The values each sector held at the points since the last sync that
    // differ from the synced one, oldest first, at most kPastValues + 1.
    std::map<std::uint32_t, std::vector<std::vector<std::uint8_t>>> seen;
    ino_t inode = 0;
    bool namedOnDisk = false;
    bool present = false;
  };
  // Reads every file of the directory into its track.
  void Scan();
  void SyncedName(const std::string& name);

  std::string dir_;  // canonical
  std::map<std::string, Track> tracks_;
  std::vector<CrashPoint> points_;
  std::uint64_t serial_ = 0;
  std::uint64_t syncs_ = 0;
  int tag_ = 0;
  bool active_ = false;
  bool inPoint_ = false;
};

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_HOST_CRASH_TESTING_H_
