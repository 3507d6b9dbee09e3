// The printer channel: where printed labels go.
//
// TAGDEX_PRINTER names a file or device that receives the bytes, opened for
// appending; a value beginning with "|" is a command (run by /bin/sh) that
// receives the bytes on its standard input. Unset or empty: the file
// tagdex.prn in the current directory. Bytes pass unchanged, each label is
// written through at once, and the channel stays open until it is closed.
// The command's own output is discarded: it would write over the screen.
//
// A channel that fails (cannot be opened, a write fails, the command has
// ended) is closed again; the next send opens it anew.
#ifndef TAGDEX_APP_PRINTER_CHANNEL_H_
#define TAGDEX_APP_PRINTER_CHANNEL_H_

#include <sys/types.h>

#include <string>
#include <string_view>

namespace tagdex {

struct PrinterChannel {
  std::string target;  // file or device name, or the command
  bool is_command = false;
  int fd = -1;
  pid_t pid = -1;            // the running command
  std::string error;         // what the last failure was, for the status line
  int close_wait_ms = 5000;  // how long closing waits for the command to end
};

inline constexpr std::string_view kDefaultPrinterFile = "tagdex.prn";

// A closed channel for a TAGDEX_PRINTER value (null when unset).
PrinterChannel PrinterFromSetting(const char* setting);

bool PrinterIsOpen(const PrinterChannel& p);

// Opens the channel if it is not open. False on failure, with p.error set.
bool OpenPrinter(PrinterChannel& p);

// Sends the bytes of one label, opening the channel first when needed. False
// when the channel could not be opened or a write failed (p.error set, the
// channel closed, the rest of the bytes not sent).
bool SendToPrinter(PrinterChannel& p, std::string_view bytes);

// Closes the channel; for a command, waits until it has ended, for at most
// close_wait_ms.
void ClosePrinter(PrinterChannel& p);

// "Printer not ready (reason) 'target'" with the target shortened to fit
// the status line.
std::string PrinterFailureText(const PrinterChannel& p);

}  // namespace tagdex

#endif  // TAGDEX_APP_PRINTER_CHANNEL_H_
