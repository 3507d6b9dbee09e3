// SPDX-License-Identifier: MIT
#include "file_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "dos_name.h"
#include "number.h"
#include "session_testing.h"

namespace tagdex {
namespace {

namespace fs = std::filesystem;

void WriteJunk(const std::string& name) {
  std::ofstream(name, std::ios::binary) << std::string(64, 'X');
}

std::int32_t RecordCountOf(const std::string& name) {
  EXPECT_EQ(keybox::OpenDataFile(name, 1), 0) << name;
  std::int16_t length = 0, number = 0;
  std::int32_t count = -1;
  keybox::DataFileInfo(1, length, count, number);
  keybox::CloseDataFile(1);
  return count;
}

TEST(FileMenu, CreatesBothFiles) {
  ScratchDir dir;
  Session s;
  s.Keys({kAltF, kDown, kEnterKey});
  size_t typing = s.Mark();
  s.Answer("labels.dat");
  size_t question = s.Mark();
  s.Answer("y");
  size_t after = s.Mark();
  s.Keys({kDown, kEnterKey}).Answer("labels.ind").Answer("y");
  size_t afterIndex = s.Mark();
  s.Keys({kEscKey}).Exit();
  EXPECT_EQ(s.Run(), 0);

  const Screen& box = s.atKey[typing];
  EXPECT_EQ(Session::RowOf(box, 10, 10, 70), "Data file:" + std::string(51, ' '));
  EXPECT_EQ(Session::AttrOf(box, 10, 10), kReverse);
  EXPECT_EQ(Session::AttrOf(box, 10, 69), kReverse);
  EXPECT_EQ(s.StatusAt(question), "'LABELS.DAT' does not exists.  Create (y/n)?");
  EXPECT_EQ(Session::AttrOf(s.atKey[question], 25, 1), kReverse);
  // Opened: the status line blank, the dialog gone, the item still lit.
  EXPECT_EQ(s.StatusAt(after), "");
  EXPECT_EQ(Session::RowOf(s.atKey[after], 10, 1, 3), "L0:");
  EXPECT_EQ(Session::AttrOf(s.atKey[after], 2, 3), kNormal);
  EXPECT_EQ(Session::AttrOf(s.atKey[afterIndex], 3, 3), kNormal);
  EXPECT_EQ(s.StatusAt(afterIndex), "");

  EXPECT_EQ(s.app.dataFileName, "LABELS.DAT");
  EXPECT_EQ(s.app.indexFileName, "LABELS.IND");
  EXPECT_EQ(fs::file_size("LABELS.DAT"), 32u);
  EXPECT_EQ(fs::file_size("LABELS.IND"), 1024u);
}

TEST(FileMenu, AnswersOtherThanYCreateNothing) {
  ScratchDir dir;
  Session s;
  s.Keys({kAltF, kDown, kEnterKey}).Answer("new.dat").Answer("n");
  size_t again = s.Mark();
  s.Answer("new.dat").Answer("yes");
  size_t third = s.Mark();
  s.Answer("");
  size_t done = s.Mark();
  s.Keys({kEscKey}).Exit();
  s.Run();
  // The question and the answer stay; the name is asked for again.
  EXPECT_EQ(s.StatusAt(again), "'NEW.DAT' does not exists.  Create (y/n)?  n");
  EXPECT_EQ(Session::RowOf(s.atKey[again], 10, 10, 20), "Data file: ");
  EXPECT_EQ(s.StatusAt(third), "'NEW.DAT' does not exists.  Create (y/n)?  yes");
  EXPECT_EQ(s.StatusAt(done), "");
  EXPECT_FALSE(fs::exists("NEW.DAT"));
  EXPECT_TRUE(s.app.dataFileName.empty());
}

TEST(FileMenu, FailuresAreReportedAndAskedAgain) {
  ScratchDir dir;
  WriteJunk("BAD.DAT");
  WriteJunk("BAD.IND");
  ASSERT_EQ(keybox::CreateKeyFile("EXISTS.IND", 24), 0);
  Session s;
  s.Keys({kAltF, kDown, kEnterKey}).Answer("bad.dat");
  size_t dataFailed = s.Mark();
  s.Answer("").Keys({kDown, kEnterKey}).Answer("bad.ind");
  size_t indexFailed = s.Mark();
  s.Answer("").Keys({kEscKey}).Exit();
  s.Run();
  EXPECT_EQ(s.StatusAt(dataFailed), "File not KEYBOX with 'BAD.DAT' <ERROR: 228");
  EXPECT_EQ(Session::RowOf(s.atKey[dataFailed], 10, 10, 20), "Data file: ");
  EXPECT_EQ(s.StatusAt(indexFailed), "File not KEYBOX with 'BAD.IND' <ERROR: 228");
  EXPECT_EQ(Session::RowOf(s.atKey[indexFailed], 10, 10, 21), "Index file: ");
  EXPECT_TRUE(s.app.dataFileName.empty());
  EXPECT_TRUE(s.app.indexFileName.empty());
}

TEST(FileMenu, CreationFailureIsReported) {
  ScratchDir dir;
  Session s;
  // Drive Q is unknown: nothing is found there and nothing can be created.
  s.Keys({kAltF, kDown, kEnterKey}).Answer("q:labels.dat").Answer("y");
  size_t data = s.Mark();
  s.Answer("").Keys({kDown, kEnterKey}).Answer("q:labels.ind").Answer("Y");
  size_t index = s.Mark();
  s.Answer("").Keys({kEscKey}).Exit();
  s.Run();
  EXPECT_EQ(s.StatusAt(data), "File not found <ERROR: 226 creating data file 'Q:LABELS.DAT'");
  EXPECT_EQ(s.StatusAt(index), "File not found <ERROR: 226 creating key file 'Q:LABELS.IND'");
  EXPECT_TRUE(s.app.dataFileName.empty());
  EXPECT_TRUE(s.app.indexFileName.empty());
}

TEST(FileMenu, LongNamesKeepTheirEndAndTheStatusCode) {
  ScratchDir dir;
  // The longest names the dialog takes: 51 characters.
  const std::string name = std::string(47, 'A') + ".DAT";
  WriteJunk(name);
  const std::string missing = std::string(47, 'B') + ".DAT";
  Session s;
  s.Keys({kAltF, kDown, kEnterKey}).Answer(name);
  size_t failed = s.Mark();
  s.Answer(missing);
  size_t question = s.Mark();
  s.Answer("n").Answer("").Keys({kEscKey}).Exit();
  s.Run();
  std::string text = s.StatusAt(failed);
  EXPECT_EQ(text.size(), 79u);  // 80 with the blank after the code
  EXPECT_EQ(text.substr(0, 25), "File not KEYBOX with '...");
  EXPECT_TRUE(text.ends_with("AAAA.DAT' <ERROR: 228")) << text;
  text = s.StatusAt(question);
  EXPECT_EQ(text.substr(0, 4), "'...");
  EXPECT_TRUE(text.ends_with("BBBB.DAT' does not exists.  Create (y/n)?")) << text;
  EXPECT_LE(text.size(), 76u);
}

TEST(FileMenu, ShowFilesWithNothingOpen) {
  ScratchDir dir;
  // Whatever the info operations answer for the closed handles is shown
  // (0, 0, 0 and -1 for handles never opened).
  std::int16_t reclen = 0, keylen = 0, number = 0;
  std::int32_t records = 0, keys = 0;
  ASSERT_NE(keybox::DataFileInfo(0, reclen, records, number), 0);
  ASSERT_NE(keybox::KeyFileInfo(0, keylen, keys, number), 0);
  Session s;
  s.Keys({kAltF, kUp, kUp, kEnterKey}).Later({kDown, kEnterKey});
  s.Run();
  EXPECT_EQ(s.h.waitsMs, std::vector<int>{5000});
  ASSERT_EQ(s.atWait.size(), 1u);
  const Screen& box = s.atWait[0];
  EXPECT_EQ(Session::RowOf(box, 8, 5, 74), std::string(70, ' '));
  EXPECT_EQ(Session::RowOf(box, 9, 5, 41), std::string(37, ' '));  // no "data: "
  EXPECT_EQ(Session::RowOf(box, 10, 5, 41), std::string(37, ' '));
  // From column 42: the length, the next tab stop of the 14-column grid,
  // the count; nothing runs past column 80.
  auto tabbed = [](const std::string& first, const std::string& second) {
    int col = 42 + static_cast<int>(first.size());
    int stop = ((col - 1) / 14 + 1) * 14 + 1;
    if (stop > 80) stop = std::min(col + 1, 80);
    std::string row = first + std::string(static_cast<size_t>(stop - col), ' ') + second;
    return row.substr(0, 39);
  };
  std::string row9 = tabbed(" reclen:" + FormatNumber(reclen), " records:" + FormatNumber(records));
  EXPECT_EQ(Session::RowOf(box, 9, 42, 41 + static_cast<int>(row9.size())), row9);
  std::string row10 = tabbed(" keylen:" + FormatNumber(keylen), "    keys:" + FormatNumber(keys));
  EXPECT_EQ(Session::RowOf(box, 10, 42, 41 + static_cast<int>(row10.size())), row10);
  EXPECT_EQ(Session::AttrOf(box, 9, 5), kReverse);
  EXPECT_EQ(Session::AttrOf(box, 11, 74), kReverse);
  EXPECT_EQ(Session::AttrOf(box, 11, 75), kNormal);  // 70 cells from column 5
  // Afterwards the screen under the box is back.
  EXPECT_EQ(Session::RowOf(s.atKey.back(), 10, 1, 3), "L0:");
}

TEST(FileMenu, ShowFilesWithFilesOpen) {
  ScratchDir dir;
  const std::string longName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.IND";
  Session s;
  s.Keys({kAltF, kDown, kEnterKey}).Answer("labels.dat").Answer("y");
  s.Keys({kDown, kEnterKey}).Answer(longName).Answer("y");
  s.Keys({kDown, kEnterKey}).Later({kDown, kEnterKey});
  s.Run();
  ASSERT_EQ(s.atWait.size(), 1u);
  const Screen& box = s.atWait[0];
  // The lengths end at columns 54 and 53, the counts start at column 66.
  EXPECT_EQ(Session::RowOf(box, 9, 5, 74), "   data: LABELS.DAT" + std::string(18, ' ') +
                                               " reclen: 720    records: 0 " + std::string(6, ' '));
  EXPECT_EQ(Session::RowOf(box, 10, 5, 74), "  index: " + longName.substr(longName.size() - 28) +
                                                " keylen: 24        keys: 0 " +
                                                std::string(6, ' '));
  EXPECT_EQ(Session::RowOf(box, 9, 54, 54), " ");
  EXPECT_EQ(Session::RowOf(box, 9, 51, 53), "720");
  EXPECT_EQ(Session::RowOf(box, 10, 51, 52), "24");
  EXPECT_EQ(Session::RowOf(box, 9, 57, 68), " records: 0 ");
  EXPECT_EQ(Session::RowOf(box, 10, 57, 68), "    keys: 0 ");
}

TEST(FileMenu, KeyDuringShowFilesStaysPending) {
  ScratchDir dir;
  Session s;
  s.Keys({kAltF, kUp, kUp, kEnterKey, kEscKey});
  size_t idle = s.Mark();
  s.Keys({kAltF, kUp, kUp, kEnterKey, kEnterKey});  // Enter shows the files again
  size_t second = s.Mark();
  s.Keys({kEscKey}).Exit();
  s.Run();
  EXPECT_TRUE(s.h.waitsMs.empty());  // each wait ended at once on the pending key
  EXPECT_EQ(Session::RowOf(s.atKey[idle], 2, 2, 20), std::string(19, ' '));
  EXPECT_EQ(s.atWait.size(), 3u);
  EXPECT_EQ(Session::RowOf(s.atKey[second], 2, 2, 20), " Select data file  ");
}

// Selecting another file while one is open keeps the open file's header:
// it is closed (header written) first.
TEST(FileMenu, SwitchingFilesWritesTheOldHeader) {
  ScratchDir dir;
  Session s;
  s.CreateLabelFiles().AddLabel("smith", "JOHN SMITH", "5", "4", "1", "12");
  s.Keys({kEscKey, kAltF, kDown, kEnterKey}).Answer("other.dat").Answer("y");
  s.Keys({kDown, kEnterKey}).Answer("other.ind").Answer("y").Keys({kEscKey});
  size_t switched = s.Mark();
  s.Exit();
  s.Run();
  EXPECT_EQ(s.StatusAt(switched), "");
  EXPECT_EQ(s.app.dataFileName, "OTHER.DAT");
  EXPECT_EQ(RecordCountOf("LABELS.DAT"), 1);
  EXPECT_EQ(RecordCountOf("OTHER.DAT"), 0);
  ASSERT_EQ(keybox::OpenKeyFile("LABELS.IND", 1), 0);
  std::int16_t length = 0, number = 0;
  std::int32_t keys = 0;
  keybox::KeyFileInfo(1, length, keys, number);
  EXPECT_EQ(keys, 1);
  keybox::CloseKeyFile(1);
}

// A failed selection leaves the file that was open in use, and selecting
// the same file again keeps its header too.
TEST(FileMenu, FailedSelectionKeepsTheOpenFile) {
  ScratchDir dir;
  WriteJunk("BAD.DAT");
  WriteJunk("BAD.IND");
  Session s;
  s.CreateLabelFiles().AddLabel("smith", "JOHN SMITH", "5", "4", "1", "12");
  s.Keys({kEscKey, kAltF, kDown, kEnterKey}).Answer("bad.dat").Answer("nothere.dat").Answer("n");
  s.Answer("");
  s.Keys({kDown, kEnterKey}).Answer("bad.ind").Answer("");
  s.Keys({kUp, kEnterKey}).Answer("labels.dat");  // the same file again
  s.Keys({kDown, kDown, kEnterKey});              // Show files
  s.Keys({kEscKey, kAltE, kDown, kEnterKey}).Answer("smith");
  size_t selected = s.Mark();
  s.Keys({kEscKey}).Exit();
  s.Run();
  EXPECT_EQ(s.app.dataFileName, "LABELS.DAT");
  EXPECT_EQ(s.app.indexFileName, "LABELS.IND");
  EXPECT_EQ(s.StatusAt(selected), "Key='SMITH'");
  ASSERT_EQ(s.atWait.size(), 1u);
  EXPECT_EQ(Session::RowOf(s.atWait[0], 9, 8, 65),
            "data: LABELS.DAT" + std::string(18, ' ') + " reclen: 720    records:");
  EXPECT_EQ(Session::RowOf(s.atWait[0], 9, 66, 68), " 1 ");
  EXPECT_FALSE(fs::exists("NOTHERE.DAT"));
  EXPECT_EQ(RecordCountOf("LABELS.DAT"), 1);
}

// When the file that was open cannot be opened again after a failed
// selection, its name goes: the Edit menu refuses instead of working on a
// closed handle.
TEST(FileMenu, FileThatCannotBeReopenedIsDropped) {
  ScratchDir dir;
  WriteJunk("BAD.DAT");
  Session s;
  s.CreateLabelFiles();
  s.h.onExhausted = [](void* ctx) {
    // The open data file disappears from the disk.
    fs::remove("LABELS.DAT");
    Session& self = *static_cast<Session*>(ctx);
    AddKeys(self.h, {kAltF, kDown, kEnterKey});
    AddText(self.h, "bad.dat\r\r");
    AddKeys(self.h, {kEscKey, kAltE, kDown, kEnterKey, kEscKey, kAltF, kUp, kEnterKey});
    self.h.onExhausted = nullptr;
  };
  s.h.onExhaustedCtx = &s;
  size_t base = s.Mark();
  s.Run();
  EXPECT_TRUE(s.app.dataFileName.empty());
  EXPECT_EQ(s.app.indexFileName, "LABELS.IND");
  // Edit, Select key: no key box, the menu opened again with nothing lit.
  size_t reopened = base + 3 + 9 + 4;
  ASSERT_LT(reopened, s.atKey.size());
  EXPECT_EQ(Session::RowOf(s.atKey[reopened], 2, 10, 25), " Select key     ");
  EXPECT_EQ(Session::AttrOf(s.atKey[reopened], 2, 11), kReverse);
  EXPECT_EQ(Session::RowOf(s.atKey[reopened], 2, 28, 32), std::string(5, ' '));
}

// A data file shorter than its header's record count needs opens with a
// notice, at start-up and from the File menu; an intact one without.
TEST(FileMenu, CutShortDataFileOpensWithANotice) {
  ScratchDir dir;
  MakeCutShortLabelFiles();
  Session s;
  s.Keys({kAltF, kDown, kEnterKey}).Answer("labels.dat");
  size_t selected = s.Mark();
  s.Keys({kEscKey}).Exit();
  s.Run("labels");
  EXPECT_TRUE(s.h.waitsMs.empty());  // nothing failed
  EXPECT_EQ(s.StatusAt(0), "Data file damaged: opened read-only");
  EXPECT_EQ(s.StatusAt(selected), "Data file damaged: opened read-only");
  EXPECT_EQ(s.app.dataFileName, "LABELS.DAT");
  EXPECT_EQ(s.app.indexFileName, "LABELS.IND");

  // The notice stays for a while when the index file's failure follows it.
  fs::remove("LABELS.IND");
  Session s2;
  s2.ExitLater();
  s2.Run("labels");
  EXPECT_EQ(s2.h.waitsMs, (std::vector<int>{2000, 1000, 2000}));
  ASSERT_EQ(s2.atWait.size(), 3u);
  EXPECT_EQ(Session::TrimRight(Session::RowOf(s2.atWait[0], 25)),
            "Data file damaged: opened read-only");
  EXPECT_EQ(s2.StatusAt(0), "File not found with 'LABELS.IND' <ERROR: 231");
}

TEST(FileMenu, IntactDataFileOpensWithoutANotice) {
  ScratchDir dir;
  Session s;
  s.CreateLabelFiles().AddLabel("a", "A", "0", "0", "0", "0");
  s.Keys({kEscKey, kAltE, kUp, kEnterKey}).Answer("y");  // Delete key/rec: a free record
  s.Keys({kEscKey, kAltF, kDown, kEnterKey}).Answer("labels.dat");
  size_t selected = s.Mark();
  s.Keys({kEscKey}).Exit();
  s.Run();
  EXPECT_EQ(s.StatusAt(selected), "");
  EXPECT_FALSE(DataFileCutShort());  // nothing open
}

TEST(FileMenu, ExitWithNothingOpen) {
  ScratchDir dir;
  Session s;
  s.Exit();
  EXPECT_EQ(s.Run(), 0);
  EXPECT_TRUE(s.app.finished);
  EXPECT_FALSE(PrinterIsOpen(s.app.printer));
  EXPECT_EQ(s.app.ui.screen.cursorRow, 24);
  EXPECT_EQ(s.app.ui.screen.cursorCol, 1);
}

}  // namespace
}  // namespace tagdex

