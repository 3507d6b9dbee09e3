// SPDX-License-Identifier: MIT
// SetLockTimeout: a call on a file whose lock another process holds answers
// kLockInForce after about the timeout (at once for 0), a holder that died
// is still taken over at 0, a negative timeout is refused and changes
// nothing, and a very long one is cut to a day.
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "api_testing.h"
#include "lock_file.h"

namespace keybox::internal {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A process that takes the lock of the file at `path` and dies holding it.
bool DieHolding(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    LockFile lock;
    _exit(lock.Open(path) == 0 && lock.Lock(milliseconds(0)) == LockStatus::kOk ? 0 : 2);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The timeout is per process: every test leaves the default behind it.
struct LockTimeoutTest : ApiTest {
  void SetUp() override {
    ASSERT_EQ(CreateKeyFile(Path("k.ind"), 4), kOk);
    ASSERT_EQ(CreateDataFile(Path("d.dat"), 8), kOk);
    ASSERT_EQ(OpenKeyFile(Path("k.ind"), 0), kOk);
    ASSERT_EQ(OpenDataFile(Path("d.dat"), 0), kOk);
    std::string key = "AAAA", record = "AAAA-rec";
    ASSERT_EQ(AddRecord(0, 0, key, record), kOk);
  }
  void TearDown() override {
    EXPECT_EQ(SetLockTimeout(static_cast<std::int32_t>(kDefaultLockWait.count())), kOk);
    EXPECT_EQ(LockWait(), kDefaultLockWait);
    ApiTest::TearDown();
  }
};

using Call = std::int16_t (*)(const std::string& keyFile);

std::int16_t Find(const std::string&) {
  std::string key = "AAAA", record;
  return GetEqual(0, 0, key, record);
}
std::int16_t Add(const std::string&) {
  std::string key = "BBBB", record = "BBBB-rec";
  return AddRecord(0, 0, key, record);
}
std::int16_t Open(const std::string& keyFile) {
  return OpenKeyFile(keyFile, 1);
}

struct Case {
  const char* name;
  Call call;
  std::int32_t timeout;  // milliseconds
};

const Case kCases[] = {
    {"GetEqual, 0", Find, 0},    {"GetEqual, 100", Find, 100},    {"GetEqual, 300", Find, 300},
    {"AddRecord, 0", Add, 0},    {"AddRecord, 100", Add, 100},    {"AddRecord, 300", Add, 300},
    {"OpenKeyFile, 0", Open, 0}, {"OpenKeyFile, 100", Open, 100}, {"OpenKeyFile, 300", Open, 300},
};

// Generous for a loaded machine under the sanitizers: the bound is asserted
// from below, and only loosely from above.
constexpr milliseconds kSlack{1000};
constexpr milliseconds kAtOnce{200};

TEST_F(LockTimeoutTest, AHeldFileAnswersLockInForceAfterTheTimeout) {
  LockHolder holder({Path("k.ind")});
  ASSERT_TRUE(holder.Held());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SetLockTimeout(c.timeout), kOk);
    const auto start = Clock::now();
    EXPECT_EQ(c.call(Path("k.ind")), kLockInForce);
    const auto took = Clock::now() - start;
    const milliseconds timeout(c.timeout);
    EXPECT_GE(took, timeout);
    EXPECT_LT(took, c.timeout == 0 ? kAtOnce : timeout + kSlack);
  }
}

TEST_F(LockTimeoutTest, NoWaitStillOpensAndCallsOnFreeFiles) {
  ASSERT_EQ(SetLockTimeout(0), kOk);
  EXPECT_EQ(OpenKeyFile(Path("k.ind"), 1), kOk);
  EXPECT_EQ(OpenDataFileReadOnly(Path("d.dat"), 1), kOk);
  std::string key = "AAAA", record;
  EXPECT_EQ(GetEqual(1, 1, key, record), kOk);
  EXPECT_EQ(record, "AAAA-rec");
  key = "CCCC";
  record = "CCCC-rec";
  EXPECT_EQ(AddRecord(1, 0, key, record), kOk);
  EXPECT_EQ(CloseKeyFile(1), kOk);
  EXPECT_EQ(CloseDataFile(1), kOk);
}

TEST_F(LockTimeoutTest, NoWaitStillTakesOverADeadHoldersLock) {
  ASSERT_EQ(SetLockTimeout(0), kOk);
  ASSERT_TRUE(DieHolding(Path("k.ind")));
  std::string key = "BBBB", record = "BBBB-rec";
  EXPECT_EQ(AddRecord(0, 0, key, record), kOk);
  key = "BBBB";
  EXPECT_EQ(GetEqual(0, 0, key, record), kOk);
}

TEST_F(LockTimeoutTest, ANegativeTimeoutIsRefusedAndChangesNothing) {
  ASSERT_EQ(SetLockTimeout(300), kOk);
  for (const std::int32_t bad : {-1, -1000, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(SetLockTimeout(bad), kInvalidArgument);
    EXPECT_EQ(LockWait(), milliseconds(300));
  }
  // The wait a held file then costs is still the one set before.
  LockHolder holder({Path("k.ind")});
  ASSERT_TRUE(holder.Held());
  const auto start = Clock::now();
  EXPECT_EQ(Find(""), kLockInForce);
  EXPECT_GE(Clock::now() - start, milliseconds(300));
}

TEST_F(LockTimeoutTest, AVeryLongTimeoutIsCutToADay) {
  const struct {
    std::int32_t asked;
    milliseconds kept;
  } cases[] = {
      {0, milliseconds(0)},
      {1, milliseconds(1)},
      {86'400'000, kMaxLockWait},
      {86'400'001, kMaxLockWait},
      {std::numeric_limits<std::int32_t>::max(), kMaxLockWait},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(SetLockTimeout(c.asked), kOk);
    EXPECT_EQ(LockWait(), c.kept);
  }
}

}  // namespace
}  // namespace keybox::internal
