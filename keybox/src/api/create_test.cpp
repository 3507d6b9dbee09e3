// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "api_testing.h"
#include "host.h"
#include "host_testing.h"

namespace keybox::internal {
namespace {

using CreateTest = ApiTest;

// Takes ints so that expected bytes can be written as plain literals. The cast keeps only the low
// 8 bits, so values must stay within 0 to 255.
std::vector<std::uint8_t> Hex(std::initializer_list<int> bytes) {
  std::vector<std::uint8_t> out;
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

TEST_F(CreateTest, KeyFileOfKeyLength24IsExact) {
  ASSERT_EQ(CreateKeyFile(Path("k.ind"), 24), kOk);
  const std::vector<std::uint8_t> file = Bytes("k.ind");
  // Fatal on mismatch, because the checks below index up to byte 1023 without a bounds check.
  ASSERT_EQ(file.size(), 1024u);
  // Multi-byte numbers are stored low byte first: root block 1 at offset 1, key count 1 in three
  // bytes at 3, next block 2 at 8. Offset 10 is the key length, 0x18 = 24, and offset 11 the node
  // capacity, 0x11 = 17.
  const std::vector<std::uint8_t> head =
      Hex({0x2A, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x18, 0x11, 0x01, 0x00, 0x00,
           0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 19), head);
  for (int i = 19; i < 62; ++i) EXPECT_EQ(file[i], 0) << i;
  for (int i = 62; i < 460; ++i) EXPECT_EQ(file[i], 0x20) << i;
  EXPECT_EQ(file[460], 0x0D);
  EXPECT_EQ(file[461], 0x0A);
  const char banner[] = "KEYBOX ver 4.20 indexed key and data file system";
  // The banner is 48 characters without its terminating zero, so it ends at 462 + 48 = 510, just
  // where the closing line end starts.
  EXPECT_EQ(std::memcmp(&file[462], banner, 48), 0);
  EXPECT_EQ(file[510], 0x0D);
  EXPECT_EQ(file[511], 0x0A);
  EXPECT_EQ(file[512], 0x01);
  // The null key's entry takes 24 + 7 = 31 bytes after the count byte at 512.
  for (int i = 513; i < 513 + 31; ++i) EXPECT_EQ(file[i], 0) << i;
  for (int i = 513 + 31; i < 1024; ++i) EXPECT_EQ(file[i], 0x20) << i;
}

TEST_F(CreateTest, DataFileOfRecordLength720IsExact) {
  ASSERT_EQ(CreateDataFile(Path("d.dat"), 720), kOk);
  // 720 is 0x02D0, stored as D0 02 after the signature. The three bytes at offset 9 hold next
  // record 1.
  std::vector<std::uint8_t> expected = Hex({0x53, 0xD0, 0x02, 0, 0, 0, 0, 0, 0, 0x01, 0, 0});
  expected.resize(32, 0);
  EXPECT_EQ(Bytes("d.dat"), expected);
}

TEST_F(CreateTest, KeyLengthLimitsAndNodeCapacity) {
  const struct {
    std::int16_t keyLength;
    std::int16_t status;
    int capacity;
  } cases[] = {{0, kKeyLengthInvalid, 0},
               {65, kKeyLengthInvalid, 0},
               {-1, kKeyLengthInvalid, 0},
               {1, kOk, 84},
               {7, kOk, 42},
               {24, kOk, 17},
               {64, kOk, 7}};
  // The expected capacities match (512 - 3) / (keyLength + 5) rounded down; for 24 that is 509 /
  // 29 = 17.
  for (const auto& c : cases) {
    const std::string name = "k" + std::to_string(c.keyLength);
    ASSERT_EQ(CreateKeyFile(Path(name), c.keyLength), c.status) << c.keyLength;
    if (c.status != kOk) {
      EXPECT_FALSE(FileExists(Path(name)));
      continue;
    }
    const std::vector<std::uint8_t> file = Bytes(name);
    ASSERT_EQ(file.size(), 1024u);
    EXPECT_EQ(file[10], c.keyLength);
    EXPECT_EQ(file[11], c.capacity);
    // The root holds the null key alone; blanks follow its entry.
    EXPECT_EQ(file[512], 1);
    // For key length 24 the entry ends at 513 + 31 = 544, for the longest key, 64, at 584, still
    // well inside the root block.
    const int entryEnd = 513 + 2 + c.keyLength + 3 + 2;
    for (int i = 513; i < entryEnd; ++i) ASSERT_EQ(file[i], 0) << c.keyLength << " " << i;
    EXPECT_EQ(file[entryEnd], 0x20);
  }
}

TEST_F(CreateTest, RecordLengthLimits) {
  const struct {
    std::int16_t recordLength;
    std::int16_t status;
  } cases[] = {{2, kRecordLengthInvalid}, {-3, kRecordLengthInvalid}, {3, kOk}, {32767, kOk}};
  for (const auto& c : cases) {
    const std::string name = "d" + std::to_string(c.recordLength);
    ASSERT_EQ(CreateDataFile(Path(name), c.recordLength), c.status) << c.recordLength;
    // A successful creation writes only the 32-byte header, whatever the record length; no record
    // is stored yet.
    EXPECT_EQ(Bytes(name).size(), c.status == kOk ? 32u : 0u);
  }
}

TEST_F(CreateTest, ExistingNamesAreRefusedFirstAndLeftAlone) {
  WriteHostFile(Path("taken"), {1, 2, 3});
  // The key length 0 is invalid as well, so this status shows that the existence check comes
  // before the length check.
  EXPECT_EQ(CreateKeyFile(Path("taken"), 0), kFileExists);
  EXPECT_EQ(CreateKeyFile(Path("taken"), 24), kFileExists);
  EXPECT_EQ(CreateDataFile(Path("taken"), 2), kFileExists);
  EXPECT_EQ(Bytes("taken"), Hex({1, 2, 3}));
  // A directory exists too.
  EXPECT_EQ(CreateKeyFile(dir.path, 24), kFileExists);
  EXPECT_EQ(CreateDataFile(dir.path, 720), kFileExists);
}

TEST_F(CreateTest, UnknownDrivesAndMissingDirectoriesAreNotFound) {
  EXPECT_EQ(CreateKeyFile("q:k.ind", 24), kDriveNotFound);
  EXPECT_EQ(CreateDataFile("q:d.dat", 720), kDriveNotFound);
  EXPECT_EQ(CreateKeyFile(Path("none/k.ind"), 24), kDriveNotFound);
  // The length is checked before the drive.
  EXPECT_EQ(CreateKeyFile("q:k.ind", 65), kKeyLengthInvalid);
  EXPECT_EQ(CreateDataFile("q:d.dat", 2), kRecordLengthInvalid);
}

TEST_F(CreateTest, MappedDrivesHoldTheFiles) {
  // Both n: and N: must resolve through this one variable. The checks up to unsetenv are
  // non-fatal, so the mapping is removed even when one fails.
  setenv("KEYBOX_DRIVE_N", dir.path.c_str(), 1);
  EXPECT_EQ(CreateKeyFile("n:k.ind", 24), kOk);
  EXPECT_EQ(CreateDataFile("N:d.dat", 720), kOk);
  unsetenv("KEYBOX_DRIVE_N");
  EXPECT_EQ(Bytes("k.ind").size(), 1024u);
  EXPECT_EQ(Bytes("d.dat").size(), 32u);
}

TEST_F(CreateTest, TooLittleFreeSpaceIsDiskFull) {
  // Exactly the file's size passes; one byte less does not.
  OverrideFreeSpace("", 1023, 1);
  EXPECT_EQ(CreateKeyFile(Path("k"), 24), kDiskFull);
  OverrideFreeSpace("", 1, 512);  // a single free 512-byte cluster
  EXPECT_EQ(CreateKeyFile(Path("k"), 24), kDiskFull);
  OverrideFreeSpace("", 1024, 1);
  EXPECT_EQ(CreateKeyFile(Path("k"), 24), kOk);
  // Creating a data file asks for room for the header and one record, 32 + 720 = 752 bytes,
  // although only the header is written.
  OverrideFreeSpace("", 751, 1);
  EXPECT_EQ(CreateDataFile(Path("d"), 720), kDiskFull);
  OverrideFreeSpace("", 752, 1);
  EXPECT_EQ(CreateDataFile(Path("d"), 720), kOk);
  // A disk with more than 2^32 free bytes is not "too small".
  OverrideFreeSpace("", 1ull << 33, 512);
  // The free byte count here is 2^33 * 512 = 2^42, whose low 32 bits are zero, so a count cut to
  // 32 bits would look like a full disk. The name is new because "d" now exists.
  EXPECT_EQ(CreateDataFile(Path("big"), 720), kOk);
}

TEST_F(CreateTest, FailedWritesLeaveNoFile) {
  const struct {
    int error;
    std::int16_t status;
  } cases[] = {{ENOSPC, kDiskFull}, {EDQUOT, kDiskFull}, {EIO, kIoError}};
  // Each round reuses the names k and d. A file left behind by one round would turn the next
  // status into kFileExists.
  for (const auto& c : cases) {
    FailNth(HostOp::kWrite, 1, c.error);
    EXPECT_EQ(CreateKeyFile(Path("k"), 24), c.status) << c.error;
    EXPECT_FALSE(FileExists(Path("k")));
    FailNth(HostOp::kWrite, 1, c.error);
    EXPECT_EQ(CreateDataFile(Path("d"), 720), c.status) << c.error;
    EXPECT_FALSE(FileExists(Path("d")));
  }
  HostFault half;
  half.op = HostOp::kWrite;
  half.error = ENOSPC;
  half.shortTransfer = true;
  InjectFault(half);
  EXPECT_EQ(CreateKeyFile(Path("k"), 24), kDiskFull);
  EXPECT_FALSE(FileExists(Path("k")));
  // Here creation itself fails, so WriteNewFile returns that status before it reaches any write or
  // removal.
  FailNth(HostOp::kCreate, 1, EACCES);
  EXPECT_EQ(CreateKeyFile(Path("k"), 24), kIoError);
}

}  // namespace
}  // namespace keybox::internal
