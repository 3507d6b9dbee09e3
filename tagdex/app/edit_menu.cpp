// SPDX-License-Identifier: MIT
#include "edit_menu.h"

#include <keybox/keybox.h>

#include "answers.h"
#include "form_editor.h"
#include "label_form.h"
#include "line_input.h"
#include "menu.h"
#include "status_line.h"
#include "status_text.h"
#include "write_transaction.h"

namespace tagdex {

namespace {

// The area saved under the box is 43 columns wide, 28 to 70, while only 28 are painted: four for
// "key:" and 24 for the key. PromptedInput is given 43 - 4 = 39.
constexpr int kKeyBoxLeft = 28;
constexpr int kKeyBoxRight = 70;
constexpr int kKeyBoxWidth = 28;

// The current key as messages show it: without its trailing blanks.
std::string Shown(const std::string& key) {
  size_t e = key.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : key.substr(0, e + 1);
}

void Say(App& app, const std::string& text) {
  WriteStatus(app.ui, text);
}

std::string PaddedKey(std::string key) {
  key.resize(kLabelKeyLength, ' ');
  return key;
}

// Notes the label of the current key as the one the form shows.
void RememberShown(App& app, const std::string& record) {
  app.shownKey = PaddedKey(app.currentKey);
  app.shownRecord = record;
  app.shownRecord.resize(kLabelRecordLength, ' ');
}

void ShowLabel(App& app, const std::string& record) {
  RecordToForm(app.labelForm, record);
  ShowFields(app.ui, 1, kLabelFields, app.labelForm, 7, 0);
  RememberShown(app, record);
}

// Whether `record`, just read for the current key, is the label shown.
bool StillAsShown(const App& app, const std::string& record) {
  std::string now = record;
  now.resize(kLabelRecordLength, ' ');
  return app.shownKey == PaddedKey(app.currentKey) && app.shownRecord == now;
}

// Another session changed the label since it was shown: show it as it is
// now, and change nothing.
void ShowChangedLabel(App& app, const std::string& record) {
  ClearStatusLine(app.ui);
  ShowLabel(app, record);
  Say(app, "Label changed by another user: shown again");
}

// Another session deleted the label shown: the form keeps what it shows.
void SayDeletedLabel(App& app) {
  ClearStatusLine(app.ui);
  Say(app, "Label deleted by another user");
}

void BeforeChange(App& app) {
  if (app.beforeChange) app.beforeChange();
}

// The key box on `row`: 28 blanks in reverse colours and the "key:" prompt.
std::string AskKey(App& app, int row) {
  Ui& ui = app.ui;
  Locate(ui.screen, row, kKeyBoxLeft);
  SetReverse(ui);
  WriteText(ui.screen, std::string(kKeyBoxWidth, ' '));
  Locate(ui.screen, row, kKeyBoxLeft);
  return PromptedInput(ui, "key:", kKeyBoxRight - kKeyBoxLeft + 1 - 4);
}

bool FilesSelected(const App& app) {
  return !app.dataFileName.empty() && !app.indexFileName.empty();
}

}  // namespace

void SelectKey(App& app, CellBuffer& dialogBuffer) {
  Ui& ui = app.ui;
  ClearStatusLine(ui);
  SaveRect(ui, dialogBuffer, 2, kKeyBoxLeft, 2, kKeyBoxRight);
  // The answer replaces the current key at once, so an empty one leaves no current key.
  app.currentKey = AskKey(app, 2);
  RestoreRect(ui, dialogBuffer, 2, kKeyBoxLeft, 2, kKeyBoxRight);
  if (app.currentKey.empty()) return;
  SetNormal(ui);
  app.currentKey = Upper(app.currentKey);
  std::string record;
  std::int16_t status = keybox::GetEqual(0, 0, app.currentKey, record);
  ClearStatusLine(ui);
  if (status == keybox::kOk) {
    Say(app, "Key='" + Shown(app.currentKey) + "'");
    ShowLabel(app, record);
  } else if (status == keybox::kKeyNotFound) {
    Say(app, "'" + Shown(app.currentKey) + "' not found.  Get next (y/n)? ");
    if (IsYes(PromptedInput(ui, ""))) {
      // This goes on from where the failed lookup left the library's position: with JONES and
      // SMITH in the file, K is not found and the next key is SMITH. After any answer but yes, the
      // missing key stays current and the form is unchanged.
      status = keybox::GetNext(0, 0, app.currentKey, record);
      ClearStatusLine(ui);
      if (status == keybox::kOk) {
        Say(app, "Key=" + Shown(app.currentKey));
        ShowLabel(app, record);
      } else {
        Say(app, FailureReport(status));
      }
    }
  } else {
    Say(app, FailureReport(status));
  }
}

void AddKeyRecord(App& app, CellBuffer& dialogBuffer) {
  Ui& ui = app.ui;
  ClearStatusLine(ui);
  SaveRect(ui, dialogBuffer, 3, kKeyBoxLeft, 3, kKeyBoxRight);
  for (Field& f : app.labelForm) f.value.clear();
  app.currentKey = AskKey(app, 3);
  if (!app.currentKey.empty()) {
    SetNormal(ui);
    app.currentKey = Upper(app.currentKey);
    std::string record;
    std::int16_t status = keybox::GetEqual(0, 0, app.currentKey, record);
    ClearStatusLine(ui);
    if (status == keybox::kKeyNotFound || status == keybox::kEmptyFile) {
      RunLabelForm(ui, app.labelForm);
      record = FormToRecord(app.labelForm);
      {
        // The record and its key together, or neither.
        WriteTransaction transaction;
        status = transaction.Begun();
        if (status == keybox::kOk) status = keybox::AddRecord(0, 0, app.currentKey, record);
        if (status == keybox::kOk) status = transaction.Commit();
      }
      if (status == keybox::kOk) {
        RememberShown(app, record);
        Say(app, "Added '" + Shown(app.currentKey) + "'");
      } else {
        Say(app, FailureReport(status));
      }
    } else if (status == keybox::kOk) {
      Say(app, FailureReport(keybox::kKeyExists));
    } else {
      // A lookup that failed (a lock held by another session, 229; a read
      // error) is reported rather than passed over in silence.
      Say(app, FailureReport(status));
    }
  }
  RestoreRect(ui, dialogBuffer, 3, kKeyBoxLeft, 3, kKeyBoxRight);
}

void UpdateRecordCommand(App& app) {
  Ui& ui = app.ui;
  ClearStatusLine(ui);
  std::string record;
  std::int16_t status = keybox::GetEqual(0, 0, app.currentKey, record);
  if (status != keybox::kOk) {
    ClearStatusLine(ui);
    Say(app, FailureReport(status));
    return;
  }
  // Editing what the file no longer holds would undo another session's
  // change.
  if (!StillAsShown(app, record)) return ShowChangedLabel(app, record);
  Say(app, "Key=" + Shown(app.currentKey));
  RunLabelForm(ui, app.labelForm);
  ClearStatusLine(ui);
  Say(app, "Update key '" + Shown(app.currentKey) + "' with this data (y/n)? ");
  if (!IsYes(PromptedInput(ui, ""))) return ClearStatusLine(ui);
  // Read again in the transaction that writes: the label may have changed
  // while it was edited, and no other session can change it between this
  // look and the write. The lookup also makes it the record UpdateRecord
  // rewrites.
  std::string edited = FormToRecord(app.labelForm);
  WriteTransaction transaction;
  std::string now;
  status = transaction.Begun();
  if (status == keybox::kOk) status = keybox::GetEqual(0, 0, app.currentKey, now);
  if (status == keybox::kOk && now != record) {
    transaction.Abort();
    return ShowChangedLabel(app, now);
  }
  if (status == keybox::kKeyNotFound || status == keybox::kEmptyFile) {
    transaction.Abort();
    return SayDeletedLabel(app);
  }
  if (status == keybox::kOk) {
    BeforeChange(app);
    status = keybox::UpdateRecord(0, edited);
  }
  if (status == keybox::kOk) status = transaction.Commit();
  transaction.Abort();
  ClearStatusLine(ui);
  if (status != keybox::kOk) return Say(app, FailureReport(status));
  RememberShown(app, edited);
  Say(app, "Updated '" + Shown(app.currentKey) + "'");
}

namespace {

void Step(App& app, bool forward) {
  ClearStatusLine(app.ui);
  std::string record;
  // A key no call can return (keys may not begin with 255), so that a key
  // the library gives back can be told from one it left alone.
  const std::string untouched(kLabelKeyLength, '\xff');
  std::string key = untouched;
  std::int16_t status =
      forward ? keybox::GetNext(0, 0, key, record) : keybox::GetPrev(0, 0, key, record);
  const bool keyGiven = key != untouched;
  // Taken over whatever the status, since a failing call can give a key too. Paging back past the
  // first label gives a blank one, and Delete then answers "Key not found".
  if (keyGiven) app.currentKey = key;
  if (status == keybox::kOk) {
    Say(app, "Key='" + Shown(app.currentKey) + "'");
    ShowLabel(app, record);
  } else if (status == keybox::kIoError && keyGiven) {
    // A key whose record cannot be read (a damaged data file): say which and
    // show no other label's lines under it. The library keeps the position
    // on that key, so paging goes on past it instead of from the top.
    Say(app, "Key='" + Shown(app.currentKey) + "' cannot be read: " + FailureReport(status));
    ShowLabel(app, std::string());
  } else {
    // At either end of the file the form keeps the label shown last.
    Say(app, FailureReport(status));
  }
}

}  // namespace

void NextKey(App& app) {
  Step(app, true);
}

void PreviousKey(App& app) {
  Step(app, false);
}

void DeleteKeyRecord(App& app) {
  Ui& ui = app.ui;
  ClearStatusLine(ui);
  Say(app, "Delete '" + Shown(app.currentKey) + "' (y/n)? ");
  std::string answer = PromptedInput(ui, "");
  ClearStatusLine(ui);
  if (!IsYes(answer)) return;
  // Only the label shown is deleted, looked at and deleted in one write
  // transaction. One that cannot be read (shown as such) cannot be
  // compared, and may still be deleted.
  WriteTransaction transaction;
  std::string record;
  std::string key = app.currentKey;
  std::int16_t status = transaction.Begun();
  if (status == keybox::kOk) status = keybox::GetEqual(0, 0, key, record);
  if (status == keybox::kOk && !StillAsShown(app, record)) {
    transaction.Abort();
    return ShowChangedLabel(app, record);
  }
  const bool shownGone = status == keybox::kKeyNotFound || status == keybox::kEmptyFile;
  if (shownGone && app.shownKey == PaddedKey(app.currentKey)) {
    transaction.Abort();
    return SayDeletedLabel(app);
  }
  if (status == keybox::kOk || status == keybox::kIoError) {
    BeforeChange(app);
    status = keybox::DeleteRecord(0, 0, app.currentKey);
  }
  if (status == keybox::kOk) status = transaction.Commit();
  transaction.Abort();
  if (status != keybox::kOk) return Say(app, FailureReport(status));
  // The form still shows the label, but the files no longer hold it: no
  // other session's delete is to be reported for it.
  app.shownKey.clear();
  Say(app, "Deleted '" + Shown(app.currentKey) + "'");
}

namespace {

// These wrappers give the commands the one signature the menu table takes. Only the two that open
// a key box need the menu's dialog buffer, to save the screen beneath it.
void SelectKeyItem(App& app, OpenMenu& menu) {
  SelectKey(app, menu.dialog);
}

void AddKeyRecordItem(App& app, OpenMenu& menu) {
  AddKeyRecord(app, menu.dialog);
}

void UpdateRecordItem(App& app, OpenMenu&) {
  UpdateRecordCommand(app);
}

void NextKeyItem(App& app, OpenMenu&) {
  NextKey(app);
}

void PreviousKeyItem(App& app, OpenMenu&) {
  PreviousKey(app);
}

void DeleteKeyRecordItem(App& app, OpenMenu&) {
  DeleteKeyRecord(app);
}

// The menu is drawn from this table and its commands are run from it, so an item's text and action
// move together.
constexpr MenuItem<App> kEditMenu[] = {
    {" Select key     ", SelectKeyItem},    {" Add key/record ", AddKeyRecordItem},
    {" Update record  ", UpdateRecordItem}, {" Next key       ", NextKeyItem},
    {" Previous key   ", PreviousKeyItem},  {" Delete key/rec ", DeleteKeyRecordItem},
};

}  // namespace

const MenuDef& EditMenuDef() {
  static const MenuDef def = MenuOf<App>(kEditMenu, 10, 11, 14);
  return def;
}

void EditMenu(App& app, int& exitKey) {
  Ui& ui = app.ui;
  OpenMenu menu = OpenPullDown(ui, EditMenuDef(), exitKey);
  for (;;) {
    // Redrawn on each round because the command just run may have changed the form that the figure
    // comes from.
    SetReverse(ui);
    ShowInches(ui, app.labelForm);
    SetNormal(ui);
    int key = SelectInMenu(ui, menu, exitKey);
    // Tested only after a key is read, so the menu can be opened and looked at without files.
    // Clearing current removes the highlight, and kMenuArrow takes the same way out as Left and
    // Right, leaving exitKey as it was.
    if (!FilesSelected(app)) {
      menu.current = 0;
      key = kMenuArrow;
    }
    if (key == kEsc || key == kMenuArrow) break;
    SetNormal(ui);
    RunMenuItem<App>(kEditMenu, app, menu);
  }
  SetNormal(ui);
  ClearStatusLine(ui);
  ClosePullDown(ui, menu);
}

}  // namespace tagdex
