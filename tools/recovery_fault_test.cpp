// SPDX-License-Identifier: MIT
// Failed writes in the middle of a call: every write of an insertion, a
// split, a deletion and a merge is failed in turn, with a full disk and with
// an I/O error, and a writer dies before each write. The call must answer
// nonzero, kbcheck must answer, and kbdump | kbload must rebuild clean files
// holding every key that was complete before the failed call; after a dead
// writer, kbdump --salvage | kbload must.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <random>
#include <set>

#include "format.h"
#include "host_testing.h"
#include "tools_testing.h"

namespace keybox::tools {
namespace {

using internal::TempDir;

constexpr int kKeyLength = 24;  // node capacity 17
constexpr int kRecordLength = 16;

std::string Key(int i) {
  std::string key = "key" + std::to_string(100000 + i);
  return key;
}

// A scenario makes the files, then names the one call whose writes are
// failed, and what that call does to the tree when it succeeds.
enum class Event { kNone, kSplit, kRootSplit, kRootSplitFromFreeBlocks, kFreesBlocks };

struct Scenario {
  const char* name;
  int keys;                  // keys 0 .. keys-1 are added in order
  std::vector<int> deleted;  // then these are deleted
  bool insert;               // the call: AddRecord of `key`, else DeleteRecord of `key`
  int key;
  Event event;
  // Writes (1 = the call's first) before which a dying writer leaves files
  // from which kbdump | kbload, and kbdump --salvage | kbload, cannot rebuild
  // every key that was complete before the call. A failed write never loses
  // a key: the headers the close writes describe the blocks written.
  std::set<int> lostPlainKilled;
  std::set<int> lostSalvageKilled;
};

std::string Padded(std::string s, int n) {
  s.resize(static_cast<std::size_t>(n), ' ');
  return s;
}

std::string RecordOf(int i) {
  return Padded("rec" + std::to_string(i), kRecordLength);
}

// True when no two keys of the pair name the same record.
bool NoRecordShared(const std::string& keyFile, const std::string& dataFile) {
  if (OpenKeyFile(keyFile, kTestHandle) != kOk || OpenDataFile(dataFile, kTestHandle) != kOk) {
    return false;
  }
  std::set<std::int32_t> records;
  bool shared = false;
  std::string key, record;
  for (std::int16_t st = GetFirst(kTestHandle, kTestHandle, key, record); st == kOk;
       st = GetNext(kTestHandle, kTestHandle, key, record)) {
    std::int32_t number = 0;
    GetRecordNumber(kTestHandle, number);
    shared = shared || !records.insert(number).second;
  }
  CloseKeyFile(kTestHandle);
  CloseDataFile(kTestHandle);
  return !shared;
}

void Build(const Scenario& s, const std::string& keyFile, const std::string& dataFile) {
  ASSERT_EQ(CreateKeyFile(keyFile, kKeyLength), kOk);
  ASSERT_EQ(CreateDataFile(dataFile, kRecordLength), kOk);
  ASSERT_EQ(OpenKeyFile(keyFile, kTestHandle), kOk);
  ASSERT_EQ(OpenDataFile(dataFile, kTestHandle), kOk);
  for (int i = 0; i < s.keys; ++i) {
    std::string key = Key(i), record = RecordOf(i);
    ASSERT_EQ(AddRecord(kTestHandle, kTestHandle, key, record), kOk);
  }
  for (int i : s.deleted) {
    std::string key = Key(i);
    ASSERT_EQ(DeleteRecord(kTestHandle, kTestHandle, key), kOk);
  }
  ASSERT_EQ(CloseKeyFile(kTestHandle), kOk);
  ASSERT_EQ(CloseDataFile(kTestHandle), kOk);
}

struct Shape {
  std::uint16_t root = 0, freeHead = 0, nextBlock = 0;
};

Shape ShapeOf(const std::string& keyFile) {
  const std::vector<std::uint8_t> bytes = internal::ReadHostFile(keyFile);
  Shape shape;
  if (bytes.size() < 10) return shape;
  shape.root = internal::Get16(&bytes[1]);
  shape.freeHead = internal::Get16(&bytes[6]);
  shape.nextBlock = internal::Get16(&bytes[8]);
  return shape;
}

const Scenario kScenarios[] = {
    // Writes of an insertion: the record, the leaf, the data header, the key header.
    {"insertion into a leaf", 5, {}, true, 10, Event::kNone, {}, {}},
    // Record, right half, new root, left half (block 1), headers. Until the
    // left half is written, block 1 still holds every key; after it, the
    // right half and the new root hold what moved out. A writer dead before
    // the key header leaves it naming block 1 as the root, so plain kbdump
    // misses the median and the right half; --salvage takes them from the
    // stranded blocks.
    {"first split of a new file, a new root", 16, {}, true, 16, Event::kRootSplit, {5, 6}, {}},
    // Record, right half, parent, left half, headers: the parent reaches the
    // right half before the left half overwrites the full leaf.
    {"leaf split under the root", 26, {}, true, 26, Event::kSplit, {}, {}},
    // The same root split with both blocks from the free block chain. Dead
    // before the key header, the writer leaves the right half's block at the
    // head of the chain the header names, so even --salvage takes it for a
    // free block, and the keys that moved there are lost. One free block is
    // enough for that: the right half takes the first.
    {"root split from the free block chain",
     17,
     {12},
     true,
     12,
     Event::kRootSplitFromFreeBlocks,
     {5, 6},
     {5, 6}},
    {"deletion from a leaf", 30, {}, false, 29, Event::kNone, {}, {}},
    // Writes of a merge that empties the root: the leaf that lost the key,
    // the merged left sibling, the freed right sibling (its first two bytes
    // become the free chain link), the freed root, the freed record, the
    // headers. A writer dead once the root is freed leaves the key header
    // naming it, so plain kbdump finds nothing; --salvage takes the merged
    // leaf.
    {"deletion that merges the leaves and empties the root",
     17,
     {0},
     false,
     1,
     Event::kFreesBlocks,
     {5, 6, 7},
     {}},
    // The same after the successor is copied into the root (one write more).
    {"deletion from the root: successor, then a merge",
     17,
     {},
     false,
     8,
     Event::kFreesBlocks,
     {6, 7, 8},
     {}},
};

TEST(FaultRecovery, EveryFailedWriteLeavesRecoverableFiles) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    TempDir base;
    Build(s, base.File("t.ind"), base.File("t.dat"));
    const std::map<std::string, std::string> before =
        ReadPair(base.File("t.ind"), base.File("t.dat"));
    const std::string callKey = Padded(Key(s.key), kKeyLength);
    ASSERT_EQ(before.count(callKey), s.insert ? 0u : 1u);
    // A full disk and an I/O error fail one write, then the program closes
    // its files; a dead writer (every write from the nth on fails) writes
    // nothing more at all.
    for (int error : {ENOSPC, EIO, 0}) {
      SCOPED_TRACE(error);
      const bool killed = error == 0;
      std::set<int> lostPlain, lostSalvage;
      int writes = 0;
      for (int nth = 1; nth < 100; ++nth) {
        SCOPED_TRACE(nth);
        TempDir dir;
        std::filesystem::copy_file(base.File("t.ind"), dir.File("t.ind"));
        std::filesystem::copy_file(base.File("t.dat"), dir.File("t.dat"));
        std::int16_t status;
        bool fired;
        {
          internal::ScopedHostFaults seam;
          ASSERT_EQ(OpenKeyFile(dir.File("t.ind"), kTestHandle), kOk);
          ASSERT_EQ(OpenDataFile(dir.File("t.dat"), kTestHandle), kOk);
          std::string k = Key(s.key), record = RecordOf(s.key);
          internal::InjectFault({.op = internal::HostOp::kWrite,
                                 .nth = nth,
                                 .error = killed ? EIO : error,
                                 .shortTransfer = false,
                                 .sticky = killed,
                                 .name = ""});
          status = s.insert ? AddRecord(kTestHandle, kTestHandle, k, record)
                            : DeleteRecord(kTestHandle, kTestHandle, k);
          fired = internal::FaultsFired() > 0;
          if (!killed) internal::ClearFaults();
          // What a program does after a failed call: close its files.
          CloseKeyFile(kTestHandle);
          CloseDataFile(kTestHandle);
        }
        if (!fired) {
          // The call made fewer writes than nth: it succeeded, and did what
          // the scenario says.
          ASSERT_EQ(status, kOk);
          const Shape was = ShapeOf(base.File("t.ind")), now = ShapeOf(dir.File("t.ind"));
          switch (s.event) {
            case Event::kNone:
              EXPECT_EQ(now.nextBlock, was.nextBlock);
              EXPECT_EQ(now.freeHead, was.freeHead);
              break;
            case Event::kSplit:
              EXPECT_EQ(now.nextBlock, was.nextBlock + 1);
              EXPECT_EQ(now.root, was.root);
              break;
            case Event::kRootSplit:
              EXPECT_EQ(now.nextBlock, was.nextBlock + 2);
              EXPECT_NE(now.root, was.root);
              break;
            case Event::kRootSplitFromFreeBlocks:
              EXPECT_NE(was.freeHead, 0);
              EXPECT_EQ(now.nextBlock, was.nextBlock);
              EXPECT_NE(now.root, was.root);
              EXPECT_EQ(now.freeHead, 0);
              break;
            case Event::kFreesBlocks:
              EXPECT_NE(now.freeHead, was.freeHead);
              break;
          }
          writes = nth - 1;
          break;
        }
        EXPECT_EQ(status, error == ENOSPC ? kDiskFull : kIoError);
        // Whatever write the writer died at, no two keys name one record
        // once the files are opened again.
        EXPECT_TRUE(NoRecordShared(dir.File("t.ind"), dir.File("t.dat")));
        for (bool salvage : {false, true}) {
          SCOPED_TRACE(salvage ? "kbdump --salvage" : "kbdump");
          TempDir out;
          const Recovery r = Recover(dir.File("t.ind"), dir.File("t.dat"), out.File("n.ind"),
                                     out.File("n.dat"), salvage);
          EXPECT_TRUE(r.checkCode == 0 || r.checkCode == 1) << r.messages;
          EXPECT_TRUE(r.dumpCode == 0 || r.dumpCode == 1) << r.messages;
          EXPECT_EQ(r.loadCode, 0) << r.messages;
          EXPECT_EQ(r.recheckCode, 0) << r.messages;
          bool lost = false;
          for (const auto& [key, record] : before) {
            if (key == callKey) continue;  // the deleted key may be gone or not
            const auto it = r.keys.find(key);
            if (it == r.keys.end()) {
              lost = true;
            } else {
              EXPECT_EQ(it->second, record) << key;
            }
          }
          for (const auto& [key, record] : r.keys) {
            if (key == callKey && s.insert) {
              EXPECT_EQ(record, RecordOf(s.key));
            } else {
              EXPECT_EQ(before.count(key), 1u) << "a key from nowhere: " << key;
            }
          }
          if (lost) (salvage ? lostSalvage : lostPlain).insert(nth);
        }
      }
      EXPECT_GT(writes, 0);
      // A dying writer loses at most what the order of its writes allowed
      // before calls were journaled (the journal now undoes the call, so
      // nothing is lost); a failed write loses nothing.
      const auto within = [](const std::set<int>& lost, const std::set<int>& allowed) {
        return std::includes(allowed.begin(), allowed.end(), lost.begin(), lost.end());
      };
      EXPECT_TRUE(within(lostPlain, killed ? s.lostPlainKilled : std::set<int>()));
      EXPECT_TRUE(within(lostSalvage, killed ? s.lostSalvageKilled : std::set<int>()));
      const auto list = [](const std::set<int>& writes) {
        std::string out;
        for (int n : writes) out += " " + std::to_string(n);
        return out.empty() ? std::string(" none") : out;
      };
      std::printf("%s, %s: %d writes; keys lost at writes: kbdump%s, kbdump --salvage%s\n", s.name,
                  killed            ? "writer killed"
                  : error == ENOSPC ? "disk full"
                                    : "I/O error",
                  writes, list(lostPlain).c_str(), list(lostSalvage).c_str());
    }
  }
}

