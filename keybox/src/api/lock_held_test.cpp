// SPDX-License-Identifier: MIT
// Calls made of two calls while another process holds the key file's lock:
// each answers kLockInForce and leaves the position where it was, whether
// the lock is held past both parts or given back between them.
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "api_testing.h"
#include "lock_file.h"

namespace keybox::internal {
namespace {

// The handle's position as a caller sees it.
struct Position {
  std::int16_t block = 0, index = 0, flag = 0, depth = 0;
  std::array<std::array<std::int16_t, 3>, 10> path{};
  std::int32_t record = 0;
  bool operator==(const Position&) const = default;
};

Position PositionOf(std::int16_t h) {
  Position p;
  EXPECT_EQ(GetKeyPath(h, p.block, p.index, p.flag, p.depth, p.path), kOk);
  EXPECT_EQ(GetRecordNumber(h, p.record), kOk);
  return p;
}

using Call = std::int16_t (*)(std::string& key, std::string& record);

struct Case {
  const char* name;
  Call call;
  bool fromTop;  // the position before every key (else on CCCC)
  // The lock given back this long after the call started: past the wait of
  // its first part, well before the wait of its second part ends. Zero:
  // held past both.
  std::chrono::milliseconds releaseAfter;
  // The file whose lock the other process holds: the key file's stops every
  // part; the data file's lets GetFirst's reset (of the key file alone) go
  // and stops its step, which then gives the position back.
  const char* file = "k.ind";
};

std::int16_t First(std::string& k, std::string& r) {
  return GetFirst(0, 0, k, r);
}
std::int16_t Last(std::string& k, std::string& r) {
  return GetLast(0, 0, k, r);
}
std::int16_t Next(std::string& k, std::string& r) {
  return GetNext(0, 0, k, r);
}

constexpr std::chrono::milliseconds kHeld{0};
constexpr std::chrono::milliseconds kBetween = kDefaultLockWait + kDefaultLockWait / 2;

const Case kCases[] = {
    {"GetFirst, held past both parts", First, false, kHeld},
    {"GetFirst, given back between its reset and its step", First, false, kBetween},
    {"GetLast, held past both parts", Last, false, kHeld},
    {"GetLast, given back after its search's wait", Last, false, kBetween},
    {"GetNext from the top, held past both steps", Next, true, kHeld},
    {"GetFirst, the data file held: the reset goes, the step cannot", First, false, kHeld, "d.dat"},
};

struct LockHeldTest : ApiTest {
  void SetUp() override {
    ASSERT_EQ(CreateKeyFile(Path("k.ind"), 4), kOk);
    ASSERT_EQ(CreateDataFile(Path("d.dat"), 8), kOk);
    ASSERT_EQ(OpenKeyFile(Path("k.ind"), 0), kOk);
    ASSERT_EQ(OpenDataFile(Path("d.dat"), 0), kOk);
    for (const char* name : {"AAAA", "BBBB", "CCCC", "DDDD"}) {
      std::string key = name, record = std::string(name) + "-rec";
      ASSERT_EQ(AddRecord(0, 0, key, record), kOk);
    }
  }
};

TEST_F(LockHeldTest, CallsMadeOfTwoAnswerLockInForceAndMoveNothing) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string key = "CCCC", record;
    if (c.fromTop) {
      ASSERT_EQ(ResetKeyFile(0), kOk);
    } else {
      ASSERT_EQ(GetEqual(0, 0, key, record), kOk);
    }
    const Position before = PositionOf(0);
    {
      LockHolder holder({Path(c.file)}, c.releaseAfter);
      ASSERT_TRUE(holder.Held());
      holder.Release();
      EXPECT_EQ(c.call(key, record), kLockInForce);
    }
    EXPECT_EQ(PositionOf(0), before);
    // The next step goes on from where the position was.
    ASSERT_EQ(GetNext(0, 0, key, record), kOk);
    EXPECT_EQ(key, c.fromTop ? "AAAA" : "DDDD");
  }
}

}  // namespace
}  // namespace keybox::internal
