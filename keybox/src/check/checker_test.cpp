// SPDX-License-Identifier: MIT
// The checker on sound files, on hand-damaged ones (each damage reported at
// the block or record it concerns), on arbitrary bytes, and on host files.
#include "checker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include "engine_testing.h"
#include "host_testing.h"

namespace keybox::internal {
namespace {

// Runs CheckKeyBox over files that an EngineHarness builds and compares the report with what was
// done to them. Build gives the shared starting point, a tree with known numbers of keys and free
// records; Check wraps the harness's files in memory sources, and AllProblems turns a report into
// text for failed expectations. The damage table spoils one thing in a fresh harness and looks for
// the problem at its block or record. Other tests feed the checker a huge sparse source, random
// bytes and files on disk.
std::string KeyNo(int i) {
  return "K" + std::to_string(100 + i);
}

// Key length 7 (42 entries a node), 200 keys, then every third one and a
// run in the middle removed with their records: a two-level tree, free
// blocks from merges and a free record chain.
void Build(EngineHarness& h) {
  // ASSERT_EQ compiles only in a function returning void, so Build fills a harness it is given
  // instead of returning one.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(h.Add(KeyNo(i)), kOk);
  for (int i = 0; i < 200; i += 3) ASSERT_EQ(h.DeleteRecord(KeyNo(i)), kOk);
  for (int i = 100; i < 160; ++i) {
    // The multiples of three in this run went in the loop above; skipping them leaves 40 of its 60
    // keys to delete, so 200 - 67 - 40 = 93 stay.
    if (i % 3 != 0) {
      ASSERT_EQ(h.DeleteRecord(KeyNo(i)), kOk);
    }
  }
}

CheckReport Check(const EngineHarness& h) {
  // Held in a local because a MemorySource needs its bytes to outlive it, here until CheckKeyBox
  // is done.
  const std::vector<std::uint8_t> image = h.KeyImage();
  const ByteSource keySource = MemorySource(image);
  const ByteSource dataSource = MemorySource(h.files.data);
  return CheckKeyBox(keySource, &dataSource);
}

std::string AllProblems(const CheckReport& r) {
  std::string out;
  for (const CheckProblem& p : r.problems) out += Describe(p) + "\n";
  return out;
}

// A huge zero tail (a reserve the library left) that the source can tell
// is a hole is stepped over, not read block by block; a tail with data in
// it is still read, and a byte in it found.
TEST(CheckerTest, ZeroTailHolesAreSteppedOver) {
  EngineHarness h(7, 10);
  Build(h);
  const std::vector<std::uint8_t> image = h.KeyImage();
  struct Tail {
    const std::vector<std::uint8_t>* bytes;
    std::uint64_t dataAt;  // where a non-zero byte lies in the tail (0: none)
    mutable std::uint64_t bytesRead = 0;
  };
  // A lambda without captures converts to the plain function pointer ByteSource wants, so its
  // state has to come in through context.
  const auto read = [](const void* context, std::uint64_t offset, std::uint8_t* out,
                       std::size_t size) -> std::size_t {
    const auto& tail = *static_cast<const Tail*>(context);
    tail.bytesRead += size;
    std::memset(out, 0, size);
    const auto& bytes = *tail.bytes;
    // Guards the subtraction below: with offset past the image, bytes.size() - offset would wrap
    // round to a huge number.
    if (offset < bytes.size()) {
      std::memcpy(out, bytes.data() + offset, std::min<std::size_t>(size, bytes.size() - offset));
    }
    if (tail.dataAt != 0 && tail.dataAt >= offset && tail.dataAt < offset + size) {
      out[tail.dataAt - offset] = 1;
    }
    return size;
  };
  const auto nextData = [](const void* context, std::uint64_t offset) -> std::uint64_t {
    const auto& tail = *static_cast<const Tail*>(context);
    if (offset < tail.bytes->size()) return offset;
    // Past the image the answer is the start of the 4096-byte stretch holding the marked byte:
    // 2^39 + 5 gives 2^39, and the checker has to read on from there to find it. With no marked
    // byte ahead it is 2^40, the size the source claims below.
    return tail.dataAt != 0 && tail.dataAt >= offset ? tail.dataAt / 4096 * 4096
                                                     : std::uint64_t{1} << 40;
  };
  const ByteSource dataSource = MemorySource(h.files.data);
  for (const std::uint64_t dataAt : {std::uint64_t{0}, (std::uint64_t{1} << 39) + 5}) {
    SCOPED_TRACE(dataAt);
    Tail tail{&image, dataAt};
    const ByteSource key{&tail, std::uint64_t{1} << 40, read, nextData};
    const CheckReport r = CheckKeyBox(key, &dataSource);
    EXPECT_EQ(r.ok(), dataAt == 0) << AllProblems(r);
    // Four times the image plus 1 MiB leaves room for repeated reads of real blocks, yet is far
    // below the 2^40 bytes that reading the whole tail would take.
    EXPECT_LT(tail.bytesRead, image.size() * 4 + (1 << 20));
  }
}

TEST(CheckerTest, SoundFilesHaveNoProblemsAndASummary) {
  EngineHarness fresh(24, 720);
  CheckReport r = Check(fresh);
  EXPECT_TRUE(r.ok()) << AllProblems(r);
  EXPECT_EQ(r.summary.keyLength, 24);
  // A new file already has a root node with the null key in it, which counts as a node and a level
  // but not as a user key.
  EXPECT_EQ(r.summary.keys, 0u);
  EXPECT_EQ(r.summary.height, 1);
  EXPECT_EQ(r.summary.nodes, 1u);
  EXPECT_EQ(r.summary.recordLength, 720);

  EngineHarness h(7, 10);
  Build(h);
  r = Check(h);
  EXPECT_TRUE(r.ok()) << AllProblems(r);
  const std::uint32_t live = 200 - 67 - 40;
  EXPECT_EQ(r.summary.keys, live);
  EXPECT_EQ(r.summary.height, 2);
  EXPECT_EQ(r.summary.liveRecords, live);
  EXPECT_EQ(r.summary.freeRecords, 107u);
  EXPECT_GT(r.summary.freeBlocks, 0u);
  // The 1 is the header block: tree nodes, free blocks and block 0 together must make up the
  // blocks below nextBlock.
  EXPECT_EQ(r.summary.nodes + r.summary.freeBlocks + 1, h.Key().nextBlock);
  EXPECT_GT(r.summary.averageFill, 0.3);
  EXPECT_LE(r.summary.averageFill, 1.0);

  // Zeros past the end are room an open file has reserved, not damage.
  h.files.data.resize(h.files.data.size() + 5000, 0);
  h.files.blocks.push_back(Block{});
  r = Check(h);
  EXPECT_TRUE(r.ok()) << AllProblems(r);
}

// One row of the damage table: `apply` spoils a built harness, and the report must then hold a
// problem with this site, this number and a text containing `message`.
struct Damage {
  const char* name;
  std::function<void(EngineHarness&)> apply;
  ProblemSite site;
  std::function<std::uint32_t(const EngineHarness&)> number;  // null: 0
  const char* message;                                        // a part of the problem's text
};

std::uint16_t Root(const EngineHarness& h) {
  return h.Key().rootBlock;
}
// 12 is the entry size for key length 7. Child 1 of the root is a leaf because the built tree has
// two levels.
std::uint16_t SecondLeaf(const EngineHarness& h) {
  return ChildAt(h.files.blocks[Root(h)].data(), 12, 1);
}
std::uint16_t FreeHead(const EngineHarness& h) {
  return h.Key().freeBlockHead;
}

TEST(CheckerTest, EachDamageIsReportedWhereItIs) {
  const Damage damages[] = {
      {"key count", [](EngineHarness& h) { Put24(&h.keyHeader[kKhKeyCount], 7); },
       ProblemSite::kKeyFile, nullptr, "keyCount 7"},
      {"node count 0", [](EngineHarness& h) { h.files.blocks[SecondLeaf(h)][0] = 0; },
       ProblemSite::kBlock, SecondLeaf, "holds 0 entries"},
      {"node count above capacity", [](EngineHarness& h) { h.files.blocks[SecondLeaf(h)][0] = 43; },
       ProblemSite::kBlock, SecondLeaf, "holds 43 entries"},
      {"keys out of order",
       [](EngineHarness& h) { h.files.blocks[SecondLeaf(h)][KeyOffset(12, 1)] = 'A'; },
       ProblemSite::kBlock, SecondLeaf, "entry 1: key not greater"},
      {"null key missing", [](EngineHarness& h) { h.files.blocks[1][KeyOffset(12, 0)] = 1; },
       ProblemSite::kBlock, [](const EngineHarness&) { return 1u; }, "not the null key"},
      {"child past nextBlock",
       [](EngineHarness& h) { SetChild(h.files.blocks[Root(h)].data(), 12, 1, 999); },
       ProblemSite::kBlock, Root, "child pointer 999"},
      {"block reached twice",
       [](EngineHarness& h) { SetChild(h.files.blocks[Root(h)].data(), 12, 2, SecondLeaf(h)); },
       ProblemSite::kBlock, SecondLeaf, "reached a second time"},
      {"block lost",
       [](EngineHarness& h) {
         // The vector is indexed by block number and includes the header, so with nextBlock set to
         // its size the file length still fits and the lost block is the only damage.
         h.files.blocks.push_back(Block{});
         Put16(&h.keyHeader[kKhNextBlock], static_cast<std::uint16_t>(h.files.blocks.size()));
       },
       ProblemSite::kBlock,
       [](const EngineHarness& h) { return static_cast<std::uint32_t>(h.files.blocks.size() - 1); },
       "neither in the tree nor on the free block chain"},
      {"free block chain loop",
       [](EngineHarness& h) { Put16(h.files.blocks[FreeHead(h)].data(), FreeHead(h)); },
       ProblemSite::kBlock, FreeHead, "loops back"},
      {"free block in the tree", [](EngineHarness& h) { Put16(&h.keyHeader[kKhFreeBlockHead], 1); },
       ProblemSite::kBlock, [](const EngineHarness&) { return 1u; }, "and in the tree"},
      {"key file length",
       [](EngineHarness& h) { Put16(&h.keyHeader[kKhNextBlock], h.Key().nextBlock + 1); },
       ProblemSite::kKeyFile, nullptr, "length"},
      {"key names a free record",
       [](EngineHarness& h) {
         Put24(&h.files.blocks[SecondLeaf(h)][KeyOffset(12, 0) + 7], h.Data().freeRecordHead);
       },
       ProblemSite::kBlock, SecondLeaf, "is free"},
      {"key names a record past nextRecord",
       [](EngineHarness& h) { Put24(&h.files.blocks[SecondLeaf(h)][KeyOffset(12, 0) + 7], 5000); },
       ProblemSite::kBlock, SecondLeaf, "record 5000 at or past nextRecord"},
      {"record count", [](EngineHarness& h) { Put24(&h.dataHeader[kDhRecordCount], 3); },
       ProblemSite::kDataFile, nullptr, "recordCount 3"},
      {"data file length", [](EngineHarness& h) { h.files.data.push_back(1); },
       ProblemSite::kDataFile, nullptr, "length"},
      {"free record loop",
       [](EngineHarness& h) {
         const std::uint32_t head = h.Data().freeRecordHead;
         // A free record starts with the number of the next one, so this makes the head its own
         // successor.
         Put24(&h.files.data[RecordOffset(head, 10)], head);
       },
       ProblemSite::kRecord, [](const EngineHarness& h) { return h.Data().freeRecordHead; },
       "loops back"},
      {"free record link past nextRecord",
       [](EngineHarness& h) {
         Put24(&h.files.data[RecordOffset(h.Data().freeRecordHead, 10)], 9999);
       },
       ProblemSite::kRecord, [](const EngineHarness& h) { return h.Data().freeRecordHead; },
       "link 9999"},
      {"key signature", [](EngineHarness& h) { h.keyHeader[0] = 'K'; }, ProblemSite::kKeyFile,
       nullptr, "signature"},
      {"node capacity", [](EngineHarness& h) { h.keyHeader[kKhNodeCapacity] = 50; },
       ProblemSite::kKeyFile, nullptr, "node capacity 50"},
      {"record length", [](EngineHarness& h) { Put16(&h.dataHeader[kDhRecordLength], 2); },
       ProblemSite::kDataFile, nullptr, "record length 2"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    EngineHarness h(7, 10);
    Build(h);
    d.apply(h);
    // Needed because header damage is written to h.keyHeader and h.dataHeader, apart from the file
    // bytes in h.files.
    h.SyncHeaders();
    const CheckReport r = Check(h);
    const std::uint32_t number = d.number ? d.number(h) : 0;
    bool found = false;
    // One damage may break several rules, so a match anywhere in the list is enough: turning the
    // root's child 2 to the second leaf also cuts off the block it named before.
    for (const CheckProblem& p : r.problems) {
      found = found || (p.site == d.site && p.number == number &&
                        p.message.find(d.message) != std::string::npos);
    }
    EXPECT_TRUE(found) << AllProblems(r);
  }
}

TEST(CheckerTest, ArbitraryBytesNeverCrashOrHang) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    // A plausible header over random blocks, or random bytes throughout.
    std::vector<std::uint8_t> key((1 + rng() % 12) * kBlockSize + rng() % 3);
    for (auto& b : key) b = static_cast<std::uint8_t>(rng());
    // Even rounds get a header with a matching key length and capacity, to get past those header
    // checks; odd rounds stay random from the first byte.
    if (round % 2 == 0) {
      const int kl = 1 + rng() % 64;
      key[0] = kKeySignature;
      key[kKhKeyLength] = static_cast<std::uint8_t>(kl);
      key[kKhNodeCapacity] = static_cast<std::uint8_t>(NodeCapacity(kl));
      // Adds 0 to 2 to the whole blocks present, so nextBlock may lie past the end of the file; so
      // may the root, drawn from 1 to 4.
      Put16(&key[kKhNextBlock], static_cast<std::uint16_t>(key.size() / kBlockSize + rng() % 3));
      Put16(&key[kKhRootBlock], static_cast<std::uint16_t>(1 + rng() % 4));
      // Small counts, so the nodes are often readable and the walk goes deep.
      for (std::size_t b = kBlockSize; b < key.size(); b += kBlockSize) {
        key[b] = static_cast<std::uint8_t>(rng() % 4);
      }
    }
    std::vector<std::uint8_t> data(rng() % 400);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 8);
    if (data.size() >= kDataHeaderSize) data[0] = kDataSignature;
    const ByteSource keySource = MemorySource(key);
    const ByteSource dataSource = MemorySource(data);
    const CheckReport r = CheckKeyBox(keySource, &dataSource);
    // A crash or an endless loop would show by itself; what is left to check is the bound on the
    // list.
    EXPECT_LE(r.problems.size(), kMaxCheckProblems);
  }
}

