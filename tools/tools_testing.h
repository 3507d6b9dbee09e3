// SPDX-License-Identifier: MIT
// Makes and reads key and data files through the public API, for the tools'
// tests. Handles 7 are used, so that they never meet kbload's handles.
//
// Shared by the fault and kill tests: runs kbdump (with or without
// --salvage) into kbload and kbcheck on the result, in this process, and
// answers what the rebuilt files hold.
#ifndef KEYBOX_TOOLS_TOOLS_TESTING_H_
#define KEYBOX_TOOLS_TOOLS_TESTING_H_

#include <gtest/gtest.h>
#include <keybox/keybox.h>

#include <map>
#include <sstream>
#include <string>

#include "check_tool.h"
#include "dump_tool.h"
#include "load_tool.h"

namespace keybox::tools {

inline constexpr std::int16_t kTestHandle = 7;

// Every key of the pair with its record, walked forwards; the walk's final
// status must be "end of file" or "empty file".
inline std::map<std::string, std::string> ReadPair(const std::string& keyFile,
                                                   const std::string& dataFile) {
  std::map<std::string, std::string> out;
  EXPECT_EQ(OpenKeyFile(keyFile, kTestHandle), kOk);
  EXPECT_EQ(OpenDataFile(dataFile, kTestHandle), kOk);
  std::string key, record;
  std::int16_t status = GetFirst(kTestHandle, kTestHandle, key, record);
  for (int guard = 0; status == kOk && guard < 10000000; ++guard) {
    out[key] = record;
    status = GetNext(kTestHandle, kTestHandle, key, record);
  }
  EXPECT_TRUE(status == kEndOfFile || status == kEmptyFile) << status;
  EXPECT_EQ(CloseKeyFile(kTestHandle), kOk);
  EXPECT_EQ(CloseDataFile(kTestHandle), kOk);
  return out;
}

// Creates a pair and adds `records` (key -> record) to it.
inline void MakePair(const std::string& keyFile, const std::string& dataFile, int keyLength,
                     int recordLength, const std::map<std::string, std::string>& records) {
  ASSERT_EQ(CreateKeyFile(keyFile, static_cast<std::int16_t>(keyLength)), kOk);
  ASSERT_EQ(CreateDataFile(dataFile, static_cast<std::int16_t>(recordLength)), kOk);
  ASSERT_EQ(OpenKeyFile(keyFile, kTestHandle), kOk);
  ASSERT_EQ(OpenDataFile(dataFile, kTestHandle), kOk);
  for (const auto& [k, r] : records) {
    std::string key = k, record = r;
    ASSERT_EQ(AddRecord(kTestHandle, kTestHandle, key, record), kOk);
  }
  ASSERT_EQ(CloseKeyFile(kTestHandle), kOk);
  ASSERT_EQ(CloseDataFile(kTestHandle), kOk);
}

}  // namespace keybox::tools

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

#endif  // KEYBOX_TOOLS_TOOLS_TESTING_H_
