/*
 * Checks that a key or data file that is damaged, of another kind or missing is refused with a
 * definite status, and that the refusal changes neither the file's bytes nor the closed state of
 * the handle. Most bad files are built in memory, the key files from a freshly created one with a
 * single byte changed, then written to the fixture's directory and opened. The remaining tests
 * pass handles that were never opened or lie out of range and expect kFileNotOpen from open,
 * close, flush, reset and info calls alike.
 */
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <stdlib.h>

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

using OpenCloseTest = ApiTest;

// Creates a key file, reads it back as bytes and deletes it, so callers get a valid header to
// alter. The removal beforehand matters because creation refuses a name that already exists.
// EXPECT is used because the ASSERT macros cannot return from a function that has a result.
std::vector<std::uint8_t> NewKeyFileBytes(const TempDir& dir, int keyLength) {
  const std::string name = dir.File("template.ind");
  std::filesystem::remove(name);
  EXPECT_EQ(CreateKeyFile(name, static_cast<std::int16_t>(keyLength)), kOk);
  std::vector<std::uint8_t> bytes = ReadHostFile(name);
  std::filesystem::remove(name);
  return bytes;
}

TEST_F(OpenCloseTest, RefusedKeyFilesAreClosedUntouched) {
  const std::vector<std::uint8_t> good = NewKeyFileBytes(dir, 24);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::int16_t status;
  };
  std::vector<Case> cases;
  // Each call starts again from the valid bytes, so a case differs from a good file in exactly one
  // place and the refusal can be traced to it.
  auto with = [&](std::size_t at, std::uint8_t value) {
    std::vector<std::uint8_t> b = good;
    b[at] = value;
    return b;
  };
  cases.push_back({"older format", with(kKhSignature, 'K'), kFileNeedsConversion});
  cases.push_back({"data file", {0x53, 0xD0, 0x02, 0, 0, 0, 0, 0, 0, 1, 0, 0}, kFileNotKeybox});
  cases.push_back({"other signature", with(kKhSignature, 'X'), kFileNotKeybox});
  cases.push_back({"key length 0", with(kKhKeyLength, 0), kFileNotKeybox});
  cases.push_back({"key length 65", with(kKhKeyLength, 65), kFileNotKeybox});
  cases.push_back({"key length 255", with(kKhKeyLength, 255), kFileNotKeybox});
  // For key length 24 both 18 and 16 are refused, so the capacity check is more than an upper
  // bound.
  cases.push_back({"capacity too big", with(kKhNodeCapacity, 18), kFileNotKeybox});
  cases.push_back({"capacity too small", with(kKhNodeCapacity, 16), kFileNotKeybox});
  // These 40 bytes come unchanged from a valid file; only the missing rest makes it bad.
  cases.push_back({"header cut short", {good.begin(), good.begin() + 40}, kFileNotKeybox});
  cases.push_back({"empty file", {}, kFileNotKeybox});
  for (const Case& c : cases) {
    WriteHostFile(Path("bad.ind"), c.bytes);
    EXPECT_EQ(OpenKeyFile(Path("bad.ind"), 1), c.status) << c.what;
    // The value -9 is no expected answer, so the 0 checked in fileNumber below must have been
    // written by KeyFileInfo.
    std::int16_t keyLength = -9, fileNumber = -9;
    std::int32_t keyCount = -9;
    EXPECT_EQ(KeyFileInfo(1, keyLength, keyCount, fileNumber), kFileNotOpen) << c.what;
    EXPECT_EQ(fileNumber, 0) << c.what;
    EXPECT_EQ(Bytes("bad.ind"), c.bytes) << c.what;
    // Closing also answers kFileNotOpen, which shows that the failed open did not leave the handle
    // taken.
    EXPECT_EQ(CloseKeyFile(1), kFileNotOpen) << c.what;
  }
  // The image keeps what the refused file held.
  WriteHostFile(Path("old.ind"), with(kKhSignature, 'K'));
  ASSERT_EQ(OpenKeyFile(Path("old.ind"), 1), kFileNeedsConversion);
  std::int16_t keyLength = 0, fileNumber = 0;
  std::int32_t keyCount = 0;
  // The status says not open, yet the length 24 and count 0 come from the refused file. A handle
  // that was never opened gives 0 and -1 instead.
  EXPECT_EQ(KeyFileInfo(1, keyLength, keyCount, fileNumber), kFileNotOpen);
  EXPECT_EQ(keyLength, 24);
  EXPECT_EQ(keyCount, 0);
}

