// The terminal backend (ncurses, wide-character build). It shows the screen
// model at the top-left of the terminal, drawing only the cells that changed,
// decodes the terminal's keys, and restores the terminal on every way out:
// CloseTerminal, exit(), and SIGTERM, SIGHUP, SIGINT and SIGQUIT. One
// terminal per process.
#pragma once

#include "backend.h"

namespace tagdex {

// Takes over the terminal; false (with nothing changed) when stdin/stdout is
// not a usable terminal.
bool OpenTerminal(Backend& out);
// Gives the terminal back in its original modes; the cursor is left at the
// bottom-left. Safe to call more than once.
void CloseTerminal();

// Runs once, in the program's normal flow, when a terminating signal arrived
// (or the terminal went away): for closing files before the terminal is
// restored and the program ends with that signal.
void SetTerminalShutdownHook(void (*hook)(void* ctx), void* ctx);

}  // namespace tagdex
