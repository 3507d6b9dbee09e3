// SPDX-License-Identifier: MIT
// Insertions on a really full volume (a tiny tmpfs): every kDiskFull leaves
// both files byte for byte as they were and the checker clean, records and
// blocks on the free chains are used while the volume is full, and once
// space is freed the next insertion succeeds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "api_testing.h"
#include "checker.h"
#include "format.h"
#include "host_testing.h"

namespace keybox::internal {
namespace {

// The longest keys make the fewest entries per node (7), so a few hundred
// keys make a tree of three levels whose insertions split two levels deep.
constexpr std::int16_t kKeyLength = 64;
// Short records keep the data file's reserved tail long, so the key file
// meets the full volume first, where a split's depth decides what it needs;
// longer ones make the data file meet it first.
constexpr std::int16_t kRecordLengths[] = {4, 100};
constexpr std::uint64_t kVolumeBytes = 256 << 10;
constexpr std::uint64_t kPage = 4096;
// More keys than any test adds.
constexpr int kMaxKeys = 10000;

// Fills the volume with a file of its own up to the last page, then gives
// back `pages` pages; answers the filler's length.
std::uint64_t FillVolume(const std::string& path, std::uint64_t pages) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) return 0;
  std::uint64_t length = 0;
  const std::vector<char> chunk(kPage, 'x');
  for (;;) {
    const ssize_t n = pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(length));
    if (n <= 0) break;
    length += static_cast<std::uint64_t>(n);
  }
  if (pages > 0) {
    length = length / kPage * kPage;
    length -= std::min(length, pages * kPage);
    if (ftruncate(fd, static_cast<off_t>(length)) != 0) length = 0;
  }
  close(fd);
  return length;
}

// The whole content of a file, read in one go.
std::vector<std::uint8_t> Content(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  const off_t size = lseek(fd, 0, SEEK_END);
  bytes.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  const ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  close(fd);
  return bytes;
}

std::vector<std::uint8_t> WithoutZeroTail(std::vector<std::uint8_t> bytes, std::size_t length) {
  std::size_t end = bytes.size();
  while (end > length && bytes[end - 1] == 0) --end;
  bytes.resize(end);
  return bytes;
}

struct FullVolumeTest : ApiTest {
  std::string keyPath, dataPath, fillerPath;
  // The keys in the order they are added: a shuffle, so each seed gives
  // the tree another shape when the volume fills.
  std::vector<int> order;
  std::int16_t recordLength = kRecordLengths[1];
  void Shuffle(unsigned seed) {
    order.resize(kMaxKeys);
    for (int i = 0; i < kMaxKeys; ++i) order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  }
  std::string KeyOf(int i) const {
    return "K" + std::to_string(100000 + order[static_cast<std::size_t>(i)]);
  }
  void Create(const ScratchVolume& volume) {
    keyPath = volume.File("f.ind");
    dataPath = volume.File("f.dat");
    fillerPath = volume.File("filler");
    if (order.empty()) Shuffle(0);
    ASSERT_EQ(CreateKeyFile(keyPath, kKeyLength), kOk);
    ASSERT_EQ(CreateDataFile(dataPath, recordLength), kOk);
    ASSERT_EQ(OpenKeyFile(keyPath, 0), kOk);
    ASSERT_EQ(OpenDataFile(dataPath, 0), kOk);
  }
  std::int16_t Add(int i) {
    std::string k = KeyOf(i), r = "record " + std::to_string(i);
    return AddRecord(0, 0, k, r);
  }
  // The bytes of a file without the zeros past the length its header gives
  // (a reserved tail is the library's own while the file is open); anything
  // else written past that length stays.
  std::vector<std::uint8_t> KeyBytes() const {
    std::vector<std::uint8_t> bytes = Content(keyPath);
    if (bytes.size() < kKeyHeaderSize) return bytes;
    return WithoutZeroTail(bytes, Get16(&bytes[kKhNextBlock]) * std::size_t{kBlockSize});
  }
  std::vector<std::uint8_t> DataBytes() const {
    std::vector<std::uint8_t> bytes = Content(dataPath);
    if (bytes.size() < kDataHeaderSize) return bytes;
    return WithoutZeroTail(bytes, RecordOffset(Get24(&bytes[kDhNextRecord]), recordLength));
  }
};

