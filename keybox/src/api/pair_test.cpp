// SPDX-License-Identifier: MIT
// keybox::Pair (<keybox/pair.hpp>): handles owned and never shared, lookups
// and other iterators inside a walk, the statuses of the calls.
#include <keybox/pair.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api_testing.h"

namespace keybox::internal {
namespace {

struct PairTest : ApiTest {
  // Creates NAME.ind (4-byte keys) and NAME.dat (6-byte records).
  void Create(const std::string& name) {
    ASSERT_EQ(CreateKeyFile(Path(name + ".ind"), 4), kOk);
    ASSERT_EQ(CreateDataFile(Path(name + ".dat"), 6), kOk);
  }
  [[nodiscard]] std::int16_t OpenPair(Pair& p, const std::string& name) {
    return p.Open(Path(name + ".ind"), Path(name + ".dat"));
  }
  static std::vector<std::string> Keys(Pair& p) {
    std::vector<std::string> keys;
    for (const Pair::Entry& e : p) keys.push_back(e.key);
    return keys;
  }
};

TEST_F(PairTest, TwoPairsHoldTheirOwnHandlesAndFiles) {
  Create("a");
  Create("b");
  // A handle opened directly is not taken.
  ASSERT_EQ(OpenKeyFile(Path("a.ind"), 0), kOk);
  Pair a, b;
  ASSERT_EQ(OpenPair(a, "a"), kOk);
  ASSERT_EQ(OpenPair(b, "b"), kOk);
  EXPECT_NE(a.KeyHandle(), 0);
  EXPECT_NE(a.KeyHandle(), b.KeyHandle());
  EXPECT_NE(a.DataHandle(), b.DataHandle());
  ASSERT_EQ(a.Add("A1", "one"), kOk);
  ASSERT_EQ(b.Add("B1", "two"), kOk);
  ASSERT_EQ(a.Add("A2", "three"), kOk);
  EXPECT_EQ(Keys(a), (std::vector<std::string>{"A1  ", "A2  "}));
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"B1  "}));
  EXPECT_EQ(a.Size(), 2);
  EXPECT_EQ(b.Find("A2"), std::nullopt);

  // Closing gives the handles back; the next Pair may take them.
  const std::int16_t taken = a.KeyHandle();
  EXPECT_EQ(a.Close(), kOk);
  EXPECT_FALSE(a.IsOpen());
  Pair c;
  ASSERT_EQ(OpenPair(c, "a"), kOk);
  EXPECT_EQ(c.KeyHandle(), taken);
  EXPECT_EQ(c.Size(), 2);
}

TEST_F(PairTest, RunsOutOfHandlesWithAStatusAndOpensNothing) {
  Create("a");
  std::vector<Pair> pairs(11);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(OpenPair(pairs[i], "a"), kOk) << i;
  EXPECT_EQ(OpenPair(pairs[10], "a"), kNoMoreHandles);
  EXPECT_FALSE(pairs[10].IsOpen());
  // A moved Pair carries its handles; the moved-from one holds none.
  Pair moved = std::move(pairs[0]);
  EXPECT_TRUE(moved.IsOpen());
  EXPECT_FALSE(pairs[0].IsOpen());
  EXPECT_EQ(OpenPair(pairs[10], "a"), kNoMoreHandles);
  EXPECT_EQ(moved.Close(), kOk);
  EXPECT_EQ(OpenPair(pairs[10], "a"), kOk);
}

TEST_F(PairTest, FailedOpenKeepsNothingOpen) {
  Create("a");
  Pair p;
  EXPECT_EQ(p.Open(Path("a.ind"), Path("missing.dat")), kFileNotFound);
  EXPECT_FALSE(p.IsOpen());
  // The key file was closed again: its handle is free.
  std::int16_t length = 0, number = 0;
  std::int32_t count = 0;
  for (std::int16_t h = 0; h < 10; ++h)
    EXPECT_EQ(KeyFileInfo(h, length, count, number), kFileNotOpen);
  std::string record;
  EXPECT_EQ(p.Add("K", "r"), kFileNotOpen);
  EXPECT_EQ(p.Get("K", record), kFileNotOpen);
  EXPECT_EQ(p.begin(), p.end());
  EXPECT_EQ(p.IterationStatus(), kFileNotOpen);
}

