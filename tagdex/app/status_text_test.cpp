// SPDX-License-Identifier: MIT
#include "status_text.h"

#include <gtest/gtest.h>
#include <keybox/keybox.h>

#include <string>
#include <utility>
#include <vector>

#include "headless.h"
#include "status_line.h"

namespace tagdex {
namespace {

// Pins down the widths at which a status text stays whole, loses the front of its name, or is cut
// at the edge, then checks writing to the screen and the library's messages. The fitting tests use
// real message pieces around names of chosen length, so the expected positions follow from
// counting characters. The screen test runs on the headless backend and reads the rows back.
TEST(StatusText, ShortTextsStayWhole) {
  EXPECT_EQ(FitStatusText("File not found with '", "LABELS.DAT", "' <ERROR: 231 "),
            "File not found with 'LABELS.DAT' <ERROR: 231 ");
  // The fixed pieces are 21 and 14 characters, 35 together, so a name of 45 just fits without
  // dots.
  std::string name(80 - 35, 'N');  // exactly 80 in all
  std::string text = FitStatusText("File not found with '", name, "' <ERROR: 231 ");
  EXPECT_EQ(text.size(), 80u);
  EXPECT_EQ(text.find("..."), std::string::npos);
}

TEST(StatusText, LongNameKeepsItsEndAndTheCode) {
  std::string name = "/" + std::string(90, 'd') + "/LABELS.DAT";
  std::string text = FitStatusText("File not found with '", name, "' <ERROR: 231 ");
  // The name has 102 characters; 80 less 35 fixed and 3 dots leaves room for its last 42.
  ASSERT_EQ(text.size(), 80u);
  EXPECT_EQ(text.substr(0, 24), "File not found with '...");
  // These 26 characters are the 12 at the end of the name and the 14 of the closing piece.
  EXPECT_EQ(text.substr(text.size() - 26), "d/LABELS.DAT' <ERROR: 231 ");
  // The code in the middle of the fixed pieces stays as well.
  text = FitStatusText("File already exists <ERROR: 230 creating data file '", name, "'");
  ASSERT_EQ(text.size(), 80u);
  EXPECT_EQ(text.substr(0, 55), "File already exists <ERROR: 230 creating data file '...");
  EXPECT_EQ(text.back(), '\'');
}

TEST(StatusText, FixedPiecesTooLongAreCut) {
  std::string before(78, 'b');
  // Here 78 and 5 fixed characters already exceed 80, so the name gives way to the dots entirely
  // and the cut leaves only two of them.
  EXPECT_EQ(FitStatusText(before, "name", "after"), CutStatusText(before + "...after"));
  EXPECT_EQ(FitStatusText(before, "name", "after").size(), 80u);
  // With width 5 the two fixed characters and the dots fill the line exactly, leaving no room for
  // any of the name. One column less and the cut takes the closing piece.
  EXPECT_EQ(FitStatusText("a", "bcdef", "g", 5), "a...g");
  EXPECT_EQ(FitStatusText("a", "bcdef", "g", 4), "a...");
  EXPECT_EQ(FitStatusText("a", "b", "c", 0), "");
  EXPECT_EQ(CutStatusText(std::string(100, 'x')).size(), 80u);
  EXPECT_EQ(CutStatusText("short"), "short");
}

TEST(StatusText, WriteStatusNeverLeavesTheRow) {
  Headless h;
  Ui ui;
  ui.backend = MakeHeadlessBackend(h);
  ClearScreen(ui.screen);
  ClearStatusLine(ui);
  WriteStatus(ui, std::string(79, 'a') + "bcdef");
  EXPECT_EQ(RowText(ui.screen, 25), std::string(79, 'a') + "b");
  // On another row the text stops at column 80 instead of running on.
  Locate(ui.screen, 3, 70);
  // Columns 70 to 80 are 11 cells, so 9 of the 20 characters are dropped; the blank start of row 4
  // shows that they did not wrap.
  WriteStatus(ui, std::string(20, 'z'));
  EXPECT_EQ(RowText(ui.screen, 3, 70, 80), std::string(11, 'z'));
  EXPECT_EQ(RowText(ui.screen, 4, 1, 9), std::string(9, ' '));
}

// Codes 209 and 219 lie inside the range of the table yet have no text. Codes 226 and 231 share
// one text, so only the number in a failure report tells them apart.
TEST(StatusMessages, EveryCode) {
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
      {213, "File is read-only"},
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
      {233, "Buffer too small"},
      {234, "Invalid argument"},
      {235, "Transaction already open"},
      {236, "No transaction open"},
      {237, "Change in read transaction"},
      {238, "Transaction failed"},
      // Outside the table.
      {0, ""},
      {199, ""},
      {239, ""},
      {-1, ""},
      {32767, ""},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(StatusMessage(code), text) << code;
}

TEST(StatusMessages, FailureReport) {
  // The blank after the code belongs to the report, so a caller can append more text directly.
  EXPECT_EQ(FailureReport(231), "File not found <ERROR: 231 ");
  EXPECT_EQ(FailureReport(202), "End of file <ERROR: 202 ");
  EXPECT_EQ(FailureReport(212), "I/O error <ERROR: 212 ");
  // What a change to a file the library opened read-only reports.
  EXPECT_EQ(FailureReport(keybox::kReadOnly), "File is read-only <ERROR: 213 ");
}

}  // namespace
}  // namespace tagdex
