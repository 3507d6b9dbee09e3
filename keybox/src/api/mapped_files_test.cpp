// SPDX-License-Identifier: MIT
// Mapped file access as the library's callers see it: exact lengths after
// closing and after a killed writer, other processes' plain reads, a full
// disk met at the reservation, damaged headers, sharing one file between
// two opens, and the pread/pwrite fallback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "api_testing.h"
#include "format.h"
#include "handles.h"
#include "host.h"
#include "host_file_map.h"
#include "host_testing.h"

namespace keybox::internal {
namespace {

constexpr std::int16_t kKeyLength = 10;
constexpr std::int16_t kRecordLength = 20;
// Enough insertions to split nodes many times and grow both files past
// their first reservation.
constexpr int kMany = 3000;

std::string KeyOf(int i) {
  return "K" + std::to_string(100000 + i * 7919 % 100000);
}
std::string RecordOf(int i) {
  return "record " + std::to_string(i);
}

std::uint64_t SizeOf(const std::string& path) {
  return std::filesystem::file_size(path);
}

// The first `size` bytes of a file.
std::vector<std::uint8_t> HeadOf(const std::string& path, std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0);
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return {};
  const ssize_t got = pread(fd, bytes.data(), size, 0);
  close(fd);
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

// The lengths the headers on disk give the two files.
std::uint64_t KeyFormatLength(const std::string& path) {
  const std::vector<std::uint8_t> bytes = HeadOf(path, kKeyHeaderSize);
  return bytes.size() < kKeyHeaderSize ? 0
                                       : Get16(&bytes[kKhNextBlock]) * std::uint64_t{kBlockSize};
}
std::uint64_t DataFormatLength(const std::string& path) {
  const std::vector<std::uint8_t> bytes = HeadOf(path, kDataHeaderSize);
  if (bytes.size() < kDataHeaderSize) return 0;
  return RecordOffset(Get24(&bytes[kDhNextRecord]), Get16(&bytes[kDhRecordLength]));
}

struct MappedFilesTest : ApiTest {
  std::string keyName, dataName;
  void SetUp() override {
    keyName = Path("m.ind");
    dataName = Path("m.dat");
    ASSERT_EQ(CreateKeyFile(keyName, kKeyLength), kOk);
    ASSERT_EQ(CreateDataFile(dataName, kRecordLength), kOk);
  }
  void Open() {
    ASSERT_EQ(OpenKeyFile(keyName, 0), kOk);
    ASSERT_EQ(OpenDataFile(dataName, 0), kOk);
  }
  std::int16_t Add(int i) {
    std::string k = KeyOf(i), r = RecordOf(i);
    return AddRecord(0, 0, k, r);
  }
  // Every key from GetFirst on, with its record, as "key=record" lines.
  std::vector<std::string> Scan() {
    std::vector<std::string> out;
    std::string k, r;
    for (std::int16_t s = GetFirst(0, 0, k, r); s == kOk; s = GetNext(0, 0, k, r)) {
      out.push_back(k + "=" + r);
    }
    return out;
  }
  void ExpectExactLengths() {
    EXPECT_EQ(SizeOf(keyName), KeyFormatLength(keyName));
    EXPECT_EQ(SizeOf(dataName), DataFormatLength(dataName));
  }
};

TEST_F(MappedFilesTest, OpenFilesAreMappedAndCloseWithExactLengths) {
  Open();
  EXPECT_TRUE(FileIsMapped(State().keys[0].file));
  EXPECT_TRUE(FileIsMapped(State().data[0].file));
  for (int i = 0; i < kMany; ++i) ASSERT_EQ(Add(i), kOk) << i;
  // Growth is reserved ahead of the records.
  EXPECT_GT(SizeOf(dataName), DataFormatLength(dataName));
  const std::vector<std::string> before = Scan();
  ASSERT_EQ(before.size(), static_cast<std::size_t>(kMany));
  ASSERT_EQ(CloseKeyFile(0), kOk);
  ASSERT_EQ(CloseDataFile(0), kOk);
  ExpectExactLengths();
  EXPECT_EQ(SizeOf(dataName), kDataHeaderSize + std::uint64_t{kMany} * kRecordLength);
  Open();
  EXPECT_EQ(Scan(), before);
}

TEST_F(MappedFilesTest, FlushWithCommitReachesTheDisk) {
  Open();
  ASSERT_EQ(Add(1), kOk);
  ASSERT_EQ(FlushKeyFile(0, 1), kOk);
  ASSERT_EQ(FlushDataFile(0, 1), kOk);
  EXPECT_EQ(CountsFor(keyName).commits, 1u);
  EXPECT_EQ(CountsFor(dataName).commits, 1u);
  FailNth(HostOp::kCommit, 1, EIO, dataName);
  EXPECT_EQ(FlushDataFile(0, 1), kNoMoreHandles);
}

TEST_F(MappedFilesTest, PrefetchingTransfersAndCountsNothing) {
  Open();
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Add(i), kOk) << i;
  const FileId data = State().data[0].file;
  const std::uint64_t length = DataFormatLength(dataName);
  ResetCounts();
  PrefetchAt(data, kDataHeaderSize, kRecordLength);
  PrefetchAt(data, length - kRecordLength, kRecordLength);
  // Outside the file, or no file at all: nothing happens.
  PrefetchAt(data, length, kRecordLength);
  PrefetchAt(data, length - 1, kRecordLength);
  PrefetchAt(data, ~std::uint64_t{0}, kRecordLength);
  PrefetchAt(data, 0, ~std::size_t{0});
  PrefetchAt(data, 0, 0);
  PrefetchAt(0, 0, kRecordLength);
  PrefetchAt(32767, 0, kRecordLength);
  const IoCounts counts = CountsFor(dataName);
  EXPECT_EQ(counts.reads + counts.headerReads + counts.writes + counts.headerWrites, 0u);
  // A scan that prefetches each next record delivers what it did before.
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) expected.push_back(KeyOf(i) + "=" + RecordOf(i));
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> got = Scan();
  for (std::string& line : got) {
    const std::size_t cut = line.find('=');
    line = line.substr(0, line.find_last_not_of(' ', cut - 1) + 1) + "=" +
           line.substr(cut + 1, line.find_last_not_of(' ') - cut);
  }
  EXPECT_EQ(got, expected);
}

