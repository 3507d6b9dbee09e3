// SPDX-License-Identifier: MIT
// The call protocol of host_call.h: the locks of a call's files, settling
// them (a dead holder's journal rolled back, a file another open changed
// refreshed), the journaled stores, keeping or undoing the call, and the
// tools' offline recovery.
#include "host_call.h"

#include <keybox/status.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

#include "commit_record.h"
#include "dcheck.h"
#include "format.h"
#include "host_internal.h"

namespace keybox::internal {

#if KEYBOX_TEST_SEAMS
ViewWatch gViewWatch = nullptr;
#endif

namespace {

// The first bytes of every file are its header (62 bytes for a key file, 32
// for a data file): saved before a call's first store, so that a call that
// grows a file always leaves an entry the rollback acts on.
constexpr std::size_t kSavedHeaderBytes = 64;
static_assert(kSavedHeaderBytes >= kKeyHeaderSize && kSavedHeaderBytes >= kDataHeaderSize,
              "the first save covers either file's header");

namespace {

// SaveRegion for bytes that are not mapped: read, then saved.
[[gnu::noinline]] int SaveUnmapped(OpenFileEntry& entry, std::uint64_t offset, std::size_t n) {
  std::vector<std::uint8_t> old(n);
  std::size_t got = 0;
  if (const int error = MapRead(entry.map, offset, old.data(), n, got); error != 0) return error;
  return entry.sync->journal.SaveBefore(offset, old.data(), got);
}

// The old bytes of [offset, offset + size) into the journal, before a store
// of the current call changes them. The part at or past the file's length
// at the start of the call is not saved (the rollback cuts it).
inline int SaveRegion(OpenFileEntry& entry, std::uint64_t offset, std::size_t size) {
  FileMap& map = entry.map;
  if (offset >= map.length) return 0;
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, map.length - offset));
  if (map.base != nullptr && offset + n <= map.mapped) {
    return entry.sync->journal.SaveBefore(offset, map.base + offset, n);
  }
  return SaveUnmapped(entry, offset, n);
}

}  // namespace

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

}  // namespace

// HELD -> BEGUN at the call's first store that needs a save: the journal
// begins with the file's length and the header's old bytes.
[[gnu::noinline]] std::int16_t SaveOld(OpenFileEntry& entry, std::uint64_t offset, std::size_t size,
                                       const CommitRecord* link) {
  FileSync& sync = *entry.sync;
  if (!sync.begun) {
    // Inside a transaction nothing begins: a write transaction's stores go
    // to its overlay (until its commit, which takes the overlay away first),
    // and a read transaction's reader, which holds no lock, never writes.
    if (entry.overlay != nullptr) return kStoreInOverlay;
    if (sync.readerSlot >= 0) [[unlikely]]
      return kChangeInReadTransaction;
    if (!sync.journal.is_open()) return kOk;
    // LockFiles rolled back whatever a dead call left before this call's
    // first store.
    KEYBOX_DCHECK(!sync.journal.pending());
    if (!sync.journal.Begin(entry.map.length)) return kIoError;
    sync.begun = true;
    sync.startLength = entry.map.length;
    sync.savedHeader = 0;
    if (link != nullptr) {
      if (const int error = sync.journal.SaveLink(*link); error != 0) {
        return StatusFromErrno(error);
      }
    }
    if (const int error = SaveRegion(entry, 0, kSavedHeaderBytes); error != 0) {
      return StatusFromErrno(error);
    }
    sync.savedHeader = kSavedHeaderBytes;
    if (SaveCovered(sync, offset, size)) return kOk;
  }
  const int error = SaveRegion(entry, offset, size);
  return error == 0 ? kOk : StatusFromErrno(error);
}

std::int16_t RollBack(OpenFileEntry& entry, std::uint64_t end) {
  MapTarget target(entry, end);
  const RollbackResult result = entry.sync->journal.Rollback(target);
  if (result.committed) {
    // A dead transaction's commit was only cleared: its bytes (and any
    // growth) stay, so this open maps them and every other open reads the
    // header again, as after a kept call.
    MapRefresh(entry.map);
    entry.sync->seen = entry.sync->lock.BumpGenerationTo();
  }
  return result.error == 0 ? kOk : StatusFromErrno(result.error);
}

