// SPDX-License-Identifier: MIT
#include "raw_reader.h"

#include <gtest/gtest.h>

#include "check_testing.h"

namespace keybox::tools {
namespace {

using internal::TempDir;
using internal::WriteHostFile;

// Keeps the scan's order, so comparing the result checks the sequence of entries as well as which
// ones were found.
std::vector<std::string> Keys(const std::vector<RawEntry>& entries) {
  std::vector<std::string> keys;
  for (const RawEntry& e : entries) keys.push_back(e.key);
  return keys;
}

// An empty `text` matches any message but still needs one to exist: with no problems at all the
// loop never runs and the result is false.
bool Mentions(const RawScan& scan, const std::string& text) {
  for (const std::string& p : scan.problems) {
    if (p.find(text) != std::string::npos) return true;
  }
  return false;
}

// When `loaded` is false, `error` holds the reason and `scan` stays empty, so tests must check
// `loaded` before indexing into the scan's vectors.
struct Scanned {
  bool loaded = false;
  std::string error;
  KeyFileImage image;
  RawScan scan;
};

// Goes through a real file because LoadKeyFile takes a name. The image holds the blocks in memory,
// so the result does not depend on the temporary directory, which ends with this call.
Scanned ScanBytes(const std::vector<std::uint8_t>& bytes, bool salvage) {
  TempDir dir;
  WriteHostFile(dir.File("k.ind"), bytes);
  Scanned out;
  out.loaded = LoadKeyFile(dir.File("k.ind"), out.image, out.error);
  if (out.loaded) ScanKeyFile(out.image, salvage, out.scan);
  return out;
}

// Two levels: root 3 holds "MMMM"; block 1 the null key and A, B; block 2 X, Y.
TestKeyFile TwoLevels() {
  TestKeyFile file;
  // Block 0 is the header, so `blocks[0]` is block 1 and the root at `blocks[2]` is block 3.
  file.rootBlock = 3;
  // Counts the null key too: five user keys plus one. A scan therefore returns five entries, not
  // six.
  file.keyCount = 6;
  file.blocks = {
      {{NullEntry(4), {"AAAA", 1}, {"BBBB", 2}}, {}, -1},
      {{{"XXXX", 4}, {"YYYY", 5}}, {}, -1},
      {{{"MMMM", 3}}, {1, 2}, -1},
  };
  return file;
}

TEST(ScanKeyFile, WalksASoundTreeInKeyOrder) {
  const Scanned s = ScanBytes(TwoLevels().Build(), false);
  ASSERT_TRUE(s.loaded) << s.error;
  EXPECT_EQ(Keys(s.scan.reachable),
            (std::vector<std::string>{"AAAA", "BBBB", "MMMM", "XXXX", "YYYY"}));
  // Index 2 is the root's own entry, which an in-order walk yields between the two entries of
  // child 1 and those of child 2.
  EXPECT_EQ(s.scan.reachable[2].record, 3u);
  EXPECT_EQ(s.scan.reachable[2].block, 3);
  EXPECT_TRUE(s.scan.problems.empty());
}

TEST(ScanKeyFile, StepsOverDamageAndSaysSo) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*damage)(TestKeyFile&);
    std::vector<std::string> keys;  // what is still read
    const char* problem;
  };
  const Case cases[] = {
      {"child past the end",
       [](TestKeyFile& f) {
         // The file has blocks 0 to 3, so child 40 does not exist. The left child and the root's
         // own key must still be read, and only the right subtree is lost.
         f.blocks[2].children = {1, 40};
       },
       {"AAAA", "BBBB", "MMMM"},
       "past the end"},
      {"child loops to the root",
       [](TestKeyFile& f) {
         // Block 2 points back to root 3. The walk must refuse that child yet go on with the
         // block's own entries, so all five keys come out once.
         f.blocks[1].children = {3, 0, 0};
       },
       {"AAAA", "BBBB", "MMMM", "XXXX", "YYYY"},
       "reached already"},
      {"a 0 child pointer is an empty subtree",
       [](TestKeyFile& f) {
         f.blocks[1].children = {0, 0, 0};
         // The 0 replaces the pointer to block 2, so XXXX and YYYY drop out of the reachable keys.
         // The case's empty problem text only requires that some message is reported.
         f.blocks[2].children = {1, 0};
       },
       {"AAAA", "BBBB", "MMMM"},
       ""},
      {"both children the same",
       [](TestKeyFile& f) {
         // Block 1 is walked once and refused the second time, so AAAA and BBBB are not listed
         // twice. Nothing points to block 2 any more.
         f.blocks[2].children = {1, 1};
       },
       {"AAAA", "BBBB", "MMMM"},
       "reached already"},
      {"count above capacity",
       [](TestKeyFile& f) { f.blocks[1].countOverride = 200; },
       {"AAAA", "BBBB", "MMMM"},
       "more than the node capacity"},
      {"empty reachable node",
       [](TestKeyFile& f) { f.blocks[1].countOverride = 0; },
       {"AAAA", "BBBB", "MMMM"},
       "holds no entries"},
      {"key beginning with 255",
       [](TestKeyFile& f) {
         // Only the bad entry is dropped; YYYY in the same node is still expected.
         f.blocks[1].entries[0].first =
             "\xff"
             "XXX";
       },
       {"AAAA", "BBBB", "MMMM", "YYYY"},
       "begins with byte 0 or 255"},
      {"key beginning with 0",
       [](TestKeyFile& f) { f.blocks[1].entries[1].first = std::string("\0YYY", 4); },
       {"AAAA", "BBBB", "MMMM", "XXXX"},
       "begins with byte 0 or 255"},
      {"root past the end", [](TestKeyFile& f) { f.rootBlock = 9; }, {}, "past the end"},
      {"no root", [](TestKeyFile& f) { f.rootBlock = 0; }, {}, "no root block"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh sound tree, so damage does not add up.
    TestKeyFile file = TwoLevels();
    c.damage(file);
    const Scanned s = ScanBytes(file.Build(), true);
    // Even the cases with root 9 or 0 must load: the root number is judged by the scan, not by
    // LoadKeyFile.
    ASSERT_TRUE(s.loaded) << c.name;
    EXPECT_EQ(Keys(s.scan.reachable), c.keys) << c.name;
    EXPECT_TRUE(Mentions(s.scan, c.problem)) << c.name;
  }
}

