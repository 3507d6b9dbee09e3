// SPDX-License-Identifier: MIT
#include "print_menu.h"

#include "form_editor.h"
#include "label_bytes.h"
#include "label_pick_lists.h"
#include "menu.h"
#include "rect.h"
#include "status_line.h"
#include "status_text.h"

namespace tagdex {

// Ties the Print menu to the printer channel and the printer code form. Printing turns the label
// form's lines and app.printerCodes into bytes and sends them, and an empty string back means
// success. Editing changes app.codeForm and then compiles app.printerCodes from it again, so the
// next print uses the edited codes.
std::string PrintLabel(App& app) {
  LabelBytes label = LabelByteStream(LabelLinesOf(app.labelForm), app.printerCodes);
  if (!label.ok()) return label.refusal;
  if (!SendToPrinter(app.printer, label.bytes)) return PrinterFailureText(app.printer);
  return {};
}

int EditPrinterCodes(App& app) {
  Ui& ui = app.ui;
  ClearStatusLine(ui);
  CellBuffer under;
  // Saved before the form draws over it; RestoreRect below must name the same rectangle.
  SaveRect(ui, under, 3, 40, 18, 77);
  SetReverse(ui);
  // Alt+P and Alt+T show the pick lists here too.
  int key =
      RunForm(ui, 1, static_cast<int>(app.codeForm.size()), app.codeForm, 0, 7, PickListHooks());
  // Done whatever key ended the form, so leaving with Esc keeps the edits too.
  app.printerCodes = CompilePrinterCodes(PrinterCodesOf(app.codeForm));
  RestoreRect(ui, under, 3, 40, 18, 77);
  SetNormal(ui);
  return key;
}

namespace {

void PrintLabelItem(App& app, OpenMenu&) {
  Ui& ui = app.ui;
  ClearStatusLine(ui);
  WriteStatus(ui, "Printing label");
  ui.backend.present(ui.backend.ctx, ui.screen);  // seen while a slow printer takes it
  std::string failure = PrintLabel(app);
  ClearStatusLine(ui);
  // A label not printed says why; the next print tries again.
  if (!failure.empty()) WriteStatus(ui, failure);
}

void EditPrinterCodesItem(App& app, OpenMenu&) {
  EditPrinterCodes(app);
}

constexpr MenuItem<App> kPrintMenu[] = {
    {" Print label        ", PrintLabelItem},
    {" Edit printer codes ", EditPrinterCodesItem},
};

}  // namespace

const MenuDef& PrintMenuDef() {
  static const MenuDef def = MenuOf<App>(kPrintMenu, 19, 20, 24);
  return def;
}

void PrintMenu(App& app, int& exitKey) {
  RunPullDown(app.ui, PrintMenuDef(), exitKey,
              [&app](OpenMenu& menu, int) { RunMenuItem<App>(kPrintMenu, app, menu); });
}

}  // namespace tagdex