// Insertions into a three-level tree on a volume left with a few pages
// free, after a number of keys that varies the shape of the tree: every
// insertion that meets the full volume answers kDiskFull with both files
// unchanged and sound, however deep its split would have been. The files
// are mapped and reserve their growth (mode 0), or are on pread/pwrite (no
// mapping, 1), or are mapped but grow with pwrite (no fallocate, 2).
TEST_F(FullVolumeTest, EveryDiskFullLeavesTheFilesAsTheyWere) {
  int disksFull = 0;
  for (const int mode : {0, 1, 2}) {
    for (int run = 0; run < 24; ++run) {
      const std::uint64_t pages = static_cast<std::uint64_t>(run / 2 % 3);
      SCOPED_TRACE("mode " + std::to_string(mode) + ", run " + std::to_string(run));
      ScratchVolume volume(kVolumeBytes);
      if (volume.path.empty()) GTEST_SKIP() << volume.why;
      ClearFaults();
      HostFault fault;
      fault.op = mode == 1 ? HostOp::kMap : HostOp::kReserve;
      fault.error = mode == 1 ? ENODEV : EOPNOTSUPP;
      fault.sticky = true;
      if (mode != 0) InjectFault(fault);
      Shuffle(static_cast<unsigned>(run));
      recordLength = kRecordLengths[run % 2];
      ASSERT_NO_FATAL_FAILURE(Create(volume));
      int i = 0;
      for (; i < 200 + run * 11; ++i) ASSERT_EQ(Add(i), kOk) << i;
      ASSERT_GT(FillVolume(fillerPath, pages), 0u);
      // Refused insertions are followed by others that may still fit.
      int refused = 0;
      for (; refused < 20 && i < kMaxKeys; ++i) {
        const std::vector<std::uint8_t> keyBefore = KeyBytes(), dataBefore = DataBytes();
        const std::int16_t status = Add(i);
        if (status == kOk) continue;
        ASSERT_EQ(status, kDiskFull) << i;
        ++refused;
        ASSERT_TRUE(KeyBytes() == keyBefore) << i;
        ASSERT_TRUE(DataBytes() == dataBefore) << i;
        const CheckReport report = CheckFiles(keyPath, dataPath);
        ASSERT_TRUE(report.ok()) << i << ": " << Describe(report.problems.front());
      }
      EXPECT_EQ(refused, 20);
      disksFull += refused;
      // Space freed on the volume is used by the very next insertion.
      ASSERT_EQ(unlink(fillerPath.c_str()), 0);
      EXPECT_EQ(Add(i), kOk) << i;
      ASSERT_EQ(CloseKeyFile(0), kOk);
      ASSERT_EQ(CloseDataFile(0), kOk);
      EXPECT_TRUE(CheckFiles(keyPath, dataPath).ok());
    }
  }
  EXPECT_GT(disksFull, 0);
}

// A volume that fills while both files still have reserved tails: the
// free-space figure (the volume's free space and the data file's tail)
// refuses an insertion the tails could hold, and as soon as the volume has
// space again the next insertion succeeds, with the files still open.
TEST_F(FullVolumeTest, DiskFullPassesOnceSpaceIsFreed) {
  ScratchVolume volume(kVolumeBytes);
  if (volume.path.empty()) GTEST_SKIP() << volume.why;
  recordLength = 1000;
  ASSERT_NO_FATAL_FAILURE(Create(volume));
  ASSERT_EQ(Add(0), kOk);  // reserves the first step of growth in both files
  ASSERT_GT(FillVolume(fillerPath, 1), 0u);
  int i = 1;
  while (i < 100 && Add(i) == kOk) ++i;
  ASSERT_LT(i, 100);
  EXPECT_EQ(Add(i), kDiskFull);
  ASSERT_EQ(unlink(fillerPath.c_str()), 0);
  EXPECT_EQ(Add(i), kOk);
  ASSERT_EQ(CloseKeyFile(0), kOk);
  ASSERT_EQ(CloseDataFile(0), kOk);
  EXPECT_TRUE(CheckFiles(keyPath, dataPath).ok());
}