namespace {

// LockPair when a lock is held by another or the files are one: tries in
// LockAll's order, waiting at most `wait`.
[[gnu::noinline]] LockStatus LockPairWaiting(LockFile* a, LockFile* b,
                                             std::chrono::nanoseconds wait) {
  LockFile* locks[2] = {a, b};
  if (a != nullptr && b != nullptr && LocksBefore(*b, *a)) std::swap(locks[0], locks[1]);
  return LockAll(locks, 2, wait);
}

LockWaitRelease gLockWaitRelease = nullptr;
LockWaitReacquire gLockWaitReacquire = nullptr;

// One slice of a wait with the library's lock given back: short, so a
// waiter that the holder's wake-up misses (another took the lock first)
// tries again soon.
constexpr std::chrono::milliseconds kLockWaitSlice{10};

LockFile* LockOf(OpenFileEntry* entry) {
  return entry != nullptr ? &entry->sync->lock : nullptr;
}

// True when some call of this process holds a file's lock: such a call may
// not be let in with the library's lock given back (a fallback lock does not
// keep threads apart), so the wait stays in place.
// A transaction's files are kept from other threads by their txnOwner,
// whatever the lock, so they do not count.
bool AnyFileHeld() {
  for (const OpenFileEntry& entry : gOpenFiles) {
    if (entry.fd >= 0 && entry.sync != nullptr && entry.sync->held && entry.sync->txnOwner == 0)
      return true;
  }
  return false;
}

// The wait of LockFiles once a first try found a lock busy: bounded by
// LockWait() from here (the bound is read only now, never on the
// uncontended path). A bound of 0 answers kLockBusy at once: the first try
// already took over a dead holder's lock. `entries` are the files' entries as looked up now,
// and are looked up again after each slice (another thread may have opened
// or closed files meanwhile). kFileNotOpen (as a LockStatus) is never
// answered: `gone` tells that a file was closed during the wait.
LockStatus AwaitLocks(FileId first, FileId second, OpenFileEntry* entries[2], bool& gone) {
  const auto deadline = std::chrono::steady_clock::now() + LockWait();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return LockStatus::kLockBusy;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
    if (gLockWaitRelease == nullptr || AnyFileHeld()) {
      return LockPairWaiting(LockOf(entries[0]), LockOf(entries[1]), left);
    }
    {
      // Kept alive through the slice, whatever other threads close; taken
      // while the library's lock is still held.
      const std::shared_ptr<FileSync> kept[2] = {
          entries[0] != nullptr ? entries[0]->sync : nullptr,
          entries[1] != nullptr ? entries[1]->sync : nullptr};
      if (!gLockWaitRelease()) {
        return LockPairWaiting(LockOf(entries[0]), LockOf(entries[1]), left);
      }
      const auto slice = std::min<std::chrono::nanoseconds>(kLockWaitSlice, left);
      for (const std::shared_ptr<FileSync>& sync : kept) {
        const std::uint32_t* word = sync != nullptr ? sync->lock.LockWord() : nullptr;
        const bool busy =
            sync != nullptr && (word == nullptr || (__atomic_load_n(word, __ATOMIC_RELAXED) &
                                                    ~LockFile::kLockWaiters) != 0);
        if (busy) {
          sync->lock.AwaitRelease(slice);
          break;
        }
      }
      gLockWaitReacquire();
      entries[0] = Synced(first);
      entries[1] = second != first ? Synced(second) : nullptr;
      for (int i = 0; i < 2; ++i) {
        const FileSync* now = entries[i] != nullptr ? entries[i]->sync.get() : nullptr;
        if (now != kept[i].get()) {
          gone = true;
          return LockStatus::kLockFailure;
        }
      }
    }
    const LockStatus taken =
        LockPairWaiting(LockOf(entries[0]), LockOf(entries[1]), std::chrono::nanoseconds(0));
    if (taken != LockStatus::kLockBusy) return taken;
  }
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

// Tries the locks of one or two files (either may be null), never waiting
// (a holder that died is taken over). While both are free that is a
// compare-and-swap each, in any order: a try never waits, so only LockAll
// needs the files' order. One file opened
// twice fails the second try (the word is this thread's) and goes to
// LockAll, which skips repeats.
inline LockStatus LockPair(LockFile* a, LockFile* b, const LockFile::ThreadIdentity& self) {
  constexpr std::chrono::nanoseconds kNoWait{0};
  if (a == nullptr || b == nullptr) {
    LockFile* one = a != nullptr ? a : b;
    return one->TryLockFree(self) ? LockStatus::kOk : one->Lock(kNoWait);
  }
  if (a->TryLockFree(self)) [[likely]] {
    if (b->TryLockFree(self)) [[likely]]
      return LockStatus::kOk;
    a->Unlock(self);
  }
  return LockPairWaiting(a, b, kNoWait);
}

}  // namespace

