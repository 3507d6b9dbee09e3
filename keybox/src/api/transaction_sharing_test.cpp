// SPDX-License-Identifier: MIT
// Transactions of several processes at once: readers' scans inside one read
// transaction are stable and never show part of a write transaction; an
// abort puts every position back; two transactions that lock two pairs of
// files in opposite orders answer 229 within the lock timeout instead of
// waiting for each other forever.
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api_testing.h"
#include "checker.h"

namespace keybox::internal {
namespace {

constexpr int kKeyLength = 16;
constexpr int kRecordLength = 32;

std::string Pad(std::string s, int length) {
  s.resize(static_cast<std::size_t>(length), ' ');
  return s;
}

// Runs `body` in a child process; its exit code is `body`'s answer.
pid_t Spawn(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  return child;
}

int Wait(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---- Readers and writers -------------------------------------------------------------

// Writers add and remove keys in pairs, one pair per write transaction: key
// N in the first key file and, naming the same record, key N in the second.
// A reader's transaction scans both files twice: each scan must find the
// same keys in both files (never a pair half there), and the second pass
// the same keys as the first.
struct PairedWorkload {
  std::string p, s, d;
  static constexpr int kWriterTransactions = 60;
  static constexpr int kReaderTransactions = 40;

  std::string Key(int writer, int n) const {
    return Pad("w" + std::to_string(writer) + "-" + std::to_string(1000 + n), kKeyLength);
  }

  int Open() const {
    if (OpenKeyFile(p, 0) != kOk || OpenKeyFile(s, 1) != kOk || OpenDataFile(d, 0) != kOk) {
      return 3;
    }
    return 0;
  }

  // Pair n added, and pair n - 3 removed, in one transaction; retried
  // whole when a lock is not had in time.
  int Writer(int writer) const {
    if (const int e = Open(); e != 0) return e;
    for (int n = 0; n < kWriterTransactions; ++n) {
      for (int attempt = 0;; ++attempt) {
        if (attempt == 1000) return 10;
        if (BeginTransaction(kWriteTransaction) != kOk) return 11;
        std::string k = Key(writer, n), r = Pad(k, kRecordLength), k2 = k;
        const char* call = "AddRecord";
        std::int16_t st = AddRecord(0, 0, k, r);
        if (st == kOk) st = (call = "PutKey", PutKey(1, 0, k2));
        if (st == kOk && n >= 3) {
          std::string old = Key(writer, n - 3), old2 = old;
          st = (call = "DeleteKey", DeleteKey(1, old2));
          if (st == kOk) st = (call = "DeleteRecord", DeleteRecord(0, 0, old));
        }
        if (st == kOk) st = (call = "CommitTransaction", CommitTransaction(n % 4 == 0 ? 1 : 0));
        if (st == kOk) break;
        AbortTransaction();
        if (st != kLockInForce) {
          std::fprintf(stderr, "writer %d, pair %d, attempt %d: %s answered %d\n", writer, n,
                       attempt, call, st);
          return 12;
        }
      }
    }
    return CloseKeyFile(0) == kOk && CloseKeyFile(1) == kOk && CloseDataFile(0) == kOk ? 0 : 13;
  }

  // The keys of key handle `h`, or a status.
  static std::int16_t Scan(std::int16_t h, std::vector<std::string>& keys) {
    keys.clear();
    std::string key, record;
    std::int16_t st = GetFirst(h, 0, key, record);
    if (st == kEmptyFile) return kOk;
    while (st == kOk) {
      if (record != Pad(key, kRecordLength)) return 99;  // a record of another key
      keys.push_back(key);
      st = GetNext(h, 0, key, record);
    }
    return st == kEndOfFile ? kOk : st;
  }

  int Reader(int reader) const {
    if (const int e = Open(); e != 0) return e;
    int done = 0;
    for (int attempt = 0; done < kReaderTransactions; ++attempt) {
      if (attempt == 100000) return 20;
      if (BeginTransaction(kReadTransaction) != kOk) return 21;
      std::vector<std::string> first, second, firstOther, secondOther;
      std::int16_t st = Scan(0, first);
      if (st == kOk) st = Scan(1, firstOther);
      if (st == kOk) st = Scan(0, second);
      if (st == kOk) st = Scan(1, secondOther);
      if (st == kLockInForce) {
        AbortTransaction();
        continue;
      }
      if (st != kOk) {
        std::fprintf(stderr, "reader %d: status %d\n", reader, st);
        return 22;
      }
      if (first != firstOther) {
        std::fprintf(stderr, "reader %d: %zu keys in one file, %zu in the other\n", reader,
                     first.size(), firstOther.size());
        return 23;
      }
      if (first != second || firstOther != secondOther) {
        std::fprintf(stderr, "reader %d: the second pass saw %zu keys, not %zu\n", reader,
                     second.size(), first.size());
        return 24;
      }
      if (CommitTransaction(0) != kOk) return 25;
      ++done;
    }
    return CloseKeyFile(0) == kOk && CloseKeyFile(1) == kOk && CloseDataFile(0) == kOk ? 0 : 26;
  }
};

// Writers and readers, as many of each as the parameter says.
class ReadersAndWritersTest : public ApiTest,
                              public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(ReadersAndWritersTest, ReadersSeeWholeTransactionsAndStableScans) {
  const int writers = GetParam().first, processes = writers + GetParam().second;
  PairedWorkload w{Path("p.ind"), Path("s.ind"), Path("d.dat")};
  ASSERT_EQ(CreateKeyFile(w.p, kKeyLength), kOk);
  ASSERT_EQ(CreateKeyFile(w.s, kKeyLength), kOk);
  ASSERT_EQ(CreateDataFile(w.d, kRecordLength), kOk);
  std::vector<pid_t> children;
  for (int i = 0; i < processes; ++i) {
    children.push_back(
        Spawn([&w, i, writers] { return i < writers ? w.Writer(i) : w.Reader(i - writers); }));
    ASSERT_GT(children.back(), 0);
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    EXPECT_EQ(Wait(children[i]), 0) << (static_cast<int>(i) < writers ? "writer " : "reader ") << i;
  }
  // Each writer's last three pairs remain.
  ASSERT_EQ(OpenKeyFile(w.p, 0), kOk);
  ASSERT_EQ(OpenKeyFile(w.s, 1), kOk);
  ASSERT_EQ(OpenDataFile(w.d, 0), kOk);
  std::vector<std::string> keys, other;
  ASSERT_EQ(PairedWorkload::Scan(0, keys), kOk);
  ASSERT_EQ(PairedWorkload::Scan(1, other), kOk);
  std::vector<std::string> want;
  for (int writer = 0; writer < writers; ++writer) {
    for (int n = PairedWorkload::kWriterTransactions - 3; n < PairedWorkload::kWriterTransactions;
         ++n) {
      want.push_back(w.Key(writer, n));
    }
  }
  EXPECT_EQ(keys, want);
  EXPECT_EQ(other, want);
  ASSERT_EQ(CloseKeyFile(0), kOk);
  ASSERT_EQ(CloseKeyFile(1), kOk);
  ASSERT_EQ(CloseDataFile(0), kOk);
  for (const std::string& key : {w.p, w.s}) {
    const CheckReport r = CheckFiles(key, w.d);
    EXPECT_TRUE(r.ok()) << key << ": " << (r.problems.empty() ? "" : Describe(r.problems[0]));
  }
}

INSTANTIATE_TEST_SUITE_P(Processes, ReadersAndWritersTest,
                         ::testing::Values(std::pair{1, 1}, std::pair{2, 0}, std::pair{2, 2}),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& info) {
                           return std::to_string(info.param.first) + "Writers" +
                                  std::to_string(info.param.second) + "Readers";
                         });

// ---- Abort and positions -------------------------------------------------------------

struct AbortCase {
  const char* name;
  std::int16_t mode;
  // What the transaction does after the position is set on key 5.
  std::function<void()> body;
};

void PrintTo(const AbortCase& c, std::ostream* os) {
  *os << c.name;
}

std::string NumberedKey(int i) {
  return Pad("key" + std::to_string(10 + i), kKeyLength);
}

class AbortPositionTest : public ApiTest, public ::testing::WithParamInterface<AbortCase> {
 protected:
  void TearDown() override {
    AbortTransaction();  // of a test stopped inside one
    ApiTest::TearDown();
  }
};

// With the position on key 5 (and its record current), a transaction moves
// it, changes the files or both, and is aborted: GetNext then answers key 6
// and its record, GetPrev from there key 5, and UpdateRecord writes key 5's
// record, as if the transaction had never begun.
TEST_P(AbortPositionTest, AbortPutsThePositionsBack) {
  const AbortCase& c = GetParam();
  ASSERT_EQ(CreateKeyFile(Path("a.ind"), kKeyLength), kOk);
  ASSERT_EQ(CreateDataFile(Path("a.dat"), kRecordLength), kOk);
  ASSERT_EQ(OpenKeyFile(Path("a.ind"), 0), kOk);
  ASSERT_EQ(OpenDataFile(Path("a.dat"), 0), kOk);
  for (int i = 0; i < 40; ++i) {
    std::string k = NumberedKey(i), r = Pad("r" + std::to_string(i), kRecordLength);
    ASSERT_EQ(AddRecord(0, 0, k, r), kOk);
  }
  std::string key = NumberedKey(5), record;
  ASSERT_EQ(GetEqual(0, 0, key, record), kOk);
  std::int32_t number = 0;
  ASSERT_EQ(GetRecordNumber(0, number), kOk);
  ASSERT_EQ(BeginTransaction(c.mode), kOk);
  ASSERT_NO_FATAL_FAILURE(c.body());
  ASSERT_EQ(AbortTransaction(), kOk);
  std::int32_t after = 0;
  ASSERT_EQ(GetRecordNumber(0, after), kOk);
  EXPECT_EQ(after, number);
  key = Pad("", kKeyLength);
  ASSERT_EQ(GetNext(0, 0, key, record), kOk);
  EXPECT_EQ(key, NumberedKey(6));
  EXPECT_EQ(record, Pad("r6", kRecordLength));
  ASSERT_EQ(GetPrev(0, 0, key, record), kOk);
  EXPECT_EQ(key, NumberedKey(5));
  EXPECT_EQ(record, Pad("r5", kRecordLength));
  // Every key as before the transaction.
  int n = 0;
  std::int16_t st = GetFirst(0, 0, key, record);
  for (; st == kOk; st = GetNext(0, 0, key, record), ++n) {
    ASSERT_EQ(key, NumberedKey(n));
    ASSERT_EQ(record, Pad("r" + std::to_string(n), kRecordLength));
  }
  EXPECT_EQ(st, kEndOfFile);
  EXPECT_EQ(n, 40);
}

void Steps(int n) {
  std::string key, record;
  for (int i = 0; i < n; ++i) ASSERT_EQ(GetNext(0, 0, key, record), kOk);
}

const AbortCase kAbortCases[] = {
    {"steps in a read transaction", kReadTransaction, [] { Steps(7); }},
    {"steps in a write transaction", kWriteTransaction, [] { Steps(3); }},
    {"an insertion", kWriteTransaction,
     [] {
       std::string k = Pad("key15a", kKeyLength), r = Pad("new", kRecordLength);
       ASSERT_EQ(AddRecord(0, 0, k, r), kOk);
     }},
    {"the next key deleted", kWriteTransaction,
     [] {
       std::string k = NumberedKey(6);
       ASSERT_EQ(DeleteRecord(0, 0, k), kOk);
     }},
    {"the current record rewritten", kWriteTransaction,
     [] {
       std::string r = Pad("changed", kRecordLength);
       ASSERT_EQ(UpdateRecord(0, r), kOk);
     }},
    {"many insertions and deletions, splits and merges", kWriteTransaction,
     [] {
       for (int i = 0; i < 200; ++i) {
         std::string k = Pad("key" + std::to_string(10 + i % 40) + "x" + std::to_string(i),
                             kKeyLength),
                     r = Pad("x", kRecordLength);
         ASSERT_EQ(AddRecord(0, 0, k, r), kOk);
       }
       for (int i = 0; i < 30; ++i) {
         std::string k = NumberedKey(i);
         ASSERT_EQ(DeleteRecord(0, 0, k), kOk);
       }
       Steps(2);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, AbortPositionTest, ::testing::ValuesIn(kAbortCases),
                         [](const ::testing::TestParamInfo<AbortCase>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

// ---- Deadlock ------------------------------------------------------------------------

// Two processes, each in a write transaction, each holding one pair of files
// and asking for the other's: the bound ends the wait. At least one answers
// 229 (and aborts); whichever gets both pairs commits; each transaction is
// in the files whole or not at all.
struct DeadlockTest : ApiTest {};

TEST_F(DeadlockTest, TwoTransactionsLockingInOppositeOrdersAnswer229) {
  const std::string k1 = Path("one.ind"), d1 = Path("one.dat");
  const std::string k2 = Path("two.ind"), d2 = Path("two.dat");
  for (const auto& [k, d] : {std::pair{k1, d1}, std::pair{k2, d2}}) {
    ASSERT_EQ(CreateKeyFile(k, kKeyLength), kOk);
    ASSERT_EQ(CreateDataFile(d, kRecordLength), kOk);
  }
  // to[i]: what process i reads, the other writes. A process that ends
  // closes its end, so the other's read ends too.
  int to[2][2];
  ASSERT_EQ(pipe(to[0]), 0);
  ASSERT_EQ(pipe(to[1]), 0);
  // Process i opens both pairs, then in one write transaction adds a key to
  // pair i, then one to the other pair. Exit: 0 committed, 1 answered 229
  // and aborted.
  const auto run = [&](int i) {
    close(to[i][1]);
    close(to[1 - i][0]);
    // Both steps of the other process done before the next of this one.
    const auto meet = [&] {
      char c = 'x';
      return write(to[1 - i][1], &c, 1) == 1 && read(to[i][0], &c, 1) == 1;
    };
    SetLockTimeout(300);
    if (OpenKeyFile(k1, 0) != kOk || OpenDataFile(d1, 0) != kOk || OpenKeyFile(k2, 1) != kOk ||
        OpenDataFile(d2, 1) != kOk) {
      return 3;
    }
    if (!meet()) return 6;
    const std::int16_t mine = static_cast<std::int16_t>(i),
                       theirs = static_cast<std::int16_t>(1 - i);
    if (BeginTransaction(kWriteTransaction) != kOk) return 4;
    std::string a = Pad("p" + std::to_string(i) + "a", kKeyLength), r = Pad("r", kRecordLength);
    if (AddRecord(mine, mine, a, r) != kOk) return 5;
    if (!meet()) return 6;
    std::string b = Pad("p" + std::to_string(i) + "b", kKeyLength);
    const std::int16_t st = AddRecord(theirs, theirs, b, r);
    if (st == kLockInForce) return AbortTransaction() == kOk ? 1 : 7;
    if (st != kOk) return 8;
    return CommitTransaction(0) == kOk ? 0 : 9;
  };
  const pid_t first = Spawn([&] { return run(0); });
  const pid_t second = Spawn([&] { return run(1); });
  for (int(&ends)[2] : to) {
    close(ends[0]);
    close(ends[1]);
  }
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  const int a = Wait(first), b = Wait(second);
  ASSERT_TRUE(a == 0 || a == 1) << a;
  ASSERT_TRUE(b == 0 || b == 1) << b;
  EXPECT_TRUE(a == 1 || b == 1) << "neither waited for the other";
  // Each process's two keys are both there (committed) or neither.
  ASSERT_EQ(OpenKeyFile(k1, 0), kOk);
  ASSERT_EQ(OpenDataFile(d1, 0), kOk);
  ASSERT_EQ(OpenKeyFile(k2, 1), kOk);
  ASSERT_EQ(OpenDataFile(d2, 1), kOk);
  for (int i = 0; i < 2; ++i) {
    const std::int16_t mine = static_cast<std::int16_t>(i),
                       theirs = static_cast<std::int16_t>(1 - i);
    std::string ka = Pad("p" + std::to_string(i) + "a", kKeyLength),
                kb = Pad("p" + std::to_string(i) + "b", kKeyLength), record;
    const bool hasA = GetEqual(mine, mine, ka, record) == kOk;
    const bool hasB = GetEqual(theirs, theirs, kb, record) == kOk;
    EXPECT_EQ(hasA, hasB) << "process " << i << "'s transaction in part";
    EXPECT_EQ(hasA, (i == 0 ? a : b) == 0) << "process " << i;
  }
}

}  // namespace
}  // namespace keybox::internal

namespace keybox::internal {
namespace {

// ---- Another process's commit --------------------------------------------------------

struct SeenCommitCase {
  const char* name;
  bool childInTransaction;   // the other process deletes inside a transaction
  bool parentInTransaction;  // this one adds inside one
};

void PrintTo(const SeenCommitCase& c, std::ostream* os) {
  *os << c.name;
}

class SeenCommitTest : public ApiTest, public ::testing::WithParamInterface<SeenCommitCase> {
 protected:
  void TearDown() override {
    AbortTransaction();  // of a test stopped inside one
    SetLockTimeout(1000);
    ApiTest::TearDown();
  }
};

// This process has the files open; another deletes a record (which goes on
// the free chain) and ends; this process's next insertion must see that
// deletion: it takes the freed record, and the files check clean.
TEST_P(SeenCommitTest, TheNextCallSeesAnotherProcesssCommit) {
  const SeenCommitCase& c = GetParam();
  const std::string k = Path("c.ind"), d = Path("c.dat");
  ASSERT_EQ(CreateKeyFile(k, kKeyLength), kOk);
  ASSERT_EQ(CreateDataFile(d, kRecordLength), kOk);
  ASSERT_EQ(OpenKeyFile(k, 0), kOk);
  ASSERT_EQ(OpenDataFile(d, 0), kOk);
  for (int i = 1; i <= 3; ++i) {
    std::string key = NumberedKey(i), record = Pad("r" + std::to_string(i), kRecordLength);
    ASSERT_EQ(AddRecord(0, 0, key, record), kOk);
  }
  const pid_t child = Spawn([&] {
    if (OpenKeyFile(k, 1) != kOk || OpenDataFile(d, 1) != kOk) return 3;
    if (c.childInTransaction && BeginTransaction(kWriteTransaction) != kOk) return 4;
    std::string key = NumberedKey(1);
    if (DeleteRecord(1, 1, key) != kOk) return 5;
    if (c.childInTransaction && CommitTransaction(0) != kOk) return 6;
    return CloseKeyFile(1) == kOk && CloseDataFile(1) == kOk ? 0 : 7;
  });
  ASSERT_EQ(Wait(child), 0);
  if (c.parentInTransaction) {
    ASSERT_EQ(BeginTransaction(kWriteTransaction), kOk);
  }
  std::string key = NumberedKey(4), record = Pad("r4", kRecordLength);
  ASSERT_EQ(AddRecord(0, 0, key, record), kOk);
  std::int32_t number = 0;
  ASSERT_EQ(GetRecordNumber(0, number), kOk);
  if (c.parentInTransaction) {
    ASSERT_EQ(CommitTransaction(0), kOk);
  }
  EXPECT_EQ(number, 1) << "the freed record is not the one taken";
  std::int16_t length = 0, file = 0;
  std::int32_t count = 0;
  ASSERT_EQ(DataFileInfo(0, length, count, file), kOk);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(CloseKeyFile(0), kOk);
  ASSERT_EQ(CloseDataFile(0), kOk);
  const CheckReport r = CheckFiles(k, d);
  EXPECT_TRUE(r.ok()) << (r.problems.empty() ? "" : Describe(r.problems[0]));
}

// The same while another process reads the files in a read transaction:
// the insertion finds the files changed, then a reader, waits for it, and
// must still know, once the reader is gone, that the files changed. (The
// reader leaves a while after this process starts the insertion; should
// the insertion come later, there is no wait and nothing is shown.)
TEST_P(SeenCommitTest, AWaitForAReaderKeepsTheChangeTheLockFound) {
  const SeenCommitCase& c = GetParam();
  const std::string k = Path("c.ind"), d = Path("c.dat");
  ASSERT_EQ(CreateKeyFile(k, kKeyLength), kOk);
  ASSERT_EQ(CreateDataFile(d, kRecordLength), kOk);
  ASSERT_EQ(OpenKeyFile(k, 0), kOk);
  ASSERT_EQ(OpenDataFile(d, 0), kOk);
  ASSERT_EQ(OpenKeyFile(k, 1), kOk);
  ASSERT_EQ(OpenDataFile(d, 1), kOk);
  for (int i = 1; i <= 3; ++i) {
    std::string key = NumberedKey(i), record = Pad("r" + std::to_string(i), kRecordLength);
    ASSERT_EQ(AddRecord(0, 0, key, record), kOk);
  }
  // Through the other handles: the first ones' header images are old now.
  if (c.childInTransaction) {
    ASSERT_EQ(BeginTransaction(kWriteTransaction), kOk);
  }
  std::string gone = NumberedKey(1);
  ASSERT_EQ(DeleteRecord(1, 1, gone), kOk);
  if (c.childInTransaction) {
    ASSERT_EQ(CommitTransaction(0), kOk);
  }
  int entered[2];
  ASSERT_EQ(pipe(entered), 0);
  const pid_t reader = Spawn([&] {
    close(entered[0]);
    if (OpenKeyFile(k, 2) != kOk || OpenDataFile(d, 2) != kOk) return 3;
    if (BeginTransaction(kReadTransaction) != kOk) return 4;
    std::string key, record;
    if (GetFirst(2, 2, key, record) != kOk) return 5;
    if (write(entered[1], "e", 1) != 1) return 6;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (CommitTransaction(0) != kOk) return 7;
    return 0;
  });
  close(entered[1]);
  char e = 0;
  ASSERT_EQ(read(entered[0], &e, 1), 1);
  close(entered[0]);
  SetLockTimeout(10000);
  if (c.parentInTransaction) {
    ASSERT_EQ(BeginTransaction(kWriteTransaction), kOk);
  }
  std::string key = NumberedKey(4), record = Pad("r4", kRecordLength);
  const std::int16_t added = AddRecord(0, 0, key, record);
  std::int32_t number = 0;
  if (added == kOk) {
    ASSERT_EQ(GetRecordNumber(0, number), kOk);
  }
  if (c.parentInTransaction) {
    ASSERT_EQ(added == kOk ? CommitTransaction(0) : AbortTransaction(), kOk);
  }
  SetLockTimeout(1000);
  EXPECT_EQ(Wait(reader), 0);
  ASSERT_EQ(added, kOk);
  EXPECT_EQ(number, 1) << "the freed record is not the one taken";
  for (std::int16_t h : {0, 1}) {
    ASSERT_EQ(CloseKeyFile(h), kOk);
    ASSERT_EQ(CloseDataFile(h), kOk);
  }
  const CheckReport r = CheckFiles(k, d);
  EXPECT_TRUE(r.ok()) << (r.problems.empty() ? "" : Describe(r.problems[0]));
}

const SeenCommitCase kSeenCommitCases[] = {
    {"plain calls", false, false},
    {"a transaction after plain calls", false, true},
    {"plain calls after a transaction", true, false},
    {"a transaction after a transaction", true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, SeenCommitTest, ::testing::ValuesIn(kSeenCommitCases),
                         [](const ::testing::TestParamInfo<SeenCommitCase>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace keybox::internal
