#include "lock_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "side_path.h"

namespace keybox::internal {

// The lock file's layout; every field is at a fixed offset (see
// docs/journal-and-locks.md).
struct LockFile::Shared {
  std::uint64_t magic;       // kLockMagic once initialised; written last
  std::uint32_t version;     // kLockVersion
  std::uint32_t mutexSize;   // sizeof(pthread_mutex_t) of the initialiser
  std::uint64_t generation;  // change counter, bumped under the lock
  std::uint64_t repairs;     // times the mutex was initialised again
  std::uint8_t reserved[32];
  alignas(64) pthread_mutex_t mutex;
};

namespace {

constexpr std::uint64_t kLockMagic = 0x314b434f4c58424bULL;  // "KBXLOCK1"
constexpr std::uint32_t kLockVersion = 1;
// One page: the mutex never shares a page with anything another mapping
// could grow into.
constexpr off_t kLockFileSize = 4096;

// The fallback mode retries a refused byte lock this often.
constexpr std::chrono::milliseconds kFallbackPoll{1};

int ByteLock(int fd, short type, std::uint64_t offset, bool wait) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Whole-file lock of the lock file, held only while it is initialised or
// repaired.
int InitLock(int fd, short type) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLKW, &lock) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int InitMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc != 0) return rc;
  rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (rc == 0) rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  // A thread relocking a file it holds gets EDEADLK instead of waiting out
  // the bounded wait for itself.
  if (rc == 0) rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  if (rc == 0) rc = pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc;
}

// pthread_mutex_timedlock's deadline is on the wall clock (a clock step
// during a wait lengthens or shortens that one wait); the clock-choosing
// variant is not seen by ThreadSanitizer.
timespec DeadlineAfter(std::chrono::nanoseconds wait) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const auto total = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) +
                     std::max(wait, std::chrono::nanoseconds(0));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(total);
  timespec deadline;
  deadline.tv_sec = static_cast<time_t>(seconds.count());
  deadline.tv_nsec = static_cast<long>((total - seconds).count());
  return deadline;
}

}  // namespace

int LockFile::Open(const std::string& mainPath) {
  Close();
  mainFd_ = open(mainPath.c_str(), O_RDWR | O_CLOEXEC);
  mainWritable_ = mainFd_ >= 0;
  if (mainFd_ < 0) mainFd_ = open(mainPath.c_str(), O_RDONLY | O_CLOEXEC);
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

  const int lockFd = open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, SideMode(st.st_mode));
  if (lockFd < 0) return 0;  // the fallback mode
  const int rc = OpenShared(lockFd, st.st_mode);
  if (rc != 0) {
    close(lockFd);
    if (rc == EPROTO) {
      Close();
      return rc;
    }
    return 0;  // a lock file that cannot be set up: the fallback mode
  }
  lockFd_ = lockFd;
  // Keeps fallback writers out for as long as this open lasts.
  ByteLock(mainFd_, F_RDLCK, kFallbackLockOffset, true);
  return 0;
}

int LockFile::OpenShared(int lockFd, mode_t mainMode) {
  static_assert(sizeof(Shared) <= kLockFileSize);
  int rc = InitLock(lockFd, F_WRLCK);
  if (rc != 0) return rc;
  struct stat st;
  void* base = MAP_FAILED;
  if (fstat(lockFd, &st) != 0) {
    rc = errno;
  } else if (st.st_size < kLockFileSize && (rc = posix_fallocate(lockFd, 0, kLockFileSize)) != 0) {
    // rc says why
  } else {
    base = mmap(nullptr, kLockFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, lockFd, 0);
    if (base == MAP_FAILED) rc = errno;
  }
  if (base != MAP_FAILED) {
    auto* shared = static_cast<Shared*>(base);
    std::atomic_ref<std::uint64_t> magic(shared->magic);
    if (magic.load(std::memory_order_acquire) != kLockMagic) {
      // New, or left half-initialised by a creator that died: nobody can be
      // using the mutex, since only an initialised file is ever locked.
      if (st.st_size < kLockFileSize || st.st_uid == geteuid()) {
        fchmod(lockFd, SideMode(mainMode));
      }
      std::memset(base, 0, sizeof(Shared));
      shared->version = kLockVersion;
      shared->mutexSize = sizeof(pthread_mutex_t);
      rc = InitMutex(&shared->mutex);
      if (rc == 0) magic.store(kLockMagic, std::memory_order_release);
    } else if (shared->version != kLockVersion || shared->mutexSize != sizeof(pthread_mutex_t)) {
      rc = EPROTO;
    }
    if (rc == 0) {
      shared_ = shared;
    } else {
      munmap(base, kLockFileSize);
    }
  }
  InitLock(lockFd, F_UNLCK);
  return rc;
}

