// SPDX-License-Identifier: MIT
// The terminal backend (ncurses, wide-character build). It shows the screen
// model at the top-left of the terminal, drawing only the cells that changed,
// decodes the terminal's keys, and restores the terminal on every way out:
// CloseTerminal, exit(), and SIGTERM, SIGHUP, SIGINT and SIGQUIT. One
// terminal per process.
#ifndef TAGDEX_SRC_TERMINAL_H_
#define TAGDEX_SRC_TERMINAL_H_

#include "backend.h"

namespace tagdex {

// Takes over the terminal; false (with nothing changed) when stdin/stdout is
// not a usable terminal.
bool OpenTerminal(Backend& out);
// Gives the terminal back in its original modes. Safe to call more than once.
// With `finalScreen`, the program's last screen stays visible as DOS leaves
// it: on a terminal that switches back to the screen from before the program
// started, the rows above the final cursor row are written out again as
// text, so that the shell continues on the line where the cursor was.
void CloseTerminal(const Screen* finalScreen = nullptr);

// Runs once, in the program's normal flow, when a terminating signal arrived
// (or the terminal went away): for closing files before the terminal is
// restored and the program ends with that signal.
void SetTerminalShutdownHook(void (*hook)(void* ctx), void* ctx);

}  // namespace tagdex

#endif  // TAGDEX_SRC_TERMINAL_H_