void UnlockEntry(OpenFileEntry* entry, const LockFile::ThreadIdentity& self) {
  if (entry == nullptr) return;
  FileSync& sync = *entry->sync;
  if (!sync.held) return;
  sync.held = false;
  sync.begun = false;
  sync.lock.Unlock(self);
}

[[gnu::always_inline]] inline void LockedFiles::NoteMap(File& f, const FileMap* map,
                                                        bool overlaid) {
  f.base = map != nullptr && !overlaid ? map->base : nullptr;
  f.mappedSize = f.base != nullptr ? std::min(map->mapped, map->length) : 0;
}

[[gnu::always_inline]] inline void LockedFiles::Note(FileId first, FileId second, void* a, void* b,
                                                     std::uint32_t tid) {
  const auto note = [](File& f, FileId id, void* locked) {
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
    NoteMap(f, viewed != nullptr ? &viewed->map : nullptr,
            viewed != nullptr && viewed->overlay != nullptr);
  };
  note(files_[0], first, a);
  note(files_[1], second, b);
  tid_ = tid;
  epoch_ = gOpenEpoch;
  inTransaction_ = false;
  readTransaction_ = false;
}

// Only outside every transaction of the process, where no open has an
// overlay.
[[gnu::always_inline]] inline void LockedFiles::NoteMaps(std::uint32_t tid) {
  for (File& f : files_) NoteMap(f, &static_cast<const OpenFileEntry*>(f.entry)->map, false);
  tid_ = tid;
  inTransaction_ = false;
  readTransaction_ = false;
}

// LockFiles for every case: a lock held by another, one file or none, a
// file that changed.
namespace {

// LockFilesOnce's answer when the locks were had but a file the call
// changes has readers: nothing is held; wait and try again.
constexpr std::int16_t kReadersPresent = -1;

}  // namespace

// One try of LockFilesSlow: the locks (waiting for them), the settle and the
// readers of the files the call changes.
std::int16_t LockFilesOnce(FileId first, FileId second, bool changed[2], LockedFiles& locked,
                           std::uint8_t change) {
  changed[0] = changed[1] = false;
  OpenFileEntry* entries[2] = {Synced(first), second != first ? Synced(second) : nullptr};
  locked.tid_ = 0;
  if (entries[0] != nullptr || entries[1] != nullptr) [[likely]] {
    const LockFile::ThreadIdentity& self = LockFile::CurrentThread();
    LockStatus taken = LockPair(LockOf(entries[0]), LockOf(entries[1]), self);
    if (taken == LockStatus::kLockBusy) [[unlikely]] {
      bool gone = false;
      taken = AwaitLocks(first, second, entries, gone);
      if (gone) return kFileNotOpen;
    }
    if (taken == LockStatus::kLockBusy) [[unlikely]]
      return kLockInForce;
    if (taken == LockStatus::kLockFailure) [[unlikely]]
      return kGeneralLockFailure;
    std::int16_t status = entries[0] != nullptr ? Settle(*entries[0], changed[0]) : kOk;
    if (entries[1] != nullptr) {
      const std::int16_t s = Settle(*entries[1], changed[1]);
      if (status == kOk) status = s;
    }
    if (status == kOk && change != 0 && ReadersPresent(entries, change)) [[unlikely]]
      status = kReadersPresent;
    if (status != kOk) [[unlikely]] {
      UnlockEntry(entries[0], self);
      UnlockEntry(entries[1], self);
      return status;
    }
    locked.tid_ = self.tid;
  }
  locked.Note(first, second, entries[0], entries[1], locked.tid_);
  return kOk;
}

void NoteTransactionFiles(LockedFiles& locked, FileId first, FileId second, void* a, void* b,
                          std::uint32_t tid, const FilesTransaction& t) {
  locked.Note(first, second, a, b, tid);
  locked.inTransaction_ = true;
  locked.readTransaction_ = !t.write;
  locked.transactionWrites_ = t.writes;
  locked.transactionSerial_ = t.serial;
}

