// SPDX-License-Identifier: MIT
#include "app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "session_testing.h"

namespace tagdex {
namespace {

namespace fs = std::filesystem;

const std::string kTitle =
    "            use <Alt><first letter>    TAGDEX  Mail Label Generator             ";

TEST(BaseName, CommandTail) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"   ", ""},
      {"labels", "LABELS"},
      {"  Labels", "LABELS"},
      {"a1-b_z ", "A1-B_Z "},
      {"x\xe9y", "X\xe9Y"},
  };
  for (const auto& [tail, base] : cases) EXPECT_EQ(BaseNameOf(tail), base) << tail;
}

TEST(StartUp, WithoutArgument) {
  ScratchDir dir;
  Session s;
  s.Exit();
  EXPECT_EQ(s.Run(), 0);
  EXPECT_TRUE(s.app.finished);
  const Screen& first = s.atKey[0];
  EXPECT_EQ(Session::RowOf(first, 25), kTitle);
  EXPECT_EQ(Session::AttrOf(first, 25, 1), kReverse);
  EXPECT_EQ(Session::RowOf(first, 1, 1, 26), "  File    Edit     Print  ");
  EXPECT_EQ(Session::RowOf(first, 1, 53, 66), "Inches:  0.000");
  EXPECT_EQ(Session::RowOf(first, 10), "L0:" + std::string(60, ' ') + "   0   0   0   0 ");
  EXPECT_TRUE(s.h.waitsMs.empty());
  EXPECT_TRUE(s.app.dataFileName.empty());
  EXPECT_TRUE(s.app.indexFileName.empty());
  // Exit leaves the screen as it was, the File menu included, with the
  // cursor at row 24, column 1.
  EXPECT_EQ(s.Row(5, 2, 20), " Exit to DOS       ");
  EXPECT_EQ(s.Row(25), kTitle);
  EXPECT_EQ(s.app.ui.screen.cursorRow, 24);
  EXPECT_EQ(s.app.ui.screen.cursorCol, 1);
  EXPECT_FALSE(PrinterIsOpen(s.app.printer));
  EXPECT_TRUE(fs::exists("out.prn"));
}

TEST(StartUp, MissingFilesGiveTwoTimedMessages) {
  ScratchDir dir;
  Session s;
  s.ExitLater();
  s.Run("labels");
  EXPECT_EQ(s.h.waitsMs, (std::vector<int>{2000, 1000, 2000}));
  ASSERT_EQ(s.atWait.size(), 3u);
  EXPECT_EQ(Session::TrimRight(Session::RowOf(s.atWait[0], 25)),
            "File not found with 'LABELS.DAT' <ERROR: 231");
  EXPECT_EQ(Session::TrimRight(Session::RowOf(s.atWait[1], 25)), "");
  EXPECT_EQ(Session::TrimRight(Session::RowOf(s.atWait[2], 25)),
            "File not found with 'LABELS.IND' <ERROR: 231");
  // The second message stays.
  EXPECT_EQ(s.StatusAt(0), "File not found with 'LABELS.IND' <ERROR: 231");
  EXPECT_FALSE(fs::exists("LABELS.DAT"));
  EXPECT_FALSE(fs::exists("LABELS.IND"));
  EXPECT_TRUE(s.app.dataFileName.empty());
}

TEST(StartUp, LongNameInTheMessageKeepsTheCode) {
  ScratchDir dir;
  Session s;
  s.ExitLater();
  s.Run(std::string(100, 'c'));
  ASSERT_EQ(s.atWait.size(), 3u);
  std::string text = Session::RowOf(s.atWait[2], 25);
  EXPECT_EQ(text.substr(0, 24), "File not found with '...");
  EXPECT_EQ(text.substr(24), std::string(38, 'C') + ".IND' <ERROR: 231 ");
}