// With the volume full, deleted records and freed blocks are used again
// without any growth; once the volume has space again, the very next
// insertion succeeds, with the files still open.
TEST_F(FullVolumeTest, FreeChainsFirstAndSpaceFreedIsUsed) {
  ScratchVolume volume(kVolumeBytes);
  if (volume.path.empty()) GTEST_SKIP() << volume.why;
  ASSERT_NO_FATAL_FAILURE(Create(volume));
  int i = 0;
  for (; i < 300; ++i) ASSERT_EQ(Add(i), kOk) << i;
  ASSERT_GT(FillVolume(fillerPath, 0), 0u);
  while (Add(i) == kOk) ++i;
  ASSERT_EQ(Add(i), kDiskFull);
  // Deleted keys' records, and blocks merges freed, take keys back in
  // without growth; a key whose split finds no free block is refused.
  const std::size_t keySize = Content(keyPath).size(), dataSize = Content(dataPath).size();
  int added = 0;
  for (int j = 100; j < 140; ++j) {
    std::string k = KeyOf(j);
    ASSERT_EQ(DeleteRecord(0, 0, k), kOk) << j;
    const std::int16_t status = Add(j);
    ASSERT_TRUE(status == kOk || status == kDiskFull) << j << ": " << status;
    added += status == kOk;
  }
  EXPECT_GT(added, 20);
  EXPECT_EQ(Content(keyPath).size(), keySize);
  EXPECT_EQ(Content(dataPath).size(), dataSize);
  // The records of refused keys are still free: new keys use them up.
  for (int guard = 0; guard < 40 && Add(i) == kOk; ++guard) ++i;
  ASSERT_EQ(Add(i), kDiskFull);
  EXPECT_TRUE(CheckFiles(keyPath, dataPath).ok());
  // Space freed on the volume is used by the very next insertion.
  ASSERT_EQ(unlink(fillerPath.c_str()), 0);
  EXPECT_EQ(Add(i), kOk);
  for (int j = i + 1; j < i + 200; ++j) ASSERT_EQ(Add(j), kOk) << j;
  ASSERT_EQ(CloseKeyFile(0), kOk);
  ASSERT_EQ(CloseDataFile(0), kOk);
  EXPECT_TRUE(CheckFiles(keyPath, dataPath).ok());
}

// Under a file size limit (ulimit -f) an insertion that would grow a file
// past it answers 205 with nothing changed, as on a full disk, and the
// process is never killed by SIGXFSZ; the files stay sound and hold every
// record added before; LastOsError names EFBIG. Files on pread/pwrite meet
// the limit at their writes, mapped files at their reservations.
TEST_F(FullVolumeTest, AFileSizeLimitIsAFullDisk) {
  for (const bool mapped : {true, false}) {
    SCOPED_TRACE(mapped ? "mapped" : "pread/pwrite");
    const std::string k = Path(mapped ? "m.ind" : "p.ind"), d = Path(mapped ? "m.dat" : "p.dat");
    ASSERT_EQ(CreateKeyFile(k, 16), kOk);
    ASSERT_EQ(CreateDataFile(d, 1000), kOk);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit limit{200 << 10, 200 << 10};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
      if (!mapped) FailNth(HostOp::kMap, 1, EIO), FailNth(HostOp::kMap, 2, EIO);
      if (OpenKeyFile(k, 0) != kOk || OpenDataFile(d, 0) != kOk) _exit(3);
      int i = 0;
      std::int16_t s = kOk;
      for (; i < 1000 && s == kOk; ++i) {
        std::string key = "K" + std::to_string(100000 + i), record(1000, 'r');
        s = AddRecord(0, 0, key, record);
      }
      if (s != kDiskFull) _exit(4);
      // The system's refusal, not a check of the library's own.
      if (LastOsError() != EFBIG) _exit(8);
      std::int16_t length = 0, number = 0;
      std::int32_t keys = 0;
      if (KeyFileInfo(0, length, keys, number) != kOk || keys != i - 1) _exit(5);
      if (CloseKeyFile(0) != kOk || CloseDataFile(0) != kOk) _exit(6);
      _exit(keys > 100 ? 0 : 7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(CheckFiles(k, d).ok());
  }
}

}  // namespace
}  // namespace keybox::internal
