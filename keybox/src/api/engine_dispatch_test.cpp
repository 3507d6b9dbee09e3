// SPDX-License-Identifier: MIT
#include "engine_dispatch.h"

#include <gtest/gtest.h>
#include <keybox/keybox.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "api_testing.h"
#include "format.h"
#include "handles.h"
#include "host_testing.h"

namespace keybox::internal {
namespace {

// Stand-in engines. Each does what a real engine function might do to the
// header images and files, so the API side can be tested on its own.
ParameterBlock seenBlock;

std::int16_t Capture(const ParameterBlock& block) {
  seenBlock = block;
  return kOk;
}

// Adds a key: a block write and a new key count.
std::int16_t AddsKey(const ParameterBlock& block) {
  Put24(&block.keyHeader[kKhKeyCount], Get24(&block.keyHeader[kKhKeyCount]) + 1);
  block.nodeBuffer[0] = 2;
  return block.io->writeBlock(block.io->context, 1, block.nodeBuffer);
}

// Moves the position only.
std::int16_t MovesOnly(const ParameterBlock& block) {
  Put16(&block.keyHeader[kKhPosBlock], 1);
  Put16(&block.keyHeader[kKhCachedBlock], 1);
  block.keyHeader[kKhPosIndex] = 3;
  Put24(&block.dataHeader[kDhCurrentRecord], 5);
  return block.io->readBlock(block.io->context, 1, block.nodeBuffer);
}

// Allocates a record and writes it; passes on the callback's status.
std::int16_t AddsRecord(const ParameterBlock& block) {
  Put24(&block.keyHeader[kKhKeyCount], Get24(&block.keyHeader[kKhKeyCount]) + 1);
  Put16(&block.keyHeader[kKhCachedBlock], 1);
  Put24(&block.dataHeader[kDhNextRecord], 2);
  Put24(&block.dataHeader[kDhRecordCount], 1);
  std::memcpy(block.transferBuffer, block.data, 4);
  const std::int16_t status =
      block.io->writeRecordBytes(block.io->context, 4, 1, 0, 4, block.transferBuffer);
  if (status != kOk) return status;
  return block.io->writeBlock(block.io->context, 1, block.nodeBuffer);
}

// Ignores a failed callback, goes on writing and claims success.
std::int16_t IgnoresFailures(const ParameterBlock& block) {
  Put24(&block.keyHeader[kKhKeyCount], 9);
  block.io->writeBlock(block.io->context, 1, block.nodeBuffer);
  block.io->writeBlock(block.io->context, 2, block.nodeBuffer);
  block.io->writeRecordBytes(block.io->context, 4, 1, 0, 4, block.transferBuffer);
  return kOk;
}

struct EngineDispatchTest : ApiTest {
  void SetUp() override {
    ASSERT_EQ(CreateKeyFile(Path("k"), 4), kOk);
    ASSERT_EQ(CreateDataFile(Path("d"), 4), kOk);
    AttachKeyFile(2, Path("k"));
    AttachDataFile(3, Path("d"));
    State().currentKey = 2;
    State().currentData = 3;
    ResetCounts();
  }
  void TearDown() override {
    ClearFaults();
    DetachAll();
  }
  KeyHandle& key() { return State().keys[2]; }
  DataHandle& data() { return State().data[3]; }
};

// LockRead locks both current files without asking FieldsOf, as
// DispatchToEngine does for these functions.
TEST(EngineDispatchFields, ReadingFunctionsUseBothHeaders) {
  for (const std::int16_t function : {kFnGetEqual, kFnGetNext, kFnGetPrev}) {
    const EngineFields fields = FieldsOf(function);
    EXPECT_TRUE(fields.keyHeader && fields.dataHeader) << function;
  }
}

TEST_F(EngineDispatchTest, FillsOnlyTheFieldsOfEachFunction) {
  std::string k = "abcd", r = "wxyz";
  struct Case {
    std::int16_t function;
    bool node, transfer, key, record, keyHeader, dataHeader;
  };
  const Case cases[] = {
      {kFnResetKeyFile, false, false, false, false, true, false},
      {kFnGetEqual, true, true, true, true, true, true},
      {kFnGetNext, true, true, true, true, true, true},
      {kFnGetPrev, true, true, true, true, true, true},
      {kFnAddRecord, true, true, true, true, true, true},
      {kFnPutKey, true, false, true, false, true, true},
      {kFnUpdateRecord, false, true, false, true, false, true},
      {kFnDeleteRecord, true, true, true, false, true, true},
      {kFnDeleteKey, true, false, true, false, true, false},
      {7, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(DispatchToEngine(c.function, &k, &r, Capture), kOk);
    EXPECT_EQ(seenBlock.function, c.function);
    EXPECT_EQ(seenBlock.nodeBuffer, c.node ? key().node.data() : nullptr) << c.function;
    EXPECT_EQ(seenBlock.transferBuffer, c.transfer ? data().transfer.data() : nullptr)
        << c.function;
    EXPECT_EQ(seenBlock.key, c.key ? internal::Bytes(k) : nullptr) << c.function;
    EXPECT_EQ(seenBlock.data, c.record ? internal::Bytes(r) : nullptr) << c.function;
    EXPECT_EQ(seenBlock.keyHeader, c.keyHeader ? key().header.data() : nullptr) << c.function;
    EXPECT_EQ(seenBlock.dataHeader, c.dataHeader ? data().header.data() : nullptr) << c.function;
    EXPECT_EQ(seenBlock.keyDrive, c.keyHeader && c.node ? 3 : 0) << c.function;
    EXPECT_NE(seenBlock.io, nullptr);
  }
  EXPECT_EQ(CountsFor(Path("k")).headerWrites + CountsFor(Path("d")).headerWrites, 0u);
}

TEST_F(EngineDispatchTest, ChangedHeadersAreWrittenThrough) {
  std::string k = "abcd";
  ASSERT_EQ(DispatchToEngine(kFnPutKey, &k, nullptr, AddsKey), kOk);
  const IoCounts keyCounts = CountsFor(Path("k"));
  EXPECT_EQ(keyCounts.writes, 1u);
  EXPECT_EQ(keyCounts.headerWrites, 1u);
  EXPECT_EQ(CountsFor(Path("d")).headerWrites, 0u);  // its header did not change
  const std::vector<std::uint8_t> file = Bytes("k");
  EXPECT_EQ(Get24(&file[kKhKeyCount]), 2u);
  EXPECT_EQ(file[kBlockSize], 2);
}

TEST_F(EngineDispatchTest, PositionChangesWriteNothing) {
  std::string k = "abcd", r = "wxyz";
  ASSERT_EQ(DispatchToEngine(kFnGetNext, &k, &r, MovesOnly), kOk);
  EXPECT_EQ(Get16(&key().header[kKhPosBlock]), 1u);  // the image did change
  EXPECT_EQ(CountsFor(Path("k")).headerWrites, 0u);
  EXPECT_EQ(CountsFor(Path("k")).writes, 0u);
  EXPECT_EQ(CountsFor(Path("d")).headerWrites, 0u);
}

TEST_F(EngineDispatchTest, BothHeadersOfAnInsertionReachTheFiles) {
  std::string k = "abcd", r = "rec1";
  ASSERT_EQ(DispatchToEngine(kFnAddRecord, &k, &r, AddsRecord), kOk);
  // An open file may carry zeros reserved for growth past its end.
  const std::vector<std::uint8_t> d = Bytes("d");
  ASSERT_GE(d.size(), 36u);
  EXPECT_EQ(Get24(&d[kDhRecordCount]), 1u);
  EXPECT_EQ(Get24(&d[kDhNextRecord]), 2u);
  EXPECT_EQ(std::string(d.begin() + 32, d.begin() + 36), "rec1");
  EXPECT_EQ(Get24(&Bytes("k")[kKhKeyCount]), 2u);
}

TEST_F(EngineDispatchTest, FailedFirstTransferRestoresTheImagesAndWritesNothingMore) {
  const struct {
    int error;
    std::int16_t status;
  } cases[] = {{ENOSPC, kDiskFull}, {EFBIG, kDiskFull}, {EIO, kIoError}};
  for (const auto& c : cases) {
    const auto keyBefore = key().header;
    const auto dataBefore = data().header;
    const std::vector<std::uint8_t> keyFile = Bytes("k");
    const std::vector<std::uint8_t> dataFile = Bytes("d");
    FailNth(HostOp::kWrite, 1, c.error, Path("d"));
    std::string k = "abcd", r = "rec1";
    EXPECT_EQ(DispatchToEngine(kFnAddRecord, &k, &r, AddsRecord), c.status) << c.error;
    EXPECT_EQ(std::vector<std::uint8_t>(key().header.begin(), key().header.begin() + 12),
              std::vector<std::uint8_t>(keyBefore.begin(), keyBefore.begin() + 12));
    EXPECT_EQ(data().header, dataBefore);
    EXPECT_EQ(Get16(&key().header[kKhCachedBlock]), 0u);
    EXPECT_EQ(Bytes("k"), keyFile);
    EXPECT_EQ(Bytes("d"), dataFile);
    ClearFaults();
  }
}

TEST_F(EngineDispatchTest, FailureAfterALandedWriteIsUndone) {
  const std::vector<std::uint8_t> keyFile = Bytes("k"), dataFile = Bytes("d");
  Put24(&data().header[kDhCurrentRecord], 1);
  // The record lands, the block after it fails.
  FailNth(HostOp::kWrite, 1, EIO, Path("k"));
  std::string k = "abcd", r = "rec1";
  EXPECT_EQ(DispatchToEngine(kFnAddRecord, &k, &r, AddsRecord), kIoError);
  // The journal undoes the record's write, so the record is free again;
  // the position and the current record go.
  EXPECT_EQ(Get24(&data().header[kDhNextRecord]), 1u);
  EXPECT_EQ(Get24(&data().header[kDhCurrentRecord]), 0u);
  EXPECT_EQ(Get16(&key().header[kKhCachedBlock]), 0u);
  EXPECT_EQ(Get16(&key().header[kKhPosBlock]), 0u);
  EXPECT_EQ(Bytes("k"), keyFile);
  EXPECT_EQ(Get24(&Bytes("d")[kDhNextRecord]), 1u);  // nothing more written in that call
  ClearFaults();
  // The next call finds the files as they were before the failed one.
  std::string r2 = "wxyz";
  EXPECT_EQ(DispatchToEngine(kFnGetNext, &k, &r2, MovesOnly), kOk);
  EXPECT_EQ(Get24(&Bytes("d")[kDhNextRecord]), 1u);
  EXPECT_EQ(Get24(&Bytes("k")[kKhKeyCount]), Get24(&key().header[kKhKeyCount]));
  EXPECT_EQ(Bytes("k"), keyFile);
  // The data file keeps its reserved tail while open, as zeros.
  const std::vector<std::uint8_t> now = Bytes("d");
  ASSERT_GE(now.size(), dataFile.size());
  EXPECT_TRUE(std::equal(dataFile.begin(), dataFile.end(), now.begin()));
  EXPECT_TRUE(std::all_of(now.begin() + static_cast<std::ptrdiff_t>(dataFile.size()), now.end(),
                          [](std::uint8_t b) { return b == 0; }));
}

TEST_F(EngineDispatchTest, FailureIsNeverReportedAsSuccess) {
  FailNth(HostOp::kWrite, 1, EIO, Path("k"));
  std::string k = "abcd", r = "rec1";
  EXPECT_EQ(DispatchToEngine(kFnAddRecord, &k, &r, IgnoresFailures), kIoError);
  // The writes after the failure never reached the host.
  EXPECT_EQ(CountsFor(Path("k")).writes, 1u);
  EXPECT_EQ(CountsFor(Path("k")).headerWrites, 0u);
  EXPECT_EQ(CountsFor(Path("d")).writes, 0u);
  EXPECT_EQ(Bytes("d").size(), 32u);
}

TEST_F(EngineDispatchTest, FailedHeaderWriteIsReported) {
  FailNth(HostOp::kWrite, 2, ENOSPC, Path("k"));  // the block goes, the header not
  std::string k = "abcd";
  const std::vector<std::uint8_t> keyFile = Bytes("k");
  EXPECT_EQ(DispatchToEngine(kFnPutKey, &k, nullptr, AddsKey), kDiskFull);
  // The call is undone: the block written goes back, and the image with it.
  EXPECT_EQ(Get24(&key().header[kKhKeyCount]), 1u);
  EXPECT_EQ(Get24(&Bytes("k")[kKhKeyCount]), 1u);
  EXPECT_EQ(Bytes("k"), keyFile);
  std::string r = "wxyz";
  EXPECT_EQ(DispatchToEngine(kFnGetNext, &k, &r, MovesOnly), kOk);
  EXPECT_EQ(Get24(&Bytes("k")[kKhKeyCount]), 1u);
  ResetCounts();
  EXPECT_EQ(DispatchToEngine(kFnGetNext, &k, &r, MovesOnly), kOk);
  EXPECT_EQ(CountsFor(Path("k")).headerWrites, 0u);
}

}  // namespace
}  // namespace keybox::internal
