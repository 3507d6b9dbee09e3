// The label manager's program-wide state, its start-up and its main loop.
#pragma once

#include <string>
#include <string_view>

#include "form.h"
#include "printer_channel.h"
#include "printer_codes.h"
#include "ui.h"

namespace tagdex {

struct App {
  Ui ui;
  Form label_form;
  Form code_form;  // the printer code table
  // code_form compiled for printing; compiled again whenever it is edited.
  CompiledPrinterCodes printer_codes;
  std::string data_file_name;
  std::string index_file_name;
  std::string current_key;
  int menu_pick = 0;  // 0, or the scan code of Alt+F, Alt+E, Alt+P
  bool extended = false;
  int exit_key = 0;  // how the last menu was left: 27, 75, 77 or 0
  PrinterChannel printer;
  bool finished = false;  // "Exit to DOS" was chosen
};

// The printer code form: 16 fields with their default code texts.
Form MakePrinterCodeForm();

// Builds the tables and sets the printer channel up (not yet open); the Ui's
// backend is set by the caller.
void InitApp(App& app, const char* printer_setting);

// The command tail as a base name: leading blanks removed, a to z upper-cased.
std::string BaseNameOf(std::string_view command_tail);

// Start-up: the main screen, NAME.DAT and NAME.IND, the printer channel.
void StartUp(App& app, std::string_view command_tail);
// Runs menus until "Exit to DOS".
void MainLoop(App& app);
// Start-up and main loop; the exit code.
int RunTagdex(App& app, std::string_view command_tail);

// Closes the data file, the key file and the printer channel (headers
// written). Safe to call more than once.
void CloseEverything(App& app);

}  // namespace tagdex
