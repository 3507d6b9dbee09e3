// SPDX-License-Identifier: MIT
// A writer killed in the middle of a call. A child process runs a long
// insertion and deletion run and is killed with SIGKILL at a random moment;
// kbcheck must answer for the files it leaves (clean or damaged, never a
// crash), and kbdump --salvage | kbload must rebuild clean files holding
// every key of every call completed before the interrupted one.
//
// The B-tree writes a split's left half only after the node above holds
// the median and the right half, and frees a block only after no node
// points at it, so no point between two writes of this run may lose a
// completed key. (A root split made while the free block chain holds a
// block can; this run makes none, and the fault test holds that point.)
// The files are mapped, so a kill can also land in the middle of a block's
// copy into the file and tear it, part new bytes and part old; the entry at
// the tear may then be lost. A loss is allowed only there: every key lost
// must have been held by a block that the kill left torn. Plain kbdump,
// which follows the tree only, may miss keys; the test says how often.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <set>

#include "host_testing.h"
#include "raw_reader.h"
#include "tools_testing.h"

namespace keybox::tools {
namespace {

using internal::TempDir;

constexpr int kKeyLength = 24;  // node capacity 17: splits and merges are frequent
constexpr int kRecordLength = 32;
// Kills per run; KEYBOX_KILL_ROUNDS asks for more (a soak).
constexpr int kKills = 30;
constexpr std::size_t kOps = 40000;

struct Op {
  bool insert;
  std::string key;     // padded
  std::string record;  // padded
};

std::string Pad(std::string s, int n) {
  s.resize(static_cast<std::size_t>(n), ' ');
  return s;
}

// The run: mostly insertions of keys from a range of 3000, deletions of
// keys present, so the tree grows to three levels and merges happen.
std::vector<Op> MakeRun(unsigned seed) {
  std::mt19937 random(seed);
  std::vector<Op> ops;
  std::vector<std::string> present;
  std::set<std::string> have;
  while (ops.size() < kOps) {
    const bool insert = present.empty() || random() % 10 < 6;
    if (insert) {
      std::string key = Pad("k" + std::to_string(10000 + random() % 3000), kKeyLength);
      if (!have.insert(key).second) continue;
      present.push_back(key);
      ops.push_back({true, key, Pad("r" + std::to_string(ops.size()), kRecordLength)});
    } else {
      const std::size_t i = random() % present.size();
      ops.push_back({false, present[i], ""});
      have.erase(present[i]);
      present[i] = present.back();
      present.pop_back();
    }
  }
  return ops;
}

std::int16_t RunOp(const Op& op) {
  std::string key = op.key, record = op.record;
  return op.insert ? AddRecord(kTestHandle, kTestHandle, key, record)
                   : DeleteRecord(kTestHandle, kTestHandle, key);
}

// Keys and records after ops[0 .. count-1].
std::map<std::string, std::string> ModelAfter(const std::vector<Op>& ops, std::size_t count) {
  std::map<std::string, std::string> model;
  for (std::size_t i = 0; i < count; ++i) {
    if (ops[i].insert) {
      model[ops[i].key] = ops[i].record;
    } else {
      model.erase(ops[i].key);
    }
  }
  return model;
}

void CreatePair(const std::string& keyFile, const std::string& dataFile) {
  ASSERT_EQ(CreateKeyFile(keyFile, kKeyLength), kOk);
  ASSERT_EQ(CreateDataFile(dataFile, kRecordLength), kOk);
}

// In a child: runs the ops, telling the parent after each completed call.
[[noreturn]] void Writer(const std::string& keyFile, const std::string& dataFile,
                         const std::vector<Op>& ops, int tell) {
  if (OpenKeyFile(keyFile, kTestHandle) != kOk || OpenDataFile(dataFile, kTestHandle) != kOk) {
    _exit(3);
  }
  for (std::uint32_t i = 0; i < ops.size(); ++i) {
    if (RunOp(ops[i]) != kOk) _exit(4);
    if (write(tell, &i, sizeof i) != sizeof i) _exit(5);
  }
  _exit(0);
}

// Which user keys each block held: a raw scan of a sound file.
std::map<std::string, std::uint32_t> BlockOfKeys(const std::string& keyFile) {
  KeyFileImage image;
  std::string error;
  std::map<std::string, std::uint32_t> out;
  if (!LoadKeyFile(keyFile, image, error)) return out;
  RawScan scan;
  ScanKeyFile(image, false, scan);
  for (const RawEntry& e : scan.reachable) out[e.key] = e.block;
  return out;
}

// Block b of a key file image, or nothing past its end.
std::vector<std::uint8_t> BlockOf(const std::vector<std::uint8_t>& file, std::uint32_t b) {
  const std::size_t at = static_cast<std::size_t>(b) * 512;
  if (file.size() < at + 512) return {};
  return {file.begin() + static_cast<std::ptrdiff_t>(at),
          file.begin() + static_cast<std::ptrdiff_t>(at + 512)};
}

TEST(KillRecovery, SalvageKeepsEveryCompletedCallOfAKilledWriter) {
  const std::vector<Op> ops = MakeRun(11);
  std::mt19937 random(2024);
  int interrupted = 0, damaged = 0, pending = 0, lossy = 0, plainLossy = 0;
  const char* asked = std::getenv("KEYBOX_KILL_ROUNDS");
  const int rounds = asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : kKills;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    const std::string keyFile = dir.File("w.ind"), dataFile = dir.File("w.dat");
    CreatePair(keyFile, dataFile);
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipes[0]);
      Writer(keyFile, dataFile, ops, pipes[1]);
    }
    close(pipes[1]);
    usleep(static_cast<useconds_t>(2000 + random() % 250000));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
    std::int64_t completed = 0;  // calls completed
    std::uint32_t index = 0;
    while (read(pipes[0], &index, sizeof index) == sizeof index) completed = index + 1;
    close(pipes[0]);
    ASSERT_LT(static_cast<std::size_t>(completed), ops.size());
    ++interrupted;
    const Op& cut = ops[static_cast<std::size_t>(completed)];

