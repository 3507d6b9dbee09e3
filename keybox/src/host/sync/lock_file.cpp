// SPDX-License-Identifier: MIT
#include "lock_file.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "side_path.h"

namespace keybox::internal {

// The lock file's layout; every field is at a fixed offset (see
// docs/journal-and-locks.md).
struct LockFile::Shared {
  std::uint64_t magic;       // kLockMagic once initialised; written last
  std::uint32_t version;     // kLockVersion
  std::uint32_t wordSize;    // sizeof the lock word (4)
  std::uint64_t generation;  // change counter, bumped under the lock
  std::uint8_t reserved[40];
  alignas(64) std::uint32_t word;  // 0 free, else the holder's tid | kLockWaiters
  std::uint32_t zero;
  std::uint64_t tag;  // the holder's ThreadIdentity::tag, stored just after it takes the word
  std::uint8_t zero2[48];
  // The reader table: bit i of the map set = slot i names a reader.
  alignas(64) std::uint64_t readerMap[kReaderSlots / 64];
  std::uint8_t zero3[32];
  // Bumped (low 31 bits) by every removal of a reader; kLockWaiters set when
  // some writer waits on it for the readers to leave.
  alignas(64) std::uint32_t readerEpoch;
  std::uint8_t zero4[60];
  // Each reader's ThreadIdentity::tag; 0 = free.
  alignas(64) std::uint64_t readerTags[kReaderSlots];
};

namespace {

constexpr std::uint64_t kLockMagic = 0x314b434f4c58424bULL;  // "KBXLOCK1"
// 2: the futex lock word. 1 held a robust pthread mutex at offset 64; such a
// file is initialised again once no open of the older layout has the file
// (they hold the shared fallback byte lock while open), refused before.
constexpr std::uint32_t kLockVersion = 2;
constexpr std::uint32_t kMutexLayoutVersion = 1;
// One page: the word never shares a page with anything another mapping
// could grow into.
constexpr off_t kLockFileSize = 4096;

// The fallback mode retries a refused byte lock this often.
constexpr std::chrono::milliseconds kFallbackPoll{1};

// A waiter asks whether the holder lives this often: a killed holder's
// lock passes on within it, and a wake-up lost to a waiter that gave up is
// made good within it.
constexpr std::chrono::milliseconds kHolderCheck{10};

constexpr std::uint32_t kTidMask = ~LockFile::kLockWaiters;

// LockWait's value in milliseconds: one for the process, read and set from
// any thread.
std::atomic<std::int64_t> gLockWaitMs{kDefaultLockWait.count()};

// Takes or gives back the byte lock at `offset` without waiting: 0 or the errno.
int ByteLock(int fd, short type, std::uint64_t offset) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// What /proc/ID/stat tells of a thread: whether it could be read, whether the
// thread has ended (a zombie or dead task), and its start time in clock ticks.
struct TaskStat {
  bool read = false;
  bool ended = false;
  std::uint64_t start = 0;
};

TaskStat ReadTaskStat(const char* path) {
  TaskStat out;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char text[1024];
  ssize_t n;
  do {
    n = read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return out;
  text[n] = '\0';
  // "pid (comm) state ppid ...": comm may hold anything, so fields count
  // from its last ')'. The state is field 3, the start time field 22.
  const char* at = std::strrchr(text, ')');
  if (at == nullptr || at[1] != ' ') return out;
  at += 2;
  out.read = true;
  out.ended = *at == 'Z' || *at == 'X' || *at == 'x';
  for (int field = 3; field < 22 && at != nullptr; ++field) {
    at = std::strchr(at, ' ');
    if (at != nullptr) ++at;
  }
  if (at != nullptr) out.start = std::strtoull(at, nullptr, 10);
  return out;
}

// True unless there is proof that the thread `tid` (whose tag, when it is the
// one in the lock file, is `tag`) has ended: no such id (kill answers ESRCH:
// /proc may hide other users' tasks), a zombie, or another start time (the
// id was reused).
bool HolderLives(std::uint32_t tid, std::uint64_t tag) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%u/stat", tid);
  const TaskStat stat = ReadTaskStat(path);
  if (!stat.read) return !(kill(static_cast<pid_t>(tid), 0) != 0 && errno == ESRCH);
  if (stat.ended) return false;
  if (static_cast<std::uint32_t>(tag) == tid && (tag >> 32) != (stat.start & 0xffffffffu)) {
    return false;
  }
  return true;
}

long Futex(std::uint32_t* word, int op, std::uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

}  // namespace

std::chrono::nanoseconds LockWait() {
  return std::chrono::milliseconds(gLockWaitMs.load(std::memory_order_relaxed));
}

void SetLockWait(std::chrono::milliseconds wait) {
  const std::chrono::milliseconds kept =
      std::clamp(wait, std::chrono::milliseconds(0), kMaxLockWait);
  gLockWaitMs.store(kept.count(), std::memory_order_relaxed);
}

void LockFile::IdentifyThread() {
  // A forked child's only thread is the one that forked: it learns its own
  // identity again at its next lock.
  static const int registered = pthread_atfork(nullptr, nullptr, &LockFile::ForgetThread);
  (void)registered;
  ThreadIdentity self{};
  self.tid = static_cast<std::uint32_t>(syscall(SYS_gettid)) & kTidMask;
  const TaskStat stat = ReadTaskStat("/proc/thread-self/stat");
  self.tag = self.tid | (stat.start & 0xffffffffu) << 32;
  current_ = self;
}

int LockFile::Open(const std::string& mainPath) {
  Close();
  // O_NONBLOCK: a FIFO under the file's name cannot hang the open.
  mainFd_ = open(mainPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  mainWritable_ = mainFd_ >= 0;
  if (mainFd_ < 0) mainFd_ = open(mainPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (mainFd_ < 0) return errno;
  struct stat st;
  if (fstat(mainFd_, &st) != 0) {
    const int error = errno;
    Close();
    return error;
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  lockPath_ = SidePath(mainPath, kLockSuffix);

  SideFile side;
  const int error = OpenSideFile(lockPath_, st, true, side);
  if (error != 0 && !SideFileNotWritable(error)) {
    // Something planted or left under the name that is not a lock file of
    // ours: refused, never written.
    Close();
    return error;
  }
  if (error != 0 || !side.writable) {
    if (side.fd >= 0) close(side.fd);
    return 0;  // the fallback mode
  }
  const int rc = OpenShared(side.fd, side.st);
  if (rc != 0) {
    close(side.fd);
    if (rc == EPROTO || rc == EAGAIN) {
      Close();
      return rc;
    }
    return 0;  // a lock file that cannot be set up: the fallback mode
  }
  lockFd_ = side.fd;
  // Keeps fallback writers out for as long as this open lasts; a fallback
  // writer holds the byte only for a call, so a longer wait is a holder that
  // does not let go.
  if (const int held =
          BoundedFileLock(mainFd_, F_RDLCK, static_cast<off_t>(kFallbackLockOffset), 1, LockWait());
      held != 0) {
    Close();
    return held;
  }
  return 0;
}

int LockFile::OpenShared(int lockFd, const struct stat& st) {
  static_assert(sizeof(Shared) <= kLockFileSize);
  // The offsets docs/journal-and-locks.md gives.
  static_assert(offsetof(Shared, word) == 64 && offsetof(Shared, tag) == 72);
  static_assert(offsetof(Shared, readerMap) == 128 && offsetof(Shared, readerEpoch) == 192 &&
                offsetof(Shared, readerTags) == 256);
  // Held for microseconds by an initialiser; longer only by someone who
  // holds it against the others.
  int rc = BoundedFileLock(lockFd, F_WRLCK, 0, 0, LockWait());
  if (rc != 0) return rc;
  void* base = MAP_FAILED;
  if (st.st_size < kLockFileSize && (rc = posix_fallocate(lockFd, 0, kLockFileSize)) != 0) {
    // rc says why
  } else {
    base = mmap(nullptr, kLockFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, lockFd, 0);
    if (base == MAP_FAILED) rc = errno;
  }
  if (base != MAP_FAILED) {
    auto* shared = static_cast<Shared*>(base);
    std::atomic_ref<std::uint64_t> magic(shared->magic);
    bool initialise = magic.load(std::memory_order_acquire) != kLockMagic;
    if (!initialise && shared->version == kMutexLayoutVersion) {
      // The older layout: its users hold the shared fallback byte lock while
      // they have the file open, so once it can be had exclusively none is
      // left and the file takes the new layout.
      initialise = UpgradeLockPossible();
      if (!initialise) rc = EPROTO;
    } else if (!initialise &&
               (shared->version != kLockVersion || shared->wordSize != sizeof shared->word)) {
      rc = EPROTO;
    }
    if (initialise) {
      // New, left half-initialised by a creator that died, or of the older
      // layout with no user left: nobody can be using the word, since only
      // an initialised file is ever locked.
      magic.store(0, std::memory_order_release);
      std::memset(base, 0, sizeof(Shared));
      shared->version = kLockVersion;
      shared->wordSize = sizeof shared->word;
      magic.store(kLockMagic, std::memory_order_release);
    }
    if (rc == 0) {
      shared_ = shared;
      word_ = &shared->word;
      tag_ = &shared->tag;
      generation_ = &shared->generation;
      readerMap_ = shared->readerMap;
      readerEpoch_ = &shared->readerEpoch;
      readerTags_ = shared->readerTags;
    } else {
      munmap(base, kLockFileSize);
    }
  }
  BoundedFileLock(lockFd, F_UNLCK, 0, 0, std::chrono::nanoseconds(0));
  return rc;
}

bool LockFile::UpgradeLockPossible() {
  const auto deadline = std::chrono::steady_clock::now() + LockWait();
  for (;;) {
    // Given back by the shared lock Open takes next.
    const int rc = ByteLock(mainFd_, F_WRLCK, kFallbackLockOffset);
    if (rc == 0) return true;
    if ((rc != EAGAIN && rc != EACCES) || std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(kFallbackPoll);
  }
}

LockStatus LockFile::LockSlow(std::chrono::nanoseconds wait) {
  if (!is_open()) return LockStatus::kLockFailure;
  if (word_ == nullptr) return LockFallback(wait);
  const ThreadIdentity& self = CurrentThread();
  // The clock is read only once the word is found held.
  bool timed = false;
  bool asked = false;  // a slice ran out: the holder is to be asked whether it lives
  std::chrono::steady_clock::time_point deadline;
  for (;;) {
    std::uint32_t seen = __atomic_load_n(word_, __ATOMIC_RELAXED);
    if ((seen & kTidMask) == self.tid) return LockStatus::kLockFailure;  // held by this thread
    if (seen == 0) {
      // Taken with the waiters flag: others may be waiting behind this one.
      if (__atomic_compare_exchange_n(word_, &seen, self.tid | kLockWaiters, false,
                                      __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        __atomic_store_n(tag_, self.tag, __ATOMIC_RELAXED);
        return LockStatus::kOk;
      }
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!timed) deadline = now + wait;
    timed = true;
    // The holder is asked after, not before, a slice it did not end, and
    // before giving up: an uncontended handover costs no look at /proc.
    if ((asked || now >= deadline) &&
        !HolderLives(seen & kTidMask, __atomic_load_n(tag_, __ATOMIC_RELAXED))) {
      // Taken over from exactly the dead holder's value: a live locker that
      // took the word meanwhile keeps it.
      if (__atomic_compare_exchange_n(word_, &seen, self.tid | kLockWaiters, false,
                                      __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        __atomic_store_n(tag_, self.tag, __ATOMIC_RELAXED);
        return LockStatus::kOwnerDied;
      }
      continue;
    }
    asked = false;
    if (now >= deadline) return LockStatus::kLockBusy;
    if ((seen & kLockWaiters) == 0) {
      if (!__atomic_compare_exchange_n(word_, &seen, seen | kLockWaiters, false, __ATOMIC_RELAXED,
                                       __ATOMIC_RELAXED)) {
        continue;
      }
      seen |= kLockWaiters;
    }
    const auto slice = std::min<std::chrono::nanoseconds>(kHolderCheck, deadline - now);
    timespec timeout;
    timeout.tv_sec = static_cast<time_t>(slice.count() / 1000000000);
    timeout.tv_nsec = static_cast<long>(slice.count() % 1000000000);
    // The word is shared between processes: not FUTEX_PRIVATE_FLAG.
    if (Futex(word_, FUTEX_WAIT, seen, &timeout) != 0 && errno == ETIMEDOUT) asked = true;
  }
}

void LockFile::AwaitRelease(std::chrono::nanoseconds slice) {
  if (!is_open() || slice <= std::chrono::nanoseconds(0)) return;
  if (word_ == nullptr) {
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(slice, kFallbackPoll));
    return;
  }
  std::uint32_t seen = __atomic_load_n(word_, __ATOMIC_RELAXED);
  if (seen == 0 || (seen & kTidMask) == CurrentThread().tid) return;
  // The flag makes the holder's Unlock wake a waiter.
  if ((seen & kLockWaiters) == 0) {
    if (!__atomic_compare_exchange_n(word_, &seen, seen | kLockWaiters, false, __ATOMIC_RELAXED,
                                     __ATOMIC_RELAXED)) {
      return;  // the word moved: worth another try at once
    }
    seen |= kLockWaiters;
  }
  const auto wait = std::min<std::chrono::nanoseconds>(slice, kHolderCheck);
  timespec timeout;
  timeout.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
  timeout.tv_nsec = static_cast<long>(wait.count() % 1000000000);
  Futex(word_, FUTEX_WAIT, seen, &timeout);
}

void LockFile::WakeWaiter() {
  WakeWaiterAt(word_);
}

void LockFile::WakeWaiterAt(std::uint32_t* word) {
  Futex(word, FUTEX_WAKE, 1, nullptr);
}

int LockFile::AddReader() {
  if (readerMap_ == nullptr) return -1;
  const ThreadIdentity& self = CurrentThread();
  if ((__atomic_load_n(word_, __ATOMIC_RELAXED) & kTidMask) != self.tid) return -1;
  // A full table is swept of dead readers once and looked at again.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) SweepReaders();
    for (int w = 0; w < kReaderSlots / 64; ++w) {
      // Only holders of the lock claim slots, so a free bit stays free
      // until this thread sets it; removals clear other bits meanwhile.
      const std::uint64_t map = __atomic_load_n(&readerMap_[w], __ATOMIC_ACQUIRE);
      if (map == ~std::uint64_t{0}) continue;
      const int bit = __builtin_ctzll(~map);
      const int slot = w * 64 + bit;
      // The tag first: a slot in the map always names its reader.
      __atomic_store_n(&readerTags_[slot], self.tag, __ATOMIC_RELAXED);
      __atomic_fetch_or(&readerMap_[w], std::uint64_t{1} << bit, __ATOMIC_RELEASE);
      return slot;
    }
  }
  return -1;
}

void LockFile::RemoveReader(int slot) {
  if (readerMap_ == nullptr || slot < 0 || slot >= kReaderSlots) return;
  // The tag before the bit: a slot is free only once its tag is cleared,
  // so the next reader's tag is never cleared by this removal. Release on
  // both: a holder that sees either may change what this reader read.
  __atomic_store_n(&readerTags_[slot], 0, __ATOMIC_RELEASE);
  __atomic_fetch_and(&readerMap_[slot / 64], ~(std::uint64_t{1} << (slot % 64)), __ATOMIC_RELEASE);
  ReaderLeft();
}

bool LockFile::HasReaders() {
  if (readerMap_ == nullptr) return false;
  if (!AnyReaderEntry()) [[likely]]
    return false;
  return SweepReaders();
}

bool LockFile::AnyReaderEntry() const {
  // Acquire: the reads a reader made before it left come before the
  // caller's changes.
  std::uint64_t any = 0;
  for (int w = 0; w < kReaderSlots / 64; ++w)
    any |= __atomic_load_n(&readerMap_[w], __ATOMIC_ACQUIRE);
  return any != 0;
}

bool LockFile::SweepReaders() {
  const ThreadIdentity& self = CurrentThread();
  bool live = false;
  for (int w = 0; w < kReaderSlots / 64; ++w) {
    std::uint64_t map = __atomic_load_n(&readerMap_[w], __ATOMIC_ACQUIRE);
    while (map != 0) {
      const int bit = __builtin_ctzll(map);
      map &= map - 1;
      const int slot = w * 64 + bit;
      std::uint64_t tag = __atomic_load_n(&readerTags_[slot], __ATOMIC_ACQUIRE);
      if (tag == 0) {
        // A reader between clearing its tag and its bit: leaving, or died
        // leaving. No slot is claimed while the lock is held, so its bit
        // is cleared here too (a second clearing changes nothing).
        __atomic_fetch_and(&readerMap_[w], ~(std::uint64_t{1} << bit), __ATOMIC_RELEASE);
        continue;
      }
      // A thread id of 0 or from 2^30 up is no thread's (damage, or a tag
      // planted by someone who may write the lock file): a dead reader.
      // Asked of kill, 0 would name this process group and live.
      const auto tid = static_cast<std::uint32_t>(tag);
      const bool possible = tid != 0 && tid < (1u << 30);
      if (tag == self.tag || (possible && HolderLives(tid, tag))) {
        live = true;
        continue;
      }
      // Cleared only from the dead reader's own tag: a slot that was freed
      // and claimed again meanwhile keeps its new reader.
      if (__atomic_compare_exchange_n(&readerTags_[slot], &tag, 0, false, __ATOMIC_RELAXED,
                                      __ATOMIC_RELAXED)) {
        __atomic_fetch_and(&readerMap_[w], ~(std::uint64_t{1} << bit), __ATOMIC_RELEASE);
        ReaderLeft();
      }
    }
  }
  return live;
}

void LockFile::ReaderLeft() {
  // The epoch moves and its waiters flag is cleared in one step; the
  // waiters, if any, are woken.
  std::uint32_t seen = __atomic_load_n(readerEpoch_, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(readerEpoch_, &seen, (seen + 1) & kTidMask, false,
                                      __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
  }
  // Shared between processes: not FUTEX_PRIVATE_FLAG.
  if (seen & kLockWaiters) Futex(readerEpoch_, FUTEX_WAKE, INT32_MAX, nullptr);
}

bool LockFile::AwaitReaders(std::chrono::nanoseconds slice) {
  if (readerMap_ == nullptr) return false;
  if (!AnyReaderEntry()) return true;
  if (slice <= std::chrono::nanoseconds(0)) return false;
  std::uint32_t seen = __atomic_load_n(readerEpoch_, __ATOMIC_ACQUIRE);
  const std::uint32_t epoch = seen & kTidMask;
  // The flag makes the next removal wake this waiter; another waiter may
  // set it first, which is no change of the readers.
  while ((seen & kLockWaiters) == 0) {
    if (__atomic_compare_exchange_n(readerEpoch_, &seen, seen | kLockWaiters, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      seen |= kLockWaiters;
    } else if ((seen & kTidMask) != epoch) {
      return true;  // a reader left meanwhile
    }
  }
  if ((seen & kTidMask) != epoch) return true;
  // Looked at after the flag is set: a reader that leaves from here on
  // moves the epoch, so the wait below cannot miss it.
  if (!AnyReaderEntry()) return true;
  timespec timeout;
  timeout.tv_sec = static_cast<time_t>(slice.count() / 1000000000);
  timeout.tv_nsec = static_cast<long>(slice.count() % 1000000000);
  // Woken, or the epoch moved before the wait (EAGAIN), or a signal: the
  // caller looks again in each case.
  return Futex(readerEpoch_, FUTEX_WAIT, seen, &timeout) == 0 || errno != ETIMEDOUT;
}

LockStatus LockFile::LockFallback(std::chrono::nanoseconds wait) {
  const short type = mainWritable_ ? F_WRLCK : F_RDLCK;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const int rc = ByteLock(mainFd_, type, kFallbackLockOffset);
    if (rc == 0) return LockStatus::kOk;
    if (rc != EAGAIN && rc != EACCES) return LockStatus::kLockFailure;
    if (std::chrono::steady_clock::now() >= deadline) return LockStatus::kLockBusy;
    std::this_thread::sleep_for(kFallbackPoll);
  }
}

void LockFile::UnlockFallback() {
  if (mainFd_ >= 0) ByteLock(mainFd_, F_UNLCK, kFallbackLockOffset);
}

void LockFile::Close() {
  if (shared_ != nullptr) munmap(shared_, kLockFileSize);
  shared_ = nullptr;
  word_ = nullptr;
  tag_ = nullptr;
  generation_ = nullptr;
  readerMap_ = nullptr;
  readerEpoch_ = nullptr;
  readerTags_ = nullptr;
  if (lockFd_ >= 0) close(lockFd_);
  lockFd_ = -1;
  if (mainFd_ >= 0) close(mainFd_);  // drops its byte locks
  mainFd_ = -1;
  mainWritable_ = false;
  device_ = 0;
  inode_ = 0;
  lockPath_.clear();
}

namespace {

bool Before(const LockFile* a, const LockFile* b) {
  return a->device() != b->device() ? a->device() < b->device() : a->inode() < b->inode();
}

bool Same(const LockFile* a, const LockFile* b) {
  return a->device() == b->device() && a->inode() == b->inode();
}

// The distinct open files of `files`, in identity order.
std::size_t Ordered(LockFile* const* files, std::size_t count, LockFile** out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    LockFile* file = files[i];
    if (file == nullptr || !file->is_open()) continue;
    // Insertion sort: a handful of entries, usually two.
    std::size_t at = n;
    bool seen = false;
    for (std::size_t j = 0; j < n && !seen; ++j) seen = Same(out[j], file);
    if (seen) continue;
    while (at > 0 && Before(file, out[at - 1])) {
      out[at] = out[at - 1];
      --at;
    }
    out[at] = file;
    ++n;
  }
  return n;
}

// A call locks at most a data file and a key file; a few more for safety.
constexpr std::size_t kMaxLockedTogether = 8;

}  // namespace

LockStatus LockAll(LockFile* const* files, std::size_t count, std::chrono::nanoseconds wait) {
  if (count > kMaxLockedTogether) return LockStatus::kLockFailure;
  LockFile* ordered[kMaxLockedTogether];
  const std::size_t n = Ordered(files, count, ordered);
  // The clock is read only once a lock is busy: an uncontended LockAll is
  // the compare-and-swaps of the locks themselves.
  bool timed = false;
  std::chrono::steady_clock::time_point deadline;
  LockStatus result = LockStatus::kOk;
  for (std::size_t i = 0; i < n; ++i) {
    LockStatus status = ordered[i]->Lock(std::chrono::nanoseconds(0));
    if (status == LockStatus::kLockBusy) {
      if (!timed) deadline = std::chrono::steady_clock::now() + wait;
      timed = true;
      const auto left = std::max(std::chrono::nanoseconds(0),
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     deadline - std::chrono::steady_clock::now()));
      status = ordered[i]->Lock(left);
    }
    if (status == LockStatus::kOwnerDied) {
      result = status;
    } else if (status != LockStatus::kOk) {
      // A died holder's journal still has its entries, so whoever locks
      // that file next rolls it back.
      while (i > 0) ordered[--i]->Unlock();
      return status;
    }
  }
  return result;
}

void UnlockAll(LockFile* const* files, std::size_t count) {
  if (count > kMaxLockedTogether) return;
  LockFile* ordered[kMaxLockedTogether];
  const std::size_t n = Ordered(files, count, ordered);
  for (std::size_t i = n; i > 0; --i) ordered[i - 1]->Unlock();
}

}  // namespace keybox::internal