// A child adds records and reports each completed call; it is killed while
// it waits. Its files then carry the reserved tail, which the next open
// gives back, with every completed record present.
TEST_F(MappedFilesTest, ReopeningAKilledWritersFilesTrimsTheTail) {
  int done[2], go[2];
  ASSERT_EQ(pipe(done), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(done[0]);
    close(go[1]);
    if (OpenKeyFile(keyName, 0) != kOk || OpenDataFile(dataName, 0) != kOk) _exit(2);
    for (int i = 0; i < kMany; ++i) {
      if (Add(i) != kOk) _exit(3);
    }
    const char c = 'y';
    if (write(done[1], &c, 1) != 1) _exit(4);
    char wait;
    if (read(go[0], &wait, 1) != 1) _exit(0);
    _exit(0);
  }
  close(done[1]);
  close(go[0]);
  char c = 0;
  ASSERT_EQ(read(done[0], &c, 1), 1);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  close(done[0]);
  close(go[1]);

  EXPECT_GT(SizeOf(dataName), DataFormatLength(dataName));
  EXPECT_GT(SizeOf(keyName), KeyFormatLength(keyName));
  Open();
  ExpectExactLengths();
  EXPECT_EQ(SizeOf(dataName), kDataHeaderSize + std::uint64_t{kMany} * kRecordLength);
  EXPECT_EQ(Scan().size(), static_cast<std::size_t>(kMany));
  // Growing again after the trim works and stays consistent.
  for (int i = kMany; i < kMany + 100; ++i) ASSERT_EQ(Add(i), kOk) << i;
  ASSERT_EQ(CloseKeyFile(0), kOk);
  ASSERT_EQ(CloseDataFile(0), kOk);
  ExpectExactLengths();
  Open();
  EXPECT_EQ(Scan().size(), static_cast<std::size_t>(kMany + 100));
}

