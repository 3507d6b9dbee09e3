// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "api_testing.h"
#include "format.h"
#include "handles.h"
#include "host_testing.h"

namespace keybox::internal {
namespace {

using OpenCloseTest = ApiTest;

// Builds a real key file in the test's directory, reads it back and deletes it, so the tests start
// from the bytes CreateKeyFile writes rather than from a hand-made copy. The name is cleared
// before and after, which leaves no file behind for a later call.
std::vector<std::uint8_t> NewKeyFileBytes(const TempDir& dir, int keyLength) {
  const std::string name = dir.File("template.ind");
  std::filesystem::remove(name);
  // EXPECT rather than ASSERT, because an ASSERT returns without a value and so only compiles in a
  // function returning void.
  EXPECT_EQ(CreateKeyFile(name, static_cast<std::int16_t>(keyLength)), kOk);
  std::vector<std::uint8_t> bytes = ReadHostFile(name);
  std::filesystem::remove(name);
  return bytes;
}

// Each case differs from an acceptable file in one respect. The open has to give the right status,
// leave the handle unused and leave the bytes on disk alone.
TEST_F(OpenCloseTest, RefusedKeyFilesAreClosedUntouched) {
  const std::vector<std::uint8_t> good = NewKeyFileBytes(dir, 24);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::int16_t status;
  };
  std::vector<Case> cases;
  // Works on a copy of the good bytes, so a case carries exactly one changed byte and its refusal
  // can be put down to that byte.
  auto with = [&](std::size_t at, std::uint8_t value) {
    std::vector<std::uint8_t> b = good;
    b[at] = value;
    return b;
  };
  // The signature byte alone separates the two refusals: 'K' asks for a conversion, while 'X'
  // below, in the same place, is not recognised at all.
  cases.push_back({"older format", with(kKhSignature, 'K'), kFileNeedsConversion});
  cases.push_back({"data file", {0x53, 0xD0, 0x02, 0, 0, 0, 0, 0, 0, 1, 0, 0}, kFileNotKeybox});
  cases.push_back({"other signature", with(kKhSignature, 'X'), kFileNotKeybox});
  // 0 and 65 lie outside the accepted key lengths, and 255 is the largest value the byte can hold.
  cases.push_back({"key length 0", with(kKhKeyLength, 0), kFileNotKeybox});
  cases.push_back({"key length 65", with(kKhKeyLength, 65), kFileNotKeybox});
  cases.push_back({"key length 255", with(kKhKeyLength, 255), kFileNotKeybox});
  // For the 24-byte keys of this file 18 is too many and 16 too few, so the stored capacity has to
  // agree with the key length and not just stay below a limit.
  cases.push_back({"capacity too big", with(kKhNodeCapacity, 18), kFileNotKeybox});
  cases.push_back({"capacity too small", with(kKhNodeCapacity, 16), kFileNotKeybox});
  cases.push_back({"header cut short", {good.begin(), good.begin() + 40}, kFileNotKeybox});
  cases.push_back({"empty file", {}, kFileNotKeybox});
  for (const Case& c : cases) {
    // The same name and handle serve all the cases, so a handle left half open by one refusal
    // would show up in the next round.
    WriteHostFile(Path("bad.ind"), c.bytes);
    EXPECT_EQ(OpenKeyFile(Path("bad.ind"), 1), c.status) << c.what;
    // Starting at -9 shows that the 0 expected in fileNumber is written by the call even though it
    // fails.
    std::int16_t keyLength = -9, fileNumber = -9;
    std::int32_t keyCount = -9;
    EXPECT_EQ(KeyFileInfo(1, keyLength, keyCount, fileNumber), kFileNotOpen) << c.what;
    EXPECT_EQ(fileNumber, 0) << c.what;
    EXPECT_EQ(Bytes("bad.ind"), c.bytes) << c.what;
    EXPECT_EQ(CloseKeyFile(1), kFileNotOpen) << c.what;
  }
  // A refused file leaves the handle reporting no file, not the lengths and
  // counts the refused header held.
  WriteHostFile(Path("old.ind"), with(kKhSignature, 'K'));
  ASSERT_EQ(OpenKeyFile(Path("old.ind"), 1), kFileNeedsConversion);
  std::int16_t keyLength = 0, fileNumber = 0;
  std::int32_t keyCount = 0;
  EXPECT_EQ(KeyFileInfo(1, keyLength, keyCount, fileNumber), kFileNotOpen);
  EXPECT_EQ(keyLength, 0);
  EXPECT_EQ(keyCount, -1);
}

// The data file counterpart: foreign, short and empty files all give kFileNotKeybox, and a whole
// header is still refused when its record length is out of range.
TEST_F(OpenCloseTest, RefusedDataFiles) {
  const std::vector<std::uint8_t> key = NewKeyFileBytes(dir, 24);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // A zeroed header with only its first byte set; withLength adds the record length, so the length
  // is what decides those cases.
  std::vector<std::uint8_t> header(32, 0);
  header[0] = 0x53;
  auto withLength = [&](std::uint16_t length) {
    std::vector<std::uint8_t> b = header;
    Put16(&b[kDhRecordLength], length);
    return b;
  };
  // Both ends of the length are tried: 2 is already too short, and 40000 fits the unsigned 16-bit
  // field but would turn into -25536 in the std::int16_t that DataFileInfo reports.
  const Case cases[] = {
      {"key file", key},
      {"record length 2", withLength(2)},
      {"record length 0", withLength(0)},
      {"record length above 32767", withLength(40000)},
      {"header cut short", {0x53, 0xD0, 0x02}},
      {"empty file", {}},
  };
  for (const Case& c : cases) {
    WriteHostFile(Path("bad.dat"), c.bytes);
    EXPECT_EQ(OpenDataFile(Path("bad.dat"), 2), kFileNotKeybox) << c.what;
    std::int16_t length = 0, fileNumber = -1;
    std::int32_t count = 0;
    EXPECT_EQ(DataFileInfo(2, length, count, fileNumber), kFileNotOpen) << c.what;
    EXPECT_EQ(fileNumber, 0);
    EXPECT_EQ(length, 0) << c.what;
    EXPECT_EQ(Bytes("bad.dat"), c.bytes) << c.what;
  }
}

// A drive letter with no directory behind it gives the same status as a missing file, so a caller
// can't tell the two apart by the status.
TEST_F(OpenCloseTest, MissingFilesAndUnknownDrives) {
  EXPECT_EQ(OpenKeyFile(Path("none.ind"), 0), kFileNotFound);
  EXPECT_EQ(OpenDataFile(Path("none.dat"), 0), kFileNotFound);
  EXPECT_EQ(OpenKeyFile("q:none.ind", 0), kFileNotFound);
  EXPECT_EQ(OpenDataFile("q:none.dat", 0), kFileNotFound);
  // A directory exists but is no file.
  EXPECT_EQ(OpenKeyFile(dir.path, 0), kIoError);
  std::int16_t length = 0, fileNumber = 0;
  std::int32_t count = 0;
  // Handle 0 took all the failed opens above and must still count as unused.
  EXPECT_EQ(KeyFileInfo(0, length, count, fileNumber), kFileNotOpen);
}

// The info calls must overwrite their outputs even when they fail, hence the starting values of 5.
TEST_F(OpenCloseTest, NeverOpenedHandlesReportNothing) {
  std::int16_t length = 5, fileNumber = 5;
  std::int32_t count = 5;
  EXPECT_EQ(KeyFileInfo(7, length, count, fileNumber), kFileNotOpen);
  EXPECT_EQ(length, 0);
  // A key file's header stores its count one above the reported number: a new file stores 1 and
  // reports 0. A handle without a file reports -1, which a caller can tell from an empty file.
  EXPECT_EQ(count, -1);
  EXPECT_EQ(fileNumber, 0);
  EXPECT_EQ(DataFileInfo(7, length, count, fileNumber), kFileNotOpen);
  EXPECT_EQ(length, 0);
  // count comes in as -1 from the key call above, so 0 shows that DataFileInfo set it. For data
  // files a count of 0 therefore doesn't tell an empty file from no file; the status does.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(fileNumber, 0);
  EXPECT_EQ(CloseKeyFile(7), kFileNotOpen);
  EXPECT_EQ(CloseDataFile(7), kFileNotOpen);
  EXPECT_EQ(FlushKeyFile(7, 0), kFileNotOpen);
  EXPECT_EQ(FlushKeyFile(7, 1), kFileNotOpen);
  EXPECT_EQ(FlushDataFile(7, 0), kFileNotOpen);
  EXPECT_EQ(FlushDataFile(7, 1), kFileNotOpen);
  EXPECT_EQ(ResetKeyFile(7), kFileNotOpen);
}

// Handles run from 0 to 9. The loop tries the neighbours -1 and 10 and both extremes of
// std::int16_t, which would index outside the handle tables if they got past the range check.
TEST_F(OpenCloseTest, HandlesOutOfRangeAnswerFileNotOpen) {
  ASSERT_EQ(CreateKeyFile(Path("k.ind"), 24), kOk);
  ASSERT_EQ(CreateDataFile(Path("d.dat"), 720), kOk);
  const std::vector<std::uint8_t> keyBytes = Bytes("k.ind");
  const std::vector<std::uint8_t> dataBytes = Bytes("d.dat");
  // Kept to show that a refused handle does not become the current one.
  const std::int16_t currentKey = State().currentKey;
  const std::int16_t currentData = State().currentData;
  for (const std::int16_t h :
       {std::int16_t{-1}, std::int16_t{10}, std::int16_t{32767}, std::int16_t{-32768}}) {
    EXPECT_EQ(OpenKeyFile(Path("k.ind"), h), kFileNotOpen) << h;
    EXPECT_EQ(OpenDataFile(Path("d.dat"), h), kFileNotOpen) << h;
    // The handle is checked before the name: a missing file with a bad handle gives kFileNotOpen,
    // not kFileNotFound.
    EXPECT_EQ(OpenKeyFile(Path("missing"), h), kFileNotOpen) << h;
    EXPECT_EQ(ResetKeyFile(h), kFileNotOpen);
    EXPECT_EQ(CloseKeyFile(h), kFileNotOpen);
    EXPECT_EQ(CloseDataFile(h), kFileNotOpen);
    EXPECT_EQ(FlushKeyFile(h, 1), kFileNotOpen);
    EXPECT_EQ(FlushDataFile(h, 1), kFileNotOpen);
    std::int16_t length = 5, fileNumber = 5;
    std::int32_t count = 5;
    EXPECT_EQ(KeyFileInfo(h, length, count, fileNumber), kFileNotOpen);
    EXPECT_EQ(fileNumber, 0);
    EXPECT_EQ(DataFileInfo(h, length, count, fileNumber), kFileNotOpen);
    EXPECT_EQ(fileNumber, 0);
  }
  EXPECT_EQ(State().currentKey, currentKey);
  EXPECT_EQ(State().currentData, currentData);
  EXPECT_EQ(Bytes("k.ind"), keyBytes);
  EXPECT_EQ(Bytes("d.dat"), dataBytes);
}

}  // namespace
}  // namespace keybox::internal

