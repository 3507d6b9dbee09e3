// SPDX-License-Identifier: MIT
// The command-line modes of tagdex, run without the terminal:
//   tagdex --export NAME [FILE.csv]
//   tagdex --import NAME FILE.csv [--replace] [--key COLUMN --lines COL,COL,...]
//                                 [--style KEY] [--cut-keys] [--new-index]
//                                 [--delimiter D] [--encoding E]
//   tagdex --print NAME [--from KEY] [--to KEY] [--pitch INCHES]
//   tagdex --pdf NAME OUT.pdf [--sheet SHEET] [--skip N] [--margin MM]
//                             [--pitch INCHES] [--from KEY] [--to KEY]
//   tagdex --sheets [WORD]
// NAME.DAT and NAME.IND are the label files, found as at the interactive
// start (ResolveDosName). Every mode writes a one-line summary on standard
// error, after one line for each label it refused, skipped, cut or found
// overprinting. A usage error is one line and "Try 'tagdex --help'."; a
// file error names the path as given and the cause.
#ifndef TAGDEX_APP_BATCH_MODES_H_
#define TAGDEX_APP_BATCH_MODES_H_

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tagdex {

// Exit codes of the modes.
inline constexpr int kBatchOk = 0;
inline constexpr int kBatchRefused = 1;  // some labels were refused, cut or overprinting
inline constexpr int kBatchFailed = 2;   // a usage or file error

// The --help lines of the modes.
extern const char* const kBatchUsage;

// Whether the first argument names one of the modes.
bool IsBatchMode(std::string_view first);

// Runs the mode named by args[0] with the rest of the arguments; the CSV of
// --export without a file and the list of --sheets go to `out`, every report
// to `err`. Printed labels go to the printer target of `printerSetting`
// (TAGDEX_PRINTER); label templates come from the directories of
// TAGDEX_TEMPLATES.
int RunBatchMode(const std::vector<std::string>& args, const char* printerSetting, std::FILE* out,
                 std::FILE* err);

// The data and key file names for a NAME: NAME.DAT and NAME.IND as
// ResolveDosName gives them (existing entries matched without regard to
// case, new parts upper-cased).
void LabelFileNames(std::string_view name, std::string& dataName, std::string& keyName);

}  // namespace tagdex

#endif  // TAGDEX_APP_BATCH_MODES_H_
