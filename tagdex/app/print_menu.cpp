#include "print_menu.h"

#include "form_editor.h"
#include "label_bytes.h"
#include "menu.h"
#include "rect.h"
#include "status_line.h"
#include "status_text.h"

namespace tagdex {

std::string PrintLabel(App& app) {
  LabelBytes label = LabelByteStream(LabelLinesOf(app.label_form), app.printer_codes);
  if (!label.ok()) return label.refusal;
  if (!SendToPrinter(app.printer, label.bytes)) return PrinterFailureText(app.printer);
  return {};
}

int EditPrinterCodes(App& app) {
  Ui& ui = app.ui;
  ClearStatusLine(ui);
  CellBuffer under;
  SaveRect(ui, under, 3, 40, 18, 77);
  SetReverse(ui);
  int key = RunForm(ui, 1, static_cast<int>(app.code_form.size()), app.code_form, 0, 7, false);
  app.printer_codes = CompilePrinterCodes(PrinterCodesOf(app.code_form));
  RestoreRect(ui, under, 3, 40, 18, 77);
  SetNormal(ui);
  return key;
}

void PrintMenu(App& app, int& exit_key) {
  Ui& ui = app.ui;
  OpenMenu menu = OpenPullDown(ui, PrintMenuDef(), exit_key);
  for (;;) {
    int key = SelectInMenu(ui, menu, exit_key);
    if (key == kEsc || key == kMenuArrow) break;
    if (menu.current == 1) {
      ClearStatusLine(ui);
      WriteStatus(ui, "Printing label");
      ui.backend.present(ui.backend.ctx, ui.screen);  // seen while a slow printer takes it
      std::string failure = PrintLabel(app);
      ClearStatusLine(ui);
      // A label not printed says why; the next print tries again.
      if (!failure.empty()) WriteStatus(ui, failure);
    } else if (menu.current == 2) {
      EditPrinterCodes(app);
    }
  }
  ClosePullDown(ui, menu);
}

}  // namespace tagdex