// Nonzero bytes past the header's length are not a reserved tail: opening
// and closing keep them (as whole records), so nothing is lost to a
// damaged header.
TEST_F(MappedFilesTest, BytesPastTheHeadersLengthThatAreNotZerosStay) {
  std::vector<std::uint8_t> data = ReadHostFile(dataName);
  data.resize(kDataHeaderSize + 3 * kRecordLength, 0);
  data[kDataHeaderSize + kRecordLength + 1] = 'x';  // in record 2 of a file with none
  data.resize(data.size() + 5000, 0);               // and zeros after it
  WriteHostFile(dataName, data);
  Open();
  EXPECT_EQ(SizeOf(dataName), kDataHeaderSize + 2 * kRecordLength);
  ASSERT_EQ(CloseDataFile(0), kOk);
  EXPECT_EQ(SizeOf(dataName), kDataHeaderSize + 2 * kRecordLength);
}

// Another process reading the files with plain reads sees every change the
// moment the call that made it returns.
TEST_F(MappedFilesTest, AnotherProcessSeesEveryCompletedChange) {
  Open();
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(Add(i), kOk);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int fd = open(dataName.c_str(), O_RDONLY);
      std::uint8_t header[kDataHeaderSize];
      if (fd < 0 || pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        _exit(2);
      }
      const std::uint32_t count = Get24(&header[kDhRecordCount]);
      std::string record(kRecordLength, '\0');
      const off_t at = static_cast<off_t>(RecordOffset(count, kRecordLength));
      if (pread(fd, record.data(), record.size(), at) != kRecordLength) _exit(3);
      std::string expected = RecordOf(i);
      expected.resize(kRecordLength, ' ');
      _exit(count == static_cast<std::uint32_t>(i + 1) && record == expected ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "after insertion " << i;
  }
}

