// SPDX-License-Identifier: MIT
// kbdump: see dump_tool.h.
#include <iostream>

#include "dump_tool.h"

// Hands the arguments after the program name to RunDump, whose result becomes the exit status.
int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return keybox::tools::RunDump(args, std::cout, std::cerr);
}
