// SPDX-License-Identifier: MIT
// kbload: builds a new key file and data file from a dump.
#ifndef KEYBOX_TOOLS_LOAD_TOOL_H_
#define KEYBOX_TOOLS_LOAD_TOOL_H_

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace keybox::tools {

extern const char kLoadUsage[];

// The library handles kbload works on.
inline constexpr std::int16_t kLoadKeyHandle = 9;
inline constexpr std::int16_t kLoadDataHandle = 9;

// Runs kbload with its arguments (program name excluded), reading the dump
// from `in`. Exit code: 0 when every entry was added, 1 when some line could
// not be added or the dump is cut off, 2 for a usage error, a bad dump header,
// files that exist already or cannot be created.
int RunLoad(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
            std::ostream& err);

}  // namespace keybox::tools

#endif  // KEYBOX_TOOLS_LOAD_TOOL_H_
