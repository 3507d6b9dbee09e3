// SPDX-License-Identifier: MIT
// Atomic calls and shared files: a writer killed at every store of every
// kind of call, a random kill soak, several processes and handles on one
// pair, threads, and a lock holder that dies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api_testing.h"
#include "checker.h"
#include "format.h"
#include "host_calls.h"
#include "journal.h"

namespace keybox::internal {
namespace {

using Model = std::map<std::string, std::string>;

std::string Pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// Every key and record of the pair on handles `h`, in order; false when two
// keys name one record or a step fails.
bool ReadAll(std::int16_t h, Model& out) {
  out.clear();
  std::set<std::int32_t> records;
  std::string key, record;
  std::int16_t s = GetFirst(h, h, key, record);
  for (; s == kOk; s = GetNext(h, h, key, record)) {
    std::int32_t number = 0;
    GetRecordNumber(h, number);
    if (!records.insert(number).second) return false;
    out[key] = record;
  }
  return s == kEndOfFile || s == kEmptyFile;
}

// Opens the pair (which rolls back a call a killed process left), reads it,
// closes it and checks it; false with a message on failure.
::testing::AssertionResult CheckedRead(const std::string& k, const std::string& d, Model& out) {
  if (OpenKeyFile(k, 9) != kOk || OpenDataFile(d, 9) != kOk) {
    return ::testing::AssertionFailure() << "open failed";
  }
  const bool read = ReadAll(9, out);
  std::int16_t keyLength = 0, fileNumber = 0;
  std::int32_t count = 0;
  KeyFileInfo(9, keyLength, count, fileNumber);
  CloseKeyFile(9);
  CloseDataFile(9);
  if (!read)
    return ::testing::AssertionFailure() << "a record shared by two keys, or a failed step";
  if (static_cast<std::size_t>(count) != out.size()) {
    return ::testing::AssertionFailure() << "count " << count << ", keys " << out.size();
  }
  const CheckReport report = CheckFiles(k, d);
  if (!report.ok()) {
    return ::testing::AssertionFailure()
           << Describe(report.problems.front()) << " (" << report.problems.size() << " problems)";
  }
  return ::testing::AssertionSuccess();
}

// ---- The kill sweep ---------------------------------------------------------------

enum class Kind {
  kInsert,
  kRootSplit,
  kLeafSplit,
  kCascade,
  kDelete,
  kMerge,
  kSuccessor,
  kUpdate,
  kDeleteRecord
};
constexpr const char* kKindNames[] = {"insertion", "root split", "leaf split",
                                      "cascade",   "deletion",   "merge",
                                      "successor", "update",     "delete record"};

struct Op {
  Kind kind;  // for an insertion or a deletion, what it turned out to do
  std::string key, record;
};

struct Target {
  Op op;
  std::vector<std::uint8_t> keyBytes, dataBytes;  // the files before the call
  Model before, after;
};

// Runs `op` on handles 0; the status.
std::int16_t RunOp(const Op& op) {
  std::string k = op.key, r = op.record, found;
  switch (op.kind) {
    case Kind::kInsert:
    case Kind::kRootSplit:
    case Kind::kLeafSplit:
    case Kind::kCascade:
      return AddRecord(0, 0, k, r);
    case Kind::kDelete:
    case Kind::kMerge:
    case Kind::kSuccessor:
      return DeleteKey(0, k);
    case Kind::kUpdate:
      return UpdateRecord(0, r);
    case Kind::kDeleteRecord:
      return DeleteRecord(0, 0, k);
  }
  return kIoError;
}

// An update needs its record current first.
void Prepare(const Op& op) {
  if (op.kind != Kind::kUpdate) return;
  std::string k = op.key, found;
  GetEqual(0, 0, k, found);
}

struct Shape {
  std::uint16_t root, next, freeHead;
};
Shape ShapeOf(const std::vector<std::uint8_t>& key) {
  return {Get16(&key[kKhRootBlock]), Get16(&key[kKhNextBlock]), Get16(&key[kKhFreeBlockHead])};
}

// True when `key` is an entry of the root block and the root is not a leaf.
bool InInnerRoot(const std::vector<std::uint8_t>& file, const std::string& key, int keyLength) {
  const std::uint16_t root = Get16(&file[kKhRootBlock]);
  const std::uint8_t* node = &file[static_cast<std::size_t>(root) * kBlockSize];
  if (ChildAt(node, keyLength + kEntryOverhead, 0) == 0) return false;
  for (int i = 0; i < NodeCount(node); ++i) {
    if (std::memcmp(KeyAt(node, keyLength, i), key.data(), key.size()) == 0) return true;
  }
  return false;
}

int gStoresLeft = 0;
void KillAtStore() {
  if (--gStoresLeft == 0) raise(SIGKILL);
}

struct SweepTest : ApiTest, ::testing::WithParamInterface<int> {};

// Builds files with a workload that meets every kind of call, keeping the
// first call of each kind with the files and contents around it.
std::vector<Target> FindTargets(const std::string& k, const std::string& d, int keyLength) {
  constexpr int kRecordLength = 40;
  std::vector<Target> targets;
  std::set<Kind> found;
  std::mt19937 rng(7);
  std::vector<std::string> keys;
  const int count = keyLength == 1 ? 200 : keyLength == 24 ? 400 : 120;
  for (int i = 0; i < count; ++i) {
    std::string key = keyLength == 1 ? std::string(1, static_cast<char>(1 + i))
                                     : "k" + std::to_string(100000 + i);
    keys.push_back(Pad(key, static_cast<std::size_t>(keyLength)));
  }
  std::shuffle(keys.begin(), keys.end(), rng);
  std::vector<Op> ops;
  for (const std::string& key : keys) ops.push_back({Kind::kInsert, key, Pad("r" + key, 40)});
  for (int i = 0; i < 5; ++i) {
    ops.push_back({Kind::kUpdate, keys[static_cast<std::size_t>(i)], Pad("updated", 40)});
  }
  for (std::size_t i = 5; i < keys.size(); ++i) {
    ops.push_back({i % 7 == 0 ? Kind::kDeleteRecord : Kind::kDelete, keys[i], ""});
  }
  EXPECT_EQ(CreateKeyFile(k, static_cast<std::int16_t>(keyLength)), kOk);
  EXPECT_EQ(CreateDataFile(d, kRecordLength), kOk);
  EXPECT_EQ(OpenKeyFile(k, 0), kOk);
  EXPECT_EQ(OpenDataFile(d, 0), kOk);
  Model model;
  for (Op op : ops) {
    const std::vector<std::uint8_t> keyBefore = ReadHostFile(k), dataBefore = ReadHostFile(d);
    const bool inner = InInnerRoot(keyBefore, op.key, keyLength);
    const Model before = model;
    Prepare(op);
    EXPECT_EQ(RunOp(op), kOk);
    const Shape was = ShapeOf(keyBefore), now = ShapeOf(ReadHostFile(k));
    if (op.kind == Kind::kInsert) {
      model[op.key] = op.record;
      const int grown = now.next - was.next;
      const bool rootMoved = now.root != was.root;
      op.kind = grown >= 2 && (!rootMoved || grown >= 3) ? Kind::kCascade
                : rootMoved                              ? Kind::kRootSplit
                : grown == 1                             ? Kind::kLeafSplit
                                                         : Kind::kInsert;
    } else if (op.kind == Kind::kDelete) {
      model.erase(op.key);
      op.kind = now.freeHead != was.freeHead ? Kind::kMerge
                : inner                      ? Kind::kSuccessor
                                             : Kind::kDelete;
    } else if (op.kind == Kind::kDeleteRecord) {
      model.erase(op.key);
    } else {
      model[op.key] = op.record;
    }
    if (found.insert(op.kind).second) {
      targets.push_back({op, keyBefore, dataBefore, before, model});
    }
  }
  EXPECT_EQ(CloseKeyFile(0), kOk);
  EXPECT_EQ(CloseDataFile(0), kOk);
  return targets;
}

// A writer killed before and in the middle of every store of each kind of
// call (the journal's own stores included): once reopened, the files check
// clean and hold the state before the call or after it, nothing between.
TEST_P(SweepTest, AKilledCallIsAllOrNothing) {
  const int keyLength = GetParam();
  const std::string k = Path("s.ind"), d = Path("s.dat");
  const std::vector<Target> targets = FindTargets(k, d, keyLength);
  int kills = 0, undone = 0, kept = 0;
  std::string kinds;
  for (const Target& t : targets) {
    SCOPED_TRACE(kKindNames[static_cast<int>(t.op.kind)]);
    kinds += std::string(kinds.empty() ? "" : ", ") + kKindNames[static_cast<int>(t.op.kind)];
    for (int store = 1;; ++store) {
      SCOPED_TRACE(store);
      WriteHostFile(Path("s.ind"), t.keyBytes);
      WriteHostFile(Path("s.dat"), t.dataBytes);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (OpenKeyFile(k, 0) != kOk || OpenDataFile(d, 0) != kOk) _exit(3);
        Prepare(t.op);
        gStoresLeft = store;
        journalStepHook = KillAtStore;
        const std::int16_t s = RunOp(t.op);
        journalStepHook = nullptr;
        CloseKeyFile(0);
        CloseDataFile(0);
        _exit(s == kOk ? 0 : 4);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
      Model now;
      ASSERT_TRUE(CheckedRead(k, d, now));
      if (!killed) {
        EXPECT_EQ(now, t.after);
        break;
      }
      ++kills;
      if (now == t.before) {
        ++undone;
      } else {
        ++kept;
        EXPECT_EQ(now, t.after);
      }
    }
  }
  std::printf("key length %d: %s; %d kills, %d undone, %d kept\n", keyLength, kinds.c_str(), kills,
              undone, kept);
  EXPECT_GE(targets.size(), keyLength == 1 ? 7u : 9u);
}

INSTANTIATE_TEST_SUITE_P(KeyLengths, SweepTest, ::testing::Values(1, 24, 64));

// ---- Sharing ------------------------------------------------------------------------

constexpr int kSharedKey = 24;
constexpr int kSharedRecord = 720;

struct SharingTest : ApiTest {
  void SetUp() override {
    ASSERT_EQ(CreateKeyFile(Path("p.ind"), kSharedKey), kOk);
    ASSERT_EQ(CreateDataFile(Path("p.dat"), kSharedRecord), kOk);
  }
  std::string K() const { return Path("p.ind"); }
  std::string D() const { return Path("p.dat"); }
};

std::string WriterKey(int writer, int i) {
  return Pad("w" + std::to_string(writer) + "-" + std::to_string(100000 + i), kSharedKey);
}
std::string RecordFor(const std::string& key, int version) {
  return Pad(key + "/" + std::to_string(version), kSharedRecord);
}

// Retries a call that met another holder's lock.
template <typename F>
std::int16_t Retry(F call) {
  std::int16_t s;
  while ((s = call()) == kLockInForce) {
  }
  return s;
}

// One writer: adds its keys in a shuffled order, deletes every fourth and
// updates every fifth; answers whether every call succeeded.
bool Write(int writer, int count, Model* expected) {
  std::vector<int> order(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) order[static_cast<std::size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(writer)));
  bool ok = true;
  for (int i : order) {
    std::string k = WriterKey(writer, i), r = RecordFor(k, 0);
    ok = ok && Retry([&] { return AddRecord(0, 0, k, r); }) == kOk;
    if (expected != nullptr) (*expected)[k] = r;
  }
  for (int i = 0; i < count; ++i) {
    std::string k = WriterKey(writer, i), found;
    if (i % 4 == 0) {
      ok = ok && Retry([&] { return DeleteRecord(0, 0, k); }) == kOk;
      if (expected != nullptr) expected->erase(k);
    } else if (i % 5 == 0) {
      std::string r = RecordFor(k, 1);
      // GetEqual and UpdateRecord are two calls: another writer's call between
      // them leaves the current record as it was (no one else touches this key).
      ok = ok && Retry([&] { return GetEqual(0, 0, k, found); }) == kOk;
      ok = ok && Retry([&] { return UpdateRecord(0, r); }) == kOk;
      if (expected != nullptr) (*expected)[k] = r;
    }
  }
  return ok;
}

// A reader stepping through the keys while writers split around it: every
// step lands after the key before it. Runs until `stop` has data or closes.
bool Read(int stop) {
  bool ordered = true;
  for (;;) {
    std::string key, record, previous;
    std::int16_t s = Retry([&] { return GetFirst(0, 0, key, record); });
    while (s == kOk) {
      ordered = ordered && (previous.empty() || key > previous);
      ordered = ordered && record.compare(0, kSharedKey, key) == 0;
      previous = key;
      s = Retry([&] { return GetNext(0, 0, key, record); });
    }
    ordered = ordered && (s == kEndOfFile || s == kEmptyFile);
    pollfd p{stop, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) return ordered;
  }
}

void Expect(Model& expected, int writer, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string k = WriterKey(writer, i);
    if (i % 4 == 0) continue;
    expected[k] = RecordFor(k, i % 5 == 0 ? 1 : 0);
  }
}

