// SPDX-License-Identifier: MIT
// The lock of one key or data file, shared by every handle in every process
// that has the file open.
//
// The lock lives in a side file, the main file's path with kLockSuffix
// appended ("SHOP.DAT" -> "SHOP.DAT-lock"), one per main file: a data file
// indexed by several key files, or opened with another key file, is still
// locked by one lock whatever its partner is. The side file holds a lock
// word and a change counter (the generation) in a shared mapping. The word
// is 0 when free and the holder's thread id when held (with a flag for
// waiters), so taking an uncontended lock is one compare-and-swap and giving
// it back one exchange: no system call. A locker that finds it held waits on
// the word (futex) in short slices and, at each, asks whether the holder's
// thread still lives (the thread id with its start time, so a reused id is
// not taken for the holder); a holder that died leaves the lock to that
// locker, which is told so (kOwnerDied) and must roll the file's journal
// back before going on. The lock file is never removed: a removal could race
// an open that has just opened it, and two lockers would then hold two
// different words.
//
// Every process that shares a file must see the others' thread ids, that is
// run in one process-id namespace: the death of a holder is told from its id.
//
// Fallback. When the lock file can neither be opened read/write nor created
// (a directory or lock file that is not writable), the lock is an
// open-file-description lock on byte kFallbackLockOffset of the main file,
// taken and given back per call (two system calls, about a microsecond each):
// exclusive from a handle that can write the file, shared from one that can
// only read it. A handle in the word mode holds a shared lock on that byte
// for as long as it is open, so a fallback writer's call and a word-mode
// open keep each other out. The main file's other open-file-description locks
// must therefore stay below kFallbackLockOffset.
//
// Threads: in the word mode one LockFile may be locked from several threads
// (the word names the holding thread); in the fallback mode it may not, since
// open-file-description locks do not exclude users of one descriptor, so
// the library's own mutex must keep its calls apart. Locking one file twice
// from one thread answers kLockFailure rather than waiting for itself.
#ifndef KEYBOX_SRC_HOST_LOCK_FILE_H_
#define KEYBOX_SRC_HOST_LOCK_FILE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace keybox::internal {

inline constexpr char kLockSuffix[] = "-lock";

// Past any length a key or data file can have (their lengths fit in 32 bits),
// so the fallback lock byte never covers content.
inline constexpr std::uint64_t kFallbackLockOffset = std::uint64_t{1} << 62;

// The bound of every lock wait unless SetLockWait says otherwise: about a
// second, long enough for any call of another holder to finish, short enough
// that a program that holds a file for long is reported, not waited for.
inline constexpr std::chrono::milliseconds kDefaultLockWait{1000};
// The longest bound SetLockWait keeps: a day. A longer one is cut to it, so a
// deadline of now plus the bound never overflows the clock.
inline constexpr std::chrono::milliseconds kMaxLockWait{24 * 60 * 60 * 1000};

// The bound of every wait for a lock this process makes (the lock word, the
// fallback byte, the lock file's initialisation lock, the journal's lock, a
// reader's wait for a writer's call to end), one value for all its threads.
// 0: no wait at all, though a dead holder's lock is still taken over. Read
// only once a lock is found busy.
std::chrono::nanoseconds LockWait();
// Sets LockWait to `wait`, cut to 0 to kMaxLockWait.
void SetLockWait(std::chrono::milliseconds wait);

enum class LockStatus : int {
  kOk = 0,
  // Locked, but the previous holder died holding it: the caller holds the
  // lock and must roll the journal back before anything else. (A journal
  // with entries found under the lock means the same and is the check that
  // never misses: see Journal::pending.)
  kOwnerDied = 1,
  kLockBusy = 229,     // "Lock already in force": not had within the wait
  kLockFailure = 232,  // "General lock failure": the mechanism failed
};

class LockFile {
 public:
  // The lock word's flag: some locker waits (or did) for the holder.
  static constexpr std::uint32_t kLockWaiters = 0x80000000u;
  // The reader table's bound: threads that read the file at once, each in
  // one slot.
  static constexpr int kReaderSlots = 256;

