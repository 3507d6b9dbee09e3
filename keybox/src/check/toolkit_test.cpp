// SPDX-License-Identifier: MIT
// The tools' read hold: files held as a reader that other programs see,
// the lock itself given back; a busy lock answers 229 and holds nothing;
// files without a usable lock file are read without a hold; a full reader
// table keeps the lock instead; a dead holder's lock is taken over.
#include "toolkit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <keybox/status.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "host_testing.h"
#include "lock_file.h"

namespace keybox::toolkit {
namespace {

using internal::LockFile;
using internal::LockStatus;
using internal::TempDir;

// Runs `body` in a child process and answers its exit status.
int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What another program finds at `path`'s lock, trying it without a wait.
enum Seen : int {
  kReader = 0,  // the lock free, a reader entered
  kFree = 1,    // the lock free, no reader
  kBusy = 2,    // the lock held
  kNoLock = 3,  // no lock file of the word mode
};

int SeenByAnotherProgram(const std::string& path) {
  return InChild([&] {
    LockFile lock;
    if (lock.Open(path) != 0 || lock.fallback()) return static_cast<int>(kNoLock);
    if (lock.Lock(std::chrono::nanoseconds(0)) != LockStatus::kOk) return static_cast<int>(kBusy);
    const bool readers = lock.HasReaders();
    lock.Unlock();
    return static_cast<int>(readers ? kReader : kFree);
  });
}

void MakeFile(const std::string& path) {
  internal::WriteHostFile(path, std::vector<std::uint8_t>(512, 0));
}

TEST(ReadHold, HoldsEachFileAsAReaderUntilReleased) {
  TempDir dir;
  const std::string a = dir.File("a.ind"), b = dir.File("b.dat");
  MakeFile(a);
  MakeFile(b);
  {
    ReadHold hold;
    ASSERT_EQ(hold.Take({a, b}), kOk);
    EXPECT_EQ(hold.held(), 2u);
    EXPECT_EQ(SeenByAnotherProgram(a), kReader);
    EXPECT_EQ(SeenByAnotherProgram(b), kReader);
    hold.Release();
    EXPECT_EQ(hold.held(), 0u);
    EXPECT_EQ(SeenByAnotherProgram(a), kFree);
    EXPECT_EQ(SeenByAnotherProgram(b), kFree);

    // One file named twice is held once; the end of the hold's scope
    // releases it.
    ASSERT_EQ(hold.Take({a, a}), kOk);
    EXPECT_EQ(hold.held(), 1u);
    EXPECT_EQ(SeenByAnotherProgram(a), kReader);
  }
  EXPECT_EQ(SeenByAnotherProgram(a), kFree);
}

// Another program holds a lock past the timeout: 229, nothing held, not
// even the file whose lock was free.
TEST(ReadHold, ABusyLockAnswersLockInForceAndHoldsNothing) {
  TempDir dir;
  const std::string a = dir.File("a.ind"), b = dir.File("b.dat");
  MakeFile(a);
  MakeFile(b);
  LockFile held;
  ASSERT_EQ(held.Open(b), 0);
  std::promise<void> locked, release;
  std::thread holder([&] {
    EXPECT_EQ(held.Lock(), LockStatus::kOk);
    locked.set_value();
    release.get_future().wait();
    held.Unlock();
  });
  locked.get_future().wait();
  internal::SetLockWait(std::chrono::milliseconds(50));
  ReadHold hold;
  const std::int16_t status = hold.Take({a, b});
  internal::SetLockWait(internal::kDefaultLockWait);
  release.set_value();
  holder.join();
  EXPECT_EQ(status, kLockInForce);
  EXPECT_EQ(hold.held(), 0u);
  EXPECT_EQ(SeenByAnotherProgram(a), kFree);
  EXPECT_EQ(SeenByAnotherProgram(b), kFree);
}

TEST(ReadHold, FilesWithoutAUsableLockFileAreReadWithoutAHold) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& lockPath)> plant;
  };
  const Case cases[] = {
      {"a symbolic link",
       [](const std::string& p) { return symlink("elsewhere", p.c_str()) == 0; }},
      {"a directory", [](const std::string& p) { return mkdir(p.c_str(), 0755) == 0; }},
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; }},
      {"another layout",
       [](const std::string& p) {
         std::vector<std::uint8_t> bytes(4096, 0);
         const std::uint64_t magic = 0x314b434f4c58424bULL;
         const std::uint32_t version = 99;
         std::memcpy(bytes.data(), &magic, 8);
         std::memcpy(bytes.data() + 8, &version, 4);
         internal::WriteHostFile(p, bytes);
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string a = dir.File("a.ind"), b = dir.File("b.dat");
    MakeFile(a);
    MakeFile(b);
    ASSERT_TRUE(c.plant(a + internal::kLockSuffix));
    ReadHold hold;
    ASSERT_EQ(hold.Take({a, b}), kOk);
    EXPECT_EQ(hold.held(), 1u);  // b only
    EXPECT_EQ(SeenByAnotherProgram(b), kReader);
  }
}

