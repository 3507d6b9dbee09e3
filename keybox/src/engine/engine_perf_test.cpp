// SPDX-License-Identifier: MIT
// What the engine costs per call, counted at the callbacks: steps inside a
// leaf read nothing, a lookup reads at most one block per level and one
// record, an insertion without a split writes one block and one that splits
// a leaf searches again only below the parent, a removal from a
// leaf that stays full enough writes that leaf alone and reads each block
// of its path once, and no call allocates heap memory.
#include <gtest/gtest.h>

#include "allocation_count_testing.h"
#include "check_testing.h"
#include "engine_testing.h"

using keybox::testing::allocations;
using keybox::testing::counting;

namespace keybox::internal {
namespace {

std::string KeyNo(int i) {
  return "K" + std::to_string(1000 + i);
}

// Key length 24, 300 keys: three levels.
void Fill(EngineHarness& h) {
  for (int i = 0; i < 300; ++i) ASSERT_EQ(h.Add(KeyNo(i)), kOk);
}

int Height(const EngineHarness& h) {
  const std::vector<std::uint8_t> image = h.KeyImage();
  const ByteSource source = MemorySource(image);
  return CheckKeyBox(source, nullptr).summary.height;
}

TEST(EnginePerfTest, StepsInsideALeafReadNoBlock) {
  EngineHarness h(24, 16);
  Fill(h);
  ASSERT_EQ(h.Find(KeyNo(100)), kOk);
  const std::uint16_t leaf = h.Key().posBlock;
  int steps = 0;
  for (;;) {
    h.ResetTally();
    ASSERT_EQ(h.Next(), kOk);
    if (h.Key().posBlock != leaf) break;
    EXPECT_EQ(h.files.tally.blockReads, 0);
    EXPECT_EQ(h.files.tally.recordReads, 1);
    ++steps;
  }
  EXPECT_GT(steps, 0);
}

TEST(EnginePerfTest, LookupReadsOneBlockPerLevelAndOneRecord) {
  EngineHarness h(24, 16);
  Fill(h);
  const int height = Height(h);
  ASSERT_EQ(height, 3);
  for (int i = 0; i < 300; i += 7) {
    ASSERT_EQ(h.Reset(), kOk);
    Put16(&h.keyHeader[kKhCachedBlock], 0);  // nothing in the node buffer
    h.ResetTally();
    ASSERT_EQ(h.Find(KeyNo(i)), kOk);
    EXPECT_LE(h.files.tally.blockReads, height);
    EXPECT_EQ(h.files.tally.recordReads, 1);
    EXPECT_EQ(h.files.tally.blockWrites + h.files.tally.recordWrites, 0);
  }
}

TEST(EnginePerfTest, InsertionWithoutASplitWritesOneBlock) {
  EngineHarness h(24, 16);
  Fill(h);
  int checked = 0;
  for (int i = 0; i < 300; ++i) {
    const std::uint16_t nextBlock = h.Key().nextBlock;
    h.ResetTally();
    const bool add = i % 2 == 0;
    ASSERT_EQ(add ? h.Add(KeyNo(i) + "x") : h.Put(KeyNo(i) + "x"), kOk);
    if (h.Key().nextBlock != nextBlock) continue;  // this one split
    ++checked;
    EXPECT_EQ(h.files.tally.blockWrites, 1);
    EXPECT_EQ(h.files.tally.recordWrites, add ? 1 : 0);
    EXPECT_LE(h.files.tally.blockReads, 3);
  }
  EXPECT_GT(checked, 250);
}

TEST(EnginePerfTest, LeafSplitSearchesAgainOnlyBelowTheParent) {
  EngineHarness h(24, 16);
  Fill(h);
  const int height = Height(h);
  ASSERT_EQ(height, 3);
  int checked = 0;
  for (int i = 0; i < 300; ++i) {
    const std::uint16_t nextBlock = h.Key().nextBlock;
    const std::uint16_t root = h.Key().rootBlock;
    ASSERT_EQ(h.Reset(), kOk);
    Put16(&h.keyHeader[kKhCachedBlock], 0);  // nothing in the node buffer
    h.ResetTally();
    ASSERT_EQ(h.Add(KeyNo(i) + "x"), kOk);
    // A leaf split alone: one new block, the same root.
    if (h.Key().nextBlock != nextBlock + 1 || h.Key().rootBlock != root) continue;
    ++checked;
    // The descent reads the path, the split reads the parent again, and
    // the search for the key again reads only the half the key went to:
    // the blocks above the parent are known, the parent is in the node
    // buffer.
    EXPECT_LE(h.files.tally.blockReads, height + 2);
  }
  EXPECT_GT(checked, 10);
}

TEST(EnginePerfTest, RemovalFromAFullEnoughLeafWritesThatLeafOnly) {
  EngineHarness h(24, 16);
  Fill(h);
  ASSERT_EQ(h.Find(KeyNo(299)), kOk);  // the last leaf, filled by the ascending keys
  const std::uint16_t leaf = h.Key().posBlock;
  ASSERT_GT(h.node[0], 8);
  h.ResetTally();
  ASSERT_EQ(h.DeleteKey(KeyNo(298)), kOk);
  EXPECT_EQ(h.files.blockWrites, (std::vector<std::uint16_t>{leaf}));
}

TEST(EnginePerfTest, RemovalReadsEachBlockOfItsPathOnce) {
  EngineHarness h(24, 16);
  Fill(h);
  const int height = Height(h);
  ASSERT_EQ(height, 3);
  int checked = 0;
  for (int i = 0; i < 300; i += 5) {
    ASSERT_EQ(h.Reset(), kOk);
    Put16(&h.keyHeader[kKhCachedBlock], 0);  // nothing in the node buffer
    h.ResetTally();
    ASSERT_EQ(h.DeleteKey(KeyNo(i)), kOk);
    // The search that leaves the position where the key was reads no block
    // again; a successor, a merge or the look at the siblings of a leaf
    // left underfull reads more.
    const bool fullEnough = h.node[0] >= NodeCapacity(24) / 2;
    if (h.files.tally.blockWrites != 1 || !fullEnough) continue;
    ++checked;
    EXPECT_LE(h.files.tally.blockReads, height);
  }
  EXPECT_GT(checked, 30);
}

TEST(EnginePerfTest, NoCallAllocatesHeapMemory) {
  EngineHarness h(24, 16);
  // Everything the harness and the in-memory files need is made beforehand,
  // so that any allocation while counting would be the engine's.
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back(KeyNo(i));
  h.files.blocks.reserve(1000);
  h.files.data.reserve(32 + 300 * 16);
  h.files.blockWrites.reserve(10000);
  h.key.reserve(64);
  h.record.reserve(64);
  const auto call = [&](std::int16_t fn, const std::string& key) {
    h.key.assign(key);
    h.record.assign(16, 'r');
    return h.Call(fn);
  };
  counting = true;
  allocations = 0;
  for (const std::string& k : keys) call(kFnAddRecord, k);
  call(kFnResetKeyFile, keys[0]);
  for (int i = 0; i < 100; ++i) call(kFnGetNext, keys[0]);
  for (int i = 0; i < 100; ++i) call(kFnGetPrev, keys[0]);
  for (int i = 0; i < 300; i += 3) call(kFnGetEqual, keys[i]);
  for (int i = 0; i < 300; i += 2) call(kFnDeleteRecord, keys[i]);
  for (int i = 1; i < 300; i += 4) call(kFnDeleteKey, keys[i]);
  call(kFnUpdateRecord, keys[0]);
  for (int i = 0; i < 300; i += 2) call(kFnPutKey, keys[i]);
  counting = false;
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(h.Key().keyCount, 300u - 75u + 1u);
  EXPECT_EQ(CheckProblems(h), "");
}

}  // namespace
}  // namespace keybox::internal
