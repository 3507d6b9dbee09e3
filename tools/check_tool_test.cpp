// SPDX-License-Identifier: MIT
#include "check_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include "check_testing.h"
#include "commit_record.h"
#include "dump_tool.h"
#include "journal.h"
#include "lock_file.h"
#include "toolkit.h"
#include "tools_testing.h"

namespace keybox::tools {
namespace {

using internal::TempDir;
using internal::WriteHostFile;

// -1 is no exit code of RunCheck, so a run that was not filled in cannot pass for a result.
struct CheckRun {
  int code = -1;
  std::string out;
  std::string err;
};

CheckRun Check(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  CheckRun run;
  run.code = RunCheck(args, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

TEST(KbCheck, SummarisesACleanPair) {
  TempDir dir;
  std::map<std::string, std::string> records;
  // The keys run from key1000 to key1099, each exactly the 7 bytes of the key length.
  for (int i = 0; i < 100; ++i) records["key" + std::to_string(1000 + i)] = "r";
  MakePair(dir.File("k.ind"), dir.File("d.dat"), 7, 10, records);
  const CheckRun run = Check({dir.File("k.ind"), dir.File("d.dat")});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(run.err, "");
  // Matches three summary lines in one string, so their order and column alignment are tested too.
  // The 100 keys are the records put in; the null key is not among them.
  EXPECT_NE(run.out.find("  key length     7\n  keys           100\n  tree height    2\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  record length  10\n  live records   100\n  free records   0\n"),
            std::string::npos)
      << run.out;
  // The leading newline ties the match to a whole line holding nothing but the verdict.
  EXPECT_NE(run.out.find("\nclean\n"), std::string::npos);

  const CheckRun keysOnly = Check({dir.File("k.ind")});
  EXPECT_EQ(keysOnly.code, 0) << keysOnly.out;
  EXPECT_EQ(keysOnly.out.find("data file"), std::string::npos);
}

TEST(KbCheck, ListsEveryProblemWithItsBlock) {
  TempDir dir;
  TestKeyFile file;
  // Blocks are numbered from 1 in the order listed, so the root is the third one, with blocks 1
  // and 2 as its children. Reachable are three entries in block 1, one in block 2 and one in the
  // root: 5, against the 9 claimed below.
  file.rootBlock = 3;
  file.keyCount = 9;  // wrong: 5 with the null key
  file.blocks = {
      {{NullEntry(4), {"AAAA", 1}, {"BBBB", 2}}, {}, -1},
      {{{"XXXX", 1}}, {}, -1},
      {{{"MMMM", 2}}, {1, 2}, -1},
      {{{"QQQQ", 1}}, {}, -1},  // block 4: neither reachable nor free
  };
  WriteHostFile(dir.File("k.ind"), file.Build());
  WriteHostFile(dir.File("d.dat"), BuildDataFile(3, {"r1", "r2"}));
  const std::vector<std::uint8_t> before = internal::ReadHostFile(dir.File("k.ind"));
  const CheckRun run = Check({dir.File("k.ind"), dir.File("d.dat")});
  EXPECT_EQ(run.code, 1);
  // Only the block number and the start of the verdict are matched, which leaves the wording of
  // the single problems free to change.
  EXPECT_NE(run.out.find("block 4"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("damaged: "), std::string::npos) << run.out;
  EXPECT_EQ(internal::ReadHostFile(dir.File("k.ind")), before) << "kbcheck wrote to the file";
}

// A kill during a deletion can leave the key count above the keys the tree
// holds, as one during an insertion can leave it below: both are damage.
TEST(KbCheck, CallsAKeyCountAboveOrBelowTheTreeDamaged) {
  // The tree holds 3 keys, so 2 is the count too low and 4 and 5 are counts too high; 3 itself
  // would be sound.
  for (const std::uint32_t keyCount : {2u, 4u, 5u}) {
    SCOPED_TRACE(keyCount);
    TempDir dir;
    TestKeyFile file;
    file.keyCount = keyCount;  // 3 with the null key
    file.blocks = {{{NullEntry(4), {"AAAA", 1}, {"BBBB", 2}}, {}, -1}};
    WriteHostFile(dir.File("k.ind"), file.Build());
    WriteHostFile(dir.File("d.dat"), BuildDataFile(3, {"r1", "r2"}));
    const CheckRun run = Check({dir.File("k.ind"), dir.File("d.dat")});
    EXPECT_EQ(run.code, 1) << run.out;
    EXPECT_NE(run.out.find("key file: keyCount " + std::to_string(keyCount) +
                           ", but 3 keys are reachable"),
              std::string::npos)
        << run.out;
  }
}

// Runs kbdump in the same way as Check runs kbcheck. The dump text is the result; the exit code
// and the error text replace what the two pointers refer to, so both must be valid.
std::string DumpOf(const std::vector<std::string>& args, int* code, std::string* err) {
  std::ostringstream out, errors;
  *code = RunDump(args, out, errors);
  *err = errors.str();
  return out.str();
}

// A call interrupted after it saved the old bytes of the key header and
// block 1 in the journal and changed them: kbcheck and kbdump see the pair
// as the next open's rollback leaves it, say so, and write nothing.
TEST(KbCheck, ChecksAndDumpsAPendingJournalAsRolledBack) {
  struct Case {
    const char* name;
    bool damageJournal;  // an entry fails its checksum (power loss)
    int checkCode;
    const char* says;
  };
  // An intact journal gives the pending code. One with a damaged entry gives 1, because the saved
  // bytes can no longer be put back.
  const Case cases[] = {
      {"pending", false, kCheckPending, "clean once rolled back\n"},
      {"journal damaged", true, 1, "saved regions fail their checksum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string k = dir.File("k.ind"), d = dir.File("d.dat");
    MakePair(k, d, 4, 4, {{"A", "a"}, {"B", "b"}});
    int code = -1;
    std::string err;
    // The dump of the sound pair, taken before anything is changed, is what the later dump of the
    // interrupted pair must equal.
    const std::string before = DumpOf({k, d}, &code, &err);
    ASSERT_EQ(code, 0) << err;

    std::vector<std::uint8_t> bytes = internal::ReadHostFile(k);
    {
      internal::Journal journal;
      ASSERT_EQ(journal.Open(k), 0);
      // Begin is given the length before the call, which is what lets the rollback cut off the
      // block added below.
      ASSERT_TRUE(journal.Begin(bytes.size()));
      // The old bytes must be saved while they are still unchanged; saving them after the edits
      // below would make the rollback restore the damage.
      ASSERT_EQ(journal.SaveBefore(0, bytes.data(), 2 * internal::kBlockSize), 0);
      journal.Close(false);  // the call never ends
    }
    // Block 1 loses its last key and the header counts one more block; the
    // file grows by a block the rollback cuts off.
    bytes[internal::kBlockSize] = 2;
    internal::Put16(bytes.data() + internal::kKhNextBlock, 9);
    bytes.resize(bytes.size() + internal::kBlockSize, 0x55);
    WriteHostFile(k, bytes);
    if (c.damageJournal) {
      std::vector<std::uint8_t> journal = internal::ReadHostFile(k + "-journal");
      // Flipping a bit changes the byte whatever it held, so the checksum is sure to cover
      // different data.
      journal[64 + 24 + 100] ^= 1;  // a byte of the first entry's saved bytes
      WriteHostFile(k + "-journal", journal);
    }
    // Taken after the optional damage, so the comparison at the end is with exactly what the tools
    // were given.
    const std::vector<std::uint8_t> journalBefore = internal::ReadHostFile(k + "-journal");

    const CheckRun run = Check({k, d});
    EXPECT_EQ(run.code, c.checkCode) << run.out;
    // Expected in both cases: RunCheck prints the pending line before it looks at the damaged
    // regions.
    EXPECT_NE(run.out.find(k + ": interrupted call, rolled back at the next open"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    const std::string after = DumpOf({k, d}, &code, &err);
    EXPECT_NE(err.find("interrupted call, rolled back at the next open"), std::string::npos) << err;
    // Only an intact journal can bring back the original dump; with a damaged one the code alone
    // is compared.
    if (!c.damageJournal) {
      EXPECT_EQ(code, 0) << err;
      EXPECT_EQ(after, before);
    } else {
      EXPECT_EQ(code, 1) << err;
    }
    // The file must still hold the interrupted bytes, although both tools described it as rolled
    // back.
    EXPECT_EQ(internal::ReadHostFile(k), bytes) << "a tool wrote to the key file";
    EXPECT_EQ(internal::ReadHostFile(k + "-journal"), journalBefore) << "a tool wrote the journal";
  }
}

// Leaves k.ind with a pending journal: its header and block 1 saved, then
// block 1 cut to two entries; answers the bytes from before.
std::vector<std::uint8_t> InterruptACall(const std::string& k) {
  const std::vector<std::uint8_t> before = internal::ReadHostFile(k);
  internal::Journal journal;
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
  EXPECT_EQ(journal.Open(k), 0);
  EXPECT_TRUE(journal.Begin(before.size()));
  EXPECT_EQ(journal.SaveBefore(0, before.data(), 2 * internal::kBlockSize), 0);
  // Closing with false leaves the journal pending, as it would be after a call that was cut short.
  journal.Close(false);
  std::vector<std::uint8_t> bytes = before;
  bytes[internal::kBlockSize] = 2;
  WriteHostFile(k, bytes);
  return before;
}

// A linked journal is judged by its commit record: the record there, the
// transaction did not commit and is rolled back; gone, it committed and the
// file is checked as it is (here damaged by the change); refused, the next
// open fails, a problem.
TEST(KbCheck, LinkedJournalIsJudgedByItsCommitRecord) {
  enum class Fate { kKept, kRemoved, kSymlink };
  struct Case {
    Fate fate;
    int code;
    const char* says;
    const char* dumpSays;
  };
  const Case cases[] = {
      {Fate::kKept, kCheckPending, "transaction not committed (its commit record ", "interrupted"},
      {Fate::kRemoved, 1, "committed transaction (its commit record is gone)",
       "committed transaction"},
      {Fate::kSymlink, 1, "the commit record of the journal's transaction cannot be read (Too many",
       "cannot be read (Too many"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fate));
    TempDir dir;
    const std::string k = dir.File("k.ind"), d = dir.File("d.dat");
    MakePair(k, d, 4, 4, {{"A", "a"}, {"B", "b"}});
    internal::CommitRecord record;
    ASSERT_EQ(internal::CreateCommitRecord(k, {k, d}, false, record), 0);
    const std::vector<std::uint8_t> before = internal::ReadHostFile(k);
    {
      internal::Journal journal;
      ASSERT_EQ(journal.Open(k), 0);
      ASSERT_TRUE(journal.Begin(before.size()));
      ASSERT_EQ(journal.SaveLink(record), 0);
      ASSERT_EQ(journal.SaveBefore(0, before.data(), 2 * internal::kBlockSize), 0);
      journal.Close(false);
    }
    std::vector<std::uint8_t> bytes = before;
    bytes[internal::kBlockSize] = 2;
    WriteHostFile(k, bytes);
    if (c.fate != Fate::kKept) {
      ASSERT_EQ(internal::RemoveCommitRecord(record, false), 0);
    }
    if (c.fate == Fate::kSymlink) {
      ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), record.path.c_str()), 0);
    }

    const CheckRun run = Check({k, d});
    EXPECT_EQ(run.code, c.code) << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("lying"), std::string::npos) << run.out;
    int code = -1;
    std::string err;
    DumpOf({k, d}, &code, &err);
    EXPECT_NE(err.find(c.dumpSays), std::string::npos) << err;
    EXPECT_EQ(internal::ReadHostFile(k), bytes) << "a tool wrote to the key file";

    // A record of a commit killed before its first link: nothing needs it.
    internal::CommitRecord orphan;
    ASSERT_EQ(internal::CreateCommitRecord(k, {k, d}, false, orphan), 0);
    const CheckRun repair = Check({"--repair", k, d});
    switch (c.fate) {
      case Fate::kKept:
        EXPECT_EQ(repair.code, 0) << repair.out << repair.err;
        EXPECT_EQ(internal::ReadHostFile(k), before);
        EXPECT_FALSE(toolkit::Exists(record.path));  // no member is left pending
        EXPECT_FALSE(toolkit::Exists(orphan.path));  // swept under the lock
        break;
      case Fate::kRemoved:
        EXPECT_NE(repair.out.find(k + ": committed transaction's journal cleared (nothing "
                                      "restored)\n"),
                  std::string::npos)
            << repair.out;
        EXPECT_EQ(internal::ReadHostFile(k), bytes);
        EXPECT_FALSE(toolkit::Exists(k + "-journal"));
        break;
      case Fate::kSymlink:
        EXPECT_EQ(repair.code, 2) << repair.out << repair.err;
        EXPECT_NE(repair.err.find("the rollback failed: Too many levels of symbolic links"),
                  std::string::npos)
            << repair.err;
        EXPECT_EQ(internal::ReadHostFile(k), bytes);
        break;
    }
  }
}

TEST(KbCheck, RepairRollsThePendingJournalBackUnderTheLock) {
  TempDir dir;
  const std::string k = dir.File("k.ind"), d = dir.File("d.dat");
  MakePair(k, d, 4, 4, {{"A", "a"}, {"B", "b"}});
  const std::vector<std::uint8_t> before = InterruptACall(k);
  // Two states are kept: the sound bytes, which the repair must bring back, and the interrupted
  // ones, which a refused repair must leave alone.
  const std::vector<std::uint8_t> interrupted = internal::ReadHostFile(k);

  {
    // Another program holds the key file's lock: nothing is written.
    internal::LockFile lock;
    ASSERT_EQ(lock.Open(k), 0);
    std::promise<void> locked, release;
    // The two promises fix the order: the check starts only once the lock is held, and the lock is
    // given up only after the check has returned. Without the first, the repair could run before
    // the lock was taken and succeed.
    std::thread holder([&] {
      EXPECT_EQ(lock.Lock(), internal::LockStatus::kOk);
      locked.set_value();
      release.get_future().wait();
      lock.Unlock();
    });
    locked.get_future().wait();
    const CheckRun busy = Check({"--repair", k, d});
    // Has to come before the join, since the holder waits for it and the join would otherwise
    // never return.
    release.set_value();
    holder.join();
    EXPECT_EQ(busy.code, 2) << busy.out;
    EXPECT_NE(busy.err.find("229 (Lock already in force)"), std::string::npos) << busy.err;
    EXPECT_EQ(internal::ReadHostFile(k), interrupted);
    // The refused repair kept the journal, so a plain check still finds the call pending.
    EXPECT_EQ(Check({k, d}).code, kCheckPending);
  }

  const CheckRun run = Check({"--repair", k, d});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  // One region, because the header and block 1 were saved together by a single SaveBefore.
  EXPECT_NE(run.out.find(k + ": interrupted call rolled back (1 regions restored)\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\nclean\n"), std::string::npos) << run.out;
  EXPECT_EQ(internal::ReadHostFile(k), before);
  EXPECT_FALSE(toolkit::Exists(k + "-journal"));
  // With the journal gone a second repair has nothing to roll back and is no error.
  const CheckRun again = Check({"--repair", k, d});
  EXPECT_EQ(again.code, 0) << again.out;
  EXPECT_EQ(again.out.find("rolled back"), std::string::npos) << again.out;
}

// Runs kbcheck or kbdump on the pair.
int RunTool(bool dump, const std::string& k, const std::string& d, std::ostream& out,
            std::ostream& err) {
  return dump ? RunDump({k, d}, out, err) : RunCheck({k, d}, out, err);
}

// Another program's call holds the data file's lock when the tool starts:
// the tool waits for it up to the lock timeout, then reads the files if the
// call ended, or says 229 and reads nothing.
TEST(KbCheck, ToolsWaitForACallInProgressUpToTheLockTimeout) {
  struct Case {
    const char* name;
    bool dump;
    bool givenBack;  // the holder gives the lock back once the tool waits
    int code;
    const char* says;  // the tool's standard error, after the pair's names
  };
  const Case cases[] = {
      {"kbcheck, given back", false, true, 0, ""},
      {"kbcheck, held", false, false, 2,
       ": 229 (Lock already in force): another program is changing the files; nothing checked\n"},
      {"kbdump, given back", true, true, 0, ""},
      {"kbdump, held", true, false, 2,
       ": 229 (Lock already in force): another program is changing the files; nothing dumped\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string k = dir.File("k.ind"), d = dir.File("d.dat");
    MakePair(k, d, 4, 4, {{"A", "a"}, {"B", "b"}});
    internal::LockFile lock;
    ASSERT_EQ(lock.Open(d), 0);
    std::promise<void> locked;
    std::atomic<bool> toolDone{false};
    std::thread holder([&] {
      EXPECT_EQ(lock.Lock(), internal::LockStatus::kOk);
      locked.set_value();
      // The tool sets the waiters flag when it starts to wait.
      while (!toolDone.load() &&
             !(c.givenBack && (__atomic_load_n(lock.LockWord(), __ATOMIC_ACQUIRE) &
                               internal::LockFile::kLockWaiters))) {
        std::this_thread::yield();
      }
      lock.Unlock();
    });
    locked.get_future().wait();
    ASSERT_EQ(SetLockTimeout(c.givenBack ? 60000 : 50), kOk);
    std::ostringstream out, err;
    const int code = RunTool(c.dump, k, d, out, err);
    ASSERT_EQ(SetLockTimeout(1000), kOk);
    toolDone = true;
    holder.join();
    EXPECT_EQ(code, c.code) << out.str() << err.str();
    if (c.givenBack) {
      EXPECT_NE(out.str().find(c.dump ? "end 2\n" : "\nclean\n"), std::string::npos) << out.str();
    } else {
      EXPECT_EQ(out.str(), "");
      EXPECT_EQ(err.str(), (c.dump ? "kbdump: " : "kbcheck: ") + k + " and " + d + c.says);
    }
  }
}

// An output stream's buffer that stops the first write until opened: a
// tool writing to it is caught in the middle of its reading.
class GateBuffer : public std::streambuf {
 public:
  std::future<void> Reached() { return reached_.get_future(); }
  void Open() { open_.set_value(); }
  const std::string& text() const { return text_; }

 protected:
  int_type overflow(int_type c) override {
    if (!hit_) {
      hit_ = true;
      reached_.set_value();
      gate_.wait();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof()))
      text_.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }

 private:
  bool hit_ = false;
  std::promise<void> reached_, open_;
  std::shared_future<void> gate_ = open_.get_future().share();
  std::string text_;
};

// While kbcheck or kbdump reads, both files have a live reader that another
// locker sees (the lock itself is free); once it ends, none.
TEST(KbCheck, ToolsHoldTheFilesAsReadersWhileTheyRead) {
  for (const bool dump : {false, true}) {
    SCOPED_TRACE(dump ? "kbdump" : "kbcheck");
    TempDir dir;
    const std::string k = dir.File("k.ind"), d = dir.File("d.dat");
    MakePair(k, d, 4, 4, {{"A", "a"}, {"B", "b"}});
    GateBuffer gate;
    std::ostream out(&gate);
    std::ostringstream err;
    std::future<void> reached = gate.Reached();
    int code = -1;
    std::thread tool([&] { code = RunTool(dump, k, d, out, err); });
    reached.wait();
    for (const std::string& file : {k, d}) {
      internal::LockFile lock;
      ASSERT_EQ(lock.Open(file), 0);
      ASSERT_EQ(lock.Lock(std::chrono::nanoseconds(0)), internal::LockStatus::kOk) << file;
      EXPECT_TRUE(lock.HasReaders()) << file;
      lock.Unlock();
    }
    gate.Open();
    tool.join();
    EXPECT_EQ(code, 0) << gate.text() << err.str();
    for (const std::string& file : {k, d}) {
      internal::LockFile lock;
      ASSERT_EQ(lock.Open(file), 0);
      ASSERT_EQ(lock.Lock(std::chrono::nanoseconds(0)), internal::LockStatus::kOk) << file;
      EXPECT_FALSE(lock.HasReaders()) << file;
      lock.Unlock();
    }
  }
}

// While kbcheck or kbdump reads, another program's changing call waits for
// it and answers 229 past its lock timeout, reads go on; once the tool has
// ended the change is made.
TEST(KbCheck, ToolsKeepOtherProgramsChangesOutWhileTheyRead) {
  for (const bool dump : {false, true}) {
    SCOPED_TRACE(dump ? "kbdump" : "kbcheck");
    TempDir dir;
    const std::string k = dir.File("k.ind"), d = dir.File("d.dat");
    MakePair(k, d, 4, 4, {{"A", "a"}, {"B", "b"}});
    // Another program's calls: a read, then an insertion, each told apart
    // in its exit code.
    const auto other = [&] {
      const pid_t pid = fork();
      if (pid == 0) {
        if (SetLockTimeout(50) != kOk || OpenKeyFile(k, kTestHandle) != kOk ||
            OpenDataFile(d, kTestHandle) != kOk) {
          _exit(90);
        }
        std::string key = "A", record;
        if (GetEqual(kTestHandle, kTestHandle, key, record) != kOk) _exit(91);  // reads go on
        key = "C";
        record = "c";
        const std::int16_t added = AddRecord(kTestHandle, kTestHandle, key, record);
        CloseKeyFile(kTestHandle);
        CloseDataFile(kTestHandle);
        _exit(added == kOk ? 0 : added == kLockInForce ? 1 : 92);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    GateBuffer gate;
    std::ostream out(&gate);
    std::ostringstream err;
    std::future<void> reached = gate.Reached();
    int code = -1;
    std::thread tool([&] { code = RunTool(dump, k, d, out, err); });
    reached.wait();
    EXPECT_EQ(other(), 1) << "the change was not kept out";
    gate.Open();
    tool.join();
    EXPECT_EQ(code, 0) << gate.text() << err.str();
    EXPECT_EQ(other(), 0);
    EXPECT_EQ(ReadPair(k, d).count("C   "), 1u);  // keys come back padded to their length
  }
}

// Journals with regions anywhere (far past the file's end included), of any
// starting length, and with bytes flipped: the tools answer, never crash or
// hang, and never write.
TEST(KbCheck, NeverCrashesOnHostileJournals) {
  // The fixed seed makes each run draw the same journals, so the round named by the trace can be
  // reproduced.
  std::mt19937_64 random(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    const std::string k = dir.File("k.ind"), d = dir.File("d.dat");
    MakePair(k, d, 4, 4, {{"A", "a"}, {"B", "b"}, {"C", "c"}});
    for (const std::string& file : {k, d}) {
      std::vector<std::uint8_t> bytes = internal::ReadHostFile(file);
      // The recorded starting length is the true one, one that would cut the file in half, or one
      // far beyond its end.
      const std::uint64_t lengths[] = {bytes.size(), bytes.size() / 2, std::uint64_t{1} << 40};
      internal::Journal journal;
      ASSERT_EQ(journal.Open(file), 0);
      ASSERT_TRUE(journal.Begin(lengths[random() % 3]));
      std::vector<std::uint8_t> old(2000);
      for (std::uint8_t& b : old) b = static_cast<std::uint8_t>(random());
      // Draws 0 to 4 regions. The count is drawn once in the initialiser; in the condition it
      // would be drawn anew on every pass.
      for (int i = 0, n = static_cast<int>(random() % 5); i < n; ++i) {
        // Offsets lie inside the file, up to four times its length, or 100 bytes below 2^40, where
        // a longer region runs across that mark.
        const std::uint64_t offsets[] = {random() % bytes.size(), random() % (4 * bytes.size()),
                                         (std::uint64_t{1} << 40) - 100};
        ASSERT_EQ(journal.SaveBefore(offsets[random() % 3], old.data(), 1 + random() % old.size()),
                  0);
      }
      journal.Close(false);
      if (random() % 2 == 0) {
        std::vector<std::uint8_t> j = internal::ReadHostFile(file + "-journal");
        for (int flips = 0; flips < 4; ++flips) j[random() % 600] ^= 1 << (random() % 8);
        WriteHostFile(file + "-journal", j);
      }
    }
    const std::vector<std::uint8_t> key = internal::ReadHostFile(k),
                                    data = internal::ReadHostFile(d);
    const CheckRun run = Check({k, d});
    // 2 is not accepted: the arguments are valid, both files can be read and no repair is asked
    // for, so the check has to reach a verdict however odd the journals are.
    EXPECT_TRUE(run.code == 0 || run.code == 1 || run.code == kCheckPending) << run.out << run.err;
    for (const bool salvage : {false, true}) {
      int code = -1;
      std::string err;
      DumpOf(salvage ? std::vector<std::string>{"--salvage", k, d} : std::vector<std::string>{k, d},
             &code, &err);
      EXPECT_TRUE(code == 0 || code == 1 || code == 2) << err;
    }
    EXPECT_EQ(internal::ReadHostFile(k), key);
    EXPECT_EQ(internal::ReadHostFile(d), data);
  }
}

// What is planted or left under a journal's name: the tools neither hang
// (a FIFO), nor follow a link, nor apply a journal that is not the file's;
// they say so, and kbcheck --repair sets such a journal aside.
TEST(KbCheck, HostileJournalsAreReportedNotApplied) {
  struct Case {
    const char* name;
    std::function<void(const std::string& k, const std::string& d)> plant;
    const char* says;
    bool setAside;  // --repair copies it aside
  };
  const std::vector<Case> cases = {
      {"a FIFO",
       [](const std::string& k, const std::string&) {
         ASSERT_EQ(mkfifo((k + "-journal").c_str(), 0600), 0);
       },
       "-journal: cannot be read", false},
      {"a symbolic link",
       [](const std::string& k, const std::string& d) {
         ASSERT_EQ(symlink(d.c_str(), (k + "-journal").c_str()), 0);
       },
       "-journal: cannot be read", false},
      {"another file's journal",
       [](const std::string& k, const std::string& d) {
         // The data file's, from a call that saved its header.
         const std::vector<std::uint8_t> bytes = internal::ReadHostFile(d);
         internal::Journal journal;
         ASSERT_EQ(journal.Open(d), 0);
         ASSERT_TRUE(journal.Begin(bytes.size()));
         ASSERT_EQ(journal.SaveBefore(0, bytes.data(), 16), 0);
         journal.Close(false);
         ASSERT_EQ(rename((d + "-journal").c_str(), (k + "-journal").c_str()), 0);
       },
       "names another file", true},
      {"an earlier file's of the same name",
       [](const std::string& k, const std::string&) {
         InterruptACall(k);
         const std::vector<std::uint8_t> bytes = internal::ReadHostFile(k);
         ASSERT_EQ(unlink(k.c_str()), 0);
         WriteHostFile(k, bytes);
       },
       "names another file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string k = dir.File("k.ind"), d = dir.File("d.dat");
    MakePair(k, d, 4, 4, {{"A", "a"}, {"B", "b"}});
    ASSERT_NO_FATAL_FAILURE(c.plant(k, d));
    const std::vector<std::uint8_t> key = internal::ReadHostFile(k),
                                    data = internal::ReadHostFile(d);
    const CheckRun run = Check({k, d});
    EXPECT_EQ(run.code, 1) << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    int code = -1;
    std::string err;
    DumpOf({k, d}, &code, &err);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    const CheckRun repair = Check({"--repair", k, d});
    if (c.setAside) {
      EXPECT_NE(repair.out.find("set aside, not applied, as " + k + "-journal.stale-1"),
                std::string::npos)
          << repair.out << repair.err;
      const CheckRun after = Check({k, d});
      EXPECT_NE(after.out.find(k + "-journal.stale-1: a journal set aside, never applied"),
                std::string::npos)
          << after.out;
    }
    EXPECT_EQ(internal::ReadHostFile(k), key);
    EXPECT_EQ(internal::ReadHostFile(d), data);
  }
}

// A reserved tail of zeros, as a library left at its end, 64 GiB of hole
// here: kbcheck steps over the hole (SEEK_DATA) instead of reading it.
TEST(KbCheck, StepsOverAHugeZeroTail) {
  TempDir dir;
  const std::string k = dir.File("k.ind"), d = dir.File("d.dat");
  MakePair(k, d, 4, 4, {{"A", "a"}, {"B", "b"}});
  const std::uint64_t length = std::filesystem::file_size(k);
  ASSERT_EQ(truncate(k.c_str(), static_cast<off_t>(length + (std::uint64_t{64} << 30))), 0);
  const CheckRun run = Check({k, d});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_NE(run.out.find("\nclean\n"), std::string::npos) << run.out;
}

TEST(KbCheck, AnswersTwoForUsageAndOpenErrors) {
  TempDir dir;
  MakePair(dir.File("k.ind"), dir.File("d.dat"), 4, 4, {{"A", "a"}});
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{}, "expected KEYFILE [DATAFILE]"},
      {{dir.File("k.ind"), dir.File("d.dat"), dir.File("d.dat")}, "expected KEYFILE"},
      {{"--frobnicate", dir.File("k.ind")}, "unknown option"},
      {{dir.File("missing.ind")}, "No such file"},
      {{dir.File("k.ind"), dir.File("missing.dat")}, "No such file"},
      {{"Q:k.ind"}, "unknown drive"},
  };
  for (const Case& c : cases) {
    const CheckRun run = Check(c.args);
    EXPECT_EQ(run.code, 2) << c.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  const CheckRun help = Check({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage: kbcheck"), std::string::npos);
}

TEST(KbCheck, CallsADataFileWhoseHeaderIsWrongDamaged) {
  TempDir dir;
  MakePair(dir.File("k.ind"), dir.File("d.dat"), 4, 4, {{"A", "a"}, {"B", "b"}});
  std::vector<std::uint8_t> data = internal::ReadHostFile(dir.File("d.dat"));
  // Whichever place this byte has in the number, the count becomes at least 7, while the pair was
  // made with two records.
  data[3] = 7;  // recordCount
  WriteHostFile(dir.File("d.dat"), data);
  const CheckRun run = Check({dir.File("k.ind"), dir.File("d.dat")});
  // A wrong header is damage and gives 1; the file can still be read, so it is not the open error
  // 2.
  EXPECT_EQ(run.code, 1) << run.out;
}

}  // namespace
}  // namespace keybox::tools
