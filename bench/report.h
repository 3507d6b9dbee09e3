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
  std::string filesystem;
};

// Operations per second of every store and workload, with the ratio to
// KEYBOX, as plain text for the terminal.
void WriteConsoleTable(std::ostream& out, const std::vector<Timing>& timings);

// docs/benchmarks.md.
void WriteMarkdown(std::ostream& out, const Machine& machine, const std::vector<Timing>& timings,
                   const std::vector<CallCount>& counts, const std::vector<CallShare>& shares);

// Blocks for gnuplot, one per store: its name, then number of keys, time per
// PutKey and time per AddRecord in microseconds.
void WriteChartData(std::ostream& out, const std::vector<Timing>& timings);

}  // namespace bench

#endif  // BENCH_REPORT_H_
