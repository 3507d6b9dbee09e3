// SPDX-License-Identifier: MIT
// A program killed between two calls leaves files that reopen with every
// completed change: the header images reach the files at the end of each
// call that changes them.
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "host_testing.h"

namespace keybox::internal {
namespace {

constexpr std::int16_t kKeyLength = 12;
constexpr std::int16_t kRecordLength = 16;
// Enough insertions to split nodes (capacity 29 at key length 12) and grow
// the root, with deletions that free records for reuse.
constexpr int kSteps = 150;

std::string KeyOf(int i) {
  return "K" + std::to_string(1000 + (i * 37) % 1000);
}
std::string RecordOf(int i) {
  return "R" + std::to_string(i);
}

enum class Kind { kAdd, kUpdate, kDelete };
struct Action {
  Kind kind;
  std::string key;
  std::string record;
};

// Step i: every fifth step deletes the greatest key with its record, every
// seventh rewrites the record of the smallest key, the rest add a key.
Action Plan(int i, const std::map<std::string, std::string>& model) {
  if (i % 5 == 4 && !model.empty()) return {Kind::kDelete, model.rbegin()->first, ""};
  if (i % 7 == 6 && !model.empty()) {
    return {Kind::kUpdate, model.begin()->first, "U" + std::to_string(i)};
  }
  return {Kind::kAdd, KeyOf(i), RecordOf(i)};
}

void Apply(const Action& a, std::map<std::string, std::string>& model) {
  if (a.kind == Kind::kDelete) {
    model.erase(a.key);
  } else {
    model[a.key] = a.record;
  }
}

std::int16_t Execute(const Action& a) {
  std::string key = a.key, record = a.record;
  switch (a.kind) {
    case Kind::kDelete:
      return DeleteRecord(0, 0, key);
    case Kind::kUpdate: {
      std::string old;
      if (const std::int16_t s = GetEqual(0, 0, key, old); s != kOk) return s;
      return UpdateRecord(0, record);
    }
    case Kind::kAdd:
      break;
  }
  return AddRecord(0, 0, key, record);
}

// Runs step i on the files and on the model.
std::int16_t Step(int i, std::map<std::string, std::string>& model) {
  const Action a = Plan(i, model);
  Apply(a, model);
  return Execute(a);
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST(WriteThrough, KilledBetweenCallsLosesNoCompletedChange) {
  TempDir dir;
  const std::string keyName = dir.File("k.ind"), dataName = dir.File("d.dat");
  ASSERT_EQ(CreateKeyFile(keyName, kKeyLength), kOk);
  ASSERT_EQ(CreateDataFile(dataName, kRecordLength), kOk);

  int done[2], go[2];
  ASSERT_EQ(pipe(done), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child runs the steps, reporting each one and then waiting.
    close(done[0]);
    close(go[1]);
    std::map<std::string, std::string> model;
    if (OpenKeyFile(keyName, 0) != kOk || OpenDataFile(dataName, 0) != kOk) _exit(2);
    for (int i = 0; i < kSteps; ++i) {
      const char status = Step(i, model) == kOk ? 'y' : 'n';
      if (write(done[1], &status, 1) != 1) _exit(3);
      char c;
      if (read(go[0], &c, 1) != 1) _exit(4);
    }
    _exit(0);
  }
  close(done[1]);
  close(go[0]);
  std::map<std::string, std::string> model;
  for (int i = 0; i < kSteps; ++i) {
    char status = 0;
    ASSERT_EQ(read(done[0], &status, 1), 1);
    Apply(Plan(i, model), model);  // the same step, on the model only
    ASSERT_EQ(status, 'y') << "step " << i;
    if (i == kSteps - 1) break;
    const char c = 'g';
    ASSERT_EQ(write(go[1], &c, 1), 1);
  }
  // The child now waits between two calls, with its files open.
  kill(child, SIGKILL);
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  ASSERT_TRUE(WIFSIGNALED(wstatus));
  close(done[0]);
  close(go[1]);

  ASSERT_EQ(OpenKeyFile(keyName, 0), kOk);
  ASSERT_EQ(OpenDataFile(dataName, 0), kOk);
  std::int16_t length = 0, file = 0;
  std::int32_t keys = 0, records = 0;
  ASSERT_EQ(KeyFileInfo(0, length, keys, file), kOk);
  ASSERT_EQ(DataFileInfo(0, length, records, file), kOk);
  EXPECT_EQ(keys, static_cast<std::int32_t>(model.size()));
  EXPECT_EQ(records, static_cast<std::int32_t>(model.size()));

  std::map<std::string, std::string> found;
  std::string key, record;
  for (std::int16_t s = GetFirst(0, 0, key, record); s == kOk; s = GetNext(0, 0, key, record)) {
    found[Trimmed(key)] = Trimmed(record);
  }
  EXPECT_EQ(found, model);

  // New work must not overwrite live blocks or records.
  for (int i = kSteps; i < kSteps + 60; ++i) ASSERT_EQ(Step(i, model), kOk) << i;
  found.clear();
  for (std::int16_t s = GetFirst(0, 0, key, record); s == kOk; s = GetNext(0, 0, key, record)) {
    found[Trimmed(key)] = Trimmed(record);
  }
  EXPECT_EQ(found, model);
  EXPECT_EQ(CloseKeyFile(0), kOk);
  EXPECT_EQ(CloseDataFile(0), kOk);
}

}  // namespace
}  // namespace keybox::internal