TEST(ScanKeyFile, FollowsTheFreeChainAndStopsAtALoop) {
  TestKeyFile file = TwoLevels();
  file.blocks.push_back(FreeBlock(5));  // block 4 -> 5
  file.blocks.push_back(FreeBlock(4));  // block 5 -> 4: a loop
  file.freeBlockHead = 4;
  const Scanned s = ScanBytes(file.Build(), true);
  ASSERT_TRUE(s.loaded);
  EXPECT_TRUE(s.scan.free[4]);
  // Block 5 is marked before its link back to 4 ends the walk, so a loop does not lose the blocks
  // already seen.
  EXPECT_TRUE(s.scan.free[5]);
  EXPECT_TRUE(Mentions(s.scan, "loops back to block 4"));
  EXPECT_TRUE(s.scan.stranded.empty());
}

TEST(ScanKeyFile, SalvageTakesStrandedBlocksOnly) {
  TestKeyFile file = TwoLevels();
  // Block 4: the right half of a split whose parent was never written.
  file.blocks.push_back({{{"ZZZ1", 6}, {"ZZZ2", 7}}, {}, -1});
  // Block 5: a free block, whose stale entries must stay out.
  TestNode freed{{{"OLD1", 8}}, {}, -1};
  file.blocks.push_back(freed);
  file.freeBlockHead = 5;
  // Block 6: garbage.
  file.blocks.push_back({{{"QQQQ", 1}, {"PPPP", 2}}, {}, -1});  // out of order
  std::vector<std::uint8_t> bytes = file.Build();
  // Build wrote block 5 as a node, so its link, the first two bytes at offset 2560, is cleared by
  // hand. The stale OLD1 entry stays behind it.
  bytes[5 * 512] = 0;  // block 5's link: end of chain
  bytes[5 * 512 + 1] = 0;

  const Scanned plain = ScanBytes(bytes, false);
  ASSERT_TRUE(plain.loaded);
  // Without salvage, block 4 is left out although it looks like a good node.
  EXPECT_TRUE(plain.scan.stranded.empty());
  const Scanned s = ScanBytes(bytes, true);
  // OLD1 is missing because block 5 is on the free chain, and QQQQ and PPPP because their order
  // rules block 6 out as a node.
  EXPECT_EQ(Keys(s.scan.stranded), (std::vector<std::string>{"ZZZ1", "ZZZ2"}));
  EXPECT_EQ(s.scan.stranded[1].record, 7u);
  EXPECT_TRUE(Mentions(s.scan, "block 6 is neither reachable nor free and does not look"));
}

