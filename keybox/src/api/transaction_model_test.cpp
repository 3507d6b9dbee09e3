// SPDX-License-Identifier: MIT
// Transactions against a model: random transactions of 1 to 50 calls on
// two key files and a data file, committed or aborted, compared with the
// model after each (content, counts and both handles' positions); and
// processes killed at every store of a commit and at random stores, after
// which the files check clean and hold the state before or after the
// transaction, whole.
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "api_testing.h"
#include "checker.h"
#include "engine_testing.h"
#include "journal.h"
#include "transaction_testing.h"

namespace keybox::internal {
namespace {

constexpr int kKeyLength = 24;
constexpr int kRecordLength = 40;
// Handles of a second open of the same files, to read their content
// without moving the first handles' positions.
constexpr std::int16_t kReadPrimary = 2, kReadSecondary = 3, kReadData = 1;

struct TransactionModelTest : ApiTest {
  std::string p = Path("p.ind"), s = Path("s.ind"), d = Path("d.dat");
  TxnModel model{kKeyLength, kRecordLength};

  void TearDown() override {
    AbortTransaction();  // of a test stopped inside one
    ApiTest::TearDown();
  }

  void Create() {
    ASSERT_EQ(CreateKeyFile(p, kKeyLength), kOk);
    ASSERT_EQ(CreateKeyFile(s, kKeyLength), kOk);
    ASSERT_EQ(CreateDataFile(d, kRecordLength), kOk);
  }
  void Open() {
    ASSERT_EQ(OpenKeyFile(p, kTxnPrimary), kOk);
    ASSERT_EQ(OpenKeyFile(s, kTxnSecondary), kOk);
    ASSERT_EQ(OpenDataFile(d, kTxnData), kOk);
    model.primary.Clear();
    model.secondary.Clear();
    model.records.current = 0;
  }
  void Close() {
    ASSERT_EQ(CloseKeyFile(kTxnPrimary), kOk);
    ASSERT_EQ(CloseKeyFile(kTxnSecondary), kOk);
    ASSERT_EQ(CloseDataFile(kTxnData), kOk);
  }

  // The files' content read through a second open, against the model's.
  void CompareContent(const std::string& when) {
    ASSERT_EQ(OpenKeyFile(p, kReadPrimary), kOk);
    ASSERT_EQ(OpenKeyFile(s, kReadSecondary), kOk);
    ASSERT_EQ(OpenDataFile(d, kReadData), kOk);
    TxnContent got;
    const std::int16_t status = ReadContent(kReadPrimary, kReadSecondary, kReadData, got);
    ASSERT_EQ(CloseKeyFile(kReadPrimary), kOk);
    ASSERT_EQ(CloseKeyFile(kReadSecondary), kOk);
    ASSERT_EQ(CloseDataFile(kReadData), kOk);
    ASSERT_EQ(status, kOk) << when;
    const TxnContent want = model.Content();
    ASSERT_TRUE(got == want) << when << ": " << FirstDifference(got, want);
  }