LockStatus LockFile::Lock(std::chrono::nanoseconds wait) {
  if (!is_open()) return LockStatus::kLockFailure;
  if (shared_ == nullptr) return LockFallback(wait);
  const std::uint64_t repairs = Repairs();
  int rc = pthread_mutex_trylock(&shared_->mutex);
  if (rc == EBUSY && wait.count() <= 0) return LockStatus::kLockBusy;
  if (rc == EBUSY) {
    const timespec deadline = DeadlineAfter(wait);
    do {
      rc = pthread_mutex_timedlock(&shared_->mutex, &deadline);
    } while (rc == EINTR);
  }
  switch (rc) {
    case 0:
      return LockStatus::kOk;
    case EOWNERDEAD:
      if (pthread_mutex_consistent(&shared_->mutex) != 0) {
        pthread_mutex_unlock(&shared_->mutex);
        return LockStatus::kLockFailure;
      }
      return LockStatus::kOwnerDied;
    case ETIMEDOUT:
      return LockStatus::kLockBusy;
    case ENOTRECOVERABLE:
      return RepairUnrecoverable(repairs, wait);
    default:
      return LockStatus::kLockFailure;
  }
}

// A mutex some holder gave back without marking it consistent is unusable
// for everyone and held by nobody, so it is initialised again: by one
// process, the first to take the lock file's whole-file lock and find the
// repair count still at `repairsSeen`. Its last holder died mid-call, so the
// caller is told kOwnerDied.
LockStatus LockFile::RepairUnrecoverable(std::uint64_t repairsSeen, std::chrono::nanoseconds wait) {
  if (InitLock(lockFd_, F_WRLCK) != 0) return LockStatus::kLockFailure;
  int rc = 0;
  if (Repairs() == repairsSeen) {
    pthread_mutex_destroy(&shared_->mutex);
    rc = InitMutex(&shared_->mutex);
    std::atomic_ref<std::uint64_t>(shared_->repairs).fetch_add(1, std::memory_order_acq_rel);
  }
  InitLock(lockFd_, F_UNLCK);
  if (rc != 0) return LockStatus::kLockFailure;
  const LockStatus status = Lock(wait);
  return status == LockStatus::kOk ? LockStatus::kOwnerDied : status;
}

std::uint64_t LockFile::Repairs() const {
  return std::atomic_ref<std::uint64_t>(shared_->repairs).load(std::memory_order_acquire);
}

LockStatus LockFile::LockFallback(std::chrono::nanoseconds wait) {
  const short type = mainWritable_ ? F_WRLCK : F_RDLCK;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const int rc = ByteLock(mainFd_, type, kFallbackLockOffset, false);
    if (rc == 0) return LockStatus::kOk;
    if (rc != EAGAIN && rc != EACCES) return LockStatus::kLockFailure;
    if (std::chrono::steady_clock::now() >= deadline) return LockStatus::kLockBusy;
    std::this_thread::sleep_for(kFallbackPoll);
  }
}

void LockFile::Unlock() {
  if (shared_ != nullptr) {
    pthread_mutex_unlock(&shared_->mutex);
  } else if (mainFd_ >= 0) {
    ByteLock(mainFd_, F_UNLCK, kFallbackLockOffset, false);
  }
}

std::uint64_t LockFile::generation() const {
  if (shared_ == nullptr) return 0;
  return std::atomic_ref<std::uint64_t>(shared_->generation).load(std::memory_order_acquire);
}

const std::uint64_t* LockFile::GenerationWord() const {
  return shared_ == nullptr ? nullptr : &shared_->generation;
}

void LockFile::BumpGeneration() {
  if (shared_ == nullptr) return;
  std::atomic_ref<std::uint64_t>(shared_->generation).fetch_add(1, std::memory_order_acq_rel);
}

pthread_mutex_t* LockFile::MutexForTesting() {
  return shared_ == nullptr ? nullptr : &shared_->mutex;
}

void LockFile::Close() {
  if (shared_ != nullptr) munmap(shared_, kLockFileSize);
  shared_ = nullptr;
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

// The distinct open files of `files`, in identity order.
std::size_t Ordered(LockFile* const* files, std::size_t count, LockFile** out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (files[i] == nullptr || !files[i]->is_open()) continue;
    bool seen = false;
    for (std::size_t j = 0; j < n; ++j) {
      seen =
          seen || (out[j]->device() == files[i]->device() && out[j]->inode() == files[i]->inode());
    }
    if (!seen) out[n++] = files[i];
  }
  // Insertion sort: a handful of entries.
  const auto before = [](const LockFile* a, const LockFile* b) {
    return a->device() != b->device() ? a->device() < b->device() : a->inode() < b->inode();
  };
  for (std::size_t i = 1; i < n; ++i) {
    for (std::size_t j = i; j > 0 && before(out[j], out[j - 1]); --j) std::swap(out[j], out[j - 1]);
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
  // the stores of the locks themselves.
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
