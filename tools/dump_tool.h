// SPDX-License-Identifier: MIT
// kbdump: writes the keys of a key file with their records as a dump.
#ifndef KEYBOX_TOOLS_DUMP_TOOL_H_
#define KEYBOX_TOOLS_DUMP_TOOL_H_

#include <ostream>
#include <string>
#include <vector>

namespace keybox::tools {

extern const char kDumpUsage[];

// Runs kbdump with its arguments (program name excluded); the dump goes to
// `out`, messages to `err`. Answers the exit code: 0 for a complete dump of
// an undamaged pair, 1 when something was skipped or found damaged, 2 for a
// usage error or files that cannot be read.
int RunDump(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace keybox::tools

#endif  // KEYBOX_TOOLS_DUMP_TOOL_H_