TEST(CheckerTest, ReadsHostFiles) {
  TempDir dir;
  EngineHarness h(7, 10);
  Build(h);
  const std::vector<std::uint8_t> image = h.KeyImage();
  // The stream is a temporary, closed at the end of the statement, so the bytes are written out
  // before CheckFiles opens the file.
  std::ofstream(dir.File("k.ind"), std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  std::ofstream(dir.File("d.dat"), std::ios::binary)
      .write(reinterpret_cast<const char*>(h.files.data.data()),
             static_cast<std::streamsize>(h.files.data.size()));
  CheckReport r = CheckFiles(dir.File("k.ind"), dir.File("d.dat"));
  EXPECT_TRUE(r.ok()) << AllProblems(r);
  EXPECT_EQ(r.summary.keys, 93u);
  r = CheckFiles(dir.File("k.ind"));
  EXPECT_TRUE(r.ok()) << AllProblems(r);
  EXPECT_EQ(r.summary.recordLength, 0);

  r = CheckFiles(dir.File("missing.ind"));
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(r.problems[0].site, ProblemSite::kKeyFile);
  // The sound key file must add no problem of its own to the one for the missing data file.
  r = CheckFiles(dir.File("k.ind"), dir.File("missing.dat"));
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(r.problems[0].site, ProblemSite::kDataFile);
}

}  // namespace
}  // namespace keybox::internal
