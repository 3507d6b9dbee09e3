// SPDX-License-Identifier: MIT
// Power loss: the harness of crash_testing.h on its own (the states it
// makes from a write and a sync, the loss it finds in calls a flush does
// not make durable), and workloads of durable transactions, after each of
// whose crash states the files must check clean and hold what the durable
// commits made, or a later transaction whole, never a part.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_testing.h"
#include "checker.h"
#include "crash_testing.h"
#include "engine_testing.h"
#include "journal.h"
#include "transaction_testing.h"

namespace keybox::internal {
namespace {

constexpr int kKeyLength = 24;
constexpr int kRecordLength = 40;

// ---- The states of one file --------------------------------------------------------

struct CrashStatesTest : ::testing::Test {
  TempDir dir;
  std::mt19937_64 rng{TestSeed(17)};

  void Put(const std::string& name, const std::vector<std::uint8_t>& bytes, off_t at = 0) {
    const int fd = open(dir.File(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
};

// Two sectors written after the sync: every state holds each of them whole,
// old or new, and all four mixtures come up; a sync leaves one state.
TEST_F(CrashStatesTest, UnsyncedSectorsLandWholeInAnySubset) {
  ASSERT_NO_FATAL_FAILURE(Put("f", std::vector<std::uint8_t>(4 * kSectorSize, 'a')));
  CrashRecorder recorder(dir.path);
  // Sector 1 and the first half of sector 3 change.
  ASSERT_NO_FATAL_FAILURE(Put("f", std::vector<std::uint8_t>(kSectorSize, 'b'), kSectorSize));
  ASSERT_NO_FATAL_FAILURE(
      Put("f", std::vector<std::uint8_t>(kSectorSize / 2, 'c'), 3 * kSectorSize));
  recorder.Point("test");
  ASSERT_EQ(recorder.points().size(), 1u);
  const CrashPoint& point = recorder.points()[0];
  ASSERT_EQ(point.files.size(), 1u);
  EXPECT_EQ(point.files[0].sectors, (std::vector<std::uint32_t>{1, 3}));
  std::set<std::pair<char, char>> seen;
  for (int i = 0; i < 200; ++i) {
    const DiskState state = MakeDiskState(point, CrashChoice::kRandom, rng);
    const std::vector<std::uint8_t>& f = state.at("f");
    ASSERT_EQ(f.size(), 4 * kSectorSize);
    const auto whole = [&](std::size_t sector, char a, char b) {
      const char first = static_cast<char>(f[sector * kSectorSize]);
      for (std::size_t j = 0; j < kSectorSize; ++j) {
        const char want = j < (b == 'c' ? kSectorSize / 2 : kSectorSize) ? first : 'a';
        if (first != a && first != b) return '?';
        if (static_cast<char>(f[sector * kSectorSize + j]) != (first == a ? 'a' : want)) return '?';
      }
      return first;
    };
    const char one = whole(1, 'a', 'b'), three = whole(3, 'a', 'c');
    ASSERT_NE(one, '?') << "sector 1 torn";
    ASSERT_NE(three, '?') << "sector 3 torn";
    seen.insert({one, three});
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(MakeDiskState(point, CrashChoice::kSyncedOnly, rng).at("f"),
            std::vector<std::uint8_t>(4 * kSectorSize, 'a'));

  recorder.SyncedPath(dir.File("f"));
  const CrashPoint& synced = recorder.points().back();
  EXPECT_EQ(synced.Unsynced(), 0u);
  EXPECT_EQ(MakeDiskState(synced, CrashChoice::kSyncedOnly, rng),
            MakeDiskState(synced, CrashChoice::kEverything, rng));
}

// A sector stored twice since the sync, and one stored and then put back
// as it was: a state may hold any value either had at a point since.
TEST_F(CrashStatesTest, ASectorMayHoldAnyValueItHadSinceTheSync) {
  ASSERT_NO_FATAL_FAILURE(Put("f", std::vector<std::uint8_t>(2 * kSectorSize, 'a')));
  CrashRecorder recorder(dir.path);
  ASSERT_NO_FATAL_FAILURE(Put("f", std::vector<std::uint8_t>(kSectorSize, 'b'), 0));
  ASSERT_NO_FATAL_FAILURE(Put("f", std::vector<std::uint8_t>(kSectorSize, 'x'), kSectorSize));
  recorder.Point("test");
  ASSERT_NO_FATAL_FAILURE(Put("f", std::vector<std::uint8_t>(kSectorSize, 'c'), 0));
  ASSERT_NO_FATAL_FAILURE(Put("f", std::vector<std::uint8_t>(kSectorSize, 'a'), kSectorSize));
  recorder.Point("test");
  const CrashPoint& point = recorder.points().back();
  std::set<std::pair<char, char>> seen;
  for (int i = 0; i < 400; ++i) {
    const std::vector<std::uint8_t> f = MakeDiskState(point, CrashChoice::kRandom, rng).at("f");
    ASSERT_EQ(f.size(), 2 * kSectorSize);
    for (std::size_t j = 0; j < kSectorSize; ++j) {
      ASSERT_EQ(f[j], f[0]);
      ASSERT_EQ(f[kSectorSize + j], f[kSectorSize]);
    }
    seen.insert({static_cast<char>(f[0]), static_cast<char>(f[kSectorSize])});
  }
  EXPECT_EQ(seen, (std::set<std::pair<char, char>>{
                      {'a', 'a'}, {'b', 'a'}, {'c', 'a'}, {'a', 'x'}, {'b', 'x'}, {'c', 'x'}}));
  // Everything landed is the content at the point.
  const std::vector<std::uint8_t> all = MakeDiskState(point, CrashChoice::kEverything, rng).at("f");
  EXPECT_EQ(all[0], 'c');
  EXPECT_EQ(all[kSectorSize], 'a');
  // A sync forgets the earlier values.
  recorder.SyncedPath(dir.File("f"));
  EXPECT_EQ(recorder.points().back().Unsynced(), 0u);
}

// A file created after the directory's sync may be missing; one removed may
// still be there with its last content; growth may be lost; a directory
// sync makes the names durable.
TEST_F(CrashStatesTest, NamesAndLengthsNotSyncedMayGoEitherWay) {
  ASSERT_NO_FATAL_FAILURE(Put("old", std::vector<std::uint8_t>(kSectorSize, 'o')));
  ASSERT_NO_FATAL_FAILURE(Put("grows", std::vector<std::uint8_t>(kSectorSize, 'g')));
  CrashRecorder recorder(dir.path);
  ASSERT_NO_FATAL_FAILURE(Put("new", std::vector<std::uint8_t>(10, 'n')));
  recorder.SyncedPath(dir.File("new"));  // the file, not its name
  ASSERT_EQ(unlink(dir.File("old").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(Put("grows", std::vector<std::uint8_t>(kSectorSize, 'h'), kSectorSize));
  recorder.Point("test");
  const CrashPoint point = recorder.points().back();
  std::set<std::string> shapes;
  for (int i = 0; i < 200; ++i) {
    const DiskState state = MakeDiskState(point, CrashChoice::kRandom, rng);
    std::string shape;
    for (const auto& [name, bytes] : state)
      shape += name + ":" + std::to_string(bytes.size()) + " ";
    if (state.count("old") != 0) {
      ASSERT_EQ(state.at("old"), std::vector<std::uint8_t>(kSectorSize, 'o'));
    }
    if (state.count("new") != 0) {
      ASSERT_EQ(state.at("new"), std::vector<std::uint8_t>(10, 'n'));
    }
    ASSERT_EQ(state.count("grows"), 1u);
    shapes.insert(shape);
  }
  // old and new each there or not, grows at either length.
  EXPECT_EQ(shapes.size(), 8u);
  EXPECT_EQ(MakeDiskState(point, CrashChoice::kSyncedOnly, rng).count("new"), 0u);
  EXPECT_EQ(MakeDiskState(point, CrashChoice::kEverything, rng).count("old"), 0u);

  recorder.SyncedPath(dir.path);
  recorder.SyncedPath(dir.File("grows"));
  const CrashPoint& synced = recorder.points().back();
  EXPECT_EQ(synced.Unsynced(), 0u);
  const DiskState state = MakeDiskState(synced, CrashChoice::kRandom, rng);
  EXPECT_EQ(state.count("old"), 0u);
  EXPECT_EQ(state.at("new").size(), 10u);
  EXPECT_EQ(state.at("grows").size(), 2 * kSectorSize);
}

// ---- Replays of a workload -----------------------------------------------------------

// The files of a workload, the contents it may leave, and the replay of the
// crash states of its points.
struct CrashWorkload {
  TempDir dir;
  std::string p = dir.File("p.ind"), s = dir.File("s.ind"), d = dir.File("d.dat");
  TxnModel model{kKeyLength, kRecordLength};
  // contents[i]: the files after the workload's i-th step (0: at the start).
  std::vector<TxnContent> contents;
  // The ranges of contents a crash state may hold, by the points' tags.
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::unique_ptr<CrashRecorder> recorder;
  // Whether the count of live records must match too. A plain insertion
  // keeps the data file's journal before the key file's, so a call cut
  // between the two leaves its record live and named by no key; a
  // transaction is all or nothing on every file.
  bool wholeFiles = true;

  CrashWorkload() = default;
  CrashWorkload(const CrashWorkload&) = delete;
  CrashWorkload& operator=(const CrashWorkload&) = delete;
  // A test that stopped early leaves no hook, transaction or handle behind.
  ~CrashWorkload() {
    recorder.reset();
    AbortTransaction();
    CloseKeyFile(kTxnPrimary);
    CloseKeyFile(kTxnSecondary);
    CloseDataFile(kTxnData);
  }

  void Create() {
    ASSERT_EQ(CreateKeyFile(p, kKeyLength), kOk);
    ASSERT_EQ(CreateKeyFile(s, kKeyLength), kOk);
    ASSERT_EQ(CreateDataFile(d, kRecordLength), kOk);
    ASSERT_EQ(OpenKeyFile(p, kTxnPrimary), kOk);
    ASSERT_EQ(OpenKeyFile(s, kTxnSecondary), kOk);
    ASSERT_EQ(OpenDataFile(d, kTxnData), kOk);
    contents.push_back(model.Content());
  }
  void Close() {
    EXPECT_EQ(CloseKeyFile(kTxnPrimary), kOk);
    EXPECT_EQ(CloseKeyFile(kTxnSecondary), kOk);
    EXPECT_EQ(CloseDataFile(kTxnData), kOk);
  }
  void Start() {
    recorder = std::make_unique<CrashRecorder>(dir.path);
    Allow(contents.size() - 1, contents.size() - 1);
  }
  // From now on a crash may leave contents[from] to contents[to].
  void Allow(std::size_t from, std::size_t to) {
    ranges.emplace_back(from, to);
    recorder->Mark(static_cast<int>(ranges.size() - 1));
  }
  // The model's state as the workload's next content.
  void Reached() { contents.push_back(model.Content()); }

  // Opens the files as a state left them (the opens recover them), reads
  // them, closes them and checks them: empty, or what went wrong.
  std::string Recover(TxnContent& got) {
    std::int16_t status = OpenKeyFile(p, kTxnPrimary);
    if (status == kOk) status = OpenKeyFile(s, kTxnSecondary);
    if (status == kOk) status = OpenDataFile(d, kTxnData);
    if (status == kOk) status = ReadContent(kTxnPrimary, kTxnSecondary, kTxnData, got);
    CloseKeyFile(kTxnPrimary);
    CloseKeyFile(kTxnSecondary);
    CloseDataFile(kTxnData);
    if (status != kOk) return "status " + std::to_string(status);
    for (const std::string& key : {p, s}) {
      const CheckReport report = CheckFiles(key, d);
      if (!report.ok()) {
        return "checker: " + key.substr(key.rfind('/') + 1) + ": " +
               (report.problems.empty() ? std::string("problems") : Describe(report.problems[0]));
      }
    }
    return std::string();
  }

  // With KEYBOX_CRASH_KEEP set to a directory, the first failing state is
  // written there again, as it was before the opens recovered it.
  void KeepForLookingInto(const CrashPoint& point, CrashChoice choice, std::uint64_t seed) {
    const char* keep = std::getenv("KEYBOX_CRASH_KEEP");
    if (keep == nullptr || choice == CrashChoice::kRandom) return;
    std::mt19937_64 rng(seed);
    static_cast<void>(WriteDiskState(MakeDiskState(point, choice, rng), keep));
  }

  // Of the contents allowed, the one nearest to `got` in its numbers of
  // keys, to say how `got` differs.
  std::size_t Nearest(const TxnContent& got, std::size_t from, std::size_t to) const {
    std::size_t best = from, bestDistance = SIZE_MAX;
    for (std::size_t c = from; c <= to; ++c) {
      const auto gap = [](std::size_t a, std::size_t b) { return a > b ? a - b : b - a; };
      const std::size_t distance = gap(got.primary.size(), contents[c].primary.size()) +
                                   gap(got.secondary.size(), contents[c].secondary.size());
      if (distance < bestDistance) {
        best = c;
        bestDistance = distance;
      }
    }
    return best;
  }

  struct Outcome {
    std::size_t states = 0, failed = 0;
    std::size_t broken = 0, lost = 0;   // failed: checker or open problems; content
    std::size_t nested = 0;             // recoveries cut by a second power loss
    std::vector<std::string> failures;  // the first few
    std::string firstLost;              // the first state that lost content
  };

  // Replays `perPoint` random states of every point, and the states with
  // nothing and everything unsynced landed; with `killsOnly` only the
  // latter, which is what a killed process leaves (the page cache lives).
  Outcome Replay(int perPoint, std::uint64_t seed, bool killsOnly = false, int nestedEvery = 0) {
    recorder->Stop();
    Outcome out;
    std::mt19937_64 rng(seed);
    // A state replayed once with the same contents allowed is not again:
    // the synced-only state stays the same from one sync to the next.
    std::set<std::pair<std::size_t, int>> replayed;
    for (const CrashPoint& point : recorder->points()) {
      const auto [from, to] = ranges[static_cast<std::size_t>(point.tag)];
      for (int i = -2; i < perPoint; ++i) {
        const CrashChoice choice = i == -2   ? CrashChoice::kSyncedOnly
                                   : i == -1 ? CrashChoice::kEverything
                                             : CrashChoice::kRandom;
        if (killsOnly && choice != CrashChoice::kEverything) continue;
        if (choice != CrashChoice::kRandom || point.Unsynced() != 0 || i == 0) {
          const DiskState state = MakeDiskState(point, choice, rng);
          std::size_t hash = 0;
          for (const auto& [name, bytes] : state) {
            hash = hash * 31 + std::hash<std::string>()(name);
            hash = hash * 31 + std::hash<std::string_view>()(std::string_view(
                                   reinterpret_cast<const char*>(bytes.data()), bytes.size()));
          }
          if (!replayed.insert({hash, point.tag}).second) continue;
          const std::string label = "point " + std::to_string(point.serial) + " (" + point.where +
                                    ", state " + std::to_string(i) + ", contents " +
                                    std::to_string(from) + ".." + std::to_string(to) +
                                    ", unsynced " + std::to_string(point.Unsynced()) + ")";
          const std::size_t failedBefore = out.failed;
          if (!Judge(state, from, to, label, out)) {
            if (failedBefore == 0 && out.failed == 1) KeepForLookingInto(point, choice, seed);
          } else if (nestedEvery != 0 && out.states % static_cast<std::size_t>(nestedEvery) == 0) {
            PowerLossInRecovery(state, from, to, label, rng, out);
          }
          if (out.states == 0) return out;  // a state could not be written
        }
      }
    }
    return out;
  }

  // Writes the state, recovers, checks and compares it with contents[from]
  // to contents[to]; false (and the failure noted) when it is not one.
  bool Judge(const DiskState& state, std::size_t from, std::size_t to, const std::string& label,
             Outcome& out) {
    if (!WriteDiskState(state, dir.path)) {
      out.failures.push_back("cannot write a state");
      out.states = 0;
      return false;
    }
    ++out.states;
    TxnContent got;
    std::string why = Recover(got);
    out.broken += why.empty() ? 0 : 1;
    if (why.empty()) {
      bool allowed = false;
      for (std::size_t c = from; c <= to && !allowed; ++c) {
        allowed = wholeFiles ? got == contents[c]
                             : got.primary == contents[c].primary &&
                                   got.secondary == contents[c].secondary &&
                                   got.records == contents[c].records;
      }
      if (!allowed) {
        why = "content " + FirstDifference(got, contents[Nearest(got, from, to)]);
        if (out.lost++ == 0) out.firstLost = label + ": " + why;
      }
    }
    if (why.empty()) return true;
    ++out.failed;
    if (out.failures.size() < 5) out.failures.push_back(label + ": " + why);
    return false;
  }

  // A second power loss, at any crash point of the recovery of `state`:
  // the state that leaves must recover to the same contents.
  void PowerLossInRecovery(const DiskState& state, std::size_t from, std::size_t to,
                           const std::string& label, std::mt19937_64& rng, Outcome& out) {
    if (!WriteDiskState(state, dir.path)) return;
    std::vector<CrashPoint> points;
    {
      CrashRecorder nested(dir.path);
      TxnContent ignored;
      Recover(ignored);
      nested.Stop();
      points = nested.points();
    }
    ++out.nested;
    for (const CrashPoint& point : points) {
      for (const CrashChoice choice : {CrashChoice::kEverything, CrashChoice::kRandom}) {
        if (choice == CrashChoice::kRandom && point.Unsynced() == 0) continue;
        Judge(MakeDiskState(point, choice, rng), from, to,
              label + ", then in its recovery point " + std::to_string(point.serial) + " (" +
                  point.where + ")",
              out);
      }
    }
  }
};

std::string Lines(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// Plain calls after a flush with commit are not durable, and a power loss
// in the middle of them may lose what the flush made durable: a later
// split's page on the disk without the rest of its call, with no journal
// on the disk to undo it. The harness must find such states (this is the
// loss transactions with durable commits remove).
TEST(CrashHarnessTest, FindsTheLossOfCallsAFlushDoesNotCover) {
  const std::uint64_t seed = TestSeed(2027);
  SCOPED_TRACE("seed " + std::to_string(seed));
  CrashWorkload w;
  ASSERT_NO_FATAL_FAILURE(w.Create());
  w.wholeFiles = false;
  TxnCalls calls(kKeyLength, kRecordLength, seed, 100000);
  const auto add = [&] {
    TxnCall c;
    c.kind = TxnCall::kAdd;
    do {
      c = calls.Next(w.model);
    } while (c.kind != TxnCall::kAdd);
    ASSERT_EQ(RunCall(c), ApplyToModel(w.model, c)) << c.Describe();
    w.Reached();
  };
  // 300 keys, flushed: durable from here on (the first 280 before the
  // recording starts, which makes them durable too).
  std::size_t started = 0;
  for (int i = 0; i < 300; ++i) {
    if (i == 280) {
      w.Start();
      started = w.contents.size() - 1;
    }
    if (i >= 280) w.Allow(started, w.contents.size());
    ASSERT_NO_FATAL_FAILURE(add());
  }
  ASSERT_EQ(FlushKeyFile(kTxnPrimary, 1), kOk);
  ASSERT_EQ(FlushKeyFile(kTxnSecondary, 1), kOk);
  ASSERT_EQ(FlushDataFile(kTxnData, 1), kOk);
  const std::size_t flushed = w.contents.size() - 1;
  for (int i = 0; i < 25; ++i) {
    w.Allow(flushed, w.contents.size());
    ASSERT_NO_FATAL_FAILURE(add());
  }
  w.Allow(flushed, w.contents.size() - 1);
  w.Close();
  const CrashWorkload::Outcome out = w.Replay(2, seed);
  std::printf(
      "%zu points (%llu taken), %llu syncs, %zu states: %zu checker problems, %zu lose keys\n",
      w.recorder->points().size(), static_cast<unsigned long long>(w.recorder->seen()),
      static_cast<unsigned long long>(w.recorder->syncs()), out.states, out.broken, out.lost);
  EXPECT_GE(w.recorder->syncs(), 3u);
  EXPECT_GT(out.failed, 0u) << "no state lost anything";
  if (!out.failures.empty()) std::printf("for example: %s\n", out.failures[0].c_str());
  if (!out.firstLost.empty()) std::printf("lost: %s\n", out.firstLost.c_str());
}

// The same workload with every unsynced write landed, as a killed process
// leaves its files: each state is the content before or after the call it
// was in, checker clean. Shows that the replay itself loses nothing.
TEST(CrashHarnessTest, EverythingLandedLosesNothing) {
  const std::uint64_t seed = TestSeed(2027);
  SCOPED_TRACE("seed " + std::to_string(seed));
  CrashWorkload w;
  ASSERT_NO_FATAL_FAILURE(w.Create());
  w.wholeFiles = false;
  TxnCalls calls(kKeyLength, kRecordLength, seed, 100000);
  w.Start();
  for (int i = 0; i < 70; ++i) {
    TxnCall c = calls.Next(w.model);
    const std::size_t before = w.contents.size() - 1;
    w.Allow(before, before + 1);
    ASSERT_EQ(RunCall(c), ApplyToModel(w.model, c)) << c.Describe();
    w.Reached();
    if (i == 40) {
      ASSERT_EQ(FlushKeyFile(kTxnPrimary, 1), kOk);
      ASSERT_EQ(FlushDataFile(kTxnData, 1), kOk);
    }
  }
  w.Allow(w.contents.size() - 1, w.contents.size() - 1);
  w.Close();
  const CrashWorkload::Outcome out = w.Replay(0, seed, true);
  std::printf("%zu points, %zu states\n", w.recorder->points().size(), out.states);
  EXPECT_GE(out.states, 500u);
  EXPECT_EQ(out.failed, 0u) << Lines(out.failures);
}

// ---- Durable transactions ------------------------------------------------------------

// Runs `transactions` transactions of 1 to 50 calls, each committed with
// `durable`, recording their crash points; the contents allowed are those of
// durable commits whatever `durable` says.
void RunTransactions(CrashWorkload& w, std::uint64_t seed, int transactions, bool durable,
                     std::size_t& callsMade) {
  TxnCalls calls(kKeyLength, kRecordLength, seed);
  // Some keys to begin with, durable before the recording starts.
  for (int i = 0; i < 150; ++i) {
    TxnCall c = calls.Next(w.model);
    ASSERT_EQ(RunCall(c), ApplyToModel(w.model, c)) << c.Describe();
  }
  w.contents.back() = w.model.Content();
  w.Start();
  callsMade = 0;
  for (int t = 0; t < transactions; ++t) {
    const std::size_t before = w.contents.size() - 1;
    const int n = 1 + static_cast<int>(calls.rng()() % 50);
    w.Allow(before, before + 1);
    ASSERT_EQ(BeginTransaction(kWriteTransaction), kOk);
    for (int i = 0; i < n; ++i) {
      const TxnCall c = calls.Next(w.model);
      ASSERT_EQ(RunCall(c), ApplyToModel(w.model, c))
          << "transaction " << t << ", call " << i << ": " << c.Describe();
    }
    callsMade += static_cast<std::size_t>(n);
    w.Reached();
    ASSERT_EQ(CommitTransaction(durable ? 1 : 0), kOk) << "transaction " << t;
    if (durable) {
      // Returned: every change of the main files is on stable storage.
      w.recorder->Point("commit");
      for (const CrashFile& f : w.recorder->points().back().files) {
        if (f.name.find('-') != std::string::npos) continue;  // a side file
        EXPECT_TRUE(f.sectors.empty())
            << "transaction " << t << ": the durable commit returned with " << f.sectors.size()
            << " sectors of " << f.name << " not synced";
      }
    }
    w.Allow(before + 1, before + 1);
  }
  w.Close();
}

// Transactions of 1 to 50 calls on two key files and a data file, each
// committed durably: after a power loss at any crash point, the files
// check clean and hold exactly the transactions whose commits returned, or
// also the one being committed, whole.
TEST(CrashTransactionTest, DurableCommitsSurviveAPowerLoss) {
  const std::uint64_t seed = TestSeed(4711);
  SCOPED_TRACE("seed " + std::to_string(seed));
  const int transactions = 36 * SoakFactor();
  CrashWorkload w;
  ASSERT_NO_FATAL_FAILURE(w.Create());
  std::size_t callsMade = 0;
  ASSERT_NO_FATAL_FAILURE(RunTransactions(w, seed, transactions, true, callsMade));
  const CrashWorkload::Outcome out = w.Replay(3, seed);
  std::printf("%d transactions, %zu calls: %zu points (%llu taken), %llu syncs, %zu states\n",
              transactions, callsMade, w.recorder->points().size(),
              static_cast<unsigned long long>(w.recorder->seen()),
              static_cast<unsigned long long>(w.recorder->syncs()), out.states);
  EXPECT_GE(w.recorder->points().size(), 1000u);
  EXPECT_EQ(out.failed, 0u) << out.failed << " of " << out.states << " states:\n"
                            << Lines(out.failures);
}

// A second power loss in the middle of the recovery of states of the first
// (every 25th state): what it leaves recovers to the same contents.
TEST(CrashTransactionTest, APowerLossDuringRecoveryLosesNothing) {
  const std::uint64_t seed = TestSeed(4713);
  SCOPED_TRACE("seed " + std::to_string(seed));
  CrashWorkload w;
  ASSERT_NO_FATAL_FAILURE(w.Create());
  std::size_t callsMade = 0;
  ASSERT_NO_FATAL_FAILURE(RunTransactions(w, seed, 10, true, callsMade));
  const CrashWorkload::Outcome out = w.Replay(1, seed, false, 25);
  std::printf("%zu points, %zu states, %zu recoveries cut\n", w.recorder->points().size(),
              out.states, out.nested);
  EXPECT_GT(out.nested, 0u);
  EXPECT_EQ(out.failed, 0u) << out.failed << " of " << out.states << " states:\n"
                            << Lines(out.failures);
}

// The same workload committed without durability, which promises nothing
// against a power loss: the harness must find states that lost a
// transaction whose commit had returned, or broke the files (what a durable
// commit that missed a sync would risk).
TEST(CrashHarnessTest, FindsCommitsThatAreNotDurable) {
  const std::uint64_t seed = TestSeed(4712);
  SCOPED_TRACE("seed " + std::to_string(seed));
  CrashWorkload w;
  ASSERT_NO_FATAL_FAILURE(w.Create());
  std::size_t callsMade = 0;
  ASSERT_NO_FATAL_FAILURE(RunTransactions(w, seed, 8, false, callsMade));
  const CrashWorkload::Outcome out = w.Replay(1, seed);
  std::printf("%zu points, %llu syncs, %zu states: %zu checker problems, %zu lose content\n",
              w.recorder->points().size(), static_cast<unsigned long long>(w.recorder->syncs()),
              out.states, out.broken, out.lost);
  EXPECT_GT(out.lost + out.broken, 0u) << "no state lost a commit that was not durable";
  if (!out.failures.empty()) std::printf("for example: %s\n", out.failures[0].c_str());
}

}  // namespace
}  // namespace keybox::internal