// Processes adding, deleting and updating on one pair at once, with readers
// stepping through it; the readers close last. Every call is there.
TEST_F(SharingTest, ProcessesWriteAndReadAtOnce) {
  constexpr int kCount = 400;
  for (const int writers : {2, 4}) {
    SCOPED_TRACE(writers);
    static_cast<void>(RemoveFile(K()));  // absent on the first round
    static_cast<void>(RemoveFile(D()));
    ASSERT_EQ(CreateKeyFile(K(), kSharedKey), kOk);
    ASSERT_EQ(CreateDataFile(D(), kSharedRecord), kOk);
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    std::vector<pid_t> writerPids, readerPids;
    for (int c = 0; c < writers + 2; ++c) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(stop[1]);
        if (OpenKeyFile(K(), 0) != kOk || OpenDataFile(D(), 0) != kOk) _exit(3);
        const bool ok = c < writers ? Write(c, kCount, nullptr) : Read(stop[0]);
        const bool closed = CloseKeyFile(0) == kOk && CloseDataFile(0) == kOk;
        _exit(!ok ? 5 : !closed ? 6 : 0);
      }
      (c < writers ? writerPids : readerPids).push_back(pid);
    }
    close(stop[0]);
    for (pid_t pid : writerPids) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    close(stop[1]);
    for (pid_t pid : readerPids) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    Model expected, now;
    for (int c = 0; c < writers; ++c) Expect(expected, c, kCount);
    ASSERT_TRUE(CheckedRead(K(), D(), now));
    EXPECT_EQ(now.size(), expected.size());
    EXPECT_TRUE(now == expected);
    std::printf("%d writers and 2 readers: %d calls each, %zu keys expected, %zu found\n", writers,
                kCount + kCount / 4 + 2 * (kCount / 5), expected.size(), now.size());
  }
}

