// SPDX-License-Identifier: MIT
// The hand-over of a lock to a locker in another process: the unlock wakes
// it at once. The lock word lives in a mapping shared between processes, so
// the wake must be a shared one; a private wake reaches only this process's
// waiters, and another process's waiter would sleep until its slice ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "lock_file.h"

namespace keybox::internal {
namespace {

// How the waiting child's round ended.
enum Outcome : int {
  kWoken = 10,     // its wait ended by a wake
  kTimedOut = 11,  // its wait ran out: no wake reached it
  kAgain = 12,     // the word changed before it slept: the round says nothing
};

// Waits in the child as a locker does (the waiters flag set, then a wait on
// the shared word), far longer than any hand-over takes.
[[noreturn]] void WaitAsALocker(const std::string& main, int ready) {
  LockFile waiter;
  if (waiter.Open(main) != 0 || waiter.LockWord() == nullptr) _exit(2);
  std::uint32_t* word = waiter.LockWord();
  std::uint32_t seen = __atomic_load_n(word, __ATOMIC_ACQUIRE);
  if (seen == 0) _exit(3);  // the parent holds the lock
  if ((seen & LockFile::kLockWaiters) == 0) {
    if (!__atomic_compare_exchange_n(word, &seen, seen | LockFile::kLockWaiters, false,
                                     __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
      _exit(kAgain);
    }
    seen |= LockFile::kLockWaiters;
  }
  const char c = 'w';
  if (write(ready, &c, 1) != 1) _exit(4);
  timespec timeout{};
  timeout.tv_sec = 10;
  if (syscall(SYS_futex, word, FUTEX_WAIT, seen, &timeout, nullptr, 0) == 0) _exit(kWoken);
  _exit(errno == ETIMEDOUT ? kTimedOut : kAgain);
}

TEST(LockWake, AnUnlockWakesALockerWaitingInAnotherProcess) {
  char pattern[] = "/tmp/keybox-wake-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern, main = dir + "/SHOP.DAT";
  const int fd = open(main.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  LockFile holder;
  ASSERT_EQ(holder.Open(main), 0);
  ASSERT_NE(holder.LockWord(), nullptr) << "no lock word (fallback lock)";

  int outcome = kAgain;
  // A round in which the child had not yet slept when the lock was given
  // back says nothing; the next one is tried.
  for (int round = 0; round < 20 && outcome == kAgain; ++round) {
    ASSERT_EQ(holder.Lock(), LockStatus::kOk);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      WaitAsALocker(main, ready[1]);
    }
    close(ready[1]);
    char c = 0;
    const bool waiting = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    // Time for the child to fall asleep on the word; not measured.
    if (waiting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    holder.Unlock();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    outcome = WEXITSTATUS(status);
  }
  EXPECT_EQ(outcome, kWoken) << (outcome == kTimedOut ? "the unlock did not wake the waiter"
                                                      : "no round had the waiter asleep");
  holder.Close();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace keybox::internal
