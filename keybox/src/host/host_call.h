// SPDX-License-Identifier: MIT
// The call protocol on shared files (docs/journal-and-locks.md). An open
// file (OpenFile) has a lock shared with every other open of it, in this
// process or another, and, where its directory is writable, a rollback
// journal. Every call that reads or changes files goes through these
// states, per file, and only through the functions named on the arrows:
//
//              LockFiles: the lock, then Settle (a dead call's
//              journal rolled back, a file another open changed
//              refreshed: LockFiles' `changed`)
//   UNLOCKED ----------------------------------------------> HELD
//      ^                                                    |    ^
//      |                 first WriteAt that needs a save    |    | KeepCall (the commit
//      |                 (Journal::Begin, the header saved) |    | point, files in order)
//      |                                                    v    | or UndoCall (rollback)
//      |                                                   BEGUN-+
//      |                                                    |  ^
//      |                                                    +--+ WriteAt: save the
//      |                                                    |    old bytes, then store
//      +------------------- UnlockFiles --------------------+
//                    (from HELD or from BEGUN)
//
// HELD: the call holds the file's lock and sees the file as every other
// open left it; reads and views are safe. BEGUN: the journal holds the old
// bytes of every store so far (the header's first); a kill here leaves a
// journal the next LockFiles of any open rolls back. KeepCall is the commit
// point, file by file in the order given (a kill between two files keeps
// the first's changes and undoes the second's); UndoCall puts every byte
// back. Both leave the lock held, so the caller may write more or give the
// locks back with UnlockFiles; UnlockFiles straight from BEGUN leaves the
// journal pending, which the next lock rolls back as a dead holder's.
//
// A call need not end where a public call ends: the locks and the journal
// stay as they are between public calls until the caller keeps, undoes or
// unlocks, so several public calls can be one call on these files.
//
// The API layer finishes every call the same way (FinishCall,
// api/engine_dispatch.h): write the headers that changed, then KeepCall in
// its order or, when a header write failed on journaled files, UndoCall.
#ifndef KEYBOX_SRC_HOST_HOST_CALL_H_
#define KEYBOX_SRC_HOST_HOST_CALL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dcheck.h"
#include "host.h"

