#include "edit_menu.h"

#include <keybox/keybox.h>

#include "form_editor.h"
#include "label_form.h"
#include "line_input.h"
#include "menu.h"
#include "status_line.h"
#include "status_messages.h"
#include "status_text.h"

namespace tagdex {

namespace {

constexpr int kKeyBoxLeft = 28;
constexpr int kKeyBoxRight = 70;
constexpr int kKeyBoxWidth = 28;
constexpr size_t kLabelKeyLength = 24;

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool IsYes(const std::string& answer) {
  return answer == "Y" || answer == "y";
}

// The current key as messages show it: without its trailing blanks.
std::string Shown(const std::string& key) {
  size_t e = key.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : key.substr(0, e + 1);
}

void Say(App& app, const std::string& text) {
  WriteStatus(app.ui, text);
}

void ShowLabel(App& app, const std::string& record) {
  RecordToForm(app.label_form, record);
  ShowFields(app.ui, 1, kLabelFields, app.label_form, 7, 0);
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
  return !app.data_file_name.empty() && !app.index_file_name.empty();
}

}  // namespace

void SelectKey(App& app, CellBuffer& dialog_buffer) {
  Ui& ui = app.ui;
  ClearStatusLine(ui);
  SaveRect(ui, dialog_buffer, 2, kKeyBoxLeft, 2, kKeyBoxRight);
  app.current_key = AskKey(app, 2);
  RestoreRect(ui, dialog_buffer, 2, kKeyBoxLeft, 2, kKeyBoxRight);
  if (app.current_key.empty()) return;
  SetNormal(ui);
  app.current_key = Upper(app.current_key);
  std::string record;
  std::int16_t status = keybox::GetEqual(0, 0, app.current_key, record);
  ClearStatusLine(ui);
  if (status == keybox::kOk) {
    Say(app, "Key='" + Shown(app.current_key) + "'");
    ShowLabel(app, record);
  } else if (status == keybox::kKeyNotFound) {
    Say(app, "'" + Shown(app.current_key) + "' not found.  Get next (y/n)? ");
    if (IsYes(PromptedInput(ui, ""))) {
      status = keybox::GetNext(0, 0, app.current_key, record);
      ClearStatusLine(ui);
      if (status == keybox::kOk) {
        Say(app, "Key=" + Shown(app.current_key));
        ShowLabel(app, record);
      } else {
        Say(app, FailureReport(status));
      }
    }
  } else {
    Say(app, FailureReport(status));
  }
}

void AddKeyRecord(App& app, CellBuffer& dialog_buffer) {
  Ui& ui = app.ui;
  ClearStatusLine(ui);
  SaveRect(ui, dialog_buffer, 3, kKeyBoxLeft, 3, kKeyBoxRight);
  for (Field& f : app.label_form) f.value.clear();
  app.current_key = AskKey(app, 3);
  if (!app.current_key.empty()) {
    SetNormal(ui);
    app.current_key = Upper(app.current_key);
    std::string record;
    std::int16_t status = keybox::GetEqual(0, 0, app.current_key, record);
    ClearStatusLine(ui);
    if (status == keybox::kKeyNotFound || status == keybox::kEmptyFile) {
      RunForm(ui, 1, kLabelFields, app.label_form, 7, 0, true);
      record = FormToRecord(app.label_form);
      status = keybox::AddRecord(0, 0, app.current_key, record);
      if (status == keybox::kOk) {
        Say(app, "Added '" + Shown(app.current_key) + "'");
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
  RestoreRect(ui, dialog_buffer, 3, kKeyBoxLeft, 3, kKeyBoxRight);
}

void UpdateRecordCommand(App& app) {
  Ui& ui = app.ui;
  ClearStatusLine(ui);
  std::string record;
  std::int16_t status = keybox::GetEqual(0, 0, app.current_key, record);
  if (status != keybox::kOk) {
    ClearStatusLine(ui);
    Say(app, FailureReport(status));
    return;
  }
  Say(app, "Key=" + Shown(app.current_key));
  RunForm(ui, 1, kLabelFields, app.label_form, 7, 0, true);
  ClearStatusLine(ui);
  Say(app, "Update key '" + Shown(app.current_key) + "' with this data (y/n)? ");
  if (IsYes(PromptedInput(ui, ""))) {
    record = FormToRecord(app.label_form);
    status = keybox::UpdateRecord(0, record);
    ClearStatusLine(ui);
    if (status == keybox::kOk) {
      Say(app, "Updated '" + Shown(app.current_key) + "'");
    } else {
      Say(app, FailureReport(status));
    }
  } else {
    ClearStatusLine(ui);
  }
}

namespace {

// Puts the position of key handle 0 right after `key` (forward) or right
// before it, without reading its record: a lookup of the key next to it
// that is not there leaves the position where that key would go.
void PositionBeside(std::string key, bool after) {
  key.resize(kLabelKeyLength, ' ');
  unsigned char& last = reinterpret_cast<unsigned char&>(key.back());
  if (after ? last == 255 : last == 0) return;
  last = static_cast<unsigned char>(after ? last + 1 : last - 1);
  std::string record;
  keybox::GetEqual(0, 0, key, record);
}

void Step(App& app, bool forward) {
  ClearStatusLine(app.ui);
  std::string record;
  // A key no call can return (keys may not begin with 255), so that a key
  // the library gives back can be told from one it left alone.
  const std::string untouched(kLabelKeyLength, '\xff');
  std::string key = untouched;
  std::int16_t status =
      forward ? keybox::GetNext(0, 0, key, record) : keybox::GetPrev(0, 0, key, record);
  const bool key_given = key != untouched;
  if (key_given) app.current_key = key;
  if (status == keybox::kOk) {
    Say(app, "Key='" + Shown(app.current_key) + "'");
    ShowLabel(app, record);
  } else if (status == keybox::kIoError && key_given) {
    // A key whose record cannot be read (a damaged data file): say which,
    // show no other label's lines under it, and keep the position there so
    // that paging goes on past it instead of from the top.
    Say(app, "Key='" + Shown(app.current_key) + "' cannot be read: " + FailureReport(status));
    ShowLabel(app, std::string());
    PositionBeside(app.current_key, forward);
  } else {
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
  Say(app, "Delete '" + Shown(app.current_key) + "' (y/n)? ");
  std::string answer = PromptedInput(ui, "");
  ClearStatusLine(ui);
  if (!IsYes(answer)) return;
  std::int16_t status = keybox::DeleteRecord(0, 0, app.current_key);
  if (status == keybox::kOk) {
    Say(app, "Deleted '" + Shown(app.current_key) + "'");
  } else {
    Say(app, FailureReport(status));
  }
}

void EditMenu(App& app, int& exit_key) {
  Ui& ui = app.ui;
  OpenMenu menu = OpenPullDown(ui, EditMenuDef(), exit_key);
  for (;;) {
    SetReverse(ui);
    ShowInches(ui, app.label_form);
    SetNormal(ui);
    int key = SelectInMenu(ui, menu, exit_key);
    if (!FilesSelected(app)) {
      menu.current = 0;
      key = kMenuArrow;
    }
    if (key == kEsc || key == kMenuArrow) break;
    SetNormal(ui);
    switch (menu.current) {
      case 1:
        SelectKey(app, menu.dialog);
        break;
      case 2:
        AddKeyRecord(app, menu.dialog);
        break;
      case 3:
        UpdateRecordCommand(app);
        break;
      case 4:
        NextKey(app);
        break;
      case 5:
        PreviousKey(app);
        break;
      case 6:
        DeleteKeyRecord(app);
        break;
      default:
        break;
    }
  }
  SetNormal(ui);
  ClearStatusLine(ui);
  ClosePullDown(ui, menu);
}

}  // namespace tagdex
