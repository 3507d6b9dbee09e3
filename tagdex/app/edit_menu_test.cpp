// SPDX-License-Identifier: MIT
#include "edit_menu.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch_testing.h"
#include "host_testing.h"
#include "journal.h"
#include "session_testing.h"

namespace tagdex {
namespace {

namespace fs = std::filesystem;

// The Edit menu is open with nothing highlighted.
bool EditMenuFresh(const Screen& s) {
  return Session::RowOf(s, 2, 10, 25) == " Select key     " &&
         Session::AttrOf(s, 2, 11) == kReverse && Session::AttrOf(s, 7, 11) == kReverse;
}

TEST(EditMenu, RefusesWithoutFiles) {
  ScratchDir dir;
  Session s;
  s.Keys({kAltE, kDown, kEnterKey});
  size_t reopened = s.Mark();
  s.Keys({kUp, kEnterKey});
  size_t again = s.Mark();
  s.Keys({kEscKey});
  size_t idle = s.Mark();
  s.Exit();
  s.Run();
  // No command ran (no key box on row 2), the menu was opened again at once.
  EXPECT_TRUE(EditMenuFresh(s.atKey[reopened]));
  EXPECT_EQ(Session::RowOf(s.atKey[reopened], 2, 26, 60), std::string(35, ' '));
  EXPECT_EQ(Session::RowOf(s.atKey[reopened], 1, 72, 79), "Esc=back");
  EXPECT_TRUE(EditMenuFresh(s.atKey[again]));
  EXPECT_EQ(Session::RowOf(s.atKey[idle], 2, 10, 25), std::string(16, ' '));
  EXPECT_EQ(Session::RowOf(s.atKey[idle], 1, 72, 79), std::string(8, ' '));
}

TEST(EditMenu, AddSelectStepAndDelete) {
  ScratchDir dir;
  Session s;
  s.CreateLabelFiles();
  s.AddLabel("smith", "JOHN SMITH", "5", "4", "1", "12");
  size_t added = s.Mark();
  s.Keys({kEnterKey}).Answer("jones").Keys({kEscKey});  // Add again: an empty label
  size_t added2 = s.Mark();
  s.Keys({kEnterKey}).Answer("jones");  // it exists now
  size_t exists = s.Mark();
  s.Keys({kUp, kEnterKey}).Answer("smith");
  size_t selected = s.Mark();
  s.Keys({kDown, kDown, kDown, kEnterKey});  // Next key
  size_t end1 = s.Mark();
  s.Keys({kEnterKey});
  size_t end2 = s.Mark();
  s.Keys({kDown, kEnterKey});  // Previous key, from after the last key
  size_t prev = s.Mark();
  s.Keys({kEnterKey});
  size_t prev2 = s.Mark();
  s.Keys({kEnterKey});
  size_t top = s.Mark();
  s.Keys({kDown, kEnterKey}).Answer("y");  // Delete: the current key is blank now
  size_t deletedBlank = s.Mark();
  s.Keys({kUp, kUp, kUp, kUp, kUp, kEnterKey}).Answer("k");  // Select key: not there
  size_t notFound = s.Mark();
  s.Answer("y");
  size_t gotNext = s.Mark();
  s.Keys({kUp, kEnterKey});  // Delete key/rec (Up from Select wraps to the last)
  size_t asked = s.Mark();
  s.Answer("Y");
  size_t deleted = s.Mark();
  s.Keys({kUp, kUp, kEnterKey});  // Next key after the deleted last key
  size_t afterDelete = s.Mark();
  s.Keys({kDown, kEnterKey});  // Previous key
  size_t before = s.Mark();
  s.Keys({kEscKey});
  size_t left = s.Mark();
  s.Exit();
  s.Run();

  EXPECT_EQ(s.StatusAt(added), "Added 'SMITH'");
  EXPECT_EQ(Session::RowOf(s.atKey[added], 10),
            "L0:JOHN SMITH" + std::string(50, ' ') + "   5   4   1  12 ");
  EXPECT_EQ(Session::RowOf(s.atKey[added], 1, 60, 66), "  0.167");
  EXPECT_EQ(s.StatusAt(added2), "Added 'JONES'");
  EXPECT_EQ(s.StatusAt(exists), "Key already exists <ERROR: 201");
  EXPECT_EQ(s.StatusAt(selected), "Key='SMITH'");
  EXPECT_EQ(Session::RowOf(s.atKey[selected], 10, 1, 13), "L0:JOHN SMITH");
  EXPECT_EQ(s.StatusAt(end1), "End of file <ERROR: 202");
  EXPECT_EQ(s.StatusAt(end2), "End of file <ERROR: 202");
  EXPECT_EQ(s.StatusAt(prev), "Key='SMITH'");
  EXPECT_EQ(s.StatusAt(prev2), "Key='JONES'");
  EXPECT_EQ(Session::RowOf(s.atKey[prev2], 10, 1, 13), "L0:          ");
  EXPECT_EQ(s.StatusAt(top), "Top of file <ERROR: 203");
  EXPECT_EQ(s.StatusAt(deletedBlank), "Key not found <ERROR: 200");
  EXPECT_EQ(s.StatusAt(notFound), "'K' not found.  Get next (y/n)?");
  EXPECT_EQ(s.StatusAt(gotNext), "Key=SMITH");
  EXPECT_EQ(Session::RowOf(s.atKey[gotNext], 10, 1, 13), "L0:JOHN SMITH");
  EXPECT_EQ(s.StatusAt(asked), "Delete 'SMITH' (y/n)?");
  EXPECT_EQ(s.StatusAt(deleted), "Deleted 'SMITH'");
  EXPECT_EQ(s.StatusAt(afterDelete), "End of file <ERROR: 202");
  EXPECT_EQ(s.StatusAt(before), "Key='JONES'");
  EXPECT_EQ(s.StatusAt(left), "");  // leaving the menu clears the status line
}

TEST(EditMenu, KeyBoxAndEmptyAnswers) {
  ScratchDir dir;
  Session s;
  s.CreateLabelFiles();
  s.Keys({kAltE, kDown, kEnterKey});
  size_t box = s.Mark();
  s.Answer("");
  size_t empty = s.Mark();
  s.Keys({kDown, kEnterKey}).Answer("");  // Add with no key
  size_t noAdd = s.Mark();
  s.Keys({kEscKey}).Exit();
  s.Run();
  const Screen& b = s.atKey[box];
  EXPECT_EQ(Session::RowOf(b, 2, 28, 55), "key:" + std::string(24, ' '));
  EXPECT_EQ(Session::AttrOf(b, 2, 28), kReverse);
  EXPECT_EQ(Session::AttrOf(b, 2, 55), kReverse);
  EXPECT_EQ(s.StatusAt(empty), "");
  EXPECT_EQ(Session::RowOf(s.atKey[empty], 2, 28, 55), std::string(28, ' '));
  EXPECT_EQ(s.StatusAt(noAdd), "");
  EXPECT_EQ(Session::RowOf(s.atKey[noAdd], 3, 28, 55), std::string(28, ' '));
  EXPECT_TRUE(s.app.currentKey.empty());
}

TEST(EditMenu, UpdateAndSelectAfterRestart) {
  ScratchDir dir;
  {
    Session s;
    s.CreateLabelFiles();
    s.AddLabel("jones", "MARY JONES", "0", "2", "0", "12").Keys({kEscKey}).Exit();
    s.Run();
  }
  Session s;
  s.Keys({kAltE, kDown, kEnterKey}).Answer("jones");
  size_t selected = s.Mark();
  s.Keys({kDown, kDown, kEnterKey});  // Update record
  size_t editing = s.Mark();
  s.Text("ANN").Keys({kEscKey});
  size_t question = s.Mark();
  s.Answer("n");
  size_t declined = s.Mark();
  s.Keys({kEnterKey}).Keys({kEscKey});
  size_t question2 = s.Mark();
  s.Answer("y");
  size_t updated = s.Mark();
  s.Keys({kEscKey}).Exit();
  s.Run("labels");
  EXPECT_EQ(s.StatusAt(selected), "Key='JONES'");
  EXPECT_EQ(Session::RowOf(s.atKey[selected], 10),
            "L0:MARY JONES" + std::string(50, ' ') + "   0   2   0  12 ");
  EXPECT_EQ(s.StatusAt(editing), "Key=JONES");
  EXPECT_EQ(Session::AttrOf(s.atKey[editing], 10, 4), kReverse);  // the field being edited
  EXPECT_EQ(Session::RowOf(s.atKey[editing], 1, 30, 34), "Pitch");
  EXPECT_EQ(s.StatusAt(question), "Update key 'JONES' with this data (y/n)?");
  EXPECT_EQ(s.StatusAt(declined), "");
  EXPECT_EQ(s.StatusAt(question2), "Update key 'JONES' with this data (y/n)?");
  EXPECT_EQ(s.StatusAt(updated), "Updated 'JONES'");

  // The update reached the file.
  ASSERT_EQ(keybox::OpenDataFile("LABELS.DAT", 1), 0);
  ASSERT_EQ(keybox::OpenKeyFile("LABELS.IND", 1), 0);
  std::string key = "JONES", record;
  EXPECT_EQ(keybox::GetEqual(1, 1, key, record), 0);
  EXPECT_EQ(record.substr(0, 12), "ANNY JONES  ");
  keybox::CloseDataFile(1);
  keybox::CloseKeyFile(1);
}

// A key file's bytes without its header's working part (bytes 12 to 61: the
// cached block, the position and the path, which a close writes back and
// every open resets).
std::string LastingKeyFileBytes(const std::string& bytes) {
  constexpr size_t kWorkingBegin = 12, kWorkingEnd = 62;
  if (bytes.size() < kWorkingEnd) return bytes;
  return bytes.substr(0, kWorkingBegin) + bytes.substr(kWorkingEnd);
}

// A data file's bytes without its header's working part (bytes 12 to 31:
// the current record, which a close writes back and every open clears).
std::string LastingDataFileBytes(const std::string& bytes) {
  constexpr size_t kWorkingBegin = 12, kWorkingEnd = 32;
  if (bytes.size() < kWorkingEnd) return bytes;
  return bytes.substr(0, kWorkingBegin) + bytes.substr(kWorkingEnd);
}

// LABELS.DAT and LABELS.IND with ADAMS ("ZOE ADAMS") and JONES ("MARY
// JONES"), made by a session of the program.
void MakeAdamsAndJones() {
  Session s;
  s.CreateLabelFiles();
  s.AddLabel("adams", "ZOE ADAMS", "0", "2", "0", "12").Keys({kEscKey});
  s.AddLabel("jones", "MARY JONES", "0", "2", "0", "12").Keys({kEscKey}).Exit();
  s.Run();
}

// Another session at work on the same files, through handles of its own.
void OtherSession(const std::function<void(std::string& key, std::string& record)>& work,
                  const std::string& label = "JONES") {
  ASSERT_EQ(keybox::OpenDataFile("LABELS.DAT", 1), keybox::kOk);
  ASSERT_EQ(keybox::OpenKeyFile("LABELS.IND", 1), keybox::kOk);
  std::string key = label, record;
  std::int16_t status = keybox::GetEqual(1, 1, key, record);
  if (status != keybox::kOk) record.clear();
  work(key, record);
  keybox::CloseKeyFile(1);
  keybox::CloseDataFile(1);
}

void OtherChangesJones() {
  OtherSession([](std::string&, std::string& record) {
    record.replace(0, 10, "MARY SMITH");
    EXPECT_EQ(keybox::UpdateRecord(1, record), keybox::kOk);
  });
}

void OtherDeletesJones() {
  OtherSession([](std::string& key, std::string&) {
    EXPECT_EQ(keybox::DeleteRecord(1, 1, key), keybox::kOk);
  });
}

// Line 0 of JONES as the file holds it now; "" when JONES is gone.
std::string JonesNow() {
  std::string text;
  OtherSession([&](std::string&, std::string& record) { text = record.substr(0, 10); });
  return text;
}

// Line 0 of the label of `key` as the file holds it now, without its
// trailing blanks; "" when there is none.
std::string LabelLineNow(const std::string& key) {
  std::string text;
  OtherSession([&](std::string&, std::string& record) { text = record.substr(0, 60); }, key);
  return Session::TrimRight(text);
}

// Two sessions on one label: Update and Delete write only over the label as
// it was shown. When the other session changed it meanwhile (before the
// command or while it asked), the current label is shown instead and
// nothing is written; when it deleted it, that is reported.
TEST(EditMenu, UpdateAndDeleteKeepAnotherSessionsChange) {
  struct Case {
    const char* what;
    bool update;            // Update record, or Delete key/rec
    bool beforeCommand;     // the other session works before the command, or at its question
    void (*other)();        //
    const char* status;     // the status line after the command
    const char* shownLine;  // line 0 on the screen then
    const char* fileLine;   // line 0 of JONES in the file then
  };
  const std::string changed = "Label changed by another user: shown again";
  for (const Case& c : {
           Case{"update after a change before it", true, true, OtherChangesJones, changed.c_str(),
                "L0:MARY SMITH", "MARY SMITH"},
           Case{"update after a change while editing", true, false, OtherChangesJones,
                changed.c_str(), "L0:MARY SMITH", "MARY SMITH"},
           Case{"delete after a change", false, false, OtherChangesJones, changed.c_str(),
                "L0:MARY SMITH", "MARY SMITH"},
           Case{"update of a label deleted while editing", true, false, OtherDeletesJones,
                "Label deleted by another user", "L0:ANNY JONES", ""},
           Case{"delete of a label deleted meanwhile", false, false, OtherDeletesJones,
                "Label deleted by another user", "L0:MARY JONES", ""},
           Case{"update with no other change", true, false, [] {}, "Updated 'JONES'",
                "L0:ANNY JONES", "ANNY JONES"},
           Case{"delete with no other change", false, false, [] {}, "Deleted 'JONES'",
                "L0:MARY JONES", ""},
       }) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    MakeAdamsAndJones();
    Session s;
    s.Keys({kAltE, kDown, kEnterKey}).Answer("jones");
    // Update: the editor's keys, then the question; Delete: the question.
    const std::initializer_list<Key> command = {kDown, kDown, kEnterKey};
    const std::initializer_list<Key> deleteCommand = {kUp, kEnterKey};
    if (c.beforeCommand) {
      s.Meanwhile(c.other, {kDown, kDown, kEnterKey});
    } else {
      s.Keys(c.update ? command : deleteCommand);
      if (c.update) s.Text("ANN").Keys({kEscKey});
      s.Meanwhile(c.other, {Plain('y'), kEnterKey});
    }
    size_t after = s.Mark();
    s.Later({kEscKey, kAltF, kUp, kEnterKey});
    s.Run("labels");
    EXPECT_EQ(s.StatusAt(after), c.status);
    EXPECT_EQ(Session::RowOf(s.atKey[after], 10, 1, 13), c.shownLine);
    EXPECT_EQ(JonesNow(), c.fileLine);
  }
}

// Deleting the label this session just deleted reports the missing key:
// no other session deleted it.
TEST(EditMenu, DeletingADeletedLabelAgainReportsTheMissingKey) {
  ScratchDir dir;
  MakeAdamsAndJones();
  Session s;
  s.Keys({kAltE, kDown, kEnterKey}).Answer("jones");
  s.Keys({kUp, kEnterKey}).Answer("y");
  const size_t deleted = s.Mark();
  s.Keys({kEnterKey}).Answer("y");
  const size_t again = s.Mark();
  s.Keys({kEscKey}).Exit();
  s.Run("labels");
  EXPECT_EQ(s.StatusAt(deleted), "Deleted 'JONES'");
  EXPECT_EQ(s.StatusAt(again), "Key not found <ERROR: 200");
}

// The label shown came from other files: after the File menu opened
// another pair, deleting its key there reports the missing key, not another
// user's delete.
TEST(EditMenu, DeletingAKeyMissingFromNewlyOpenedFilesReportsIt) {
  ScratchDir dir;
  MakeAdamsAndJones();
  MakeLabels("other", {{PaddedKey("ADAMS"), LabelRecord({{0, "ZOE ADAMS", "0", "2", "0", "12"}})}});
  Session s;
  s.Keys({kAltE, kDown, kEnterKey}).Answer("jones").Keys({kEscKey});
  s.Keys({kAltF, kDown, kEnterKey}).Answer("other.dat");
  s.Keys({kDown, kEnterKey}).Answer("other.ind").Keys({kEscKey});
  s.Keys({kAltE, kUp, kEnterKey});
  const size_t asked = s.Mark();
  s.Answer("y");
  const size_t deleted = s.Mark();
  s.Keys({kEscKey}).Exit();
  s.Run("labels");
  EXPECT_EQ(s.StatusAt(asked), "Delete 'JONES' (y/n)?");
  EXPECT_EQ(s.StatusAt(deleted), "Key not found <ERROR: 200");
}

// The keys of the Edit menu, from the session's start, that select JONES
// and run Update record (then the edit: `typed` over the start of line 0,
// and Esc) or Delete key/rec, up to the question.
void ChangeJones(Session& s, bool update, std::string_view typed = "ANN") {
  s.Keys({kAltE, kDown, kEnterKey}).Answer("jones");
  if (update) {
    s.Keys({kDown, kDown, kEnterKey}).Text(typed).Keys({kEscKey});
  } else {
    s.Keys({kUp, kEnterKey});
  }
}

// A pipe whose ends are closed with it.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) close(f);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  void Put(const std::string& text) const {
    EXPECT_EQ(write(fd[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // One byte; 0 when the writing ends are all closed first.
  char Take() const {
    char c = 0;
    return read(fd[0], &c, 1) == 1 ? c : 0;
  }
  // After a fork, in the process that only reads: a read then ends when
  // the other process has gone, instead of waiting for ever.
  void CloseWriting() {
    if (fd[1] >= 0) close(fd[1]);
    fd[1] = -1;
  }
  // Everything written until the writing ends are closed.
  std::string TakeAll() {
    CloseWriting();
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(fd[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }
  // Waits up to `ms` for something to read.
  void WaitReadable(int ms) const {
    pollfd p{fd[0], POLLIN, 0};
    static_cast<void>(poll(&p, 1, ms));
  }
};

// Two sessions of the program, in two processes, save a change of one label
// at the same moment: the second one's save starts while the first is
// between its last look at the label and its write. The first change is
// kept, and the second session is told and writes nothing: its save waits
// for the first to end, then finds the label changed or gone.
TEST(EditMenu, TwoSessionsSavingAtOnceLoseNoChange) {
  struct Case {
    const char* what;
    bool firstUpdates;     // the first session's save: Update, or Delete
    bool secondUpdates;    // the second's
    const char* told;      // the second session's status line after its save
    const char* shown;     // line 0 on its screen then
    const char* fileLine;  // line 0 of JONES in the file at the end ("" when gone)
  };
  const char* changed = "Label changed by another user: shown again";
  const char* deleted = "Label deleted by another user";
  for (const Case& c : {
           Case{"update, then update", true, true, changed, "L0:ANNY JONES", "ANNY JONES"},
           Case{"update, then delete", true, false, changed, "L0:ANNY JONES", "ANNY JONES"},
           Case{"delete, then update", false, true, deleted, "L0:BOBY JONES", ""},
           Case{"delete, then delete", false, false, deleted, "L0:MARY JONES", ""},
       }) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    MakeAdamsAndJones();
    Pipe ready, go, told;
    const pid_t second = fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
      // The second session: a process of its own, with its own handles on
      // the files. It waits for the first session's save far longer than
      // that takes.
      go.CloseWriting();
      keybox::SetLockTimeout(60000);
      std::string report;
      {
        Session s;
        ChangeJones(s, c.secondUpdates, "BOB");
        s.Meanwhile(
            [&] {
              ready.Put("r");
              static_cast<void>(go.Take());
            },
            {Plain('y'), kEnterKey});
        const size_t after = s.Mark();
        s.Later({kEscKey, kAltF, kUp, kEnterKey});
        s.Run("labels");
        report = s.StatusAt(after) + "\n" + Session::RowOf(s.atKey[after], 10, 1, 13);
      }
      told.Put(report);
      _exit(0);
    }
    ready.CloseWriting();
    told.CloseWriting();
    ASSERT_EQ(ready.Take(), 'r');  // the second session is at its question
    Session s;
    ChangeJones(s, c.firstUpdates);
    // Inside the first save, between its look and its write: the second
    // session answers y. The first goes on once the second has finished or
    // has had ample time to, so a second save that could run now has run.
    s.app.beforeChange = [&] {
      go.Put("g");
      told.WaitReadable(500);
    };
    s.Answer("y");
    const size_t after = s.Mark();
    s.Keys({kEscKey}).Exit();
    s.Run("labels");
    EXPECT_EQ(s.StatusAt(after), c.firstUpdates ? "Updated 'JONES'" : "Deleted 'JONES'");
    const std::string report = told.TakeAll();
    int exitStatus = 0;
    ASSERT_EQ(waitpid(second, &exitStatus, 0), second);
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);
    EXPECT_EQ(report, std::string(c.told) + "\n" + c.shown);
    EXPECT_EQ(JonesNow(), c.fileLine);
  }
}

// The three commands that change the label files, from the session's start
// to the key that makes the change.
struct LabelChange {
  const char* what;
  void (*keys)(Session& s);  // up to the key that makes the change
  bool byEsc;                // that key: Esc (the end of the form), or y and Enter
  const char* done;          // the status line once it is made
  const char* key;           // the label it changes
  const char* fileLine;      // line 0 of that label then ("" when gone)

  // The key that makes the change, after `other` (another session's work).
  void Change(Session& s, std::function<void()> other) const {
    if (byEsc) {
      s.Meanwhile(std::move(other), {kEscKey});
    } else {
      s.Meanwhile(std::move(other), {Plain('y'), kEnterKey});
    }
  }
};

const std::vector<LabelChange>& LabelChanges() {
  static const std::vector<LabelChange> changes = {
      {"update", [](Session& s) { ChangeJones(s, true); }, false, "Updated 'JONES'", "JONES",
       "ANNY JONES"},
      {"delete", [](Session& s) { ChangeJones(s, false); }, false, "Deleted 'JONES'", "JONES", ""},
      // Esc ends the new label's form and adds it.
      {"add",
       [](Session& s) {
         s.Keys({kAltE, kDown, kDown, kEnterKey}).Answer("smith").Text("JOHN SMITH");
       },
       true, "Added 'SMITH'", "SMITH", "JOHN SMITH"},
  };
  return changes;
}

// A change that fails part way (one write of the label files refused, the
// first, then the second, and so on until a change meets no fault) is
// reported and leaves both files as they were: the old label, never a part
// of the new one.
TEST(EditMenu, AFailedChangeLeavesTheFilesAsTheyWere) {
  using keybox::internal::HostOp;
  for (const LabelChange& c : LabelChanges()) {
    int failed = 0;
    for (int nth = 1; nth < 100; ++nth) {
      SCOPED_TRACE(std::string(c.what) + ", write " + std::to_string(nth) + " refused");
      ScratchDir dir;
      MakeAdamsAndJones();
      const std::string data = ReadFileBytes("LABELS.DAT");
      const std::string index = ReadFileBytes("LABELS.IND");
      keybox::internal::ScopedHostFaults faults;
      std::string status;
      {
        Session s;
        c.keys(s);
        c.Change(s, [&] { keybox::internal::FailNth(HostOp::kWrite, nth, ENOSPC); });
        const size_t after = s.Mark();
        s.Later({kEscKey, kAltF, kUp, kEnterKey});
        s.Run("labels");
        status = s.StatusAt(after);
      }
      if (status == c.done) {
        keybox::internal::ClearFaults();
        EXPECT_EQ(LabelLineNow(c.key), c.fileLine);
        break;
      }
      ++failed;
      EXPECT_EQ(status, "Disk full <ERROR: 205");
      EXPECT_EQ(LastingDataFileBytes(ReadFileBytes("LABELS.DAT")), LastingDataFileBytes(data));
      EXPECT_EQ(LastingKeyFileBytes(ReadFileBytes("LABELS.IND")), LastingKeyFileBytes(index));
    }
    EXPECT_GT(failed, 0) << c.what;
  }
}

int gStoresLeft = 0;
void KillAtStore() {
  if (--gStoresLeft == 0) raise(SIGKILL);
}

// A session killed at any store of a change (the journal's and the
// files': each store is also torn halfway) leaves every label as before
// the change or every label as after it; the sweep ends at the first
// change that is not killed.
TEST(EditMenu, AKilledChangeLeavesTheOldLabelOrTheNew) {
  for (const LabelChange& c : LabelChanges()) {
    SCOPED_TRACE(c.what);
    KeyedRecords before, after;
    {
      ScratchDir dir;
      MakeAdamsAndJones();
      before = LabelsOf("labels");
      Session s;
      c.keys(s);
      c.Change(s, [] {});
      s.Later({kEscKey, kAltF, kUp, kEnterKey});
      s.Run("labels");
      after = LabelsOf("labels");
    }
    ASSERT_NE(before, after);
    int kills = 0, old = 0;
    for (int store = 1; store < 1000; ++store) {
      SCOPED_TRACE("killed at store " + std::to_string(store));
      ScratchDir dir;
      MakeAdamsAndJones();
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        {
          Session s;
          c.keys(s);
          c.Change(s, [store] {
            gStoresLeft = store;
            keybox::internal::journalStepHook = KillAtStore;
          });
          s.Meanwhile([] { keybox::internal::journalStepHook = nullptr; },
                      {kEscKey, kAltF, kUp, kEnterKey});
          s.Run("labels");
        }
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
      const KeyedRecords now = LabelsOf("labels");  // the open rolls a killed change back
      if (!killed) {
        EXPECT_EQ(now, after);
        break;
      }
      ++kills;
      if (now == before) {
        ++old;
      } else {
        EXPECT_EQ(now, after);
      }
    }
    EXPECT_GT(kills, 0);
    EXPECT_GT(old, 0);
  }
}

// The lock timeout for a test's span, then the default again.
struct ScopedLockTimeout {
  explicit ScopedLockTimeout(std::int32_t ms) { keybox::SetLockTimeout(ms); }
  ~ScopedLockTimeout() { keybox::SetLockTimeout(1000); }
  ScopedLockTimeout(const ScopedLockTimeout&) = delete;
  ScopedLockTimeout& operator=(const ScopedLockTimeout&) = delete;
};

// Another process's write transaction holds the label files when a change
// is made: the change answers 229 as any call of the program does, and
// writes nothing.
TEST(EditMenu, AChangeMeetingAHeldFileIsReported) {
  for (const LabelChange& c : LabelChanges()) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    MakeAdamsAndJones();
    Pipe hold, held, end;
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      hold.CloseWriting();
      end.CloseWriting();
      static_cast<void>(hold.Take());
      std::string key = "JONES", record;
      const bool holding = keybox::OpenDataFile("LABELS.DAT", 1) == keybox::kOk &&
                           keybox::OpenKeyFile("LABELS.IND", 1) == keybox::kOk &&
                           keybox::BeginTransaction(keybox::kWriteTransaction) == keybox::kOk &&
                           keybox::GetEqual(1, 1, key, record) == keybox::kOk;
      held.Put(holding ? "h" : "x");
      static_cast<void>(end.Take());
      keybox::AbortTransaction();
      keybox::CloseKeyFile(1);
      keybox::CloseDataFile(1);
      _exit(0);
    }
    held.CloseWriting();
    const std::string data = ReadFileBytes("LABELS.DAT");
    const std::string index = ReadFileBytes("LABELS.IND");
    std::string status;
    char holding = 0;
    int exitStatus = -1;
    {
      ScopedLockTimeout timeout(0);
      Session s;
      c.keys(s);
      c.Change(s, [&] {
        hold.Put("g");
        holding = held.Take();
      });
      const size_t after = s.Mark();
      // The holder ends before the session closes the files.
      s.Meanwhile(
          [&] {
            end.Put("e");
            waitpid(holder, &exitStatus, 0);
          },
          {kEscKey, kAltF, kUp, kEnterKey});
      s.Run("labels");
      status = s.StatusAt(after);
    }
    EXPECT_EQ(exitStatus, 0);
    EXPECT_EQ(holding, 'h');
    EXPECT_EQ(status, "Lock already in force <ERROR: 229");
    EXPECT_EQ(LastingDataFileBytes(ReadFileBytes("LABELS.DAT")), LastingDataFileBytes(data));
    EXPECT_EQ(LastingKeyFileBytes(ReadFileBytes("LABELS.IND")), LastingKeyFileBytes(index));
  }
}