namespace keybox::internal {

class LockedFiles;
struct FileMap;

// UNLOCKED -> HELD. Takes the locks of `first` and `second` (0, or one file
// twice, for a call on one file) in the files' fixed order, waiting about a
// second at most, then settles each: rolls back a journal a dead holder
// left and notes a file another open changed (`changed[i]`: its header
// must be read again). Fills `locked` for the rest of the call; `locked`
// as the previous call on the same two files left it spares the look-ups.
// kLockInForce when not had within the wait, kGeneralLockFailure when the
// mechanism failed, kFileNotOpen when a file was closed by another thread
// while the lock was awaited (SetLockWaitHooks), the status of a failed
// rollback; on any nonzero status no lock is held.
//
// `change` says which files the call may change (bit 0: `first`, bit 1:
// `second`): such a file is not taken while a read transaction of any
// thread or process reads it; the wait for its readers is bounded as the
// lock's is (kLockInForce).
//
// Inside the calling thread's transaction (BeginFilesTransaction), a file
// the transaction holds is not locked again, and a file it does not hold yet
// is locked, settled and kept by it until its end; `locked` then keeps no
// lock of its own (KeepCall, UndoCall and UnlockFiles leave the files to the
// transaction). A file another thread's transaction holds is waited for.
[[nodiscard]] std::int16_t LockFiles(FileId first, FileId second, bool changed[2],
                                     LockedFiles& locked, std::uint8_t change = 0);
inline constexpr std::uint8_t kChangesFirst = 1;
inline constexpr std::uint8_t kChangesSecond = 2;

// ---- Transactions ----------------------------------------------------------
// A transaction of the calling thread spans its calls: every file its
// LockFiles lock is held from that call to CommitFilesTransaction or
// AbortFilesTransaction (docs/journal-and-locks.md, "Transactions").
//
// Write: the file's lock is held; every store goes to the open's overlay
// (host_overlay.h), never to the file, so nothing needs undoing before the
// commit. Read: the file is settled under its lock, the thread is entered in
// the lock file's reader table and the lock is given back (where the table
// has no room, or the lock has no word, the lock stays held instead); a
// call that changes the file waits for the readers to leave.
//
// The commit of a write transaction, on the files it changed:
//   1. with two or more files, a commit record beside the first names them;
//   2. each file's journal begins (its first entry linking the record) and
//      takes the old bytes of every range the overlay changed;
//      durable: the record, its directory and the journals are synced;
//   3. the ranges are stored into the files; durable: the files are synced;
//   4. the commit point: the record removed (durable: its directory
//      synced), or, for one file, its journal emptied (durable: synced);
//   5. the journals emptied, the generations moved, the locks given back.
// A kill before 4 leaves journals whose record exists: the next lock of any
// of them rolls them back. A kill after it leaves journals whose record is
// gone: they are emptied, the changes stay.

// Begins a transaction on the calling thread (none may be open).
void BeginFilesTransaction(bool write);
// Whether the calling thread has a transaction open, and whether it writes.
bool InFilesTransaction();
bool InReadTransaction();
// Whether any thread's transaction holds the open `id`.
bool HeldByTransaction(FileId id);
// The opens the calling thread's transaction holds.
std::vector<FileId> TransactionFiles();
// Ends the transaction keeping its changes, or, on a failure before the
// commit point, none of them (it is then aborted): kOk, kTransactionFailed,
// or the status of the failed write or sync. `kept` tells whether the
// changes stand (a sync after the commit point can still fail).
[[nodiscard]] std::int16_t CommitFilesTransaction(bool durable, bool& kept);
// Ends the transaction dropping its changes; every file given back.
void AbortFilesTransaction();

// How a lock that is busy is waited for. Without hooks, LockFiles waits
// for it in place (the tools, which have no library lock). With them (the
// API installs them), LockFiles waits in short slices and gives the
// library's lock back for each slice, so other threads' calls on other
// files go on meanwhile: `release` gives it back completely, keeping
// whatever the call keeps in library-wide state, and answers false when
// the thread does not hold it (then the wait stays in place); `reacquire`
// takes it again and puts that state back. Files another thread closed
// during the wait make LockFiles answer kFileNotOpen, nothing held.
using LockWaitRelease = bool (*)();
using LockWaitReacquire = void (*)();
void SetLockWaitHooks(LockWaitRelease release, LockWaitReacquire reacquire);

// BEGUN -> HELD, keeping the call's changes: file `first` of `locked` (0 or
// 1) first, then the other. A file that did not begin is left as it is.
void KeepCall(const LockedFiles& locked, int first);

// BEGUN -> HELD, undoing every change of the call on the files of `locked`;
// the status of a failed rollback (the journal then stays pending and the
// next lock tries again).
[[nodiscard]] std::int16_t UndoCall(const LockedFiles& locked);

// HELD or BEGUN -> UNLOCKED for the files of `locked`.
void UnlockFiles(const LockedFiles& locked);

// True when the file's calls are journaled (atomic).
bool FileJournaled(FileId id);
// True when every file of `locked` is journaled: the call takes effect
// completely or not at all.
bool CallJournaled(const LockedFiles& locked);

// The offline form of Settle, for the tools' repair of files no program has
// open: under the locks of all of them at once, rolls back the pending
// journal of each main file at host path `paths[i]` (cutting the file back
// to its length before the dead call, which no open can have mapped), and
// moves the generation of each file rolled back so other programs' opens
// read its header again. kLockInForce or kGeneralLockFailure when the locks
// cannot be had (nothing is done); kIoError when a lock file cannot be
// opened (its outcome's `error`); otherwise kOk with each file's outcome.
struct RecoveredFile {
  int error = 0;  // errno of a failed step
  bool rolledBack = false;
  std::size_t restored = 0;  // entries written back
  std::size_t damaged = 0;   // entries that failed their checksum
  std::string staleCopy;     // set aside there instead of applied (not the file's journal)
  bool truncated = false;    // the file is shorter than the call began: not lengthened
  bool committed = false;    // a committed transaction's journal: only cleared
};
[[nodiscard]] std::int16_t RecoverFiles(const std::vector<std::string>& paths,
                                        std::vector<RecoveredFile>& out);

// The `size` bytes at `offset` of an open file, to be read in place: a
// pointer into the file's mapping when those bytes are mapped and inside the
// file, null otherwise (the caller then reads them with ReadExactAt, which
// gives the status). A view counts as one read; the pointer is valid until
// the next call that opens, closes, writes or grows a file. With `prefetch`
// other than kNoPrefetch, also starts loading the `size` bytes at that
// offset, as PrefetchAt does, in the same look-up.
inline constexpr std::uint64_t kNoPrefetch = ~std::uint64_t{0};
const std::uint8_t* ViewAt(FileId id, std::uint64_t offset, std::size_t size,
                           std::uint64_t prefetch = kNoPrefetch);

#if KEYBOX_TEST_SEAMS
// In a test build: told of every view LockedFiles::View answers in place,
// so the seam counts it as a read; answers false to refuse it (a read fault
// is armed for the file), and the caller then reads. Null: none installed.
using ViewWatch = bool (*)(FileId id, std::uint64_t offset);
extern ViewWatch gViewWatch;
#endif

// What one LockFiles found of its two files, so that the same call's
// KeepCall, UndoCall, UnlockFiles and reads in place reach them without
// looking them up again. Valid from a successful LockFiles to its
// UnlockFiles, while no file is opened or closed; the views (View) only
// until the call's first write.
// The number of the calling thread's transaction while it is open and has
// not failed, else 0 (host_transaction.cpp).
extern constinit thread_local std::uint64_t tLiveTransaction;
// Changes whenever the host's table of open files changes (host_internal.h).
extern std::uint64_t gOpenEpoch;

class LockedFiles {
 public:
  // The next call of the thread's read transaction on the two files this
  // call noted: they are held, nothing can have changed them, and the
  // views noted stay valid, so the call needs no LockFiles. True then.
  bool Resume(FileId first, FileId second) const {
    return readTransaction_ && SameTransaction(first, second);
  }
  // Whether this call noted `first` and `second` in the calling thread's
  // transaction, which is still open and has not failed, while no file was
  // opened or closed since: the files are held.
  bool SameTransaction(FileId first, FileId second) const {
    return inTransaction_ && transactionSerial_ == tLiveTransaction && files_[0].id == first &&
           files_[1].id == second && epoch_ == gOpenEpoch;
  }

