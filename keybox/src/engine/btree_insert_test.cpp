// SPDX-License-Identifier: MIT
// Insertion: the first split in raw bytes, a split of a second-level root,
// refused insertions that change nothing, and the free-space test.
#include <gtest/gtest.h>

#include <cstdio>

#include "check_testing.h"
#include "engine_testing.h"

namespace keybox::internal {
namespace {

std::string KeyNo(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "K%02d", i);
  return buf;
}

std::string Padded(const std::string& key, int keyLength) {
  std::string k = key;
  k.resize(keyLength, ' ');
  return k;
}

// The key of entry i of a block, as stored.
std::string KeyIn(const Block& b, int keyLength, int i) {
  return std::string(reinterpret_cast<const char*>(&b[KeyOffset(keyLength + 5, i)]), keyLength);
}

TEST(InsertTest, FirstKeyGoesAfterTheNullKeyInBlock1) {
  EngineHarness h(24, 20);
  ASSERT_EQ(h.Add("M"), kOk);
  const Block& b = h.files.blocks[1];
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(KeyIn(b, 24, 0), std::string(24, '\0'));
  EXPECT_EQ(KeyIn(b, 24, 1), Padded("M", 24));
  EXPECT_EQ(Get24(&b[KeyOffset(29, 1) + 24]), 1u);
  EXPECT_EQ(h.Key().keyCount, 2u);
  EXPECT_EQ(h.Key().posIndex, 1);
  EXPECT_EQ(h.Key().posFlag, kOnEntry);
}

TEST(InsertTest, FirstSplitOfANewFileInRawBytes) {
  EngineHarness h(24, 20);
  for (int i = 1; i <= 16; ++i) ASSERT_EQ(h.Add(KeyNo(i)), kOk);
  ASSERT_EQ(h.files.blocks[1][0], 17);  // full: the null key and 16 user keys
  const Block fullBlock1 = h.files.blocks[1];
  h.ResetTally();
  ASSERT_EQ(h.Add(KeyNo(17)), kOk);

  const KeyState k = h.Key();
  EXPECT_EQ(k.rootBlock, 3);
  EXPECT_EQ(k.nextBlock, 4);
  EXPECT_EQ(k.keyCount, 18u);
  // Right half, the new root, then the left half in place: the full block 1
  // stays as it was until both hold what moves out of it.
  EXPECT_EQ(h.files.blockWrites, (std::vector<std::uint16_t>{2, 3, 1}));

  // Block 1: the null key and K01 to K08. The bytes past them are those of
  // the work node: the former entries, then the start of the new entry,
  // which went in at offset 1 + 17 * 29 = 494 (its left child, then its key).
  const Block& left = h.files.blocks[1];
  EXPECT_EQ(left[0], 9);
  EXPECT_EQ(Get16(&left[1]), 0);
  EXPECT_EQ(KeyIn(left, 24, 0), std::string(24, '\0'));
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(KeyIn(left, 24, i), Padded(KeyNo(i), 24));
  EXPECT_TRUE(std::equal(left.begin() + KeyOffset(29, 9), left.begin() + 496,
                         fullBlock1.begin() + KeyOffset(29, 9)));
  EXPECT_EQ(std::string(left.begin() + 496, left.end()), Padded(KeyNo(17), 24).substr(0, 16));

  // Block 2: K10 to K17 with their record numbers, all children 0.
  Block right;
  right.fill(0);
  right[0] = 8;
  for (int i = 0; i < 8; ++i) {
    const std::string key = Padded(KeyNo(10 + i), 24);
    std::memcpy(&right[KeyOffset(29, i)], key.data(), 24);
    Put24(&right[KeyOffset(29, i) + 24], 10 + i);
  }
  EXPECT_EQ(h.files.blocks[2], right);

  // Block 3: one entry, the median K09, between blocks 1 and 2.
  Block root;
  root.fill(0);
  root[0] = 1;
  Put16(&root[1], 1);
  const std::string median = Padded(KeyNo(9), 24);
  std::memcpy(&root[3], median.data(), 24);
  Put24(&root[27], 9);
  Put16(&root[30], 2);
  EXPECT_EQ(h.files.blocks[3], root);

  // The position is on the new key, under the root.
  EXPECT_EQ(k.posBlock, 2);
  EXPECT_EQ(k.posIndex, 7);
  EXPECT_EQ(k.posFlag, kOnEntry);
  EXPECT_EQ(k.stackDepth, 4);
  EXPECT_EQ(k.path[0].block, 3);
  EXPECT_EQ(k.path[0].index, 1);
  EXPECT_EQ(k.path[0].flag, 1);
  EXPECT_EQ(CheckProblems(h), "");
}

TEST(InsertTest, SplitSizesFollowTheNodeCapacity) {
  struct Case {
    int keyLength;
    int left, right;  // entries of the two halves after the first split
  };
  for (const Case c : {Case{1, 42, 42}, Case{7, 21, 21}, Case{24, 9, 8}, Case{64, 4, 3}}) {
    SCOPED_TRACE(c.keyLength);
    EngineHarness h(c.keyLength, 5);
    const int cap = NodeCapacity(c.keyLength);
    for (int i = 0; i < cap; ++i) ASSERT_EQ(h.Add(std::string(1, static_cast<char>(33 + i))), kOk);
    EXPECT_EQ(h.Key().rootBlock, 3);
    EXPECT_EQ(h.files.blocks[1][0], c.left);
    EXPECT_EQ(h.files.blocks[2][0], c.right);
    EXPECT_EQ(h.files.blocks[3][0], 1);
    EXPECT_EQ(CheckProblems(h), "");
  }
}

TEST(InsertTest, SecondLevelRootSplitGrowsTheTreeAgain) {
  // Key length 64: 7 entries a node, so ascending keys split the root of a
  // two-level tree after a few dozen insertions.
  EngineHarness h(64, 5);
  std::uint16_t firstRoot = 0;
  std::uint16_t splitLeaf = 0;  // the rightmost leaf before the last call
  std::uint16_t nextBlock = 0;
  int i = 0;
  for (; i < 200; ++i) {
    if (firstRoot != 0) {
      const Block& root = h.files.blocks[firstRoot];
      splitLeaf = ChildAt(root.data(), 69, root[0]);
    }
    nextBlock = h.Key().nextBlock;
    h.ResetTally();
    ASSERT_EQ(h.Add(KeyNo(i)), kOk);
    if (h.Key().rootBlock != 1 && firstRoot == 0) firstRoot = h.Key().rootBlock;
    if (firstRoot != 0 && h.Key().rootBlock != firstRoot) break;
  }
  ASSERT_LT(i, 200);
  const KeyState k = h.Key();
  // The right halves on the way up (the leaf's, then the old root's), the
  // new root, then the left halves from the top down.
  EXPECT_EQ(h.files.blockWrites,
            (std::vector<std::uint16_t>{nextBlock, static_cast<std::uint16_t>(nextBlock + 1),
                                        static_cast<std::uint16_t>(nextBlock + 2), firstRoot,
                                        splitLeaf}));
  // The right half of the old root got its block just before the new root.
  const Block& root = h.files.blocks[k.rootBlock];
  EXPECT_EQ(root[0], 1);
  EXPECT_EQ(ChildAt(root.data(), 69, 0), firstRoot);
  EXPECT_EQ(ChildAt(root.data(), 69, 1), k.rootBlock - 1);
  EXPECT_EQ(k.nextBlock, k.rootBlock + 1);
  const std::vector<std::uint8_t> image = h.KeyImage();
  const ByteSource source = MemorySource(image);
  EXPECT_EQ(CheckKeyBox(source, nullptr).summary.height, 3);
  EXPECT_EQ(CheckProblems(h), "");
  // Position on the inserted key, with the path from the new root.
  ASSERT_EQ(h.Next(), kEndOfFile);
  ASSERT_EQ(h.Prev(), kOk);
  EXPECT_EQ(h.Trimmed(), KeyNo(i));
}

TEST(InsertTest, ExistingKeyChangesNothing) {
  EngineHarness h(7, 10);
  ASSERT_EQ(h.Add("A"), kOk);
  ASSERT_EQ(h.Add("B"), kOk);
  ASSERT_EQ(h.DeleteRecord("B"), kOk);  // a free record, so both chains are in play
  ASSERT_EQ(h.Find("A"), kOk);
  // Blocks 1 and up, and the records: the headers change (the position,
  // the current record).
  const auto blocks = std::vector<Block>(h.files.blocks.begin() + 1, h.files.blocks.end());
  const auto data = std::vector<std::uint8_t>(h.files.data.begin() + 32, h.files.data.end());
  const KeyState before = h.Key();
  const DataState dataBefore = h.Data();
  EXPECT_EQ(h.Add("A", "again"), kKeyExists);
  EXPECT_EQ(h.Data().currentRecord, 0u);
  EXPECT_EQ(h.Update("x"), kDataPointerInvalid);
  ASSERT_EQ(h.Find("A"), kOk);
  EXPECT_EQ(h.Put("A"), kKeyExists);
  EXPECT_EQ(std::vector<Block>(h.files.blocks.begin() + 1, h.files.blocks.end()), blocks);
  EXPECT_EQ(std::vector<std::uint8_t>(h.files.data.begin() + 32, h.files.data.end()), data);
  EXPECT_EQ(h.Key().keyCount, before.keyCount);
  EXPECT_EQ(h.Data().recordCount, dataBefore.recordCount);
  EXPECT_EQ(h.Data().freeRecordHead, dataBefore.freeRecordHead);
  EXPECT_EQ(h.Data().nextRecord, dataBefore.nextRecord);
}

TEST(InsertTest, FreeSpaceTest) {
  // 720-byte records on 2048-byte clusters need one cluster each.
  struct Case {
    const char* name;
    std::uint64_t dataFree, keyFree;
    std::uint64_t dataVolume, keyVolume;
    std::int16_t want;
  };
  const Case cases[] = {
      {"same volume, record + 2 free", 3, 3, 1, 1, kOk},
      {"same volume, one short", 2, 2, 1, 1, kDiskFull},
      {"two volumes, just enough", 1, 2, 1, 2, kOk},
      {"two volumes, data volume full", 0, 100, 1, 2, kDiskFull},
      {"two volumes, key volume short", 100, 1, 1, 2, kDiskFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool add : {true, false}) {
      EngineHarness h(24, 720);
      ASSERT_EQ(h.Add("A"), kOk);
      h.files.dataSpace = DiskSpace{c.dataFree, 2048, c.dataVolume};
      h.files.keySpace = DiskSpace{c.keyFree, 2048, c.keyVolume};
      h.ResetTally();
      const std::int16_t status = add ? h.Add("B") : h.Put("B");
      EXPECT_EQ(status, c.want);
      if (status == kDiskFull) {
        EXPECT_EQ(h.Data().currentRecord, 0u);
        EXPECT_EQ(h.files.tally.blockWrites + h.files.tally.recordWrites, 0);
        EXPECT_EQ(h.Key().keyCount, 2u);
      }
    }
  }
}

// With no space left, an AddRecord that grows neither file still succeeds:
// its record comes from the free record chain and the blocks of its split,
// if any, from the free block chain. One that would grow a file is refused.
TEST(InsertTest, AFullVolumeTakesRecordsAndBlocksFromTheFreeChains) {
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "split" : "no split");
    EngineHarness h(24, 8);
    for (int i = 1; i <= 17; ++i) ASSERT_EQ(h.Add(KeyNo(i)), kOk);
    // Deleting K12 merges two leaves, leaving block 1 full and two blocks
    // on the free block chain; K12 goes back into the full block 1.
    const std::string again = split ? KeyNo(12) : KeyNo(1) + "x";
    ASSERT_EQ(h.DeleteRecord(KeyNo(12)), kOk);
    const KeyState key = h.Key();
    const DataState data = h.Data();
    ASSERT_NE(data.freeRecordHead, 0u);
    if (split) {
      ASSERT_NE(key.freeBlockHead, 0);
    }
    h.files.dataSpace.freeClusters = h.files.keySpace.freeClusters = 0;
    ASSERT_EQ(h.Add(again), kOk);
    EXPECT_EQ(h.Data().nextRecord, data.nextRecord);
    EXPECT_EQ(h.Data().currentRecord, data.freeRecordHead);
    EXPECT_EQ(h.Key().nextBlock, key.nextBlock);
    if (split) {
      EXPECT_NE(h.Key().freeBlockHead, key.freeBlockHead);
    }
    EXPECT_EQ(CheckProblems(h), "");
    h.ResetTally();
    EXPECT_EQ(h.Add(KeyNo(40)), kDiskFull);  // the free record chain is empty
    EXPECT_EQ(h.files.tally.blockWrites + h.files.tally.recordWrites, 0);
  }
}

