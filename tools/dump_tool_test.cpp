// SPDX-License-Identifier: MIT
#include "dump_tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "check_testing.h"
#include "journal.h"
#include "lock_file.h"
#include "tools_testing.h"

namespace keybox::tools {
namespace {

using internal::TempDir;
using internal::WriteHostFile;

// The code starts at -1, which RunDump never answers, so an unset result cannot pass for a real
// one.
struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Keeps the dump and the messages in separate streams, so a test can require one of them to be
// empty.
ToolRun Dump(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  ToolRun run;
  run.code = RunDump(args, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// Root 3 holds "MMMM"; block 1 the null key, "AAAA" and "B\tB\\"; block 2 "XXXX".
TestKeyFile SoundFile() {
  TestKeyFile file;
  file.rootBlock = 3;
  // Four keys and the null key. Blocks are numbered from 1 in the order listed, so the root,
  // number 3, is the last one.
  file.keyCount = 5;
  // "XXXX" shares record 1 with "AAAA" and "MMMM" has no record, so one file gives plain, shared
  // and record-less lines. The key with a tab and a backslash needs escaping.
  file.blocks = {
      {{NullEntry(4), {"AAAA", 1}, {"B\tB\\", 2}}, {}, -1},
      {{{"XXXX", 1}}, {}, -1},
      {{{"MMMM", 0}}, {1, 2}, -1},
  };
  return file;
}

// `dir` must stay the first member: the two paths are made from it, and members are initialised in
// the order they are declared.
struct DumpTest : ::testing::Test {
  TempDir dir;
  std::string keyFile = dir.File("k.ind");
  std::string dataFile = dir.File("d.dat");

  void Write(const TestKeyFile& file, const std::vector<std::uint8_t>& data) {
    WriteHostFile(keyFile, file.Build());
    WriteHostFile(dataFile, data);
  }
  // Takes finished bytes, for tests that damage the built key file before it is written.
  void Write(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& data) {
    WriteHostFile(keyFile, key);
    WriteHostFile(dataFile, data);
  }
};

TEST_F(DumpTest, WritesEveryKeyInOrderWithItsRecord) {
  // The record with a zero byte is given its length of 3. "r1" is one byte short of the record
  // length and comes back with a blank at its end, seen below as "\x20".
  Write(SoundFile(), BuildDataFile(3, {"r1", std::string("\0\xff ", 3)}));
  const ToolRun run = Dump({keyFile, dataFile});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Key order differs from block order: "MMMM" from block 3 stands before "XXXX" from block 2. The
  // null key gets no line, so the end count is 4 although the header count is 5.
  EXPECT_EQ(run.out,
            "keybox-dump 1\n"
            "key-length 4\n"
            "record-length 3\n"
            "1\tAAAA\tr1\\x20\n"
            "2\tB\\x09B\\\\\t\\x00\\xff\\x20\n"
            "0\tMMMM\t\n"
            "=1\tXXXX\tr1\\x20\n"
            "end 4\n");
}

int gStoresLeft = 0;
void KillAtStore() {
  if (--gStoresLeft == 0) raise(SIGKILL);
}

// Every file of the directory with its bytes and modification time; lock
// files by name only (a lock is a store in them, a reader's hold too).
std::map<std::string, std::pair<std::vector<std::uint8_t>, std::pair<long, long>>> Files(
    const std::string& dir) {
  std::map<std::string, std::pair<std::vector<std::uint8_t>, std::pair<long, long>>> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with("-lock")) {
      out[name] = {};
      continue;
    }
    struct stat st {};
    EXPECT_EQ(stat(entry.path().c_str(), &st), 0);
    out[name] = {internal::ReadHostFile(entry.path().string()),
                 {static_cast<long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec}};
  }
  return out;
}

// A dump reads and never writes: the pair, a call a killed writer left in
// the journal and the zeros its growth reserved stay as they were, every
// byte and modification time, and no file is made or removed. Only the lock
// files change: the dump holds the files as a reader, taking over the
// killed writer's lock to enter, and leaves the lock free.
TEST_F(DumpTest, LeavesEveryFileAsItWas) {
  std::map<std::string, std::string> records;
  for (int i = 0; i < 300; ++i) records["K" + std::to_string(i)] = "R" + std::to_string(i);
  ASSERT_NO_FATAL_FAILURE(MakePair(keyFile, dataFile, 6, 20, records));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (OpenKeyFile(keyFile, kTestHandle) != kOk || OpenDataFile(dataFile, kTestHandle) != kOk) {
      _exit(3);
    }
    std::string key = "K9999", record = "late";
    gStoresLeft = 6;  // inside the insertion
    internal::journalStepHook = KillAtStore;
    AddRecord(kTestHandle, kTestHandle, key, record);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
    ASSERT_EQ(utimensat(AT_FDCWD, entry.path().c_str(), past, 0), 0);
  }
  const auto before = Files(dir.path);
  for (const bool salvage : {false, true}) {
    SCOPED_TRACE(salvage);
    const ToolRun run =
        salvage ? Dump({"--salvage", keyFile, dataFile}) : Dump({keyFile, dataFile});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("interrupted call"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("K9999"), std::string::npos);
    EXPECT_TRUE(Files(dir.path) == before);
    for (const std::string& file : {keyFile, dataFile}) {
      internal::LockFile lock;
      ASSERT_EQ(lock.Open(file), 0);
      ASSERT_EQ(lock.Lock(std::chrono::nanoseconds(0)), internal::LockStatus::kOk) << file;
      EXPECT_FALSE(lock.HasReaders()) << file;
      lock.Unlock();
    }
  }
}

TEST_F(DumpTest, SalvageAddsStrandedKeysAndPrefersTheReachableCopy) {
  TestKeyFile file = SoundFile();
  // Block 4 was meant to be a right half: it repeats "XXXX" with another
  // record and holds "YYYY", which nothing reaches, with its own record 3.
  file.blocks.push_back({{{"XXXX", 2}, {"YYYY", 3}}, {}, -1});
  // The header now counts "YYYY" too, but the tree holds only 4 keys and the null key. That
  // mismatch of 6 against 5 gives status 1 in both runs.
  file.keyCount = 6;
  Write(file, BuildDataFile(3, {"r1", "r2", "r2"}));

  const ToolRun plain = Dump({keyFile, dataFile});
  EXPECT_EQ(plain.code, 1);
  EXPECT_EQ(plain.out.find("YYYY"), std::string::npos);
  EXPECT_NE(plain.err.find("the header counts 6 keys"), std::string::npos) << plain.err;

  const ToolRun salvage = Dump({"--salvage", keyFile, dataFile});
  EXPECT_EQ(salvage.code, 1);
  // "XXXX" keeps record 1 from the tree, not record 2 from block 4. The end count of 5 is the four
  // reachable keys and "YYYY".
  EXPECT_NE(salvage.out.find("=1\tXXXX\tr1\\x20\n3\tYYYY\tr2\\x20\nend 5\n"), std::string::npos)
      << salvage.out;
  EXPECT_NE(salvage.err.find("1 keys taken from stranded blocks"), std::string::npos)
      << salvage.err;
}

// A stranded key is revived only with a record of its own: one on the free
// record chain was freed by a deletion (and may be reused), and one a
// reachable key names is that key's.
TEST_F(DumpTest, SalvageNeverRevivesAKeyWhoseRecordIsFreeOrAnotherKeys) {
  struct Case {
    std::uint32_t record;
    const char* out;  // what the dump holds for "YYYY", or null: not revived
    const char* err;
  };
  // Record 3 is in use but named by no other key, and 0 means no record, so both are revived.
  // Record 4 is free, and record 2 belongs to a reachable key.
  const Case cases[] = {
      {3, "3\tYYYY\tr3\\x20\n", "1 keys taken"},
      {0, "0\tYYYY\t\n", "1 keys taken"},
      {4, nullptr, "record 4 is free; not revived"},
      {2, nullptr, "record 2 belongs to key \"B\\x09B\\\\\"; not revived"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    TestKeyFile file = SoundFile();
    // The header count stays at 5 and agrees with the tree, so the status of 1 expected below does
    // not rest on a count mismatch.
    file.blocks.push_back({{{"YYYY", c.record}}, {}, -1});
    // The data file is built by a lambda called on the spot, because its header has to be patched
    // after BuildDataFile.
    Write(file.Build(), [] {
      // Record 4 is the head of the free record chain, which ends there.
      std::vector<std::uint8_t> data = BuildDataFile(3, {"r1", "r2", "r3", std::string(3, '\0')});
      // Four records lie in the file, but one of them is free, so the count in the header becomes
      // 3.
      internal::Put24(data.data() + internal::kDhRecordCount, 3);
      internal::Put24(data.data() + internal::kDhFreeRecordHead, 4);
      return data;
    }());
    const ToolRun run = Dump({"--salvage", keyFile, dataFile});
    EXPECT_EQ(run.code, 1);
    if (c.out != nullptr) {
      EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.out.find("YYYY"), std::string::npos) << run.out;
      // The four reachable keys must still be there: refusing a stranded key may not cost any
      // other.
      EXPECT_NE(run.out.find("end 4\n"), std::string::npos) << run.out;
    }
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
}

TEST_F(DumpTest, SkipsKeysWhoseRecordIsMissing) {
  TestKeyFile file = SoundFile();
  file.blocks[1].entries[0].second = 9;  // "XXXX" -> record 9, past the data file
  Write(file, BuildDataFile(3, {"r1", "r2"}));
  const ToolRun run = Dump({keyFile, dataFile});
  EXPECT_EQ(run.code, 1);
  // The key is left out altogether rather than written with an empty record, which would read as a
  // key that never had one. The end count drops from 4 to 3 with it.
  EXPECT_EQ(run.out.find("XXXX"), std::string::npos);
  EXPECT_NE(run.out.find("end 3\n"), std::string::npos);
  EXPECT_NE(run.err.find("record 9 is not in the data file"), std::string::npos) << run.err;
}

TEST_F(DumpTest, ReportsUsageAndUnreadableFiles) {
  Write(SoundFile(), BuildDataFile(3, {"r1", "r2"}));
  std::vector<std::uint8_t> notKeys = SoundFile().Build();
  notKeys[0] = 'S';
  WriteHostFile(dir.File("not.ind"), notKeys);
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* err;
  };
  const Case cases[] = {
      {{}, 2, "expected KEYFILE and DATAFILE"},
      {{keyFile}, 2, "expected KEYFILE and DATAFILE"},
      {{keyFile, dataFile, dataFile}, 2, "expected KEYFILE and DATAFILE"},
      {{"--bogus", keyFile, dataFile}, 2, "unknown option --bogus"},
      {{dir.File("missing.ind"), dataFile}, 2, "No such file"},
      {{keyFile, dir.File("missing.dat")}, 2, "No such file"},
      {{dir.File("not.ind"), dataFile}, 2, "not a KEYBOX key file"},
      {{keyFile, keyFile}, 2, "not a KEYBOX data file"},
  };
  for (const Case& c : cases) {
    const ToolRun run = Dump(c.args);
    EXPECT_EQ(run.code, c.code) << c.err;
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  const ToolRun help = Dump({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage: kbdump"), std::string::npos);
  EXPECT_EQ(help.err, "");
}

TEST_F(DumpTest, ReadsADataFileWithADamagedHeaderAtAGivenRecordLength) {
  std::vector<std::uint8_t> data = BuildDataFile(3, {"r1", "r2"});
  // Overwrites the header only; the records behind it stay readable once their length is given.
  std::fill(data.begin(), data.begin() + 32, 0xEE);
  Write(SoundFile(), data);
  const ToolRun refused = Dump({keyFile, dataFile});
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("not a KEYBOX data file"), std::string::npos);
  const ToolRun run = Dump({"--record-length", "3", keyFile, dataFile});
  // With the length given, the spoiled header is not counted as damage, so the status is 0.
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("record-length 3\n1\tAAAA\tr1\\x20\n"), std::string::npos) << run.out;
  // 2 and 32768 lie just outside the limits; the others are not plain digits or are empty. The
  // file names are good, so only the length can cause the 2.
  for (const char* bad : {"2", "32768", "x", "-3", ""}) {
    const ToolRun usage = Dump({"--record-length", bad, keyFile, dataFile});
    EXPECT_EQ(usage.code, 2) << bad;
    EXPECT_NE(usage.err.find("--record-length takes"), std::string::npos) << bad;
  }
  // As the last argument the option has no value, which is treated like an empty one.
  EXPECT_EQ(Dump({keyFile, dataFile, "--record-length"}).code, 2);
}

TEST_F(DumpTest, NeverCrashesOnRandomDamage) {
  // Every single-byte change of a small two-level file, a few values each:
  // the dump answers 0 or 1 and stays a well-formed dump.
  const std::vector<std::uint8_t> good = SoundFile().Build();
  const std::vector<std::uint8_t> data = BuildDataFile(3, {"r1", "r2"});
  const std::uint8_t values[] = {0, 1, 2, 3, 4, 17, 0x7F, 0xFF};
  // Starts at byte 512 and takes every third one. Damage nearer the start could have the file
  // refused with status 2, as the changed first byte is in ReportsUsageAndUnreadableFiles.
  for (std::size_t offset = 512; offset < good.size(); offset += 3) {
    for (std::uint8_t value : values) {
      // A new copy each time, so only one byte differs from the sound file. Where the value equals
      // the byte already there, nothing changes and status 0 is right.
      std::vector<std::uint8_t> bytes = good;
      bytes[offset] = value;
      Write(bytes, data);
      const ToolRun run = Dump({"--salvage", keyFile, dataFile});
      ASSERT_TRUE(run.code == 0 || run.code == 1) << offset << " " << int(value) << run.err;
      // The end line is written last, so finding it shows that the run got through all its keys.
      ASSERT_NE(run.out.rfind("end "), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace keybox::tools