// A full disk met while reserving growth answers 205 before the insertion
// changes anything, in either file, and the files then go on working.
TEST_F(MappedFilesTest, FullDiskAtTheReservationChangesNothing) {
  for (const std::string* file : {&dataName, &keyName}) {
    // A new file's first insertion reserves growth in both files.
    Open();
    const std::vector<std::uint8_t> keyBytes = ReadHostFile(keyName);
    const std::vector<std::uint8_t> dataBytes = ReadHostFile(dataName);
    FailNth(HostOp::kReserve, 1, ENOSPC, *file);
    EXPECT_EQ(Add(0), kDiskFull) << *file;
    EXPECT_EQ(FaultsFired(), 1);
    // Nothing of the refused insertion reached either file; at most a
    // reserved tail of zeros did.
    std::vector<std::uint8_t> keyNow = ReadHostFile(keyName), dataNow = ReadHostFile(dataName);
    ASSERT_GE(keyNow.size(), keyBytes.size());
    ASSERT_GE(dataNow.size(), dataBytes.size());
    EXPECT_TRUE(std::all_of(keyNow.begin() + keyBytes.size(), keyNow.end(),
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(dataNow.begin() + dataBytes.size(), dataNow.end(),
                            [](std::uint8_t b) { return b == 0; }));
    keyNow.resize(keyBytes.size());
    dataNow.resize(dataBytes.size());
    EXPECT_EQ(keyNow, keyBytes);
    EXPECT_EQ(dataNow, dataBytes);
    std::int16_t length = 0, number = 0;
    std::int32_t count = 0;
    ASSERT_EQ(KeyFileInfo(0, length, count, number), kOk);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(DataFileInfo(0, length, count, number), kOk);
    EXPECT_EQ(count, 0);
    ClearFaults();
    // With the space back, the refused insertion and more go through.
    for (int i = 0; i < kMany; ++i) ASSERT_EQ(Add(i), kOk) << i;
    EXPECT_EQ(Scan().size(), static_cast<std::size_t>(kMany));
    ASSERT_EQ(CloseKeyFile(0), kOk);
    ASSERT_EQ(CloseDataFile(0), kOk);
    ExpectExactLengths();
    std::filesystem::remove(keyName);
    std::filesystem::remove(dataName);
    ASSERT_EQ(CreateKeyFile(keyName, kKeyLength), kOk);
    ASSERT_EQ(CreateDataFile(dataName, kRecordLength), kOk);
  }
}

// A full disk met by a reservation later in a file's life (here: every
// reservation of the data file after the first) is refused the same way.
TEST_F(MappedFilesTest, FullDiskAtALaterReservationChangesNothing) {
  Open();
  HostFault full;
  full.op = HostOp::kReserve;
  full.nth = 2;
  full.error = ENOSPC;
  full.sticky = true;
  full.name = dataName;
  InjectFault(full);
  int added = 0;
  std::int16_t status = kOk;
  std::uint64_t before = 0;
  for (; added < 100000; ++added) {
    before = DataFormatLength(dataName);
    if ((status = Add(added)) != kOk) break;
  }
  EXPECT_EQ(status, kDiskFull);
  EXPECT_GT(added, 0);
  EXPECT_EQ(DataFormatLength(dataName), before);
  EXPECT_EQ(Scan().size(), static_cast<std::size_t>(added));
  ASSERT_EQ(CloseKeyFile(0), kOk);
  ASSERT_EQ(CloseDataFile(0), kOk);
  ExpectExactLengths();
}

// A reservation that fails for a reason other than space (a file system
// that cannot reserve) is no error: the file goes on with pwrite past what
// it has reserved, and meets a full disk there as a write failure.
TEST_F(MappedFilesTest, AFileThatCannotReserveGrowsWithPwrite) {
  Open();
  FailNth(HostOp::kReserve, 1, EOPNOTSUPP, dataName);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Add(i), kOk) << i;
  EXPECT_EQ(FaultsFired(), 1);
  EXPECT_TRUE(FileIsMapped(State().data[0].file));
  EXPECT_EQ(SizeOf(dataName), DataFormatLength(dataName));  // nothing reserved past the records
  FailNth(HostOp::kWrite, 1, ENOSPC, dataName);
  EXPECT_EQ(Add(200), kDiskFull);
  EXPECT_EQ(Scan().size(), 200u);
  ASSERT_EQ(CloseKeyFile(0), kOk);
  ASSERT_EQ(CloseDataFile(0), kOk);
  ExpectExactLengths();
}

// A header that points far past the end of the file reads as damage, never
// past the mapping; growth that far out goes to pwrite and leaves a hole.
TEST_F(MappedFilesTest, HeadersPointingFarPastTheEndGiveStatuses) {
  std::vector<std::uint8_t> key = ReadHostFile(keyName);
  Put16(&key[kKhRootBlock], 60000);
  Put16(&key[kKhNextBlock], 65000);
  Put24(&key[kKhKeyCount], 5);
  WriteHostFile(keyName, key);
  std::vector<std::uint8_t> data = ReadHostFile(dataName);
  Put24(&data[kDhNextRecord], 0x7FFFFF);
  Put24(&data[kDhRecordCount], 9);
  WriteHostFile(dataName, data);
  Open();
  std::string k, r;
  EXPECT_EQ(GetFirst(0, 0, k, r), kIoError);
  EXPECT_EQ(GetLast(0, 0, k, r), kIoError);
  k = "A";
  EXPECT_EQ(GetEqual(0, 0, k, r), kIoError);
  EXPECT_EQ(GetRecord(0, 0x7FFFFE, r), kInvalidRecordNumber);
  EXPECT_EQ(GetRecord(0, 1, r), kInvalidRecordNumber);
  ASSERT_EQ(CloseKeyFile(0), kOk);
  ASSERT_EQ(CloseDataFile(0), kOk);
  // Closing never makes a file longer than it was.
  EXPECT_EQ(SizeOf(keyName), 2 * kBlockSize);
  EXPECT_EQ(SizeOf(dataName), kDataHeaderSize);

  // A key file whose root is the last block and whose nextBlock is far out
  // is shorter than its header says: it opens read-only, so no split's new
  // blocks land far past the end and no write fills the gap with zeros.
  key = ReadHostFile(keyName);
  Put16(&key[kKhRootBlock], 1);
  Put16(&key[kKhNextBlock], 60000);
  Put24(&key[kKhKeyCount], 1);
  WriteHostFile(keyName, key);
  data = ReadHostFile(dataName);
  Put24(&data[kDhNextRecord], 1);
  Put24(&data[kDhRecordCount], 0);
  WriteHostFile(dataName, data);
  Open();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Add(i), kReadOnly) << i;
  EXPECT_EQ(Scan().size(), 0u);
  ASSERT_EQ(CloseKeyFile(0), kOk);
  ASSERT_EQ(CloseDataFile(0), kOk);
  EXPECT_EQ(ReadHostFile(keyName), key);
  EXPECT_EQ(ReadHostFile(dataName), data);
}

