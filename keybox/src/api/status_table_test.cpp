// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <keybox/keybox.h>

#include <cstdint>
#include <string>

namespace keybox {
namespace {

// Pins the wording of a selection of codes by content, not by pointer. 231 and 226 share "File not
// found", so a text alone does not identify its status.
TEST(StatusTextTest, MessagesOfTheTable) {
  const struct {
    std::int16_t status;
    const char* text;
  } kCases[] = {
      {kKeyNotFound, "Key not found"},
      {kEndOfFile, "End of file"},
      {kDiskFull, "Disk full"},
      {kFileNotKeybox40, "File not KEYBOX40"},
      {kIoError, "I/O error"},
      {kInvalidNullKey, "Invalid null key assignment"},
      {kDriveNotFound, "File not found"},
      {kFileNotFound, "File not found"},
      {kFileNeedsConversion, "File needs to be converted"},
      {kLockInForce, "Lock already in force"},
      {kGeneralLockFailure, "General lock failure"},
      {kReadOnly, "File is read-only"},
      {kBufferTooSmall, "Buffer too small"},
      {kInvalidArgument, "Invalid argument"},
      {kTransactionOpen, "Transaction already open"},
      {kNoTransaction, "No transaction open"},
      {kChangeInReadTransaction, "Change in read transaction"},
      {kTransactionFailed, "Transaction failed"},
  };
  for (const auto& c : kCases) EXPECT_STREQ(StatusText(c.status), c.text) << c.status;
}

TEST(StatusTextTest, EmptyOutsideTheMessages) {
  // 199 and 239 sit just outside the table's two ends, and 209, 214 and 219 are blank entries
  // inside it. The extremes of int16_t must fail the range check before any indexing. EXPECT_STREQ
  // tells "" from a null pointer, so a null return would fail here.
  for (const std::int16_t status : {0, 1, 199, 209, 214, 219, 239, 32767, -1, -32768}) {
    EXPECT_STREQ(StatusText(static_cast<std::int16_t>(status)), "") << status;
  }
}

// Checks both directions: a blank text on a used code fails, and so does a message given to an
// unused one. Filling a gap in the table therefore means changing `unused` too.
TEST(StatusTextTest, EveryRaisedCodeHasAMessage) {
  for (int status = kKeyNotFound; status <= kTransactionFailed; ++status) {
    const bool unused = status == 209 || (status >= 214 && status <= 219);
    EXPECT_EQ(std::string(StatusText(static_cast<std::int16_t>(status))).empty(), unused) << status;
  }
}

}  // namespace
}  // namespace keybox
