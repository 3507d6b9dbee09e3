// SPDX-License-Identifier: MIT
#include "handle_io.h"

#include <gtest/gtest.h>
#include <keybox/keybox.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "api_testing.h"
#include "format.h"
#include "handles.h"
#include "host_testing.h"

namespace keybox::internal {
namespace {

constexpr std::uint16_t kLength = 9;

struct HandleIoTest : ApiTest {
  IoCall call;
  const EngineIo io = HandleIo(call);
  // Each test is one call, or starts a new one here.
  void ClearIoFailure() { call = IoCall{}; }
  std::int16_t IoFailure() const { return call.failure; }
  void SetUp() override {
    ASSERT_EQ(CreateKeyFile(Path("k"), 8), kOk);
    ASSERT_EQ(CreateDataFile(Path("d"), kLength), kOk);
    AttachKeyFile(4, Path("k"));
    AttachDataFile(5, Path("d"));
    State().currentKey = 4;
    State().currentData = 5;
    ClearIoFailure();
    ResetCounts();
  }
  void TearDown() override {
    ClearIoFailure();
    DetachAll();
  }
  KeyHandle& key() { return State().keys[4]; }
  DataHandle& data() { return State().data[5]; }
  std::uint8_t* transfer() { return data().transfer.data(); }
};

TEST_F(HandleIoTest, BlocksGoToTheCurrentKeyFile) {
  std::uint8_t* node = key().node.data();
  ASSERT_EQ(io.readBlock(io.context, 1, node), kOk);
  EXPECT_EQ(node[0], 1);  // the root of a new file
  node[0] = 0x77;
  ASSERT_EQ(io.writeBlock(io.context, 2, node), kOk);
  // An open file may carry zeros reserved for growth past its end.
  const std::vector<std::uint8_t> file = Bytes("k");
  ASSERT_GE(file.size(), 3 * kBlockSize);
  EXPECT_EQ(file[2 * kBlockSize], 0x77);
  EXPECT_EQ(IoFailure(), kOk);
}

TEST_F(HandleIoTest, HighestBlockNumberDoesNotOverflow) {
  std::uint8_t* node = key().node.data();
  node[0] = 0x42;
  ASSERT_EQ(io.writeBlock(io.context, 65535, node), kOk);
  EXPECT_EQ(std::filesystem::file_size(Path("k")), 65536u * kBlockSize);
  node[0] = 0;
  ASSERT_EQ(io.readBlock(io.context, 65535, node), kOk);
  EXPECT_EQ(node[0], 0x42);
}

TEST_F(HandleIoTest, MissingOrHeaderBlocksAreFailures) {
  std::uint8_t* node = key().node.data();
  EXPECT_EQ(io.readBlock(io.context, 2, node), kIoError);  // beyond the end
  EXPECT_EQ(IoFailure(), kIoError);
  ClearIoFailure();
  EXPECT_EQ(io.writeBlock(io.context, 0, node), kIoError);  // the header block
  EXPECT_EQ(Bytes("k")[0], kKeySignature);
}

TEST_F(HandleIoTest, RecordsGoToTheCurrentDataFileAndSetLastRecord) {
  const std::string bytes = "ABCDEFGHI";
  std::copy(bytes.begin(), bytes.end(), transfer());
  ASSERT_EQ(io.writeRecordBytes(io.context, kLength, 2, 0, kLength, transfer()), kOk);
  EXPECT_EQ(key().lastRecord, 2);
  const std::vector<std::uint8_t> file = Bytes("d");
  ASSERT_GE(file.size(), 32u + 2 * kLength);
  EXPECT_EQ(std::string(file.begin() + 32 + kLength, file.begin() + 32 + 2 * kLength), bytes);

  // A 3-byte link at the start of record 2.
  std::fill(transfer(), transfer() + kLength, 0);
  ASSERT_EQ(io.readRecordBytes(io.context, 3, 2, 0, kLength, transfer()), kOk);
  EXPECT_EQ(std::string(transfer(), transfer() + 3), "ABC");
  EXPECT_EQ(transfer()[3], 0);
}

TEST_F(HandleIoTest, RecordZeroIsZerosWithoutReading) {
  key().lastRecord = 7;
  std::fill(transfer(), transfer() + kLength, 0xEE);
  ASSERT_EQ(io.readRecordBytes(io.context, kLength, 0, 0, kLength, transfer()), kOk);
  EXPECT_EQ(key().lastRecord, 0);
  for (std::uint16_t i = 0; i < kLength; ++i) EXPECT_EQ(transfer()[i], 0);
  EXPECT_EQ(CountsFor(Path("d")).reads, 0u);
  // Record 0 is never written: it would land on the header.
  EXPECT_EQ(io.writeRecordBytes(io.context, kLength, 0, 0, kLength, transfer()), kIoError);
  EXPECT_EQ(Bytes("d").size(), 32u);
}

TEST_F(HandleIoTest, TransfersStayInsideTheBuffers) {
  const struct {
    std::uint16_t count;
    std::uint8_t offset;
    std::uint16_t recordLength;
  } cases[] = {{kLength + 1, 0, kLength + 1}, {kLength, 1, kLength}, {4, 0, 3}};
  for (const auto& c : cases) {
    ClearIoFailure();
    EXPECT_EQ(io.readRecordBytes(io.context, c.count, 1, c.offset, c.recordLength, transfer()),
              kIoError);
    ClearIoFailure();
    EXPECT_EQ(io.writeRecordBytes(io.context, c.count, 1, c.offset, c.recordLength, transfer()),
              kIoError);
  }
  EXPECT_EQ(Bytes("d").size(), 32u);
}

TEST_F(HandleIoTest, ShortOrFailedRecordReads) {
  // Record 1 does not exist yet: the read is short.
  EXPECT_EQ(io.readRecordBytes(io.context, kLength, 1, 0, kLength, transfer()), kIoError);
  ClearIoFailure();
  FailNth(HostOp::kWrite, 1, EDQUOT);
  EXPECT_EQ(io.writeRecordBytes(io.context, kLength, 1, 0, kLength, transfer()), kDiskFull);
  // After a failure nothing else is transferred in the same call.
  EXPECT_EQ(io.writeRecordBytes(io.context, kLength, 1, 0, kLength, transfer()), kDiskFull);
  EXPECT_EQ(io.writeBlock(io.context, 1, key().node.data()), kDiskFull);
  EXPECT_EQ(CountsFor(Path("d")).writes, 1u);
  EXPECT_EQ(CountsFor(Path("k")).writes, 0u);
}

TEST_F(HandleIoTest, DiskSpaceOfEitherFile) {
  DiskSpace keySpace, dataSpace;
  ASSERT_EQ(io.diskSpace(io.context, false, keySpace), kOk);
  ASSERT_EQ(io.diskSpace(io.context, true, dataSpace), kOk);
  EXPECT_EQ(keySpace.volume, dataSpace.volume);
  OverrideFreeSpace(Path("d"), 2, 2048, 99);
  ASSERT_EQ(io.diskSpace(io.context, true, dataSpace), kOk);
  EXPECT_EQ(dataSpace.freeClusters, 2u);
  EXPECT_NE(keySpace.volume, dataSpace.volume);
  FailNth(HostOp::kStatvfs, 1, EIO);
  EXPECT_EQ(io.diskSpace(io.context, false, keySpace), kIoError);
}

// The free-space answers of a call equal what the host answers for the
// files at that moment, whether they come from the last call's (nothing
// changed since) or from the host.
TEST_F(HandleIoTest, DiskSpaceOfRemembersAnswersOnlyWhileNothingChanged) {
  struct Case {
    const char* what;
    int recordsAppended;  // records written past the data file's end between the calls
    bool override;        // a test figure for the data file's volume between the calls
    int remembered;       // the second call answers from the first's: 1, 0, or -1 either
  };
  const Case cases[] = {
      {"nothing", 0, false, 1},
      // Remembered unless the record left a cluster of the reserved tail.
      {"a record", 1, false, -1},
      {"more than a cluster", 1000, false, 0},
      {"a test figure", 0, true, 0},
  };
  std::uint32_t next = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearFreeSpaceOverrides();
    DiskSpace keySpace, dataSpace;
    // Twice: the first call may reserve growth or measure the volume.
    for (int i = 0; i < 2; ++i) {
      ClearIoFailure();
      ASSERT_EQ(io.diskSpace(io.context, true, dataSpace), kOk);
      ASSERT_EQ(io.diskSpace(io.context, false, keySpace), kOk);
    }
    ClearIoFailure();
    for (int i = 0; i < c.recordsAppended; ++i) {
      ASSERT_EQ(io.writeRecordBytes(io.context, kLength, next++, 0, kLength, transfer()), kOk);
    }
    if (c.override) OverrideFreeSpace(Path("d"), 7, 2048, 99);
    ClearIoFailure();
    ASSERT_EQ(io.diskSpace(io.context, true, dataSpace), kOk);
    ASSERT_EQ(io.diskSpace(io.context, false, keySpace), kOk);
    if (c.remembered >= 0) {
      EXPECT_EQ(call.growth.remembered, c.remembered == 1);
    }
    VolumeSpace hostData, hostKey;
    ASSERT_EQ(FileDiskSpace(data().file, hostData), kOk);
    ASSERT_EQ(FileDiskSpace(key().file, hostKey), kOk);
    EXPECT_EQ(dataSpace.freeClusters, hostData.freeClusters);
    EXPECT_EQ(dataSpace.bytesPerCluster, hostData.bytesPerCluster);
    EXPECT_EQ(dataSpace.volume, hostData.volume);
    EXPECT_EQ(keySpace.freeClusters, hostKey.freeClusters);
    EXPECT_EQ(keySpace.volume, hostKey.volume);
    if (c.override) {
      EXPECT_EQ(dataSpace.freeClusters, 7u);
    }
  }
}

}  // namespace
}  // namespace keybox::internal