// Two handles of one process on one pair: each sees the other's changes, a
// step continues after the key it stood on though the other split the
// leaves meanwhile, and the handle that only read closes last without
// writing back a stale header.
TEST_F(SharingTest, TwoHandlesOfOneProcess) {
  for (std::int16_t h : {0, 1}) {
    ASSERT_EQ(OpenKeyFile(K(), h), kOk);
    ASSERT_EQ(OpenDataFile(D(), h), kOk);
  }
  Model expected;
  std::string key, record, previous;
  for (int i = 0; i < 600; ++i) {
    std::string k = WriterKey(i % 2, (i * 7919) % 600), r = RecordFor(k, 0);
    const std::int16_t h = static_cast<std::int16_t>(i % 2);
    ASSERT_EQ(AddRecord(h, h, k, r), kOk);
    expected[k] = r;
    // Handle 1 finds what handle 0 added, and steps on meanwhile.
    std::string probe = k, found;
    ASSERT_EQ(GetEqual(1 - h, 1 - h, probe, found), kOk);
    EXPECT_EQ(found, r);
  }
  ASSERT_EQ(GetFirst(1, 1, key, record), kOk);
  for (int i = 0; i < 100; ++i) {
    std::string k = WriterKey(2, i), r = RecordFor(k, 0);
    ASSERT_EQ(AddRecord(0, 0, k, r), kOk);
    expected[k] = r;
    previous = key;
    const std::int16_t s = GetNext(1, 1, key, record);
    if (s == kEndOfFile) break;
    ASSERT_EQ(s, kOk);
    EXPECT_GT(key, previous);
  }
  std::int16_t length = 0, number = 0;
  std::int32_t count = 0;
  EXPECT_EQ(KeyFileInfo(1, length, count, number), kOk);
  EXPECT_EQ(static_cast<std::size_t>(count), expected.size());
  ASSERT_EQ(CloseKeyFile(0), kOk);
  ASSERT_EQ(CloseDataFile(0), kOk);
  ASSERT_EQ(CloseKeyFile(1), kOk);
  ASSERT_EQ(CloseDataFile(1), kOk);
  Model now;
  ASSERT_TRUE(CheckedRead(K(), D(), now));
  EXPECT_TRUE(now == expected);
}