  // The `size` bytes at `offset` of file `i` (0: `first`, 1: `second`), to
  // be read in place: ViewAt of that file, answered here without a call when
  // the bytes lie in the mapping as it was when the lock was taken.
  const std::uint8_t* View(int i, std::uint64_t offset, std::size_t size,
                           std::uint64_t prefetch = kNoPrefetch) const {
    KEYBOX_DCHECK(Held(i));
    if (prefetch != kNoPrefetch) Prefetch(i, prefetch, size);
    const File& f = files_[i];
    if (size <= f.mappedSize && offset <= f.mappedSize - size) [[likely]] {
#if KEYBOX_TEST_SEAMS
      if (gViewWatch != nullptr && !gViewWatch(f.id, offset)) return nullptr;
#endif
      return f.base + offset;
    }
    return ViewAt(f.id, offset, size);
  }
  // Starts loading the `size` bytes at `offset` of file `i` into the CPU's
  // caches when they are mapped and inside the file.
  void Prefetch(int i, std::uint64_t offset, std::size_t size) const {
    KEYBOX_DCHECK(Held(i));
    const File& f = files_[i];
    if (size == 0 || size > f.mappedSize || offset > f.mappedSize - size) return;
    constexpr std::size_t kCacheLine = 64;
    const std::uint8_t* bytes = f.base + offset;
    for (std::size_t at = 0; at < size; at += kCacheLine) __builtin_prefetch(bytes + at);
    __builtin_prefetch(bytes + size - 1);
  }
  // FileIsMapped of file `i`.
  bool Mapped(int i) const {
    return files_[i].base != nullptr;
  }
  // The id of file `i` as locked (0: none).
  FileId Id(int i) const {
    return files_[i].id;
  }
  // Whether this call locked file `i` and still holds it.
  bool Held(int i) const {
    return *files_[i].held;
  }