  // The position the model expects on a handle, against GetKeyPath.
  void ComparePosition(std::int16_t kh, const std::string& when) {
    std::int16_t block = 0, index = 0, flag = 0, depth = 0;
    std::array<std::array<std::int16_t, 3>, 10> path{};
    ASSERT_EQ(GetKeyPath(kh, block, index, flag, depth, path), kOk);
    const KeyModel& m = model.Of(kh);
    ASSERT_EQ(block == 0, m.where == KeyModel::Where::kNone) << "position of " << kh << when;
    if (block == 0) return;
    const bool on = m.where == KeyModel::Where::kAnchor && m.keys.count(m.anchor) != 0;
    ASSERT_EQ(flag, on ? 0 : 1) << "position of " << kh << ", " << when;
  }
  void CheckClean(const std::string& when) {
    for (const std::string& key : {p, s}) {
      const CheckReport r = CheckFiles(key, d);
      ASSERT_TRUE(r.ok()) << when << ": " << key << ": "
                          << (r.problems.empty() ? "" : Describe(r.problems[0]));
    }
  }
};

// Committed and aborted transactions, each compared with the model after
// it: an abort leaves the files, the counts and both positions as at the
// begin; a commit keeps every call.
TEST_F(TransactionModelTest, RandomTransactionsMatchTheModel) {
  const std::uint64_t seed = TestSeed(1203);
  SCOPED_TRACE("seed " + std::to_string(seed));
  ASSERT_NO_FATAL_FAILURE(Create());
  ASSERT_NO_FATAL_FAILURE(Open());
  TxnCalls calls(kKeyLength, kRecordLength, seed);
  const int transactions = 300 * SoakFactor();
  int committed = 0, aborted = 0;
  for (int t = 0; t < transactions; ++t) {
    const std::string when = "transaction " + std::to_string(t);
    const TxnModel before = model;
    const int n = 1 + static_cast<int>(calls.rng()() % 50);
    const bool abort = calls.rng()() % 3 == 0;
    ASSERT_EQ(BeginTransaction(kWriteTransaction), kOk) << when;
    for (int i = 0; i < n; ++i) {
      const TxnCall c = calls.Next(model);
      ASSERT_EQ(RunCall(c), ApplyToModel(model, c))
          << when << ", call " << i << ": " << c.Describe();
    }
    if (abort) {
      ASSERT_EQ(AbortTransaction(), kOk) << when;
      model = before;
      ++aborted;
    } else {
      ASSERT_EQ(CommitTransaction(static_cast<std::int16_t>(calls.rng()() % 2)), kOk) << when;
      ++committed;
    }
    ASSERT_NO_FATAL_FAILURE(CompareContent(when));
    ASSERT_NO_FATAL_FAILURE(ComparePosition(kTxnPrimary, when));
    ASSERT_NO_FATAL_FAILURE(ComparePosition(kTxnSecondary, when));
    if (t % 50 == 49) {
      ASSERT_NO_FATAL_FAILURE(CheckClean(when));
    }
  }
  ASSERT_NO_FATAL_FAILURE(Close());
  ASSERT_NO_FATAL_FAILURE(CheckClean("at the end"));
  std::printf("%d committed, %d aborted\n", committed, aborted);
}

// ---- Kills --------------------------------------------------------------------------

int gStepsLeft = 0;
constexpr int kKilledExit = 77;
void ExitAtStep() {
  if (--gStepsLeft == 0) _exit(kKilledExit);
}

struct KilledTransactionTest : TransactionModelTest {
  // The files as the transaction finds them, written back before each run.
  std::vector<std::uint8_t> pBytes, sBytes, dBytes;

  void Save() {
    pBytes = Bytes("p.ind");
    sBytes = Bytes("s.ind");
    dBytes = Bytes("d.dat");
  }
  // The saved files, and nothing beside them: no journal, record or lock.
  void Restore() {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
      std::filesystem::remove(entry.path());
    }
    WriteHostFile(p, pBytes);
    WriteHostFile(s, sBytes);
    WriteHostFile(d, dBytes);
  }

  // A child runs `txn` in one write transaction and commits it; the step
  // hook makes it exit at the `step`th store, counted from the commit
  // (`fromBegin`: from the begin). True when it was cut there, false when
  // it ended first; fails the test when the child went wrong.
  bool RunChild(const std::vector<TxnCall>& txn, const std::vector<std::int16_t>& answers, int step,
                bool fromBegin, bool durable) {
    const pid_t child = fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
      if (OpenKeyFile(p, kTxnPrimary) != kOk || OpenKeyFile(s, kTxnSecondary) != kOk ||
          OpenDataFile(d, kTxnData) != kOk) {
        _exit(3);
      }
      gStepsLeft = step;
      if (fromBegin) journalStepHook = ExitAtStep;
      if (BeginTransaction(kWriteTransaction) != kOk) _exit(4);
      for (std::size_t i = 0; i < txn.size(); ++i) {
        if (const std::int16_t a = RunCall(txn[i]); a != answers[i]) {
          std::fprintf(stderr, "call %zu %s: %d, not %d\n", i, txn[i].Describe().c_str(), a,
                       answers[i]);
          _exit(5);
        }
      }
      journalStepHook = ExitAtStep;
      if (CommitTransaction(durable ? 1 : 0) != kOk) _exit(6);
      journalStepHook = nullptr;
      if (CloseKeyFile(kTxnPrimary) != kOk || CloseKeyFile(kTxnSecondary) != kOk ||
          CloseDataFile(kTxnData) != kOk) {
        _exit(7);
      }
      _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_TRUE(code == 0 || code == kKilledExit) << "child exit " << code;
    return code == kKilledExit;
  }

  // Reopens the files (the open recovers them) and reads them; checks them.
  void Recovered(TxnContent& got, const std::string& when) {
    ASSERT_EQ(OpenKeyFile(p, kTxnPrimary), kOk) << when;
    ASSERT_EQ(OpenKeyFile(s, kTxnSecondary), kOk) << when;
    ASSERT_EQ(OpenDataFile(d, kTxnData), kOk) << when;
    ASSERT_EQ(ReadContent(kTxnPrimary, kTxnSecondary, kTxnData, got), kOk) << when;
    ASSERT_NO_FATAL_FAILURE(Close());
    ASSERT_NO_FATAL_FAILURE(CheckClean(when));
  }

