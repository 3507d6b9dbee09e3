// SPDX-License-Identifier: MIT
#include "file_menu.h"

#include <keybox/keybox.h>

#include <algorithm>
#include <cstring>

#include "answers.h"
#include "dos_name.h"
#include "label_form.h"
#include "line_input.h"
#include "menu.h"
#include "number.h"
#include "status_line.h"
#include "status_text.h"

namespace tagdex {

namespace {

constexpr int kDialogRow = 10;
constexpr int kDialogLeft = 10;
constexpr int kDialogRight = 70;
// Both names start at column 14 on the "Show files" rows, so 28 characters end at column 41, just
// before the lengths at column 42.
constexpr int kNameShown = 28;  // "Show files" shows the last 28 characters

struct KindTexts {
  const char* prompt;
  const char* creating;
  const char* opening;
};

KindTexts TextsOf(FileKind kind) {
  if (kind == FileKind::kData) return {"Data file:", "creating data file '", "opening data file '"};
  return {"Index file:", "creating key file '", "opening key file '"};
}

std::string& NameOf(App& app, FileKind kind) {
  return kind == FileKind::kData ? app.dataFileName : app.indexFileName;
}

// The status is ignored on purpose: a closed handle reports file number 0, which callers take as
// "nothing open".
std::int16_t FileNumberOn0(FileKind kind) {
  std::int16_t length = 0, fileNumber = 0;
  std::int32_t count = 0;
  if (kind == FileKind::kData) {
    keybox::DataFileInfo(0, length, count, fileNumber);
  } else {
    keybox::KeyFileInfo(0, length, count, fileNumber);
  }
  return fileNumber;
}

void CloseOn0(FileKind kind) {
  if (FileNumberOn0(kind) == 0) return;
  if (kind == FileKind::kData) {
    keybox::CloseDataFile(0);
  } else {
    keybox::CloseKeyFile(0);
  }
}

std::int16_t OpenOn0(FileKind kind, const std::string& name) {
  return kind == FileKind::kData ? keybox::OpenDataFile(name, 0) : keybox::OpenKeyFile(name, 0);
}

// Creating does not open the file; the dialog calls ReplaceFile afterwards. The label lengths
// given here are the ones LengthMismatchText checks for.
std::int16_t Create(FileKind kind, const std::string& name) {
  return kind == FileKind::kData ? keybox::CreateDataFile(name, kLabelRecordLength)
                                 : keybox::CreateKeyFile(name, kLabelKeyLength);
}

std::string LastChars(const std::string& s, size_t n) {
  return s.size() <= n ? s : s.substr(s.size() - n);
}

// Moves to the next tab stop of the 14-column grid (15, 29, 43, 57, 71),
// always at least one column.
void NextTabStop(Screen& s) {
  int col = s.cursorCol;
  // From column 55, where " reclen: 720 " ends, 54 / 14 is 3, so the stop is 4 * 14 + 1 = 57. From
  // column 71 the sum gives 85, past the screen, and the next line moves one column instead.
  int stop = ((col - 1) / 14 + 1) * 14 + 1;
  if (stop > kCols) stop = std::min(col + 1, kCols);
  WriteText(s, std::string(static_cast<size_t>(stop - col), ' '));
}

}  // namespace

// Reads the length from handle 0, so the file must already be open there; `name` only goes into
// the message. An information call that fails also gives "".
std::string LengthMismatchText(FileKind kind, const std::string& name) {
  std::int16_t length = 0, fileNumber = 0;
  std::int32_t count = 0;
  if (kind == FileKind::kData) {
    if (keybox::DataFileInfo(0, length, count, fileNumber) != keybox::kOk ||
        length == kLabelRecordLength) {
      return {};
    }
    return FitStatusText(
        "Not a label file (record length " + std::to_string(length) + ", not 720): '", name, "'");
  }
  if (keybox::KeyFileInfo(0, length, count, fileNumber) != keybox::kOk ||
      length == kLabelKeyLength) {
    return {};
  }
  return FitStatusText("Not a label index (key length " + std::to_string(length) + ", not 24): '",
                       name, "'");
}

bool DataFileCutShort() {
  std::int16_t length = 0, fileNumber = 0;
  std::int32_t count = 0;
  if (keybox::DataFileInfo(0, length, count, fileNumber) != keybox::kOk || count < 1) return false;
  // Live records never stand past the highest record ever used, so a file
  // that holds them all holds record number `count` whole.
  std::string record;
  // With a count of 5, record 5 is read. Only the two statuses below mean the file ends too early;
  // any other result, such as one for a deleted record, does not count as damage.
  std::int16_t status = keybox::GetRecord(0, count, record);
  return status == keybox::kInvalidRecordNumber || status == keybox::kIoError;
}

std::int16_t ReplaceFile(App& app, FileKind kind, const std::string& name, std::string* refusal) {
  std::string& current = NameOf(app, kind);
  bool wasOpen = FileNumberOn0(kind) != 0;
  CloseOn0(kind);
  std::int16_t status = OpenOn0(kind, name);
  std::string mismatch = status == keybox::kOk ? LengthMismatchText(kind, name) : "";
  if (!mismatch.empty()) {
    // Records or keys of another length would be cut and padded.
    if (refusal != nullptr) *refusal = mismatch;
    CloseOn0(kind);
    status = kNotLabelFile;
  }
  if (status == keybox::kOk) {
    // The label the form shows came from the file open before: not one
    // these files hold.
    if (name != current) app.shownKey.clear();
    current = name;
  } else if (wasOpen && OpenOn0(kind, current) != keybox::kOk) {
    current.clear();
  }
  return status;
}

void SelectFileDialog(App& app, FileKind kind, CellBuffer& dialogBuffer) {
  Ui& ui = app.ui;
  const KindTexts texts = TextsOf(kind);
  bool done = false;
  std::string name;
  // Saved once, before the first drawing; each pass restores from this copy and the next pass
  // draws the field afresh.
  SaveRect(ui, dialogBuffer, kDialogRow, kDialogLeft, kDialogRow, kDialogRight);
  do {
    Locate(ui.screen, kDialogRow, kDialogLeft);
    SetReverse(ui);
    WriteText(ui.screen, std::string(60, ' '));
    Locate(ui.screen, kDialogRow, kDialogLeft);
    // For "Data file:" this is 70 - 10 + 1 - 10 = 51 characters; the longer "Index file:" leaves
    // 50.
    const int entryWidth =
        kDialogRight - kDialogLeft + 1 - static_cast<int>(std::strlen(texts.prompt));
    bool tooLong = false;
    name = PromptedInput(ui, texts.prompt, entryWidth, &tooLong);
    if (tooLong) {
      // The entry holds only what fitted: refused rather than used cut.
      ClearStatusLine(ui);
      WriteStatus(ui,
                  "File name longer than " + std::to_string(entryWidth) + " characters: not used");
    } else if (!name.empty()) {
      // An empty name ends the dialog and leaves the open file alone.
      name = ResolveDosName(name);
      std::string refusal;
      std::int16_t status = ReplaceFile(app, kind, name, &refusal);
      if (status == kNotLabelFile) {
        ClearStatusLine(ui);
        WriteStatus(ui, refusal);
      } else if (status == keybox::kOk) {
        done = true;
        ClearStatusLine(ui);
      } else if (status == keybox::kFileNotFound) {
        ClearStatusLine(ui);
        // Room is left for the answer after the question.
        WriteStatus(
            ui, FitStatusText("'", name, "' does not exists.  Create (y/n)? ", kStatusWidth - 4));
        // Any answer but yes leaves `done` false, so the name is asked for again with the question
        // still on the status line.
        if (IsYes(PromptedInput(ui, " "))) {
          status = Create(kind, name);
          if (status != keybox::kOk) {
            ClearStatusLine(ui);
            WriteStatus(ui, FitStatusText(FailureReport(status) + texts.creating, name, "'"));
          } else {
            // No refusal text is requested, since the file was just created with the label
            // lengths.
            status = ReplaceFile(app, kind, name);
            if (status == keybox::kOk) {
              done = true;
              ClearStatusLine(ui);
            } else {
              ClearStatusLine(ui);
              WriteStatus(ui, FitStatusText(FailureReport(status) + texts.opening, name, "'"));
            }
          }
        }
      } else {
        ClearStatusLine(ui);
        WriteStatus(ui, FitStatusText(std::string(StatusMessage(status)) + " with '", name,
                                      "' <ERROR:" + FormatNumber(status)));
      }
    }
    SetNormal(ui);
    RestoreRect(ui, dialogBuffer, kDialogRow, kDialogLeft, kDialogRow, kDialogRight);
  } while (!name.empty() && !done);
  // Removes a message left by an earlier failed try when an empty name ends the dialog. It has to
  // come before the damage notice, which should stay visible.
  ClearStatusLine(ui);
  if (done && kind == FileKind::kData && DataFileCutShort()) WriteStatus(ui, kDamagedDataText);
}

void ShowFiles(App& app, CellBuffer& dialogBuffer) {
  Ui& ui = app.ui;
  Screen& s = ui.screen;
  SaveRect(ui, dialogBuffer, 8, 5, 11, 75);
  SetReverse(ui);
  for (int row = 8; row <= 11; ++row) {
    Locate(s, row, 5);
    WriteText(s, std::string(70, ' '));
  }
  std::int16_t length = 0, fileNumber = 0;
  std::int32_t count = 0;
  std::int16_t status = keybox::DataFileInfo(0, length, count, fileNumber);
  Locate(s, 9, 8);
  if (status == keybox::kOk) WriteText(s, "data: " + LastChars(app.dataFileName, kNameShown));
  Locate(s, 9, 42);
  WriteText(s, " reclen:" + FormatNumber(length));
  NextTabStop(s);
  // The text continues at the cursor, right after the tab on row 9, and not on the status line.
  WriteStatus(ui, " records:" + FormatNumber(count));

  // Cleared so that the data file's figures cannot show up on the index row if the call below
  // leaves them unset.
  length = 0;
  count = 0;
  status = keybox::KeyFileInfo(0, length, count, fileNumber);
  Locate(s, 10, 7);
  if (status == keybox::kOk) WriteText(s, "index: " + LastChars(app.indexFileName, kNameShown));
  Locate(s, 10, 42);
  WriteText(s, " keylen:" + FormatNumber(length));
  NextTabStop(s);
  WriteStatus(ui, "    keys:" + FormatNumber(count));

  // A key already pending ends the wait at once and stays queued for the menu.
  WaitSeconds(ui, 5);
  RestoreRect(ui, dialogBuffer, 8, 5, 11, 75);
}

// Only sets the flag; the menu loop sees it after the item returns and unwinds from there.
void ExitToDos(App& app) {
  CloseEverything(app);
  Locate(app.ui.screen, 24, 1);
  app.finished = true;
}

namespace {

void SelectDataFile(App& app, OpenMenu& menu) {
  SelectFileDialog(app, FileKind::kData, menu.dialog);
}

void SelectIndexFile(App& app, OpenMenu& menu) {
  SelectFileDialog(app, FileKind::kIndex, menu.dialog);
}

void ShowFilesItem(App& app, OpenMenu& menu) {
  ShowFiles(app, menu.dialog);
}

void ExitItem(App& app, OpenMenu&) {
  ExitToDos(app);
}

// The labels are padded to the same 19 characters, so every row of the menu covers the same cells.
constexpr MenuItem<App> kFileMenu[] = {
    {" Select data file  ", SelectDataFile},
    {" Select index file ", SelectIndexFile},
    {" Show files        ", ShowFilesItem},
    {" Exit to DOS       ", ExitItem},
};

}  // namespace

const MenuDef& FileMenuDef() {
  static const MenuDef def = MenuOf<App>(kFileMenu, 2, 3, 6);
  return def;
}

void FileMenu(App& app, int& exitKey) {
  OpenMenu menu = OpenPullDown(app.ui, FileMenuDef(), exitKey);
  for (;;) {
    int key = SelectInMenu(app.ui, menu, exitKey);
    if (key == kEsc || key == kMenuArrow) break;
    // Runs the item chosen in `menu`; the loop then returns to the same open menu, so several
    // items can be used in one visit.
    RunMenuItem<App>(kFileMenu, app, menu);
    if (app.finished) return;  // the program ends; the menu stays on the screen
  }
  ClosePullDown(app.ui, menu);
}

}  // namespace tagdex