TEST(InsertTest, ClustersOfLargeRecordsRoundUp) {
  // A 5000-byte record takes 2 clusters of 4096 bytes (64 KB clusters: 1).
  struct Case {
    std::uint64_t bytesPerCluster, freeClusters;
    std::int16_t want;
  };
  for (const Case c : {Case{4096, 4, kOk}, Case{4096, 3, kDiskFull}, Case{65536, 3, kOk},
                       Case{65536, 2, kDiskFull}}) {
    EngineHarness h(7, 5000);
    h.files.dataSpace = h.files.keySpace = DiskSpace{c.freeClusters, c.bytesPerCluster, 9};
    EXPECT_EQ(h.Add("A"), c.want) << c.bytesPerCluster << " " << c.freeClusters;
  }
}

// On 512-byte clusters a split of a leaf and the root takes three new
// blocks, three clusters: the free-space test asks for all of them, so a
// file that reserves nothing never meets the full disk halfway through.
TEST(InsertTest, DeepSplitsAskForTheClustersOfAllTheirBlocks) {
  // The first insertion that splits a leaf and the root (7 keys a node).
  int keys = 0;
  for (int n = 1; n < 200 && keys == 0; ++n) {
    EngineHarness h(64, 5);
    for (int i = 0; i < n; ++i) ASSERT_EQ(h.Add(KeyNo(i)), kOk);
    const std::uint16_t before = h.Key().nextBlock;
    ASSERT_EQ(h.Add(KeyNo(n)), kOk);
    if (h.Key().nextBlock - before == 3) keys = n;
  }
  ASSERT_GT(keys, 0);
  // A record cluster and three key clusters on one volume.
  for (const std::uint64_t free : {3, 4}) {
    EngineHarness h(64, 5);
    for (int i = 0; i < keys; ++i) ASSERT_EQ(h.Add(KeyNo(i)), kOk);
    h.files.dataSpace = h.files.keySpace = DiskSpace{free, 512, 1};
    h.ResetTally();
    EXPECT_EQ(h.Add(KeyNo(keys)), free == 4 ? kOk : kDiskFull) << free;
    if (free == 3) {
      EXPECT_EQ(h.files.tally.blockWrites + h.files.tally.recordWrites, 0);
    }
  }
}

TEST(InsertTest, BlockNumbersNeverWrapToTheHeaderBlock) {
  // A file whose next block number is the last one: a split needs two
  // blocks, and there is room for none, so the insertion is refused whole.
  EngineHarness h(64, 5);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(h.Add(KeyNo(i)), kOk);
  Put16(&h.keyHeader[kKhNextBlock], kMaxNextBlock);
  h.ResetTally();
  EXPECT_EQ(h.Add(KeyNo(6)), kDiskFull);
  EXPECT_EQ(h.files.tally.blockWrites + h.files.tally.recordWrites, 0);
  EXPECT_EQ(h.Key().keyCount, 7u);
  EXPECT_EQ(h.Key().nextBlock, kMaxNextBlock);
  // An insertion without a split needs no block and goes ahead.
  ASSERT_EQ(h.DeleteKey(KeyNo(0)), kOk);
  EXPECT_EQ(h.Add(KeyNo(6)), kOk);
}

}  // namespace
}  // namespace keybox::internal
