// SPDX-License-Identifier: MIT
// The figures of a benchmark run, and the tab-separated files that carry
// them from the timing run and the counting runs to the table.
#ifndef BENCH_RESULTS_H_
#define BENCH_RESULTS_H_

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace bench {

// One store's time for one workload in one round.
struct Timing {
  std::string store;
  std::string workload;  // workload id
  int round = 0;
  std::int64_t operations = 0;
  double nanosPerOperation = 0;
};

// Events of a workload's timed part (system calls from strace -c, or
// instructions from callgrind, of the whole workload minus those of its
// set-up alone).
struct CallCount {
  std::string store;
  std::string workload;
  std::int64_t operations = 0;
  std::int64_t calls = 0;
};

void WriteTimings(std::ostream& out, const std::vector<Timing>& timings);
std::vector<Timing> ReadTimings(std::istream& in);
std::vector<CallCount> ReadCallCounts(std::istream& in);

}  // namespace bench

#endif  // BENCH_RESULTS_H_
