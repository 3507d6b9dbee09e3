// SPDX-License-Identifier: MIT
// What the host layer's own files share: the table of open files, each
// file's lock and journal, and the plain implementations of the transfers.
// Not for other layers: they see host.h and host_call.h.
#ifndef KEYBOX_SRC_HOST_HOST_INTERNAL_H_
#define KEYBOX_SRC_HOST_HOST_INTERNAL_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commit_record.h"
#include "host.h"
#include "host_call.h"
#include "host_file_map.h"
#include "host_overlay.h"
#include "journal.h"
#include "lock_file.h"

namespace keybox::internal {

// The lock and journal of an open file (docs/journal-and-locks.md) and
// where the current call stands with them (host_call.h draws the states).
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
  // The thread whose transaction holds this open (its LockFile tid), 0
  // none: other threads' calls on the open wait for that transaction.
  std::uint32_t txnOwner = 0;
  // In a read transaction: the slot of the lock file's reader table it
  // holds (the lock word given back), or -1 when it keeps the lock word.
  int readerSlot = -1;
  std::string path;  // the main file's host path
};

struct OpenFileEntry {
  int fd = -1;
  FileId id = 0;
  FileMap map;
  // Shared: a call that waits for the file's lock with the library's lock
  // given back keeps its own reference, so a close by another thread
  // meanwhile cannot unmap the lock word under it.
  std::shared_ptr<FileSync> sync;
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
  // In a write transaction: its changes to the file, which every read,
  // view and store of the open goes through until the commit.
  std::unique_ptr<Overlay> overlay;
};

// The open files, indexed by id - 1. Constant-initialised, so reaching it
// costs no guard check.
extern std::vector<OpenFileEntry> gOpenFiles;
// Changes whenever an entry of gOpenFiles is set up or released, or the
// table moves: a LockedFiles noted under the same value names live entries.
extern std::uint64_t gOpenEpoch;

inline OpenFileEntry* Lookup(FileId id) {
  std::vector<OpenFileEntry>& files = gOpenFiles;
  if (id < 1 || static_cast<std::size_t>(id) > files.size()) return nullptr;
  OpenFileEntry& entry = files[static_cast<std::size_t>(id) - 1];
  return entry.fd < 0 ? nullptr : &entry;
}

// The entry of an open file that has a lock (every OpenFile), else null.
inline OpenFileEntry* Synced(FileId id) {
  OpenFileEntry* entry = Lookup(id);
  return entry != nullptr && entry->sync != nullptr ? entry : nullptr;
}

// The direct implementations of the transfers and questions of
// host_calls.h (host_files.cpp, host_space.cpp).
std::int16_t DirectCreateFile(const std::string& name, FileId& id);
std::int16_t DirectOpenFile(const std::string& name, FileId& id, bool readOnly);
std::int16_t DirectCloseFile(FileId id);
std::int16_t DirectReadAt(FileId id, std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                          std::size_t& got);
std::int16_t DirectWriteAt(FileId id, std::uint64_t offset, const std::uint8_t* buffer,
                           std::size_t size);
std::int16_t DirectSyncFile(FileId id);
std::int16_t DirectFileDiskSpace(FileId id, VolumeSpace& out);
std::int64_t DirectDiskFree(const std::string& name);

// Answers of the OS questions the direct implementations ask on the way:
// through the test seam's table in a test build, else the plain answers
// (the file may be mapped, no reservation fault, fstatvfs).
bool AskMayMap(const std::string& canonical);
int AskReserveError(FileId id);
int AskMeasureVolume(FileId id, int fd, struct statvfs& out);

// The errno to fail the reservation a store to `end` would make with, 0
// when none would be made.
inline int ReserveError(const OpenFileEntry& entry, std::uint64_t end) {
  if (!MapNeedsReserve(entry.map, end)) return 0;
  return AskReserveError(entry.id);
}

// Reserves growth up to `end`; a reservation changes the free space.
int Reserve(OpenFileEntry& entry, std::uint64_t end);

// The old bytes of a store the current call is about to make, saved in the
// file's journal when the call holds the file's lock and they are not saved
// yet; the call's journal begins at its first save (host_call.cpp).
// SaveOld's answer for an open in a write transaction: the store goes to
// the overlay (OverlayStore), nothing is saved.
inline constexpr std::int16_t kStoreInOverlay = -2;
// A transaction's commit gives `link`, the commit record the journal's first
// entry then names (Journal::SaveLink).
[[nodiscard]] std::int16_t SaveOld(OpenFileEntry& entry, std::uint64_t offset, std::size_t size,
                                   const CommitRecord* link = nullptr);
// True when a store of the current call to [offset, offset + size) needs no
// save: its journal holds the old bytes already (the header) or the bytes
// lie at or past the file's length when the call began. Other regions go to
// SaveOld, whose journal finds the ones this call saved before.
inline bool SaveCovered(const FileSync& sync, std::uint64_t offset, std::size_t size) {
  return sync.begun && (offset >= sync.startLength ||
                        (size <= sync.savedHeader && offset <= sync.savedHeader - size));
}

// WriteEntry's way for a store that is not a plain copy into the mapping:
// reservation, pwrite.
std::int16_t WriteEntrySlow(OpenFileEntry* entry, std::uint64_t offset, const std::uint8_t* buffer,
                            std::size_t size);

