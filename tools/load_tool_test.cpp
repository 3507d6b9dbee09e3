// SPDX-License-Identifier: MIT
#include "load_tool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <streambuf>

#include "check_tool.h"
#include "dump_tool.h"
#include "host.h"
#include "host_testing.h"
#include "tools_testing.h"

namespace keybox::tools {
namespace {

using internal::TempDir;

// Tests kbload mostly in process: Load feeds RunLoad a string as its standard input and captures
// the exit code and both outputs. The dumps come from DumpText over a pair built with the library,
// or are written out by hand. Results are then read back from the new files, with ReadPair for
// contents, DumpText for record sharing and Clean for structure. Later tests inject host faults,
// kill a forked load, and run the built programs through a shell.
struct LoadRun {
  int code = -1;
  std::string out;
  std::string err;
};

LoadRun Load(const std::vector<std::string>& args, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out, err;
  LoadRun run;
  run.code = RunLoad(args, in, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// Error text is dropped, so a caller that must know whether the dump succeeded passes `code`.
std::string DumpText(const std::string& keyFile, const std::string& dataFile, int* code = nullptr) {
  std::ostringstream out, err;
  const int result = RunDump({keyFile, dataFile}, out, err);
  if (code != nullptr) *code = result;
  return out.str();
}

// Only exit code 0 from RunCheck counts; its report is discarded, so a failure here shows no
// detail.
bool Clean(const std::string& keyFile, const std::string& dataFile) {
  std::ostringstream out, err;
  return RunCheck({keyFile, dataFile}, out, err) == 0;
}

TEST(KbLoad, RoundTripsAnyBytesForEveryKeyLength) {
  struct Case {
    int keyLength, recordLength, keys;
  };
  const Case cases[] = {{1, 3, 200}, {7, 100, 300}, {24, 720, 150}, {64, 5, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyLength);
    TempDir dir;
    // Seeding with the key length gives each case its own bytes, the same in every run.
    std::mt19937 random(static_cast<unsigned>(c.keyLength));
    std::map<std::string, std::string> records;
    for (int i = 0; i < c.keys; ++i) {
      std::string key(static_cast<std::size_t>(c.keyLength), '\0');
      std::string record(static_cast<std::size_t>(c.recordLength), '\0');
      // The cast keeps the low eight bits, so tabs, newlines and backslashes turn up in keys and
      // records and the dump has to escape them.
      for (char& b : key) b = static_cast<char>(random());
      for (char& b : record) b = static_cast<char>(random());
      // 1 + random() % 254 gives 1 to 254. The library refuses a key that starts with 0 or 255
      // (status 223), so such a key could not be stored in the old pair at all.
      key[0] = static_cast<char>(1 + random() % 254);  // never 0 or 255
      // A key drawn twice replaces its record here, before the pair is made, so the map stays the
      // exact expected content. With one-byte keys, 200 draws from 254 values make repeats likely.
      records[key] = record;
    }
    MakePair(dir.File("old.ind"), dir.File("old.dat"), c.keyLength, c.recordLength, records);
    int code = -1;
    const std::string dump = DumpText(dir.File("old.ind"), dir.File("old.dat"), &code);
    ASSERT_EQ(code, 0);
    const LoadRun run = Load({dir.File("new.ind"), dir.File("new.dat")}, dump);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Keys and records were generated at full length, so they compare equal without padding.
    EXPECT_EQ(ReadPair(dir.File("new.ind"), dir.File("new.dat")), records);
    EXPECT_TRUE(Clean(dir.File("new.ind"), dir.File("new.dat")));
  }
}

TEST(KbLoad, KeepsSharedRecordsAndKeysWithoutRecord) {
  TempDir dir;
  const std::string k = dir.File("old.ind"), d = dir.File("old.dat");
  ASSERT_EQ(CreateKeyFile(k, 4), kOk);
  ASSERT_EQ(CreateDataFile(d, 4), kOk);
  ASSERT_EQ(OpenKeyFile(k, kTestHandle), kOk);
  ASSERT_EQ(OpenDataFile(d, kTestHandle), kOk);
  std::string key = "A", record = "one", scratch;
  ASSERT_EQ(AddRecord(kTestHandle, kTestHandle, key, record), kOk);  // record 1
  key = "B";
  // PutKey ties the key to the current record, which the AddRecord before it has just set, so no
  // second copy of the data is stored.
  ASSERT_EQ(PutKey(kTestHandle, kTestHandle, key), kOk);  // shares record 1
  key = "C", record = "two";
  ASSERT_EQ(AddRecord(kTestHandle, kTestHandle, key, record), kOk);  // record 2
  key = "Q";
  // The failed lookup clears the current record. Without it, D would be tied to record 2, which
  // was just added for C, instead of getting record number 0.
  EXPECT_EQ(GetEqual(kTestHandle, kTestHandle, key, scratch), kKeyNotFound);
  key = "D";
  ASSERT_EQ(PutKey(kTestHandle, kTestHandle, key), kOk);  // record 0
  ASSERT_EQ(CloseKeyFile(kTestHandle), kOk);
  ASSERT_EQ(CloseDataFile(kTestHandle), kOk);

  const std::string dump = DumpText(k, d);
  // Values are padded with spaces to four bytes and a trailing space is written as \x20: "A"
  // becomes A, two plain spaces and one escaped. The second key of record 1 carries the = mark,
  // and the key without a record has an empty data field.
  EXPECT_EQ(dump,
            "keybox-dump 1\nkey-length 4\nrecord-length 4\n"
            "1\tA  \\x20\tone\\x20\n"
            "=1\tB  \\x20\tone\\x20\n"
            "2\tC  \\x20\ttwo\\x20\n"
            "0\tD  \\x20\t\n"
            "end 4\n");
  const LoadRun run = Load({dir.File("new.ind"), dir.File("new.dat")}, dump);
  ASSERT_EQ(run.code, 0) << run.err;
  // The same dump again: same sharing, same record numbers.
  EXPECT_EQ(DumpText(dir.File("new.ind"), dir.File("new.dat")), dump);
  EXPECT_TRUE(Clean(dir.File("new.ind"), dir.File("new.dat")));
  std::int16_t length = 0, number = 0;
  std::int32_t count = 0;
  ASSERT_EQ(OpenDataFile(dir.File("new.dat"), kTestHandle), kOk);
  EXPECT_EQ(DataFileInfo(kTestHandle, length, count, number), kOk);
  // Four keys but two records: B reused record 1 and D has none. A loader that stored B's data
  // again would give 3.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(CloseDataFile(kTestHandle), kOk);
}

// Two lines naming one record without the mark are two records dumped
// under one number: loading would keep one and drop the other's bytes.
TEST(KbLoad, RefusesARecordNumberOnTwoLinesUnlessMarkedShared) {
  const std::string head = "keybox-dump 1\nkey-length 1\nrecord-length 3\n";
  struct Case {
    std::string body;
    int code;
    const char* err;  // empty: nothing said
    std::map<std::string, std::string> keys;
  };
  const Case cases[] = {
      {"5\tA\tone\n5\tB\ttwo\nend 2\n", 2, "line 5: record 5 is named by line 4 already", {}},
      {"5\tA\tone\n5\tB\tone\nend 2\n", 2, "dump refused", {}},
      {"5\tA\tone\n=5\tB\tone\nend 2\n", 0, "", {{"A", "one"}, {"B", "one"}}},
      {"5\tA\tone\n=5\tB\ttwo\nend 2\n", 1, "line 5: the record differs", {{"A", "one"}}},
      {"=5\tA\tone\n6\tB\ttwo\nend 2\n", 0, "", {{"A", "one"}, {"B", "two"}}},
  };
  // The batch size decides where the first entry is when the second is refused: already in the
  // files with 0 and 1, still waiting in an open transaction with 2, which Abort has to drop
  // before the files are closed and removed.
  for (const Case& c : cases)
    for (const char* batch : {"--batch=0", "--batch=1", "--batch=2"}) {
      SCOPED_TRACE(c.body + batch);
      TempDir dir;
      const LoadRun run = Load({batch, dir.File("n.ind"), dir.File("n.dat")}, head + c.body);
      EXPECT_EQ(run.code, c.code) << run.err;
      if (*c.err == '\0') {
        EXPECT_EQ(run.err, "");
      } else {
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
      }
      // A refusal must remove both files even when the first entry had already been committed.
      if (c.code == 2) {
        EXPECT_FALSE(internal::FileExists(dir.File("n.ind")));
        EXPECT_FALSE(internal::FileExists(dir.File("n.dat")));
      } else {
        EXPECT_EQ(ReadPair(dir.File("n.ind"), dir.File("n.dat")), c.keys);
      }
    }
}

TEST(KbLoad, NeverOverwritesAndRefusesBadHeaders) {
  TempDir dir;
  MakePair(dir.File("k.ind"), dir.File("d.dat"), 4, 4, {{"A", "a"}});
  const std::string dump = DumpText(dir.File("k.ind"), dir.File("d.dat"));
  // Kept for the comparison after the loop, which shows that the refused loads left the existing
  // key file untouched.
  const std::vector<std::uint8_t> keyBefore = internal::ReadHostFile(dir.File("k.ind"));
  struct Case {
    std::vector<std::string> args;
    std::string input;
    const char* err;
  };
  // Only the Q:n.ind row gets as far as creating a file, and its message carries the library's
  // status. The others stop earlier, at the arguments, the existence checks or the header. Both
  // names are checked before anything is created, so an existing data file leaves no new key file
  // behind.
  const Case cases[] = {
      {{dir.File("k.ind"), dir.File("n.dat")}, dump, "exists"},
      {{dir.File("n.ind"), dir.File("d.dat")}, dump, "exists"},
      {{dir.File("n.ind"), dir.File("n.dat")}, "", "ends before the dump header"},
      {{dir.File("n.ind"), dir.File("n.dat")}, "keybox-dump 1\nkey-length 4\n", "ends before"},
      {{dir.File("n.ind"), dir.File("n.dat")}, "hello\n", "not a KEYBOX dump"},
      {{dir.File("n.ind"), dir.File("n.dat")}, "keybox-dump 1\nkey-length 99\n", "1 to 64"},
      {{dir.File("n.ind")}, dump, "expected KEYFILE and DATAFILE"},
      {{"-x", dir.File("n.ind"), dir.File("n.dat")}, dump, "unknown option"},
      {{"Q:n.ind", dir.File("n.dat")}, dump, "answered 226"},
  };
  for (const Case& c : cases) {
    const LoadRun run = Load(c.args, c.input);
    EXPECT_EQ(run.code, 2) << c.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_FALSE(internal::FileExists(dir.File("n.ind"))) << c.err;
  }
  EXPECT_EQ(internal::ReadHostFile(dir.File("k.ind")), keyBefore);
  const LoadRun help = Load({"--help"}, "");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage: kbload"), std::string::npos);
}

// A status that came from a failed system call names the system's error.
TEST(KbLoad, NamesTheOperatingSystemsError) {
  TempDir dir;
  MakePair(dir.File("k.ind"), dir.File("d.dat"), 4, 4, {{"A", "a"}});
  const std::string dump = DumpText(dir.File("k.ind"), dir.File("d.dat"));
  internal::ScopedHostFaults seam;
  // Armed only after the old pair and its dump are made, so the first create is the load's own
  // CreateKeyFile. DescribeStatus adds the system's text because the status is an I/O error and
  // LastOsError is not zero.
  internal::FailNth(internal::HostOp::kCreate, 1, EROFS);
  const LoadRun run = Load({dir.File("n.ind"), dir.File("n.dat")}, dump);
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.err.find("answered 212 (I/O error: Read-only file system)"), std::string::npos)
      << run.err;
}

TEST(KbLoad, ReportsBadLinesAndCarriesOn) {
  TempDir dir;
  const std::string input =
      "keybox-dump 1\nkey-length 2\nrecord-length 3\n"
      "1\tAA\taaa\n"
      "2\t\\x00B\tbbb\n"  // the null key's first byte: 223
      "3\tAA\tccc\n"      // the same key again: 201
      "4\tA\tddd\n"       // malformed: short key
      "5\t\\xffZ\teee\n"  // first byte 255: 223
      "6\tZZ\tzzz\n"
      "end 6\n";
  const LoadRun run = Load({dir.File("n.ind"), dir.File("n.dat")}, input);
  // None of these statuses is one that Fatal stops for, so the load reaches ZZ and reports the
  // trouble through exit code 1.
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("line 5: AddRecord answered 223"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("line 6: AddRecord answered 201 (Key already exists)"), std::string::npos);
  EXPECT_NE(run.err.find("line 7: key is 1 bytes, expected 2"), std::string::npos);
  EXPECT_NE(run.err.find("line 8: AddRecord answered 223"), std::string::npos);
  // The malformed line does not count as read: six entry lines less one leaves 5, against the 6
  // the end line claims.
  EXPECT_NE(run.err.find("line 10: the end line counts 6 entries, but 5 were read"),
            std::string::npos);
  // Three refused insertions (two with 223, one with 201) plus two bad lines, the short key and
  // the end line, make 5.
  EXPECT_NE(run.err.find("2 entries added, 5 not"), std::string::npos) << run.err;
  EXPECT_EQ(ReadPair(dir.File("n.ind"), dir.File("n.dat")),
            (std::map<std::string, std::string>{{"AA", "aaa"}, {"ZZ", "zzz"}}));
}

TEST(KbLoad, LoadsACutOffDumpAndSaysSo) {
  // Cut after a whole line, and inside a line: the cut line is not loaded.
  const std::string head = "keybox-dump 1\nkey-length 2\nrecord-length 3\n1\tAA\taaa\n";
  // std::getline also returns a last line that has no newline, so the loader does see the second
  // input's partial entry. Its two record bytes fall short of the header's three.
  const std::string inputs[] = {head, head + "2\tBB\tbb"};
  for (const std::string& input : inputs) {
    TempDir dir;
    const LoadRun run = Load({dir.File("n.ind"), dir.File("n.dat")}, input);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("no end line"), std::string::npos) << run.err;
    EXPECT_EQ(ReadPair(dir.File("n.ind"), dir.File("n.dat")),
              (std::map<std::string, std::string>{{"AA", "aaa"}}));
  }
}

// --batch changes when entries reach the files, not what is loaded: every
// batch size loads what a plain load does and says the same.
TEST(KbLoad, BatchesLoadWhatAPlainLoadLoads) {
  std::string mixed =
      "keybox-dump 1\nkey-length 2\nrecord-length 3\n"
      "1\tAA\taaa\n"
      "=1\tAB\taaa\n"     // shares record 1
      "0\tAC\t\n"         // a key without a record
      "3\tAA\tccc\n"      // the same key again: 201
      "4\tA\tddd\n"       // malformed: short key
      "=1\tAD\tzzz\n"     // not record 1's bytes: skipped
      "5\t\\xffZ\teee\n"  // first byte 255: 223
      "6\tZZ\tzzz\n"
      "=6\tZY\tzzz\n";
  // The letters repeat after 26, so the last 14 of these 40 entries name keys that exist already,
  // with different data.
  for (int i = 0; i < 40; ++i)
    mixed += std::to_string(10 + i) + "\tK" + static_cast<char>('A' + i % 26) +
             (i < 26 ? "\tabc\n" : "\tabd\n");  // from the 27th on: 201 again
  // The end line counts all 49 entry lines, the malformed one included, so even the complete dump
  // ends with a count error and exit code 1.
  const std::string dumps[] = {mixed + "end 49\n", mixed /* cut off */};
  // 48 entries reach the loader, since the malformed line takes no place in a batch. Size 2 ends
  // on a full batch, 7 leaves a short one of 6 for the final Commit, and 1000 never fills, so
  // everything waits for that Commit. Both spellings of the option are used.
  const std::vector<std::vector<std::string>> batches = {
      {"--batch", "1"}, {"--batch", "2"}, {"--batch=7"}, {"--batch", "1000"}, {"--batch", "0"}};
  for (const std::string& dump : dumps) {
    TempDir dir;
    const LoadRun plain = Load({dir.File("p.ind"), dir.File("p.dat")}, dump);
    ASSERT_EQ(plain.code, 1);
    const std::string expected = DumpText(dir.File("p.ind"), dir.File("p.dat"));
    // Checks that the reference itself kept a shared record; otherwise the comparisons below could
    // agree on a load that lost the sharing.
    ASSERT_NE(expected.find("=1\tAB"), std::string::npos) << expected;
    for (const std::vector<std::string>& batch : batches) {
      SCOPED_TRACE(batch.back());
      std::vector<std::string> args = batch;
      // The option's last argument doubles as the file name, which lets all five loads share one
      // directory with the plain load.
      args.push_back(dir.File(batch.back() + ".ind"));
      args.push_back(dir.File(batch.back() + ".dat"));
      const LoadRun run = Load(args, dump);
      EXPECT_EQ(run.code, plain.code);
      // Equal messages include the final tally, so entries counted in batchAdded must all have
      // moved to added by the time it is printed.
      EXPECT_EQ(run.err, plain.err);
      EXPECT_EQ(DumpText(args[args.size() - 2], args.back()), expected);
      EXPECT_TRUE(Clean(args[args.size() - 2], args.back()));
    }
  }
}

TEST(KbLoad, RefusesABadBatchSize) {
  TempDir dir;
  const std::string dump = "keybox-dump 1\nkey-length 2\nrecord-length 3\n1\tAA\taaa\nend 1\n";
  const std::string ind = dir.File("n.ind"), dat = dir.File("n.dat");
  // 1000000001 has ten digits and passes ParseBatch's length check, but is one above the maximum.
  // The twenty-digit value is refused by its length, before the sum could overflow. In the "-1"
  // row the text after --batch is taken as its value, not as another option.
  const std::vector<std::string> cases[] = {
      {ind, dat, "--batch"},        {"--batch", "x", ind, dat},
      {"--batch", "-1", ind, dat},  {"--batch=", ind, dat},
      {"--batch", "1e3", ind, dat}, {"--batch", "1000000001", ind, dat},
      {"--batch= 5", ind, dat},     {"--batch", "99999999999999999999", ind, dat},
  };
  for (const std::vector<std::string>& args : cases) {
    const LoadRun run = Load(args, dump);
    EXPECT_EQ(run.code, 2) << args[1];
    EXPECT_NE(run.err.find("--batch"), std::string::npos) << run.err;
    EXPECT_FALSE(internal::FileExists(ind));
  }
  const LoadRun help = Load({"--help"}, "");
  EXPECT_NE(help.out.find("--batch N"), std::string::npos);
  EXPECT_NE(help.out.find("Usage: kbload [--batch N] KEYFILE DATAFILE"), std::string::npos);
}

// A call that fails inside a batch stops the load. When it had changed
// something, the batch's transaction failed and its commit keeps none of
// it: the files hold the batches before it, reported as such. Otherwise
// the commit keeps the batch's entries before the failure. The key file's
// reads fail from its nth read on (the first is the open's), for many n.
TEST(KbLoad, AFailureInsideABatchKeepsTheBatchesBefore) {
  std::string dump = "keybox-dump 1\nkey-length 60\nrecord-length 400\n";
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) {
    // Numbers from 1000 to 1039 all have four digits, so key order in a sorted map equals the
    // order of the dump. The prefix check below depends on this.
    keys.push_back("K" + std::to_string(1000 + i));
    dump += std::to_string(i + 1) + "\t" + keys.back() + std::string(60 - keys.back().size(), ' ') +
            "\tr" + std::string(399, 'x') + "\n";
  }
  dump += "end 40\n";
  // The dump lines were padded as they were written; the expected keys need the same 60 bytes to
  // match what ReadPair returns.
  for (auto& k : keys) k.resize(60, ' ');
  int lostBatches = 0;
  // Starting at 2 spares the open, whose failure would end the load with exit code 2 before any
  // batch begins.
  for (int nth = 2; nth <= 40; ++nth) {
    SCOPED_TRACE(nth);
    TempDir dir;
    const std::string ind = dir.File("n.ind"), dat = dir.File("n.dat");
    LoadRun run;
    {
      // The inner block ends the fault's scope before ReadPair and Clean read the same key file.
      internal::ScopedHostFaults seam;
      internal::HostFault fault;
      fault.op = internal::HostOp::kRead;
      fault.nth = nth;
      fault.error = EIO;
      fault.sticky = true;
      fault.name = ind;
      internal::InjectFault(fault);
      run = Load({"--batch", "10", ind, dat}, dump);
    }
    std::map<std::string, std::string> loaded = ReadPair(ind, dat);
    std::size_t n = 0;
    for (const auto& [key, record] : loaded) {
      ASSERT_LT(n, keys.size());
      // Whatever was kept must be an unbroken run from the start of the dump, with no gap and
      // nothing from beyond the failure.
      EXPECT_EQ(key, keys[n++]) << "not the dump's first entries";
    }
    // No failure was reported, so all 40 entries must be there.
    if (run.code == 0) {
      EXPECT_EQ(loaded.size(), keys.size());
      continue;
    }
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("answered 212 (I/O error"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(std::to_string(loaded.size()) + " entries added"), std::string::npos)
        << run.err;
    if (run.err.find("CommitTransaction answered 238 (Transaction failed)") != std::string::npos) {
      ++lostBatches;
      // A batch whose commit fails contributes nothing, which leaves a multiple of 10.
      EXPECT_EQ(loaded.size() % 10, 0u) << run.err;
      const std::string lines = "lines " + std::to_string(4 + loaded.size()) + " to ";
      EXPECT_NE(run.err.find(lines), std::string::npos) << run.err;
    }
    EXPECT_TRUE(Clean(ind, dat));
  }
  // Guards the test itself: if no read failure ever made a commit fail, the checks on lost batches
  // would never have run.
  EXPECT_GT(lostBatches, 0) << "no failure failed its batch";
}

// A stream that hands out `text`, then kills the process when asked for
// more: a load killed as it waits for its next line.
struct KillAtTheEnd : std::streambuf {
  explicit KillAtTheEnd(std::string t) : text(std::move(t)) {
    // The get area must point into the member, which lives as long as the buffer, and not into the
    // constructor's parameter.
    setg(text.data(), text.data(), text.data() + text.size());
  }
  int_type underflow() override {
    // SIGKILL cannot be caught, so no destructor, close or final Commit runs after it.
    raise(SIGKILL);
    return traits_type::eof();
  }
  std::string text;
};

// Killed after its 25th entry, a load in batches of 10 leaves the first two
// batches and nothing of the third; a plain load leaves all 25.
TEST(KbLoad, AKilledBatchedLoadLeavesWholeBatches) {
  std::string dump = "keybox-dump 1\nkey-length 2\nrecord-length 3\n";
  std::map<std::string, std::string> entries;
  for (int i = 0; i < 25; ++i) {
    const std::string key = {'K', static_cast<char>('A' + i)};
    // The record is filled to its three bytes with an escaped space. Each line ends in a newline,
    // so the 25th entry is fully handled before the stream is asked for more.
    dump += std::to_string(i + 1) + "\t" + key + "\tr" + std::to_string(i % 10) + "\\x20\n";
    entries[key] = "r" + std::to_string(i % 10) + " ";
  }
  // A batch of 25 is committed by Taken as its last entry arrives, before the next read kills the
  // process, so all 25 stay. A batch of 30 is still open at that point and leaves nothing.
  const struct {
    std::vector<std::string> flags;
    int kept;
  } cases[] = {{{}, 25}, {{"--batch", "10"}, 20}, {{"--batch", "25"}, 25}, {{"--batch=30"}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    TempDir dir;
    std::vector<std::string> args = c.flags;
    args.push_back(dir.File("n.ind"));
    args.push_back(dir.File("n.dat"));
    // The stream kills the process it runs in, so the load gets a child of its own; the parent
    // keeps the directory and inspects what was left.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      KillAtTheEnd buffer(dump);
      std::istream in(&buffer);
      std::ostringstream out, err;
      RunLoad(args, in, out, err);
      _exit(3);  // not reached: the stream kills the load first
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // An exit with status 3 would mean that RunLoad returned and closed its files, which would
    // prove nothing about a kill.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    std::map<std::string, std::string> expected;
    // Keys run from KA to KY, so map order is load order and the first `kept` entries are the ones
    // expected.
    for (const auto& [key, record] : entries)
      if (static_cast<int>(expected.size()) < c.kept) expected.emplace(key, record);
    EXPECT_EQ(ReadPair(args[args.size() - 2], args.back()), expected);
    EXPECT_TRUE(Clean(args[args.size() - 2], args.back()));
  }
}

TEST(KbTools, PipeADumpIntoLoadWithThePrograms) {
  TempDir dir;
  // 10007 is prime and does not divide 7919, so the 500 products leave distinct remainders: 500
  // different keys in scattered order, such as k0, k7919, k5831.
  std::map<std::string, std::string> records;
  for (int i = 0; i < 500; ++i)
    records["k" + std::to_string(i * 7919 % 10007)] = "v" + std::to_string(i);
  MakePair(dir.File("old.ind"), dir.File("old.dat"), 12, 20, records);
  auto run = [](const std::string& command) {
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code; a command ended by a signal gives -1,
    // which matches no expected value.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const std::string q = "'";
  // A pipeline's status is that of its last command, kbload. Trouble in kbdump shows only through
  // what kbload receives and the comparison of contents further down.
  EXPECT_EQ(run(std::string(KBDUMP_PATH) + " " + q + dir.File("old.ind") + q + " " + q +
                dir.File("old.dat") + q + " | " + KBLOAD_PATH + " " + q + dir.File("new.ind") + q +
                " " + q + dir.File("new.dat") + q),
            0);
  EXPECT_EQ(run(std::string(KBCHECK_PATH) + " " + q + dir.File("new.ind") + q + " " + q +
                dir.File("new.dat") + q + " >/dev/null"),
            0);
  // The files hold fixed lengths, so short keys and values come back filled with spaces to 12 and
  // 20 bytes.
  std::map<std::string, std::string> padded;
  for (const auto& [k, v] : records) {
    std::string key = k, value = v;
    key.resize(12, ' ');
    value.resize(20, ' ');
    padded[key] = value;
  }
  EXPECT_EQ(ReadPair(dir.File("new.ind"), dir.File("new.dat")), padded);
  EXPECT_EQ(run(std::string(KBCHECK_PATH) + " --help >/dev/null"), 0);
  EXPECT_EQ(run(std::string(KBCHECK_PATH) + " 2>/dev/null"), 2);
  EXPECT_EQ(run(std::string(KBDUMP_PATH) + " 2>/dev/null"), 2);
  EXPECT_EQ(run(std::string(KBLOAD_PATH) + " </dev/null 2>/dev/null"), 2);
}

}  // namespace
}  // namespace keybox::tools
