// SPDX-License-Identifier: MIT
// The file lock as its users see it: another process's hold answers 229
// after the bounded wait, a killed holder's lock is recovered and reported,
// processes racing to create the lock file share one mutex, threads and
// processes exclude each other, the byte-lock fallback, and the reader
// table: readers entered under the lock, dead ones cleared, a full table,
// and writers woken when readers leave.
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

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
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

// The lock file's bytes from `offset` to its end.
std::vector<std::uint8_t> LockFileBytes(const std::string& main, off_t offset) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(4096 - offset));
  const int fd = open((main + kLockSuffix).c_str(), O_RDONLY);
  if (fd < 0 || pread(fd, bytes.data(), bytes.size(), offset) != static_cast<ssize_t>(bytes.size()))
    bytes.clear();
  if (fd >= 0) close(fd);
  return bytes;
}

template <typename T>
T LockFileField(const std::string& main, off_t offset) {
  const std::vector<std::uint8_t> bytes = LockFileBytes(main, offset);
  T value{};
  if (bytes.size() >= sizeof value) std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// True when the reader table names no reader: its map and every tag zero
// (the epoch between them counts removals and may be anything).
bool TableClear(const std::string& main) {
  const std::vector<std::uint8_t> map = LockFileBytes(main, 128);
  const std::vector<std::uint8_t> tags = LockFileBytes(main, 256);
  return map.size() == 4096 - 128 && tags.size() == 4096 - 256 &&
         std::all_of(map.begin(), map.begin() + 32, [](std::uint8_t b) { return b == 0; }) &&
         std::all_of(tags.begin(), tags.end(), [](std::uint8_t b) { return b == 0; });
}

// Enters the calling thread as a reader of `lock`: the lock taken, a slot
// claimed, the lock given back. Answers the slot, or -1.
int EnterReader(LockFile& lock) {
  if (lock.Lock(kLongWait) != LockStatus::kOk) return -1;
  const int slot = lock.AddReader();
  lock.Unlock();
  return slot;
}

// Asks the table, under the lock, whether a live reader remains.
bool ReadersPresent(LockFile& lock) {
  if (lock.Lock(kLongWait) != LockStatus::kOk) {
    ADD_FAILURE() << "lock not had";
    return false;
  }
  const bool present = lock.HasReaders();
  lock.Unlock();
  return present;
}

// A forked child that enters itself as a reader of `main`, tells the
// parent its slot, and then either waits to be told to go (live) or
// _exits at once without leaving the table.
class ReaderProcess {
 public:
  ReaderProcess(const std::string& main, bool stay) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(go_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(go_[1]);
      LockFile lock;
      int slot = lock.Open(main) == 0 ? EnterReader(lock) : -1;
      (void)!write(ready[1], &slot, sizeof slot);
      if (stay) {
        char byte;
        (void)!read(go_[0], &byte, 1);
        lock.RemoveReader(slot);
      }
      _exit(0);
    }
    close(ready[1]);
    close(go_[0]);
    if (!stay) {
      // Nobody reads it: a write would raise SIGPIPE.
      close(go_[1]);
      go_[1] = -1;
    }
    if (read(ready[0], &slot_, sizeof slot_) != sizeof slot_) slot_ = -1;
    close(ready[0]);
  }
  ~ReaderProcess() {
    Release();
    Reap();
  }
  int slot() const { return slot_; }
  // Waits until the child has ended, leaving it unreaped (a zombie).
  void AwaitEnd() {
    siginfo_t info;
    waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  }
  void Reap() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Lets a live child leave the table and end.
  void Release() {
    if (go_[1] >= 0) {
      (void)!write(go_[1], "x", 1);
      close(go_[1]);
    }
    go_[1] = -1;
  }

 private:
  pid_t pid_ = -1;
  int slot_ = -1;
  int go_[2] = {-1, -1};
};

