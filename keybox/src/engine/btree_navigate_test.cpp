// SPDX-License-Identifier: MIT
// Navigation: steps over the null key and past both ends, steps from the
// place of a missing key, and the path stack's limit of 10 ancestors.
#include <gtest/gtest.h>

#include "check_testing.h"
#include "engine_testing.h"

namespace keybox::internal {
namespace {

TEST(NavigateTest, StepsFromNoPositionMeetTheNullKeyFirst) {
  EngineHarness h(7, 6);
  ASSERT_EQ(h.Add("A"), kOk);
  ASSERT_EQ(h.Add("B"), kOk);
  ASSERT_EQ(h.Reset(), kOk);
  ASSERT_EQ(h.Next(), kOk);
  EXPECT_EQ(h.key, std::string(7, '\0'));
  ASSERT_EQ(h.Next(), kOk);
  EXPECT_EQ(h.Trimmed(), "A");
  // Back to the null key with 0, then the top of the file.
  ASSERT_EQ(h.Prev(), kOk);
  EXPECT_EQ(h.key, std::string(7, '\0'));
  h.key = "unchanged";
  EXPECT_EQ(h.Prev(), kTopOfFile);
  EXPECT_EQ(h.key, "unchang");
  EXPECT_EQ(h.Key().posBlock, 0);
  EXPECT_EQ(h.Data().currentRecord, 0u);
  // Without a position GetPrev answers 203 at once, reading nothing.
  h.ResetTally();
  EXPECT_EQ(h.Prev(), kTopOfFile);
  EXPECT_EQ(h.files.tally.blockReads, 0);
}

TEST(NavigateTest, PastTheEndStaysThereUntilAStepBack) {
  EngineHarness h(24, 6);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(h.Add("K" + std::to_string(100 + i)), kOk);
  ASSERT_EQ(h.Find("K139"), kOk);
  for (int i = 0; i < 3; ++i) {
    h.key = "kept";
    EXPECT_EQ(h.Next(), kEndOfFile);
    EXPECT_EQ(h.Trimmed(), "kept");
    EXPECT_EQ(h.Data().currentRecord, 0u);
  }
  // After the climb the position is after the last entry of the root.
  EXPECT_EQ(h.Key().posBlock, h.Key().rootBlock);
  EXPECT_EQ(h.Key().posIndex, h.files.blocks[h.Key().rootBlock][0]);
  ASSERT_EQ(h.Prev(), kOk);
  EXPECT_EQ(h.Trimmed(), "K139");
}

TEST(NavigateTest, StepsFromAMissingKeysPlace) {
  EngineHarness h(24, 6);
  for (int i = 0; i < 60; i += 2) ASSERT_EQ(h.Add("K" + std::to_string(100 + i)), kOk);
  // Every gap, at the start and end of leaves and next to internal keys.
  for (int i = 1; i < 59; i += 2) {
    SCOPED_TRACE(i);
    const std::string missing = "K" + std::to_string(100 + i);
    ASSERT_EQ(h.Find(missing), kKeyNotFound);
    EXPECT_EQ(h.Data().currentRecord, 0u);
    ASSERT_EQ(h.Next(), kOk);
    EXPECT_EQ(h.Trimmed(), "K" + std::to_string(101 + i));
    ASSERT_EQ(h.Find(missing), kKeyNotFound);
    ASSERT_EQ(h.Prev(), kOk);
    EXPECT_EQ(h.Trimmed(), "K" + std::to_string(99 + i));
  }
  // A key beyond every key: GetPrev gives the last one.
  h.key = "\xFF";
  ASSERT_EQ(h.Call(kFnGetEqual), kKeyNotFound);
  ASSERT_EQ(h.Prev(), kOk);
  EXPECT_EQ(h.Trimmed(), "K158");
}

TEST(NavigateTest, SearchStopsWhereTheKeyIs) {
  EngineHarness h(24, 6);
  for (int i = 10; i <= 26; ++i) ASSERT_EQ(h.Add("K" + std::to_string(i)), kOk);
  const std::uint16_t root = h.Key().rootBlock;
  ASSERT_NE(root, 1);
  // The median K18 went up into the root: it is found there.
  ASSERT_EQ(h.Find("K18"), kOk);
  EXPECT_EQ(h.Key().posBlock, root);
  EXPECT_EQ(h.Key().stackDepth, 0);
  EXPECT_EQ(h.Key().posIndex, 0);
  // A key above every key ends between, after the last entry of the
  // rightmost leaf.
  h.key = "\xFF";
  ASSERT_EQ(h.Call(kFnGetEqual), kKeyNotFound);
  const std::uint16_t rightmost = ChildAt(h.files.blocks[root].data(), 29, 1);
  EXPECT_EQ(h.Key().posBlock, rightmost);
  EXPECT_EQ(h.Key().posIndex, h.files.blocks[rightmost][0]);
  EXPECT_EQ(h.Key().posFlag, kBetween);
}

TEST(NavigateTest, KeysSortByUnsignedBytes) {
  EngineHarness h(4, 6);
  // Inserted out of order; blanks pad the short keys.
  for (const char* k : {"b", "B", "\x80", "Ab", "A", "a", "A b", "\x7F"}) ASSERT_EQ(h.Add(k), kOk);
  std::vector<std::string> keys;
  ASSERT_EQ(h.Reset(), kOk);
  ASSERT_EQ(h.Next(), kOk);  // the null key
  while (h.Next() == kOk) keys.push_back(h.Trimmed());
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "A b", "Ab", "B", "a", "b", "\x7F", "\x80"}));
}