// A handle whose position lies after the last key of a node (a search past
// every key, a walk that reached the end) finds its place again after the
// other handle changed the pair: a step back lands on the last key, a step on
// stays at the end.
TEST_F(SharingTest, APositionAfterANodesLastKeyIsFoundAgain) {
  constexpr int kKeys = 200;  // a tree of several levels
  for (std::int16_t h : {0, 1}) {
    ASSERT_EQ(OpenKeyFile(K(), h), kOk);
    ASSERT_EQ(OpenDataFile(D(), h), kOk);
  }
  for (int i = 0; i < kKeys; ++i) {
    std::string k = WriterKey(1, i), r = RecordFor(k, 0);
    ASSERT_EQ(AddRecord(0, 0, k, r), kOk);
  }
  for (const bool byWalk : {false, true}) {
    SCOPED_TRACE(byWalk ? "after a walk to the end" : "after a search past every key");
    for (const bool back : {true, false}) {
      SCOPED_TRACE(back ? "GetPrev" : "GetNext");
      std::string key, record;
      if (byWalk) {
        std::int16_t s = GetFirst(1, 1, key, record);
        while (s == kOk) s = GetNext(1, 1, key, record);
        ASSERT_EQ(s, kEndOfFile);
      } else {
        std::string probe = WriterKey(2, 0);
        ASSERT_EQ(GetEqual(1, 1, probe, record), kKeyNotFound);
      }
      // A key far from the position, so that only the handle's view moved.
      std::string k = WriterKey(0, back ? 1 : 2), r = RecordFor(k, 0);
      ASSERT_EQ(AddRecord(0, 0, k, r), kOk);
      if (back) {
        ASSERT_EQ(GetPrev(1, 1, key, record), kOk);
        EXPECT_EQ(key, WriterKey(1, kKeys - 1));
      } else {
        EXPECT_EQ(GetNext(1, 1, key, record), kEndOfFile);
      }
      ASSERT_EQ(DeleteRecord(0, 0, k), kOk);
    }
  }
  for (std::int16_t h : {0, 1}) {
    ASSERT_EQ(CloseKeyFile(h), kOk);
    ASSERT_EQ(CloseDataFile(h), kOk);
  }
}

