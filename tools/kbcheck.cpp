// SPDX-License-Identifier: MIT
// kbcheck: see check_tool.h.
#include <iostream>

#include "check_tool.h"

// Hands the arguments after the program name to RunCheck, whose result becomes the exit status.
int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return keybox::tools::RunCheck(args, std::cout, std::cerr);
}
