// The PC text palette on a terminal: DOS and ANSI number the colours
// differently (DOS 1 is blue, ANSI 1 is red).
#pragma once

namespace tagdex {

// The ANSI colour number (0-15) of a DOS colour (0-15).
int DosToAnsiColor(int dos);

}  // namespace tagdex
