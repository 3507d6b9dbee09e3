// SPDX-License-Identifier: MIT
// Deletion: successor replacement in an internal node, merges that empty
// the root, an underfull node that cannot merge, the 0 child pointer left by
// an emptied node, deleting everything, and block reuse newest first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>

#include "check_testing.h"
#include "engine_testing.h"

namespace keybox::internal {
namespace {

std::string KeyNo(int i) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "K%02d", i);
  return buf;
}

std::string KeyIn(const Block& b, int keyLength, int i) {
  std::string k(reinterpret_cast<const char*>(&b[KeyOffset(keyLength + 5, i)]), keyLength);
  return k.substr(0, k.find_last_not_of(' ') + 1);
}

// Every key from a walk forwards after a reset, and one backwards from the
// end, with the null key left out.
std::vector<std::string> WalkForwards(EngineHarness& h) {
  std::vector<std::string> keys;
  EXPECT_EQ(h.Reset(), kOk);
  for (std::int16_t s = h.Next(); s == kOk; s = h.Next()) {
    if (h.key[0] != '\0') keys.push_back(h.Trimmed());
  }
  return keys;
}
std::vector<std::string> WalkBackwards(EngineHarness& h) {
  std::vector<std::string> keys;
  h.key = "\xFF";
  EXPECT_EQ(h.Call(kFnGetEqual), kKeyNotFound);
  for (std::int16_t s = h.Prev(); s == kOk; s = h.Prev()) {
    if (h.key[0] != '\0') keys.push_back(h.Trimmed());
  }
  std::reverse(keys.begin(), keys.end());
  return keys;
}

// Installs a hand-built tree: the blocks, the root and the key count.
void Install(EngineHarness& h, std::uint16_t root, const std::map<std::uint16_t, Block>& blocks) {
  std::uint16_t next = 2;
  for (const auto& [n, b] : blocks) {
    h.SetBlock(n, b);
    next = std::max<std::uint16_t>(next, n + 1);
  }
  Put16(&h.keyHeader[kKhRootBlock], root);
  Put16(&h.keyHeader[kKhNextBlock], next);
  h.SyncHeaders();
  const std::vector<std::uint8_t> image = h.KeyImage();
  const ByteSource source = MemorySource(image);
  CheckReport r = CheckKeyBox(source, nullptr);
  // The key count is whatever the tree holds.
  Put24(&h.keyHeader[kKhKeyCount], r.summary.keys + 1);
  h.SyncHeaders();
}

std::vector<std::string> Keys(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(KeyNo(i));
  return out;
}

TEST(DeleteTest, InternalEntryIsReplacedByItsSuccessor) {
  EngineHarness h(24, 20);
  for (int i = 1; i <= 20; ++i) ASSERT_EQ(h.Add(KeyNo(i)), kOk);
  // Root 3 holds K09 between block 1 (null, K01-K08) and block 2 (K10-K20).
  ASSERT_EQ(KeyIn(h.files.blocks[3], 24, 0), KeyNo(9));
  ASSERT_EQ(h.files.blocks[2][0], 11);
  h.ResetTally();
  ASSERT_EQ(h.DeleteRecord(KeyNo(9)), kOk);
  // The successor K10 moved up with its record number; block 2 lost it.
  EXPECT_EQ(KeyIn(h.files.blocks[3], 24, 0), KeyNo(10));
  EXPECT_EQ(RecordAt(h.files.blocks[3].data(), 24, 0), 10u);
  EXPECT_EQ(h.files.blocks[2][0], 10);
  EXPECT_EQ(KeyIn(h.files.blocks[2], 24, 0), KeyNo(11));
  EXPECT_EQ(h.files.blockWrites, (std::vector<std::uint16_t>{3, 2}));
  EXPECT_EQ(h.Data().freeRecordHead, 9u);
  // The position is between, where K09 was.
  ASSERT_EQ(h.Next(), kOk);
  EXPECT_EQ(h.Trimmed(), KeyNo(10));
  ASSERT_EQ(h.Find(KeyNo(12)), kOk);
  ASSERT_EQ(h.DeleteKey(KeyNo(9)), kKeyNotFound);
  ASSERT_EQ(h.Prev(), kOk);
  EXPECT_EQ(h.Trimmed(), KeyNo(8));
  EXPECT_EQ(CheckProblems(h), "");
}

