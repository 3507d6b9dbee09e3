// Failed writes in the middle of a call: every write of an insertion, a
// split, a deletion and a merge is failed in turn, with a full disk and with
// an I/O error. The call must answer nonzero, kbcheck must answer, and
// kbdump | kbload must rebuild clean files holding every key that was
// complete before the failed call.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "format.h"
#include "host_testing.h"
#include "recovery_testing.h"
#include "temp_dir_testing.h"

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
enum class Event { kNone, kSplit, kRootSplit, kFreesBlocks };

struct Scenario {
  const char* name;
  int keys;                  // keys 0 .. keys-1 are added in order
  std::vector<int> deleted;  // then these are deleted
  bool insert;               // the call: AddRecord of `key`, else DeleteRecord of `key`
  int key;
  Event event;
  // Writes (1 = the call's first) whose failure, or the writer's death just
  // before them, leaves files from which kbdump --salvage | kbload cannot
  // rebuild every key that was complete before the call. See the README's
  // "When something goes wrong". Plain kbdump misses more (it follows the
  // tree only); the test prints where.
  std::set<int> lostSalvage;
};

std::string Padded(std::string s, int n) {
  s.resize(static_cast<std::size_t>(n), ' ');
  return s;
}

std::string RecordOf(int i) {
  return Padded("rec" + std::to_string(i), kRecordLength);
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
    {"insertion into a leaf", 5, {}, true, 10, Event::kNone, {}},
    // Record, left half (block 1), right half, new root, headers. Failing the
    // right half loses the median and the right half's keys: the left half
    // has overwritten the full node and they are nowhere else. Failing the
    // new root strands the right half, which --salvage takes back with the
    // median.
    {"first split of a new file, a new root", 16, {}, true, 16, Event::kRootSplit, {3}},
    // The same for a leaf split whose parent gains an entry.
    {"leaf split under the root", 26, {}, true, 26, Event::kSplit, {3}},
    {"deletion from a leaf", 30, {}, false, 29, Event::kNone, {}},
    // Writes of a merge that empties the root: the leaf that lost the key,
    // the freed right sibling (its first two bytes become the free chain
    // link), the merged left sibling, the freed root, the freed record, the
    // headers. Failing the merged left sibling loses the right sibling's
    // keys: the parent still points at it, but its count byte is gone. Once
    // the root is freed, only --salvage finds the merged leaf until the key
    // header names the new root.
    {"deletion that merges the leaves and empties the root",
     17,
     {0},
     false,
     1,
     Event::kFreesBlocks,
     {3}},
    // The same after the successor is copied into the root (one write more).
    {"deletion from the root: successor, then a merge", 17, {}, false, 8, Event::kFreesBlocks, {4}},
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
            case Event::kFreesBlocks:
              EXPECT_NE(now.freeHead, was.freeHead);
              break;
          }
          writes = nth - 1;
          break;
        }
        EXPECT_EQ(status, error == ENOSPC ? kDiskFull : kIoError);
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
      EXPECT_EQ(lostSalvage, s.lostSalvage);
      std::string plain;
      for (int n : lostPlain) plain += " " + std::to_string(n);
      std::printf("%s, %s: %d writes; plain kbdump loses keys at writes:%s\n", s.name,
                  killed            ? "writer killed"
                  : error == ENOSPC ? "disk full"
                                    : "I/O error",
                  writes, plain.empty() ? " none" : plain.c_str());
    }
  }
}

}  // namespace
}  // namespace keybox::tools