// A search that found nothing leaves the position between the keys around
// the sought one, and another handle then adds keys in that gap: the next
// step still starts from the sought key, so GetNext answers the first key
// after it (a new one included) and GetPrev the last key before it.
TEST_F(SharingTest, APositionBetweenKeysStaysAtTheSoughtKey) {
  for (std::int16_t h : {0, 1}) {
    ASSERT_EQ(OpenKeyFile(K(), h), kOk);
    ASSERT_EQ(OpenDataFile(D(), h), kOk);
  }
  // Keys 0, 10, 20, ... so that every gap has room; enough for several levels.
  for (int i = 0; i < 2000; i += 10) {
    std::string k = WriterKey(0, i), r = RecordFor(k, 0);
    ASSERT_EQ(AddRecord(0, 0, k, r), kOk);
  }
  struct Case {
    int sought;
    std::vector<int> added;  // by the other handle, after the search
    bool back;
    int expected;
  };
  const Case cases[] = {
      {505, {507}, false, 507}, {505, {507}, true, 500},       {505, {503}, true, 503},
      {505, {503}, false, 510}, {505, {503, 507}, false, 507}, {505, {505}, false, 510},
      {505, {505}, true, 500},  {1995, {1997}, false, 1997},   {3, {1}, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "sought " << c.sought << (c.back ? ", GetPrev" : ", GetNext"));
    std::string probe = WriterKey(0, c.sought), key, record;
    ASSERT_EQ(GetEqual(1, 1, probe, record), kKeyNotFound);
    for (int a : c.added) {
      std::string k = WriterKey(0, a), r = RecordFor(k, 0);
      ASSERT_EQ(AddRecord(0, 0, k, r), kOk);
    }
    ASSERT_EQ(c.back ? GetPrev(1, 1, key, record) : GetNext(1, 1, key, record), kOk);
    EXPECT_EQ(key, WriterKey(0, c.expected));
    for (int a : c.added) {
      std::string k = WriterKey(0, a);
      ASSERT_EQ(DeleteRecord(0, 0, k), kOk);
    }
  }
  // A removal leaves the position where the removed key was, likewise.
  for (const bool back : {false, true}) {
    SCOPED_TRACE(back ? "GetPrev after a removal" : "GetNext after a removal");
    std::string gone = WriterKey(0, 500), added = WriterKey(0, 503), r = RecordFor(added, 0), key,
                record;
    ASSERT_EQ(DeleteRecord(1, 1, gone), kOk);
    ASSERT_EQ(AddRecord(0, 0, added, r), kOk);
    ASSERT_EQ(back ? GetPrev(1, 1, key, record) : GetNext(1, 1, key, record), kOk);
    EXPECT_EQ(key, WriterKey(0, back ? 490 : 503));
    ASSERT_EQ(DeleteRecord(0, 0, added), kOk);
    r = RecordFor(gone, 0);
    ASSERT_EQ(AddRecord(0, 0, gone, r), kOk);
  }
  for (std::int16_t h : {0, 1}) {
    ASSERT_EQ(CloseKeyFile(h), kOk);
    ASSERT_EQ(CloseDataFile(h), kOk);
  }
}

