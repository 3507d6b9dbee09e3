// SPDX-License-Identifier: MIT
// The file lock as its users see it: another process's hold answers 229
// after the bounded wait, a killed holder's lock is recovered and reported,
// processes racing to create the lock file share one mutex, threads and
// processes exclude each other, and the byte-lock fallback.
#include "lock_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace keybox::internal {
namespace {

constexpr auto kShortWait = std::chrono::milliseconds(100);
// Long enough that no holder in these tests keeps a lock for it.
constexpr auto kLongWait = std::chrono::seconds(30);

// Makes the lock file of `main` in `dir` impossible to open read/write or
// to create, as a directory the process may not write does. Mode bits do
// not stop root, so as root an empty lock file is bind-mounted read-only
// over itself, in a mount namespace of this process's own (TearDown undoes
// it); another user gets a directory without write permission.
bool BlockLockFile(const std::string& dir, const std::string& main) {
  const std::string lock = main + kLockSuffix;
  if (geteuid() != 0) {
    std::filesystem::remove(lock);
    return chmod(dir.c_str(), 0555) == 0;
  }
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return false;
  }
  const int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) return false;
  close(fd);
  return mount(lock.c_str(), lock.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         mount(nullptr, lock.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

class LockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/keybox-lock-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    main_ = dir_ + "/SHOP.DAT";
    const int fd = open(main_.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 512), 0);
    close(fd);
  }
  void TearDown() override {
    umount2((main_ + kLockSuffix).c_str(), MNT_DETACH);
    chmod(dir_.c_str(), 0755);
    std::filesystem::remove_all(dir_);
  }

  void ForceFallback() { ASSERT_TRUE(BlockLockFile(dir_, main_)) << "cannot force the fallback"; }

  std::string dir_;
  std::string main_;
};

// Runs `body` in a child process and answers its exit status (or 128 + the
// signal that ended it).
template <typename Body>
int InChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int LockInChild(const std::string& path, std::chrono::nanoseconds wait) {
  return InChild([&] {
    LockFile lock;
    if (lock.Open(path) != 0) return 99;
    const LockStatus status = lock.Lock(wait);
    if (status == LockStatus::kOk || status == LockStatus::kOwnerDied) lock.Unlock();
    return static_cast<int>(status);
  });
}

// Starts a child that takes the lock of `path` and holds it, waits until
// it does, and kills it: the child is left unreaped (a zombie) for the
// caller to wait for. Answers its pid, or -1 when it could not take the lock.
pid_t KillHolder(const std::string& path) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    LockFile lock;
    if (lock.Open(path) != 0 || lock.Lock() != LockStatus::kOk) _exit(1);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char byte;
  const bool held = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  close(ready[1]);
  if (!held) {
    waitpid(pid, nullptr, 0);
    return -1;
  }
  kill(pid, SIGKILL);
  return pid;
}

TEST_F(LockFileTest, AnotherProcessWaitsThenAnswersBusy) {
  for (const bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "fallback" : "mutex");
    if (fallback) ForceFallback();
    LockFile lock;
    ASSERT_EQ(lock.Open(main_), 0);
    EXPECT_EQ(lock.fallback(), fallback);
    ASSERT_EQ(lock.Lock(), LockStatus::kOk);
    EXPECT_EQ(LockInChild(main_, kShortWait), static_cast<int>(LockStatus::kLockBusy));
    lock.Unlock();
    EXPECT_EQ(LockInChild(main_, kShortWait), static_cast<int>(LockStatus::kOk));
    lock.Close();
  }
}

TEST_F(LockFileTest, KilledHolderIsRecoveredAndReported) {
  const pid_t pid = KillHolder(main_);
  ASSERT_GT(pid, 0);
  waitpid(pid, nullptr, 0);

  LockFile lock;
  ASSERT_EQ(lock.Open(main_), 0);
  ASSERT_EQ(lock.Lock(kShortWait), LockStatus::kOwnerDied);
  lock.Unlock();
  ASSERT_EQ(lock.Lock(kShortWait), LockStatus::kOk);
  lock.Unlock();
}

