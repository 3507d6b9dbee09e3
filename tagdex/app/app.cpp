#include "app.h"

#include <keybox/keybox.h>

#include "cp437.h"
#include "dos_name.h"
#include "edit_menu.h"
#include "file_menu.h"
#include "label_form.h"
#include "main_screen.h"
#include "number.h"
#include "print_menu.h"
#include "printer_codes.h"
#include "status_line.h"
#include "status_messages.h"
#include "status_text.h"

namespace tagdex {

namespace {

// A failed open at start-up: message, " with '", name, "' <ERROR:", code;
// for a file of the wrong length, the refusal.
void ReportOpenFailure(App& app, const std::string& name, int status, const std::string& refusal) {
  ClearStatusLine(app.ui);
  if (status == kNotLabelFile) {
    WriteStatus(app.ui, refusal);
  } else {
    WriteStatus(app.ui, FitStatusText(std::string(StatusMessage(status)) + " with '", name,
                                      "' <ERROR:" + FormatNumber(status)));
  }
  WaitSeconds(app.ui, 2);
}

void OpenFromCommandLine(App& app, std::string_view command_tail) {
  std::string base = BaseNameOf(command_tail);
  if (base.empty()) return;
  std::string data_name = ResolveDosName(base + ".DAT");
  std::string index_name = ResolveDosName(base + ".IND");
  std::string refusal;
  std::int16_t status = ReplaceFile(app, FileKind::kData, data_name, &refusal);
  if (status != keybox::kOk) {
    ReportOpenFailure(app, data_name, status, refusal);
    ClearStatusLine(app.ui);
    WaitSeconds(app.ui, 1);
  }
  status = ReplaceFile(app, FileKind::kIndex, index_name, &refusal);
  if (status != keybox::kOk) ReportOpenFailure(app, index_name, status, refusal);
}

// How long a letter may follow a lone Esc on the idle menu bar and still
// make Alt with that letter: human speed, for terminals whose Alt key does
// not send Esc and the letter together.
constexpr int kEscLetterMs = 1500;

// After a lone Esc on the idle menu bar, where Esc has no meaning of its
// own: Alt with the letter typed next within kEscLetterMs, taken; otherwise
// the Esc (any other key stays pending).
Key AltFromEscAndLetter(Ui& ui) {
  Backend& b = ui.backend;
  if (!b.wait_key(b.ctx, kEscLetterMs)) return Plain(kEsc);
  Key next = ReadKey(ui);
  int scan = next.extended ? 0 : AltLetterScan(next.code);
  if (scan != 0) return Extended(scan);
  return next;
}

// A terminal whose Alt sets the eighth bit sends Alt+F as U+00E6, which is
// typed as the code page's letter; on the idle menu bar, where typed
// characters mean nothing, such a letter is taken as Alt with the letter.
Key AltFromMetaLetter(Key k) {
  if (k.extended || k.code < 128 || k.code > 255) return k;
  char32_t u = Cp437ToUnicode(static_cast<uint8_t>(k.code));
  int scan = u >= 0xc0 && u < 0x100 ? AltLetterScan(static_cast<int>(u) - 128) : 0;
  return scan != 0 ? Extended(scan) : k;
}

bool IsMenuPick(int pick) {
  return pick == kScanAltF || pick == kScanAltE || pick == kScanAltP;
}

void RunPickedMenu(App& app) {
  if (app.menu_pick == kScanAltF) {
    FileMenu(app, app.exit_key);
  } else if (app.menu_pick == kScanAltE) {
    EditMenu(app, app.exit_key);
  } else {
    PrintMenu(app, app.exit_key);
  }
}

// The ring File, Edit, Print: the neighbour to the left or right.
int Neighbour(int pick, int exit_key) {
  bool left = exit_key == kScanLeft;
  switch (pick) {
    case kScanAltF:
      return left ? kScanAltP : kScanAltE;
    case kScanAltE:
      return left ? kScanAltF : kScanAltP;
    default:
      return left ? kScanAltE : kScanAltF;
  }
}

}  // namespace

Form MakePrinterCodeForm() {
  Form form;
  for (const PrinterCodeEntry& e : kPrinterCodeEntries) {
    form.push_back(Field{std::string(e.descriptor), std::string(e.default_text), ""});
  }
  return form;
}

void InitApp(App& app, const char* printer_setting) {
  app.label_form = MakeLabelForm();
  app.code_form = MakePrinterCodeForm();
  app.printer = PrinterFromSetting(printer_setting);
}

std::string BaseNameOf(std::string_view command_tail) {
  size_t b = command_tail.find_first_not_of(' ');
  std::string base(b == std::string_view::npos ? std::string_view() : command_tail.substr(b));
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return base;
}

void StartUp(App& app, std::string_view command_tail) {
  app.ui.normal_fg = 7;
  app.ui.normal_bg = 0;
  SetNormal(app.ui);
  ClearScreen(app.ui.screen);
  DrawMainScreen(app.ui, app.label_form);
  OpenFromCommandLine(app, command_tail);
  app.menu_pick = 0;
  if (!OpenPrinter(app.printer)) {
    // Printing tries to open the channel again.
    ClearStatusLine(app.ui);
    WriteStatus(app.ui, PrinterFailureText(app.printer));
    WaitSeconds(app.ui, 2);
  }
}

void MainLoop(App& app) {
  while (!app.finished) {
    if (app.menu_pick == 0) {
      Key k = ReadKey(app.ui);
      if (k == Plain(kEsc)) k = AltFromEscAndLetter(app.ui);
      k = AltFromMetaLetter(k);
      app.menu_pick = k.code;
      app.extended = k.extended;
    }
    if (app.extended && IsMenuPick(app.menu_pick)) {
      ShowEscHint(app.ui, true);
      RunPickedMenu(app);
      if (app.finished) return;  // nothing more is written
      if (app.exit_key == kScanLeft || app.exit_key == kScanRight) {
        app.menu_pick = Neighbour(app.menu_pick, app.exit_key);
      }
    } else {
      // Any other key, and a plain !, Ctrl+R or Ctrl+Y, is ignored.
      app.menu_pick = 0;
    }
    ShowEscHint(app.ui, false);
    if (app.exit_key == kEsc) app.menu_pick = 0;
  }
}

int RunTagdex(App& app, std::string_view command_tail) {
  StartUp(app, command_tail);
  MainLoop(app);
  return 0;
}

void CloseEverything(App& app) {
  std::int16_t length = 0, file_number = 0;
  std::int32_t count = 0;
  keybox::DataFileInfo(0, length, count, file_number);
  if (file_number != 0) keybox::CloseDataFile(0);
  file_number = 0;
  keybox::KeyFileInfo(0, length, count, file_number);
  if (file_number != 0) keybox::CloseKeyFile(0);
  ClosePrinter(app.printer);
}

}  // namespace tagdex
