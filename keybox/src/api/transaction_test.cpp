// SPDX-License-Identifier: MIT
// Transactions: several calls on several files as one, seen whole or not at
// all by other processes, undone whole by an abort or a kill.
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "api_testing.h"
#include "host_calls.h"
#include "journal.h"

namespace keybox::internal {
namespace {

struct TransactionTest : ApiTest {
  std::string k1, k2, d;
  void SetUp() override {
    k1 = Path("a.ind");
    k2 = Path("b.ind");
    d = Path("t.dat");
    ASSERT_EQ(CreateKeyFile(k1, 6), kOk);
    ASSERT_EQ(CreateKeyFile(k2, 6), kOk);
    ASSERT_EQ(CreateDataFile(d, 12), kOk);
    OpenAll();
  }
  void OpenAll() {
    ASSERT_EQ(OpenKeyFile(k1, 0), kOk);
    ASSERT_EQ(OpenKeyFile(k2, 1), kOk);
    ASSERT_EQ(OpenDataFile(d, 0), kOk);
  }
  void CloseAll() {
    EXPECT_EQ(CloseKeyFile(0), kOk);
    EXPECT_EQ(CloseKeyFile(1), kOk);
    EXPECT_EQ(CloseDataFile(0), kOk);
  }
  // Record i under key i in the first key file and a second key for it in
  // the second.
  void AddPair(int i) {
    std::string key = Key(i), record = "rec" + std::to_string(i);
    ASSERT_EQ(AddRecord(0, 0, key, record), kOk);
    std::string second = "x" + Key(i).substr(1);
    ASSERT_EQ(PutKey(1, 0, second), kOk);
  }
  static std::string Key(int i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "k%05d", i);
    return buf;
  }
  // The keys of key handle `h` with their records, in order.
  static std::map<std::string, std::string> Contents(std::int16_t h) {
    std::map<std::string, std::string> out;
    std::string key, record;
    if (GetFirst(h, 0, key, record) != kOk) return out;
    do {
      out[key] = record;
    } while (GetNext(h, 0, key, record) == kOk);
    return out;
  }
  std::vector<std::vector<std::uint8_t>> Files() const {
    return {ReadHostFile(k1), ReadHostFile(k2), ReadHostFile(d)};
  }
};

TEST_F(TransactionTest, StatusesOfTheCallsOnATransaction) {
  EXPECT_EQ(CommitTransaction(0), kNoTransaction);
  EXPECT_EQ(AbortTransaction(), kNoTransaction);
  for (const std::int16_t bad : {0, 3, -1}) EXPECT_EQ(BeginTransaction(bad), kInvalidArgument);
  ASSERT_EQ(BeginTransaction(kReadTransaction), kOk);
  EXPECT_EQ(BeginTransaction(kWriteTransaction), kTransactionOpen);
  std::string key = Key(1), record = "r";
  EXPECT_EQ(AddRecord(0, 0, key, record), kChangeInReadTransaction);
  EXPECT_EQ(PutKey(1, 0, key), kChangeInReadTransaction);
  EXPECT_EQ(DeleteKey(1, key), kChangeInReadTransaction);
  EXPECT_EQ(DeleteRecord(0, 0, key), kChangeInReadTransaction);
  EXPECT_EQ(UpdateRecord(0, record), kChangeInReadTransaction);
  EXPECT_EQ(GetEqual(0, 0, key, record), kEmptyFile);
  // A file the transaction holds stays open until it ends.
  EXPECT_EQ(CloseKeyFile(0), kTransactionOpen);
  EXPECT_EQ(CommitTransaction(0), kOk);
  EXPECT_EQ(CommitTransaction(0), kNoTransaction);
}

// The files do not change before the commit, the transaction's own calls see
// its changes, and the commit puts all of them in every file.
TEST_F(TransactionTest, AWriteTransactionReachesTheFilesOnlyAtItsCommit) {
  AddPair(0);
  const auto before = Files();
  ASSERT_EQ(BeginTransaction(kWriteTransaction), kOk);
  for (int i = 1; i <= 300; ++i) AddPair(i);
  std::string key = Key(0);
  ASSERT_EQ(DeleteRecord(0, 0, key), kOk);
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(Contents(0).size(), 300u);
  std::string found = Key(150), record;
  EXPECT_EQ(GetEqual(0, 0, found, record), kOk);
  EXPECT_EQ(record, "rec150      ");
  ASSERT_EQ(CommitTransaction(0), kOk);
  EXPECT_NE(Files(), before);
  CloseAll();
  OpenAll();
  EXPECT_EQ(Contents(0).size(), 300u);
  EXPECT_EQ(Contents(1).size(), 301u);
}

// An abort leaves every file's bytes as at the begin and every handle where
// it stood: the next step goes on from the position of the begin.
TEST_F(TransactionTest, AnAbortPutsFilesAndPositionsBack) {
  for (int i = 0; i < 50; i += 2) AddPair(i);
  std::string key = Key(10), record;
  ASSERT_EQ(GetEqual(0, 0, key, record), kOk);
  const auto before = Files();
  ASSERT_EQ(BeginTransaction(kWriteTransaction), kOk);
  for (int i = 1; i < 400; i += 2) AddPair(i);
  std::string gone = Key(12);
  ASSERT_EQ(DeleteRecord(0, 0, gone), kOk);
  ASSERT_EQ(GetNext(0, 0, key, record), kOk);
  ASSERT_EQ(AbortTransaction(), kOk);
  EXPECT_EQ(Files(), before);
  ASSERT_EQ(GetNext(0, 0, key, record), kOk);
  EXPECT_EQ(key, Key(12));
}

// Another process sees nothing of a write transaction until it commits: its
// calls on the files wait, answering kLockInForce past the timeout, and then
// see every change at once.
TEST_F(TransactionTest, AnotherProcessSeesTheWholeTransactionOrNothing) {
  int go[2], ready[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SetLockTimeout(100);
    char c = 0;
    if (OpenKeyFile(k1, 5) != kOk || OpenKeyFile(k2, 6) != kOk || OpenDataFile(d, 5) != kOk) {
      _exit(3);
    }
    if (write(ready[1], "r", 1) != 1 || read(go[0], &c, 1) != 1) _exit(4);
    std::string key = Key(1), record;
    if (GetEqual(5, 5, key, record) != kLockInForce) _exit(5);
    if (write(ready[1], "w", 1) != 1 || read(go[0], &c, 1) != 1) _exit(6);
    for (int i = 1; i <= 20; ++i) {
      std::string a = Key(i), b = "x" + Key(i).substr(1);
      if (GetEqual(5, 5, a, record) != kOk || GetEqual(6, 5, b, record) != kOk) _exit(7);
    }
    _exit(0);
  }
  close(ready[1]);
  close(go[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(BeginTransaction(kWriteTransaction), kOk);
  for (int i = 1; i <= 20; ++i) AddPair(i);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(CommitTransaction(0), kOk);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(go[1]);
  close(ready[0]);
}

int gStepsLeft = 0;
void KillAtStep() {
  if (--gStepsLeft == 0) raise(SIGKILL);
}

// A process killed at any store of a commit of a transaction on three files
// leaves all three as before it or all three as after it.
TEST_F(TransactionTest, AKilledCommitIsAllOrNothing) {
  for (int i = 0; i < 40; i += 2) AddPair(i);
  CloseAll();
  const auto before = Files();
  OpenAll();
  const auto beforeKeys = Contents(0);
  int kills = 0, undone = 0, kept = 0;
  for (int step = 1;; ++step) {
    SCOPED_TRACE(step);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (BeginTransaction(kWriteTransaction) != kOk) _exit(3);
      for (int i = 1; i < 60; i += 2) AddPair(i);
      std::string gone = Key(4);
      if (DeleteRecord(0, 0, gone) != kOk) _exit(4);
      gStepsLeft = step;
      journalStepHook = KillAtStep;
      const std::int16_t s = CommitTransaction(0);
      journalStepHook = nullptr;
      _exit(s == kOk ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    CloseAll();
    OpenAll();
    const auto first = Contents(0);
    const auto second = Contents(1);
    if (first == beforeKeys) {
      ++undone;
      EXPECT_EQ(second.size(), beforeKeys.size());
    } else {
      ++kept;
      EXPECT_EQ(first.size(), 20u + 30u - 1u);
      EXPECT_EQ(second.size(), 20u + 30u);
    }
    if (!killed) break;
    ++kills;
    // Back to the state before the transaction for the next kill point.
    CloseAll();
    WriteHostFile(k1, before[0]);
    WriteHostFile(k2, before[1]);
    WriteHostFile(d, before[2]);
    OpenAll();
  }
  std::printf("%d kills: %d undone, %d kept\n", kills, undone, kept);
  EXPECT_GT(kills, 10);
}

// Read transactions of two processes share the files and each sees one
// state throughout; a changing call of a third waits for both to end.
TEST_F(TransactionTest, ReadTransactionsShareAndKeepWritersOut) {
  for (int i = 0; i < 30; ++i) AddPair(i);
  ASSERT_EQ(BeginTransaction(kReadTransaction), kOk);
  const auto first = Contents(0);
  int go[2], ready[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(ready), 0);
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    // A child has none of its parent's transaction; its own goes on beside
    // that one.
    if (AbortTransaction() != kNoTransaction) _exit(2);
    SetLockTimeout(100);
    if (OpenKeyFile(k1, 5) != kOk || OpenDataFile(d, 5) != kOk) _exit(3);
    if (BeginTransaction(kReadTransaction) != kOk || Contents(5).size() != 30) _exit(4);
    std::string key = Key(100), record = "r";
    if (CommitTransaction(0) != kOk) _exit(5);
    // Outside it, a change waits for this process's reader, then gives up.
    if (AddRecord(5, 5, key, record) != kLockInForce) _exit(6);
    if (write(ready[1], "r", 1) != 1) _exit(7);
    char c = 0;
    if (read(go[0], &c, 1) != 1) _exit(8);
    if (AddRecord(5, 5, key, record) != kOk) _exit(9);
    _exit(0);
  }
  close(ready[1]);
  close(go[0]);
  char c = 0;
  if (read(ready[0], &c, 1) != 1) {
    int early = 0;
    waitpid(reader, &early, 0);
    FAIL() << "the reader ended early: " << early;
  }
  EXPECT_EQ(Contents(0), first);
  ASSERT_EQ(CommitTransaction(0), kOk);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Contents(0).size(), 31u);
  close(go[1]);
  close(ready[0]);
}

// What reached the files and stable storage, in order, during a commit: "w"
// a store into a main file, "s" a main file's sync, "j" a journal's, "r" the
// commit record's, "d" a directory's.
std::string gEvents;
// The table the logging one passes on to and is replaced by again: the test
// program's counting, faulting one, which later tests rely on.
HostCalls gUnlogged{};
void LogSync(const std::string& path) {
  const bool journal = path.size() > 8 && path.compare(path.size() - 8, 8, "-journal") == 0;
  gEvents += journal ? 'j' : path.find("-txn-") != std::string::npos ? 'r' : 'd';
}
std::int16_t LogWrite(FileId id, std::uint64_t offset, const std::uint8_t* bytes,
                      std::size_t size) {
  gEvents += 'w';
  return gUnlogged.writeAt(id, offset, bytes, size);
}
std::int16_t LogFileSync(FileId id) {
  gEvents += 's';
  return gUnlogged.syncFile(id);
}

// A durable commit makes the undo data durable before any changed byte can
// reach a main file, then the files, then the commit point; one that is not
// durable syncs nothing.
TEST_F(TransactionTest, ADurableCommitSyncsInTheOrderThatSurvivesAPowerLoss) {
  for (int i = 0; i < 10; ++i) AddPair(i);
  gUnlogged = Calls();
  HostCalls logged = gUnlogged;
  logged.writeAt = LogWrite;
  logged.syncFile = LogFileSync;
  InstallHostCalls(logged);
  syncHook = LogSync;
  const auto commit = [this](std::int16_t durable, int from) {
    gEvents.clear();
    EXPECT_EQ(BeginTransaction(kWriteTransaction), kOk);
    for (int i = from; i < from + 5; ++i) AddPair(i);
    EXPECT_EQ(gEvents, "") << "nothing reaches the files before the commit";
    EXPECT_EQ(CommitTransaction(durable), kOk);
    return gEvents;
  };
  const std::string durable = commit(1, 100);
  const std::string plain = commit(0, 200);
  syncHook = nullptr;
  InstallHostCalls(gUnlogged);
  // The record's name and the three journals on disk before the first
  // store; the three files synced after the last; the record's removal, the
  // commit point, last.
  const std::size_t first = durable.find('w'), last = durable.rfind('w');
  ASSERT_NE(first, std::string::npos) << durable;
  const std::string before = durable.substr(0, first), after = durable.substr(last + 1);
  EXPECT_EQ(before.find_first_of("s"), std::string::npos) << durable;
  EXPECT_NE(before.find('d'), std::string::npos) << durable;
  EXPECT_GE(std::count(before.begin(), before.end(), 'j'), 3) << durable;
  EXPECT_EQ(after, "sssd") << durable;
  EXPECT_EQ(plain.find_first_not_of('w'), std::string::npos) << plain;
  std::printf("durable commit of 3 files: %s\n", durable.c_str());
  CloseAll();
  OpenAll();
  EXPECT_EQ(Contents(0).size(), 20u);
}

// Another thread's calls on a transaction's files wait for its end (and
// see all of it), while calls on other files go on meanwhile.
TEST_F(TransactionTest, OtherThreadsWaitForATransactionsFilesOnly) {
  // The waiting call must outlast the test's own pace on a slow machine.
  SetLockTimeout(60000);
  const std::string other = Path("o.ind"), otherData = Path("o.dat");
  ASSERT_EQ(CreateKeyFile(other, 6), kOk);
  ASSERT_EQ(CreateDataFile(otherData, 12), kOk);
  ASSERT_EQ(OpenKeyFile(other, 3), kOk);
  ASSERT_EQ(OpenDataFile(otherData, 3), kOk);
  ASSERT_EQ(OpenKeyFile(k1, 4), kOk);
  ASSERT_EQ(BeginTransaction(kWriteTransaction), kOk);
  for (int i = 0; i < 10; ++i) AddPair(i);
  std::atomic<int> otherCalls{0};
  std::atomic<std::int16_t> waited{-1};
  std::thread onOther([&] {
    for (int i = 0; i < 50; ++i) {
      std::string key = Key(i), record = "o";
      if (AddRecord(3, 3, key, record) == kOk) ++otherCalls;
    }
  });
  std::thread onHeld([&] {
    std::string key = Key(5), record;
    // Handle 4 is another open of the first key file, over the same data
    // file's open: it waits for the transaction and then finds its key.
    waited = GetEqual(4, 0, key, record);
  });
  onOther.join();
  EXPECT_EQ(otherCalls.load(), 50);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(waited.load(), -1) << "a call on the transaction's files went in";
  ASSERT_EQ(CommitTransaction(0), kOk);
  onHeld.join();
  EXPECT_EQ(waited.load(), kOk);
  EXPECT_EQ(CloseKeyFile(4), kOk);
  SetLockTimeout(1000);
}

}  // namespace
}  // namespace keybox::internal
