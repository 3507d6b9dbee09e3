// SPDX-License-Identifier: MIT
// Damaged key and data files met during an operation, and failing
// callbacks: the call ends with a status, nothing further is read or
// written, and the position and cached block are cleared.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>

#include "check_testing.h"
#include "engine_testing.h"

namespace keybox::internal {
namespace {

// Zero padding keeps byte order equal to number order up to K99; unpadded, K9 would sort after K10
// and the block layout the cases rely on would not arise.
std::string KeyNo(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "K%02d", i);
  return buf;
}

// Key length 24 with keys K01 to K`count`: root 3 over block 1 (the null key
// and K01 to K08) and block 2 (K10 onwards).
void Fill(EngineHarness& h, int count) {
  // A failed ASSERT here leaves only this function, not the calling test. Adding in ascending
  // order also gives key K05 record 5, which the free record cases below count on.
  for (int i = 1; i <= count; ++i) ASSERT_EQ(h.Add(KeyNo(i)), kOk);
}

// One kind of damage, run in field order: the tree is built with `keys` keys, `damage` edits the
// stored blocks or the header images directly, and `operation` must then return `want`.
struct DamageCase {
  const char* name;
  int keys;  // K01 .. K`keys` before the damage
  std::function<void(EngineHarness&)> damage;
  std::function<std::int16_t(EngineHarness&)> operation;
  std::int16_t want;
};

// Changes the header image alone. A caller that also edits a block has to drop the cached block
// itself, as SetChildOf does.
void SetHeader16(EngineHarness& h, std::size_t at, std::uint16_t v) {
  Put16(&h.keyHeader[at], v);
}
// Child 0 lies left of a node's first entry and child i right of entry i, counting entries from 1.
// The 29 is the entry size for key length 24 plus 5 bytes of overhead. Clearing the cached block
// makes the engine fetch the edited block instead of trusting an older copy in the node buffer.
void SetChildOf(EngineHarness& h, std::uint16_t block, int i, std::uint16_t child) {
  SetChild(h.files.blocks[block].data(), 29, i, child);
  SetHeader16(h, kKhCachedBlock, 0);
}
// A free block 4 whose chain link is `link`.
void AddFreeBlock(EngineHarness& h, std::uint16_t link) {
  // The first two bytes of a free block hold the number of the next one. Blocks 1 to 3 are the
  // tree, so nextBlock has to rise from 4 to 5, or block 4 itself would already be out of range
  // and the link would never be looked at.
  Block b{};
  Put16(b.data(), link);
  h.SetBlock(4, b);
  SetHeader16(h, kKhNextBlock, 5);
  SetHeader16(h, kKhFreeBlockHead, 4);
}

// Checks the key image against the data bytes as they stand now. The random test calls this on
// damaged trees, so the checker too has to cope with them and come to an end.
CheckReport Check(const EngineHarness& h) {
  const std::vector<std::uint8_t> image = h.KeyImage();
  const ByteSource keySource = MemorySource(image);
  const ByteSource dataSource = MemorySource(h.files.data);
  return CheckKeyBox(keySource, &dataSource);
}

// K15 lies in block 2, so the lookup passes through root 3 first and meets damage in either node.
std::int16_t FindK15(EngineHarness& h) {
  return h.Find(KeyNo(15));
}
// With K01 to K26 block 2 is full, so adding K27 splits it.
std::int16_t AddK27(EngineHarness& h) {
  // With only 20 keys block 2 has room, so the same call splits nothing and serves the free record
  // cases instead.
  return h.Add(KeyNo(27));
}

// Each case runs twice on a freshly built tree, once with every block read into the node buffer
// and once with blocks viewed in place. Both runs must give the expected status and also leave
// identical state behind.
TEST(DamageTest, DamagedFilesAnswerAStatusAndWriteNothing) {
  // Numbers used below: a node holds at most 17 entries, so a count or capacity of 18 is one too
  // many. With 20 keys the blocks are 1 to 3 and nextBlock is 4; root 3 holds K09 alone, and block
  // 2 holds K10 to K20 as entries 1 to 11. Thus child 11 of block 2 lies after K20, and record 21
  // is the first past the end.
  const DamageCase cases[] = {
      {"root count above capacity", 20, [](EngineHarness& h) { h.files.blocks[3][0] = 18; },
       FindK15, kKeyPointerInvalid},
      {"leaf count 255", 20, [](EngineHarness& h) { h.files.blocks[2][0] = 255; }, FindK15,
       kKeyPointerInvalid},
      {"leaf count 0", 20, [](EngineHarness& h) { h.files.blocks[2][0] = 0; }, FindK15,
       kKeyPointerInvalid},
      {"child pointer at nextBlock", 20, [](EngineHarness& h) { SetChildOf(h, 3, 1, 4); }, FindK15,
       kKeyPointerInvalid},
      {"child pointer 65535", 20, [](EngineHarness& h) { SetChildOf(h, 3, 1, 65535); }, FindK15,
       kKeyPointerInvalid},
      {"root block 0", 20, [](EngineHarness& h) { SetHeader16(h, kKhRootBlock, 0); }, FindK15,
       kKeyPointerInvalid},
      {"root block past nextBlock", 20, [](EngineHarness& h) { SetHeader16(h, kKhRootBlock, 9); },
       FindK15, kKeyPointerInvalid},
      {"node points at itself", 20, [](EngineHarness& h) { SetChildOf(h, 3, 1, 3); }, FindK15,
       kKeyPointerInvalid},
      {"leaf points back at the root", 20, [](EngineHarness& h) { SetChildOf(h, 2, 0, 3); },
       [](EngineHarness& h) { return h.Find("K095"); }, kKeyPointerInvalid},
      {"cycle met by a forward step", 20, [](EngineHarness& h) { SetChildOf(h, 2, 3, 3); },
       [](EngineHarness& h) {
         // K12 is entry 3 of block 2, and the changed child 3 lies right after it. The step has to
         // go down there and arrives at the root, which is already on its path.
         h.Find(KeyNo(12));
         return h.Next();
       },
       kKeyPointerInvalid},
      {"cycle met by a backward step", 20, [](EngineHarness& h) { SetChildOf(h, 2, 4, 3); },
       [](EngineHarness& h) {
         // K14 is entry 5, so the key before it is sought under child 4, which now leads back to
         // the root.
         h.Find(KeyNo(14));
         return h.Prev();
       },
       kKeyPointerInvalid},
      {"removal would link a node to its ancestor", 20,
       [](EngineHarness& h) { SetChildOf(h, 2, 11, 3); },
       [](EngineHarness& h) { return h.DeleteRecord(KeyNo(20)); }, kKeyPointerInvalid},
      {"root damaged, met by a step from no position", 20,
       [](EngineHarness& h) {
         // Without a position block the step cannot go on from a leaf and has to start at the
         // root, where it meets the count of 0.
         h.files.blocks[3][0] = 0;
         SetHeader16(h, kKhPosBlock, 0);
       },
       [](EngineHarness& h) { return h.Next(); }, kKeyPointerInvalid},
      {"position between past the count", 20,
       [](EngineHarness& h) {
         // Block 2 has 11 entries, so index 200 fits neither on an entry nor between two. This
         // case covers the flag for a position between entries; a later one repeats it with the
         // flag for standing on an entry.
         SetHeader16(h, kKhPosBlock, 2);
         h.keyHeader[kKhPosIndex] = 200;
         h.keyHeader[kKhPosFlag] = kBetween;
       },
       [](EngineHarness& h) { return h.Next(); }, kKeyPointerInvalid},
      {"key length 0", 20, [](EngineHarness& h) { h.keyHeader[kKhKeyLength] = 0; }, FindK15,
       kKeyPointerInvalid},
      {"key length 65", 20, [](EngineHarness& h) { h.keyHeader[kKhKeyLength] = 65; }, FindK15,
       kKeyPointerInvalid},
      {"node capacity too large", 20, [](EngineHarness& h) { h.keyHeader[kKhNodeCapacity] = 18; },
       AddK27, kKeyPointerInvalid},
      {"stack depth past the stack", 20, [](EngineHarness& h) { h.keyHeader[kKhStackDepth] = 44; },
       [](EngineHarness& h) { return h.Next(); }, kKeyPointerInvalid},
      {"stack depth not a whole entry", 20,
       [](EngineHarness& h) { h.keyHeader[kKhStackDepth] = 3; },
       [](EngineHarness& h) { return h.Prev(); }, kKeyPointerInvalid},
      {"position index past the count", 20,
       [](EngineHarness& h) {
         // Index 200 must be refused before it is used: at 29 bytes an entry it would point
         // thousands of bytes past the 512-byte node.
         SetHeader16(h, kKhPosBlock, 2);
         h.keyHeader[kKhPosIndex] = 200;
         h.keyHeader[kKhPosFlag] = kOnEntry;
       },
       [](EngineHarness& h) { return h.Next(); }, kKeyPointerInvalid},
      {"position block past nextBlock", 20,
       [](EngineHarness& h) { SetHeader16(h, kKhPosBlock, 99); },
       [](EngineHarness& h) { return h.DeleteRecord(KeyNo(3)); }, kKeyPointerInvalid},
      {"path entry past nextBlock", 20,
       [](EngineHarness& h) {
         // The position is put after the last key of block 2, so Next finds nothing more in the
         // leaf and must climb. A depth of 4 bytes means one path entry, and that entry names
         // block 99.
         SetHeader16(h, kKhPosBlock, 2);
         h.keyHeader[kKhPosIndex] = h.files.blocks[2][0];
         h.keyHeader[kKhPosFlag] = kBetween;
         h.keyHeader[kKhStackDepth] = 4;
         SetHeader16(h, kKhPathStack, 99);
       },
       [](EngineHarness& h) { return h.Next(); }, kKeyPointerInvalid},
      {"path entry index past its node", 20,
       [](EngineHarness& h) {
         // The climb now reaches a real block, root 3, but the third byte of the path entry claims
         // index 9 while the root has one entry. A valid block number alone does not make a path
         // entry valid.
         SetHeader16(h, kKhPosBlock, 2);
         h.keyHeader[kKhPosIndex] = h.files.blocks[2][0];
         h.keyHeader[kKhPosFlag] = kBetween;
         h.keyHeader[kKhStackDepth] = 4;
         SetHeader16(h, kKhPathStack, 3);
         h.keyHeader[kKhPathStack + 2] = 9;
       },
       [](EngineHarness& h) { return h.Next(); }, kKeyPointerInvalid},
      {"free block head past nextBlock", 26,
       [](EngineHarness& h) { SetHeader16(h, kKhFreeBlockHead, 50); }, AddK27, kKeyPointerInvalid},
      {"free block head is a node on the path", 26,
       [](EngineHarness& h) { SetHeader16(h, kKhFreeBlockHead, 3); }, AddK27, kKeyPointerInvalid},
      {"free block link past nextBlock", 26, [](EngineHarness& h) { AddFreeBlock(h, 77); }, AddK27,
       kKeyPointerInvalid},
      {"free block linked to itself", 26, [](EngineHarness& h) { AddFreeBlock(h, 4); }, AddK27,
       kKeyPointerInvalid},
      {"free record head past nextRecord", 20,
       [](EngineHarness& h) { Put24(&h.dataHeader[kDhFreeRecordHead], 21); }, AddK27,
       kDataPointerInvalid},
      {"free record link past nextRecord", 20,
       [](EngineHarness& h) {
         // Head 5 is in range, since records 1 to 20 exist, so the insertion gets as far as
         // reading the link in the record's first three bytes. That link would become the new
         // head, and 999 is past nextRecord.
         Put24(&h.dataHeader[kDhFreeRecordHead], 5);
         Put24(&h.files.data[RecordOffset(5, 8)], 999);
       },
       AddK27, kDataPointerInvalid},
      {"free record linked to itself", 20,
       [](EngineHarness& h) {
         // Here head and link are both in range. Taking record 5 would leave 5 as the head again,
         // and the next insertion would overwrite a record in use.
         Put24(&h.dataHeader[kDhFreeRecordHead], 5);
         Put24(&h.files.data[RecordOffset(5, 8)], 5);
       },
       AddK27, kDataPointerInvalid},
  };
  // What a case left, with blocks viewed in place and with every block read.
  struct Left {
    std::int16_t status;
    std::array<std::uint8_t, kKeyHeaderSize> keyHeader;
    std::array<std::uint8_t, kDataHeaderSize> dataHeader;
    Block node;
    int blockReads;
    // The comparison includes blockReads and the node buffer, so a block viewed in place has to
    // count as one read and leave the same buffer contents as a copied one.
    bool operator==(const Left&) const = default;
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    Left left[2];
    for (const bool views : {false, true}) {
      SCOPED_TRACE(views ? "views" : "reads");
      EngineHarness h(24, 8);
      h.files.views = views;
      Fill(h, c.keys);
      c.damage(h);
      h.SyncHeaders();
      // Building the tree wrote blocks and records; from here the tally holds the operation's
      // calls alone.
      h.ResetTally();
      const std::int16_t status = c.operation(h);
      EXPECT_EQ(status, c.want);
      // Zero holds for the insertions as well: a bad free block or free record chain has to be
      // noticed before the new record or any node is written.
      EXPECT_EQ(h.files.tally.blockWrites, 0);
      EXPECT_EQ(h.files.tally.recordWrites, 0);
      const KeyState k = h.Key();
      EXPECT_EQ(k.posBlock, 0);
      EXPECT_EQ(k.cachedBlock, 0);
      EXPECT_EQ(h.Data().currentRecord, 0u);
      left[views] = Left{status, h.keyHeader, h.dataHeader, h.node, h.files.tally.blockReads};
    }
    EXPECT_TRUE(left[0] == left[1])
        << "reads " << left[0].blockReads << " / " << left[1].blockReads;
  }
}

// Key length 7 gives entries of 12 bytes, with the record number right after the 7 key bytes. Two
// additions leave nextRecord at 3, so 40 is far out of range.
TEST(DamageTest, DamagedRecordNumbersAreNeitherWrittenNorFreed) {
  EngineHarness h(7, 8);
  ASSERT_EQ(h.Add("A"), kOk);
  ASSERT_EQ(h.Add("B"), kOk);
  // Key B's entry names record 40, past nextRecord.
  Put24(&h.files.blocks[1][KeyOffset(12, 2) + 7], 40);
  h.SetBlock(1, h.files.blocks[1]);
  h.ResetTally();
  EXPECT_EQ(h.Find("B"), kIoError);  // the read goes past the data file's end
  ASSERT_EQ(h.DeleteRecord("B"), kDataPointerInvalid);
  EXPECT_EQ(h.files.tally.recordWrites, 0);
  // Record 40 was not put on the free chain, and the record count stays at 2 although the key is
  // gone. Chaining it would hand a record outside the file to a later insertion.
  EXPECT_EQ(h.Data().freeRecordHead, 0u);
  EXPECT_EQ(h.Data().recordCount, 2u);
  EXPECT_EQ(h.Find("B"), kKeyNotFound);  // the key itself is gone
  // A current record past nextRecord is not written either.
  Put24(&h.dataHeader[kDhCurrentRecord], 40);
  EXPECT_EQ(h.Update("x"), kDataPointerInvalid);
  EXPECT_EQ(h.files.tally.recordWrites, 0);
}

TEST(DamageTest, RandomDamageNeverLeavesTheBuffersOrLoops) {
  // Random bytes written over a sound tree, then random operations: any
  // status is fine, an access outside a buffer (the sanitizers) or a call
  // that never returns is not.
  std::mt19937 rng(31);
  // 1 and 64 are the ends of the accepted range, as the cases above show by refusing 0 and 65.
  // They give the most and the fewest entries per node.
  const int lengths[] = {1, 7, 24, 64};
  for (int round = 0; round < 200; ++round) {
    const int kl = lengths[round % 4];
    EngineHarness h(kl, 6);
    // Keys may repeat or be absent here and in the deletions, so the statuses are ignored; only a
    // varied tree with some free blocks and records is wanted.
    for (int i = 0; i < 150; ++i) h.Add(std::to_string(rng() % 400));
    for (int i = 0; i < 40; ++i) h.DeleteRecord(std::to_string(rng() % 400));
    const int hits = 1 + static_cast<int>(rng() % 12);
    const int entrySize = kl + kEntryOverhead;
    for (int i = 0; i < hits; ++i) {
      // Block numbers start at 1, so index 0 is left out.
      Block& b = h.files.blocks[1 + rng() % (h.files.blocks.size() - 1)];
      if (rng() % 2 == 0) {
        b[rng() % kBlockSize] = static_cast<std::uint8_t>(rng());
      } else {
        // A child pointer or chain link to another block: cycles, blocks
        // reached twice, free blocks in the tree.
        const int slot = static_cast<int>(rng() % (b[0] + 1u));
        // An earlier hit may have changed the count byte to as much as 255, which puts the slot's
        // offset far outside the block. The cap at 510 keeps the test's own two-byte write inside
        // the 512 bytes.
        const std::size_t at = std::min<std::size_t>(ChildOffset(entrySize, slot), kBlockSize - 2);
        Put16(&b[at], static_cast<std::uint16_t>(rng() % (h.files.blocks.size() + 2)));
      }
    }
    if (rng() % 4 == 0) h.keyHeader[1 + rng() % 58] = static_cast<std::uint8_t>(rng());
    if (rng() % 4 == 0) h.dataHeader[3 + rng() % 12] = static_cast<std::uint8_t>(rng());
    // Comes after the header damage so that a random byte cannot set the cached block again;
    // otherwise the node buffer could hide the damaged blocks.
    Put16(&h.keyHeader[kKhCachedBlock], 0);
    // All 60 operations share one harness, so whatever one of them writes into the damaged tree is
    // input for the next.
    for (int op = 0; op < 60; ++op) {
      const std::string key = std::to_string(rng() % 400);
      switch (rng() % 8) {
        case 0:
          h.Add(key);
          break;
        case 1:
          h.Put(key);
          break;
        case 2:
          h.Find(key);
          break;
        case 3:
          h.Next();
          break;
        case 4:
          h.Prev();
          break;
        case 5:
          h.DeleteKey(key);
          break;
        case 6:
          h.DeleteRecord(key);
          break;
        case 7:
          h.Update(key);
          break;
      }
    }
    const CheckReport r = Check(h);
    EXPECT_LE(r.problems.size(), kMaxCheckProblems);
  }
}

// An operation to fail, after a setup that runs without faults.
struct FailureOp {
  const char* name;
  int keys;
  std::function<void(EngineHarness&)> setup;
  std::function<std::int16_t(EngineHarness&)> run;
  // Whether the function copies the key header and the data header back.
  bool keyHeader = true;
  // When a flag is false, the failed call cannot clear that header, and the test expects its old
  // values instead.
  bool dataHeader = true;
};

void NoSetup(EngineHarness&) {}

// A run without faults counts the callbacks of each kind. Then every one of those calls is made to
// fail in turn, each on a newly built harness, so no point of failure inside an operation is
// skipped.
TEST(FailureTest, AFailedCallbackEndsTheCall) {
  // Key counts are chosen around the capacity of 17. The null key and K01 to K16 fill one block,
  // so K17 splits the root. With 17 keys block 2 holds 8; removing K12 leaves 7, below half of 17
  // rounded down, and 9 + 1 + 7 entries merge into a full block 1.
  const FailureOp ops[] = {
      {"AddRecord with a root split", 16, NoSetup,
       [](EngineHarness& h) { return h.Add(KeyNo(17)); }},
      {"AddRecord from the free record chain", 20,
       [](EngineHarness& h) {
         // Block 2 goes from 11 entries to 8, still enough to avoid a merge, so this case leaves
         // three free records and no free block.
         for (int i = 12; i <= 14; ++i) h.DeleteRecord(KeyNo(i));
       },
       [](EngineHarness& h) { return h.Add(KeyNo(30)); }},
      {"AddRecord with a split from the free block chain", 17,
       // The merge leaves block 1 full and blocks 3 and 2 on the chain.
       [](EngineHarness& h) { h.DeleteKey(KeyNo(12)); },
       [](EngineHarness& h) { return h.Add(KeyNo(12)); }},
      {"DeleteRecord with a merge", 17, NoSetup,
       [](EngineHarness& h) { return h.DeleteRecord(KeyNo(12)); }},
      {"DeleteKey of an internal key", 20, NoSetup,
       [](EngineHarness& h) { return h.DeleteKey(KeyNo(9)); }, true, false},
      {"GetEqual", 20, NoSetup, [](EngineHarness& h) { return h.Find(KeyNo(15)); }},
      {"GetPrev across leaves", 20, [](EngineHarness& h) { h.Find(KeyNo(10)); },
       [](EngineHarness& h) { return h.Prev(); }},
      {"UpdateRecord", 20, [](EngineHarness& h) { h.Find(KeyNo(3)); },
       [](EngineHarness& h) { return h.Update("new"); }, false, true},
  };
  enum Kind { kBlockRead, kBlockWrite, kRecordRead, kRecordWrite, kDiskSpace };
  const auto countOf = [](const IoTally& t, Kind kind) {
    return kind == kBlockRead     ? t.blockReads
           : kind == kBlockWrite  ? t.blockWrites
           : kind == kRecordRead  ? t.recordReads
           : kind == kRecordWrite ? t.recordWrites
                                  : t.spaceQueries;
  };
  for (const FailureOp& op : ops) {
    // A clean run gives the number of calls of each kind.
    EngineHarness clean(24, 8);
    Fill(clean, op.keys);
    op.setup(clean);
    clean.ResetTally();
    // The operation must succeed here, or its tally would stop short and later calls would go
    // untested.
    ASSERT_EQ(op.run(clean), kOk) << op.name;
    // Functions that only read: GetEqual and the steps.
    const bool reads = clean.files.tally.blockWrites + clean.files.tally.recordWrites == 0;
    for (const Kind kind : {kBlockRead, kBlockWrite, kRecordRead, kRecordWrite, kDiskSpace}) {
      // A kind the operation does not use has a count of 0 and is skipped.
      for (int nth = 1; nth <= countOf(clean.files.tally, kind); ++nth) {
        SCOPED_TRACE(std::string(op.name) + ", kind " + std::to_string(kind) + ", call " +
                     std::to_string(nth));
        EngineHarness h(24, 8);
        Fill(h, op.keys);
        op.setup(h);
        h.ResetTally();
        // Alternating the two statuses, kIoError for odd calls and kDiskFull for even ones, shows
        // that the engine passes on the callback's own status and not a fixed one.
        h.files.failStatus = nth % 2 == 0 ? kDiskFull : kIoError;
        int& countdown = kind == kBlockRead     ? h.files.failBlockRead
                         : kind == kBlockWrite  ? h.files.failBlockWrite
                         : kind == kRecordRead  ? h.files.failRecordRead
                         : kind == kRecordWrite ? h.files.failRecordWrite
                                                : h.files.failDiskSpace;
        // `countdown` refers to the counter of the chosen kind only, so the other callbacks keep
        // succeeding.
        countdown = nth;
        const KeyState keyBefore = h.Key();
        const std::uint32_t current = h.Data().currentRecord;
        EXPECT_EQ(op.run(h), h.files.failStatus);
        // Proves that the fault really struck; a matching status alone could have come from
        // elsewhere.
        EXPECT_TRUE(h.files.failed);
        EXPECT_EQ(h.files.callsAfterFailure, 0);
        // The failing call is counted too, so exactly `nth` calls show that it was neither
        // repeated nor followed by another of its kind.
        EXPECT_EQ(countOf(h.files.tally, kind), nth);
        EXPECT_EQ(h.Data().currentRecord, op.dataHeader ? 0u : current);
        if (kind == kRecordRead && reads) {
          // A record that cannot be read changes no key: the position stays
          // on its key, where the clean run ended, so a step moves past it.
          EXPECT_EQ(h.Key().posBlock, clean.Key().posBlock);
          EXPECT_EQ(h.Key().posIndex, clean.Key().posIndex);
          EXPECT_EQ(h.Key().stackDepth, clean.Key().stackDepth);
          // Skips the checks for a cleared position, which hold for all the other failures.
          continue;
        }
        // The working state of the headers the function copies is cleared.
        EXPECT_EQ(h.Key().cachedBlock, op.keyHeader ? 0 : keyBefore.cachedBlock);
        EXPECT_EQ(h.Key().posBlock, op.keyHeader ? 0 : keyBefore.posBlock);
      }
    }
  }
}

}  // namespace
}  // namespace keybox::internal