namespace keybox::internal {
namespace {

// Gives each test an empty key file with 24-byte keys and an empty data file with 720-byte
// records, both closed. A failed ASSERT in SetUp makes gtest skip the test body.
struct OpenedFilesTest : ApiTest {
  void SetUp() override {
    ASSERT_EQ(CreateKeyFile(Path("k.ind"), 24), kOk);
    ASSERT_EQ(CreateDataFile(Path("d.dat"), 720), kOk);
    // Creating the files writes to them too; clearing the counts here lets a test expect exact
    // numbers for its own calls.
    ResetCounts();
  }
};

TEST_F(OpenedFilesTest, NewFilesOpenEmpty) {
  ASSERT_EQ(OpenKeyFile(Path("k.ind"), 0), kOk);
  ASSERT_EQ(OpenDataFile(Path("d.dat"), 0), kOk);
  std::int16_t length = 0, fileNumber = 0;
  std::int32_t count = -5;
  EXPECT_EQ(KeyFileInfo(0, length, count, fileNumber), kOk);
  EXPECT_EQ(length, 24);
  EXPECT_EQ(count, 0);
  // File number 0 stands for no file, so an open handle has to report something else.
  EXPECT_NE(fileNumber, 0);
  EXPECT_EQ(DataFileInfo(0, length, count, fileNumber), kOk);
  EXPECT_EQ(length, 720);
  EXPECT_EQ(count, 0);
  EXPECT_NE(fileNumber, 0);
  std::int32_t last = 0;
  EXPECT_EQ(GetRecordNumber(0, last), kOk);
  EXPECT_EQ(last, 1);  // the reset at open
  // The open sizes the transfer buffer to the record length and fills it with blanks, ready before
  // a record has been read.
  EXPECT_EQ(State().data[0].transfer, std::vector<std::uint8_t>(720, ' '));
}

// Position, stack and spare bytes in a stored header belong to an earlier session. The open resets
// them in memory only; the files keep the old bytes until a flush or close writes the header.
TEST_F(OpenedFilesTest, OpenDiscardsStoredWorkingFieldsAndWritesNothing) {
  std::vector<std::uint8_t> key = Bytes("k.ind");
  // Fills the whole working area with a pattern that matches none of the reset values, so a field
  // the open forgets stands out.
  for (std::size_t i = kKhCachedBlock; i < kKeyHeaderSize; ++i) key[i] = 0xA5;
  WriteHostFile(Path("k.ind"), key);
  std::vector<std::uint8_t> data = Bytes("d.dat");
  for (std::size_t i = kDhWorkingBytes; i < kDataHeaderSize; ++i) data[i] = 0x5A;
  WriteHostFile(Path("d.dat"), data);

  ASSERT_EQ(OpenKeyFile(Path("k.ind"), 4), kOk);
  ASSERT_EQ(OpenDataFile(Path("d.dat"), 4), kOk);
  const auto& kh = State().keys[4].header;
  EXPECT_EQ(Get16(&kh[kKhCachedBlock]), 0u);
  EXPECT_EQ(Get16(&kh[kKhPosBlock]), 0u);
  // The index restarts at 1 while the block and the depth restart at 0, so zeroing the whole area
  // would not be enough.
  EXPECT_EQ(kh[kKhPosIndex], 1);
  EXPECT_EQ(kh[kKhStackDepth], 0);
  for (std::size_t i = kKhSpare; i < kKeyHeaderSize; ++i) EXPECT_EQ(kh[i], 0) << i;
  const auto& dh = State().data[4].header;
  for (std::size_t i = kDhWorkingBytes; i < kDataHeaderSize; ++i) EXPECT_EQ(dh[i], 0) << i;
  EXPECT_EQ(Bytes("k.ind"), key);
  EXPECT_EQ(Bytes("d.dat"), data);
  EXPECT_EQ(CountsFor(Path("k.ind")).headerWrites, 0u);
}

TEST_F(OpenedFilesTest, DriveComesFromTheName) {
  // The directory behind a drive letter comes from the environment, so it has to be set before the
  // opens that name the drive.
  setenv("KEYBOX_DRIVE_B", dir.path.c_str(), 1);
  ASSERT_EQ(OpenKeyFile("b:k.ind", 1), kOk);
  ASSERT_EQ(OpenDataFile("B:d.dat", 1), kOk);
  unsetenv("KEYBOX_DRIVE_B");
  // Drives are numbered from 1 by letter, in either case: b and B give 2, and a name without a
  // letter gets C, which is 3.
  EXPECT_EQ(State().keys[1].drive, 2);
  EXPECT_EQ(State().data[1].drive, 2);
  ASSERT_EQ(OpenKeyFile(Path("k.ind"), 2), kOk);
  EXPECT_EQ(State().keys[2].drive, 3);  // the default drive C
}

TEST_F(OpenedFilesTest, CloseWritesTheHeaderAndClearsTheImage) {
  ASSERT_EQ(OpenKeyFile(Path("k.ind"), 0), kOk);
  ASSERT_EQ(OpenDataFile(Path("d.dat"), 0), kOk);
  // Changes the header images directly, without adding keys or records. The values reach the files
  // only if the close writes the images out.
  Put24(&State().keys[0].header[kKhKeyCount], 6);
  Put24(&State().data[0].header[kDhRecordCount], 5);
  ASSERT_EQ(CloseKeyFile(0), kOk);
  ASSERT_EQ(CloseDataFile(0), kOk);
  EXPECT_EQ(Get24(&Bytes("k.ind")[kKhKeyCount]), 6u);
  EXPECT_EQ(Get24(&Bytes("d.dat")[kDhRecordCount]), 5u);
  std::int16_t length = 9, fileNumber = 9;
  std::int32_t count = 9;
  EXPECT_EQ(KeyFileInfo(0, length, count, fileNumber), kFileNotOpen);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(fileNumber, 0);
  EXPECT_EQ(DataFileInfo(0, length, count, fileNumber), kFileNotOpen);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(count, 0);
  // The record buffer goes with the handle, so no data of the closed file stays behind in it.
  EXPECT_TRUE(State().data[0].transfer.empty());
  // Closing again touches nothing.
  const std::vector<std::uint8_t> before = Bytes("k.ind");
  EXPECT_EQ(CloseKeyFile(0), kFileNotOpen);
  EXPECT_EQ(Bytes("k.ind"), before);
}

// The modification time of a host file, to the nanosecond.
std::pair<long, long> ModTime(const std::string& path) {
  struct stat st {};
  // st starts zeroed, so after a failed stat the function returns {0, 0} and not leftover memory.
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {static_cast<long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

// Sets the file's modification time far into the past, so a write at any
// time later shows.
void Age(const std::string& path) {
  // The two entries are access and modification time, both one billion seconds after the epoch, in
  // 2001. The ASSERT below leaves only this helper, not the calling test.
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// An open and a close with no change between them leave files whose headers
// already read as the close leaves them exactly as they were, bytes and
// modification time: new files, files after a session of changes, files
// with bytes past their headers' lengths that no open cuts. The first open
// and close after the creation or the changes writes the header: its image
// holds the handle's own position, reset by the open, and the data file's
// current record cleared.
TEST_F(OpenedFilesTest, OpenAndCloseWithoutAChangeWriteNothing) {
  enum class Before { kNew, kChanged, kStrayTail };
  for (const Before before : {Before::kNew, Before::kChanged, Before::kStrayTail}) {
    SCOPED_TRACE(static_cast<int>(before));
    const std::string k = Path("p.ind"), d = Path("p.dat");
    std::filesystem::remove(k);
    std::filesystem::remove(d);
    ASSERT_EQ(CreateKeyFile(k, 8), kOk);
    ASSERT_EQ(CreateDataFile(d, 40), kOk);
    ASSERT_EQ(OpenKeyFile(k, 0), kOk);
    ASSERT_EQ(OpenDataFile(d, 0), kOk);
    // kStrayTail takes this path too, so its extra byte is added to files that have been through
    // changes.
    if (before != Before::kNew) {
      // Adds K0 to K299 and then deletes K7, which leaves 299 keys and a deletion in the files
      // before they are closed and reopened.
      for (int i = 0; i < 300; ++i) {
        std::string key = "K" + std::to_string(i), record = "R" + std::to_string(i);
        ASSERT_EQ(AddRecord(0, 0, key, record), kOk);
      }
      std::string gone = "K7";
      ASSERT_EQ(DeleteRecord(0, 0, gone), kOk);
      ASSERT_EQ(CloseKeyFile(0), kOk);
      ASSERT_EQ(CloseDataFile(0), kOk);
      ASSERT_EQ(OpenKeyFile(k, 0), kOk);
      ASSERT_EQ(OpenDataFile(d, 0), kOk);
    }
    // This close settles the headers. Without it the measured round below would still have a reset
    // position to write and would fail.
    ASSERT_EQ(CloseKeyFile(0), kOk);
    ASSERT_EQ(CloseDataFile(0), kOk);
    if (before == Before::kStrayTail) {
      for (const std::string& path : {k, d}) {
        std::vector<std::uint8_t> bytes = ReadHostFile(path);
        bytes.resize(bytes.size() + 1, 0x01);  // not zeros: never cut
        WriteHostFile(path, bytes);
      }
    }
    // Must come after the last write of the setup and before the times are read; otherwise a write
    // within the clock's resolution could go unnoticed.
    Age(k);
    Age(d);
    const std::vector<std::uint8_t> keyBytes = ReadHostFile(k), dataBytes = ReadHostFile(d);
    const auto keyTime = ModTime(k), dataTime = ModTime(d);
    ResetCounts();
    ASSERT_EQ(OpenKeyFile(k, 0), kOk);
    ASSERT_EQ(OpenDataFile(d, 0), kOk);
    EXPECT_EQ(CloseKeyFile(0), kOk);
    EXPECT_EQ(CloseDataFile(0), kOk);
    // Header writes and other writes are counted apart, so the sum covers both.
    EXPECT_EQ(CountsFor(k).headerWrites + CountsFor(k).writes, 0u);
    EXPECT_EQ(CountsFor(d).headerWrites + CountsFor(d).writes, 0u);
    EXPECT_EQ(ReadHostFile(k), keyBytes);
    EXPECT_EQ(ReadHostFile(d), dataBytes);
    EXPECT_EQ(ModTime(k), keyTime);
    EXPECT_EQ(ModTime(d), dataTime);
  }
}

// A flush with 0 writes the header without a commit; 1 and -1 both add one.
TEST_F(OpenedFilesTest, FlushWritesTheHeaderAndCommitsOnRequest) {
  ASSERT_EQ(OpenKeyFile(Path("k.ind"), 0), kOk);
  ASSERT_EQ(OpenDataFile(Path("d.dat"), 0), kOk);
  Put24(&State().keys[0].header[kKhKeyCount], 3);
  Put24(&State().data[0].header[kDhNextRecord], 8);
  EXPECT_EQ(FlushKeyFile(0, 0), kOk);
  EXPECT_EQ(FlushDataFile(0, 0), kOk);
  EXPECT_EQ(Get24(&Bytes("k.ind")[kKhKeyCount]), 3u);
  EXPECT_EQ(Get24(&Bytes("d.dat")[kDhNextRecord]), 8u);
  EXPECT_EQ(CountsFor(Path("k.ind")).commits, 0u);
  EXPECT_EQ(FlushKeyFile(0, 1), kOk);
  EXPECT_EQ(FlushDataFile(0, -1), kOk);
  EXPECT_EQ(CountsFor(Path("k.ind")).commits, 1u);
  EXPECT_EQ(CountsFor(Path("d.dat")).commits, 1u);
  FailNth(HostOp::kCommit, 1, EIO);
  // A failed commit is reported as kNoMoreHandles, while a failed write gives kDiskFull or
  // kIoError depending on errno.
  EXPECT_EQ(FlushKeyFile(0, 1), kNoMoreHandles);
  // The header has not changed since the last flush, yet a write is expected: unlike a close, a
  // flush does not skip an unchanged header.
  FailNth(HostOp::kWrite, 1, ENOSPC);
  EXPECT_EQ(FlushDataFile(0, 0), kDiskFull);
  FailNth(HostOp::kWrite, 1, EIO);
  EXPECT_EQ(FlushKeyFile(0, 1), kIoError);
  // The handles stay open.
  std::int16_t length = 0, fileNumber = 0;
  std::int32_t count = 0;
  EXPECT_EQ(KeyFileInfo(0, length, count, fileNumber), kOk);
}

// A failed header write must not keep the handle occupied: the caller gets the error, and the
// handle is free all the same.
TEST_F(OpenedFilesTest, FailedCloseStillClosesAndReports) {
  // Working bytes on the files that the open clears, so each close has its
  // header to write.
  std::vector<std::uint8_t> key = Bytes("k.ind");
  key[kKhSpare] = 0xA5;
  WriteHostFile(Path("k.ind"), key);
  std::vector<std::uint8_t> data = Bytes("d.dat");
  data[kDhWorkingBytes] = 0x5A;
  WriteHostFile(Path("d.dat"), data);
  ASSERT_EQ(OpenKeyFile(Path("k.ind"), 0), kOk);
  ASSERT_EQ(OpenDataFile(Path("d.dat"), 0), kOk);
  // Armed just before each close, so the failure hits that close's header write and not an earlier
  // one.
  FailNth(HostOp::kWrite, 1, EIO);
  EXPECT_EQ(CloseKeyFile(0), kIoError);
  FailNth(HostOp::kWrite, 1, ENOSPC);
  EXPECT_EQ(CloseDataFile(0), kDiskFull);
  std::int16_t length = 0, fileNumber = 0;
  std::int32_t count = 0;
  EXPECT_EQ(KeyFileInfo(0, length, count, fileNumber), kFileNotOpen);
  EXPECT_EQ(DataFileInfo(0, length, count, fileNumber), kFileNotOpen);
}

// Opening on a handle in use closes the old file, header included, but only once the new file is
// known to exist.
TEST_F(OpenedFilesTest, ReopeningAnOpenHandleClosesItsFileFirst) {
  ASSERT_EQ(CreateKeyFile(Path("k2.ind"), 10), kOk);
  ASSERT_EQ(CreateDataFile(Path("d2.dat"), 10), kOk);
  ASSERT_EQ(OpenKeyFile(Path("k.ind"), 0), kOk);
  ASSERT_EQ(OpenDataFile(Path("d.dat"), 0), kOk);
  Put24(&State().keys[0].header[kKhKeyCount], 4);
  Put24(&State().data[0].header[kDhRecordCount], 7);
  // A refused existence test leaves the open file alone.
  EXPECT_EQ(OpenKeyFile(Path("missing"), 0), kFileNotFound);
  // Still the 1 of a new file, not the 4 set in memory: the refused open neither closed the old
  // file nor wrote its header.
  EXPECT_EQ(Get24(&Bytes("k.ind")[kKhKeyCount]), 1u);
  ASSERT_EQ(OpenKeyFile(Path("k2.ind"), 0), kOk);
  ASSERT_EQ(OpenDataFile(Path("d2.dat"), 0), kOk);
  // The changed counts reach the old files through the close inside the second open; the test
  // itself makes no close call.
  EXPECT_EQ(Get24(&Bytes("k.ind")[kKhKeyCount]), 4u);
  EXPECT_EQ(Get24(&Bytes("d.dat")[kDhRecordCount]), 7u);
  std::int16_t length = 0, fileNumber = 0;
  std::int32_t count = 0;
  EXPECT_EQ(KeyFileInfo(0, length, count, fileNumber), kOk);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(DataFileInfo(0, length, count, fileNumber), kOk);
  EXPECT_EQ(length, 10);
}

// Key and data handles have tables of their own, so handle 3 can hold one file of each kind, and
// closing one leaves the other open.
TEST_F(OpenedFilesTest, HandlesOfBothKindsAreSeparate) {
  ASSERT_EQ(CreateKeyFile(Path("other.ind"), 5), kOk);
  ASSERT_EQ(OpenKeyFile(Path("other.ind"), 3), kOk);
  ASSERT_EQ(OpenDataFile(Path("d.dat"), 3), kOk);
  std::int16_t length = 0, keyFile = 0, dataFile = 0;
  std::int32_t count = 0;
  EXPECT_EQ(KeyFileInfo(3, length, count, keyFile), kOk);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(DataFileInfo(3, length, count, dataFile), kOk);
  EXPECT_EQ(length, 720);
  EXPECT_NE(keyFile, dataFile);
  ASSERT_EQ(CloseKeyFile(3), kOk);
  EXPECT_EQ(DataFileInfo(3, length, count, dataFile), kOk);
}

TEST_F(OpenedFilesTest, ResetPutsThePositionBeforeTheFirstKey) {
  ASSERT_EQ(OpenKeyFile(Path("k.ind"), 0), kOk);
  // A reference into the handle's own image, so the checks after ResetKeyFile see what the reset
  // did in place.
  auto& header = State().keys[0].header;
  Put16(&header[kKhPosBlock], 1);
  header[kKhStackDepth] = 4;
  State().keys[0].lastRecord = 9;
  EXPECT_EQ(ResetKeyFile(0), kOk);
  EXPECT_EQ(Get16(&header[kKhPosBlock]), 0u);
  EXPECT_EQ(header[kKhPosIndex], 1);
  EXPECT_EQ(header[kKhStackDepth], 0);
  EXPECT_EQ(State().keys[0].lastRecord, 1);
  // The reset changes memory only; the header goes to disk with a later flush or close.
  EXPECT_EQ(CountsFor(Path("k.ind")).headerWrites, 0u);
}

}  // namespace
}  // namespace keybox::internal
