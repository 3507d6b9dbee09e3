// SPDX-License-Identifier: MIT
#include "print_menu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "session_testing.h"

namespace tagdex {
namespace {

namespace fs = std::filesystem;

// Drives whole sessions by key presses and compares the bytes that reach the printer and the text
// on the status line. Each test queues keys, takes marks between them, and then Run plays the
// queue; a mark is the index of the screen to look at afterwards. The printer is a file, a device
// or a shell command in a scratch directory, so the output can be read back byte for byte.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// With the default codes: NORMAL (27,16), five blanks for the offset 5, COMPRE on (15), EMPHAS on
// (27,69), then LFn/72 with n = 12 (27,65,12,27,50). After the text come COMPRE off (18), EMPHAS
// off (27,70) and the line end.
const std::string kJohnSmith = Bytes({27, 16, 32, 32, 32, 32, 32, 15, 27, 69, 27, 65, 12, 27, 50}) +
                               "JOHN SMITH" + Bytes({18, 27, 70, 13, 10});

TEST(PrintMenu, PrintsTheLabelShown) {
  ScratchDir dir;
  Session s;
  s.CreateLabelFiles().AddLabel("smith", "JOHN SMITH", "5", "4", "1", "12");
  s.Keys({kRight, kDown, kEnterKey});  // from Edit to Print, Print label
  size_t printed = s.Mark();
  s.Keys({kEnterKey});  // again: the item stays highlighted
  size_t twice = s.Mark();
  s.Keys({kEscKey}).Exit();
  s.Run();
  EXPECT_EQ(s.StatusAt(printed), "");
  EXPECT_EQ(Session::AttrOf(s.atKey[twice], 2, 20), kNormal);
  EXPECT_EQ(ReadFileBytes("out.prn"), kJohnSmith + kJohnSmith);
}

TEST(PrintMenu, PrintsAfterARestart) {
  ScratchDir dir;
  {
    Session s;
    s.CreateLabelFiles().AddLabel("smith", "JOHN SMITH", "5", "4", "1", "12");
    s.Keys({kEscKey}).Exit();
    s.Run();
  }
  // The channel opens its file for appending, so bytes left from the first session would stand
  // before the label compared below.
  fs::remove("out.prn");
  Session s;
  // The empty status checked at this mark and the single label in out.prn at the end together show
  // that this print was no failure and sent no bytes.
  s.Keys({kAltP, kDown, kEnterKey});  // an empty form prints nothing
  size_t empty = s.Mark();
  s.Keys({kEscKey, kAltE, kDown, kEnterKey}).Answer("smith");
  s.Keys({kRight, kDown, kEnterKey, kEscKey}).Exit();
  s.Run("labels");
  EXPECT_EQ(s.StatusAt(empty), "");
  EXPECT_EQ(ReadFileBytes("out.prn"), kJohnSmith);
  EXPECT_EQ(fs::file_size("LABELS.DAT"), 752u);
}

// A line feed value of 300 does not fit a byte. PrintLabel returns the refusal before it calls
// SendToPrinter, so not even the good part of the label goes out.
TEST(PrintMenu, RefusedLabelSendsNothing) {
  ScratchDir dir;
  Session s;
  s.CreateLabelFiles().AddLabel("big", "TEXT", "0", "0", "0", "300");
  s.Keys({kRight, kDown, kEnterKey});
  size_t refused = s.Mark();
  s.Keys({kEscKey}).Exit();
  s.Run();
  EXPECT_EQ(s.StatusAt(refused), "Label not printed: L0 LFpt 300 is not 0 to 255");
  EXPECT_EQ(ReadFileBytes("out.prn"), "");
}

TEST(PrintMenu, PrinterFailureIsReportedAndTheNextPrintRetries) {
  ScratchDir dir;
  // Opening creates a missing file but not a missing directory, so the first print fails until
  // spool exists.
  Session s("spool/out.prn");
  s.Keys({kAltE, kDown, kDown, kEnterKey});  // no files: the Edit menu refuses
  s.Keys({kEscKey, kAltP, kDown, kEnterKey});
  size_t failed = s.Mark();
  // Runs once the queued keys are used up, that is after the failed print: it makes the directory
  // and then queues a second print and the way out.
  s.h.onExhausted = [](void* ctx) {
    fs::create_directory("spool");
    Session& self = *static_cast<Session*>(ctx);
    AddKeys(self.h, {kEnterKey, kEscKey, kAltF, kUp, kEnterKey});
    // Cleared so that the keys are added just once.
    self.h.onExhausted = nullptr;
  };
  s.h.onExhaustedCtx = &s;
  // The label to print: typed into the form by hand, no files needed.
  s.app.labelForm[0].value = "HELLO";
  s.Run();
  EXPECT_EQ(s.StatusAt(failed), "Printer not ready (No such file or directory) 'spool/out.prn'");
  EXPECT_EQ(ReadFileBytes("spool/out.prn"), Bytes({27, 65, 0, 27, 50}) + "HELLO\r\n");
  // The retry worked, so the item left the status line cleared.
  EXPECT_EQ(s.StatusAt(failed + 1), "");
}

// Opening /dev/full succeeds and writing to it fails, so this takes the write error path, where
// the channel is closed. PrintLabelItem clears the status line before each print, so the same text
// at the second mark comes from a second attempt.
TEST(PrintMenu, WriteFailureAbandonsTheLabelAndIsTriedAgain) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  ScratchDir dir;
  Session s("/dev/full");
  s.app.labelForm[0].value = "HELLO";
  s.Keys({kAltP, kDown, kEnterKey});
  size_t first = s.Mark();
  s.Keys({kEnterKey});
  size_t second = s.Mark();
  s.Keys({kEscKey}).Exit();
  s.Run();
  EXPECT_EQ(s.StatusAt(first), "Printer not ready (No space left on device) '/dev/full'");
  EXPECT_EQ(s.StatusAt(second), "Printer not ready (No space left on device) '/dev/full'");
  EXPECT_TRUE(s.app.finished);
}

// Two presses of Enter run the command twice, once for each label; the >> in it keeps the first
// label when the second arrives.
TEST(PrintMenu, PrinterCommandGetsTheBytes) {
  ScratchDir dir;
  Session s("|cat >> labels.out");
  s.app.labelForm[0].value = "HELLO";
  s.Keys({kAltP, kDown, kEnterKey, kEnterKey, kEscKey}).Exit();
  s.Run();
  const std::string label = Bytes({27, 65, 0, 27, 50}) + "HELLO\r\n";
  EXPECT_EQ(ReadFileBytes("labels.out"), label + label);
}

// A print command that fails says so on the status line, every time.
TEST(PrintMenu, FailingPrinterCommandIsReported) {
  ScratchDir dir;
  Session s("|echo 'no queue' >&2; exit 2");
  s.app.labelForm[0].value = "HELLO";
  s.Keys({kAltP, kDown, kEnterKey});
  size_t first = s.Mark();
  s.Keys({kEnterKey});
  size_t second = s.Mark();
  s.Keys({kEscKey}).Exit();
  s.Run();
  // The reason joins the exit status and the first line of standard error; the target is the
  // command with its leading bar put back.
  const std::string want =
      "Printer not ready (exit status 2: no queue) '|echo 'no queue' >&2; exit 2'";
  EXPECT_EQ(s.StatusAt(first), want);
  EXPECT_EQ(s.StatusAt(second), want);
}

TEST(PrintMenu, EditPrinterCodes) {
  ScratchDir dir;
  Session s;
  s.app.labelForm[0].value = "A";
  s.app.labelForm[1].value = "2";  // Ofs: the NORMAL codes and two blanks
  s.Keys({kAltP, kDown, kDown});
  size_t before = s.Mark();
  s.Keys({kEnterKey});
  size_t editing = s.Mark();
  s.Keys({kDown, Plain(kCtrlY), kEscKey});  // NORMAL blanked
  size_t after = s.Mark();
  s.Keys({kUp, kEnterKey, kEscKey}).Exit();
  s.Run();
  const Screen& form = s.atKey[editing];
  // Columns 40 to 77 are 38 wide: 8 for the name with its colon and 30 for the value. So the five
  // characters of 27,16 are followed by 25 blanks.
  EXPECT_EQ(Session::RowOf(form, 3, 40, 77), "  RESET:" + std::string(30, ' '));
  EXPECT_EQ(Session::RowOf(form, 4, 40, 77), " NORMAL:27,16" + std::string(25, ' '));
  EXPECT_EQ(Session::RowOf(form, 5, 40, 77), " COMPRE:15\\18" + std::string(25, ' '));
  EXPECT_EQ(Session::RowOf(form, 10, 40, 77), " LFn/72:27,65,n,27,50" + std::string(17, ' '));
  EXPECT_EQ(Session::RowOf(form, 18, 40, 47), "  TYPE8:");
  EXPECT_EQ(Session::AttrOf(form, 3, 40), kReverse);
  EXPECT_EQ(Session::AttrOf(form, 3, 48), kNormal);  // the entry being edited
  EXPECT_EQ(Session::AttrOf(form, 4, 48), kReverse);
  EXPECT_EQ(Session::AttrOf(form, 18, 77), kReverse);
  // Leaving the form puts the screen back; the change stays.
  for (int row = 3; row <= 18; ++row) {
    EXPECT_EQ(Session::RowOf(s.atKey[after], row, 40, 77),
              Session::RowOf(s.atKey[before], row, 40, 77))
        << row;
  }
  EXPECT_EQ(s.app.codeForm[1].value, std::string(30, ' '));
  // The offset still gives its two blanks, but 27,16 no longer comes before them: the edit took
  // effect without a restart.
  EXPECT_EQ(ReadFileBytes("out.prn"), "  " + Bytes({27, 65, 0, 27, 50}) + "A\r\n");

  // Every start begins with the default codes again.
  Session fresh;
  EXPECT_EQ(fresh.app.codeForm[1].value, "27,16");
  EXPECT_EQ(fresh.app.codeForm[7].value, "27,65,n,27,50");
}

}  // namespace
}  // namespace tagdex
