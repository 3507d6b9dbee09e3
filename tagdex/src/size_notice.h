// SPDX-License-Identifier: MIT
// What a terminal too small for the 80x25 screen shows instead of it.
#ifndef TAGDEX_SRC_SIZE_NOTICE_H_
#define TAGDEX_SRC_SIZE_NOTICE_H_

#include <string>
#include <vector>

namespace tagdex {

// True when a terminal of cols x rows can show the whole screen.
bool TerminalFits(int cols, int rows);

// The notice naming the size needed and the size there is, and that keys
// are ignored while it is up, broken into lines no wider than `cols` and no
// more than `rows` of them.
std::vector<std::string> TooSmallNotice(int cols, int rows);

}  // namespace tagdex

#endif  // TAGDEX_SRC_SIZE_NOTICE_H_
