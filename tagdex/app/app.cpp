// SPDX-License-Identifier: MIT
#include "app.h"

#include <keybox/keybox.h>

#include "answers.h"
#include "cp437.h"
#include "dos_name.h"
#include "file_menu.h"
#include "label_bytes.h"
#include "label_form.h"
#include "main_screen.h"
#include "menu_bar.h"
#include "number.h"
#include "printer_codes.h"
#include "status_line.h"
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

void OpenFromCommandLine(App& app, std::string_view commandTail) {
  std::string base = BaseNameOf(commandTail);
  if (base.empty()) return;
  std::string dataName = ResolveDosName(base + ".DAT");
  std::string indexName = ResolveDosName(base + ".IND");
  std::string refusal;
  std::int16_t status = ReplaceFile(app, FileKind::kData, dataName, &refusal);
  // A damaged data file is said to be so; the notice stays on the status
  // line unless a failure of the index file follows it.
  bool damaged = false;
  if (status != keybox::kOk) {
    ReportOpenFailure(app, dataName, status, refusal);
    ClearStatusLine(app.ui);
    WaitSeconds(app.ui, 1);
  } else if (DataFileCutShort()) {
    damaged = true;
    ClearStatusLine(app.ui);
    WriteStatus(app.ui, kDamagedDataText);
  }
  status = ReplaceFile(app, FileKind::kIndex, indexName, &refusal);
  if (status == keybox::kOk) return;
  if (damaged) {
    WaitSeconds(app.ui, 2);
    ClearStatusLine(app.ui);
    WaitSeconds(app.ui, 1);
  }
  ReportOpenFailure(app, indexName, status, refusal);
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
  if (!b.waitKey(b.ctx, kEscLetterMs)) return Plain(kEsc);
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

}  // namespace

Form MakePrinterCodeForm() {
  Form form;
  for (const PrinterCodeEntry& e : kPrinterCodeEntries) {
    form.push_back(Field{std::string(e.descriptor), std::string(e.defaultText), ""});
  }
  return form;
}

void InitApp(App& app, const char* printerSetting) {
  app.labelForm = MakeLabelForm();
  app.codeForm = MakePrinterCodeForm();
  app.printerCodes = CompilePrinterCodes(PrinterCodesOf(app.codeForm));
  app.printer = PrinterFromSetting(printerSetting);
}

std::string BaseNameOf(std::string_view commandTail) {
  size_t b = commandTail.find_first_not_of(' ');
  return Upper(
      std::string(b == std::string_view::npos ? std::string_view() : commandTail.substr(b)));
}

void StartUp(App& app, std::string_view commandTail) {
  app.ui.normalFg = 7;
  app.ui.normalBg = 0;
  SetNormal(app.ui);
  ClearScreen(app.ui.screen);
  DrawMainScreen(app.ui, app.labelForm);
  OpenFromCommandLine(app, commandTail);
  app.menuPick = 0;
  if (!OpenPrinter(app.printer)) {
    // Printing tries to open the channel again.
    ClearStatusLine(app.ui);
    WriteStatus(app.ui, PrinterFailureText(app.printer));
    WaitSeconds(app.ui, 2);
  }
}

void MainLoop(App& app) {
  while (!app.finished) {
    if (app.menuPick == 0) {
      Key k = ReadKey(app.ui);
      if (k == Plain(kEsc)) k = AltFromEscAndLetter(app.ui);
      k = AltFromMetaLetter(k);
      app.menuPick = k.code;
      app.extended = k.extended;
    }
    const MenuBarEntry* menu = app.extended ? MenuBarEntryOf(app.menuPick) : nullptr;
    if (menu != nullptr) {
      ShowEscHint(app.ui, true);
      menu->run(app, app.exitKey);
      if (app.finished) return;  // nothing more is written
      if (app.exitKey == kScanLeft || app.exitKey == kScanRight) {
        app.menuPick = NeighbourOf(*menu, app.exitKey);
      }
    } else {
      // Any other key, and a plain !, Ctrl+R or Ctrl+Y, is ignored.
      app.menuPick = 0;
    }
    ShowEscHint(app.ui, false);
    if (app.exitKey == kEsc) app.menuPick = 0;
  }
}

int RunTagdex(App& app, std::string_view commandTail) {
  StartUp(app, commandTail);
  MainLoop(app);
  return 0;
}

void CloseEverything(App& app) {
  std::int16_t length = 0, fileNumber = 0;
  std::int32_t count = 0;
  keybox::DataFileInfo(0, length, count, fileNumber);
  if (fileNumber != 0) keybox::CloseDataFile(0);
  fileNumber = 0;
  keybox::KeyFileInfo(0, length, count, fileNumber);
  if (fileNumber != 0) keybox::CloseKeyFile(0);
  ClosePrinter(app.printer);
}

}  // namespace tagdex
