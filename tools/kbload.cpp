// SPDX-License-Identifier: MIT
// kbload: see load_tool.h.
#include <iostream>

#include "load_tool.h"

// Connects RunLoad to the standard streams, the dump arriving on std::cin, and returns its result.
int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return keybox::tools::RunLoad(args, std::cin, std::cout, std::cerr);
}