TEST_F(LockFileTest, HoldersKilledOneAfterAnotherLeaveTheLockUsable) {
  // A holder dies, and the one that takes its lock over dies holding it too
  // (it never gives it back): the next locker still gets it, and is told.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(InChild([&] {
                LockFile lock;
                if (lock.Open(main_) != 0) return 1;
                const LockStatus status = lock.Lock(kLongWait);
                if (status != (i == 0 ? LockStatus::kOk : LockStatus::kOwnerDied)) return 2;
                raise(SIGKILL);
                return 3;
              }),
              128 + SIGKILL);
  }
  LockFile lock;
  ASSERT_EQ(lock.Open(main_), 0);
  ASSERT_EQ(lock.Lock(kShortWait), LockStatus::kOwnerDied);
  lock.Unlock();
  ASSERT_EQ(lock.Lock(kShortWait), LockStatus::kOk);
  lock.Unlock();
}

// A holder killed while it is still unreaped (a zombie) holds nothing: a
// waiter takes the lock over without waiting for the parent to reap it.
TEST_F(LockFileTest, ZombieHolderIsRecovered) {
  const pid_t pid = KillHolder(main_);
  ASSERT_GT(pid, 0);
  LockFile lock;
  ASSERT_EQ(lock.Open(main_), 0);
  EXPECT_EQ(lock.Lock(kLongWait), LockStatus::kOwnerDied);
  lock.Unlock();
  waitpid(pid, nullptr, 0);
}

