// The figures of a benchmark run, and the tab-separated files that carry
// them from the timing run and the counting runs to the table.
#ifndef BENCH_RESULTS_H_
#define BENCH_RESULTS_H_

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace bench {

struct Timing {
  std::string store;
  std::string workload;  // workload id
  std::int64_t operations = 0;
  double nanosPerOperation = 0;
};

// System calls of a workload's timed part (strace -c of the whole workload
// minus strace -c of its set-up alone).
struct CallCount {
  std::string store;
  std::string workload;
  std::int64_t operations = 0;
  std::int64_t calls = 0;
};

// One system call's share in KEYBOX's count of a workload.
struct CallShare {
  std::string workload;
  std::string syscall;
  std::int64_t calls = 0;
  std::int64_t operations = 0;
};

void WriteTimings(std::ostream& out, const std::vector<Timing>& timings);
std::vector<Timing> ReadTimings(std::istream& in);
std::vector<CallCount> ReadCallCounts(std::istream& in);
std::vector<CallShare> ReadCallShares(std::istream& in);

}  // namespace bench

#endif  // BENCH_RESULTS_H_
