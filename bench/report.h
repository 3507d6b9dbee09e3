// SPDX-License-Identifier: MIT
// The tables and the chart data made from a run's figures.
#ifndef BENCH_REPORT_H_
#define BENCH_REPORT_H_

#include <iosfwd>
#include <string>
#include <vector>

#include "results.h"

namespace bench {

struct Machine {
  std::string cpu;
  std::string date;
  std::string commit;
  std::string filesystem;
  bool quick = false;  // a BENCH_QUICK trial: smaller files, fewer rounds
};

// The reference every ratio is taken against.
inline constexpr const char* kReference = "LMDB writemap";

// Per store and workload: the median time per operation over the rounds,
// its spread (fastest to slowest round) and the ratio to the reference, as
// plain text for the terminal.
void WriteConsoleTable(std::ostream& out, const std::vector<Timing>& timings);

// docs/benchmarks.md: the method, the targets, every figure with its
// spread, system calls and instructions per call, and the syncs of each
// durable commit (fsync, fdatasync, msync and sync_file_range).
void WriteMarkdown(std::ostream& out, const Machine& machine, const std::vector<Timing>& timings,
                   const std::vector<CallCount>& syscalls,
                   const std::vector<CallCount>& instructions, const std::vector<CallCount>& syncs);

// Blocks for gnuplot, one per store: its name, then number of keys, median
// time per PutKey and per AddRecord in microseconds.
void WriteChartData(std::ostream& out, const std::vector<Timing>& timings);

// One line per transaction row, for gnuplot: its position, a label, the
// median ratio KEYBOX / peer, the fastest and the slowest round's ratio,
// and the ratio aimed at (NaN where none is stated).
void WriteTransactionChartData(std::ostream& out, const std::vector<Timing>& timings);

}  // namespace bench

#endif  // BENCH_REPORT_H_