// A holder killed holding the lock: the other process's next call recovers
// the lock and the journal and goes on.
TEST_F(SharingTest, AHolderKilledWithTheLockBlocksNoOne) {
  ASSERT_EQ(OpenKeyFile(K(), 0), kOk);
  ASSERT_EQ(OpenDataFile(D(), 0), kOk);
  std::string a = WriterKey(0, 1), ra = RecordFor(a, 0);
  ASSERT_EQ(AddRecord(0, 0, a, ra), kOk);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (OpenKeyFile(K(), 1) != kOk || OpenDataFile(D(), 1) != kOk) _exit(3);
    std::string b = WriterKey(0, 2), rb = RecordFor(b, 0);
    gStoresLeft = 6;  // inside the insertion, the lock held
    journalStepHook = KillAtStore;
    AddRecord(1, 1, b, rb);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  std::string c = WriterKey(0, 3), rc = RecordFor(c, 0);
  EXPECT_EQ(AddRecord(0, 0, c, rc), kOk);
  Model now;
  EXPECT_TRUE(ReadAll(0, now));
  EXPECT_EQ(now, (Model{{a, ra}, {c, rc}}));
  ASSERT_EQ(CloseKeyFile(0), kOk);
  ASSERT_EQ(CloseDataFile(0), kOk);
  ASSERT_TRUE(CheckedRead(K(), D(), now));
}

// Another process's calls that grow a file land between an open's first
// look at the file and its lock (the seam's open hook; no timing). The
// opener must read what they committed, and its own next call, whether it
// succeeds, fails or is killed, must never cut or zero it. The writer adds
// enough to grow both files past the growth it had reserved at the opener's
// first look, and to split the key file's blocks many times.
TEST_F(SharingTest, AnOpenSeesWhatAnotherProcessCommittedBeforeItsLock) {
  enum class Next { kRead, kFail, kKill };
  constexpr int kBefore = 20, kDuring = 2500;
  for (const bool keyFirst : {true, false}) {
    for (const Next next : {Next::kRead, Next::kFail, Next::kKill}) {
      SCOPED_TRACE(std::string(keyFirst ? "key file" : "data file") + ", next call " +
                   (next == Next::kRead   ? "reads"
                    : next == Next::kFail ? "fails"
                                          : "is killed"));
      // Absent in the first round: only the next creates count.
      static_cast<void>(RemoveFile(K()));
      static_cast<void>(RemoveFile(D()));
      ASSERT_EQ(CreateKeyFile(K(), kSharedKey), kOk);
      ASSERT_EQ(CreateDataFile(D(), kSharedRecord), kOk);
      int go[2], done[2];
      ASSERT_EQ(pipe(go), 0);
      ASSERT_EQ(pipe(done), 0);
      const pid_t writer = fork();
      ASSERT_GE(writer, 0);
      if (writer == 0) {
        // Adds its first keys, waits for the opener's first look, adds the
        // rest, reports, and keeps the files open until the pipe closes.
        close(go[1]);
        close(done[0]);
        if (OpenKeyFile(K(), 0) != kOk || OpenDataFile(D(), 0) != kOk) _exit(3);
        bool ok = true;
        for (int i = 0; i < kBefore + kDuring; ++i) {
          char c = 0;
          if (i == kBefore && read(go[0], &c, 1) != 1) _exit(4);
          std::string k = WriterKey(0, i), r = RecordFor(k, 0);
          ok = ok && Retry([&] { return AddRecord(0, 0, k, r); }) == kOk;
          if (i == kBefore + kDuring - 1 && write(done[1], "d", 1) != 1) _exit(4);
        }
        char c = 0;
        while (read(go[0], &c, 1) > 0) {
        }
        _exit(ok && CloseKeyFile(0) == kOk && CloseDataFile(0) == kOk ? 0 : 5);
      }
      close(go[0]);
      close(done[1]);
      const pid_t opener = fork();
      ASSERT_GE(opener, 0);
      if (opener == 0) {
        const std::string first = CanonicalName(keyFirst ? K() : D());
        SetOpenHook([&](const std::string& canonical) {
          if (canonical != first) return;
          char c = 0;
          if (write(go[1], "g", 1) != 1 || read(done[0], &c, 1) != 1) _exit(6);
          SetOpenHook(nullptr);
        });
        const bool opened = keyFirst ? OpenKeyFile(K(), 1) == kOk && OpenDataFile(D(), 1) == kOk
                                     : OpenDataFile(D(), 1) == kOk && OpenKeyFile(K(), 1) == kOk;
        if (!opened) _exit(7);
        // A changing call comes first, so that it journals whatever length
        // the open took the file to have.
        for (int i = 0; next == Next::kRead && i < kBefore + kDuring; i += 7) {
          std::string k = WriterKey(0, i), found;
          const std::int16_t s = GetEqual(1, 1, k, found);
          if (s != kOk || found != RecordFor(k, 0)) {
            std::fprintf(stderr, "GetEqual of key %d: status %d\n", i, s);
            _exit(8);
          }
        }
        std::string k = WriterKey(1, 0), r = RecordFor(k, 0);
        if (next == Next::kFail) {
          FailNth(HostOp::kWrite, 1, ENOSPC, keyFirst ? D() : K());
          if (AddRecord(1, 1, k, r) != kDiskFull) _exit(9);
          ClearFaults();
        } else if (next == Next::kKill) {
          gStoresLeft = 4;  // inside the insertion, after its first saves
          journalStepHook = KillAtStore;
          AddRecord(1, 1, k, r);
          _exit(10);
        }
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(opener, &status, 0), opener);
      if (next == Next::kKill) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      }
      close(go[1]);
      close(done[0]);
      ASSERT_EQ(waitpid(writer, &status, 0), writer);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      Model expected, now;
      for (int i = 0; i < kBefore + kDuring; ++i) {
        const std::string k = WriterKey(0, i);
        expected[k] = RecordFor(k, 0);
      }
      ASSERT_TRUE(CheckedRead(K(), D(), now));
      now.erase(WriterKey(1, 0));  // the killed call's key may be there whole
      EXPECT_TRUE(now == expected) << now.size() << " keys, " << expected.size() << " expected";
    }
  }
}

