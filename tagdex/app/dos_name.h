// SPDX-License-Identifier: MIT
// File names as DOS matched them: without regard to case.
#ifndef TAGDEX_APP_DOS_NAME_H_
#define TAGDEX_APP_DOS_NAME_H_

#include <string>
#include <string_view>

namespace tagdex {

// The host name for a name the user typed. Each part of the path that names
// an existing directory entry without regard to case (a to z) becomes that
// entry's name, the upper-case spelling first, then the spelling typed, then
// any other; a part that names nothing is upper-cased (a to z), so that new
// files are created with upper-case names. A name with a drive prefix
// ("A:") is upper-cased whole, as the drive's directory is the library's.
std::string ResolveDosName(std::string_view typed);

}  // namespace tagdex

#endif  // TAGDEX_APP_DOS_NAME_H_