std::int16_t PauseForOthers(FileId first, FileId second) {
  OpenFileEntry* entries[2] = {Synced(first), second != first ? Synced(second) : nullptr};
  const std::shared_ptr<FileSync> kept[2] = {entries[0] != nullptr ? entries[0]->sync : nullptr,
                                             entries[1] != nullptr ? entries[1]->sync : nullptr};
  const bool released = gLockWaitRelease != nullptr && !AnyFileHeld() && gLockWaitRelease();
  FileSync* watched = kept[0] != nullptr ? kept[0].get() : kept[1].get();
  AwaitOthers(watched);
  if (released) {
    gLockWaitReacquire();
    for (int i = 0; i < 2; ++i) {
      const OpenFileEntry* now = i == 0            ? Synced(first)
                                 : second != first ? Synced(second)
                                                   : nullptr;
      if ((now != nullptr ? now->sync.get() : nullptr) != kept[i].get()) return kFileNotOpen;
    }
  }
  return kOk;
}

namespace {

// LockFilesSlow's tries until none finds readers on a file the call
// changes. A try that found a file changed and then readers has settled it
// (its generation is seen), so the tries after it cannot see the change
// again: `found` carries it, starting with what an earlier try found.
std::int16_t LockFilesPastReaders(FileId first, FileId second, bool changed[2], LockedFiles& locked,
                                  std::uint8_t change, bool found[2]) {
  for (WaitBound bound;;) {
    const std::int16_t status = LockFilesOnce(first, second, changed, locked, change);
    changed[0] = changed[0] || found[0];
    changed[1] = changed[1] || found[1];
    if (status != kReadersPresent) return status;
    found[0] = changed[0];
    found[1] = changed[1];
    if (bound.Passed()) return kLockInForce;
    if (const std::int16_t s = PauseForOthers(first, second); s != kOk) return s;
  }
}

// LockFiles' fast path found readers with both locks held: gives them back
// and waits, keeping the changes its settle saw.
[[gnu::noinline]] std::int16_t LockFilesAfterReaders(FileId first, FileId second, bool changed[2],
                                                     LockedFiles& locked, std::uint8_t change,
                                                     OpenFileEntry* a, OpenFileEntry* b) {
  const LockFile::ThreadIdentity& self = LockFile::CurrentThread();
  UnlockEntry(a, self);
  UnlockEntry(b, self);
  bool found[2] = {changed[0], changed[1]};
  return LockFilesPastReaders(first, second, changed, locked, change, found);
}

}  // namespace

// LockFiles for every case: a lock held by another, one file or none, a
// file that changed, readers to wait for.
[[gnu::noinline]] std::int16_t LockFilesSlow(FileId first, FileId second, bool changed[2],
                                             LockedFiles& locked, std::uint8_t change) {
  bool found[2] = {false, false};
  return LockFilesPastReaders(first, second, changed, locked, change, found);
}

