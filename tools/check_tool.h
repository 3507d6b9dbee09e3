// SPDX-License-Identifier: MIT
// kbcheck: runs the library's integrity checker on a key file and its data
// file and prints what it found. It never writes.
#ifndef KEYBOX_TOOLS_CHECK_TOOL_H_
#define KEYBOX_TOOLS_CHECK_TOOL_H_

#include <ostream>
#include <string>
#include <vector>

namespace keybox::tools {

extern const char kCheckUsage[];

// The exit code for files that are sound once the interrupted call their
// journal holds is rolled back (which the next open does): not damaged, but
// not as they are on disk either.
inline constexpr int kCheckPending = 3;

// Runs kbcheck with its arguments (program name excluded): the summary and
// the problems go to `out`, usage and open errors to `err`. Exit code: 0
// clean, 1 damaged, 2 usage or open error, kCheckPending.
int RunCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace keybox::tools

#endif  // KEYBOX_TOOLS_CHECK_TOOL_H_