TEST(StartUp, KeyPressedDuringTheWaitIsReadNext) {
  ScratchDir dir;
  Session s;
  s.Exit();  // Alt+F is pending when the first wait starts
  s.Run("labels");
  // No wait ran out: each ended at once on the pending key.
  EXPECT_TRUE(s.h.waitsMs.empty());
  EXPECT_TRUE(s.app.finished);
}

TEST(StartUp, LowerCaseArgumentOpensUpperCaseNames) {
  ScratchDir dir;
  ASSERT_EQ(keybox::CreateDataFile("LABELS.DAT", 720), 0);
  ASSERT_EQ(keybox::CreateKeyFile("LABELS.IND", 24), 0);
  Session s;
  s.Keys({kAltF, kUp, kUp, kEnterKey}).Later({kDown, kEnterKey});  // Show files, Exit
  s.Run("  labels");
  EXPECT_TRUE(s.h.waitsMs == std::vector<int>{5000});
  EXPECT_EQ(s.app.dataFileName, "LABELS.DAT");
  EXPECT_EQ(s.app.indexFileName, "LABELS.IND");
  ASSERT_EQ(s.atWait.size(), 1u);
  EXPECT_EQ(Session::RowOf(s.atWait[0], 9, 8, 23), "data: LABELS.DAT");
  EXPECT_EQ(Session::RowOf(s.atWait[0], 10, 7, 23), "index: LABELS.IND");
}

TEST(StartUp, ArgumentInALowerCaseDirectory) {
  ScratchDir dir;
  std::filesystem::create_directory("w");
  ASSERT_EQ(keybox::CreateDataFile("w/LABELS.DAT", 720), 0);
  ASSERT_EQ(keybox::CreateKeyFile("w/labels.ind", 24), 0);
  Session s;
  s.ExitLater();
  s.Run("w/labels");
  EXPECT_TRUE(s.h.waitsMs.empty());  // no failure to report
  EXPECT_EQ(s.app.dataFileName, "w/LABELS.DAT");
  EXPECT_EQ(s.app.indexFileName, "w/labels.ind");
}

TEST(StartUp, PrinterThatCannotBeOpenedIsReported) {
  ScratchDir dir;
  Session s("missing/out.prn");
  s.ExitLater();
  s.Run();
  EXPECT_EQ(s.h.waitsMs, std::vector<int>{2000});
  EXPECT_EQ(s.StatusAt(0), "Printer not ready (No such file or directory) 'missing/out.prn'");
  EXPECT_TRUE(s.app.finished);
}

// Rows 1 to 24 alike, characters and colours.
bool SameAboveStatus(const Screen& a, const Screen& b) {
  return std::equal(a.cells.begin(), a.cells.begin() + 24 * kCols, b.cells.begin());
}

// What is open on the menu bar: 'F', 'E', 'P' or 0.
char OpenMenuOn(const Screen& s) {
  if (Session::RowOf(s, 2, 2, 20) == " Select data file  ") return 'F';
  if (Session::RowOf(s, 2, 10, 25) == " Select key     ") return 'E';
  if (Session::RowOf(s, 2, 19, 38) == " Print label        ") return 'P';
  return 0;
}

TEST(MainLoop, RingOfMenus) {
  ScratchDir dir;
  Session s;
  s.Keys({kAltF, kLeft, kLeft, kLeft, kRight, kRight, kRight, kRight, Plain('K'), Plain('M'),
          kEscKey});
  size_t idle = s.Mark();
  s.Keys({Plain('!'), Plain(18), Plain(25), Extended(45), kAltP, kEscKey});
  size_t last = s.Mark();
  s.Exit();
  s.Run();
  const std::string expected = "FPEFEPFEFE";  // open before each key from the second on
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(OpenMenuOn(s.atKey[i + 1]), expected[i]) << "key " << i + 1;
    EXPECT_EQ(Session::RowOf(s.atKey[i + 1], 1, 72, 79), "Esc=back");
  }
  // Esc: the idle menu bar, exactly as before the first menu opened; only
  // the title on the status line is gone, since leaving Edit clears it.
  EXPECT_EQ(OpenMenuOn(s.atKey[idle]), 0);
  EXPECT_TRUE(SameAboveStatus(s.atKey[idle], s.atKey[0]));
  EXPECT_EQ(s.StatusAt(idle), "");
  // Plain !, Ctrl+R, Ctrl+Y and Alt+X do nothing; Alt+P then opens Print.
  for (size_t i = idle + 1; i <= idle + 4; ++i) {
    EXPECT_EQ(s.atKey[i].cells, s.atKey[idle].cells) << i;
  }
  EXPECT_EQ(OpenMenuOn(s.atKey[idle + 5]), 'P');
  EXPECT_EQ(s.atKey[last].cells, s.atKey[idle].cells);
}