// Who holds the one slot of the table when a holder of the lock asks.
TEST_F(LockFileTest, HasReadersTellsLiveReadersFromDeadOnes) {
  enum class Reader { kSelf, kLiveThread, kEndedThread, kLiveProcess, kZombie, kReapedProcess };
  struct Case {
    const char* name;
    Reader reader;
    bool live;
  };
  const Case cases[] = {
      {"this thread", Reader::kSelf, true},
      {"another thread", Reader::kLiveThread, true},
      {"a thread that ended", Reader::kEndedThread, false},
      {"another process", Reader::kLiveProcess, true},
      {"a process that ended, unreaped", Reader::kZombie, false},
      {"a process that ended, reaped", Reader::kReapedProcess, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockFile lock;
    ASSERT_EQ(lock.Open(main_), 0);
    ASSERT_FALSE(ReadersPresent(lock));
    int slot = -1;
    std::promise<void> entered, leave;
    std::thread thread;
    std::unique_ptr<ReaderProcess> child;
    switch (c.reader) {
      case Reader::kSelf:
        slot = EnterReader(lock);
        break;
      case Reader::kLiveThread:
      case Reader::kEndedThread:
        thread = std::thread([&, stay = c.reader == Reader::kLiveThread] {
          slot = EnterReader(lock);
          entered.set_value();
          if (stay) {
            leave.get_future().wait();
            lock.RemoveReader(slot);
          }
        });
        entered.get_future().wait();
        if (!c.live) thread.join();
        break;
      case Reader::kLiveProcess:
      case Reader::kZombie:
      case Reader::kReapedProcess:
        child = std::make_unique<ReaderProcess>(main_, c.reader == Reader::kLiveProcess);
        slot = child->slot();
        if (c.reader == Reader::kZombie) child->AwaitEnd();
        if (c.reader == Reader::kReapedProcess) child->Reap();
        break;
    }
    ASSERT_EQ(slot, 0);
    EXPECT_EQ(LockFileField<std::uint64_t>(main_, 128), 1u);
    EXPECT_NE(LockFileField<std::uint64_t>(main_, 256), 0u);
    EXPECT_EQ(ReadersPresent(lock), c.live);
    // A dead reader's slot is cleared by the question; a live one stays.
    EXPECT_EQ(LockFileField<std::uint64_t>(main_, 128), c.live ? 1u : 0u);
    EXPECT_EQ(LockFileField<std::uint64_t>(main_, 256) != 0, c.live);
    if (c.reader == Reader::kSelf) lock.RemoveReader(slot);
    if (thread.joinable()) {
      leave.set_value();
      thread.join();
    }
    child.reset();
    EXPECT_FALSE(ReadersPresent(lock));
    EXPECT_TRUE(TableClear(main_));
  }
}

// Threads enter and leave the table of one shared LockFile while another
// asks for readers and waits for them: no slot is ever handed to two
// readers at once, and the table ends empty (ThreadSanitizer runs it too).
TEST_F(LockFileTest, ThreadsEnterAndLeaveTheReaderTable) {
  LockFile lock;
  ASSERT_EQ(lock.Open(main_), 0);
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  std::vector<std::atomic<int>> owner(LockFile::kReaderSlots);
  std::atomic<int> readersDone{0};
  std::atomic<int> collisions{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const int slot = EnterReader(lock);
        if (slot < 0) {
          ++failures;
          continue;
        }
        int free = 0;
        if (!owner[slot].compare_exchange_strong(free, t + 1)) ++collisions;
        std::this_thread::yield();
        owner[slot].store(0);
        lock.RemoveReader(slot);
      }
      ++readersDone;
    });
  }
  threads.emplace_back([&] {
    while (readersDone.load() < kThreads) {
      if (lock.Lock(kLongWait) != LockStatus::kOk) {
        ++failures;
        continue;
      }
      const bool present = lock.HasReaders();
      lock.Unlock();
      if (present) lock.AwaitReaders(std::chrono::milliseconds(1));
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(collisions.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(ReadersPresent(lock));
  EXPECT_TRUE(TableClear(main_));
}

// Slots in the map whose tags no thread can have (left by damage or
// planted by someone who may write the lock file): never taken for live
// readers, and cleared.
TEST_F(LockFileTest, TagsNoThreadCanHaveAreNotReaders) {
  struct Case {
    const char* name;
    std::uint64_t tag;
  };
  const Case cases[] = {
      {"thread id 0", std::uint64_t{12345} << 32},
      {"thread id past any", (std::uint64_t{12345} << 32) | 0xfffffff0u},
      {"thread id 2^31", (std::uint64_t{1} << 32) | 0x80000000u},
      {"thread id 2^30", (std::uint64_t{1} << 32) | 0x40000000u},
  };
  LockFile lock;
  ASSERT_EQ(lock.Open(main_), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = open((main_ + kLockSuffix).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const std::uint64_t map = 1u << 3;
    ASSERT_EQ(pwrite(fd, &c.tag, 8, 256 + 3 * 8), 8);
    ASSERT_EQ(pwrite(fd, &map, 8, 128), 8);
    close(fd);
    EXPECT_FALSE(ReadersPresent(lock));
    EXPECT_TRUE(TableClear(main_));
  }
}

TEST_F(LockFileTest, ReadersEnterOnlyUnderTheLock) {
  LockFile lock;
  ASSERT_EQ(lock.Open(main_), 0);
  EXPECT_EQ(lock.AddReader(), -1);  // not held
  EXPECT_EQ(LockInChild(main_, kShortWait), static_cast<int>(LockStatus::kOk));
  ASSERT_EQ(lock.Lock(), LockStatus::kOk);
  const int slot = lock.AddReader();
  EXPECT_EQ(slot, 0);
  lock.Unlock();
  // A reader does not hold the lock: another process takes it, and sees it.
  EXPECT_EQ(
      InChild([&] {
        LockFile other;
        if (other.Open(main_) != 0 || other.Lock(std::chrono::nanoseconds(0)) != LockStatus::kOk)
          return 1;
        const bool present = other.HasReaders();
        other.Unlock();
        return present ? 0 : 2;
      }),
      0);
  lock.RemoveReader(slot);
  lock.RemoveReader(-1);  // ignored
  lock.RemoveReader(LockFile::kReaderSlots);
  EXPECT_FALSE(ReadersPresent(lock));
}

TEST_F(LockFileTest, AFullTableAnswersNoSlotUntilOneIsFree) {
  LockFile lock;
  ASSERT_EQ(lock.Open(main_), 0);
  ASSERT_EQ(lock.Lock(), LockStatus::kOk);
  std::set<int> slots;
  for (int i = 0; i < LockFile::kReaderSlots; ++i) slots.insert(lock.AddReader());
  EXPECT_EQ(slots.size(), static_cast<std::size_t>(LockFile::kReaderSlots));
  EXPECT_EQ(*slots.begin(), 0);
  EXPECT_EQ(*slots.rbegin(), LockFile::kReaderSlots - 1);
  EXPECT_EQ(lock.AddReader(), -1);
  lock.RemoveReader(200);
  EXPECT_EQ(lock.AddReader(), 200);
  EXPECT_EQ(lock.AddReader(), -1);
  lock.Unlock();
  for (const int slot : slots) lock.RemoveReader(slot);
  EXPECT_TRUE(TableClear(main_));
}

// A table filled by readers that died: a new reader gets a slot, the dead
// ones are swept.
TEST_F(LockFileTest, ATableFullOfDeadReadersIsSwept) {
  EXPECT_EQ(InChild([&] {
              LockFile lock;
              if (lock.Open(main_) != 0 || lock.Lock() != LockStatus::kOk) return 1;
              for (int i = 0; i < LockFile::kReaderSlots; ++i)
                if (lock.AddReader() != i) return 2;
              lock.Unlock();
              return 0;
            }),
            0);
  LockFile lock;
  ASSERT_EQ(lock.Open(main_), 0);
  const int slot = EnterReader(lock);
  EXPECT_EQ(slot, 0);
  lock.RemoveReader(slot);
  EXPECT_TRUE(TableClear(main_));
}

TEST_F(LockFileTest, AWriterWaitingForReadersIsWokenByAnotherProcess) {
  LockFile lock;
  ASSERT_EQ(lock.Open(main_), 0);
  // No reader: no wait.
  EXPECT_TRUE(lock.AwaitReaders(kLongWait));
  const int slot = EnterReader(lock);
  ASSERT_EQ(slot, 0);
  EXPECT_FALSE(lock.AwaitReaders(std::chrono::nanoseconds(0)));

  // The child waits far longer than the test takes: only a wake, or a
  // removal before its wait, ends it early with "changed".
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    LockFile writer;
    if (writer.Open(main_) != 0) _exit(2);
    (void)!write(ready[1], "x", 1);
    _exit(writer.AwaitReaders(std::chrono::seconds(30)) ? 0 : 1);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  close(ready[1]);
  // The child sets the epoch's waiters flag before it sleeps.
  while (!(LockFileField<std::uint32_t>(main_, 192) & LockFile::kLockWaiters))
    std::this_thread::yield();
  lock.RemoveReader(slot);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the waiter was not woken";
  // The removal moved the epoch and cleared its flag.
  EXPECT_EQ(LockFileField<std::uint32_t>(main_, 192), 1u);
}

// Readers leave the lock word and its uncontended path alone: a reader
// entered by another process does not hold the lock, a Lock with no wait
// takes it and an Unlock gives it back to 0, and neither touches the table.
TEST_F(LockFileTest, ReadersLeaveTheLockWordAlone) {
  ReaderProcess reader(main_, true);
  ASSERT_EQ(reader.slot(), 0);
  const std::vector<std::uint8_t> table = LockFileBytes(main_, 128);
  LockFile lock;
  ASSERT_EQ(lock.Open(main_), 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(lock.Lock(std::chrono::nanoseconds(0)), LockStatus::kOk);
    EXPECT_EQ(LockFileField<std::uint32_t>(main_, 64), LockFile::CurrentThread().tid);
    lock.Unlock();
    EXPECT_EQ(LockFileField<std::uint32_t>(main_, 64), 0u);
  }
  EXPECT_EQ(LockFileBytes(main_, 128), table);
}

TEST_F(LockFileTest, TheFallbackHasNoReaderTable) {
  ForceFallback();
  LockFile lock;
  ASSERT_EQ(lock.Open(main_), 0);
  ASSERT_TRUE(lock.fallback());
  ASSERT_EQ(lock.Lock(), LockStatus::kOk);
  EXPECT_EQ(lock.AddReader(), -1);
  EXPECT_FALSE(lock.HasReaders());
  lock.Unlock();
  lock.RemoveReader(0);
  EXPECT_FALSE(lock.AwaitReaders(kShortWait));
}

}  // namespace
}  // namespace keybox::internal