namespace tagdex {
namespace {

// Files that are not TAGDEX's (records not 720 bytes, keys not 24) are
// refused and left closed; the file open before stays open.
TEST(FileMenu, FilesOfOtherLengthsAreRefused) {
  ScratchDir dir;
  ASSERT_EQ(keybox::CreateDataFile("SHORT.DAT", 40), 0);
  ASSERT_EQ(keybox::CreateKeyFile("SHORT.IND", 10), 0);
  Session s;
  s.CreateLabelFiles();
  s.Keys({kAltF, kDown, kEnterKey}).Answer("short.dat");
  size_t data = s.Mark();
  s.Answer("").Keys({kDown, kEnterKey}).Answer("short.ind");
  size_t index = s.Mark();
  s.Answer("").Keys({kEscKey}).Exit();
  s.Run();
  EXPECT_EQ(s.StatusAt(data), "Not a label file (record length 40, not 720): 'SHORT.DAT'");
  EXPECT_EQ(s.StatusAt(index), "Not a label index (key length 10, not 24): 'SHORT.IND'");
  EXPECT_EQ(s.app.dataFileName, "LABELS.DAT");
  EXPECT_EQ(s.app.indexFileName, "LABELS.IND");
}

TEST(StartUp, FilesOfOtherLengthsAreRefused) {
  ScratchDir dir;
  ASSERT_EQ(keybox::CreateDataFile("SHORT.DAT", 40), 0);
  ASSERT_EQ(keybox::CreateKeyFile("SHORT.IND", 10), 0);
  Session s;
  s.ExitLater();
  s.Run("short");
  EXPECT_TRUE(s.app.dataFileName.empty());
  EXPECT_TRUE(s.app.indexFileName.empty());
  std::int16_t length = 0, number = -1;
  std::int32_t count = 0;
  keybox::DataFileInfo(0, length, count, number);
  EXPECT_EQ(number, 0);
  keybox::KeyFileInfo(0, length, count, number);
  EXPECT_EQ(number, 0);
  ASSERT_GE(s.atWait.size(), 2u);
  EXPECT_EQ(Session::TrimRight(Session::RowOf(s.atWait[0], 25)),
            "Not a label file (record length 40, not 720): 'SHORT.DAT'");
  EXPECT_EQ(Session::TrimRight(Session::RowOf(s.atWait.back(), 25)),
            "Not a label index (key length 10, not 24): 'SHORT.IND'");
}

// Names match as on DOS, without case, and only the part that names no
// existing directory or file is upper-cased: a lower-case directory works.
TEST(FileMenu, NamesMatchWithoutCaseAndKeepExistingDirectories) {
  ScratchDir dir;
  fs::create_directories("w/sub");
  ASSERT_EQ(keybox::CreateDataFile("w/sub/old.dat", 720), 0);
  Session s;
  s.Keys({kAltF, kDown, kEnterKey}).Answer("W/Sub/OLD.DAT");
  s.Keys({kDown, kEnterKey}).Answer("w/sub/labels.ind");
  size_t question = s.Mark();
  s.Answer("y").Keys({kEscKey}).Exit();
  s.Run();
  EXPECT_EQ(s.app.dataFileName, "w/sub/old.dat");
  EXPECT_EQ(s.StatusAt(question), "'w/sub/LABELS.IND' does not exists.  Create (y/n)?");
  EXPECT_EQ(s.app.indexFileName, "w/sub/LABELS.IND");
  EXPECT_TRUE(fs::exists("w/sub/LABELS.IND"));
  EXPECT_EQ(ResolveDosName("labels.dat"), "LABELS.DAT");
  EXPECT_EQ(ResolveDosName("q:w/labels.dat"), "Q:W/LABELS.DAT");  // drives as before
}

// A name longer than the field is refused, not cut to what fits.
TEST(FileMenu, NameLongerThanTheFieldIsRefused) {
  ScratchDir dir;
  const std::string name = std::string(55, 'a') + ".dat";
  Session s;
  s.Keys({kAltF, kDown, kEnterKey}).Answer(name);
  size_t refused = s.Mark();
  s.Answer("").Keys({kEscKey}).Exit();
  s.Run();
  EXPECT_EQ(s.StatusAt(refused), "File name longer than 51 characters: not used");
  EXPECT_EQ(Session::RowOf(s.atKey[refused], 10, 10, 20), "Data file: ");
  EXPECT_TRUE(s.app.dataFileName.empty());
  for (const auto& e : fs::directory_iterator(dir.path)) {
    EXPECT_EQ(e.path().filename(), "out.prn");  // no file of the cut name
  }
}

}  // namespace
}  // namespace tagdex