// A data file cut short: the labels whose records are gone cannot be read,
// and paging still goes past them to the labels that can.
TEST(EditMenu, PagingGoesPastAnUnreadableLabel) {
  ScratchDir dir;
  {
    Session s;
    s.CreateLabelFiles();
    for (const char* k : {"a", "b", "c", "d"}) s.AddLabel(k, k, "0", "0", "0", "0").Keys({kEscKey});
    s.Exit();
    s.Run();
  }
  // Records 1 and 2 (A, B) stay; C and D are cut off.
  fs::resize_file("LABELS.DAT", 32 + 2 * 720);
  Session s;
  s.Keys({kAltE, kDown, kEnterKey}).Answer("a");
  size_t a = s.Mark();
  s.Keys({kDown, kDown, kDown, kEnterKey});  // Next key
  size_t b = s.Mark();
  s.Keys({kEnterKey});
  size_t c = s.Mark();
  s.Keys({kEnterKey});
  size_t d = s.Mark();
  s.Keys({kEnterKey});
  size_t end = s.Mark();
  s.Keys({kDown, kEnterKey});  // Previous key
  size_t backD = s.Mark();
  s.Keys({kEnterKey});
  size_t backC = s.Mark();
  s.Keys({kEnterKey});
  size_t backB = s.Mark();
  s.Keys({kUp, kUp, kUp, kEnterKey}).Answer("c");  // Add key/record on a key that exists
  size_t add = s.Mark();
  s.Keys({kEscKey}).Exit();
  s.Run("labels");
  // The lookup's failure is reported, as a lock held elsewhere (229) would be.
  EXPECT_EQ(s.StatusAt(add), "I/O error <ERROR: 212");
  EXPECT_EQ(s.StatusAt(a), "Key='A'");
  EXPECT_EQ(s.StatusAt(b), "Key='B'");
  EXPECT_EQ(s.StatusAt(c), "Key='C' cannot be read: I/O error <ERROR: 212");
  // No other label's lines under the key that cannot be read.
  EXPECT_EQ(Session::RowOf(s.atKey[c], 10), "L0:" + std::string(60, ' ') + "   0   0   0   0 ");
  EXPECT_EQ(s.StatusAt(d), "Key='D' cannot be read: I/O error <ERROR: 212");
  EXPECT_EQ(s.StatusAt(end), "End of file <ERROR: 202");
  EXPECT_EQ(s.StatusAt(backD), "Key='D' cannot be read: I/O error <ERROR: 212");
  EXPECT_EQ(s.StatusAt(backC), "Key='C' cannot be read: I/O error <ERROR: 212");
  EXPECT_EQ(s.StatusAt(backB), "Key='B'");
}