  // The calls of one transaction of `n` calls on files just opened, their
  // answers, and the model after it; `model` is left as before.
  void Plan(TxnCalls& calls, int n, std::vector<TxnCall>& txn, std::vector<std::int16_t>& answers,
            TxnModel& after) {
    after = model;
    after.primary.Clear();
    after.secondary.Clear();
    after.records.current = 0;
    for (int i = 0; i < n; ++i) {
      txn.push_back(calls.Next(after));
      answers.push_back(ApplyToModel(after, txn.back()));
    }
  }
};

// A sweep: the same transaction killed at each store of its commit in turn,
// until the commit ends first. Every kill leaves the files as before the
// transaction or after it, whole, and clean.
TEST_F(KilledTransactionTest, AKillAtAnyStoreOfACommitIsAllOrNothing) {
  const std::uint64_t seed = TestSeed(3301);
  SCOPED_TRACE("seed " + std::to_string(seed));
  ASSERT_NO_FATAL_FAILURE(Create());
  ASSERT_NO_FATAL_FAILURE(Open());
  TxnCalls calls(kKeyLength, kRecordLength, seed);
  for (int i = 0; i < 120; ++i) {
    const TxnCall c = calls.Next(model);
    ASSERT_EQ(RunCall(c), ApplyToModel(model, c)) << c.Describe();
  }
  ASSERT_NO_FATAL_FAILURE(Close());
  int kills = 0, undone = 0, kept = 0;
  for (const int n : {1, 4, 17, 50}) {
    SCOPED_TRACE(std::to_string(n) + " calls");
    Save();
    const TxnContent before = model.Content();
    std::vector<TxnCall> txn;
    std::vector<std::int16_t> answers;
    TxnModel planned = model;
    Plan(calls, n, txn, answers, planned);
    const TxnContent after = planned.Content();
    const bool durable = n % 2 == 0;
    for (int step = 1; step < 100000; ++step) {
      const std::string when = "kill at store " + std::to_string(step) + " of the commit";
      Restore();
      const bool killed = RunChild(txn, answers, step, false, durable);
      TxnContent got;
      ASSERT_NO_FATAL_FAILURE(Recovered(got, when));
      if (!killed) {
        ASSERT_TRUE(got == after) << when << ": " << FirstDifference(got, after);
        break;
      }
      ++kills;
      if (got == before) {
        ++undone;
      } else {
        ++kept;
        ASSERT_TRUE(got == after) << when
                                  << ": neither before nor after: " << FirstDifference(got, after);
      }
    }
    // The files as the completed run left them, for the next transaction.
    model = planned;
  }
  std::printf("%d kills in commits, %d undone, %d kept\n", kills, undone, kept);
}

// Kills at random stores from the begin on (most inside the calls, before
// anything reaches the files): before or after, whole, and clean; the next
// transaction goes on from whatever state that was.
TEST_F(KilledTransactionTest, AKillAtARandomStoreIsAllOrNothing) {
  const std::uint64_t seed = TestSeed(3302);
  SCOPED_TRACE("seed " + std::to_string(seed));
  ASSERT_NO_FATAL_FAILURE(Create());
  TxnCalls calls(kKeyLength, kRecordLength, seed);
  int kills = 0, undone = 0, kept = 0;
  for (int t = 0; t < 100; ++t) {
    const std::string when = "transaction " + std::to_string(t);
    const int n = 1 + static_cast<int>(calls.rng()() % 50);
    const TxnContent before = model.Content();
    std::vector<TxnCall> txn;
    std::vector<std::int16_t> answers;
    TxnModel planned = model;
    Plan(calls, n, txn, answers, planned);
    const TxnContent after = planned.Content();
    // Stores happen at the commit only: about a dozen per call and file.
    const int step = 1 + static_cast<int>(calls.rng()() % static_cast<std::uint64_t>(6 * n + 30));
    const bool killed = RunChild(txn, answers, step, true, calls.rng()() % 2 == 0);
    TxnContent got;
    ASSERT_NO_FATAL_FAILURE(Recovered(got, when));
    const bool isAfter = got == after;
    ASSERT_TRUE(isAfter || got == before)
        << when << (killed ? ", killed" : "") << ": " << FirstDifference(got, after);
    ASSERT_TRUE(isAfter || killed) << when;
    kills += killed ? 1 : 0;
    undone += killed && !isAfter ? 1 : 0;
    kept += killed && isAfter ? 1 : 0;
    if (isAfter) model = planned;
  }
  std::printf("%d kills, %d undone, %d kept\n", kills, undone, kept);
}

}  // namespace
}  // namespace keybox::internal
