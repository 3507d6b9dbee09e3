// SPDX-License-Identifier: MIT
// Threads of one process while another process holds the locks of one pair:
// a call or open on that pair waits about a second and answers
// kLockInForce, and while it waits the other threads' calls and opens on
// another pair go on at once, since the wait gives the library's lock back.
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api_testing.h"
#include "lock_file.h"

namespace keybox::internal {
namespace {

using Clock = std::chrono::steady_clock;

// The bound the issue sets for the held pair (a wait of about a second,
// then kLockInForce), and the one asserted for the free pair: generous for
// a loaded two-core machine under the sanitizers. The free pair's times are
// printed against the 50 ms they are meant to keep.
constexpr auto kHeldBound = std::chrono::milliseconds(1500);
constexpr auto kFreeBound = std::chrono::milliseconds(250);
constexpr auto kFreeAim = std::chrono::milliseconds(50);

constexpr int kThreads = 4;
constexpr int kRounds = 2;
constexpr int kMinFreeCalls = 5;

struct Timed {
  std::int16_t status;
  Clock::duration took;
};

template <typename Call>
Timed Time(Call call) {
  const auto start = Clock::now();
  const std::int16_t status = call();
  return {status, Clock::now() - start};
}

struct LockWaitTest : ApiTest {
  std::string HeldKey() const { return Path("a.ind"); }
  std::string HeldData() const { return Path("a.dat"); }
  std::string FreeKey() const { return Path("b.ind"); }
  std::string FreeData() const { return Path("b.dat"); }