  // The calling thread as the lock word and the holder tag name it.
  struct ThreadIdentity {
    std::uint32_t tid;  // the thread id (below 2^30 on Linux); 0 until learnt
    std::uint64_t tag;  // tid | the low 32 bits of its start time << 32
  };
  static const ThreadIdentity& CurrentThread() {
    if (current_.tid == 0) [[unlikely]]
      IdentifyThread();
    return current_;
  }

  LockFile() = default;
  ~LockFile() { Close(); }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Opens the main file's lock file, creating and initialising it (once,
  // even when several processes create it at the same moment) if it does not
  // exist; falls back to the main file's byte lock when it can neither be
  // opened read/write nor created. The lock file is opened as OpenSideFile
  // opens side files: a link, a non-regular file or one that allows more
  // than the main file is refused with its errno. Every wait is bounded by
  // LockWait(): EAGAIN when the initialisation lock or the fallback byte is
  // held past it. Answers 0, or the errno of a main file that cannot be
  // opened, of a refused lock file, of a lock file of another layout
  // (EPROTO), or EAGAIN.
  int Open(const std::string& mainPath);

  // Takes the lock, waiting at most `wait`. On kOk or kOwnerDied the caller
  // holds the lock and must Unlock it; on kLockBusy or kLockFailure it does
  // not. Uncontended in the word mode: one compare-and-swap.
  LockStatus Lock(std::chrono::nanoseconds wait) {
    return TryLockFree() ? LockStatus::kOk : LockSlow(wait);
  }
  // The same, waiting at most LockWait().
  LockStatus Lock() { return TryLockFree() ? LockStatus::kOk : LockSlow(LockWait()); }

  // Takes the lock if it is free, never waiting and never telling why not
  // (Lock does): the uncontended path of callers that lock several files.
  bool TryLockFree() { return TryLockFree(CurrentThread()); }
  // The same for a caller that learnt CurrentThread() already.
  bool TryLockFree(const ThreadIdentity& self) {
    if (word_ == nullptr) return false;
    std::uint32_t expected = 0;
    if (!__atomic_compare_exchange_n(word_, &expected, self.tid, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED)) {
      return false;
    }
    __atomic_store_n(tag_, self.tag, __ATOMIC_RELAXED);
    return true;
  }

  // Waits at most `slice` for the lock to be given back, without taking it:
  // for a caller that waits with its other locks given back and takes the
  // lock itself afterwards. Returns at once when the lock is free or held by
  // this thread, early when the holder gives it back. In the fallback mode,
  // which cannot be watched, it sleeps a short poll.
  void AwaitRelease(std::chrono::nanoseconds slice);

  // Gives back a lock this thread took by Lock: one exchange, and a wake-up
  // system call only when some locker waits. A lock this thread does not
  // hold (a second open of one file, which LockAll skipped) is left alone.
  void Unlock() { Unlock(CurrentThread()); }
  // The same for a caller that learnt CurrentThread() already.
  void Unlock(const ThreadIdentity& self) {
    if (word_ != nullptr) {
      if ((__atomic_load_n(word_, __ATOMIC_RELAXED) & ~kLockWaiters) != self.tid) return;
      if (__atomic_exchange_n(word_, 0, __ATOMIC_RELEASE) & kLockWaiters) WakeWaiter();
      return;
    }
    UnlockFallback();
  }

  // The change counter: a holder that changed the file bumps it before it
  // unlocks; a locker that finds it different from the value it last saw
  // reads the file's header again. None in the fallback mode (no shared
  // memory), where a locker must always read the header again.
  void BumpGeneration() {
    if (generation_ != nullptr) __atomic_fetch_add(generation_, 1, __ATOMIC_ACQ_REL);
  }
  // The lock word in the shared mapping, for a caller that gives the lock
  // back itself (Unlock's steps); null in the fallback mode. Stays valid
  // until Close.
  std::uint32_t* LockWord() const { return word_; }
  // Wakes one locker waiting on the lock word `word` (Unlock's wake-up).
  static void WakeWaiterAt(std::uint32_t* word);
  // Bumps the generation and answers its new value (0 in the fallback
  // mode): BumpGeneration and a read of the counter in one step.
  std::uint64_t BumpGenerationTo() {
    if (generation_ == nullptr) return 0;
    return __atomic_add_fetch(generation_, 1, __ATOMIC_ACQ_REL);
  }
  // Where the generation lives in the shared mapping, for a caller that
  // reads it often (with an atomic acquire load); null in the fallback mode.
  // Stays valid until Close.
  const std::uint64_t* GenerationWord() const { return generation_; }