// On the idle menu bar a lone Esc means nothing, so Esc and a letter that
// follows it at human speed act as Alt and the letter.
TEST(MainLoop, EscThenLetterActsAsAlt) {
  ScratchDir dir;
  Session s;
  s.Keys({kEscKey, Plain('f')});
  size_t file = s.Mark();
  s.Keys({kEscKey, kEscKey, Plain('E')});
  size_t edit = s.Mark();
  s.Keys({kEscKey, kEscKey, Plain('x')});  // no menu of X: the letter is ignored
  size_t none = s.Mark();
  s.Keys({kEscKey, kAltP});
  size_t print = s.Mark();
  s.Keys({kEscKey, Plain(134)});  // U+00E5, Alt+E from a terminal that sets the eighth bit
  size_t meta = s.Mark();
  s.Keys({kEscKey, kEscKey});
  // Esc and no key within the wait: a letter after it is a plain letter.
  s.Later({Plain('f'), Plain('p')});
  size_t late = s.Mark();
  s.ExitLater();
  s.Run();
  EXPECT_EQ(OpenMenuOn(s.atKey[file]), 'F');
  EXPECT_EQ(OpenMenuOn(s.atKey[edit]), 'E');
  EXPECT_EQ(OpenMenuOn(s.atKey[none]), 0);
  EXPECT_EQ(OpenMenuOn(s.atKey[print]), 'P');
  EXPECT_EQ(OpenMenuOn(s.atKey[meta]), 'E');
  EXPECT_EQ(OpenMenuOn(s.atKey[late]), 0);
  EXPECT_EQ(s.h.waitsMs, std::vector<int>{1500});
  EXPECT_TRUE(s.app.finished);
}

TEST(Shutdown, CloseEverythingWritesTheHeaders) {
  // What the terminal's shutdown hook does when a signal ends the program.
  ScratchDir dir;
  {
    Session s;
    s.CreateLabelFiles().AddLabel("smith", "JOHN SMITH", "5", "4", "1", "12");
    s.h.onExhausted = [](void*) { throw 0; };
    EXPECT_THROW(s.Run(), int);
    EXPECT_TRUE(PrinterIsOpen(s.app.printer));
    CloseEverything(s.app);
    EXPECT_FALSE(PrinterIsOpen(s.app.printer));
    CloseEverything(s.app);  // a second time does nothing
  }
  ASSERT_EQ(keybox::OpenDataFile("LABELS.DAT", 0), 0);
  ASSERT_EQ(keybox::OpenKeyFile("LABELS.IND", 0), 0);
  std::int16_t length = 0, number = 0;
  std::int32_t count = 0;
  ASSERT_EQ(keybox::DataFileInfo(0, length, count, number), 0);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(keybox::KeyFileInfo(0, length, count, number), 0);
  EXPECT_EQ(count, 1);
  std::string key = "SMITH", record;
  EXPECT_EQ(keybox::GetEqual(0, 0, key, record), 0);
  EXPECT_EQ(record.substr(0, 10), "JOHN SMITH");
  keybox::CloseDataFile(0);
  keybox::CloseKeyFile(0);
}

}  // namespace
}  // namespace tagdex
