// Shared by the fault and kill tests: runs kbdump (with or without
// --salvage) into kbload and kbcheck on the result, in this process, and
// answers what the rebuilt files hold.
#ifndef KEYBOX_TOOLS_RECOVERY_TESTING_H_
#define KEYBOX_TOOLS_RECOVERY_TESTING_H_

#include <map>
#include <sstream>
#include <string>

#include "check_tool.h"
#include "dump_tool.h"
#include "library_files_testing.h"
#include "load_tool.h"

namespace keybox::tools {

struct Recovery {
  int checkCode = -1;                       // kbcheck on the damaged files
  int dumpCode = -1;                        // kbdump
  int loadCode = -1;                        // kbload
  int recheckCode = -1;                     // kbcheck on the rebuilt files
  std::map<std::string, std::string> keys;  // what the rebuilt files hold
  std::string messages;                     // everything the tools said
};

// Rebuilds keyFile/dataFile into rebuilt.ind/rebuilt.dat beside `dir`'s
// other files (which must not exist yet).
inline Recovery Recover(const std::string& keyFile, const std::string& dataFile,
                        const std::string& outKey, const std::string& outData, bool salvage) {
  Recovery r;
  std::ostringstream checkOut, err, dump, loadOut;
  r.checkCode = RunCheck({keyFile, dataFile}, checkOut, err);
  std::vector<std::string> args;
  if (salvage) args.push_back("--salvage");
  args.push_back(keyFile);
  args.push_back(dataFile);
  r.dumpCode = RunDump(args, dump, err);
  std::istringstream in(dump.str());
  r.loadCode = RunLoad({outKey, outData}, in, loadOut, err);
  std::ostringstream recheck;
  r.recheckCode = RunCheck({outKey, outData}, recheck, err);
  r.messages = checkOut.str() + err.str() + recheck.str();
  if (r.loadCode != 2) r.keys = ReadPair(outKey, outData);
  return r;
}

}  // namespace keybox::tools

#endif  // KEYBOX_TOOLS_RECOVERY_TESTING_H_