TEST_F(PairTest, CallsAnswerTheLibrarysStatuses) {
  Create("a");
  Pair p;
  ASSERT_EQ(OpenPair(p, "a"), kOk);
  std::string record;
  EXPECT_EQ(p.Get("K", record), kEmptyFile);
  ASSERT_EQ(p.Add("K", "rec"), kOk);
  EXPECT_EQ(p.Add("K", "again"), kKeyExists);
  EXPECT_EQ(p.Find("K"), "rec   ");
  EXPECT_TRUE(p.Contains("K"));
  EXPECT_FALSE(p.Contains("L"));
  EXPECT_EQ(p.Update("K", "new"), kOk);
  EXPECT_EQ(p.Find("K"), "new   ");
  EXPECT_EQ(p.Update("L", "x"), kKeyNotFound);
  EXPECT_EQ(p.Remove("L"), kKeyNotFound);
  EXPECT_EQ(p.Remove("K"), kOk);
  EXPECT_EQ(p.Size(), 0);
  EXPECT_EQ(p.begin(), p.end());
  EXPECT_EQ(p.IterationStatus(), kEndOfFile);
  EXPECT_EQ(p.Add(std::string_view("\0X", 2), "r"), kInvalidNullKey);
}

TEST_F(PairTest, IteratorsKeepTheirPlaceWhateverRunsBetweenSteps) {
  Create("a");
  Pair p;
  ASSERT_EQ(OpenPair(p, "a"), kOk);
  for (const char* k : {"A", "B", "C", "D"}) ASSERT_EQ(p.Add(k, k), kOk);

  // A lookup inside the loop moves the handle's position; the walk goes on.
  std::vector<std::string> seen;
  for (const Pair::Entry& e : p) {
    seen.push_back(e.key);
    EXPECT_TRUE(p.Find("D").has_value());
    ASSERT_LE(seen.size(), 4u) << "the walk does not end";
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"A   ", "B   ", "C   ", "D   "}));
  EXPECT_EQ(p.IterationStatus(), kEndOfFile);

  // Nested walks: every pair of keys.
  int pairs = 0;
  for (const Pair::Entry& outer : p)
    for (const Pair::Entry& inner : p) {
      static_cast<void>(outer);
      static_cast<void>(inner);
      ++pairs;
      ASSERT_LE(pairs, 16);
    }
  EXPECT_EQ(pairs, 16);

  // Removing the key an iterator stands on: it goes on with the next.
  Pair::Iterator it = p.LowerBound("B");
  ASSERT_NE(it, p.end());
  EXPECT_EQ(it->key, "B   ");
  ASSERT_EQ(p.Remove("B"), kOk);
  ASSERT_EQ(p.Remove("C"), kOk);
  ++it;
  ASSERT_NE(it, p.end());
  EXPECT_EQ(it->key, "D   ");
  EXPECT_EQ(it->record, "D     ");
  ++it;
  EXPECT_EQ(it, p.end());

  // LowerBound between keys starts at the next one.
  it = p.LowerBound("AB");
  ASSERT_NE(it, p.end());
  EXPECT_EQ(it->key, "D   ");
}

// A Transaction whose begin failed is seen in status() and touches nothing:
// neither the thread's open transaction nor any other.
TEST_F(PairTest, AFailedBeginIsAStatusAndEndsNothing) {
  {
    Transaction bad(7);
    EXPECT_EQ(bad.status(), kInvalidArgument);
    EXPECT_FALSE(bad.IsOpen());
    EXPECT_EQ(bad.Commit(), kInvalidArgument);
    EXPECT_EQ(bad.Abort(), kNoTransaction);
  }
  EXPECT_EQ(AbortTransaction(), kNoTransaction);  // none was begun

  Transaction outer(kReadTransaction);
  ASSERT_EQ(outer.status(), kOk);
  {
    Transaction inner(kWriteTransaction);
    EXPECT_EQ(inner.status(), kTransactionOpen);
    EXPECT_EQ(inner.Commit(1), kTransactionOpen);
  }  // its destructor leaves `outer` open
  EXPECT_EQ(BeginTransaction(kWriteTransaction), kTransactionOpen);
  EXPECT_TRUE(outer.IsOpen());
  EXPECT_EQ(outer.Commit(), kOk);
  EXPECT_FALSE(outer.IsOpen());
  EXPECT_EQ(outer.Commit(), kNoTransaction);
  EXPECT_EQ(outer.Abort(), kNoTransaction);
  EXPECT_EQ(AbortTransaction(), kNoTransaction);
}

// Another thread's Commit or Abort, or its destructor, leaves it alone.
TEST_F(PairTest, ATransactionBelongsToItsThread) {
  auto txn = std::make_unique<Transaction>(kWriteTransaction);
  ASSERT_EQ(txn->status(), kOk);
  std::int16_t commit = 0, abort = 0;
  std::thread other([&] {
    commit = txn->Commit();
    abort = txn->Abort();
  });
  other.join();
  EXPECT_EQ(commit, kNoTransaction);
  EXPECT_EQ(abort, kNoTransaction);
  EXPECT_TRUE(txn->IsOpen());
  std::thread([&] { txn.reset(); }).join();
  EXPECT_EQ(CommitTransaction(0), kOk);  // still this thread's, and open
}