// Paging past an unreadable label lands on the very next key, even one that
// differs from it only in its last byte.
TEST(EditMenu, PagingPastAnUnreadableLabelSkipsNoKey) {
  ScratchDir dir;
  const std::string nextToC = "C" + std::string(22, ' ') + "!";
  ASSERT_EQ(keybox::CreateDataFile("LABELS.DAT", 720), keybox::kOk);
  ASSERT_EQ(keybox::CreateKeyFile("LABELS.IND", 24), keybox::kOk);
  ASSERT_EQ(keybox::OpenDataFile("LABELS.DAT", 1), keybox::kOk);
  ASSERT_EQ(keybox::OpenKeyFile("LABELS.IND", 1), keybox::kOk);
  for (std::string key : {std::string("A"), std::string("B"), std::string("C"), nextToC}) {
    std::string record = key;
    ASSERT_EQ(keybox::AddRecord(1, 1, key, record), keybox::kOk) << key;
  }
  keybox::CloseKeyFile(1);
  keybox::CloseDataFile(1);
  fs::resize_file("LABELS.DAT", 32 + 2 * 720);  // C's and the next key's records are gone
  Session s;
  s.Keys({kAltE, kDown, kEnterKey}).Answer("b");
  s.Keys({kDown, kDown, kDown, kEnterKey});  // Next key
  size_t c = s.Mark();
  s.Keys({kEnterKey});
  size_t next = s.Mark();
  s.Keys({kEscKey}).Exit();
  s.Run("labels");
  EXPECT_EQ(s.StatusAt(c), "Key='C' cannot be read: I/O error <ERROR: 212");
  EXPECT_EQ(s.StatusAt(next), "Key='" + nextToC + "' cannot be read: I/O error <ERROR: 212");
}

