/*
 * Pins the exact wording of the status codes and of the report built from them, so that a changed
 * letter or blank fails. Both tests are plain lookups and string joins that need no open file and
 * no screen. The first goes through StatusMessage alone; the second checks how its message and the
 * number are put together.
 */
#include "status_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tagdex {
namespace {

TEST(StatusMessages, EveryCode) {
  // An empty text stands for a code without a message. 226 and 231 share one text, so only the
  // number tells them apart.
  const std::vector<std::pair<int, std::string>> cases = {
      {200, "Key not found"},
      {201, "Key already exists"},
      {202, "End of file"},
      {203, "Top of file"},
      {204, "Empty file"},
      {205, "Disk full"},
      {206, "Data pointer invalid"},
      {207, "Key pointer invalid"},
      {208, "File not KEYBOX40"},
      {209, ""},
      {210, "Stack overflow"},
      {211, "Function not implemented"},
      {212, "I/O error"},
      {219, ""},
      {220, "Record length invalid"},
      {221, "Key length invalid"},
      {222, "File not open"},
      {223, "Invalid null key assignment"},
      {224, "Invalid record number"},
      {225, "No more handles"},
      {226, "File not found"},
      {227, "File needs to be converted"},
      {228, "File not KEYBOX"},
      {229, "Lock already in force"},
      {230, "File already exists"},
      {231, "File not found"},
      {232, "General lock failure"},
      // Outside the table.
      {0, ""},
      {199, ""},
      {233, ""},
      {-1, ""},
      {32767, ""},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(StatusMessage(code), text) << code;
}

TEST(StatusMessages, FailureReport) {
  EXPECT_EQ(FailureReport(231), "File not found <ERROR: 231 ");
  EXPECT_EQ(FailureReport(202), "End of file <ERROR: 202 ");
  EXPECT_EQ(FailureReport(212), "I/O error <ERROR: 212 ");
  EXPECT_EQ(FailureReport(213), " <ERROR: 213 ");
}

}  // namespace
}  // namespace tagdex