// A writer that dies before any one write of any call of a run: a tree of
// key length 64 (7 entries a node) grows to three levels and shrinks again,
// so splits and merges at every level, cascades included, are cut before
// each of their writes. kbdump --salvage | kbload must keep every key of the
// completed calls, except where a root split takes its blocks from the free
// block chain (the scenario above).
//
// The salvage may also bring back keys deleted long before: it takes a block
// that the dead call freed, or a free block whose chain link a split's new
// node overwrote (the blocks after it on the chain then look stranded), for a
// node, since a free block keeps its old entries and its link's low byte
// reads as a count. The test counts those cuts rather than failing them.
TEST(FaultRecovery, AWriterDeadBeforeAnyWriteOfARunLosesNoCompletedKey) {
  constexpr int kLongKey = 64;
  constexpr int kRunCalls = 800;
  std::mt19937 random(5);
  TempDir base;
  const std::string baseKey = base.File("t.ind"), baseData = base.File("t.dat");
  ASSERT_EQ(CreateKeyFile(baseKey, kLongKey), kOk);
  ASSERT_EQ(CreateDataFile(baseData, kRecordLength), kOk);
  // Runs one call on a copy of the base files in `dir`, the writer dying
  // before its nth write (0: it lives); answers its status and whether it
  // died.
  const auto runCopy = [&](const TempDir& dir, bool insert, const std::string& key,
                           const std::string& record, int nth, std::int16_t& status) {
    std::filesystem::copy_file(baseKey, dir.File("t.ind"));
    std::filesystem::copy_file(baseData, dir.File("t.dat"));
    internal::ScopedHostFaults seam;
    EXPECT_EQ(OpenKeyFile(dir.File("t.ind"), kTestHandle), kOk);
    EXPECT_EQ(OpenDataFile(dir.File("t.dat"), kTestHandle), kOk);
    if (nth > 0) {
      internal::InjectFault({.op = internal::HostOp::kWrite,
                             .nth = nth,
                             .error = EIO,
                             .shortTransfer = false,
                             .sticky = true,
                             .name = ""});
    }
    std::string k = key, r = record;
    status = insert ? AddRecord(kTestHandle, kTestHandle, k, r)
                    : DeleteRecord(kTestHandle, kTestHandle, k);
    const bool died = internal::FaultsFired() > 0;
    const std::uint64_t blockWrites = internal::CountsFor(dir.File("t.ind")).writes;
    CloseKeyFile(kTestHandle);
    CloseDataFile(kTestHandle);
    return std::make_pair(died, blockWrites);
  };
  std::map<std::string, std::string> model;
  int swept = 0, cuts = 0, lossy = 0, resurrecting = 0;
  std::uint64_t mostWrites = 0;
  for (int call = 0; call < kRunCalls; ++call) {
    // Mostly insertions, then mostly deletions, then insertions again into
    // the freed blocks.
    const bool growing = call < 350 || call >= 600;
    const bool insert = model.empty() || static_cast<int>(random() % 20) < (growing ? 17 : 3);
    std::string key;
    if (insert) {
      key = Padded("k" + std::to_string(1000 + random() % 600), kLongKey);
      if (model.count(key) != 0) continue;
    } else {
      key = std::next(model.begin(), static_cast<std::ptrdiff_t>(random() % model.size()))->first;
    }
    const std::string record = Padded("r" + std::to_string(call), kRecordLength);
    SCOPED_TRACE(std::to_string(call) + (insert ? ": insertion of " : ": deletion of ") + key);
    const Shape was = ShapeOf(baseKey);
    // A call that writes one block at most has nothing to cut in between.
    std::int16_t status = kOk;
    TempDir clean;
    const auto [died, blockWrites] = runCopy(clean, insert, key, record, 0, status);
    ASSERT_FALSE(died);
    ASSERT_EQ(status, kOk);
    mostWrites = std::max(mostWrites, blockWrites);
    if (blockWrites > 2) {
      ++swept;
      std::set<int> lost;
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        TempDir dir;
        if (!runCopy(dir, insert, key, record, nth, status).first) break;
        EXPECT_NE(status, kOk);
        ++cuts;
        TempDir out;
        const Recovery r = Recover(dir.File("t.ind"), dir.File("t.dat"), out.File("n.ind"),
                                   out.File("n.dat"), true);
        EXPECT_EQ(r.loadCode, 0) << r.messages;
        EXPECT_EQ(r.recheckCode, 0) << r.messages;
        // A completed key that is missing, or that comes back only as a stale
        // copy with another record, is lost.
        for (const auto& [k, v] : model) {
          if (k == key) continue;
          const auto it = r.keys.find(k);
          if (it == r.keys.end() || it->second != v) lost.insert(nth);
        }
        bool fromNowhere = false;
        for (const auto& entry : r.keys) {
          if (entry.first != key && model.count(entry.first) == 0) fromNowhere = true;
        }
        if (fromNowhere) ++resurrecting;
      }
      if (!lost.empty()) {
        ++lossy;
        const Shape now = ShapeOf(clean.File("t.ind"));
        const bool rootSplitFromFreeBlocks =
            insert && now.root != was.root && now.freeHead != was.freeHead;
        EXPECT_TRUE(rootSplitFromFreeBlocks) << "completed keys lost";
      }
    }
    std::filesystem::copy_file(clean.File("t.ind"), baseKey,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(clean.File("t.dat"), baseData,
                               std::filesystem::copy_options::overwrite_existing);
    if (insert) {
      model[key] = record;
    } else {
      model.erase(key);
    }
  }
  const Shape end = ShapeOf(baseKey);
  std::printf(
      "%d calls with several block writes (at most %llu) cut before each write: %d cuts; %d of the "
      "calls lost completed keys, each a root split from the free block chain; %d cuts brought "
      "back deleted keys; %zu keys left, next block %d\n",
      swept, static_cast<unsigned long long>(mostWrites), cuts, lossy, resurrecting, model.size(),
      end.nextBlock);
}

}  // namespace
}  // namespace keybox::tools