TEST(DeleteTest, MergeThatEmptiesTheRootShrinksTheTree) {
  EngineHarness h(24, 20);
  for (int i = 1; i <= 17; ++i) ASSERT_EQ(h.Add(KeyNo(i)), kOk);
  // 9 / 1 / 8: taking one key from block 2 leaves 7, below 17 div 2, and
  // 9 + 7 + 1 entries fit into one node.
  h.ResetTally();
  ASSERT_EQ(h.DeleteKey(KeyNo(12)), kOk);
  KeyState k = h.Key();
  EXPECT_EQ(k.rootBlock, 1);
  EXPECT_EQ(h.files.blocks[1][0], 17);
  // Block 2 was stored, the merged block 1 stored, then block 2 and the
  // root freed: no block is freed while a node still points at it.
  EXPECT_EQ(h.files.blockWrites, (std::vector<std::uint16_t>{2, 1, 2, 3}));
  EXPECT_EQ(k.freeBlockHead, 3);
  EXPECT_EQ(Get16(h.files.blocks[3].data()), 2);
  EXPECT_EQ(Get16(h.files.blocks[2].data()), 0);
  std::vector<std::string> want = Keys(1, 17);
  want.erase(want.begin() + 11);
  EXPECT_EQ(WalkForwards(h), want);
  EXPECT_EQ(WalkBackwards(h), want);
  EXPECT_EQ(CheckProblems(h), "");

  // The next split takes the freed blocks newest first: 3 for the right
  // half, 2 for the new root; nextBlock does not move.
  ASSERT_EQ(h.Add(KeyNo(12)), kOk);
  ASSERT_EQ(h.Add(KeyNo(18)), kOk);
  k = h.Key();
  EXPECT_EQ(k.rootBlock, 2);
  EXPECT_EQ(ChildAt(h.files.blocks[2].data(), 29, 1), 3);
  EXPECT_EQ(k.nextBlock, 4);
  EXPECT_EQ(k.freeBlockHead, 0);
  EXPECT_EQ(CheckProblems(h), "");
}

TEST(DeleteTest, UnderfullNodeThatCannotMergeStaysThenLeavesA0Child) {
  // Key length 64: 7 entries a node, underfull below 3. The middle leaf
  // has full-enough siblings on both sides, so it can never merge.
  EngineHarness h(64, 5);
  const std::string null(64, '\0');
  Install(h, 3,
          {{1, MakeNode(64, 0, {{null}, {"A1"}, {"A2"}, {"A3"}, {"A4"}, {"A5"}})},
           {2, MakeNode(64, 0, {{"C1"}, {"C2"}, {"C3"}})},
           {4, MakeNode(64, 0, {{"E1"}, {"E2"}, {"E3"}, {"E4"}, {"E5"}, {"E6"}})},
           {3, MakeNode(64, 1, {{"B", 0, 2}, {"D", 0, 4}})}});
  ASSERT_EQ(CheckProblems(h), "");

  ASSERT_EQ(h.DeleteKey("C1"), kOk);  // 2 left: underfull, no merge (6 + 2 + 1 > 7)
  EXPECT_EQ(h.files.blocks[2][0], 2);
  ASSERT_EQ(h.DeleteKey("C2"), kOk);  // 1 left: tried again, still no merge
  EXPECT_EQ(h.files.blocks[2][0], 1);
  EXPECT_EQ(h.Key().freeBlockHead, 0);

  // The last entry goes: the root's P1 becomes 0, then block 2 is freed.
  h.ResetTally();
  ASSERT_EQ(h.DeleteKey("C3"), kOk);
  EXPECT_EQ(h.files.blockWrites, (std::vector<std::uint16_t>{3, 2}));
  EXPECT_EQ(h.Key().freeBlockHead, 2);
  EXPECT_EQ(ChildAt(h.files.blocks[3].data(), 69, 1), 0);
  EXPECT_EQ(h.files.blocks[3][0], 2);
  const std::vector<std::string> want = {"A1", "A2", "A3", "A4", "A5", "B", "D",
                                         "E1", "E2", "E3", "E4", "E5", "E6"};
  EXPECT_EQ(WalkForwards(h), want);
  EXPECT_EQ(WalkBackwards(h), want);
  // Searches and insertions stop at the 0 child.
  EXPECT_EQ(h.Find("C"), kKeyNotFound);
  EXPECT_EQ(h.Next(), kOk);
  EXPECT_EQ(h.Trimmed(), "D");
  EXPECT_EQ(h.Find("C"), kKeyNotFound);
  EXPECT_EQ(h.Prev(), kOk);
  EXPECT_EQ(h.Trimmed(), "B");
  ASSERT_EQ(h.Add("C"), kOk);
  EXPECT_EQ(h.files.blocks[3][0], 3);  // went into the root at the 0 child
  EXPECT_EQ(KeyIn(h.files.blocks[3], 64, 1), "C");
  EXPECT_EQ(CheckProblems(h), "");
}

