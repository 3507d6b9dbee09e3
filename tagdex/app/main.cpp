// SPDX-License-Identifier: MIT
// tagdex [NAME]: the mail label manager on the terminal; tagdex --export,
// --import, --print, --pdf: its modes without the terminal.
#include <keybox/keybox.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "batch_modes.h"
#include "terminal.h"

namespace {

constexpr const char* kUsage =
    "Usage: tagdex [NAME]\n"
    "       tagdex --export | --import | --print | --pdf NAME ...\n"
    "\n"
    "TAGDEX, the mail label manager. With NAME, the data file NAME.DAT and the\n"
    "index file NAME.IND are opened at start-up; names match existing files\n"
    "without regard to case, and a name that matches nothing is upper-cased.\n"
    "Printed labels go to the file or device named by TAGDEX_PRINTER, or to a\n"
    "command that receives them on its input when the value begins with \"|\";\n"
    "unset, to the file tagdex.prn in the current directory.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Modes without the terminal:\n";

void CloseOnSignal(void* ctx) {
  tagdex::CloseEverything(*static_cast<tagdex::App*>(ctx));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    std::string_view first = argv[1];
    if (first == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(tagdex::kBatchUsage, stdout);
      return 0;
    }
    if (first == "--version") {
      std::int16_t v = 0;
      keybox::GetVersion(v);
      std::printf("tagdex %d.%02d (KEYBOX %d.%02d)\n", v / 100, v % 100, v / 100, v % 100);
      return 0;
    }
    if (tagdex::IsBatchMode(first)) {
      return tagdex::RunBatchMode(std::vector<std::string>(argv + 1, argv + argc),
                                  std::getenv("TAGDEX_PRINTER"), stdout, stderr);
    }
    // A NAME never starts with "-" here: that is an option this program
    // does not have, not a file to open.
    if (first.size() > 1 && first[0] == '-') {
      std::fprintf(stderr, "tagdex: unknown option %s\nTry 'tagdex --help'.\n", argv[1]);
      return tagdex::kBatchFailed;
    }
  }
  // The command tail: the arguments as DOS would have passed them.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }

  tagdex::App app;
  tagdex::InitApp(app, std::getenv("TAGDEX_PRINTER"));
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || !tagdex::OpenTerminal(app.ui.backend)) {
    std::fputs("tagdex: needs a terminal\n", stderr);
    return 1;
  }
  tagdex::SetTerminalShutdownHook(CloseOnSignal, &app);
  int rc = tagdex::RunTagdex(app, tail);
  // The last screen stays as the program left it, the cursor on row 24.
  app.ui.backend.present(app.ui.backend.ctx, app.ui.screen);
  tagdex::CloseTerminal(&app.ui.screen);
  return rc;
}
