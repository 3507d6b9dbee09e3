// SPDX-License-Identifier: MIT
// OpenKeyFileReadOnly and OpenDataFileReadOnly: files opened read-only on
// request, whatever their permissions. Nothing is ever written to them, a
// call a killed writer left is not rolled back by them, and their calls take
// the files' locks as every handle's do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "api_testing.h"
#include "format.h"
#include "host_testing.h"
#include "journal.h"

namespace keybox::internal {
namespace {

constexpr std::int16_t kKeyLength = 8;
constexpr std::int16_t kRecordLength = 16;
constexpr int kKeys = 200;

std::string KeyOf(int i) {
  return "K" + std::to_string(1000 + i);
}
std::string RecordOf(int i) {
  return "rec " + std::to_string(i);
}

std::pair<long, long> ModTime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {static_cast<long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

// Sets the file's modification time far into the past, so a write at any
// time later shows.
void Age(const std::string& path) {
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The bytes and modification time of a file, to compare before and after.
struct Snapshot {
  std::vector<std::uint8_t> bytes;
  std::pair<long, long> time;
  bool operator==(const Snapshot&) const = default;
};
Snapshot Take(const std::string& path) {
  return {ReadHostFile(path), ModTime(path)};
}

int gStoresLeft = 0;
void KillAtStore() {
  if (--gStoresLeft == 0) raise(SIGKILL);
}
void StopAtStore() {
  if (--gStoresLeft == 0) raise(SIGSTOP);
}

struct ReadOnlyOpenTest : ApiTest {
  std::string k, d;
  void SetUp() override {
    k = Path("r.ind");
    d = Path("r.dat");
    ASSERT_EQ(CreateKeyFile(k, kKeyLength), kOk);
    ASSERT_EQ(CreateDataFile(d, kRecordLength), kOk);
    ASSERT_EQ(OpenKeyFile(k, 0), kOk);
    ASSERT_EQ(OpenDataFile(d, 0), kOk);
    for (int i = 0; i < kKeys; ++i) {
      std::string key = KeyOf(i), record = RecordOf(i);
      ASSERT_EQ(AddRecord(0, 0, key, record), kOk);
    }
    ASSERT_EQ(CloseKeyFile(0), kOk);
    ASSERT_EQ(CloseDataFile(0), kOk);
  }
  // Forks a process that opens the pair read/write on handles 1 and starts
  // AddRecord of `key`, with `hook` called at each of its stores (the
  // journal's included): KillAtStore leaves the call half made, StopAtStore
  // holds the files' locks inside it.
  pid_t Writer(const std::string& key, void (*hook)(), int stores) {
    const pid_t child = fork();
    if (child == 0) {
      if (OpenKeyFile(k, 1) != kOk || OpenDataFile(d, 1) != kOk) _exit(3);
      std::string key1 = key, record = "late";
      gStoresLeft = stores;
      journalStepHook = hook;
      const std::int16_t s = AddRecord(1, 1, key1, record);
      journalStepHook = nullptr;
      _exit(s == kOk ? 0 : 4);
    }
    return child;
  }
};

// Every read works and every change answers kReadOnly, and neither file
// changes by a byte or in its modification time: not even its header
// bytes the open clears in the handle's image (which an ordinary close
// writes back), whether the process may write the files or not.
TEST_F(ReadOnlyOpenTest, NothingIsEverWritten) {
  // Working bytes a writer's last call left on the files.
  std::vector<std::uint8_t> key = ReadHostFile(k), data = ReadHostFile(d);
  key[kKhSpare] = 0xA5;
  data[kDhWorkingBytes + 1] = 0x5A;
  WriteHostFile(k, key);
  WriteHostFile(d, data);
  for (const mode_t mode : {0644, 0444}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(k.c_str(), mode), 0);
    ASSERT_EQ(chmod(d.c_str(), mode), 0);
    Age(k);
    Age(d);
    const Snapshot keyBefore = Take(k), dataBefore = Take(d);
    ResetCounts();
    ASSERT_EQ(OpenKeyFileReadOnly(k, 0), kOk);
    ASSERT_EQ(OpenDataFileReadOnly(d, 0), kOk);
    std::string found, record;
    ASSERT_EQ(GetFirst(0, 0, found, record), kOk);
    int seen = 1;
    while (GetNext(0, 0, found, record) == kOk) ++seen;
    EXPECT_EQ(seen, kKeys);
    found = KeyOf(17);
    ASSERT_EQ(GetEqual(0, 0, found, record), kOk);
    EXPECT_EQ(record.substr(0, RecordOf(17).size()), RecordOf(17));
    ASSERT_EQ(GetPrev(0, 0, found, record), kOk);
    ASSERT_EQ(GetRecord(0, 3, record), kOk);
    std::int16_t length = 0, number = 0;
    std::int32_t count = 0;
    ASSERT_EQ(KeyFileInfo(0, length, count, number), kOk);
    EXPECT_EQ(count, kKeys);
    // Every changing call answers kReadOnly before anything else.
    std::string fresh = "NEW", gone = KeyOf(5), null(1, '\0');
    EXPECT_EQ(AddRecord(0, 0, fresh, record), kReadOnly);
    EXPECT_EQ(PutKey(0, 0, fresh), kReadOnly);
    EXPECT_EQ(UpdateRecord(0, record), kReadOnly);
    EXPECT_EQ(DeleteRecord(0, 0, gone), kReadOnly);
    EXPECT_EQ(DeleteKey(0, gone), kReadOnly);
    EXPECT_EQ(DeleteKey(0, null), kReadOnly);
    EXPECT_EQ(FlushKeyFile(0, 1), kOk);
    EXPECT_EQ(FlushDataFile(0, 1), kOk);
    EXPECT_EQ(CloseKeyFile(0), kOk);
    EXPECT_EQ(CloseDataFile(0), kOk);
    for (const std::string& path : {k, d}) {
      EXPECT_EQ(CountsFor(path).writes + CountsFor(path).headerWrites, 0u) << path;
    }
    EXPECT_EQ(Take(k), keyBefore);
    EXPECT_EQ(Take(d), dataBefore);
  }
}

// A reserved tail of zeros a killed writer left past the headers' lengths
// stays: cutting it is the next writer's business.
TEST_F(ReadOnlyOpenTest, AReservedTailIsNotCut) {
  for (const std::string& path : {k, d}) {
    std::vector<std::uint8_t> bytes = ReadHostFile(path);
    bytes.resize(bytes.size() + 8 * kBlockSize, 0);
    WriteHostFile(path, bytes);
    Age(path);
  }
  const Snapshot keyBefore = Take(k), dataBefore = Take(d);
  ASSERT_EQ(OpenKeyFileReadOnly(k, 2), kOk);
  ASSERT_EQ(OpenDataFileReadOnly(d, 2), kOk);
  std::string found, record;
  EXPECT_EQ(GetLast(2, 2, found, record), kOk);
  EXPECT_EQ(CloseKeyFile(2), kOk);
  EXPECT_EQ(CloseDataFile(2), kOk);
  EXPECT_EQ(Take(k), keyBefore);
  EXPECT_EQ(Take(d), dataBefore);
}

// A call a killed writer left in a file's journal: a read-only open of that
// file is refused with kIoError, the handle stays closed, and the files and
// the journal stay as they are; a handle opened read-only before the kill
// answers kIoError at its next call rather than read the half-made call. An
// open that may write rolls the call back, and then both read again.
TEST_F(ReadOnlyOpenTest, APendingJournalIsLeftToAWriter) {
  ASSERT_EQ(OpenKeyFileReadOnly(k, 3), kOk);
  ASSERT_EQ(OpenDataFileReadOnly(d, 3), kOk);
  const pid_t child = Writer(KeyOf(-1), KillAtStore, 6);
  ASSERT_GE(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  PendingRollback keyJournal, dataJournal;
  ASSERT_EQ(InspectJournal(k, keyJournal), 0);
  ASSERT_EQ(InspectJournal(d, dataJournal), 0);
  ASSERT_TRUE(keyJournal.pending || dataJournal.pending);
  const Snapshot keyBefore = Take(k), dataBefore = Take(d);

  std::string found, record;
  EXPECT_EQ(GetFirst(3, 3, found, record), kIoError);
  EXPECT_EQ(OpenKeyFileReadOnly(k, 4), keyJournal.pending ? kIoError : kOk);
  EXPECT_EQ(OpenDataFileReadOnly(d, 4), dataJournal.pending ? kIoError : kOk);
  std::int16_t length = 0, number = 0;
  std::int32_t count = 0;
  if (keyJournal.pending) {
    EXPECT_EQ(KeyFileInfo(4, length, count, number), kFileNotOpen);
  }
  if (dataJournal.pending) {
    EXPECT_EQ(DataFileInfo(4, length, count, number), kFileNotOpen);
  }
  EXPECT_EQ(Take(k), keyBefore);
  EXPECT_EQ(Take(d), dataBefore);
  PendingRollback still;
  ASSERT_EQ(InspectJournal(keyJournal.pending ? k : d, still), 0);
  EXPECT_TRUE(still.pending);

  ASSERT_EQ(OpenKeyFile(k, 5), kOk);
  ASSERT_EQ(OpenDataFile(d, 5), kOk);
  found = KeyOf(-1);
  EXPECT_EQ(GetEqual(3, 3, found, record), kKeyNotFound);  // the killed call's key
  EXPECT_EQ(OpenKeyFileReadOnly(k, 4), kOk);
  EXPECT_EQ(OpenDataFileReadOnly(d, 4), kOk);
  ASSERT_EQ(KeyFileInfo(4, length, count, number), kOk);
  EXPECT_EQ(count, kKeys);
}

// A read-only handle's call waits for the lock as any handle's does: while
// another process is stopped inside its AddRecord it answers kLockInForce,
// and once that call ended it reads the call's key.
TEST_F(ReadOnlyOpenTest, CallsTakeTheLocks) {
  ASSERT_EQ(OpenKeyFileReadOnly(k, 0), kOk);
  ASSERT_EQ(OpenDataFileReadOnly(d, 0), kOk);
  const pid_t child = Writer(KeyOf(-1), StopAtStore, 6);
  ASSERT_GE(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  std::string found = KeyOf(-1), record;
  EXPECT_EQ(GetEqual(0, 0, found, record), kLockInForce);
  kill(child, SIGCONT);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  found = KeyOf(-1);
  EXPECT_EQ(GetEqual(0, 0, found, record), kOk);
  EXPECT_EQ(record.substr(0, 4), "late");
}

}  // namespace
}  // namespace keybox::internal