TEST(DeleteTest, MergeUnderARootThatKeepsEntriesFreesTheSiblingLast) {
  EngineHarness h(24, 20);
  // Root 3 holds K09 and K19 over block 1 (the null key, K01-K08), block 2
  // (K10-K18) and block 4 (K20-K27).
  for (int i = 1; i <= 27; ++i) ASSERT_EQ(h.Add(KeyNo(i)), kOk);
  ASSERT_EQ(h.files.blocks[3][0], 2);
  ASSERT_EQ(ChildAt(h.files.blocks[3].data(), 29, 2), 4);
  ASSERT_EQ(h.files.blocks[4][0], 8);
  h.ResetTally();
  // Block 4 drops to 7 and merges into block 2: 9 + 7 + 1 entries.
  ASSERT_EQ(h.DeleteKey(KeyNo(21)), kOk);
  // The leaf, the merged node, the parent, and only then the freed sibling.
  EXPECT_EQ(h.files.blockWrites, (std::vector<std::uint16_t>{4, 2, 3, 4}));
  EXPECT_EQ(h.files.blocks[2][0], 17);
  EXPECT_EQ(h.files.blocks[3][0], 1);
  EXPECT_EQ(h.Key().freeBlockHead, 4);
  // The freed block holds the chain link, then what the leaf last held.
  EXPECT_EQ(Get16(h.files.blocks[4].data()), 0);
  EXPECT_EQ(KeyIn(h.files.blocks[4], 24, 1), KeyNo(22));
  std::vector<std::string> want = Keys(1, 27);
  want.erase(want.begin() + 20);
  EXPECT_EQ(WalkForwards(h), want);
  EXPECT_EQ(CheckProblems(h), "");
}

