// SPDX-License-Identifier: MIT
#include "palette.h"

namespace tagdex {

int DosToAnsiColor(int dos) {
  // DOS: black, blue, green, cyan, red, magenta, brown, light grey.
  // ANSI: black, red, green, yellow, blue, magenta, cyan, white.
  static constexpr int kLow[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kLow[dos & 7] | (dos & 8);
}

}  // namespace tagdex
