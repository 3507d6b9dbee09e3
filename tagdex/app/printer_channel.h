// SPDX-License-Identifier: MIT
// The printer channel: where printed labels go.
//
// TAGDEX_PRINTER names a file or device that receives the bytes, opened for
// appending; a value beginning with "|" is a command, run by /bin/sh once
// for every label printed with the label's bytes on its standard input, so
// that each label is a job of its own (a spooler prints it at once). Unset
// or empty: the file tagdex.prn in the current directory. Bytes pass
// unchanged and each label is written through at once. A command's standard
// output is discarded (it would write over the screen); the first line of
// its standard error is kept for the message when it fails.
//
// A file or device that fails (cannot be opened, a write fails) is closed
// again; the next send opens it anew. A FIFO is opened without waiting for
// a reader: without one it is not ready, and the next send tries again.
#ifndef TAGDEX_APP_PRINTER_CHANNEL_H_
#define TAGDEX_APP_PRINTER_CHANNEL_H_

#include <string>
#include <string_view>

namespace tagdex {

struct PrinterChannel {
  std::string target;  // file or device name, or the command
  bool isCommand = false;
  int fd = -1;
  std::string error;  // what the last failure was, for the status line
  // How long one print command may run before it is stopped and the label
  // reported not printed: long enough for a spooler to take a job.
  int jobWaitMs = 10000;
};

inline constexpr std::string_view kDefaultPrinterFile = "tagdex.prn";

// A closed channel for a TAGDEX_PRINTER value (null when unset).
PrinterChannel PrinterFromSetting(const char* setting);

bool PrinterIsOpen(const PrinterChannel& p);

// Opens the channel if it is not open (a command has nothing to open: true).
// False on failure, with p.error set.
bool OpenPrinter(PrinterChannel& p);

// Sends the bytes of one label, opening the channel first when needed. False
// when the channel could not be opened or a write failed (p.error set, the
// channel closed, the rest of the bytes not sent). For a command: runs it
// with the bytes on its input and waits until it ends, for at most
// jobWaitMs (then it is killed); false when it cannot start, ends with a
// non-zero status or by a signal, or takes the bytes only in part.
bool SendToPrinter(PrinterChannel& p, std::string_view bytes);

// Closes the channel.
void ClosePrinter(PrinterChannel& p);

// "Printer not ready (reason) 'target'" with the target shortened to fit
// the status line.
std::string PrinterFailureText(const PrinterChannel& p);

}  // namespace tagdex

#endif  // TAGDEX_APP_PRINTER_CHANNEL_H_