// A lock file of the older layout (a robust mutex) that no open uses any
// more takes the current layout; one still in use by an open of the older
// layout (which holds the fallback byte shared) is refused.
TEST_F(LockFileTest, OlderLayoutIsUpgradedOnlyWhenUnused) {
  const int fd = open((main_ + kLockSuffix).c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const std::uint64_t magic = 0x314b434f4c58424bULL;
  const std::uint32_t version = 1;
  const std::uint32_t mutexSize = 40;
  ASSERT_EQ(pwrite(fd, &magic, 8, 0), 8);
  ASSERT_EQ(pwrite(fd, &version, 4, 8), 4);
  ASSERT_EQ(pwrite(fd, &mutexSize, 4, 12), 4);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  close(fd);
  {
    const int mainFd = open(main_.c_str(), O_RDWR);
    ASSERT_GE(mainFd, 0);
    struct flock byte {};
    byte.l_type = F_RDLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = static_cast<off_t>(kFallbackLockOffset);
    byte.l_len = 1;
    ASSERT_EQ(fcntl(mainFd, F_OFD_SETLK, &byte), 0);
    LockFile lock;
    EXPECT_EQ(lock.Open(main_), EPROTO);
    close(mainFd);
  }
  LockFile lock;
  ASSERT_EQ(lock.Open(main_), 0);
  EXPECT_FALSE(lock.fallback());
  ASSERT_EQ(lock.Lock(kShortWait), LockStatus::kOk);
  EXPECT_EQ(LockInChild(main_, kShortWait), static_cast<int>(LockStatus::kLockBusy));
  lock.Unlock();
  std::uint32_t stored = 0;
  const int check = open((main_ + kLockSuffix).c_str(), O_RDONLY);
  ASSERT_EQ(pread(check, &stored, 4, 8), 4);
  close(check);
  EXPECT_EQ(stored, 2u);
}

TEST_F(LockFileTest, RelockingFromTheHoldingThreadFails) {
  LockFile a, b;
  ASSERT_EQ(a.Open(main_), 0);
  ASSERT_EQ(b.Open(main_), 0);
  ASSERT_EQ(a.Lock(), LockStatus::kOk);
  EXPECT_EQ(b.Lock(kShortWait), LockStatus::kLockFailure);
  a.Unlock();
}

// Processes that start together race to create the lock file; every
// increment of a counter in a shared mapping made under the lock must stay.
TEST_F(LockFileTest, RacingCreatorsShareOneMutex) {
  constexpr int kProcesses = 6;
  constexpr int kRounds = 2000;
  const int fd = open(main_.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  auto* counter = static_cast<volatile std::uint64_t*>(
      mmap(nullptr, 512, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(counter, MAP_FAILED);
  *counter = 0;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      LockFile lock;
      if (lock.Open(main_) != 0) _exit(1);
      for (int i = 0; i < kRounds; ++i) {
        if (lock.Lock(kLongWait) != LockStatus::kOk) _exit(2);
        *counter = *counter + 1;
        lock.BumpGeneration();
        lock.Unlock();
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(*counter, std::uint64_t{kProcesses} * kRounds);
  LockFile lock;
  ASSERT_EQ(lock.Open(main_), 0);
  ASSERT_NE(lock.GenerationWord(), nullptr);
  EXPECT_EQ(*lock.GenerationWord(), std::uint64_t{kProcesses} * kRounds);
  munmap(const_cast<std::uint64_t*>(counter), 512);
  close(fd);
}

// Threads lock two files in opposite orders through LockAll: they exclude
// each other and never deadlock. They share the two LockFiles, which the
// mutex mode allows, so that ThreadSanitizer (which cannot tell that two
// mappings hold one mutex) checks it (scripts/tsan).
TEST_F(LockFileTest, ThreadsLockingTwoFilesInEitherOrder) {
  const std::string other = dir_ + "/SHOP.IND";
  close(open(other.c_str(), O_RDWR | O_CREAT, 0644));
  LockFile data, key;
  ASSERT_EQ(data.Open(main_), 0);
  ASSERT_EQ(key.Open(other), 0);
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::uint64_t counter = 0;  // guarded by the two files' locks
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      LockFile* files[2] = {&data, &key};
      if (t % 2 == 1) std::swap(files[0], files[1]);
      for (int i = 0; i < kRounds; ++i) {
        if (LockAll(files, 2, kLongWait) != LockStatus::kOk) {
          ++failures[t];
          continue;
        }
        ++counter;
        data.BumpGeneration();
        UnlockAll(files, 2);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const int failed : failures) EXPECT_EQ(failed, 0);
  EXPECT_EQ(counter, std::uint64_t{kThreads} * kRounds);
  ASSERT_NE(data.GenerationWord(), nullptr);
  EXPECT_EQ(*data.GenerationWord(), std::uint64_t{kThreads} * kRounds);
}

TEST_F(LockFileTest, LockAllThatMeetsABusyFileHoldsNone) {
  const std::string other = dir_ + "/SHOP.IND";
  close(open(other.c_str(), O_RDWR | O_CREAT, 0644));
  // The busy file is the one LockAll takes second.
  struct stat a, b;
  ASSERT_EQ(stat(main_.c_str(), &a), 0);
  ASSERT_EQ(stat(other.c_str(), &b), 0);
  const std::string first = a.st_ino < b.st_ino ? main_ : other;
  const std::string second = a.st_ino < b.st_ino ? other : main_;
  LockFile held;
  ASSERT_EQ(held.Open(second), 0);
  ASSERT_EQ(held.Lock(), LockStatus::kOk);
  EXPECT_EQ(InChild([&] {
              LockFile one, two;
              if (one.Open(first) != 0 || two.Open(second) != 0) return 1;
              LockFile* files[2] = {&two, &one};
              if (LockAll(files, 2, kShortWait) != LockStatus::kLockBusy) return 2;
              // A lock this thread still held would fail.
              return one.Lock(kShortWait) == LockStatus::kOk ? 0 : 3;
            }),
            0);
  held.Unlock();
}

TEST_F(LockFileTest, FallbackWriterAndMutexOpenExcludeEachOther) {
  // A process that could not create the lock file (it did not exist then)
  // holds the byte lock for a call; a later open in the mutex mode waits
  // for it only at open, and from then on keeps fallback calls out.
  LockFile mutexMode;
  ASSERT_EQ(mutexMode.Open(main_), 0);
  ASSERT_FALSE(mutexMode.fallback());
  EXPECT_EQ(InChild([&] {
              if (!BlockLockFile(dir_, main_)) return 1;
              LockFile lock;
              if (lock.Open(main_) != 0 || !lock.fallback()) return 2;
              return static_cast<int>(lock.Lock(kShortWait));
            }),
            static_cast<int>(LockStatus::kLockBusy));
}

TEST_F(LockFileTest, OtherLayoutIsRefused) {
  const int fd = open((main_ + kLockSuffix).c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const std::uint64_t magic = 0x314b434f4c58424bULL;
  const std::uint32_t version = 99;
  ASSERT_EQ(pwrite(fd, &magic, 8, 0), 8);
  ASSERT_EQ(pwrite(fd, &version, 4, 8), 4);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  close(fd);
  LockFile lock;
  EXPECT_EQ(lock.Open(main_), EPROTO);
  EXPECT_EQ(lock.Lock(kShortWait), LockStatus::kLockFailure);
}

}  // namespace
}  // namespace keybox::internal