// One process holds the pair open while another opens it, adds a record
// and closes it again and again: the growth each reserves is the file's,
// shared, so the files stay within their content and one step of growth
// (an eighth of the file, at least 64 KiB, plus a reservation's rounding).
TEST_F(SharingTest, GrowthIsReservedOncePerFileWhileShared) {
  constexpr int kRounds = 1000;
  ASSERT_EQ(OpenKeyFile(K(), 0), kOk);
  ASSERT_EQ(OpenDataFile(D(), 0), kOk);
  std::string k0 = WriterKey(0, 0), r0 = RecordFor(k0, 0);
  ASSERT_EQ(AddRecord(0, 0, k0, r0), kOk);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 1; i <= kRounds; ++i) {
      if (OpenKeyFile(K(), 1) != kOk || OpenDataFile(D(), 1) != kOk) _exit(3);
      std::string k = WriterKey(1, i), r = RecordFor(k, 0);
      if (const std::int16_t s = AddRecord(1, 1, k, r); s != kOk) {
        std::fprintf(stderr, "round %d: AddRecord %d\n", i, s);
        _exit(4);
      }
      if (CloseKeyFile(1) != kOk || CloseDataFile(1) != kOk) _exit(5);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::int16_t keyLength = 0, recordLength = 0, number = 0;
  std::int32_t keys = 0, records = 0;
  ASSERT_EQ(KeyFileInfo(0, keyLength, keys, number), kOk);
  ASSERT_EQ(DataFileInfo(0, recordLength, records, number), kOk);
  ASSERT_EQ(keys, kRounds + 1);
  const auto within = [](const std::string& path, std::uint64_t content) {
    const std::uint64_t size = ReadHostFile(path).size();
    const std::uint64_t step = std::max<std::uint64_t>(64 * 1024, content / 8) + 4096;
    return ::testing::AssertionResult(size <= content + step)
           << path << ": " << size << " bytes for " << content << " of content";
  };
  EXPECT_TRUE(within(D(), kDataHeaderSize + std::uint64_t{kSharedRecord} * (kRounds + 1)));
  // The key file's blocks: at most one in two entries' worth wasted by splits.
  EXPECT_TRUE(within(K(), kBlockSize * (2 + 2 * (kRounds + 1) * (kSharedKey + 8) / kBlockSize)));
  ASSERT_EQ(CloseKeyFile(0), kOk);
  ASSERT_EQ(CloseDataFile(0), kOk);
}

