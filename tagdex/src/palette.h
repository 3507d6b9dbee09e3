// SPDX-License-Identifier: MIT
// The PC text palette on a terminal: DOS and ANSI number the colours
// differently (DOS 1 is blue, ANSI 1 is red).
#ifndef TAGDEX_SRC_PALETTE_H_
#define TAGDEX_SRC_PALETTE_H_

namespace tagdex {

// The ANSI colour number (0-15) of a DOS colour (0-15).
int DosToAnsiColor(int dos);

}  // namespace tagdex

#endif  // TAGDEX_SRC_PALETTE_H_
