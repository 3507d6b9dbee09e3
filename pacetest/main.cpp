// PACETEST: how fast the KEYBOX library inserts keys.
#include <unistd.h>

#include <iostream>

#include "pacetest.h"

int main() {
  pacetest::PaceConsole console;
  console.in = &std::cin;
  console.out = &std::cout;
  console.screenIsTerminal = isatty(STDOUT_FILENO) == 1;
  console.echoInput = isatty(STDIN_FILENO) != 1;
  return pacetest::RunPacetest(console, pacetest::KeyboxLibrary(), pacetest::SteadySeconds);
}