  void SetUp() override {
    for (const char* pair : {"a", "b"}) {
      const std::string name = pair;
      ASSERT_EQ(CreateKeyFile(Path(name + ".ind"), 12), kOk);
      ASSERT_EQ(CreateDataFile(Path(name + ".dat"), 16), kOk);
    }
    // Thread t: the held pair on handles t, the free pair on handles t + 4.
    for (std::int16_t t = 0; t < kThreads; ++t) {
      ASSERT_EQ(OpenKeyFile(HeldKey(), t), kOk);
      ASSERT_EQ(OpenDataFile(HeldData(), t), kOk);
      ASSERT_EQ(OpenKeyFile(FreeKey(), static_cast<std::int16_t>(t + 4)), kOk);
      ASSERT_EQ(OpenDataFile(FreeData(), static_cast<std::int16_t>(t + 4)), kOk);
    }
    std::string key = "seed", record = "seed record";
    ASSERT_EQ(AddRecord(0, 0, key, record), kOk);
    ASSERT_EQ(AddRecord(4, 4, key, record), kOk);
  }
};

// Each thread's own spare handle for its opens: key handles 8 and 9, data
// handles 8 and 9.
std::int16_t OpenSpare(int t, const std::string& key, const std::string& data) {
  const auto handle = static_cast<std::int16_t>(8 + t % 2);
  return t < 2 ? OpenKeyFile(key, handle) : OpenDataFile(data, handle);
}
std::int16_t CloseSpare(int t) {
  const auto handle = static_cast<std::int16_t>(8 + t % 2);
  return t < 2 ? CloseKeyFile(handle) : CloseDataFile(handle);
}

TEST_F(LockWaitTest, AHeldPairKeepsNoOtherThreadsCallWaiting) {
  auto holder = std::make_unique<LockHolder>(std::vector<std::string>{HeldKey(), HeldData()});
  ASSERT_TRUE(holder->Held());

  // In each round half the threads call and open on the held pair while
  // the other half call and open on the free pair until the first half is
  // done (at least a few times), so the free pair's calls run while the
  // held pair's are waiting; the halves swap in the next round.
  std::atomic<int> heldDone{0};
  std::barrier round(kThreads);
  std::vector<std::vector<Timed>> held(kThreads), onFree(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto h = static_cast<std::int16_t>(t);
      const auto f = static_cast<std::int16_t>(t + 4);
      for (int r = 0; r < kRounds; ++r) {
        if ((t + r) % 2 == 0) {
          std::string key = "seed", record;
          if (r == 0) {
            held[t].push_back(Time([&] { return GetEqual(h, h, key, record); }));
          } else {
            std::string fresh = "held" + std::to_string(t);
            record = "never stored";
            held[t].push_back(Time([&] { return AddRecord(h, h, fresh, record); }));
          }
          held[t].push_back(Time([&] { return OpenSpare(t, HeldKey(), HeldData()); }));
          heldDone.fetch_add(1);
        } else {
          const int target = (kThreads / 2) * (r + 1);
          for (int i = 0; i < kMinFreeCalls || heldDone.load() < target; ++i) {
            std::string key =
                "t" + std::to_string(t) + "r" + std::to_string(r) + "i" + std::to_string(i);
            std::string record = key + " record", found;
            onFree[t].push_back(Time([&] { return AddRecord(f, f, key, record); }));
            onFree[t].push_back(Time([&] { return GetEqual(f, f, key, found); }));
            onFree[t].push_back(Time([&] { return OpenSpare(t, FreeKey(), FreeData()); }));
            onFree[t].push_back(Time([&] { return CloseSpare(t); }));
          }
        }
        round.arrive_and_wait();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  Clock::duration heldMax{}, freeMax{};
  std::size_t heldCalls = 0, freeCalls = 0, overAim = 0;
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    for (const Timed& call : held[t]) {
      EXPECT_EQ(call.status, kLockInForce);
      heldMax = std::max(heldMax, call.took);
    }
    for (const Timed& call : onFree[t]) {
      EXPECT_EQ(call.status, kOk);
      freeMax = std::max(freeMax, call.took);
      if (call.took > kFreeAim) ++overAim;
    }
    freeCalls += onFree[t].size();
    heldCalls += held[t].size();
  }
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  std::printf(
      "held pair: %zu calls, max %lld ms (bound %lld ms); free pair: %zu calls, max %lld ms "
      "(asserted %lld ms, aim %lld ms, %zu over the aim)\n",
      heldCalls, static_cast<long long>(duration_cast<milliseconds>(heldMax).count()),
      static_cast<long long>(kHeldBound.count()), freeCalls,
      static_cast<long long>(duration_cast<milliseconds>(freeMax).count()),
      static_cast<long long>(kFreeBound.count()), static_cast<long long>(kFreeAim.count()),
      overAim);
  EXPECT_GE(heldCalls, static_cast<std::size_t>(kThreads * kRounds));
  EXPECT_LE(heldMax, kHeldBound);
  EXPECT_LE(freeMax, kFreeBound);

  // Once the holder is gone: nothing of the held pair changed, and the
  // free pair kept every record its calls added.
  holder.reset();
  std::int16_t length = 0, number = 0;
  std::int32_t count = 0;
  std::string key = "held0", record;
  EXPECT_EQ(GetEqual(0, 0, key, record), kKeyNotFound);
  ASSERT_EQ(KeyFileInfo(0, length, count, number), kOk);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(KeyFileInfo(4, length, count, number), kOk);
  EXPECT_EQ(count, static_cast<std::int32_t>(1 + freeCalls / 4));
}

// A file another thread closes while a call waits for its partner's lock
// (the close, which needs only the closed file's lock, goes on meanwhile):
// the call gives up with kFileNotOpen and holds nothing, the closed file's
// lock record lives on while the waiter keeps it, and the files work as
// before once the holder is gone.
TEST_F(LockWaitTest, AFileClosedDuringTheWaitEndsTheCallCleanly) {
  auto holder = std::make_unique<LockHolder>(std::vector<std::string>{HeldKey()});
  ASSERT_TRUE(holder->Held());
  std::atomic<std::int16_t> status{-1};
  std::thread waiter([&] {
    std::string key = "seed", record;
    status = GetEqual(0, 0, key, record);
  });
  // Well inside the call's wait of about a second; a close before the call
  // starts leaves it kFileNotOpen as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(CloseDataFile(0), kOk);
  waiter.join();
  EXPECT_EQ(status.load(), kFileNotOpen);
  holder.reset();
  ASSERT_EQ(OpenDataFile(HeldData(), 0), kOk);
  std::string key = "seed", record;
  EXPECT_EQ(GetEqual(0, 0, key, record), kOk);
  EXPECT_EQ(record.substr(0, 11), "seed record");
}

}  // namespace
}  // namespace keybox::internal