// Random SIGKILLs of a writer on the same files, round after round
// (KEYBOX_KILL_ROUNDS, default 20). The writer logs each call before and
// after it to a file outside the process: every acknowledged call is there,
// the one in flight all or nothing, and the files check clean.
TEST_F(SharingTest, RandomKillSoak) {
  const char* env = std::getenv("KEYBOX_KILL_ROUNDS");
  const int rounds = env != nullptr ? std::atoi(env) : 20;
  const std::string log = Path("log");
  Model model;
  int inCall = 0, lost = 0, acknowledged = 0;
  std::mt19937 rng(11);
  for (int round = 0; round < rounds; ++round) {
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    ASSERT_GE(logFd, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (OpenKeyFile(K(), 0) != kOk || OpenDataFile(D(), 0) != kOk) _exit(3);
      std::mt19937 own(static_cast<unsigned>(round));
      for (int i = 0;; ++i) {
        // Adds new keys, deletes some of this round's, updates others.
        const int pick = static_cast<int>(own() % 10);
        std::string k = WriterKey(round, pick < 6 ? i : static_cast<int>(own() % (i + 1)));
        std::string r = RecordFor(k, i), found;
        const char op = pick < 6 ? 'A' : pick < 8 ? 'D' : 'U';
        if (op == 'U' && GetEqual(0, 0, k, found) != kOk) continue;
        const std::string intent = std::string(1, op) + k + r + "\n";
        if (write(logFd, intent.data(), intent.size()) < 0) _exit(6);
        const std::int16_t s = op == 'A'   ? AddRecord(0, 0, k, r)
                               : op == 'D' ? DeleteRecord(0, 0, k)
                                           : UpdateRecord(0, r);
        const std::string done = s == kOk ? "+\n" : "-\n";
        if (write(logFd, done.data(), done.size()) < 0) _exit(6);
      }
    }
    usleep(static_cast<useconds_t>(2000 + rng() % 30000));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(logFd);
    // The log: intent lines, each followed by "+" (done), "-" (refused) or
    // nothing (the call the kill cut).
    const std::vector<std::uint8_t> bytes = ReadHostFile(log);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t entry = 1 + kSharedKey + kSharedRecord + 1;
    const auto apply = [](Model& m, char op, const std::string& k, const std::string& r) {
      if (op == 'D') {
        m.erase(k);
      } else {
        m[k] = r;
      }
    };
    bool pending = false;
    char pendingOp = 0;
    std::string pendingKey, pendingRecord;
    for (std::size_t at = 0; at + entry <= text.size();) {
      const char op = text[at];
      const std::string k = text.substr(at + 1, kSharedKey);
      const std::string r = text.substr(at + 1 + kSharedKey, kSharedRecord);
      at += entry;
      if (at + 2 > text.size()) {
        pending = true;
        pendingOp = op;
        pendingKey = k;
        pendingRecord = r;
        break;
      }
      if (text[at] == '+') {
        apply(model, op, k, r);
        ++acknowledged;
      }
      at += 2;
    }
    Model pendingAfter;
    if (pending) {
      pendingAfter = model;
      apply(pendingAfter, pendingOp, pendingKey, pendingRecord);
    }
    Model now;
    ASSERT_TRUE(CheckedRead(K(), D(), now));
    if (pending) ++inCall;
    if (now == model) continue;
    if (pending && now == pendingAfter) {
      model = now;
      continue;
    }
    ++lost;
    ADD_FAILURE() << "round " << round << ": " << now.size() << " keys, " << model.size()
                  << " expected";
    model = now;
  }
  std::printf("%d rounds, %d killed inside a call, %d acknowledged calls, %d rounds lost calls\n",
              rounds, inCall, acknowledged, lost);
}

// ---- Threads ------------------------------------------------------------------------

// Threads on separate handles and pairs, and two threads on two handles of
// one shared pair: the library serializes them (run under ThreadSanitizer by
// scripts/tsan).
TEST_F(SharingTest, ThreadsOnSeparateAndSharedFiles) {
  ASSERT_EQ(CreateKeyFile(Path("q.ind"), kSharedKey), kOk);
  ASSERT_EQ(CreateDataFile(Path("q.dat"), 64), kOk);
  ASSERT_EQ(OpenKeyFile(Path("q.ind"), 0), kOk);
  ASSERT_EQ(OpenDataFile(Path("q.dat"), 0), kOk);
  for (std::int16_t h : {1, 2}) {
    ASSERT_EQ(OpenKeyFile(K(), h), kOk);
    ASSERT_EQ(OpenDataFile(D(), h), kOk);
  }
  constexpr int kCount = 300;
  std::vector<std::thread> threads;
  std::vector<int> failures(3, 0);
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([t, &failures] {
      const auto h = static_cast<std::int16_t>(t);
      for (int i = 0; i < kCount; ++i) {
        std::string k = WriterKey(t, i), r = RecordFor(k, 0), found;
        if (AddRecord(h, h, k, r) != kOk) ++failures[static_cast<std::size_t>(t)];
        std::string probe = k;
        if (GetEqual(h, h, probe, found) != kOk) ++failures[static_cast<std::size_t>(t)];
        std::string next = k;
        GetNext(h, h, next, found);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(3, 0));
  std::int16_t length = 0, number = 0;
  std::int32_t count = 0;
  EXPECT_EQ(KeyFileInfo(0, length, count, number), kOk);
  EXPECT_EQ(count, kCount);
  EXPECT_EQ(KeyFileInfo(1, length, count, number), kOk);
  EXPECT_EQ(count, 2 * kCount);
}

}  // namespace
}  // namespace keybox::internal