// A store into mapped pages that have their blocks is a copy; anything else
// goes to WriteEntrySlow (reservation, MapWrite's pwrite).
inline std::int16_t WriteEntry(OpenFileEntry* entry, std::uint64_t offset,
                               const std::uint8_t* buffer, std::size_t size) {
  if (entry != nullptr) [[likely]] {
    FileMap& map = entry->map;
    if (!map.readOnly && map.base != nullptr && size <= map.mapped && offset <= map.mapped - size &&
        offset + size <= map.allocated) {
      const std::uint64_t end = offset + size;
      if (end > map.length) {
        if (end > entry->spaceEdge) MoveSpaceEpoch();
        map.length = end;
      }
      MapStore(map.base + offset, buffer, size);
      return kOk;
    }
  }
  return WriteEntrySlow(entry, offset, buffer, size);
}

// WriteAt's store once the old bytes are saved (`entry`: the open of `id`,
// or null), through the test seam's table in a test build; and SyncFile's
// sync of the main file alone, without its journal.
[[nodiscard]] std::int16_t StoreTo(FileId id, OpenFileEntry* entry, std::uint64_t offset,
                                   const std::uint8_t* buffer, std::size_t size);
[[nodiscard]] std::int16_t SyncMainFile(FileId id);

// WriteAt for an open in a write transaction: into its overlay. The file's
// format limit and read-only state answer as a store to the file would.
[[nodiscard]] std::int16_t OverlayStore(OpenFileEntry& entry, std::uint64_t offset,
                                        const std::uint8_t* buffer, std::size_t size);

// BEGUN -> HELD for the file of `entry` (null: none): the generation
// moves, the journal empties.
[[gnu::always_inline]] inline void KeepEntry(const OpenFileEntry* entry) {
  if (entry == nullptr || !entry->sync->held || !entry->sync->begun) return;
  FileSync& sync = *entry->sync;
  const std::uint64_t generation = sync.lock.BumpGenerationTo();
  sync.journal.Commit();
  sync.seen = generation;
  sync.begun = false;
}

// HELD -> UNLOCKED for an entry (null: none), by the thread `self`.
void UnlockEntry(OpenFileEntry* entry, const LockFile::ThreadIdentity& self);

// The calling thread's transaction (host_transaction.cpp). Plain data, so
// the thread's copy needs no initialisation check at every call.
// The most opens one transaction holds: every handle's file, twice over.
inline constexpr std::size_t kTransactionFiles = 40;
struct FilesTransaction {
  bool open = false;
  bool write = false;
  bool failed = false;
  std::uint64_t serial = 0;  // this transaction's number in the process
  std::uint64_t writes = 0;  // overlay stores so far
  std::size_t fileCount = 0;
  FileId files[kTransactionFiles] = {};  // the opens held, in the order first locked
};
extern constinit thread_local FilesTransaction tTransaction;

// How many threads of the process have a transaction open (changed and
// read under the library's lock): while any has, LockFiles goes the guarded
// way (host_transaction.cpp).
extern int gOpenTransactions;
[[nodiscard]] std::int16_t LockFilesSlow(FileId first, FileId second, bool changed[2],
                                         LockedFiles& locked, std::uint8_t change);
[[nodiscard]] std::int16_t LockFilesGuarded(FileId first, FileId second, bool changed[2],
                                            LockedFiles& locked, std::uint8_t change);
// Whether a file of `entries` (null: none) that `change` names has a live
// reader in its lock file's reader table; called with the locks held.
inline bool ReadersPresent(OpenFileEntry* const entries[2], std::uint8_t change) {
  for (int i = 0; i < 2; ++i) {
    if ((change & (1u << i)) == 0 || entries[i] == nullptr) continue;
    if (entries[i]->sync->lock.HasReaders()) return true;
  }
  return false;
}
// The bound of a wait that starts at its first Passed(): LockWait() from
// then, so the uncontended path never reads the clock.
class WaitBound {
 public:
  bool Passed() {
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
      deadline_ = now + LockWait();
      started_ = true;
    }
    return now >= deadline_;
  }

 private:
  bool started_ = false;
  std::chrono::steady_clock::time_point deadline_{};
};
// Waits a short slice for another thread's or process's transaction or
// readers to move on (`sync`: the file watched, may be null).
void AwaitOthers(FileSync* sync);
// AwaitOthers with the library's lock given back where that is safe;
// kFileNotOpen when a file was closed meanwhile, else kOk.
[[nodiscard]] std::int16_t PauseForOthers(FileId first, FileId second);
// Notes the files of a call inside the thread's transaction in `locked`
// (`a`, `b`: their entries), which then gives nothing back.
void NoteTransactionFiles(LockedFiles& locked, FileId first, FileId second, void* a, void* b,
                          std::uint32_t tid, const FilesTransaction& t);
// UndoCall inside a transaction: the transaction fails when its overlays
// took stores since the call began (`writesAtLock`).
void NoteTransactionCallFailed(std::uint64_t writesAtLock);

// Rolls back the journal of a call that did not end; `end` bounds what the
// call may have written past its starting length (host_call.cpp).
[[nodiscard]] std::int16_t RollBack(OpenFileEntry& entry, std::uint64_t end);

// Enters `fd` (open on host path `path`) in the table: with `attach`, maps
// it and opens its lock and journal.
[[nodiscard]] std::int16_t Register(int fd, const std::string& path, FileId& id, bool attach,
                                    bool readOnly = false);

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_HOST_HOST_INTERNAL_H_