    const Recovery r = Recover(keyFile, dataFile, dir.File("n.ind"), dir.File("n.dat"), true);
    // 3: the kill left a pending journal, and the files are clean once the
    // interrupted call is rolled back.
    EXPECT_TRUE(r.checkCode == 0 || r.checkCode == 1 || r.checkCode == 3) << r.messages;
    if (r.checkCode == 1) ++damaged;
    if (r.checkCode == 3) ++pending;
    EXPECT_TRUE(r.dumpCode == 0 || r.dumpCode == 1) << r.messages;
    EXPECT_EQ(r.loadCode, 0) << r.messages;
    EXPECT_EQ(r.recheckCode, 0) << r.messages;
    // Files the checker calls clean give the salvage nothing to say either.
    if (r.checkCode == 0 || r.checkCode == 3) {
      EXPECT_EQ(r.dumpCode, 0) << r.messages;
    }

    const auto model = ModelAfter(ops, static_cast<std::size_t>(completed));
    if (r.checkCode == 3) {
      // Rolled back, the interrupted call took effect completely or not at
      // all: one of its two files may have committed before the kill.
      EXPECT_TRUE(r.keys == model ||
                  r.keys == ModelAfter(ops, static_cast<std::size_t>(completed) + 1))
          << "call " << completed << " (" << (cut.insert ? "insertion" : "deletion")
          << ") interrupted\n"
          << r.messages;
    }
    // A key that is missing, or back only as a copy with another record, is
    // lost.
    std::vector<std::string> lost;
    for (const auto& [key, record] : model) {
      if (key == cut.key) continue;  // the interrupted call's own key
      const auto it = r.keys.find(key);
      if (it == r.keys.end() || it->second != record) lost.push_back(key);
    }
    if (!lost.empty()) {
      // Replay the completed calls, then the interrupted one, on fresh files:
      // a torn block is neither as it was before the call nor as after it.
      ++lossy;
      TempDir replay;
      const std::string rk = replay.File("w.ind"), rd = replay.File("w.dat");
      CreatePair(rk, rd);
      ASSERT_EQ(OpenKeyFile(rk, kTestHandle), kOk);
      ASSERT_EQ(OpenDataFile(rd, kTestHandle), kOk);
      for (std::int64_t i = 0; i < completed; ++i) {
        ASSERT_EQ(RunOp(ops[static_cast<std::size_t>(i)]), kOk);
      }
      ASSERT_EQ(CloseKeyFile(kTestHandle), kOk);
      ASSERT_EQ(CloseDataFile(kTestHandle), kOk);
      const auto where = BlockOfKeys(rk);
      const std::vector<std::uint8_t> before = internal::ReadHostFile(rk);
      ASSERT_EQ(OpenKeyFile(rk, kTestHandle), kOk);
      ASSERT_EQ(OpenDataFile(rd, kTestHandle), kOk);
      ASSERT_EQ(RunOp(cut), kOk);
      ASSERT_EQ(CloseKeyFile(kTestHandle), kOk);
      ASSERT_EQ(CloseDataFile(kTestHandle), kOk);
      const std::vector<std::uint8_t> after = internal::ReadHostFile(rk);
      const std::vector<std::uint8_t> killed = internal::ReadHostFile(keyFile);
      for (const std::string& key : lost) {
        const auto it = where.find(key);
        ASSERT_NE(it, where.end()) << key;
        const auto now = BlockOf(killed, it->second);
        const bool torn = now != BlockOf(before, it->second) && now != BlockOf(after, it->second);
        EXPECT_TRUE(torn) << "completed key " << key << " of block " << it->second
                          << " lost when call " << completed << " ("
                          << (cut.insert ? "insertion" : "deletion")
                          << ") was interrupted, and the kill tore no copy of that block\n"
                          << r.messages;
      }
      std::printf(
          "kill %d: call %lld (%s) interrupted in a block's copy; %zu completed keys lost\n", round,
          static_cast<long long>(completed), cut.insert ? "insertion" : "deletion", lost.size());
    }
    // The salvage may take a block freed by a deletion for a stranded node
    // and bring back keys deleted by completed calls: an extra key, nothing
    // lost, reported here. A key no call ever added is a fault.
    std::set<std::string> everAdded;
    for (std::int64_t i = 0; i < completed; ++i) {
      const Op& op = ops[static_cast<std::size_t>(i)];
      if (op.insert) everAdded.insert(op.key);
    }
    std::size_t revived = 0;
    for (const auto& [key, record] : r.keys) {
      if (key == cut.key && cut.insert) {
        EXPECT_EQ(record, cut.record);
      } else if (model.count(key) == 0) {
        EXPECT_EQ(everAdded.count(key), 1u) << "a key from nowhere: " << key;
        ++revived;
      }
    }
    if (revived != 0) {
      std::printf("kill %d: the salvage brought back %zu deleted keys\n", round, revived);
    }

    // What plain kbdump, which follows the tree alone, keeps of the same files.
    const Recovery plain = Recover(keyFile, dataFile, dir.File("p.ind"), dir.File("p.dat"), false);
    EXPECT_EQ(plain.loadCode, 0) << plain.messages;
    std::size_t plainLost = 0;
    for (const auto& entry : model) {
      if (entry.first != cut.key && plain.keys.count(entry.first) == 0) ++plainLost;
    }
    if (plainLost > 0) {
      ++plainLossy;
      std::printf("kill %d: call %lld (%s) interrupted; plain kbdump misses %zu completed keys\n",
                  round, static_cast<long long>(completed), cut.insert ? "insertion" : "deletion",
                  plainLost);
    }
  }
  std::printf(
      "%d writers killed mid-run, %d leaving damaged files, %d a pending journal; completed keys "
      "lost: with --salvage %d times (each in a torn block), with plain kbdump %d times\n",
      interrupted, damaged, pending, lossy, plainLossy);
}

}  // namespace
}  // namespace keybox::tools