TEST_F(OpenCloseTest, RefusedDataFiles) {
  const std::vector<std::uint8_t> key = NewKeyFileBytes(dir, 24);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> header(32, 0);
  header[0] = 0x53;
  // The length goes in as 16 unsigned bits, so 40000 can be stored although the interface's signed
  // lengths end at 32767; read as signed it would be -25536.
  auto withLength = [&](std::uint16_t length) {
    std::vector<std::uint8_t> b = header;
    Put16(&b[kDhRecordLength], length);
    return b;
  };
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
    EXPECT_EQ(Bytes("bad.dat"), c.bytes) << c.what;
  }
}

TEST_F(OpenCloseTest, MissingFilesAndUnknownDrives) {
  EXPECT_EQ(OpenKeyFile(Path("none.ind"), 0), kFileNotFound);
  EXPECT_EQ(OpenDataFile(Path("none.dat"), 0), kFileNotFound);
  EXPECT_EQ(OpenKeyFile("q:none.ind", 0), kFileNotFound);
  EXPECT_EQ(OpenDataFile("q:none.dat", 0), kFileNotFound);
  // A directory exists but is no file.
  EXPECT_EQ(OpenKeyFile(dir.path, 0), kIoError);
  // Handle 0 was named in every failed open above and must still count as closed.
  std::int16_t length = 0, fileNumber = 0;
  std::int32_t count = 0;
  EXPECT_EQ(KeyFileInfo(0, length, count, fileNumber), kFileNotOpen);
}

TEST_F(OpenCloseTest, NeverOpenedHandlesReportNothing) {
  std::int16_t length = 5, fileNumber = 5;
  std::int32_t count = 5;
  EXPECT_EQ(KeyFileInfo(7, length, count, fileNumber), kFileNotOpen);
  EXPECT_EQ(length, 0);
  // An unopened key handle reports -1 keys, while an unopened data handle reports 0 records. The
  // -1 left here also proves that DataFileInfo writes its own 0.
  EXPECT_EQ(count, -1);
  EXPECT_EQ(fileNumber, 0);
  EXPECT_EQ(DataFileInfo(7, length, count, fileNumber), kFileNotOpen);
  EXPECT_EQ(length, 0);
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

TEST_F(OpenCloseTest, HandlesOutOfRangeAnswerFileNotOpen) {
  // Both files are valid and present, so the refusals below can come only from the handle.
  ASSERT_EQ(CreateKeyFile(Path("k.ind"), 24), kOk);
  ASSERT_EQ(CreateDataFile(Path("d.dat"), 720), kOk);
  const std::vector<std::uint8_t> keyBytes = Bytes("k.ind");
  const std::vector<std::uint8_t> dataBytes = Bytes("d.dat");
  const std::int16_t currentKey = State().currentKey;
  const std::int16_t currentData = State().currentData;
  // The values -1 and 10 lie at the edges of the valid range, the other two at the limits of the
  // 16-bit type.
  for (const std::int16_t h :
       {std::int16_t{-1}, std::int16_t{10}, std::int16_t{32767}, std::int16_t{-32768}}) {
    EXPECT_EQ(OpenKeyFile(Path("k.ind"), h), kFileNotOpen) << h;
    EXPECT_EQ(OpenDataFile(Path("d.dat"), h), kFileNotOpen) << h;
    // A missing file still gives kFileNotOpen, not kFileNotFound: the handle's error takes
    // precedence over the file's.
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
  // A refused handle must not change which key or data file is current, nor touch the disk.
  EXPECT_EQ(State().currentKey, currentKey);
  EXPECT_EQ(State().currentData, currentData);
  EXPECT_EQ(Bytes("k.ind"), keyBytes);
  EXPECT_EQ(Bytes("d.dat"), dataBytes);
}

}  // namespace
}  // namespace keybox::internal