  // The reader table: threads that read the file across several calls
  // without holding its lock, and that a changing call must therefore wait
  // for. A reader enters under the lock (so no change is in progress), gives
  // the lock back and leaves when it is done; a changing call asks, under
  // the lock, whether any reader remains. A reader that died without leaving
  // is told by the holder check's proof of death and its slot cleared.
  //
  // Enters the calling thread, which holds the lock, as a reader: answers
  // its slot (0 to kReaderSlots - 1), or -1 when every slot holds a live
  // reader, in the fallback mode (no table: the caller keeps the lock
  // instead) and when this thread does not hold the lock.
  int AddReader();
  // Takes the reader in `slot` (an answer of AddReader, the caller's own)
  // out of the table and wakes writers waiting in AwaitReaders. Needs no
  // lock; a slot out of range (-1) is ignored.
  void RemoveReader(int slot);
  // Asked by the holder of the lock: true when a live reader is in the
  // table (the calling thread's own entries count). Readers proven dead are
  // cleared. Nothing in the table: four loads.
  bool HasReaders();
  // For a writer that found readers and gave the lock back: waits at most
  // `slice` for the reader table to change (a reader leaves). Answers true
  // when it changed (or no reader is left), false when the slice ran out
  // or there is no table (the fallback mode). A dead reader changes
  // nothing: only HasReaders clears it, so callers wait in short slices.
  bool AwaitReaders(std::chrono::nanoseconds slice);

  // Releases the mapping and descriptors; the lock file stays. A held lock
  // must have been given back.
  void Close();

  bool is_open() const { return mainFd_ >= 0; }
  bool fallback() const { return is_open() && shared_ == nullptr; }
  const std::string& path() const { return lockPath_; }

  // The main file's identity; LockAll locks files in this order.
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

 private:
  // Learns the calling thread's identity once (and again in a forked child).
  static void IdentifyThread();
  static void ForgetThread() { current_ = ThreadIdentity{}; }
  static inline thread_local ThreadIdentity current_;

  struct Shared;

  int OpenShared(int lockFd, const struct stat& st);
  bool UpgradeLockPossible();
  LockStatus LockSlow(std::chrono::nanoseconds wait);
  LockStatus LockFallback(std::chrono::nanoseconds wait);
  void UnlockFallback();
  void WakeWaiter();
  bool AnyReaderEntry() const;
  bool SweepReaders();
  void ReaderLeft();

  int mainFd_ = -1;
  bool mainWritable_ = false;
  int lockFd_ = -1;
  Shared* shared_ = nullptr;             // the mapped lock file; null in the fallback mode
  std::uint32_t* word_ = nullptr;        // the lock word in it
  std::uint64_t* tag_ = nullptr;         // the holder's tag in it
  std::uint64_t* generation_ = nullptr;  // the generation in it
  std::uint64_t* readerMap_ = nullptr;   // the reader table's map in it
  std::uint32_t* readerEpoch_ = nullptr;
  std::uint64_t* readerTags_ = nullptr;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string lockPath_;
};

// Locks every file of `files` (null entries and repeats of one file are
// skipped) in the order of their identities, so two calls that lock the same
// files never wait for each other in a cycle. On kOk or kOwnerDied (some
// file's holder died: the caller must roll back every journal that has
// entries) all are held; otherwise none is. `wait` bounds the whole.
LockStatus LockAll(LockFile* const* files, std::size_t count, std::chrono::nanoseconds wait);
// The same, waiting at most LockWait().
inline LockStatus LockAll(LockFile* const* files, std::size_t count) {
  return LockAll(files, count, LockWait());
}

// True when `a` comes before `b` in LockAll's order.
inline bool LocksBefore(const LockFile& a, const LockFile& b) {
  return a.device() != b.device() ? a.device() < b.device() : a.inode() < b.inode();
}

// Gives back the locks LockAll took.
void UnlockAll(LockFile* const* files, std::size_t count);

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_HOST_LOCK_FILE_H_
