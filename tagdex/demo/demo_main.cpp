// SPDX-License-Identifier: MIT
// tagdex_demo: the label manager's screen, menus and label form editor on a
// real terminal, without files or printing. File/Exit to DOS ends it; Edit
// "Select key" shows the dialog box input, "Update record" edits the form.
// With TAGDEX_DEMO_MARK set, it writes its process id to that file at start
// and "hook" when a terminating signal runs the shutdown hook (where the
// label manager closes its files).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "edit_menu.h"
#include "file_menu.h"
#include "form_editor.h"
#include "label_form.h"
#include "line_input.h"
#include "main_screen.h"
#include "menu.h"
#include "menu_bar.h"
#include "print_menu.h"
#include "rect.h"
#include "status_line.h"
#include "terminal.h"
#include "ui.h"

namespace tagdex {
namespace {

struct Demo {
  Ui ui;
  Form label = MakeLabelForm();
  bool quit = false;
};

void Message(Demo& d, const std::string& text) {
  SetNormal(d.ui);
  ClearStatusLine(d.ui);
  WriteText(d.ui.screen, text.substr(0, kCols));
}

void SelectKey(Demo& d, OpenMenu& m) {
  ClearStatusLine(d.ui);
  SaveRect(d.ui, m.dialog, 2, 28, 2, 70);
  Locate(d.ui.screen, 2, 28);
  SetReverse(d.ui);
  WriteText(d.ui.screen, std::string(28, ' '));
  Locate(d.ui.screen, 2, 28);
  std::string key = PromptedInput(d.ui, "key:", 24);
  RestoreRect(d.ui, m.dialog, 2, 28, 2, 70);
  if (!key.empty()) Message(d, "Key='" + key + "'");
}

void Command(Demo& d, const MenuDef& def, OpenMenu& m, int item) {
  if (&def == &FileMenuDef() && item == 4) {
    d.quit = true;
    return;
  }
  if (&def == &EditMenuDef() && item == 1) {
    SelectKey(d, m);
  } else if (&def == &EditMenuDef() && item == 3) {
    ClearStatusLine(d.ui);
    RunLabelForm(d.ui, d.label);
    Message(d, "Edited (the demo keeps the label in memory only)");
  } else {
    Message(d, "Demo:" + def.items[static_cast<size_t>(item - 1)]);
  }
}

// The ring of menus on the menu bar: Alt+F, Alt+E, Alt+P open them, Left
// and Right move to the neighbour, Esc returns to the idle bar.
int Run(Demo& d) {
  DrawMainScreen(d.ui, d.label);
  int pick = 0;
  bool extended = false;
  while (!d.quit) {
    if (pick == 0) {
      Key k = ReadKey(d.ui);
      pick = k.code;
      extended = k.extended;
    }
    const MenuBarEntry* entry = extended ? MenuBarEntryOf(pick) : nullptr;
    int exitKey = 0;
    if (entry == nullptr) {
      pick = 0;
    } else {
      ShowEscHint(d.ui, true);
      RunPullDown(d.ui, entry->def(), exitKey, [&](OpenMenu& m, int item) {
        Command(d, entry->def(), m, item);
        m.close = d.quit;
      });
      if (exitKey == kScanLeft || exitKey == kScanRight) pick = NeighbourOf(*entry, exitKey);
    }
    ShowEscHint(d.ui, false);
    if (exitKey == kEsc) pick = 0;
  }
  Locate(d.ui.screen, 24, 1);
  d.ui.backend.present(d.ui.backend.ctx, d.ui.screen);
  return 0;
}

}  // namespace
}  // namespace tagdex

namespace {

void MarkShutdown(void* path) {
  if (FILE* f = std::fopen(static_cast<const char*>(path), "a")) {
    std::fputs("hook\n", f);
    std::fclose(f);
  }
}

}  // namespace

int main() {
  tagdex::Demo demo;
  if (!tagdex::OpenTerminal(demo.ui.backend)) {
    std::fputs("tagdex_demo: needs a terminal\n", stderr);
    return 1;
  }
  if (char* mark = std::getenv("TAGDEX_DEMO_MARK")) {
    if (FILE* f = std::fopen(mark, "w")) {
      std::fprintf(f, "%ld\n", static_cast<long>(getpid()));
      std::fclose(f);
    }
    tagdex::SetTerminalShutdownHook(MarkShutdown, mark);
  }
  int rc = tagdex::Run(demo);
  tagdex::CloseTerminal(&demo.ui.screen);
  return rc;
}
