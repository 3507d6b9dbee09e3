// SPDX-License-Identifier: MIT
// PACETEST: how fast the KEYBOX library inserts keys.
#include <keybox/keybox.h>
#include <unistd.h>

#include <iostream>
#include <string_view>

#include "pacetest.h"

namespace {

// Starts the timing program: without arguments it connects the standard streams, the KEYBOX
// library and the steady clock to RunPacetest and returns its code. An argument is answered here
// before any dialogue, and just the first one is looked at.
constexpr const char* kUsage =
    "Usage: pacetest\n"
    "PACETEST times PutKey or AddRecord calls of the KEYBOX library: it asks for\n"
    "a drive, a test and a count, creates scratch files on the drive, reports the\n"
    "seconds taken and deletes the files.\n"
    "  --help     this text\n"
    "  --version  the version\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    const std::string_view arg = argv[1];
    if (arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "pacetest " << KEYBOX_VERSION_MAJOR << "." << KEYBOX_VERSION_MINOR << "\n";
      return 0;
    }
    std::cerr << "pacetest: unexpected argument " << arg << "\nTry 'pacetest --help'.\n";
    // Differs from 1, which RunPacetest returns when a library call fails.
    return 2;
  }
  pacetest::PaceConsole console;
  console.in = &std::cin;
  console.out = &std::cout;
  console.screenIsTerminal = isatty(STDOUT_FILENO) == 1;
  // A terminal already shows what is typed, so echoing there would print the answers twice.
  console.echoInput = isatty(STDIN_FILENO) != 1;
  return pacetest::RunPacetest(console, pacetest::KeyboxLibrary(), pacetest::SteadySeconds);
}