std::int16_t LockFiles(FileId first, FileId second, bool changed[2], LockedFiles& locked,
                       std::uint8_t change) {
  // While some thread of the process has a transaction open, every lock
  // goes the guarded way (its files are kept from other threads).
  if (gOpenTransactions != 0) [[unlikely]] {
    // The next call of a transaction on the files its previous call noted:
    // they are held already; a write transaction's mappings may have grown.
    if (locked.SameTransaction(first, second)) {
      const FilesTransaction& t = tTransaction;
      changed[0] = changed[1] = false;
      if (t.write) {
        for (LockedFiles::File& f : locked.files_) {
          const auto* entry = static_cast<const OpenFileEntry*>(f.entry);
          if (entry != nullptr) LockedFiles::NoteMap(f, &entry->map, entry->overlay != nullptr);
        }
        locked.transactionWrites_ = t.writes;
      }
      return kOk;
    }
    return LockFilesGuarded(first, second, changed, locked, change);
  }
  // Two files, both free and unchanged: a compare-and-swap and two loads
  // each. The entries the previous call on the same two files locked, while
  // no file has been opened or closed since: the record keeps them and
  // their flags and lock words, and only the mappings are noted again (a
  // call's writes may have grown or moved them).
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
        // A changing call's files: readers only rarely.
        if ((((change & kChangesFirst) != 0 && sa.lock.HasReaders()) ||
             ((change & kChangesSecond) != 0 && sb.lock.HasReaders())) &&
            status == kOk) [[unlikely]] {
          return LockFilesAfterReaders(first, second, changed, locked, change, a, b);
        }
        if (status != kOk) [[unlikely]] {
          UnlockEntry(a, self);
          UnlockEntry(b, self);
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
  return LockFilesSlow(first, second, changed, locked, change);
}

static_assert(LockedFiles::kWaiters == LockFile::kLockWaiters);

void SetLockWaitHooks(LockWaitRelease release, LockWaitReacquire reacquire) {
  gLockWaitRelease = release;
  gLockWaitReacquire = reacquire;
}

void LockedFiles::GiveBackSlow(const File& f) const {
  const LockFile::ThreadIdentity self{tid_, 0};
  UnlockEntry(static_cast<OpenFileEntry*>(f.entry), self);
}

void LockedFiles::WakeLockWaiter(std::uint32_t* word) {
  LockFile::WakeWaiterAt(word);
}

void KeepCall(const LockedFiles& locked, int first) {
  // A file locked twice is noted once; its second commit would find it done.
  KeepEntry(static_cast<const OpenFileEntry*>(locked.files_[first].entry));
  KeepEntry(static_cast<const OpenFileEntry*>(locked.files_[1 - first].entry));
}

std::int16_t UndoCall(const LockedFiles& locked) {
  if (locked.inTransaction_) [[unlikely]] {
    // Nothing of a transaction's call reached the files; what it stored in
    // the overlays cannot be taken back alone.
    NoteTransactionCallFailed(locked.transactionWrites_);
    return kOk;
  }
  std::int16_t status = kOk;
  for (const LockedFiles::File& f : locked.files_) {
    auto* entry = static_cast<OpenFileEntry*>(f.entry);
    if (entry == nullptr || !entry->sync->held || !entry->sync->begun) continue;
    const std::int16_t s = RollBack(*entry, entry->map.length);
    if (status == kOk) status = s;
    entry->sync->begun = false;
  }
  return status;
}

bool FileJournaled(FileId id) {
  const OpenFileEntry* entry = Lookup(id);
  return entry != nullptr && entry->sync != nullptr && entry->sync->journal.is_open();
}

bool CallJournaled(const LockedFiles& locked) {
  for (const LockedFiles::File& f : locked.files_) {
    if (f.id != 0 && !FileJournaled(f.id)) return false;
  }
  return true;
}

namespace {

// Writes a repair's old bytes into a main file no open has mapped, through
// pwrite, and cuts the file back to its length before the dead call.
class RepairTarget : public RollbackTarget {
 public:
  explicit RepairTarget(FileId id) : id_(id) {}
  int Write(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) override {
    const std::int16_t status = WriteAt(id_, offset, bytes, length);
    return status == kOk ? 0 : status == kDiskFull ? ENOSPC : EIO;
  }
  int SetLength(std::uint64_t length) override { return SetFileLength(id_, length); }

 private:
  FileId id_;
};

void RecoverOne(const std::string& path, RecoveredFile& outcome) {
  Journal journal;
  if ((outcome.error = journal.Open(path)) != 0) return;
  if (!journal.pending()) return;  // its call ended while the lock was awaited
  FileId id = 0;
  if ((outcome.error = OpenForRepair(path, id)) != 0) return;
  RepairTarget target(id);
  const RollbackResult result = journal.Rollback(target);
  const std::int16_t closed = CloseFile(id);
  outcome.error = result.error;
  // The restored bytes went out through the file's writes; a close that
  // fails after them is reported like a failed write.
  if (outcome.error == 0 && closed != kOk) outcome.error = closed == kDiskFull ? ENOSPC : EIO;
  outcome.rolledBack = result.rolledBack;
  outcome.restored = result.restored;
  outcome.damaged = result.damaged;
  outcome.staleCopy = result.staleCopy;
  outcome.truncated = result.truncated;
  outcome.committed = result.committed;
  journal.Close(result.rolledBack || !result.staleCopy.empty());
}

}  // namespace

std::int16_t RecoverFiles(const std::vector<std::string>& paths, std::vector<RecoveredFile>& out) {
  out.assign(paths.size(), RecoveredFile{});
  std::vector<std::unique_ptr<LockFile>> locks;
  std::vector<LockFile*> held;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    locks.push_back(std::make_unique<LockFile>());
    if (const int error = locks.back()->Open(paths[i]); error != 0) {
      out[i].error = error;
      return kIoError;
    }
    held.push_back(locks.back().get());
  }
  if (held.empty()) return kOk;
  const LockStatus status = LockAll(held.data(), held.size());
  if (status == LockStatus::kLockBusy) return kLockInForce;
  if (status == LockStatus::kLockFailure) return kGeneralLockFailure;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    RecoverOne(paths[i], out[i]);
    // Under the lock, so no commit is making one: records nothing needs.
    static_cast<void>(SweepCommitRecords(paths[i]));
    // Other programs' handles read the headers again at their next call.
    if (out[i].rolledBack || !out[i].staleCopy.empty()) held[i]->BumpGeneration();
  }
  UnlockAll(held.data(), held.size());
  return kOk;
}

}  // namespace keybox::internal