// Two opens of one file: closing one never cuts the tail the other has
// reserved and mapped (its stores there would fault); the last one to close
// gives the tail back.
TEST_F(MappedFilesTest, ClosingOneOfTwoOpensLeavesTheOthersTail) {
  Open();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Add(i), kOk);
  const std::uint64_t reserved = SizeOf(dataName);
  ASSERT_GT(reserved, DataFormatLength(dataName));
  ASSERT_EQ(OpenDataFile(dataName, 1), kOk);
  std::string r;
  EXPECT_EQ(GetRecord(1, 100, r), kOk);
  ASSERT_EQ(CloseDataFile(1), kOk);
  EXPECT_EQ(SizeOf(dataName), reserved);
  for (int i = 100; i < kMany; ++i) ASSERT_EQ(Add(i), kOk) << i;
  ASSERT_EQ(CloseKeyFile(0), kOk);
  ASSERT_EQ(CloseDataFile(0), kOk);
  ExpectExactLengths();
  Open();
  EXPECT_EQ(Scan().size(), static_cast<std::size_t>(kMany));
}

// Where a file cannot be mapped it works through pread and pwrite, with
// the same results, the same lengths and the same full-disk answers.
TEST_F(MappedFilesTest, FilesThatCannotBeMappedUsePreadAndPwrite) {
  HostFault noMap;
  noMap.op = HostOp::kMap;
  noMap.error = ENODEV;
  noMap.sticky = true;
  InjectFault(noMap);
  Open();
  EXPECT_FALSE(FileIsMapped(State().keys[0].file));
  EXPECT_FALSE(FileIsMapped(State().data[0].file));
  for (int i = 0; i < 500; ++i) ASSERT_EQ(Add(i), kOk) << i;
  ExpectExactLengths();  // nothing is reserved
  EXPECT_EQ(Scan().size(), 500u);
  FailNth(HostOp::kWrite, 1, ENOSPC, dataName);
  EXPECT_EQ(Add(500), kDiskFull);
  OverrideFreeSpace("", 0, 4096);
  EXPECT_EQ(Add(501), kDiskFull);
  ClearFreeSpaceOverrides();
  EXPECT_EQ(Add(501), kOk);
  ASSERT_EQ(CloseKeyFile(0), kOk);
  ASSERT_EQ(CloseDataFile(0), kOk);
  ExpectExactLengths();
  ClearFaults();
  Open();
  EXPECT_TRUE(FileIsMapped(State().data[0].file));
  EXPECT_EQ(Scan().size(), 501u);
}

