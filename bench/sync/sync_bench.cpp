// SPDX-License-Identifier: MIT
// Costs of the lock and journal on their fast paths: an uncontended
// Lock+Unlock in the lock word and the fallback modes, the reader table's
// question while nobody reads and a reader's entry and exit (side by side
// with Lock+Unlock), and SaveBefore of a 512-byte block followed by the
// call's Commit. Prints the median and the
// range over rounds, in ns per operation.
//   keybox_sync_bench DIR [ROUNDS] [OPS_PER_ROUND] [all|word|readers|fallback|journal]
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "journal.h"
#include "lock_file.h"

namespace keybox::internal {
namespace {

// Makes the lock file of `main` (in `dir`) impossible to open read/write or
// create, so its opens take the fallback mode: a directory without write
// permission, or, as root, whom mode bits do not stop, an empty lock file
// bind-mounted read-only over itself in a mount namespace of its own.
bool BlockLockFile(const std::string& dir, const std::string& main) {
  const std::string lock = main + kLockSuffix;
  if (geteuid() != 0) return chmod(dir.c_str(), 0555) == 0;
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return false;
  }
  const int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) return false;
  close(fd);
  return mount(lock.c_str(), lock.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         mount(nullptr, lock.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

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

// Several operations measured side by side: each round runs every one of
// them `ops` times, in an order that rotates from round to round, so drift
// of the machine falls on all alike. Prints each one's median and range and,
// for each after the first, the median of its per-round ratio to the first.
struct Named {
  const char* what;
  std::function<void(int)> op;
};
void MeasureSideBySide(int rounds, int ops, const std::vector<Named>& named) {
  std::vector<std::vector<double>> ns(named.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < named.size(); ++k) {
      const std::size_t j = (k + static_cast<std::size_t>(r)) % named.size();
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < ops; ++i) named[j].op(i);
      const std::chrono::duration<double, std::nano> took =
          std::chrono::steady_clock::now() - start;
      ns[j].push_back(took.count() / ops);
    }
  }
  for (std::size_t j = 0; j < named.size(); ++j) {
    std::vector<double> ratio;
    for (int r = 0; r < rounds; ++r) ratio.push_back(ns[j][r] / ns[0][r]);
    std::vector<double> sorted = ns[j];
    std::sort(sorted.begin(), sorted.end());
    std::sort(ratio.begin(), ratio.end());
    std::printf("%-44s median %8.1f ns  min %8.1f  max %8.1f", named[j].what,
                sorted[sorted.size() / 2], sorted.front(), sorted.back());
    if (j > 0) {
      std::printf("  x%.3f of the first (ratios %.3f to %.3f)", ratio[ratio.size() / 2],
                  ratio.front(), ratio.back());
    }
    std::printf("  (%d rounds x %d, interleaved)\n", rounds, ops);
  }
}

int Run(const std::string& dir, int rounds, int ops, const std::string& only) {
  const auto wanted = [&](const char* what) { return only == "all" || only == what; };
  const std::string main = dir + "/BENCH.IND";
  const std::string fallbackDir = dir + "/fallback";
  const std::string fallback = fallbackDir + "/FALLBACK.IND";
  constexpr std::size_t kBlock = 512;
  constexpr std::size_t kBlocks = 64;
  mkdir(fallbackDir.c_str(), 0755);
  for (const std::string& path : {main, fallback}) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, kBlocks * kBlock) != 0) return 1;
    close(fd);
  }
  const bool blocked = BlockLockFile(fallbackDir, fallback);

  LockFile lock, byteLock;
  if (lock.Open(main) != 0 || lock.fallback()) return 2;
  if (!blocked || byteLock.Open(fallback) != 0 || !byteLock.fallback()) return 3;
  if (wanted("word"))
    Measure("Lock+Unlock (lock word)", rounds, ops, [&](int) {
      if (lock.Lock() != LockStatus::kOk) std::abort();
      lock.Unlock();
    });
  // What the reader table adds to a changing call while nobody reads (the
  // map's four loads), and a read hold's entry and exit.
  if (wanted("readers")) {
    MeasureSideBySide(rounds, ops,
                      {{"Lock+Unlock (lock word)",
                        [&](int) {
                          if (lock.Lock() != LockStatus::kOk) std::abort();
                          lock.Unlock();
                        }},
                       {"Lock+HasReaders+Unlock, no reader",
                        [&](int) {
                          if (lock.Lock() != LockStatus::kOk || lock.HasReaders()) std::abort();
                          lock.Unlock();
                        }},
                       {"Lock+AddReader+Unlock+RemoveReader", [&](int) {
                          if (lock.Lock() != LockStatus::kOk) std::abort();
                          const int slot = lock.AddReader();
                          lock.Unlock();
                          if (slot < 0) std::abort();
                          lock.RemoveReader(slot);
                        }}});
  }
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
  byteLock.Close();
  if (geteuid() == 0) {
    umount2((fallback + kLockSuffix).c_str(), MNT_DETACH);
  } else {
    chmod(fallbackDir.c_str(), 0755);  // so the caller can remove it
  }
  return 0;
}

}  // namespace
}  // namespace keybox::internal

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: keybox_sync_bench DIR [ROUNDS] [OPS_PER_ROUND] "
                 "[all|word|readers|fallback|journal]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  const int ops = argc > 3 ? std::atoi(argv[3]) : 200000;
  return keybox::internal::Run(argv[1], std::max(rounds, 1), std::max(ops, 8),
                               argc > 4 ? argv[4] : "all");
}