TEST(DeleteTest, MergeThatEmptiesAnInnerParentFreesAfterTheGrandparent) {
  // Key length 64: 7 entries a node, underfull below 3. Inner node 5 has a
  // single entry; when its leaves merge it empties and the root takes the
  // merged leaf in its place.
  EngineHarness h(64, 5);
  const std::string null(64, '\0');
  Install(h, 7,
          {{1, MakeNode(64, 0, {{null}, {"A"}, {"B"}})},
           {2, MakeNode(64, 0, {{"E"}, {"F"}})},
           {3, MakeNode(64, 0, {{"N"}, {"O"}})},
           {4, MakeNode(64, 0, {{"Q"}, {"R"}})},
           {5, MakeNode(64, 1, {{"D", 0, 2}})},
           {6, MakeNode(64, 3, {{"P", 0, 4}})},
           {7, MakeNode(64, 5, {{"M", 0, 6}})}});
  ASSERT_EQ(CheckProblems(h), "");
  h.ResetTally();
  ASSERT_EQ(h.DeleteKey("F"), kOk);
  // The leaf, the merged leaf, the root; then the sibling and the emptied
  // inner node go on the free chain, in that order.
  EXPECT_EQ(h.files.blockWrites, (std::vector<std::uint16_t>{2, 1, 7, 2, 5}));
  EXPECT_EQ(ChildAt(h.files.blocks[7].data(), 69, 0), 1);
  EXPECT_EQ(h.files.blocks[1][0], 5);
  EXPECT_EQ(h.Key().freeBlockHead, 5);
  EXPECT_EQ(Get16(h.files.blocks[5].data()), 2);
  EXPECT_EQ(Get16(h.files.blocks[2].data()), 0);
  const std::vector<std::string> want = {"A", "B", "D", "E", "M", "N", "O", "P", "Q", "R"};
  EXPECT_EQ(WalkForwards(h), want);
  EXPECT_EQ(WalkBackwards(h), want);
  EXPECT_EQ(CheckProblems(h), "");
}

TEST(DeleteTest, DeleteEverythingThenInsertAgain) {
  for (const int kl : {7, 64}) {
    SCOPED_TRACE(kl);
    EngineHarness h(kl, 8);
    std::vector<std::string> keys;
    for (int i = 0; i < 300; ++i) keys.push_back("k" + std::to_string(i * 7919 % 1000));
    for (const std::string& k : keys) ASSERT_EQ(h.Add(k), kOk);
    const std::uint16_t blocksUsed = h.Key().nextBlock;
    std::vector<std::string> shuffled = keys;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(kl));
    for (const std::string& k : shuffled) ASSERT_EQ(h.DeleteRecord(k), kOk) << k;
    KeyState k = h.Key();
    EXPECT_EQ(k.keyCount, 1u);
    EXPECT_EQ(k.rootBlock, 1);
    EXPECT_EQ(k.posBlock, 0);
    EXPECT_EQ(h.files.blocks[1][0], 1);
    EXPECT_EQ(h.Data().recordCount, 0u);
    EXPECT_EQ(h.Next(), kEmptyFile);
    EXPECT_EQ(h.DeleteKey(keys[0]), kEmptyFile);
    EXPECT_EQ(CheckProblems(h), "");
    for (const std::string& key : keys) ASSERT_EQ(h.Add(key), kOk);
    // The same insertions build the same tree, from the freed blocks and
    // records alone.
    EXPECT_EQ(h.Key().nextBlock, blocksUsed);
    EXPECT_EQ(h.Data().nextRecord, 301u);
    EXPECT_EQ(CheckProblems(h), "");
  }
}

TEST(DeleteTest, DeleteAfterResetSearchesFromTheRoot) {
  EngineHarness h(24, 20);
  for (int i = 1; i <= 30; ++i) ASSERT_EQ(h.Add(KeyNo(i)), kOk);
  ASSERT_EQ(h.Reset(), kOk);
  ASSERT_EQ(h.DeleteKey(KeyNo(25)), kOk);
  EXPECT_EQ(h.Find(KeyNo(25)), kKeyNotFound);
  // From a position in the key's own block no search is needed before the
  // removal; only the closing search reads (root, then the leaf again).
  ASSERT_EQ(h.Find(KeyNo(26)), kOk);
  const std::uint16_t leaf = h.Key().posBlock;
  h.ResetTally();
  ASSERT_EQ(h.DeleteKey(KeyNo(27)), kOk);
  EXPECT_EQ(h.files.blockWrites, (std::vector<std::uint16_t>{leaf}));
  EXPECT_EQ(h.files.tally.blockReads, 2);
  EXPECT_EQ(CheckProblems(h), "");
}

}  // namespace
}  // namespace keybox::internal