// The volume is measured again only when a reservation was made (the
// space the last figure promised may be gone then); a file on pread/pwrite
// measures it on every question.
TEST_F(MappedFilesTest, FreeSpaceIsMeasuredAgainAfterEachReservation) {
  Open();
  ASSERT_EQ(Add(0), kOk);  // the first insertion reserves in both files
  const std::uint64_t measured = CountsFor(dataName).volumeQueries;
  EXPECT_GE(measured, 1u);
  const std::uint64_t reserved = SizeOf(dataName);
  int i = 1;
  for (; SizeOf(dataName) == reserved; ++i) {
    const std::uint64_t before = CountsFor(dataName).volumeQueries;
    ASSERT_EQ(Add(i), kOk);
    if (SizeOf(dataName) == reserved) {
      ASSERT_EQ(CountsFor(dataName).volumeQueries, before) << i;
    } else {
      EXPECT_EQ(CountsFor(dataName).volumeQueries, before + 1) << i;
    }
  }
  EXPECT_GT(i, 100);
  ASSERT_EQ(CloseKeyFile(0), kOk);
  ASSERT_EQ(CloseDataFile(0), kOk);

  HostFault noMap;
  noMap.op = HostOp::kMap;
  noMap.sticky = true;
  InjectFault(noMap);
  Open();
  const std::uint64_t unmapped = CountsFor(dataName).volumeQueries;
  for (int j = 0; j < 10; ++j) ASSERT_EQ(Add(i + j), kOk);
  EXPECT_EQ(CountsFor(dataName).volumeQueries, unmapped + 10);
}

// Injected faults and counters apply to stores through the mapping as they
// did to pwrite: a file on the mapping and a file on pwrite meet the same
// faults with the same statuses and end with the same bytes.
TEST_F(MappedFilesTest, FaultsAndCountsAreTheSameWithAndWithoutMapping) {
  std::vector<std::uint8_t> results[2][2];
  std::vector<std::int16_t> statuses[2];
  for (int mapped = 0; mapped < 2; ++mapped) {
    std::filesystem::remove(keyName);
    std::filesystem::remove(dataName);
    ASSERT_EQ(CreateKeyFile(keyName, kKeyLength), kOk);
    ASSERT_EQ(CreateDataFile(dataName, kRecordLength), kOk);
    ClearFaults();
    if (mapped == 0) {
      HostFault noMap;
      noMap.op = HostOp::kMap;
      noMap.sticky = true;
      InjectFault(noMap);
    }
    Open();
    ASSERT_EQ(FileIsMapped(State().keys[0].file), mapped == 1);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(Add(i), kOk);
    ResetCounts();
    ASSERT_EQ(Add(50), kOk);
    EXPECT_EQ(CountsFor(keyName).writes, 1u);
    EXPECT_EQ(CountsFor(keyName).headerWrites, 1u);
    EXPECT_EQ(CountsFor(dataName).writes, 1u);
    EXPECT_EQ(CountsFor(dataName).headerWrites, 1u);
    HostFault shortWrite;
    shortWrite.op = HostOp::kWrite;
    shortWrite.error = EIO;
    shortWrite.shortTransfer = true;
    shortWrite.name = keyName;
    InjectFault(shortWrite);
    statuses[mapped].push_back(Add(51));
    FailNth(HostOp::kWrite, 1, ENOSPC, dataName);
    statuses[mapped].push_back(Add(52));
    FailNth(HostOp::kRead, 2, EIO, keyName);
    std::string k = KeyOf(3), r;
    statuses[mapped].push_back(GetEqual(0, 0, k, r));
    for (int i = 53; i < 60; ++i) statuses[mapped].push_back(Add(i));
    ASSERT_EQ(CloseKeyFile(0), kOk);
    ASSERT_EQ(CloseDataFile(0), kOk);
    results[mapped][0] = ReadHostFile(keyName);
    results[mapped][1] = ReadHostFile(dataName);
  }
  EXPECT_EQ(statuses[0], statuses[1]);
  EXPECT_EQ(statuses[1][0], kIoError);
  EXPECT_EQ(statuses[1][1], kDiskFull);
  EXPECT_EQ(results[0][0], results[1][0]);
  EXPECT_EQ(results[0][1], results[1][1]);
}

}  // namespace
}  // namespace keybox::internal