TEST(ScanKeyFile, SalvageTakesTheMedianOfASplitWhoseParentWasNeverWritten) {
  // Block 1 was split: it keeps the null key and AAAA, then (beyond its
  // count) the median CCCC and the right half's entries as they were in the
  // overfull node. The right half, block 2, is stranded.
  TestKeyFile file;
  file.keyCount = 4;
  // The final 2 in the first node is its stored count: the null key and AAAA are live, while the
  // three entries after them are leftovers.
  file.blocks = {
      {{NullEntry(4), {"AAAA", 1}, {"CCCC", 2}, {"DDDD", 3}, {"EEEE", 4}}, {}, 2},
      {{{"DDDD", 3}, {"EEEE", 4}}, {}, -1},
  };
  const Scanned plain = ScanBytes(file.Build(), false);
  EXPECT_EQ(Keys(plain.scan.reachable), (std::vector<std::string>{"AAAA"}));
  const Scanned s = ScanBytes(file.Build(), true);
  // The recovered median comes after the right half's entries, so `stranded` is not in key order
  // overall.
  EXPECT_EQ(Keys(s.scan.stranded), (std::vector<std::string>{"DDDD", "EEEE", "CCCC"}));
  EXPECT_EQ(s.scan.stranded[2].record, 2u);
  EXPECT_TRUE(Mentions(s.scan, "still holds the median \"CCCC\""));

  // Without the right half's bytes after it, a stale entry is no median.
  file.blocks[0].entries[3] = {"DDDX", 3};
  // DDDX no longer matches the DDDD that opens block 2, so nothing ties the leftover CCCC to that
  // split.
  const Scanned other = ScanBytes(file.Build(), true);
  EXPECT_EQ(Keys(other.scan.stranded), (std::vector<std::string>{"DDDD", "EEEE"}));
  // Nor is one that is out of order.
  file.blocks[0].entries[3] = {"DDDD", 3};
  // The entry after it matches block 2 again, so order alone decides here: ZZZZ sorts after DDDD
  // and cannot be the median before it.
  file.blocks[0].entries[2] = {"ZZZZ", 2};
  const Scanned unordered = ScanBytes(file.Build(), true);
  EXPECT_EQ(Keys(unordered.scan.stranded), (std::vector<std::string>{"DDDD", "EEEE"}));
}

TEST(ScanKeyFile, SalvageLeavesBlocksOfZerosAlone) {
  // The library reserves a file's growth ahead; a writer that never closed
  // leaves the reserved tail as zeros.
  std::vector<std::uint8_t> bytes = TwoLevels().Build();
  bytes.resize(bytes.size() + 64 * 512, 0);
  const Scanned s = ScanBytes(bytes, true);
  ASSERT_TRUE(s.loaded);
  // The streamed `front()` is evaluated only when the check fails, which means the vector is not
  // empty.
  EXPECT_TRUE(s.scan.problems.empty()) << s.scan.problems.front();
  EXPECT_TRUE(s.scan.stranded.empty());
}