// A read-only volume: no lock file can be made, the lock is the fallback
// byte, which has no reader table.
TEST(ReadHold, AFileOnAReadOnlyVolumeIsReadWithoutAHold) {
  internal::ScratchVolume volume(1 << 20);
  if (volume.path.empty()) GTEST_SKIP() << volume.why;
  const std::string a = volume.File("a.ind");
  MakeFile(a);
  ASSERT_TRUE(volume.MakeReadOnly());
  ReadHold hold;
  ASSERT_EQ(hold.Take({a}), kOk);
  EXPECT_EQ(hold.held(), 0u);
  EXPECT_EQ(SeenByAnotherProgram(a), kNoLock);
}

// Every slot taken by a live reader of another program: the hold keeps the
// lock itself until it is released.
TEST(ReadHold, AFullReaderTableKeepsTheLockForTheHold) {
  TempDir dir;
  const std::string a = dir.File("a.ind");
  MakeFile(a);
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t filler = fork();
  if (filler == 0) {
    LockFile lock;
    if (lock.Open(a) != 0 || lock.Lock() != LockStatus::kOk) _exit(1);
    for (int i = 0; i < LockFile::kReaderSlots; ++i) lock.AddReader();
    lock.Unlock();
    (void)!write(ready[1], "x", 1);
    char byte;
    (void)!read(go[0], &byte, 1);
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  {
    ReadHold hold;
    ASSERT_EQ(hold.Take({a}), kOk);
    EXPECT_EQ(hold.held(), 1u);
    EXPECT_EQ(SeenByAnotherProgram(a), kBusy);
  }
  EXPECT_EQ(SeenByAnotherProgram(a), kReader);  // the filler's readers
  ASSERT_EQ(write(go[1], "x", 1), 1);
  waitpid(filler, nullptr, 0);
  for (const int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  EXPECT_EQ(SeenByAnotherProgram(a), kFree);  // its readers died: swept
}

// A program killed holding the lock: the hold takes it over, as any locker
// does, and leaves it free.
TEST(ReadHold, ADeadHoldersLockIsTakenOver) {
  TempDir dir;
  const std::string a = dir.File("a.ind");
  MakeFile(a);
  ASSERT_EQ(InChild([&] {
              LockFile lock;
              if (lock.Open(a) != 0 || lock.Lock() != LockStatus::kOk) return 1;
              _exit(0);  // dies holding it
            }),
            0);
  ReadHold hold;
  ASSERT_EQ(hold.Take({a}), kOk);
  EXPECT_EQ(hold.held(), 1u);
  EXPECT_EQ(SeenByAnotherProgram(a), kReader);
  hold.Release();
  EXPECT_EQ(SeenByAnotherProgram(a), kFree);
}

}  // namespace
}  // namespace keybox::toolkit
