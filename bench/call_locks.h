// SPDX-License-Identifier: MIT
// The locks of one KEYBOX call on a key file and a data file, uncontended:
// the library's lock (an exchange to take, one to give back) and each
// file's lock word (a compare-and-swap to take, an exchange to give back),
// and nothing else of the library's call. The floors of the benchmark run
// their calls inside them to show what the locks alone cost.
#ifndef BENCH_CALL_LOCKS_H_
#define BENCH_CALL_LOCKS_H_

#include <atomic>
#include <cstdint>

namespace bench {

struct CallLockWords {
  std::atomic<int> library{0};
  std::atomic<std::uint32_t> keyFile{0};
  std::atomic<std::uint32_t> dataFile{0};
};

inline CallLockWords gCallLockWords;

// Holds the three locks for its lifetime.
class LockedCall {
 public:
  LockedCall() {
    gCallLockWords.library.exchange(1, std::memory_order_acquire);
    std::uint32_t free = 0;
    gCallLockWords.keyFile.compare_exchange_strong(free, kHolder, std::memory_order_acquire);
    free = 0;
    gCallLockWords.dataFile.compare_exchange_strong(free, kHolder, std::memory_order_acquire);
  }
  ~LockedCall() {
    gCallLockWords.dataFile.exchange(0, std::memory_order_release);
    gCallLockWords.keyFile.exchange(0, std::memory_order_release);
    gCallLockWords.library.exchange(0, std::memory_order_release);
  }
  LockedCall(const LockedCall&) = delete;
  LockedCall& operator=(const LockedCall&) = delete;

 private:
  static constexpr std::uint32_t kHolder = 1;  // any value but 0 (free)
};

// Holds nothing: the same floor without the locks.
struct NoLocks {};

}  // namespace bench

#endif  // BENCH_CALL_LOCKS_H_