TEST(ScanKeyFile, ReadsACutOffLastBlockAsZeros) {
  std::vector<std::uint8_t> bytes = TwoLevels().Build();
  // Leaves 1636 bytes: blocks 0 to 2 whole and the first 100 bytes of block 3.
  bytes.resize(3 * 512 + 100);  // root block 3 cut after 100 bytes: still whole enough
  const Scanned s = ScanBytes(bytes, false);
  ASSERT_TRUE(s.loaded);
  EXPECT_TRUE(s.image.cutOffTail);
  // The cut-off block counts as present: the header, two whole blocks and the partial one.
  EXPECT_EQ(s.image.blocks, 4u);
  EXPECT_EQ(Keys(s.scan.reachable).size(), 5u);
  EXPECT_TRUE(Mentions(s.scan, "ends inside block 3"));
}

TEST(LoadKeyFile, RefusesWhatIsNoKeyFile) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<std::uint8_t>&);
    const char* error;
  };
  const Case cases[] = {
      {"signature", [](std::vector<std::uint8_t>& b) { b[0] = 'K'; }, "not a KEYBOX key file"},
      {"key length 0", [](std::vector<std::uint8_t>& b) { b[10] = 0; }, "outside 1 to 64"},
      {"key length 65", [](std::vector<std::uint8_t>& b) { b[10] = 65; }, "outside 1 to 64"},
      {"capacity", [](std::vector<std::uint8_t>& b) { b[11] = 90; }, "does not match"},
      {"too short", [](std::vector<std::uint8_t>& b) { b.resize(40); }, "too short"},
  };
  for (const Case& c : cases) {
    // Starts from a file that loads, so the single change made by the case is what causes the
    // refusal.
    std::vector<std::uint8_t> bytes = TwoLevels().Build();
    c.damage(bytes);
    const Scanned s = ScanBytes(bytes, false);
    EXPECT_FALSE(s.loaded) << c.name;
    EXPECT_NE(s.error.find(c.error), std::string::npos) << c.name << ": " << s.error;
  }
  KeyFileImage image;
  std::string error;
  EXPECT_FALSE(LoadKeyFile("/nonexistent/dir/k.ind", image, error));
  EXPECT_FALSE(LoadKeyFile("Q:k.ind", image, error));
}

TEST(DataFileReader, ReadsRecordsThatExistOnly) {
  TempDir dir;
  WriteHostFile(dir.File("d.dat"), BuildDataFile(5, {"one", "two"}));
  DataFileReader reader;
  std::string error;
  ASSERT_TRUE(OpenDataFileReader(dir.File("d.dat"), reader, error)) << error;
  EXPECT_EQ(reader.recordLength, 5);
  std::string bytes;
  EXPECT_TRUE(ReadRecord(reader, 2, bytes));
  // The record comes back at its full length of 5, with the trailing blanks kept.
  EXPECT_EQ(bytes, "two  ");
  // Record numbers start at 1, so 0 is refused just like 3, the first number past the two records.
  EXPECT_FALSE(ReadRecord(reader, 0, bytes));
  EXPECT_FALSE(ReadRecord(reader, 3, bytes));
  EXPECT_FALSE(ReadRecord(reader, 0xFFFFFF, bytes));
  CloseDataFileReader(reader);

  std::vector<std::uint8_t> bad = BuildDataFile(5, {});
  bad[0] = 'X';
  WriteHostFile(dir.File("bad.dat"), bad);
  EXPECT_FALSE(OpenDataFileReader(dir.File("bad.dat"), reader, error));
  // A record length of 2 is just below the smallest allowed, 3.
  bad = BuildDataFile(2, {});
  WriteHostFile(dir.File("short.dat"), bad);
  EXPECT_FALSE(OpenDataFileReader(dir.File("short.dat"), reader, error));
  // Three bytes cannot hold a header, so the open must fail rather than read past the end.
  WriteHostFile(dir.File("tiny.dat"), {0x53, 5, 0});
  EXPECT_FALSE(OpenDataFileReader(dir.File("tiny.dat"), reader, error));
}

}  // namespace
}  // namespace keybox::tools
