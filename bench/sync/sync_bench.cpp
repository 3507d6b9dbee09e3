// Costs of the lock and journal on their fast paths: an uncontended
// Lock+Unlock in the lock word and the fallback modes, and SaveBefore of a
// 512-byte block followed by the call's Commit. Prints the median and the
// range over rounds, in ns per operation.
//   keybox_sync_bench DIR [ROUNDS] [OPS_PER_ROUND] [all|word|fallback|journal]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "journal.h"
#include "lock_file.h"

namespace keybox::internal {
namespace {

template <typename Op>
void Measure(const char* what, int rounds, int ops, Op op) {
  std::vector<double> ns;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < ops; ++i) op(i);
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    ns.push_back(took.count() / ops);
  }
  std::sort(ns.begin(), ns.end());
  std::printf("%-34s median %8.1f ns  min %8.1f  max %8.1f  (%d rounds x %d)\n", what,
              ns[ns.size() / 2], ns.front(), ns.back(), rounds, ops);
}

int Run(const std::string& dir, int rounds, int ops, const std::string& only) {
  const auto wanted = [&](const char* what) { return only == "all" || only == what; };
  const std::string main = dir + "/BENCH.IND";
  const std::string fallback = dir + "/FALLBACK.IND";
  constexpr std::size_t kBlock = 512;
  constexpr std::size_t kBlocks = 64;
  for (const std::string& path : {main, fallback}) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, kBlocks * kBlock) != 0) return 1;
    close(fd);
  }
  mkdir((fallback + kLockSuffix).c_str(), 0755);  // forces the fallback mode

  LockFile lock, byteLock;
  if (lock.Open(main) != 0 || lock.fallback()) return 2;
  if (byteLock.Open(fallback) != 0 || !byteLock.fallback()) return 3;
  if (wanted("word"))
    Measure("Lock+Unlock (lock word)", rounds, ops, [&](int) {
      if (lock.Lock() != LockStatus::kOk) std::abort();
      lock.Unlock();
    });
  if (wanted("fallback"))
    Measure("Lock+Unlock (fallback byte lock)", rounds, ops, [&](int) {
      if (byteLock.Lock() != LockStatus::kOk) std::abort();
      byteLock.Unlock();
    });

  Journal journal;
  if (journal.Open(main) != 0) return 4;
  std::vector<std::uint8_t> block(kBlock, 0x5A);
  // A call of one block saved, then committed.
  if (wanted("journal"))
    Measure("Begin+SaveBefore(512)+Commit", rounds, ops, [&](int i) {
      journal.Begin(kBlocks * kBlock);
      if (journal.SaveBefore((i % kBlocks) * kBlock, block.data(), kBlock) != 0) std::abort();
      journal.Commit();
    });
  // Eight blocks a call, as an insertion that splits: the cost per block.
  if (wanted("journal"))
    Measure("Begin+8 x SaveBefore(512)+Commit", rounds, ops / 8, [&](int i) {
      journal.Begin(kBlocks * kBlock);
      for (int b = 0; b < 8; ++b) {
        if (journal.SaveBefore(((i * 8 + b) % kBlocks) * kBlock, block.data(), kBlock) != 0) {
          std::abort();
        }
      }
      journal.Commit();
    });
  journal.Close(true);
  return 0;
}

}  // namespace
}  // namespace keybox::internal

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(
        stderr,
        "usage: keybox_sync_bench DIR [ROUNDS] [OPS_PER_ROUND] [all|word|fallback|journal]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  const int ops = argc > 3 ? std::atoi(argv[3]) : 200000;
  return keybox::internal::Run(argv[1], std::max(rounds, 1), std::max(ops, 8),
                               argc > 4 ? argv[4] : "all");
}