// Add, Update and Delete on a data file the library opened read-only: each
// shows the failure report and changes neither file (the key file's position
// bytes aside).
TEST(EditMenu, ChangesToAReadOnlyFileAreReported) {
  ScratchDir dir;
  MakeCutShortLabelFiles();
  {
    // The library opens a data file shorter than its header says read-only
    // (tried on a copy, so the session below starts from the same files).
    fs::copy_file("LABELS.DAT", "PROBE.DAT");
    fs::copy_file("LABELS.IND", "PROBE.IND");
    ASSERT_EQ(keybox::OpenDataFile("PROBE.DAT", 1), keybox::kOk);
    ASSERT_EQ(keybox::OpenKeyFile("PROBE.IND", 1), keybox::kOk);
    std::string key = "PROBE", record = "PROBE";
    EXPECT_EQ(keybox::AddRecord(1, 1, key, record), keybox::kReadOnly);
    keybox::CloseKeyFile(1);
    keybox::CloseDataFile(1);
  }
  const std::string data = ReadFileBytes("LABELS.DAT");
  const std::string index = ReadFileBytes("LABELS.IND");
  {
    Session s;
    s.Keys({kAltE, kDown, kEnterKey}).Answer("a");
    s.Keys({kDown, kDown, kEnterKey}).Text("X").Keys({kEscKey}).Answer("y");  // Update record
    size_t updated = s.Mark();
    s.Keys({kDown, kDown, kDown, kEnterKey}).Answer("y");  // Delete key/rec
    size_t deleted = s.Mark();
    s.Keys({kUp, kUp, kUp, kUp, kEnterKey}).Answer("e").Keys({kEscKey});  // Add key/record
    size_t added = s.Mark();
    s.Keys({kEscKey}).Exit();
    s.Run("labels");
    EXPECT_EQ(s.StatusAt(0), "Data file damaged: opened read-only");
    EXPECT_EQ(s.StatusAt(updated), "File is read-only <ERROR: 213");
    EXPECT_EQ(s.StatusAt(deleted), "File is read-only <ERROR: 213");
    EXPECT_EQ(s.StatusAt(added), "File is read-only <ERROR: 213");
  }
  EXPECT_EQ(ReadFileBytes("LABELS.DAT"), data);
  EXPECT_EQ(LastingKeyFileBytes(ReadFileBytes("LABELS.IND")), LastingKeyFileBytes(index));
}

}  // namespace
}  // namespace tagdex