TEST(NavigateTest, EmptyFileAnswers204AndClearsThePosition) {
  EngineHarness h(7, 6);
  for (const std::int16_t fn : {kFnGetEqual, kFnGetNext, kFnGetPrev}) {
    SCOPED_TRACE(fn);
    h.keyHeader[kKhPosBlock] = 1;
    h.key = std::string(7, '\0');  // equal to the null key, still 204
    EXPECT_EQ(h.Call(fn), kEmptyFile);
    EXPECT_EQ(h.Key().posBlock, 0);
    EXPECT_EQ(h.Key().posIndex, 1);
  }
}

// A valid tree of `levels` single-entry nodes, one above the other: node d
// (block levels + 1 - d, d = 1 the root) holds key 'A' + levels - d with P0 to
// the node below and P1 = 0; block 1 at the bottom holds the null key and
// "A". Reaching block 1 takes levels - 1 ancestors.
void InstallChain(EngineHarness& h, int levels) {
  const std::string null(64, '\0');
  h.SetBlock(1, MakeNode(64, 0, {{null}, {"A"}}));
  for (int b = 2; b <= levels; ++b) {
    h.SetBlock(b, MakeNode(64, static_cast<std::uint16_t>(b - 1),
                           {{std::string(1, static_cast<char>('A' + b - 1))}}));
  }
  Put16(&h.keyHeader[kKhRootBlock], static_cast<std::uint16_t>(levels));
  Put16(&h.keyHeader[kKhNextBlock], static_cast<std::uint16_t>(levels + 1));
  Put24(&h.keyHeader[kKhKeyCount], static_cast<std::uint32_t>(levels + 1));
  h.SyncHeaders();
}

TEST(NavigateTest, TenAncestorsAreTheLimit) {
  // Eleven levels: the deepest node has 10 ancestors and every operation
  // works on it.
  EngineHarness eleven(64, 5);
  InstallChain(eleven, 11);
  ASSERT_EQ(CheckProblems(eleven), "");
  EXPECT_EQ(eleven.Find("A"), kOk);
  EXPECT_EQ(eleven.Key().stackDepth, 40);
  ASSERT_EQ(eleven.Reset(), kOk);
  EXPECT_EQ(eleven.Next(), kOk);  // the null key
  EXPECT_EQ(eleven.Next(), kOk);
  EXPECT_EQ(eleven.Trimmed(), "A");
  EXPECT_EQ(eleven.Next(), kOk);
  EXPECT_EQ(eleven.Trimmed(), "B");

  // Twelve levels: one more descent step fails with 210.
  EngineHarness h(64, 5);
  InstallChain(h, 12);
  ASSERT_EQ(CheckProblems(h), "");
  EXPECT_EQ(h.Find("B"), kOk);  // 10 ancestors
  EXPECT_EQ(h.Find("A"), kStackOverflow);
  EXPECT_EQ(h.Data().currentRecord, 0u);
  EXPECT_EQ(h.Key().stackDepth, 40);
  EXPECT_EQ(h.Key().posBlock, 2);  // the descent stopped there, between
  EXPECT_EQ(h.Key().posFlag, kBetween);
  ASSERT_EQ(h.Reset(), kOk);
  EXPECT_EQ(h.Next(), kStackOverflow);
  // Backwards from "B" the walk must go down into block 1.
  ASSERT_EQ(h.Find("B"), kOk);
  EXPECT_EQ(h.Prev(), kStackOverflow);
  // An insertion or removal that needs the deep path changes nothing.
  h.ResetTally();
  EXPECT_EQ(h.Add("AA"), kStackOverflow);
  EXPECT_EQ(h.DeleteKey("A"), kStackOverflow);
  EXPECT_EQ(h.files.tally.blockWrites + h.files.tally.recordWrites, 0);
  EXPECT_EQ(h.Key().keyCount, 13u);
  // Keys higher up still work.
  EXPECT_EQ(h.DeleteKey("L"), kOk);
  EXPECT_EQ(CheckProblems(h), "");
}

TEST(NavigateTest, StepsWalkEveryKeyInOrderBothWays) {
  for (const int kl : {1, 24, 64}) {
    SCOPED_TRACE(kl);
    EngineHarness h(kl, 4);
    std::vector<std::string> keys;
    for (int i = 0; i < 200; ++i) {
      std::string k(1, static_cast<char>(33 + (i * 37) % 200));
      if (kl > 1) k += std::to_string(i);
      if (h.Add(k) == kOk) keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
      std::string pa = a, pb = b;
      pa.resize(kl, ' ');
      pb.resize(kl, ' ');
      return pa < pb;
    });
    std::vector<std::string> forwards, backwards;
    ASSERT_EQ(h.Reset(), kOk);
    for (std::int16_t s = h.Next(); s == kOk; s = h.Next()) forwards.push_back(h.Trimmed());
    h.key = "\xFF";
    ASSERT_EQ(h.Call(kFnGetEqual), kKeyNotFound);
    for (std::int16_t s = h.Prev(); s == kOk; s = h.Prev()) backwards.push_back(h.Trimmed());
    ASSERT_FALSE(forwards.empty());
    forwards.erase(forwards.begin());  // the null key
    backwards.pop_back();
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(forwards, keys);
    EXPECT_EQ(backwards, keys);
  }
}

}  // namespace
}  // namespace keybox::internal