  // UnlockFiles: for each file this call locked and still holds, the call's
  // flags cleared and, when the lock word is this thread's, one exchange. A
  // waiter to wake or a lock without a word goes out of line.
  void Unlock() const {
    if (inTransaction_) [[unlikely]]
      return;
    GiveBack(files_[0]);
    GiveBack(files_[1]);
  }
  // The lock word's flag for a waiting locker (LockFile::kLockWaiters).
  static constexpr std::uint32_t kWaiters = 0x80000000u;

 private:
  friend std::int16_t LockFiles(FileId, FileId, bool[2], LockedFiles&, std::uint8_t);
  friend std::int16_t LockFilesSlow(FileId, FileId, bool[2], LockedFiles&, std::uint8_t);
  friend std::int16_t LockFilesGuarded(FileId, FileId, bool[2], LockedFiles&, std::uint8_t);
  friend std::int16_t LockFilesOnce(FileId, FileId, bool[2], LockedFiles&, std::uint8_t);
  friend void NoteTransactionFiles(LockedFiles&, FileId, FileId, void*, void*, std::uint32_t,
                                   const struct FilesTransaction&);
  friend void KeepCall(const LockedFiles&, int);
  friend std::int16_t UndoCall(const LockedFiles&);
  friend bool CallJournaled(const LockedFiles&);
  // Fills the files in after a successful lock: `a` and `b` the host's
  // records of `first` and `second` when this call locked them, else null.
  void Note(FileId first, FileId second, void* a, void* b, std::uint32_t tid);
  // Notes the mappings again, and the locking thread, for a lock of the same
  // two files through the entries already noted.
  void NoteMaps(std::uint32_t tid);
  struct File {
    FileId id = 0;
    void* entry = nullptr;  // the host's record of the file, when this call locked it
    // With `entry`: the call's flags in the host's record (held, begun) and
    // the lock word (null: a lock without one). Without: `held` names a
    // flag that is always false.
    bool* held = &notHeld_;
    bool* begun = nullptr;
    std::uint32_t* word = nullptr;
    // The file's mapping (null: not mapped) and how many of its bytes are
    // mapped and inside the file, as at the lock.
    const std::uint8_t* base = nullptr;
    std::uint64_t mappedSize = 0;
  };
  // Notes `map` (null: none) as file `f`'s mapping now; with `overlaid` (a
  // write transaction's open) every view goes through ViewAt instead.
  static void NoteMap(File& f, const FileMap* map, bool overlaid);
  static inline bool notHeld_ = false;  // never set
  File files_[2];
  // The files belong to the thread's transaction: nothing to give back;
  // `readTransaction_` when that transaction only reads.
  bool inTransaction_ = false;
  bool readTransaction_ = false;
  // The transaction's overlay stores when the call began (UndoCall), and
  // the transaction's number (the next call in it may reuse these files).
  std::uint64_t transactionWrites_ = 0;
  std::uint64_t transactionSerial_ = 0;
  std::uint32_t tid_ = 0;    // the locking thread's id, for the unlock
  std::uint64_t epoch_ = 0;  // the host's table of open files as at the lock

  [[gnu::always_inline]] void GiveBack(const File& f) const {
    if (!*f.held) return;
    if (f.word == nullptr) [[unlikely]] {
      GiveBackSlow(f);
      return;
    }
    *f.held = false;
    *f.begun = false;
    // A lock this thread does not hold (one file opened twice, given back
    // through its other open) is left alone.
    if ((__atomic_load_n(f.word, __ATOMIC_RELAXED) & ~kWaiters) != tid_) return;
    if (__atomic_exchange_n(f.word, 0, __ATOMIC_RELEASE) & kWaiters) [[unlikely]]
      WakeLockWaiter(f.word);
  }
  // GiveBack of a lock without a word (the fallback lock).
  void GiveBackSlow(const File& f) const;
  // Wakes one locker waiting on the lock word `word`.
  static void WakeLockWaiter(std::uint32_t* word);
};

inline void UnlockFiles(const LockedFiles& locked) {
  locked.Unlock();
}

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_HOST_HOST_CALL_H_