TEST_F(PairTest, TransactionCommitsOrAbortsWhenItEnds) {
  Create("a");
  Create("b");
  Pair a, b;  // before the Transactions, so that they end first
  ASSERT_EQ(OpenPair(a, "a"), kOk);
  ASSERT_EQ(OpenPair(b, "b"), kOk);
  ASSERT_EQ(a.Add("OLD", "old"), kOk);

  // Moving a key from one pair to the other: left without a commit, the
  // scope drops both halves.
  {
    Transaction txn;
    ASSERT_EQ(txn.status(), kOk);
    ASSERT_EQ(a.Remove("OLD"), kOk);
    ASSERT_EQ(b.Add("NEW", "old"), kOk);
    EXPECT_EQ(b.Find("NEW"), "old   ");  // its own calls see its changes
  }
  EXPECT_EQ(a.Find("OLD"), "old   ");
  EXPECT_FALSE(b.Contains("NEW"));

  // An exception leaving the scope aborts too.
  try {
    Transaction txn;
    ASSERT_EQ(a.Add("X", "x"), kOk);
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(a.Contains("X"));

  // Committed, durable or not, both halves stay.
  {
    Transaction txn(kWriteTransaction);
    ASSERT_EQ(a.Remove("OLD"), kOk);
    ASSERT_EQ(b.Add("OLD", "moved"), kOk);
    EXPECT_EQ(txn.Commit(0), kOk);
    EXPECT_FALSE(txn.IsOpen());
  }
  {
    Transaction txn(kWriteTransaction);
    ASSERT_EQ(a.Add("D", "durable"), kOk);
    ASSERT_EQ(b.Add("D", "durable"), kOk);
    EXPECT_EQ(txn.Commit(1), kOk);
  }
  EXPECT_EQ(Keys(a), (std::vector<std::string>{"D   "}));
  EXPECT_EQ(b.Find("OLD"), "moved ");
  EXPECT_EQ(b.Size(), 2);

  // A read transaction refuses changes and keeps none.
  {
    Transaction txn(kReadTransaction);
    EXPECT_EQ(b.Find("OLD"), "moved ");
    EXPECT_EQ(b.Add("Y", "y"), kChangeInReadTransaction);
    EXPECT_EQ(b.Remove("OLD"), kChangeInReadTransaction);
    EXPECT_EQ(txn.Commit(), kOk);
  }
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"D   ", "OLD "}));
}

// A Pair whose files a transaction holds stays open when asked to close,
// and closes once the transaction has ended.
TEST_F(PairTest, ClosingAPairATransactionHoldsIsRefused) {
  Create("a");
  Pair p;
  ASSERT_EQ(OpenPair(p, "a"), kOk);
  {
    Transaction txn;
    ASSERT_EQ(p.Add("A", "one"), kOk);
    EXPECT_EQ(p.Close(), kTransactionOpen);
    EXPECT_TRUE(p.IsOpen());
    EXPECT_EQ(p.Find("A"), "one   ");
    EXPECT_EQ(txn.Commit(), kOk);
  }
  const std::int16_t k = p.KeyHandle();
  EXPECT_EQ(p.Close(), kOk);
  EXPECT_FALSE(p.IsOpen());
  std::int16_t length = 0, number = 0;
  std::int32_t count = 0;
  EXPECT_EQ(KeyFileInfo(k, length, count, number), kFileNotOpen);
  ASSERT_EQ(OpenPair(p, "a"), kOk);
  EXPECT_EQ(p.Find("A"), "one   ");
}

// An abort moves the key handle back to where it was at the begin; an
// iterator that stepped inside the transaction goes on after its own last
// key, not from that position.
TEST_F(PairTest, IteratorsKeepTheirPlaceAcrossAnAbort) {
  Create("a");
  Pair p;
  ASSERT_EQ(OpenPair(p, "a"), kOk);
  for (const char* k : {"B", "D", "F", "H"}) ASSERT_EQ(p.Add(k, k), kOk);
  Pair::Iterator it = p.begin();
  ASSERT_NE(it, p.end());
  ASSERT_EQ(it->key, "B   ");
  {
    Transaction txn;
    ASSERT_EQ(txn.status(), kOk);
    ++it;
    ++it;
    ASSERT_NE(it, p.end());
    EXPECT_EQ(it->key, "F   ");
    EXPECT_EQ(txn.Abort(), kOk);
  }
  ++it;
  ASSERT_NE(it, p.end());
  EXPECT_EQ(it->key, "H   ");
  ++it;
  EXPECT_EQ(it, p.end());
}

}  // namespace
}  // namespace keybox::internal
