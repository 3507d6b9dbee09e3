// SPDX-License-Identifier: MIT
// The label manager's program-wide state, its start-up and its main loop.
#ifndef TAGDEX_APP_APP_H_
#define TAGDEX_APP_APP_H_

#include <functional>
#include <string>
#include <string_view>

#include "form.h"
#include "printer_channel.h"
#include "printer_codes.h"
#include "ui.h"

namespace tagdex {

struct App {
  Ui ui;
  Form labelForm;
  Form codeForm;  // the printer code table
  // codeForm compiled for printing; compiled again whenever it is edited.
  CompiledPrinterCodes printerCodes;
  std::string dataFileName;
  std::string indexFileName;
  std::string currentKey;
  // The label the form was last filled from or written as, and its key (both
  // padded as the files hold them; the key empty once this session deleted
  // it or opened another file): Update and Delete check the file still holds
  // it before they change it, since another session may have.
  std::string shownKey;
  std::string shownRecord;
  // Run inside each Update's and Delete's write transaction, once the label
  // has been read again and found as it was, just before it is changed.
  // Empty in the program; a test puts another session's work there.
  std::function<void()> beforeChange;
  int menuPick = 0;  // 0, or the scan code of Alt+F, Alt+E, Alt+P
  bool extended = false;
  int exitKey = 0;  // how the last menu was left: 27, 75, 77 or 0
  PrinterChannel printer;
  bool finished = false;  // "Exit to DOS" was chosen
};

// The printer code form: 16 fields with their default code texts.
Form MakePrinterCodeForm();

// Builds the tables and sets the printer channel up (not yet open); the Ui's
// backend is set by the caller.
void InitApp(App& app, const char* printerSetting);

// The command tail as a base name: leading blanks removed, a to z upper-cased.
std::string BaseNameOf(std::string_view commandTail);

// Start-up: the main screen, NAME.DAT and NAME.IND, the printer channel.
void StartUp(App& app, std::string_view commandTail);
// Runs menus until "Exit to DOS".
void MainLoop(App& app);
// Start-up and main loop; the exit code.
int RunTagdex(App& app, std::string_view commandTail);

// Closes the data file, the key file and the printer channel (headers
// written). Safe to call more than once.
void CloseEverything(App& app);

}  // namespace tagdex

#endif  // TAGDEX_APP_APP_H_
