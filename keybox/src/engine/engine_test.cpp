// SPDX-License-Identifier: MIT
// EngineCall: the function table, which headers each function copies in and
// back, ResetKeyFile, and the record services seen through the functions.
#include "engine.h"

#include <gtest/gtest.h>

#include "check_testing.h"
#include "engine_testing.h"

namespace keybox::internal {
namespace {

// Both headers and the node buffer hold patterns that are not valid state, so decoding them and
// writing back changed fields, or clearing the position on failure, would show up in the
// comparisons. The tally covers the file side: an unknown number must be refused before any
// callback runs.
TEST(EngineCallTest, UnusedFunctionNumbersAnswer211AndTouchNothing) {
  EngineHarness h(24, 20);
  ASSERT_EQ(h.Add("KEY"), kOk);
  // The list includes -1 and the largest 16-bit value, so the number has to be bounded at both
  // ends before it selects a function.
  for (const std::int16_t function : {7, 10, 11, 12, 255, -1, 32767}) {
    SCOPED_TRACE(function);
    auto keyHeader = h.keyHeader;
    keyHeader.fill(0xEE);
    h.keyHeader = keyHeader;
    h.dataHeader.fill(0xDD);
    h.node.fill(0xCC);
    h.ResetTally();
    EXPECT_EQ(h.Call(function), kFunctionNotImplemented);
    EXPECT_EQ(h.keyHeader, keyHeader);
    EXPECT_TRUE(std::all_of(h.dataHeader.begin(), h.dataHeader.end(),
                            [](std::uint8_t b) { return b == 0xDD; }));
    EXPECT_TRUE(
        std::all_of(h.node.begin(), h.node.end(), [](std::uint8_t b) { return b == 0xCC; }));
    EXPECT_EQ(h.files.tally.blockReads + h.files.tally.blockWrites + h.files.tally.recordReads +
                  h.files.tally.recordWrites,
              0);
  }
}

TEST(EngineCallTest, FunctionsCopyOnlyTheirHeaders) {
  EngineHarness h(24, 20);
  ASSERT_EQ(h.Add("B"), kOk);
  // Spare key header bytes are never the engine's.
  h.keyHeader[59] = 0x11;
  h.keyHeader[61] = 0x22;

  // ResetKeyFile and DeleteKey leave the data header alone.
  h.dataHeader[kDhCurrentRecord] = 0x7E;  // would be cleared if copied back
  // The snapshot is taken after the byte is planted, so a data header cleared or rebuilt by either
  // call below differs from it.
  const auto dataBefore = h.dataHeader;
  EXPECT_EQ(h.Reset(), kOk);
  EXPECT_EQ(h.Key().posBlock, 0);
  EXPECT_EQ(h.Key().posIndex, 1);
  EXPECT_EQ(h.Key().stackDepth, 0);
  EXPECT_EQ(h.DeleteKey("B"), kOk);
  EXPECT_EQ(h.dataHeader, dataBefore);
  // EncodeKeyHeader stores field by field into an existing image, so bytes that belong to no field
  // survive only while the image is patched and not rebuilt from zeros.
  EXPECT_EQ(h.keyHeader[59], 0x11);
  EXPECT_EQ(h.keyHeader[61], 0x22);

  // UpdateRecord leaves the key header and the node buffer alone.
  EngineHarness u(24, 20);
  ASSERT_EQ(u.Add("A"), kOk);
  // Add changes both the key header and the node buffer, so the copies must be taken after it.
  const auto keyBefore = u.keyHeader;
  const auto nodeBefore = u.node;
  EXPECT_EQ(u.Update("new"), kOk);
  EXPECT_EQ(u.keyHeader, keyBefore);
  EXPECT_EQ(u.node, nodeBefore);
  // The only record is number 1, and its bytes begin at offset 32 of the data file.
  EXPECT_EQ(std::string(u.files.data.begin() + 32, u.files.data.begin() + 35), "new");
}

TEST(EngineCallTest, ResetReadsAndWritesNothing) {
  EngineHarness h(7, 10);
  ASSERT_EQ(h.Add("A"), kOk);
  h.ResetTally();
  // ClearPosition sets posBlock, posIndex and stackDepth but keeps posFlag, so a 1 planted in the
  // image must come back as 1.
  h.keyHeader[kKhPosFlag] = 1;
  EXPECT_EQ(h.Reset(), kOk);
  EXPECT_EQ(h.files.tally.blockReads + h.files.tally.blockWrites, 0);
  EXPECT_EQ(h.Key().posFlag, 1);  // not changed; it means nothing without a block
}

TEST(EngineCallTest, UpdateRecordNeedsACurrentRecord) {
  EngineHarness h(7, 10);
  ASSERT_EQ(h.Add("A", "first"), kOk);
  // A search that misses leaves currentRecord at 0, and the update below must be refused on that
  // value before it reaches the write callback.
  EXPECT_EQ(h.Find("Z"), kKeyNotFound);
  EXPECT_EQ(h.Data().currentRecord, 0u);
  h.ResetTally();
  EXPECT_EQ(h.Update("other"), kDataPointerInvalid);
  EXPECT_EQ(h.files.tally.recordWrites, 0);
  ASSERT_EQ(h.Find("A"), kOk);
  EXPECT_EQ(h.Trimmed(), "A");
  EXPECT_EQ(h.record, "first     ");
  EXPECT_EQ(h.Update("second"), kOk);
  ASSERT_EQ(h.Find("A"), kOk);
  EXPECT_EQ(h.record, "second    ");
}

TEST(EngineCallTest, TheNullKeysRecordIsZerosAndReadsNoFile) {
  EngineHarness h(7, 10);
  ASSERT_EQ(h.Add("A", "aaaa"), kOk);
  ASSERT_EQ(h.Reset(), kOk);
  // The filler proves that the zeros expected below are put there by the call and are not left
  // over from the harness.
  h.record = "xxxxxxxxxx";
  ASSERT_EQ(h.Next(), kOk);
  EXPECT_EQ(h.key, std::string(7, '\0'));
  EXPECT_EQ(h.record, std::string(10, '\0'));
  EXPECT_EQ(h.Data().currentRecord, 0u);
  ASSERT_EQ(h.Next(), kOk);
  EXPECT_EQ(h.Trimmed(), "A");
  EXPECT_EQ(h.Data().currentRecord, 1u);
}

TEST(EngineCallTest, FreedRecordsAreReusedNewestFirst) {
  EngineHarness h(7, 10);
  for (const char* k : {"A", "B", "C", "D"}) ASSERT_EQ(h.Add(k), kOk);
  ASSERT_EQ(h.DeleteRecord("B"), kOk);  // record 2
  ASSERT_EQ(h.DeleteRecord("D"), kOk);  // record 4, now the head
  DataState d = h.Data();
  EXPECT_EQ(d.freeRecordHead, 4u);
  EXPECT_EQ(d.recordCount, 2u);
  EXPECT_EQ(Get24(&h.files.data[RecordOffset(4, 10)]), 2u);  // link to the older one
  EXPECT_EQ(Get24(&h.files.data[RecordOffset(2, 10)]), 0u);  // end of the chain

  // E takes head 4, and the link 2 stored in that record becomes the head. F takes 2, whose link 0
  // empties the chain. G then gets nextRecord, 5, which moves on to 6. The count goes from 2 to 5.
  ASSERT_EQ(h.Add("E"), kOk);
  EXPECT_EQ(h.Data().currentRecord, 4u);
  ASSERT_EQ(h.Add("F"), kOk);
  EXPECT_EQ(h.Data().currentRecord, 2u);
  ASSERT_EQ(h.Add("G"), kOk);
  EXPECT_EQ(h.Data().currentRecord, 5u);
  d = h.Data();
  EXPECT_EQ(d.nextRecord, 6u);
  EXPECT_EQ(d.freeRecordHead, 0u);
  EXPECT_EQ(d.recordCount, 5u);
  EXPECT_EQ(CheckProblems(h), "");
}

TEST(EngineCallTest, DeleteRecordClearsTheCurrentRecord) {
  EngineHarness h(7, 10);
  ASSERT_EQ(h.Add("A"), kOk);
  ASSERT_EQ(h.Add("B"), kOk);
  ASSERT_EQ(h.DeleteRecord("A"), kOk);
  // FreeRecord leaves currentRecord on the record it has just made the chain head, so the number
  // has to be zeroed after it. Otherwise an update would write data over the link in the record's
  // first three bytes.
  EXPECT_EQ(h.Data().currentRecord, 0u);
  h.ResetTally();
  // The freed record's chain link cannot be overwritten.
  EXPECT_EQ(h.Update("clobber"), kDataPointerInvalid);
  EXPECT_EQ(h.files.tally.recordWrites, 0);
  EXPECT_EQ(CheckProblems(h), "");
}

TEST(EngineCallTest, DeleteRecordOfAKeyWithoutRecordFreesNothing) {
  EngineHarness h(7, 10);
  ASSERT_EQ(h.Add("A"), kOk);
  ASSERT_EQ(h.Find("Z"), kKeyNotFound);  // no current record now
  ASSERT_EQ(h.Put("P"), kOk);
  ASSERT_EQ(h.Find("P"), kOk);
  EXPECT_EQ(h.Data().currentRecord, 0u);
  h.ResetTally();
  // P was stored with record number 0, so its key goes but FreeRecord must not run: it would write
  // a link to record 0, lower recordCount and make 0 the chain head.
  ASSERT_EQ(h.DeleteRecord("P"), kOk);
  EXPECT_EQ(h.files.tally.recordWrites, 0);
  const DataState d = h.Data();
  EXPECT_EQ(d.freeRecordHead, 0u);
  EXPECT_EQ(d.recordCount, 1u);
  // A and the null key remain, while recordCount stays at 1 for A's record.
  EXPECT_EQ(h.Key().keyCount, 2u);
  EXPECT_EQ(CheckProblems(h), "");
}

TEST(EngineCallTest, PutKeyPointsAtTheCurrentRecord) {
  EngineHarness h(7, 10);
  ASSERT_EQ(h.Add("A", "alpha"), kOk);
  // Putting a key allocates no record: it stores the currentRecord left by Add, so both keys name
  // record 1 and recordCount stays at 1.
  ASSERT_EQ(h.Put("ALIAS"), kOk);
  EXPECT_EQ(h.Data().recordCount, 1u);
  ASSERT_EQ(h.Find("ALIAS"), kOk);
  EXPECT_EQ(h.record, "alpha     ");
  EXPECT_EQ(h.Data().currentRecord, 1u);
}

}  // namespace
}  // namespace keybox::internal
